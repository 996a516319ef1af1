#ifndef KF_LINUX_SKBUFF_H
#define KF_LINUX_SKBUFF_H
/* Kernel facade: socket buffers, without paged fragments.  A reassembled
 * datagram (ip_defrag) keeps its later fragments on
 * skb_shinfo()->frag_list: len counts them, data_len is their part, and
 * freeing the buffer frees them.
 *
 * The buffer and its data come from the kmalloc arena, so the crypto
 * engine reaches them.  Every skb has one owner: freeing it twice, or
 * freeing a pointer no alloc returned, is a memory error
 * (kf_memory_errors); one left at a module's unload is a leak.  Writing
 * past the data area (skb_put/skb_push beyond it) is a BUG, as on the
 * board.  Header types (struct iphdr, udphdr, ethhdr...) come from the
 * host's <linux/ip.h>, <linux/udp.h>, <linux/if_ether.h>, which carry the
 * kernel's definitions.  A buffer holding a route (dst) gives its
 * reference back when freed. */
#include <linux/types.h>
#include <linux/time.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <asm/atomic.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sock;
struct net_device;
struct dst_entry;
struct tcphdr;
struct udphdr;
struct icmphdr;
struct iphdr;
struct arphdr;
struct ethhdr;

#define CHECKSUM_NONE 0
#define CHECKSUM_HW 1
#define CHECKSUM_UNNECESSARY 2

#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3
#define PACKET_OUTGOING 4
#define PACKET_LOOPBACK 5

struct skb_shared_info {
    atomic_t dataref;           /* buffers sharing this data (clones) */
    unsigned int nr_frags;      /* always 0: linear buffers only */
    struct sk_buff *frag_list;
};

struct sk_buff {
    struct sk_buff *next;
    struct sk_buff *prev;
    struct sock *sk;
    struct timeval stamp;
    struct net_device *dev;
    struct net_device *input_dev;
    struct net_device *real_dev;
    union {
        struct tcphdr *th;
        struct udphdr *uh;
        struct icmphdr *icmph;
        struct iphdr *ipiph;
        unsigned char *raw;
    } h;
    union {
        struct iphdr *iph;
        struct arphdr *arph;
        unsigned char *raw;
    } nh;
    union {
        struct ethhdr *ethernet;
        unsigned char *raw;
    } mac;
    struct dst_entry *dst;
    char cb[40];
    unsigned int len;
    unsigned int data_len;
    unsigned int mac_len;
    unsigned int csum;
    unsigned char local_df;
    unsigned char cloned;
    unsigned char pkt_type;
    unsigned char ip_summed;
    __u32 priority;
    unsigned short protocol;
    unsigned short security;
    void (*destructor)(struct sk_buff *skb);
    unsigned long nfmark;
    unsigned int truesize;
    atomic_t users;
    unsigned char *head;
    unsigned char *data;
    unsigned char *tail;
    unsigned char *end;
};

struct sk_buff *alloc_skb(unsigned int size, gfp_t priority);
struct sk_buff *dev_alloc_skb(unsigned int length);   /* GFP_ATOMIC, 16 bytes reserved */
void kfree_skb(struct sk_buff *skb);
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t priority);
/* Copies are linear: a fragment list is joined into the copy's data. */
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority);
struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t priority);
/* len bytes from offset of the data and the fragment list; 0 or -EFAULT. */
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len);
void kf_skb_over_panic(const struct sk_buff *skb, unsigned int len, const char *what);

#define dev_kfree_skb(skb) kfree_skb(skb)
#define dev_kfree_skb_irq(skb) kfree_skb(skb)
#define dev_kfree_skb_any(skb) kfree_skb(skb)

static inline struct skb_shared_info *skb_shinfo(const struct sk_buff *skb) {
    return (struct skb_shared_info *)skb->end;
}
static inline struct sk_buff *skb_get(struct sk_buff *skb) {
    atomic_inc(&skb->users);
    return skb;
}
static inline int skb_shared(const struct sk_buff *skb) { return atomic_read(&skb->users) != 1; }
static inline int skb_cloned(const struct sk_buff *skb) {
    return skb->cloned && atomic_read(&skb_shinfo(skb)->dataref) != 1;
}
static inline int skb_is_nonlinear(const struct sk_buff *skb) { return skb->data_len != 0; }
static inline unsigned int skb_headlen(const struct sk_buff *skb) { return skb->len - skb->data_len; }
static inline int skb_headroom(const struct sk_buff *skb) { return (int)(skb->data - skb->head); }
static inline int skb_tailroom(const struct sk_buff *skb) { return (int)(skb->end - skb->tail); }

static inline void skb_reserve(struct sk_buff *skb, unsigned int len) {
    if (len > (unsigned int)skb_tailroom(skb)) kf_skb_over_panic(skb, len, "skb_reserve");
    skb->data += len;
    skb->tail += len;
}
static inline unsigned char *skb_put(struct sk_buff *skb, unsigned int len) {
    unsigned char *tmp = skb->tail;
    if (len > (unsigned int)skb_tailroom(skb)) kf_skb_over_panic(skb, len, "skb_put");
    skb->tail += len;
    skb->len += len;
    return tmp;
}
static inline unsigned char *skb_push(struct sk_buff *skb, unsigned int len) {
    if (len > (unsigned int)skb_headroom(skb)) kf_skb_over_panic(skb, len, "skb_push");
    skb->data -= len;
    skb->len += len;
    return skb->data;
}
/* NULL (and nothing moved) when fewer than len bytes are there. */
static inline unsigned char *skb_pull(struct sk_buff *skb, unsigned int len) {
    if (len > skb->len) return (unsigned char *)0;
    skb->len -= len;
    return skb->data += len;
}
static inline int pskb_may_pull(struct sk_buff *skb, unsigned int len) { return len <= skb_headlen(skb); }
static inline void skb_trim(struct sk_buff *skb, unsigned int len) {
    if (skb->len > len) {
        skb->len = len;
        skb->tail = skb->data + len;
    }
}
static inline int pskb_trim(struct sk_buff *skb, unsigned int len) {
    skb_trim(skb, len);
    return 0;
}

/* A queue of buffers (their next and prev links), with its own lock. */
struct sk_buff_head {
    struct sk_buff *next;       /* first: the head stands in for a buffer in the ring */
    struct sk_buff *prev;
    __u32 qlen;
    spinlock_t lock;
};

static inline void skb_queue_head_init(struct sk_buff_head *list) {
    spin_lock_init(&list->lock);
    list->prev = list->next = (struct sk_buff *)list;
    list->qlen = 0;
}
static inline __u32 skb_queue_len(const struct sk_buff_head *list) { return list->qlen; }
static inline void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *skb) {
    struct sk_buff *last = list->prev;
    skb->next = (struct sk_buff *)list;
    skb->prev = last;
    last->next = skb;
    list->prev = skb;
    list->qlen++;
}
static inline struct sk_buff *__skb_dequeue(struct sk_buff_head *list) {
    struct sk_buff *skb = list->next;
    if (skb == (struct sk_buff *)list) return (struct sk_buff *)0;
    list->next = skb->next;
    skb->next->prev = (struct sk_buff *)list;
    skb->next = skb->prev = (struct sk_buff *)0;
    list->qlen--;
    return skb;
}
static inline void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *skb) {
    unsigned long flags;
    spin_lock_irqsave(&list->lock, flags);
    __skb_queue_tail(list, skb);
    spin_unlock_irqrestore(&list->lock, flags);
}
static inline struct sk_buff *skb_dequeue(struct sk_buff_head *list) {
    unsigned long flags;
    struct sk_buff *skb;
    spin_lock_irqsave(&list->lock, flags);
    skb = __skb_dequeue(list);
    spin_unlock_irqrestore(&list->lock, flags);
    return skb;
}
static inline void skb_queue_purge(struct sk_buff_head *list) {
    struct sk_buff *skb;
    while ((skb = skb_dequeue(list)) != (struct sk_buff *)0) kfree_skb(skb);
}

#ifdef __cplusplus
}
#endif
#endif
