#ifndef KF_LINUX_IN_H
#define KF_LINUX_IN_H
/* Kernel facade: the host's own definitions, which are the kernel's. */
#include_next <linux/in.h>
#endif
