/*
 * netrelay: the media path module's frame and its control device
 * /dev/netrelayc (238).
 *
 * Load, in order: the proxy frame, the crypto engine, the relay state
 * (references to eth0, eth1 and lo, the own MAC), init_or_cleanup(1)
 * (mirroring, IP filter, address watcher, the PRE_ROUTING and
 * POST_ROUTING hooks, the /proc files, telephone events), the device.  A
 * step that fails undoes, in reverse, every step done before it, and the
 * load answers -EINVAL; init_or_cleanup(1) likewise undoes its own
 * sub-steps.  Unload mirrors the load.
 *
 * Commands: the request number is the command.  The version, its length
 * and the task trace take no lock; 100 and above belong to the crypto
 * engine, 50 to 99 to the proxies; the watcher's two take the lock
 * themselves; 0x00-0x30 are the relay, mirroring and filter commands of
 * if_cmd_table, each run through the command frame (if_relay.h) around
 * the relay lock.  A number without a row answers -1.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/netdevice.h>
#include <linux/netfilter_ipv4.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <asm/arch/emac.h>
#include <asm/hardware.h>
#include <asm/io.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/if_path.h"
#include "netrelay/crypto.h"
#include "netrelay/if_relay.h"

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("media path relay");

#define IF_CMD_SMALL       512    /* records up to this size are copied on the stack */
#define IF_IPWATCH_DEFAULT 0x11   /* watcher on, with its /proc file, no ARP hook */

extern "C" {
struct if_relay relay_head;
DEFINE_SPINLOCK(if_relay_lock);
}

static char if_crypto_info[CRYPTO_INFO_LEN];

static struct nf_hook_ops if_prerouting_ops = {
    {NULL, NULL}, if_prerouting_fn, THIS_MODULE, PF_INET, NF_IP_PRE_ROUTING, NF_IP_PRI_FILTER};
static struct nf_hook_ops if_postrouting_ops = {
    {NULL, NULL}, if_postrouting_fn, THIS_MODULE, PF_INET, NF_IP_POST_ROUTING, NF_IP_PRI_FILTER};

/* ---- commands of the frame itself ---- */

static int if_cmd_prof_on(struct if_cmd *) {
    relay_head.flags |= IF_FLAG_PROFILE;
    return 0;
}

static int if_cmd_prof_off(struct if_cmd *) {
    relay_head.flags &= ~IF_FLAG_PROFILE;
    return 0;
}

static int if_cmd_get_capability(struct if_cmd *c) {
    ioc_capability cap = {{NETRELAY_CAP0_RELAY, 0}};
    memcpy(c->rec, &cap, sizeof cap);
    return 0;
}

static unsigned if_port_ranges_max(void) { return IOC_PORT_RANGES_MAX; }

#define IN  IF_CMD_IN
#define OUT IF_CMD_OUT

static const struct if_cmd_row if_cmd_table[] = {
    /* code, flags, fixed size, element size, count at, bound, prep, step, commit */
    {IOCTL_INIT_RELAY, IN | IF_CMD_IN_ELEMS, 4, sizeof(ioc_port_range), 0, if_port_ranges_max,
     if_prep_init_relay, if_cmd_init_relay, NULL},
    {IOCTL_ADD_RELAY, IN, sizeof(ioc_relay), 0, 0, NULL, if_prep_add_relay, if_cmd_add_relay, NULL},
    {IOCTL_DEL_RELAY, IN, sizeof(s32), 0, 0, NULL, NULL, if_cmd_del_relay, NULL},
    {IOCTL_ADD_RELAY_MC, IN, sizeof(ioc_relay_mc), 0, 0, NULL, if_prep_add_relay_mc, if_cmd_add_relay_mc, NULL},
    {IOCTL_DEL_RELAY_MC, IN, sizeof(ioc_relay_mc_del), 0, 0, NULL, NULL, if_cmd_del_relay_mc, NULL},
    {IOCTL_ADD_NODE, IN, sizeof(ioc_node), 0, 0, NULL, if_prep_add_node, if_cmd_add_node, NULL},
    {IOCTL_DEL_NODE, IN, sizeof(ioc_node_del), 0, 0, NULL, NULL, if_cmd_del_node, NULL},
    {IOCTL_GET_RELAY, IN | OUT, sizeof(ioc_relay_info), 0, 0, NULL, NULL, if_cmd_get_relay, NULL},
    {IOCTL_SET_RELAY, IN, sizeof(ioc_relay_mode), 0, 0, NULL, NULL, if_cmd_set_relay, NULL},
    {IOCTL_GET_NAT_COUNT, OUT, sizeof(u32), 0, 0, NULL, NULL, if_cmd_get_nat_count, NULL},
    {IOCTL_GET_NAT_INFO, IN | OUT | IF_CMD_WB_COUNTS, sizeof(ioc_nat_table), sizeof(ioc_nat_info), 0,
     if_nat_unreported, if_prep_get_nat_info, if_cmd_get_nat_info, if_commit_nat_info},
    {IOCTL_TEST_RELAY, IN, sizeof(ioc_relay_target), 0, 0, NULL, NULL, if_cmd_test_relay, NULL},
    {IOCTL_CLEAR_NODES, IN, sizeof(ioc_relay_target), 0, 0, NULL, NULL, if_cmd_clear_nodes, NULL},
    {IOCTL_PROF_ON, 0, 0, 0, 0, NULL, NULL, if_cmd_prof_on, NULL},
    {IOCTL_PROF_OFF, 0, 0, 0, 0, NULL, NULL, if_cmd_prof_off, NULL},
    {IOCTL_SET_RFC2833, IN, sizeof(ioc_rfc2833_cfg), 0, 0, NULL, NULL, if_cmd_set_rfc2833, NULL},
    {IOCTL_GET_RFC2833, IN | OUT | IF_CMD_WB_FIRST, sizeof(ioc_rfc2833_event), 0, 0, NULL, NULL, if_cmd_get_rfc2833,
     NULL},
    {IOCTL_SEND_RFC2833, IN | IF_CMD_IN_ELEMS | OUT | IF_CMD_COUNT_LOW4, sizeof(ioc_rfc2833_send),
     sizeof(ioc_rfc2833_sig), offsetof(ioc_rfc2833_send, count), if_rfc2833_sigs_max, if_prep_send_rfc2833,
     if_cmd_send_rfc2833, NULL},
    {IOCTL_SET_SSRC, IN, sizeof(ioc_ssrc), 0, 0, NULL, NULL, if_cmd_set_ssrc, NULL},
    {IOCTL_GET_SSRC, IN | OUT, sizeof(ioc_ssrc_state), 0, 0, NULL, NULL, if_cmd_get_ssrc, NULL},
    {IOCTL_GET_STAT_PORT, IN | OUT, sizeof(ioc_relay_stat_port), 0, 0, NULL, NULL, if_cmd_get_stat_port, NULL},
    {IOCTL_GET_STAT, IN | OUT, sizeof(ioc_relay_stat), 0, 0, NULL, NULL, if_cmd_get_stat, NULL},
    {IOCTL_GET_CAPABILITY, OUT, sizeof(ioc_capability), 0, 0, NULL, NULL, if_cmd_get_capability, NULL},
    {IOCTL_SET_SSRC_TABLE, IN, sizeof(ioc_ssrc_table), 0, 0, NULL, NULL, if_cmd_set_ssrc_table, NULL},
    {IOCTL_GET_RTP_TRACE, IN | OUT, sizeof(ioc_rtp_trace), sizeof(ioc_rtp_trace_rec), offsetof(ioc_rtp_trace, count),
     if_trace_ring, NULL, if_cmd_get_rtp_trace, NULL},
    {IOCTL_SET_REMOTE_FILTER, IN, sizeof(ioc_remote_filter), 0, 0, NULL, NULL, if_cmd_set_remote_filter, NULL},
    {IOCTL_ADD_IPDUMP, IN, sizeof(ioc_ipdump_rule), 0, 0, NULL, ipdump_prep_add, ipdump_cmd_add, NULL},
    {IOCTL_DEL_IPDUMP, IN, IOC_IPDUMP_DEL_SIZE, 0, 0, NULL, NULL, ipdump_cmd_del, NULL},
    {IOCTL_ADD_IPDUMP_RANGE, IN, sizeof(ioc_ipdump_rule), 0, 0, NULL, ipdump_prep_add, ipdump_cmd_add_range, NULL},
    {IOCTL_SET_IPBLOCK_ORDER, IN, sizeof(u32), 0, 0, NULL, NULL, ipblock_cmd_setconf, NULL},
    {IOCTL_ADD_IPBLOCK, IN, sizeof(ioc_ipblock_rule), 0, 0, NULL, ipblock_prep_add, ipblock_cmd_add, NULL},
    {IOCTL_DEL_IPBLOCK, IN, sizeof(ioc_ipblock_rule), 0, 0, NULL, NULL, ipblock_cmd_del, NULL},
    {IOCTL_GET_IPBLOCK, IN | OUT, sizeof(ioc_ipblock_entry), 0, 0, NULL, NULL, ipblock_cmd_get, NULL},
};

#undef IN
#undef OUT

static const struct if_cmd_row *if_cmd_row_of(unsigned int cmd) {
    for (unsigned i = 0; i < ARRAY_SIZE(if_cmd_table); ++i)
        if (if_cmd_table[i].code == cmd) return &if_cmd_table[i];
    return NULL;
}

/* The command frame: copy in, allocate, lock, step, unlock, write back,
 * free what the step left. */
static int if_run_command(const struct if_cmd_row *row, unsigned long arg) {
    void __user *user = (void __user *)arg;
    u8 small[IF_CMD_SMALL] __attribute__((aligned(8)));
    struct if_cmd c;
    unsigned long flags;
    memset(&c, 0, sizeof c);
    INIT_LIST_HEAD(&c.spare);
    if (row->elem) {
        u32 want = 0;   /* unreadable: none */
        if (copy_from_user(&want, (u8 __user *)user + row->count_at, sizeof want)) want = 0;
        if (row->flags & IF_CMD_COUNT_LOW4) want &= 0xf;
        spin_lock_irqsave(&if_relay_lock, flags);
        unsigned most = row->bound();
        spin_unlock_irqrestore(&if_relay_lock, flags);
        c.count = want < most ? want : most;
    }
    unsigned len = row->size + c.count * row->elem;
    u8 *rec = small;
    if (len > sizeof small) {
        rec = (u8 *)kmalloc(len, GFP_KERNEL);
        if (!rec) return -ENOMEM;
    }
    memset(rec, 0, len);
    /* a short read leaves zeros, which the step's own checks refuse or take */
    if (row->flags & IF_CMD_IN)
        (void)copy_from_user(rec, user, row->flags & IF_CMD_IN_ELEMS ? len : row->size);
    c.rec = rec;
    c.out_len = row->size;
    int rc = 0;
    /* an answer area that cannot take the record loses nothing the step would take */
    if ((row->flags & IF_CMD_WB_FIRST) && copy_to_user(user, rec, c.out_len)) rc = -EFAULT;
    if (!rc && row->prep) row->prep(&c);
    if (!rc && c.refused) rc = c.refused;
    if (!rc) {
        spin_lock_irqsave(&if_relay_lock, flags);
        rc = row->step(&c);
        spin_unlock_irqrestore(&if_relay_lock, flags);
    }
    if (rc == 0 && (row->flags & IF_CMD_OUT)) {
        unsigned long missed = copy_to_user(user, rec, c.out_len);
        if (missed && (row->flags & IF_CMD_WB_COUNTS)) {
            rc = -EFAULT;
        } else if (row->commit) {
            spin_lock_irqsave(&if_relay_lock, flags);
            row->commit(&c);
            spin_unlock_irqrestore(&if_relay_lock, flags);
        }
    }
    kfree(c.head);
    kfree(c.desc);
    kfree(c.gen);
    kfree(c.node);
    kfree(c.picks);
    while (!list_empty(&c.spare)) {
        struct list_head *e = c.spare.next;
        list_del(e);
        kfree(e);
    }
    if_free_ranges(c.ranges, (int)c.count);
    if (rec != small) kfree(rec);
    return rc;
}

/* ---- the device ---- */

extern "C" int if_open(struct inode *, struct file *) { return 0; }

/* Whoever closes the device ends all relaying: the ESP associations, every
 * head with all it holds, the port table. */
extern "C" int if_close(struct inode *, struct file *) {
    unsigned long flags;
    crypto_close();
    /* under the lock: a hook may be walking the tables */
    spin_lock_irqsave(&if_relay_lock, flags);
    if_relay_reset();
    spin_unlock_irqrestore(&if_relay_lock, flags);
    return 0;
}

extern "C" int if_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg) {
    if (cmd == IOCTL_GET_VERSION) {
        if (arg) (void)copy_to_user((void __user *)arg, IF_REVISION, sizeof IF_REVISION);
        return 0;
    }
    if (cmd == IOCTL_GET_VERSION_LEN) {
        u32 len = sizeof IF_REVISION;
        if (!arg) return NETRELAY_VERSION_LEN_NULL;
        (void)copy_to_user((void __user *)arg, &len, sizeof len);
        return 0;
    }
    if (cmd == IOCTL_GET_TRACE) return if_proc_trace(arg);
    if (cmd >= IOCTL_CRYPTO_DATA) return crypto_ioctl(inode, file, cmd, arg);
    if (cmd >= IOCTL_SET_PROXY_SIGNAL) return proxy_ioctl(inode, file, cmd, arg);
    /* the watcher registers its hook outside any masked section */
    if (cmd == IOCTL_SET_IPWATCH || cmd == IOCTL_GET_IPWATCH) return ipwatch_ioctl(cmd, arg);
    const struct if_cmd_row *row = cmd <= IOCTL_GET_IPBLOCK ? if_cmd_row_of(cmd) : NULL;
    return row ? if_run_command(row, arg) : -1;
}

static struct file_operations fops = {
    THIS_MODULE,  /* owner: no unload while open */
    NULL,         /* llseek */
    NULL,         /* read */
    NULL,         /* write */
    if_ioctl,
    NULL,         /* mmap */
    if_open,
    if_close,
};

/* ---- load and unload ---- */

static void if_put_devices(void) {
    struct net_device **devs[] = {&relay_head.eth0, &relay_head.eth1, &relay_head.lo};
    for (unsigned i = 0; i < ARRAY_SIZE(devs); ++i) {
        if (*devs[i]) dev_put(*devs[i]);
        *devs[i] = NULL;
    }
}

static int if_relay_init(void) {
    memset(&relay_head, 0, sizeof relay_head);
    INIT_LIST_HEAD(&relay_head.heads);
    relay_head.eth0 = dev_get_by_name("eth0");
    relay_head.eth1 = dev_get_by_name("eth1");
    relay_head.lo = dev_get_by_name("lo");
    if (!relay_head.eth0 || !relay_head.eth1 || !relay_head.lo) {
        printk("%s:can't get eth devices!\n", IF_DEV_NAME);
        if_put_devices();
        return -ENODEV;
    }
    unsigned n = relay_head.eth0->addr_len < IF_MAC_MAX ? relay_head.eth0->addr_len : IF_MAC_MAX;
    memcpy(relay_head.own_mac, relay_head.eth0->dev_addr, n);
    return 0;
}

/* Sub-steps of init_or_cleanup(1), in order. */
enum { IF_UP_NONE, IF_UP_IPDUMP, IF_UP_IPBLOCK, IF_UP_IPWATCH, IF_UP_PRE, IF_UP_POST, IF_UP_FILES };

/* Undoes, in reverse, the sub-steps a start completed. */
static void if_undo_start(int done) {
    if (done >= IF_UP_FILES) if_remove_file();
    if (done >= IF_UP_POST) nf_unregister_hook(&if_postrouting_ops);
    if (done >= IF_UP_PRE) nf_unregister_hook(&if_prerouting_ops);
    if (done >= IF_UP_IPWATCH) ipwatch_setup(0);
    if (done >= IF_UP_IPBLOCK) ipblock_destroy();
    if (done >= IF_UP_IPDUMP) ipdump_destroy();
    if_xmit_exit();
}

extern "C" int init_or_cleanup(int init) {
    int done = IF_UP_NONE;
    if (!init) {
        unsigned long flags;
        nf_unregister_hook(&if_prerouting_ops);
        nf_unregister_hook(&if_postrouting_ops);
        spin_lock_irqsave(&if_relay_lock, flags);
        if_relay_reset();
        spin_unlock_irqrestore(&if_relay_lock, flags);
        if_remove_file();
        ipblock_destroy();
        ipdump_destroy();
        ipwatch_setup(0);
        if_xmit_exit();
        frg_free_buf(&_frg_buf);
        return 0;
    }
    if_xmit_init();
    if (ipdump_create()) goto undo;
    done = IF_UP_IPDUMP;
    if (ipblock_create()) goto undo;
    done = IF_UP_IPBLOCK;
    ipwatch_setup(IF_IPWATCH_DEFAULT);
    done = IF_UP_IPWATCH;
    if (nf_register_hook(&if_prerouting_ops)) goto hook_fail;
    done = IF_UP_PRE;
    if (nf_register_hook(&if_postrouting_ops)) goto hook_fail;
    done = IF_UP_POST;
    if (if_create_file()) goto undo;
    done = IF_UP_FILES;
    rfc2833_init();
    return 0;
hook_fail:
    printk("%s:registering hook fail!\n", IF_DEV_NAME);
undo:
    if_undo_start(done);
    return -EINVAL;
}

/* Steps of the load, in order. */
enum { IF_LOAD_NONE, IF_LOAD_PROXY, IF_LOAD_CRYPTO, IF_LOAD_RELAY, IF_LOAD_HOOKS };

static int if_init(void) {
    int done = IF_LOAD_NONE;
    if (proxy_open()) goto fail;
    done = IF_LOAD_PROXY;
    if (crypto_init(1, if_crypto_info)) goto fail;
    done = IF_LOAD_CRYPTO;
    if (if_relay_init()) goto fail;
    done = IF_LOAD_RELAY;
    if (init_or_cleanup(1)) goto fail;
    done = IF_LOAD_HOOKS;
    if (register_chrdev(NETRELAY_MAJOR, IF_DEV_NAME, &fops) < 0) {
        printk("%s:registering fail!\n", IF_DEV_NAME);
        goto fail;
    }
    printk("%s:installed (crypto info: %s)\n", IF_DEV_NAME, if_crypto_info);
    printk("\trevision:%s\n", IF_REVISION);
    printk("\t======== EMAC_ARCCTRL=%08x\n",
           readl((const volatile void __iomem *)(IO_ADDRESS(EMAC_BASE_PHYS) + EMAC_ARCCTRL)));
    return 0;
fail:
    if (done >= IF_LOAD_HOOKS) init_or_cleanup(0);
    if (done >= IF_LOAD_RELAY) if_put_devices();
    if (done >= IF_LOAD_CRYPTO) crypto_init(0, if_crypto_info);
    if (done >= IF_LOAD_PROXY) proxy_close();
    return -EINVAL;
}

static void if_exit(void) {
    proxy_close();
    crypto_init(0, if_crypto_info);
    init_or_cleanup(0);
    unregister_chrdev(NETRELAY_MAJOR, IF_DEV_NAME);
    printk("%s:unregister...\n", IF_DEV_NAME);
    if_put_devices();
}

module_init(if_init);
module_exit(if_exit);
