/*
 * netrelay: packet mirroring.  Rules pick TCP and UDP packets by protocol,
 * address and port range, direction and phase (before or after the
 * module's ESP and SRTP transforms); the first rule a capture point finds
 * for a packet sends one copy of it to a capture host on eth0's segment:
 * readdressed to the capture host (or, "macsend", only to its MAC, with
 * inverted checksums), straight to the device, past routing, address
 * resolution and every hook.  The packet itself goes on unchanged.
 *
 * The rule list is read by the capture points without a lock: they run in
 * the hooks or in the relay's transmit, which the relay lock's holder
 * excludes; the commands change the list under that lock, a new rule
 * allocated before it and a deleted one freed after it.
 *
 * A copy needs the transport header the receive path checked (nf_ifh's
 * trans_ok): a datagram too short for its ports, or a fragment met before
 * reassembly, is not mirrored.  A reassembled datagram leaves as fresh
 * fragments, each straight to the device as a whole copy is.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/list.h>
#include <linux/netdevice.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/tcp.h>
#include <linux/udp.h>
#include <asm/system.h>

#include "include/netrelayc.h"
#include "netrelay/if_path.h"
#include "netrelay/if_proc.h"

#define IPDUMP_FLAG_MASK 0x3f       /* the bits a search compares */
#define IPDUMP_PROC      "driver/relay_ipdump"
#define IPDUMP_SHOW_BUF  (16 * 1024)

/* The copy: sent (0), or the code of ipdump_send's log line (the
 * relay's copies answer the same). */
#define IPDUMP_NO_DEVICE -1
#define IPDUMP_NO_BUFFER -2
#define IPDUMP_REFUSED   -3

struct ipdump_rule {
    struct list_head list;          /* first: the command frame frees it as a list entry */
    u8  protocol;
    u32 flags;
    u16 port_low, port_high;
    u32 addr;                       /* 0 matches every address */
    u32 remote;
    u16 remote_port;                /* base of the capture host's ports; 0 none */
    u8  remote_mac[ETH_ALEN];
    u8  own_mac[ETH_ALEN];          /* eth0's when the rule was added */
    unsigned long dumps;
};

/* guarded by the relay lock (the capture points read it as its holder excludes them) */
static LIST_HEAD(_ipdump_head);
static struct proc_dir_entry *ipdump_file;

static inline int ipdump_protocol_ok(u8 protocol) { return protocol == IPPROTO_TCP || protocol == IPPROTO_UDP; }

/* ---- list operations ---- */

static struct ipdump_rule *ipdump_search(u32 flags, u8 protocol, u32 addr, u16 port) {
    struct ipdump_rule *r;
    list_for_each_entry(r, &_ipdump_head, list) {
        if ((flags & r->flags & IPDUMP_FLAG_MASK) == flags && r->protocol == protocol && r->port_low <= port &&
            port <= r->port_high && (!r->addr || r->addr == addr))
            return r;
    }
    return NULL;
}

/* ---- the copy ---- */

/* Straight to the device: no capture, transform or next hop meets it. */
static int ipdump_xmit(struct sk_buff *skb, struct if_node *, struct if_head *) {
    return if_dev_xmit(skb->dev, skb) ? IPDUMP_REFUSED : 0;
}

/* The checksums a capture tool must flag: each the complement of the
 * correct value. */
static void ipdump_invert(struct sk_buff *copy) {
    struct iphdr *iph = copy->nh.iph;
    iph->check = (u16)~iph->check;
    if (iph->protocol == IPPROTO_UDP)
        copy->h.uh->check = (u16)~copy->h.uh->check;
    else
        copy->h.th->check = (u16)~copy->h.th->check;
}

static int ipdump_forward(struct sk_buff *skb, const struct nf_ifh *h, struct if_node *node, int macsend) {
    struct net_device *dev = if_fwd_dev(node);
    if (!dev) return IPDUMP_NO_DEVICE;
    if (skb_shinfo(skb)->frag_list) return if_frag_result(if_fragsend(dev, skb, node, NULL, h->protocol, ipdump_xmit));
    struct sk_buff *copy = if_copy_datagram(skb, dev, node->second.mac, node->first.mac);
    if (!copy) return IPDUMP_NO_BUFFER;
    if (h->protocol == IPPROTO_UDP)
        if_rebuild_header23(copy, node, h->frag);   /* identification complemented, flags kept */
    else
        if_rebuild_tcpheader23(copy, node);
    if (macsend) ipdump_invert(copy);
    return ipdump_xmit(copy, node, NULL);
}

/* The copy's addresses as a transient node: from the packet's source,
 * to the capture host (macsend: to the packet's destination), on eth0. */
static int ipdump_send(struct ipdump_rule *r, struct sk_buff *skb, const struct nf_ifh *h) {
    struct if_node node;
    int macsend = (r->flags & IPDUMP_MACSEND) != 0;
    memset(&node, 0, sizeof node);
    node.mode = NODE_DEV_ETH0;
    node.first.ip = h->saddr;
    node.first.port = h->sport;
    node.first.mac_len = ETH_ALEN;
    memcpy(node.first.mac, r->own_mac, ETH_ALEN);
    node.second.ip = macsend ? h->daddr : r->remote;
    node.second.port = (r->flags & IPDUMP_SRC) && !macsend && r->remote_port
                           ? (u16)(r->remote_port + (u16)(h->sport - r->port_low))
                           : h->dport;
    node.second.mac_len = ETH_ALEN;   /* the device's: no route lookup */
    memcpy(node.second.mac, r->remote_mac, ETH_ALEN);
    int rc = ipdump_forward(skb, h, &node, macsend);
    if (rc) {
        printk(" -ipdump_send: err=%d\n", rc);
        return -1;
    }
    r->dumps++;
    return 0;
}

/* A capture point: the first rule of the source side, else of the
 * destination side, sends one copy. */
static int ipdump_point(struct sk_buff *skb, struct nf_ifh *h, u32 src_flags, u32 dest_flags) {
    if (list_empty(&_ipdump_head) || !h->iph || !ipdump_protocol_ok(h->protocol) || !h->trans_ok) return -1;
    struct ipdump_rule *r = ipdump_search(src_flags, h->protocol, h->saddr, h->sport);
    if (!r) r = ipdump_search(dest_flags, h->protocol, h->daddr, h->dport);
    return r ? ipdump_send(r, skb, h) : -1;
}

extern "C" int ipdump_rx_bcr(struct sk_buff *skb, struct nf_ifh *h) {
    return ipdump_point(skb, h, IPDUMP_RX | IPDUMP_SRC | IPDUMP_BEFORE_CR, IPDUMP_RX | IPDUMP_DEST | IPDUMP_BEFORE_CR);
}

extern "C" int ipdump_rx_acr(struct sk_buff *skb, struct nf_ifh *h) {
    return ipdump_point(skb, h, IPDUMP_RX | IPDUMP_SRC | IPDUMP_AFTER_CR, IPDUMP_RX | IPDUMP_DEST | IPDUMP_AFTER_CR);
}

extern "C" int ipdump_tx_bcr(struct sk_buff *skb, struct nf_ifh *h) {
    return ipdump_point(skb, h, IPDUMP_TX | IPDUMP_SRC | IPDUMP_BEFORE_CR, IPDUMP_TX | IPDUMP_DEST | IPDUMP_BEFORE_CR);
}

extern "C" int ipdump_tx_acr(struct sk_buff *skb, struct nf_ifh *h) {
    return ipdump_point(skb, h, IPDUMP_TX | IPDUMP_SRC | IPDUMP_AFTER_CR, IPDUMP_TX | IPDUMP_DEST | IPDUMP_AFTER_CR);
}

/* ---- commands (the relay lock held) ---- */

void ipdump_prep_add(struct if_cmd *c) {
    struct ipdump_rule *r = (struct ipdump_rule *)kmalloc(sizeof *r, GFP_KERNEL);
    if (!r) return;
    memset(r, 0, sizeof *r);
    list_add(&r->list, &c->spare);
}

static int ipdump_add(struct if_cmd *c, int range) {
    ioc_ipdump_rule rec;
    memcpy(&rec, c->rec, sizeof rec);
    if (!ipdump_protocol_ok(rec.protocol)) return -300;
    if (!(rec.flags & (IPDUMP_SRC | IPDUMP_DEST))) return -301;
    if (ipdump_search(rec.flags & IPDUMP_FLAG_MASK, rec.protocol, rec.addr, rec.port_low)) return -302;
    if (list_empty(&c->spare)) return -303;
    struct ipdump_rule *r = list_entry(c->spare.next, struct ipdump_rule, list);
    r->protocol = rec.protocol;
    r->flags = rec.flags;
    r->port_low = rec.port_low;
    r->port_high = rec.port_high;
    r->addr = rec.addr;
    r->remote = rec.remote;
    r->remote_port = range ? rec.to.range.port : 0;
    memcpy(r->remote_mac, range ? rec.to.range.mac : rec.to.plain.mac, ETH_ALEN);
    memcpy(r->own_mac, relay_head.own_mac, ETH_ALEN);
    r->dumps = 0;
    list_move_tail(&r->list, &_ipdump_head);
    return 0;
}

int ipdump_cmd_add(struct if_cmd *c) { return ipdump_add(c, 0); }
int ipdump_cmd_add_range(struct if_cmd *c) { return ipdump_add(c, 1); }

int ipdump_cmd_del(struct if_cmd *c) {
    ioc_ipdump_rule rec;
    memset(&rec, 0, sizeof rec);
    memcpy(&rec, c->rec, IOC_IPDUMP_DEL_SIZE);
    if (!ipdump_protocol_ok(rec.protocol)) return -300;
    if (!rec.flags) {
        struct ipdump_rule *r, *n;
        list_for_each_entry_safe(r, n, &_ipdump_head, list) if (r->protocol == rec.protocol) list_move(&r->list, &c->spare);
        return 0;
    }
    struct ipdump_rule *r = ipdump_search(rec.flags & IPDUMP_FLAG_MASK, rec.protocol, rec.addr, rec.port_low);
    if (!r) return -300;
    list_move(&r->list, &c->spare);
    return 0;
}

/* ---- /proc/driver/relay_ipdump ---- */

static const char *const ipdump_words[] = {" rx", " tx", " src", " dest", " before_cr", " after_cr", " macsend"};

static int ipdump_proc_show(struct seq_file *m, void *) {
    unsigned long flags;
    struct ipdump_rule *r;
    local_irq_save(flags);
    list_for_each_entry(r, &_ipdump_head, list) {
        seq_printf(m, " [protocol=%s]\n\r", r->protocol == IPPROTO_TCP ? "tcp" : "udp");
        seq_puts(m, "   mode:");
        for (unsigned b = 0; b < ARRAY_SIZE(ipdump_words); ++b)
            if (r->flags & (1u << b)) seq_puts(m, ipdump_words[b]);
        seq_puts(m, "\n\r");
        seq_printf(m, "   ip=%s, port=%d..%d\n\r", _inet_htoa(r->addr), r->port_low, r->port_high);
        const u8 *a = r->remote_mac;
        seq_printf(m, "   remote=%s:%u, mac=%02x:%02x:%02x:%02x:%02x:%02x\n\r", _inet_htoa(r->remote), r->remote_port,
                   a[0], a[1], a[2], a[3], a[4], a[5]);
        seq_printf(m, "   dump count=%lu\n\r", r->dumps);
    }
    local_irq_restore(flags);
    return 0;
}

static int ipdump_proc_open(struct inode *, struct file *file) {
    return if_single_open(file, ipdump_proc_show, IPDUMP_SHOW_BUF);
}

static const struct file_operations ipdump_proc_fops = {
    .owner = THIS_MODULE,
    .llseek = seq_lseek,
    .read = seq_read,
    .open = ipdump_proc_open,
    .release = single_release,
};

/* ---- set-up and tear-down ---- */

/* Without its listing the rules still work: the load goes on. */
extern "C" int ipdump_create(void) {
    INIT_LIST_HEAD(&_ipdump_head);
    ipdump_file = create_proc_entry(IPDUMP_PROC, 0444, NULL);
    if (ipdump_file) ipdump_file->proc_fops = &ipdump_proc_fops;
    return 0;
}

/* After the hooks are gone. */
extern "C" void ipdump_destroy(void) {
    struct ipdump_rule *r, *n;
    if (ipdump_file) remove_proc_entry(IPDUMP_PROC, NULL);
    ipdump_file = NULL;
    list_for_each_entry_safe(r, n, &_ipdump_head, list) {
        list_del(&r->list);
        kfree(r);
    }
}
