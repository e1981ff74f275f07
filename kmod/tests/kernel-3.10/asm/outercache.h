/* Stand-in: the outer (L2) cache clean of a physical range. */
#ifndef TARN_STUB_ASM_OUTERCACHE_H
#define TARN_STUB_ASM_OUTERCACHE_H
void outer_clean_range(unsigned long start, unsigned long end);
#endif
