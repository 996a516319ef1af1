#ifndef NETRELAY_IF_RELAY_H
#define NETRELAY_IF_RELAY_H
/*
 * netrelay: the relay state shared by the control device and the packet
 * path, and the entry points of the module's parts.
 *
 * A relay head is one relayed local stream end (ip, port), named by the
 * descriptors of trunkgw's sockets; its nodes are the destinations a
 * packet for it is copied to.  Unicast heads of the board's own port
 * ranges sit in the slots of the local port table (the packet path's
 * direct index); every other head is on the head list.
 *
 * Everything here is guarded by the relay lock (if_relay_lock), held by
 * every relay command and by the hooks while they use the tables.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/fs.h>
#include <linux/spinlock.h>

#define IF_DEV_NAME        "netrelayc"
#define IF_REVISION        "2.0Bl, ip-filter"
#define IF_MAC_MAX         32
#define IF_SSRC_SLOTS      32
#define IF_TRACE_RING      5
#define IF_TDM_LOW_PORT    50000

/* an IPv4 multicast address (224.0.0.0/4), host order */
#define IF_IS_MC(ip) (((ip) & 0xF0000000u) == 0xE0000000u)

/* relay mode, internal form */
#define IF_MODE_MC          0x0001   /* multicast head */
#define IF_MODE_MC_LOOP     0x0002
#define IF_MODE_LEARN       0x0004
#define IF_MODE_RTCP        0x0008
#define IF_MODE_SSRC        0x0010   /* SSRC filter */
#define IF_MODE_PLAIN       0x0040
#define IF_MODE_TDM         0x0100   /* a head of the DSP's side */
#define IF_MODE_LOCKIN      0x0200
#define IF_MODE_SSRC_TABLE  0x0400
#define IF_MODE_TRACE       0x0800
#define IF_MODE_REMOTE      0x1000   /* remote source filter */

/* node mode word: bits 0-2 the device code, above them the node mode */
#define IF_NODE_DEV_MASK    0x0007
#define IF_NODE_RTCP        0x0008
#define IF_NODE_SSRC        0x0010
#define IF_NODE_KEEP        0x0020
#define IF_NODE_TIMESTAMP   0x0040
#define IF_NODE_LOOP        0x0200

/* learn state */
#define IF_LEARN_NEW        0x01
#define IF_LEARN_REPORTED   0x02

/* relay_head.flags */
#define IF_FLAG_PROFILE     0x01

struct ioc_rfc2833_cfg;
struct seq_file;

/* an address of a head, node or generation entry */
struct if_addr {
    u32 ip;
    u16 port;
    u8  mac_len;
    u8  mac[IF_MAC_MAX];
};

struct if_desc {
    struct list_head list;
    int fd;
};

struct if_gen {
    struct list_head list;
    struct if_addr addr;
};

/* Whom a proxy's transient node sends for: the record that takes the MAC
 * the next hop resolves, when the send had none (kind 0: nobody).  Carried
 * by value, so it outlives the node through a deferred send. */
struct if_learn {
    u8  kind;                   /* the proxies' PRX_LEARN_* */
    u8  protocol;
    u16 port;
    u32 ip;
    u32 cli_ip;
    u16 cli_port;
};

struct if_node {
    struct list_head list;
    u32 mode;
    struct if_addr first;       /* the source side written into copies */
    struct if_addr second;      /* their destination; the node's key */
    u8  tos;
    u8  ttl;
    u32 ssrc;
    u32 sent;
    u32 failed;
    struct if_learn learn;      /* a proxy's transient node only */
};

struct if_counters {
    u32 rx, tx, drop, drop_ssrc, drop_crypto, mc_gen, drop_ip;
};

/* telephone events of a head: receive and send side */
struct rfc2833_rcv {
    int fd;
    u32 flags;
    u32 ssrc;
    u32 src_ip;
    u16 src_port;
    u8  pt_event, pt_tone, pt_red;
    u16 interval;
};

struct rfc2833_snd {
    int fd;
    u32 flags;
    u32 ssrc;
    u8  pt_event, pt_tone, pt_red;
    u8  end_reps;
    u16 interval;
    u16 dur_wrap;
    int next_id;
    int queued;
    struct list_head queue;
};

struct if_ssrc_slot {
    u32 ssrc;
    u32 discards;
    u32 last_ip;
    u16 last_port;
};

struct if_trace_rec {
    u32 ticks;
    u32 ssrc;
    u32 ip;
    u16 port;
};

struct if_head {
    struct list_head list;      /* on the head list, or empty in a slot */
    struct list_head nodes, gens, descs;
    u32 mode;
    int node_count;
    struct if_addr addr;
    u32 ssrc_param;
    u32 learn_state;
    u32 learned_ip;
    u16 learned_port;
    struct if_counters stat;
    struct rfc2833_rcv rfc_rx;
    struct rfc2833_snd rfc_tx;
    u32 lockin_step;
    u32 lockin_count;
    u32 ssrc_used;              /* bitmap of used slots */
    struct if_ssrc_slot ssrc_tbl[IF_SSRC_SLOTS];
    u32 rf_ip;
    u16 rf_port;
    u8  rf_byte;
    u32 trace_on;
    u32 trace_size;
    int trace_count;
    int trace_index;
    struct if_trace_rec trace[IF_TRACE_RING];
};

struct if_port_range {
    u32 ip;
    u16 low, high;
    unsigned nslots;            /* |high - low| + 1, or 0 without slots */
    struct if_head **slots;
};

struct if_relay {
    struct list_head heads;
    struct net_device *eth0, *eth1, *lo;
    u8  own_mac[IF_MAC_MAX];
    int range_count;
    struct if_port_range *ranges;
    u32 flags;
    u32 prof_sec, prof_usec;
};

/* the relay's fragment gathering buffer */
struct frg_buf {
    u16 capacity;
    u16 length;
    u8 *data;
};

/* ---- the command frame ----
 * A relay command copies its record in (bytes that cannot be read are
 * zeros), allocates what it may need (prep: GFP_KERNEL, outside the lock),
 * runs its step under the relay lock, writes the record back when the step
 * succeeded (a failed write-back changes nothing unless the row says so;
 * then commit runs under the lock after a good one) and frees whatever the
 * step did not take.  Variable records read their count first. */
struct if_cmd {
    u8 *rec;                    /* the record: fixed part, then elements */
    unsigned count;             /* elements read in, or room for out */
    unsigned out_len;           /* bytes written back: the fixed part unless the step sets it */
    struct if_head *head;       /* allocations a step may take (it sets them to NULL) */
    struct if_desc *desc;
    struct if_gen *gen;
    struct if_node *node;
    struct if_port_range *ranges;
    void *picks;
    int refused;                /* set by a prep: the command's result, the step not run */
    /* records taken beforehand, or unlinked by the step, to be freed after
     * the lock (each with its list_head first) */
    struct list_head spare;
};

#define IF_CMD_IN         0x01  /* copy the fixed part in */
#define IF_CMD_IN_ELEMS   0x02  /* and the elements */
#define IF_CMD_OUT        0x04  /* write back on success */
#define IF_CMD_WB_COUNTS  0x08  /* a failed write-back answers -EFAULT, no commit */
#define IF_CMD_WB_FIRST   0x10  /* written back as read before the step: failing, -EFAULT and no step */
#define IF_CMD_COUNT_LOW4 0x20  /* only the element count's low 4 bits count */

struct if_cmd_row {
    unsigned code;
    unsigned flags;
    unsigned size;              /* fixed part */
    unsigned elem;              /* size of an element, 0 for a fixed record */
    unsigned count_at;          /* offset of the u32 element count (a step reads its own sign) */
    unsigned (*bound)(void);    /* most elements (under the lock) */
    void (*prep)(struct if_cmd *c);
    int (*step)(struct if_cmd *c);
    void (*commit)(struct if_cmd *c);
};

/* relay commands (if_relay.cpp): prep outside the lock, step and commit in it */
void if_prep_init_relay(struct if_cmd *c);
int  if_cmd_init_relay(struct if_cmd *c);
void if_prep_add_relay(struct if_cmd *c);
int  if_cmd_add_relay(struct if_cmd *c);
int  if_cmd_del_relay(struct if_cmd *c);
void if_prep_add_relay_mc(struct if_cmd *c);
int  if_cmd_add_relay_mc(struct if_cmd *c);
int  if_cmd_del_relay_mc(struct if_cmd *c);
void if_prep_add_node(struct if_cmd *c);
int  if_cmd_add_node(struct if_cmd *c);
int  if_cmd_del_node(struct if_cmd *c);
int  if_cmd_get_relay(struct if_cmd *c);
int  if_cmd_set_relay(struct if_cmd *c);
int  if_cmd_get_nat_count(struct if_cmd *c);
unsigned if_nat_unreported(void);
void if_prep_get_nat_info(struct if_cmd *c);
int  if_cmd_get_nat_info(struct if_cmd *c);
void if_commit_nat_info(struct if_cmd *c);
int  if_cmd_test_relay(struct if_cmd *c);
int  if_cmd_clear_nodes(struct if_cmd *c);
int  if_cmd_set_ssrc(struct if_cmd *c);
int  if_cmd_get_ssrc(struct if_cmd *c);
int  if_cmd_get_stat_port(struct if_cmd *c);
int  if_cmd_get_stat(struct if_cmd *c);
int  if_cmd_set_ssrc_table(struct if_cmd *c);
unsigned if_trace_ring(void);
int  if_cmd_get_rtp_trace(struct if_cmd *c);
int  if_cmd_set_remote_filter(struct if_cmd *c);
void if_free_ranges(struct if_port_range *ranges, int count);
/* An address from a record: a MAC length above IF_MAC_MAX is cut to it;
 * the bytes are only those of the record's field, the rest stays 0. */
void if_set_addr(struct if_addr *a, u32 ip, u16 port, u8 mac_len, const u8 *mac);
/* telephone events (rfc2833.cpp) */
int  if_cmd_set_rfc2833(struct if_cmd *c);
int  if_cmd_get_rfc2833(struct if_cmd *c);
unsigned if_rfc2833_sigs_max(void);
void if_prep_send_rfc2833(struct if_cmd *c);
int  if_cmd_send_rfc2833(struct if_cmd *c);

/* mirroring commands (ipdump.cpp) */
void ipdump_prep_add(struct if_cmd *c);
int  ipdump_cmd_add(struct if_cmd *c);
int  ipdump_cmd_add_range(struct if_cmd *c);
int  ipdump_cmd_del(struct if_cmd *c);

/* IP filter commands (ipblock.cpp) */
int  ipblock_cmd_setconf(struct if_cmd *c);
void ipblock_prep_add(struct if_cmd *c);
int  ipblock_cmd_add(struct if_cmd *c);
int  ipblock_cmd_del(struct if_cmd *c);
int  ipblock_cmd_get(struct if_cmd *c);

extern "C" {

extern struct if_relay relay_head;
extern spinlock_t if_relay_lock;
extern struct frg_buf _frg_buf;

/* ---- frame (if_main.cpp) ---- */
int if_open(struct inode *inode, struct file *file);
int if_close(struct inode *inode, struct file *file);
int if_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);
int init_or_cleanup(int init);

/* ---- tables (if_relay.cpp); the relay lock held ---- */
struct if_head *if_head_by_fd(int fd);
struct if_head *if_head_by_index(int n);
struct if_head *if_head_by_addr(u32 ip, u16 port);
struct if_head *if_head_by_port(u16 port);
int if_is_tdm(u32 ip, u16 port);
/* Whether (ip, port) lies in a range of the local port table, its slot
 * used or not. */
int if_in_port_range(u32 ip, u16 port);
struct if_node *if_node_by_second(struct if_head *head, u32 ip, u16 port);
struct if_node *if_node_by_first(struct if_head *head, u32 ip, u16 port);
void if_head_add(struct if_head *head);
void if_head_del(struct if_head *head);
/* Drops the head's nodes, telephone events, generation entries and the
 * descriptors of fd (-1: all of them). */
void if_relay_release(struct if_head *head, int fd);
/* Every head with all it holds and the port table: back to empty. */
void if_relay_reset(void);

/* ---- parts of the module this frame calls ---- */
int proxy_open(void);
int proxy_close(void);
int proxy_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);
int ipdump_create(void);
void ipdump_destroy(void);
int ipblock_create(void);
void ipblock_destroy(void);
int ipwatch_setup(u32 bits);
/* IOCTL_SET_IPWATCH and IOCTL_GET_IPWATCH, outside the relay lock. */
int ipwatch_ioctl(unsigned int cmd, unsigned long arg);
int if_create_file(void);
void if_remove_file(void);
/* the texts of relay_crypt (ESP associations) and relay_srtp (SRTP sessions) */
int crypto_show(struct seq_file *m);
int srtp_show(struct seq_file *m);
void rfc2833_init(void);
int rfc2833_rcv_set(struct if_head *head, const struct ioc_rfc2833_cfg *cfg);
int rfc2833_send_set(struct if_head *head, const struct ioc_rfc2833_cfg *cfg);
int if_proc_trace(unsigned long arg);
unsigned int if_prerouting_fn(unsigned int hooknum, struct sk_buff **pskb, const struct net_device *in,
                              const struct net_device *out, int (*okfn)(struct sk_buff *));
unsigned int if_postrouting_fn(unsigned int hooknum, struct sk_buff **pskb, const struct net_device *in,
                               const struct net_device *out, int (*okfn)(struct sk_buff *));
void frg_free_buf(struct frg_buf *buf);

}  /* extern "C" */

#endif
