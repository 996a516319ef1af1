/*
 * netrelay: everything the module sends.  A copy for a relay node, a
 * multicast generation entry or a proxy is one flat copy of the datagram
 * behind the device's link header, its headers rewritten for the
 * destination; a reassembled datagram leaves as fresh fragments, its
 * payload gathered into the fragment buffer.  The transmit step hands
 * each copy to mirroring, the capture points and the outgoing ESP and
 * SRTP transforms, resolves the next hop for a node without a MAC (and
 * keeps the MAC in the node), and queues the copy on the device.
 *
 * A caller with interrupts masked (the proxies) may use neither the device
 * queue nor the route lookup nor the neighbour layer: a copy with its MAC
 * goes straight to the driver, one without waits on if_defer_q for a
 * tasklet that resolves and sends it once interrupts are enabled, then
 * hands the MAC to the proxy record the node named.
 *
 * Also here: the rewrites that return a relayed packet to the local stack,
 * the length updates of the crypto transforms, and the checksums.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/if_ether.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/tcp.h>
#include <linux/udp.h>
#include <linux/netfilter_ipv4.h>
#include <net/dst.h>
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/route.h>
#include <asm/byteorder.h>
#include <asm/system.h>

#include "netrelay/esp.h"
#include "netrelay/if_path.h"

#define IF_HTOA_POOL 16
#define IF_TX_ROOM   64     /* behind a copy: what ESP and SRTP add */
#define IF_DEV_OVERHEAD 8   /* per frame, when the driver keeps room */
#define IF_TOS_ROUTE 0x1e

extern "C" {
struct frg_buf _frg_buf;
}

static struct sk_buff_head if_defer_q;   /* each copy's learn record in its cb */
static_assert(sizeof(struct if_learn) <= sizeof(((struct sk_buff *)0)->cb), "a learn record fits a cb");
static struct tasklet_struct if_defer_tasklet;

/* ---- checksums: native 16-bit words summed, so the folded value is the
 * one to store (RFC 1071: the sum does not depend on byte order) ---- */

static inline u64 if_csum_add(const void *data, unsigned len, u64 sum) {
    const u8 *p = (const u8 *)data;
    for (; len >= 32; len -= 32, p += 32) {
        u64 v[4];
        memcpy(v, p, 32);
        sum += (v[0] & 0xffffffffu) + (v[0] >> 32) + (v[1] & 0xffffffffu) + (v[1] >> 32) +
               (v[2] & 0xffffffffu) + (v[2] >> 32) + (v[3] & 0xffffffffu) + (v[3] >> 32);
    }
    for (; len >= 8; len -= 8, p += 8) {
        u64 v;
        memcpy(&v, p, 8);
        sum += (v & 0xffffffffu) + (v >> 32);
    }
    for (; len >= 2; len -= 2, p += 2) {
        u16 v;
        memcpy(&v, p, 2);
        sum += v;
    }
    if (len) {
        u8 last[2] = {p[0], 0};
        u16 v;
        memcpy(&v, last, 2);
        sum += v;
    }
    return sum;
}

static inline u16 if_csum_fold(u64 sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return (u16)~sum;
}

/* A UDP checksum of 0 means "none" (RFC 768): a computed 0 is sent as all ones. */
static inline u16 if_csum_transport(u64 sum, u8 protocol) {
    u16 v = if_csum_fold(sum);
    return protocol == IPPROTO_UDP && v == 0 ? 0xffff : v;
}

struct if_pseudo {
    u32 saddr, daddr;           /* network order */
    u8 zero, protocol;
    u16 len;                    /* network order */
};

static inline struct if_pseudo if_pseudo_of(u32 saddr_be, u32 daddr_be, u8 protocol, unsigned len) {
    struct if_pseudo ph = {saddr_be, daddr_be, 0, protocol, htons((u16)len)};
    return ph;
}

extern "C" u16 xxx_checkIp(const void *header, unsigned words) { return if_csum_fold(if_csum_add(header, words * 2, 0)); }

extern "C" u16 xxx_tcpCheck(const void *pseudo, const void *data, unsigned len) {
    u64 sum = if_csum_add(pseudo, sizeof(struct if_pseudo), 0);
    return if_csum_transport(if_csum_add(data, len, sum), ((const struct if_pseudo *)pseudo)->protocol);
}

extern "C" u16 xxx_checksum(const void *segment, unsigned len, u32 saddr, u32 daddr, u8 protocol) {
    struct if_pseudo ph = if_pseudo_of(htonl(saddr), htonl(daddr), protocol, len);
    return xxx_tcpCheck(&ph, segment, len);
}

/* The transport header sits behind the copy's IP header; its checksum
 * field is zeroed first. */
extern "C" u16 xxx_checksumdata(struct sk_buff *skb, unsigned hlen, const void *data, unsigned dlen) {
    struct iphdr *iph = skb->nh.iph;
    u8 *th = (u8 *)iph + iph->ihl * 4;
    if (iph->protocol == IPPROTO_TCP)
        ((struct tcphdr *)th)->check = 0;
    else
        ((struct udphdr *)th)->check = 0;
    struct if_pseudo ph = if_pseudo_of(iph->saddr, iph->daddr, iph->protocol, hlen + dlen);
    u64 sum = if_csum_add(&ph, sizeof ph, 0);
    sum = if_csum_add(th, hlen, sum);
    return if_csum_transport(if_csum_add(data, dlen, sum), iph->protocol);
}

/* The transport header (hlen bytes behind the IP header) and the payload
 * apart from it: whether their checksum holds. */
static int if_transport_valid(const struct sk_buff *skb, unsigned hlen, const void *payload, unsigned plen) {
    const struct iphdr *iph = skb->nh.iph;
    const u8 *th = (const u8 *)iph + iph->ihl * 4;
    struct if_pseudo ph = if_pseudo_of(iph->saddr, iph->daddr, iph->protocol, hlen + plen);
    u64 sum = if_csum_add(&ph, sizeof ph, 0);
    sum = if_csum_add(th, hlen, sum);
    return if_csum_fold(if_csum_add(payload, plen, sum)) == 0;
}

extern "C" int xxx_udp_valid(const struct sk_buff *skb, const void *payload, unsigned plen) {
    const struct udphdr *uh = (const struct udphdr *)((const u8 *)skb->nh.iph + skb->nh.iph->ihl * 4);
    return !uh->check || if_transport_valid(skb, sizeof *uh, payload, plen);
}

extern "C" int xxx_tcp_valid(const struct sk_buff *skb, const void *payload, unsigned plen) {
    const struct tcphdr *th = (const struct tcphdr *)((const u8 *)skb->nh.iph + skb->nh.iph->ihl * 4);
    return if_transport_valid(skb, th->doff * 4u, payload, plen);
}

extern "C" const char *_inet_htoa(u32 addr) {
    static char pool[IF_HTOA_POOL][16];
    static unsigned next;
    char *s = pool[next++ % IF_HTOA_POOL];
    snprintf(s, 16, "%d.%d.%d.%d", (int)(addr >> 24), (int)(addr >> 16 & 0xff), (int)(addr >> 8 & 0xff),
             (int)(addr & 0xff));
    return s;
}

/* ---- buffers ---- */

extern "C" struct net_device *if_fwd_dev(const struct if_node *node) {
    switch (node->mode & IF_NODE_DEV_MASK) {
    case 1: return relay_head.eth0;
    case 2: return relay_head.eth1;
    default: return NULL;
    }
}

extern "C" struct sk_buff *if_alloc_skb(struct net_device *dev, unsigned len, const u8 *dmac, const u8 *smac) {
    unsigned hh = dev->hard_header_len & ~15u;
    struct sk_buff *skb = alloc_skb(len + hh + 16 + IF_TX_ROOM, GFP_ATOMIC);
    if (!skb) return NULL;
    skb_reserve(skb, hh + 16);
    skb->protocol = htons(ETH_P_IP);
    skb->dev = dev;
    if (dev->hard_header) dev->hard_header(skb, dev, ETH_P_IP, (void *)dmac, (void *)smac, len);
    skb->mac.raw = skb->data;
    skb->nh.raw = skb->tail;
    return skb;
}

/* The source MAC of a node's copies: its first MAC, or the device's own. */
static inline const u8 *if_src_mac(const struct if_node *node, const struct net_device *dev) {
    return node->first.mac_len ? node->first.mac : dev->dev_addr;
}

extern "C" struct sk_buff *if_copy_datagram(struct sk_buff *skb, struct net_device *dev, const u8 *dmac,
                                            const u8 *smac) {
    struct iphdr *iph = skb->nh.iph;
    unsigned len = ntohs(iph->tot_len);
    struct sk_buff *copy = if_alloc_skb(dev, len, dmac, smac);
    if (!copy) return NULL;
    u8 *d = skb_put(copy, len);
    if (skb_copy_bits(skb, (int)(skb->nh.raw - skb->data), d, (int)len)) {
        kfree_skb(copy);
        return NULL;
    }
    copy->nh.raw = d;
    copy->h.raw = d + iph->ihl * 4;
    return copy;
}

/* ---- header rebuilds ---- */

/* The node's addresses, type of service and time to live (0 keeps the
 * packet's), and the header checksum. */
static void if_readdress_iph(struct iphdr *iph, const struct if_node *node) {
    iph->saddr = htonl(node->first.ip);
    iph->daddr = htonl(node->second.ip);
    if (node->tos) iph->tos = node->tos;
    if (node->ttl) iph->ttl = node->ttl;
    iph->check = 0;
    iph->check = xxx_checkIp(iph, iph->ihl * 2);
}

static void if_rebuild_iph(struct iphdr *iph, const struct if_node *node, u16 frag, unsigned len, int new_id) {
    iph->tot_len = htons((u16)len);
    if (new_id) iph->id = (u16)~iph->id;
    iph->frag_off = htons(frag);
    if_readdress_iph(iph, node);
}

/* The datagram length of a copy: from its IP header to its end. */
static inline unsigned if_dgram_len(const struct sk_buff *copy) { return (unsigned)(copy->tail - copy->nh.raw); }

static void if_rebuild_udp(struct sk_buff *skb, const struct if_node *node, u16 frag, int new_id) {
    struct iphdr *iph = skb->nh.iph;
    unsigned len = if_dgram_len(skb), ihl = iph->ihl * 4;
    if_rebuild_iph(iph, node, frag, len, new_id);
    struct udphdr *uh = (struct udphdr *)((u8 *)iph + ihl);
    uh->source = htons(node->first.port);
    uh->dest = htons(node->second.port);
    uh->check = 0;
    uh->check = xxx_checksum(uh, len - ihl, node->first.ip, node->second.ip, IPPROTO_UDP);
}

extern "C" void if_rebuild_header23(struct sk_buff *copy, struct if_node *node, u16 frag) {
    if_rebuild_udp(copy, node, frag, 1);
}

extern "C" void if_rebuild_tcpheader23(struct sk_buff *copy, struct if_node *node) {
    struct iphdr *iph = copy->nh.iph;
    unsigned ihl = iph->ihl * 4, len = ntohs(iph->tot_len);
    if_readdress_iph(iph, node);
    struct tcphdr *th = (struct tcphdr *)((u8 *)iph + ihl);
    th->source = htons(node->first.port);
    th->dest = htons(node->second.port);
    th->check = 0;
    th->check = xxx_checksum(th, len - ihl, node->first.ip, node->second.ip, IPPROTO_TCP);
}

extern "C" void if_touch_header23(struct sk_buff *copy) {
    struct iphdr *iph = copy->nh.iph;
    unsigned ihl = iph->ihl * 4;
    struct udphdr *uh = (struct udphdr *)((u8 *)iph + ihl);
    uh->check = 0;
    uh->check = xxx_checksum(uh, if_dgram_len(copy) - ihl, ntohl(iph->saddr), ntohl(iph->daddr), IPPROTO_UDP);
}

/* ---- the next hop and the device ---- */

extern "C" int if_ip_transrt(struct sk_buff *copy, struct if_node *node) {
    struct iphdr *iph = copy->nh.iph;
    struct flowi fl;
    struct rtable *rt;
    memset(&fl, 0, sizeof fl);
    fl.fl4_dst = iph->daddr;
    fl.fl4_tos = iph->tos & IF_TOS_ROUTE;
    if (ip_route_output_key(&rt, &fl)) {
        kfree_skb(copy);
        return -1;
    }
    struct dst_entry *dst = &rt->u.dst;
    if (dst->hh) {
        const u8 *hdr = (const u8 *)dst->hh->hh_data + HH_DATA_OFF(dst->hh->hh_len);
        struct net_device *dev = copy->dev;
        memcpy(((struct ethhdr *)copy->mac.raw)->h_dest, hdr, ETH_ALEN);
        if (node) {
            memcpy(node->second.mac, hdr, dev->addr_len);
            node->second.mac_len = dev->addr_len;
        }
        ip_rt_put(rt);
        return 1;
    }
    if (dst->neighbour) {
        copy->dst = dst_clone(dst);
        dst->neighbour->output(copy);
        ip_rt_put(rt);
        return 0;
    }
    ip_rt_put(rt);
    kfree_skb(copy);
    return -1;
}

extern "C" int if_dev_xmit(struct net_device *dev, struct sk_buff *skb) {
    if (!irqs_disabled()) return dev_queue_xmit(skb) == NET_XMIT_SUCCESS ? 0 : -1;
    if (dev->hard_start_xmit(skb, dev) == NETDEV_TX_OK) return 0;
    kfree_skb(skb);
    return -1;
}

/* Copies that waited for the next hop while their sender had interrupts
 * masked. */
static void if_defer_run(unsigned long) {
    struct sk_buff *skb;
    while ((skb = skb_dequeue(&if_defer_q)) != NULL) {
        struct if_learn learn;
        memcpy(&learn, skb->cb, sizeof learn);
        if (if_ip_transrt(skb, NULL) <= 0) continue;
        u8 mac[ETH_ALEN];
        memcpy(mac, ((struct ethhdr *)skb->mac.raw)->h_dest, ETH_ALEN);
        if (if_dev_xmit(skb->dev, skb) == 0 && learn.kind) {
            unsigned long flags;
            local_irq_save(flags);
            prx_learn_hwaddr(&learn, mac);
            local_irq_restore(flags);
        }
    }
}

extern "C" void if_xmit_init(void) {
    skb_queue_head_init(&if_defer_q);
    tasklet_init(&if_defer_tasklet, if_defer_run, 0);
}

extern "C" void if_xmit_exit(void) {
    tasklet_kill(&if_defer_tasklet);
    skb_queue_purge(&if_defer_q);
}

extern "C" int if_fwd_xmit(struct sk_buff *skb, struct if_node *node, struct if_head *head) {
    struct net_device *dev = skb->dev;
    struct nf_ifh h;
    h.hooknum = NF_IP_POST_ROUTING;
    /* the captures take whole datagrams only; ESP and SRTP look at a
     * first fragment too, to refuse it */
    int whole = nf_ifhupdate(skb, &h) == 0;
    ipdump_tx_bcr(skb, &h);
    if (whole) if_dump_capture(skb, &h, IF_DUMP_TX);
    if (dev == relay_head.eth0) {
        /* under a transmit association a copy leaves protected or not at
         * all (a refused first fragment stops its datagram) */
        int r = ipsec_out_process(dev, skb);
        if (r != ESP_OUT_NONE && r != 0) {
            kfree_skb(skb);
            return -1;
        }
        if (r == 0) {
            nf_ifhupdate(skb, &h);
            if_dump_capture(skb, &h, IF_DUMP_TX | IF_DUMP_CRYPTO);
        }
    }
    /* SRTP refuses a first fragment to a session, which stops its datagram;
     * later fragments are never looked up */
    int first = !whole && h.iph && h.protocol == IPPROTO_UDP && (h.frag & IP_MF) && !(h.frag & IP_OFFSET);
    if ((whole || first) && head && (head->mode & (IF_MODE_PLAIN | IF_MODE_MC))) {
        struct if_head *to = whole ? if_head_by_addr(h.daddr, h.dport) : NULL;
        if (!to || !(to->mode & IF_MODE_PLAIN)) {
            int r = srtp_out_process(dev, skb);
            if (r < 0) {
                kfree_skb(skb);
                return -1;
            }
            if (r == 0) {
                nf_ifhupdate(skb, &h);
                if_dump_capture(skb, &h, IF_DUMP_TX | IF_DUMP_CRYPTO);
            }
        }
    }
    ipdump_tx_acr(skb, &h);
    if (node && dev == relay_head.eth0 && node->second.mac_len != dev->addr_len) {
        if (irqs_disabled()) {
            memcpy(skb->cb, &node->learn, sizeof node->learn);
            skb_queue_tail(&if_defer_q, skb);
            tasklet_schedule(&if_defer_tasklet);
            return 0;
        }
        int r = if_ip_transrt(skb, node);
        if (r <= 0) return r;
    }
    return if_dev_xmit(dev, skb);
}

/* ---- fragments ---- */

extern "C" int frg_get_buf(struct frg_buf *buf, struct sk_buff *skb, int protocol) {
    struct iphdr *iph = skb->nh.iph;
    unsigned ihl = iph->ihl * 4;
    unsigned thl = protocol == IPPROTO_TCP ? ((struct tcphdr *)((u8 *)iph + ihl))->doff * 4u : 8u;
    unsigned len = ntohs(iph->tot_len) - ihl - thl;
    if (len > buf->capacity) {
        u8 *data = (u8 *)kmalloc(len, GFP_ATOMIC);
        if (!data) return -1;
        kfree(buf->data);
        buf->data = data;
        buf->capacity = (u16)len;
    }
    if (skb_copy_bits(skb, (int)(skb->nh.raw - skb->data) + (int)(ihl + thl), buf->data, (int)len)) return -1;
    buf->length = (u16)len;
    return 0;
}

extern "C" void frg_free_buf(struct frg_buf *buf) {
    kfree(buf->data);
    buf->data = NULL;
    buf->capacity = 0;
    buf->length = 0;
}

/* The driver answers its first private request with 0 when it keeps
 * room in each frame. */
static unsigned if_dev_overhead(struct net_device *dev) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    return dev->do_ioctl && dev->do_ioctl(dev, &ifr, SIOCDEVPRIVATE) == 0 ? IF_DEV_OVERHEAD : 0;
}

/* One fragment: the datagram's IP header, then hdr (the transport header
 * of the first, or nothing) and n payload bytes. */
static struct sk_buff *if_fragment(struct net_device *dev, const struct if_node *node, const struct iphdr *iph,
                                   const u8 *hdr, unsigned hlen, const u8 *data, unsigned n) {
    unsigned ihl = iph->ihl * 4;
    struct sk_buff *f = if_alloc_skb(dev, ihl + hlen + n, node->second.mac, if_src_mac(node, dev));
    if (!f) return NULL;
    u8 *d = skb_put(f, ihl + hlen + n);
    memcpy(d, iph, ihl);
    if (hlen) memcpy(d + ihl, hdr, hlen);
    memcpy(d + ihl + hlen, data, n);
    f->nh.raw = d;
    f->h.raw = d + ihl;
    return f;
}

/* The first fragment carries the transport header with the node's ports
 * and the checksum of the whole datagram; the payload is gathered first,
 * and the RTP rewrites are made there, so the checksum covers them. */
extern "C" int if_fragsend(struct net_device *dev, struct sk_buff *skb, struct if_node *node, struct if_head *head,
                           int protocol, if_send_fn send) {
    struct iphdr *iph = skb->nh.iph;
    unsigned ihl = iph->ihl * 4;
    u8 *th = (u8 *)iph + ihl;
    unsigned thl = protocol == IPPROTO_TCP ? ((struct tcphdr *)th)->doff * 4u : 8u;
    if (frg_get_buf(&_frg_buf, skb, protocol)) return -3;
    u8 *data = _frg_buf.data;
    unsigned total = _frg_buf.length, over = if_dev_overhead(dev);
    if (dev->mtu < over + ihl + thl + 8) return -2;
    if (protocol == IPPROTO_UDP) if_rewrite_rtp(head, node, data, total);

    unsigned room = dev->mtu - over - ihl - thl;
    unsigned n = total < room ? total : room;
    if (n < total) n = ((thl + n) & ~7u) - thl;
    struct sk_buff *f = if_fragment(dev, node, iph, th, thl, data, n);
    if (!f) return -3;
    struct iphdr *fh = f->nh.iph;
    if_rebuild_iph(fh, node, n < total ? IP_MF : 0, ihl + thl + n, 1);
    if (protocol == IPPROTO_TCP) {
        struct tcphdr *t = (struct tcphdr *)f->h.raw;
        t->source = htons(node->first.port);
        t->dest = htons(node->second.port);
        t->check = xxx_checksumdata(f, thl, data, total);
    } else {
        struct udphdr *u = (struct udphdr *)f->h.raw;
        u->source = htons(node->first.port);
        u->dest = htons(node->second.port);
        u->len = htons((u16)(total + 8));
        u->check = xxx_checksumdata(f, thl, data, total);
    }
    if (send(f, node, head)) return -2;

    room = dev->mtu - over - ihl;
    for (unsigned sent = n; sent < total; sent += n) {
        n = total - sent < room ? total - sent : room;
        int more = sent + n < total;
        if (more) n &= ~7u;
        f = if_fragment(dev, node, iph, NULL, 0, data + sent, n);
        if (!f) return -3;
        if_rebuild_iph(f->nh.iph, node, (u16)(((sent + thl) / 8) | (more ? IP_MF : 0)), ihl + n, 1);
        if (send(f, node, head)) return -4;
    }
    return 0;
}

extern "C" int if_udp_fragpacket(struct net_device *dev, struct sk_buff *skb, struct if_node *node,
                                 struct if_head *head) {
    return if_fragsend(dev, skb, node, head, IPPROTO_UDP, if_fwd_xmit);
}

extern "C" int if_tcp_fragpacket(struct net_device *dev, struct sk_buff *skb, struct if_node *node,
                                 struct if_head *head) {
    return if_fragsend(dev, skb, node, head, IPPROTO_TCP, if_fwd_xmit);
}

/* ---- copies ---- */

extern "C" int if_forward_uc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head) {
    struct net_device *dev = if_fwd_dev(node);
    if (!dev) return -1;
    if (skb_shinfo(skb)->frag_list) return if_frag_result(if_udp_fragpacket(dev, skb, node, head));
    struct sk_buff *copy = if_copy_datagram(skb, dev, node->second.mac, if_src_mac(node, dev));
    if (!copy) return -2;
    if_convert_ssrc(copy, head, node);
    if_update_timestamp(copy, head, node);
    if_rebuild_header23(copy, node, 0);
    return if_fwd_xmit(copy, node, head) ? -3 : 0;
}

extern "C" int if_forward_mc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head) {
    return if_forward_uc_packet(skb, node, head);
}

extern "C" int if_fwd_udp_packet(struct sk_buff *skb, struct if_node *node) {
    return if_forward_uc_packet(skb, node, NULL);
}

extern "C" int if_fwd_tcp_packet(struct sk_buff *skb, struct if_node *node) {
    struct net_device *dev = if_fwd_dev(node);
    if (!dev) return -1;
    if (skb_shinfo(skb)->frag_list) return if_frag_result(if_tcp_fragpacket(dev, skb, node, NULL));
    struct sk_buff *copy = if_copy_datagram(skb, dev, node->second.mac, if_src_mac(node, dev));
    if (!copy) return -2;
    if_rebuild_tcpheader23(copy, node);
    return if_fwd_xmit(copy, node, NULL) ? -3 : 0;
}

extern "C" int if_generate_mc_packet(struct sk_buff *skb, struct if_gen *gen, struct if_head *head) {
    struct net_device *dev = relay_head.eth0;
    u32 group = ntohl(skb->nh.iph->daddr);
    const u8 mc[ETH_ALEN] = {0x01, 0x00, 0x5e, (u8)(group >> 16 & 0x7f), (u8)(group >> 8), (u8)group};
    struct sk_buff *copy = if_copy_datagram(skb, dev, mc, gen->addr.mac_len ? gen->addr.mac : dev->dev_addr);
    if (!copy) return -1;
    if_touch_header23(copy);
    return if_fwd_xmit(copy, NULL, head) ? -2 : 0;
}

extern "C" int if_forward_ip_packet(struct sk_buff *skb, struct if_node *node) {
    struct net_device *dev = if_fwd_dev(node);
    u8 protocol = skb->nh.iph->protocol;
    if (skb_shinfo(skb)->frag_list) {
        /* fresh fragments; the datagram itself stays with the hook */
        if (!dev) return -1;
        int r = protocol == IPPROTO_TCP ? if_tcp_fragpacket(dev, skb, node, NULL)
                                        : if_udp_fragpacket(dev, skb, node, NULL);
        return r ? -2 : 0;
    }
    if (!dev) {
        kfree_skb(skb);
        return -1;
    }
    if (protocol != IPPROTO_UDP && protocol != IPPROTO_TCP) {
        kfree_skb(skb);
        return -2;
    }
    skb_pull(skb, (unsigned)(skb->nh.raw - skb->data));
    skb_trim(skb, ntohs(skb->nh.iph->tot_len));
    if (skb_cloned(skb) || skb_headroom(skb) < dev->hard_header_len) {
        struct sk_buff *own = skb_copy_expand(skb, (dev->hard_header_len & ~15u) + 16, IF_TX_ROOM, GFP_ATOMIC);
        kfree_skb(skb);
        if (!own) return -2;
        skb = own;
    }
    if (protocol == IPPROTO_TCP)
        if_rebuild_tcpheader23(skb, node);
    else
        if_rebuild_udp(skb, node, 0, 0);
    dst_release(skb->dst);
    skb->dst = NULL;
    skb->dev = dev;
    skb->protocol = htons(ETH_P_IP);
    dev->hard_header(skb, dev, ETH_P_IP, node->second.mac, (void *)if_src_mac(node, dev), skb->len);
    skb->mac.raw = skb->data;
    return if_fwd_xmit(skb, node, NULL) ? -2 : 0;
}

/* ---- back to the local stack ---- */

/* The link header in front of a received packet, or NULL. */
static inline struct ethhdr *if_eth_of(struct sk_buff *skb) {
    return if_link_len(skb) >= ETH_HLEN ? (struct ethhdr *)skb->mac.raw : NULL;
}

/* The board's own address as a source is shifted to a neighbour. */
static inline u32 if_shifted(u32 ip) { return (ip & 0xff) <= 1 ? ip + 1 : ip - 1; }

static void if_udp_nocsum(struct iphdr *iph) {
    iph->check = 0;
    iph->check = xxx_checkIp(iph, iph->ihl * 2);
    ((struct udphdr *)((u8 *)iph + iph->ihl * 4))->check = 0;
}

static void if_rebuild_header_uc_loop(struct sk_buff *skb, struct if_node *node) {
    struct iphdr *iph = skb->nh.iph;
    struct udphdr *uh = (struct udphdr *)((u8 *)iph + iph->ihl * 4);
    iph->daddr = htonl(node->second.ip);
    iph->saddr = htonl(if_shifted(node->first.ip));
    iph->tos = node->tos;
    iph->ttl = node->ttl;
    uh->dest = htons(node->second.port);
    uh->source = htons(node->first.port);
    if_udp_nocsum(iph);
}

extern "C" void if_loopback_uc_relayed(struct sk_buff *skb, struct if_node *node) {
    if_rebuild_header_uc_loop(skb, node);
}

extern "C" void if_loopback_uc_no_relayed(struct sk_buff *skb) {
    struct ethhdr *eth = if_eth_of(skb);
    struct iphdr *iph = skb->nh.iph;
    if (eth) eth->h_proto = htons(ETH_P_IP);
    iph->saddr = htonl(if_shifted(ntohl(iph->saddr)));
    if_udp_nocsum(iph);
}

extern "C" void if_loopback_mc_relayed(struct sk_buff *skb) {
    struct ethhdr *eth = if_eth_of(skb);
    if (eth) {
        u32 group = ntohl(skb->nh.iph->daddr);
        const u8 mc[ETH_ALEN] = {0x01, 0x00, 0x5e, (u8)(group >> 16 & 0x7f), (u8)(group >> 8), (u8)group};
        memcpy(eth->h_dest, mc, ETH_ALEN);
        memset(eth->h_source, 0, ETH_ALEN);
    }
    if_loopback_uc_no_relayed(skb);
}

/* ---- lengths after a transform ---- */

static void if_resize(struct sk_buff *skb, int delta) {
    if (delta > 0)
        skb_put(skb, (unsigned)delta);
    else
        skb_trim(skb, skb->len - (unsigned)-delta);
}

static void if_add_lengths(struct iphdr *iph, int delta) {
    iph->tot_len = htons((u16)(ntohs(iph->tot_len) + delta));
    if (iph->protocol != IPPROTO_UDP) return;
    struct udphdr *uh = (struct udphdr *)((u8 *)iph + iph->ihl * 4);
    uh->len = htons((u16)(ntohs(uh->len) + delta));
    uh->check = 0;
}

extern "C" void if_update_rxlen(struct sk_buff *skb, int delta) {
    if_resize(skb, delta);
    if_add_lengths(skb->nh.iph, delta);
}

extern "C" void if_update_txlen(struct sk_buff *skb, int delta) {
    if (!delta) return;
    if_resize(skb, delta);
    struct iphdr *iph = skb->nh.iph;
    if_add_lengths(iph, delta);
    iph->check = 0;
    iph->check = xxx_checkIp(iph, iph->ihl * 2);
}
