/*
 * netrelay: the media proxy.  Media clients own UDP port ranges and are
 * seen by the network at the media proxy address: what a client sends
 * leaves from that address with its own port, what comes to that address
 * on a client's port goes on to the client.  Relayed media the relay
 * would loop back into the board on a client's port goes to the client.
 * The IP-to-MAC cache gives destinations their MAC; clients and cache
 * entries also register in-band through the SIP path.
 *
 * proxy_medin_udp runs masked, the registrations inside the masked SIP
 * path; the relay's two calls only read the lists and count.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/netfilter_ipv4.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/system.h>

#include "netrelay/if_path.h"
#include "netrelay/proxy.h"

static inline int media_on(void) { return _proxy_medhd.magic == PRX_MAGIC_MEDP; }

/* One more packet on a client's port; every 16th from the first is traced. */
static void count(struct prx_medcli *cli, u16 port, int rx, const char *fmt) {
    struct prx_medcnt *c = prx_medcli_slot(cli, port);
    if (!c) return;
    u32 v = rx ? ++c->rx : ++c->tx;
    if (v % 16 == 1) trc_printf(0x10, fmt, (unsigned long)cli->addr.ip, port, (unsigned long)v);
}

/* A node for one send on eth0 from (ip, port) with the media proxy's MAC. */
static void media_node(struct if_node *n, u32 ip, u16 port) {
    memset(n, 0, sizeof *n);
    n->mode = NODE_DEV_ETH0;
    n->first = _proxy_medhd.addr;
    n->first.ip = ip;
    n->first.port = port;
}

/* To a client's address on port, with its MAC once learned. */
static void to_client(struct if_node *n, const struct prx_medcli *cli, u16 port) {
    n->second = cli->addr;
    n->second.port = port;
    n->learn.kind = PRX_LEARN_MEDCLI;
    n->learn.ip = cli->addr.ip;
    n->learn.port = port;
}

/* A MAC the send resolved, for the record the node names. */
static void learn_after(struct if_node *n, int had) {
    if (had || !n->second.mac_len) return;
    unsigned long flags;
    local_irq_save(flags);
    prx_learn_hwaddr(&n->learn, n->second.mac);
    local_irq_restore(flags);
}

static int medin_udp(struct sk_buff *skb, struct nf_ifh *h) {
    if (!media_on()) return -99;
    const u32 mip = _proxy_medhd.addr.ip;
    if (h->saddr == mip) return -1;
    struct if_node n;
    struct prx_medcli *src = prx_medcli_target(h->saddr, h->sport), *dst = NULL;
    if (src) {
        trc_printf(0x20, "med_cli: (len=%d), %08lx-%d -> %08lx-%d\n\r", h->plen, (unsigned long)h->saddr, h->sport,
                   (unsigned long)h->daddr, h->dport);
        count(src, h->sport, 0, " --- med_c: %08lx-%d, tx=%lu\n\r");
        media_node(&n, mip, h->sport);
        if (h->daddr == mip && (dst = prx_medcli_target(0, h->dport)) != NULL) {
            count(dst, h->dport, 1, " --- med_cc: %08lx-%d, rx=%lu\n\r");
            if (dst->addr.ip == mip) return -2;
            to_client(&n, dst, h->dport);
        } else {
            n.second.ip = h->daddr;
            n.second.port = h->dport;
            if (struct prx_medhw *hw = prx_medhw_target(h->daddr)) {
                n.second.mac_len = hw->addr.mac_len;
                memcpy(n.second.mac, hw->addr.mac, sizeof n.second.mac);
            }
            n.learn.kind = PRX_LEARN_MEDHW;
            n.learn.ip = h->daddr;
        }
    } else {
        if (h->daddr != mip || !(dst = prx_medcli_target(0, h->dport))) return -100;
        trc_printf(0x20, "med_svr: (len=%d), %08lx-%d -> %08lx-%d\n\r", h->plen, (unsigned long)h->saddr, h->sport,
                   (unsigned long)h->daddr, h->dport);
        count(dst, h->dport, 1, " --- med_sc: %08lx-%d, rx=%lu\n\r");
        if (dst->addr.ip == h->saddr) return -3;  /* the client itself, from a port it does not own */
        media_node(&n, h->saddr, h->sport);
        to_client(&n, dst, h->dport);
    }
    int had = n.second.mac_len;
    if (if_forward_ip_packet(skb, &n) == 0) learn_after(&n, had);
    return 0;   /* sent or lost: the packet is gone either way */
}

extern "C" int proxy_medin_udp(struct sk_buff *skb, struct nf_ifh *ifh) { return prx_masked(medin_udp, skb, ifh); }

extern "C" int proxy_medin_loop(struct sk_buff *skb, struct if_node *node) {
    if (!media_on()) return -1;
    struct prx_medcli *to = prx_medcli_target(0, node->second.port);
    if (!to) return -1;
    trc_printf(0x20, "medin_lp:%08lx-%d -> %08lx-%d\n\r", (unsigned long)node->first.ip, node->first.port,
               (unsigned long)node->second.ip, node->second.port);
    struct if_node n;
    memset(&n, 0, sizeof n);
    n.mode = NODE_DEV_ETH0;
    n.first = node->first;
    n.tos = node->tos;
    n.ttl = node->ttl;
    to_client(&n, to, node->second.port);
    int had = n.second.mac_len;
    if (if_forward_uc_packet(skb, &n, NULL) == 0) {
        learn_after(&n, had);
        count(to, node->second.port, 1, " --- medin_lcc: %08lx-%d, rx=%lu\n\r");
        if (struct prx_medcli *from = prx_medcli_target(node->first.ip, node->first.port))
            count(from, node->first.port, 0, " --- medin_lcc: %08lx-%d, tx=%lu\n\r");
    }
    return 0;
}

extern "C" void proxy_medstat_loop(struct if_node *node) {
    if (!media_on()) return;
    struct prx_medcli *from = prx_medcli_target(node->first.ip, node->first.port);
    if (!from) return;
    trc_printf(0x20, "medin_lp:%08lx-%d -> %08lx-%d\n\r", (unsigned long)node->first.ip, node->first.port,
               (unsigned long)node->second.ip, node->second.port);
    count(from, node->first.port, 0, " --- medin_lcs: %08lx-%d, tx=%lu\n\r");
}

/* ---- in-band registrations ---- */

/* Addressed to the media proxy, received, and holding the keyword. */
static int for_registry(const struct nf_ifh *h, const struct prx_payload *pl, const char *keyword) {
    return media_on() && h->hooknum == NF_IP_PRE_ROUTING && h->daddr == _proxy_medhd.addr.ip &&
           h->dport == _proxy_medhd.addr.port && _memstr2(pl->text, pl->len, keyword);
}

/* The number behind a keyword, or 0 when the keyword is absent. */
static u32 number_after(const struct prx_payload *pl, const char *key) {
    const char *p = prx_after(pl, key);
    return p ? prx_read_num(p, pl->text + pl->len) : 0;
}

extern "C" int proxy_medcli_reg(struct sk_buff *skb, struct nf_ifh *h, const struct prx_payload *pl) {
    if (!for_registry(h, pl, "REGISTER media:registry@")) return -1;
    if (!prx_regacl_check(h->saddr)) return prx_regacl_refuse(h->saddr, h->sport);
    u16 start = (u16)number_after(pl, "Start-Port: "), end = (u16)number_after(pl, "End-Port: ");
    if (!start || !end || end < start) return -1;
    trc_printf(0x01, " m ->: registering new media client(%08lx, %d..%d)\n\r", (unsigned long)h->saddr, start, end);
    struct prx_medcli *cli = prx_medcli_target(h->saddr, start);
    if (!cli) {
        trc_printf(0x01, " m ->: add a new client\n\r");
        cli = prx_medcli_alloc(start, end, GFP_ATOMIC);
        if (!cli) {
            trc_printf(0x01, " m ->: no memory for a new media client\n\r");
            return -1;
        }
        prx_medcli_add(cli);
    } else if (cli->start != start || cli->end != end) {
        struct prx_medcnt *cnt = (struct prx_medcnt *)kcalloc((size_t)(end - start) + 1, sizeof(*cnt), GFP_ATOMIC);
        if (!cnt) {
            trc_printf(0x01, " m ->: no memory for a new media client\n\r");
            return -1;
        }
        kfree(cli->cnt);
        cli->cnt = cnt;
    }
    cli->start = start;
    cli->end = end;
    cli->addr.ip = h->saddr;
    cli->addr.port = start;
    prx_frame_mac(skb, &cli->addr);
    return 0;
}

/* The line behind a keyword through a reader of terminated text. */
template <typename T>
static int read_after(const struct prx_payload *pl, const char *key, unsigned room, int (*reader)(const char *, T *),
                      T *out) {
    const char *p = prx_after(pl, key);
    if (!p) return -1;
    char text[24];
    prx_linecpy(text, room, p, (unsigned)(pl->text + pl->len - p));
    return reader(text, out);
}

extern "C" int prx_open_hwaddr(struct sk_buff *, struct nf_ifh *h, const struct prx_payload *pl) {
    if (!for_registry(h, pl, "REGISTER hwaddr:registry@")) return -1;
    u32 ip;
    u8 mac[6];
    if (read_after<u32>(pl, "ipv4: ", 16, prx_inet_addr, &ip) ||
        read_after<u8>(pl, "hwaddr: ", 18, prx_inethw_addr, mac))
        return -1;
    if (!prx_regacl_check(h->saddr) || !prx_regacl_check(ip)) return prx_regacl_refuse(h->saddr, h->sport);
    u32 secs = prx_after(pl, "cache-to: ") ? number_after(pl, "cache-to: ") : PRX_MEDHW_DEFAULT;
    struct prx_medhw *hw = prx_medhw_target(ip);
    const char *what = hw ? "update" : "add";
    if (hw) {
        prx_medhw_del(hw);
    } else {
        hw = (struct prx_medhw *)kmalloc(sizeof(*hw), GFP_ATOMIC);
        if (!hw) return 0;
        memset(hw, 0, sizeof(*hw));
    }
    hw->addr.ip = ip;
    hw->addr.mac_len = 6;
    memcpy(hw->addr.mac, mac, 6);
    hw->timeout = secs > 0xFFFFFFFFu / PRX_HZ ? 0xFFFFFFFFu : secs * PRX_HZ;
    hw->start = (u32)jiffies;
    trc_printf(0x01, "hwaddr: prx_medhw_%s, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r", what,
               (unsigned long)ip, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (!prx_medhw_add(hw)) {
        kfree(hw);
        printk("hwaddr: prx_medhw_%s, add error\n", what);
    }
    return 0;
}
