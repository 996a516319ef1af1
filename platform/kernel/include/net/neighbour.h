#ifndef KF_NET_NEIGHBOUR_H
#define KF_NET_NEIGHBOUR_H
/* Kernel facade: neighbours (the next hop's link address) and the cached
 * hardware header of a route.
 *
 * A resolved neighbour sends at once through output; an incomplete one
 * holds up to 3 frames (the oldest goes when a fourth comes) until the
 * address is resolved or the resolution fails.  output takes the packet
 * with data at the network header, protocol and dst set (the neighbour is
 * the one of skb->dst); with interrupts masked it is a recorded fault. */
#include <linux/types.h>
#include <linux/spinlock.h>
#include <linux/netdevice.h>
#include <asm/atomic.h>

/* The header sits at the end of the first HH_DATA_MOD bytes of hh_data. */
#define HH_DATA_MOD 16
#define HH_DATA_OFF(__len) (HH_DATA_MOD - (((__len) - 1) & (HH_DATA_MOD - 1)) - 1)
#define HH_DATA_ALIGN(__len) (((__len) + (HH_DATA_MOD - 1)) & ~(HH_DATA_MOD - 1))
#define LL_MAX_HEADER 32

#define NUD_INCOMPLETE 0x01
#define NUD_REACHABLE  0x02
#define NUD_FAILED     0x20

struct hh_cache {
    struct hh_cache *hh_next;
    atomic_t hh_refcnt;
    unsigned short hh_type;     /* network order */
    int hh_len;
    int (*hh_output)(struct sk_buff *skb);
    rwlock_t hh_lock;
    unsigned long hh_data[HH_DATA_ALIGN(LL_MAX_HEADER) / sizeof(unsigned long)];
};

struct neighbour {
    struct neighbour *next;
    struct net_device *dev;
    unsigned long used;
    unsigned long confirmed;
    u8 flags;
    u8 nud_state;
    u8 type;
    u8 dead;
    atomic_t refcnt;
    unsigned char ha[MAX_ADDR_LEN];
    struct hh_cache *hh;
    int (*output)(struct sk_buff *skb);
    u32 primary_key;            /* the next hop, network order */
};

#endif
