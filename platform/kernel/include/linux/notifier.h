#ifndef KF_LINUX_NOTIFIER_H
#define KF_LINUX_NOTIFIER_H
/* Kernel facade: notifier blocks and the network device events. */
#ifdef __cplusplus
extern "C" {
#endif

struct notifier_block {
    int (*notifier_call)(struct notifier_block *self, unsigned long event, void *data);
    struct notifier_block *next;
    int priority;
};

#define NOTIFY_DONE      0x0000
#define NOTIFY_OK        0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD       (NOTIFY_STOP_MASK | 0x0002)

/* events of the netdevice chain; the data is the struct net_device */
#define NETDEV_UP         0x0001
#define NETDEV_DOWN       0x0002
#define NETDEV_REBOOT     0x0003
#define NETDEV_CHANGE     0x0004
#define NETDEV_REGISTER   0x0005
#define NETDEV_UNREGISTER 0x0006
#define NETDEV_CHANGEMTU  0x0007
#define NETDEV_CHANGEADDR 0x0008
#define NETDEV_GOING_DOWN 0x0009
#define NETDEV_CHANGENAME 0x000A

#ifdef __cplusplus
}
#endif
#endif
