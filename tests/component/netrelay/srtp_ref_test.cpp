// What libsrtp2 cannot check, against the reference SRTP on libcrypto
// (tests/support/srtp_ref.h): ARIA sessions, a derivation index r other
// than 0 (an initial index), and the ROC a sender carries in its tag,
// with keys derived for a carried ROC the session did not start with.
#include "tests/component/netrelay/srtp_fixture.h"
#include "tests/support/srtp_ref.h"

namespace relay_test {
namespace {

using tg_test::pattern;
using tg_test::SrtpRef;
using tg_test::SrtpRefCipher;
using tg_test::SrtpRefPolicy;

constexpr unsigned kP = 9, kI = 1;
constexpr uint32_t kSsrc = 0x0a11ce55;
constexpr uint16_t kAria = 0x2DC0;

class RelaySrtpRef : public RelaySrtp {
protected:
    uint16_t rx_port(bool rtcp = false) const { return own_port(kP, kI, rtcp); }
    void SetUp() override {
        RelaySrtp::SetUp();
        ASSERT_EQ(0, rx_leg(kP, kI, false));
        ASSERT_EQ(0, tx_leg(kP, kI, false));
        ASSERT_EQ(0, rx_leg(kP, kI, true));
        ASSERT_EQ(0, tx_leg(kP, kI, true));
    }
    static SrtpRefPolicy policy_of(const SrtpKeys &k, SrtpRefCipher c) {
        SrtpRefPolicy p;
        p.cipher = c;
        p.key = k.key;
        p.salt = k.salt;
        p.mki = k.mki;
        return p;
    }
    // The far end's packet in on eth0; what reached the DSP (nothing: empty).
    Bytes deliver(const Bytes &sealed, bool rtcp = false) {
        clear_logs();
        rx(from_far(kP, kI, rtcp, sealed));
        std::vector<Bytes> out = sent(eth1_);
        clear_logs();
        return out.size() == 1 ? parse(out[0]).payload : Bytes();
    }
    // The DSP's packet out through the relay; what eth0 sent the far end.
    Bytes send(const Bytes &plain, bool rtcp = false) {
        clear_logs();
        rx(from_dsp(kP, kI, rtcp, plain));
        std::vector<Bytes> out = sent(eth0_);
        clear_logs();
        return out.size() == 1 ? parse(out[0]).payload : Bytes();
    }
};

// ARIA sessions of each key size: the module's session keys are the
// reference's, and SRTP and SRTCP pass both ways.
TEST_F(RelaySrtpRef, AriaSessionsSpeakWithTheReference) {
    for (size_t key_len : {16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << "ARIA-" << key_len * 8);
        ASSERT_EQ(0, clear(0, 0, 0));
        ASSERT_EQ(0, clear(SRTP_FLAG_TX, 0, 0));
        SrtpKeys k;
        k.options = kAria;
        k.key = pattern(key_len, uint8_t(0x11 * key_len));
        k.salt = pattern(14, 0x3c);
        k.word = key_word(true, 1, 1, 0, uint32_t(key_len), 14, 10);
        ASSERT_EQ(0, add(0, own_ip_, rx_port(), k));
        ASSERT_EQ(0, add(SRTP_FLAG_TX, kFarIp, kFarPort, k));
        ASSERT_EQ(0, add(SRTP_FLAG_RTCP, own_ip_, rx_port(true), k));
        ASSERT_EQ(0, add(SRTP_FLAG_TX | SRTP_FLAG_RTCP, kFarIp, kFarPort + 1, k));
        SrtpRef ref(policy_of(k, SrtpRefCipher::AriaCtr));
        const struct srtp_session *s = rx_session(own_ip_, rx_port());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(ref.ek(), Bytes(s->sk.ek, s->sk.ek + s->sk.ek_len));
        EXPECT_EQ(ref.ak(), Bytes(s->sk.ak, s->sk.ak + s->sk.ak_len));
        EXPECT_EQ(ref.sk(), Bytes(s->sk.sk, s->sk.sk + s->sk.sk_len));
        for (uint16_t seq = 1; seq <= 3; ++seq) {
            SCOPED_TRACE(seq);
            Bytes plain = rtp(kSsrc, seq, 160u * seq, 160 + seq);   // partial last blocks
            Bytes sealed = plain;
            ref.protect(sealed, 0);
            EXPECT_EQ(plain, deliver(sealed));
            Bytes out = send(plain);
            if (seq == 1) plain[1] |= 0x80;   // the first packet sent carries the marker
            ASSERT_TRUE(ref.unprotect(out, 0));
            EXPECT_EQ(plain, out);
        }
        for (uint32_t index = 1; index <= 2; ++index) {
            SCOPED_TRACE(index);
            Bytes plain = rtcp(kSsrc, 20 + 4 * index), sealed = plain;
            ref.protect_rtcp(sealed, index, true);
            EXPECT_EQ(plain, deliver(sealed, true));
            Bytes out = send(plain, true);
            uint32_t got = 0;
            ASSERT_TRUE(ref.unprotect_rtcp(out, &got));
            EXPECT_EQ(index, got);
            EXPECT_EQ(plain, out);
        }
    }
}

// An initial index (ROC 3, sequence number 1000) is also the derivation
// index r of the session keys, both ways.
TEST_F(RelaySrtpRef, AnInitialIndexDerivesAtItsR) {
    SrtpKeys k;
    k.roc = 3;
    k.seq = 1000;
    ASSERT_EQ(0, add(SRTP_FLAG_INDEX, own_ip_, rx_port(), k));
    ASSERT_EQ(0, add(SRTP_FLAG_TX | SRTP_FLAG_INDEX, kFarIp, kFarPort, k));
    SrtpRefPolicy p = policy_of(k, SrtpRefCipher::AesCm);
    p.r = uint64_t(3) << 16 | 1000;
    SrtpRef ref(p), at_zero(policy_of(k, SrtpRefCipher::AesCm));
    const struct srtp_session *s = rx_session(own_ip_, rx_port());
    EXPECT_EQ(ref.ek(), Bytes(s->sk.ek, s->sk.ek + s->sk.ek_len));
    EXPECT_NE(at_zero.ek(), ref.ek());
    for (uint16_t seq = 1001; seq <= 1003; ++seq) {
        SCOPED_TRACE(seq);
        Bytes plain = rtp(kSsrc, seq), sealed = plain;
        ref.protect(sealed, 3);
        EXPECT_EQ(plain, deliver(sealed));
        Bytes out = send(plain);
        if (seq == 1001) plain[1] |= 0x80;
        Bytes wrong = out;
        EXPECT_FALSE(at_zero.unprotect(wrong, 3)) << "keys of r = 0 do not fit";
        ASSERT_TRUE(ref.unprotect(out, 3));
        EXPECT_EQ(plain, out);
    }
    EXPECT_NE(std::string::npos, listing().find("\tpkd window=128 roc=3 s_l=1003\n\r"));
}

// ROC carriage, period 4: the packets whose number 4 divides end their tag
// with the sender's ROC.  Sent: the reference checks the shorter MAC and
// reads the ROC.  Received: a first packet that carries a ROC other than
// the initial one is taken under keys derived for it (r = R x 65536 + s),
// and the session goes on at that ROC.
TEST_F(RelaySrtpRef, TheCarriedRocAndItsProvisionalKeys) {
    SrtpKeys k;
    k.roc = 2;
    k.seq = 10;
    k.roc_period = 4;
    const uint32_t flags = SRTP_FLAG_INDEX | SRTP_FLAG_ROC;
    ASSERT_EQ(0, add(SRTP_FLAG_TX | flags, kFarIp, kFarPort, k));
    SrtpRefPolicy p = policy_of(k, SrtpRefCipher::AesCm);
    p.r = uint64_t(2) << 16 | 10;
    p.roc_period = 4;
    SrtpRef initial(p);
    for (uint16_t seq = 11; seq <= 17; ++seq) {
        SCOPED_TRACE(seq);
        Bytes plain = rtp(kSsrc, seq);
        Bytes out = send(plain);
        ASSERT_EQ(plain.size() + 10, out.size());
        Bytes tail(out.end() - 4, out.end());
        if (seq % 4 == 0) {
            EXPECT_EQ(tg_test::hex("00000002"), tail) << "the ROC closes the tag";
        }
        if (seq == 11) plain[1] |= 0x80;
        ASSERT_TRUE(initial.unprotect(out, 2));
        EXPECT_EQ(plain, out);
    }

    ASSERT_EQ(0, add(flags, own_ip_, rx_port(), k));
    // the same ROC as the initial one: the session's own keys
    Bytes plain = rtp(kSsrc, 12), sealed = plain;
    initial.protect(sealed, 2);
    EXPECT_EQ(plain, deliver(sealed));
    ASSERT_EQ(0, clear(0, 0, 0));

    // ROC 5: under the initial keys the tag fails and nothing moves; under
    // keys derived at 5 x 65536 + 12 it passes
    ASSERT_EQ(0, add(flags, own_ip_, rx_port(), k));
    struct srtp_session *s = rx_session(own_ip_, rx_port());
    sealed = plain;
    initial.protect(sealed, 5);
    EXPECT_EQ(Bytes(), deliver(sealed));
    EXPECT_EQ(1u, s->e_auth);
    EXPECT_EQ(0u, s->packets);
    SrtpRef carried(p);
    carried.rekey(uint64_t(5) << 16 | 12);
    sealed = plain;
    carried.protect(sealed, 5);
    EXPECT_EQ(plain, deliver(sealed));
    EXPECT_EQ(carried.ek(), Bytes(s->sk.ek, s->sk.ek + s->sk.ek_len)) << "the provisional keys became the session's";
    EXPECT_EQ(5u, s->pid.roc);
    for (uint16_t seq = 13; seq <= 17; ++seq) {
        SCOPED_TRACE(seq);
        Bytes next = rtp(kSsrc, seq), next_sealed = next;
        carried.protect(next_sealed, 5);
        EXPECT_EQ(next, deliver(next_sealed));
    }
    EXPECT_EQ(6u, s->packets);
    EXPECT_NE(std::string::npos, listing().find("\tpkd window=128 roc=5 s_l=17\n\r"));
    // a replay of a ROC-carrying packet fails
    EXPECT_EQ(Bytes(), deliver(sealed));
    EXPECT_EQ(1u, s->e_rp + s->e_win);
}

}  // namespace
}  // namespace relay_test
