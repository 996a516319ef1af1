// ip_defrag, called from a PRE_ROUTING hook as the relay calls it.
#include "tests/unit/kfacade/kf_net_test.h"

namespace {

// Each test sends fragments through the defragmenting hook registered in SetUp, then looks at the
// queues, at what was delivered and at g_whole. The base TearDown unregisters the hook.
class KfFrag : public KfNet {
protected:
    void SetUp() override {
        KfNet::SetUp();
        g_whole.clear();
        hook(&defrag_ops);
    }
    // The result is ignored because a fragment may be held, discarded or complete a datagram; the
    // tests judge by the state left behind.
    void send(const Bytes &ip) { rx(eth0_, tg_test::ether(kEth0Mac, kPeerMac, ETH_P_IP, ip)); }
    // An IPv4 fragment by hand: payload bytes at offset, MF as given.
    static Bytes fragment(uint16_t id, size_t offset, size_t len, bool more, uint32_t src = kPeerIp,
                           uint8_t protocol = 17) {
        tg_test::Ip4Header h;
        h.src = src;
        h.dst = kBoardIp;
        h.id = id;
        h.protocol = protocol;
        // The offset field counts units of 8 bytes, so 1480 is stored as 185 and offsets passed in
        // must be multiples of 8.
        h.frag = uint16_t((more ? IP_MF : 0) | (offset / 8));
        return tg_test::ipv4(h, tg_test::pattern(len, uint8_t(offset)));
    }
};

TEST_F(KfFrag, FragmentsReassembleInAnyOrderAndExactRepeatsAreDropped) {
    const Bytes dgram = tg_test::udp4(kPeerIp, kBoardIp, 4000, 5004, tg_test::pattern(3000, 3), 0x4242);
    const std::vector<Bytes> frags = tg_test::ip_fragments(dgram, 1480);
    ASSERT_EQ(3u, frags.size());
    // The third order repeats both outer fragments while the middle one is still missing, and the
    // fourth repeats the first fragment. No repeat may complete the datagram early or deliver it
    // twice.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {2, 0, 2, 0, 1}, {1, 0, 0, 2}};
    for (const auto &order : orders) {
        kf::net_clear_logs();
        g_whole.clear();
        for (int i : order) send(frags[size_t(i)]);
        auto d = delivered();
        ASSERT_EQ(1u, d.size()) << order.size();
        ASSERT_EQ(dgram.size(), d[0].size());
        // the datagram's header (total length set, fragment field clear) but
        // the checksum, which stays the first fragment's
        EXPECT_TRUE(std::equal(dgram.begin(), dgram.begin() + 10, d[0].begin()));
        EXPECT_EQ(frags[0][10], d[0][10]);
        EXPECT_EQ(frags[0][11], d[0][11]);
        EXPECT_TRUE(std::equal(dgram.begin() + 12, dgram.end(), d[0].begin() + 12));
        ASSERT_EQ(1u, g_whole.size());
        EXPECT_EQ(dgram.size(), g_whole[0].len);
        EXPECT_EQ(dgram.size() - frags[0].size(), g_whole[0].data_len) << "the later payloads are on the list";
        // The first fragment is the head of the reassembled buffer, so only the other two are on
        // its list.
        EXPECT_EQ(2u, g_whole[0].frags);
        EXPECT_TRUE(g_whole[0].copy_linear);
        EXPECT_EQ(0u, kf_ipfrag_queues());
        EXPECT_EQ(skbs_, kf_skb_live());
    }
}

// All three share the id, the destination and the offset. Matching on the id alone would take them
// for repeats of one fragment.
TEST_F(KfFrag, QueuesAreKeptApartBySourceAndProtocol) {
    send(fragment(7, 0, 16, true));
    send(fragment(7, 0, 16, true, kPeerIp + 1));
    send(fragment(7, 0, 16, true, kPeerIp, 6));
    EXPECT_EQ(3u, kf_ipfrag_queues());
    send(fragment(7, 16, 8, false, kPeerIp + 1));
    auto d = delivered();
    ASSERT_EQ(1u, d.size());
    // The 16 and 8 payload bytes join behind one 20-byte header; the other two queues stay
    // incomplete.
    EXPECT_EQ(20u + 24u, d[0].size());
    EXPECT_EQ(2u, kf_ipfrag_queues());
}

struct BadSet {
    const char *name;
    std::vector<Bytes> (*frags)();
    size_t queues_after;  // the bad set leaves none; what follows it starts anew
};

TEST_F(KfFrag, AnOverlapAnOversizeOrAConflictingEndDiscardsTheQueue) {
    // In order: 1472 lies 8 bytes inside data ending at 1480; 65528 + 16 = 65544 is over the
    // limit; an end at 8 + 24 = 32 falls before data held from 64; and the ends 72 and 80
    // contradict each other.
    const BadSet cases[] = {
        {"overlap that is no repeat",
         [] { return std::vector<Bytes>{fragment(1, 0, 1480, true), fragment(1, 1472, 100, true)}; }, 0},
        {"datagram past 65535 bytes",
         [] { return std::vector<Bytes>{fragment(2, 0, 8, true), fragment(2, 65528, 16, false)}; }, 0},
        {"last fragment before data held",
         [] { return std::vector<Bytes>{fragment(3, 64, 64, true), fragment(3, 8, 24, false)}; }, 0},
        {"two different ends",
         [] { return std::vector<Bytes>{fragment(4, 8, 64, false), fragment(4, 8, 72, false)}; }, 0},
    };
    for (const BadSet &c : cases) {
        kf::net_clear_logs();
        for (const Bytes &f : c.frags()) send(f);
        EXPECT_EQ(c.queues_after, kf_ipfrag_queues()) << c.name;
        EXPECT_TRUE(delivered().empty()) << c.name;
        EXPECT_EQ(skbs_, kf_skb_live()) << c.name;
    }
    // a set after a discard starts afresh
    send(fragment(1, 0, 1480, true));
    // The id is that of the first bad set, so anything left in its queue would spoil this
    // datagram.
    send(fragment(1, 1480, 8, false));
    ASSERT_EQ(1u, delivered().size());
}

TEST_F(KfFrag, AnIncompleteDatagramIsDiscardedAfterThirtySeconds) {
    send(fragment(9, 0, 1480, true));
    send(fragment(9, 1480, 1480, true));
    EXPECT_EQ(1u, kf_ipfrag_queues());
    // One tick short of the limit the queue must still be there, and the next tick removes it,
    // which pins the exact moment of expiry.
    kf_jiffies_advance(IP_FRAG_TIME - 1);
    EXPECT_EQ(1u, kf_ipfrag_queues());
    kf_jiffies_advance(1);
    EXPECT_EQ(0u, kf_ipfrag_queues());
    EXPECT_EQ(skbs_, kf_skb_live());
    // This would have completed the datagram in time. Now it opens a queue of its own, which
    // TearDown's reset clears before the buffers are counted.
    send(fragment(9, 2960, 40, false));  // the last one, too late
    EXPECT_TRUE(delivered().empty());
}

TEST_F(KfFrag, PastTheHighMarkTheOldestQueuesGoDownToTheLowMark) {
    send(fragment(1, 0, 1000, true));
    size_t one = kf_ipfrag_mem();
    ASSERT_GT(one, 1000u);
    // The marks are 2.5 and 1.5 times the cost of one queue. Two queues fit; a third makes 3, so
    // the oldest go until at most 1.5 is held, which leaves one.
    kf_ipfrag_set_limits(one * 5 / 2, one * 3 / 2);
    send(fragment(2, 0, 1000, true));
    EXPECT_EQ(2u, kf_ipfrag_queues());
    send(fragment(3, 0, 1000, true));
    EXPECT_EQ(1u, kf_ipfrag_queues());
    EXPECT_EQ(one, kf_ipfrag_mem());
    // The tails of 1 and 2 find their first parts gone and stay incomplete.
    for (uint16_t id : {1, 2, 3}) send(fragment(id, 1000, 8, false));
    auto d = delivered();
    ASSERT_EQ(1u, d.size()) << "only the newest queue was kept";
    // Byte 5 of the IP header is the low byte of the id.
    EXPECT_EQ(3, d[0][5]);
}

}  // namespace
