/*
 * netrelay: the SIP signalling proxy's packet path.  Every UDP packet of
 * both hooks passes proxy_signal_udp: a message between a registered
 * client and its server keeps a session with its request records and
 * timer and is forwarded here, the server seeing every client at the
 * proxy's address with the client's port; a REGISTER to the registry
 * makes or renews a client.  Anything else takes the hook's normal path.
 *
 * All of it runs with interrupts masked, so the scan buffers and the
 * proxies' fragment buffer serve one packet at a time.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/netfilter_ipv4.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/if_ether.h>
#include <linux/in.h>
#include <asm/system.h>

#include "netrelay/if_path.h"
#include "netrelay/proxy.h"

#define SIP_PORT 5060

/* ---- shared by the registrations ---- */

static inline int both_sip_ports(const struct nf_ifh *h) { return h->sport == SIP_PORT && h->dport == SIP_PORT; }

/* The decimal number at p (before end), saturating at 0xFFFFFFFF; 0 when
 * none starts there. */
extern "C" u32 prx_read_num(const char *p, const char *end) {
    u32 v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        u32 d = (u32)(*p - '0');
        v = v > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : v * 10 + d;
    }
    return v;
}

/* Where the text behind a keyword begins, or NULL. */
extern "C" const char *prx_after(const struct prx_payload *pl, const char *key) {
    const char *k = _memstr2(pl->text, pl->len, key);
    return k ? k + strlen(key) : NULL;
}

extern "C" int prx_regacl_refuse(u32 ip, u16 port) {
    trc_printf(1, " r ->: registry refused, %08lx-%d\n\r", (unsigned long)ip, port);
    return -1;
}

/* The source MAC of the received frame into addr (none without one). */
extern "C" void prx_frame_mac(const struct sk_buff *skb, struct if_addr *addr) {
    if (if_link_len(skb) < ETH_HLEN) {
        addr->mac_len = 0;
        return;
    }
    memcpy(addr->mac, ((const struct ethhdr *)skb->mac.raw)->h_source, ETH_ALEN);
    addr->mac_len = ETH_ALEN;
}

/* ---- in-band SIP client registration ---- */

extern "C" const char *prx_dir_word(u32 dir) { return dir == PRX_DIR_TXRX ? "txrx" : dir == PRX_DIR_RX ? "rx" : "tx"; }

extern "C" u32 prx_reg_direction(const struct prx_payload *pl) {
    const char *p = prx_after(pl, "ACT_Direction: "), *end = pl->text + pl->len;
    if (!p) return PRX_DIR_TXRX;
    if (end - p >= 4 && memcmp(p, "txrx", 4) == 0) return PRX_DIR_TXRX;
    if (end - p >= 2 && memcmp(p, "rx", 2) == 0) return PRX_DIR_RX;
    return PRX_DIR_TX;
}

extern "C" s32 prx_reg_order(const struct prx_payload *pl) {
    const char *p = prx_after(pl, "ACT_Order: "), *end = pl->text + pl->len;
    if (!p || p >= end || *p < '0' || *p > '9') return -1;
    u32 v = prx_read_num(p, end);
    return v > 0x7FFFFFFFu ? -1 : (s32)v;
}

/* Every session the client began, closed: its master renews itself. */
static int close_sessions_of(struct prx_sigsvr *svr, struct prx_sipcli *cli) {
    int n = 0;
    for (int b = 0; b < PRX_BUCKETS; b++) {
        struct prx_sipses *ses, *next;
        list_for_each_entry_safe(ses, next, &svr->buckets[b], link) {
            if (ses->master.cli != cli) continue;
            if (ses->timer) trc_printf(1, " s ->:  delete a timer...\n\r");
            trc_printf(1, " s ->: [%d]\n\r", n);
            trc_printf(1, " s ->:   cid=%s[]\n\r", ses->cid.text);
            trc_printf(1, " s ->:   ftag=%s[]\n\r", ses->ftag.text);
            if (ses->ttag.len) trc_printf(1, " s ->:   ttag=%s[]\n\r", ses->ttag.text);
            struct prx_sipcli *slave = ses->slave.cli;
            int call = !(ses->flags & PRX_SES_REGISTER);
            prx_sipses_close(svr, ses);
            if (call) {
                prx_trace_usage(&cli->c);
                if (slave) {
                    trc_printf(1, " s ->:  decrease slave usage...\n\r");
                    prx_trace_usage(&slave->c);
                }
            }
            n++;
        }
    }
    return n;
}

extern "C" int proxy_sipcli_reg(struct sk_buff *skb, struct nf_ifh *ifh, u32 line, struct prx_sigsvr *svr,
                                const struct prx_payload *pl) {
    /* the frame's source MAC makes the client: only a received datagram has one */
    if (line != SIP_REGISTER || ifh->hooknum != NF_IP_PRE_ROUTING) return -1;
    if (!_memstr2(pl->text, pl->len, "REGISTER sip:registry@")) return -1;
    const char *cl = prx_after(pl, "Content-Length: ");
    if (!cl) return -1;
    u32 max = prx_read_num(cl, pl->text + pl->len);
    if (max == 0 || max > 0xFFFF) return -1;
    if (!prx_regacl_check(PROXY_REG_SIP, skb->dev, ifh->saddr)) return prx_regacl_refuse(ifh->saddr, ifh->sport);
    u32 dir = prx_reg_direction(pl);
    s32 order = prx_reg_order(pl);
    trc_printf(1, " s ->: registering new sip client(%08lx-%d, max-sig=%d, dir=%s, order=%d)\n\r",
               (unsigned long)ifh->saddr, ifh->sport, (int)max, prx_dir_word(dir), order);

    struct prx_sipcli *cli = prx_sipcli_target(svr, ifh->saddr, ifh->sport);
    if (cli) {
        trc_printf(1, " s ->: delete existing sessions(current=%d)...\n\r", cli->c.busy);
        int n = close_sessions_of(svr, cli);
        trc_printf(1, " s ->: total %d sessions has been deleted\n\r", n);
        cli->c.busy = 0;
        cli->c.direction = dir;
        cli->c.order = order;
        cli->c.cap->flags &= ~PRX_CAP_BLOCKED;
        cli->c.cap->max = (u16)max;
        prx_sipcli_sort(svr);
        return 0;
    }
    cli = (struct prx_sipcli *)kmalloc(sizeof(*cli), GFP_ATOMIC);
    struct prx_sigcap *cap = prx_sigcap_target(ifh->saddr), *made = NULL;
    if (cli && !cap) cap = made = prx_sigcap_alloc(ifh->saddr, (u16)max);
    if (!cli || !cap) {
        kfree(cli);
        trc_printf(1, " s ->: no memory for a new sip client\n\r");
        return -1;
    }
    trc_printf(1, " s ->: add a new client\n\r");
    memset(cli, 0, sizeof(*cli));
    cli->c.direction = dir;
    cli->c.order = order;
    cli->c.addr.ip = ifh->saddr;
    cli->c.addr.port = ifh->sport;
    prx_frame_mac(skb, &cli->c.addr);
    if (made) prx_sigcap_add(made);
    cli->c.cap = cap;
    prx_sipcli_add(svr, cli);
    prx_sipcli_sort(svr);
    return 0;
}

/* ---- sessions ---- */

static inline int same_val(const struct prx_sipval *a, const struct prx_sipval *b) {
    return a->len == b->len && memcmp(a->text, b->text, a->len) == 0;
}

extern "C" struct prx_sipses *prx_search_session(struct prx_sigsvr *svr, const struct prx_sipval *cid,
                                                 const struct prx_sipval *ftag, const struct prx_sipval *ttag) {
    struct prx_sipses *s = prx_sipses_cid(svr, cid, ftag, NULL);
    if (s) {
        if (!ttag->len) return s;
        if (!s->ttag.len) {
            trc_printf(4, "   ->: update totag, new\n\r");
            prx_sipses_update(s, ttag);
            return s;
        }
        if (same_val(&s->ttag, ttag)) return s;
        struct prx_sipses *t = prx_sipses_cid(svr, cid, ftag, ttag);
        if (t) return t;
        trc_printf(4, "   ->: update totag, change\n\r");
        prx_sipses_update(s, ttag);
        return s;
    }
    /* the dialog's other direction: its To tag is the session's From tag */
    if (!ttag->len) return NULL;
    s = prx_sipses_cid(svr, cid, ttag, NULL);
    if (s && ftag->len && !s->ttag.len) {
        trc_printf(4, "   ->: update totag, reverse\n\r");
        prx_sipses_update(s, ftag);
    }
    return s;
}

/* ---- timer rules ---- */

static void tmr_start(struct prx_sigsvr *svr, struct prx_sipses *ses, u32 ticks, u32 cause) {
    struct prx_sestmr *t = ses->timer;
    if (t) {
        trc_printf(4, "   ->: load existing tmr...\n\r");
        prx_sestmr_del(svr, t);
    } else {
        trc_printf(4, "   ->: load new tmr...\n\r");
        t = prx_sestmr_alloc(ses);
        if (!t) return;
        ses->timer = t;
    }
    t->duration = ticks;
    t->cause = cause;
    t->start = (u32)jiffies;
    prx_sestmr_add(svr, t);
    trc_printf(4, "   ->: set tmr(%d sec, %s)...\n\r", (int)(ticks / PRX_HZ), prx_cause_string(cause));
}

static void tmr_remove(struct prx_sigsvr *svr, struct prx_sipses *ses) {
    if (!ses->timer) return;
    trc_printf(4, "   ->: deleting existing tmr...\n\r");
    prx_sestmr_del(svr, ses->timer);
    kfree(ses->timer);
    ses->timer = NULL;
}

static void request_rule(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_slot *slot, u32 line) {
    switch (line) {
    case SIP_ACK:
        if (ses->timer && ses->timer->cause == 3) tmr_start(svr, ses, PRX_HZ, 3);
        return;
    case SIP_BYE:
    case SIP_CANCEL:
    case SIP_REGISTER:
        tmr_start(svr, ses, prx_timer_val(line), prx_cause_val(line));
        return;
    case SIP_INVITE:
        if (prx_sipreq_count(slot, PRX_REQ_SENT, SIP_INVITE) + prx_sipreq_count(slot, PRX_REQ_RCVD, SIP_INVITE) <= 1)
            tmr_start(svr, ses, prx_timer_val(line), prx_cause_val(line));
        return;
    default:
        if (line <= SIP_UPDATE && !prx_sipreq_count(slot, PRX_REQ_SENT, SIP_INVITE) &&
            !prx_sipreq_count(slot, PRX_REQ_RCVD, SIP_INVITE))
            tmr_start(svr, ses, prx_timer_val(line), prx_cause_val(line));
    }
}

extern "C" void prx_sipreq_set(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_slot *slot, u32 direction,
                               u32 line, const struct prx_cseq *cseq) {
    if (line >= SIP_ACK) {
        request_rule(svr, ses, slot, line);
        return;
    }
    u32 other = direction == PRX_REQ_SENT ? PRX_REQ_RCVD : PRX_REQ_SENT;
    u32 m = cseq->method;
    if ((m != SIP_BYE && m != SIP_CANCEL && m != SIP_INVITE && m != SIP_REGISTER) ||
        !prx_sipreq_get(slot, other, m, cseq))
        return;
    int acked = prx_sipreq_get(slot, other, SIP_ACK, NULL) != NULL;
    u32 cls = line / 100;
    switch (m) {
    case SIP_BYE:
    case SIP_CANCEL:
        if (line == 200 || line >= 400) {
            if (acked)
                tmr_start(svr, ses, PRX_HZ, prx_cause_val(m));
            else
                tmr_start(svr, ses, 9 * PRX_HZ, 3);
        }
        return;
    case SIP_INVITE:
        if (line == 100 || cls == 3)
            tmr_start(svr, ses, 66 * PRX_HZ, 6);
        else if ((line >= 180 && line <= 183) || cls == 2)
            tmr_remove(svr, ses);
        else if (cls == 4)
            tmr_start(svr, ses, acked ? PRX_HZ : 9 * PRX_HZ, acked ? 5 : 3);
        else if (cls >= 5)
            tmr_start(svr, ses, PRX_HZ, 6);
        return;
    case SIP_REGISTER:
        if (line == 100)
            tmr_start(svr, ses, 9 * PRX_HZ, 7);
        else if (line == 200 || line >= 400)
            tmr_start(svr, ses, PRX_HZ, 7);
        return;
    }
}

/* ---- one message ---- */

/* The message into the slot's list of direction, counted on stat: 1 when
 * first seen.  Without memory for a record it is counted, not kept. */
static int record_line(struct prx_msgstat *stat, struct prx_slot *slot, u32 direction, u32 line) {
    unsigned idx = prx_msgstat_index(line);
    struct prx_sipreq *r = prx_sipreq_get(slot, direction, line, _cseq);
    if (r) {
        trc_printf(4, "   ->: increment req line(%d)...\n\r", (int)line);
        r->repeat++;
        stat->repeat[idx]++;
        return 0;
    }
    trc_printf(4, "   ->: save line...\n\r");
    r = prx_sipreq_alloc(line, _cseq);
    if (r) prx_sipreq_add(slot, direction, r);
    stat->first[idx]++;
    return 1;
}

/* The timer rules, and for a session just made whose message armed none,
 * an idle timer, so that it ends. */
static void apply_timers(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_slot *slot, u32 direction,
                         u32 line, int made) {
    prx_sipreq_set(svr, ses, slot, direction, line, _cseq);
    if (made && !ses->timer) tmr_start(svr, ses, PRX_SES_IDLE, prx_cause_val(_cseq->method));
}

static inline int complete(void) { return _cid->len && _ftag->len && _cseq->method; }
static inline int any_value(void) { return _cid->len || _ftag->len || _cseq->method; }

static u32 scan(const struct prx_payload *pl) {
    u32 line = _sip_scan_code(pl, _cid, _ftag, _ttag, _cseq);
    trc_printf(1, "   ->: line=%d, name=%s\n\r", (int)line, _sip_string_req(line));
    return line;
}

/* A message without its values: the trace, and the result. */
static int no_tag(int result) {
    trc_printf(1, "   ->: no tag, _cid->len=%d, _ftag->len=%d, _cseq->method=%d\n\r", (int)_cid->len, (int)_ftag->len,
               (int)_cseq->method);
    return result;
}

static void trace_values(void) {
    trc_printf(2, "   ->: cid=%s[]\n\r", _cid->text);
    trc_printf(4, "   ->: ftag=%s[]\n\r", _ftag->text);
    if (_ttag->len) trc_printf(4, "   ->: ttag=%s[]\n\r", _ttag->text);
    trc_printf(1, "   ->: CSeq=%ld, method=%s[]\n\r", (long)_cseq->number,
               _cseq->method ? _sip_string_req(_cseq->method) : "");
}

static void trace_session_id(const struct prx_sipses *ses) {
    if (!(_trace_bit & (2 | 4 | 8))) trc_printf(1, "   ->: session id=%lu\n\r", (unsigned long)ses->number);
}

static int no_client_or_session(void) {
    trc_printf(1, "   ->: no client or session\n\r");
    return -6;
}

static void trace_time(const char *fmt) {
    if (!(_trace_bit & 4)) return;
    struct timeval tv;
    do_gettimeofday(&tv);
    trc_printf(4, fmt, (unsigned long)tv.tv_sec, (unsigned long)tv.tv_usec);
}

/* What one packet makes the path do. */
struct sig_state {
    int result;
    int taken;                      /* a registration took it */
    int direction;                  /* of the forward */
    struct prx_sipcli *cli;         /* the forward's client */
    struct prx_sipses *ses;
};

/* A new session of svr, begun by (or chosen for) cli: NULL without memory. */
static struct prx_sipses *new_session(struct prx_sigsvr *svr, struct prx_sipcli *cli) {
    struct prx_sipses *ses = prx_sipses_alloc(_cid, _ftag, _ttag);
    if (!ses) return NULL;
    ses->master.cli = cli;
    if (_cseq->method == SIP_REGISTER) {
        ses->flags |= PRX_SES_REGISTER;
    } else {
        prx_cli_count(&cli->c);
        prx_trace_usage(&cli->c);
    }
    prx_sipses_add(svr, ses);
    return ses;
}

/* A client's registration, SIP or else (from the SIP port to the SIP
 * port) H.323: one datagram registers one client. */
static int client_registration(struct sk_buff *skb, struct nf_ifh *h, u32 line, struct prx_sigsvr *svr,
                               const struct prx_payload *pl) {
    return proxy_sipcli_reg(skb, h, line, svr, pl) == 0 || (both_sip_ports(h) && proxy_tcpcli_reg(skb, h, pl) == 0)
               ? 0
               : -1;
}

/* Client to server. */
static void from_client(struct sig_state *st, struct sk_buff *skb, struct nf_ifh *h, struct prx_sigsvr *svr,
                        const struct prx_payload *pl) {
    trc_printf(1, "sip_cli: (len=%d), prot=%d, %08lx-%d -> %08lx-%d\n\r", pl->len, h->protocol,
               (unsigned long)h->saddr, h->sport, (unsigned long)h->daddr, h->dport);
    struct prx_sipcli *cli = prx_sipcli_target(svr, h->saddr, h->sport);
    if (!cli) {
        trc_printf(1, "   ->: check client registry2...\n\r");
        u32 line = _sip_scan_code(pl, _cid, _ftag, _ttag, _cseq);
        if (any_value()) {
            st->result = -3;
        } else if (client_registration(skb, h, line, svr, pl) == 0) {
            st->result = 1;
            st->taken = 1;
        }
        return;
    }
    u32 line = scan(pl);
    if (!complete()) {
        trc_printf(1, "   ->: check client registry1...\n\r");
        if (client_registration(skb, h, line, svr, pl) == 0) {
            st->taken = 1;
            return;
        }
        st->result = no_tag(-1);
        return;
    }
    trace_values();
    struct prx_sipses *ses = prx_search_session(svr, _cid, _ftag, _ttag);
    struct prx_slot *slot;
    int made = 0;
    if (ses) {
        if (ses->master.cli != cli && !ses->slave.cli) {
            ses->slave.cli = cli;
            trc_printf(4, "   ->: update slave cli\n\r");
            trc_printf(4, "   ->: ms_cli=%08lx, sl_cli=%08lx\n\r", (unsigned long)ses->master.cli->c.addr.ip,
                       (unsigned long)cli->c.addr.ip);
            trc_printf(4, "xxx_cli: %08lx-%d -> %08lx-%d\n\r", (unsigned long)h->saddr, h->sport,
                       (unsigned long)h->daddr, h->dport);
        }
        if (ses->master.cli == cli && ses->slave.cli == cli) {
            int request = line >= SIP_ACK;
            slot = request ? &ses->master : &ses->slave;
            trc_printf(2, request ? "   ->: cif=master, loop\n\r" : "   ->: cif=slave, loop\n\r");
        } else if (ses->master.cli == cli) {
            slot = &ses->master;
            trc_printf(2, "   ->: cif=master\n\r");
        } else {
            slot = &ses->slave;
            trc_printf(2, "   ->: cif=slave\n\r");
        }
    } else {
        if (_ttag->len) {
            trc_printf(1, "   ->: no session with to-tag, drop packet\n\r");
            st->result = -2;
            return;
        }
        trc_printf(2, "   ->: alloc new session\n\r");
        ses = new_session(svr, cli);
        if (!ses) {
            st->result = no_client_or_session();
            return;
        }
        slot = &ses->master;
        made = 1;
    }
    int first = record_line(&cli->stat, slot, PRX_REQ_SENT, line);
    apply_timers(svr, ses, slot, PRX_REQ_SENT, line, made);
    if (first && line == 200 && _cseq->method == SIP_INVITE) cli->c.answered++;
    trace_session_id(ses);
    st->result = 1;
    st->direction = 1;
    st->cli = cli;
    st->ses = ses;
}

/* The slot a server's message of a known session goes to. */
static struct prx_slot *server_slot(struct prx_sigsvr *svr, struct prx_sipses *ses, u32 line) {
    struct prx_sipreq *in_m = prx_sipreq_get(&ses->master, PRX_REQ_SENT, line, _cseq);
    struct prx_sipreq *in_s = ses->slave.cli ? prx_sipreq_get(&ses->slave, PRX_REQ_SENT, line, _cseq) : NULL;
    if (!in_m) {
        trc_printf(2, in_s ? "   ->: cif=master\n\r" : "   ->: cif=master, default2\n\r");
        struct prx_sipreq *again = prx_sipreq_get(&ses->master, PRX_REQ_RCVD, line, _cseq);
        if (again) trc_printf(2, "   ->: retry=%d\n\r", again->repeat);
        return &ses->master;
    }
    if (line == SIP_INVITE && !ses->slave.cli) {
        /* the client's INVITE comes back: the call loops to a second client */
        trc_printf(2, "   ->: get slave about loop invite...\n\r");
        struct prx_sipcli *slave = prx_sipcli_poll(svr);
        if (slave) {
            ses->slave.cli = slave;
            if (_cseq->method != SIP_REGISTER) {
                prx_cli_count(&slave->c);
                prx_trace_usage(&slave->c);
            }
        }
    }
    if (!ses->slave.cli) {
        trc_printf(2, "   ->: cif=master, default1\n\r");
        return &ses->master;
    }
    if (!in_s || in_s->repeat < in_m->repeat) {
        trc_printf(2, in_s ? "   ->: cif=slave, by count\n\r" : "   ->: cif=slave\n\r");
        return &ses->slave;
    }
    if (in_m->repeat < in_s->repeat) {
        trc_printf(2, "   ->: cif=master, by count\n\r");
        return &ses->master;
    }
    trc_printf(2, "   ->: cif=slave\n\r");
    return &ses->slave;
}

/* Server to client. */
static void from_server(struct sig_state *st, struct sk_buff *skb, struct nf_ifh *h, struct prx_sigsvr *svr,
                        const struct prx_payload *pl) {
    trc_printf(1, "sip_svr: (len=%d), prot=%d, %08lx-%d -> %08lx-%d\n\r", pl->len, h->protocol,
               (unsigned long)h->saddr, h->sport, (unsigned long)h->daddr, h->dport);
    trc_printf(1, "sip_svr: dev=%08lx, hooknum=%d(%s)\n\r", (unsigned long)(uintptr_t)skb->dev, (int)h->hooknum,
               h->hooknum == NF_IP_POST_ROUTING ? "post" : "pre");
    u32 line = scan(pl);
    if (!complete()) {
        st->result = no_tag(-4);
        return;
    }
    trace_values();
    struct prx_sipses *ses = prx_search_session(svr, _cid, _ftag, _ttag);
    struct prx_slot *slot;
    int made = 0;
    if (!ses) {
        if (_ttag->len) {
            trc_printf(1, "   ->: no session with to-tag, drop packet\n\r");
            st->result = -5;
            return;
        }
        struct prx_sipcli *cli = prx_sipcli_poll(svr);
        ses = cli ? new_session(svr, cli) : NULL;
        if (!ses) {
            st->result = no_client_or_session();
            return;
        }
        trc_printf(2, "   ->: alloc new session, ip=%08lx\n\r", (unsigned long)cli->c.addr.ip);
        trc_printf(2, "   ->: cif=master\n\r");
        slot = &ses->master;
        made = 1;
    } else {
        slot = server_slot(svr, ses, line);
    }
    struct prx_sipcli *dest = slot->cli;
    int first = record_line(&svr->stat, slot, PRX_REQ_RCVD, line);
    apply_timers(svr, ses, slot, PRX_REQ_RCVD, line, made);
    if (first && line / 100 == 2 && _cseq->method == SIP_INVITE) dest->c.answered++;
    trace_session_id(ses);
    trc_printf(1, "   ->: fwd, %08lx-%d -> %08lx-%d\n\r", (unsigned long)h->saddr, h->sport,
               (unsigned long)dest->c.addr.ip, dest->c.addr.port);
    st->result = 2;
    st->direction = 2;
    st->cli = dest;
    st->ses = ses;
}

/* The registrations of the other proxies, from the SIP port to the SIP
 * port: 0 when one took the datagram. */
static int other_registrations(struct sk_buff *skb, struct nf_ifh *h, const struct prx_payload *pl) {
    return proxy_medcli_reg(skb, h, pl) == 0 || prx_open_hwaddr(skb, h, pl) == 0 || proxy_tcpcli_reg(skb, h, pl) == 0
               ? 0
               : -1;
}

extern "C" int prx_fwd_sigudp(struct sk_buff *skb, struct prx_sigsvr *svr, struct prx_sipcli *cli, int direction) {
    struct if_node n;
    memset(&n, 0, sizeof n);
    n.mode = NODE_DEV_ETH0;
    n.learn.protocol = svr->protocol;
    n.learn.ip = svr->addr.ip;
    n.learn.port = svr->addr.port;
    if (direction == 1) {
        n.first = _proxy_sighd.own;
        n.first.port = cli->c.addr.port;
        n.second = svr->addr;
        n.learn.kind = PRX_LEARN_SERVER;
    } else {
        n.first = svr->addr;
        n.first.mac_len = _proxy_sighd.own.mac_len;
        memcpy(n.first.mac, _proxy_sighd.own.mac, sizeof n.first.mac);
        n.second = cli->c.addr;
        n.learn.kind = PRX_LEARN_CLIENT;
        n.learn.cli_ip = cli->c.addr.ip;
        n.learn.cli_port = cli->c.addr.port;
    }
    int had = n.second.mac_len;
    int r = if_forward_ip_packet(skb, &n);
    if (r == 0 && !had && n.second.mac_len) prx_learn_hwaddr(&n.learn, n.second.mac);
    return r;
}

/* A datagram the RAS relay sent on is released here, unless reassembled
 * (the hook drops that one). */
static int ras_result(struct sk_buff *skb, int r) {
    if (r == 0 && !skb_shinfo(skb)->frag_list) kfree_skb(skb);
    return r;
}

static int signal_udp(struct sk_buff *skb, struct nf_ifh *h) {
    if (_proxy_sighd.magic != PRX_MAGIC_SIGP) return -99;
    struct prx_payload pl;
    if (skb_shinfo(skb)->frag_list || h->head_plen < h->plen) {
        if (frg_get_buf(&_prx_frg_buf, skb, IPPROTO_UDP)) return -100;
        pl.text = (const char *)_prx_frg_buf.data;
        pl.len = _prx_frg_buf.length;
    } else {
        pl.text = (const char *)h->payload;
        pl.len = h->plen;
    }
    /* what arrives damaged is no message; what the board sends is its own */
    if (h->hooknum == NF_IP_PRE_ROUTING && !xxx_udp_valid(skb, pl.text, pl.len)) return -100;

    struct sig_state st = {0, 0, 0, NULL, NULL};
    struct prx_sigsvr *svr = prx_sigsvr_target(h->protocol, h->daddr, h->dport);
    if (svr) {
        trace_time("<st-%lu:%lu>\n\r");
        if (svr->flags & PRX_SVR_H323) {
            st.result = proxy_sigin_ras(skb, h, svr, 1);
            trace_time("[et-%lu:%lu]\n\r");
            return ras_result(skb, st.result);
        }
        from_client(&st, skb, h, svr, &pl);
    }
    if (!svr || (st.result == 0 && !st.cli)) {
        struct prx_sigsvr *from = prx_sigsvr_target(h->protocol, h->saddr, h->sport);
        if (from) {
            svr = from;
            trace_time("<st-%lu:%lu>\n\r");
            if (svr->flags & PRX_SVR_H323) {
                st.result = proxy_sigin_ras(skb, h, svr, 2);
                trace_time("[et-%lu:%lu]\n\r");
                return ras_result(skb, st.result);
            }
            from_server(&st, skb, h, svr, &pl);
        }
    }
    if (!svr || st.result <= 0 || !st.cli || !st.ses) {
        if (!both_sip_ports(h)) {
            if (st.result <= 0 && st.result != -6) st.result = -100;
        } else if (!st.taken && other_registrations(skb, h, &pl) == 0) {  /* one datagram, one registration */
            st.result = 0;
            st.taken = 1;
        }
        if (st.result == 0 && !st.taken) st.result = -100;
        if (st.result == 0) {
            if (!skb_shinfo(skb)->frag_list) kfree_skb(skb);   /* a reassembled one the hook drops */
            return 0;
        }
    }
    if (svr && st.result > 0 && st.cli && st.ses) {
        if (st.cli->c.addr.ip == _proxy_sighd.own.ip) {
            st.result = 1;
        } else {
            prx_fwd_sigudp(skb, svr, st.cli, st.direction);
            st.result = 0;
        }
    }
    trace_time("[et-%lu:%lu]\n\r");
    return st.result;
}

extern "C" int proxy_signal_udp(struct sk_buff *skb, struct nf_ifh *ifh) { return prx_masked(signal_udp, skb, ifh); }
