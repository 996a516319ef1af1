#ifndef KF_LINUX_INETDEVICE_H
#define KF_LINUX_INETDEVICE_H
/* Kernel facade: the IPv4 addresses of a device (the one the host gives it
 * with kf_netdev_set_inaddr).  in_dev_get answers NULL for a device
 * without one; the record stays valid until the host readdresses the
 * device, which it never does while a module reads it.  in_dev_put gives
 * nothing back here (no reference is counted). */
#include <linux/types.h>
#include <linux/netdevice.h>

#ifdef __cplusplus
extern "C" {
#endif

struct in_ifaddr {
    struct in_ifaddr *ifa_next;
    u32 ifa_local;              /* network order, as the next two */
    u32 ifa_address;
    u32 ifa_mask;
};

struct in_device {
    struct net_device *dev;
    struct in_ifaddr *ifa_list;
};

struct in_device *in_dev_get(const struct net_device *dev);
static inline void in_dev_put(struct in_device *) {}

#define for_ifa(in_dev) { struct in_ifaddr *ifa; for (ifa = (in_dev)->ifa_list; ifa; ifa = ifa->ifa_next)
#define endfor_ifa(in_dev) }

#ifdef __cplusplus
}
#endif
#endif
