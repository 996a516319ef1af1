/*
 * netrelay: the proxies' commands 50-61, which configure the signalling
 * proxy (servers and their SIP and H.323 clients), the media proxy (its
 * clients and the IP-to-MAC cache), the signal-forward rows and the
 * registration allow list.
 *
 * A command copies its record in and allocates every record it may add,
 * sleeping, before it masks interrupts; the table step runs masked; what
 * the step did not take is freed after, and 57's answer is copied out
 * after.  Ending a client or a server first ends the sessions that name
 * it, giving their counts back, so nothing is left naming a freed record
 * and no shared capacity record keeps a load that is gone.
 *
 * Codes: -1 not a command; -1000 signalling switched as it is, or off;
 * -1001 no memory; -1002/-1003 server exists/missing; -1004/-1005 client
 * exists/missing; -1006 protocol; -1007/-1008 forward row overlaps/
 * missing; -1009 to -1011 allow list (bad op or no kind, missing, full);
 * -1020 media switched as it is, or off; -1021 no memory; -1022/-1023
 * media client exists/missing; -1024 end port below start; -1040/-1041
 * cache op/entry missing.
 */
#include <linux/kernel.h>
#include <linux/in.h>
#include <linux/jiffies.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/proxy.h"

#define PRX_SIGP_OFF (~PRX_MAGIC_SIGP)
#define PRX_MEDP_OFF (~PRX_MAGIC_MEDP)
#define LU(v) ((unsigned long)(u32)(v))

union prx_rec {
    ioc_proxy_signal signal;
    ioc_proxy_sigsvr sigsvr;
    ioc_proxy_sipcli sipcli;
    ioc_proxy_tcpcli tcpcli;
    ioc_proxy_media media;
    ioc_proxy_medcli medcli;
    ioc_proxy_hwaddr hwaddr;
    ioc_proxy_sigfwd sigfwd;
    ioc_proxy_regacl regacl;
};

/* A command: its record, and what it may add, allocated before masking.
 * A step that links a record clears its pointer; the rest is freed. */
struct prx_cmd {
    union prx_rec r;
    struct prx_sigsvr *svr;
    struct list_head *tcptab;
    struct prx_cli *cli;        /* a prx_sipcli or a prx_tcpcli */
    struct prx_sigcap *cap;
    struct prx_medcli *med;
    struct prx_medhw *hw;
    struct prx_sigfwd *fwd;
};

template <typename T> static T *take(T *&p) {
    T *v = p;
    p = NULL;
    return v;
}

template <typename T> static T *zalloc(size_t size = sizeof(T)) { return (T *)kcalloc(1, size, GFP_KERNEL); }

/* The record holds at most IOC_MAC_FIELD bytes of MAC. */
static void addr_set(struct if_addr *a, const ioc_proxy_addr *r, int with_port) {
    if_set_addr(a, r->ip, with_port ? r->port : 0, r->mac_len > IOC_MAC_FIELD ? IOC_MAC_FIELD : r->mac_len, r->mac);
}

/* ---- ending what sessions name ---- */

static int slot_names(const struct prx_slot *slot, const struct prx_cli *cli) {
    return slot->cli && &slot->cli->c == cli;
}

/* Retires every TCP session of the server (any, svr NULL) or naming the
 * client (cli not NULL). */
static void tcpses_retire(const struct prx_sigsvr *svr, const struct prx_cli *cli) {
    struct prx_tcpses *s;
    for (int i = 0; (s = prx_tcpses_index(i)) != NULL;) {
        int hit = cli ? s->client && &s->client->c == cli : !svr || s->server == svr;
        if (hit)
            prx_tcpses_retire(s);
        else
            i++;
    }
}

/* Closes every SIP session of the server naming the client (any, cli NULL). */
static void sipses_close(struct prx_sigsvr *svr, const struct prx_cli *cli) {
    struct prx_sipses *s;
    for (int i = 0; (s = prx_sipses_index(svr, i)) != NULL;) {
        if (!cli || slot_names(&s->master, cli) || slot_names(&s->slave, cli))
            prx_sipses_close(svr, s);
        else
            i++;
    }
}

/* An unlinked server: its sessions end, giving back the counts they hold
 * on capacity records other servers' clients may share, then the rest. */
static void server_drop(struct prx_sigsvr *svr) {
    tcpses_retire(svr, NULL);
    sipses_close(svr, NULL);
    prx_sigsvr_free(svr);
}

static int cap_in_use(const struct prx_sigcap *cap) {
    struct prx_sigsvr *svr;
    list_for_each_entry(svr, &_proxy_sighd.servers, link) {
        struct prx_cli *c;
        list_for_each_entry(c, &svr->clients, link) {
            if (c->cap == cap) return 1;
        }
    }
    return 0;
}

/* ---- 50, 51: the signalling proxy and its servers ---- */

static int cmd_signal(struct prx_cmd *c) {
    const ioc_proxy_signal *r = &c->r.signal;
    int on = _proxy_sighd.magic == PRX_MAGIC_SIGP;
    if (!r->op) {
        if (on) return -1000;
        addr_set(&_proxy_sighd.own, &r->own, 0);
        _proxy_sighd.magic = PRX_MAGIC_SIGP;
        return 0;
    }
    if (!on) return -1000;
    _proxy_sighd.magic = PRX_SIGP_OFF;
    tcpses_retire(NULL, NULL);
    struct prx_sigsvr *svr;
    while ((svr = prx_sigsvr_release(0)) != NULL) server_drop(svr);
    return 0;
}

static void prep_sigsvr(struct prx_cmd *c) {
    if (c->r.sigsvr.op) return;
    c->svr = zalloc<struct prx_sigsvr>();
    if (c->r.sigsvr.flags & PROXY_SVR_H323) c->tcptab = zalloc<struct list_head>(sizeof(struct list_head) * PRX_BUCKETS);
}

static int cmd_sigsvr(struct prx_cmd *c) {
    const ioc_proxy_sigsvr *r = &c->r.sigsvr;
    if (_proxy_sighd.magic != PRX_MAGIC_SIGP) return -1000;
    struct prx_sigsvr *svr = prx_sigsvr_target(r->protocol, r->server.ip, r->server.port);
    if (r->op) {
        if (!svr) return -1003;
        prx_sigsvr_del(svr);
        server_drop(svr);
        return 0;
    }
    if (svr) return -1002;
    int h323 = r->flags & PROXY_SVR_H323;
    if (!c->svr || (h323 && !_proxy_tcpunknown && !c->tcptab)) return -1001;
    svr = take(c->svr);
    svr->flags = r->flags & (PRX_SVR_FF | PRX_SVR_H323);
    svr->protocol = r->protocol;
    addr_set(&svr->addr, &r->server, 1);
    INIT_LIST_HEAD(&svr->clients);
    for (int b = 0; b < PRX_BUCKETS; b++) INIT_LIST_HEAD(&svr->buckets[b]);
    INIT_LIST_HEAD(&svr->timers);
    if (h323 && !_proxy_tcpunknown) {
        _proxy_tcpunknown = take(c->tcptab);
        for (int b = 0; b < PRX_BUCKETS; b++) INIT_LIST_HEAD(&_proxy_tcpunknown[b]);
    }
    prx_sigsvr_add(svr);
    return 0;
}

/* ---- 52, 59: SIP and H.323 clients ---- */

static void prep_client(struct prx_cmd *c, size_t size) {
    if (c->r.sipcli.op) return;
    c->cli = zalloc<struct prx_cli>(size);
    c->cap = zalloc<struct prx_sigcap>();
}

static void prep_sipcli(struct prx_cmd *c) { prep_client(c, sizeof(struct prx_sipcli)); }
static void prep_tcpcli(struct prx_cmd *c) { prep_client(c, sizeof(struct prx_tcpcli)); }

static u32 direction_of(u8 d) { return d == PROXY_DIR_RX ? PRX_DIR_RX : d == PROXY_DIR_TX ? PRX_DIR_TX : PRX_DIR_TXRX; }

static void tcp_ports(struct prx_tcpcli *t, struct prx_sigcap *cap, const ioc_proxy_tcpcli *r) {
    t->q931 = {r->q931_start, r->q931_end};
    t->h245 = {r->h245_start, r->h245_end};
    t->ras = {r->ras_start, r->ras_end};
    cap->tcp.port = t->c.addr.port;
    cap->tcp.nrange = 2;
    cap->tcp.start[0] = r->q931_start;
    cap->tcp.end[0] = r->q931_end;
    cap->tcp.start[1] = r->h245_start;
    cap->tcp.end[1] = r->h245_end;
    cap->udp.port = 0;
    cap->udp.nrange = 1;
    cap->udp.start[0] = r->ras_start;
    cap->udp.end[0] = r->ras_end;
}

/* A client ends: the sessions naming it first, then its capacity record
 * when no client of its address is left under any server. */
static void client_drop(struct prx_sigsvr *svr, struct prx_cli *cli, int h323) {
    sipses_close(svr, cli);
    tcpses_retire(NULL, cli);
    if (h323)
        prx_tcpcli_del(svr, container_of(cli, struct prx_tcpcli, c));
    else
        prx_sipcli_del(svr, container_of(cli, struct prx_sipcli, c));
    if (!cap_in_use(cli->cap)) {
        prx_sigcap_del(cli->cap);
        kfree(cli->cap);
    }
    kfree(cli);
}

static int cmd_client(struct prx_cmd *c, int h323) {
    const ioc_proxy_sipcli *r = &c->r.sipcli;
    if (_proxy_sighd.magic != PRX_MAGIC_SIGP) return -1000;
    /* only a server of the client's kind: the paths read its clients as that kind */
    struct prx_sigsvr *svr = prx_sigsvr_target(r->protocol, r->server.ip, r->server.port);
    if (!svr || !(svr->flags & PRX_SVR_H323) != !h323) return -1003;
    struct prx_cli *old = h323 ? (struct prx_cli *)prx_tcpcli_target(svr, IPPROTO_TCP, r->client.ip, r->client.port)
                               : (struct prx_cli *)prx_sipcli_target(svr, r->client.ip, r->client.port);
    if (r->op) {
        if (!old) return -1005;
        client_drop(svr, old, h323);
        if (h323)
            prx_tcpcli_sort(svr);
        else
            prx_sipcli_sort(svr);
        return 0;
    }
    if (old) return -1004;
    struct prx_sigcap *cap = prx_sigcap_target(r->client.ip);
    if (!c->cli || (!cap && !c->cap)) return -1001;
    if (!cap) {
        cap = take(c->cap);
        cap->ip = r->client.ip;
        cap->max = r->max;
        prx_sigcap_add(cap);
    }
    struct prx_cli *cli = take(c->cli);
    cli->order = r->order < -1 ? -1 : r->order;
    cli->direction = direction_of(r->direction);
    addr_set(&cli->addr, &r->client, 1);
    cli->cap = cap;
    if (h323) {
        struct prx_tcpcli *t = container_of(cli, struct prx_tcpcli, c);
        tcp_ports(t, cap, &c->r.tcpcli);
        prx_tcpcli_add(svr, t);
        prx_tcpcli_sort(svr);
    } else {
        prx_sipcli_add(svr, container_of(cli, struct prx_sipcli, c));
        prx_sipcli_sort(svr);
    }
    return 0;
}

static int cmd_sipcli(struct prx_cmd *c) { return cmd_client(c, 0); }
static int cmd_tcpcli(struct prx_cmd *c) { return cmd_client(c, 1); }

/* ---- 55, 56, 58: the media proxy, its clients and the cache ---- */

static int cmd_media(struct prx_cmd *c) {
    const ioc_proxy_media *r = &c->r.media;
    int on = _proxy_medhd.magic == PRX_MAGIC_MEDP;
    if (!r->op) {
        if (on) return -1020;
        addr_set(&_proxy_medhd.addr, &r->media, 1);
        addr_set(&_proxy_medhd.second, &r->second, 0);
        _proxy_medhd.magic = PRX_MAGIC_MEDP;
        return 0;
    }
    if (!on) return -1020;
    _proxy_medhd.magic = PRX_MEDP_OFF;
    prx_medcli_release();
    prx_medhw_release();
    return 0;
}

static void prep_medcli(struct prx_cmd *c) {
    const ioc_proxy_medcli *r = &c->r.medcli;
    if (!r->op) c->med = prx_medcli_alloc(r->start, r->end, GFP_KERNEL);
}

static int cmd_medcli(struct prx_cmd *c) {
    const ioc_proxy_medcli *r = &c->r.medcli;
    if (_proxy_medhd.magic != PRX_MAGIC_MEDP) return -1020;
    struct prx_medcli *m = prx_medcli_target(r->client.ip, r->start);
    if (r->op) {
        if (!m) return -1023;
        prx_medcli_del(m);
        prx_medcli_free(m);
        return 0;
    }
    if (m) return -1022;
    if (r->end < r->start) return -1024;
    if (!c->med) return -1021;
    m = take(c->med);
    addr_set(&m->addr, &r->client, 1);
    prx_medcli_add(m);
    return 0;
}

static void prep_hwaddr(struct prx_cmd *c) {
    if (!c->r.hwaddr.op) c->hw = zalloc<struct prx_medhw>();
}

static int cmd_hwaddr(struct prx_cmd *c) {
    const ioc_proxy_hwaddr *r = &c->r.hwaddr;
    if (_proxy_medhd.magic != PRX_MAGIC_MEDP) return -1020;
    if (r->op > 1) return -1040;
    struct prx_medhw *hw = prx_medhw_target(r->addr.ip);
    if (r->op == 1) {
        if (!hw) return -1041;
        trc_printf(1, "hwaddr-ioctl: prx_medhw_del, ip=%08lx\n\r", LU(r->addr.ip));
        prx_medhw_del(hw);
        kfree(hw);
        return 0;
    }
    const char *what = hw ? "update" : "add";
    if (hw)
        prx_medhw_del(hw);
    else if (!(hw = take(c->hw)))
        return -1001;
    if_set_addr(&hw->addr, r->addr.ip, 0, 6, r->addr.mac);
    hw->timeout = r->timeout * PRX_HZ;
    hw->start = (u32)jiffies;
    const u8 *m = hw->addr.mac;
    trc_printf(1, "hwaddr-ioctl: prx_medhw_%s, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r", what,
               LU(hw->addr.ip), m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!prx_medhw_add(hw)) {
        kfree(hw);
        printk("hwaddr-ioctl: prx_medhw_%s, add error\n", what);
    }
    return 0;
}

/* ---- 60, 61 ---- */

static void prep_sigfwd(struct prx_cmd *c) {
    if (!c->r.sigfwd.op) c->fwd = zalloc<struct prx_sigfwd>();
}

static int cmd_sigfwd(struct prx_cmd *c) {
    const ioc_proxy_sigfwd *r = &c->r.sigfwd;
    if (r->protocol != IPPROTO_TCP && r->protocol != IPPROTO_UDP) return -1006;
    if (r->op) {
        struct prx_sigfwd *row = prx_sigfwd_target(r->protocol, r->ip, r->start);
        if (!row) return -1008;
        prx_sigfwd_del(row);
        kfree(row);
        return 0;
    }
    if (prx_sigfwd_target(r->protocol, r->ip, r->start) || prx_sigfwd_target(r->protocol, r->ip, r->end))
        return -1007;
    if (!c->fwd) return -1001;
    struct prx_sigfwd *row = take(c->fwd);
    row->protocol = r->protocol;
    row->ip = r->ip;
    row->start = r->start;
    row->end = r->end;
    memcpy(row->mac, r->mac, sizeof(row->mac));
    prx_sigfwd_add(row);
    return 0;
}

static int cmd_regacl(struct prx_cmd *c) { return prx_regacl_cmd(&c->r.regacl); }

/* ---- the dispatch ---- */

struct prx_cmd_row {
    unsigned code;
    unsigned size;
    void (*prep)(struct prx_cmd *c);    /* unmasked: allocations */
    int (*step)(struct prx_cmd *c);     /* masked */
};

static const struct prx_cmd_row prx_cmds[] = {
    {IOCTL_SET_PROXY_SIGNAL, sizeof(ioc_proxy_signal), NULL, cmd_signal},
    {IOCTL_SET_PROXY_SIGSVR, sizeof(ioc_proxy_sigsvr), prep_sigsvr, cmd_sigsvr},
    {IOCTL_SET_PROXY_SIPCLI, sizeof(ioc_proxy_sipcli), prep_sipcli, cmd_sipcli},
    {IOCTL_SET_PROXY_MEDIA, sizeof(ioc_proxy_media), NULL, cmd_media},
    {IOCTL_SET_PROXY_MEDCLI, sizeof(ioc_proxy_medcli), prep_medcli, cmd_medcli},
    {IOCTL_SET_PROXY_HWADDR, sizeof(ioc_proxy_hwaddr), prep_hwaddr, cmd_hwaddr},
    {IOCTL_SET_PROXY_TCPCLI, sizeof(ioc_proxy_tcpcli), prep_tcpcli, cmd_tcpcli},
    {IOCTL_SET_PROXY_SIGFWD, sizeof(ioc_proxy_sigfwd), prep_sigfwd, cmd_sigfwd},
    {IOCTL_SET_PROXY_REGACL, sizeof(ioc_proxy_regacl), NULL, cmd_regacl},
};

static int trace_answer(unsigned long arg) {
    unsigned long flags;
    local_irq_save(flags);
    u32 answer = trc_count() ? 1 : 0;
    local_irq_restore(flags);
    (void)copy_to_user((void __user *)arg, &answer, sizeof(answer));
    return 0;
}

extern "C" int proxy_ioctl(struct inode *, struct file *, unsigned int cmd, unsigned long arg) {
    if (cmd == IOCTL_GET_PROXY_TRACE) return trace_answer(arg);
    const struct prx_cmd_row *row = NULL;
    for (unsigned i = 0; i < ARRAY_SIZE(prx_cmds) && !row; i++)
        if (prx_cmds[i].code == cmd) row = &prx_cmds[i];
    if (!row) return -1;

    struct prx_cmd c;
    memset(&c, 0, sizeof(c));
    /* an unreadable record reads as zeros */
    if (copy_from_user(&c.r, (const void __user *)arg, row->size)) memset(&c.r, 0, sizeof(c.r));
    if (row->prep) row->prep(&c);
    unsigned long flags;
    local_irq_save(flags);
    int rc = row->step(&c);
    local_irq_restore(flags);
    kfree(c.svr);
    kfree(c.tcptab);
    kfree(c.cli);
    kfree(c.cap);
    if (c.med) prx_medcli_free(c.med);
    kfree(c.hw);
    kfree(c.fwd);
    return rc;
}
