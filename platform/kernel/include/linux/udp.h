#ifndef KF_LINUX_UDP_H
#define KF_LINUX_UDP_H
/* Kernel facade: the host's own definitions, which are the kernel's. */
#include_next <linux/udp.h>
#endif
