#ifndef NETRELAY_CRYPTO_H
#define NETRELAY_CRYPTO_H
/*
 * netrelay: the driver of the SoC's crypto engine, and what the module's
 * other parts use of it: the ESP packet operation, the counter-mode
 * operation with HMAC of SRTP, the security associations' mode word and
 * first IV, and work buffer 1.
 *
 * The engine, its DMA buffers, the work and bounce buffers and the AES
 * reset flag are shared by the control-device commands and the packet
 * path: a command masks local interrupts around its engine work, the
 * packet path runs as it is.
 */
#include <linux/types.h>
#include <linux/fs.h>
#include <asm/arch/crypto.h>

#define CRYPTO_INFO_LEN   256    /* the capability text the module's start prints */
#define CRYPTO_WANTED     (CRYPTO_CAP_DES | CRYPTO_CAP_3DES | CRYPTO_CAP_AES)
#define CRYPTO_BUF_LEN    CRYPTO_DMA_BYTES
#define CRYPTO_SMALL_LEN  32
#define CRYPTO_CMD_LEN    8192   /* the buffer a command copies its record into */
#define CRYPTO_POLL_MAX   100000 /* status reads before the engine counts as stuck */

#ifdef __cplusplus
extern "C" {
#endif

struct crypto_dev {
    struct crypto_desc *desc;  /* null while the driver is down */
    u8 *work1;                 /* ESP output; scratch of the SRTP authentication */
    u8 *work2;
    u8 *src_bounce;            /* an unaligned source, before it is reordered */
    u8 *dst_bounce;            /* reordered output bound for an unaligned destination */
    u8 *small;
    int aes_reset;             /* the previous operation was AES and reset the engine */
};
extern struct crypto_dev crypto_dev;

/* One packet operation; the caller's, on its stack. */
struct crypto_op {
    u32 reserved[2];
    const u8 *in;
    u8 *out;                   /* may equal in */
    s32 len;
    const u8 *key;             /* wire order */
    s32 key_len;
    u8 *iv;                    /* wire order; the chaining value afterwards */
    s32 iv_len;
    const u8 *auth_key;
    s32 auth_key_len;          /* 0: no authentication */
    const u8 *auth_data;
    u8 *tag;                   /* the whole digest */
    s32 auth_len;              /* 0: no hash pass */
    const u8 *counter;         /* 16-byte initial counter block, wire order */
    s32 counter_len;
};

/* The engine context of one operation (zeroed by the caller). */
struct crypto_ctx {
    u32 mode;                  /* the control word's mode bits */
    u8 key[CRYPTO_KEY_BYTES];          /* engine order */
    u8 auth_key[CRYPTO_AUTHKEY_BYTES]; /* engine order */
    u8 counter[CRYPTO_COUNTER_BYTES];  /* engine order */
};

struct ioc_crypto_data;
struct ioc_crypto_data2;

int crypto_init(int start, char *text);   /* text: CRYPTO_INFO_LEN bytes */
int crypto_close(void);
int crypto_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);

/* The one-shot operations of commands 100 and 104, in place: 0 or -502. */
int crypto_data(struct ioc_crypto_data *rec);
int crypto_data2(struct ioc_crypto_data2 *rec);

/* 0, or -502: an engine failure, or data that is no whole number of
 * blocks or does not fit the engine's buffers (no pass then). */
int crypto_packet_esp(struct crypto_op *op, struct crypto_ctx *ctx);
int crypto_packet_srtp_icm(struct crypto_op *op, struct crypto_ctx *ctx);

u32 crypto_mode(u32 algorithm, int key_len);
void crypto_gen_iv(u8 *iv, int length, u32 seed);
int crypto_get_blksize(u32 mode, int kind);
int crypto_wait_hw(void __iomem *regs);

/* Engine byte order.  The memswap functions reverse every 8- or 16-byte
 * block; a length that is no whole number of blocks copies nothing. */
void crypto_memswap64(u8 *dest, const u8 *src, int length);
void crypto_memswap128(u8 *dest, const u8 *src, int length);
void memswap64(u32 *dest, const u32 *src, int length);
void memswap128(u32 *dest, const u32 *src, int length);
void memswap64_2(u8 *dest, const u16 *src);
void dspd_ipsec2_reverse64(u8 *p);
void dspd_ipsec2_reverse128(u8 *p);
void dspd_ipsec2_reverse192(u8 *p);
void dspd_ipsec2_reverse256(u8 *p);
void swap_array32(void *dest, const void *src, int n);  /* dest word i = src word n-1-i */
/* Clears memory that held keys, in a way the compiler keeps. */
void crypto_wipe(void *p, size_t n);

/* ---- parts of the module the driver calls ---- */
int srtp_init(int start);
int srtp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);

#ifdef __cplusplus
}
#endif
#endif
