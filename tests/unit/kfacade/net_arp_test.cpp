// What the facade gives an address watcher: the ARP input (arp_rcv's
// checks, then the NF_ARP_IN hooks), the kernel's address types, the
// netdevice notifier chain, and every hook running with the processor held.
#include "tests/unit/kfacade/kf_net_test.h"

#include <functional>

#include <linux/if_arp.h>
#include <linux/netfilter_arp.h>
#include <linux/notifier.h>
#undef min
#undef max
#undef current

namespace {

using tg_test::ip4;

constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t kZero[6] = {};

// One record for each hook call, in call order, so the vector shows both which hooks ran and in
// what sequence.
struct ArpSeen {
    int priority;
    bool softirq;
    uint16_t op;
    uint32_t tip;
    std::string dev;
};
std::vector<ArpSeen> g_arp;
// Only the hook instantiated for priority 0 returns this; SetUp puts it back to NF_ACCEPT so that
// a drop does not carry over into the next test.
unsigned g_arp_verdict = NF_ACCEPT;

// A hook is not told which registration it was called through, so the priority is compiled into
// each instance and recorded from there.
template <int Prio>
unsigned int arp_hook(unsigned int hooknum, struct sk_buff **pskb, const struct net_device *in,
                      const struct net_device *, int (*)(struct sk_buff *)) {
    EXPECT_EQ(unsigned(NF_ARP_IN), hooknum);
    // The ARP body is read as raw bytes: the opcode is at 6 and 7, and the target address at 24,
    // after the 8-byte header, the sender's 6 + 4 bytes and the 6-byte target MAC. Both are
    // big-endian.
    const uint8_t *a = reinterpret_cast<const uint8_t *>((*pskb)->nh.arph);
    g_arp.push_back({Prio, in_softirq() != 0, uint16_t(a[6] << 8 | a[7]),
                     uint32_t(a[24]) << 24 | uint32_t(a[25]) << 16 | uint32_t(a[26]) << 8 | a[27], in->name});
    return Prio == 0 ? g_arp_verdict : NF_ACCEPT;
}

nf_hook_ops arp_ops(nf_hookfn *fn, int priority) {
    return nf_hook_ops{{nullptr, nullptr}, fn, nullptr, NF_ARP, NF_ARP_IN, priority};
}

class KfNetArp : public KfNet {
protected:
    // The recording vectors are globals, so they are emptied here or a test would see its
    // predecessor's calls.
    void SetUp() override {
        KfNet::SetUp();
        g_arp.clear();
        g_arp_verdict = NF_ACCEPT;
    }
    // The target MAC is zero because it is what a request asks for; the link destination defaults
    // to broadcast but can be set by the caller.
    static Bytes request(uint32_t sip, uint32_t tip, const uint8_t *dst = kBroadcast) {
        return tg_test::ether(dst, kPeerMac, ETH_P_ARP, tg_test::arp4(ARPOP_REQUEST, kPeerMac, sip, kZero, tip));
    }
};

TEST_F(KfNetArp, ArpRcvChecksTheBodyBeforeTheHooksSeeIt) {
    // Registered as 5, INT_MIN, 0 on purpose: the calls must come in ascending priority, not in
    // order of registration.
    nf_hook_ops late = arp_ops(arp_hook<5>, 5), first = arp_ops(arp_hook<INT_MIN>, INT_MIN),
                mid = arp_ops(arp_hook<0>, 0);
    hook(&late);
    hook(&first);
    hook(&mid);
    struct Case {
        const char *name;
        void (*mangle)(Bytes &frame);   // Ethernet header, then the ARP body
        int result;
        bool seen;
    };
    // Offsets count from the frame's start, with 14 bytes of Ethernet header: 14 + 4 and 14 + 5
    // are the address lengths, 14 + 7 the opcode's low byte. The body is 28 bytes long, so 14 + 27
    // cuts off its last. Setting the first byte to 0x02 clears the group bit, which turns the
    // broadcast into a unicast address that eth0 does not own.
    const Case cases[] = {
        {"request", [](Bytes &) {}, KF_RX_DELIVERED, true},
        {"reply", [](Bytes &f) { f[14 + 7] = ARPOP_REPLY; }, KF_RX_DELIVERED, true},
        {"padded to 60 bytes", [](Bytes &f) { f.resize(60); }, KF_RX_DELIVERED, true},
        {"ar_hln 8", [](Bytes &f) { f[14 + 4] = 8; }, KF_RX_BAD_HEADER, false},
        {"ar_pln 16", [](Bytes &f) { f[14 + 5] = 16; }, KF_RX_BAD_HEADER, false},
        {"body one byte short", [](Bytes &f) { f.resize(14 + 27); }, KF_RX_BAD_HEADER, false},
        {"for another host", [](Bytes &f) { f[0] = 0x02; f[5] = 0x99; }, KF_RX_OTHERHOST, false},
    };
    for (const Case &c : cases) {
        g_arp.clear();
        kf::net_clear_logs();
        // A fresh frame for each case, as mangle edits it in place.
        Bytes f = request(ip4(192, 0, 2, 20), kBoardIp);
        c.mangle(f);
        EXPECT_EQ(c.result, rx(eth0_, f)) << c.name;
        auto d = delivered();
        if (!c.seen) {
            EXPECT_TRUE(g_arp.empty()) << c.name;
            // A refused frame must leave no trace on either side: no hook called and nothing
            // delivered.
            EXPECT_TRUE(d.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(3u, g_arp.size()) << c.name;
        EXPECT_EQ(INT_MIN, g_arp[0].priority) << c.name;
        EXPECT_EQ(0, g_arp[1].priority);
        EXPECT_EQ(5, g_arp[2].priority);
        EXPECT_TRUE(g_arp[0].softirq) << "the receive softirq";
        EXPECT_EQ(kBoardIp, g_arp[0].tip);
        EXPECT_EQ("eth0", g_arp[0].dev);
        ASSERT_EQ(1u, d.size()) << c.name;
        // The packet starts after the link header and keeps its padding: the 60-byte frame is
        // delivered as 46 bytes, not trimmed to the 28 of the body.
        EXPECT_EQ(Bytes(f.begin() + 14, f.end()), d[0]) << c.name;
        EXPECT_EQ(skbs_, kf_skb_live()) << c.name;
    }
    // a device that does no ARP keeps it from the hooks
    g_arp.clear();
    eth1_->flags |= IFF_NOARP;
    // The frame is well formed, yet it gets the same result as a malformed one, because the flag
    // is tested among the same checks.
    EXPECT_EQ(KF_RX_BAD_HEADER, rx(eth1_, request(ip4(192, 0, 2, 20), kBoardIp)));
    EXPECT_TRUE(g_arp.empty());
    // a hook's drop ends it there
    g_arp_verdict = NF_DROP;
    // The INT_MIN hook accepts and the one at 0 drops, so two calls are recorded and the hook at 5
    // is never reached.
    EXPECT_EQ(KF_RX_DROPPED, rx(eth0_, request(0, kBoardIp)));
    EXPECT_EQ(2u, g_arp.size()) << "no hook after the drop";
    EXPECT_EQ(skbs_, kf_skb_live());
}

// The injected failure hits one registration and leaves nothing on the chain, so the same ops can
// be registered straight afterwards.
TEST_F(KfNetArp, ArpHooksRegisterAsTheOthersDo) {
    nf_hook_ops a = arp_ops(arp_hook<0>, 0);
    kf_nf_register_fail_nth(1);
    EXPECT_EQ(-ENOMEM, nf_register_hook(&a));
    EXPECT_EQ(0, kf_nf_hooks(NF_ARP, NF_ARP_IN));
    hook(&a);
    EXPECT_EQ(1, kf_nf_hooks(NF_ARP, NF_ARP_IN));
    EXPECT_EQ(0, kf_nf_hooks(PF_INET, NF_IP_PRE_ROUTING)) << "chains of their own";
}

TEST_F(KfNetArp, AddressTypesFollowTheDevicesAddresses) {
    // Addresses and masks are given to the facade in host order, while inet_addr_type takes
    // network order, hence the htonl in the loop below. The /24 mask makes .0 and .255 broadcast
    // addresses; the /32 on eth1 makes none.
    kf_netdev_set_inaddr(eth0_, kBoardIp, 0xffffff00u);
    kf_netdev_set_inaddr(eth1_, ip4(16, 0, 0, 2), 0xffffffffu);
    struct Case {
        uint32_t addr;
        unsigned type;
    };
    const Case cases[] = {
        {kBoardIp, RTN_LOCAL},
        {ip4(16, 0, 0, 2), RTN_LOCAL},
        {ip4(127, 0, 0, 1), RTN_LOCAL},
        {ip4(127, 1, 2, 3), RTN_LOCAL},           // lo holds its whole network
        {ip4(127, 255, 255, 255), RTN_BROADCAST},
        {ip4(192, 0, 2, 255), RTN_BROADCAST},     // eth0's subnet broadcast
        {ip4(192, 0, 2, 0), RTN_BROADCAST},       // and network
        {ip4(255, 255, 255, 255), RTN_BROADCAST},
        {ip4(0, 0, 0, 0), RTN_BROADCAST},
        {ip4(0, 1, 2, 3), RTN_BROADCAST},         // the zero network
        {ip4(240, 0, 0, 1), RTN_BROADCAST},       // class E
        {ip4(224, 0, 0, 5), RTN_MULTICAST},
        {ip4(239, 20, 19, 50), RTN_MULTICAST},
        {kPeerIp, RTN_UNICAST},
        {ip4(16, 0, 0, 1), RTN_UNICAST},          // a /32 has no broadcast
    };
    for (const Case &c : cases) EXPECT_EQ(c.type, inet_addr_type(htonl(c.addr))) << std::hex << c.addr;
    // Setting address zero removes the old one, and with it the local type: the board's address is
    // then like any other host's.
    kf_netdev_set_inaddr(eth0_, 0, 0);
    EXPECT_EQ(unsigned(RTN_UNICAST), inet_addr_type(htonl(kBoardIp))) << "taken away";
}

// The name is copied at the time of the event, because devices are renamed and removed while the
// records are still needed.
struct Event {
    unsigned long event;
    std::string dev;
};
std::vector<Event> g_events;

int record_event(struct notifier_block *, unsigned long event, void *data) {
    g_events.push_back({event, static_cast<net_device *>(data)->name});
    return NOTIFY_DONE;
}

TEST_F(KfNetArp, TheNotifierChainHearsOfEveryDeviceOnce) {
    notifier_block nb = {record_event, nullptr, 0};
    g_events.clear();
    // A registration that fails must not replay the devices either, or the caller would hold state
    // for a chain it is not on.
    kf_netdev_notifier_fail_nth(1);
    EXPECT_EQ(-ENOMEM, register_netdevice_notifier(&nb));
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(0, kf_netdev_notifiers());
    // Taken down before the block registers, so the replay has a REGISTER but no UP for eth1.
    kf_netdev_set_up(eth1_, 0);
    ASSERT_EQ(0, register_netdevice_notifier(&nb));
    EXPECT_EQ(1, kf_netdev_notifiers());
    // the replay: every device registered, those up also up
    std::vector<std::pair<unsigned long, std::string>> got;
    for (const Event &e : g_events) got.emplace_back(e.event, e.dev);
    EXPECT_EQ((std::vector<std::pair<unsigned long, std::string>>{
                  {NETDEV_REGISTER, "eth0"}, {NETDEV_UP, "eth0"}, {NETDEV_REGISTER, "eth1"},
                  {NETDEV_REGISTER, "lo"}, {NETDEV_UP, "lo"}}),
              got);
    g_events.clear();
    kf_netdev_set_up(eth1_, 1);
    const uint8_t mac[6] = {0x02, 1, 2, 3, 4, 5};
    kf_netdev_set_mac(eth1_, mac);
    EXPECT_EQ(0, memcmp(mac, eth1_->dev_addr, 6));
    // A refused rename sends no event, as the list compared below shows. The accepted one is
    // reported after the change, so the device already carries the new name.
    EXPECT_EQ(-EINVAL, kf_netdev_rename(eth1_, "eth0")) << "a name taken";
    EXPECT_EQ(0, kf_netdev_rename(eth1_, "dsp0"));
    kf_netdev_config c{"eth2", 0, {0x02, 9, 9, 9, 9, 9}, 0, 0, nullptr};
    ASSERT_NE(nullptr, kf_netdev_add(&c));
    got.clear();
    for (const Event &e : g_events) got.emplace_back(e.event, e.dev);
    EXPECT_EQ((std::vector<std::pair<unsigned long, std::string>>{
                  {NETDEV_UP, "eth1"}, {NETDEV_CHANGEADDR, "eth1"}, {NETDEV_CHANGENAME, "dsp0"},
                  {NETDEV_REGISTER, "eth2"}, {NETDEV_UP, "eth2"}}),
              got);
    EXPECT_EQ(0, unregister_netdevice_notifier(&nb));
    EXPECT_EQ(-ENOENT, unregister_netdevice_notifier(&nb));
    g_events.clear();
    kf_netdev_set_up(eth0_, 0);
    EXPECT_TRUE(g_events.empty()) << "nothing after the unregistration";
    // the devices' removal, heard by a block still registered
    ASSERT_EQ(0, register_netdevice_notifier(&nb));
    g_events.clear();
    kf_net_reset();
    // Four devices are left, eth0, dsp0, eth2 and lo, so eight events come to two a device,
    // although eth0 was already down. The first two must be the DOWN and then the UNREGISTER.
    ASSERT_EQ(8u, g_events.size());
    EXPECT_EQ(NETDEV_DOWN + 0ul, g_events[0].event);
    EXPECT_EQ(NETDEV_UNREGISTER + 0ul, g_events[1].event);
    // The reset removes devices but keeps the block registered. It has to come off here, since it
    // lives on this function's stack and TearDown resets the network again.
    EXPECT_EQ(0, unregister_netdevice_notifier(&nb));
}

// ---- every hook holds the processor ----

std::atomic<int> g_irqs{0};
irqreturn_t count_irq(int, void *, struct pt_regs *) {
    ++g_irqs;
    return IRQ_HANDLED;
}
constexpr int kIrq = 21;
// Stays at -1 if the hook never ran, which tells that case apart from the 0 expected of a hook
// that ran undisturbed.
int g_irqs_in_hook = -1;

// Another thread raises the interrupt: it waits for the processor, so its
// handler runs once the hook let the processor go.
unsigned int raising_hook(unsigned int, struct sk_buff **, const struct net_device *, const struct net_device *,
                          int (*)(struct sk_buff *)) {
    // The join makes sure the interrupt was raised before the count is read; otherwise 0 could
    // just mean that the thread had not started. The raise must return with the interrupt pending,
    // since waiting for the handler here would deadlock against the hook.
    std::thread([] { kf_raise_irq(kIrq); }).join();
    g_irqs_in_hook = g_irqs.load();
    return NF_ACCEPT;
}

TEST_F(KfNetArp, NoInterruptRunsWhileAHookDoes) {
    int dev_id = 0;
    // The address of dev_id is the cookie that free_irq needs to find this handler again.
    ASSERT_EQ(0, request_irq(kIrq, count_irq, 0, "test", &dev_id));
    nf_hook_ops post = {{nullptr, nullptr}, raising_hook, nullptr, PF_INET, NF_IP_POST_ROUTING, 0};
    nf_hook_ops arp = arp_ops(raising_hook, 0);
    hook(&post);
    hook(&arp);
    struct Path {
        const char *name;
        std::function<int()> send;
    } paths[] = {
        {"POST_ROUTING, in the sender's context", [&] {
             Bytes out = tg_test::ether(kPeerMac, kEth0Mac, ETH_P_IP, tg_test::udp4(kBoardIp, kPeerIp, 1, 2, {3}));
             return kf_net_local_out(eth0_, out.data(), out.size());
         }},
        {"NF_ARP_IN", [&] {
             Bytes f = tg_test::ether(kBroadcast, kPeerMac, ETH_P_ARP,
                                      tg_test::arp4(ARPOP_REQUEST, kPeerMac, kPeerIp, kZero, kBoardIp));
             return rx(eth0_, f);
         }},
    };
    for (const Path &p : paths) {
        // Both values are reset for each path, so the second cannot pass on what the first left
        // behind.
        g_irqs = 0;
        g_irqs_in_hook = -1;
        EXPECT_EQ(KF_RX_DELIVERED, p.send()) << p.name;
        EXPECT_EQ(0, g_irqs_in_hook) << p.name;
        // The pending interrupt must have run by the time the send returns, once and without being
        // lost.
        EXPECT_EQ(1, g_irqs.load()) << p.name << ": after the hook";
    }
    free_irq(kIrq, &dev_id);
}

}  // namespace
