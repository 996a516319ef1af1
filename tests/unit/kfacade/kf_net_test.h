#ifndef TESTS_UNIT_KFACADE_KF_NET_TEST_H
#define TESTS_UNIT_KFACADE_KF_NET_TEST_H
// The facade's networking as module code sees it: eth0 (with a second
// address of its own), eth1 and lo, every frame they send logged, and
// hooks the tests register as a module would.
#include "tests/unit/kfacade/kf_test.h"

#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include <net/route.h>
#include <asm/arch/emac.h>
#include <asm/byteorder.h>
#undef min
#undef max
#undef current

#include "platform/kernel/kf_net.h"
#include "tests/support/net_frames.h"

using tg_test::Bytes;

constexpr uint8_t kEth0Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x64};
constexpr uint8_t kEth1Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65};
constexpr uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
constexpr uint8_t kPeerMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
constexpr uint32_t kBoardIp = tg_test::ip4(192, 0, 2, 10);
constexpr uint32_t kPeerIp = tg_test::ip4(192, 0, 2, 20);

// What the defragmenting hook saw of each datagram it completed.
struct Whole {
    unsigned len, data_len, frags;
    bool copy_linear;   // a copy of it joined the fragment list into one buffer
};
inline std::vector<Whole> g_whole;

// Reassembles fragments before anything else, as the relay's hook does.
inline unsigned int defrag_hook(unsigned int, struct sk_buff **pskb, const struct net_device *,
                                const struct net_device *, int (*)(struct sk_buff *)) {
    struct sk_buff *skb = *pskb;
    if (!(skb->nh.iph->frag_off & htons(IP_MF | IP_OFFSET))) return NF_ACCEPT;
    struct sk_buff *whole = ip_defrag(skb, IP_DEFRAG_CONNTRACK_IN);
    if (!whole) return NF_STOLEN;
    Whole w{whole->len, whole->data_len, 0, false};
    for (struct sk_buff *f = skb_shinfo(whole)->frag_list; f; f = f->next) ++w.frags;
    std::vector<uint8_t> joined(whole->len);
    skb_copy_bits(whole, 0, joined.data(), int(whole->len));
    struct sk_buff *copy = skb_copy(whole, GFP_ATOMIC);
    w.copy_linear = copy && copy->data_len == 0 && copy->len == whole->len &&
                    memcmp(copy->data, joined.data(), joined.size()) == 0;
    kfree_skb(copy);
    g_whole.push_back(w);
    *pskb = whole;
    return NF_ACCEPT;
}
inline nf_hook_ops defrag_ops = {{nullptr, nullptr}, defrag_hook, nullptr, PF_INET, NF_IP_PRE_ROUTING, NF_IP_PRI_FILTER};

class KfNet : public Kf {
protected:
    void SetUp() override {
        Kf::SetUp();
        kf_net_reset();
        skbs_ = kf_skb_live();
        kf_netdev_config c0{"eth0", 0, {}, 0, 1, nullptr};
        memcpy(c0.mac, kEth0Mac, 6);
        kf_netdev_config c1{"eth1", 0, {}, 0, 1, nullptr};
        memcpy(c1.mac, kEth1Mac, 6);
        kf_netdev_config lo{"lo", 1, {}, 0, 1, nullptr};
        eth0_ = kf_netdev_add(&c0);
        eth1_ = kf_netdev_add(&c1);
        lo_ = kf_netdev_add(&lo);
        ASSERT_NE(nullptr, eth0_);
        ASSERT_NE(nullptr, eth1_);
        ASSERT_NE(nullptr, lo_);
        ASSERT_EQ(0, kf_netdev_add_mac(eth0_, kRelayMac));
    }
    void TearDown() override {
        for (nf_hook_ops *ops : hooks_) nf_unregister_hook(ops);
        kf_net_reset();
        EXPECT_EQ(skbs_, kf_skb_live()) << "socket buffers left behind";
        Kf::TearDown();
    }
    void hook(nf_hook_ops *ops) {
        ASSERT_EQ(0, nf_register_hook(ops));
        hooks_.push_back(ops);
    }
    // A UDP datagram from the peer to the board on eth0.
    static Bytes to_board(const Bytes &payload, uint16_t dport = 5004, uint16_t id = 1) {
        return tg_test::ether(kEth0Mac, kPeerMac, ETH_P_IP, tg_test::udp4(kPeerIp, kBoardIp, 4000, dport, payload, id));
    }
    int rx(net_device *dev, const Bytes &frame) { return kf_net_rx(dev, frame.data(), frame.size()); }
    static std::vector<Bytes> delivered() {
        std::vector<Bytes> out;
        for (auto &d : kf::net_delivered()) out.push_back(d.packet);
        return out;
    }

    net_device *eth0_ = nullptr, *eth1_ = nullptr, *lo_ = nullptr;
    size_t skbs_ = 0;
    std::vector<nf_hook_ops *> hooks_;
};

#endif
