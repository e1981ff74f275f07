/* Stand-in: the whole-cache flush of the CPU. */
#ifndef TARN_STUB_ASM_CACHEFLUSH_H
#define TARN_STUB_ASM_CACHEFLUSH_H
void flush_cache_all(void);
#endif
