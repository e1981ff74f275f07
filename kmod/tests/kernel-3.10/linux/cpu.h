/* Stand-in: CPU hot-plug as a 3.10 kernel exports it. */
#ifndef TARN_STUB_LINUX_CPU_H
#define TARN_STUB_LINUX_CPU_H
int cpu_down(unsigned int cpu);
int cpu_up(unsigned int cpu);
#endif
