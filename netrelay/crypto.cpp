/*
 * netrelay: the crypto engine driver.
 *
 * The SoC's crypto driver hands the engine over at the module's start;
 * from then on its registers are driven directly, one pass at a time:
 * keys, IV and counter into their registers in engine order, the data
 * reordered into the engine's DMA input buffer, the pass started and
 * polled, the output reordered back.  The engine holds every block
 * byte-reversed (8 bytes for DES, 16 for AES), an AES key reversed as a
 * whole, DES keys per 8 bytes, HMAC keys and digests as 32-bit words in
 * reversed order.
 *
 * The engine keeps its registers between passes, so every operation
 * writes the whole key, IV and counter registers its mode reads,
 * zero-padded: nothing of an earlier operation (a session key, the other
 * half of a 16-byte IV, a staged counter) takes part in the next one.
 *
 * Commands 100 and 104 copy their record in and out with interrupts
 * enabled and mask them around the engine work, which the packet path
 * shares; the packet path runs as it is.  Buffers that held keys are
 * wiped before they are given back.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/arch/crypto.h>
#include <asm/dma-mapping.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/crypto.h"
#include "netrelay/esp.h"
#include "netrelay/if_relay.h"

extern "C" {
struct crypto_dev crypto_dev;
}

/* ---- byte order ---- */

static void crypto_reverse(u8 *p, int n) {
    if (n % 8 == 0) {  /* by 8-byte words: the keys and blocks */
        for (int i = 0, j = n - 8; i <= j; i += 8, j -= 8) {
            u64 a, b;
            memcpy(&a, p + i, 8);
            memcpy(&b, p + j, 8);
            a = __builtin_bswap64(a);
            b = __builtin_bswap64(b);
            memcpy(p + i, &b, 8);
            memcpy(p + j, &a, 8);
        }
        return;
    }
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        u8 t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

extern "C" void dspd_ipsec2_reverse64(u8 *p) { crypto_reverse(p, 8); }
extern "C" void dspd_ipsec2_reverse128(u8 *p) { crypto_reverse(p, 16); }
extern "C" void dspd_ipsec2_reverse192(u8 *p) { crypto_reverse(p, 24); }
extern "C" void dspd_ipsec2_reverse256(u8 *p) { crypto_reverse(p, 32); }

/* Reverses one key part of n bytes in place. */
static void crypto_reverse_key(u8 *p, int n) {
    switch (n) {
    case 8: dspd_ipsec2_reverse64(p); break;
    case 16: dspd_ipsec2_reverse128(p); break;
    case 24: dspd_ipsec2_reverse192(p); break;
    default: dspd_ipsec2_reverse256(p); break;
    }
}

static inline u32 crypto_ld(const u8 *p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

static inline void crypto_st(u8 *p, u32 v) { memcpy(p, &v, 4); }

extern "C" void swap_array32(void *dest, const void *src, int n) {
    u8 *d = (u8 *)dest;
    const u8 *s = (const u8 *)src;
    for (int i = 0; i < n / 2; ++i) {  /* in place too */
        u32 a = crypto_ld(s + 4 * i), b = crypto_ld(s + 4 * (n - 1 - i));
        crypto_st(d + 4 * i, b);
        crypto_st(d + 4 * (n - 1 - i), a);
    }
    if (n & 1) crypto_st(d + 4 * (n / 2), crypto_ld(s + 4 * (n / 2)));
}

extern "C" void memswap64(u32 *dest, const u32 *src, int length) {
    if (length < 0 || length % 8) return;
    for (int i = 0; i < length / 4; i += 2) {
        u32 a = crypto_ld((const u8 *)(src + i)), b = crypto_ld((const u8 *)(src + i + 1));
        crypto_st((u8 *)(dest + i), __builtin_bswap32(b));
        crypto_st((u8 *)(dest + i + 1), __builtin_bswap32(a));
    }
}

extern "C" void memswap128(u32 *dest, const u32 *src, int length) {
    if (length < 0 || length % 16) return;
    for (int i = 0; i < length / 4; i += 4) {
        u64 lo, hi;  /* the block's halves, swapped and each reversed */
        memcpy(&lo, src + i, 8);
        memcpy(&hi, src + i + 2, 8);
        lo = __builtin_bswap64(lo);
        hi = __builtin_bswap64(hi);
        memcpy(dest + i, &hi, 8);
        memcpy(dest + i + 2, &lo, 8);
    }
}

extern "C" void memswap64_2(u8 *dest, const u16 *src) {
    u16 h[4];
    memcpy(h, src, sizeof h);
    for (int i = 0; i < 4; ++i) {
        u16 v = __builtin_bswap16(h[3 - i]);
        memcpy(dest + 2 * i, &v, 2);
    }
}

static inline int crypto_aligned(const void *p, uintptr_t a) { return !((uintptr_t)p & (a - 1)); }

extern "C" void crypto_memswap64(u8 *dest, const u8 *src, int length) {
    if (length <= 0 || length % 8 || length > CRYPTO_BUF_LEN) return;
    u8 *d = crypto_aligned(dest, 4) ? dest : crypto_dev.dst_bounce;
    if (crypto_aligned(src, 4)) {
        memswap64((u32 *)d, (const u32 *)src, length);
    } else if (crypto_aligned(src, 2)) {
        for (int i = 0; i < length; i += 8) memswap64_2(d + i, (const u16 *)(src + i));
    } else {
        memcpy(crypto_dev.src_bounce, src, length);
        memswap64((u32 *)d, (const u32 *)crypto_dev.src_bounce, length);
    }
    if (d != dest) memcpy(dest, d, length);
}

extern "C" void crypto_memswap128(u8 *dest, const u8 *src, int length) {
    if (length <= 0 || length % 16 || length > CRYPTO_BUF_LEN) return;
    u8 *d = crypto_aligned(dest, 4) ? dest : crypto_dev.dst_bounce;
    if (!crypto_aligned(src, 4)) {
        memcpy(crypto_dev.src_bounce, src, length);
        src = crypto_dev.src_bounce;
    }
    memswap128((u32 *)d, (const u32 *)src, length);
    if (d != dest) memcpy(dest, d, length);
}

static void crypto_reorder(u8 *dest, const u8 *src, int length, int block) {
    if (block == 16)
        crypto_memswap128(dest, src, length);
    else
        crypto_memswap64(dest, src, length);
}

extern "C" void crypto_wipe(void *p, size_t n) {
    memset(p, 0, n);
    barrier();  /* the compiler may not drop it */
}

static inline int crypto_len(s32 v) { return v < 0 ? 0 : v; }

/* n bytes, none from a key or IV that is not there */
static inline void crypto_copy(void *dst, const void *src, int n) {
    if (n > 0) memcpy(dst, src, n);
}

/* ---- registers ---- */

static inline void __iomem *crypto_regs(void) { return crypto_dev.desc->engine->regs; }

static inline void crypto_wr(void __iomem *regs, unsigned off, u32 v) { writel(v, (u8 __iomem *)regs + off); }

static inline u32 crypto_rd(void __iomem *regs, unsigned off) { return readl((u8 __iomem *)regs + off); }

/* n bytes (a whole number of words) into the registers from off on. */
static void crypto_put(void __iomem *regs, unsigned off, const u8 *bytes, unsigned n) {
    for (unsigned i = 0; i < n; i += 4) crypto_wr(regs, off + i, crypto_ld(bytes + i));
}

static void crypto_get(void __iomem *regs, unsigned off, u8 *bytes, unsigned n) {
    for (unsigned i = 0; i < n; i += 4) crypto_st(bytes + i, crypto_rd(regs, off + i));
}

static inline u32 crypto_bus(const void *p) { return (u32)(uintptr_t)p + CRYPTO_BUS_OFFSET; }

/* The whole IV register: the IV zero-padded to a block of 8 (up to 8
 * bytes) or 16 bytes, reversed, the rest zero (all zero without an IV). */
static void crypto_put_iv(void __iomem *regs, const u8 *iv, int len) {
    u8 b[CRYPTO_IV_BYTES] __attribute__((aligned(4))) = {0};
    if (len > CRYPTO_IV_BYTES) len = CRYPTO_IV_BYTES;
    crypto_copy(b, iv, len);
    crypto_reverse(b, len > 8 ? 16 : 8);
    crypto_put(regs, CRYPTO_REG_IV, b, sizeof b);
}

/* The cipher key as the mode uses it, in engine order: AES 16, 24 or 32
 * bytes reversed as a whole, 3DES two or three 8-byte keys and DES one,
 * each reversed; a shorter key zero-padded, the 32 bytes zero beyond. */
static void crypto_key_ctx(u8 *out, u32 mode, const u8 *key, int len) {
    int use = 8, part = 8;
    if (mode & CRYPTO_CTL_AES)
        use = part = mode & CRYPTO_CTL_AES256 ? 32 : mode & CRYPTO_CTL_AES192 ? 24 : 16;
    else if (mode & CRYPTO_CTL_3DES)
        use = mode & CRYPTO_CTL_3KEY ? 24 : 16;
    memset(out, 0, CRYPTO_KEY_BYTES);
    crypto_copy(out, key, len < use ? len : use);
    for (int at = 0; at < use; at += part) crypto_reverse_key(out + at, part);
}

static int crypto_digest_len(u32 mode) {
    return mode & CRYPTO_CTL_MD5 ? 16 : mode & CRYPTO_CTL_SHA256 ? 32 : 20;
}

/* The HMAC key zero-padded (or cut) to the digest's size, its words in
 * reversed order; the 32 bytes zero beyond. */
static void crypto_auth_ctx(u8 *out, u32 mode, const u8 *key, int len) {
    u8 k[CRYPTO_AUTHKEY_BYTES] = {0};
    crypto_copy(k, key, len < CRYPTO_AUTHKEY_BYTES ? len : CRYPTO_AUTHKEY_BYTES);
    memset(out, 0, CRYPTO_AUTHKEY_BYTES);
    swap_array32(out, k, crypto_digest_len(mode) / 4);
    crypto_wipe(k, sizeof k);
}

/* The counter (up to 16 bytes, zero-padded) reversed as one block. */
static void crypto_counter_ctx(u8 *out, const u8 *counter, int len) {
    memset(out, 0, CRYPTO_COUNTER_BYTES);
    crypto_copy(out, counter, len < CRYPTO_COUNTER_BYTES ? len : CRYPTO_COUNTER_BYTES);
    dspd_ipsec2_reverse128(out);
}

/* ---- passes ---- */

extern "C" int crypto_wait_hw(void __iomem *regs) {
    for (int i = 0; i < CRYPTO_POLL_MAX; ++i) {
        u32 s = crypto_rd(regs, CRYPTO_REG_STATUS);
        if (!(s & CRYPTO_STAT_BUSY)) return 0;
        if (s & CRYPTO_STAT_ERROR) break;
    }
    /* an error, or still busy after the last read */
    crypto_wr(regs, CRYPTO_REG_CONTROL, CRYPTO_CTL_RESET);
    return -502;
}

/* Of consecutive AES operations every other one starts on a freshly reset
 * engine, and one that follows another kind always does. */
static int crypto_reset_before(void __iomem *regs, u32 mode) {
    if ((mode & CRYPTO_CTL_AES) && !crypto_dev.aes_reset) {
        crypto_dev.aes_reset = 1;
        crypto_wr(regs, CRYPTO_REG_CONTROL, CRYPTO_CTL_RESET);
        return crypto_wait_hw(regs);
    }
    crypto_dev.aes_reset = 0;
    return 0;
}

/* Starts a pass of len bytes from src to dst (buffers the engine reaches,
 * made coherent) and waits for it. */
static int crypto_run(void __iomem *regs, u32 control, int len, const u8 *src, const u8 *dst) {
    crypto_wr(regs, CRYPTO_REG_LENGTH, len);
    crypto_wr(regs, CRYPTO_REG_SOURCE, crypto_bus(src));
    crypto_wr(regs, CRYPTO_REG_DEST, crypto_bus(dst));
    crypto_wr(regs, CRYPTO_REG_STATUS, 0);
    crypto_wr(regs, CRYPTO_REG_CONTROL, control);
    return crypto_wait_hw(regs);
}

/* One cipher pass from src to dst (len bytes, may be the same place)
 * through the engine's buffers, by blocks of `block` bytes.  With
 * `partial` (counter mode) a final partial block goes in zero-filled and
 * only its own bytes come out; otherwise len must be whole blocks. */
static int crypto_cipher_pass(void __iomem *regs, u32 control, const u8 *src, u8 *dst, int len, int block,
                              int partial) {
    struct crypto_engine *e = crypto_dev.desc->engine;
    u8 *in = (u8 *)e->dma_in, *out = (u8 *)e->dma_out;
    int whole = len / block * block, rest = len - whole;
    int n = whole + (rest ? block : 0);
    if (len < 0 || (rest && !partial) || n > CRYPTO_BUF_LEN) return -502;
    u8 part[CRYPTO_IV_BYTES] __attribute__((aligned(4))) = {0};
    crypto_reorder(in, src, whole, block);
    if (rest) {
        memcpy(part, src + whole, rest);
        crypto_reorder(in + whole, part, block, block);
    }
    consistent_sync(in, n, DMA_TO_DEVICE);
    consistent_sync(out, n, DMA_FROM_DEVICE);
    int rc = crypto_run(regs, control, n, in, out);
    if (rc) return rc;
    crypto_reorder(dst, out, whole, block);
    if (rest) {
        crypto_reorder(part, out + whole, block, block);
        memcpy(dst + whole, part, rest);
        crypto_wipe(part, sizeof part);
    }
    return 0;
}

/* One hash pass over len bytes at data, handed to the engine as source
 * and destination (from the engine's input buffer when data is not 4-byte
 * aligned and `copy_unaligned`), keyed by auth_key (engine order); the
 * digest, digest_len bytes in wire order, into digest. */
static int crypto_hash_pass(void __iomem *regs, u32 control, const u8 *data, int len, const u8 *auth_key,
                            u8 *digest, int digest_len, int copy_unaligned) {
    u8 *in = (u8 *)crypto_dev.desc->engine->dma_in;
    if (len < 0 || len > CRYPTO_BUF_LEN) return -502;
    if (copy_unaligned && !crypto_aligned(data, 4)) {
        crypto_copy(in, data, len);
        data = in;
    }
    crypto_put(regs, CRYPTO_REG_AUTHKEY, auth_key, CRYPTO_AUTHKEY_BYTES);
    consistent_sync((void *)data, len, DMA_TO_DEVICE);
    int rc = crypto_run(regs, control, len, data, data);
    if (rc) return rc;
    u8 d[CRYPTO_DIGEST_BYTES];
    crypto_get(regs, CRYPTO_REG_DIGEST, d, digest_len);
    swap_array32(d, d, digest_len / 4);
    memcpy(digest, d, digest_len);
    return 0;
}

/* ---- the one-shot operations of commands 100 and 104 ---- */

/* Cipher alone: a cipher asked for and no hash. */
static int crypto_cipher_alone(u32 op) { return (op & CRYPTO_OP_CIPHER) && !(op & CRYPTO_OP_HASH); }

static int crypto_null_alg(u32 alg) { return (alg & ~0xFFu) == CRYPTO_ALG_NULL; }

/* An ECB or CBC pass of data that is no whole number of blocks: the
 * engine would cipher what its buffer held before. */
static int crypto_partial_blocks(const ioc_crypto_cipher *c) {
    if (!crypto_cipher_alone(c->op) || crypto_null_alg(c->alg)) return 0;
    int aes = (c->alg & CRYPTO_ALG_AES) != 0;
    if (aes && !(c->alg & CRYPTO_ALG_AES_VAR) && (c->alg & CRYPTO_ALG_CTR)) return 0;
    return (u32)c->len % (aes ? 16u : 8u) != 0;
}

/* two: the record of 104 (its counter and hash input), else NULL. */
static int crypto_oneshot(ioc_crypto_cipher *c, const u8 *auth_key, s32 auth_len, ioc_crypto_data2 *two) {
    if (!crypto_dev.desc) return -502;
    void __iomem *regs = crypto_regs();
    struct crypto_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    u32 op = c->op, alg = c->alg;
    int block = 8, rc = 0;
    if (op & CRYPTO_OP_HASH) {
        if (alg & CRYPTO_ALG_MD5)
            ctx.mode |= CRYPTO_CTL_MD5;
        else if (alg & CRYPTO_ALG_SHA256)
            ctx.mode |= CRYPTO_CTL_SHA256;
        if (op & CRYPTO_OP_KEYED) crypto_auth_ctx(ctx.auth_key, ctx.mode, auth_key, crypto_len(auth_len));
    }
    if (op & CRYPTO_OP_CIPHER) {
        int klen = crypto_len(c->key_len);
        if (op & CRYPTO_OP_ENCRYPT) ctx.mode |= CRYPTO_CTL_ENCRYPT;
        if (alg & CRYPTO_ALG_CBC) ctx.mode |= CRYPTO_CTL_CBC;
        if (alg & CRYPTO_ALG_AES) {
            ctx.mode |= CRYPTO_CTL_AES;
            if (alg & CRYPTO_ALG_AES_VAR)
                ctx.mode |= CRYPTO_CTL_AES_VAR;
            else if (alg & CRYPTO_ALG_CTR)
                ctx.mode |= CRYPTO_CTL_CTR;
            /* any length but 24 and 32 is a 128-bit key */
            if (klen == 24)
                ctx.mode |= CRYPTO_CTL_AES192;
            else if (klen == 32)
                ctx.mode |= CRYPTO_CTL_AES256;
            if (op & CRYPTO_OP_AES_INV) ctx.mode |= CRYPTO_CTL_AES_INV;
            block = 16;
            if (two && (ctx.mode & CRYPTO_CTL_CTR)) {
                crypto_counter_ctx(ctx.counter, two->counter, crypto_len(two->counter_len));
                crypto_put(regs, CRYPTO_REG_COUNTER, ctx.counter, CRYPTO_COUNTER_BYTES);
                crypto_wr(regs, CRYPTO_REG_CTRWORD, 1);
            }
        } else if (alg & CRYPTO_ALG_3DES) {
            ctx.mode |= CRYPTO_CTL_3DES;
            if (klen == 24) ctx.mode |= CRYPTO_CTL_3KEY;
        }
        crypto_key_ctx(ctx.key, ctx.mode, c->key, klen);
        crypto_put(regs, CRYPTO_REG_KEY, ctx.key, CRYPTO_KEY_BYTES);
        crypto_put_iv(regs, c->iv, crypto_len(c->iv_len));
    }
    if ((op & CRYPTO_OP_HASH) && (op & CRYPTO_OP_KEYED) && !(op & CRYPTO_OP_CIPHER))
        ctx.mode |= CRYPTO_CTL_HMAC;
    else if (!crypto_cipher_alone(op))
        ctx.mode |= CRYPTO_CTL_HASH;

    if (crypto_null_alg(alg)) goto done;
    rc = crypto_reset_before(regs, ctx.mode);
    if (rc) goto done;
    if (crypto_cipher_alone(op)) {
        /* 100 stages no counter: the engine would count from the last one */
        if ((ctx.mode & CRYPTO_CTL_CTR) && !two) {
            rc = -502;
            goto done;
        }
        int len = c->len, ivl = crypto_len(c->iv_len);
        rc = crypto_cipher_pass(regs, ctx.mode | CRYPTO_CTL_START, c->in, c->out, len, block,
                                ctx.mode & CRYPTO_CTL_CTR);
        if (rc || !ivl) goto done;
        if (two) {
            u8 iv[CRYPTO_IV_BYTES];
            crypto_get(regs, CRYPTO_REG_IV, iv, sizeof iv);
            memcpy(c->iv, iv, ivl);
        } else if (len >= block) {
            memcpy(c->iv, c->out + len - block, ivl < block ? ivl : block);
        }
    } else if (two && (ctx.mode & CRYPTO_CTL_HMAC) == CRYPTO_CTL_HMAC) {
        rc = crypto_hash_pass(regs, (ctx.mode & 0xFF0) + (CRYPTO_CTL_HMAC | CRYPTO_CTL_START), two->hash_in,
                              crypto_len(two->hash_len), ctx.auth_key, two->digest, crypto_digest_len(ctx.mode), 1);
    }
done:
    crypto_wipe(&ctx, sizeof ctx);
    return rc;
}

extern "C" int crypto_data(struct ioc_crypto_data *rec) {
    return crypto_oneshot(&rec->c, rec->auth_key, rec->auth_key_len, NULL);
}

extern "C" int crypto_data2(struct ioc_crypto_data2 *rec) {
    return crypto_oneshot(&rec->c, rec->auth_key, rec->auth_key_len, rec);
}

/* Commands 100 and 104: the record into a buffer of the command's own
 * (zeros when the caller's area cannot be read), checked, the operation
 * with interrupts masked, the record back unless the engine failed. */
static int crypto_cmd_data(unsigned long arg, int two) {
    void __user *user = (void __user *)arg;
    size_t size = two ? sizeof(ioc_crypto_data2) : sizeof(ioc_crypto_data);
    u8 *buf = (u8 *)kmalloc(CRYPTO_CMD_LEN, GFP_KERNEL);
    if (!buf) return -515;
    if (copy_from_user(buf, user, size)) memset(buf, 0, size);
    ioc_crypto_data *r1 = (ioc_crypto_data *)buf;
    ioc_crypto_data2 *r2 = (ioc_crypto_data2 *)buf;
    ioc_crypto_cipher *c = &r1->c;
    int auth_len = crypto_len(two ? r2->auth_key_len : r1->auth_key_len);
    int rc = 0;
    if (crypto_len(c->key_len) > IOC_CRYPTO_KEY_MAX)
        rc = -510;
    else if ((u32)c->len > IOC_CRYPTO_DATA_MAX)
        rc = -511;
    else if (crypto_len(c->iv_len) > IOC_CRYPTO_IV_MAX)
        rc = -512;
    else if (auth_len > IOC_CRYPTO_AUTHKEY_MAX)
        rc = -513;
    else if (two ? crypto_len(r2->hash_len) > IOC_CRYPTO_DATA_MAX : crypto_len(r1->reserved_len) > IOC_CRYPTO_RESERVED_MAX)
        rc = -514;
    else if (crypto_partial_blocks(c))
        rc = -511;
    if (!rc) {
        unsigned long flags;
        local_irq_save(flags);
        rc = two ? crypto_data2(r2) : crypto_data(r1);
        local_irq_restore(flags);
    }
    if (!rc) (void)copy_to_user(user, buf, size);
    crypto_wipe(buf, CRYPTO_CMD_LEN);
    kfree(buf);
    return rc;
}

/* ---- the packet operations ---- */

extern "C" int crypto_packet_esp(struct crypto_op *op, struct crypto_ctx *ctx) {
    if (!crypto_dev.desc) return -502;
    int block = crypto_get_blksize(ctx->mode, 1), len = op->len;
    if (len < 0 || len % block || len > CRYPTO_BUF_LEN) return -502;
    if (!len) return 0;
    void __iomem *regs = crypto_regs();
    int ivl = crypto_len(op->iv_len);
    crypto_key_ctx(ctx->key, ctx->mode, op->key, crypto_len(op->key_len));
    if ((ctx->mode & CRYPTO_CTL_AES) && !(ctx->mode & CRYPTO_CTL_ENCRYPT)) ctx->mode |= CRYPTO_CTL_AES_INV;
    crypto_put(regs, CRYPTO_REG_KEY, ctx->key, CRYPTO_KEY_BYTES);
    crypto_put_iv(regs, op->iv, ivl);
    int rc = crypto_reset_before(regs, ctx->mode);
    if (!rc)
        rc = crypto_cipher_pass(regs, (ctx->mode & ~CRYPTO_CTL_HMAC) | CRYPTO_CTL_START, op->in, op->out, len, block, 0);
    /* for encryption this chains the association's IV to the next packet */
    if (!rc && ivl) memcpy(op->iv, op->out + len - block, ivl < block ? ivl : block);
    return rc;
}

extern "C" int crypto_packet_srtp_icm(struct crypto_op *op, struct crypto_ctx *ctx) {
    if (!crypto_dev.desc) return -502;
    u32 mode = ctx->mode;
    int len = crypto_len(op->len), klen = crypto_len(op->key_len), alen = crypto_len(op->auth_key_len);
    int digest_len = crypto_digest_len(mode);
    if (((len + 15) & ~15) > CRYPTO_BUF_LEN) return -502;
    void __iomem *regs = crypto_regs();
    if ((mode & CRYPTO_CTL_HMAC) && alen) crypto_auth_ctx(ctx->auth_key, mode, op->auth_key, alen);
    /* a cipher pass always runs with the whole key its mode uses */
    if (klen || len) {
        if ((mode & CRYPTO_CTL_CTR) && op->counter_len > 0) {
            crypto_counter_ctx(ctx->counter, op->counter, op->counter_len);
            crypto_wr(regs, CRYPTO_REG_CTRWORD, 1);
        }
        crypto_key_ctx(ctx->key, mode, op->key, klen);
        crypto_put(regs, CRYPTO_REG_KEY, ctx->key, CRYPTO_KEY_BYTES);
    }
    int rc = crypto_reset_before(regs, mode);
    int hash = alen && op->auth_len > 0;
    u32 cipher_control = (mode & ~CRYPTO_CTL_HMAC) | CRYPTO_CTL_AES_INV | CRYPTO_CTL_START;
    if (!rc && hash && !(mode & CRYPTO_CTL_ENCRYPT))  /* decryption: the tag over what came */
        rc = crypto_hash_pass(regs, CRYPTO_CTL_HMAC | CRYPTO_CTL_START, op->auth_data, op->auth_len, ctx->auth_key,
                              op->tag, digest_len, 0);
    if (!rc && len) {
        crypto_put(regs, CRYPTO_REG_COUNTER, ctx->counter, CRYPTO_COUNTER_BYTES);
        crypto_wr(regs, CRYPTO_REG_CTRWORD, 0);
        rc = crypto_cipher_pass(regs, cipher_control, op->in, op->out, len, 16, 1);
    }
    if (!rc && hash && (mode & CRYPTO_CTL_ENCRYPT))  /* encryption: the tag over what goes */
        rc = crypto_hash_pass(regs, (mode & 0xFF0) + (CRYPTO_CTL_HMAC | CRYPTO_CTL_START), op->auth_data, op->auth_len,
                              ctx->auth_key, op->tag, digest_len, 1);
    return rc;
}

/* ---- security associations ---- */

extern "C" u32 crypto_mode(u32 algorithm, int key_len) {
    u32 m = 0;
    if (algorithm & CRYPTO_ALG_MD5)
        m |= CRYPTO_CTL_MD5;
    else if (algorithm & CRYPTO_ALG_SHA256)
        m |= CRYPTO_CTL_SHA256;
    if (algorithm & CRYPTO_ALG_CBC) m |= CRYPTO_CTL_CBC;
    if (algorithm & CRYPTO_ALG_AES) {
        m |= CRYPTO_CTL_AES;
        if (algorithm & CRYPTO_ALG_AES_VAR)
            m |= CRYPTO_CTL_AES_VAR;
        else if (algorithm & CRYPTO_ALG_CTR)
            m |= CRYPTO_CTL_CTR;
        if (key_len == 24)
            m |= CRYPTO_CTL_AES192;
        else if (key_len == 32)
            m |= CRYPTO_CTL_AES256;
    } else if (algorithm & CRYPTO_ALG_3DES) {
        m |= CRYPTO_CTL_3DES;
        if (key_len == 24) m |= CRYPTO_CTL_3KEY;
    }
    return m;
}

/* Bytes 0-3 the seed, most significant first, 4-7 their complements;
 * above 8 bytes, 8-11 bytes 3, 2, 1, 0 and 12-15 their complements.  Only
 * the length asked for (at most 16) is written. */
extern "C" void crypto_gen_iv(u8 *iv, int length, u32 seed) {
    u8 b[CRYPTO_IV_BYTES];
    for (int i = 0; i < 4; ++i) {
        b[i] = (u8)(seed >> (24 - 8 * i));
        b[8 + 3 - i] = b[i];
    }
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = (u8)~b[i];
        b[12 + i] = (u8)~b[8 + i];
    }
    if (length > 0) memcpy(iv, b, length < CRYPTO_IV_BYTES ? length : CRYPTO_IV_BYTES);
}

extern "C" int crypto_get_blksize(u32 mode, int kind) {
    if (!kind) return 64;  /* the hash block */
    return mode & CRYPTO_CTL_AES ? 16 : 8;
}

/* ---- start, end, commands ---- */

static const struct {
    u32 bit;
    const char *text;
} crypto_cap_words[] = {
    {CRYPTO_CAP_NULL, "null"},      {CRYPTO_CAP_MD4, "|md4"},         {CRYPTO_CAP_MD5, "|md5"},
    {CRYPTO_CAP_SHA1, "|sha1"},     {CRYPTO_CAP_SHA256, "|sha256"},   {CRYPTO_CAP_SHA384, "|sha384"},
    {CRYPTO_CAP_SHA512, "|sha512"}, {CRYPTO_CAP_DES, "|des"},         {CRYPTO_CAP_3DES, "|3des"},
    {CRYPTO_CAP_BLOWFISH, "|blowfish"}, {CRYPTO_CAP_TWOFISH, "|twofish"}, {CRYPTO_CAP_SERPENT, "|serpent"},
    {CRYPTO_CAP_AES, "|aes"},       {CRYPTO_CAP_CAT5, "|cat5"},       {CRYPTO_CAP_CAT6, "|cat6"},
    {CRYPTO_CAP_ARC4, "|arc4"},     {CRYPTO_CAP_MICHAEL, "|michael mic"},
};

/* "name=<name>, capability=<words>" in CRYPTO_INFO_LEN bytes: the words
 * always fit whole, the name is cut to the room left. */
static void crypto_caps_text(char *text, const struct crypto_desc *d) {
    char words[160];
    int n = 0;
    words[0] = 0;
    for (unsigned i = 0; i < ARRAY_SIZE(crypto_cap_words); ++i)
        if (d->capabilities & crypto_cap_words[i].bit)
            n += snprintf(words + n, sizeof words - n, "%s", crypto_cap_words[i].text);
    int room = CRYPTO_INFO_LEN - 1 - (int)(sizeof "name=, capability=" - 1) - n;
    snprintf(text, CRYPTO_INFO_LEN, "name=%.*s, capability=%s", room, d->name ? d->name : "", words);
}

static void crypto_free_buffers(void) {
    u8 **bufs[] = {&crypto_dev.work1, &crypto_dev.work2, &crypto_dev.src_bounce, &crypto_dev.dst_bounce,
                   &crypto_dev.small};
    for (unsigned i = 0; i < ARRAY_SIZE(bufs); ++i) {
        if (*bufs[i]) crypto_wipe(*bufs[i], i == ARRAY_SIZE(bufs) - 1 ? CRYPTO_SMALL_LEN : CRYPTO_BUF_LEN);
        kfree(*bufs[i]);
        *bufs[i] = NULL;
    }
}

extern "C" int crypto_init(int start, char *text) {
    if (!start) {
        srtp_init(0);
        esp_head_release(ESP_HEAD_RX);
        esp_head_release(ESP_HEAD_TX);
        crypto_free_buffers();
        crypto_dev.desc = NULL;
        return 0;
    }
    struct crypto_desc *d = crypto_query(CRYPTO_WANTED);
    if (!d) {
        printk("%s:crypto query fail!\n", IF_DEV_NAME);
        return -EINVAL;
    }
    esp_head_release(ESP_HEAD_RX);
    esp_head_release(ESP_HEAD_TX);
    u8 **bufs[] = {&crypto_dev.work1, &crypto_dev.work2, &crypto_dev.src_bounce, &crypto_dev.dst_bounce,
                   &crypto_dev.small};
    for (unsigned i = 0; i < ARRAY_SIZE(bufs); ++i) {
        *bufs[i] = (u8 *)kmalloc(i == ARRAY_SIZE(bufs) - 1 ? CRYPTO_SMALL_LEN : CRYPTO_BUF_LEN, GFP_KERNEL);
        if (!*bufs[i]) {
            printk("%s:crypto buffer alloc fail!\n", IF_DEV_NAME);
            crypto_free_buffers();
            return -ENOMEM;
        }
    }
    crypto_dev.aes_reset = 0;
    crypto_dev.desc = d;
    crypto_caps_text(text, d);
    srtp_init(1);
    return 0;
}

extern "C" int crypto_close(void) {
    unsigned long flags;
    local_irq_save(flags);
    esp_head_release(ESP_HEAD_RX);
    esp_head_release(ESP_HEAD_TX);
    local_irq_restore(flags);
    return 0;
}

extern "C" int crypto_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg) {
    switch (cmd) {
    case IOCTL_CRYPTO_DATA: return crypto_cmd_data(arg, 0);
    case IOCTL_CRYPTO_DATA2: return crypto_cmd_data(arg, 1);
    case IOCTL_ADD_SA:
    case IOCTL_DEL_SA:
    case IOCTL_ADD_SA_REMOTE: return esp_ioctl(cmd, arg);
    case IOCTL_CRYPTO_NOP: {
        u8 ignored[8];
        (void)copy_from_user(ignored, (const void __user *)arg, sizeof ignored);
        return 0;
    }
    }
    if (cmd >= IOCTL_GET_SRTP_VERSION) return srtp_ioctl(inode, file, cmd, arg);
    return -501;  /* the unassigned 106-199 */
}
