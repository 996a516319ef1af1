// The SRTP session commands 200-211 through the boundary, the key hand-over
// at a lifetime, and the listing /proc/driver/relay_srtp.
#include <functional>

#include "tests/component/netrelay/srtp_fixture.h"

namespace relay_test {
namespace {

using tg_test::pattern;

constexpr uint32_t kRx = 0, kTx = SRTP_FLAG_TX;
constexpr uint16_t kPort = 8002;

class RelaySrtpCmd : public RelaySrtp {
public:
    using RelaySrtp::add;
    using RelaySrtp::add_local;
    using RelaySrtp::clear;
    using RelaySrtp::cmd;
    using RelaySrtp::next_key;

protected:
    // A receive session on the own address and a transmit one to the far end.
    void standard() {
        ASSERT_EQ(0, add(kRx, kOwnIp, kPort));
        ASSERT_EQ(0, add(kTx, kFarIp, kFarPort));
    }
    static SrtpKeys with_word(uint32_t word) {
        SrtpKeys k;
        k.word = word;
        return k;
    }
};

TEST_F(RelaySrtpCmd, EachRefusalAnswersItsCodeAndChangesNothing) {
    using T = RelaySrtpCmd;
    const uint32_t del = kGatewayKeyWord & ~1u;
    struct Case {
        const char *name;
        std::function<int(T &)> run;
        int rc;
    } cases[] = {
        {"ip 0", [](T &t) { return t.add(kRx, 0, 8004); }, -600},
        {"port 0", [](T &t) { return t.add(kRx, kOwnIp, 0); }, -600},
        {"port 0 by 206", [](T &t) { return t.add_local(kRx, kOwnIp, 9, kOwnIp, 0); }, -600},
        {"per-SSRC without SSRC", [](T &t) { return t.add(SRTP_FLAG_SSRC, kOwnIp, 8004); }, -601},
        {"per-SSRC beside a following session",
         [](T &t) {
             SrtpKeys k;
             k.ssrc = 7;
             return t.add(SRTP_FLAG_SSRC, kOwnIp, kPort, k);
         },
         -602},
        {"delete without session", [=](T &t) { return t.add(kRx, kOwnIp, 8004, with_word(del)); }, -603},
        {"delete in the other direction", [=](T &t) { return t.add(kTx, kOwnIp, kPort, with_word(del)); }, -603},
        {"an address twice", [](T &t) { return t.add(kRx, kOwnIp, kPort); }, -604},
        {"an HMAC tag of 3", [](T &t) { return t.add(kRx, kOwnIp, 8004, with_word(key_word(1, 1, 1, 0, 16, 14, 3))); }, -605},
        {"an HMAC tag of 7 beside the ROC",
         [](T &t) { return t.add(SRTP_FLAG_ROC, kOwnIp, 8004, with_word(key_word(1, 1, 1, 0, 16, 14, 7))); },
         -605},
        {"a master key of 20",
         [](T &t) {
             SrtpKeys k = with_word(key_word(1, 1, 1, 0, 20, 14, 10));
             k.key = pattern(20, 1);
             return t.add(kRx, kOwnIp, 8004, k);
         },
         -605},
        {"no master key for HMAC alone", [](T &t) { return t.add(kRx, kOwnIp, 8004, with_word(key_word(1, 0, 1, 0, 0, 14, 10))); }, -605},
        {"a master key of 33 without cipher",
         [](T &t) { return t.add(kRx, kOwnIp, 8004, with_word(key_word(1, 0, 0, 0, 33, 14, 0))); },
         -606},
        {"a salt of 33", [](T &t) { return t.add(kRx, kOwnIp, 8004, with_word(key_word(1, 1, 1, 0, 16, 33, 10))); }, -607},
        {"next key: ip 0", [](T &t) { return t.next_key(kRx, 0, kPort, SrtpKeys()); }, -620},
        {"next key: per-SSRC without SSRC", [](T &t) { return t.next_key(SRTP_FLAG_SSRC, kOwnIp, kPort, SrtpKeys()); }, -621},
        {"next key: no session", [](T &t) { return t.next_key(kRx, kOwnIp, 8004, SrtpKeys()); }, -622},
        {"next key: a tag of 2", [](T &t) { return t.next_key(kRx, kOwnIp, kPort, with_word(key_word(0, 1, 1, 0, 16, 14, 2))); }, -623},
        {"next key: a master key of 33",
         [](T &t) { return t.next_key(kRx, kOwnIp, kPort, with_word(key_word(0, 0, 0, 0, 33, 14, 0))); },
         -624},
        {"next key: a salt of 40", [](T &t) { return t.next_key(kTx, kFarIp, kFarPort, with_word(key_word(0, 1, 1, 0, 16, 40, 10))); }, -625},
        {"state: port 0",
         [](T &t) {
             ioc_srtp_state s = {};
             s.ip = kOwnIp;
             return t.cmd(IOCTL_GET_SRTP, &s);
         },
         -630},
        {"state: per-SSRC without SSRC",
         [](T &t) {
             ioc_srtp_state s = {};
             s.flags = SRTP_FLAG_SSRC;
             s.ip = kOwnIp;
             s.port = kPort;
             return t.cmd(IOCTL_GET_SRTP, &s);
         },
         -631},
        {"state: no session",
         [](T &t) {
             ioc_srtp_state s = {};
             s.ip = kOwnIp;
             s.port = 8004;
             return t.cmd(IOCTL_GET_SRTP, &s);
         },
         -632},
        {"test: ip 0",
         [](T &t) {
             ioc_srtp_test s = {kRx, 0, kPort, {}};
             return t.cmd(IOCTL_TEST_SRTP, &s);
         },
         -600},
        {"test: the other direction",
         [](T &t) {
             ioc_srtp_test s = {kTx, kOwnIp, kPort, {}};
             return t.cmd(IOCTL_TEST_SRTP, &s);
         },
         -632},
        {"208", [](T &t) { return t.cmd(208, nullptr); }, -501},
        {"209", [](T &t) { return t.cmd(209, nullptr); }, -501},
        {"212", [](T &t) { return t.cmd(212, nullptr); }, -501},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, clear(kRx, 0, 0));
        ASSERT_EQ(0, clear(kTx, 0, 0));
        standard();
        EXPECT_EQ(c.rc, c.run(*this));
        EXPECT_EQ(1u, count(SRTP_HEAD_RX));
        EXPECT_EQ(1u, count(SRTP_HEAD_TX));
        EXPECT_EQ(0, srtp_head_index(SRTP_HEAD_RX, 0)->next_mk.in_use) << "no next key";
    }
}

TEST_F(RelaySrtpCmd, TheSmallCommandsAnswerAsGiven) {
    EXPECT_EQ(0, cmd(IOCTL_GET_SRTP_VERSION, nullptr)) << "a null argument: nothing written";
    uint32_t v = 0;
    EXPECT_EQ(0, cmd(IOCTL_GET_SRTP_VERSION, &v));
    EXPECT_EQ(3u, v);
    EXPECT_EQ(0, cmd(IOCTL_SRTP_NOP, nullptr));
    uint32_t w = 3;
    EXPECT_EQ(0, cmd(IOCTL_SET_SRTP_CONFIG, &w));
    EXPECT_EQ(1u, srtp_config);
    w = 0;
    EXPECT_EQ(0, cmd(IOCTL_SET_SRTP_CONFIG, &w));
    EXPECT_EQ(2u, w) << "read back: bit 1 the switch";
    w = 1;
    EXPECT_EQ(0, cmd(IOCTL_SET_SRTP_CONFIG, &w));
    EXPECT_EQ(0u, srtp_config);

    ASSERT_EQ(0, add_local(kRx, kOwnIp, 7000, kOwnIp, kPort));
    ioc_srtp_test_local tl = {kRx, kOwnIp, 7000, {}, kOwnIp, kPort, {}};
    EXPECT_EQ(0, cmd(IOCTL_TEST_SRTP_SSRC, &tl));
    tl.local_port = 7001;
    EXPECT_EQ(-632, cmd(IOCTL_TEST_SRTP_SSRC, &tl)) << "found only with its local address";
    ioc_srtp_test t = {kRx, kOwnIp, kPort, {}};
    EXPECT_EQ(0, cmd(IOCTL_TEST_SRTP, &t));
}

TEST_F(RelaySrtpCmd, AnAddKeepsWhatTheSessionNeedsAndDerivesItsKeys) {
    SrtpKeys k;
    k.ssrc = 0xCAFE;
    k.roc = 7;
    k.seq = 0x1234;
    k.roc_period = 0;
    k.window = 0;
    ASSERT_EQ(0, add(SRTP_FLAG_SSRC | SRTP_FLAG_INDEX | SRTP_FLAG_ROC | SRTP_FLAG_KEEP, kOwnIp, kPort, k));
    struct srtp_session *s = rx_session(kOwnIp, kPort, 0xCAFE);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(uint32_t(SRTP_TYPE_SSRC | SRTP_TYPE_INDEX | SRTP_TYPE_ROC | SRTP_TYPE_KEEP), s->type);
    EXPECT_EQ(64, s->window_size) << "0 counts as 64";
    EXPECT_EQ(1, s->mk.roc_period) << "0 counts as 1";
    EXPECT_EQ(7u, s->pid.roc);
    EXPECT_EQ(0x1234, s->pid.s_l);
    EXPECT_EQ(1u, s->mk.in_use);
    EXPECT_EQ(1u, s->sk.valid);
    EXPECT_EQ(SRTP_CIPHER_AES_CTR, int(s->mk.cipher));
    EXPECT_EQ(SRTP_AUTH_HMAC_SHA1, int(s->mk.auth));
    EXPECT_EQ(10, int(s->mk.tag_len));
    EXPECT_EQ(16, int(s->sk.ek_len));
    EXPECT_EQ(20, int(s->sk.ak_len));
    EXPECT_EQ(14, int(s->sk.sk_len));

    // The options: 0x6E with variant 1 is ARIA, variant 2 invalid; any other family AES.
    struct Option {
        uint16_t options;
        uint32_t cipher_bits;
        int mode;
    } options[] = {
        {0x0DC0, 1, SRTP_CIPHER_AES_CTR},  {0x2DC0, 1, SRTP_CIPHER_ARIA_CTR}, {0x2DC0, 2, SRTP_CIPHER_ARIA_F8},
        {0x2DC0, 0, SRTP_CIPHER_NULL},     {0x4DC0, 1, SRTP_CIPHER_INVALID},  {0x6DC0, 1, SRTP_CIPHER_INVALID},
        {0x0000, 2, SRTP_CIPHER_AES_F8},   {0x2000, 1, SRTP_CIPHER_AES_CTR},  {0x0DC0, 3, SRTP_CIPHER_INVALID},
    };
    uint16_t port = 9000;
    for (const Option &o : options) {
        SCOPED_TRACE(o.options);
        SrtpKeys ko;
        ko.options = o.options;
        ko.word = key_word(1, o.cipher_bits, 1, 0, 16, 14, 10);
        ASSERT_EQ(0, add(kRx, kOwnIp, port, ko));
        EXPECT_EQ(o.mode, int(rx_session(kOwnIp, port)->mk.cipher));
        ++port;
    }
    EXPECT_EQ(SRTP_AUTH_INVALID, int(srtp_auth_type(3)));
}

TEST_F(RelaySrtpCmd, DeletesAndClearsTakeWhatTheyName) {
    standard();
    ASSERT_EQ(0, add(kRx, kOwnIp, 8004));
    SrtpKeys per;
    per.ssrc = 0x55;
    ASSERT_EQ(0, add(kRx | SRTP_FLAG_SSRC, kOwnIp, 8006, per));
    per.ssrc = 0x56;
    ASSERT_EQ(0, add(kRx | SRTP_FLAG_SSRC, kOwnIp, 8006, per));
    SrtpKeys del;
    del.word = kGatewayKeyWord & ~1u;
    EXPECT_EQ(0, add(kRx, kOwnIp, 8004, del));
    EXPECT_EQ(nullptr, rx_session(kOwnIp, 8004));
    EXPECT_EQ(0, clear(SRTP_FLAG_SSRC, kOwnIp, 8006, 0x55));
    EXPECT_EQ(nullptr, rx_session(kOwnIp, 8006, 0x55));
    EXPECT_NE(nullptr, rx_session(kOwnIp, 8006, 0x56));
    EXPECT_EQ(0, clear(kTx, 0, 0)) << "ip 0 and flags 4: the transmit list";
    EXPECT_EQ(0u, count(SRTP_HEAD_TX));
    EXPECT_EQ(2u, count(SRTP_HEAD_RX));
    EXPECT_EQ(0, clear(kRx, kOwnIp, 9999)) << "nothing there: still 0";
    reopen();
    EXPECT_EQ(2u, count(SRTP_HEAD_RX)) << "the device's release leaves sessions";
}

TEST_F(RelaySrtpCmd, ASessionThatCannotBeAllocatedAnswers608) {
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(-608, add(kRx, kOwnIp, kPort));
    kf_kmalloc_fail_nth(0);
    EXPECT_EQ(0u, count(SRTP_HEAD_RX));
    EXPECT_EQ(0, add(kRx, kOwnIp, kPort));
}

TEST_F(RelaySrtpCmd, TheStateShowsBothKeysAndTheirCounts) {
    SrtpKeys k;
    k.life = 0x100000005ull;
    ASSERT_EQ(0, add(kTx, kFarIp, kFarPort, k));
    SrtpKeys n;
    n.life = 100;
    n.key = pattern(16, 0x77);
    ASSERT_EQ(0, next_key(kTx, kFarIp, kFarPort, n));
    tx_session(kFarIp, kFarPort)->sk.packets = 0x200000003ull;
    ioc_srtp_state s = {};
    s.flags = kTx;
    s.ip = kFarIp;
    s.port = kFarPort;
    ASSERT_EQ(0, cmd(IOCTL_GET_SRTP, &s));
    EXPECT_EQ(3, s.keys);
    EXPECT_EQ(5u, s.life[0]);
    EXPECT_EQ(1u, s.life[1]);
    EXPECT_EQ(3u, s.packets[0]);
    EXPECT_EQ(2u, s.packets[1]);
    EXPECT_EQ(100u, s.next_life[0]);
    EXPECT_EQ(0u, s.next_life[1]);
    EXPECT_EQ(0u, s.next_packets[0]);
}

TEST_F(RelaySrtpCmd, TheListingShowsEverySessionWithoutKeys) {
    kf_tod_set(1798320605, 0);  // 2026-12-26 21:30:05
    EXPECT_EQ("-replay-protection: disabled\n\r [RX INFO(end)]\n\r [TX INFO(end)]\n\r", listing());
    SrtpKeys k;
    k.key = Bytes(16, 0xA5);
    k.salt = Bytes(14, 0x5A);
    k.mki = {0xEE};
    k.word = key_word(1, 1, 1, 1, 16, 14, 10);
    k.life = 1000;
    ASSERT_EQ(0, add(kRx, kOwnIp, kPort, k));
    SrtpKeys a;
    a.options = 0x2DC0;
    a.ssrc = 0xdeadbeef;
    a.roc = 5;
    a.roc_period = 16;
    a.word = key_word(1, 1, 2, 0, 32, 14, 10);
    a.key = Bytes(32, 0xA5);
    a.window = 0;
    ASSERT_EQ(0, add_local(kTx | SRTP_FLAG_SSRC | SRTP_FLAG_INDEX | SRTP_FLAG_ROC, kOwnIp, 8002, kFarIp, 40000, a));
    struct srtp_session *r = rx_session(kOwnIp, kPort), *t = tx_session(kFarIp, 40000);
    r->ssrc = 0x11223344;
    r->packets = 3;
    r->e_ssrc = 4;
    r->e_win = 5;
    r->e_rp = 6;
    r->e_mki = 7;
    r->e_expr = 8;
    r->e_auth = 9;
    r->e_hwau = 10;
    r->e_hwcr = 11;
    r->e_etc = 12;
    r->sk.packets = 13;
    r->pid.roc = 2;
    r->pid.s_l = 65535;
    t->pid.roc = 0x7fffffff;
    t->pid.s_l = 9;
    kf_set_soc_diff_time(3600);
    kf_tod_set(1803859200, 0);  // 2027-03-01 00:00:00, and an hour on
    uint32_t on = 3;
    ASSERT_EQ(0, cmd(IOCTL_SET_SRTP_CONFIG, &on));
    const std::string text = listing();
    EXPECT_EQ("-replay-protection: enabled\n\r"
              " [RX INFO(index=0)]\n\r"
              "\ts_start:  26/12/26 21:30:05\n\r"
              "\ts_current: 27/03/01 01:00:00\n\r"
              " 11223344 rtp f_first s_roc=0 roc_tr=0\n\r"
              "\tlocal: 0.0.0.0:0\n\r"
              "\ttarget: 192.0.2.10:8002\n\r"
              "\tms=1 next-ms=0\n\r"
              "\tms_auth=hmac-sha1\n\r"
              "\tms_mode=aes-ctr-128\n\r"
              "\tmk=16 msk=14 ms_tag=10 mki=1 prefix=0 life=1000\n\r"
              "\tss=1 next-ss=0\n\r"
              "\tss ek=16 ak=20 sk=14 life=13\n\r"
              "\tpkd i=3\n\r"
              "\tpkd e_ssrc=4 e_win=5 e_rp=6\n\r"
              "\tpkd e_mki=7 e_expr=8 e_auth=9\n\r"
              "\tpkd e_hwau=10 e_hwcr=11 e_etc=12\n\r"
              "\tpkd window=128 roc=2 s_l=65535\n\r"
              " [RX INFO(end)]\n\r"
              " [TX INFO(index=0)]\n\r"
              "\ts_start:  26/12/26 21:30:05\n\r"
              "\ts_current: 27/03/01 01:00:00\n\r"
              " deadbeef rtp f_ssrc s_roc=5 roc_tr=16\n\r"
              "\tlocal: 192.0.2.10:8002\n\r"
              "\ttarget: 198.51.100.7:40000\n\r"
              "\tms=1 next-ms=0\n\r"
              "\tms_auth=universal\n\r"
              "\tms_mode=aria-ctr-256\n\r"
              "\tmk=32 msk=14 ms_tag=10 mki=0 prefix=0 life=0\n\r"
              "\tss=1 next-ss=0\n\r"
              "\tss ek=32 ak=20 sk=14 life=0\n\r"
              "\tpkd i=0\n\r"
              "\tpkd e_ssrc=0 e_win=0 e_rp=0\n\r"
              "\tpkd e_mki=0 e_expr=0 e_auth=0\n\r"
              "\tpkd e_hwau=0 e_hwcr=0 e_etc=0\n\r"
              "\tpkd window=64 roc=2147483647 s_l=9\n\r"
              " [TX INFO(end)]\n\r",
              text);
    // An SRTCP session shows its index in the last line.
    ASSERT_EQ(0, add(kRx | SRTP_FLAG_RTCP, kOwnIp, 8003));
    rx_session(kOwnIp, 8003)->pid.roc = 0x7fffffff;
    EXPECT_NE(std::string::npos, listing().find(" 00000000 rtcp f_first s_roc=0 roc_tr=0\n\r"));
    EXPECT_NE(std::string::npos, listing().find("\tpkd window=128 index=2147483647\n\r [RX INFO(end)]"));
    for (const Bytes &key : {Bytes(4, 0xA5), Bytes(4, 0x5A)})
        EXPECT_EQ(std::string::npos, text.find(std::string(key.begin(), key.end()))) << "no key byte pattern";
}

}  // namespace
}  // namespace relay_test
