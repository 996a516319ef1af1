#ifndef KF_LINUX_IP_H
#define KF_LINUX_IP_H
/* Kernel facade: the host's own definitions, which are the kernel's. */
#include_next <linux/ip.h>
#endif
