/* Stand-in: the version of a 3.10.0 kernel. */
#ifndef TARN_STUB_LINUX_VERSION_H
#define TARN_STUB_LINUX_VERSION_H
#define LINUX_VERSION_CODE 199168
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + (c))
#endif
