/*
 * netrelay: the H.323 side of the signalling proxy, apart from its TCP
 * segment path (proxy_tcp.cpp): the RAS relay between clients and their
 * H.323 server and in-band H.323 registrations, both called inside the
 * masked SIP path.
 */
#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <linux/if_ether.h>

#include "netrelay/if_path.h"
#include "netrelay/proxy.h"

static inline unsigned long ul(u32 v) { return (unsigned long)v; }

static inline int is_h323(const struct prx_sigsvr *s) { return s && (s->flags & PRX_SVR_H323); }

/* ---- RAS relay ---- */

extern "C" int proxy_sigin_ras(struct sk_buff *skb, struct nf_ifh *h, struct prx_sigsvr *svr, int direction) {
    trc_printf(1, "  ras: entry(%s), %08lx-%d -> %08lx-%d\n\r", direction == 1 ? "to-remote" : "to-local",
               ul(h->saddr), h->sport, ul(h->daddr), h->dport);
    struct if_node n;
    memset(&n, 0, sizeof n);
    n.mode = NODE_DEV_ETH0;
    n.learn.protocol = svr->protocol;
    n.learn.ip = svr->addr.ip;
    n.learn.port = svr->addr.port;
    struct prx_tcpcli *cli;
    int local;
    if (direction == 1) {
        cli = prx_tcpcli_target(svr, IPPROTO_UDP, h->saddr, h->sport);
        n.first.ip = _proxy_sighd.own.ip;
        n.first.port = h->sport;
        n.second = svr->addr;
        n.second.ip = h->daddr;
        n.second.port = h->dport;
        n.learn.kind = PRX_LEARN_SERVER;
        local = h->saddr == _proxy_sighd.own.ip;
    } else {
        cli = prx_tcpcli_target(svr, IPPROTO_UDP, 0, h->dport);
        n.first.ip = h->saddr;
        n.first.port = h->sport;
        if (cli) {
            n.second = cli->c.addr;
            n.second.port = h->dport;
            n.learn.kind = PRX_LEARN_CLIENT;
            n.learn.cli_ip = cli->c.addr.ip;
            n.learn.cli_port = cli->c.addr.port;
        }
        local = cli && cli->c.addr.ip == _proxy_sighd.own.ip;
    }
    n.first.mac_len = ETH_ALEN;
    memcpy(n.first.mac, relay_head.own_mac, ETH_ALEN);
    int r;
    if (!cli) {
        r = -200;
    } else {
        trc_printf(1, "  ras: fwd %08lx-%d -> %08lx-%d\n\r", ul(n.first.ip), n.first.port, ul(n.second.ip),
                   n.second.port);
        if (local) {
            r = 1;
        } else {
            int had = n.second.mac_len;
            if (if_fwd_udp_packet(skb, &n) == 0 && !had && n.second.mac_len) prx_learn_hwaddr(&n.learn, n.second.mac);
            r = 0;
        }
    }
    trc_printf(1, "  ras: exit\n\r");
    return r;
}

/* ---- in-band registration ---- */

/* The decimal number behind key into *out: 0, or -1 when the key is
 * missing or the value does not fit 16 bits. */
static int reg_u16(const struct prx_payload *pl, const char *key, u16 *out) {
    const char *p = prx_after(pl, key);
    if (!p) return -1;
    u32 v = prx_read_num(p, pl->text + pl->len);
    if (v > 0xFFFF) return -1;
    *out = (u16)v;
    return 0;
}

static void set_portsets(struct prx_sigcap *cap, u16 call, const struct prx_tcpcli *r) {
    cap->tcp.port = call;
    cap->tcp.nrange = 2;
    cap->tcp.start[0] = r->q931.start;
    cap->tcp.end[0] = r->q931.end;
    cap->tcp.start[1] = r->h245.start;
    cap->tcp.end[1] = r->h245.end;
    cap->udp.port = 0;
    cap->udp.nrange = 1;
    cap->udp.start[0] = r->ras.start;
    cap->udp.end[0] = r->ras.end;
}

/* The server's sessions with a client of ip, closed; how many. */
static int close_sessions_of(struct prx_sigsvr *svr, u32 ip) {
    int n = 0;
    for (int i = 0;;) {
        struct prx_tcpses *ses = prx_tcpses_index(i);
        if (!ses) break;
        if (ses->server != svr || ses->local.ip != ip) {
            i++;
            continue;
        }
        prx_tcpses_del(ses);
        trc_printf(1, " s ->: [%d], %s\n\r", ++n, prx_tcpses_call(ses) ? "q931" : "h245");
        if (ses->timer) {
            trc_printf(1, " s ->:  delete a timer...\n\r");
            prx_sestmr_del(svr, ses->timer);
            kfree(ses->timer);
            ses->timer = NULL;
        }
        prx_tcpses_trace_ends(ses);
        prx_tcpses_endcall(ses);
        kfree(ses);
    }
    return n;
}

extern "C" int proxy_tcpcli_reg(struct sk_buff *skb, struct nf_ifh *h, const struct prx_payload *pl) {
    if (h->dport != 5060 || !_memstr2(pl->text, pl->len, "REGISTER h323:registry@")) return -1;
    if (!prx_regacl_check(PROXY_REG_H323, skb->dev, h->saddr)) return prx_regacl_refuse(h->saddr, h->sport);
    u8 protocol;
    if (_memstr2(pl->text, pl->len, "Server-Protocol: tcp"))
        protocol = IPPROTO_TCP;
    else if (_memstr2(pl->text, pl->len, "Server-Protocol: udp"))
        protocol = IPPROTO_UDP;
    else
        return -1;
    u16 sport, max;
    if (reg_u16(pl, "Server-Port: ", &sport) || !sport) return -1;
    struct prx_sigsvr *svr = prx_sigsvr_target(protocol, h->daddr, sport);
    if (!is_h323(svr)) return -1;
    if (reg_u16(pl, "Content-Length: ", &max) || !max) return -1;
    u32 dir = prx_reg_direction(pl);
    s32 order = prx_reg_order(pl);
    struct prx_tcpcli r;
    u16 call;
    memset(&r, 0, sizeof r);
    if (reg_u16(pl, "Sig-Port: ", &call) || reg_u16(pl, "Start-TcpSigPort: ", &r.q931.start) ||
        reg_u16(pl, "End-TcpSigPort: ", &r.q931.end) || reg_u16(pl, "Start-TcpFwdPort: ", &r.h245.start) ||
        reg_u16(pl, "End-TcpFwdPort: ", &r.h245.end) || reg_u16(pl, "Start-UdpRasPort: ", &r.ras.start) ||
        reg_u16(pl, "End-UdpRasPort: ", &r.ras.end))
        return -1;
    u32 a = h->saddr;
    trc_printf(1, " s ->: registering request from tcp client(ip=%d.%d.%d.%d)...\n\r", (int)(a >> 24),
               (int)(a >> 16 & 0xff), (int)(a >> 8 & 0xff), (int)(a & 0xff));
    trc_printf(1, "       max-sig=%d, dir=%s, order=%d\n\r", max, prx_dir_word(dir), order);
    trc_printf(1, "       sig_port=%d, tcp_sig=%d..%d, tcp_fwd=%d..%d, udp_fwd=%d..%d\n\r", call, r.q931.start,
               r.q931.end, r.h245.start, r.h245.end, r.ras.start, r.ras.end);

    struct prx_tcpcli *cli = prx_tcpcli_target(svr, IPPROTO_TCP, a, 0);
    if (cli) {
        trc_printf(1, " s ->: delete existing sessions(current=%d)...\n\r", cli->c.busy);
        int n = close_sessions_of(svr, a);
        trc_printf(1, " s ->: total %d sessions has been deleted\n\r", n);
        set_portsets(cli->c.cap, call, &r);
        cli->c.busy = 0;
        cli->c.direction = dir;
        cli->c.order = order;
        cli->c.cap->flags &= ~PRX_CAP_BLOCKED;
        cli->c.cap->max = max;
        prx_tcpcli_sort(svr);
        return 0;
    }
    cli = (struct prx_tcpcli *)kmalloc(sizeof(*cli), GFP_ATOMIC);
    if (!cli) {
        trc_printf(1, " s ->: no memory for a new sip client\n\r");
        return -1;
    }
    trc_printf(1, " s ->: add a new client\n\r");
    memset(cli, 0, sizeof(*cli));
    cli->c.direction = dir;
    cli->c.order = order;
    cli->c.addr.ip = a;
    cli->c.addr.port = call;
    prx_frame_mac(skb, &cli->c.addr);
    cli->q931 = r.q931;
    cli->h245 = r.h245;
    cli->ras = r.ras;
    struct prx_sigcap *cap = prx_sigcap_target(a);
    if (!cap) {
        cap = prx_sigcap_alloc(a, max);
        if (!cap) {
            kfree(cli);
            return -1;
        }
        prx_sigcap_add(cap);
    }
    cli->c.cap = cap;
    set_portsets(cap, call, &r);
    prx_tcpcli_add(svr, cli);
    prx_tcpcli_sort(svr);
    return 0;
}
