// The devices' captures, read by tshark: the frames decode with valid
// checksums, and tshark's reassembly of a fragmented datagram agrees with
// ip_defrag's.
#include "tests/unit/kfacade/kf_net_test.h"

#include <unistd.h>

#include <algorithm>

#include "tests/support/tshark.h"

namespace {

// Unlike the peer's address, so a frame carrying it can only have got its link header from the
// neighbour entry.
constexpr uint8_t kGatewayMac[6] = {0x02, 0x99, 0x00, 0x00, 0x00, 0x01};

class KfCapture : public KfNet {
protected:
    // The base SetUp comes first because it resets the network, which would take the capturing
    // device away again.
    void SetUp() override {
        KfNet::SetUp();
        g_whole.clear();
        unlink("cap0.pcap");  // a capture is appended to: each test starts its own
        kf_netdev_config c{"cap0", 0, {0x02, 0, 0, 0, 0, 0x42}, 0, 0, "cap0.pcap"};
        cap_ = kf_netdev_add(&c);
        ASSERT_NE(nullptr, cap_);
    }
    void out(net_device *dev, const Bytes &frame) {
        ASSERT_EQ(KF_RX_DELIVERED, kf_net_local_out(dev, frame.data(), frame.size()));
    }
    // Checksum validation is switched on explicitly, since tshark otherwise leaves the status
    // fields unverified. The output has one line for each frame, with the requested fields
    // separated by tabs.
    static std::vector<std::string> fields(const std::vector<std::string> &args) {
        std::string text;
        std::vector<std::string> a = {"-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE", "-T", "fields"};
        a.insert(a.end(), args.begin(), args.end());
        EXPECT_TRUE(tg_test::tshark("cap0.pcap", a, &text)) << "tshark could not read the capture";
        return tg_test::text_lines(text);
    }
    net_device *cap_ = nullptr;
};

TEST_F(KfCapture, FramesSentEveryWayDecodeWithValidChecksums) {
    // through POST_ROUTING and the queue, twice
    out(cap_, tg_test::ether(kPeerMac, cap_->dev_addr, ETH_P_IP,
                             tg_test::udp4(kBoardIp, kPeerIp, 5004, 4000, tg_test::pattern(172, 0))));
    out(cap_, tg_test::ether(kPeerMac, cap_->dev_addr, ETH_P_IP,
                             tg_test::udp4(kBoardIp, kPeerIp, 5005, 4001, tg_test::pattern(1, 0))));
    // through a route whose neighbour builds the link header
    ASSERT_EQ(0, kf_route_add(0, 0, tg_test::ip4(192, 0, 2, 1), cap_));
    ASSERT_EQ(0, kf_neigh_set(tg_test::ip4(192, 0, 2, 1), KF_NEIGH_RESOLVED, kGatewayMac));
    struct flowi fl = {};
    fl.fl4_dst = htonl(tg_test::ip4(198, 51, 100, 7));
    struct rtable *rt = nullptr;
    ASSERT_EQ(0, ip_route_output_key(&rt, &fl));
    Bytes ip = tg_test::udp4(kBoardIp, tg_test::ip4(198, 51, 100, 7), 5006, 4002, tg_test::pattern(20, 9));
    // The 32 bytes of headroom leave space for the neighbour's output to push the 14-byte Ethernet
    // header in front of the packet.
    struct sk_buff *skb = alloc_skb(unsigned(ip.size()) + 32, GFP_ATOMIC);
    skb_reserve(skb, 32);
    memcpy(skb_put(skb, unsigned(ip.size())), ip.data(), ip.size());
    skb->nh.raw = skb->data;
    skb->protocol = htons(ETH_P_IP);
    skb->dev = cap_;
    // The buffer takes a reference of its own to the route, apart from the one the lookup
    // returned. The latter is dropped by ip_rt_put once the frame is out.
    skb->dst = dst_clone(&rt->u.dst);
    EXPECT_EQ(0, rt->u.dst.neighbour->output(skb));
    ip_rt_put(rt);

    auto lines = fields({"-e", "eth.dst", "-e", "ip.checksum.status", "-e", "udp.checksum.status"});
    ASSERT_EQ(3u, lines.size());
    // A status of 1 means the checksum was verified as good, first for IP and then for UDP.
    EXPECT_EQ("02:aa:bb:cc:dd:01\t1\t1", lines[0]);
    EXPECT_EQ("02:aa:bb:cc:dd:01\t1\t1", lines[1]);
    EXPECT_EQ("02:99:00:00:00:01\t1\t1", lines[2]);
    std::string malformed;
    // The filter selects only frames with a complaint, so empty output is the pass.
    EXPECT_TRUE(tg_test::tshark("cap0.pcap", {"-Y", "_ws.malformed || _ws.expert.severity >= warning"}, &malformed));
    EXPECT_EQ("", malformed);
}

TEST_F(KfCapture, ReassemblyOfReversedAndRepeatedFragmentsAgreesWithTshark) {
    hook(&defrag_ops);
    const Bytes dgram = tg_test::udp4(kPeerIp, kBoardIp, 4000, 5004, tg_test::pattern(4000, 0x30), 0x1234);
    const std::vector<Bytes> frags = tg_test::ip_fragments(dgram, 1480);
    ASSERT_EQ(3u, frags.size());
    // The last fragment comes first and the middle one twice, so both reassemblers must cope with
    // reordering and a repeat before the first fragment completes the datagram.
    for (int i : {2, 1, 1, 0}) {
        Bytes f = tg_test::ether(kEth0Mac, kPeerMac, ETH_P_IP, frags[size_t(i)]);
        out(cap_, f);    // the capture tshark reads
        rx(eth0_, f);    // the same frames into the facade
    }
    // Only the frame that completes the datagram is decoded as UDP, so the filter gives one line
    // with the whole payload.
    auto lines = fields({"-Y", "udp", "-e", "udp.payload"});
    ASSERT_EQ(1u, lines.size()) << "tshark reassembled one datagram";
    std::string theirs = lines[0];
    theirs.erase(std::remove(theirs.begin(), theirs.end(), ':'), theirs.end());
    auto d = delivered();
    ASSERT_EQ(1u, d.size());
    std::string ours;
    char hex[3];
    // The payload starts after 20 bytes of IP header and 8 of UDP; its 4000 bytes make 8000 hex
    // digits.
    for (size_t i = 28; i < d[0].size(); ++i) {
        snprintf(hex, sizeof hex, "%02x", d[0][i]);
        ours += hex;
    }
    EXPECT_EQ(8000u, ours.size());
    EXPECT_EQ(theirs, ours);
}

}  // namespace
