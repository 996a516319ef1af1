/*
 * netrelay: ESP over UDP.
 *
 * The datagram a transmit association takes, UDP header and all, becomes
 * the ciphertext of an ESP payload (RFC 4303 padding 1, 2, ..., the pad
 * length and next header 17) behind a fresh UDP header between the same
 * ports, SPI and sequence number; the IP header stays in place.  Every
 * packet gets an IV of its own from the kernel's random pool: CBC needs
 * IVs nobody can predict (RFC 3602), so the chaining value the engine
 * leaves behind is never used again.
 *
 * Receive undoes it in place.  Without an ICV nothing tells a forged
 * packet from a true one, so a replayed or old sequence number is counted
 * and still delivered: refusing it would let one forged number silence
 * the stream.  Every length a packet gives is checked against the bytes
 * there and the engine's one pass before anything is deciphered or
 * copied.
 *
 * Associations hold keys: they are wiped before they are freed, and the
 * listing shows none.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/random.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include <asm/byteorder.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/esp.h"
#include "netrelay/if_path.h"

extern "C" {
LIST_HEAD(esp_head_rx);
LIST_HEAD(esp_head_tx);
}

#define ESP_UDP_LEN   8
#define ESP_MIN_DGRAM 24     /* UDP header, SPI, sequence number, an 8-byte IV */
#define ESP_NEXT_UDP  IPPROTO_UDP

static inline u16 esp_be16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
static inline u32 esp_be32(const u8 *p) { return (u32)esp_be16(p) << 16 | esp_be16(p + 2); }
static inline void esp_put32(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

/* ---- lists ---- */

static struct list_head *esp_list(int direction) {
    switch (direction) {
    case ESP_HEAD_RX: return &esp_head_rx;
    case ESP_HEAD_TX: return &esp_head_tx;
    default: return NULL;
    }
}

static int esp_listed(struct list_head *h, const struct esp_sa *sa) {
    struct esp_sa *s;
    list_for_each_entry(s, h, list) if (s == sa) return 1;
    return 0;
}

extern "C" struct esp_sa *esp_head_add(int direction, struct esp_sa *sa) {
    struct list_head *h = esp_list(direction);
    if (!h || !sa || esp_listed(h, sa)) return NULL;
    list_add_tail(&sa->list, h);
    return sa;
}

extern "C" struct esp_sa *esp_head_del(int direction, struct esp_sa *sa) {
    struct list_head *h = esp_list(direction);
    if (!h || !sa || !esp_listed(h, sa)) return NULL;
    list_del(&sa->list);
    return sa;
}

extern "C" struct esp_sa *esp_head_target(int direction, u32 ip, u16 port, u32 spi, u32 local_ip, u16 local_port) {
    struct list_head *h = esp_list(direction);
    struct esp_sa *s;
    if (!h) return NULL;
    list_for_each_entry(s, h, list) {
        if (s->target.ip != ip || s->target.port != port) continue;
        if (spi && s->spi != spi) continue;
        if (local_ip && s->local.ip && s->local.ip != local_ip) continue;
        if (local_port && s->local.port && s->local.port != local_port) continue;
        return s;
    }
    return NULL;
}

extern "C" struct esp_sa *esp_head_index(int direction, int n) {
    struct list_head *h = esp_list(direction);
    struct esp_sa *s;
    if (!h || n < 0) return NULL;
    list_for_each_entry(s, h, list) if (n-- == 0) return s;
    return NULL;
}

extern "C" struct esp_sa *esp_head_spi(int direction, u32 spi) {
    struct list_head *h = esp_list(direction);
    struct esp_sa *s;
    if (!h) return NULL;
    list_for_each_entry(s, h, list) if (s->spi == spi) return s;
    return NULL;
}

static void esp_sa_free(struct esp_sa *sa) {
    crypto_wipe(sa, sizeof *sa);
    kfree(sa);
}

extern "C" void esp_head_release(int direction) {
    struct list_head *h = esp_list(direction);
    struct esp_sa *s, *n;
    unsigned long flags;
    if (!h) return;
    /* the module's exit comes here while its hooks are still registered */
    local_irq_save(flags);
    list_for_each_entry_safe(s, n, h, list) {
        list_del(&s->list);
        esp_sa_free(s);
    }
    local_irq_restore(flags);
}

/* ---- commands ---- */

/* Only CBC fits the packet format: ECB leaks equal blocks, the AES
 * variants are counter mode with a counter nobody stages. */
static int esp_alg_ok(u32 alg) { return (alg & 0xF) == CRYPTO_ALG_CBC; }

/* The key and IV lengths the cipher takes (AES before 3DES before DES,
 * as crypto_mode reads the word). */
static int esp_lengths_ok(u32 alg, int key_len, int iv_len) {
    if (alg & CRYPTO_ALG_AES) return iv_len == 16 && (key_len == 16 || key_len == 24 || key_len == 32);
    if (alg & CRYPTO_ALG_3DES) return iv_len == 8 && (key_len == 16 || key_len == 24);
    return iv_len == 8 && key_len == 8;
}

static inline int esp_len(s32 v) { return v < 0 ? 0 : v; }

static struct esp_sa *esp_sa_new(const ioc_esp_def *d, u32 flags, const struct esp_addr *local) {
    struct esp_sa *sa = (struct esp_sa *)kmalloc(sizeof *sa, GFP_ATOMIC);
    if (!sa) return NULL;
    memset(sa, 0, sizeof *sa);
    int tx = (flags & ESP_FLAG_TX) != 0, klen = esp_len(d->key_len), alen = esp_len(d->auth_key_len);
    if (flags & ESP_FLAG_UDPENCAP) sa->mode |= ESP_MODE_UDPENCAP;
    if (flags & ESP_FLAG_NAT) sa->mode |= ESP_MODE_NAT;
    sa->target.ip = d->ip;
    sa->target.port = d->port;
    sa->local = *local;
    sa->spi = d->spi;
    memcpy(sa->key, d->key, klen);
    sa->key_len = klen;
    memcpy(sa->auth_key, d->auth_key, alen);
    sa->auth_key_len = alen;
    sa->iv_len = d->iv_len;
    /* a first IV as the record always had; packets draw their own */
    crypto_gen_iv(sa->iv, sa->iv_len, (u32)(uintptr_t)sa);
    sa->cmode = crypto_mode(d->alg, klen);
    rp_init(&sa->window, ESP_WINDOW_BITS);
    sa->seq = tx ? 1 : 0;
    return sa;
}

/* 101 (local NULL) and 105, whose local address is the association's and
 * a key of the lookup. */
static int esp_cmd_add(u32 flags, const ioc_esp_def *d, const struct esp_addr *local) {
    if (!d->ip || !d->port) return -520;
    if (!d->spi) return -521;
    int klen = esp_len(d->key_len), alen = esp_len(d->auth_key_len);
    int del = !(d->alg & ESP_ALG_CIPHERS);
    if (!del) {
        if (!esp_alg_ok(d->alg)) return -522;
        if (klen > IOC_ESP_KEY_MAX) return -523;
        if (alen > IOC_ESP_AUTHKEY_MAX) return -524;
        if (!esp_lengths_ok(d->alg, klen, d->iv_len)) return -525;
    }
    int tx = (flags & ESP_FLAG_TX) != 0, dir = tx ? ESP_HEAD_TX : ESP_HEAD_RX;
    struct esp_addr key_local = {0, 0, {0, 0}};
    if (local) key_local = *local;
    unsigned long irq;
    int rc = 0;
    local_irq_save(irq);
    struct esp_sa *same = esp_head_target(dir, d->ip, d->port, d->spi, key_local.ip, key_local.port);
    struct esp_sa *any = esp_head_target(dir, d->ip, d->port, 0, key_local.ip, key_local.port);
    if (del) {
        if (same)
            esp_sa_free(esp_head_del(dir, same));
        else
            rc = any ? -526 : -527;
    } else if (any) {
        rc = -528;  /* one association per address and direction */
    } else {
        struct esp_addr own = {d->ip, d->port, {0, 0}};
        /* 101: a receive association is local to its target, a transmit
         * one takes any source */
        struct esp_sa *sa = esp_sa_new(d, flags, local || tx ? &key_local : &own);
        if (sa)
            esp_head_add(dir, sa);
        else
            rc = -515;
    }
    local_irq_restore(irq);
    return rc;
}

static int esp_cmd_del(const ioc_esp_del *r) {
    int dir = r->flags & ESP_FLAG_TX ? ESP_HEAD_TX : ESP_HEAD_RX;
    if (!r->spi) {
        esp_head_release(dir);
        return 0;
    }
    unsigned long irq;
    int rc = -550;
    local_irq_save(irq);
    struct esp_sa *sa = esp_head_spi(dir, r->spi);
    if (sa) {
        esp_sa_free(esp_head_del(dir, sa));
        rc = 0;
    }
    local_irq_restore(irq);
    return rc;
}

/* The record is copied in whole (zeros when the area cannot be read) and
 * wiped afterwards: it holds keys. */
extern "C" int esp_ioctl(unsigned int cmd, unsigned long arg) {
    const void __user *user = (const void __user *)arg;
    union {
        ioc_esp_sa sa;
        ioc_esp_sa_remote remote;
        ioc_esp_del del;
    } r;
    size_t size = cmd == IOCTL_ADD_SA ? sizeof r.sa : cmd == IOCTL_ADD_SA_REMOTE ? sizeof r.remote : sizeof r.del;
    memset(&r, 0, sizeof r);
    if (copy_from_user(&r, user, size)) memset(&r, 0, sizeof r);
    int rc;
    if (cmd == IOCTL_ADD_SA) {
        rc = esp_cmd_add(r.sa.flags, &r.sa.sa, NULL);
    } else if (cmd == IOCTL_ADD_SA_REMOTE) {
        struct esp_addr local = {r.remote.local_ip, r.remote.local_port, {0, 0}};
        rc = esp_cmd_add(r.remote.flags, &r.remote.sa, &local);
    } else {
        rc = esp_cmd_del(&r.del);
    }
    crypto_wipe(&r, sizeof r);
    return rc;
}

/* ---- receive ---- */

extern "C" int esp_in_process(struct sk_buff *) { return -1; }

extern "C" int ipsec_in_process(int protocol, struct sk_buff *skb) {
    switch (protocol) {
    case IPPROTO_UDP: return udpencap_in_process(skb);
    case IPPROTO_ESP: return esp_in_process(skb);
    default: return 100;
    }
}

/* The IPv4 header at skb->nh and the UDP ports behind it, in the linear
 * part; NULL when they are not all there. */
static struct iphdr *esp_udp_header(struct sk_buff *skb) {
    u8 *ip = skb->nh.raw;
    if (!ip || ip < skb->data || ip + sizeof(struct iphdr) > skb->tail) return NULL;
    struct iphdr *iph = (struct iphdr *)ip;
    unsigned ihl = iph->ihl * 4u;
    if (iph->version != 4 || ihl < sizeof *iph || iph->protocol != IPPROTO_UDP || ip + ihl + ESP_UDP_LEN > skb->tail)
        return NULL;
    return iph;
}

/* One pass of the association's cipher over len bytes at in, into work
 * buffer 1, from iv (which the engine then overwrites). */
static int esp_cipher(const struct esp_sa *sa, const u8 *in, int len, u8 *iv, u32 encrypt) {
    struct crypto_op op;
    struct crypto_ctx ctx;
    memset(&op, 0, sizeof op);
    memset(&ctx, 0, sizeof ctx);
    op.in = in;
    op.out = crypto_dev.work1;
    op.len = len;
    op.key = sa->key;
    op.key_len = sa->key_len;
    op.iv = iv;
    op.iv_len = sa->iv_len;
    ctx.mode = sa->cmode | encrypt;
    int rc = crypto_packet_esp(&op, &ctx);
    crypto_wipe(&ctx, sizeof ctx);  /* the key in engine order */
    return rc;
}

static void esp_ip_finish(struct iphdr *iph, unsigned tot) {
    iph->protocol = IPPROTO_UDP;
    iph->tot_len = htons((u16)tot);
    iph->check = 0;
    iph->check = xxx_checkIp(iph, iph->ihl * 2);
}

extern "C" int udpencap_in_process(struct sk_buff *skb) {
    struct iphdr *iph = esp_udp_header(skb);
    if (!iph || (ntohs(iph->frag_off) & (IP_MF | IP_OFFSET))) return 1;
    unsigned ihl = iph->ihl * 4u, tot = ntohs(iph->tot_len);
    u8 *uh = (u8 *)iph + ihl;
    struct esp_sa *sa = esp_head_target(ESP_HEAD_RX, ntohl(iph->daddr), esp_be16(uh + 2), 0, 0, 0);
    if (!sa) return 1;

    /* the whole datagram in the linear part, and a ciphertext of whole
     * blocks that one engine pass takes */
    int block = crypto_get_blksize(sa->cmode, 1), ivl = sa->iv_len;
    int d_len = (int)tot - (int)ihl, k = d_len - ESP_UDP_LEN - ESP_HDR_LEN - ivl;
    if (skb_is_nonlinear(skb) || skb_shinfo(skb)->frag_list || tot < ihl || (u8 *)iph + tot > skb->tail ||
        d_len % 4 || d_len < ESP_MIN_DGRAM || k <= 0 || k > CRYPTO_BUF_LEN || k % block) {
        sa->e_etc++;
        return -2;
    }
    if (esp_be32(uh + 8) != sa->spi) {
        sa->e_spi++;
        return -4;
    }
    struct esp_addr outer = {ntohl(iph->saddr), esp_be16(uh), {0, 0}};
    u32 s = esp_be32(uh + 12);
    s32 d = (s32)(s - (sa->packets ? sa->seq : 0));
    int seen = rp_check(&sa->window, d);
    if (seen != RP_PASS) {
        if (seen == RP_OLD)
            sa->e_win++;
        else
            sa->e_rp++;
        rp_empty(&sa->window);
        d = 0;
    }
    if (!sa->cmode) return -5;

    memcpy(sa->iv, uh + ESP_UDP_LEN + ESP_HDR_LEN, ivl);
    u8 iv[CRYPTO_IV_BYTES];  /* the engine leaves plaintext behind in it */
    memcpy(iv, sa->iv, ivl);
    int rc = esp_cipher(sa, uh + ESP_UDP_LEN + ESP_HDR_LEN + ivl, k, iv, 0);
    crypto_wipe(iv, sizeof iv);
    if (rc) {
        sa->e_hcr++;
        return -7;
    }
    const u8 *pt = crypto_dev.work1;
    if (pt[k - 1] != ESP_NEXT_UDP) {
        sa->e_udp++;
        return -8;
    }
    int inner = k - 2 - pt[k - 2];
    if (inner < ESP_UDP_LEN || esp_be16(pt + 4) != inner) {
        sa->e_etc++;
        return -2;
    }

    sa->seq = s;
    memcpy(uh, pt, inner);
    ((struct udphdr *)uh)->check = 0;
    esp_ip_finish(iph, ihl + inner);
    skb_trim(skb, (unsigned)(uh - skb->data) + inner);
    if (sa->mode & ESP_MODE_NAT) {
        sa->remote = outer;
        sa->remote2.ip = 0;
        sa->remote2.port = esp_be16(uh);
    }
    sa->packets++;
    rp_mark(&sa->window, d);
    return 0;
}

/* ---- transmit ---- */

extern "C" void esp_pad_rfc2419(u8 *buf, int n) {
    for (int i = 0; i < n; ++i) buf[i] = (u8)(i + 1);
}

extern "C" int esp_out_process(struct sk_buff *, struct esp_sa *) { return -1; }

extern "C" int udpencap_out_process(struct sk_buff *skb, struct esp_sa *sa) {
    struct iphdr *iph = esp_udp_header(skb);
    if (!iph) return -1;
    unsigned ihl = iph->ihl * 4u, tot = ntohs(iph->tot_len);
    u8 *uh = (u8 *)iph + ihl;
    u16 sport = esp_be16(uh), dport = esp_be16(uh + 2);
    if (!sa) sa = esp_head_target(ESP_HEAD_TX, ntohl(iph->daddr), dport, 0, ntohl(iph->saddr), sport);
    if (!sa) return -1;

    int block = crypto_get_blksize(sa->cmode, 1), ivl = sa->iv_len;
    int len = (int)tot - (int)ihl;
    int n = (block - (len + 2) % block) % block, p = len + n + 2;
    int grow = ESP_UDP_LEN + ESP_HDR_LEN + ivl + n + 2;
    /* the copy may be the received packet itself, whose room is not ours
     * to assume; and one engine pass takes at most its buffer */
    if (skb_is_nonlinear(skb) || skb_shinfo(skb)->frag_list || len < ESP_UDP_LEN || uh + len != skb->tail ||
        skb_tailroom(skb) < grow || p > CRYPTO_BUF_LEN) {
        sa->e_etc++;
        return -2;
    }
    ((struct udphdr *)uh)->check = 0;
    esp_pad_rfc2419(uh + len, n);
    uh[len + n] = (u8)n;
    uh[len + n + 1] = iph->protocol;

    get_random_bytes(sa->iv, ivl);
    memcpy(sa->saved_iv, sa->iv, ivl);
    if (esp_cipher(sa, uh, p, sa->iv, CRYPTO_CTL_ENCRYPT)) {
        sa->e_hcr++;
        return -2;
    }

    u8 *esp = uh + ESP_UDP_LEN;
    memcpy(esp + ESP_HDR_LEN + ivl, crypto_dev.work1, p);
    esp_put32(esp, sa->spi);
    esp_put32(esp + 4, sa->seq++);
    memcpy(esp + ESP_HDR_LEN, sa->saved_iv, ivl);
    struct udphdr *outer = (struct udphdr *)uh;
    unsigned ulen = ESP_UDP_LEN + ESP_HDR_LEN + ivl + p;
    outer->source = htons(sport);
    outer->dest = htons(sa->mode & ESP_MODE_NAT ? sa->remote.port : dport);
    outer->len = htons((u16)ulen);
    outer->check = 0;
    esp_ip_finish(iph, ihl + ulen);
    skb_put(skb, (unsigned)grow);
    sa->packets++;
    return 0;
}

extern "C" int ipsec_out_process(struct net_device *, struct sk_buff *skb) {
    struct iphdr *iph = esp_udp_header(skb);
    if (!iph) return ESP_OUT_NONE;
    u16 frag = ntohs(iph->frag_off);
    if (frag & IP_OFFSET) return ESP_OUT_NONE;  /* its "ports" are payload */
    u8 *uh = (u8 *)iph + iph->ihl * 4;
    u32 saddr = ntohl(iph->saddr);
    u16 sport = esp_be16(uh);
    struct esp_sa *sa = esp_head_target(ESP_HEAD_TX, ntohl(iph->daddr), esp_be16(uh + 2), 0, saddr, sport);
    if (!sa) return ESP_OUT_NONE;
    if (frag & IP_MF) {
        /* its UDP length counts the whole datagram: enciphered, no
         * receiver could take it apart again */
        sa->e_etc++;
        return -2;
    }
    if ((sa->mode & ESP_MODE_NAT) && !sa->remote.ip) {
        struct esp_sa *rx = esp_head_target(ESP_HEAD_RX, saddr, sport, 0, saddr, sport);
        if (!rx || !rx->remote.ip) return ESP_OUT_HELD;
        sa->remote = rx->remote;
    }
    unsigned link = (unsigned)(skb->nh.raw - skb->data);
    skb_pull(skb, link);
    int rc = sa->mode & ESP_MODE_UDPENCAP ? udpencap_out_process(skb, sa) : esp_out_process(skb, sa);
    skb_push(skb, link);
    return rc;
}

/* ---- /proc/driver/relay_crypt ---- */

static const char *esp_cipher_name(u32 cmode) {
    if (cmode & CRYPTO_CTL_3DES) return "TDES";
    if (cmode & CRYPTO_CTL_AES) return " AES";
    return "NONE";
}

static void esp_show_list(struct seq_file *m, struct list_head *h, const char *name) {
    struct esp_sa *s;
    int i = 0;
    list_for_each_entry(s, h, list) {
        seq_printf(m, " [%s INFO(index=%d)]\n\r", name, i++);
        seq_printf(m, "%08x %s %s %s\n\r", s->spi, esp_cipher_name(s->cmode),
                   s->mode & ESP_MODE_UDPENCAP ? "UDPENCAP" : "    ESP", s->mode & ESP_MODE_NAT ? "NA(P)T" : " FIXED");
        seq_printf(m, "\tlocal: %s:%d\n\r", _inet_htoa(s->local.ip), s->local.port);
        seq_printf(m, "\ttarget: %s:%d\n\r", _inet_htoa(s->target.ip), s->target.port);
        if (s->mode & ESP_MODE_NAT)
            seq_printf(m, "\tremote: %s:%d/%s:%d\n\r", _inet_htoa(s->remote.ip), s->remote.port,
                       _inet_htoa(s->remote2.ip), s->remote2.port);
        seq_printf(m, "\t  sequence: %lu\n\r", (unsigned long)s->seq);
        seq_printf(m, "\t  pkd i=%lu\n\r", (unsigned long)s->packets);
        seq_printf(m, "\t  pkd e_win=%lu e_rp=%lu\n\r", (unsigned long)s->e_win, (unsigned long)s->e_rp);
        seq_printf(m, "\t  pkd e_udp=%lu e_spi=%lu\n\r", (unsigned long)s->e_udp, (unsigned long)s->e_spi);
        seq_printf(m, "\t  pkd e_hcr=%lu e_etc=%lu\n\r", (unsigned long)s->e_hcr, (unsigned long)s->e_etc);
        seq_printf(m, "\t  pkd window=%d\n\r", (int)s->window.size);
    }
    seq_printf(m, " [%s INFO(end)]\n\r", name);
}

extern "C" int crypto_show(struct seq_file *m) {
    unsigned long irq;
    local_irq_save(irq);
    esp_show_list(m, &esp_head_rx, "RX");
    esp_show_list(m, &esp_head_tx, "TX");
    local_irq_restore(irq);
    return 0;
}
