/*
 * netrelay: the proxies' two text files, /proc/driver/proxy_info (a
 * written command word selects a report the next reads return) and
 * /proc/driver/proxy_trace (the lines traced while the mask allowed).
 *
 * Both are fed by a text buffer: a stream of 4 KB chunks, appended to at
 * the last chunk and drained from the first, that exists only while text
 * is pending.  Lines are appended with interrupts masked from every
 * context, so nothing here waits; the trace buffer is capped, since the
 * packet path traces whether or not anyone reads, and the memory it would
 * take is the atomic memory the relay itself needs.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "netrelay/proxy.h"

#define TXT_ALLOC      8192
#define TXT_CHUNK      4096             /* text bytes of a chunk */
#define TXT_LINE       4095             /* scratch: a line of at most 4094 characters */
#define TXT_CMD        100              /* bytes of a command write that count */

struct txt_chunk {
    struct list_head link;
    u32 pending;
    u32 rpos;
    u32 wpos;
    char text[TXT_CHUNK];
};

struct txt_head {
    char line[TXT_LINE];
    u32 pending;
    struct txt_chunk *wr;               /* NULL: the next line starts a chunk */
    struct txt_chunk *rd;
    struct list_head chunks;
    u32 nchunks;
    u32 cap;                            /* chunks it may hold; 0 = any number */
    u32 lost;                           /* lines dropped at the cap since the last kept one */
};

static_assert(sizeof(struct txt_chunk) <= TXT_ALLOC, "a chunk is one 8 KB allocation");
static_assert(sizeof(struct txt_head) <= TXT_ALLOC, "a head is one 8 KB allocation");

extern "C" {
u32 _trace_bit;
}

static struct txt_head *_line_hd_info;
static struct txt_head *_line_hd_trace;

/* ---- the text buffers ---- */

static struct txt_head *txt_head(struct txt_head **hd, u32 cap) {
    if (!*hd) {
        struct txt_head *h = (struct txt_head *)kmalloc(TXT_ALLOC, GFP_ATOMIC);
        if (!h) return NULL;
        memset(h, 0, sizeof(*h));
        INIT_LIST_HEAD(&h->chunks);
        h->cap = cap;
        *hd = h;
    }
    return *hd;
}

/* Whether lines of these lengths, in order, find room: each goes into the
 * room left, or starts a chunk. */
static int txt_fits(const struct txt_head *h, const u32 *len, int k) {
    u32 room = h->wr ? TXT_CHUNK - h->wr->wpos : 0, chunks = h->nchunks;
    for (int i = 0; i < k; i++) {
        if (len[i] > room) {
            if (h->cap && chunks >= h->cap) return 0;
            chunks++;
            room = TXT_CHUNK;
        }
        room -= len[i];
    }
    return 1;
}

/* Appends n bytes (n <= TXT_CHUNK); 0 when a chunk could not be had. */
static int txt_put(struct txt_head *h, const char *text, u32 n) {
    if (!h->wr || n > TXT_CHUNK - h->wr->wpos) {
        struct txt_chunk *c = (struct txt_chunk *)kmalloc(TXT_ALLOC, GFP_ATOMIC);
        if (!c) return 0;
        c->pending = c->rpos = c->wpos = 0;
        list_add_tail(&c->link, &h->chunks);
        h->nchunks++;
        h->wr = c;
        if (!h->rd) h->rd = c;
    }
    memcpy(h->wr->text + h->wr->wpos, text, n);
    h->wr->wpos += n;
    h->wr->pending += n;
    h->pending += n;
    return 1;
}

#define TXT_MARK_ROOM 40

static u32 txt_mark_text(const struct txt_head *h, char *mark) {
    return (u32)snprintf(mark, TXT_MARK_ROOM, "[lost %u lines]\n\r", h->lost);
}

/* The count of lines lost goes in as soon as it fits, ahead of any line
 * that comes later. */
static void txt_mark(struct txt_head *h) {
    char mark[TXT_MARK_ROOM];
    if (!h->lost) return;
    u32 n = txt_mark_text(h, mark);
    if (txt_fits(h, &n, 1) && txt_put(h, mark, n)) h->lost = 0;
}

static int txt_vprintf(struct txt_head **hd, u32 cap, const char *fmt, va_list ap) {
    struct txt_head *h = txt_head(hd, cap);
    if (!h) return 0;
    int r = vsnprintf(h->line, sizeof(h->line), fmt, ap);
    if (r <= 0) return 0;
    u32 n = (u32)r < TXT_LINE - 1 ? (u32)r : TXT_LINE - 1;
    char mark[TXT_MARK_ROOM];
    u32 len[2] = {h->lost ? txt_mark_text(h, mark) : 0, n};
    if (!txt_fits(h, h->lost ? len : len + 1, h->lost ? 2 : 1)) {
        if (h->cap) h->lost++;
        return 0;
    }
    txt_mark(h);
    if (h->lost) return 0;
    return txt_put(h, h->line, n) ? (int)n : 0;
}

static void txt_release(struct txt_head **hd) {
    struct txt_head *h = *hd;
    if (!h) return;
    while (!list_empty(&h->chunks)) {
        struct txt_chunk *c = list_entry(h->chunks.next, struct txt_chunk, link);
        list_del(&c->link);
        kfree(c);
    }
    kfree(h);
    *hd = NULL;
}

/* At most count bytes of the first chunk into page; 0 when nothing is
 * pending, which also lets the buffer go. */
static int txt_read(struct txt_head **hd, char *page, int count) {
    unsigned long flags;
    local_irq_save(flags);
    struct txt_head *h = *hd;
    int n = 0;
    if (h && !h->rd) {
        txt_release(hd);
    } else if (h) {
        struct txt_chunk *c = h->rd;
        n = (int)(c->pending < (u32)count ? c->pending : (u32)count);
        memcpy(page, c->text + c->rpos, (size_t)n);
        c->rpos += (u32)n;
        c->pending -= (u32)n;
        h->pending -= (u32)n;
        if (c->pending == 0) {
            /* a drained chunk is never written again, even the last */
            if (c == h->wr) h->wr = NULL;
            list_del(&c->link);
            kfree(c);
            h->nchunks--;
            h->rd = list_empty(&h->chunks) ? NULL : list_entry(h->chunks.next, struct txt_chunk, link);
            txt_mark(h);
        }
    }
    local_irq_restore(flags);
    return n;
}

extern "C" {

int trc_log(u32 mask) { return (mask & _trace_bit) != 0; }

int trc_printf(u32 mask, const char *fmt, ...) {
    if (!trc_log(mask)) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = txt_vprintf(&_line_hd_trace, PRX_TRACE_CHUNKS, fmt, ap);
    va_end(ap);
    return n;
}

int trc_count(void) { return _line_hd_trace != NULL; }

int info_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = txt_vprintf(&_line_hd_info, 0, fmt, ap);
    va_end(ap);
    return n;
}

void prx_text_release(void) {
    unsigned long flags;
    local_irq_save(flags);
    txt_release(&_line_hd_info);
    txt_release(&_line_hd_trace);
    local_irq_restore(flags);
}

}  /* extern "C" */

/* ---- reports ---- */

#define IP4(ip) (int)((ip) >> 24 & 0xFF), (int)((ip) >> 16 & 0xFF), (int)((ip) >> 8 & 0xFF), (int)((ip) & 0xFF)
#define MAC6(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]
#define LU(v) ((unsigned long)(u32)(v))

static const char mac_line[] = "     mac=%02x:%02x:%02x:%02x:%02x:%02x\n\r";

static void stat_pair(const char *name, u32 first, u32 repeat) {
    if (first) info_printf("        sent %s=%lu\n\r", name, LU(first));
    if (repeat) info_printf("        retrans %s=%lu\n\r", name, LU(repeat));
}

extern "C" void sip_stat_print(const struct prx_msgstat *st) {
    for (u32 m = SIP_ACK; m <= SIP_UPDATE; m++) {
        unsigned i = prx_msgstat_index(m);
        stat_pair(_sip_string_req(m), st->first[i], st->repeat[i]);
    }
    for (u32 code = SIP_STATUS_MIN; code <= SIP_STATUS_MAX; code++) {
        unsigned i = prx_msgstat_index(code);
        if (st->first[i] || st->repeat[i]) stat_pair(_sip_string_req(code), st->first[i], st->repeat[i]);
    }
    if (st->first[PRX_MSGSTAT_OTHER]) info_printf("        sent unknown=%lu\n\r", LU(st->first[PRX_MSGSTAT_OTHER]));
    if (st->repeat[PRX_MSGSTAT_OTHER])
        info_printf("        retrans unknown=%lu\n\r", LU(st->repeat[PRX_MSGSTAT_OTHER]));
}

static const char *dir_word(u32 dir) { return dir == PRX_DIR_RX ? "rx" : dir == PRX_DIR_TX ? "tx" : "txrx"; }

static void time_line(const char *fmt, const struct rtc_time *t) {
    info_printf(fmt, t->tm_year % 100, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
}

static void addr_line(const struct if_addr *a) { info_printf("      ip=%d.%d.%d.%d, port=%d\n\r", IP4(a->ip), a->port); }

static void req_list(const char *title, const struct list_head *head) {
    if (list_empty(head)) return;
    info_printf("%s", title);
    int k = 0;
    const struct prx_sipreq *r;
    list_for_each_entry(r, head, link) {
        /* _sip_string_req names a status in one static buffer: print it
         * before naming the method */
        info_printf("         (%d) %s(%d), ", k++, _sip_string_req(r->line), r->repeat);
        info_printf("number=%u, method=%s\n\r", r->cseq, _sip_string_req(r->method));
    }
}

static void sip_session(int k, const struct prx_sipses *s, const struct rtc_time *now) {
    info_printf("    (session %d)\n\r", k);
    time_line("       t_start:  %02d/%02d/%02d %02d:%02d:%02d\n\r", &s->start);
    time_line("      t_current: %02d/%02d/%02d %02d:%02d:%02d\n\r", now);
    if (s->master.cli) addr_line(&s->master.cli->c.addr);
    if (s->slave.cli) addr_line(&s->slave.cli->c.addr);
    info_printf("      ses_id=%lu\n\r", LU(s->number));
    info_printf("      cid=%s\n\r", s->cid.text);
    info_printf("      ftag=%s\n\r", s->ftag.text);
    if (s->flags & PRX_SES_TTAG) info_printf("      ttag=%s\n\r", s->ttag.text);
    if (s->timer)
        info_printf("      tmr duration=%u, cause=%s\n\r", s->timer->duration, prx_cause_string(s->timer->cause));
    else
        info_printf("      tmr=NULL\n\r");
    req_list("      ms sent msg:\n\r", &s->master.sent);
    req_list("      ms rcvd msg:\n\r", &s->master.rcvd);
    req_list("      sl sent msg:\n\r", &s->slave.sent);
    req_list("      sl rcvd msg:\n\r", &s->slave.rcvd);
}

static void tcp_session(int k, const struct prx_tcpses *s, const struct rtc_time *now) {
    /* the client side's record is "l" */
    const struct prx_tcpside *l = (s->flags & PRX_TCP_REMOTE) ? &s->first : &s->second;
    const struct prx_tcpside *r = (s->flags & PRX_TCP_REMOTE) ? &s->second : &s->first;
    info_printf("    (session %d, %s)\n\r", k,
                s->client && prx_tcpcli_callport(s->client, s->local.port) ? "q931" : "h245");
    time_line("      t_start:   %02d/%02d/%02d %02d:%02d:%02d\n\r", &s->start);
    time_line("      t_current: %02d/%02d/%02d %02d:%02d:%02d\n\r", now);
    addr_line(&s->local);
    addr_line(&s->remote);
    info_printf("      ses_id=%lu\n\r", LU(s->number));
    info_printf("      l_st=%s\n\r", prx_tcpcause_string(l->state));
    info_printf("      r_st=%s\n\r", prx_tcpcause_string(r->state));
    info_printf("      l_tflag=%08lx   r_tflag=%08lx\n\r", LU(l->flags), LU(r->flags));
    info_printf("      l_synseq=%08lx  r_synseq=%08lx\n\r", LU(l->syn_end), LU(r->syn_end));
    info_printf("      l_lastseq=%08lx r_lastseq=%08lx\n\r", LU(l->last_seq), LU(r->last_seq));
    info_printf("      r_lastack=%08lx l_lastack=%08lx\n\r", LU(r->last_ack), LU(l->last_ack));
}

static void signal_report(int detail) {
    struct rtc_time now;
    prx_getrtc(&now);
    u32 total_served = 0, total_answered = 0;
    int i = 0;
    const struct prx_sigsvr *svr;
    list_for_each_entry(svr, &_proxy_sighd.servers, link) {
        const int h323 = svr->flags & PRX_SVR_H323;
        info_printf("-------------------------------------------------\n\r");
        info_printf("[%d] signal server info\n\r", i++);
        info_printf("  type=%s, ip=%d.%d.%d.%d, port=%d, seize=%s\n\r", h323 ? "h323" : "sip", IP4(svr->addr.ip),
                    svr->addr.port, (svr->flags & PRX_SVR_FF) ? "FF" : "RR");
        info_printf(mac_line, MAC6(svr->addr.mac));
        if (!list_empty(&svr->clients)) info_printf("  [clients info]\n\r");
        u32 served = 0, answered = 0;
        int j = 0;
        const struct prx_cli *c;
        list_for_each_entry(c, &svr->clients, link) {
            info_printf("    (client %d)\n\r", j++);
            info_printf("     ip=%d.%d.%d.%d, port=%d, dir=%s, order=%d\n\r", IP4(c->addr.ip), c->addr.port,
                        dir_word(c->direction), c->order);
            info_printf(mac_line, MAC6(c->addr.mac));
            info_printf("     max_ch=%d, act_ch=%d, peak_ch=%d, %s, serviced=%lu, answered=%lu\n\r", c->cap->max,
                        c->busy, c->peak, (c->cap->flags & PRX_CAP_BLOCKED) ? "BLOCKED" : "RUN", LU(c->served),
                        LU(c->answered));
            if (h323) {
                const struct prx_tcpcli *t = container_of(c, struct prx_tcpcli, c);
                info_printf("     port: q931(%d..%d), h245(%d..%d), ras(%d..%d)\n\r", t->q931.start, t->q931.end,
                            t->h245.start, t->h245.end, t->ras.start, t->ras.end);
            } else if (detail) {
                sip_stat_print(&container_of(c, struct prx_sipcli, c)->stat);
            }
            served += c->served;
            answered += c->answered;
        }
        if (served || answered) {
            info_printf("  []sub serviced=%lu, answered=%lu, no answered=%lu\n\r", LU(served), LU(answered),
                        LU(served - answered));
            if (detail && !h323) sip_stat_print(&svr->stat);
        }
        total_served += served;
        total_answered += answered;
        if (!detail) continue;
        if (!h323) {
            if (svr->nses) info_printf("  [session info]\n\r");
            int k = 0;
            for (int b = 0; b < PRX_BUCKETS; b++) {
                const struct prx_sipses *s;
                list_for_each_entry(s, &svr->buckets[b], link) sip_session(k++, s, &now);
            }
        } else {
            const struct prx_tcpses *s;
            for (int k = 0, n = 0; (s = prx_tcpses_index(n)) != NULL; n++)
                if (s->server == svr) tcp_session(k++, s, &now);
        }
    }
    if (total_served || total_answered)
        info_printf("[]total serviced=%lu, answered=%lu, no answered=%lu\n\r", LU(total_served), LU(total_answered),
                    LU(total_served - total_answered));
}

static void media_report(int detail) {
    int i = 0;
    const struct prx_medcli *m;
    list_for_each_entry(m, &_proxy_medhd.clients, link) {
        info_printf("[%d] media client info\n\r", i++);
        info_printf("  ip=%d.%d.%d.%d, start_port=%d, end_port=%d\n\r", IP4(m->addr.ip), m->start, m->end);
        info_printf(mac_line, MAC6(m->addr.mac));
        u32 rx = 0, tx = 0;
        for (u32 p = m->start; p <= m->end; p++) {
            const struct prx_medcnt *c = &m->cnt[p - m->start];
            if (detail && (c->rx || c->tx)) info_printf("  port(%d), rx=%lu, tx=%lu\n\r", (int)p, LU(c->rx), LU(c->tx));
            rx += c->rx;
            tx += c->tx;
        }
        if (!detail) info_printf("  t_rx=%lu, t_tx=%lu\n\r", LU(rx), LU(tx));
    }
}

static void forward_report(void) {
    if (list_empty(&_proxy_sigfwd)) {
        info_printf("[] no signal forward info!\n\r");
        return;
    }
    info_printf("[] signal forward info\n\r");
    const struct prx_sigfwd *r;
    list_for_each_entry(r, &_proxy_sigfwd, link) {
        info_printf("  prot=%s, ip=%d.%d.%d.%d, start_port=%d, end_port=%d -> %02x:%02x:%02x:%02x:%02x:%02x\n\r",
                    r->protocol == IPPROTO_TCP ? "tcp" : "udp", IP4(r->ip), r->start, r->end, MAC6(r->mac));
    }
}

static void registry_report(void) {
    const struct prx_regacl *e = prx_regacl_index(0);
    if (!e) info_printf("[] registry allow: own networks\n\r");
    for (int i = 1; e; e = prx_regacl_index(i++))
        info_printf("[] registry allow: %d.%d.%d.%d/%d.%d.%d.%d, kinds=%x\n\r", IP4(e->network), IP4(e->mask),
                    e->kinds);
}

/* A server with a call in progress keeps its counts; peaks and message
 * counters always stay. */
static void reset_stat(void) {
    struct prx_sigsvr *svr;
    list_for_each_entry(svr, &_proxy_sighd.servers, link) {
        u32 busy = 0;
        struct prx_cli *c;
        list_for_each_entry(c, &svr->clients, link) busy += c->busy;
        if (busy) continue;
        list_for_each_entry(c, &svr->clients, link) {
            c->busy = 0;
            c->served = c->answered = 0;
            c->cap->active = 0;
            c->cap->served = 0;
        }
    }
    struct prx_medcli *m;
    list_for_each_entry(m, &_proxy_medhd.clients, link)
        memset(m->cnt, 0, sizeof(*m->cnt) * ((size_t)(m->end - m->start) + 1));
}

/* ---- the files ---- */

static int info_read(char *page, char **start, off_t, int count, int *eof, void *) {
    *start = page;
    *eof = 1;  /* one chunk a read */
    return txt_read(&_line_hd_info, page, count);
}

static int trace_read(char *page, char **start, off_t, int count, int *eof, void *) {
    *start = page;
    *eof = 1;
    return txt_read(&_line_hd_trace, page, count);
}

static int info_write(struct file *, const char __user *buffer, unsigned long count, void *) {
    char cmd[TXT_CMD];
    unsigned long n = count < sizeof(cmd) ? count : sizeof(cmd);
    memset(cmd, 0, sizeof(cmd));
    if (copy_from_user(cmd, buffer, n)) memset(cmd, 0, sizeof(cmd));
    cmd[sizeof(cmd) - 1] = 0;

    unsigned long flags;
    local_irq_save(flags);
    const char *w;
    if ((w = strstr(cmd, "proxy_signal")) != NULL) {
        signal_report(strstr(w, "detail") != NULL);
    } else if ((w = strstr(cmd, "proxy_media")) != NULL) {
        media_report(strstr(w, "detail") != NULL);
    } else if (strstr(cmd, "proxy_forward")) {
        forward_report();
    } else if ((w = strstr(cmd, "trace=")) != NULL) {
        _trace_bit = (u32)simple_strtoul(w + 6, NULL, 0);
    } else if (strstr(cmd, "reset_stat")) {
        reset_stat();
    } else if (strstr(cmd, "proxy_registry")) {
        registry_report();
    }
    local_irq_restore(flags);
    return (int)count;
}

extern "C" {

int proc_create_file(void) {
    struct proc_dir_entry *info = create_proc_entry("driver/proxy_info", 0644, NULL);
    if (!info) return -ENOMEM;
    info->read_proc = info_read;
    info->write_proc = info_write;
    struct proc_dir_entry *trace = create_proc_read_entry("driver/proxy_trace", 0444, NULL, trace_read, NULL);
    if (!trace) {
        remove_proc_entry("driver/proxy_info", NULL);
        return -ENOMEM;
    }
    return 0;
}

void proc_remove_file(void) {
    remove_proc_entry("driver/proxy_trace", NULL);
    remove_proc_entry("driver/proxy_info", NULL);
}

}  /* extern "C" */
