// Output routes and neighbours, and the calls a kernel refuses with
// interrupts masked.
#include "tests/unit/kfacade/kf_net_test.h"

namespace {

constexpr uint32_t kGateway = tg_test::ip4(192, 0, 2, 1);
constexpr uint32_t kFar = tg_test::ip4(198, 51, 100, 7);
constexpr uint8_t kGatewayMac[6] = {0x02, 0x99, 0x00, 0x00, 0x00, 0x01};

class KfRoute : public KfNet {
protected:
    // The route calls take addresses in host order, while the flow key and rt_gateway are in
    // network order, hence the htonl calls in lookup and in the checks.
    void SetUp() override {
        KfNet::SetUp();
        ASSERT_EQ(0, kf_route_add(tg_test::ip4(192, 0, 2, 0), 0xffffff00u, 0, eth0_));
        // A mask of 0 matches any destination with the shortest possible prefix, so it is used
        // where the /24 does not match.
        ASSERT_EQ(0, kf_route_add(0, 0, kGateway, eth0_));
    }
    // Hands the caller a route with one reference taken, to be given back with ip_rt_put. The
    // result code goes out through rc, and the route stays null if the lookup sets none.
    static struct rtable *lookup(uint32_t dst, int *rc, uint8_t tos = 0) {
        struct flowi fl = {};
        fl.fl4_dst = htonl(dst);
        fl.fl4_tos = tos;
        struct rtable *rt = nullptr;
        *rc = ip_route_output_key(&rt, &fl);
        return rt;
    }
    // A UDP datagram from the board, data at its IP header, bound to rt.
    struct sk_buff *packet(struct rtable *rt, uint32_t dst, uint8_t tag) {
        Bytes ip = tg_test::udp4(kBoardIp, dst, 5004, 4000, {tag});
        struct sk_buff *skb = alloc_skb(unsigned(ip.size()) + 32, GFP_ATOMIC);
        // The 32 spare bytes in front leave room for the 14-byte Ethernet header that is pushed
        // later.
        skb_reserve(skb, 32);
        memcpy(skb_put(skb, unsigned(ip.size())), ip.data(), ip.size());
        skb->nh.raw = skb->data;
        skb->protocol = htons(ETH_P_IP);
        skb->dev = rt->u.dst.dev;
        // The packet gets a reference of its own, so the test's ip_rt_put gives back just the one
        // that came from the lookup.
        skb->dst = dst_clone(&rt->u.dst);
        return skb;
    }
    // What eth0 sent: the destination MACs and the tags.
    std::vector<std::pair<std::vector<uint8_t>, uint8_t>> sent() {
        std::vector<std::pair<std::vector<uint8_t>, uint8_t>> out;
        // The payload is a single byte at the end of the datagram, so the frame's last byte is the
        // tag. This holds as long as nothing pads the 14 + 20 + 8 + 1 = 43 bytes.
        for (auto &f : kf::netdev_sent(eth0_)) out.push_back({{f.bytes.begin(), f.bytes.begin() + 6}, f.bytes.back()});
        return out;
    }
};

// Built on KfNet rather than KfRoute, so neither of the two routes has been added.
TEST_F(KfNet, WithoutARouteTheLookupFails) {
    struct flowi fl = {};
    fl.fl4_dst = htonl(kFar);
    struct rtable *rt = nullptr;
    EXPECT_EQ(-ENETUNREACH, ip_route_output_key(&rt, &fl));
    EXPECT_EQ(nullptr, rt);
}

TEST_F(KfRoute, LongestPrefixWinsAndTheNextHopIsTheGatewayOrTheDestination) {
    int rc;
    struct rtable *rt = lookup(kFar, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(htonl(kGateway), rt->rt_gateway);
    EXPECT_EQ(eth0_, rt->u.dst.dev);
    // The count covers holders of the route and not its place in the table: one after the lookup,
    // none after the put.
    EXPECT_EQ(1, atomic_read(&rt->u.dst.__refcnt));
    ip_rt_put(rt);
    EXPECT_EQ(0, atomic_read(&rt->u.dst.__refcnt));
    rt = lookup(kPeerIp, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(htonl(kPeerIp), rt->rt_gateway) << "on the link";
    EXPECT_EQ(nullptr, rt->u.dst.neighbour) << "no neighbour known: absent";
    EXPECT_EQ(nullptr, rt->u.dst.hh);
    ip_rt_put(rt);
}

TEST_F(KfRoute, AResolvedNeighbourGivesTheCachedHeaderAndSendsAtOnce) {
    ASSERT_EQ(0, kf_neigh_set(kGateway, KF_NEIGH_RESOLVED, kGatewayMac));
    int rc;
    struct rtable *rt = lookup(kFar, &rc, 0x10);
    ASSERT_EQ(0, rc);
    ASSERT_NE(nullptr, rt->u.dst.hh);
    ASSERT_NE(nullptr, rt->u.dst.neighbour);
    struct hh_cache *hh = rt->u.dst.hh;
    EXPECT_EQ(ETH_HLEN, hh->hh_len);
    // The cached header is right-aligned in its 16-byte slot. With 14 bytes of header the data
    // begins at offset 2.
    const uint8_t *h = reinterpret_cast<const uint8_t *>(hh->hh_data) + HH_DATA_OFF(ETH_HLEN);
    EXPECT_EQ(2, HH_DATA_OFF(ETH_HLEN));
    EXPECT_EQ(0, memcmp(h, kGatewayMac, 6));
    EXPECT_EQ(0, memcmp(h + 6, kEth0Mac, 6));
    // Bytes 12 and 13 hold the EtherType in network order, 0x0800 for IPv4.
    EXPECT_EQ(0x08, h[12]);
    EXPECT_EQ(0x00, h[13]);
    // The neighbour belongs to the next hop, so the frame must carry the gateway's MAC although
    // the IP destination is kFar.
    EXPECT_EQ(0, rt->u.dst.neighbour->output(packet(rt, kFar, 1)));
    ip_rt_put(rt);
    auto s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(std::vector<uint8_t>(kGatewayMac, kGatewayMac + 6), s[0].first);
}

TEST_F(KfRoute, AnIncompleteNeighbourHoldsThreeFramesUntilResolvedOrFailed) {
    ASSERT_EQ(0, kf_neigh_set(kPeerIp, KF_NEIGH_INCOMPLETE, nullptr));
    int rc;
    struct rtable *rt = lookup(kPeerIp, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(nullptr, rt->u.dst.hh);
    ASSERT_NE(nullptr, rt->u.dst.neighbour);
    // Three frames fit in the hold queue. Tag 4 pushes out tag 1, which leaves 2, 3 and 4, and
    // output still returns 0 for each.
    for (uint8_t tag = 1; tag <= 4; ++tag) EXPECT_EQ(0, rt->u.dst.neighbour->output(packet(rt, kPeerIp, tag)));
    EXPECT_EQ(3u, kf_neigh_held(kPeerIp)) << "the oldest went when the fourth came";
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(0, kf_neigh_resolve(kPeerIp, kPeerMac));
    auto s = sent();
    ASSERT_EQ(3u, s.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::vector<uint8_t>(kPeerMac, kPeerMac + 6), s[i].first);
        // The held frames go out oldest first, so index 0 carries tag 2 and index 2 carries tag 4.
        EXPECT_EQ(i + 2, s[i].second);
    }
    EXPECT_EQ(-ENOENT, kf_neigh_resolve(kPeerIp, kPeerMac)) << "resolved already";
    ip_rt_put(rt);

    ASSERT_EQ(0, kf_neigh_set(kPeerIp + 1, KF_NEIGH_INCOMPLETE, nullptr));
    rt = lookup(kPeerIp + 1, &rc);
    rt->u.dst.neighbour->output(packet(rt, kPeerIp + 1, 9));
    // Failing the neighbour discards what it held. The count of sent frames therefore stays at the
    // three from the first half.
    EXPECT_EQ(0, kf_neigh_fail(kPeerIp + 1));
    EXPECT_EQ(0u, kf_neigh_held(kPeerIp + 1));
    EXPECT_EQ(3u, sent().size());
    ip_rt_put(rt);
}

TEST_F(KfRoute, MaskedCallsThatWouldSleepOrRecurseAreRecorded) {
    ASSERT_EQ(0, kf_neigh_set(kGateway, KF_NEIGH_RESOLVED, kGatewayMac));
    int rc;
    struct rtable *rt = lookup(kFar, &rc);
    struct sk_buff *a = packet(rt, kFar, 1);
    struct sk_buff *b = packet(rt, kFar, 2);
    // dev_queue_xmit expects a finished frame, so b gets its link header here. Packet a does
    // without one, because the neighbour's output adds it.
    eth0_->hard_header(b, eth0_, ETH_P_IP, const_cast<uint8_t *>(kGatewayMac), nullptr, b->len);
    unsigned long flags;
    local_irq_save(flags);
    struct rtable *again = lookup(kFar, &rc);
    rt->u.dst.neighbour->output(a);
    dev_queue_xmit(b);
    // Four violations are due by now: one for the lookup, two for the neighbour output with its
    // nested transmit, and one for the direct dev_queue_xmit.
    local_irq_restore(flags);
    // the neighbour output queues on the device: its dev_queue_xmit warns too
    EXPECT_EQ(4, kf_lock_violations());
    auto lines = kf_printk_lines();
    for (const char *what : {"route lookup with interrupts masked", "neighbour output with interrupts masked",
                             "dev_queue_xmit with interrupts masked"})
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), std::string("BUG: ") + what)) << what;
    ip_rt_put(again);
    ip_rt_put(rt);
    // The violations were provoked on purpose, so the records are cleared once they have been
    // checked.
    kf_checks_reset();
}

}  // namespace
