/*
 * netrelay: what the TCP segment path, the sessions' expiry and a
 * re-registration share of a TCP session's ending: its call counts given
 * back once, and its trace lines.  Called with interrupts masked.
 */
#include <linux/kernel.h>

#include "netrelay/proxy.h"

extern "C" int prx_tcpses_call(const struct prx_tcpses *s) {
    return s->client && prx_tcpcli_callport(s->client, s->local.port);
}

extern "C" struct prx_tcpcli *prx_tcpses_cli2cli(const struct prx_tcpses *ses) {
    struct prx_tcpcli *o = prx_tcpses_other(ses);
    if (o) trc_printf(1, "   ->: cli-to-cli sig\n\r");
    return o;
}

/* A call session's counts go back once, at whichever ends it first. */
extern "C" void prx_tcpses_endcall(struct prx_tcpses *ses) {
    if ((ses->flags & PRX_TCP_RELEASED) || !prx_tcpses_call(ses)) return;
    struct prx_tcpcli *o = prx_tcpses_cli2cli(ses);
    prx_tcpses_uncount(ses);
    prx_trace_usage(&ses->client->c);
    if (o) prx_trace_usage(&o->c);
}

extern "C" void prx_tcpses_trace_ends(const struct prx_tcpses *ses) {
    u32 l = ses->local.ip, r = ses->remote.ip;
    trc_printf(1, " s ->:   local ip=%d.%d.%d.%d, port=%d\n\r", (int)(l >> 24), (int)(l >> 16 & 0xff),
               (int)(l >> 8 & 0xff), (int)(l & 0xff), ses->local.port);
    trc_printf(1, " s ->:   remote ip=%d.%d.%d.%d, port=%d\n\r", (int)(r >> 24), (int)(r >> 16 & 0xff),
               (int)(r >> 8 & 0xff), (int)(r & 0xff), ses->remote.port);
}
