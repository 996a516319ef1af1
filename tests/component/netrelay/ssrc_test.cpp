// A head's SSRC checks of the stream it receives, the rewrites of a node's
// copies and the trace of the last RTP headers.
#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

// Sends RTP and RTCP frames through the legs of one port and judges the relay by what leaves on
// the other side. A test sets the SSRC parameter, then the mode that uses it, and runs payloads
// through the head. The outcome is read from the frames sent, from the head's counters and from
// its fields. The rewrite test goes the other way, from the DSP to the far end, and the trace test
// uses a second connect index.
constexpr unsigned kP = 5, kI = 0;
// The RTCP test writes the four bytes of kA by hand, so a new value here has to be carried over
// there.
constexpr uint32_t kA = 0xaaaa0001, kB = 0xbbbb0002;

// Reads four bytes in network order; the caller makes sure that at + 4 bytes exist. In an RTP
// header the timestamp is at 4 and the SSRC at 8.
uint32_t be32_at(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class RelaySsrc : public RelayPath {
protected:
    // the far end's RTP and RTCP to the DSP through port kP's receive legs
    void SetUp() override {
        // The base fixture has to be up before legs can be added. A failed assertion in SetUp
        // keeps the test body from running.
        RelayPath::SetUp();
        ASSERT_EQ(0, rx_leg(kP, kI, false));
        ASSERT_EQ(0, rx_leg(kP, kI, true));
    }
    static int fd(bool rtcp = false, unsigned i = kI) { return own_fd(kP, i, rtcp); }
    // SET_RELAY replaces the user bits as a whole, so callers name RELAY_MODE_PLAIN again along
    // with the bit under test.
    void set_mode(uint32_t user_mode, bool rtcp = false, unsigned i = kI) {
        ioc_relay_mode m = {fd(rtcp, i), user_mode};
        ASSERT_EQ(0, cmd(IOCTL_SET_RELAY, &m));
    }
    // Call this before set_mode when the mode holds the lock-in bit, because arming reads the step
    // from this parameter.
    void set_param(uint32_t v, bool rtcp = false) {
        ioc_ssrc s = {fd(rtcp), v};
        ASSERT_EQ(0, cmd(IOCTL_SET_SSRC, &s));
    }
    // Sends the payloads in turn: P for each relayed, D for each dropped.
    std::string run(const std::vector<Bytes> &payloads, bool rtcp = false) {
        std::string r;
        for (const Bytes &p : payloads) {
            // The log of eth1 is not cleared between payloads, so a packet counts as relayed when
            // the log grows.
            size_t before = sent(eth1_).size();
            rx(from_far(kP, kI, rtcp, p));
            r += sent(eth1_).size() > before ? 'P' : 'D';
        }
        return r;
    }
    ioc_relay_counters counts(bool rtcp = false) { return stat(kOwnIp, own_port(kP, kI, rtcp)); }
};

Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// A packet needs the 12 bytes of a fixed RTP header, version 2 and the right SSRC. First byte 0x40
// has 01 in its top two bits, which is version 1.
TEST_F(RelaySsrc, FilterPassesOnlyTheParameter) {
    set_param(kA);
    set_mode(RELAY_MODE_PLAIN | RELAY_MODE_SSRC);
    struct Case { const char *name; Bytes payload; char expect; } cases[] = {
        {"the parameter", rtp(kA), 'P'},
        {"another SSRC", rtp(kB), 'D'},
        {"11 bytes", cut(rtp(kA), 11), 'D'},
        {"version 1", rtp(kA, 1, 160, 160, 0x40), 'D'},
        {"12 bytes with the parameter", cut(rtp(kA), 12), 'P'},
    };
    int dropped = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(std::string(1, c.expect), run({c.payload})) << c.name;
        dropped += c.expect == 'D';
    }
    // Three of the five payloads are dropped. Both drop counters show 3, while rx counts the
    // dropped packets too and shows 5.
    EXPECT_EQ(uint32_t(dropped), counts().drop);
    EXPECT_EQ(uint32_t(dropped), counts().drop_ssrc);
    EXPECT_EQ(5u, counts().rx);
}

// With step 3 the first three packets of a source are dropped and the fourth passes. One B after
// the lock neither passes nor unseats A. In the second case B breaks A's run of two and has to
// start its own count.
TEST_F(RelaySsrc, LockInAcceptsASourceAfterTheStepInARow) {
    struct Case { const char *name; std::vector<uint32_t> ssrcs; std::string expect; } cases[] = {
        {"A four times, then B, then A", {kA, kA, kA, kA, kB, kA}, "DDDPDP"},
        {"A, A, then B four times", {kA, kA, kB, kB, kB, kB}, "DDDDDP"},
    };
    for (const Case &c : cases) {
        // The parameter is set again for each case, because locking in overwrites it with the SSRC
        // of the source; arming from that would take the SSRC as the step.
        set_param(3);
        set_mode(RELAY_MODE_PLAIN | RELAY_MODE_LOCKIN);   // arms the lock-in: step 3
        std::vector<Bytes> payloads;
        for (uint32_t s : c.ssrcs) payloads.push_back(rtp(s));
        EXPECT_EQ(c.expect, run(payloads)) << c.name;
    }
    EXPECT_EQ(kB, head(fd())->ssrc_param) << "the source locked in";
}

TEST_F(RelaySsrc, DiscardTableDropsItsSsrcsUnlessTheFilterDecides) {
    // Adding an entry turns the table on by itself, so no set_mode is needed here.
    ioc_ssrc_table add = {fd(), SSRC_TABLE_ADD, kA};
    ASSERT_EQ(0, cmd(IOCTL_SET_SSRC_TABLE, &add));
    EXPECT_EQ("DDP", run({rtp(kA), rtp(kA), rtp(kB)}));
    // A reference into the head, so the later checks see the slot as it is then.
    const if_ssrc_slot &slot = head(fd())->ssrc_tbl[0];
    EXPECT_EQ(2u, slot.discards);
    EXPECT_EQ(kFarIp, slot.last_ip);
    EXPECT_EQ(kFarPort, slot.last_port);
    // The same SSRC from another source port: the slot keeps the address of the latest sender it
    // dropped.
    rx(from_far(kP, kI, false, rtp(kA), 9, kFarIp, 4711));
    EXPECT_EQ(3u, slot.discards);
    EXPECT_EQ(4711, slot.last_port);
    // with the filter also on, the table is not consulted
    set_param(kB);
    set_mode(RELAY_MODE_PLAIN | RELAY_MODE_SSRC);
    EXPECT_EQ("DP", run({rtp(kA), rtp(kB)}));
    EXPECT_EQ(3u, slot.discards);
    // Three drops by the table and one by the filter share this counter.
    EXPECT_EQ(4u, counts().drop_ssrc);
}

TEST_F(RelaySsrc, RtcpCarriesItsSsrcAtByteFour) {
    set_param(kA, true);
    set_mode(RELAY_MODE_PLAIN | RELAY_MODE_RTCP | RELAY_MODE_SSRC, true);
    // B stands at bytes 4 to 7 and A at 8 to 11, so a check at the RTP offset would let this
    // packet pass. The two cut packets show that 8 bytes are enough and 7 are not.
    Bytes at_eight = rtcp(kB);
    at_eight[8] = 0xaa;  // A at bytes 8-11, where RTP has it
    at_eight[9] = 0xaa;
    at_eight[10] = 0x00;
    at_eight[11] = 0x01;
    EXPECT_EQ("PDDP", run({rtcp(kA), at_eight, cut(rtcp(kA), 7), cut(rtcp(kA), 8)}, true));
}

TEST_F(RelaySsrc, NodeRewritesSsrcAndTimestampOfRtpOnly) {
    const uint32_t kV = 0x5eed5eed;
    const long kSec = 1700000000, kUsec = 123456, kDiff = 3600;
    // The clock is fixed so that the expected timestamp can be computed beforehand.
    kf_tod_set(kSec, kUsec);
    // Seconds added to the clock: (1700000000 + 3600) x 1000 + 123 ms, times 8, is 13600028800984,
    // which leaves 2162341848 in 32 bits.
    kf_set_soc_diff_time(kDiff);
    // 8 kHz from the wall clock, past 2^32
    const uint32_t kTs = uint32_t(((uint64_t(kSec + kDiff) * 1000 + uint64_t(kUsec) / 1000) * 8) & 0xffffffffu);
    // ssrc and ts are the values expected in the copy. They are not read for the RTCP row, whose
    // payload is compared whole.
    struct Case { const char *name; uint32_t mode; bool rtcp; uint32_t ssrc, ts; } cases[] = {
        {"SSRC", NODE_MODE_SSRC, false, kV, 160},
        {"timestamp", NODE_MODE_TIMESTAMP, false, kA, kTs},
        {"both", NODE_MODE_SSRC | NODE_MODE_TIMESTAMP, false, kV, kTs},
        {"both on an RTCP head: unchanged", NODE_MODE_SSRC | NODE_MODE_TIMESTAMP, true, kA, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An all-zero target empties every head. Without it the next RTP case would add the same
        // far address to the same head again, which is refused as a duplicate.
        ioc_relay_target all = {};
        ASSERT_EQ(0, cmd(IOCTL_CLEAR_NODES, &all));
        clear_logs();
        ASSERT_EQ(0, node(dsp_fd(kP, kI, c.rtcp), kOwnIp, own_port(kP, kI, c.rtcp), kFarIp, kFarPort, NODE_DEV_ETH0,
                          c.mode, kV));
        const Bytes in = c.rtcp ? rtcp(kA) : rtp(kA, 9, 160);
        rx(from_dsp(kP, kI, c.rtcp, in));
        auto out = sent(eth0_);
        ASSERT_EQ(1u, out.size());
        Frame f = parse(out[0]);
        // The rewrite changes bytes the UDP checksum covers, so the copy has to carry a matching
        // one.
        EXPECT_TRUE(f.udp_sum_ok);
        if (c.rtcp) {
            EXPECT_EQ(in, f.payload);
            continue;
        }
        EXPECT_EQ(c.ssrc, be32_at(f.payload, 8));
        EXPECT_EQ(c.ts, be32_at(f.payload, 4));
        // The payload after the fixed header has to come through unchanged; bytes 0 to 3 are not
        // compared here.
        EXPECT_EQ(Bytes(in.begin() + 12, in.end()), Bytes(f.payload.begin() + 12, f.payload.end()));
    }
}

TEST_F(RelaySsrc, TraceKeepsTheFiveNewestHeadersNewestFirst) {
    // Connect index 1 has no receive leg from SetUp, so the trace bit can be in place before its
    // node is added.
    set_mode(RELAY_MODE_PLAIN | RELAY_MODE_TRACE, false, 1);
    ASSERT_EQ(0, rx_leg(kP, 1, false));   // the node switches the trace on
    std::vector<uint32_t> ticks;
    for (uint32_t i = 1; i <= 7; ++i) {
        // Time moves before each packet, so each record has a tick value of its own.
        kf_jiffies_advance(3);
        ticks.push_back(kf_jiffies_now());
        rx(from_far(kP, 1, false, rtp(0x100 + i), 1, kFarIp, uint16_t(kFarPort + 10 * i)));
    }
    // The command writes its records directly behind the request, so the array has to follow it.
    struct {
        ioc_rtp_trace t;
        ioc_rtp_trace_rec r[10];
    } q = {};
    q.t.ip = kOwnIp;
    q.t.port = own_port(kP, 1, false);
    q.t.count = 10;
    // One more tick separates the time of the query from that of the last packet.
    kf_jiffies_advance(1);
    ASSERT_EQ(0, cmd(IOCTL_GET_RTP_TRACE, &q));
    EXPECT_EQ(5, q.t.count);
    EXPECT_EQ(5u, q.t.ring);
    EXPECT_EQ(kf_jiffies_now(), q.t.ticks);
    for (int k = 0; k < 5; ++k) {
        // Record 0 is packet 7 with SSRC 0x107 and ticks[6]; record 4 is packet 3 with SSRC 0x103
        // and ticks[2]. Packets 1 and 2 were overwritten.
        uint32_t i = 7 - uint32_t(k);
        EXPECT_EQ(0x100 + i, q.r[k].ssrc) << k;
        EXPECT_EQ(ticks[i - 1], q.r[k].ticks) << k;
        EXPECT_EQ(kFarIp, q.r[k].ip);
        EXPECT_EQ(kFarPort + 10 * i, q.r[k].port);
    }
    // a head without the trace bit keeps no trace
    q.t.port = own_port(kP, kI, false);
    // count is both the number wanted and the number returned, so it has to be set again after
    // each call.
    q.t.count = 10;
    rx(from_far(kP, kI, false, rtp(1)));
    ASSERT_EQ(0, cmd(IOCTL_GET_RTP_TRACE, &q));
    EXPECT_EQ(0, q.t.count);
}

}  // namespace
}  // namespace relay_test
