// Receiving and sending on the facade's devices: the link layer, IP's
// input checks, the hooks and their verdicts, lo, the device queue, the
// EMAC driver's counters and private request, references.
#include "tests/unit/kfacade/kf_net_test.h"

#include <linux/if_arp.h>
#include <asm/hardware.h>
#undef min
#undef max
#undef current

#include <thread>

namespace {

struct HookCall {
    int priority;
    int softirq;
    int masked;
};
// Netfilter hands a hook no context pointer, so the hooks report through these globals, and SetUp
// resets them for each test.
std::vector<HookCall> g_calls;
unsigned g_verdict = NF_ACCEPT;
struct sk_buff *g_kept = nullptr;

// A hook is not told which registration called it, so every label needs a function of its own,
// which the template supplies. Prio is just that label: the test below registers
// recording_hook<100> with priority 0.
template <int Prio>
unsigned int recording_hook(unsigned int, struct sk_buff **, const struct net_device *, const struct net_device *,
                            int (*)(struct sk_buff *)) {
    g_calls.push_back({Prio, in_softirq(), irqs_disabled()});
    return NF_ACCEPT;
}

unsigned int verdict_hook(unsigned int, struct sk_buff **pskb, const struct net_device *, const struct net_device *,
                          int (*)(struct sk_buff *)) {
    // The pointer is kept for a theft alone. After NF_DROP the packet is freed by the caller, and
    // a saved pointer would dangle.
    if (g_verdict == NF_STOLEN) g_kept = *pskb;
    return g_verdict;
}

// Replaces the packet by a copy whose TTL is 7, as a module rewriting it would.
unsigned int replacing_hook(unsigned int, struct sk_buff **pskb, const struct net_device *, const struct net_device *,
                            int (*)(struct sk_buff *)) {
    // The copy comes first because it reads the original. If it fails, *pskb still names the
    // original, and NF_DROP leaves the freeing to the caller.
    struct sk_buff *copy = skb_copy(*pskb, GFP_ATOMIC);
    if (!copy) return NF_DROP;
    // After the swap nobody else knows the original, so the hook has to free it, or the live count
    // would stay one too high.
    kfree_skb(*pskb);
    copy->nh.iph->ttl = 7;
    *pskb = copy;
    return NF_ACCEPT;
}

// The initialiser is positional and follows the field order of nf_hook_ops: list links, function,
// owner, family, hook number, priority. Callers register the address of their own copy, so that
// copy has to stay in place until it is unregistered.
nf_hook_ops ops(nf_hookfn *fn, int hooknum, int priority) {
    return nf_hook_ops{{nullptr, nullptr}, fn, nullptr, PF_INET, hooknum, priority};
}

class KfNetRx : public KfNet {
protected:
    void SetUp() override {
        KfNet::SetUp();
        // Globals outlive a test, so verdicts and calls left by an earlier one have to go before
        // the next begins.
        g_calls.clear();
        g_verdict = NF_ACCEPT;
        g_kept = nullptr;
    }
};

// A frame mangled one way, and what the receive path makes of it.
struct RxCase {
    const char *name;
    // A lambda without captures converts to this plain function pointer, so a mangle can work on
    // nothing but the frame it is given.
    void (*mangle)(Bytes &frame);  // frame: Ethernet header, then IP
    int result;
    size_t delivered_len;           // 0: nothing delivered
};

// Redoes the IPv4 header checksum after a mangle. The field is zeroed first because the sum covers
// it, and the length comes from the IHL nibble: 0x45 gives 5 * 4 = 20 bytes, 0x44 gives 16. The
// result is stored high byte first.
void fix_ip_sum(Bytes &f) {
    f[14 + 10] = f[14 + 11] = 0;
    uint16_t s = tg_test::inet_checksum(&f[14], (f[14] & 0xf) * 4u);
    f[14 + 10] = uint8_t(s >> 8);
    f[14 + 11] = uint8_t(s);
}

TEST_F(KfNetRx, IpInputChecksAndTheLinkLayerDecideWhatIsDelivered) {
    const Bytes payload = tg_test::pattern(32, 1);
    // This is 20 + 8 + 32 = 60, the total length that a valid datagram carries at frame bytes 16
    // and 17.
    const size_t dgram = 20 + 8 + payload.size();
    // Several faults share KF_RX_BAD_HEADER, so the mangles of version, IHL and total length
    // repair the checksum; otherwise a wrong sum alone could explain the result. Raising the total
    // length to 61 leaves it one byte past the 60 that are there, and 19 is one short of the
    // smallest header. The checksum case flips a bit and repairs nothing.
    const RxCase cases[] = {
        {"valid", [](Bytes &) {}, KF_RX_DELIVERED, dgram},
        {"version 6", [](Bytes &f) { f[14] = 0x65; fix_ip_sum(f); }, KF_RX_BAD_HEADER, 0},
        {"IHL 4", [](Bytes &f) { f[14] = 0x44; fix_ip_sum(f); }, KF_RX_BAD_HEADER, 0},
        {"total length past the frame", [](Bytes &f) { f[14 + 3] += 1; fix_ip_sum(f); }, KF_RX_BAD_HEADER, 0},
        {"total length below the header", [](Bytes &f) { f[14 + 2] = 0; f[14 + 3] = 19; fix_ip_sum(f); },
         KF_RX_BAD_HEADER, 0},
        {"bad header checksum", [](Bytes &f) { f[14 + 10] ^= 0x01; }, KF_RX_BAD_HEADER, 0},
        {"trailing bytes trimmed", [](Bytes &f) { f.insert(f.end(), 10, 0xee); }, KF_RX_DELIVERED, dgram},
        {"another host's address", [](Bytes &f) { f[5] ^= 0x80; }, KF_RX_OTHERHOST, 0},
        {"eth0's second address", [](Bytes &f) { memcpy(&f[0], kRelayMac, 6); }, KF_RX_DELIVERED, dgram},
        {"broadcast", [](Bytes &f) { memset(&f[0], 0xff, 6); }, KF_RX_DELIVERED, dgram},
        {"multicast group", [](Bytes &f) {
             const uint8_t mc[6] = {0x01, 0x00, 0x5e, 0x14, 0x13, 0x32};
             memcpy(&f[0], mc, 6);
         }, KF_RX_DELIVERED, dgram},
        {"IPv6", [](Bytes &f) { f[12] = 0x86; f[13] = 0xdd; }, KF_RX_NOT_IP, 0},
        {"runt", [](Bytes &f) { f.resize(10); }, KF_RX_BAD_HEADER, 0},
    };
    for (const RxCase &c : cases) {
        // Without this, delivered() would also return the datagrams of the cases before.
        kf::net_clear_logs();
        Bytes f = to_board(payload);
        c.mangle(f);
        EXPECT_EQ(c.result, rx(eth0_, f)) << c.name;
        auto d = delivered();
        ASSERT_EQ(c.delivered_len ? 1u : 0u, d.size()) << c.name;
        // The guard also protects the slice: the runt is just 10 bytes long, so begin() + 14 would
        // lie past its end. For the frame with ten trailing bytes the slice stops at 60 bytes of
        // IP, which proves the trimming.
        if (c.delivered_len) {
            EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 14 + long(c.delivered_len)), d[0]) << c.name;
        }
        // Whether a frame is delivered or refused, the receive path must free its buffer, so the
        // live count returns to the fixture's baseline each time.
        EXPECT_EQ(skbs_, kf_skb_live()) << c.name;
    }
}

TEST_F(KfNetRx, APreparedBufferTakesTheFramesWay) {
    const Bytes good = to_board(tg_test::pattern(40, 3));
    Bytes bad = good;
    // One flipped bit in the header checksum is enough to send this frame down the refusal path.
    bad[14 + 10] ^= 1;
    struct Case { const Bytes *frame; int result; } cases[] = {{&good, KF_RX_DELIVERED}, {&bad, KF_RX_BAD_HEADER}};
    for (const Case &c : cases) {
        kf::net_clear_logs();
        struct sk_buff *skb = alloc_skb(unsigned(c.frame->size()) + 32, GFP_ATOMIC);
        ASSERT_NE(nullptr, skb);
        // With 18 bytes reserved and 14 of Ethernet header, the IP header starts 32 bytes into the
        // buffer, on a four-byte boundary.
        skb_reserve(skb, 18);
        memcpy(skb_put(skb, unsigned(c.frame->size())), c.frame->data(), c.frame->size());
        // The call takes over the buffer in both outcomes. The test does not free it, yet the live
        // count is back at its baseline afterwards.
        EXPECT_EQ(c.result, kf_net_rx_skb(eth0_, skb));
        auto d = delivered();
        ASSERT_EQ(c.result == KF_RX_DELIVERED ? 1u : 0u, d.size());
        if (!d.empty()) {
            EXPECT_EQ(Bytes(good.begin() + 14, good.end()), d[0]);
        }
        EXPECT_EQ(skbs_, kf_skb_live());
    }
}

TEST_F(KfNetRx, TheEmacDriverCountsFramesBytesAndWhatWentToIp) {
    Bytes ip = to_board(tg_test::pattern(10, 0));
    Bytes other = ip;
    // Flipping a bit in the last byte of the destination MAC addresses the frame to another host.
    other[5] ^= 0x80;
    Bytes arp = ip;
    // The EtherType changes from 0x0800 to 0x0806, which is ARP.
    arp[13] = 0x06;
    rx(eth0_, ip);
    rx(eth0_, other);
    rx(eth0_, arp);
    // The driver's private area is read as an array of 32-bit words indexed by the EMAC_STAT
    // constants. Frames and bytes count all three arrivals, while the IP word counts the first
    // alone.
    auto *w = static_cast<u32 *>(eth0_->priv);
    EXPECT_EQ(3u, w[EMAC_STAT_RX_PACKETS]);
    EXPECT_EQ(ip.size() * 3, w[EMAC_STAT_RX_BYTES]);
    EXPECT_EQ(1u, w[EMAC_STAT_RX_IP]);
    // get_stats reports the driver's words, as a module corrects them
    w[EMAC_STAT_RX_PACKETS] -= 1;
    // Lowering the word from 3 to 2 shows at once, so get_stats reads the words afresh instead of
    // keeping a tally of its own.
    EXPECT_EQ(2u, eth0_->get_stats(eth0_)->rx_packets);
    EXPECT_EQ(ip.size() * 3, eth0_->get_stats(eth0_)->rx_bytes);
    EXPECT_EQ(nullptr, lo_->priv);
}

TEST_F(KfNetRx, HooksRunByPriorityInTheirPathsContext) {
    // Registered as 10, -5, 0, so that the expected order -5, 0, 10 can come only from sorting by
    // priority and not from the order of registration.
    nf_hook_ops pre[] = {ops(recording_hook<10>, NF_IP_PRE_ROUTING, 10), ops(recording_hook<-5>, NF_IP_PRE_ROUTING, -5),
                         ops(recording_hook<0>, NF_IP_PRE_ROUTING, 0)};
    nf_hook_ops post = ops(recording_hook<100>, NF_IP_POST_ROUTING, 0);
    for (auto &o : pre) hook(&o);
    hook(&post);
    EXPECT_EQ(3, kf_nf_hooks(PF_INET, NF_IP_PRE_ROUTING));
    EXPECT_EQ(1, kf_nf_hooks(PF_INET, NF_IP_POST_ROUTING));
    ASSERT_EQ(KF_RX_DELIVERED, rx(eth0_, to_board({1, 2, 3})));
    // A complete frame, Ethernet header included, because the local output path is handed the link
    // header along with the packet.
    Bytes out = tg_test::ether(kPeerMac, kEth0Mac, ETH_P_IP, tg_test::udp4(kBoardIp, kPeerIp, 5004, 4000, {4}));
    ASSERT_EQ(KF_RX_DELIVERED, kf_net_local_out(eth0_, out.data(), out.size()));
    // Three PRE_ROUTING calls come from the received frame and one POST_ROUTING call from the sent
    // one, in that order.
    ASSERT_EQ(4u, g_calls.size());
    int order[] = {-5, 0, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], g_calls[i].priority);
        EXPECT_TRUE(g_calls[i].softirq) << "PRE_ROUTING runs in the receive softirq";
        EXPECT_FALSE(g_calls[i].masked);
    }
    EXPECT_EQ(100, g_calls[3].priority);
    EXPECT_FALSE(g_calls[3].softirq) << "POST_ROUTING runs in the sender's context";
    // what POST_ROUTING accepted went out with its own link header
    auto sent = kf::netdev_sent(eth0_);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(out, sent[0].bytes);
    // The frame reached the driver by way of the device queue and not by a direct call to
    // hard_start_xmit.
    EXPECT_FALSE(sent[0].direct);
}

TEST_F(KfNetRx, AReplacedPacketGoesOnInsteadOfTheOriginal) {
    // Priority -1 puts the replacement ahead of the recorder at 1, so the second hook runs after
    // the packet has been swapped.
    nf_hook_ops first = ops(replacing_hook, NF_IP_PRE_ROUTING, -1);
    nf_hook_ops second = ops(recording_hook<1>, NF_IP_PRE_ROUTING, 1);
    hook(&first);
    hook(&second);
    ASSERT_EQ(KF_RX_DELIVERED, rx(eth0_, to_board({9, 9})));
    auto d = delivered();
    ASSERT_EQ(1u, d.size());
    // Byte 8 of the IPv4 header is the TTL, so a 7 here means that the copy was delivered.
    EXPECT_EQ(7, d[0][8]);
    EXPECT_EQ(1u, g_calls.size());
}

TEST_F(KfNetRx, TheVerdictSaysWhoOwnsThePacket) {
    nf_hook_ops first = ops(verdict_hook, NF_IP_PRE_ROUTING, 0);
    nf_hook_ops later = ops(recording_hook<5>, NF_IP_PRE_ROUTING, 5);
    hook(&first);
    hook(&later);
    g_verdict = NF_DROP;  // the facade frees it
    EXPECT_EQ(KF_RX_DROPPED, rx(eth0_, to_board({1})));
    EXPECT_EQ(skbs_, kf_skb_live());
    g_verdict = NF_STOLEN;  // the hook keeps it
    EXPECT_EQ(KF_RX_STOLEN, rx(eth0_, to_board({1})));
    ASSERT_NE(nullptr, g_kept);
    // The stolen packet is still alive, one above the baseline, and freeing it is now the test's
    // duty.
    EXPECT_EQ(skbs_ + 1, kf_skb_live());
    kfree_skb(g_kept);
    EXPECT_TRUE(g_calls.empty()) << "no hook runs after a drop or a theft";
    EXPECT_TRUE(delivered().empty());
    // Had the facade also freed the stolen packet, the kfree_skb above would have been a second
    // free and counted here.
    EXPECT_EQ(0, kf_memory_errors());
}

// Sends what it receives for port 7 back through lo, to port 8.
unsigned int lo_echo_hook(unsigned int, struct sk_buff **pskb, const struct net_device *in, const struct net_device *,
                          int (*)(struct sk_buff *)) {
    struct sk_buff *skb = *pskb;
    // This check ends the echo. The copy carries port 8, so when it comes in through lo the same
    // hook accepts it without sending another.
    if (ntohs(reinterpret_cast<udphdr *>(skb->h.raw)->dest) != 7) return NF_ACCEPT;
    // The 32 bytes of new headroom make room for the Ethernet header that hard_header pushes
    // below.
    struct sk_buff *copy = skb_copy_expand(skb, 32, 0, GFP_ATOMIC);
    reinterpret_cast<udphdr *>(copy->h.raw)->dest = htons(8);
    net_device *lo = kf_netdev_find("lo");
    copy->dev = lo;
    lo->hard_header(copy, lo, ETH_P_IP, nullptr, nullptr, copy->len);
    // The first field holds whether the packet came in on lo here, not a priority.
    g_calls.push_back({in == lo, in_softirq(), 0});
    // The copy is handed over while the original is still inside its receive pass. Accepting the
    // original afterwards lets both be delivered.
    dev_queue_xmit(copy);
    return NF_ACCEPT;
}

TEST_F(KfNetRx, WhatLoSendsComesInAfterTheCurrentPass) {
    nf_hook_ops echo = ops(lo_echo_hook, NF_IP_PRE_ROUTING, 0);
    hook(&echo);
    ASSERT_EQ(KF_RX_DELIVERED, rx(eth0_, to_board({1, 2}, 7)));
    auto d = kf::net_delivered();
    ASSERT_EQ(2u, d.size()) << "the original, then the looped copy";
    EXPECT_EQ("eth0", d[0].dev);
    EXPECT_EQ("lo", d[1].dev);
    // The UDP destination port follows 20 bytes of IP header and 2 of source port, at bytes 22 and
    // 23. The low byte shows the 8 that the hook wrote.
    EXPECT_EQ(8, d[1].packet[23]);
    // A count of one shows that the looped copy was not echoed again.
    EXPECT_EQ(1u, kf_netdev_tx_frames(lo_));
    // a packet sent on lo from process context comes in when that call ends
    kf::net_clear_logs();
    const uint8_t none[6] = {};  // lo's link address
    Bytes f = tg_test::ether(none, none, ETH_P_IP, tg_test::udp4(kBoardIp, kBoardIp, 1, 9, {5}));
    ASSERT_EQ(KF_RX_DELIVERED, kf_net_local_out(lo_, f.data(), f.size()));
    d = kf::net_delivered();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ("lo", d[0].dev);
    // The echo's frame had gone out on lo before, so a count of one also relies on the logs having
    // been cleared above.
    EXPECT_EQ(1u, kf::netdev_sent(lo_).size());
}

TEST_F(KfNetRx, ABusyDriverKeepsTheQueueAndADirectCallIsLoggedAsSuch) {
    Bytes f = tg_test::ether(kPeerMac, kEth0Mac, ETH_P_IP, tg_test::udp4(kBoardIp, kPeerIp, 1, 2, {3}));
    // Builds a fresh buffer per call, since a transmit that succeeds takes the buffer with it. The
    // data begins at the Ethernet header, as the driver expects.
    auto frame_skb = [&] {
        struct sk_buff *skb = alloc_skb(f.size() + 16, GFP_ATOMIC);
        skb_reserve(skb, 16);
        memcpy(skb_put(skb, f.size()), f.data(), f.size());
        skb->dev = eth0_;
        return skb;
    };
    kf_netdev_set_busy(eth0_, 1);
    // Success means that the frame was accepted into the queue. With the driver busy nothing has
    // been sent yet.
    EXPECT_EQ(NET_XMIT_SUCCESS, dev_queue_xmit(frame_skb()));
    EXPECT_EQ(NET_XMIT_SUCCESS, dev_queue_xmit(frame_skb()));
    EXPECT_EQ(2u, kf_netdev_queued(eth0_));
    struct sk_buff *direct = frame_skb();
    EXPECT_EQ(NETDEV_TX_BUSY, eth0_->hard_start_xmit(direct, eth0_));
    kfree_skb(direct);  // a busy driver did not take it
    EXPECT_EQ(0u, kf_netdev_tx_frames(eth0_));
    // Clearing the busy state drains the queue within this call. The two waiting frames go out
    // first, ahead of the direct one below.
    kf_netdev_set_busy(eth0_, 0);
    EXPECT_EQ(0u, kf_netdev_queued(eth0_));
    // Calling the driver's own entry point bypasses the queue, which is what the log marks as
    // direct.
    EXPECT_EQ(NETDEV_TX_OK, eth0_->hard_start_xmit(frame_skb(), eth0_));
    auto sent = kf::netdev_sent(eth0_);
    ASSERT_EQ(3u, sent.size());
    EXPECT_FALSE(sent[0].direct);
    EXPECT_FALSE(sent[1].direct);
    EXPECT_TRUE(sent[2].direct);
    EXPECT_EQ(f, sent[2].bytes);
}

TEST_F(KfNetRx, TheFirstPrivateRequestAnswersWhetherFrameRoomIsKept) {
    struct ifreq ifr = {};
    // The answer is 1 until the test sets another. It comes back as the return value, and the
    // ifreq is passed in empty.
    EXPECT_EQ(1, eth0_->do_ioctl(eth0_, &ifr, SIOCDEVPRIVATE));
    kf_netdev_set_priv_answer(eth0_, 0);
    EXPECT_EQ(0, eth0_->do_ioctl(eth0_, &ifr, SIOCDEVPRIVATE));
    // One private request is known, and the next number up is refused.
    EXPECT_EQ(-EOPNOTSUPP, eth0_->do_ioctl(eth0_, &ifr, SIOCDEVPRIVATE + 1));
    EXPECT_EQ(nullptr, lo_->do_ioctl);
    EXPECT_EQ(16436u, lo_->mtu);
    EXPECT_EQ(1500u, eth1_->mtu);
    EXPECT_EQ(0, memcmp(kEth1Mac, eth1_->dev_addr, 6));
}

// ---- references, as a module takes them ----
int refmod_init() {
    // The returned pointer is dropped on purpose: this reference to eth1 is the one that is never
    // given back.
    dev_get_by_name("eth1");
    // For eth0 the count goes up by the lookup and the hold and down by the put, so one reference
    // remains for refmod_exit to return.
    struct net_device *d = dev_get_by_name("eth0");
    dev_hold(d);
    dev_put(d);
    // No device is called eth9, so the lookup yields null and takes no reference, and the load
    // succeeds.
    return dev_get_by_name("eth9") ? -EINVAL : 0;
}
void refmod_exit() { dev_put(kf_netdev_find("eth0")); }

TEST_F(KfNetRx, AReferenceKeptAtUnloadIsALeak) {
    ASSERT_EQ(0, kf_module_load("refmod", refmod_init, refmod_exit));
    EXPECT_EQ(1, kf_netdev_refs(eth0_));
    EXPECT_EQ(1, kf_netdev_refs(eth1_));
    // Unloading returns the number of leaks found. The exit function gives eth0 back, so eth1
    // alone is counted.
    EXPECT_EQ(1, kf_module_unload("refmod"));
    EXPECT_EQ(1, kf_leaks());
    // Unloading also clears the leaked reference, so the device does not stay held by a module
    // that is gone.
    EXPECT_EQ(0, kf_netdev_refs(eth1_));
    auto lines = kf_printk_lines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "unload: 1 reference(s) to eth1 not given back"));
    // A put with nothing held is recorded as a violation, and those are counted apart from leaks.
    dev_put(eth0_);  // none held
    EXPECT_EQ(1, kf_lock_violations());
    kf_checks_reset();
}

TEST_F(KfNetRx, RegistrationFailsWhenToldAndUnregistrationWaitsForARunningHook) {
    nf_hook_ops a = ops(recording_hook<1>, NF_IP_PRE_ROUTING, 0);
    nf_hook_ops b = ops(recording_hook<2>, NF_IP_POST_ROUTING, 0);
    // The count includes successful calls: a is the first and goes through, b is the second and
    // gets -ENOMEM. A refused hook is not linked in, so a alone is unregistered.
    kf_nf_register_fail_nth(2);
    EXPECT_EQ(0, nf_register_hook(&a));
    EXPECT_EQ(-ENOMEM, nf_register_hook(&b));
    EXPECT_EQ(0, kf_nf_hooks(PF_INET, NF_IP_POST_ROUTING));
    nf_unregister_hook(&a);
    EXPECT_EQ(0, kf_nf_hooks(PF_INET, NF_IP_PRE_ROUTING));
}

// The receiving thread and the test signal each other through these flags. They are atomic because
// both sides poll them without a lock.
std::atomic<bool> g_entered{false}, g_release{false};
unsigned int blocking_hook(unsigned int, struct sk_buff **, const struct net_device *, const struct net_device *,
                           int (*)(struct sk_buff *)) {
    g_entered = true;
    while (!g_release) std::this_thread::yield();
    return NF_ACCEPT;
}

TEST_F(KfNetRx, UnregisteringWaitsUntilNoCallOfTheHookRuns) {
    // The flags are cleared before the hook is registered. A leftover true in g_release would let
    // the hook return at once and leave nothing to wait for.
    g_entered = false;
    g_release = false;
    nf_hook_ops o = ops(blocking_hook, NF_IP_PRE_ROUTING, 0);
    ASSERT_EQ(0, nf_register_hook(&o));
    // The receive call blocks inside the hook, so it needs a thread of its own. The test goes on
    // once g_entered shows that the hook is really running.
    std::thread receiver([&] { rx(eth0_, to_board({1})); });
    while (!g_entered) std::this_thread::yield();
    std::atomic<bool> gone{false};
    std::thread unregister([&] {
        nf_unregister_hook(&o);
        gone = true;
    });
    // Gives a wrong early return time to show itself. A correct run cannot fail here, because gone
    // is set after nf_unregister_hook returns, and the hook is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gone) << "unregistered while its call was running";
    // The release has to come before the joins: the receiver waits for it, and the unregistering
    // thread waits for the receiver.
    g_release = true;
    receiver.join();
    unregister.join();
    EXPECT_TRUE(gone);
}

// ---- the fixed I/O mapping ----
struct Regs : kf::RegWindow {
    // One register answers with a recognisable value and the others read as 0, so the test can
    // tell that the offset reached the model.
    uint32_t read(uint32_t off, unsigned) override { return off == EMAC_ARCCTRL ? 0x12345678u : 0; }
    void write(uint32_t, unsigned, uint32_t) override {}
};

TEST_F(KfNetRx, IoAddressReachesTheRegisterModel) {
    Regs regs;
    // The window refers to a local object, so it is unregistered at the end, before regs goes out
    // of scope.
    ASSERT_EQ(0, kf_register_window(EMAC_BASE_PHYS, 0x1000, &regs));
    unsigned long a = IO_ADDRESS(EMAC_BASE_PHYS);
    EXPECT_EQ(a, IO_ADDRESS(EMAC_BASE_PHYS)) << "one fixed mapping";
    EXPECT_EQ(0x12345678u, readl(reinterpret_cast<void *>(a + EMAC_ARCCTRL)));
    // Adding the offset before or after the mapping gives the same address, so a driver may map
    // the base once and index from it.
    EXPECT_EQ(a + EMAC_ARCCTRL, IO_ADDRESS(EMAC_BASE_PHYS + EMAC_ARCCTRL));
    kf_unregister_window(EMAC_BASE_PHYS);
}

}  // namespace
