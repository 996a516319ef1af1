#ifndef KF_LINUX_IF_ETHER_H
#define KF_LINUX_IF_ETHER_H
/* Kernel facade: the host's own definitions, which are the kernel's. */
#include_next <linux/if_ether.h>
#endif
