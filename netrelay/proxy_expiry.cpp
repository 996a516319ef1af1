/*
 * netrelay: the once-a-second expiry of the SIP and TCP sessions and of
 * the IP-to-MAC cache, called by the proxies' thread with interrupts masked.
 * Ages are unsigned tick differences, so they hold across the jiffies
 * wrap.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/slab.h>

#include "netrelay/proxy.h"

static inline u32 age_of(u32 start) { return (u32)jiffies - start; }

static inline const char *or_null(const struct prx_sipval *v) { return v->len ? v->text : "null"; }

extern "C" void prx_close_sipses(struct prx_sigsvr *svr) {
    struct list_head *p = svr->timers.next;
    while (p != &svr->timers) {
        struct prx_sestmr *tmr = list_entry(p, struct prx_sestmr, link);
        if (tmr->duration == 0 || age_of(tmr->start) <= tmr->duration) {
            p = p->next;
            continue;
        }
        struct list_head *prev = tmr->link.prev;   /* its follower takes its place */
        p = p->next;
        trc_printf(1, "k_thrd: releasing %s session...\n\r", prx_cause_string(tmr->cause));
        struct prx_sipses *ses = (struct prx_sipses *)tmr->session;
        if (!prx_sipses_search(svr, ses)) {
            prx_sestmr_del(svr, tmr);
            kfree(tmr);
            continue;
        }
        trc_printf(2, "   ->: cid=%s[]\n\r", or_null(&ses->cid));
        trc_printf(4, "   ->: ftag=%s[]\n\r", or_null(&ses->ftag));
        trc_printf(4, "   ->: ttag=%s[]\n\r", or_null(&ses->ttag));
        if (!(_trace_bit & (2 | 4 | 8))) trc_printf(1, "   ->: session id=%lu\n\r", (unsigned long)ses->number);
        struct prx_sipcli *master = ses->master.cli, *slave = ses->slave.cli;
        int call = !(ses->flags & PRX_SES_REGISTER);
        if (ses->timer != tmr) {
            prx_sestmr_del(svr, tmr);
            kfree(tmr);
        }
        prx_sipses_close(svr, ses);     /* with its timer */
        if (call && master) prx_trace_usage(&master->c);
        if (call && slave) prx_trace_usage(&slave->c);
        p = prev->next;
    }
}

extern "C" void prx_close_hwaddr(void) {
    struct prx_medhw *hw, *next;
    list_for_each_entry_safe(hw, next, &_proxy_medhd.hwaddrs, link) {
        if (hw->timeout == 0 || age_of(hw->start) <= hw->timeout) continue;
        const u8 *m = hw->addr.mac;
        trc_printf(1, "k_thrd: prx_medhw_del, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r",
                   (unsigned long)hw->addr.ip, m[0], m[1], m[2], m[3], m[4], m[5]);
        prx_medhw_del(hw);
        kfree(hw);
    }
}

/* Whether the session is still in its bucket. */
static int listed(const struct prx_tcpses *ses) {
    if (!_proxy_tcpunknown || ses->bucket >= PRX_BUCKETS) return 0;
    struct prx_tcpses *s;
    list_for_each_entry(s, &_proxy_tcpunknown[ses->bucket], link) {
        if (s == ses) return 1;
    }
    return 0;
}

extern "C" void prx_close_tcpses(struct prx_sigsvr *svr) {
    struct list_head *p = svr->timers.next;
    while (p != &svr->timers) {
        struct prx_sestmr *tmr = list_entry(p, struct prx_sestmr, link);
        if (tmr->duration == 0 || (u32)jiffies - tmr->start <= tmr->duration) {
            p = p->next;
            continue;
        }
        struct list_head *prev = tmr->link.prev;   /* its follower takes its place */
        trc_printf(1, "k_thrd: releasing tcp %s session...\n\r", prx_tcpcause_string(tmr->cause));
        struct prx_tcpses *ses = (struct prx_tcpses *)tmr->session;
        if (!listed(ses)) {
            trc_printf(1, "   ->: tmr, no session...\n\r");
        } else {
            prx_tcpses_del(ses);
            if (!trc_log(0xE)) trc_printf(1, "   ->: session id=%lu\n\r", (unsigned long)(ses->number));
            prx_tcpses_endcall(ses);
            prx_tcpses_trace_ends(ses);
            if (tmr->cause == PRX_TCPST_BLOCK && ses->client && ses->client->c.cap) {
                struct prx_sigcap *cap = ses->client->c.cap;
                trc_printf(1, "   ->: blocking no responded cli_ip=%08lx\n\r", (unsigned long)(cap->ip));
                cap->flags |= PRX_CAP_BLOCKED;
            }
            kfree(ses);
        }
        prx_sestmr_del(svr, tmr);
        kfree(tmr);
        p = prev->next;
    }
}
