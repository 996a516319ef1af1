// Netfilter hooks and the paths that run them: a frame received on a
// device (link layer, then ip_rcv's checks and PRE_ROUTING, or arp_rcv's
// and NF_ARP_IN, in softirq context, then delivery) and a frame the board
// sends itself (POST_ROUTING in the caller's context, then the device
// queue).
//
// A hook call runs with the registration pinned: nf_unregister_hook waits
// until no call of that hook is running, as the kernel's synchronize_net.
// The chain runs holding the processor, as the kernel's read-side RCU
// section keeps a hook from being preempted: whoever masks interrupts or
// takes a spin lock excludes every hook.
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_arp.h>
#include <linux/if_arp.h>
#include <linux/ip.h>
#include <asm/byteorder.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"

namespace kf {
namespace {

constexpr size_t kMaxDelivered = 10000;
constexpr size_t kMaxChain = 16;            // hooks of one (pf, hook number)
constexpr unsigned kRxHeadroom = 2 + 16;   // IP header aligned, room for a link header

struct HookEntry {
    nf_hook_ops *ops;
    int module;
    int running = 0;                        // calls in progress
};

struct Hooks {
    std::mutex m;                           // guards everything below
    std::condition_variable cv;
    std::vector<HookEntry *> list;          // by pf, hook number, priority, then registration
    unsigned fail_countdown = 0;
    void (*unregister_probe)(int, int) = nullptr;
    std::deque<Delivered> delivered;        // the newest kMaxDelivered
};

Hooks &hooks() {
    static auto *h = new Hooks;
    return *h;
}

// The link header of the frame kf_net_local_out is sending, for the
// POST_ROUTING continuation.
thread_local unsigned char tl_link_header[ETH_HLEN];

bool before(const HookEntry *a, const nf_hook_ops *b) {
    if (a->ops->pf != b->pf) return a->ops->pf < b->pf;
    if (a->ops->hooknum != b->hooknum) return a->ops->hooknum < b->hooknum;
    return a->ops->priority <= b->priority;
}

// Runs the hooks of (pf, hook) on *pskb; NF_ACCEPT when all accepted
// (*pskb is then the packet to go on with), NF_DROP (freed) or NF_STOLEN.
unsigned run_hooks(int pf, unsigned hooknum, sk_buff **pskb, const net_device *in, const net_device *out,
                   int (*okfn)(sk_buff *)) {
    Hooks &h = hooks();
    HookEntry *chain[kMaxChain];
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lk(h.m);
        for (HookEntry *e : h.list) {
            if (e->ops->pf == pf && e->ops->hooknum == static_cast<int>(hooknum) && n < kMaxChain) {
                ++e->running;
                chain[n++] = e;
            }
        }
    }
    unsigned verdict = NF_ACCEPT;
    cpu_acquire();
    for (size_t i = 0; i < n && verdict == NF_ACCEPT;) {
        unsigned v;
        {
            ModuleScope ms(chain[i]->module);
            v = chain[i]->ops->hook(hooknum, pskb, in, out, okfn) & NF_VERDICT_MASK;
        }
        if (v == NF_REPEAT) continue;
        if (v == NF_ACCEPT) {
            ++i;
            continue;
        }
        if (v == NF_STOLEN) {
            verdict = NF_STOLEN;
        } else {
            // NF_DROP, or a queue nobody serves
            kfree_skb(*pskb);
            *pskb = nullptr;
            verdict = NF_DROP;
        }
    }
    cpu_release();
    {
        std::lock_guard<std::mutex> lk(h.m);
        for (size_t i = 0; i < n; ++i) --chain[i]->running;
    }
    h.cv.notify_all();
    return verdict;
}

int deliver(sk_buff *skb) {
    Delivered d;
    d.dev = skb->dev ? skb->dev->name : "";
    skb_linear_bytes(skb, &d.packet);
    kfree_skb(skb);
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lk(h.m);
    if (h.delivered.size() >= kMaxDelivered) h.delivered.pop_front();
    h.delivered.push_back(std::move(d));
    return 0;
}

int finish_output(sk_buff *skb) {
    if (skb_headroom(skb) < ETH_HLEN) {
        sk_buff *n = skb_copy_expand(skb, ETH_HLEN + 16, 0, GFP_ATOMIC);
        kfree_skb(skb);
        if (!n) return -ENOMEM;
        skb = n;
    }
    skb->mac.raw = skb_push(skb, ETH_HLEN);
    memcpy(skb->mac.raw, tl_link_header, ETH_HLEN);
    return dev_queue_xmit(skb);
}

int verdict_result(unsigned v) { return v == NF_STOLEN ? KF_RX_STOLEN : KF_RX_DROPPED; }

// A buffer holding the frame, its data at the link header.
sk_buff *frame_skb(net_device *dev, const void *frame, size_t len) {
    sk_buff *skb = alloc_skb(static_cast<unsigned>(len) + kRxHeadroom, GFP_ATOMIC);
    if (!skb) return nullptr;
    skb_reserve(skb, kRxHeadroom);
    memcpy(skb_put(skb, static_cast<unsigned>(len)), frame, len);
    skb->dev = skb->input_dev = dev;
    do_gettimeofday(&skb->stamp);
    return skb;
}

// arp_rcv: the checks of the kernel's ARP input, then NF_ARP_IN.
int arp_rcv(sk_buff *skb, net_device *dev) {
    if (skb->pkt_type == PACKET_OTHERHOST || skb->pkt_type == PACKET_LOOPBACK) {
        kfree_skb(skb);
        return KF_RX_OTHERHOST;
    }
    auto *arp = reinterpret_cast<const arphdr *>(skb->data);
    if (skb_headlen(skb) < sizeof(arphdr) + 2u * (dev->addr_len + 4u) || arp->ar_hln != dev->addr_len ||
        arp->ar_pln != 4 || (dev->flags & IFF_NOARP)) {
        kfree_skb(skb);
        return KF_RX_BAD_HEADER;
    }
    skb->nh.raw = skb->data;
    unsigned v = run_hooks(NF_ARP, NF_ARP_IN, &skb, dev, nullptr, deliver);
    if (v != NF_ACCEPT) return verdict_result(v);
    deliver(skb);
    return KF_RX_DELIVERED;
}

// The frame's way from the driver (data at its link header), in the
// receive softirq.
int receive(net_device *dev, sk_buff *skb) {
    size_t len = skb->len;
    skb->protocol = eth_type_trans(skb, dev);
    bool ip = skb->protocol == htons(ETH_P_IP);
    netdev_count_rx(dev, len, ip && skb->pkt_type != PACKET_OTHERHOST);
    if (skb->protocol == htons(ETH_P_ARP)) return arp_rcv(skb, dev);
    if (!ip) {
        kfree_skb(skb);
        return KF_RX_NOT_IP;
    }
    return ip_rcv(skb);
}

}  // namespace

// Summed in the host's order, which gives the same sum byte-swapped
// (RFC 1071), then given back in network order.
uint16_t csum_fold16(const void *data, size_t len) {
    auto *p = static_cast<const uint8_t *>(data);
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 2 <= len; i += 2) {
        uint16_t w;
        memcpy(&w, p + i, 2);
        sum += w;
    }
    if (i < len) {
        uint8_t last[2] = {p[i], 0};
        uint16_t w;
        memcpy(&w, last, 2);
        sum += w;
    }
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return ntohs(static_cast<uint16_t>(sum));
}

// ip_rcv: the checks of the kernel's IPv4 input, then PRE_ROUTING.
int ip_rcv(sk_buff *skb) {
    if (skb->pkt_type == PACKET_OTHERHOST) {
        kfree_skb(skb);
        return KF_RX_OTHERHOST;
    }
    auto *iph = reinterpret_cast<const iphdr *>(skb->data);
    unsigned ihl = 0, tot = 0;
    bool ok = skb_headlen(skb) >= sizeof(iphdr);
    if (ok) {
        ihl = iph->ihl * 4u;
        tot = ntohs(iph->tot_len);
        ok = iph->version == 4 && iph->ihl >= 5 && skb_headlen(skb) >= ihl &&
             csum_fold16(iph, ihl) == 0xffff && tot <= skb->len && tot >= ihl;
    }
    if (!ok) {
        if (skb->dev) netdev_rx_error(skb->dev);
        kfree_skb(skb);
        return KF_RX_BAD_HEADER;
    }
    pskb_trim(skb, tot);
    skb->nh.raw = skb->data;
    skb->h.raw = skb->data + ihl;
    unsigned v = run_hooks(PF_INET, NF_IP_PRE_ROUTING, &skb, skb->dev, nullptr, deliver);
    if (v != NF_ACCEPT) return verdict_result(v);
    deliver(skb);
    return KF_RX_DELIVERED;
}

int nf_drop_module(int module) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lk(h.m);
    int n = 0;
    for (auto it = h.list.begin(); it != h.list.end();) {
        if ((*it)->module == module) {
            printk_line("unload: netfilter hook (pf %d, hook %d) left registered", (*it)->ops->pf,
                        (*it)->ops->hooknum);
            delete *it;
            it = h.list.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

void netfilter_reset() {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lk(h.m);
    h.fail_countdown = 0;
    h.unregister_probe = nullptr;
    h.delivered.clear();
}

}  // namespace kf

using namespace kf;

extern "C" int nf_register_hook(struct nf_hook_ops *reg) {
    kf_might_sleep(__FILE__, __LINE__);
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lk(h.m);
    if (h.fail_countdown && --h.fail_countdown == 0) return -ENOMEM;
    size_t same = 0;
    for (HookEntry *e : h.list) same += e->ops->pf == reg->pf && e->ops->hooknum == reg->hooknum;
    if (same == kMaxChain) return -ENOSPC;
    auto pos = std::find_if(h.list.begin(), h.list.end(), [&](HookEntry *e) { return !before(e, reg); });
    h.list.insert(pos, new HookEntry{reg, current_module()});
    return 0;
}

extern "C" void nf_unregister_hook(struct nf_hook_ops *reg) {
    kf_might_sleep(__FILE__, __LINE__);
    Hooks &h = hooks();
    std::unique_lock<std::mutex> lk(h.m);
    if (void (*probe)(int, int) = h.unregister_probe) {
        lk.unlock();
        probe(reg->pf, reg->hooknum);
        lk.lock();
    }
    auto it = std::find_if(h.list.begin(), h.list.end(), [&](HookEntry *e) { return e->ops == reg; });
    if (it == h.list.end()) {
        lk.unlock();
        note_lock_violation("nf_unregister_hook of a hook not registered");
        return;
    }
    HookEntry *e = *it;
    h.list.erase(it);
    h.cv.wait(lk, [&] { return e->running == 0; });
    delete e;
}

extern "C" void kf_nf_register_fail_nth(unsigned n) {
    std::lock_guard<std::mutex> lk(hooks().m);
    hooks().fail_countdown = n;
}

extern "C" void kf_nf_unregister_probe(void (*fn)(int pf, int hooknum)) {
    std::lock_guard<std::mutex> lk(hooks().m);
    hooks().unregister_probe = fn;
}

extern "C" int kf_nf_hooks(int pf, int hooknum) {
    std::lock_guard<std::mutex> lk(hooks().m);
    int n = 0;
    for (HookEntry *e : hooks().list) n += e->ops->pf == pf && e->ops->hooknum == hooknum;
    return n;
}

extern "C" int kf_net_rx(struct net_device *dev, const void *frame, size_t len) {
    NetCall call;
    SoftirqScope sirq;
    if (len < ETH_HLEN) {
        netdev_count_rx(dev, len, false);
        return KF_RX_BAD_HEADER;
    }
    sk_buff *skb = frame_skb(dev, frame, len);
    if (!skb) return KF_RX_NO_MEMORY;
    return receive(dev, skb);
}

extern "C" int kf_net_rx_skb(struct net_device *dev, struct sk_buff *skb) {
    NetCall call;
    SoftirqScope sirq;
    skb->dev = skb->input_dev = dev;
    if (skb->len < ETH_HLEN) {
        netdev_count_rx(dev, skb->len, false);
        kfree_skb(skb);
        return KF_RX_BAD_HEADER;
    }
    return receive(dev, skb);
}

extern "C" int kf_net_local_out(struct net_device *dev, const void *frame, size_t len) {
    NetCall call;
    if (len < ETH_HLEN + sizeof(iphdr)) return KF_RX_BAD_HEADER;
    sk_buff *skb = frame_skb(dev, frame, len);
    if (!skb) return KF_RX_NO_MEMORY;
    memcpy(tl_link_header, frame, ETH_HLEN);
    skb->mac.raw = skb->data;
    skb_pull(skb, ETH_HLEN);
    skb->nh.raw = skb->data;
    skb->h.raw = skb->data + reinterpret_cast<const iphdr *>(skb->data)->ihl * 4u;
    skb->protocol = htons(ETH_P_IP);
    unsigned v = run_hooks(PF_INET, NF_IP_POST_ROUTING, &skb, nullptr, dev, finish_output);
    if (v != NF_ACCEPT) return verdict_result(v);
    return finish_output(skb) == NET_XMIT_SUCCESS ? KF_RX_DELIVERED : KF_RX_DROPPED;
}

std::vector<Delivered> kf::net_delivered() {
    std::lock_guard<std::mutex> lk(hooks().m);
    return {hooks().delivered.begin(), hooks().delivered.end()};
}

void kf::net_clear_logs() {
    {
        std::lock_guard<std::mutex> lk(hooks().m);
        hooks().delivered.clear();
    }
    netdev_clear_logs();
}

extern "C" void kf_net_reset(void) {
    ipfrag_reset();
    route_reset();
    netdev_reset();
    netfilter_reset();
}
