#ifndef KF_NET_H
#define KF_NET_H
/* Host side of the facade's networking: what the board image and tests
 * use to make the network devices, put frames on them, set routes and
 * neighbours, and see what the kernel delivered and sent.  Module code
 * never includes this file.  Addresses are host-order numbers (the dotted
 * address read as a big-endian number) unless a field says otherwise. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct net_device;

/* ---- devices ----
 * An Ethernet device's driver keeps its receive counters in its private
 * area (<asm/arch/emac.h>), answers the first private request (0x89F0)
 * with 1 unless told otherwise, and sends what it is given: into the log
 * (kf::netdev_sent), into a pcap of link type 1 (DLT_EN10MB), or, with
 * neither, it only counts.  lo (MTU 16436, address 0) sends nothing out:
 * what it is given comes back in as netif_rx after the current receive
 * pass. */
struct kf_netdev_config {
    const char *name;           /* "eth0", "eth1", "lo" */
    int loopback;
    uint8_t mac[6];
    unsigned mtu;               /* 0: 1500, or 16436 for a loopback */
    int log;                    /* keep the frames sent */
    const char *pcap_path;      /* capture the frames sent; NULL: none */
};
/* NULL when the name is taken or the capture cannot be opened. */
struct net_device *kf_netdev_add(const struct kf_netdev_config *cfg);
struct net_device *kf_netdev_find(const char *name);
/* A further unicast address the device takes as its own (at most 4). */
int  kf_netdev_add_mac(struct net_device *dev, const uint8_t mac[6]);
/* References modules hold (dev_get_by_name, dev_hold). */
int  kf_netdev_refs(struct net_device *dev);
/* The driver answers NETDEV_TX_BUSY while busy; clearing it sends what
 * waits in the device's queue. */
void kf_netdev_set_busy(struct net_device *dev, int busy);
size_t kf_netdev_queued(struct net_device *dev);
/* The answer to the first private request (0x89F0). */
void kf_netdev_set_priv_answer(struct net_device *dev, int answer);
/* Frames the driver took (queue and direct). */
uint64_t kf_netdev_tx_frames(struct net_device *dev);
/* The IPv4 address and mask the device holds (inet_addr_type's local
 * addresses, in_dev_get's list); addr 0 takes it away.  lo holds 127.0.0.1/8 from the start. */
void kf_netdev_set_inaddr(struct net_device *dev, uint32_t addr, uint32_t mask);

/* ---- the netdevice notifier chain ----
 * kf_netdev_add raises NETDEV_REGISTER then NETDEV_UP, kf_net_reset
 * NETDEV_DOWN then NETDEV_UNREGISTER for each device; these raise the
 * rest.  0, or -EINVAL (a name that is empty, too long or taken). */
int  kf_netdev_set_up(struct net_device *dev, int up);
int  kf_netdev_set_mac(struct net_device *dev, const uint8_t mac[6]);
int  kf_netdev_rename(struct net_device *dev, const char *name);
/* The nth register_netdevice_notifier from now fails with -ENOMEM. */
void kf_netdev_notifier_fail_nth(unsigned n);
int  kf_netdev_notifiers(void);

/* ---- a TAP device behind a facade device ----
 * fd: an open TAP (IFF_TAP | IFF_NO_PI).  A facade thread reads each frame
 * from it and receives it on dev as kf_net_rx does (waiting for the
 * processor); what dev's driver sends is written to it.  The device's
 * capture, if any, then keeps both directions.  Detaching stops the
 * thread within 100 ms; the caller keeps and closes fd.  kf_net_reset
 * detaches every TAP.  0, -EBUSY (one attached already), -ENOENT. */
int  kf_netdev_attach_tap(struct net_device *dev, int fd);
int  kf_netdev_detach_tap(struct net_device *dev);

/* ---- packets in and out ----
 * kf_net_rx: a frame (link header first) arriving on dev.  The link layer
 * keeps frames for this host (its address, an extra one, broadcast or
 * multicast), IP checks the header (version 4, IHL of at least 5, total
 * length within the frame and not below the header, header checksum) and
 * trims trailing bytes, then the PRE_ROUTING hooks run in softirq context;
 * a packet they accept is delivered (kf::net_delivered).  Then what lo
 * sent meanwhile comes in.  kf_net_local_out: a frame the board sends
 * itself: the POST_ROUTING hooks run in the caller's context, then the
 * frame goes to the device's queue with its link header.  An ARP frame
 * goes through arp_rcv's checks (the whole body there, ar_hln the
 * device's address length, ar_pln 4, not for another host, the device
 * doing ARP), then the NF_ARP_IN hooks in softirq context, and is
 * delivered when they accept it.  Every hook runs holding the processor. */
enum {
    KF_RX_DELIVERED = 0,
    KF_RX_DROPPED,              /* a hook dropped it */
    KF_RX_STOLEN,               /* a hook took it */
    KF_RX_OTHERHOST,            /* not for this host's link address */
    KF_RX_NOT_IP,               /* another protocol: dropped */
    KF_RX_BAD_HEADER,           /* refused by IP's header checks */
    KF_RX_NO_MEMORY
};
int kf_net_rx(struct net_device *dev, const void *frame, size_t len);
/* The same for a buffer the caller filled (data at the link header),
 * which the receive path owns from then on. */
struct sk_buff;
int kf_net_rx_skb(struct net_device *dev, struct sk_buff *skb);
/* KF_RX_DELIVERED when it went to the device, else as above. */
int kf_net_local_out(struct net_device *dev, const void *frame, size_t len);
/* Runs the packets netif_rx took outside a receive pass (the board's tick
 * does so too); how many ran. */
int kf_net_run_backlog(void);

/* ---- routes and neighbours ---- */
enum { KF_NEIGH_RESOLVED = 0, KF_NEIGH_INCOMPLETE, KF_NEIGH_ABSENT };
/* gateway 0: the destination is on the link.  Longest prefix wins. */
int    kf_route_add(uint32_t dst, uint32_t mask, uint32_t gateway, struct net_device *dev);
/* The neighbour state of a next hop on dev (mac: its address once resolved). */
int    kf_neigh_set(uint32_t ip, int mode, const uint8_t mac[6]);
/* An incomplete neighbour resolves (the frames it held go out) or fails
 * (they are freed).  0, or -ENOENT. */
int    kf_neigh_resolve(uint32_t ip, const uint8_t mac[6]);
int    kf_neigh_fail(uint32_t ip);
size_t kf_neigh_held(uint32_t ip);
/* Route lookups made since the last reset. */
uint64_t kf_route_lookups(void);

/* ---- fragment reassembly ---- */
/* Queued fragments may hold `high` bytes; past it the oldest queues go
 * until `low` is left (defaults 256 KiB and 192 KiB). */
void   kf_ipfrag_set_limits(size_t high, size_t low);
size_t kf_ipfrag_queues(void);
size_t kf_ipfrag_mem(void);            /* bytes the queued fragments hold */

/* ---- netfilter ---- */
/* The nth nf_register_hook from now fails with -ENOMEM (1 = the next). */
void kf_nf_register_fail_nth(unsigned n);
int  kf_nf_hooks(int pf, int hooknum);
/* fn runs at the start of every nf_unregister_hook, while the hook is
 * still registered (NULL: none): what arrives just then. */
void kf_nf_unregister_probe(void (*fn)(int pf, int hooknum));

/* Everything above back to nothing: devices (with their captures), queues,
 * backlog, fragment queues, routes, neighbours, logs, injected failures. */
void kf_net_reset(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>
namespace kf {
struct SentFrame {
    std::vector<uint8_t> bytes; /* link header first */
    bool direct;                /* hard_start_xmit called directly, not from the queue */
};
std::vector<SentFrame> netdev_sent(struct net_device *dev);
struct Delivered {
    std::string dev;
    std::vector<uint8_t> packet;   /* the IP datagram, a fragment list joined */
};
std::vector<Delivered> net_delivered();
void net_clear_logs();
}  // namespace kf
#endif

#endif
