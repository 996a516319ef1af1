// Nodes that loop back into the board: straight to another head, to a
// missing one, and loops that would never end.
#include <tuple>

#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 4;

class RelayLoop : public RelayPath {
protected:
    // A node on eth0 whose two addresses share the own ip: a local loop.
    int loop_node(int fd, uint16_t first_port, uint16_t second_port) {
        return node(fd, kOwnIp, first_port, kOwnIp, second_port, NODE_DEV_ETH0);
    }
    struct if_node *node_of(int fd, uint16_t second_port) { return if_node_by_second(head(fd), kOwnIp, second_port); }
};

TEST_F(RelayLoop, LocalLoopGoesStraightToTheOtherHeadsNodes) {
    // the DSP's stream of port 4 looped to port 6's own head, whose
    // receive leg goes to the DSP again
    ASSERT_EQ(0, loop_node(dsp_fd(kP, 0, false), own_port(5, 0, false), own_port(6, 0, false)));
    ASSERT_EQ(0, rx_leg(6, 0, false));
    const Bytes payload = rtp(0x4444);
    EXPECT_EQ(KF_RX_DROPPED, rx(from_dsp(kP, 0, false, payload)));
    EXPECT_TRUE(sent(eth0_).empty()) << "nothing on the wire towards the far end";
    auto out = sent(eth1_);
    ASSERT_EQ(1u, out.size());
    Frame f = parse(out[0]);
    EXPECT_EQ(kRelayIp, f.saddr);
    EXPECT_EQ(dsp_port(6, 0, false), f.sport);
    EXPECT_EQ(own_port(6, 0, false), f.dport);
    EXPECT_EQ(payload, f.payload);
    EXPECT_EQ(1u, stat(kOwnIp, own_port(6, 0, false)).rx) << "rx on the head looped to";
    EXPECT_EQ(1u, stat(kOwnIp, own_port(5, 0, false)).tx) << "tx on the head of the first address";
    EXPECT_EQ(1u, stat(kRelayIp, dsp_port(6, 0, false)).tx);
    EXPECT_EQ(1u, node_of(dsp_fd(kP, 0, false), own_port(6, 0, false))->sent);
}

TEST_F(RelayLoop, ALoopToNoHeadSendsNothing) {
    // the multicast relay forwards through every node, a loop too
    ASSERT_EQ(0, add_mc(900, kGroup, 6000));
    ASSERT_EQ(0, loop_node(900, 8990, 8991));   // outside the ranges: no head
    const Bytes in = tg_test::ether(kEth0Mac, kPeerMac, 0x0800, tg_test::udp4(kFarIp, kGroup, 4000, 6000, rtp(1)));
    EXPECT_EQ(KF_RX_DELIVERED, rx(in));
    EXPECT_TRUE(sent(eth0_).empty());
    EXPECT_EQ(1u, node_of(900, 8991)->failed);
    struct sk_buff *skb = alloc_skb(200, GFP_ATOMIC);
    Bytes ip(in.begin() + 14, in.end());
    memcpy(skb_put(skb, unsigned(ip.size())), ip.data(), ip.size());
    skb->nh.raw = skb->data;
    EXPECT_EQ(-100, if_forward_packet(IF_FWD_UC, skb, node_of(900, 8991), head(900)));
    kfree_skb(skb);
}

TEST_F(RelayLoop, LoopsEndAtTheThirdNesting) {
    const int h1 = own_fd(7, 0, false), h2 = own_fd(8, 0, false);
    const uint16_t p1 = own_port(7, 0, false), p2 = own_port(8, 0, false);
    struct Case {
        const char *name;
        std::vector<std::tuple<int, uint16_t, uint16_t>> nodes;   // (head, first port, port looped to)
        uint32_t rx1, rx2;
    } cases[] = {
        {"a node looping into its own head", {{h1, p1, p1}}, 4, 0},
        {"two heads looping into each other", {{h1, p1, p2}, {h2, p2, p1}}, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        program();
        for (auto &[fd, first, to] : c.nodes) ASSERT_EQ(0, loop_node(fd, first, to));
        clear_logs();
        EXPECT_EQ(KF_RX_DROPPED, rx(from_far(7, 0, false, rtp(1))));
        EXPECT_TRUE(sent(eth0_).empty());
        EXPECT_TRUE(sent(eth1_).empty());
        EXPECT_EQ(c.rx1, stat(kOwnIp, p1).rx);
        EXPECT_EQ(c.rx2, stat(kOwnIp, p2).rx);
        EXPECT_EQ(1u, stat(kOwnIp, p1).drop) << "nothing was forwarded";
        struct if_node *first = node_of(h1, std::get<2>(c.nodes[0]));
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(0u, first->sent);
        EXPECT_GE(first->failed, 1u);
    }
}

}  // namespace
}  // namespace relay_test
