// Output routes and neighbours, as the host sets them.
//
// A lookup answers a cache entry per (destination, tos) naming the
// route's device and the next hop's neighbour as it stands: resolved (a
// cached hardware header, and an output that sends at once), incomplete
// (an output that holds up to 3 frames until the host resolves or fails
// it) or absent (neither).  Entries live until kf_net_reset, or longer
// while someone still holds a reference.
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/route.h>
#include <asm/byteorder.h>
#include <asm/system.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"

namespace kf {
namespace {

// Plays the kernel's output routing and neighbour table under the host's control. The host adds
// routes and sets, resolves or fails neighbours; ip_route_output_key picks the route, refreshes a
// cached entry from the present state and hands it out with a reference. Frames given to a
// neighbour's output end in neighbour_output, which sends, holds or drops them by the neighbour's
// mode. One mutex guards the tables, and frames are freed or sent only after it is released, so
// code under it just moves them to local variables.
constexpr size_t kHeldFrames = 3;   // the kernel's default neighbour queue

// dst is stored already masked, as the lookup compares it with daddr & mask. A gateway of 0 means
// that the destination itself is the next hop.
struct Route {
    u32 dst, mask, gateway;         // host order
    net_device *dev;
};

// Cache entries point at n and hh inside this struct, so it is allocated on its own and does not
// move. held owns its frames and is empty outside the mode KF_NEIGH_INCOMPLETE.
struct Neigh {
    u32 ip;                         // host order
    int mode;
    uint8_t mac[ETH_ALEN];
    neighbour n{};
    hh_cache hh{};
    std::deque<sk_buff *> held;
};

struct Cached {
    u32 daddr;
    u8 tos;
    rtable rt{};
};

struct Routing {
    std::mutex m;                   // guards everything below
    std::vector<Route> routes;
    std::vector<Neigh *> neighs;
    std::vector<Cached *> cache;
};

Routing &routing() {
    static auto *r = new Routing;
    return *r;
}

std::atomic<uint64_t> g_lookups{0};

int neigh_connected_output(struct sk_buff *skb);
int neigh_resolve_output(struct sk_buff *skb);

Neigh *neigh_by_ip(Routing &r, u32 ip) {
    for (Neigh *nb : r.neighs)
        if (nb->ip == ip) return nb;
    return nullptr;
}

// Matches by address. A neighbour that outlived route_reset because an entry was still held is no
// longer listed, so this gives null and neighbour_output drops the frame.
Neigh *neigh_of(Routing &r, const neighbour *n) {
    for (Neigh *nb : r.neighs)
        if (&nb->n == n) return nb;
    return nullptr;
}

// Called with r.m held and nb->mac already set, since it copies that address into n. Both output
// functions lead to neighbour_output, which looks at the mode again, so a caller with an old
// function pointer still gets the present behaviour.
void set_state(Neigh *nb, int mode) {
    nb->mode = mode;
    nb->n.nud_state = mode == KF_NEIGH_RESOLVED ? NUD_REACHABLE : mode == KF_NEIGH_INCOMPLETE ? NUD_INCOMPLETE
                                                                                              : NUD_FAILED;
    nb->n.output = mode == KF_NEIGH_RESOLVED ? neigh_connected_output : neigh_resolve_output;
    memcpy(nb->n.ha, nb->mac, ETH_ALEN);
}

// The cached header: destination, source, type at the end of the first
// HH_DATA_MOD bytes.
void fill_hh(Neigh *nb, const net_device *dev) {
    hh_cache &hh = nb->hh;
    hh.hh_len = ETH_HLEN;
    hh.hh_type = htons(ETH_P_IP);
    hh.hh_output = dev_queue_xmit;
    // With the usual HH_DATA_MOD of 16, a 14-byte header begins at byte 2 and ends at byte 15.
    auto *h = reinterpret_cast<unsigned char *>(hh.hh_data) + HH_DATA_OFF(ETH_HLEN);
    memcpy(h, nb->mac, ETH_ALEN);
    memcpy(h + ETH_ALEN, dev->dev_addr, ETH_ALEN);
    u16 type = htons(ETH_P_IP);
    memcpy(h + 2 * ETH_ALEN, &type, 2);
}

// Puts the link header for mac on a packet at its network header and
// queues it on its device.
int send_to(struct sk_buff *skb, const uint8_t *mac) {
    net_device *dev = skb->dev ? skb->dev : skb->dst->dev;
    skb->dev = dev;
    // Drops what stands before the network header, such as a link header put on earlier, so that
    // the packet does not get two.
    if (skb->nh.raw && skb->nh.raw > skb->data) skb_pull(skb, static_cast<unsigned>(skb->nh.raw - skb->data));
    if (skb_headroom(skb) < ETH_HLEN) {
        kfree_skb(skb);
        return -ENOMEM;
    }
    dev->hard_header(skb, dev, ntohs(skb->protocol), const_cast<uint8_t *>(mac), nullptr, skb->len);
    return dev_queue_xmit(skb);
}

int neighbour_output(struct sk_buff *skb) {
    if (irqs_disabled()) note_lock_violation("neighbour output with interrupts masked");
    NetCall call;
    if (!skb->dst || !skb->dst->neighbour) {
        kfree_skb(skb);
        return -EINVAL;
    }
    Routing &r = routing();
    // The address is copied under the lock and the frame sent after it. Sending with the lock held
    // would deadlock if the device's code looked up a route.
    uint8_t mac[ETH_ALEN];
    sk_buff *dropped = nullptr;
    {
        std::lock_guard<std::mutex> lk(r.m);
        Neigh *nb = neigh_of(r, skb->dst->neighbour);
        if (!nb || nb->mode == KF_NEIGH_ABSENT) {
            dropped = skb;
            skb = nullptr;
        } else if (nb->mode == KF_NEIGH_INCOMPLETE) {
            // The oldest frame makes room: with A, B and C held, D pushes out A. The sender is
            // told 0 for held and dropped frames alike.
            if (nb->held.size() >= kHeldFrames) {
                dropped = nb->held.front();
                nb->held.pop_front();
            }
            nb->held.push_back(skb);
            skb = nullptr;
        } else {
            memcpy(mac, nb->mac, ETH_ALEN);
        }
    }
    kfree_skb(dropped);
    return skb ? send_to(skb, mac) : 0;
}

int neigh_connected_output(struct sk_buff *skb) { return neighbour_output(skb); }
int neigh_resolve_output(struct sk_buff *skb) { return neighbour_output(skb); }

}  // namespace

void route_reset() {
    g_lookups.store(0, std::memory_order_relaxed);
    Routing &r = routing();
    std::vector<sk_buff *> drop;
    {
        std::lock_guard<std::mutex> lk(r.m);
        for (Neigh *nb : r.neighs) {
            for (sk_buff *s : nb->held) drop.push_back(s);
            nb->held.clear();
        }
    }
    for (sk_buff *s : drop) kfree_skb(s);
    std::lock_guard<std::mutex> lk(r.m);
    r.routes.clear();
    // an entry someone still holds keeps its memory, and the neighbours it names
    bool referenced = false;
    for (Cached *c : r.cache) {
        if (atomic_read(&c->rt.u.dst.__refcnt) > 0)
            referenced = true;
        else
            delete c;
    }
    r.cache.clear();
    // An entry does not own its neighbour, so while one entry is still referenced no neighbour is
    // freed.
    if (!referenced)
        for (Neigh *nb : r.neighs) delete nb;
    r.neighs.clear();
}

}  // namespace kf

using namespace kf;

extern "C" int ip_route_output_key(struct rtable **rp, struct flowi *flp) {
    if (irqs_disabled()) note_lock_violation("route lookup with interrupts masked");
    g_lookups.fetch_add(1, std::memory_order_relaxed);
    u32 daddr = ntohl(flp->fl4_dst);
    Routing &r = routing();
    std::lock_guard<std::mutex> lk(r.m);
    const Route *best = nullptr;
    // The longest prefix wins, since in host order a longer mask is the greater number: 0xffffff00
    // beats 0xffff0000. With equal masks the route added first stays.
    for (const Route &rt : r.routes)
        if ((daddr & rt.mask) == rt.dst && (!best || rt.mask > best->mask)) best = &rt;
    if (!best) return -ENETUNREACH;
    Cached *c = nullptr;
    for (Cached *e : r.cache)
        if (e->daddr == daddr && e->tos == flp->fl4_tos) c = e;
    // An entry that was found is reused and its fields below are set again, so a change of route
    // or neighbour shows from the next lookup on, also to those who already hold the entry.
    if (!c) {
        c = new Cached;
        c->daddr = daddr;
        c->tos = flp->fl4_tos;
        r.cache.push_back(c);
    }
    u32 hop = best->gateway ? best->gateway : daddr;
    dst_entry &dst = c->rt.u.dst;
    dst.dev = best->dev;
    dst.output = dev_queue_xmit;
    c->rt.rt_dst = htonl(daddr);
    c->rt.rt_gateway = htonl(hop);
    c->rt.fl = *flp;
    Neigh *nb = neigh_by_ip(r, hop);
    // Cleared first, so a neighbour that has gone absent does not linger in a reused entry.
    dst.neighbour = nullptr;
    dst.hh = nullptr;
    if (nb && nb->mode != KF_NEIGH_ABSENT) {
        nb->n.dev = best->dev;
        dst.neighbour = &nb->n;
        if (nb->mode == KF_NEIGH_RESOLVED) {
            fill_hh(nb, best->dev);
            dst.hh = &nb->hh;
        }
    }
    // The caller's reference, given back through ip_rt_put. It is taken under the lock, so
    // route_reset cannot delete the entry before it counts.
    atomic_inc(&dst.__refcnt);
    *rp = &c->rt;
    return 0;
}

extern "C" void ip_rt_put(struct rtable *rt) {
    if (rt) dst_release(&rt->u.dst);
}

extern "C" int kf_route_add(uint32_t dst, uint32_t mask, uint32_t gateway, struct net_device *dev) {
    if (!dev) return -EINVAL;
    std::lock_guard<std::mutex> lk(routing().m);
    routing().routes.push_back(Route{dst & mask, mask, gateway, dev});
    return 0;
}

extern "C" int kf_neigh_set(uint32_t ip, int mode, const uint8_t mac[6]) {
    if (mode < KF_NEIGH_RESOLVED || mode > KF_NEIGH_ABSENT) return -EINVAL;
    Routing &r = routing();
    std::vector<sk_buff *> drop;
    {
        std::lock_guard<std::mutex> lk(r.m);
        Neigh *nb = neigh_by_ip(r, ip);
        if (!nb) {
            nb = new Neigh;
            nb->ip = ip;
            nb->n.primary_key = htonl(ip);
            atomic_set(&nb->n.refcnt, 1);
            r.neighs.push_back(nb);
        }
        memset(nb->mac, 0, ETH_ALEN);
        if (mac) memcpy(nb->mac, mac, ETH_ALEN);
        set_state(nb, mode);
        // Held frames are freed here even when the new mode is resolved; kf_neigh_resolve is the
        // call that sends them.
        if (mode != KF_NEIGH_INCOMPLETE) {
            drop.assign(nb->held.begin(), nb->held.end());
            nb->held.clear();
        }
    }
    for (sk_buff *s : drop) kfree_skb(s);
    return 0;
}

// Works only on an incomplete neighbour, and mac must not be null. The mode changes before the
// lock is released, so frames arriving meanwhile go out at once and are not added to the held
// ones.
extern "C" int kf_neigh_resolve(uint32_t ip, const uint8_t mac[6]) {
    Routing &r = routing();
    std::deque<sk_buff *> go;
    {
        std::lock_guard<std::mutex> lk(r.m);
        Neigh *nb = neigh_by_ip(r, ip);
        if (!nb || nb->mode != KF_NEIGH_INCOMPLETE) return -ENOENT;
        memcpy(nb->mac, mac, ETH_ALEN);
        set_state(nb, KF_NEIGH_RESOLVED);
        go.swap(nb->held);
    }
    NetCall call;
    for (sk_buff *s : go) send_to(s, mac);
    return 0;
}

extern "C" int kf_neigh_fail(uint32_t ip) {
    Routing &r = routing();
    std::deque<sk_buff *> drop;
    {
        std::lock_guard<std::mutex> lk(r.m);
        Neigh *nb = neigh_by_ip(r, ip);
        if (!nb || nb->mode != KF_NEIGH_INCOMPLETE) return -ENOENT;
        set_state(nb, KF_NEIGH_ABSENT);
        drop.swap(nb->held);
    }
    for (sk_buff *s : drop) kfree_skb(s);
    return 0;
}

extern "C" size_t kf_neigh_held(uint32_t ip) {
    std::lock_guard<std::mutex> lk(routing().m);
    Neigh *nb = neigh_by_ip(routing(), ip);
    return nb ? nb->held.size() : 0;
}

extern "C" uint64_t kf_route_lookups(void) { return g_lookups.load(std::memory_order_relaxed); }
