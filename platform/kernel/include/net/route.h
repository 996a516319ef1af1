#ifndef KF_NET_ROUTE_H
#define KF_NET_ROUTE_H
/* Kernel facade: output routes.  ip_route_output_key looks the
 * destination (fl4_dst, with fl4_tos) up in the routes the host set and
 * answers a referenced entry whose dst names the device and, by the next
 * hop's neighbour state, a cached hardware header (resolved), only the
 * neighbour (incomplete) or neither (absent); ip_rt_put gives the
 * reference back.  No route: -ENETUNREACH.  A lookup with interrupts
 * masked is a recorded fault. */
#include <linux/types.h>
#include <net/dst.h>
#include <net/flow.h>

/* Address types (the kernel's linux/rtnetlink.h values). */
enum {
    RTN_UNSPEC,
    RTN_UNICAST,
    RTN_LOCAL,
    RTN_BROADCAST,
    RTN_ANYCAST,
    RTN_MULTICAST,
    RTN_BLACKHOLE,
    RTN_UNREACHABLE,
    RTN_PROHIBIT,
    RTN_THROW,
    RTN_NAT,
    RTN_XRESOLVE,
};

struct rtable {
    union {
        struct dst_entry dst;
        struct rtable *rt_next;
    } u;
    unsigned rt_flags;
    unsigned rt_type;
    u32 rt_dst;                 /* network order */
    u32 rt_src;
    int rt_iif;
    u32 rt_gateway;             /* the next hop */
    struct flowi fl;
};

#ifdef __cplusplus
extern "C" {
#endif
int ip_route_output_key(struct rtable **rp, struct flowi *flp);
void ip_rt_put(struct rtable *rt);
/* The type of an address (network order) for this host: RTN_LOCAL for an
 * address one of its devices holds (anything in lo's 127.0.0.0/8),
 * RTN_BROADCAST for the limited broadcast, the zero network, class E and
 * a device's subnet broadcast or network address, RTN_MULTICAST, else
 * RTN_UNICAST. */
unsigned inet_addr_type(u32 addr);
#ifdef __cplusplus
}
#endif
#endif
