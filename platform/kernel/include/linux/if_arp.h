#ifndef KF_LINUX_IF_ARP_H
#define KF_LINUX_IF_ARP_H
/* Kernel facade: the host's own definitions (struct arphdr, ARPOP_*,
 * ARPHRD_*), which are the kernel's. */
#include_next <linux/if_arp.h>
#endif
