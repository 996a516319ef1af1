#ifndef KF_LINUX_TCP_H
#define KF_LINUX_TCP_H
/* Kernel facade: the host's own definitions, which are the kernel's. */
#include_next <linux/tcp.h>
#endif
