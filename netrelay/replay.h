#ifndef NETRELAY_REPLAY_H
#define NETRELAY_REPLAY_H
/*
 * netrelay: the anti-replay window of the ESP and SRTP receivers.
 *
 * A bitmap of `size` bits (at most RP_WINDOW_MAX) in 32-bit words: bit i
 * is bit 31 - (i % 32) of word i / 32.  Bit size - 1 stands for the
 * newest packet accepted, bit size - 1 + d for the one d behind it
 * (d <= 0).  A packet is given as its difference d to the newest.
 */
#include <linux/types.h>
#include <linux/string.h>

#define RP_WINDOW_MAX   256
#define RP_WINDOW_WORDS (RP_WINDOW_MAX / 32)

/* Answers of rp_check */
#define RP_PASS  0
#define RP_OLD   (-1)    /* behind the window */
#define RP_SEEN  (-2)    /* its bit is set */

struct rp_window {
    u32 size;                        /* bits */
    u32 words;                       /* words in use */
    u32 bitmap[RP_WINDOW_WORDS];
};

static inline void rp_empty(struct rp_window *w) { memset(w->bitmap, 0, sizeof w->bitmap); }

/* An empty window of size bits, cut to RP_WINDOW_MAX. */
static inline void rp_init(struct rp_window *w, u32 size) {
    w->size = size > RP_WINDOW_MAX ? RP_WINDOW_MAX : size;
    w->words = (w->size + 31) / 32;
    rp_empty(w);
}

static inline int rp_bit(const struct rp_window *w, u32 i) { return (w->bitmap[i / 32] >> (31 - i % 32)) & 1; }

static inline void rp_set(struct rp_window *w, u32 i) { w->bitmap[i / 32] |= 1u << (31 - i % 32); }

static inline int rp_check(const struct rp_window *w, s32 d) {
    if (d > 0 || w->size == 0) return RP_PASS;
    s64 i = (s64)w->size - 1 + d;
    if (i < 0) return RP_OLD;
    return rp_bit(w, (u32)i) ? RP_SEEN : RP_PASS;
}

/* Marks packet d: a newer one (d > 0) moves the window by d bits toward
 * bit 0 (what falls off is lost, what comes in is clear) and becomes bit
 * size - 1.  A d behind the window marks nothing. */
static inline void rp_mark(struct rp_window *w, s32 d) {
    if (w->size == 0) return;
    if (d > 0) {
        if ((u32)d >= w->size) {
            rp_empty(w);
        } else {
            u32 words = (u32)d / 32, bits = (u32)d % 32;
            for (u32 k = 0; k < w->words; ++k) {
                u32 hi = k + words < w->words ? w->bitmap[k + words] : 0;
                u32 lo = k + words + 1 < w->words ? w->bitmap[k + words + 1] : 0;
                w->bitmap[k] = bits ? (hi << bits) | (lo >> (32 - bits)) : hi;
            }
        }
        d = 0;
    }
    s64 i = (s64)w->size - 1 + d;
    if (i >= 0) rp_set(w, (u32)i);
}

#endif
