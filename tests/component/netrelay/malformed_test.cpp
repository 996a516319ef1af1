// Malformed frames, written by scapy (an independent packet builder), fed
// to the receive hook: a transport header the packet does not hold takes
// the normal path, relayed, proxied and read by no one.
#include "tests/component/netrelay/path_fixture.h"

#include <net/ip.h>

namespace relay_test {
namespace {

using tg_test::ip_text;
using tg_test::mac_text;

constexpr unsigned kP = 12;
constexpr uint32_t kSsrc = 0xfeed0001;

class RelayMalformed : public RelayPath {
protected:
    void SetUp() override {
        RelayPath::SetUp();
        ASSERT_EQ(0, rx_leg(kP, 0, false));
        ASSERT_EQ(0, rx_leg(kP, 1, false));
        ioc_ssrc s = {own_fd(kP, 1, false), kSsrc};
        ASSERT_EQ(0, cmd(IOCTL_SET_SSRC, &s));
        ioc_relay_mode m = {own_fd(kP, 1, false), RELAY_MODE_PLAIN | RELAY_MODE_SSRC};
        ASSERT_EQ(0, cmd(IOCTL_SET_RELAY, &m));
    }
    bool write_frames() { return write_malformed_frames(own_port(kP, 0, false), own_port(kP, 1, false), kSsrc); }
};

struct Case {
    std::string name;
    size_t relayed;      // copies to the DSP
    size_t delivered;    // packets the local stack got
    uint32_t drop_ssrc;  // on the filtering head
    int offers;          // to the signalling proxies
};

TEST_F(RelayMalformed, MalformedFramesTakeTheNormalPath) {
    ASSERT_TRUE(write_frames()) << "/usr/bin/python3 with scapy (python3-scapy) could not write the frames";
    std::vector<Case> cases;
    for (int n = 0; n < 8; ++n) cases.push_back({"udp_" + std::to_string(n) + "_bytes", 0, 1, 0, 0});
    cases.insert(cases.end(), {
                                  {"udp_length_plus_one", 0, 1, 0, 0},
                                  {"udp_length_minus_one", 0, 1, 0, 0},
                                  {"tcp_offset_4", 0, 1, 0, 0},
                                  {"tcp_offset_15", 0, 1, 0, 0},
                                  {"tcp_well_formed", 0, 1, 0, 1},
                                  {"ihl_15_whole", 1, 0, 0, 1},
                                  {"ihl_15_udp_of_4", 0, 1, 0, 0},
                                  {"version_1_plain", 1, 0, 0, 1},
                                  {"version_1_filter", 0, 0, 1, 1},
                                  {"first_fragment_only_udp_header", 0, 0, 1, 1},
                                  {"overlapping_fragments", 0, 0, 0, 0},
                              });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = tg_test::read_pcap(c.name + ".pcap");
        ASSERT_FALSE(frames.empty());
        clear_logs();
        path_double::reset();
        uint32_t drops = head_at(kOwnIp, own_port(kP, 1, false))->stat.drop_ssrc;
        for (const Bytes &f : frames) rx(f);
        auto out = sent(eth1_);
        EXPECT_EQ(c.relayed, out.size());
        for (const Bytes &o : out) {
            Frame f = parse(o);
            EXPECT_TRUE(f.ip_sum_ok);
            EXPECT_TRUE(f.udp_sum_ok);
        }
        EXPECT_EQ(c.delivered, delivered().size());
        EXPECT_EQ(c.drop_ssrc, head_at(kOwnIp, own_port(kP, 1, false))->stat.drop_ssrc - drops);
        EXPECT_EQ(c.offers, path_double::tcp_offers() + path_double::udp_offers());
    }
    // what the reassembly kept goes at its time-out
    kf_jiffies_advance(IP_FRAG_TIME + 1);
    EXPECT_EQ(0u, kf_ipfrag_queues());
    EXPECT_EQ(skbs_, kf_skb_live());
}

}  // namespace
}  // namespace relay_test
