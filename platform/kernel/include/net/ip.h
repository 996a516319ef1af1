#ifndef KF_NET_IP_H
#define KF_NET_IP_H
/* Kernel facade: IPv4 fragment reassembly.
 *
 * ip_defrag takes a fragment (data at the IP header) and owns it from then
 * on.  While the datagram is incomplete it answers NULL; the fragment that
 * completes it gets back the whole datagram: the first fragment's buffer
 * with the IP header (total length set, fragment field cleared, header
 * checksum left as it was) and its payload, the following payloads in
 * order on skb_shinfo()->frag_list; len counts all of it, data_len the
 * part on the list.  Queues are keyed by source, destination,
 * identification, protocol and user, and are discarded after 30 s
 * (6000 jiffies), when a fragment overlaps another without repeating it
 * exactly (an exact repeat is dropped), when the datagram would pass 65535
 * bytes, or, oldest first, when queued fragments hold too much memory. */
#include <linux/types.h>
#include <linux/skbuff.h>
#include <linux/ip.h>
#include <asm/param.h>

#define IP_CE     0x8000
#define IP_DF     0x4000
#define IP_MF     0x2000
#define IP_OFFSET 0x1FFF

#define IP_FRAG_TIME (30 * HZ)

enum ip_defrag_users {
    IP_DEFRAG_LOCAL_DELIVER,
    IP_DEFRAG_CALL_RA_CHAIN,
    IP_DEFRAG_CONNTRACK_IN,
    IP_DEFRAG_CONNTRACK_OUT,
    IP_DEFRAG_NAT_OUT,
    IP_DEFRAG_VS_IN,
    IP_DEFRAG_VS_OUT,
    IP_DEFRAG_VS_FWD
};

#ifdef __cplusplus
extern "C" {
#endif
struct sk_buff *ip_defrag(struct sk_buff *skb, u32 user);
#ifdef __cplusplus
}
#endif
#endif
