#ifndef KF_NET_DST_H
#define KF_NET_DST_H
/* Kernel facade: destination cache entries.  A buffer holding skb->dst
 * holds a reference, given back when the buffer is freed. */
#include <linux/types.h>
#include <linux/netdevice.h>
#include <net/neighbour.h>
#include <asm/atomic.h>

struct dst_entry {
    struct dst_entry *next;
    atomic_t __refcnt;
    int __use;
    struct net_device *dev;
    unsigned long lastuse;
    unsigned long expires;
    unsigned pmtu;
    int error;
    struct neighbour *neighbour;
    struct hh_cache *hh;
    int (*input)(struct sk_buff *);
    int (*output)(struct sk_buff *);
};

static inline struct dst_entry *dst_clone(struct dst_entry *dst) {
    if (dst) atomic_inc(&dst->__refcnt);
    return dst;
}

static inline void dst_release(struct dst_entry *dst) {
    if (dst) atomic_dec(&dst->__refcnt);
}

#endif
