/*
 * netrelay: relay heads, nodes, descriptors, generation entries and the
 * local port table, their lookups, and the relay commands that build and
 * read them.
 *
 * Index order, used by every walk over all heads: the port table range by
 * range and slot by slot, then the head list.  A unicast head whose
 * address lies in a range with slots sits in its slot; any other head is
 * on the list, where a lookup by address finds only multicast heads.
 *
 * Every function here runs under the relay lock; a command's allocations
 * were made before it was taken (its prep), so a step never sleeps, and
 * a step that fails leaves the tables as they were.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/jiffies.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "include/netrelayc.h"
#include "netrelay/if_relay.h"

/* ---- records: copied in and out whole ---- */

template <typename T>
static inline T if_rec(const struct if_cmd *c) {
    T v;
    memcpy(&v, c->rec, sizeof v);
    return v;
}

template <typename T>
static inline void if_put(struct if_cmd *c, const T &v) {
    memcpy(c->rec, &v, sizeof v);
}

/* ---- mode words: user form <-> internal form ---- */

struct if_bit_map {
    u32 user, internal;
};

static const struct if_bit_map if_mode_map[] = {
    {RELAY_MODE_LEARN, IF_MODE_LEARN},     {RELAY_MODE_SSRC, IF_MODE_SSRC},
    {RELAY_MODE_MC_LOOP, IF_MODE_MC_LOOP}, {RELAY_MODE_RTCP, IF_MODE_RTCP},
    {RELAY_MODE_PLAIN, IF_MODE_PLAIN},     {RELAY_MODE_LOCKIN, IF_MODE_LOCKIN},
    {RELAY_MODE_TRACE, IF_MODE_TRACE},
};

static const struct if_bit_map if_node_map[] = {
    {NODE_MODE_RTCP, IF_NODE_RTCP}, {NODE_MODE_SSRC, IF_NODE_SSRC},
    {NODE_MODE_KEEP, IF_NODE_KEEP}, {NODE_MODE_TIMESTAMP, IF_NODE_TIMESTAMP},
    {NODE_MODE_LOOP, IF_NODE_LOOP},
};

template <unsigned N>
static u32 if_to_internal(const struct if_bit_map (&map)[N], u32 user) {
    u32 v = 0;
    for (unsigned i = 0; i < N; ++i)
        if (user & map[i].user) v |= map[i].internal;
    return v;
}

static u32 if_mode_user(u32 internal) {
    u32 v = 0;
    for (unsigned i = 0; i < ARRAY_SIZE(if_mode_map); ++i)
        if (internal & if_mode_map[i].internal) v |= if_mode_map[i].user;
    return v;
}

/* The internal bits a user mode word sets; the others are the module's. */
static u32 if_mode_mapped(void) { return if_to_internal(if_mode_map, ~0u); }

/* Replaces the mapped bits of a head's mode by the user form's. */
static u32 if_mode_merge(u32 mode, u32 user) { return (mode & ~if_mode_mapped()) | if_to_internal(if_mode_map, user); }

/* ---- addresses ---- */

void if_set_addr(struct if_addr *a, u32 ip, u16 port, u8 mac_len, const u8 *mac) {
    a->ip = ip;
    a->port = port;
    a->mac_len = mac_len > IF_MAC_MAX ? IF_MAC_MAX : mac_len;
    memset(a->mac, 0, sizeof a->mac);
    memcpy(a->mac, mac, a->mac_len < IOC_MAC_FIELD ? a->mac_len : IOC_MAC_FIELD);
}

/* ---- walking and looking up ---- */

/* The first head in index order that match() accepts. */
template <typename F>
static struct if_head *if_find_head(F match) {
    for (int r = 0; r < relay_head.range_count; ++r) {
        struct if_port_range *pr = &relay_head.ranges[r];
        for (unsigned i = 0; i < pr->nslots; ++i)
            if (pr->slots[i] && match(pr->slots[i])) return pr->slots[i];
    }
    struct if_head *h;
    list_for_each_entry(h, &relay_head.heads, list) if (match(h)) return h;
    return NULL;
}

/* The first range with this ip that contains the port. */
static struct if_port_range *if_range_of(u32 ip, u16 port) {
    for (int r = 0; r < relay_head.range_count; ++r) {
        struct if_port_range *pr = &relay_head.ranges[r];
        if (pr->ip == ip && port >= pr->low && port <= pr->high) return pr;
    }
    return NULL;
}

static struct if_desc *if_desc_of(struct if_head *h, int fd) {
    struct if_desc *d;
    list_for_each_entry(d, &h->descs, list) if (d->fd == fd) return d;
    return NULL;
}

static int if_first_fd(struct if_head *h) {
    return list_empty(&h->descs) ? -1 : list_entry(h->descs.next, struct if_desc, list)->fd;
}

static int if_unreported(const struct if_head *h) {
    return (h->mode & IF_MODE_LEARN) && (h->learn_state & IF_LEARN_NEW);
}

extern "C" struct if_head *if_head_by_fd(int fd) {
    return if_find_head([fd](struct if_head *h) { return if_desc_of(h, fd) != NULL; });
}

extern "C" struct if_head *if_head_by_index(int n) {
    return if_find_head([&n](struct if_head *) { return n-- == 0; });
}

extern "C" struct if_head *if_head_by_addr(u32 ip, u16 port) {
    if (IF_IS_MC(ip)) {
        struct if_head *h;
        list_for_each_entry(h, &relay_head.heads, list) if (h->addr.ip == ip && h->addr.port == port) return h;
        return NULL;
    }
    struct if_port_range *pr = if_range_of(ip, port);
    return pr && pr->slots ? pr->slots[port - pr->low] : NULL;
}

extern "C" struct if_head *if_head_by_port(u16 port) {
    for (int r = 0; r < relay_head.range_count; ++r) {
        struct if_port_range *pr = &relay_head.ranges[r];
        if (port >= pr->low && port <= pr->high && pr->slots && pr->slots[port - pr->low])
            return pr->slots[port - pr->low];
    }
    struct if_head *h;
    list_for_each_entry(h, &relay_head.heads, list) if (h->addr.port == port) return h;
    return NULL;
}

extern "C" int if_is_tdm(u32 ip, u16 port) {
    if (IF_IS_MC(ip) || port < IF_TDM_LOW_PORT) return 0;
    for (int r = 0; r < relay_head.range_count; ++r) {
        struct if_port_range *pr = &relay_head.ranges[r];
        if (pr->ip == ip && pr->low == IF_TDM_LOW_PORT && port <= pr->high) return 1;
    }
    return 0;
}

extern "C" int if_in_port_range(u32 ip, u16 port) { return if_range_of(ip, port) != NULL; }

extern "C" struct if_node *if_node_by_second(struct if_head *head, u32 ip, u16 port) {
    struct if_node *n;
    list_for_each_entry(n, &head->nodes, list) if (n->second.ip == ip && n->second.port == port) return n;
    return NULL;
}

extern "C" struct if_node *if_node_by_first(struct if_head *head, u32 ip, u16 port) {
    struct if_node *n;
    list_for_each_entry(n, &head->nodes, list) if (n->first.ip == ip && n->first.port == port) return n;
    return NULL;
}

/* ---- heads in and out of the tables ---- */

extern "C" void if_head_add(struct if_head *h) {
    if (!(h->mode & IF_MODE_MC) && !IF_IS_MC(h->addr.ip)) {
        struct if_port_range *pr = if_range_of(h->addr.ip, h->addr.port);
        if (pr && pr->slots) {
            pr->slots[h->addr.port - pr->low] = h;
            return;
        }
    }
    if (list_empty(&h->list)) list_add_tail(&h->list, &relay_head.heads);
}

extern "C" void if_head_del(struct if_head *h) {
    struct if_port_range *pr = if_range_of(h->addr.ip, h->addr.port);
    if (pr && pr->slots && pr->slots[h->addr.port - pr->low] == h) {
        pr->slots[h->addr.port - pr->low] = NULL;
        return;
    }
    if (!list_empty(&h->list)) list_del_init(&h->list);
}

/* A zeroed head named by d's descriptor fd. */
static void if_head_init(struct if_head *h, struct if_desc *d, int fd) {
    memset(h, 0, sizeof *h);
    INIT_LIST_HEAD(&h->list);
    INIT_LIST_HEAD(&h->nodes);
    INIT_LIST_HEAD(&h->gens);
    INIT_LIST_HEAD(&h->descs);
    INIT_LIST_HEAD(&h->rfc_tx.queue);
    h->trace_size = IF_TRACE_RING;
    d->fd = fd;
    list_add_tail(&d->list, &h->descs);
}

static void if_free_nodes(struct if_head *h) {
    struct if_node *n, *tmp;
    list_for_each_entry_safe(n, tmp, &h->nodes, list) {
        list_del(&n->list);
        kfree(n);
    }
    h->node_count = 0;
}

/* What a head drops with its last node: telephone events, the trace and
 * the remote source filter. */
static void if_head_quiet(struct if_head *h) {
    rfc2833_rcv_set(h, NULL);
    rfc2833_send_set(h, NULL);
    h->trace_index = 0;
    h->mode &= ~IF_MODE_REMOTE;
    h->trace_on = 0;
    h->trace_count = 0;
}

extern "C" void if_relay_release(struct if_head *h, int fd) {
    if_free_nodes(h);
    rfc2833_rcv_set(h, NULL);
    rfc2833_send_set(h, NULL);
    struct if_gen *g, *gtmp;
    list_for_each_entry_safe(g, gtmp, &h->gens, list) {
        list_del(&g->list);
        kfree(g);
    }
    struct if_desc *d, *dtmp;
    list_for_each_entry_safe(d, dtmp, &h->descs, list) {
        if (fd != -1 && d->fd != fd) continue;
        list_del(&d->list);
        kfree(d);
    }
}

void if_free_ranges(struct if_port_range *ranges, int count) {
    if (!ranges) return;
    for (int r = 0; r < count; ++r) kfree(ranges[r].slots);
    kfree(ranges);
}

extern "C" void if_relay_reset(void) {
    for (int r = 0; r < relay_head.range_count; ++r) {
        struct if_port_range *pr = &relay_head.ranges[r];
        for (unsigned i = 0; i < pr->nslots; ++i) {
            if (!pr->slots[i]) continue;
            if_relay_release(pr->slots[i], -1);
            kfree(pr->slots[i]);
        }
    }
    struct if_head *h, *tmp;
    list_for_each_entry_safe(h, tmp, &relay_head.heads, list) {
        list_del(&h->list);
        if_relay_release(h, -1);
        kfree(h);
    }
    if_free_ranges(relay_head.ranges, relay_head.range_count);
    relay_head.ranges = NULL;
    relay_head.range_count = 0;
}

/* ---- 0x00 IOCTL_INIT_RELAY ---- */

void if_prep_init_relay(struct if_cmd *c) {
    s32 count = if_rec<s32>(c);
    if (count < 1 || count > IOC_PORT_RANGES_MAX) return;
    c->ranges = (struct if_port_range *)kmalloc(count * sizeof *c->ranges, GFP_KERNEL);
    if (!c->ranges) return;
    for (s32 i = 0; i < count; ++i) {
        ioc_port_range e;
        memcpy(&e, c->rec + offsetof(ioc_port_table, range) + i * sizeof e, sizeof e);
        struct if_port_range *pr = &c->ranges[i];
        pr->ip = e.ip;
        pr->low = e.low;
        pr->high = e.high;
        pr->nslots = (e.high > e.low ? e.high - e.low : e.low - e.high) + 1u;
        /* a range whose slots cannot be had keeps its heads on the list */
        pr->slots = (struct if_head **)kcalloc(pr->nslots, sizeof *pr->slots, GFP_KERNEL);
        if (!pr->slots) pr->nslots = 0;
    }
}

int if_cmd_init_relay(struct if_cmd *c) {
    s32 count = if_rec<s32>(c);
    if (relay_head.range_count > 0 || count < 1 || count > IOC_PORT_RANGES_MAX) return -10;
    if (!c->ranges) return -11;
    relay_head.ranges = c->ranges;
    relay_head.range_count = count;
    c->ranges = NULL;
    return 0;
}

/* ---- 0x01 IOCTL_ADD_RELAY, 0x02 IOCTL_DEL_RELAY ---- */

void if_prep_add_relay(struct if_cmd *c) {
    ioc_relay r = if_rec<ioc_relay>(c);
    if (r.fd < 0 || !r.ip || !r.port) return;
    c->head = (struct if_head *)kmalloc(sizeof *c->head, GFP_KERNEL);
    c->desc = (struct if_desc *)kmalloc(sizeof *c->desc, GFP_KERNEL);
}

int if_cmd_add_relay(struct if_cmd *c) {
    ioc_relay r = if_rec<ioc_relay>(c);
    if (r.fd < 0) return -20;
    if (!r.ip || !r.port) return -21;
    if (if_head_by_fd(r.fd)) return -22;
    if (if_head_by_addr(r.ip, r.port)) return -23;
    if (!c->head || !c->desc) return -24;
    struct if_head *h = c->head;
    if_head_init(h, c->desc, r.fd);
    c->head = NULL;
    c->desc = NULL;
    h->mode = if_to_internal(if_mode_map, r.mode);
    if_set_addr(&h->addr, r.ip, r.port, r.mac_len, r.mac);
    if (h->mode & IF_MODE_SSRC) {
        h->ssrc_param = r.ssrc;
    } else if (h->mode & IF_MODE_LOCKIN) {
        h->lockin_step = r.ssrc ? r.ssrc : 1;
        h->lockin_count = 0;
    }
    if (if_is_tdm(r.ip, r.port)) h->mode |= IF_MODE_TDM;
    if_head_add(h);
    return 0;
}

int if_cmd_del_relay(struct if_cmd *c) {
    struct if_head *h = if_head_by_fd(if_rec<s32>(c));
    if (!h) return -30;
    if (h->node_count > 0 || !list_empty(&h->nodes)) return -31;
    if_relay_release(h, -1);
    if_head_del(h);
    kfree(h);
    return 0;
}

/* ---- 0x03 IOCTL_ADD_RELAY_MC, 0x04 IOCTL_DEL_RELAY_MC ---- */

void if_prep_add_relay_mc(struct if_cmd *c) {
    ioc_relay_mc r = if_rec<ioc_relay_mc>(c);
    if (r.fd < 0 || !IF_IS_MC(r.ip) || !r.port) return;
    c->head = (struct if_head *)kmalloc(sizeof *c->head, GFP_KERNEL);
    c->desc = (struct if_desc *)kmalloc(sizeof *c->desc, GFP_KERNEL);
    if (r.mode & RELAY_MODE_GEN) c->gen = (struct if_gen *)kmalloc(sizeof *c->gen, GFP_KERNEL);
}

static void if_add_gen(struct if_cmd *c, struct if_head *h, const ioc_relay_mc &r) {
    struct if_gen *g = c->gen;
    c->gen = NULL;
    if_set_addr(&g->addr, r.gen_ip, r.gen_port, r.gen_mac_len, r.gen_mac);
    list_add_tail(&g->list, &h->gens);
}

int if_cmd_add_relay_mc(struct if_cmd *c) {
    ioc_relay_mc r = if_rec<ioc_relay_mc>(c);
    int gen = (r.mode & RELAY_MODE_GEN) != 0;
    if (r.fd < 0) return -40;
    if (!IF_IS_MC(r.ip) || !r.port) return -41;
    struct if_head *h = if_head_by_fd(r.fd);
    if (h && (!(h->mode & IF_MODE_MC) || h->addr.ip != r.ip || h->addr.port != r.port)) return -42;
    if (!h) h = if_head_by_addr(r.ip, r.port);
    if (h) {
        /* every check before any change: a refusal leaves the head as it was */
        int need_desc = if_desc_of(h, r.fd) == NULL;
        if (need_desc && !c->desc) return -44;
        if (gen && !list_empty(&h->gens)) return -43;
        if (gen && !c->gen) return -44;
        if (need_desc) {
            c->desc->fd = r.fd;
            list_add_tail(&c->desc->list, &h->descs);
            c->desc = NULL;
        }
        h->mode = if_mode_merge(h->mode, r.mode) | IF_MODE_MC;
        if (gen) if_add_gen(c, h, r);
        return 0;
    }
    if (!c->head) return -44;
    if (!c->desc || (gen && !c->gen)) return -24;
    h = c->head;
    if_head_init(h, c->desc, r.fd);
    c->head = NULL;
    c->desc = NULL;
    h->mode = IF_MODE_MC | if_to_internal(if_mode_map, r.mode);
    if_set_addr(&h->addr, r.ip, r.port, r.mac_len, r.mac);
    if (gen) if_add_gen(c, h, r);
    if_head_add(h);
    return 0;
}

int if_cmd_del_relay_mc(struct if_cmd *c) {
    ioc_relay_mc_del r = if_rec<ioc_relay_mc_del>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -50;
    struct if_desc *d = if_desc_of(h, r.fd);
    list_del(&d->list);
    kfree(d);
    if (r.mode & RELAY_MODE_GEN) {
        struct if_gen *g, *tmp;
        list_for_each_entry_safe(g, tmp, &h->gens, list) {
            if (g->addr.ip != r.gen_ip || g->addr.port != r.gen_port) continue;
            list_del(&g->list);
            kfree(g);
            break;
        }
    }
    /* the empty head stays for the group's next IOCTL_ADD_RELAY_MC */
    if (list_empty(&h->descs)) if_relay_release(h, -1);
    return 0;
}

/* ---- 0x05 IOCTL_ADD_NODE, 0x06 IOCTL_DEL_NODE ---- */

void if_prep_add_node(struct if_cmd *c) { c->node = (struct if_node *)kmalloc(sizeof *c->node, GFP_KERNEL); }

int if_cmd_add_node(struct if_cmd *c) {
    ioc_node r = if_rec<ioc_node>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -60;
    if (if_node_by_second(h, r.ip2, r.port2)) return -61;
    if (!c->node) return -62;
    struct if_node *n = c->node;
    c->node = NULL;
    memset(n, 0, sizeof *n);
    /* any device code but eth0's and eth1's leaves the node without a device */
    n->mode = if_to_internal(if_node_map, r.mode) | (r.device <= IF_NODE_DEV_MASK ? r.device : 0);
    if_set_addr(&n->first, r.ip1, r.port1, r.mac1_len, r.mac1);
    if_set_addr(&n->second, r.ip2, r.port2, r.mac2_len, r.mac2);
    n->tos = r.tos;
    n->ttl = r.ttl;
    n->ssrc = r.ssrc;
    if (h->mode & IF_MODE_TRACE) h->trace_on = 1;
    h->node_count++;
    list_add_tail(&n->list, &h->nodes);
    return 0;
}

int if_cmd_del_node(struct if_cmd *c) {
    ioc_node_del r = if_rec<ioc_node_del>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -70;
    struct if_node *n = if_node_by_second(h, r.ip, r.port);
    if (!n) return -71;
    list_del(&n->list);
    kfree(n);
    h->node_count--;
    if (list_empty(&h->nodes)) if_head_quiet(h);
    return 0;
}

/* ---- 0x07 IOCTL_GET_RELAY, 0x08 IOCTL_SET_RELAY ---- */

int if_cmd_get_relay(struct if_cmd *c) {
    ioc_relay_info r = if_rec<ioc_relay_info>(c);
    struct if_head *h = r.fd >= 0 ? if_head_by_fd(r.fd) : NULL;
    if (!h) h = if_head_by_addr(r.ip, r.port);
    if (!h) return -80;
    r.fd = if_first_fd(h);   /* -1: a multicast head whose descriptors all went */
    r.ip = h->addr.ip;
    r.port = h->addr.port;
    r.mode = if_mode_user(h->mode);
    if_put(c, r);
    return 0;
}

int if_cmd_set_relay(struct if_cmd *c) {
    ioc_relay_mode r = if_rec<ioc_relay_mode>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -90;
    u32 old = h->mode;
    /* The bits without a user form stay, the multicast bit too: only
     * IOCTL_ADD_RELAY_MC makes a head multicast. */
    h->mode = if_mode_merge(old, r.mode);
    if (h->mode & IF_MODE_LOCKIN) {
        h->lockin_step = h->ssrc_param ? h->ssrc_param : 1;
        h->lockin_count = 0;
    }
    if ((h->mode & IF_MODE_LEARN) && !(old & IF_MODE_LEARN)) {
        h->learned_ip = 0;
        h->learned_port = 0;
        h->learn_state = 0;
    }
    return 0;
}

/* ---- 0x09 IOCTL_GET_NAT_COUNT, 0x0a IOCTL_GET_NAT_INFO ---- */

unsigned if_nat_unreported(void) {
    unsigned n = 0;
    if_find_head([&n](struct if_head *h) {
        n += if_unreported(h);
        return false;
    });
    return n;
}

int if_cmd_get_nat_count(struct if_cmd *c) {
    if_put<u32>(c, if_nat_unreported());
    return 0;
}

/* A record written, to be marked reported once the caller has it. */
struct if_nat_pick {
    struct if_head *head;
    u32 ip;
    u16 port;
};

void if_prep_get_nat_info(struct if_cmd *c) {
    if (c->count) c->picks = kmalloc(c->count * sizeof(struct if_nat_pick), GFP_KERNEL);
}

int if_cmd_get_nat_info(struct if_cmd *c) {
    struct if_nat_pick *picks = (struct if_nat_pick *)c->picks;
    if (c->count && !picks) return -ENOMEM;
    unsigned room = c->count, n = 0;
    if_find_head([&](struct if_head *h) {
        if (n < room && if_unreported(h)) {
            ioc_nat_info rec;
            memset(&rec, 0, sizeof rec);
            rec.fd = if_first_fd(h);
            rec.ip = h->addr.ip;
            rec.port = h->addr.port;
            rec.src_ip = h->learned_ip;
            rec.src_port = h->learned_port;
            memcpy(c->rec + sizeof(ioc_nat_table) + n * sizeof rec, &rec, sizeof rec);
            picks[n++] = {h, h->learned_ip, h->learned_port};
        }
        return n >= room;
    });
    if_put<u32>(c, n);
    c->count = n;
    c->out_len = IOC_NAT_TABLE_SIZE(n);
    return 0;
}

/* After a good write-back: what the caller got is reported, unless the
 * head went or learned another address meanwhile. */
void if_commit_nat_info(struct if_cmd *c) {
    struct if_nat_pick *picks = (struct if_nat_pick *)c->picks;
    for (unsigned i = 0; i < c->count; ++i) {
        struct if_head *h = if_find_head([&](struct if_head *x) { return x == picks[i].head; });
        if (!h || !if_unreported(h) || h->learned_ip != picks[i].ip || h->learned_port != picks[i].port) continue;
        h->learn_state = (h->learn_state & ~IF_LEARN_NEW) | IF_LEARN_REPORTED;
    }
}

/* ---- 0x0b IOCTL_TEST_RELAY, 0x0c IOCTL_CLEAR_NODES ---- */

int if_cmd_test_relay(struct if_cmd *c) {
    ioc_relay_target t = if_rec<ioc_relay_target>(c);
    return if_head_by_addr(t.ip, t.port) ? 0 : -30;
}

static void if_clear_head(struct if_head *h) {
    if_free_nodes(h);
    if_head_quiet(h);
    h->ssrc_used = 0;   /* the table bit stays */
}

int if_cmd_clear_nodes(struct if_cmd *c) {
    ioc_relay_target t = if_rec<ioc_relay_target>(c);
    if (!t.ip || !t.port) {
        if_find_head([](struct if_head *h) {
            if_clear_head(h);
            return false;
        });
        return 0;
    }
    struct if_head *h = if_head_by_addr(t.ip, t.port);
    if (!h) return -110;
    if_clear_head(h);
    return 0;
}

/* ---- 0x15 IOCTL_SET_SSRC, 0x16 IOCTL_GET_SSRC ---- */

int if_cmd_set_ssrc(struct if_cmd *c) {
    ioc_ssrc r = if_rec<ioc_ssrc>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -250;
    h->ssrc_param = r.ssrc;
    return 0;
}

int if_cmd_get_ssrc(struct if_cmd *c) {
    ioc_ssrc_state r = if_rec<ioc_ssrc_state>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -260;
    int learned = (h->mode & IF_MODE_LEARN) && (h->learn_state & (IF_LEARN_NEW | IF_LEARN_REPORTED));
    r.ip = h->addr.ip;
    r.port = h->addr.port;
    r.src_ip = learned ? h->learned_ip : 0;
    r.src_port = learned ? h->learned_port : 0;
    if_put(c, r);
    return 0;
}

/* ---- 0x17 IOCTL_GET_STAT_PORT, 0x18 IOCTL_GET_STAT ---- */

static ioc_relay_counters if_counters_of(const struct if_head *h) {
    ioc_relay_counters s = {h->stat.rx, h->stat.tx, h->stat.drop, h->stat.drop_ssrc, h->stat.mc_gen};
    return s;
}

int if_cmd_get_stat_port(struct if_cmd *c) {
    ioc_relay_stat_port r = if_rec<ioc_relay_stat_port>(c);
    u16 port = r.port;
    struct if_head *h = if_find_head([port](struct if_head *x) { return x->addr.port == port; });
    if (!h) return -270;
    r.stat = if_counters_of(h);
    if_put(c, r);
    return 0;
}

int if_cmd_get_stat(struct if_cmd *c) {
    ioc_relay_stat r = if_rec<ioc_relay_stat>(c);
    struct if_head *h = if_head_by_addr(r.ip, r.port);
    if (!h) return -270;
    r.stat = if_counters_of(h);
    if_put(c, r);
    return 0;
}

/* ---- 0x1a IOCTL_SET_SSRC_TABLE ---- */

int if_cmd_set_ssrc_table(struct if_cmd *c) {
    ioc_ssrc_table r = if_rec<ioc_ssrc_table>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -280;
    int slot = -1;
    for (int i = 0; i < IF_SSRC_SLOTS; ++i) {
        if ((h->ssrc_used & (1u << i)) && h->ssrc_tbl[i].ssrc == r.ssrc) {
            slot = i;
            break;
        }
    }
    switch (r.op) {
    case SSRC_TABLE_ADD: {
        if (slot >= 0) return -281;
        int i = 0;
        while (i < IF_SSRC_SLOTS && (h->ssrc_used & (1u << i))) ++i;
        if (i == IF_SSRC_SLOTS) i = 0;  /* a full table: slot 0 takes it */
        memset(&h->ssrc_tbl[i], 0, sizeof h->ssrc_tbl[i]);
        h->ssrc_tbl[i].ssrc = r.ssrc;
        h->ssrc_used |= 1u << i;
        h->mode |= IF_MODE_SSRC_TABLE;
        return 0;
    }
    case SSRC_TABLE_DEL:
        if (slot < 0) return -282;
        h->ssrc_used &= ~(1u << slot);
        if (!h->ssrc_used) h->mode &= ~IF_MODE_SSRC_TABLE;
        return 0;
    case SSRC_TABLE_CLEAR:
        h->mode &= ~IF_MODE_SSRC_TABLE;
        h->ssrc_used = 0;
        return 0;
    default:
        return 0;
    }
}

/* ---- 0x21 IOCTL_GET_RTP_TRACE ---- */

unsigned if_trace_ring(void) { return IF_TRACE_RING; }

int if_cmd_get_rtp_trace(struct if_cmd *c) {
    ioc_rtp_trace t = if_rec<ioc_rtp_trace>(c);
    struct if_head *h = if_head_by_addr(t.ip, t.port);
    if (!h) return -270;
    int n = t.count < h->trace_count ? t.count : h->trace_count;
    if (n < 0) n = 0;
    if ((unsigned)n > c->count) n = (int)c->count;
    int idx = h->trace_index;
    for (int k = 0; k < n; ++k) {
        /* newest first: from the record before the next index, backwards */
        idx = (idx + IF_TRACE_RING - 1) % IF_TRACE_RING;
        ioc_rtp_trace_rec rec;
        memset(&rec, 0, sizeof rec);
        rec.ticks = h->trace[idx].ticks;
        rec.ssrc = h->trace[idx].ssrc;
        rec.ip = h->trace[idx].ip;
        rec.port = h->trace[idx].port;
        memcpy(c->rec + sizeof t + k * sizeof rec, &rec, sizeof rec);
    }
    t.count = n;
    t.ring = h->trace_size;
    t.ticks = (u32)jiffies;
    if_put(c, t);
    c->out_len = IOC_RTP_TRACE_SIZE(n);
    return 0;
}

/* ---- 0x22 IOCTL_SET_REMOTE_FILTER ---- */

int if_cmd_set_remote_filter(struct if_cmd *c) {
    ioc_remote_filter r = if_rec<ioc_remote_filter>(c);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -280;
    h->rf_ip = r.ip;
    h->rf_port = r.port;
    h->rf_byte = 0;
    if (r.ip)
        h->mode |= IF_MODE_REMOTE;
    else
        h->mode &= ~IF_MODE_REMOTE;
    return 0;
}
