/*
 * netrelay: the relay's files under /proc/driver and the one-packet
 * capture.
 *
 * relay_stat (totals), relay_ports (every head with its nodes) and
 * relay_dump (the capture) are written here; relay_crypt and relay_srtp
 * by ESP and SRTP.  Each open builds its whole text at the first read (a
 * single-record sequence file) into a page allocated at open, which the
 * sequence file layer enlarges when the text needs more.
 *
 * The capture: a write to relay_dump arms it for one packet of a port, on
 * the receive or the transmit side, before or after the crypto
 * transforms; the packet path offers each packet at its four capture
 * points, and the first that matches is kept until "stop".  The request
 * is stored under the relay lock before it is armed, so the path never
 * sees half of one.  relay_dump shows media in the clear: its readers are
 * root (0600).
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/time.h>
#include <asm/uaccess.h>

#include "netrelay/if_path.h"

#define IF_PROC_BUF       4096
#define IF_DUMP_CAP       3020
#define IF_DUMP_WRITE_MAX 100
#define IF_LINK_DEFAULT   14   /* a packet without a device */

/* capture flags, beside IF_DUMP_TX and IF_DUMP_CRYPTO */
#define IF_DUMP_ARMED     0x01
#define IF_DUMP_TAKEN     0x02
#define IF_DUMP_SRC       0x04   /* match the source side, not the destination */

struct packet_dump {
    u32 flags;
    u32 ip;                     /* host order */
    u16 port;
    u32 link_len;
    u32 sec, usec;              /* wall clock */
    int len;
    u8 *buf;
    unsigned cap;
};

/* guarded by the relay lock; the packet path reads and takes it where the
 * lock's holder excludes it */
static struct packet_dump if_dump;

/* ---- the texts ---- */

static int if_relay_show_stat(struct seq_file *m, void *) {
    u32 sum[5] = {0, 0, 0, 0, 0};   /* wrapping, as the counters do */
    unsigned long flags;
    spin_lock_irqsave(&if_relay_lock, flags);
    struct if_head *h;
    for (int n = 0; (h = if_head_by_index(n)) != NULL; ++n) {
        sum[0] += h->stat.rx;
        sum[1] += h->stat.tx;
        sum[2] += h->stat.drop;
        sum[3] += h->stat.drop_ssrc;
        sum[4] += h->stat.mc_gen;
    }
    u32 sec = relay_head.prof_sec, usec = relay_head.prof_usec;
    spin_unlock_irqrestore(&if_relay_lock, flags);
    seq_printf(m, "VERSION=%s\n\r", IF_REVISION);
    seq_printf(m, "CPU: %lu %lu\n\r", (unsigned long)sec, (unsigned long)usec);
    seq_printf(m, "TOTAL PACKETS: %lu %lu %lu %lu %lu\n\r", (unsigned long)sum[0], (unsigned long)sum[1],
               (unsigned long)sum[2], (unsigned long)sum[3], (unsigned long)sum[4]);
    return 0;
}

static const char *if_dev_word(const struct if_node *n) {
    switch (n->mode & IF_NODE_DEV_MASK) {
    case NODE_DEV_ETH0: return "net";
    case NODE_DEV_ETH1: return "dsp";
    default: return "lo";
    }
}

static void if_show_addr(struct seq_file *m, const char *side, const struct if_addr *a) {
    seq_printf(m, "\t     %s %s:%d %02x:%02x:%02x:%02x:%02x:%02x", side, _inet_htoa(a->ip), a->port, a->mac[0],
               a->mac[1], a->mac[2], a->mac[3], a->mac[4], a->mac[5]);
}

static void if_show_head(struct seq_file *m, const struct if_head *h) {
    const struct if_counters *s = &h->stat;
    seq_printf(m, "%5u: %10lu %10lu %10lu %10lu %10lu %10lu %10lu type: %lx\n\r", h->addr.port, (unsigned long)s->rx,
               (unsigned long)s->tx, (unsigned long)s->drop, (unsigned long)s->drop_ssrc, (unsigned long)s->drop_crypto,
               (unsigned long)s->drop_ip, (unsigned long)s->mc_gen, (unsigned long)h->mode);
    if (h->mode & IF_MODE_MC) seq_printf(m, "      mc: %s\n\r", _inet_htoa(h->addr.ip));
    if (h->mode & IF_MODE_REMOTE) seq_printf(m, "      ipf: %s:%d\n\r", _inet_htoa(h->rf_ip), h->rf_port);
    if (h->mode & IF_MODE_SSRC) seq_printf(m, "      f_ssrc: %08x\n\r", h->ssrc_param);
    if (h->mode & IF_MODE_LOCKIN)
        seq_printf(m, "      nf_ssrc: %08x, s_cnt=%lu, r_cnt=%lu\n\r", h->ssrc_param, (unsigned long)h->lockin_step,
                   (unsigned long)h->lockin_count);
    if (h->mode & IF_MODE_SSRC_TABLE)
        for (int i = 0; i < IF_SSRC_SLOTS; ++i)
            if (h->ssrc_used >> i & 1)
                seq_printf(m, "      d_ssrc: %08x, discard=%lu\n\r", h->ssrc_tbl[i].ssrc,
                           (unsigned long)h->ssrc_tbl[i].discards);
    int k = 0;
    const struct if_node *n;
    list_for_each_entry(n, &h->nodes, list) {
        seq_printf(m, "\t[%02d] %10lu     out_dev: %s", ++k, (unsigned long)n->sent, if_dev_word(n));
        if (n->mode & IF_NODE_SSRC)
            seq_printf(m, "  ssrc_cnv: %08x\n\r", n->ssrc);
        else
            seq_puts(m, "\n\r");
        if_show_addr(m, "src", &n->first);
        seq_puts(m, "\n\r");
        if_show_addr(m, "dst", &n->second);
        seq_printf(m, " (len=%d)\n\r", n->second.mac_len);
    }
}

static int if_relay_show_ports(struct seq_file *m, void *) {
    unsigned long flags;
    spin_lock_irqsave(&if_relay_lock, flags);
    seq_puts(m, "P_NUM:         RX         TX       DROP  DROP_SSRC    DROP_CR    DROP_IP     MC_GEN\n\r");
    struct if_head *h;
    for (int n = 0; (h = if_head_by_index(n)) != NULL; ++n) if_show_head(m, h);
    spin_unlock_irqrestore(&if_relay_lock, flags);
    return 0;
}

static int if_relay_show_dump(struct seq_file *m, void *) {
    unsigned long flags;
    spin_lock_irqsave(&if_relay_lock, flags);
    const struct packet_dump *d = &if_dump;
    if ((d->flags & (IF_DUMP_ARMED | IF_DUMP_TAKEN)) != (IF_DUMP_ARMED | IF_DUMP_TAKEN)) {
        seq_puts(m, "empty");
    } else {
        seq_printf(m, "ip=%s port=%d %s %s %s dev_len= %d time= %ul %ul\n\r", _inet_htoa(d->ip), d->port,
                   d->flags & IF_DUMP_SRC ? "src" : "dest", d->flags & IF_DUMP_TX ? "tx" : "rx",
                   d->flags & IF_DUMP_CRYPTO ? "crypto" : "no", (int)d->link_len, d->sec, d->usec);
        seq_puts(m, "packet:");
        for (int i = 0; i < d->len; ++i) seq_printf(m, "%02x", d->buf[i]);
    }
    spin_unlock_irqrestore(&if_relay_lock, flags);
    return 0;
}

static int if_relay_show_crypt(struct seq_file *m, void *) { return crypto_show(m); }
static int if_relay_show_srtp(struct seq_file *m, void *) { return srtp_show(m); }

/* ---- arming the capture ---- */

static ssize_t if_proc_write_dump(struct file *, const char __user *buf, size_t count, loff_t *) {
    char text[IF_DUMP_WRITE_MAX + 1];
    unsigned long flags;
    if (count > IF_DUMP_WRITE_MAX) return -EINVAL;
    if (copy_from_user(text, buf, count)) return -EFAULT;
    text[count] = 0;
    if (strstr(text, "stop")) {
        spin_lock_irqsave(&if_relay_lock, flags);
        if_dump.flags &= ~(u32)(IF_DUMP_ARMED | IF_DUMP_TAKEN);
        spin_unlock_irqrestore(&if_relay_lock, flags);
        return (ssize_t)count;
    }
    spin_lock_irqsave(&if_relay_lock, flags);
    int armed = if_dump.flags & IF_DUMP_ARMED;
    spin_unlock_irqrestore(&if_relay_lock, flags);
    if (armed) return -EBUSY;
    const char *p = strstr(text, "port=");
    if (!p) return -3;
    u16 port = (u16)simple_strtoul(p + 5, NULL, 10);
    u32 bits = 0;
    p = strstr(text, "dir=");
    if (p && !strncmp(p + 4, "tx", 2)) bits |= IF_DUMP_TX;
    p = strstr(text, "ip=");
    u32 ip = p ? (u32)simple_strtoul(p + 3, NULL, 16) : 0;
    if (strstr(text, "crypto")) bits |= IF_DUMP_CRYPTO;
    if (strstr(text, "src")) bits |= IF_DUMP_SRC;
    if (!if_dump.buf) return -ENOMEM;
    spin_lock_irqsave(&if_relay_lock, flags);
    /* again, with the store: of two writers only one arms it */
    int rc = (if_dump.flags & IF_DUMP_ARMED) ? -EBUSY : (int)count;
    if (rc > 0) {
        if_dump.ip = ip;
        if_dump.port = port;
        if_dump.flags = bits | IF_DUMP_ARMED;
    }
    spin_unlock_irqrestore(&if_relay_lock, flags);
    return rc;
}

/* ---- taking the capture ---- */

/* The packet from its link header on (offset bytes before its data), as
 * far as the buffer holds it; of a reassembled datagram the head part,
 * then each fragment that still fits whole. */
static void if_dump_pakcet(struct sk_buff *skb, unsigned offset, struct packet_dump *d) {
    struct timeval tv;
    do_gettimeofday(&tv);
    d->sec = (u32)(tv.tv_sec + soc_diff_time);
    d->usec = (u32)tv.tv_usec;
    unsigned head = skb_headlen(skb) + offset, n = head < d->cap ? head : d->cap;
    memcpy(d->buf, skb->data - offset, n);
    for (struct sk_buff *f = skb_shinfo(skb)->frag_list; f && n + f->len <= d->cap; f = f->next) {
        skb_copy_bits(f, 0, d->buf + n, (int)f->len);
        n += f->len;
    }
    d->len = (int)n;
    d->link_len = skb->dev ? skb->dev->hard_header_len : IF_LINK_DEFAULT;
}

extern "C" void if_dump_capture(struct sk_buff *skb, const struct nf_ifh *h, u32 point) {
    struct packet_dump *d = &if_dump;
    if ((d->flags & (IF_DUMP_ARMED | IF_DUMP_TAKEN)) != IF_DUMP_ARMED) return;
    if ((d->flags & (IF_DUMP_TX | IF_DUMP_CRYPTO)) != point || !h->trans_ok) return;
    int src = d->flags & IF_DUMP_SRC, match;
    /* address 0 stands for any address, on the far side only */
    if (!(point & IF_DUMP_TX))
        match = src ? h->sport == d->port && (!d->ip || h->saddr == d->ip) : h->daddr == d->ip && h->dport == d->port;
    else
        match = src ? h->saddr == d->ip && h->sport == d->port : h->dport == d->port && (!d->ip || h->daddr == d->ip);
    if (!match) return;
    /* a received packet's data is at its IP header, a copy's at its link header */
    if_dump_pakcet(skb, point & IF_DUMP_TX ? 0 : if_link_len(skb), d);
    d->flags |= IF_DUMP_TAKEN;
}

/* ---- the files ---- */

static int if_proc_open_with(struct file *file, int (*show)(struct seq_file *, void *)) {
    char *buf = (char *)kmalloc(IF_PROC_BUF, GFP_KERNEL);
    if (!buf) return -ENOMEM;
    int rc = single_open(file, show, NULL);
    if (rc) {
        kfree(buf);
        return rc;
    }
    struct seq_file *m = (struct seq_file *)file->private_data;
    m->buf = buf;
    m->size = IF_PROC_BUF;
    return 0;
}

static int if_proc_open_stat(struct inode *, struct file *file) { return if_proc_open_with(file, if_relay_show_stat); }
static int if_proc_open_ports(struct inode *, struct file *file) { return if_proc_open_with(file, if_relay_show_ports); }
static int if_proc_open_dump(struct inode *, struct file *file) { return if_proc_open_with(file, if_relay_show_dump); }
static int if_proc_open_crypt(struct inode *, struct file *file) { return if_proc_open_with(file, if_relay_show_crypt); }
static int if_proc_open_srtp(struct inode *, struct file *file) { return if_proc_open_with(file, if_relay_show_srtp); }
static int if_proc_close_stat(struct inode *inode, struct file *file) { return single_release(inode, file); }
static int if_proc_close_ports(struct inode *inode, struct file *file) { return single_release(inode, file); }
static int if_proc_close_dump(struct inode *inode, struct file *file) { return single_release(inode, file); }
static int if_proc_close_crypt(struct inode *inode, struct file *file) { return single_release(inode, file); }
static int if_proc_close_srtp(struct inode *inode, struct file *file) { return single_release(inode, file); }

#define IF_PROC_FOPS(name, wr)                                                                                   \
    {.owner = THIS_MODULE, .llseek = seq_lseek, .read = seq_read, .write = wr, .open = if_proc_open_##name,        \
     .release = if_proc_close_##name}

static const struct file_operations if_proc_fops[] = {
    IF_PROC_FOPS(stat, NULL), IF_PROC_FOPS(ports, NULL), IF_PROC_FOPS(dump, if_proc_write_dump),
    IF_PROC_FOPS(crypt, NULL), IF_PROC_FOPS(srtp, NULL),
};

static const struct {
    const char *name;
    mode_t mode;
} if_proc_files[] = {
    {"relay_stat", 0444}, {"relay_ports", 0444}, {"relay_dump", 0600}, {"relay_crypt", 0444}, {"relay_srtp", 0644},
};

extern "C" int if_create_file(void) {
    memset(&if_dump, 0, sizeof if_dump);
    if_dump.buf = (u8 *)kmalloc(IF_DUMP_CAP, GFP_KERNEL);
    if_dump.cap = if_dump.buf ? IF_DUMP_CAP : 0;   /* without it nothing is captured */
    for (unsigned i = 0; i < ARRAY_SIZE(if_proc_files); ++i) {
        struct proc_dir_entry *e = create_proc_entry(if_proc_files[i].name, if_proc_files[i].mode, proc_root_driver);
        if (e) {
            e->owner = THIS_MODULE;
            e->proc_fops = &if_proc_fops[i];
            continue;
        }
        while (i--) remove_proc_entry(if_proc_files[i].name, proc_root_driver);
        kfree(if_dump.buf);
        if_dump.buf = NULL;
        return -ENOMEM;
    }
    return 0;
}

extern "C" void if_remove_file(void) {
    for (unsigned i = 0; i < ARRAY_SIZE(if_proc_files); ++i) remove_proc_entry(if_proc_files[i].name, proc_root_driver);
    kfree(if_dump.buf);
    memset(&if_dump, 0, sizeof if_dump);
}
