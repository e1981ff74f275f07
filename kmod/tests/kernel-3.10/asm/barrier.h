/* Stand-in: ARMv7 barriers of a 3.10 kernel; dsb, dmb and isb take no
 * argument and mean the full-system barrier. */
#ifndef TARN_STUB_ASM_BARRIER_H
#define TARN_STUB_ASM_BARRIER_H
#define isb() __asm__ __volatile__("isb" : : : "memory")
#define dsb() __asm__ __volatile__("dsb" : : : "memory")
#define dmb() __asm__ __volatile__("dmb" : : : "memory")
#define mb() do { dsb(); } while (0)
#define wmb() mb()
#endif
