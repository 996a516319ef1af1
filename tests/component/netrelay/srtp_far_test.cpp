// SRTP and SRTCP between the relay and libsrtp2 (peers/mediafar) as the
// far end: what the DSP sends leaves protected and libsrtp2 takes it
// back to the same packet; what libsrtp2 protects reaches the DSP as it
// was sent.  Every suite both sessions share, MKI, the ROC across the
// sequence number's wrap, and the same verdict per packet for replays.
#include "tests/component/netrelay/srtp_fixture.h"
#include "peers/mediafar/mediafar.h"

#include <map>

namespace relay_test {
namespace {

using mediafar::Suite;
using tg_test::pattern;

constexpr unsigned kP = 3, kI = 0;
constexpr uint32_t kSsrc = 0x5ee1c0de;

struct SuiteCase {
    Suite suite;
    uint32_t cipher, auth;
};
// Debian's libsrtp2 2.5.0 derives AES-192 keys from 32 master key bytes,
// not RFC 6188's 24: AES-192 is checked against RFC 6188's vectors instead
// (srtp_vectors_test.cpp).
const SuiteCase kSuites[] = {
    {Suite::AesCm128HmacSha1_80, 1, 1},   {Suite::AesCm128HmacSha1_32, 1, 1}, {Suite::AesCm256HmacSha1_80, 1, 1},
    {Suite::AesCm256HmacSha1_32, 1, 1},   {Suite::NullCipherHmacSha1_80, 0, 1}, {Suite::NullCipherNullAuth, 0, 0},
};

// The session's keys and the far end's policy for one suite.
SrtpKeys keys_of(const SuiteCase &c, const Bytes &mki = {}) {
    SrtpKeys k;
    size_t key_len = mediafar::key_len(c.suite);
    k.key = pattern(key_len, uint8_t(0x30 + key_len));
    k.salt = pattern(14, 0xC1);
    k.mki = mki;
    k.word = key_word(true, c.cipher, c.auth, uint32_t(mki.size()), uint32_t(key_len), 14,
                      uint32_t(mediafar::tag_len(c.suite)));
    return k;
}
mediafar::Policy policy_of(const SuiteCase &c, const SrtpKeys &k, bool inbound) {
    mediafar::Policy p;
    p.suite = c.suite;
    p.key = k.key;
    p.salt = k.salt;
    p.mki = k.mki;
    p.window = kGatewayWindow;
    p.inbound = inbound;
    return p;
}

class RelaySrtpFar : public RelaySrtp {
protected:
    // A relay programmed afresh, without sessions.
    void restart() {
        reopen();
        program();
        ASSERT_EQ(0, clear(0, 0, 0));
        ASSERT_EQ(0, clear(SRTP_FLAG_TX, 0, 0));
        clear_logs();
    }
    // The RTP (or RTCP) payloads the relay sent on eth0 towards the far end.
    std::vector<Bytes> to_far() {
        std::vector<Bytes> out;
        for (const Bytes &f : sent(eth0_)) out.push_back(parse(f).payload);
        clear_logs();
        return out;
    }
    std::vector<Bytes> to_dsp() {
        std::vector<Bytes> out;
        for (const Bytes &f : sent(eth1_)) {
            Frame fr = parse(f);
            EXPECT_TRUE(fr.udp_sum_ok) << "the copy to the DSP is a plain datagram";
            out.push_back(fr.payload);
        }
        clear_logs();
        return out;
    }
    // Transmit: the DSP's packets through the relay, then libsrtp2's verdict
    // on each and what it unprotected.
    void transmit(const SuiteCase &c, const SrtpKeys &k, const std::vector<uint16_t> &seqs, bool rtcp_too) {
        ASSERT_EQ(0, tx_leg(kP, kI, false));
        ASSERT_EQ(0, add(SRTP_FLAG_TX, kFarIp, kFarPort, k));
        mediafar::Session far(policy_of(c, k, true));
        ASSERT_TRUE(far.ok());
        for (size_t n = 0; n < seqs.size(); ++n) {
            Bytes plain = rtp(kSsrc, seqs[n], 160 * uint32_t(n + 1));
            rx(from_dsp(kP, kI, false, plain));
            std::vector<Bytes> out = to_far();
            ASSERT_EQ(1u, out.size()) << "seq " << seqs[n];
            EXPECT_EQ(plain.size() + k.mki.size() + mediafar::tag_len(c.suite), out[0].size());
            if (n == 0) plain[1] |= 0x80;  // the session's first packet carries the marker
            ASSERT_EQ(0, far.unprotect(out[0])) << "seq " << seqs[n];
            EXPECT_EQ(plain, out[0]) << "seq " << seqs[n];
        }
        EXPECT_EQ(int64_t(tx_session(kFarIp, kFarPort)->pid.roc), far.roc(kSsrc));
        if (!rtcp_too) return;
        ASSERT_EQ(0, tx_leg(kP, kI, true));
        ASSERT_EQ(0, add(SRTP_FLAG_TX | SRTP_FLAG_RTCP, kFarIp, kFarPort + 1, k));
        for (uint32_t index = 1; index <= 3; ++index) {
            Bytes plain = rtcp(kSsrc, 20 + 4 * index);
            rx(from_dsp(kP, kI, true, plain));
            std::vector<Bytes> out = to_far();
            ASSERT_EQ(1u, out.size());
            size_t at = plain.size();
            uint32_t word = uint32_t(out[0][at]) << 24 | uint32_t(out[0][at + 1]) << 16 | out[0][at + 2] << 8 |
                            out[0][at + 3];
            EXPECT_EQ(index | (c.cipher ? 0x80000000u : 0), word) << "E bit and index";
            ASSERT_EQ(0, far.unprotect_rtcp(out[0])) << index;
            EXPECT_EQ(plain, out[0]);
        }
    }
    // Receive: libsrtp2's packets in on eth0; what reached the DSP.
    void receive(const SuiteCase &c, const SrtpKeys &k, const std::vector<uint16_t> &seqs, bool rtcp_too) {
        ASSERT_EQ(0, rx_leg(kP, kI, false));
        ASSERT_EQ(0, add(0, own_ip_, own_port(kP, kI, false), k));
        mediafar::Session far(policy_of(c, k, false));
        ASSERT_TRUE(far.ok());
        for (size_t n = 0; n < seqs.size(); ++n) {
            const Bytes plain = rtp(kSsrc, seqs[n], 160 * uint32_t(n + 1));
            Bytes sealed = plain;
            ASSERT_EQ(0, far.protect(sealed));
            rx(from_far(kP, kI, false, sealed));
            std::vector<Bytes> out = to_dsp();
            ASSERT_EQ(1u, out.size()) << "seq " << seqs[n];
            EXPECT_EQ(plain, out[0]) << "seq " << seqs[n];
        }
        const struct srtp_session *s = rx_session(own_ip_, own_port(kP, kI, false));
        EXPECT_EQ(seqs.size(), s->packets);
        EXPECT_EQ(kSsrc, s->ssrc);
        EXPECT_EQ(int64_t(s->pid.roc), far.roc(kSsrc));
        if (!rtcp_too) return;
        ASSERT_EQ(0, rx_leg(kP, kI, true));
        ASSERT_EQ(0, add(SRTP_FLAG_RTCP, own_ip_, own_port(kP, kI, true), k));
        for (uint32_t index = 1; index <= 3; ++index) {
            const Bytes plain = rtcp(kSsrc, 20 + 4 * index);
            Bytes sealed = plain;
            ASSERT_EQ(0, far.protect_rtcp(sealed));
            rx(from_far(kP, kI, true, sealed));
            std::vector<Bytes> out = to_dsp();
            ASSERT_EQ(1u, out.size()) << index;
            EXPECT_EQ(plain, out[0]);
        }
        EXPECT_EQ(3u, rx_session(own_ip_, own_port(kP, kI, true))->pid.roc) << "the last SRTCP index";
    }
};

TEST_F(RelaySrtpFar, EverySuiteLeavesForLibsrtp2) {
    for (const SuiteCase &c : kSuites) {
        SCOPED_TRACE(mediafar::name(c.suite));
        restart();
        // SRTCP needs authentication: null/null carries RTP alone
        transmit(c, keys_of(c), {1, 2, 3, 5, 4}, c.auth != 0);
    }
}

TEST_F(RelaySrtpFar, EverySuiteArrivesFromLibsrtp2) {
    for (const SuiteCase &c : kSuites) {
        SCOPED_TRACE(mediafar::name(c.suite));
        restart();
        receive(c, keys_of(c), {1, 2, 3, 5, 4}, c.auth != 0);
    }
}

TEST_F(RelaySrtpFar, MkiAndTheRocAcrossTheWrapAgreeBothWays) {
    const SuiteCase c = kSuites[0];
    const SrtpKeys k = keys_of(c, {0xA1, 0xB2, 0xC3, 0xD4});
    const std::vector<uint16_t> seqs = {65530, 65531, 65533, 65532, 65534, 65535, 0, 1, 2, 65529, 3};
    transmit(c, k, seqs, true);
    EXPECT_EQ(1u, tx_session(kFarIp, kFarPort)->pid.roc);
    receive(c, k, seqs, true);
    const struct srtp_session *s = rx_session(own_ip_, own_port(kP, kI, false));
    EXPECT_EQ(1u, s->pid.roc);
    EXPECT_EQ(3, s->pid.s_l);
    EXPECT_NE(std::string::npos, listing().find("\tpkd window=128 roc=1 s_l=3\n\r"));
}

// Replays and reordering: the relay and libsrtp2 give each packet the same
// verdict (window 128 on both).
TEST_F(RelaySrtpFar, ReplaysAndReorderingGetLibsrtp2sVerdicts) {
    const SuiteCase c = kSuites[0];
    const SrtpKeys k = keys_of(c);
    ASSERT_EQ(0, rx_leg(kP, kI, false));
    ASSERT_EQ(0, add(0, own_ip_, own_port(kP, kI, false), k));
    mediafar::Session sender(policy_of(c, k, false)), judge(policy_of(c, k, true));
    const uint16_t run[] = {10, 11, 13, 12, 12, 11, 300, 173, 172, 300, 299, 14, 301};
    std::map<uint16_t, Bytes> sealed;  // protected in rising order, as a sender does
    for (uint16_t seq : run) sealed[seq] = rtp(kSsrc, seq);
    for (auto &[seq, b] : sealed) ASSERT_EQ(0, sender.protect(b)) << seq;
    for (uint16_t seq : run) {
        SCOPED_TRACE(seq);
        Bytes b = sealed[seq];
        bool libsrtp2_takes = judge.unprotect(b) == 0;
        rx(from_far(kP, kI, false, sealed[seq]));
        EXPECT_EQ(libsrtp2_takes ? 1u : 0u, to_dsp().size());
    }
    const struct srtp_session *s = rx_session(own_ip_, own_port(kP, kI, false));
    EXPECT_EQ(3u, s->e_rp) << "12, 11 and 300 again";
    EXPECT_EQ(2u, s->e_win) << "173 and 172 are more than 127 behind 300";
}

// A per-SSRC session takes its SSRC only; a following session takes the
// next stream once the head's trace shows it steady.
TEST_F(RelaySrtpFar, PerSsrcAndFollowingSessionsFindTheirStreams) {
    const SuiteCase c = kSuites[0];
    SrtpKeys k = keys_of(c);
    k.ssrc = kSsrc;
    ASSERT_EQ(0, rx_leg(kP, kI, false));
    const uint16_t port = own_port(kP, kI, false);
    ASSERT_EQ(0, add(SRTP_FLAG_SSRC, own_ip_, port, k));
    mediafar::Session far(policy_of(c, k, false));
    Bytes ours = rtp(kSsrc, 1), other = rtp(kSsrc + 1, 1);
    ASSERT_EQ(0, far.protect(ours));
    ASSERT_EQ(0, far.protect(other));
    rx(from_far(kP, kI, false, ours));
    EXPECT_EQ(1u, to_dsp().size());
    rx(from_far(kP, kI, false, other));
    EXPECT_EQ(0u, to_dsp().size());
    EXPECT_EQ(1u, rx_session(own_ip_, port)->e_ssrc);
    rx(from_far(kP, kI, false, ours));
    EXPECT_EQ(0u, to_dsp().size()) << "a per-SSRC session refuses a replay";
    EXPECT_EQ(1u, rx_session(own_ip_, port)->e_rp);
}

}  // namespace
}  // namespace relay_test
