/*
 * netrelay: the H.323 proxy's TCP path.  Every segment between a client's
 * signalling ports and a remote peer is followed as a session of the
 * shared table: its flags give a state per side, the state a timer, and
 * the segment leaves as a rewritten copy (addresses, ports, MACs and
 * checksums only), the remote peer seeing the proxy's address with the
 * client's port.  Also here: the signal-forward rows' redirect in
 * POST_ROUTING.  Both run with interrupts masked.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/netfilter_ipv4.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <linux/tcp.h>
#include <asm/byteorder.h>
#include <asm/system.h>

#include "netrelay/if_path.h"
#include "netrelay/proxy.h"

/* side record state bits */
#define SIDE_ACK        (1u << 26)
#define SIDE_RST        (1u << 27)
#define SIDE_FIN_ACKED  (1u << 28)
#define SIDE_FIN        (1u << 29)
#define SIDE_SYN_ACKED  (1u << 30)     /* this side acknowledged the other's SYN */
#define SIDE_SYN        (1u << 31)
#define SIDE_ANSWER     (SIDE_RST | SIDE_FIN_ACKED | SIDE_FIN | SIDE_SYN_ACKED | SIDE_SYN)

#define TCP_FIN 0x01
#define TCP_SYN 0x02
#define TCP_RST 0x04
#define TCP_ACK 0x10

#define ST_SYN_LOCAL    1
#define ST_SYN_REMOTE   2
#define ST_SYNACK_LOCAL 3
#define ST_SYNACK_REM   4
#define ST_EST_LOCAL    5
#define ST_EST_REMOTE   6
#define ST_DATA_LOCAL   7
#define ST_DATA_REMOTE  8
#define ST_FIN_LOCAL    9
#define ST_FIN_REMOTE   10
#define ST_FINISHED     11
#define ST_RESET        12
#define ST_BLOCK        PRX_TCPST_BLOCK

#define LONE_TICKS      (10 * PRX_HZ)  /* a session whose first segment armed no timer */

static inline unsigned long ul(u32 v) { return (unsigned long)v; }
static inline int is_h323(const struct prx_sigsvr *s) { return s && (s->flags & PRX_SVR_H323); }

static inline struct prx_tcpside *client_side(struct prx_tcpses *s) {
    return (s->flags & PRX_TCP_REMOTE) ? &s->first : &s->second;
}
static inline struct prx_tcpside *remote_side(struct prx_tcpses *s) {
    return (s->flags & PRX_TCP_REMOTE) ? &s->second : &s->first;
}

/* ---- timers ---- */

static void tmr_arm(struct prx_tcpses *ses, u32 cause, u32 ticks) {
    struct prx_sestmr *t = ses->timer;
    if (t) {
        trc_printf(2, "   ->: load existing tmr...\n\r");
        prx_sestmr_del(ses->server, t);
    } else {
        trc_printf(2, "   ->: load new tmr...\n\r");
        t = prx_sestmr_alloc(ses);
        if (!t) return;
    }
    t->duration = ticks;
    t->cause = cause;
    t->start = (u32)jiffies;
    prx_sestmr_add(ses->server, t);
    ses->timer = t;
    trc_printf(2, "   ->: set tmr(%d sec, %s)...\n\r", (int)(ticks / PRX_HZ), prx_tcpcause_string(cause));
}

static void tmr_remove(struct prx_tcpses *ses) {
    if (!ses->timer) return;
    trc_printf(2, "   ->: deleting existing tmr...\n\r");
    prx_sestmr_del(ses->server, ses->timer);
    kfree(ses->timer);
    ses->timer = NULL;
}

/* ---- call counts ---- */

static void count_call(struct prx_tcpses *ses) {
    prx_cli_count(&ses->client->c);
    prx_trace_usage(&ses->client->c);
    if (struct prx_tcpcli *o = prx_tcpses_cli2cli(ses)) {
        prx_cli_count(&o->c);
        prx_trace_usage(&o->c);
    }
}

/* ---- segment state ---- */

extern "C" u32 prx_tcp_flag(struct sk_buff *, struct nf_ifh *h, struct prx_tcpses *ses) {
    int by_remote = h->saddr == ses->remote.ip && h->sport == ses->remote.port;
    struct prx_tcpside *snd = by_remote ? remote_side(ses) : client_side(ses);
    struct prx_tcpside *oth = by_remote ? client_side(ses) : remote_side(ses);
    int remote = h->saddr != ses->local.ip;     /* for the state numbers */
    const struct tcphdr *th = (const struct tcphdr *)h->th;
    u32 seq = ntohl(th->seq), ack = ntohl(th->ack_seq), len = h->plen;
    u8 fl = h->th[13];
    snd->last_seq = seq;
    snd->last_ack = ack;
    int opened_remote = (ses->flags & PRX_TCP_REMOTE) != 0;
    int cp = opened_remote ? (by_remote ? 1 : 2) : (by_remote ? 3 : 4);
    trc_printf(4, "   (%08lx-%d)->: c/p=%d, tcp_flag=%02x, seq=%lu, ack=%lu, data=%d\n\r", ul(h->saddr), h->sport, cp,
               fl, ul(seq), ul(ack), (int)len);
    if (fl & TCP_SYN) {
        trc_printf(1, "   (%08lx-%d)->: syn(%lu)\n\r", ul(h->saddr), h->sport, ul(seq));
        if ((snd->flags & SIDE_SYN) && snd->syn_end != seq) {
            trc_printf(1, "       -> invalid, old_syn=%lu\n\r", ul(snd->syn_end));
        } else {
            snd->flags |= TCP_SYN | SIDE_SYN;
            snd->syn_end = seq + len;
        }
    }
    if (fl & TCP_ACK) {
        snd->flags |= TCP_ACK | SIDE_ACK;
        if ((oth->flags & SIDE_FIN) && oth->fin_end + 1 == ack) {
            trc_printf(1, "   (%08lx-%d)->: fin_ack(%lu)\n\r", ul(h->saddr), h->sport, ul(ack));
            snd->fin_ack = ack;
            oth->flags |= SIDE_FIN_ACKED;
        } else if ((oth->flags & SIDE_SYN) && oth->syn_end + 1 == ack) {
            trc_printf(1, "   (%08lx-%d)->: syn_ack(%lu)\n\r", ul(h->saddr), h->sport, ul(ack));
            snd->flags |= SIDE_SYN_ACKED;
            snd->syn_ack = ack;
        }
    }
    if (fl & TCP_FIN) {
        trc_printf(1, "   (%08lx-%d)->: fin(%lu)\n\r", ul(h->saddr), h->sport, ul(seq));
        if ((snd->flags & SIDE_FIN) && snd->fin_end != seq) {
            trc_printf(1, "       -> invalid, old_fin=%lu\n\r", ul(snd->fin_end));
        } else {
            snd->flags |= TCP_FIN | SIDE_FIN;
            snd->fin_end = seq + len;
        }
    }
    if (fl & TCP_RST) {
        trc_printf(1, "   (%08lx-%d)->: reset\n\r", ul(h->saddr), h->sport);
        snd->flags |= TCP_RST | SIDE_RST | SIDE_FIN_ACKED | SIDE_FIN;
        oth->flags |= SIDE_FIN_ACKED | SIDE_FIN;
    }

    u32 st;
    if (snd->flags & SIDE_RST) {
        st = ST_RESET;
    } else if ((snd->flags & SIDE_FIN) && (oth->flags & SIDE_FIN) && (snd->flags & SIDE_FIN_ACKED) &&
               (oth->flags & SIDE_FIN_ACKED)) {
        st = ST_FINISHED;
    } else if ((snd->flags | oth->flags) & SIDE_FIN) {
        int closing = (fl & TCP_FIN) || ((fl & TCP_ACK) && ack == oth->fin_end + 1);
        st = closing ? (remote ? ST_FIN_REMOTE : ST_FIN_LOCAL) : 0;
    } else if ((snd->flags & SIDE_SYN) && (oth->flags & SIDE_SYN_ACKED)) {
        if (snd->state == ST_DATA_LOCAL || snd->state == ST_DATA_REMOTE)
            st = snd->state;
        else if (remote)
            st = snd->state == ST_SYNACK_REM ? ST_EST_REMOTE : ST_DATA_REMOTE;
        else
            st = snd->state == ST_SYNACK_LOCAL ? ST_EST_LOCAL : ST_DATA_LOCAL;
    } else if ((fl & TCP_ACK) && ack == oth->syn_end + 1) {
        st = remote ? ST_SYNACK_REM : ST_SYNACK_LOCAL;
    } else if ((fl & TCP_SYN) && !(oth->flags & SIDE_SYN_ACKED)) {
        st = remote ? ST_SYN_REMOTE : ST_SYN_LOCAL;
    } else {
        st = 0;
    }
    if (st >= ST_SYN_LOCAL && st <= ST_FIN_REMOTE) snd->state = st;
    return st;
}

/* ---- the rewritten copy ---- */

extern "C" int prx_fwd_sigtcp(struct sk_buff *skb, struct prx_tcpses *ses, int direction) {
    struct if_node n;
    memset(&n, 0, sizeof n);
    n.mode = NODE_DEV_ETH0;
    n.learn.kind = PRX_LEARN_TCPSES;
    n.learn.protocol = (u8)direction;
    n.learn.ip = ses->remote.ip;
    n.learn.port = ses->remote.port;
    n.learn.cli_ip = ses->local.ip;
    n.learn.cli_port = ses->local.port;
    if (direction == 1) {
        n.first = _proxy_sighd.own;
        n.first.port = ses->local.port;
        n.second = ses->remote;
    } else {
        n.first = ses->remote;
        n.first.mac_len = _proxy_sighd.own.mac_len;
        memcpy(n.first.mac, _proxy_sighd.own.mac, sizeof n.first.mac);
        n.second = ses->local;
    }
    int had = n.second.mac_len;
    int r = if_fwd_tcp_packet(skb, &n);
    if (r == 0 && !had && n.second.mac_len) prx_learn_hwaddr(&n.learn, n.second.mac);
    return r;
}

/* ---- the segment path ---- */

static void trace_pair(const char *fmt, const struct nf_ifh *h, u32 mask) {
    trc_printf(mask, fmt, ul(h->saddr), h->sport, ul(h->daddr), h->dport);
}

static void trace_kind(const char *fmt, const struct nf_ifh *h, int call) {
    trc_printf(1, fmt, call ? "sig" : "fwd", ul(h->saddr), h->sport, ul(h->daddr), h->dport);
}

static struct prx_tcpses *new_session(struct prx_sigsvr *svr, struct prx_tcpcli *cli, u32 rip, u16 rport, u32 lip,
                                      u16 lport, int by_remote) {
    struct prx_tcpses *ses = prx_tcpses_alloc(rip, rport, lip, lport);
    if (!ses) return NULL;
    ses->server = svr;
    ses->client = cli;
    ses->local.mac_len = cli->c.addr.mac_len;
    memcpy(ses->local.mac, cli->c.addr.mac, sizeof ses->local.mac);
    if (by_remote) {
        ses->flags |= PRX_TCP_REMOTE;
        ses->first.addr = &ses->local;
        ses->second.addr = &ses->remote;
    } else {
        ses->first.addr = &ses->remote;
        ses->second.addr = &ses->local;
    }
    ses->bucket = prx_tcpses_hash(rip, rport, lport);
    trc_printf(1, "   ->: (%08lx)alloc new session(h=%d)\n\r", ul(cli->c.addr.ip), (int)ses->bucket);
    prx_tcpses_add(ses);
    if (prx_tcpses_call(ses)) count_call(ses);
    return ses;
}

/* A segment from a client's port: its session, or a new one; *res -98
 * without memory. */
static struct prx_tcpses *client_session(struct nf_ifh *h, int *res) {
    struct prx_tcpses *ses = prx_tcpses_target(h->daddr, h->dport, h->saddr, h->sport);
    if (ses) {
        trace_pair("tcp_cli: exist ses1, %08lx-%d -> %08lx-%d\n\r", h, 4);
        return ses;
    }
    ses = prx_tcpses_target(h->saddr, h->sport, h->daddr, h->dport);
    if (ses) {
        trace_pair("tcp_cli: exist ses2, %08lx-%d -> %08lx-%d\n\r", h, 4);
        return ses;
    }
    struct prx_sigsvr *svr = prx_sigsvr_target(IPPROTO_TCP, h->daddr, h->dport);
    struct prx_tcpcli *cli = is_h323(svr) ? prx_tcpcli_target(svr, IPPROTO_TCP, h->saddr, h->sport) : NULL;
    if (cli) {
        trace_pair("tcp_cli: new sig1, %08lx-%d -> %08lx-%d\n\r", h, 1);
    } else {
        list_for_each_entry(svr, &_proxy_sighd.servers, link) {
            if (!is_h323(svr)) continue;
            cli = prx_tcpcli_target(svr, IPPROTO_TCP, h->saddr, h->sport);
            if (cli) break;
        }
        if (!cli) return NULL;
        trace_kind("tcp_cli: new %s2, %08lx-%d -> %08lx-%d\n\r", h, prx_tcpcli_callport(cli, h->sport));
    }
    ses = new_session(svr, cli, h->daddr, h->dport, h->saddr, h->sport, 0);
    if (!ses) *res = -98;
    return ses;
}

/* A segment from a remote peer to a client port at the proxy's address. */
static struct prx_tcpses *remote_session(struct nf_ifh *h, int *res) {
    struct prx_tcpses *ses = prx_tcpses_target(h->saddr, h->sport, 0, h->dport);
    if (ses) {
        trace_pair("tcp_rem: exist ses1, %08lx-%d -> %08lx-%d\n\r", h, 4);
        return ses;
    }
    struct prx_sigsvr *svr = prx_sigsvr_target(IPPROTO_TCP, h->saddr, 0);
    struct prx_tcpcli *cli = is_h323(svr) ? prx_tcpcli_target(svr, IPPROTO_TCP, 0, h->dport) : NULL;
    if (cli) {
        trace_kind("tcp_rem: new %s1, %08lx-%d -> %08lx-%d\n\r", h, prx_tcpcli_callport(cli, h->dport));
    } else {
        list_for_each_entry(svr, &_proxy_sighd.servers, link) {
            if (!is_h323(svr)) continue;
            cli = prx_tcpcli_target(svr, IPPROTO_TCP, 0, h->dport);
            if (cli) break;
        }
        if (!cli) return NULL;
        trace_kind("tcp_rem: new %s2, %08lx-%d -> %08lx-%d\n\r", h, prx_tcpcli_callport(cli, h->dport));
    }
    if (prx_tcpcli_callport(cli, h->dport)) cli = prx_tcpcli_poll(svr);
    if (!cli) return NULL;
    ses = new_session(svr, cli, h->saddr, h->sport, cli->c.addr.ip, h->dport, 1);
    if (!ses) *res = -97;
    return ses;
}

/* Whether a received segment's checksum holds; its payload may have come
 * in fragments. */
static int segment_valid(struct sk_buff *skb, struct nf_ifh *h) {
    if (h->head_plen >= h->plen) return xxx_tcp_valid(skb, h->payload, h->plen);
    if (frg_get_buf(&_prx_frg_buf, skb, IPPROTO_TCP)) return 0;
    return xxx_tcp_valid(skb, _prx_frg_buf.data, _prx_frg_buf.length);
}

static void act(struct prx_tcpses *ses, u32 st) {
    switch (st) {
    case ST_SYN_LOCAL:
    case ST_SYNACK_LOCAL:
    case ST_SYNACK_REM:
    case ST_FIN_LOCAL:
    case ST_FIN_REMOTE:
        tmr_arm(ses, st, prx_tcptmr_duration(st));
        return;
    case ST_SYN_REMOTE:
        if ((ses->flags & PRX_TCP_REMOTE) && !(client_side(ses)->flags & SIDE_ANSWER)) st = ST_BLOCK;
        tmr_arm(ses, st, prx_tcptmr_duration(st));
        return;
    case ST_EST_LOCAL:
    case ST_EST_REMOTE:
        if (prx_tcpses_call(ses) && !(ses->flags & PRX_TCP_ANSWERED)) {
            ses->client->c.answered++;
            if (struct prx_tcpcli *o = prx_tcpses_cli2cli(ses)) o->c.answered++;
            ses->flags |= PRX_TCP_ANSWERED;
        }
        tmr_remove(ses);
        return;
    case ST_DATA_LOCAL:
    case ST_DATA_REMOTE:
        tmr_remove(ses);
        return;
    case ST_FINISHED:
    case ST_RESET:
        if (prx_tcpses_call(ses) && (ses->flags & PRX_TCP_ANSWERED)) {
            ses->flags &= ~PRX_TCP_ANSWERED;
            prx_tcpses_endcall(ses);
        }
        tmr_arm(ses, st, prx_tcptmr_duration(st));
        return;
    }
}

static int signal_tcp(struct sk_buff *skb, struct nf_ifh *h) {
    if (_proxy_sighd.magic != PRX_MAGIC_SIGP) return -99;
    u32 own = _proxy_sighd.own.ip;
    if (h->hooknum == NF_IP_POST_ROUTING && h->saddr == own && h->daddr == own) return 1;
    struct prx_sigcap *cap = prx_sigcap_target(h->saddr);
    int direction;
    if (cap && cap_sig_capport(cap, IPPROTO_TCP, h->sport))
        direction = 1;
    else if (h->daddr == own && cap_sig_port(IPPROTO_TCP, h->dport))
        direction = 2;
    else
        return -96;
    /* what arrives damaged is no segment of a session */
    if (h->hooknum == NF_IP_PRE_ROUTING && !segment_valid(skb, h)) return -96;
    int res = -96, made;
    u32 before = _tcp_ses_id;
    struct prx_tcpses *ses = direction == 1 ? client_session(h, &res) : remote_session(h, &res);
    if (!ses) return res;
    made = _tcp_ses_id != before;

    u32 st = prx_tcp_flag(skb, h, ses);
    if (st != ST_DATA_LOCAL && st != ST_DATA_REMOTE) trc_printf(1, "     ->: tcp state=%s\n\r", prx_tcpcause_string(st));
    int result = 1;
    if (own != ses->local.ip && own != ses->remote.ip) {
        result = 0;
        if (ses->local.ip != ses->remote.ip) prx_fwd_sigtcp(skb, ses, direction);
    }
    struct prx_sigcap *ccap = ses->client->c.cap;
    if (direction == 1 && ccap && (ccap->flags & PRX_CAP_BLOCKED)) {
        trc_printf(1, "   ->: unblocking cli_ip=%08lx\n\r", ul(ccap->ip));
        ccap->flags &= ~PRX_CAP_BLOCKED;
        if (ses->timer && ses->timer->cause == ST_BLOCK) {
            trc_printf(1, "   ->: delete tmr(block)\n\r");
            tmr_remove(ses);
        }
    }
    act(ses, st);
    /* a session that armed nothing would live for ever */
    if (made && !ses->timer) tmr_arm(ses, st, LONE_TICKS);
    if (result == 0 && !skb_shinfo(skb)->frag_list) kfree_skb(skb);   /* a reassembled one the hook drops */
    return result;
}

extern "C" int proxy_signal_tcp(struct sk_buff *skb, struct nf_ifh *ifh) { return prx_masked(signal_tcp, skb, ifh); }

/* ---- signal-forward rows ---- */

extern "C" int proxy_signal_forward(struct sk_buff *skb, struct nf_ifh *h) {
    if (h->hooknum != NF_IP_POST_ROUTING || (h->protocol != IPPROTO_TCP && h->protocol != IPPROTO_UDP)) return -1;
    u8 mac[ETH_ALEN];
    unsigned long flags;
    local_irq_save(flags);
    struct prx_sigfwd *row = prx_sigfwd_target(h->protocol, h->saddr, h->sport);
    if (row) memcpy(mac, row->mac, ETH_ALEN);
    local_irq_restore(flags);
    if (!row) return -1;
    struct if_node n;
    memset(&n, 0, sizeof n);
    n.mode = NODE_DEV_ETH0;
    n.first.ip = h->saddr;
    n.first.port = h->sport;
    n.first.mac_len = ETH_ALEN;
    memcpy(n.first.mac, relay_head.own_mac, ETH_ALEN);
    n.second.ip = h->daddr;
    n.second.port = h->dport;
    n.second.mac_len = ETH_ALEN;
    memcpy(n.second.mac, mac, ETH_ALEN);
    if (h->protocol == IPPROTO_TCP)
        if_fwd_tcp_packet(skb, &n);
    else
        if_fwd_udp_packet(skb, &n);
    if (h->protocol == IPPROTO_TCP && h->saddr == h->daddr) return 1;
    if (!skb_shinfo(skb)->frag_list) kfree_skb(skb);   /* a reassembled one the hook drops */
    return 0;
}
