/*
 * netrelay: the SSRC checks a head applies to the stream it receives, the
 * SSRC and timestamp rewrites of the copies a node sends, and the trace of
 * the last RTP headers a head received.
 *
 * The SSRC sits at bytes 8-11 of an RTP payload, which needs 12 bytes,
 * and at bytes 4-7 of an RTCP payload, which needs 8 (a head with the
 * RTCP bit); a payload is RTP or RTCP only with version 2 in the top bits
 * of its first byte.  Each check and rewrite has an RTP and an RTCP member
 * that differ only in that; the RTCP rewrites change nothing.  Only the
 * payload bytes of a packet's linear part are read.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/time.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/netfilter_ipv4.h>

#include "netrelay/if_path.h"

#define RTP_VERSION 2

struct if_ssrc_fmt {
    unsigned at;                /* offset of the SSRC */
    unsigned min;               /* bytes a payload needs */
};

static const struct if_ssrc_fmt if_fmt_rtp = {8, 12};
static const struct if_ssrc_fmt if_fmt_rtcp = {4, 8};

static inline u32 if_get32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

static inline void if_put32(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

static inline int if_rtp_v2(const u8 *p, unsigned len) { return len > 0 && (p[0] >> 6) == RTP_VERSION; }

/* The SSRC of a long enough payload: 0, or -1 when too short. */
static int if_ssrc_of(const struct if_ssrc_fmt *f, const u8 *p, unsigned len, u32 *ssrc) {
    if (len < f->min) return -1;
    *ssrc = if_get32(p + f->at);
    return 0;
}

/* ---- the three checks: non-zero drops ---- */

/* SSRC filter: only the head's SSRC parameter passes. */
static int if_ssrc_filter(const struct if_ssrc_fmt *f, struct if_head *h, const u8 *p, unsigned len) {
    u32 s;
    if (if_ssrc_of(f, p, len, &s)) return 1;
    return s != h->ssrc_param;
}

/* Lock-in: a source passes once the lock-in step of packets in a row
 * carried its SSRC (all of them dropped); then only that one, until the
 * lock-in is armed again.  The SSRC parameter holds the tracked SSRC. */
static int if_ssrc_lockin(const struct if_ssrc_fmt *f, struct if_head *h, const u8 *p, unsigned len) {
    u32 s;
    if (if_ssrc_of(f, p, len, &s)) return 1;
    u32 step = h->lockin_step ? h->lockin_step : 1;
    if (h->lockin_count == 0) {
        h->ssrc_param = s;
        h->lockin_count = 1;
        return 1;
    }
    if (h->lockin_count == step && s != h->ssrc_param) return 1;
    if (h->lockin_count >= step) return 0;
    if (s == h->ssrc_param) {
        h->lockin_count++;
    } else {
        h->ssrc_param = s;
        h->lockin_count = 1;
    }
    return 1;
}

/* Discard table: an SSRC of a used slot is dropped and counted there. */
static int if_ssrc_discard(const struct if_ssrc_fmt *f, struct if_head *h, const struct nf_ifh *st, const u8 *p,
                           unsigned len) {
    u32 s;
    if (if_ssrc_of(f, p, len, &s)) return 1;
    for (int i = 0; i < IF_SSRC_SLOTS; ++i) {
        struct if_ssrc_slot *slot = &h->ssrc_tbl[i];
        if (!(h->ssrc_used & (1u << i)) || slot->ssrc != s) continue;
        slot->discards++;
        slot->last_ip = st->saddr;
        slot->last_port = st->sport;
        return 1;
    }
    return 0;
}

static int if_rtp_ssrc(struct if_head *h, const u8 *p, unsigned len) { return if_ssrc_filter(&if_fmt_rtp, h, p, len); }
static int if_rtcp_ssrc(struct if_head *h, const u8 *p, unsigned len) { return if_ssrc_filter(&if_fmt_rtcp, h, p, len); }
static int if_rtp_nssrc(struct if_head *h, const u8 *p, unsigned len) { return if_ssrc_lockin(&if_fmt_rtp, h, p, len); }
static int if_rtcp_nssrc(struct if_head *h, const u8 *p, unsigned len) { return if_ssrc_lockin(&if_fmt_rtcp, h, p, len); }
static int if_rtp_dssrc(struct if_head *h, const struct nf_ifh *st, const u8 *p, unsigned len) {
    return if_ssrc_discard(&if_fmt_rtp, h, st, p, len);
}
static int if_rtcp_dssrc(struct if_head *h, const struct nf_ifh *st, const u8 *p, unsigned len) {
    return if_ssrc_discard(&if_fmt_rtcp, h, st, p, len);
}

extern "C" int if_filter_ssrc(const struct nf_ifh *state, struct if_head *head, const u8 *payload, unsigned len) {
    u32 mode = head->mode;
    if (!(mode & (IF_MODE_SSRC | IF_MODE_LOCKIN | IF_MODE_SSRC_TABLE))) return 0;
    if (!if_rtp_v2(payload, len)) return 1;
    int rtcp = (mode & IF_MODE_RTCP) != 0;
    /* one mode applies, in this order */
    if (mode & IF_MODE_SSRC) return rtcp ? if_rtcp_ssrc(head, payload, len) : if_rtp_ssrc(head, payload, len);
    if (mode & IF_MODE_LOCKIN) return rtcp ? if_rtcp_nssrc(head, payload, len) : if_rtp_nssrc(head, payload, len);
    return rtcp ? if_rtcp_dssrc(head, state, payload, len) : if_rtp_dssrc(head, state, payload, len);
}

/* ---- rewrites of a copy's RTP header ---- */

static void if_rtp_cnvssrc(struct if_node *n, u8 *p, unsigned len) {
    if (if_rtp_v2(p, len) && len >= if_fmt_rtp.min) if_put32(p + if_fmt_rtp.at, n->ssrc);
}
static void if_rtcp_cnvssrc(struct if_node *, u8 *, unsigned) {}

/* The stream's timestamp runs at 8 kHz from the board's wall clock, in
 * the 32 bits the board computes it in. */
static void if_rtp_timestamp(struct if_node *, u8 *p, unsigned len) {
    if (!if_rtp_v2(p, len) || len < if_fmt_rtp.min) return;
    struct timeval tv;
    do_gettimeofday(&tv);
    u32 ms = (u32)(tv.tv_sec + soc_diff_time) * 1000u + (u32)tv.tv_usec / 1000u;
    if_put32(p + 4, 8u * ms);
}
static void if_rtcp_timestamp(struct if_node *, u8 *, unsigned) {}

static void if_convert_buf(struct if_head *head, struct if_node *node, u8 *p, unsigned len) {
    if (!head || !node || !(node->mode & IF_NODE_SSRC)) return;
    if (head->mode & IF_MODE_RTCP)
        if_rtcp_cnvssrc(node, p, len);
    else
        if_rtp_cnvssrc(node, p, len);
}

static void if_timestamp_buf(struct if_head *head, struct if_node *node, u8 *p, unsigned len) {
    if (!head || !node || !(node->mode & IF_NODE_TIMESTAMP)) return;
    if (head->mode & IF_MODE_RTCP)
        if_rtcp_timestamp(node, p, len);
    else
        if_rtp_timestamp(node, p, len);
}

/* The UDP payload of a copy, or 0 bytes. */
static unsigned if_udp_payload(struct sk_buff *copy, u8 **p) {
    struct nf_ifh h;
    if (nf_ifhupdate(copy, &h) || h.protocol != IPPROTO_UDP) return 0;
    *p = h.payload;
    return h.head_plen;
}

extern "C" void if_convert_ssrc(struct sk_buff *copy, struct if_head *head, struct if_node *node) {
    u8 *p = NULL;
    if (!head || !node || !(node->mode & IF_NODE_SSRC)) return;
    unsigned len = if_udp_payload(copy, &p);
    if (len) if_convert_buf(head, node, p, len);
}

extern "C" void if_update_timestamp(struct sk_buff *copy, struct if_head *head, struct if_node *node) {
    u8 *p = NULL;
    if (!head || !node || !(node->mode & IF_NODE_TIMESTAMP)) return;
    unsigned len = if_udp_payload(copy, &p);
    if (len) if_timestamp_buf(head, node, p, len);
}

extern "C" void if_rewrite_rtp(struct if_head *head, struct if_node *node, u8 *payload, unsigned len) {
    if_convert_buf(head, node, payload, len);
    if_timestamp_buf(head, node, payload, len);
}

/* ---- the RTP header trace ---- */

extern "C" void if_save_rtptrace(const struct nf_ifh *state, struct if_head *head, const u8 *payload, unsigned len) {
    u32 ssrc;
    if (!head->trace_on || state->hooknum != NF_IP_PRE_ROUTING || !if_rtp_v2(payload, len)) return;
    if (if_ssrc_of(head->mode & IF_MODE_RTCP ? &if_fmt_rtcp : &if_fmt_rtp, payload, len, &ssrc)) return;
    struct if_trace_rec *rec = &head->trace[head->trace_index];
    rec->ticks = (u32)jiffies;
    rec->ssrc = ssrc;
    rec->ip = state->saddr;
    rec->port = state->sport;
    head->trace_index = head->trace_index == IF_TRACE_RING - 1 ? 0 : head->trace_index + 1;
    if (head->trace_count < IF_TRACE_RING) head->trace_count++;
}
