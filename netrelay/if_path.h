#ifndef NETRELAY_IF_PATH_H
#define NETRELAY_IF_PATH_H
/*
 * netrelay: the packet path.  The hooks (if_packet.cpp) parse each packet
 * into an nf_ifh, reassemble fragments, hand the packet to the filter, the
 * proxies, the crypto transforms and the capture points of the module's
 * other parts, and relay UDP for the heads of the relay tables; the
 * transmit side (if_xmit.cpp) builds the copies, rewrites their headers,
 * fragments reassembled datagrams again and sends; the SSRC checks,
 * rewrites and the RTP trace are if_ssrc.cpp.
 *
 * Everything runs in the receive softirq, in the context of a sender, or
 * masked in a proxy or a command: the relay lock's holder excludes all of
 * them on the one processor, so none takes a lock of its own, and nothing
 * sleeps (buffers are allocated atomically).  A function that takes a
 * packet and answers "sent" or "not sent" consumes it unless it says so.
 */
#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/time.h>

#include "include/netrelayc.h"
#include "netrelay/if_relay.h"

struct iphdr;

/* The parsed header of one packet.  The IP fields come from the IP header
 * once it passed the checks of the receive path; the transport fields only
 * when trans_ok says they were checked against the bytes there (UDP: its
 * length is the IP payload, at least 8; TCP: 20 <= data offset x 4 <= IP
 * payload; any other protocol: 4 bytes for the ports), with the transport
 * header inside the linear part.  A packet without them takes the normal
 * path: it is neither relayed, proxied nor captured. */
struct nf_ifh {
    u32 hooknum;                /* NF_IP_PRE_ROUTING or NF_IP_POST_ROUTING */
    struct iphdr *iph;          /* NULL: not an IPv4 header we can read */
    u16 ihl;                    /* bytes */
    u8  protocol;
    u16 id;                     /* host order, as the next two */
    u16 frag;                   /* flags and fragment offset */
    u32 saddr, daddr;
    u8  *th;                    /* transport header */
    u16 thl;                    /* TCP: data offset x 4; any other: 8 */
    u16 sport, dport;
    u8  *payload;
    u16 plen;                   /* IP total length minus both headers */
    u8  trans_ok;
    u16 head_plen;              /* payload bytes in the linear part (RTP is read only there) */
};

/* Forwarding modes of if_forward_packet. */
#define IF_FWD_UC 0
#define IF_FWD_MC 1

/* Capture points, as the capture record's bits: a received packet before
 * and after the crypto checks, a copy before and after an outgoing
 * transform. */
#define IF_DUMP_TX     0x08
#define IF_DUMP_CRYPTO 0x10

/* Bytes of link header in front of a packet's IP header (0: none). */
static inline unsigned if_link_len(const struct sk_buff *skb) {
    return skb->mac.raw && skb->mac.raw < skb->nh.raw ? (unsigned)(skb->nh.raw - skb->mac.raw) : 0;
}

extern "C" {

/* ---- packet path (if_packet.cpp) ---- */
/* Parses skb (its IP header at skb->nh); 0 when the transport fields may
 * be used, -1 otherwise. */
int nf_ifhupdate(struct sk_buff *skb, struct nf_ifh *ifh);
/* One copy of skb through node for the relaying head (which may be NULL);
 * 0 when sent.  skb stays the caller's. */
int if_forward_packet(int mode, struct sk_buff *skb, struct if_node *node, struct if_head *head);
void prof_gettime(struct timeval *tv);
/* Adds the time since start to the hooks' total. */
void prof_uptime(const struct timeval *start);

/* ---- transmit (if_xmit.cpp) ---- */
void if_xmit_init(void);
void if_xmit_exit(void);
/* eth0 for device code 1, eth1 for 2, else NULL. */
struct net_device *if_fwd_dev(const struct if_node *node);
/* A buffer of len bytes behind dev's link header (type IPv4, the two
 * MACs) with 64 bytes of room behind them; data at the link header. */
struct sk_buff *if_alloc_skb(struct net_device *dev, unsigned len, const u8 *dmac, const u8 *smac);
/* A copy of a UDP packet through node: 0 sent, -1 no device, -2 no
 * buffer, -3 not sent.  skb stays the caller's. */
int if_forward_uc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head);
int if_forward_mc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head);
/* The copy of a multicast packet for a generation entry: 0 sent, -1 no
 * buffer, -2 not sent. */
int if_generate_mc_packet(struct sk_buff *skb, struct if_gen *gen, struct if_head *head);
/* The packet itself, rewritten for node: 0 sent, -1 no device, -2 not
 * sent.  A datagram with a fragment list leaves as fresh fragments and
 * stays the caller's; any other packet is consumed whatever the result. */
int if_forward_ip_packet(struct sk_buff *skb, struct if_node *node);
/* A rewritten copy for the proxies; results as if_forward_uc_packet. */
int if_fwd_udp_packet(struct sk_buff *skb, struct if_node *node);
int if_fwd_tcp_packet(struct sk_buff *skb, struct if_node *node);
/* Sends a buffer (data at its link header; consumed): 0 queued or handed
 * on, -1 dropped.  node and head may be NULL. */
int if_fwd_xmit(struct sk_buff *skb, struct if_node *node, struct if_head *head);
/* The device step alone (no capture, transform or next hop): queued, or
 * with interrupts masked handed to the driver; consumed.  0, or -1 the
 * driver or the queue refused it. */
int if_dev_xmit(struct net_device *dev, struct sk_buff *skb);
/* One flat copy of skb's whole datagram (from its IP header at skb->nh)
 * behind dev's link header; NULL without a buffer. */
struct sk_buff *if_copy_datagram(struct sk_buff *skb, struct net_device *dev, const u8 *dmac, const u8 *smac);
/* How each fragment of a reassembled datagram leaves (consumed): 0 sent. */
typedef int (*if_send_fn)(struct sk_buff *skb, struct if_node *node, struct if_head *head);
/* A reassembled datagram (UDP or TCP) as fresh fragments through node,
 * each handed to send: 0, or -2 the first not sent, -3 no buffer, -4 a
 * later one not sent.  skb stays the caller's. */
int if_fragsend(struct net_device *dev, struct sk_buff *skb, struct if_node *node, struct if_head *head,
                int protocol, if_send_fn send);
/* The same through the relay's transmit (if_fwd_xmit). */
int if_udp_fragpacket(struct net_device *dev, struct sk_buff *skb, struct if_node *node, struct if_head *head);
int if_tcp_fragpacket(struct net_device *dev, struct sk_buff *skb, struct if_node *node, struct if_head *head);
/* What a failed fragmenting send answers as a copy's result: -2 no
 * buffer, -3 not sent. */
static inline int if_frag_result(int r) { return r == 0 ? 0 : r == -3 ? -2 : -3; }
/* Length changes after a transform: a received packet (data at the IP
 * header) or a copy to be sent (data at its link header). */
void if_update_rxlen(struct sk_buff *skb, int delta);
void if_update_txlen(struct sk_buff *skb, int delta);
/* Rewrites of a packet the hook then accepts into the local stack. */
void if_loopback_uc_relayed(struct sk_buff *skb, struct if_node *node);
void if_loopback_uc_no_relayed(struct sk_buff *skb);
void if_loopback_mc_relayed(struct sk_buff *skb);
/* Header rebuilds of a copy (its IP header at skb->nh). */
void if_rebuild_header23(struct sk_buff *copy, struct if_node *node, u16 frag);
void if_rebuild_tcpheader23(struct sk_buff *copy, struct if_node *node);
void if_touch_header23(struct sk_buff *copy);
/* The next hop of a copy on eth0 whose node has no MAC: 1 the MAC is in
 * the copy (and node, when given), 0 the neighbour layer took the copy,
 * -1 no route: the copy is freed. */
int if_ip_transrt(struct sk_buff *copy, struct if_node *node);
/* Internet checksums (RFC 1071), each the value to store, in network
 * order.  A UDP checksum computing to 0 comes out as 0xFFFF (RFC 768). */
u16 xxx_checkIp(const void *header, unsigned words);
u16 xxx_checksum(const void *segment, unsigned len, u32 saddr, u32 daddr, u8 protocol);
u16 xxx_tcpCheck(const void *pseudo, const void *data, unsigned len);
u16 xxx_checksumdata(struct sk_buff *skb, unsigned hlen, const void *data, unsigned dlen);
/* Whether a received UDP datagram's checksum holds, or it has none; its
 * payload (plen bytes) may lie apart, gathered from fragments. */
int xxx_udp_valid(const struct sk_buff *skb, const void *payload, unsigned plen);
/* The same for a received TCP segment, which always carries one. */
int xxx_tcp_valid(const struct sk_buff *skb, const void *payload, unsigned plen);
const char *_inet_htoa(u32 addr);
/* Gathers the payload of a reassembled UDP or TCP datagram; 0, or -1
 * when the buffer cannot grow. */
int frg_get_buf(struct frg_buf *buf, struct sk_buff *skb, int protocol);

/* The MAC a deferred send resolved, for the record that waits for it;
 * called with interrupts masked (proxy_learn.cpp). */
void prx_learn_hwaddr(const struct if_learn *learn, const u8 *mac);

/* ---- SSRC and timestamps (if_ssrc.cpp) ---- */
int  if_filter_ssrc(const struct nf_ifh *state, struct if_head *head, const u8 *payload, unsigned len);
void if_convert_ssrc(struct sk_buff *copy, struct if_head *head, struct if_node *node);
void if_update_timestamp(struct sk_buff *copy, struct if_head *head, struct if_node *node);
void if_save_rtptrace(const struct nf_ifh *state, struct if_head *head, const u8 *payload, unsigned len);
/* The two rewrites on a UDP payload in a buffer of its own. */
void if_rewrite_rtp(struct if_head *head, struct if_node *node, u8 *payload, unsigned len);

/* ---- the module's other parts, as the path calls them ---- */
/* mirroring: never change the verdict (0 a copy sent, -1 none) */
int ipdump_rx_bcr(struct sk_buff *skb, struct nf_ifh *ifh);
int ipdump_rx_acr(struct sk_buff *skb, struct nf_ifh *ifh);
int ipdump_tx_bcr(struct sk_buff *skb, struct nf_ifh *ifh);
int ipdump_tx_acr(struct sk_buff *skb, struct nf_ifh *ifh);
/* IP filter: 1 drops, 0 passes */
int ipblock_proc_rx(struct sk_buff *skb, struct nf_ifh *ifh);
/* proxies: negative not handled, 0 consumed, positive accepted unchanged */
int proxy_medin_udp(struct sk_buff *skb, struct nf_ifh *ifh);
int proxy_signal_udp(struct sk_buff *skb, struct nf_ifh *ifh);
int proxy_signal_tcp(struct sk_buff *skb, struct nf_ifh *ifh);
int proxy_signal_forward(struct sk_buff *skb, struct nf_ifh *ifh);
int proxy_medin_loop(struct sk_buff *skb, struct if_node *node);
void proxy_medstat_loop(struct if_node *node);
/* ESP: ipsec_in_process, ipsec_out_process in esp.h */
/* SRTP: 0 done in place, 1 no session, negative refused */
int srtp_in_process(struct sk_buff *skb, struct if_head *head, u32 ip, u16 port);
int srtp_out_process(struct net_device *dev, struct sk_buff *skb);
/* telephone events: negative not an event packet, 0 stays, 1 removed */
int rfc2833_in_process(struct if_head *head, u8 *rtp, unsigned len);
int rfc2833_out_process(struct if_head *head, struct sk_buff *skb);
/* the one-packet capture at a capture point (IF_DUMP_ bits) */
void if_dump_capture(struct sk_buff *skb, const struct nf_ifh *ifh, u32 point);

}  /* extern "C" */

#endif
