// Network devices: eth0, eth1 (the SoC's EMAC driver) and lo, their
// references, IPv4 addresses, transmit queues, the receive backlog, what
// the drivers send (a log, a capture, or only counts; and a TAP when one
// is attached) and the netdevice notifier chain.
//
// A device's queue is run by one thread at a time; the driver is called
// without any facade lock held, since it may call back into the facade
// (lo hands its frames to netif_rx).  The backlog holds what netif_rx took;
// it runs when the outermost network call of a thread ends outside atomic
// context, at the board's next tick, or on kf_net_run_backlog, each packet
// in a receive pass of its own.
//
// The notifier chain and its events are serialised by one mutex of their
// own, as the kernel's rtnl: a block registering meanwhile hears of every
// device exactly once.
#include <string.h>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <linux/if_arp.h>
#include <linux/inetdevice.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/notifier.h>
#include <net/route.h>
#include <asm/arch/emac.h>
#include <asm/byteorder.h>
#include <asm/system.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"
#include "platform/kernel/pcap_file.h"

namespace kf {

constexpr unsigned kEthMtu = 1500;
constexpr unsigned kLoopbackMtu = 16436;
constexpr size_t kTxQueueLen = 100;
constexpr size_t kMaxExtraMacs = 4;
constexpr size_t kMaxLoggedFrames = 10000;
constexpr u32 kLoopbackAddr = 0x7f000001u;   // 127.0.0.1/8
constexpr u32 kLoopbackMask = 0xff000000u;

// One device. dev is what modules see, and its kf_dev points back here for netdev_of. devs() holds
// pointers, so a listed NetDev keeps its address while the vector grows.
struct NetDev {
    net_device dev{};
    net_device_stats stats{};
    u32 emac_stats[EMAC_STAT_WORDS] = {};   // the EMAC driver's private area
    bool loopback = false;
    bool log = false;
    bool counts_only = false;               // neither log nor capture
    PcapFile pcap;
    std::array<std::array<uint8_t, ETH_ALEN>, kMaxExtraMacs> extra_macs{};
    std::atomic<size_t> n_extra{0};         // entries of extra_macs set (they are never taken back)
    // Each module's share of dev.refcnt: dev_get_by_name, dev_hold and dev_put change both under
    // g_lock. Key -1 collects references taken with no module running.
    std::map<int, int> holds;               // module -> references
    std::deque<sk_buff *> queue;
    bool queue_running = false;
    bool busy = false;
    int priv_answer = 1;
    uint64_t tx_frames = 0;
    std::deque<SentFrame> sent;
    u32 inaddr = 0, inmask = 0;             // host order
};

namespace {

// guards g_devs, g_backlog and each NetDev but dev, its receive counters
// (the receive softirq keeps them) and extra_macs (published by n_extra)
std::mutex g_lock;
std::vector<NetDev *> &devs() {
    static auto *v = new std::vector<NetDev *>;
    return *v;
}
std::deque<sk_buff *> &backlog() {
    static auto *q = new std::deque<sk_buff *>;
    return *q;
}
std::atomic<size_t> g_backlog_len{0};   // backlog().size(), for the look without the lock
int g_next_ifindex = 1;
// Depth of nested network calls on this thread; the backlog is drained only from depth 0.
thread_local int tl_depth = 0;
// True while queue_and_run is inside the driver, so the sent log can tell queued frames from those
// given straight to hard_start_xmit.
thread_local bool tl_from_queue = false;

struct Notifier {
    notifier_block *nb;
    int module;
};
struct Chain {
    std::mutex m;                           // the "rtnl": guards everything below and orders the events
    std::vector<Notifier> blocks;           // by priority, highest first
    // 0 means off. Set to 3, two registrations pass and the third gets -ENOMEM, after which it is
    // off again.
    unsigned fail_countdown = 0;
};
Chain &chain() {
    static auto *c = new Chain;
    return *c;
}

void notify(unsigned long event, net_device *dev) {
    kf_might_sleep(__FILE__, __LINE__);
    Chain &c = chain();
    // Lock order is the chain's mutex first, then g_lock, as register_netdevice_notifier takes
    // them. So callers must not hold g_lock here, and a callback must not register or unregister a
    // block, since the mutex is not recursive.
    std::lock_guard<std::mutex> lk(c.m);
    for (const Notifier &n : c.blocks) {
        // Charges what the callback takes to the module that registered it, not to the caller.
        ModuleScope ms(n.module);
        if (n.nb->notifier_call(n.nb, event, dev) & NOTIFY_STOP_MASK) break;
    }
}

NetDev *find_locked(const char *name) {
    for (NetDev *d : devs())
        if (strncmp(d->dev.name, name, IFNAMSIZ) == 0) return d;
    return nullptr;
}

// What a driver does with a frame it takes: log, capture, count, and
// hand it to an attached TAP.
void record_tx(NetDev *d, const sk_buff *skb) {
    // With nothing that wants the bytes, counting skb->len avoids a linear copy of the frame.
    // g_lock is taken in here, so the caller must not hold it.
    if (d->counts_only && !tap_attached()) {
        std::lock_guard<std::mutex> lk(g_lock);
        ++d->tx_frames;
        ++d->stats.tx_packets;
        d->stats.tx_bytes += skb->len;
        return;
    }
    std::vector<uint8_t> bytes;
    skb_linear_bytes(skb, &bytes);
    d->pcap.write(nullptr, 0, bytes.data(), bytes.size());
    tap_send(&d->dev, bytes.data(), bytes.size());
    std::lock_guard<std::mutex> lk(g_lock);
    ++d->tx_frames;
    ++d->stats.tx_packets;
    d->stats.tx_bytes += bytes.size();
    if (!d->log) return;
    if (d->sent.size() >= kMaxLoggedFrames) d->sent.pop_front();
    d->sent.push_back(SentFrame{std::move(bytes), !tl_from_queue});
}

int emac_xmit(struct sk_buff *skb, struct net_device *dev) {
    NetDev *d = netdev_of(dev);
    bool counted = false;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        // On NETDEV_TX_BUSY the frame stays the caller's: it is not freed, and queue_and_run puts
        // it back at the head.
        if (d->busy) return NETDEV_TX_BUSY;
        if (d->counts_only && !tap_attached()) {
            ++d->tx_frames;
            ++d->stats.tx_packets;
            d->stats.tx_bytes += skb->len;
            counted = true;
        }
    }
    if (!counted) record_tx(d, skb);
    kfree_skb(skb);
    return NETDEV_TX_OK;
}

// lo: the frame comes back in as received.
int loopback_xmit(struct sk_buff *skb, struct net_device *dev) {
    // Recorded before eth_type_trans, which pulls the Ethernet header; afterwards the log and the
    // capture would lack those 14 bytes.
    record_tx(netdev_of(dev), skb);
    skb->protocol = eth_type_trans(skb, dev);
    // The same buffer goes on to the backlog, so it is not freed here as emac_xmit frees its own.
    // Queueing it instead of calling ip_rcv also keeps replies over lo from recursing.
    netif_rx(skb);
    return NETDEV_TX_OK;
}

int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, void *daddr, void *saddr,
               unsigned) {
    auto *eth = reinterpret_cast<ethhdr *>(skb_push(skb, ETH_HLEN));
    eth->h_proto = htons(type);
    memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
    if (dev->flags & IFF_LOOPBACK) {
        // Unless kf_netdev_set_mac changed it, lo's own address is all zero, so a zero destination
        // matches it and eth_type_trans marks the frame PACKET_HOST.
        memset(eth->h_dest, 0, ETH_ALEN);
        return ETH_HLEN;
    }
    if (daddr) {
        memcpy(eth->h_dest, daddr, ETH_ALEN);
        return ETH_HLEN;
    }
    // No destination known: the header is pushed and has its type and source, but h_dest is not
    // filled in, and the negative length tells the caller so.
    return -ETH_HLEN;
}

int emac_ioctl(struct net_device *dev, struct ifreq *, int cmd) {
    if (cmd != SIOCDEVPRIVATE) return -EOPNOTSUPP;
    std::lock_guard<std::mutex> lk(g_lock);
    return netdev_of(dev)->priv_answer;
}

// The driver reports its own receive counters, as a module corrected
// them: the receive softirq writes them, so they are read holding the
// processor.
struct net_device_stats *get_stats(struct net_device *dev) {
    NetDev *d = netdev_of(dev);
    // The processor is taken before g_lock: a receive softirq that sends a packet takes them in
    // this order, and the reverse could deadlock with it.
    cpu_acquire();
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (!d->loopback) {
            // Overwritten on each call from the driver's private words. lo has no such area in
            // use; netdev_count_rx adds to its stats directly.
            d->stats.rx_packets = d->emac_stats[EMAC_STAT_RX_PACKETS];
            d->stats.rx_bytes = d->emac_stats[EMAC_STAT_RX_BYTES];
        }
    }
    cpu_release();
    return &d->stats;
}

// Queues skb (unless it is NULL; false when the queue is full) and, unless
// another thread runs the queue, hands queued frames to the driver until
// the queue is empty or the driver is busy.
bool queue_and_run(NetDev *d, sk_buff *skb) {
    sk_buff *next;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (skb) {
            // On false the queue has not taken skb and the caller still owns it; on true it is the
            // queue's, or has already gone to the driver. A tx_queue_len of 0, as lo has, means no
            // limit.
            if (d->dev.tx_queue_len && d->queue.size() >= d->dev.tx_queue_len) {
                ++d->stats.tx_dropped;
                return false;
            }
            d->queue.push_back(skb);
        }
        // A thread already in the loop below finds the frame just appended, because it tests for
        // an empty queue and clears queue_running under this same lock.
        if (d->queue_running || d->busy || d->queue.empty()) return true;
        d->queue_running = true;
        next = d->queue.front();
        d->queue.pop_front();
    }
    for (;;) {
        tl_from_queue = true;
        int rc = d->dev.hard_start_xmit(next, &d->dev);
        tl_from_queue = false;
        std::lock_guard<std::mutex> lk(g_lock);
        // Back to the front, so the order holds: with B and C waiting and A refused, the queue is
        // A, B, C again. Clearing busy through kf_netdev_set_busy runs the queue again.
        if (rc == NETDEV_TX_BUSY) d->queue.push_front(next);
        if (rc == NETDEV_TX_BUSY || d->busy || d->queue.empty()) {
            d->queue_running = false;
            return true;
        }
        next = d->queue.front();
        d->queue.pop_front();
    }
}

// Network calls made while a backlog packet runs do not drain it again:
// this loop takes what they add.
int run_backlog_now() {
    int n = 0;
    // Lets a network call that finds the backlog empty end without taking g_lock.
    if (g_backlog_len.load(std::memory_order_acquire) == 0) return 0;
    // Raised so that a NetCall ending inside ip_rcv drops to 1, not 0, and does not start a nested
    // drain.
    ++tl_depth;
    for (;;) {
        sk_buff *skb;
        {
            std::lock_guard<std::mutex> lk(g_lock);
            if (backlog().empty()) break;
            skb = backlog().front();
            backlog().pop_front();
            g_backlog_len.fetch_sub(1, std::memory_order_relaxed);
        }
        // One scope per packet, entered after g_lock is released, because a packet's handling may
        // send and so take that lock.
        SoftirqScope sirq;
        ip_rcv(skb);
        ++n;
    }
    --tl_depth;
    return n;
}

}  // namespace

NetDev *netdev_of(const struct net_device *dev) { return static_cast<NetDev *>(dev->kf_dev); }

unsigned short eth_type_trans(struct sk_buff *skb, struct net_device *dev) {
    NetDev *d = netdev_of(dev);
    // Order matters: mac.raw is saved before the pull and nh.raw set after it. For a 60-byte
    // frame, data moves on by 14 and 46 bytes remain; eth still points at the header.
    skb->mac.raw = skb->data;
    skb->dev = dev;
    auto *eth = reinterpret_cast<const ethhdr *>(skb->data);
    skb_pull(skb, ETH_HLEN);
    skb->nh.raw = skb->data;
    static const uint8_t kBroadcast[ETH_ALEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The lowest bit of the first byte marks a group address: 0x01 has it set, 0x02 has not.
    // Broadcast is the group address with all bits set.
    if (eth->h_dest[0] & 1) {
        skb->pkt_type = memcmp(eth->h_dest, kBroadcast, ETH_ALEN) == 0 ? PACKET_BROADCAST : PACKET_MULTICAST;
    } else if (memcmp(eth->h_dest, dev->dev_addr, ETH_ALEN) == 0) {
        skb->pkt_type = PACKET_HOST;
    } else {
        skb->pkt_type = PACKET_OTHERHOST;
        // The acquire pairs with the release in kf_netdev_add_mac: an entry counted in n is fully
        // written, so it can be read without g_lock.
        size_t n = d->n_extra.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            if (memcmp(eth->h_dest, d->extra_macs[i].data(), ETH_ALEN) == 0) skb->pkt_type = PACKET_HOST;
    }
    return eth->h_proto;
}

NetCall::NetCall() { ++tl_depth; }
NetCall::~NetCall() {
    // Depth 2 falling to 1 drains nothing; only 1 to 0 does. In atomic context the packets wait
    // for the tick or a later call.
    if (--tl_depth == 0 && !in_atomic_context()) run_backlog_now();
}

void net_run_backlog_from_tick() {
    if (tl_depth == 0 && !in_atomic_context()) run_backlog_now();
}

// Counts what receiving does to the EMAC driver's counters; called in
// the receive softirq, whose processor keeps them from get_stats and the
// modules.
void netdev_count_rx(struct net_device *dev, size_t frame_len, bool to_ip) {
    NetDev *d = netdev_of(dev);
    if (d->loopback) {
        ++d->stats.rx_packets;
        d->stats.rx_bytes += frame_len;
        return;
    }
    ++d->emac_stats[EMAC_STAT_RX_PACKETS];
    d->emac_stats[EMAC_STAT_RX_BYTES] += static_cast<u32>(frame_len);
    if (to_ip) ++d->emac_stats[EMAC_STAT_RX_IP];
}

void netdev_rx_error(struct net_device *dev) {
    std::lock_guard<std::mutex> lk(g_lock);
    ++netdev_of(dev)->stats.rx_errors;
}

void netdev_clear_logs() {
    std::lock_guard<std::mutex> lk(g_lock);
    for (NetDev *d : devs()) d->sent.clear();
}

int notifier_drop_module(int module) {
    Chain &c = chain();
    std::lock_guard<std::mutex> lk(c.m);
    int n = 0;
    for (auto it = c.blocks.begin(); it != c.blocks.end();) {
        if (it->module == module) {
            printk_line("unload: netdevice notifier left registered");
            it = c.blocks.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

int netdev_drop_module(int module) {
    std::lock_guard<std::mutex> lk(g_lock);
    int n = 0;
    for (NetDev *d : devs()) {
        auto it = d->holds.find(module);
        if (it == d->holds.end()) continue;
        // dev_put leaves an entry at 0 when everything was given back; such an entry is erased
        // without a message or a count.
        if (it->second > 0) {
            printk_line("unload: %d reference(s) to %s not given back", it->second, d->dev.name);
            n += it->second;
            // Gives the forgotten references back, so that netdev_reset need not keep the device
            // for a module that is gone.
            atomic_sub(it->second, &d->dev.refcnt);
        }
        d->holds.erase(it);
    }
    return n;
}

void netdev_capture_rx(struct net_device *dev, const void *frame, size_t len) {
    netdev_of(dev)->pcap.write(nullptr, 0, frame, len);
}

void netdev_reset() {
    tap_detach_all();
    std::vector<net_device *> listed;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        for (NetDev *d : devs()) listed.push_back(&d->dev);
    }
    for (net_device *dev : listed) {
        // Sent while the devices are still listed and without g_lock, so callbacks can look them
        // up and put their references before the count is checked below.
        notify(NETDEV_DOWN, dev);
        notify(NETDEV_UNREGISTER, dev);
    }
    std::vector<sk_buff *> drop;
    std::vector<NetDev *> gone;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        for (sk_buff *s : backlog()) drop.push_back(s);
        backlog().clear();
        g_backlog_len.store(0, std::memory_order_relaxed);
        for (NetDev *d : devs()) {
            for (sk_buff *s : d->queue) drop.push_back(s);
            d->queue.clear();
            gone.push_back(d);
        }
        devs().clear();
        g_next_ifindex = 1;
    }
    for (sk_buff *s : drop) kfree_skb(s);
    for (NetDev *d : gone) {
        // a module still holding the device keeps its memory valid
        if (atomic_read(&d->dev.refcnt) > 0)
            d->pcap.close();
        else
            delete d;
    }
}

}  // namespace kf

using namespace kf;

extern "C" struct net_device *kf_netdev_add(const struct kf_netdev_config *cfg) {
    if (!cfg || !cfg->name || strlen(cfg->name) >= IFNAMSIZ) return nullptr;
    auto *d = new NetDev;
    d->loopback = cfg->loopback != 0;
    d->log = cfg->log != 0;
    d->counts_only = !d->log && !cfg->pcap_path;
    net_device &dev = d->dev;
    strncpy(dev.name, cfg->name, IFNAMSIZ - 1);
    dev.flags = IFF_UP | IFF_RUNNING | (d->loopback ? IFF_LOOPBACK : IFF_BROADCAST | IFF_MULTICAST);
    dev.type = d->loopback ? ARPHRD_LOOPBACK : ARPHRD_ETHER;
    dev.mtu = cfg->mtu ? cfg->mtu : d->loopback ? kLoopbackMtu : kEthMtu;
    dev.hard_header_len = ETH_HLEN;
    dev.addr_len = ETH_ALEN;
    if (!d->loopback) memcpy(dev.dev_addr, cfg->mac, ETH_ALEN);
    memset(dev.broadcast, 0xff, ETH_ALEN);
    dev.tx_queue_len = d->loopback ? 0 : kTxQueueLen;
    // Points at the words netdev_count_rx raises, so a module that writes through priv changes
    // what get_stats reports.
    dev.priv = d->loopback ? nullptr : d->emac_stats;
    dev.hard_start_xmit = d->loopback ? loopback_xmit : emac_xmit;
    dev.hard_header = eth_header;
    dev.do_ioctl = d->loopback ? nullptr : emac_ioctl;
    dev.get_stats = get_stats;
    atomic_set(&dev.refcnt, 0);
    // netdev_of depends on this pointer, so it must be set before the device is listed or
    // announced.
    dev.kf_dev = d;
    if (cfg->pcap_path && d->pcap.open(cfg->pcap_path, PcapFile::kLinkEthernet) != 0) {
        delete d;
        return nullptr;
    }
    if (d->loopback) {
        d->inaddr = kLoopbackAddr;
        d->inmask = kLoopbackMask;
    }
    {
        std::lock_guard<std::mutex> lk(g_lock);
        // Checked and appended under one lock, so two threads adding the same name cannot both
        // succeed.
        if (find_locked(cfg->name)) {
            delete d;
            return nullptr;
        }
        dev.ifindex = g_next_ifindex++;
        devs().push_back(d);
    }
    notify(NETDEV_REGISTER, &dev);
    notify(NETDEV_UP, &dev);
    return &dev;
}

// Takes no reference, unlike dev_get_by_name, so the pointer does not keep the device alive across
// netdev_reset.
extern "C" struct net_device *kf_netdev_find(const char *name) {
    std::lock_guard<std::mutex> lk(g_lock);
    NetDev *d = name ? find_locked(name) : nullptr;
    return d ? &d->dev : nullptr;
}

extern "C" int kf_netdev_add_mac(struct net_device *dev, const uint8_t mac[6]) {
    NetDev *d = netdev_of(dev);
    std::lock_guard<std::mutex> lk(g_lock);
    size_t n = d->n_extra.load(std::memory_order_relaxed);
    if (n >= kMaxExtraMacs) return -ENOSPC;
    // The entry is written first and n_extra raised second, so eth_type_trans, which takes no
    // lock, cannot see a half-written address. A fifth address gets -ENOSPC.
    memcpy(d->extra_macs[n].data(), mac, ETH_ALEN);
    d->n_extra.store(n + 1, std::memory_order_release);
    return 0;
}

extern "C" int kf_netdev_refs(struct net_device *dev) { return atomic_read(&dev->refcnt); }

extern "C" void kf_netdev_set_busy(struct net_device *dev, int busy) {
    NetDev *d = netdev_of(dev);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        d->busy = busy != 0;
    }
    if (!busy) {
        NetCall call;
        // A NULL skb means run the queue without adding a frame: what waited while the device was
        // busy goes out now.
        queue_and_run(d, nullptr);
    }
}

extern "C" size_t kf_netdev_queued(struct net_device *dev) {
    std::lock_guard<std::mutex> lk(g_lock);
    return netdev_of(dev)->queue.size();
}

extern "C" void kf_netdev_set_priv_answer(struct net_device *dev, int answer) {
    std::lock_guard<std::mutex> lk(g_lock);
    netdev_of(dev)->priv_answer = answer;
}

extern "C" uint64_t kf_netdev_tx_frames(struct net_device *dev) {
    std::lock_guard<std::mutex> lk(g_lock);
    return netdev_of(dev)->tx_frames;
}

extern "C" void kf_netdev_set_inaddr(struct net_device *dev, uint32_t addr, uint32_t mask) {
    std::lock_guard<std::mutex> lk(g_lock);
    NetDev *d = netdev_of(dev);
    d->inaddr = addr;
    // Address 0 takes the address away, and the mask goes with it; in_dev_get then returns NULL.
    d->inmask = addr ? mask : 0;
}

namespace {
// what in_dev_get answers: a copy of the device's address, its own
struct InDevice {
    // Must stay the first member: in_dev_put casts the in_device pointer back to InDevice.
    struct in_device in;
    struct in_ifaddr ifa;
};
}  // namespace

extern "C" struct in_device *in_dev_get(const struct net_device *dev) {
    std::lock_guard<std::mutex> lk(g_lock);
    const NetDev *d = netdev_of(dev);
    if (!d->inaddr) return nullptr;
    // A heap copy for this caller: later kf_netdev_set_inaddr calls do not change it, and each one
    // needs its own in_dev_put. The device's reference count is not touched.
    auto *r = new InDevice{};
    r->in.dev = const_cast<struct net_device *>(dev);
    r->in.ifa_list = &r->ifa;
    r->ifa.ifa_local = htonl(d->inaddr);
    r->ifa.ifa_mask = htonl(d->inmask);
    return &r->in;
}

extern "C" void in_dev_put(struct in_device *in_dev) {
    delete reinterpret_cast<InDevice *>(in_dev);
}

extern "C" int kf_netdev_set_up(struct net_device *dev, int up) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (up)
            dev->flags |= IFF_UP | IFF_RUNNING;
        else
            dev->flags &= static_cast<unsigned short>(~(IFF_UP | IFF_RUNNING));
    }
    notify(up ? NETDEV_UP : NETDEV_DOWN, dev);
    return 0;
}

extern "C" int kf_netdev_set_mac(struct net_device *dev, const uint8_t mac[6]) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        memcpy(dev->dev_addr, mac, ETH_ALEN);
    }
    notify(NETDEV_CHANGEADDR, dev);
    return 0;
}

extern "C" int kf_netdev_rename(struct net_device *dev, const char *name) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        // The name must be held by no device, this one included, so renaming eth0 to eth0 gives
        // -EINVAL.
        if (!name || !*name || strlen(name) >= IFNAMSIZ || find_locked(name)) return -EINVAL;
        memset(dev->name, 0, IFNAMSIZ);
        memcpy(dev->name, name, strlen(name));
    }
    notify(NETDEV_CHANGENAME, dev);
    return 0;
}

extern "C" void kf_netdev_notifier_fail_nth(unsigned n) {
    std::lock_guard<std::mutex> lk(chain().m);
    chain().fail_countdown = n;
}

extern "C" int kf_netdev_notifiers(void) {
    std::lock_guard<std::mutex> lk(chain().m);
    return static_cast<int>(chain().blocks.size());
}

// Returns how many packets were run; inside a network call it runs none and returns 0.
extern "C" int kf_net_run_backlog(void) { return tl_depth == 0 ? run_backlog_now() : 0; }

std::vector<SentFrame> kf::netdev_sent(struct net_device *dev) {
    std::lock_guard<std::mutex> lk(g_lock);
    const std::deque<SentFrame> &s = netdev_of(dev)->sent;
    return {s.begin(), s.end()};
}

// ---- the kernel's side ----

extern "C" struct net_device *dev_get_by_name(const char *name) {
    std::lock_guard<std::mutex> lk(g_lock);
    NetDev *d = name ? find_locked(name) : nullptr;
    if (!d) return nullptr;
    ++d->holds[current_module()];
    atomic_inc(&d->dev.refcnt);
    return &d->dev;
}

extern "C" void dev_hold(struct net_device *dev) {
    std::lock_guard<std::mutex> lk(g_lock);
    ++netdev_of(dev)->holds[current_module()];
    atomic_inc(&dev->refcnt);
}

extern "C" void dev_put(struct net_device *dev) {
    bool bad = false;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto &holds = netdev_of(dev)->holds;
        auto it = holds.find(current_module());
        // A module can only give back what it took itself: if module 1 holds eth0 twice and module
        // 2 puts it, refcnt stays 2 and a violation is noted.
        if (it == holds.end() || it->second <= 0) {
            bad = true;
        } else {
            --it->second;
            atomic_dec(&dev->refcnt);
        }
    }
    if (bad) note_lock_violation("dev_put without a reference");
}

extern "C" int dev_queue_xmit(struct sk_buff *skb) {
    if (irqs_disabled()) note_lock_violation("dev_queue_xmit with interrupts masked");
    // Its destructor runs after the return value is set, so at the outermost call, outside atomic
    // context, frames that lo looped back are received before the caller gets control back.
    NetCall call;
    NetDev *d = skb->dev ? netdev_of(skb->dev) : nullptr;
    if (!d) {
        kfree_skb(skb);
        return NET_XMIT_DROP;
    }
    // skb is used up on each path, queued or freed, so the caller must not touch it afterwards.
    if (!queue_and_run(d, skb)) {
        kfree_skb(skb);
        return NET_XMIT_DROP;
    }
    return NET_XMIT_SUCCESS;
}

extern "C" int register_netdevice_notifier(struct notifier_block *nb) {
    kf_might_sleep(__FILE__, __LINE__);
    Chain &c = chain();
    std::lock_guard<std::mutex> lk(c.m);
    if (c.fail_countdown && --c.fail_countdown == 0) return -ENOMEM;
    auto pos = c.blocks.begin();
    while (pos != c.blocks.end() && pos->nb->priority >= nb->priority) ++pos;
    // Equal priorities keep their order of registration, because the loop also passes blocks of
    // the same priority: adding a 5 to 10, 5, 0 gives 10, 5, new 5, 0.
    c.blocks.insert(pos, Notifier{nb, current_module()});
    std::vector<net_device *> listed;
    {
        std::lock_guard<std::mutex> dl(g_lock);
        for (NetDev *d : devs()) listed.push_back(&d->dev);
    }
    for (net_device *dev : listed) {
        // Only the new block hears of the devices already listed. It needs no ModuleScope, since
        // the registering module is already current, and its return value is ignored.
        nb->notifier_call(nb, NETDEV_REGISTER, dev);
        if (dev->flags & IFF_UP) nb->notifier_call(nb, NETDEV_UP, dev);
    }
    return 0;
}

extern "C" int unregister_netdevice_notifier(struct notifier_block *nb) {
    kf_might_sleep(__FILE__, __LINE__);
    Chain &c = chain();
    std::lock_guard<std::mutex> lk(c.m);
    for (auto it = c.blocks.begin(); it != c.blocks.end(); ++it) {
        if (it->nb == nb) {
            // The block is only removed; it is sent no NETDEV_DOWN or NETDEV_UNREGISTER for
            // devices still present.
            c.blocks.erase(it);
            return 0;
        }
    }
    return -ENOENT;
}

// The kernel's address types, from the addresses the devices hold (its
// local routing table).
extern "C" unsigned inet_addr_type(u32 addr) {
    u32 a = ntohl(addr);
    // Host order from here on. A first byte of 0, or of 240 and above, is answered as broadcast
    // before any device is looked at.
    if (a == 0xffffffffu || (a >> 24) == 0 || (a >> 28) == 0xf) return RTN_BROADCAST;
    if ((a >> 28) == 0xe) return RTN_MULTICAST;
    std::lock_guard<std::mutex> lk(g_lock);
    for (NetDev *d : devs())
        if (d->inaddr && a == d->inaddr) return RTN_LOCAL;
    for (NetDev *d : devs()) {
        // A /31 or /32 mask leaves no room for separate network and broadcast addresses.
        if (!d->inaddr || d->inmask >= 0xfffffffeu) continue;
        u32 net = d->inaddr & d->inmask;
        if (a == net || a == (net | ~d->inmask)) return RTN_BROADCAST;
    }
    for (NetDev *d : devs())
        if (d->loopback && d->inaddr && (a & d->inmask) == (d->inaddr & d->inmask)) return RTN_LOCAL;
    return RTN_UNICAST;
}

extern "C" int netif_rx(struct sk_buff *skb) {
    std::lock_guard<std::mutex> lk(g_lock);
    // Only queues, and the backlog now owns skb. The count is raised under the same lock as the
    // push, so run_backlog_now cannot take it below zero.
    backlog().push_back(skb);
    g_backlog_len.fetch_add(1, std::memory_order_release);
    return NET_RX_SUCCESS;
}
