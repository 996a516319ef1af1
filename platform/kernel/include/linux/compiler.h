#ifndef KF_LINUX_COMPILER_H
#define KF_LINUX_COMPILER_H
/* Kernel facade: compiler helpers. */
#define likely(x)   __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define barrier()   __asm__ __volatile__("" ::: "memory")
#ifndef __force
#define __force
#endif
#endif
