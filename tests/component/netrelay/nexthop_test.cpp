// The next hop of a node on eth0 that has no MAC: the route's cached
// header, the neighbour layer or nothing; and a caller with interrupts
// masked, as the proxies send.
#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 9, kI = 1;
constexpr uint32_t kGateway = tg_test::ip4(192, 0, 2, 1);
constexpr uint8_t kGatewayMac[6] = {0x02, 0x99, 0x00, 0x00, 0x00, 0x01};

class RelayNextHop : public RelayPath {
protected:
    void SetUp() override {
        RelayPath::SetUp();
        ASSERT_EQ(0, tx_leg(kP, kI, false, kFarIp, kFarPort, 0xb8, 0x80, 0, 0));   // no MAC
    }
    struct if_node *leg() {
        return if_node_by_second(head_at(kRelayIp, dsp_port(kP, kI, false)), kFarIp, kFarPort);
    }
    int send_one(uint16_t seq) { return rx(from_dsp(kP, kI, false, rtp(1, seq))); }
};

TEST_F(RelayNextHop, ARoutesCachedHeaderGivesTheMacToCopyAndNode) {
    ASSERT_EQ(0, kf_route_add(0, 0, kGateway, eth0_));
    ASSERT_EQ(0, kf_neigh_set(kGateway, KF_NEIGH_RESOLVED, kGatewayMac));
    send_one(1);
    send_one(2);
    auto out = sent(eth0_);
    ASSERT_EQ(2u, out.size());
    for (auto &o : out) EXPECT_EQ(mac(kGatewayMac), parse(o).dst);
    ASSERT_NE(nullptr, leg());
    EXPECT_EQ(6, leg()->second.mac_len);
    EXPECT_EQ(0, memcmp(leg()->second.mac, kGatewayMac, 6));
    EXPECT_EQ(1u, kf_route_lookups()) << "the node keeps the MAC: no second lookup";
    EXPECT_EQ(2u, leg()->sent);
}

TEST_F(RelayNextHop, AnIncompleteNeighbourSendsOnceResolved) {
    ASSERT_EQ(0, kf_route_add(0, 0, kGateway, eth0_));
    ASSERT_EQ(0, kf_neigh_set(kGateway, KF_NEIGH_INCOMPLETE, nullptr));
    send_one(1);
    EXPECT_TRUE(sent(eth0_).empty());
    EXPECT_EQ(1u, kf_neigh_held(kGateway));
    EXPECT_EQ(1u, leg()->sent) << "handed to the neighbour layer";
    ASSERT_EQ(0, kf_neigh_resolve(kGateway, kGatewayMac));
    auto out = sent(eth0_);
    ASSERT_EQ(1u, out.size());
    Frame f = parse(out[0]);
    EXPECT_EQ(mac(kGatewayMac), f.dst);
    EXPECT_EQ(kFarIp, f.daddr);
    EXPECT_TRUE(f.udp_sum_ok);
    EXPECT_EQ(0, leg()->second.mac_len) << "only a cached header teaches the node";
}

TEST_F(RelayNextHop, NoRouteDropsTheCopyAndCountsAFailure) {
    send_one(1);
    EXPECT_TRUE(sent(eth0_).empty());
    EXPECT_EQ(1u, leg()->failed);
    EXPECT_EQ(0u, leg()->sent);
    ioc_relay_counters s = stat(kRelayIp, dsp_port(kP, kI, false));
    EXPECT_EQ(1u, s.rx);
    EXPECT_EQ(1u, s.drop) << "no node took the packet";
    EXPECT_EQ(0u, stat(kOwnIp, own_port(kP, kI, false)).tx);
}

// ---- a masked caller ----

TEST_F(RelayNextHop, AMaskedCallerSendsStraightToTheDriverOrThroughTheTasklet) {
    ASSERT_EQ(0, kf_route_add(0, 0, kGateway, eth0_));
    ASSERT_EQ(0, kf_neigh_set(kGateway, KF_NEIGH_RESOLVED, kGatewayMac));
    const Bytes in = from_far(kP, kI, false, tg_test::pattern(40, 1));

    // with its MAC: the driver's transmit, not the queue
    struct if_node with_mac = transient_node(kFarIp, 5060);
    EXPECT_EQ(0, masked_send(in, &with_mac));
    auto log = kf::netdev_sent(eth0_);
    ASSERT_EQ(1u, log.size());
    EXPECT_TRUE(log[0].direct);
    EXPECT_EQ(mac(kPeerMac), parse(log[0].bytes).dst);

    // a busy driver: the copy is freed, not sent
    clear_logs();
    kf_netdev_set_busy(eth0_, 1);
    size_t skbs = kf_skb_live();
    EXPECT_EQ(-3, masked_send(in, &with_mac));
    EXPECT_EQ(skbs, kf_skb_live());
    kf_netdev_set_busy(eth0_, 0);
    EXPECT_TRUE(sent(eth0_).empty());
    EXPECT_EQ(0u, kf_netdev_queued(eth0_));

    // without a MAC: resolved and sent by the tasklet once unmasked
    struct if_node no_mac = transient_node(kFarIp, 5060, 0);
    EXPECT_EQ(0, masked_send(in, &no_mac));
    log = kf::netdev_sent(eth0_);
    ASSERT_EQ(1u, log.size());
    EXPECT_FALSE(log[0].direct);
    EXPECT_EQ(mac(kGatewayMac), parse(log[0].bytes).dst);
    EXPECT_EQ(0, no_mac.second.mac_len) << "the caller's node learns nothing";
    EXPECT_EQ(0, kf_lock_violations());
}

}  // namespace
}  // namespace relay_test
