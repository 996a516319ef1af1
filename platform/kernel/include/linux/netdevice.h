#ifndef KF_LINUX_NETDEVICE_H
#define KF_LINUX_NETDEVICE_H
/* Kernel facade: network devices (eth0, eth1 and lo, made by the host with
 * kf_netdev_add).
 *
 * dev_get_by_name and dev_hold take a reference that dev_put gives back;
 * a module that unloads still holding one leaks it.  dev_queue_xmit puts
 * the frame (skb->data at the link header) on the device's queue, which
 * hands it to hard_start_xmit; a driver answering NETDEV_TX_BUSY keeps it
 * queued.  Calling dev_queue_xmit with interrupts masked is a recorded
 * fault, as the kernel warns of it.  netif_rx takes a received packet
 * (data at the network header, protocol set) for the next receive pass.
 *
 * The netdevice notifier chain hears of devices the host makes, takes
 * down or up, readdresses, renames and removes; registering replays
 * NETDEV_REGISTER (and NETDEV_UP for a device that is up) for every
 * existing device.  Registration and the events may sleep; a block left
 * registered at a module's unload is a leak. */
#include <linux/types.h>
#include <linux/if.h>
#include <linux/if_ether.h>
#include <linux/skbuff.h>
#include <linux/notifier.h>
#include <asm/atomic.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_ADDR_LEN 32

#define NETDEV_TX_OK   0
#define NETDEV_TX_BUSY 1

#define NET_XMIT_SUCCESS 0
#define NET_XMIT_DROP    1

#define NET_RX_SUCCESS 0
#define NET_RX_DROP    1

/* The first device-private request (an empty request record).  The
 * Ethernet driver answers 0 when it keeps 8 bytes of each frame free. */
#define SIOCDEVPRIVATE 0x89F0

struct net_device_stats {
    unsigned long rx_packets;
    unsigned long tx_packets;
    unsigned long rx_bytes;
    unsigned long tx_bytes;
    unsigned long rx_errors;
    unsigned long tx_errors;
    unsigned long rx_dropped;
    unsigned long tx_dropped;
    unsigned long multicast;
};

struct net_device {
    char name[IFNAMSIZ];
    int ifindex;
    unsigned short flags;           /* IFF_UP, IFF_LOOPBACK, ... */
    unsigned short type;            /* ARPHRD_ETHER, ARPHRD_LOOPBACK */
    unsigned mtu;
    unsigned short hard_header_len;
    unsigned char addr_len;
    unsigned char dev_addr[MAX_ADDR_LEN];
    unsigned char broadcast[MAX_ADDR_LEN];
    unsigned long tx_queue_len;
    void *priv;                     /* the driver's private area */
    int (*hard_start_xmit)(struct sk_buff *skb, struct net_device *dev);
    /* Pushes the link header; its length, or minus it when daddr is NULL. */
    int (*hard_header)(struct sk_buff *skb, struct net_device *dev, unsigned short type,
                       void *daddr, void *saddr, unsigned len);
    int (*do_ioctl)(struct net_device *dev, struct ifreq *ifr, int cmd);
    struct net_device_stats *(*get_stats)(struct net_device *dev);
    atomic_t refcnt;
    void *kf_dev;                   /* the facade's record */
};

struct net_device *dev_get_by_name(const char *name);
void dev_hold(struct net_device *dev);
void dev_put(struct net_device *dev);
int dev_queue_xmit(struct sk_buff *skb);
int netif_rx(struct sk_buff *skb);
int register_netdevice_notifier(struct notifier_block *nb);
int unregister_netdevice_notifier(struct notifier_block *nb);

#ifdef __cplusplus
}
#endif
#endif
