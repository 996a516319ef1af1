#ifndef KF_LINUX_NETFILTER_ARP_H
#define KF_LINUX_NETFILTER_ARP_H
/* Kernel facade: the ARP hooks.  A received ARP packet that passed
 * arp_rcv's checks meets the NF_ARP_IN hooks (skb->nh.arph at its ARP
 * header) in softirq context before it is delivered. */
#include <linux/netfilter.h>

/* There is no PF_ARP. */
#define NF_ARP         0

#define NF_ARP_IN      0
#define NF_ARP_OUT     1
#define NF_ARP_FORWARD 2
#define NF_ARP_NUMHOOKS 3

#endif
