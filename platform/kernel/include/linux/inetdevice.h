#ifndef KF_LINUX_INETDEVICE_H
#define KF_LINUX_INETDEVICE_H
/* Kernel facade: a device's IPv4 addresses (the one kf_netdev_set_inaddr
 * gave it).  in_dev_get answers a reference to what the device holds at
 * that moment, NULL when it holds no address; in_dev_put gives it back.
 * Addresses and masks are in network byte order, as the kernel keeps
 * them. */
#include <linux/types.h>
#include <linux/netdevice.h>

#ifdef __cplusplus
extern "C" {
#endif

struct in_ifaddr {
    struct in_ifaddr *ifa_next;
    __be32 ifa_local;
    __be32 ifa_mask;
};

struct in_device {
    struct net_device *dev;
    struct in_ifaddr *ifa_list;
};

struct in_device *in_dev_get(const struct net_device *dev);
void in_dev_put(struct in_device *in_dev);

static inline int inet_ifa_match(__be32 addr, const struct in_ifaddr *ifa) {
    return !((addr ^ ifa->ifa_local) & ifa->ifa_mask);
}

#ifdef __cplusplus
}
#endif
#endif
