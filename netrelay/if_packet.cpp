/*
 * netrelay: the two hooks.  PRE_ROUTING sees every packet the board
 * receives: it reassembles fragments, feeds mirroring, the IP filter, the
 * capture points, the proxies and the crypto checks, and relays UDP for
 * the relay heads, copying each packet to the head's nodes (if_xmit.cpp
 * builds the copies).  POST_ROUTING sees what the board sends: mirroring
 * and the proxies only.
 *
 * A packet the relay consumes is dropped (the kernel frees it); one that
 * goes on into the local stack is accepted, possibly rewritten; one a
 * proxy or the reassembly took is stolen.  A reassembled datagram keeps
 * its fragment list to the end: a proxy never owns one (it sends fresh
 * fragments), the hook drops it.
 *
 * Forwarding through a node may loop back into the board: straight to
 * another head (local loop) or through a multicast head; such loops nest
 * at most IF_LOOP_DEPTH deep, so a node that loops into its own head, or
 * two heads into each other, end there instead of on the stack.
 *
 * The hooks run in the receive softirq or in the sender's context, which
 * the relay lock's holder excludes; they take no lock of their own.  The
 * eth0 driver's receive counters leave out what the relay takes for the
 * DSP's side, so they count only the board's own traffic.
 */
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/skbuff.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include <asm/arch/emac.h>
#include <asm/byteorder.h>
#include <asm/system.h>

#include "netrelay/esp.h"
#include "netrelay/if_path.h"

#define IF_LOOP_DEPTH 3
#define IF_USEC_PER_SEC 1000000

/* ---- parsing ---- */

extern "C" int nf_ifhupdate(struct sk_buff *skb, struct nf_ifh *h) {
    u32 hooknum = h->hooknum;
    memset(h, 0, sizeof *h);
    h->hooknum = hooknum;
    u8 *ip = skb->nh.raw;
    if (!ip || ip < skb->data || ip > skb->tail) return -1;
    unsigned linear = (unsigned)(skb->tail - ip);
    unsigned avail = skb->len - (unsigned)(ip - skb->data);
    struct iphdr *iph = (struct iphdr *)ip;
    if (linear < sizeof *iph) return -1;
    unsigned ihl = iph->ihl * 4u, tot = ntohs(iph->tot_len);
    if (iph->version != 4 || ihl < sizeof *iph || ihl > linear || tot < ihl || tot > avail) return -1;
    h->iph = iph;
    h->ihl = (u16)ihl;
    h->protocol = iph->protocol;
    h->id = ntohs(iph->id);
    h->frag = ntohs(iph->frag_off);
    h->saddr = ntohl(iph->saddr);
    h->daddr = ntohl(iph->daddr);
    if (h->frag & (IP_MF | IP_OFFSET)) return -1;   /* a fragment carries no whole transport header */

    unsigned ipp = tot - ihl;                              /* IP payload */
    unsigned lin = (linear < tot ? linear : tot) - ihl;   /* of it in the linear part */
    u8 *th = ip + ihl;
    unsigned thl;
    switch (h->protocol) {
    case IPPROTO_UDP:
        if (ipp < 8 || lin < 8 || ntohs(((struct udphdr *)th)->len) != ipp) return -1;
        thl = 8;
        break;
    case IPPROTO_TCP:
        if (lin < 20) return -1;
        thl = (th[12] >> 4) * 4u;
        if (thl < 20 || thl > ipp || thl > lin) return -1;
        break;
    default:
        if (lin < 4) return -1;
        thl = ipp < 8 ? ipp : 8;
        break;
    }
    h->th = th;
    h->thl = (u16)(h->protocol == IPPROTO_UDP || h->protocol == IPPROTO_TCP ? thl : 8);
    h->sport = (u16)(th[0] << 8 | th[1]);
    h->dport = (u16)(th[2] << 8 | th[3]);
    h->payload = th + thl;
    h->plen = (u16)(ipp - thl);
    h->head_plen = (u16)(lin <= thl ? 0 : lin - thl < ipp - thl ? lin - thl : ipp - thl);
    h->trans_ok = 1;
    return 0;
}

/* ---- profiling ---- */

extern "C" void prof_gettime(struct timeval *tv) { do_gettimeofday(tv); }

extern "C" void prof_uptime(const struct timeval *start) {
    struct timeval now;
    unsigned long flags;
    do_gettimeofday(&now);
    long sec = now.tv_sec - start->tv_sec, usec = now.tv_usec - start->tv_usec;
    if (usec < 0) {
        usec += IF_USEC_PER_SEC;
        sec--;
    }
    if (sec < 0) return;   /* the clock was set back meanwhile: nothing measured */
    local_irq_save(flags);
    relay_head.prof_sec += (u32)sec;
    relay_head.prof_usec += (u32)usec;
    if (relay_head.prof_usec >= IF_USEC_PER_SEC) {
        relay_head.prof_usec -= IF_USEC_PER_SEC;
        relay_head.prof_sec++;
    }
    local_irq_restore(flags);
}

/* ---- the eth0 driver's receive counters ---- */

static inline u32 *if_eth0_stats(void) { return (u32 *)relay_head.eth0->priv; }

/* A frame eth0 received for the DSP's side, out of all three counts. */
static void if_uncount_tdm(struct sk_buff *skb) {
    u32 *w = if_eth0_stats();
    unsigned link = if_link_len(skb);
    w[EMAC_STAT_RX_PACKETS]--;
    w[EMAC_STAT_RX_BYTES] -= skb->len + link;
    if (link) w[EMAC_STAT_RX_IP]--;
}

/* A relayed frame eth0 handed to IP, out of that count. */
static void if_uncount_ip(struct sk_buff *skb, const struct net_device *in) {
    if (in == relay_head.eth0 && if_link_len(skb)) if_eth0_stats()[EMAC_STAT_RX_IP]--;
}

/* ---- forwarding through a node ---- */

static int if_forward_at(int mode, struct sk_buff *skb, struct nf_ifh *h, struct if_node *node, struct if_head *head,
                         int depth);

static inline struct if_head *if_first_head(const struct if_node *n) { return if_head_by_addr(n->first.ip, n->first.port); }

static inline int if_rfc_rx_from(const struct if_head *hd, u32 ip, u16 port) {
    const struct rfc2833_rcv *rr = &hd->rfc_rx;
    return (rr->flags & RFC2833_ON) && (!(rr->flags & RFC2833_SRC_CHECK) || (ip == rr->src_ip && port == rr->src_port));
}

static inline int if_rfc_tx_on(const struct if_head *hd) { return hd && (hd->rfc_tx.flags & RFC2833_ON); }

static inline int if_rtp_ssrc_at(const struct nf_ifh *h) {
    return h->trans_ok && h->head_plen >= 12 && (h->payload[0] >> 6) == 2;
}

/* A copy straight to the head at the node's destination (a node on eth0
 * whose two addresses share the ip), on a private copy so the other nodes
 * see the packet as received. */
static int if_local_loop(int mode, struct sk_buff *skb, struct if_node *node, struct if_head *head, int depth) {
    if (depth >= IF_LOOP_DEPTH) return -104;
    struct if_head *to = if_head_by_addr(node->second.ip, node->second.port);
    if (!to) return -100;
    struct if_head *from = if_first_head(node);
    to->stat.rx++;
    if (from) from->stat.tx++;
    struct sk_buff *copy = skb_copy(skb, GFP_ATOMIC);
    if (!copy) return -2;
    struct nf_ifh ch;
    ch.hooknum = NF_IP_PRE_ROUTING;
    nf_ifhupdate(copy, &ch);
    int r = -1;
    if (head && !(head->mode & IF_MODE_PLAIN)) {
        int s = srtp_in_process(copy, NULL, ch.daddr, ch.dport);
        if (s < 0) {
            to->stat.drop_crypto++;
            r = -101;
            goto out;
        }
        if (s == 0) nf_ifhupdate(copy, &ch);
    }
    if (if_rfc_tx_on(from)) {
        rfc2833_out_process(from, copy);
        nf_ifhupdate(copy, &ch);
    }
    if (if_rfc_rx_from(to, node->first.ip, node->first.port)) {
        int e = rfc2833_in_process(to, ch.payload, ch.head_plen);
        if (e == 0 || e == 1) {
            r = -102;
            goto out;
        }
    }
    if ((to->mode & IF_MODE_SSRC) && if_filter_ssrc(&ch, to, ch.payload, ch.head_plen)) {
        to->stat.drop_ssrc++;
        r = -103;
        goto out;
    }
    struct if_node *n;
    list_for_each_entry(n, &to->nodes, list) r = if_forward_at(mode, copy, &ch, n, to, depth + 1);
out:
    kfree_skb(copy);
    return r;
}

/* A node on eth1 whose addresses share the ip of a head at its
 * destination: that head's nodes get the packet too.  0 goes on. */
static int if_dsp_loop(int mode, struct sk_buff *skb, struct nf_ifh *h, struct if_node *node, int depth) {
    struct if_head *to = if_head_by_addr(node->second.ip, node->second.port);
    if (!to) return 0;
    if (depth >= IF_LOOP_DEPTH) return -104;
    if ((to->mode & IF_MODE_SSRC) && if_filter_ssrc(h, to, h->payload, h->head_plen)) {
        to->stat.drop_ssrc++;
        return -103;
    }
    struct if_node *n;
    list_for_each_entry(n, &to->nodes, list) if_forward_at(mode, skb, h, n, to, depth + 1);
    return 0;
}

/* A node sending to a group the board itself relays: that group's head
 * receives the packet on each of its nodes, an RTP head's SSRC-rewriting
 * node seeing its own SSRC in it meanwhile. */
static void if_mc_loop(struct sk_buff *skb, struct nf_ifh *h, struct if_node *node, struct if_head *head, int depth) {
    if (!IF_IS_MC(node->second.ip) || !head || node->second.ip == head->addr.ip ||
        node->second.port == head->addr.port || depth >= IF_LOOP_DEPTH)
        return;
    struct if_head *mh = if_head_by_addr(node->second.ip, node->second.port);
    if (!mh) return;
    mh->stat.rx++;
    int rtp = !(mh->mode & IF_MODE_RTCP) && if_rtp_ssrc_at(h);
    struct if_node *n;
    list_for_each_entry(n, &mh->nodes, list) {
        u8 saved[4];
        int swap = rtp && (n->mode & IF_NODE_SSRC);
        if (swap) {
            memcpy(saved, h->payload + 8, 4);
            u32 be = htonl(n->ssrc);
            memcpy(h->payload + 8, &be, 4);
        }
        if_forward_at(IF_FWD_MC, skb, h, n, mh, depth + 1);
        if (swap) memcpy(h->payload + 8, saved, 4);
    }
}

static int if_send_copy(int mode, struct sk_buff *skb, struct nf_ifh *h, struct if_node *node, struct if_head *head,
                        int depth) {
    struct if_head *from = if_first_head(node);
    int r;
    if (mode == IF_FWD_UC) {
        if_mc_loop(skb, h, node, head, depth);
        if (if_rfc_tx_on(from)) {
            rfc2833_out_process(from, skb);
            nf_ifhupdate(skb, h);
        }
        r = if_forward_uc_packet(skb, node, head);
    } else {
        r = if_forward_mc_packet(skb, node, head);
        if_mc_loop(skb, h, node, head, depth);
    }
    if (r == 0 && from) from->stat.tx++;
    return r;
}

static int if_forward_at(int mode, struct sk_buff *skb, struct nf_ifh *h, struct if_node *node, struct if_head *head,
                         int depth) {
    int code = node->mode & IF_NODE_DEV_MASK, same = node->first.ip == node->second.ip, r;
    if (code != 1 && code != 2) {
        r = -2;
    } else if (code == 1 && same) {
        r = if_local_loop(mode, skb, node, head, depth);
    } else {
        r = code == 2 && same ? if_dsp_loop(mode, skb, h, node, depth) : 0;
        if (r == 0) r = if_send_copy(mode, skb, h, node, head, depth);
    }
    if (r == 0)
        node->sent++;
    else
        node->failed++;
    return r;
}

extern "C" int if_forward_packet(int mode, struct sk_buff *skb, struct if_node *node, struct if_head *head) {
    struct nf_ifh h;
    h.hooknum = NF_IP_PRE_ROUTING;
    nf_ifhupdate(skb, &h);
    return if_forward_at(mode, skb, &h, node, head, 0);
}

/* ---- the relay ---- */

static unsigned if_relay_uc(struct sk_buff *skb, struct nf_ifh *h, struct if_head *hd, int tdm,
                            const struct net_device *in) {
    unsigned verdict = NF_DROP;
    hd->stat.rx++;
    if (if_rfc_rx_from(hd, h->saddr, h->sport) && rfc2833_in_process(hd, h->payload, h->head_plen) == 1) {
        if (!tdm) if_uncount_ip(skb, in);
        return NF_DROP;
    }
    if ((hd->mode & (IF_MODE_SSRC | IF_MODE_LOCKIN | IF_MODE_SSRC_TABLE)) &&
        if_filter_ssrc(h, hd, h->payload, h->head_plen)) {
        hd->stat.drop++;
        hd->stat.drop_ssrc++;
        return NF_DROP;
    }
    if ((hd->mode & IF_MODE_LEARN) && (h->saddr != hd->learned_ip || h->sport != hd->learned_port)) {
        hd->learned_ip = h->saddr;
        hd->learned_port = h->sport;
        hd->learn_state = IF_LEARN_NEW;
    }
    int forwarded = 0;
    struct if_node *n;
    list_for_each_entry(n, &hd->nodes, list) {
        if (n->first.ip == n->second.ip && !if_head_by_addr(n->first.ip, n->second.port)) {
            /* back into the board: a media client takes it, or the local stack */
            if (proxy_medin_loop(skb, n) < 0) {
                if_loopback_uc_relayed(skb, n);
                verdict = NF_ACCEPT;
            }
            forwarded++;
            break;
        }
        if (if_forward_at(IF_FWD_UC, skb, h, n, hd, 0) == 0) {
            forwarded++;
            proxy_medstat_loop(n);
        }
    }
    if (!forwarded) hd->stat.drop++;
    if (verdict != NF_ACCEPT) {
        list_for_each_entry(n, &hd->nodes, list) {
            if (!(n->mode & IF_NODE_LOOP)) continue;
            if_loopback_uc_relayed(skb, n);
            verdict = NF_ACCEPT;
            break;
        }
    }
    if (verdict == NF_DROP && !tdm && forwarded) if_uncount_ip(skb, in);
    return verdict;
}

/* The packet also goes up to local listeners. */
static unsigned if_relay_mc(struct sk_buff *skb, struct nf_ifh *h, struct if_head *hd, const struct net_device *in) {
    hd->stat.rx++;
    int any = 0;
    struct if_node *n;
    list_for_each_entry(n, &hd->nodes, list) if (if_forward_at(IF_FWD_MC, skb, h, n, hd, 0) == 0) any = 1;
    if (!any) hd->stat.drop++;
    struct if_gen *g;
    list_for_each_entry(g, &hd->gens, list) if (if_generate_mc_packet(skb, g, hd) == 0) hd->stat.mc_gen++;
    if ((hd->mode & IF_MODE_MC_LOOP) && in == relay_head.eth0) if_loopback_mc_relayed(skb);
    return NF_ACCEPT;
}

/* Whether skb is a reassembled datagram, which a proxy never owns: asked
 * before the proxy runs, since a packet it consumed is gone. */
static inline int if_reassembled(const struct sk_buff *skb) { return skb_shinfo(skb)->frag_list != NULL; }

/* What a proxy's answer makes of the packet: accepted, or gone, a
 * reassembled datagram dropped (the hook frees it), any other stolen. */
static inline unsigned if_proxy_verdict(int reassembled, int r) {
    if (r > 0) return NF_ACCEPT;
    return reassembled ? NF_DROP : NF_STOLEN;
}

static inline int if_is_udp(const struct nf_ifh *h) { return h->trans_ok && h->protocol == IPPROTO_UDP; }

static unsigned if_pre(struct sk_buff **pskb, const struct net_device *in) {
    struct sk_buff *skb = *pskb;
    struct nf_ifh h;
    h.hooknum = NF_IP_PRE_ROUTING;
    nf_ifhupdate(skb, &h);
    if (!h.iph) return NF_ACCEPT;
    if (h.frag & (IP_MF | IP_OFFSET)) {
        skb = ip_defrag(skb, IP_DEFRAG_CONNTRACK_IN);
        if (!skb) return NF_STOLEN;
        *pskb = skb;
        nf_ifhupdate(skb, &h);
        if (!h.iph) return NF_ACCEPT;
    }
    ipdump_rx_bcr(skb, &h);
    int from_eth0 = in == relay_head.eth0;
    int relay_in = from_eth0 || in == relay_head.lo;
    int tdm = if_is_udp(&h) && if_is_tdm(h.daddr, h.dport);
    /* UDP to a relay target, on either side, is never filtered */
    if (from_eth0 && !(if_is_udp(&h) && if_in_port_range(h.daddr, h.dport)) && ipblock_proc_rx(skb, &h))
        return NF_DROP;

    int reassembled = if_reassembled(skb);
    if (if_is_udp(&h)) {
        if (tdm && from_eth0) if_uncount_tdm(skb);
        if_dump_capture(skb, &h, 0);
        int r = proxy_medin_udp(skb, &h);
        if (r < 0) r = proxy_signal_udp(skb, &h);
        if (r >= 0) return if_proxy_verdict(reassembled, r);
    } else if (h.trans_ok && h.protocol == IPPROTO_TCP) {
        int r = proxy_signal_tcp(skb, &h);
        if (r >= 0) return if_proxy_verdict(reassembled, r);
    }
    int transformed = 0;   /* the packet changed: its head and side are looked up again */
    if (h.trans_ok && h.protocol == IPPROTO_ESP && ipsec_in_process(IPPROTO_ESP, skb) == 0) {
        nf_ifhupdate(skb, &h);
        transformed = 1;
    }

    struct if_head *hd = NULL;
    if (if_is_udp(&h) && relay_in) {
        hd = if_head_by_addr(h.daddr, h.dport);
        if (hd) {
            if (hd->trace_on) if_save_rtptrace(&h, hd, h.payload, h.head_plen);
            int r = ipsec_in_process(IPPROTO_UDP, skb);
            if (r == 0) {
                nf_ifhupdate(skb, &h);
                transformed = 1;
            }
            if (r >= 0) {
                r = srtp_in_process(skb, hd, h.daddr, h.dport);
                if (r == 0) {
                    nf_ifhupdate(skb, &h);
                    transformed = 1;
                }
            }
            if (r < 0) {
                hd->stat.rx++;
                hd->stat.drop++;
                hd->stat.drop_crypto++;
                return NF_DROP;
            }
        }
    }
    ipdump_rx_acr(skb, &h);
    if (!if_is_udp(&h)) return NF_ACCEPT;
    if_dump_capture(skb, &h, IF_DUMP_CRYPTO);

    if (!relay_in || !h.sport || !h.dport) return NF_ACCEPT;
    if (transformed) {
        hd = if_head_by_addr(h.daddr, h.dport);
        tdm = if_is_tdm(h.daddr, h.dport);
    }
    if (!hd) {
        /* from a relay port of the board to an address nobody relays */
        if (if_head_by_addr(h.saddr, h.sport)) if_loopback_uc_no_relayed(skb);
        return NF_ACCEPT;
    }
    if ((hd->mode & IF_MODE_REMOTE) && (h.saddr != hd->rf_ip || (hd->rf_port && h.sport != hd->rf_port))) {
        hd->stat.drop++;
        hd->stat.drop_ip++;
        return NF_DROP;
    }
    if (IF_IS_MC(h.daddr)) return if_relay_mc(skb, &h, hd, in);
    return if_relay_uc(skb, &h, hd, tdm, in);
}

static unsigned if_post(struct sk_buff *skb) {
    struct nf_ifh h;
    h.hooknum = NF_IP_POST_ROUTING;
    nf_ifhupdate(skb, &h);
    if (!h.iph) return NF_ACCEPT;
    ipdump_tx_bcr(skb, &h);
    if (!h.trans_ok) return NF_ACCEPT;
    int reassembled = if_reassembled(skb), r = -1;
    if (h.protocol == IPPROTO_UDP)
        r = proxy_signal_udp(skb, &h);
    else if (h.protocol == IPPROTO_TCP)
        r = proxy_signal_tcp(skb, &h);
    if (r < 0) r = proxy_signal_forward(skb, &h);
    return r < 0 ? NF_ACCEPT : if_proxy_verdict(reassembled, r);
}

extern "C" unsigned int if_prerouting_fn(unsigned int, struct sk_buff **pskb, const struct net_device *in,
                                         const struct net_device *, int (*)(struct sk_buff *)) {
    struct timeval start;
    /* the receive softirq: no command is inside the tables */
    int prof = relay_head.flags & IF_FLAG_PROFILE;
    if (prof) prof_gettime(&start);
    unsigned verdict = if_pre(pskb, in);
    if (prof) prof_uptime(&start);
    return verdict;
}

extern "C" unsigned int if_postrouting_fn(unsigned int, struct sk_buff **pskb, const struct net_device *,
                                          const struct net_device *, int (*)(struct sk_buff *)) {
    struct timeval start;
    unsigned long flags;
    /* the sender's context: masked while reading what a command writes */
    local_irq_save(flags);
    int prof = relay_head.flags & IF_FLAG_PROFILE;
    local_irq_restore(flags);
    if (prof) prof_gettime(&start);
    unsigned verdict = if_post(*pskb);
    if (prof) prof_uptime(&start);
    return verdict;
}
