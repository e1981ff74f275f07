/*
 * Compile check of tarnAmpCompat.h: every operation it defines, built for
 * ARM against the headers given with -I (.ci/kmod uses the 3.10 stand-ins
 * of kmod/tests/kernel-3.10).
 */
#include "tarnAmpCompat.h"

int tarn_compat_check(unsigned long start, unsigned long end);

int tarn_compat_check(unsigned long start, unsigned long end)
{
	tarn_dsb();
	tarn_dmb();
	tarn_wmb();
	tarn_flush_cache_all();
	tarn_outer_clean_range(start, end);
	return tarn_cpu_down(1) + tarn_cpu_up(1);
}
