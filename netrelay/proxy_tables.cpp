/*
 * netrelay: the tables of the proxies (servers, clients, capacity
 * records, SIP sessions with their requests and timers, H.323 clients and
 * TCP sessions, signal-forward rows, media clients and the IP-to-MAC
 * cache), the choice of a client for a server's request, and the two
 * ends of a session's life that the packet paths, the expiry thread and
 * the commands share.  The family rules are in proxy.h.
 *
 * Sessions spread over 512 buckets per server by their Call-ID's hash,
 * computed once by the scanner, so that a packet's search touches one
 * short list; everything else is few and walked in order.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>

#include "netrelay/proxy.h"

extern "C" {
struct prx_sighd _proxy_sighd = {0, 0, LIST_HEAD_INIT(_proxy_sighd.servers), {}};
struct prx_medhd _proxy_medhd = {0, {}, 0, LIST_HEAD_INIT(_proxy_medhd.clients), {},
                                 LIST_HEAD_INIT(_proxy_medhd.hwaddrs)};
LIST_HEAD(_proxy_sigcap);
LIST_HEAD(_proxy_sigfwd);
struct list_head *_proxy_tcpunknown;
u32 _sip_ses_id;
u32 _tcp_ses_id;
}

/* ---- the family shape, over any record linked by its `link` ---- */

static int listed(const struct list_head *head, const struct list_head *item) {
    for (const struct list_head *p = head->next; p != head; p = p->next)
        if (p == item) return 1;
    return 0;
}

static struct list_head *nth(struct list_head *head, int n) {
    if (n < 0) return NULL;
    struct list_head *p;
    list_for_each(p, head) if (n-- == 0) return p;
    return NULL;
}

template <typename T> static T *fam_add(struct list_head *head, T *rec, u32 *count = NULL) {
    if (!rec || listed(head, &rec->link)) return NULL;
    list_add_tail(&rec->link, head);
    if (count) ++*count;
    return rec;
}

template <typename T> static T *fam_del(struct list_head *head, T *rec, u32 *count = NULL) {
    if (!rec || !listed(head, &rec->link)) return NULL;
    list_del(&rec->link);
    if (count) --*count;
    return rec;
}

template <typename T> static T *fam_index(struct list_head *head, int n) {
    struct list_head *p = nth(head, n);
    return p ? list_entry(p, T, link) : NULL;
}

template <typename T> static void free_rec(T *rec) { kfree(rec); }

/* n-th unlinked and returned, or everything freed by drop */
template <typename T>
static T *fam_release(struct list_head *head, int n, u32 *count, void (*drop)(T *)) {
    struct list_head *p = nth(head, n);
    if (p) {
        list_del(p);
        if (count) --*count;
        return list_entry(p, T, link);
    }
    while (!list_empty(head)) {
        T *rec = list_entry(head->next, T, link);
        list_del(&rec->link);
        drop(rec);
    }
    if (count) *count = 0;
    return NULL;
}

void prx_tables_init(void) {
    memset(&_proxy_sighd, 0, sizeof(_proxy_sighd));
    INIT_LIST_HEAD(&_proxy_sighd.servers);
    memset(&_proxy_medhd, 0, sizeof(_proxy_medhd));
    INIT_LIST_HEAD(&_proxy_medhd.clients);
    INIT_LIST_HEAD(&_proxy_medhd.hwaddrs);
    INIT_LIST_HEAD(&_proxy_sigcap);
    INIT_LIST_HEAD(&_proxy_sigfwd);
    _sip_ses_id = 0;
}

/* ---- servers ---- */

void prx_sigsvr_free(struct prx_sigsvr *svr) {
    prx_sipcli_release(svr, -1);
    prx_sipses_release(svr);
    kfree(svr);
}

struct prx_sigsvr *prx_sigsvr_add(struct prx_sigsvr *svr) {
    return fam_add(&_proxy_sighd.servers, svr, &_proxy_sighd.nsvr);
}

struct prx_sigsvr *prx_sigsvr_del(struct prx_sigsvr *svr) {
    return fam_del(&_proxy_sighd.servers, svr, &_proxy_sighd.nsvr);
}

struct prx_sigsvr *prx_sigsvr_index(int n) { return fam_index<struct prx_sigsvr>(&_proxy_sighd.servers, n); }

struct prx_sigsvr *prx_sigsvr_target(u8 protocol, u32 ip, u16 port) {
    struct prx_sigsvr *s;
    list_for_each_entry(s, &_proxy_sighd.servers, link) {
        if (s->protocol == protocol && (!ip || s->addr.ip == ip) && (!port || s->addr.port == port)) return s;
    }
    return NULL;
}

struct prx_sigsvr *prx_sigsvr_release(int n) {
    return fam_release(&_proxy_sighd.servers, n, &_proxy_sighd.nsvr, prx_sigsvr_free);
}

/* ---- capacity records ---- */

struct prx_sigcap *prx_sigcap_alloc(u32 ip, u16 max) {
    struct prx_sigcap *cap = (struct prx_sigcap *)kmalloc(sizeof(*cap), GFP_ATOMIC);
    if (!cap) return NULL;
    memset(cap, 0, sizeof(*cap));
    cap->ip = ip;
    cap->max = max;
    return cap;
}

struct prx_sigcap *prx_sigcap_add(struct prx_sigcap *cap) { return fam_add(&_proxy_sigcap, cap); }
struct prx_sigcap *prx_sigcap_del(struct prx_sigcap *cap) { return fam_del(&_proxy_sigcap, cap); }
struct prx_sigcap *prx_sigcap_index(int n) { return fam_index<struct prx_sigcap>(&_proxy_sigcap, n); }

struct prx_sigcap *prx_sigcap_target(u32 ip) {
    struct prx_sigcap *c;
    list_for_each_entry(c, &_proxy_sigcap, link) {
        if (c->ip == ip) return c;
    }
    return NULL;
}

struct prx_sigcap *prx_sigcap_release(int n) {
    return fam_release<struct prx_sigcap>(&_proxy_sigcap, n, NULL, free_rec<struct prx_sigcap>);
}

int cap_sig_capport(const struct prx_sigcap *cap, u8 protocol, u16 port) {
    const struct prx_portset *set = protocol == IPPROTO_TCP ? &cap->tcp : &cap->udp;
    if (port == set->port) return 1;
    for (int i = 0; i < set->nrange && i < 2; i++)
        if (port >= set->start[i] && port <= set->end[i]) return 1;
    return 0;
}

int cap_sig_port(u8 protocol, u16 port) {
    struct prx_sigcap *c;
    list_for_each_entry(c, &_proxy_sigcap, link) {
        if (cap_sig_capport(c, protocol, port)) return 1;
    }
    return 0;
}

/* ---- clients, SIP and H.323 alike ---- */

#define CLI_OF(ptr) ((ptr) ? &(ptr)->c : NULL)

static struct prx_cli *cli_add(struct prx_sigsvr *svr, struct prx_cli *cli) {
    return fam_add(&svr->clients, cli, &svr->ncli);
}

static struct prx_cli *cli_del(struct prx_sigsvr *svr, struct prx_cli *cli) {
    return fam_del(&svr->clients, cli, &svr->ncli);
}

/* Stable selection sort in place: the least order (unsigned) not yet
 * placed moves to the end of the placed run, the earliest on a tie; the
 * clients without order stay behind in their order. */
static void cli_sort(struct prx_sigsvr *svr) {
    struct list_head *placed = &svr->clients;  /* last placed client, or the head */
    for (;;) {
        struct prx_cli *least = NULL, *c;
        for (struct list_head *p = placed->next; p != &svr->clients; p = p->next) {
            c = list_entry(p, struct prx_cli, link);
            if (c->order != -1 && (!least || (u32)c->order < (u32)least->order)) least = c;
        }
        if (!least) return;
        if (&least->link != placed->next) {
            list_del(&least->link);
            list_add(&least->link, placed);
        }
        placed = &least->link;
    }
}

static u32 cli_weight(const struct prx_cli *c) { return prx_loadval(c->cap->active, c->cap->max, PRX_LOAD_DIGITS); }

static void cli_trace(const char *what, const struct prx_cli *c, u32 w) {
    trc_printf(4, "   ->: %scli[%08lx, weight=%u(%d/%d)]\n\r", what, (unsigned long)c->addr.ip, w, c->cap->active,
               c->cap->max);
}

/* A client that may take calls and whose address is not blocked: in
 * "FF" the first with free capacity, else (and in "FF" meanwhile) the
 * least weight, the later on a tie, a weight of 0 ending the search.
 * None qualifying: the first client. */
static struct prx_cli *cli_poll(struct prx_sigsvr *svr) {
    if (list_empty(&svr->clients)) return NULL;
    struct prx_cli *c, *best = NULL;
    u32 least = 0;
    list_for_each_entry(c, &svr->clients, link) {
        if (!(c->direction & PRX_DIR_RX) || (c->cap->flags & PRX_CAP_BLOCKED)) continue;
        if ((svr->flags & PRX_SVR_FF) && c->cap->active < c->cap->max) {
            best = c;
            break;
        }
        u32 w = cli_weight(c);
        cli_trace("", c, w);
        if (!best || w <= least) {
            best = c;
            least = w;
        }
        if (w == 0) break;
    }
    if (!best) {
        best = list_entry(svr->clients.next, struct prx_cli, link);
        cli_trace("null ", best, cli_weight(best));
    }
    cli_trace("final ", best, cli_weight(best));
    return best;
}

void prx_cli_count(struct prx_cli *cli) {
    cli->busy++;
    cli->served++;
    if (cli->busy > cli->peak) cli->peak = cli->busy;
    struct prx_sigcap *cap = cli->cap;
    cap->active++;
    cap->served++;
    if (cap->active > cap->peak) cap->peak = cap->active;
}

void prx_cli_uncount(struct prx_cli *cli) {
    if (cli->busy) cli->busy--;
    if (cli->cap && cli->cap->active) cli->cap->active--;
}

struct prx_sipcli *prx_sipcli_add(struct prx_sigsvr *svr, struct prx_sipcli *cli) {
    return cli_add(svr, CLI_OF(cli)) ? cli : NULL;
}

struct prx_sipcli *prx_sipcli_del(struct prx_sigsvr *svr, struct prx_sipcli *cli) {
    return cli_del(svr, CLI_OF(cli)) ? cli : NULL;
}

struct prx_sipcli *prx_sipcli_target(struct prx_sigsvr *svr, u32 ip, u16 port) {
    struct prx_cli *c;
    list_for_each_entry(c, &svr->clients, link) {
        if (c->addr.ip == ip && c->addr.port == port) return container_of(c, struct prx_sipcli, c);
    }
    return NULL;
}

struct prx_sipcli *prx_sipcli_release(struct prx_sigsvr *svr, int n) {
    struct prx_cli *c = fam_release<struct prx_cli>(&svr->clients, n, &svr->ncli, free_rec<struct prx_cli>);
    return c ? container_of(c, struct prx_sipcli, c) : NULL;
}

void prx_sipcli_sort(struct prx_sigsvr *svr) { cli_sort(svr); }

struct prx_sipcli *prx_sipcli_poll(struct prx_sigsvr *svr) {
    struct prx_cli *c = cli_poll(svr);
    return c ? container_of(c, struct prx_sipcli, c) : NULL;
}

struct prx_tcpcli *prx_tcpcli_add(struct prx_sigsvr *svr, struct prx_tcpcli *cli) {
    return cli_add(svr, CLI_OF(cli)) ? cli : NULL;
}

struct prx_tcpcli *prx_tcpcli_del(struct prx_sigsvr *svr, struct prx_tcpcli *cli) {
    return cli_del(svr, CLI_OF(cli)) ? cli : NULL;
}

struct prx_tcpcli *prx_tcpcli_index(struct prx_sigsvr *svr, int n) {
    struct prx_cli *c = fam_index<struct prx_cli>(&svr->clients, n);
    return c ? container_of(c, struct prx_tcpcli, c) : NULL;
}

static inline int in_range(const struct prx_range *r, u16 port) { return port >= r->start && port <= r->end; }

int prx_tcpcli_callport(const struct prx_tcpcli *cli, u16 port) {
    return port == cli->c.addr.port || in_range(&cli->q931, port);
}

static int tcpcli_owns(const struct prx_tcpcli *cli, u8 protocol, u16 port) {
    if (port == 0) return 1;
    if (protocol == IPPROTO_TCP) return prx_tcpcli_callport(cli, port) || in_range(&cli->h245, port);
    if (protocol == IPPROTO_UDP) return in_range(&cli->ras, port);
    return 0;
}

struct prx_tcpcli *prx_tcpcli_target(struct prx_sigsvr *svr, u8 protocol, u32 ip, u16 port) {
    struct prx_cli *c;
    list_for_each_entry(c, &svr->clients, link) {
        struct prx_tcpcli *t = container_of(c, struct prx_tcpcli, c);
        if ((!ip || c->addr.ip == ip) && tcpcli_owns(t, protocol, port)) return t;
    }
    return NULL;
}

void prx_tcpcli_sort(struct prx_sigsvr *svr) { cli_sort(svr); }

struct prx_tcpcli *prx_tcpcli_poll(struct prx_sigsvr *svr) {
    struct prx_cli *c = cli_poll(svr);
    return c ? container_of(c, struct prx_tcpcli, c) : NULL;
}

/* ---- requests ---- */

static inline struct list_head *req_list(struct prx_slot *slot, u32 direction) {
    return direction == PRX_REQ_RCVD ? &slot->rcvd : &slot->sent;
}

struct prx_sipreq *prx_sipreq_alloc(u32 line, const struct prx_cseq *cseq) {
    struct prx_sipreq *r = (struct prx_sipreq *)kmalloc(sizeof(*r), GFP_ATOMIC);
    if (!r) return NULL;
    memset(r, 0, sizeof(*r));
    r->line = line;
    r->repeat = 1;
    r->cseq = cseq->number;
    r->method = cseq->method;
    return r;
}

struct prx_sipreq *prx_sipreq_add(struct prx_slot *slot, u32 direction, struct prx_sipreq *req) {
    return fam_add(req_list(slot, direction), req);
}

struct prx_sipreq *prx_sipreq_get(struct prx_slot *slot, u32 direction, u32 line, const struct prx_cseq *cseq) {
    struct prx_sipreq *r;
    list_for_each_entry(r, req_list(slot, direction), link) {
        if (r->line == line && (!cseq || (r->cseq == cseq->number && r->method == cseq->method))) return r;
    }
    return NULL;
}

struct prx_sipreq *prx_sipreq_getmethod(struct prx_slot *slot, u32 direction, u32 line, u32 method) {
    struct prx_sipreq *r;
    list_for_each_entry(r, req_list(slot, direction), link) {
        if (r->line == line && r->method == method) return r;
    }
    return NULL;
}

int prx_sipreq_count(struct prx_slot *slot, u32 direction, u32 line) {
    int n = 0;
    struct prx_sipreq *r;
    list_for_each_entry(r, req_list(slot, direction), link) n += r->line == line;
    return n;
}

static void req_free_all(struct list_head *head) {
    fam_release<struct prx_sipreq>(head, -1, NULL, free_rec<struct prx_sipreq>);
}

/* ---- SIP sessions ---- */

/* A value too long for a session is kept as absent (the scanner never
 * hands one over). */
static void sipval_copy(struct prx_sipval *dst, const struct prx_sipval *src) {
    u32 len = src->len <= PRX_SIPVAL_MAX ? src->len : 0;
    dst->hash = src->hash;
    dst->len = len;
    memcpy(dst->text, src->text, len);
    dst->text[len] = 0;
}

static void slot_init(struct prx_slot *slot) {
    slot->cli = NULL;
    INIT_LIST_HEAD(&slot->sent);
    INIT_LIST_HEAD(&slot->rcvd);
}

static inline struct list_head *bucket_of(struct prx_sigsvr *svr, const struct prx_sipses *ses) {
    return &svr->buckets[ses->cid.hash % PRX_BUCKETS];
}

struct prx_sipses *prx_sipses_alloc(const struct prx_sipval *cid, const struct prx_sipval *ftag,
                                    const struct prx_sipval *ttag) {
    struct prx_sipses *s = (struct prx_sipses *)kmalloc(sizeof(*s), GFP_ATOMIC);
    if (!s) return NULL;
    memset(s, 0, sizeof(*s));
    prx_getrtc(&s->start);
    s->number = _sip_ses_id++;
    sipval_copy(&s->cid, cid);
    sipval_copy(&s->ftag, ftag);
    sipval_copy(&s->ttag, ttag);
    s->flags = (s->cid.len ? PRX_SES_CID : 0) | (s->ftag.len ? PRX_SES_FTAG : 0) | (s->ttag.len ? PRX_SES_TTAG : 0);
    slot_init(&s->master);
    slot_init(&s->slave);
    return s;
}

void prx_sipses_free(struct prx_sipses *ses) {
    req_free_all(&ses->master.sent);
    req_free_all(&ses->master.rcvd);
    req_free_all(&ses->slave.sent);
    req_free_all(&ses->slave.rcvd);
    kfree(ses);
}

struct prx_sipses *prx_sipses_add(struct prx_sigsvr *svr, struct prx_sipses *ses) {
    return ses ? fam_add(bucket_of(svr, ses), ses, &svr->nses) : NULL;
}

struct prx_sipses *prx_sipses_del(struct prx_sigsvr *svr, struct prx_sipses *ses) {
    return ses ? fam_del(bucket_of(svr, ses), ses, &svr->nses) : NULL;
}

struct prx_sipses *prx_sipses_search(struct prx_sigsvr *svr, struct prx_sipses *ses) {
    return ses && listed(bucket_of(svr, ses), &ses->link) ? ses : NULL;
}

struct prx_sipses *prx_sipses_index(struct prx_sigsvr *svr, int n) {
    if (n < 0) return NULL;
    for (int b = 0; b < PRX_BUCKETS; b++) {
        struct list_head *p;
        list_for_each(p, &svr->buckets[b]) if (n-- == 0) return list_entry(p, struct prx_sipses, link);
    }
    return NULL;
}

static inline int same_text(const struct prx_sipval *a, const struct prx_sipval *b) {
    return a->len == b->len && memcmp(a->text, b->text, a->len) == 0;
}

struct prx_sipses *prx_sipses_cid(struct prx_sigsvr *svr, const struct prx_sipval *cid,
                                  const struct prx_sipval *taga, const struct prx_sipval *tagb) {
    u32 want = (cid->len ? PRX_SES_CID : 0) | (taga && taga->len ? PRX_SES_FTAG : 0) |
               (tagb && tagb->len ? PRX_SES_TTAG : 0);
    struct prx_sipses *s;
    list_for_each_entry(s, &svr->buckets[cid->hash % PRX_BUCKETS], link) {
        if ((s->flags & want) != want) continue;
        if ((want & PRX_SES_CID) && (s->cid.hash != cid->hash || !same_text(&s->cid, cid))) continue;
        if ((want & PRX_SES_FTAG) && !same_text(&s->ftag, taga)) continue;
        if ((want & PRX_SES_TTAG) && !same_text(&s->ttag, tagb)) continue;
        return s;
    }
    return NULL;
}

void prx_sipses_update(struct prx_sipses *ses, const struct prx_sipval *tag) {
    sipval_copy(&ses->ttag, tag);
    if (ses->ttag.len) ses->flags |= PRX_SES_TTAG;
}

void prx_sipses_release(struct prx_sigsvr *svr) {
    prx_sestmr_release(svr, -1);
    for (int b = 0; b < PRX_BUCKETS; b++)
        fam_release<struct prx_sipses>(&svr->buckets[b], -1, NULL, prx_sipses_free);
    svr->nses = 0;
}

static void timer_drop(struct prx_sigsvr *svr, struct prx_sestmr **tmr) {
    if (!*tmr) return;
    prx_sestmr_del(svr, *tmr);
    kfree(*tmr);
    *tmr = NULL;
}

void prx_sipses_close(struct prx_sigsvr *svr, struct prx_sipses *ses) {
    prx_sipses_del(svr, ses);
    timer_drop(svr, &ses->timer);
    if (!(ses->flags & PRX_SES_REGISTER)) {
        if (ses->master.cli) prx_cli_uncount(&ses->master.cli->c);
        if (ses->slave.cli) prx_cli_uncount(&ses->slave.cli->c);
    }
    prx_sipses_free(ses);
}

/* ---- session timers ---- */

struct prx_sestmr *prx_sestmr_alloc(void *session) {
    struct prx_sestmr *t = (struct prx_sestmr *)kmalloc(sizeof(*t), GFP_ATOMIC);
    if (!t) return NULL;
    memset(t, 0, sizeof(*t));
    t->session = session;
    return t;
}

struct prx_sestmr *prx_sestmr_add(struct prx_sigsvr *svr, struct prx_sestmr *tmr) { return fam_add(&svr->timers, tmr); }
struct prx_sestmr *prx_sestmr_del(struct prx_sigsvr *svr, struct prx_sestmr *tmr) { return fam_del(&svr->timers, tmr); }

struct prx_sestmr *prx_sestmr_index(struct prx_sigsvr *svr, int n) {
    return fam_index<struct prx_sestmr>(&svr->timers, n);
}

struct prx_sestmr *prx_sestmr_release(struct prx_sigsvr *svr, int n) {
    return fam_release<struct prx_sestmr>(&svr->timers, n, NULL, free_rec<struct prx_sestmr>);
}

/* ---- TCP sessions ---- */

/* Bob Jenkins' 96-bit mix (of his lookup2 hash) */
u32 prx_tcpses_hash(u32 rip, u16 rport, u16 lport) {
    u32 a = rip + 0x9E3779B9u, b = (u32)rport + 0x9E3779B9u, c = (u32)lport + (rip & 0xFF);
    a = (a - b - c) ^ (c >> 13);
    b = (b - c - a) ^ (a << 8);
    c = (c - a - b) ^ (b >> 13);
    a = (a - b - c) ^ (c >> 12);
    b = (b - c - a) ^ (a << 16);
    c = (c - a - b) ^ (b >> 5);
    a = (a - b - c) ^ (c >> 3);
    b = (b - c - a) ^ (a << 10);
    c = (c - a - b) ^ (b >> 15);
    return c & (PRX_BUCKETS - 1);
}

struct prx_tcpses *prx_tcpses_alloc(u32 rip, u16 rport, u32 lip, u16 lport) {
    struct prx_tcpses *s = (struct prx_tcpses *)kmalloc(sizeof(*s), GFP_ATOMIC);
    if (!s) return NULL;
    memset(s, 0, sizeof(*s));
    prx_getrtc(&s->start);
    s->number = _tcp_ses_id++;
    s->remote.ip = rip;
    s->remote.port = rport;
    s->local.ip = lip;
    s->local.port = lport;
    s->bucket = prx_tcpses_hash(rip, rport, lport);
    return s;
}

struct prx_tcpses *prx_tcpses_add(struct prx_tcpses *ses) {
    return _proxy_tcpunknown && ses ? fam_add(&_proxy_tcpunknown[ses->bucket % PRX_BUCKETS], ses) : NULL;
}

struct prx_tcpses *prx_tcpses_del(struct prx_tcpses *ses) {
    return _proxy_tcpunknown && ses ? fam_del(&_proxy_tcpunknown[ses->bucket % PRX_BUCKETS], ses) : NULL;
}

struct prx_tcpses *prx_tcpses_target(u32 rip, u16 rport, u32 lip, u16 lport) {
    if (!_proxy_tcpunknown) return NULL;
    struct prx_tcpses *s;
    list_for_each_entry(s, &_proxy_tcpunknown[prx_tcpses_hash(rip, rport, lport)], link) {
        if (s->remote.ip == rip && s->remote.port == rport && s->local.port == lport && (!lip || s->local.ip == lip))
            return s;
    }
    return NULL;
}

struct prx_tcpses *prx_tcpses_index(int n) {
    if (!_proxy_tcpunknown || n < 0) return NULL;
    for (int b = 0; b < PRX_BUCKETS; b++) {
        struct list_head *p;
        list_for_each(p, &_proxy_tcpunknown[b]) if (n-- == 0) return list_entry(p, struct prx_tcpses, link);
    }
    return NULL;
}

struct prx_tcpcli *prx_tcpses_other(const struct prx_tcpses *ses) {
    if (!prx_sigcap_target(ses->remote.ip)) return NULL;
    struct prx_sigsvr *svr;
    list_for_each_entry(svr, &_proxy_sighd.servers, link) {
        if (!(svr->flags & PRX_SVR_H323)) continue;
        struct prx_tcpcli *c = prx_tcpcli_target(svr, IPPROTO_TCP, ses->remote.ip, ses->remote.port);
        if (c) return c;
    }
    return NULL;
}

void prx_tcpses_uncount(struct prx_tcpses *ses) {
    if ((ses->flags & PRX_TCP_RELEASED) || !ses->client || !prx_tcpcli_callport(ses->client, ses->local.port)) return;
    ses->flags |= PRX_TCP_RELEASED;
    prx_cli_uncount(&ses->client->c);
    struct prx_tcpcli *other = prx_tcpses_other(ses);
    if (other) prx_cli_uncount(&other->c);
}

void prx_tcpses_retire(struct prx_tcpses *ses) {
    prx_tcpses_del(ses);
    if (ses->server) timer_drop(ses->server, &ses->timer);
    prx_tcpses_uncount(ses);
    kfree(ses);
}

/* ---- signal-forward rows ---- */

struct prx_sigfwd *prx_sigfwd_add(struct prx_sigfwd *row) { return fam_add(&_proxy_sigfwd, row); }
struct prx_sigfwd *prx_sigfwd_del(struct prx_sigfwd *row) { return fam_del(&_proxy_sigfwd, row); }
struct prx_sigfwd *prx_sigfwd_index(int n) { return fam_index<struct prx_sigfwd>(&_proxy_sigfwd, n); }

struct prx_sigfwd *prx_sigfwd_release(int n) {
    return fam_release<struct prx_sigfwd>(&_proxy_sigfwd, n, NULL, free_rec<struct prx_sigfwd>);
}

struct prx_sigfwd *prx_sigfwd_target(u8 protocol, u32 ip, u16 port) {
    struct prx_sigfwd *r;
    list_for_each_entry(r, &_proxy_sigfwd, link) {
        if (r->protocol == protocol && r->ip == ip && port >= r->start && port <= r->end) return r;
    }
    return NULL;
}

/* ---- media clients and the IP-to-MAC cache ---- */

struct prx_medcli *prx_medcli_alloc(u16 start, u16 end, gfp_t gfp) {
    if (end < start) return NULL;
    struct prx_medcli *m = (struct prx_medcli *)kmalloc(sizeof(*m), gfp);
    if (!m) return NULL;
    memset(m, 0, sizeof(*m));
    m->cnt = (struct prx_medcnt *)kcalloc((size_t)(end - start) + 1, sizeof(*m->cnt), gfp);
    if (!m->cnt) {
        kfree(m);
        return NULL;
    }
    m->start = start;
    m->end = end;
    return m;
}

void prx_medcli_free(struct prx_medcli *cli) {
    kfree(cli->cnt);
    kfree(cli);
}

struct prx_medcnt *prx_medcli_slot(struct prx_medcli *cli, u16 port) {
    return port >= cli->start && port <= cli->end ? &cli->cnt[port - cli->start] : NULL;
}

struct prx_medcli *prx_medcli_add(struct prx_medcli *cli) {
    return fam_add(&_proxy_medhd.clients, cli, &_proxy_medhd.ncli);
}

struct prx_medcli *prx_medcli_del(struct prx_medcli *cli) {
    return fam_del(&_proxy_medhd.clients, cli, &_proxy_medhd.ncli);
}

struct prx_medcli *prx_medcli_target(u32 ip, u16 port) {
    struct prx_medcli *m;
    list_for_each_entry(m, &_proxy_medhd.clients, link) {
        if ((!ip || m->addr.ip == ip) && port >= m->start && port <= m->end) return m;
    }
    return NULL;
}

struct prx_medcli *prx_medcli_index(int n) { return fam_index<struct prx_medcli>(&_proxy_medhd.clients, n); }

void prx_medcli_release(void) { fam_release(&_proxy_medhd.clients, -1, &_proxy_medhd.ncli, prx_medcli_free); }

struct prx_medhw *prx_medhw_add(struct prx_medhw *hw) { return fam_add(&_proxy_medhd.hwaddrs, hw); }
struct prx_medhw *prx_medhw_del(struct prx_medhw *hw) { return fam_del(&_proxy_medhd.hwaddrs, hw); }

struct prx_medhw *prx_medhw_target(u32 ip) {
    struct prx_medhw *h;
    list_for_each_entry(h, &_proxy_medhd.hwaddrs, link) {
        if (h->addr.ip == ip) return h;
    }
    return NULL;
}

void prx_medhw_release(void) {
    fam_release<struct prx_medhw>(&_proxy_medhd.hwaddrs, -1, NULL, free_rec<struct prx_medhw>);
}
