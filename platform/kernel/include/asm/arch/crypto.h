#ifndef KF_ASM_ARCH_CRYPTO_H
#define KF_ASM_ARCH_CRYPTO_H
/* The SoC's crypto driver: it hands its engine to one user, who then
 * drives the engine's registers directly.  The register block, control
 * and status bits are the engine's; its DMA reaches memory at the kernel
 * address plus CRYPTO_BUS_OFFSET (modulo 2^32). */
#include <linux/types.h>
#include <asm/dma-mapping.h>

/* Capability bits of an engine; the same bits name algorithms. */
#define CRYPTO_CAP_NULL      0x100u
#define CRYPTO_CAP_MD4       0x200u
#define CRYPTO_CAP_MD5       0x400u
#define CRYPTO_CAP_SHA1      0x800u
#define CRYPTO_CAP_SHA256    0x1000u
#define CRYPTO_CAP_SHA384    0x2000u
#define CRYPTO_CAP_SHA512    0x4000u
#define CRYPTO_CAP_DES       0x8000u
#define CRYPTO_CAP_3DES      0x10000u
#define CRYPTO_CAP_BLOWFISH  0x20000u
#define CRYPTO_CAP_TWOFISH   0x40000u
#define CRYPTO_CAP_SERPENT   0x80000u
#define CRYPTO_CAP_AES       0x100000u
#define CRYPTO_CAP_CAT5      0x200000u
#define CRYPTO_CAP_CAT6      0x400000u
#define CRYPTO_CAP_ARC4      0x800000u
#define CRYPTO_CAP_MICHAEL   0x1000000u

/* Engine registers: byte offsets of 32-bit words from the register base. */
#define CRYPTO_REG_CONTROL   0x00
#define CRYPTO_REG_STATUS    0x04
#define CRYPTO_REG_SOURCE    0x08   /* DMA address of the input */
#define CRYPTO_REG_DEST      0x0C   /* DMA address of the output */
#define CRYPTO_REG_LENGTH    0x10
#define CRYPTO_REG_IV        0x14   /* 16 bytes */
#define CRYPTO_REG_KEY       0x24   /* 32 bytes */
#define CRYPTO_REG_AUTHKEY   0x44   /* 32 bytes */
#define CRYPTO_REG_DIGEST    0x64   /* 32 bytes */
#define CRYPTO_REG_COUNTER   0x84   /* 16 bytes */
#define CRYPTO_REG_CTRWORD   0x94
#define CRYPTO_REG_SIZE      0x100

#define CRYPTO_IV_BYTES      16
#define CRYPTO_KEY_BYTES     32
#define CRYPTO_AUTHKEY_BYTES 32
#define CRYPTO_DIGEST_BYTES  32
#define CRYPTO_COUNTER_BYTES 16

/* Control register bits. */
#define CRYPTO_CTL_START     0x1u
#define CRYPTO_CTL_HASHSEL   0x2u      /* with HASH: keyed hash */
#define CRYPTO_CTL_HASH      0x4u
#define CRYPTO_CTL_HMAC      (CRYPTO_CTL_HASH | CRYPTO_CTL_HASHSEL)
#define CRYPTO_CTL_CBC       0x8u
#define CRYPTO_CTL_3DES      0x20u
#define CRYPTO_CTL_ENCRYPT   0x40u
#define CRYPTO_CTL_3KEY      0x80u
#define CRYPTO_CTL_MD5       0x100u
#define CRYPTO_CTL_RESET     0x400u
#define CRYPTO_CTL_SHA256    0x800u
#define CRYPTO_CTL_AES       0x1000u
#define CRYPTO_CTL_AES_INV   0x2000u   /* AES inverse direction */
#define CRYPTO_CTL_AES192    0x4000u
#define CRYPTO_CTL_AES256    0x8000u
#define CRYPTO_CTL_AES_VAR   0x20000u
#define CRYPTO_CTL_CTR       0x40000u  /* AES counter mode */

/* Status register bits. */
#define CRYPTO_STAT_BUSY     0x2u
#define CRYPTO_STAT_ERROR    0x4u

#define CRYPTO_BUS_OFFSET    0x40800000u
#define CRYPTO_DMA_BYTES     2048      /* each DMA buffer, and a pass at most */

/* The engine block: register base (an __ioremap cookie), a word the
 * user does not read, and the engine's DMA input and output buffers. */
struct crypto_engine {
    void __iomem *regs;
    void *reserved;
    void *dma_in;
    void *dma_out;
};

struct crypto_desc {
    const char *name;
    u32 capabilities;
    struct crypto_engine *engine;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The engine, when its capability word holds every bit asked for; else NULL. */
struct crypto_desc *crypto_query(u32 capabilities);

#ifdef __cplusplus
}
#endif
#endif
