/*
 * netrelay: SRTP sessions, their commands (200-211) and the relay_srtp
 * listing.
 *
 * A session's keys are derived once per master key; a second master key
 * waits in the session until the first one's lifetime is used up.  An add
 * or next key whose lengths would leave the sender unchecked or the
 * session keys known is refused: an HMAC tag too short to compare, or an
 * AES or ARIA master key of no cipher size.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/crypto.h"
#include "netrelay/if_path.h"
#include "netrelay/proxy.h"
#include "netrelay/srtp.h"

extern "C" {
// Creates, finds, rekeys, reports and deletes the SRTP sessions that the packet transforms work
// with. A command arrives in srtp_ioctl, which copies its record in and hands it to one handler;
// the handler checks the fields, then looks up and changes the session with interrupts masked, so
// the packet path does not meet a half-made one. A session goes on its list with its keys already
// derived. From then on srtp_key_lifetime, called after packets, retires a used-up key and brings
// in the waiting one. A session is unlinked first, then wiped and freed.
LIST_HEAD(srtp_head_rx);
LIST_HEAD(srtp_head_tx);
u32 srtp_config;
}

/* ---- lists ---- */

static struct list_head *srtp_list(int direction) {
    switch (direction) {
    case SRTP_HEAD_RX: return &srtp_head_rx;
    case SRTP_HEAD_TX: return &srtp_head_tx;
    default: return NULL;
    }
}

// Compares addresses and does not look into s, so add and del can refuse a session before they
// touch its links.
static int srtp_listed(struct list_head *h, const struct srtp_session *s) {
    struct srtp_session *t;
    list_for_each_entry(t, h, list) if (t == s) return 1;
    return 0;
}

// Linking a session twice would break the list, hence the check. New ones go to the tail, so
// lookups prefer the oldest match.
extern "C" struct srtp_session *srtp_head_add(int direction, struct srtp_session *s) {
    struct list_head *h = srtp_list(direction);
    if (!h || !s || srtp_listed(h, s)) return NULL;
    list_add_tail(&s->list, h);
    return s;
}

// Unlinks without freeing: the session belongs to the caller afterwards.
extern "C" struct srtp_session *srtp_head_del(int direction, struct srtp_session *s) {
    struct list_head *h = srtp_list(direction);
    if (!h || !s || !srtp_listed(h, s)) return NULL;
    list_del(&s->list);
    return s;
}

// The target has to be equal, while the local side is a filter that 0 on either end switches off.
// Asked for local port 5006, a session kept with 5004 is passed over, one kept with 0 or 5006
// matches.
extern "C" struct srtp_session *srtp_head_target(int direction, u32 ip, u16 port, u32 ssrc, u32 local_ip,
                                                 u16 local_port) {
    struct list_head *h = srtp_list(direction);
    struct srtp_session *s;
    if (!h) return NULL;
    list_for_each_entry(s, h, list) {
        if (s->target.ip != ip || s->target.port != port) continue;
        if (ssrc && s->ssrc != ssrc) continue;
        if (local_ip && s->local.ip && s->local.ip != local_ip) continue;
        if (local_port && s->local.port && s->local.port != local_port) continue;
        return s;
    }
    return NULL;
}

extern "C" struct srtp_session *srtp_head_index(int direction, int n) {
    struct list_head *h = srtp_list(direction);
    struct srtp_session *s;
    if (!h || n < 0) return NULL;
    list_for_each_entry(s, h, list) if (n-- == 0) return s;
    return NULL;
}

// The wipe covers the list links too, so the session must be off its list by now.
static void srtp_free(struct srtp_session *s) {
    crypto_wipe(s, sizeof *s);
    kfree(s);
}

// The safe form of the walk has the next entry in hand before the current one is freed. Interrupts
// stay masked throughout, so no packet finds a session that is going away.
extern "C" void srtp_head_release(int direction) {
    struct list_head *h = srtp_list(direction);
    struct srtp_session *s, *n;
    unsigned long flags;
    if (!h) return;
    local_irq_save(flags);
    list_for_each_entry_safe(s, n, h, list) {
        list_del(&s->list);
        srtp_free(s);
    }
    local_irq_restore(flags);
}

/* ---- sessions ---- */

extern "C" u32 srtp_update_type(u32 type, u32 flags) {
    if (flags & SRTP_FLAG_RTCP) type |= SRTP_TYPE_RTCP;
    if (flags & SRTP_FLAG_SSRC) type |= SRTP_TYPE_SSRC;
    if (flags & SRTP_FLAG_KEEP) type |= SRTP_TYPE_KEEP;
    if (flags & SRTP_FLAG_INDEX) type |= SRTP_TYPE_INDEX;
    if (flags & SRTP_FLAG_ROC) type |= SRTP_TYPE_ROC;
    return type;
}

// Variant 0 keeps the AES codes 0 to 2, variant 1 maps them to their ARIA counterparts: cipher 1
// becomes SRTP_CIPHER_ARIA_CTR (3). Other values give INVALID, which srtp_cipher refuses.
extern "C" u32 srtp_crypt_mode(u32 cipher, u32 aria_variant) {
    if (cipher > 2) return SRTP_CIPHER_INVALID;
    if (aria_variant == 0) return cipher;
    if (aria_variant != 1) return SRTP_CIPHER_INVALID;
    static const u32 aria[3] = {SRTP_CIPHER_NULL, SRTP_CIPHER_ARIA_CTR, SRTP_CIPHER_ARIA_F8};
    return aria[cipher];
}

extern "C" u32 srtp_auth_type(u32 auth) { return auth <= 2 ? auth : SRTP_AUTH_INVALID; }

// Derives one key set, current or next, from its master key. SRTCP uses labels 3 to 5 and SRTP 0
// to 2, so both can share a master key without sharing session keys. r is 0 unless an SRTP session
// was given an initial index: ROC 1 and sequence number 2 make 65538. The type, roc and seq must
// be set before, and the caller sets valid after.
extern "C" int srtp_init_session(struct srtp_session *s, int current) {
    struct srtp_mk *mk = current ? &s->mk : &s->next_mk;
    struct srtp_keys *k = current ? &s->sk : &s->next_sk;
    if (mk->salt_len > SRTP_SALT_LEN) mk->salt_len = SRTP_SALT_LEN;
    k->ek_len = mk->key_len;
    k->ak_len = SRTP_AUTH_KEY_LEN;
    k->sk_len = SRTP_SALT_LEN;
    u64 r = 0;
    if (!(s->type & SRTP_TYPE_RTCP) && (s->type & SRTP_TYPE_INDEX)) r = (u64)mk->roc << 16 | mk->seq;
    int base = s->type & SRTP_TYPE_RTCP ? 3 : 0;
    kdf_generate(s, mk, k, base + 0, r, k->ek, k->ek_len);
    kdf_generate(s, mk, k, base + 2, r, k->sk, k->sk_len);
    kdf_generate(s, mk, k, base + 1, r, k->ak, k->ak_len);
    return 0;
}

// Index state, replay window and error counters carry on across the change; the packet count
// against the lifetime comes with the new keys. srtp_key_lifetime relies on the wiped next_sk no
// longer reading as valid.
extern "C" void srtp_copy_session(struct srtp_session *s) {
    s->mk = s->next_mk;
    s->sk = s->next_sk;
    crypto_wipe(&s->next_mk, sizeof s->next_mk);
    crypto_wipe(&s->next_sk, sizeof s->next_sk);
}

// With a life of 3 the third packet retires the key, and the fourth runs under the next one or is
// refused. A life of 0 sets no limit. The takeover is tested separately because srtcp_encrypt also
// retires a key itself when its indexes run out.
extern "C" void srtp_key_lifetime(struct srtp_session *s) {
    if (s->sk.valid && s->mk.life && s->sk.packets >= s->mk.life) {
        s->sk.valid = 0;
        s->mk.in_use = 0;
    }
    if (!s->mk.in_use && s->next_sk.valid) srtp_copy_session(s);
}

/* The lengths a master key must have: an HMAC tag that compares at least
 * 4 bytes, and a cipher-sized master key unless nothing is derived. */
static int srtp_lengths_ok(u32 flags, u32 key) {
    u32 auth = SRTP_KEY_AUTH(key), tag = SRTP_KEY_TAG_LEN(key), mk = SRTP_KEY_MK_LEN(key);
    // A carried ROC takes 4 bytes of the tag field, so 8 are needed to leave 4 of digest. SRTCP
    // does not carry one, so the flag is ignored there.
    u32 roc = !(flags & SRTP_FLAG_RTCP) && (flags & SRTP_FLAG_ROC);
    if (auth == SRTP_AUTH_HMAC_SHA1 && tag < (roc ? 8u : 4u)) return 0;
    if ((SRTP_KEY_CIPHER(key) || auth) && mk != 16 && mk != 24 && mk != 32) return 0;
    return 1;
}

/* The master key fields a record gives. */
static void srtp_fill_mk(struct srtp_mk *mk, const ioc_srtp_def *d) {
    // The key and salt lengths are copied as given, so callers check them against SRTP_KEY_MAX
    // first. roc, seq and roc_period are left alone for the caller to set. The lifetime is joined
    // from two words: life_hi 1 and life_lo 0 make 4294967296 packets.
    u32 w = d->key;
    u32 variant = SRTP_OPT_FAMILY(d->options) == SRTP_FAMILY_ARIA ? SRTP_OPT_VARIANT(d->options) : 0;
    mk->mki_len = SRTP_KEY_MKI_LEN(w);
    memcpy(mk->mki, d->mki, sizeof mk->mki);
    mk->key_len = SRTP_KEY_MK_LEN(w);
    memcpy(mk->key, d->master_key, mk->key_len);
    mk->salt_len = SRTP_KEY_SALT_LEN(w);
    memcpy(mk->salt, d->master_salt, mk->salt_len);
    mk->life = (u64)d->life_hi << 32 | d->life_lo;
    mk->tag_len = SRTP_KEY_TAG_LEN(w);
    mk->prefix_len = SRTP_OPT_PREFIX(d->options);
    mk->cipher = srtp_crypt_mode(SRTP_KEY_CIPHER(w), variant);
    mk->auth = srtp_auth_type(SRTP_KEY_AUTH(w));
}

static void srtp_pid_start(struct srtp_session *s) {
    if (s->type & SRTP_TYPE_RTCP)
        pid_rtcp_init(&s->pid, s->window_size);
    else
        pid_rtp_init(&s->pid, s->mk.roc, s->mk.seq, s->window_size);
}

// Allocates atomically because srtp_cmd_add calls it with interrupts masked. Type, roc and seq are
// filled in before srtp_pid_start and srtp_init_session, which read them. The session comes back
// unlinked, or NULL when there is no memory.
static struct srtp_session *srtp_new(u32 flags, const ioc_srtp_def *d, u16 window, const struct srtp_addr *local) {
    struct srtp_session *s = (struct srtp_session *)kmalloc(sizeof *s, GFP_ATOMIC);
    if (!s) return NULL;
    memset(s, 0, sizeof *s);
    prx_getrtc(&s->created);
    srtp_fill_mk(&s->mk, d);
    s->mk.in_use = 1;
    if (local) s->local = *local;
    s->target.ip = d->ip;
    s->target.port = d->port;
    s->ssrc = d->ssrc;
    s->type = srtp_update_type(0, flags);
    if (!(s->type & SRTP_TYPE_RTCP)) {
        if (s->type & SRTP_TYPE_INDEX) {
            s->mk.roc = d->roc;
            s->mk.seq = d->seq;
        }
        // A period of 0 would mean no packet carries the ROC, so it becomes 1, which means each
        // packet does.
        if (s->type & SRTP_TYPE_ROC) s->mk.roc_period = d->roc_period ? d->roc_period : 1;
    }
    s->window_size = window ? window : SRTP_WINDOW_BITS;
    srtp_pid_start(s);
    srtp_init_session(s, 1);
    s->sk.valid = 1;
    return s;
}

/* 201 (local NULL) and 206. */
static int srtp_cmd_add(u32 flags, const ioc_srtp_def *d, u16 window, const struct srtp_addr *local) {
    if (!d->ip || !d->port) return -600;
    int per_ssrc = (flags & SRTP_FLAG_SSRC) != 0;
    // An SSRC of 0 matches any session in a lookup, so it cannot name a single one.
    if (per_ssrc && !d->ssrc) return -601;
    int add = (d->key & SRTP_KEY_ADD) != 0;
    if (add && !srtp_lengths_ok(flags, d->key)) return -605;
    int dir = flags & SRTP_FLAG_TX ? SRTP_HEAD_TX : SRTP_HEAD_RX;
    u32 lip = local ? local->ip : 0;
    u16 lport = local ? local->port : 0;
    unsigned long irq;
    int rc = 0;
    local_irq_save(irq);
    // The first session found for this target, whatever its SSRC, sets the kind: per-SSRC sessions
    // and one that follows the stream are not mixed on a target. This holds for deletes too.
    struct srtp_session *any = srtp_head_target(dir, d->ip, d->port, 0, lip, lport);
    struct srtp_session *same = srtp_head_target(dir, d->ip, d->port, d->ssrc, lip, lport);
    if (any && ((any->type & SRTP_TYPE_SSRC) != 0) != per_ssrc) {
        rc = -602;
    } else if (!add) {
        // The session was found on this same list with interrupts still masked, so the delete
        // cannot miss it.
        if (same)
            srtp_free(srtp_head_del(dir, same));
        else
            rc = -603;
    } else if (same) {
        rc = -604;
    } else if (SRTP_KEY_MK_LEN(d->key) > SRTP_KEY_MAX) {
        rc = -606;
    } else if (SRTP_KEY_SALT_LEN(d->key) > SRTP_KEY_MAX) {
        rc = -607;
    } else {
        struct srtp_session *s = srtp_new(flags, d, window, local);
        if (s)
            srtp_head_add(dir, s);
        else
            rc = -608;
    }
    local_irq_restore(irq);
    return rc;
}

// Without the SSRC flag the first session of the target is taken, whatever SSRC it has come to
// follow.
static struct srtp_session *srtp_find(u32 flags, u32 ip, u16 port, u32 ssrc) {
    int dir = flags & SRTP_FLAG_TX ? SRTP_HEAD_TX : SRTP_HEAD_RX;
    return srtp_head_target(dir, ip, port, flags & SRTP_FLAG_SSRC ? ssrc : 0, 0, 0);
}

static int srtp_cmd_key(const ioc_srtp_key *r) {
    const ioc_srtp_def *d = &r->s;
    if (!d->ip || !d->port) return -620;
    if ((r->flags & SRTP_FLAG_SSRC) && !d->ssrc) return -621;
    unsigned long irq;
    int rc = 0;
    local_irq_save(irq);
    struct srtp_session *s = srtp_find(r->flags, d->ip, d->port, d->ssrc);
    if (!s) {
        rc = -622;
    } else if (!srtp_lengths_ok((s->type & SRTP_TYPE_RTCP ? SRTP_FLAG_RTCP : 0) | (s->type & SRTP_TYPE_ROC ? SRTP_FLAG_ROC : 0),
                                d->key)) {
        // The lengths are judged by the type of the session found, not by the record's flags,
        // since the session's type decides how the tag is used.
        rc = -623;
    } else if (SRTP_KEY_MK_LEN(d->key) > SRTP_KEY_MAX) {
        rc = -624;
    } else if (SRTP_KEY_SALT_LEN(d->key) > SRTP_KEY_MAX) {
        rc = -625;
    } else {
        // Starting from the current master key keeps roc_period and the initial index where the
        // record does not replace them. A next key already waiting is overwritten.
        s->next_mk = s->mk;
        s->next_mk.in_use = 0;
        srtp_fill_mk(&s->next_mk, d);
        if (!(s->type & SRTP_TYPE_RTCP) && (s->type & SRTP_TYPE_INDEX)) {
            s->next_mk.roc = d->roc;
            s->next_mk.seq = d->seq;
        }
        crypto_wipe(&s->next_sk, sizeof s->next_sk);
        srtp_init_session(s, 0);
        s->next_sk.valid = 1;
        s->next_mk.in_use = 1;
        // With the current keys used up, packets are refused before they reach srtp_key_lifetime,
        // so the new key has to take over here.
        if (!s->sk.valid) srtp_copy_session(s);
    }
    local_irq_restore(irq);
    return rc;
}

// The low word goes first: 0x100000002 is stored as 2, then 1.
static void srtp_put64(u32 *w, u64 v) {
    w[0] = (u32)v;
    w[1] = (u32)(v >> 32);
}

static int srtp_cmd_state(ioc_srtp_state *r) {
    if (!r->ip || !r->port) return -630;
    if ((r->flags & SRTP_FLAG_SSRC) && !r->ssrc) return -631;
    unsigned long irq;
    int rc = 0;
    local_irq_save(irq);
    struct srtp_session *s = srtp_find(r->flags, r->ip, r->port, r->ssrc);
    if (s) {
        // Bit 0 stands for the current key and bit 1 for the waiting one, so 3 means both are
        // present.
        r->keys = (u8)(s->mk.in_use | s->next_mk.in_use << 1);
        srtp_put64(r->life, s->mk.life);
        srtp_put64(r->packets, s->sk.packets);
        srtp_put64(r->next_life, s->next_mk.life);
        srtp_put64(r->next_packets, s->next_sk.packets);
    } else {
        rc = -632;
    }
    local_irq_restore(irq);
    return rc;
}

static int srtp_cmd_test(u32 flags, u32 ip, u16 port, u32 local_ip, u16 local_port) {
    if (!ip || !port) return -600;
    int dir = flags & SRTP_FLAG_TX ? SRTP_HEAD_TX : SRTP_HEAD_RX;
    unsigned long irq;
    local_irq_save(irq);
    struct srtp_session *s = srtp_head_target(dir, ip, port, 0, local_ip, local_port);
    // From here on s is only tested for NULL and not followed, as the session may be freed once
    // interrupts are on.
    local_irq_restore(irq);
    return s ? 0 : -632;
}

static int srtp_cmd_clear(const ioc_srtp_clear *r) {
    int dir = r->flags & SRTP_FLAG_TX ? SRTP_HEAD_TX : SRTP_HEAD_RX;
    // Without the SSRC flag, a missing address or port means the whole direction, which
    // srtp_head_release masks for itself. Clearing one session that does not exist still answers
    // 0.
    if (!(r->flags & SRTP_FLAG_SSRC) && (!r->ip || !r->port)) {
        srtp_head_release(dir);
        return 0;
    }
    unsigned long irq;
    local_irq_save(irq);
    struct srtp_session *s = srtp_find(r->flags, r->ip, r->port, r->ssrc);
    if (s) srtp_free(srtp_head_del(dir, s));
    local_irq_restore(irq);
    return 0;
}

// The start empties the list heads without freeing anything, so it has to run before the first
// session is added.
extern "C" int srtp_init(int start) {
    if (start) {
        INIT_LIST_HEAD(&srtp_head_rx);
        INIT_LIST_HEAD(&srtp_head_tx);
        srtp_config = 0;
    } else {
        srtp_head_release(SRTP_HEAD_RX);
        srtp_head_release(SRTP_HEAD_TX);
    }
    return 0;
}

/* Records are copied in whole (zeros when the area cannot be read) and
 * wiped afterwards: they hold keys.  What goes back to an area that cannot
 * be written is lost, the answer stays the command's. */
extern "C" int srtp_ioctl(struct inode *, struct file *, unsigned int cmd, unsigned long arg) {
    void __user *user = (void __user *)arg;
    union {
        u32 word;
        ioc_srtp add;
        ioc_srtp_key key;
        ioc_srtp_ssrc ssrc;
        ioc_srtp_state state;
        ioc_srtp_test test;
        ioc_srtp_test_local test_local;
        ioc_srtp_clear clear;
    } r;
    size_t size;
    // The first switch settles the record size and answers the commands that take no record;
    // unknown ones leave here before anything is read. The second switch runs the command on the
    // copy.
    switch (cmd) {
    case IOCTL_GET_SRTP_VERSION:
        if (user) {
            u32 v = SRTP_VERSION;
            (void)copy_to_user(user, &v, sizeof v);
        }
        return 0;
    case IOCTL_SRTP_NOP: return 0;
    case IOCTL_SET_SRTP: size = sizeof r.add; break;
    case IOCTL_SET_SRTP_KEY: size = sizeof r.key; break;
    case IOCTL_GET_SRTP: size = sizeof r.state; break;
    case IOCTL_SET_SRTP_CONFIG: size = sizeof r.word; break;
    case IOCTL_TEST_SRTP: size = sizeof r.test; break;
    case IOCTL_SET_SRTP_SSRC: size = sizeof r.ssrc; break;
    case IOCTL_TEST_SRTP_SSRC: size = sizeof r.test_local; break;
    case IOCTL_CLEAR_SRTP: size = sizeof r.clear; break;
    default: return -501;
    }
    memset(&r, 0, sizeof r);
    if (copy_from_user(&r, user, size)) memset(&r, 0, sizeof r);
    int rc = 0;
    switch (cmd) {
    case IOCTL_SET_SRTP: rc = srtp_cmd_add(r.add.flags, &r.add.s, r.add.window, NULL); break;
    case IOCTL_SET_SRTP_SSRC: {
        struct srtp_addr local = {r.ssrc.local_ip, r.ssrc.local_port, {0, 0}};
        rc = srtp_cmd_add(r.ssrc.flags, &r.ssrc.s, r.ssrc.window, &local);
        break;
    }
    case IOCTL_SET_SRTP_KEY: rc = srtp_cmd_key(&r.key); break;
    case IOCTL_GET_SRTP:
        rc = srtp_cmd_state(&r.state);
        (void)copy_to_user(user, &r.state, sizeof r.state);
        break;
    case IOCTL_SET_SRTP_CONFIG:
        // Bit 0 set stores bit 1 as the setting; bit 0 clear reads the setting back into bit 1. A
        // word of 3 turns it on, and a later word of 0 comes back as 2.
        if (r.word & 1)
            srtp_config = (r.word >> 1) & 1;
        else
            r.word = (r.word & ~2u) | (srtp_config & 1) << 1;
        (void)copy_to_user(user, &r.word, sizeof r.word);
        break;
    case IOCTL_TEST_SRTP: rc = srtp_cmd_test(r.test.flags, r.test.ip, r.test.port, 0, 0); break;
    case IOCTL_TEST_SRTP_SSRC:
        rc = srtp_cmd_test(r.test_local.flags, r.test_local.ip, r.test_local.port, r.test_local.local_ip,
                           r.test_local.local_port);
        break;
    case IOCTL_CLEAR_SRTP: rc = srtp_cmd_clear(&r.clear); break;
    }
    crypto_wipe(&r, sizeof r);
    return rc;
}

/* ---- /proc/driver/relay_srtp ---- */

static const char *srtp_auth_name(u32 a) {
    switch (a) {
    case SRTP_AUTH_NULL: return "null";
    case SRTP_AUTH_HMAC_SHA1: return "hmac-sha1";
    default: return "universal";
    }
}

static const char *srtp_mode_name(u32 c) {
    switch (c) {
    case SRTP_CIPHER_AES_CTR: return "aes-ctr";
    case SRTP_CIPHER_AES_F8: return "aes-f8";
    case SRTP_CIPHER_ARIA_CTR: return "aria-ctr";
    case SRTP_CIPHER_ARIA_F8: return "aria-f8";
    default: return "null";
    }
}

static void srtp_show_time(struct seq_file *m, const char *name, const struct rtc_time *t) {
    // tm_year counts from 1900 and tm_mon from 0, so a year of 124 and a month of 0 print as
    // 24/01.
    seq_printf(m, "\t%s %02d/%02d/%02d %02d:%02d:%02d\n\r", name, t->tm_year - 100, t->tm_mon + 1, t->tm_mday,
               t->tm_hour, t->tm_min, t->tm_sec);
}

static void srtp_show_list(struct seq_file *m, struct list_head *h, const char *name, const struct rtc_time *now) {
    struct srtp_session *s;
    int i = 0;
    list_for_each_entry(s, h, list) {
        int rtcp = (s->type & SRTP_TYPE_RTCP) != 0;
        seq_printf(m, " [%s INFO(index=%d)]\n\r", name, i++);
        srtp_show_time(m, "s_start: ", &s->created);
        srtp_show_time(m, "s_current:", now);
        seq_printf(m, " %08x %s %s s_roc=%lu roc_tr=%u\n\r", s->ssrc, rtcp ? "rtcp" : "rtp",
                   s->type & SRTP_TYPE_SSRC ? "f_ssrc" : "f_first",
                   (unsigned long)(s->type & SRTP_TYPE_INDEX ? s->mk.roc : 0),
                   (unsigned)(s->type & SRTP_TYPE_ROC ? s->mk.roc_period : 0));
        seq_printf(m, "\tlocal: %s:%d\n\r", _inet_htoa(s->local.ip), s->local.port);
        seq_printf(m, "\ttarget: %s:%d\n\r", _inet_htoa(s->target.ip), s->target.port);
        seq_printf(m, "\tms=%d next-ms=%d\n\r", (int)s->mk.in_use, (int)s->next_mk.in_use);
        seq_printf(m, "\tms_auth=%s\n\r", srtp_auth_name(s->mk.auth));
        seq_printf(m, "\tms_mode=%s-%d\n\r", srtp_mode_name(s->mk.cipher), (int)s->mk.key_len * 8);
        seq_printf(m, "\tmk=%d msk=%d ms_tag=%d mki=%d prefix=%d life=%llu\n\r", (int)s->mk.key_len,
                   (int)s->mk.salt_len, (int)s->mk.tag_len, (int)s->mk.mki_len, (int)s->mk.prefix_len,
                   (unsigned long long)s->mk.life);
        seq_printf(m, "\tss=%d next-ss=%d\n\r", (int)s->sk.valid, (int)s->next_sk.valid);
        seq_printf(m, "\tss ek=%u ak=%u sk=%u life=%llu\n\r", (unsigned)s->sk.ek_len, (unsigned)s->sk.ak_len,
                   (unsigned)s->sk.sk_len, (unsigned long long)s->sk.packets);
        seq_printf(m, "\tpkd i=%llu\n\r", (unsigned long long)s->packets);
        seq_printf(m, "\tpkd e_ssrc=%llu e_win=%llu e_rp=%llu\n\r", (unsigned long long)s->e_ssrc,
                   (unsigned long long)s->e_win, (unsigned long long)s->e_rp);
        seq_printf(m, "\tpkd e_mki=%llu e_expr=%llu e_auth=%llu\n\r", (unsigned long long)s->e_mki,
                   (unsigned long long)s->e_expr, (unsigned long long)s->e_auth);
        seq_printf(m, "\tpkd e_hwau=%llu e_hwcr=%llu e_etc=%llu\n\r", (unsigned long long)s->e_hwau,
                   (unsigned long long)s->e_hwcr, (unsigned long long)s->e_etc);
        // pid.roc holds the last index for SRTCP but the rollover counter for SRTP, hence the two
        // forms.
        if (rtcp)
            seq_printf(m, "\tpkd window=%d index=%lu\n\r", (int)s->window_size, (unsigned long)s->pid.roc);
        else
            seq_printf(m, "\tpkd window=%d roc=%lu s_l=%d\n\r", (int)s->window_size, (unsigned long)s->pid.roc,
                       (int)s->pid.s_l);
    }
    seq_printf(m, " [%s INFO(end)]\n\r", name);
}

extern "C" int srtp_show(struct seq_file *m) {
    struct rtc_time now;
    prx_getrtc(&now);
    unsigned long irq;
    // Both lists are walked with interrupts masked, so the sessions shown stay in place and their
    // counters belong to one moment.
    local_irq_save(irq);
    seq_printf(m, "-replay-protection: %s\n\r", srtp_config & 1 ? "enabled" : "disabled");
    srtp_show_list(m, &srtp_head_rx, "RX", &now);
    srtp_show_list(m, &srtp_head_tx, "TX", &now);
    local_irq_restore(irq);
    return 0;
}
