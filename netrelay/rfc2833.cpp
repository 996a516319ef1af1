/*
 * netrelay: RFC 2833 telephone events in a relay head's RTP stream, with
 * the redundancy of RFC 2198 laid out as this system's peers expect it:
 * every block header is 4 bytes, the last (F clear) with its own offset.
 *
 * Receive: a far-end event is tracked in ongoing_tones by the fd of the
 * head's receive configuration and its RTP timestamp; once it ends it is
 * copied into received_tones, and IOCTL_GET_RFC2833 reports each event
 * twice, start before end, oldest first.  An event that lost its end is
 * dropped once the stream is 8 packets past it.  Each list holds at most
 * RFC2833_HELD events: a further one is not tracked, its packets relayed
 * as any.
 *
 * Send: the program queues signals on a head; while one is queued, each
 * media packet leaving the head becomes an event packet, for the oldest
 * signal or, with redundancy, for as many as its payload holds.  A signal
 * leaves the queue after its duration and end repetitions were sent.
 *
 * Sequence differences are signed 16-bit, so 65535 then 0 is +1 (RFC 3550
 * wrap).  Everything runs under the relay lock or in the hooks, which its
 * holder excludes.
 */
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <linux/netfilter_ipv4.h>

#include "netrelay/if_path.h"
#include "netrelay/rfc2833.h"

#define RFC2833_HDR      12     /* the RTP header before an event or block */
#define RFC2833_EV_LEN   4
#define RFC2833_BLOCK    4      /* a redundancy block header */
#define RFC2833_WINDOW   64
#define RFC2833_MAX_STEP 8      /* the furthest a packet may be ahead of its event's last */
#define RFC2833_E_BIT    0x80
#define RFC2833_VOL_MASK 0x3f
#define RFC2833_F_BIT    0x80000000u

extern "C" {
struct rfc2833_list ongoing_tones, received_tones;
}

static inline u16 rd16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
static inline u32 rd32(const u8 *p) { return (u32)rd16(p) << 16 | rd16(p + 2); }
static inline void wr16(u8 *p, u16 v) {
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}
static inline void wr32(u8 *p, u32 v) {
    wr16(p, (u16)(v >> 16));
    wr16(p + 2, (u16)v);
}
static inline int seq_delta(u16 now, u16 ref) { return (s16)(u16)(now - ref); }

/* ---- the sequence window ---- */

extern "C" void rfc2833_set_window(u64 *window, int d) {
    if (d >= RFC2833_WINDOW)
        *window = 1;
    else if (d >= 0)
        *window = (*window << d) | 1;
    else if (d > -RFC2833_WINDOW)
        *window |= (u64)1 << -d;
}

extern "C" int rfc2833_get_window(u64 window, int d) {
    if (d >= 1) return 0;
    if (d > -RFC2833_WINDOW) return (int)(window >> -d & 1);
    return 1;
}

extern "C" void rfc2833_reset_window(u64 *window) { *window = 0; }

/* ---- the lists ---- */

extern "C" void rfc2833_init(void) {
    ongoing_tones.count = received_tones.count = 0;
    INIT_LIST_HEAD(&ongoing_tones.list);
    INIT_LIST_HEAD(&received_tones.list);
}

static struct rfc2833_event *rfc_find(struct rfc2833_list *l, int fd, u32 ts) {
    struct rfc2833_event *e;
    list_for_each_entry(e, &l->list, list) if (e->fd == fd && e->timestamp == ts) return e;
    return NULL;
}

/* A zeroed record a list may still take, or NULL. */
static struct rfc2833_event *rfc_alloc(const struct rfc2833_list *l) {
    if (l->count >= RFC2833_HELD) return NULL;
    struct rfc2833_event *e = (struct rfc2833_event *)kmalloc(sizeof *e, GFP_ATOMIC);
    if (e) memset(e, 0, sizeof *e);
    return e;
}

static void rfc_append(struct rfc2833_list *l, struct rfc2833_event *e) {
    list_add_tail(&e->list, &l->list);
    l->count++;
}

static void rfc_drop(struct rfc2833_list *l, struct rfc2833_event *e) {
    list_del(&e->list);
    kfree(e);
    l->count--;
}

static void rfc_drop_fd(struct rfc2833_list *l, int fd) {
    struct rfc2833_event *e, *tmp;
    list_for_each_entry_safe(e, tmp, &l->list, list) if (e->fd == fd) rfc_drop(l, e);
}

static int rfc_first_fd(const struct if_head *head) {
    return list_entry(head->descs.next, struct if_desc, list)->fd;
}

/* ---- configuration ---- */

extern "C" int rfc2833_rcv_set(struct if_head *head, const struct ioc_rfc2833_cfg *cfg) {
    struct rfc2833_rcv *r = &head->rfc_rx;
    if (!cfg) {
        /* held events of the stored fd go, whatever the head's descriptors are now */
        if (r->flags & RFC2833_ON) {
            rfc_drop_fd(&ongoing_tones, r->fd);
            rfc_drop_fd(&received_tones, r->fd);
        }
        r->flags = 0;
        return 0;
    }
    if (list_empty(&head->descs)) return -1;
    r->fd = rfc_first_fd(head);
    r->flags = cfg->flags & 0xff;
    r->ssrc = cfg->ssrc;
    r->src_ip = cfg->src_ip;
    r->src_port = cfg->src_port;
    r->pt_event = cfg->pt_event;
    r->pt_tone = cfg->pt_tone;
    r->pt_red = cfg->pt_red;
    r->interval = cfg->interval;
    return 0;
}

extern "C" int rfc2833_send_set(struct if_head *head, const struct ioc_rfc2833_cfg *cfg) {
    struct rfc2833_snd *s = &head->rfc_tx;
    if (!cfg) {
        struct rfc2833_event *e, *tmp;
        list_for_each_entry_safe(e, tmp, &s->queue, list) {
            list_del(&e->list);
            kfree(e);
        }
        s->flags = 0;
        s->queued = 0;
        return 0;
    }
    if (list_empty(&head->descs) || !cfg->interval) return -1;
    s->fd = rfc_first_fd(head);
    s->flags = cfg->flags & (RFC2833_ON | RFC2833_EVENTS | RFC2833_TONES | RFC2833_RED);
    s->ssrc = 0;
    s->pt_event = cfg->pt_event;
    s->pt_tone = cfg->pt_tone;
    s->pt_red = cfg->pt_red;
    s->end_reps = cfg->end_reps;
    s->interval = cfg->interval;
    s->dur_wrap = (u16)(65535 / cfg->interval + 1);
    s->next_id = 0;
    s->queued = 0;
    return 0;
}

/* ---- receive ---- */

extern "C" int rfc2833_decode_event(const struct rfc2833_rcv *cfg, u32 ts, u16 seq, int start, const u8 *ev) {
    struct rfc2833_event *e = rfc_find(&ongoing_tones, cfg->fd, ts);
    if (!e) {
        e = rfc_alloc(&ongoing_tones);
        if (!e) return 0;
        e->fd = cfg->fd;
        e->timestamp = ts;
        e->seq = seq;
        rfc2833_set_window(&e->window, 0);
        rfc_append(&ongoing_tones, e);
    } else {
        int d = seq_delta(seq, e->seq);
        if (d < 1 || d > RFC2833_MAX_STEP || rfc2833_get_window(e->window, d)) return 1;
        rfc2833_set_window(&e->window, d);
        e->seq = seq;
    }
    int end = ev[1] & RFC2833_E_BIT;
    if (start)
        e->flags |= RFC2833_EVF_START | (end ? RFC2833_EVF_END : 0);
    else
        e->flags |= end ? RFC2833_EVF_END : RFC2833_EVF_CONT;
    e->code = ev[0];
    e->volume = ev[1] & RFC2833_VOL_MASK;
    e->duration = rd16(ev + 2);
    if (!(e->flags & RFC2833_EVF_DONE) && (e->flags & RFC2833_EVF_END) &&
        (!(cfg->flags & RFC2833_START_SEEN) || (e->flags & RFC2833_EVF_START))) {
        /* with received_tones full the event is not kept, but done with */
        e->flags |= RFC2833_EVF_DONE | RFC2833_EVF_PAST;
        struct rfc2833_event *copy = rfc_alloc(&received_tones);
        if (copy) {
            memcpy(copy, e, sizeof *copy);
            rfc_append(&received_tones, copy);
        }
    }
    if (e->flags & RFC2833_EVF_DONE)
        e->state = RFC2833_ST_AFTER;
    else if (e->flags & RFC2833_EVF_END)
        e->state = RFC2833_ST_ENDED;
    else if (e->flags & RFC2833_EVF_CONT)
        e->state = RFC2833_ST_CONTINUING;
    else
        e->state = RFC2833_ST_STARTED;
    return 1;
}

/* Drops the fd's events the stream has left behind: their last packet is
 * not 1 to 8 before this one.  The packet's own event (its timestamp) is
 * left to the decoder, which ignores a repeat or a packet too far ahead
 * instead of taking it for a new event. */
static void rfc_clean(int fd, u16 seq, u32 ts) {
    struct rfc2833_event *e, *tmp;
    list_for_each_entry_safe(e, tmp, &ongoing_tones.list, list) {
        if (e->fd != fd || e->timestamp == ts) continue;
        int d = seq_delta(seq, e->seq);
        if (d < 1 || d > RFC2833_MAX_STEP) rfc_drop(&ongoing_tones, e);
    }
}

static void rfc_fix_ssrc(struct rfc2833_rcv *cfg, u32 ssrc) {
    if (cfg->flags & RFC2833_SSRC) return;
    cfg->flags |= RFC2833_SSRC;
    cfg->ssrc = ssrc;
}

/* The blocks of a redundant packet; the number of events decoded.  A block
 * whose data would pass the payload's end ends the walk. */
static unsigned rfc_decode_red(const struct rfc2833_rcv *cfg, const u8 *rtp, unsigned len) {
    u16 seq = rd16(rtp + 2);
    u32 ts = rd32(rtp + 4);
    unsigned headers = 0, pos = RFC2833_HDR;
    while (len - pos >= 2 * RFC2833_BLOCK) {
        u32 h = rd32(rtp + pos);
        pos += RFC2833_BLOCK;
        headers++;
        if (!(h & RFC2833_F_BIT)) break;
    }
    unsigned decoded = 0;
    for (unsigned i = 0; i < headers; ++i) {
        u32 h = rd32(rtp + RFC2833_HDR + RFC2833_BLOCK * i);
        unsigned blen = h & 0x3ff, pt = h >> 24 & 0x7f;
        if (blen > len - pos) break;
        if (blen == RFC2833_EV_LEN && pt == cfg->pt_event && (cfg->flags & RFC2833_EVENTS)) {
            u32 bts = ts - (h >> 10 & 0x3fff);
            int start = !rfc_find(&ongoing_tones, cfg->fd, bts);
            decoded += (unsigned)rfc2833_decode_event(cfg, bts, seq, start, rtp + pos);
        }
        pos += blen;
    }
    return decoded;
}

extern "C" int rfc2833_in_process(struct if_head *head, u8 *rtp, unsigned len) {
    struct rfc2833_rcv *cfg = &head->rfc_rx;
    if (len <= RFC2833_HDR || (rtp[0] >> 6) != 2) return -1;
    u8 pt = rtp[1] & 0x7f;
    u32 ssrc = rd32(rtp + 8);
    if ((cfg->flags & RFC2833_SSRC) && ssrc != cfg->ssrc) return -2;
    int red = (cfg->flags & RFC2833_RED) && pt == cfg->pt_red;
    if (ongoing_tones.count && (cfg->flags & RFC2833_EVENTS) && !red) rfc_clean(cfg->fd, rd16(rtp + 2), rd32(rtp + 4));
    int event = (cfg->flags & RFC2833_EVENTS) && pt == cfg->pt_event;
    if (event || ((cfg->flags & RFC2833_TONES) && pt == cfg->pt_tone)) {
        rfc_fix_ssrc(cfg, ssrc);
        int whole = event && len == RFC2833_HDR + RFC2833_EV_LEN &&
                    rfc2833_decode_event(cfg, rd32(rtp + 4), rd16(rtp + 2), rtp[1] & 0x80, rtp + RFC2833_HDR);
        return whole && (cfg->flags & RFC2833_REMOVE) ? 1 : 0;
    }
    if (red) {
        rfc_fix_ssrc(cfg, ssrc);
        unsigned n = rfc_decode_red(cfg, rtp, len);
        int whole = n && len == RFC2833_HDR + (RFC2833_BLOCK + RFC2833_EV_LEN) * n;
        return whole && (cfg->flags & RFC2833_REMOVE) ? 1 : 0;
    }
    return -3;
}

static void rfc_answer(ioc_rfc2833_event *a, const struct rfc2833_event *e, int end, int held) {
    a->fd = e->fd;
    a->kind = e->kind;
    a->held = (u32)held;
    a->code = e->code;
    a->volume = (u8)(e->volume << 2 | (end ? RFC2833_EV_END : 0));
    a->duration = e->duration;
    if (e->kind) a->tone = e->tone;
}

extern "C" int rfc2833_rcv_signal(ioc_rfc2833_event *a) {
    struct rfc2833_event *e;
    list_for_each_entry(e, &ongoing_tones.list, list) {
        if (e->flags & (RFC2833_EVF_REPORTED | RFC2833_EVF_DONE)) continue;
        rfc_answer(a, e, 0, ongoing_tones.count + received_tones.count);
        e->flags |= RFC2833_EVF_REPORTED;
        return 1;
    }
    if (!received_tones.count) return 0;
    e = list_entry(received_tones.list.next, struct rfc2833_event, list);
    if (!(e->flags & RFC2833_EVF_REPORTED)) {
        e->flags |= RFC2833_EVF_REPORTED;
        rfc_answer(a, e, 0, received_tones.count);
    } else {
        rfc_answer(a, e, 1, received_tones.count - 1);
        rfc_drop(&received_tones, e);
    }
    return 1;
}

/* ---- send ---- */

extern "C" int rfc2833_send_signal(struct if_head *head, ioc_rfc2833_sig *rec, struct rfc2833_event **spare) {
    struct rfc2833_snd *s = &head->rfc_tx;
    struct rfc2833_event *e;
    if (rec->op != RFC2833_OP_START) {
        list_for_each_entry(e, &s->queue, list) {
            if (e->id != rec->id) continue;
            list_del(&e->list);
            kfree(e);
            s->queued--;
            return 0;
        }
        return -1;
    }
    /* a tone encodes to nothing, an event needs events on: either would
     * stay oldest for ever and hold up what is queued behind it */
    if (rec->kind || !(s->flags & RFC2833_EVENTS)) return -3;
    if (!*spare) return -2;
    e = *spare;
    *spare = NULL;
    memset(e, 0, sizeof *e);
    e->fd = s->fd;
    e->state = RFC2833_ST_NEW;
    e->total = 8u * rec->duration;
    e->code = rec->code;
    e->volume = rec->volume >> 2;
    e->id = s->next_id++;
    list_add_tail(&e->list, &s->queue);
    s->queued++;
    rec->id = e->id;
    return 0;
}

/* The event word of signal e for a packet (seq, ts): 1 built, 0 the
 * packet is one the signal has had. */
static int rfc_event_word(struct rfc2833_snd *s, struct rfc2833_event *e, u16 seq, u32 ts, u8 *word) {
    u32 n = e->total / s->interval;
    int d = 0;
    if (e->state == RFC2833_ST_NEW) {
        e->timestamp = ts;
        e->seq = seq;
        e->state = RFC2833_ST_STARTED;
    } else {
        d = seq_delta(seq, e->seq);
        if (d < 0 || rfc2833_get_window(e->window, d)) return 0;
    }
    rfc2833_set_window(&e->window, d);
    u32 k = (u32)d + 1;
    if (n >= 1 && k > n) k = n;
    int end = (n >= 1 && (u32)d >= n - 1) || (e->flags & RFC2833_EVF_FORCE_END);
    word[0] = e->code;
    word[1] = (u8)((end ? RFC2833_E_BIT : 0) | (e->volume & RFC2833_VOL_MASK));
    wr16(word + 2, (u16)(s->interval * (k % s->dur_wrap)));
    e->sent += s->interval;
    return 1;
}

/* A signal with a duration leaves once it and its end repetitions went. */
static void rfc_retire(struct rfc2833_snd *s, struct rfc2833_event *e) {
    if (!e->total || e->sent < e->total + (u32)s->end_reps * s->interval) return;
    list_del(&e->list);
    kfree(e);
    s->queued--;
}

/* One signal: the payload's new length, or 0 when left alone. */
static unsigned rfc2833_encode_event(struct rfc2833_snd *s, struct rfc2833_event *e, u8 *rtp) {
    u8 word[RFC2833_EV_LEN];
    if (!rfc_event_word(s, e, rd16(rtp + 2), rd32(rtp + 4), word)) return 0;
    rtp[0] = 0x80;
    rtp[1] = (u8)((e->sent <= s->interval ? 0x80 : 0) | (s->pt_event & 0x7f));
    wr32(rtp + 4, e->timestamp);
    memcpy(rtp + RFC2833_HDR, word, RFC2833_EV_LEN);
    rfc_retire(s, e);
    return RFC2833_HDR + RFC2833_EV_LEN;
}

/* Signals from the oldest on, at most one new among them and no more than
 * the payload holds; the rest wait.  The words are built behind the room
 * the most blocks would take, then moved up behind the headers. */
static unsigned rfc2833_out_eventred(struct rfc2833_snd *s, u8 *rtp, unsigned plen) {
    unsigned most = (plen - RFC2833_HDR) / (RFC2833_BLOCK + RFC2833_EV_LEN), n = 0;
    u16 seq = rd16(rtp + 2);
    u32 ts = rd32(rtp + 4);
    u8 *words = rtp + RFC2833_HDR + RFC2833_BLOCK * most;
    int fresh = 0;
    struct rfc2833_event *e, *tmp;
    list_for_each_entry_safe(e, tmp, &s->queue, list) {
        if (n == most || e->kind) break;
        if (e->state == RFC2833_ST_NEW && fresh++) break;
        if (!rfc_event_word(s, e, seq, ts, words + RFC2833_EV_LEN * n)) continue;
        u32 off = ((ts & 0xffff) - e->timestamp) & 0x3fff;
        wr32(rtp + RFC2833_HDR + RFC2833_BLOCK * n,
             RFC2833_F_BIT | (u32)(s->pt_event & 0x7f) << 24 | off << 10 | RFC2833_EV_LEN);
        n++;
        rfc_retire(s, e);
    }
    if (!n) return 0;
    rtp[RFC2833_HDR + RFC2833_BLOCK * (n - 1)] &= (u8) ~(RFC2833_F_BIT >> 24);
    memmove(rtp + RFC2833_HDR + RFC2833_BLOCK * n, words, RFC2833_EV_LEN * n);
    rtp[0] = 0x80;
    rtp[1] = s->pt_red & 0x7f;
    return RFC2833_HDR + (RFC2833_BLOCK + RFC2833_EV_LEN) * n;
}

extern "C" int rfc2833_out_process(struct if_head *head, struct sk_buff *skb) {
    struct rfc2833_snd *s = &head->rfc_tx;
    if (!s->queued) return -1;
    struct nf_ifh h;
    h.hooknum = NF_IP_PRE_ROUTING;
    /* the payload is rewritten in place: it must be whole in the linear part */
    if (nf_ifhupdate(skb, &h) || h.protocol != IPPROTO_UDP || h.head_plen != h.plen || h.plen < 17 ||
        (h.payload[0] >> 6) != 2)
        return -2;
    u8 *rtp = h.payload;
    u32 ssrc = rd32(rtp + 8);
    if (!(s->flags & RFC2833_SSRC)) {
        s->flags |= RFC2833_SSRC;
        s->ssrc = ssrc;
    } else if (ssrc != s->ssrc) {
        return -3;
    }
    struct rfc2833_event *first = list_entry(s->queue.next, struct rfc2833_event, list);
    /* queueing refuses what cannot be sent; a tone would encode to nothing */
    if (first->kind || !(s->flags & RFC2833_EVENTS)) return -6;
    unsigned len = (s->flags & RFC2833_RED) && s->queued >= 2 && h.plen >= 20 ? rfc2833_out_eventred(s, rtp, h.plen)
                                                                              : rfc2833_encode_event(s, first, rtp);
    if (!len) return -4;
    if_update_rxlen(skb, (int)len - (int)h.plen);
    return 0;
}

/* ---- commands 0x12-0x14 ---- */

int if_cmd_set_rfc2833(struct if_cmd *c) {
    ioc_rfc2833_cfg r;
    memcpy(&r, c->rec, sizeof r);
    struct if_head *h = if_head_by_fd(r.fd);
    if (!h) return -220;
    int send = r.flags & RFC2833_SEND;
    if (send)
        rfc2833_send_set(h, NULL);
    else
        rfc2833_rcv_set(h, NULL);
    if (!(r.flags & RFC2833_ON)) return 0;
    return (send ? rfc2833_send_set(h, &r) : rfc2833_rcv_set(h, &r)) ? -221 : 0;
}

int if_cmd_get_rfc2833(struct if_cmd *c) { return rfc2833_rcv_signal((ioc_rfc2833_event *)c->rec) ? 0 : -230; }

unsigned if_rfc2833_sigs_max(void) { return IOC_RFC2833_SIGS_MAX; }

static inline ioc_rfc2833_sig *if_sig(struct if_cmd *c, unsigned i) {
    return (ioc_rfc2833_sig *)(c->rec + sizeof(ioc_rfc2833_send)) + i;
}

/* The signals a start may take, allocated before the lock. */
void if_prep_send_rfc2833(struct if_cmd *c) {
    if (!c->count) return;
    struct rfc2833_event **sigs = (struct rfc2833_event **)kmalloc(c->count * sizeof *sigs, GFP_KERNEL);
    if (!sigs) {
        c->refused = -243;
        return;
    }
    for (unsigned i = 0; i < c->count; ++i) {
        sigs[i] = NULL;
        if (if_sig(c, i)->op != RFC2833_OP_START) continue;
        sigs[i] = (struct rfc2833_event *)kmalloc(sizeof **sigs, GFP_KERNEL);
        if (sigs[i]) continue;
        while (i--) kfree(sigs[i]);
        kfree(sigs);
        c->refused = -243;
        return;
    }
    c->picks = sigs;
}

int if_cmd_send_rfc2833(struct if_cmd *c) {
    ioc_rfc2833_send *hd = (ioc_rfc2833_send *)c->rec;
    struct rfc2833_event **sigs = (struct rfc2833_event **)c->picks;
    struct if_head *h = if_head_by_fd(hd->fd);
    int rc = !h ? -240 : !(h->rfc_tx.flags & RFC2833_ON) ? -241 : !c->count ? -242 : 0;
    unsigned done = 0;
    for (unsigned i = 0; i < c->count; ++i) {
        struct rfc2833_event *spare = sigs[i];
        if (!rc && rfc2833_send_signal(h, if_sig(c, i), &spare) == 0) done++;
        kfree(spare);
    }
    if (rc) return rc;
    hd->count = done;
    c->out_len = sizeof(ioc_rfc2833_send) + c->count * sizeof(ioc_rfc2833_sig);
    return done ? 0 : -244;
}
