/* netrelay: stand-in for the registrations' allow list until its command
 * exists: the list is empty, so registrations are taken from the networks
 * of the board's own devices only. */
#include <linux/inetdevice.h>
#include <asm/byteorder.h>

#include "netrelay/if_relay.h"
#include "netrelay/proxy.h"

static int on_network_of(struct net_device *dev, u32 ip) {
    if (!dev) return 0;
    struct in_device *in = in_dev_get(dev);
    if (!in) return 0;
    int found = 0;
    for_ifa(in) {
        u32 mask = ntohl(ifa->ifa_mask);
        if ((ip & mask) == (ntohl(ifa->ifa_address) & mask)) found = 1;
    }
    endfor_ifa(in);
    in_dev_put(in);
    return found;
}

extern "C" int prx_regacl_check(u32 ip) {
    return on_network_of(relay_head.eth0, ip) || on_network_of(relay_head.eth1, ip);
}
