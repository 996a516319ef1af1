#ifndef NETRELAY_SRTP_H
#define NETRELAY_SRTP_H
/*
 * netrelay: SRTP and SRTCP sessions (RFC 3711) and their packet
 * transforms: AES counter mode and HMAC-SHA1 on the crypto engine, ARIA
 * counter mode (RFC 8269) in software.
 *
 * A session protects one stream in one direction and is found by the
 * stream's address (and its SSRC for a per-SSRC session).  Sessions live
 * in two lists; commands change them with local interrupts masked, the
 * packet path reads and updates them as it runs (one processor).
 *
 * Sessions hold keys: they are wiped before they are freed, and the
 * listing shows none.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/rtc.h>

#include "netrelay/aria.h"
#include "netrelay/replay.h"

/* The two lists, as a direction argument names them. */
#define SRTP_HEAD_RX 0x01
#define SRTP_HEAD_TX 0x10

/* session type */
#define SRTP_TYPE_RTCP  0x01
#define SRTP_TYPE_SSRC  0x02   /* per-SSRC ("f_ssrc"), else it follows the stream ("f_first") */
#define SRTP_TYPE_KEEP  0x04
#define SRTP_TYPE_INDEX 0x08   /* an initial index was given */
#define SRTP_TYPE_ROC   0x10   /* the sender carries its ROC */

/* master key ciphers and authentications */
#define SRTP_CIPHER_NULL     0
#define SRTP_CIPHER_AES_CTR  1
#define SRTP_CIPHER_AES_F8   2
#define SRTP_CIPHER_ARIA_CTR 3
#define SRTP_CIPHER_ARIA_F8  4
#define SRTP_CIPHER_INVALID  7
#define SRTP_AUTH_NULL      0
#define SRTP_AUTH_HMAC_SHA1 1
#define SRTP_AUTH_UNIVERSAL 2
#define SRTP_AUTH_INVALID   3

#define SRTP_WINDOW_BITS 64
#define SRTP_AUTH_KEY_LEN 20
#define SRTP_SALT_LEN     14
#define SRTP_DIGEST_LEN   20
#define SRTP_KEY_BYTES    32
#define SRTP_ARIA_RK      (ARIA_RK_WORDS * 4)

struct srtp_mk {
    u32 in_use : 1;
    u32 cipher : 3;
    u32 auth : 2;
    u32 mki_len : 4;
    u32 key_len : 9;
    u32 salt_len : 9;
    u32 tag_len : 5;
    u32 prefix_len : 5;
    u32 roc;                   /* initial ROC (SRTP_TYPE_INDEX) */
    u16 seq;                   /* initial sequence number (SRTP_TYPE_INDEX) */
    u16 roc_period;            /* SRTP_TYPE_ROC: packets whose number it divides carry the ROC */
    u64 life;                  /* packets; 0 no limit */
    u8  mki[15];
    u8  key[SRTP_KEY_BYTES];
    u8  salt[SRTP_KEY_BYTES];
};

struct srtp_keys {
    u32 valid : 1;
    u32 ek_len : 9;
    u32 ak_len : 9;
    u32 sk_len : 9;
    u64 packets;               /* under these keys, against the lifetime */
    u8  ek[SRTP_KEY_BYTES], ak[SRTP_KEY_BYTES], sk[SRTP_KEY_BYTES];
    u32 aria_rounds;
    u32 aria_rk[ARIA_RK_WORDS];
    u8  counter[16];           /* the keystream counter of the packet in progress */
    u32 roc;                   /* the ROC appended to the authenticated bytes */
    u8  tag[SRTP_KEY_BYTES];   /* the digest of the packet in progress */
    u8  pek[SRTP_KEY_BYTES], pak[SRTP_KEY_BYTES], psk[SRTP_KEY_BYTES];  /* provisional, for a carried ROC */
    u32 master_aria_rounds;
    u32 master_aria_rk[ARIA_RK_WORDS];
};

/* The packet index state: SRTP ROC and s_l, SRTCP the last index; and
 * the replay window. */
struct srtp_pid {
    u32 roc;                   /* SRTP ROC, or SRTCP index */
    u16 s_l;
    u16 started;               /* a packet has been taken since the start */
    struct rp_window window;
};

struct if_head;

struct srtp_addr {
    u32 ip;                    /* host order; 0 any */
    u16 port;
    u8  pad[2];
};

struct srtp_session {
    struct list_head list;
    u32 type;                  /* SRTP_TYPE_* */
    struct srtp_addr local;
    struct srtp_addr target;
    u32 ssrc;
    u32 word;
    u16 window_size;
    u64 packets;
    u64 e_ssrc, e_win, e_rp, e_mki, e_expr, e_auth, e_hwau, e_hwcr, e_etc;
    struct srtp_pid pid;
    struct srtp_mk mk, next_mk;
    struct srtp_keys sk, next_sk;
    struct rtc_time created;    /* UTC */
};

#define SRTP_HDR_LEN   12
#define SRTCP_HDR_LEN  8      /* header and sender SSRC, never enciphered */
#define SRTCP_IDX_LEN  4      /* the E bit and index word */

static inline u16 srtp_be16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
static inline u32 srtp_be32(const u8 *p) { return (u32)srtp_be16(p) << 16 | srtp_be16(p + 2); }
static inline int srtp_is_rtcp(const struct srtp_session *s) { return (s->type & SRTP_TYPE_RTCP) != 0; }
static inline int srtp_per_ssrc(const struct srtp_session *s) { return (s->type & SRTP_TYPE_SSRC) != 0; }

#ifdef __cplusplus
extern "C" {
#endif

extern struct list_head srtp_head_rx, srtp_head_tx;
extern u32 srtp_config;

/* ---- lists (direction SRTP_HEAD_RX or SRTP_HEAD_TX) ---- */
struct srtp_session *srtp_head_add(int direction, struct srtp_session *s);
struct srtp_session *srtp_head_del(int direction, struct srtp_session *s);
/* The first with that target; ssrc 0 matches any, and a local ip or port
 * of 0, given or kept, matches any. */
struct srtp_session *srtp_head_target(int direction, u32 ip, u16 port, u32 ssrc, u32 local_ip, u16 local_port);
struct srtp_session *srtp_head_index(int direction, int n);
/* Deletes and frees (wiped) every session of the direction. */
void srtp_head_release(int direction);

/* ---- sessions (srtp_cmd.cpp) ---- */
u32 srtp_update_type(u32 type, u32 flags);
u32 srtp_crypt_mode(u32 cipher, u32 aria_variant);
u32 srtp_auth_type(u32 auth);
int srtp_init_session(struct srtp_session *s, int current);
void srtp_copy_session(struct srtp_session *s);
/* After a packet under the current keys: the lifetime, and the next key
 * taking over a used-up one. */
void srtp_key_lifetime(struct srtp_session *s);
struct seq_file;
int srtp_show(struct seq_file *m);

/* ---- transforms (srtp.cpp) ---- */
int srtp_decrypt(struct srtp_session *s, struct sk_buff *skb, u8 *pkt, int len, struct if_head *head);
int srtcp_decrypt(struct srtp_session *s, struct sk_buff *skb, u8 *pkt, int len);
int srtp_encrypt(struct srtp_session *s, struct sk_buff *skb, u8 *pkt, int len);
int srtcp_encrypt(struct srtp_session *s, struct sk_buff *skb, u8 *pkt, int len);
/* The digest of len bytes at pkt (SRTP: then the ROC word) into the tag
 * area: 0, or -1 (SRTCP without HMAC) or an engine failure. */
int srtp_hmac(struct srtp_session *s, const u8 *pkt, int len, int provisional);
int srtcp_hmac(struct srtp_session *s, const u8 *pkt, int len);
void srtp_ctr_counter(struct srtp_session *s, u32 ssrc, u64 index);
int aes_ctr_crypto(struct srtp_session *s, u8 *data, int len, int encrypt);
int aria_ctr_crypto(struct srtp_session *s, u8 *data, int len);
/* RFC 3711 4.3 with label and r into out (n bytes); 0, or -1 for a
 * master key of no AES size.  master: the key block it derives from. */
int kdf_generate(struct srtp_session *s, const struct srtp_mk *master, struct srtp_keys *keys, int label, u64 r,
                 u8 *out, int n);
void kdf_counter(u8 *x, const struct srtp_mk *master, int label, u64 r);
int srtp_roc_trans(const struct srtp_mk *mk, u16 seq);

void pid_rtp_init(struct srtp_pid *p, u32 roc, u16 s_l, u32 window);
/* The ROC v of sequence number seq, and its difference to the newest. */
s32 pid_rtp_estimate(const struct srtp_pid *p, u16 seq, u32 *roc, u16 *seq_out);
void pid_rtp_add(struct srtp_pid *p, s32 d, u16 seq);
s32 pid_rtp_update(const struct srtp_pid *p, u32 roc, u16 seq);
void pid_rtcp_init(struct srtp_pid *p, u32 window);
s32 pid_rtcp_estimate(const struct srtp_pid *p, u32 index);
void pid_rtcp_add(struct srtp_pid *p, s32 d, u32 index);

#ifdef __cplusplus
}
#endif
#endif
