// What SRTP must refuse and how: lengths a packet gives that its bytes do
// not hold, a forged packet that would move the index state, replays to a
// per-SSRC session, sessions that would check nothing; and the key
// lifetimes and index limits.  Each refused packet is counted and dropped,
// nothing is read or written past a buffer (ASan), nothing leaves in clear.
#include <functional>

#include "tests/component/netrelay/srtp_fixture.h"
#include "peers/mediafar/mediafar.h"
#include "tests/support/net_frames.h"

#include <net/ip.h>

namespace relay_test {
namespace {

using tg_test::pattern;

constexpr unsigned kP = 7, kI = 1;
constexpr uint32_t kSsrc = 0xabad1dea;

class RelaySrtpMends : public RelaySrtp {
protected:
    uint16_t port() const { return own_port(kP, kI, false); }
    struct srtp_session *session() { return rx_session(own_ip_, port()); }
    void SetUp() override {
        RelaySrtp::SetUp();
        ASSERT_EQ(0, rx_leg(kP, kI, false));
    }
    mediafar::Policy far_policy(const SrtpKeys &k) {
        mediafar::Policy p;
        p.key = k.key;
        p.salt = k.salt;
        p.window = kGatewayWindow;
        p.inbound = false;
        return p;
    }
    size_t deliver(const Bytes &payload, net_device *dev = nullptr) {
        clear_logs();
        Bytes f = from_far(kP, kI, false, payload);
        if (dev == lo_) memset(&f[0], 0, 6);  // lo's frames carry no MAC
        kf_net_rx(dev ? dev : eth0_, f.data(), f.size());
        size_t n = sent(eth1_).size();
        clear_logs();
        return n;
    }
};

// A forged packet (a wrong tag) of a new SSRC or a replayed number moves
// nothing: the genuine next packet passes, a replay still fails.
TEST_F(RelaySrtpMends, AForgedPacketLeavesTheIndexStateAlone) {
    SrtpKeys k;
    ASSERT_EQ(0, add(0, own_ip_, port(), k));
    mediafar::Session far(far_policy(k));
    std::vector<Bytes> genuine;
    for (uint16_t seq = 100; seq <= 104; ++seq) {
        genuine.push_back(rtp(kSsrc, seq));
        ASSERT_EQ(0, far.protect(genuine.back()));
    }
    for (size_t n = 0; n < 3; ++n) ASSERT_EQ(1u, deliver(genuine[n]));
    const struct srtp_pid before = session()->pid;
    struct Forgery {
        const char *name;
        Bytes packet;
    } forgeries[] = {
        {"a new SSRC", rtp(kSsrc + 1, 40000, 1, 170)},
        {"a new SSRC far ahead", rtp(kSsrc + 1, 102 + 20000, 1, 170)},
        {"our SSRC far ahead", rtp(kSsrc, 102 + 30000, 1, 170)},
    };
    // the head's trace shows the forger's stream steady, so a new SSRC gets
    // as far as its tag
    struct if_head *hd = head_at(own_ip_, port());
    hd->trace_on = 1;
    for (const Forgery &f : forgeries) {
        SCOPED_TRACE(f.name);
        hd->trace_count = 0;
        EXPECT_EQ(0u, deliver(f.packet));
        EXPECT_EQ(before.roc, session()->pid.roc);
        EXPECT_EQ(before.s_l, session()->pid.s_l);
        EXPECT_EQ(0, memcmp(&before.window, &session()->pid.window, sizeof before.window));
        EXPECT_EQ(kSsrc, session()->ssrc);
    }
    EXPECT_EQ(3u, session()->e_auth);
    EXPECT_EQ(0u, deliver(genuine[1])) << "a replay still fails";
    EXPECT_EQ(1u, session()->e_rp);
    EXPECT_EQ(1u, deliver(genuine[3]));
    EXPECT_EQ(1u, deliver(genuine[4]));
    EXPECT_EQ(5u, session()->packets);
}

// Lengths: each refused before anything is deciphered (no engine pass)
// and counted e_etc.
TEST_F(RelaySrtpMends, LengthsThePacketDoesNotHoldAreRefused) {
    const uint16_t rtcp_port = own_port(kP, kI, true);
    ASSERT_EQ(0, rx_leg(kP, kI, true));
    SrtpKeys mki;
    mki.word = key_word(true, 1, 1, 4, 16, 14, 10);
    mki.mki = {1, 2, 3, 4};
    ASSERT_EQ(0, add(0, own_ip_, port()));
    ASSERT_EQ(0, add(SRTP_FLAG_RTCP, own_ip_, rtcp_port, mki));
    struct Case {
        const char *name;
        std::function<void()> send;
        uint16_t port;
    } cases[] = {
        {"CC 15 in 40 bytes", [&] { deliver(rtp(kSsrc, 1, 1, 28, 0x8F)); }, port()},
        {"an extension past the end",
         [&] {
             Bytes p = rtp(kSsrc, 1, 1, 40, 0x90);
             p[14] = 0x00;
             p[15] = 0x20;  // 32 words
             deliver(p);
         },
         port()},
        {"11 bytes and a tag",
         [&] {
             Bytes p = rtp(kSsrc, 1, 1, 9);
             deliver(p);
         },
         port()},
        {"2100 bytes on lo", [&] { deliver(rtp(kSsrc, 1, 1, 2100 - 12), lo_); }, port()},
        {"SRTCP of 8 + MKI + tag",
         [&] {
             rx(from_far(kP, kI, true, rtcp(kSsrc, 14)));  // 22 bytes: no room for the index
         },
         rtcp_port},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct srtp_session *s = rx_session(own_ip_, c.port);
        uint64_t etc = s->e_etc;
        crypto_.clear_log();
        c.send();
        EXPECT_EQ(etc + 1, s->e_etc);
        EXPECT_EQ(0u, s->packets);
        EXPECT_TRUE(crypto_.log().empty()) << "no engine pass";
        EXPECT_EQ(0u, sent(eth1_).size());
        clear_logs();
    }
}

// A per-SSRC session refuses a replay like any other.
TEST_F(RelaySrtpMends, APerSsrcSessionRefusesReplays) {
    SrtpKeys k;
    k.ssrc = kSsrc;
    ASSERT_EQ(0, add(SRTP_FLAG_SSRC, own_ip_, port(), k));
    mediafar::Session far(far_policy(k));
    Bytes p = rtp(kSsrc, 9);
    ASSERT_EQ(0, far.protect(p));
    EXPECT_EQ(1u, deliver(p));
    EXPECT_EQ(0u, deliver(p));
    EXPECT_EQ(1u, session()->e_rp);
}

// Sessions that would check nothing: universal authentication fails every
// packet both ways.
TEST_F(RelaySrtpMends, UniversalSessionsPassNothing) {
    SrtpKeys k;
    k.word = key_word(true, 1, 2, 0, 16, 14, 10);
    ASSERT_EQ(0, add(0, own_ip_, port(), k));
    Bytes zero_tag = rtp(kSsrc, 1);
    zero_tag.resize(zero_tag.size() + 10, 0);
    EXPECT_EQ(0u, deliver(zero_tag));
    EXPECT_EQ(1u, session()->e_auth);
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    ASSERT_EQ(0, add(SRTP_FLAG_TX, kFarIp, kFarPort, k));
    clear_logs();
    rx(from_dsp(kP, kI, false, rtp(kSsrc, 1)));
    EXPECT_EQ(0u, sent(eth0_).size()) << "nothing in clear, nothing with a tag nobody checks";
    EXPECT_EQ(1u, tx_session(kFarIp, kFarPort)->e_hwau);
}

// On transmit: room, size, fragments and repeats.
TEST_F(RelaySrtpMends, WhatCannotBeProtectedLeavesNotAtAll) {
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    ASSERT_EQ(0, add(SRTP_FLAG_TX, kFarIp, kFarPort));
    struct if_head *dsp_head = head_at(kRelayIp, dsp_port(kP, kI, false));
    auto copy = [&](unsigned room) {
        Bytes ip = tg_test::udp4(own_ip_, kFarIp, own_port(kP, kI, false), kFarPort, rtp(kSsrc, 50));
        return if_fwd_xmit(copy_with_room(eth0_, ip, room), nullptr, dsp_head);
    };
    struct srtp_session *s = tx_session(kFarIp, kFarPort);
    clear_logs();
    EXPECT_EQ(-1, copy(8)) << "a 10-byte tag in 8 bytes of room";
    EXPECT_EQ(1u, s->e_etc);
    EXPECT_EQ(0, copy(12));
    EXPECT_EQ(1u, s->packets);
    EXPECT_EQ(-1, copy(12)) << "the same sequence number again";
    EXPECT_EQ(1u, s->e_rp);
    EXPECT_EQ(1u, sent(eth0_).size());
    clear_logs();

    Bytes dgram = tg_test::udp4(own_ip_, kRelayIp, kDspRtpPort, dsp_port(kP, kI, false),
                                rtp(kSsrc, 51, 160, 3000 - 28 - 12), 0x5151);
    for (const Bytes &f : tg_test::ip_fragments(dgram, 1480)) rx(tg_test::ether(kRelayMac, kDspMac, 0x0800, f));
    EXPECT_EQ(0u, sent(eth0_).size()) << "a fragment is never protected, and stops its datagram";
    EXPECT_EQ(2u, s->e_etc);
    EXPECT_EQ(1u, s->packets);

    Bytes big = rtp(kSsrc, 52, 160, 2046 - 12);
    Bytes f = from_dsp(kP, kI, false, big);
    memset(&f[0], 0, 6);
    kf_net_rx(lo_, f.data(), f.size());
    EXPECT_EQ(0u, sent(eth0_).size()) << "2046 bytes and the ROC exceed one engine pass";
    EXPECT_EQ(3u, s->e_etc);
    kf_jiffies_advance(IP_FRAG_TIME + 1);
}

// A key lasts its lifetime: then the next key takes over, if one was
// loaded, for a lifetime of its own; SRTCP's index wraps into e_expr.
TEST_F(RelaySrtpMends, KeysLastTheirLifetimeAndIndexesTheirRange) {
    struct LifeCase {
        uint64_t life, next_life;   // next_life ~0: no next key
        uint16_t packets;
        size_t got;                 // the first life packets under the first key, the rest under the next
        uint64_t expired;
        uint32_t valid;
    };
    constexpr uint64_t kNone = ~0ull;
    const LifeCase cases[] = {
        {3, kNone, 4, 3, 1, 0},     // the 4th refused
        {3, 0, 4, 4, 0, 1},         // the 4th under the next key, which never ends
        {50, 100, 151, 150, 1, 0},  // 1-50 current, 51-150 next, 151 refused
    };
    for (const LifeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "lifetime " << c.life << ", next " << c.next_life);
        ASSERT_EQ(0, clear(0, 0, 0));
        SrtpKeys a, b;
        a.life = c.life;
        b.key = pattern(16, 0x61);
        b.salt = pattern(14, 0x62);
        b.life = c.next_life;
        ASSERT_EQ(0, add(0, own_ip_, port(), a));
        if (c.next_life != kNone) {
            ASSERT_EQ(0, next_key(0, own_ip_, port(), b));
        }
        mediafar::Session first(far_policy(a)), second(far_policy(b));
        size_t got = 0;
        for (uint16_t seq = 1; seq <= c.packets; ++seq) {
            Bytes p = rtp(kSsrc, seq);
            ASSERT_EQ(0, (seq <= c.life ? first : second).protect(p));
            size_t n = deliver(p);
            if (seq == c.life + 1 && c.next_life != kNone) {
                EXPECT_EQ(1u, n) << "the first packet under the next key";
            }
            got += n;
        }
        EXPECT_EQ(c.got, got);
        EXPECT_EQ(c.expired, session()->e_expr);
        EXPECT_EQ(c.valid, session()->sk.valid);
    }
    ASSERT_EQ(0, tx_leg(kP, kI, true));
    ASSERT_EQ(0, add(SRTP_FLAG_TX | SRTP_FLAG_RTCP, kFarIp, kFarPort + 1));
    struct srtp_session *s = tx_session(kFarIp, kFarPort + 1);
    s->pid.roc = 0x7ffffffe;
    clear_logs();
    rx(from_dsp(kP, kI, true, rtcp(kSsrc)));
    rx(from_dsp(kP, kI, true, rtcp(kSsrc)));
    EXPECT_EQ(1u, sent(eth0_).size()) << "index 0x7fffffff leaves, the wrap does not";
    EXPECT_EQ(1u, s->e_expr);
    EXPECT_EQ(0u, s->sk.valid);
}

}  // namespace
}  // namespace relay_test
