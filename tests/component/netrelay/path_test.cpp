// The relay's main road in both directions, and what the receive hook does
// with packets at its edges: heads without nodes, packets from a relay
// port, the remote source filter, port 0, multicast, loop-back nodes,
// input on eth1 and a failing SRTP check.
#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 3, kI = 1;   // port 3, connect index 1: nothing at a range's edge

// The input's TOS and TTL, which a node's zero bytes keep.
Bytes with_tos_ttl(Bytes frame, uint8_t tos, uint8_t ttl) {
    frame[14 + 1] = tos;
    frame[14 + 8] = ttl;
    frame[14 + 10] = frame[14 + 11] = 0;
    uint16_t s = tg_test::inet_checksum(&frame[14], 20);
    frame[14 + 10] = uint8_t(s >> 8);
    frame[14 + 11] = uint8_t(s);
    return frame;
}

struct RoadCase {
    const char *name;
    bool from_dsp;       // the DSP's stream to the far end, or the far end's to the DSP
    bool rtcp;
    uint8_t tos, ttl;    // the node's; 0 keeps the packet's (0x28 and 61 here)
};

TEST_F(RelayPath, MainRoadCopiesEveryFieldBothWays) {
    const RoadCase cases[] = {
        {"DSP to far end, RTP, TOS and TTL set", true, false, 0xb8, 128},
        {"DSP to far end, RTCP, TOS and TTL kept", true, true, 0, 0},
        {"far end to DSP, RTP, TOS and TTL kept", false, false, 0, 0},
        {"far end to DSP, RTCP, TOS and TTL set", false, true, 0xb8, 128},
    };
    for (const RoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        program();
        clear_logs();
        ASSERT_EQ(0, c.from_dsp ? tx_leg(kP, kI, c.rtcp, kFarIp, kFarPort, c.tos, c.ttl)
                                : rx_leg(kP, kI, c.rtcp, c.tos, c.ttl));
        const Bytes payload = c.rtcp ? rtcp(0x11223344) : rtp(0x11223344, 77, 16000);
        const uint16_t id = 0x1234;
        const Bytes in = with_tos_ttl(c.from_dsp ? from_dsp(kP, kI, c.rtcp, payload, id)
                                                 : from_far(kP, kI, c.rtcp, payload, id),
                                      0x28, 61);
        const uint32_t packets = eth0_word(EMAC_STAT_RX_PACKETS), bytes = eth0_word(EMAC_STAT_RX_BYTES),
                       to_ip = eth0_word(EMAC_STAT_RX_IP);

        EXPECT_EQ(KF_RX_DROPPED, rx(in)) << "the relay consumes the packet";
        EXPECT_TRUE(delivered().empty());
        std::vector<Bytes> out = sent(c.from_dsp ? eth0_ : eth1_);
        EXPECT_TRUE(sent(c.from_dsp ? eth1_ : eth0_).empty());
        ASSERT_EQ(1u, out.size());
        Frame f = parse(out[0]);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(mac(c.from_dsp ? kPeerMac : kEth0Mac), f.dst);
        EXPECT_EQ(mac(c.from_dsp ? kEth0Mac : kRelayMac), f.src);
        EXPECT_EQ(0x0800, f.type);
        EXPECT_EQ(c.from_dsp ? kOwnIp : kRelayIp, f.saddr);
        EXPECT_EQ(c.from_dsp ? kFarIp : kOwnIp, f.daddr);
        EXPECT_EQ(c.from_dsp ? own_port(kP, kI, c.rtcp) : dsp_port(kP, kI, c.rtcp), f.sport);
        EXPECT_EQ(c.from_dsp ? uint16_t(kFarPort + c.rtcp) : own_port(kP, kI, c.rtcp), f.dport);
        EXPECT_EQ(uint16_t(~id), f.id);
        EXPECT_EQ(0, f.frag);
        EXPECT_EQ(c.tos ? c.tos : 0x28, f.tos);
        EXPECT_EQ(c.ttl ? c.ttl : 61, f.ttl);
        EXPECT_EQ(20u + 8 + payload.size(), f.tot_len);
        EXPECT_EQ(8u + payload.size(), f.ulen);
        EXPECT_TRUE(f.ip_sum_ok);
        EXPECT_TRUE(f.udp_sum_ok);
        EXPECT_EQ(payload, f.payload);

        // rx on the head it came to, tx on the head of the node's first address
        uint32_t in_ip = c.from_dsp ? kRelayIp : kOwnIp, first_ip = c.from_dsp ? kOwnIp : kRelayIp;
        uint16_t in_port = c.from_dsp ? dsp_port(kP, kI, c.rtcp) : own_port(kP, kI, c.rtcp);
        uint16_t first_port = c.from_dsp ? own_port(kP, kI, c.rtcp) : dsp_port(kP, kI, c.rtcp);
        ioc_relay_counters got = stat(in_ip, in_port), first = stat(first_ip, first_port);
        EXPECT_EQ(1u, got.rx);
        EXPECT_EQ(0u, got.tx);
        EXPECT_EQ(0u, got.drop);
        EXPECT_EQ(1u, first.tx);
        EXPECT_EQ(0u, first.rx);
        // the DSP's frames leave eth0's counters as they were; the far
        // end's stay counted, but not as handed to IP
        EXPECT_EQ(c.from_dsp ? packets : packets + 1, eth0_word(EMAC_STAT_RX_PACKETS));
        EXPECT_EQ(c.from_dsp ? bytes : bytes + in.size(), eth0_word(EMAC_STAT_RX_BYTES));
        EXPECT_EQ(to_ip, eth0_word(EMAC_STAT_RX_IP));
    }
}

// ---- the edges of the receive hook ----

class RelayEdges : public RelayPath {
public:
    using RelayPath::add_mc;
    using RelayPath::cmd;
    using RelayPath::delivered;
    using RelayPath::eth0_;
    using RelayPath::eth1_;
    using RelayPath::from_dsp;
    using RelayPath::from_far;
    using RelayPath::lo_;
    using RelayPath::node;
    using RelayPath::rx_leg;
    using RelayPath::sent;
    using RelayPath::stat;
    using RelayPath::tx_leg;
    static struct if_head *head_of(uint32_t ip, uint16_t port) { return head_at(ip, port); }
};

struct EdgeCase {
    const char *name;
    void (*arrange)(RelayEdges *t);
    Bytes (*frame)(RelayEdges *t);
    net_device *RelayTest::*dev;    // where it arrives
    int result;
    void (*check)(RelayEdges *t);
};

constexpr uint32_t kUnrelayed = tg_test::ip4(192, 0, 2, 77);
constexpr uint16_t kGroupPort = 6000;
constexpr int kMcFd = 900;
const uint8_t kGroupMac[6] = {0x01, 0x00, 0x5e, 0x14, 0x13, 0x32};  // 239.20.19.50

void expect_counts(RelayEdges *t, uint32_t ip, uint16_t port, uint32_t rx, uint32_t drop) {
    ioc_relay_counters s = t->stat(ip, port);
    EXPECT_EQ(rx, s.rx);
    EXPECT_EQ(drop, s.drop);
}

// A delivered packet's fields.
Frame delivered_frame(RelayEdges *t) {
    auto d = t->delivered();
    if (d.size() != 1) {
        ADD_FAILURE() << d.size() << " packets delivered";
        return Frame{};
    }
    return parse(tg_test::ether(kEth0Mac, kPeerMac, 0x0800, d[0]));
}

void arrange_mc(RelayEdges *t) {
    ASSERT_EQ(0, t->add_mc(kMcFd, kGroup, kGroupPort, RELAY_MODE_GEN | RELAY_MODE_MC_LOOP, kOwnIp, 8700));
    ASSERT_EQ(0, t->node(kMcFd, kOwnIp, 8701, kFarIp, 5000, NODE_DEV_ETH0));
}

Bytes mc_frame(RelayEdges *) {
    return tg_test::ether(kGroupMac, kPeerMac, 0x0800, tg_test::udp4(kFarIp, kGroup, 4000, kGroupPort, rtp(9), 0x55));
}

void check_mc(RelayEdges *t, bool from_eth0) {
    auto out = t->sent(t->eth0_);
    ASSERT_EQ(2u, out.size());
    Frame node = parse(out[0]), gen = parse(out[1]);
    EXPECT_EQ(kFarIp, node.daddr);
    EXPECT_EQ(5000, node.dport);
    EXPECT_TRUE(node.udp_sum_ok);
    // the generation copy: the datagram as received, to the group's MAC
    EXPECT_EQ(mac(kGroupMac), gen.dst);
    EXPECT_EQ(mac(kEth0Mac), gen.src);
    EXPECT_EQ(kFarIp, gen.saddr);
    EXPECT_EQ(kGroup, gen.daddr);
    EXPECT_EQ(0x55, gen.id);
    EXPECT_EQ(kGroupPort, gen.dport);
    EXPECT_TRUE(gen.ip_sum_ok);
    EXPECT_TRUE(gen.udp_sum_ok);
    ioc_relay_counters s = t->stat(kGroup, kGroupPort);
    EXPECT_EQ(1u, s.rx);
    EXPECT_EQ(1u, s.mc_gen);
    EXPECT_EQ(0u, s.drop);
    // local listeners get it too, looped back only when it came on eth0
    Frame up = delivered_frame(t);
    EXPECT_EQ(from_eth0 ? tg_test::ip4(198, 51, 100, 6) : kFarIp, up.saddr);
    EXPECT_TRUE(up.ip_sum_ok);
    if (from_eth0) {
        EXPECT_EQ(0, up.usum);
    } else {
        EXPECT_TRUE(up.udp_sum_ok);
    }
}

TEST_F(RelayEdges, EdgesOfTheReceiveHook) {
    const EdgeCase cases[] = {
        {"a head without nodes consumes its packets",
         [](RelayEdges *) {},
         [](RelayEdges *t) { return t->from_far(kP, kI, false, rtp(1)); },
         &RelayEdges::eth0_, KF_RX_DROPPED,
         [](RelayEdges *t) { expect_counts(t, kOwnIp, own_port(kP, kI, false), 1, 1); }},
        {"from a relay port to an unrelayed address: accepted, the source .10 shifted to .9",
         [](RelayEdges *) {},
         [](RelayEdges *) {
             return tg_test::ether(kEth0Mac, kPeerMac, 0x0800,
                                   tg_test::udp4(kOwnIp, kUnrelayed, own_port(kP, kI, false), 9000, rtp(1)));
         },
         &RelayEdges::eth0_, KF_RX_DELIVERED,
         [](RelayEdges *t) {
             Frame f = delivered_frame(t);
             EXPECT_EQ(tg_test::ip4(192, 0, 2, 9), f.saddr);
             EXPECT_EQ(kUnrelayed, f.daddr);
             EXPECT_TRUE(f.ip_sum_ok);
             EXPECT_EQ(0, f.usum) << "no UDP checksum";
         }},
        {"from the DSP's relay port: the source .1 shifted to .2",
         [](RelayEdges *) {},
         [](RelayEdges *) {
             return tg_test::ether(kEth0Mac, kPeerMac, 0x0800,
                                   tg_test::udp4(kRelayIp, kUnrelayed, dsp_port(kP, kI, false), 9000, rtp(1)));
         },
         &RelayEdges::eth0_, KF_RX_DELIVERED,
         [](RelayEdges *t) { EXPECT_EQ(tg_test::ip4(16, 0, 0, 2), delivered_frame(t).saddr); }},
        {"remote filter: another address is dropped",
         [](RelayEdges *t) {
             auto *e = t;
             ASSERT_EQ(0, e->rx_leg(kP, kI, false));
             ioc_remote_filter rf = {own_fd(kP, kI, false), kFarIp, kFarPort, {}};
             ASSERT_EQ(0, e->cmd(IOCTL_SET_REMOTE_FILTER, &rf));
         },
         [](RelayEdges *t) {
             return t->from_far(kP, kI, false, rtp(1), 1, tg_test::ip4(198, 51, 100, 8));
         },
         &RelayEdges::eth0_, KF_RX_DROPPED,
         [](RelayEdges *t) {
             auto *e = t;
             expect_counts(e, kOwnIp, own_port(kP, kI, false), 0, 1);
             EXPECT_EQ(1u, e->head_of(kOwnIp, own_port(kP, kI, false))->stat.drop_ip);
             EXPECT_TRUE(e->sent(e->eth1_).empty());
         }},
        {"remote filter: the right address from another port is dropped",
         [](RelayEdges *t) {
             auto *e = t;
             ASSERT_EQ(0, e->rx_leg(kP, kI, false));
             ioc_remote_filter rf = {own_fd(kP, kI, false), kFarIp, kFarPort, {}};
             ASSERT_EQ(0, e->cmd(IOCTL_SET_REMOTE_FILTER, &rf));
         },
         [](RelayEdges *t) { return t->from_far(kP, kI, false, rtp(1), 1, kFarIp, 4444); },
         &RelayEdges::eth0_, KF_RX_DROPPED,
         [](RelayEdges *t) {
             EXPECT_EQ(1u, t->head_of(kOwnIp, own_port(kP, kI, false))->stat.drop_ip);
         }},
        {"remote filter with port 0: any port of the address passes",
         [](RelayEdges *t) {
             auto *e = t;
             ASSERT_EQ(0, e->rx_leg(kP, kI, false));
             ioc_remote_filter rf = {own_fd(kP, kI, false), kFarIp, 0, {}};
             ASSERT_EQ(0, e->cmd(IOCTL_SET_REMOTE_FILTER, &rf));
         },
         [](RelayEdges *t) { return t->from_far(kP, kI, false, rtp(1), 1, kFarIp, 4444); },
         &RelayEdges::eth0_, KF_RX_DROPPED,
         [](RelayEdges *t) {
             auto *e = t;
             expect_counts(e, kOwnIp, own_port(kP, kI, false), 1, 0);
             EXPECT_EQ(1u, e->sent(e->eth1_).size());
         }},
        {"source port 0 is never relayed",
         [](RelayEdges *t) { ASSERT_EQ(0, t->rx_leg(kP, kI, false)); },
         [](RelayEdges *t) { return t->from_far(kP, kI, false, rtp(1), 1, kFarIp, 0); },
         &RelayEdges::eth0_, KF_RX_DELIVERED,
         [](RelayEdges *t) {
             auto *e = t;
             expect_counts(e, kOwnIp, own_port(kP, kI, false), 0, 0);
             EXPECT_TRUE(e->sent(e->eth1_).empty());
         }},
        {"multicast on eth0: nodes, generation copy, looped back",
         [](RelayEdges *t) { arrange_mc(t); },
         [](RelayEdges *t) { return mc_frame(t); }, &RelayEdges::eth0_, KF_RX_DELIVERED,
         [](RelayEdges *t) { check_mc(t, true); }},
        {"multicast on lo: nodes and generation copy, not looped back",
         [](RelayEdges *t) { arrange_mc(t); },
         [](RelayEdges *t) { return mc_frame(t); }, &RelayEdges::lo_, KF_RX_DELIVERED,
         [](RelayEdges *t) { check_mc(t, false); }},
        {"a loop-back node: the copies go, and the packet up the local stack rewritten",
         [](RelayEdges *t) {
             auto *e = t;
             ASSERT_EQ(0, e->rx_leg(kP, kI, false));
             ASSERT_EQ(0, e->node(own_fd(kP, kI, false), tg_test::ip4(10, 1, 1, 1), 7000, kOwnIp, 9000, 0,
                                  NODE_MODE_LOOP));
         },
         [](RelayEdges *t) { return t->from_far(kP, kI, false, rtp(1)); },
         &RelayEdges::eth0_, KF_RX_DELIVERED,
         [](RelayEdges *t) {
             auto *e = t;
             EXPECT_EQ(1u, e->sent(e->eth1_).size());
             Frame f = delivered_frame(e);
             EXPECT_EQ(tg_test::ip4(10, 1, 1, 2), f.saddr);
             EXPECT_EQ(kOwnIp, f.daddr);
             EXPECT_EQ(7000, f.sport);
             EXPECT_EQ(9000, f.dport);
             EXPECT_EQ(0xb8, f.tos);
             EXPECT_EQ(0x80, f.ttl);
             EXPECT_TRUE(f.ip_sum_ok);
             EXPECT_EQ(0, f.usum);
             expect_counts(e, kOwnIp, own_port(kP, kI, false), 1, 0);
         }},
        {"input on eth1 is not relayed",
         [](RelayEdges *t) { ASSERT_EQ(0, t->tx_leg(kP, kI, false)); },
         [](RelayEdges *t) {
             Bytes f = t->from_dsp(kP, kI, false, rtp(1));
             memcpy(&f[0], kEth0Mac, 6);
             f[5] += 1;  // eth1's address
             return f;
         },
         &RelayEdges::eth1_, KF_RX_DELIVERED,
         [](RelayEdges *t) {
             auto *e = t;
             expect_counts(e, kRelayIp, dsp_port(kP, kI, false), 0, 0);
             EXPECT_TRUE(e->sent(e->eth0_).empty());
         }},
        {"a failing SRTP check: rx, drop and drop_crypto",
         [](RelayEdges *t) {
             ASSERT_EQ(0, t->rx_leg(kP, kI, false));
             path_double::srtp_in_answer(-25);
         },
         [](RelayEdges *t) { return t->from_far(kP, kI, false, rtp(1)); },
         &RelayEdges::eth0_, KF_RX_DROPPED,
         [](RelayEdges *t) {
             auto *e = t;
             expect_counts(e, kOwnIp, own_port(kP, kI, false), 1, 1);
             EXPECT_EQ(1u, e->head_of(kOwnIp, own_port(kP, kI, false))->stat.drop_crypto);
             EXPECT_TRUE(e->sent(e->eth1_).empty());
         }},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        program();
        path_double::reset();
        c.arrange(this);
        clear_logs();
        Bytes f = c.frame(this);
        EXPECT_EQ(c.result, kf_net_rx(this->*c.dev, f.data(), f.size()));
        c.check(this);
    }
}

// ---- profiling ----

TEST_F(RelayPath, ProfilingAddsTheHooksTimeUntilSwitchedOff) {
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    kf_tod_set(5000, 999950);
    kf_tod_step(30);   // each reading of the clock moves it on
    ASSERT_EQ(0, cmd(IOCTL_PROF_ON, nullptr));
    for (int i = 0; i < 3; ++i) rx(from_dsp(kP, kI, false, rtp(1, uint16_t(i))));
    uint64_t on = uint64_t(relay_head.prof_sec) * 1000000 + relay_head.prof_usec;
    EXPECT_LT(relay_head.prof_usec, 1000000u) << "microseconds carry into seconds";
    EXPECT_GE(on, 3u * 30) << "each hook call took at least one step";
    EXPECT_LT(on, 3u * 30 * 10);
    ASSERT_EQ(0, cmd(IOCTL_PROF_OFF, nullptr));
    for (int i = 0; i < 3; ++i) rx(from_dsp(kP, kI, false, rtp(1, uint16_t(10 + i))));
    EXPECT_EQ(on, uint64_t(relay_head.prof_sec) * 1000000 + relay_head.prof_usec);
    EXPECT_EQ(6u, sent(eth0_).size());
}

TEST_F(RelayPath, ProfilingTotalCarriesAtAMillionMicroseconds) {
    relay_head.prof_sec = 7;
    relay_head.prof_usec = 999990;
    struct timeval start = {100, 999995};
    kf_tod_set(101, 5);   // 10 us later
    prof_uptime(&start);
    EXPECT_EQ(8u, relay_head.prof_sec);
    EXPECT_EQ(0u, relay_head.prof_usec);
    // a clock set back while a hook ran adds nothing
    kf_tod_set(90, 0);
    prof_uptime(&start);
    EXPECT_EQ(8u, relay_head.prof_sec);
    EXPECT_EQ(0u, relay_head.prof_usec);
}

}  // namespace
}  // namespace relay_test
