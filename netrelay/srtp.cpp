/*
 * netrelay: the SRTP and SRTCP packet transforms, in place in the packet
 * buffer, and the session key derivation.
 *
 * A received packet changes nothing of its session's index state before
 * its tag verified: the estimate, a restart for a new stream and the
 * window mark are worked out on a copy and taken over only on accept, so
 * a forged packet can neither reset the state nor open the window to
 * replays.  Every length a packet gives is checked against the bytes
 * there, and the authenticated bytes against the engine's one pass,
 * before anything is read or written.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include <asm/byteorder.h>

#include "netrelay/crypto.h"
#include "netrelay/if_path.h"
#include "netrelay/if_relay.h"
#include "netrelay/srtp.h"

// Turns one RTP or RTCP packet at a time into its protected form or back, with keys the session
// already holds. The path is the same throughout: find the packet's index, ask the replay window
// (outgoing SRTCP takes the next index instead), build the keystream counter from that index, then
// cipher and HMAC. Receiving checks the HMAC before it deciphers, sending computes it after
// enciphering. The counter, ROC word and digest pass between these steps in the session's key
// block, and HMAC input goes through one device-wide work buffer, so two packets must not be in
// progress at once.
#define SRTCP_E_BIT    0x80000000u
#define SRTCP_IDX_MASK 0x7FFFFFFFu

static inline void srtp_put32(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

static u32 srtp_aes_bits(int key_len) {
    switch (key_len) {
    case 16: return 0;
    case 24: return CRYPTO_CTL_AES192;
    case 32: return CRYPTO_CTL_AES256;
    default: return ~0u;
    }
}

/* Tags compare in time independent of where they differ. */
static int srtp_tag_differs(const u8 *a, const u8 *b, int n) {
    u8 diff = 0;
    for (int i = 0; i < n; ++i) diff |= (u8)(a[i] ^ b[i]);
    return diff != 0;
}

/* ---- packet index ---- */

extern "C" void pid_rtp_init(struct srtp_pid *p, u32 roc, u16 s_l, u32 window) {
    p->roc = roc;
    p->s_l = s_l;
    p->started = 0;
    rp_init(&p->window, window);
}

// Index differences are worked out in 64 bits but passed on in 32, so a far jump is held at the
// limit instead of changing sign: ROCs 40000 apart give 2621440000, which becomes 2147483647.
static s32 srtp_clamp(s64 d) { return d > 0x7FFFFFFF ? 0x7FFFFFFF : d < -0x7FFFFFFF ? -0x7FFFFFFF : (s32)d; }

// Picks the ROC that puts seq closest to s_l and changes nothing. With roc 5 and s_l 65530, seq 3
// lies below 65530 - 32768, so the ROC is 6 and the difference 65536 + 3 - 65530 = 9. With roc 6
// and s_l 3, seq 65530 belongs to ROC 5 and gives -9.
extern "C" s32 pid_rtp_estimate(const struct srtp_pid *p, u16 seq, u32 *roc, u16 *seq_out) {
    if (seq_out) *seq_out = seq;
    if (!p->started) {
        *roc = p->roc;
        return seq;
    }
    int s = seq, s_l = p->s_l;
    s64 v = p->roc;
    if (s_l < 32768) {
        if (s - s_l > 32768) v--;
    } else if (s < s_l - 32768) {
        v++;
    }
    *roc = (u32)v;
    return srtp_clamp((v - (s64)p->roc) * 65536 + s - s_l);
}

// Moves the newest index forward by d, which must have been worked out on this same state: roc 5,
// s_l 65530 and d 9 add up to 393219, that is roc 6 and s_l 3. A late packet (d <= 0) moves
// nothing, and the first one sets s_l but keeps roc.
extern "C" void pid_rtp_add(struct srtp_pid *p, s32 d, u16 seq) {
    if (!p->started) {
        p->s_l = seq;
        p->started = 1;
        return;
    }
    if (d <= 0) return;
    u64 index = ((u64)p->roc << 16 | p->s_l) + (u64)d;
    p->roc = (u32)(index >> 16);
    p->s_l = (u16)index;
}

extern "C" s32 pid_rtp_update(const struct srtp_pid *p, u32 roc, u16 seq) {
    return srtp_clamp(((s64)roc - (s64)p->roc) * 65536 + seq - p->s_l);
}

extern "C" void pid_rtcp_init(struct srtp_pid *p, u32 window) {
    p->roc = 0;
    p->s_l = 0;
    p->started = 0;
    rp_init(&p->window, window);
}

// A distance of more than 2^30 is taken as a wrap of the 31-bit index: last 0x7FFFFFFF and index 1
// give 2, last 1 and index 0x7FFFFFFF give -2.
extern "C" s32 pid_rtcp_estimate(const struct srtp_pid *p, u32 index) {
    s64 i = index & SRTCP_IDX_MASK, last = p->roc;
    if (!p->started) return (s32)i;
    const s64 half = 1ll << 30, full = 1ll << 31;
    if (last >= half) return (s32)(i < last - half ? i - last + full : i - last);
    return (s32)(i - last > half ? i - last - full : i - last);
}

extern "C" void pid_rtcp_add(struct srtp_pid *p, s32 d, u32 index) {
    if (!p->started) {
        p->roc = index & SRTCP_IDX_MASK;
        p->started = 1;
    } else if (d > 0) {
        p->roc = (p->roc + (u32)d) & SRTCP_IDX_MASK;
    }
}

/* ---- key derivation ---- */

extern "C" void kdf_counter(u8 *x, const struct srtp_mk *master, int label, u64 r) {
    // The master salt fills bytes 0 to 13, label is mixed into byte 7 and the 48 bits of r into
    // bytes 8 to 13. Bytes 14 and 15 stay zero for the cipher's block count.
    memset(x, 0, 16);
    memcpy(x, master->salt, master->salt_len < SRTP_SALT_LEN ? master->salt_len : SRTP_SALT_LEN);
    x[7] ^= (u8)label;
    for (int i = 0; i < 6; ++i) x[8 + i] ^= (u8)(r >> (40 - 8 * i));
}

static int srtp_is_aria(u32 cipher) { return cipher == SRTP_CIPHER_ARIA_CTR || cipher == SRTP_CIPHER_ARIA_F8; }

// The derived key is counter mode keystream under the master key, which is why out is cleared
// first and then enciphered in place.
extern "C" int kdf_generate(struct srtp_session *, const struct srtp_mk *master, struct srtp_keys *keys, int label,
                            u64 r, u8 *out, int n) {
    u8 x[16];
    kdf_counter(x, master, label, r);
    memset(out, 0, n);
    int rc = 0;
    if (srtp_is_aria(master->cipher)) {
        keys->master_aria_rounds = aria_keysetupenc(master->key, master->key_len * 8, keys->master_aria_rk);
        if (keys->master_aria_rounds)
            crypto_aria_icm(out, out, n, x, keys->master_aria_rk, (int)keys->master_aria_rounds);
        else
            rc = -1;
        // A session key written to ek gets its ARIA schedule here. A provisional one goes to pek
        // and gets its schedule in srtp_decrypt, after its packet is accepted.
        if (!rc && (label == 0 || label == 3) && out == keys->ek)
            keys->aria_rounds = aria_keysetupenc(out, n * 8, keys->aria_rk);
    } else {
        u32 bits = srtp_aes_bits(master->key_len);
        if (bits == ~0u) {
            rc = -1;
        } else if (n) {
            struct crypto_op op;
            struct crypto_ctx ctx;
            memset(&op, 0, sizeof op);
            memset(&ctx, 0, sizeof ctx);
            op.in = op.out = out;
            op.len = n;
            op.key = master->key;
            op.key_len = master->key_len;
            op.counter = x;
            op.counter_len = 16;
            ctx.mode = CRYPTO_CTL_CTR | CRYPTO_CTL_AES | CRYPTO_CTL_ENCRYPT | bits;
            rc = crypto_packet_srtp_icm(&op, &ctx) ? -1 : 0;
            crypto_wipe(&ctx, sizeof ctx);
        }
    }
    crypto_wipe(x, sizeof x);
    return rc;
}

/* Keys for a ROC the sender carries, into the provisional area. */
static void srtp_provisional(struct srtp_session *s, u32 roc, u16 seq) {
    // Labels 0, 2 and 1 give encryption key, salt and authentication key. The keys in force stay
    // untouched in case the packet's tag turns out wrong.
    u64 r = (u64)roc << 16 | seq;
    struct srtp_keys *k = &s->sk;
    kdf_generate(s, &s->mk, k, 0, r, k->pek, k->ek_len);
    kdf_generate(s, &s->mk, k, 2, r, k->psk, k->sk_len);
    kdf_generate(s, &s->mk, k, 1, r, k->pak, k->ak_len);
}

/* ---- ciphers and digests ---- */

extern "C" void srtp_ctr_counter(struct srtp_session *s, u32 ssrc, u64 index) {
    // The session salt fills bytes 0 to 13, the SSRC is mixed into bytes 4 to 7, and the index
    // ends at byte 13: 48 bits from byte 8 for SRTP, 32 bits from byte 10 for SRTCP. This must run
    // for each packet before srtp_cipher, which takes the counter from the session.
    u8 *c = s->sk.counter;
    memset(c, 0, 16);
    memcpy(c, s->sk.sk, s->sk.sk_len < SRTP_SALT_LEN ? s->sk.sk_len : SRTP_SALT_LEN);
    for (int i = 0; i < 4; ++i) c[4 + i] ^= (u8)(ssrc >> (24 - 8 * i));
    if (srtp_is_rtcp(s)) {
        for (int i = 0; i < 4; ++i) c[10 + i] ^= (u8)(index >> (24 - 8 * i));
    } else {
        for (int i = 0; i < 6; ++i) c[8 + i] ^= (u8)(index >> (40 - 8 * i));
    }
}

extern "C" int aes_ctr_crypto(struct srtp_session *s, u8 *data, int len, int encrypt) {
    if (s->mk.cipher != SRTP_CIPHER_AES_CTR) return -1;
    u32 bits = srtp_aes_bits(s->sk.ek_len);
    if (bits == ~0u) return -1;
    if (len <= 0) return 0;
    struct crypto_op op;
    struct crypto_ctx ctx;
    memset(&op, 0, sizeof op);
    memset(&ctx, 0, sizeof ctx);
    op.in = op.out = data;
    op.len = len;
    op.key = s->sk.ek;
    op.key_len = s->sk.ek_len;
    op.counter = s->sk.counter;
    op.counter_len = 16;
    ctx.mode = CRYPTO_CTL_CTR | CRYPTO_CTL_AES | bits | (encrypt ? CRYPTO_CTL_ENCRYPT : 0);
    int rc = crypto_packet_srtp_icm(&op, &ctx);
    crypto_wipe(&ctx, sizeof ctx);
    return rc ? -1 : 0;
}

extern "C" int aria_ctr_crypto(struct srtp_session *s, u8 *data, int len) {
    if (!s->sk.aria_rounds) return -1;
    u8 counter[16];
    memcpy(counter, s->sk.counter, sizeof counter);
    crypto_aria_icm(data, data, len, counter, s->sk.aria_rk, (int)s->sk.aria_rounds);
    return 0;
}

/* The payload's cipher: 0, or -1 for a code without a counter mode. */
static int srtp_cipher(struct srtp_session *s, u8 *data, int len, int encrypt) {
    switch (s->mk.cipher) {
    case SRTP_CIPHER_NULL: return 0;
    case SRTP_CIPHER_AES_CTR: return aes_ctr_crypto(s, data, len, encrypt);
    case SRTP_CIPHER_ARIA_CTR: return aria_ctr_crypto(s, data, len);
    default: return -1;
    }
}

/* HMAC-SHA1 of the work buffer's first len bytes into the tag area. */
static int srtp_digest(struct srtp_session *s, int len, const u8 *auth_key) {
    struct crypto_op op;
    struct crypto_ctx ctx;
    memset(&op, 0, sizeof op);
    memset(&ctx, 0, sizeof ctx);
    op.auth_key = auth_key;
    op.auth_key_len = s->sk.ak_len;
    op.auth_data = crypto_dev.work1;
    op.auth_len = len;
    op.tag = s->sk.tag;
    ctx.mode = CRYPTO_CTL_HMAC;
    int rc = crypto_packet_srtp_icm(&op, &ctx);
    crypto_wipe(&ctx, sizeof ctx);
    return rc ? -1 : 0;
}

// The ROC is authenticated but not part of these bytes, so both are joined in the work buffer and
// whatever follows the packet stays intact. The caller sets sk.roc first. Without HMAC this
// returns 0 and computes no digest.
extern "C" int srtp_hmac(struct srtp_session *s, const u8 *pkt, int len, int provisional) {
    if (!(s->mk.auth & 1)) return 0;
    if (len < 0 || len + 4 > CRYPTO_BUF_LEN) return -1;
    memcpy(crypto_dev.work1, pkt, len);
    srtp_put32(crypto_dev.work1 + len, s->sk.roc);
    return srtp_digest(s, len + 4, provisional ? s->sk.pak : s->sk.ak);
}

extern "C" int srtcp_hmac(struct srtp_session *s, const u8 *pkt, int len) {
    if (!(s->mk.auth & 1)) return -1;
    if (len < 0 || len > CRYPTO_BUF_LEN) return -1;
    memcpy(crypto_dev.work1, pkt, len);
    return srtp_digest(s, len, s->sk.ak);
}

// A period of 0 selects no packet and is tested first to keep it out of the division. A period of
// 4 selects sequence numbers 0, 4, 8 and so on.
extern "C" int srtp_roc_trans(const struct srtp_mk *mk, u16 seq) { return mk->roc_period && seq % mk->roc_period == 0; }

/* The RTP header's length (CSRCs and extension), or -1 when it does not
 * fit in len bytes. */
static int srtp_header_len(const u8 *pkt, int len) {
    // A first byte of 0x92 has the extension bit and two CSRCs: 12 + 8 = 20. An extension of 3
    // words then makes it 20 + 4 + 12 = 36. The extension's length is read after its own 4 bytes
    // were found to fit.
    int hl = SRTP_HDR_LEN + 4 * (pkt[0] & 0x0F);
    if (hl > len) return -1;
    if (pkt[0] & 0x10) {
        if (hl + 4 > len) return -1;
        hl += 4 + 4 * srtp_be16(pkt + hl + 2);
        if (hl > len) return -1;
    }
    return hl;
}

/* A new SSRC goes on only as a steady new stream: every entry of the
 * head's RTP trace agrees on SSRC and source. */
static int srtp_steady_stream(const struct if_head *head) {
    if (!head || head->trace_count <= 0) return 0;
    const struct if_trace_rec *t = head->trace;
    for (int i = 1; i < head->trace_count && i < IF_TRACE_RING; ++i)
        if (t[i].ssrc != t[0].ssrc || t[i].ip != t[0].ip || t[i].port != t[0].port) return 0;
    return 1;
}

static void srtp_count_replay(struct srtp_session *s, int verdict) {
    if (verdict == RP_OLD)
        s->e_win++;
    else
        s->e_rp++;
}

/* ---- receive ---- */

extern "C" int srtp_decrypt(struct srtp_session *s, struct sk_buff *, u8 *pkt, int len, struct if_head *head) {
    struct srtp_mk *mk = &s->mk;
    if (!s->sk.valid) {
        s->e_expr++;
        return -20;
    }
    // MKI and tag follow the authenticated bytes: 182 bytes with a 4-byte MKI and a 10-byte tag
    // leave 168. A carried ROC sits in the last 4 bytes of the tag field, so that much less digest
    // is compared.
    int tag_len = mk->tag_len, mki_len = mk->mki_len, auth_len = len - mki_len - tag_len;
    int hl = srtp_header_len(pkt, auth_len);
    if (hl < 0 || auth_len + 4 > CRYPTO_BUF_LEN) {
        s->e_etc++;
        return -2;
    }
    u32 ssrc = srtp_be32(pkt + 8);
    u16 seq = srtp_be16(pkt + 2);
    if (s->packets && ssrc != s->ssrc && !srtp_steady_stream(head)) {
        s->e_ssrc++;
        return -21;
    }

    struct srtp_pid pid = s->pid;
    int carried = (s->type & SRTP_TYPE_ROC) && srtp_roc_trans(mk, seq);
    u32 v = 0, r_roc = carried ? srtp_be32(pkt + len - 4) : 0;
    s32 d = 0;
    int provisional = 0;
    if (carried) {
        // No packet was taken under these keys yet and the sender is at another ROC than the
        // master key's, so keys are derived from the carried one. The window is not asked, because
        // accepting the packet restarts it.
        if (!s->sk.packets && r_roc != mk->roc) provisional = 1;
        v = r_roc;
        if (!provisional && pid.started) {
            d = pid_rtp_update(&pid, r_roc, seq);
            int verdict = rp_check(&pid.window, d);
            if (verdict != RP_PASS) {
                srtp_count_replay(s, verdict);
                return -22;
            }
        }
    } else {
        d = pid_rtp_estimate(&pid, seq, &v, NULL);
        int verdict = rp_check(&pid.window, d);
        if (verdict != RP_PASS) {
            // The old stream's window says nothing about a new SSRC in a session that follows the
            // stream. The copy starts over with its ROC kept, and the tag still decides whether it
            // is taken over.
            if (srtp_per_ssrc(s) || ssrc == s->ssrc) {
                srtp_count_replay(s, verdict);
                return -22;
            }
            s->e_etc++;  /* a new stream starts its own index */
            pid_rtp_init(&pid, pid.roc, pid.s_l, s->window_size);
            d = pid_rtp_estimate(&pid, seq, &v, NULL);
        }
    }
    if (mki_len && memcmp(pkt + auth_len, mk->mki, mki_len)) {
        s->e_mki++;
        return -23;
    }
    if (provisional) srtp_provisional(s, r_roc, seq);
    s->sk.roc = v;
    if (mk->auth != SRTP_AUTH_NULL && mk->auth != SRTP_AUTH_HMAC_SHA1) {
        s->e_auth++;  /* universal and invalid codes check nothing: nothing passes */
        return -25;
    }
    if (srtp_hmac(s, pkt, auth_len, provisional)) {
        s->e_hwau++;
        return -24;
    }
    if (srtp_tag_differs(pkt + auth_len + mki_len, s->sk.tag, carried ? tag_len - 4 : tag_len)) {
        s->e_auth++;
        return -25;
    }

    // The tag has confirmed the provisional keys, so they come into force and the index restarts
    // at the carried ROC. The ARIA schedule is built now because none was made for pek.
    if (provisional) {
        memcpy(s->sk.ek, s->sk.pek, sizeof s->sk.ek);
        memcpy(s->sk.ak, s->sk.pak, sizeof s->sk.ak);
        memcpy(s->sk.sk, s->sk.psk, sizeof s->sk.sk);
        if (srtp_is_aria(mk->cipher)) s->sk.aria_rounds = aria_keysetupenc(s->sk.ek, s->sk.ek_len * 8, s->sk.aria_rk);
        pid_rtp_init(&pid, r_roc, seq, s->window_size);
    }
    if (!srtp_per_ssrc(s)) s->ssrc = ssrc;
    s->packets++;
    s->sk.packets++;
    if (carried) {
        // pid_rtp_add leaves the ROC alone on a first packet, so the carried one has to be in
        // place before it.
        if (!pid.started) pid.roc = r_roc;
        d = pid_rtp_update(&pid, r_roc, seq);
    }
    int was_started = pid.started;
    pid_rtp_add(&pid, d, seq);
    rp_mark(&pid.window, was_started ? d : 0);
    s->pid = pid;

    srtp_ctr_counter(s, ssrc, (u64)v << 16 | seq);
    int rc = srtp_cipher(s, pkt + hl, auth_len - hl, 0);
    // This has to follow the cipher, because it may replace the keys in sk with the next ones.
    srtp_key_lifetime(s);
    if (rc) {
        s->e_hwcr++;
        return -26;
    }
    return 0;
}

// The index is read from the last 4 authenticated bytes, so nothing is estimated and the digest
// covers it. As in srtp_decrypt, the index state is a copy until the tag matched.
extern "C" int srtcp_decrypt(struct srtp_session *s, struct sk_buff *, u8 *pkt, int len) {
    struct srtp_mk *mk = &s->mk;
    if (!s->sk.valid) {
        s->e_expr++;
        return -20;
    }
    int mki_len = mk->mki_len, auth_len = len - mki_len - mk->tag_len;
    if (auth_len > CRYPTO_BUF_LEN) {
        s->e_etc++;
        return -2;
    }
    u32 word = srtp_be32(pkt + auth_len - SRTCP_IDX_LEN), index = word & SRTCP_IDX_MASK;
    struct srtp_pid pid = s->pid;
    s32 d = pid_rtcp_estimate(&pid, index);
    int verdict = rp_check(&pid.window, d);
    if (verdict != RP_PASS) {
        srtp_count_replay(s, verdict);
        return -21;
    }
    if (mki_len && memcmp(pkt + auth_len, mk->mki, mki_len)) {
        s->e_mki++;
        return -22;
    }
    // srtcp_hmac looks at the low bit of the code, which is set in INVALID (3) too, so that code
    // is turned away here.
    if (mk->auth == SRTP_AUTH_INVALID) {
        s->e_auth++;
        return -24;
    }
    if (srtcp_hmac(s, pkt, auth_len)) {
        s->e_hwau++;
        return -23;
    }
    if (srtp_tag_differs(pkt + auth_len + mki_len, s->sk.tag, mk->tag_len)) {
        s->e_auth++;
        return -24;
    }
    u32 ssrc = srtp_be32(pkt + 4);
    if (!srtp_per_ssrc(s)) s->ssrc = ssrc;
    s->packets++;
    s->sk.packets++;
    int first = !pid.started;
    pid_rtcp_add(&pid, d, index);
    rp_mark(&pid.window, first ? 0 : d);
    s->pid = pid;
    int rc = 0;
    // With the E bit clear the sender left the payload unenciphered. Otherwise header and index
    // word stay out of the cipher: of 80 authenticated bytes, 80 - 4 - 8 = 68 are deciphered.
    if ((word & SRTCP_E_BIT) && mk->cipher != SRTP_CIPHER_NULL) {
        srtp_ctr_counter(s, ssrc, index);
        rc = srtp_cipher(s, pkt + SRTCP_HDR_LEN, auth_len - SRTCP_IDX_LEN - SRTCP_HDR_LEN, 0);
    }
    srtp_key_lifetime(s);
    if (rc) {
        s->e_hwcr++;
        return -25;
    }
    return 0;
}

/* ---- transmit ---- */

extern "C" int srtp_encrypt(struct srtp_session *s, struct sk_buff *, u8 *pkt, int len) {
    // The buffer needs room for mki_len + tag_len bytes behind len. The digest is taken over the
    // enciphered payload, which is what the receiver checks.
    struct srtp_mk *mk = &s->mk;
    if (!s->sk.valid) {
        s->e_expr++;
        return -20;
    }
    int hl = srtp_header_len(pkt, len);
    if (hl < 0 || len + 4 > CRYPTO_BUF_LEN) {
        s->e_etc++;
        return -2;
    }
    u16 seq = srtp_be16(pkt + 2);
    struct srtp_pid pid = s->pid;
    u32 v;
    s32 d = pid_rtp_estimate(&pid, seq, &v, NULL);
    int verdict = pid.started ? rp_check(&pid.window, d) : RP_PASS;
    // A number the window refuses is not sent, since other data under the same index would repeat
    // the keystream.
    if (verdict != RP_PASS) {
        srtp_count_replay(s, verdict);
        return -21;
    }
    int first = !s->packets;
    if (first && !srtp_per_ssrc(s)) s->ssrc = srtp_be32(pkt + 8);
    s->packets++;
    s->sk.packets++;
    int was_started = pid.started;
    pid_rtp_add(&pid, d, seq);
    rp_mark(&pid.window, was_started ? d : 0);
    s->pid = pid;
    // This changes an authenticated header byte, so it has to come before the digest.
    if (first) pkt[1] |= 0x80;

    srtp_ctr_counter(s, srtp_be32(pkt + 8), (u64)v << 16 | seq);
    if (srtp_cipher(s, pkt + hl, len - hl, 1)) {
        s->e_hwcr++;
        return -22;
    }
    int tag_len = mk->tag_len, mki_len = mk->mki_len;
    memcpy(pkt + len, mk->mki, mki_len);
    s->sk.roc = v;
    if (mk->auth != SRTP_AUTH_NULL && mk->auth != SRTP_AUTH_HMAC_SHA1) {
        s->e_hwau++;  /* universal and invalid codes would send an unchecked tag */
        return -23;
    }
    if (srtp_hmac(s, pkt, len, 0)) {
        s->e_hwau++;
        return -23;
    }
    u8 *tag = pkt + len + mki_len;
    memcpy(tag, s->sk.tag, tag_len);
    // The digest gives up its last 4 bytes to the ROC: a 14-byte field holds 10 bytes of digest,
    // then the ROC.
    if ((s->type & SRTP_TYPE_ROC) && srtp_roc_trans(mk, seq) && tag_len >= 4) srtp_put32(tag + tag_len - 4, v);
    srtp_key_lifetime(s);
    return 0;
}

// The session numbers these packets itself: pid.roc is the last index used, so the first packet
// carries 1. Behind len the buffer needs 4 bytes for the index word, then room for MKI and tag. An
// index stays used even when cipher or HMAC fails.
extern "C" int srtcp_encrypt(struct srtp_session *s, struct sk_buff *, u8 *pkt, int len) {
    struct srtp_mk *mk = &s->mk;
    if (!s->sk.valid) {
        s->e_expr++;
        return -20;
    }
    if (len + SRTCP_IDX_LEN > CRYPTO_BUF_LEN) {
        s->e_etc++;
        return -2;
    }
    u32 index = (s->pid.roc + 1) & SRTCP_IDX_MASK;
    // 0x7FFFFFFF + 1 masks to 0, so going on would repeat indexes under this key. The key is
    // retired and a waiting one moves in, but this packet is refused either way.
    if (!index) {
        s->sk.valid = 0;
        s->mk.in_use = 0;
        s->e_expr++;
        srtp_key_lifetime(s);
        return -21;
    }
    s->pid.roc = index;
    s->pid.started = 1;
    u32 ssrc = srtp_be32(pkt + 4);
    if (!s->packets && !srtp_per_ssrc(s)) s->ssrc = ssrc;
    s->packets++;
    s->sk.packets++;
    u32 word = index;
    if (mk->cipher != SRTP_CIPHER_NULL) {
        srtp_ctr_counter(s, ssrc, index);
        if (srtp_cipher(s, pkt + SRTCP_HDR_LEN, len - SRTCP_HDR_LEN, 1)) {
            s->e_hwcr++;
            return -22;
        }
        word |= SRTCP_E_BIT;
    }
    srtp_put32(pkt + len, word);
    memcpy(pkt + len + SRTCP_IDX_LEN, mk->mki, mk->mki_len);
    if (mk->auth == SRTP_AUTH_INVALID || srtcp_hmac(s, pkt, len + SRTCP_IDX_LEN)) {
        s->e_hwau++;
        return -23;
    }
    memcpy(pkt + len + SRTCP_IDX_LEN + mk->mki_len, s->sk.tag, mk->tag_len);
    srtp_key_lifetime(s);
    return 0;
}
