/*
 * netrelay: the address-conflict watcher.  An ARP input hook looks at
 * every request the board receives and records another station probing
 * for one of the board's addresses (a request from 0.0.0.0, as a DHCP
 * client sends before it takes an address) or claiming one (a request
 * whose sender address is the board's).  The watcher never answers,
 * blocks or changes a packet.  Detections are listed newest first in
 * /proc/driver/ipwatch and taken one by one with IOCTL_GET_IPWATCH.
 *
 * The hook changes the detection list in the receive softirq; everything
 * else that touches it holds the relay lock (or masks interrupts, for the
 * listing), which excludes the hook.  Reconfiguring registers and
 * unregisters the hook and the notifier and makes or removes the file,
 * all of which may sleep: it is serialised by a semaphore of its own and
 * runs outside any masked section, so it never comes through the relay
 * lock.  Taking the watcher down unregisters the hook before it frees the
 * detections, so none is recorded after the free.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/list.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_arp.h>
#include <linux/if_arp.h>
#include <linux/notifier.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/time.h>
#include <net/route.h>
#include <asm/byteorder.h>
#include <asm/semaphore.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/if_proc.h"
#include "netrelay/if_path.h"

#define IPWATCH_BOUND     100
#define IPWATCH_NOTIFIER  0x20        /* state: the netdevice notifier registered */
#define IPWATCH_PROC_NAME "driver/ipwatch"
#define IPWATCH_SHOW_BUF  1024
#define IPWATCH_WRITE_MAX 1024
#define IPWATCH_PROBE     0           /* packet kinds */
#define IPWATCH_CLAIM     1
#define IPWATCH_LOOPBACK_NET 127

/* a moment of the wall clock, broken down (UTC: the kernel has no zone) */
struct ipwatch_tm {
    int year, mon, mday, hour, min, sec;
};

struct ipwatch_node {
    struct list_head list;
    u32 kind;                       /* IPWATCH_KIND_ARP, the packet kind in the second byte */
    char dev[IFNAMSIZ];
    struct timeval tv;
    struct ipwatch_tm tm;
    u32 addr;                       /* the board's address concerned, host order */
    u8  hw_len;
    u8  hw[IPWATCH_HW_MAX];
};

/* guarded by the processor: the hook, the relay lock or a masked section */
static struct ipwatch_head {
    struct list_head list;          /* newest first */
    u32 bound, count, state, requests;
} _ipdup_hd = {LIST_HEAD_INIT(_ipdup_hd.list), 0, 0, 0, 0};

static DECLARE_MUTEX(ipwatch_sem);   /* serialises ipwatch_setup */

/* ---- the wall clock in calendar fields ---- */

/* Proleptic Gregorian calendar from days since 1970-01-01. */
static void ipwatch_breakdown(long t, struct ipwatch_tm *tm) {
    long days = t / 86400, rem = t % 86400;
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    tm->hour = (int)(rem / 3600);
    tm->min = (int)(rem % 3600 / 60);
    tm->sec = (int)(rem % 60);
    long z = days + 719468;   /* from 0000-03-01 */
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    tm->mday = (int)(doy - (153 * mp + 2) / 5 + 1);
    tm->mon = (int)(mp < 10 ? mp + 3 : mp - 9);
    tm->year = (int)(yoe + era * 400 + (tm->mon <= 2));
}

/* ---- detections (the processor held) ---- */

static void ipwatch_free_all(struct list_head *list) {
    struct ipwatch_node *n, *t;
    list_for_each_entry_safe(n, t, list, list) {
        list_del(&n->list);
        kfree(n);
    }
}

static void ipwatch_record(const struct net_device *dev, u32 addr, const u8 *hw, u8 hw_len, u32 pkt) {
    struct ipwatch_node *n, *t;
    list_for_each_entry_safe(n, t, &_ipdup_hd.list, list) {
        if (n->addr == addr && n->hw_len == hw_len && !memcmp(n->hw, hw, hw_len)) {
            list_del(&n->list);
            kfree(n);
            _ipdup_hd.count--;
            break;
        }
    }
    n = (struct ipwatch_node *)kmalloc(sizeof *n, GFP_ATOMIC);
    if (!n) return;
    memset(n, 0, sizeof *n);
    n->kind = IPWATCH_KIND_ARP | pkt << 8;
    strncpy(n->dev, dev->name, IFNAMSIZ);
    do_gettimeofday(&n->tv);
    ipwatch_breakdown(n->tv.tv_sec + soc_diff_time, &n->tm);
    n->addr = addr;
    n->hw_len = hw_len;
    memcpy(n->hw, hw, hw_len);
    list_add(&n->list, &_ipdup_hd.list);
    /* a full list makes room by dropping its oldest */
    if (++_ipdup_hd.count > _ipdup_hd.bound) {
        struct ipwatch_node *oldest = list_entry(_ipdup_hd.list.prev, struct ipwatch_node, list);
        list_del(&oldest->list);
        kfree(oldest);
        _ipdup_hd.count--;
    }
}

static inline int ipwatch_local(u32 addr) { return inet_addr_type(htonl(addr)) == RTN_LOCAL; }

static inline u32 ipwatch_ip_at(const u8 *p) {
    u32 be;
    memcpy(&be, p, sizeof be);
    return ntohl(be);
}

/* arp_rcv checked the body's length against the device's address length. */
static unsigned int ipwatch_in_fn(unsigned int, struct sk_buff **pskb, const struct net_device *in,
                                  const struct net_device *, int (*)(struct sk_buff *)) {
    const struct arphdr *arp = (*pskb)->nh.arph;
    if (ntohs(arp->ar_op) != ARPOP_REQUEST) return NF_ACCEPT;
    u8 hln = in->addr_len < IPWATCH_HW_MAX ? in->addr_len : IPWATCH_HW_MAX;
    const u8 *sha = (const u8 *)(arp + 1);
    u32 sip = ipwatch_ip_at(sha + in->addr_len);
    u32 tip = ipwatch_ip_at(sha + 2 * in->addr_len + 4);
    if ((tip >> 24) == IPWATCH_LOOPBACK_NET || IF_IS_MC(tip)) return NF_ACCEPT;
    _ipdup_hd.requests++;
    if (!sip && ipwatch_local(tip))
        ipwatch_record(in, tip, sha, hln, IPWATCH_PROBE);
    else if (ipwatch_local(sip))
        ipwatch_record(in, sip, sha, hln, IPWATCH_CLAIM);
    return NF_ACCEPT;
}

static struct nf_hook_ops arp_ops = {{NULL, NULL}, ipwatch_in_fn, THIS_MODULE, NF_ARP, NF_ARP_IN, INT_MIN};

/* Nothing the watcher decides needs to know the interfaces. */
static int ipwatch_event(struct notifier_block *, unsigned long, void *) { return NOTIFY_DONE; }

static struct notifier_block ipwatch_notifier = {ipwatch_event, NULL, 0};

/* ---- /proc/driver/ipwatch ---- */

static int ipwatch_proc_show(struct seq_file *m, void *) {
    unsigned long flags;
    local_irq_save(flags);
    seq_puts(m, "IPWATCH rev.0\n\r");
    seq_printf(m, " config:%s%s%s\n\r", _ipdup_hd.state & IPWATCH_ARP ? " arp_req" : "", "", "");
    seq_printf(m, " total arp_req=%u\n\r", _ipdup_hd.requests);
    seq_printf(m, " total count=%u\n\r", _ipdup_hd.count);
    if (!list_empty(&_ipdup_hd.list)) {
        unsigned i = 0;
        const struct ipwatch_node *n;
        seq_puts(m, "IPWATCH DETECTED:\n\r");
        list_for_each_entry(n, &_ipdup_hd.list, list) {
            const u8 *a = n->hw;
            seq_printf(m, " [%04u] ip=%s mac=%02x:%02x:%02x:%02x:%02x:%02x\n\r", i++, _inet_htoa(n->addr), a[0], a[1],
                       a[2], a[3], a[4], a[5]);
            seq_printf(m, "        dev=%s pkt=%s\n\r", n->dev, n->kind >> 8 == IPWATCH_PROBE ? "rfc2131" : "arp_req");
            seq_printf(m, "        time=%02d/%02d/%02d %02d:%02d:%02d\n\r", n->tm.year - 2000, n->tm.mon, n->tm.mday,
                       n->tm.hour, n->tm.min, n->tm.sec);
        }
    }
    local_irq_restore(flags);
    return 0;
}

static int ipwatch_proc_open(struct inode *, struct file *file) {
    return if_single_open(file, ipwatch_proc_show, IPWATCH_SHOW_BUF);
}

static ssize_t ipwatch_proc_write(struct file *, const char __user *buf, size_t count, loff_t *) {
    size_t n = count < IPWATCH_WRITE_MAX ? count : IPWATCH_WRITE_MAX;
    char *text = (char *)kmalloc(n + 1, GFP_KERNEL);
    if (!text) return -ENOMEM;
    if (copy_from_user(text, buf, n)) {
        kfree(text);
        return -EFAULT;
    }
    text[n] = '\0';
    if (strstr(text, "op=config"))
        ipwatch_setup(IPWATCH_ENABLE | IPWATCH_PROC | (strstr(text, " arp") ? IPWATCH_ARP : 0));
    kfree(text);
    return (ssize_t)n;
}

static const struct file_operations ipwatch_proc_fops = {
    .owner = THIS_MODULE,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = ipwatch_proc_write,
    .open = ipwatch_proc_open,
    .release = single_release,
};

/* ---- configuration ---- */

static void ipwatch_set_state(u32 set, u32 clear) {
    unsigned long flags;
    spin_lock_irqsave(&if_relay_lock, flags);
    _ipdup_hd.state = (_ipdup_hd.state & ~clear) | set;
    spin_unlock_irqrestore(&if_relay_lock, flags);
}

/* The hook (waiting for a call of it that runs) and the notifier. */
static void ipwatch_unhook(void) {
    if (_ipdup_hd.state & IPWATCH_ARP) {
        nf_unregister_hook(&arp_ops);
        ipwatch_set_state(0, IPWATCH_ARP);
    }
    if (_ipdup_hd.state & IPWATCH_NOTIFIER) {
        unregister_netdevice_notifier(&ipwatch_notifier);
        ipwatch_set_state(0, IPWATCH_NOTIFIER);
    }
}

/* Every detection, taken under the relay lock and freed after it. */
static void ipwatch_clear(void) {
    unsigned long flags;
    LIST_HEAD(gone);
    spin_lock_irqsave(&if_relay_lock, flags);
    while (!list_empty(&_ipdup_hd.list)) list_move_tail(_ipdup_hd.list.next, &gone);
    _ipdup_hd.count = 0;
    spin_unlock_irqrestore(&if_relay_lock, flags);
    ipwatch_free_all(&gone);
}

/* A registration that fails leaves its bit clear, for the next to try. */
extern "C" int ipwatch_setup(u32 bits) {
    unsigned long flags;
    down(&ipwatch_sem);
    if (!(bits & IPWATCH_ENABLE)) {
        ipwatch_unhook();
        ipwatch_clear();
        if (_ipdup_hd.state & IPWATCH_PROC) remove_proc_entry(IPWATCH_PROC_NAME, NULL);
        ipwatch_set_state(0, ~0u);
        up(&ipwatch_sem);
        return 0;
    }
    if (!(_ipdup_hd.state & IPWATCH_ENABLE)) {
        ipwatch_clear();
        spin_lock_irqsave(&if_relay_lock, flags);
        _ipdup_hd.requests = 0;
        _ipdup_hd.bound = IPWATCH_BOUND;
        spin_unlock_irqrestore(&if_relay_lock, flags);
    }
    if ((bits & IPWATCH_PROC) && !(_ipdup_hd.state & IPWATCH_PROC)) {
        struct proc_dir_entry *e = create_proc_entry(IPWATCH_PROC_NAME, 0644, NULL);
        if (e) {
            e->proc_fops = &ipwatch_proc_fops;
            ipwatch_set_state(IPWATCH_PROC, 0);
        }
    }
    if (bits & IPWATCH_ARP) {
        if (!(_ipdup_hd.state & IPWATCH_NOTIFIER) && register_netdevice_notifier(&ipwatch_notifier) == 0)
            ipwatch_set_state(IPWATCH_NOTIFIER, 0);
        if (!(_ipdup_hd.state & IPWATCH_ARP) && nf_register_hook(&arp_ops) == 0) ipwatch_set_state(IPWATCH_ARP, 0);
    } else {
        ipwatch_unhook();
    }
    ipwatch_set_state(IPWATCH_ENABLE, 0);
    up(&ipwatch_sem);
    return 0;
}

/* ---- commands ---- */

static int ipwatch_get(void __user *arg) {
    ioc_ipwatch_event ev;
    unsigned long flags;
    /* proven writable (its own bytes back) before a detection is taken */
    if (copy_from_user(&ev, arg, sizeof ev) || copy_to_user(arg, &ev, sizeof ev)) return -EFAULT;
    spin_lock_irqsave(&if_relay_lock, flags);
    if (list_empty(&_ipdup_hd.list)) {
        spin_unlock_irqrestore(&if_relay_lock, flags);
        return -1;
    }
    struct ipwatch_node *n = list_entry(_ipdup_hd.list.next, struct ipwatch_node, list);
    list_del(&n->list);
    _ipdup_hd.count--;
    spin_unlock_irqrestore(&if_relay_lock, flags);
    memset(&ev, 0, sizeof ev);
    ev.kind = n->kind & 0xff;
    memcpy(ev.dev, n->dev, sizeof ev.dev);
    ev.sec = (u32)n->tv.tv_sec;
    ev.usec = (u32)n->tv.tv_usec;
    ev.addr = n->addr;
    ev.hw_len = n->hw_len;
    memcpy(ev.hw, n->hw, n->hw_len);
    kfree(n);
    return copy_to_user(arg, &ev, sizeof ev) ? -EFAULT : 0;
}

extern "C" int ipwatch_ioctl(unsigned int cmd, unsigned long arg) {
    if (cmd == IOCTL_GET_IPWATCH) return ipwatch_get((void __user *)arg);
    u32 value = 0;   /* unreadable: 0, which takes the watcher down */
    if (copy_from_user(&value, (const void __user *)arg, sizeof value)) value = 0;
    ipwatch_setup(value & (IPWATCH_ENABLE | IPWATCH_ARP));
    return 0;
}
