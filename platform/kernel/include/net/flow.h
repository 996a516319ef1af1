#ifndef KF_NET_FLOW_H
#define KF_NET_FLOW_H
/* Kernel facade: the key of a route lookup.  Addresses in network order. */
#include <linux/types.h>

struct flowi {
    int oif;
    int iif;
    union {
        struct {
            u32 daddr;
            u32 saddr;
            u32 fwmark;
            u8 tos;
            u8 scope;
        } ip4_u;
    } nl_u;
#define fl4_dst nl_u.ip4_u.daddr
#define fl4_src nl_u.ip4_u.saddr
#define fl4_tos nl_u.ip4_u.tos
#define fl4_scope nl_u.ip4_u.scope
    u8 proto;
    u8 flags;
};

#endif
