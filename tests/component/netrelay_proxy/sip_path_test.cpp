// The SIP signalling path through the board: dialogs (RFC 3665's flows)
// with what is forwarded, the session timers, counts and counters; the
// results of messages that are not forwarded; in-band registrations;
// expiry; and the repairs (unrecognised datagrams, idle sessions, damaged
// checksums, no client to be had).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/component/netrelay_proxy/proxy_path_fixture.h"

#include <linux/netfilter_ipv4.h>
#undef min
#undef max

namespace proxy_path {
namespace {

const std::string kCid = "a84b4c76e66710@pc33.example.com";
const std::string kFtag = "1928301774", kTtag = "a6c85cf";
const std::string kInvite = "INVITE sip:bob@198.51.100.20 SIP/2.0";
const std::string kAck = "ACK sip:bob@198.51.100.20 SIP/2.0";
const std::string kBye = "BYE sip:bob@198.51.100.20 SIP/2.0";
const std::string kSdp = "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\nc=IN IP4 192.0.2.10\r\n";

struct Step {
    bool from_server;
    std::string first;
    unsigned cseq;
    std::string method;
    bool ttag;
    u32 ticks;      // the session's timer afterwards; 0: none
    u32 cause;
};

class SipPath : public ProxyPath {
protected:
    void SetUp() override {
        ProxyPath::SetUp();
        cli_ = Kit::SipCli(srv_, kCliIp, 5062);
    }

    // One message of the dialog kCid through the receive path; it must be
    // forwarded, and the frame that left is returned.
    tg_test::Frame Pass(const Step &s, const std::string &body = "") {
        std::string text = Msg(s.first, kCid, kFtag, s.ttag ? kTtag : "", s.cseq, s.method, body);
        Bytes f = s.from_server ? Udp(kSrvIp, kSip, kCliIp, 5062, text) : Udp(kCliIp, 5062, kSrvIp, kSip, text);
        EXPECT_EQ(KF_RX_STOLEN, Rx(f)) << s.first;
        auto sent = Sent();
        EXPECT_EQ(1u, sent.size()) << s.first;
        if (sent.empty()) return {};
        EXPECT_EQ(text, std::string(sent[0].payload.begin(), sent[0].payload.end())) << "the message is unchanged";
        return sent[0];
    }

    prx_sipses *Session() { return prx_sipses_index(srv_, 0); }

    prx_sipcli *cli_ = nullptr;
};

TEST_F(SipPath, ABasicCallIsForwardedBothWaysWithItsTimers) {
    const Step dialog[] = {
        {false, kInvite, 1, "INVITE", false, 6600, 6},
        {true, "SIP/2.0 180 Ringing", 1, "INVITE", true, 0, 0},
        {true, "SIP/2.0 200 OK", 1, "INVITE", true, 0, 0},
        {false, kAck, 1, "ACK", true, 0, 0},
        {false, kBye, 2, "BYE", true, 13000, 4},
        {true, "SIP/2.0 200 OK", 2, "BYE", true, 200, 4},
    };
    for (const Step &s : dialog) {
        SCOPED_TRACE(s.first + " " + s.method);
        tg_test::Frame f = Pass(s, s.first == kInvite ? kSdp : "");
        ASSERT_TRUE(f.ok);
        EXPECT_TRUE(f.ip_sum_ok);
        EXPECT_TRUE(f.udp_sum_ok);
        EXPECT_EQ(Mac(relay_test::kEth0Mac), f.src);
        if (s.from_server) {
            // toward the client the server's address stays the source
            EXPECT_EQ(kSrvIp, f.saddr);
            EXPECT_EQ(kSip, f.sport);
            EXPECT_EQ(kCliIp, f.daddr);
            EXPECT_EQ(5062, f.dport);
            EXPECT_EQ(Mac(kCliMac), f.dst);
        } else {
            // the server sees the client at the proxy's address, on its own port
            EXPECT_EQ(kProxyIp, f.saddr);
            EXPECT_EQ(5062, f.sport);
            EXPECT_EQ(kSrvIp, f.daddr);
            EXPECT_EQ(kSip, f.dport);
            EXPECT_EQ(Mac(kSrvMac), f.dst);
        }
        prx_sipses *ses = Session();
        ASSERT_NE(nullptr, ses);
        if (s.ticks) {
            ASSERT_NE(nullptr, ses->timer);
            EXPECT_EQ(s.ticks, ses->timer->duration);
            EXPECT_EQ(s.cause, ses->timer->cause);
        } else {
            EXPECT_EQ(nullptr, ses->timer);
        }
        EXPECT_EQ(1, cli_->c.busy);
    }
    // the next hops' MACs were learned from the tasklet's sends
    EXPECT_EQ(6, srv_->addr.mac_len);
    EXPECT_EQ(6, cli_->c.addr.mac_len);
    EXPECT_EQ(0, memcmp(kCliMac, cli_->c.addr.mac, 6));
    EXPECT_EQ(1u, cli_->c.served);
    EXPECT_EQ(1u, cli_->c.answered);
    EXPECT_EQ(1u, cli_->stat.first[600 + 3]) << "INVITE";
    EXPECT_EQ(1u, cli_->stat.first[600 + 0]) << "ACK";
    EXPECT_EQ(1u, cli_->stat.first[600 + 1]) << "BYE";
    EXPECT_EQ(1u, srv_->stat.first[80]) << "180";
    EXPECT_EQ(2u, srv_->stat.first[100]) << "200 to INVITE, 200 to BYE";

    // a retransmitted BYE counts as a repeat
    Pass({false, kBye, 2, "BYE", true, 13000, 4});
    EXPECT_EQ(1u, cli_->stat.repeat[600 + 1]);
    Pass({true, "SIP/2.0 200 OK", 2, "BYE", true, 200, 4});

    // the 1 s timer: kept at 200 ticks, closed at 201
    Advance(200);
    Expire(srv_);
    ASSERT_NE(nullptr, Session());
    Advance(1);
    Expire(srv_);
    EXPECT_EQ(nullptr, Session());
    EXPECT_EQ(0u, srv_->nses);
    EXPECT_EQ(0, cli_->c.busy);
    EXPECT_EQ(0, cli_->c.cap->active);
    EXPECT_NE(std::string::npos, Trace().find("k_thrd: releasing bye session...\n\r"));
}

TEST_F(SipPath, ARejectedCallWaitsForItsAckThenEnds) {
    Pass({false, kInvite, 1, "INVITE", false, 6600, 6});
    Pass({true, "SIP/2.0 486 Busy Here", 1, "INVITE", true, 1800, 3});
    Pass({false, kAck, 1, "ACK", true, 200, 3});
}

TEST_F(SipPath, TimersExpireOnePassAfterTheirDurationAcrossTheWrap) {
    kf_jiffies_set(0xFFFFF000u);
    Advance(0);
    Pass({false, kInvite, 1, "INVITE", false, 6600, 6});
    Advance(6600);
    Expire(srv_);
    ASSERT_NE(nullptr, Session()) << "not before the duration is over";
    Advance(1);
    Expire(srv_);
    EXPECT_EQ(nullptr, Session());
    EXPECT_EQ(0, cli_->c.busy);
}

TEST_F(SipPath, TheServersLoopedInviteGoesToASecondClient) {
    prx_sipcli *other = Kit::SipCli(srv_, kCli2Ip, kSip);
    Pass({false, kInvite, 1, "INVITE", false, 6600, 6});
    // the server routes the call back into the proxy: same Call-ID, tag, CSeq
    std::string text = Msg(kInvite, kCid, kFtag, "", 1, "INVITE");
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kSrvIp, kSip, kProxyIp, kSip, text)));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kCli2Ip, sent[0].daddr);
    EXPECT_EQ(kSip, sent[0].dport);
    prx_sipses *ses = Session();
    ASSERT_NE(nullptr, ses);
    EXPECT_EQ(cli_, ses->master.cli);
    EXPECT_EQ(other, ses->slave.cli);
    EXPECT_EQ(1, other->c.busy);
    EXPECT_EQ(1, srv_->nses) << "one session for both legs";
}

TEST_F(SipPath, AServersRegisterDialogCountsOnNoClient) {
    std::string text = Msg("REGISTER sip:example.com SIP/2.0", "reg-1", "r1", "", 7, "REGISTER");
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kSrvIp, kSip, kProxyIp, kSip, text)));
    ASSERT_EQ(1u, Sent().size());
    prx_sipses *ses = Session();
    ASSERT_NE(nullptr, ses);
    EXPECT_TRUE(ses->flags & PRX_SES_REGISTER);
    ASSERT_NE(nullptr, ses->timer);
    EXPECT_EQ(1800u, ses->timer->duration);
    EXPECT_EQ(0, cli_->c.busy);
    Advance(1801);
    Expire(srv_);
    EXPECT_EQ(nullptr, Session());
    EXPECT_EQ(0, cli_->c.busy);
    EXPECT_EQ(0u, cli_->c.served);
}

TEST_F(SipPath, ASessionWhoseFirstMessageArmsNoTimerStillEnds) {
    // an ACK without To tag begins a session (once the proxy lost the INVITE)
    Pass({false, kAck, 1, "ACK", false, 1800, 3});
    std::string text = Msg("SIP/2.0 200 OK", "other-call", "x9", "", 5, "INVITE");
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kSrvIp, kSip, kCliIp, 5062, text)));
    Sent();
    prx_sipses *resp = prx_sipses_cid(srv_, [] {
        static prx_sipval v = Kit::Val("other-call");
        return &v;
    }(), nullptr, nullptr);
    ASSERT_NE(nullptr, resp);
    ASSERT_NE(nullptr, resp->timer);
    EXPECT_EQ(1800u, resp->timer->duration);
    EXPECT_EQ(6u, resp->timer->cause) << "the cause of its CSeq method";
    Advance(1801);
    Expire(srv_);
    EXPECT_EQ(0u, srv_->nses);
    EXPECT_EQ(0, cli_->c.busy);
}

// Results of what is not forwarded, from the SIP port to the SIP port
// unless a row says otherwise.
TEST_F(SipPath, MessagesThatAreNotForwardedGetTheirResults) {
    Kit::SipCli(srv_, kCliIp, kSip);
    Kit::SipCli(srv_, kProxyIp, 5070);
    Kit::Server(17, ip4(198, 51, 100, 21), kSip);   // a server without clients
    const std::string keepalive = "\r\n\r\n";
    const struct {
        const char *what;
        u32 src;
        u16 sport;
        u32 dst;
        u16 dport;
        std::string text;
        unsigned hook;
        int result;
        const char *trace;
    } rows[] = {
        {"unknown client with a Call-ID", kCli2Ip, kSip, kSrvIp, kSip, Msg(kInvite, "c1", "f1", "", 1, "INVITE"),
         NF_IP_PRE_ROUTING, -3, "check client registry2"},
        {"known client, no values", kCliIp, kSip, kSrvIp, kSip, Sip({"OPTIONS sip:x SIP/2.0"}), NF_IP_PRE_ROUTING, -1,
         "   ->: no tag, _cid->len=0"},
        {"known client, To tag of no session", kCliIp, kSip, kSrvIp, kSip, Msg(kBye, "c2", "f2", "t2", 2, "BYE"),
         NF_IP_PRE_ROUTING, -2, "no session with to-tag, drop packet"},
        {"server, no values", kSrvIp, kSip, kCliIp, kSip, Sip({"SIP/2.0 200 OK"}), NF_IP_PRE_ROUTING, -4, "no tag"},
        {"server, To tag of no session", kSrvIp, kSip, kCliIp, kSip, Msg(kBye, "c3", "f3", "t3", 2, "BYE"),
         NF_IP_PRE_ROUTING, -5, "no session with to-tag"},
        {"known client from another port: -100", kCliIp, 5062, kSrvIp, kSip, Sip({"OPTIONS sip:x SIP/2.0"}),
         NF_IP_PRE_ROUTING, -100, "no tag"},
        {"SIP between two LAN hosts", kCli2Ip, kSip, ip4(192, 0, 2, 12), kSip, Msg(kInvite, "c4", "f4", "", 1, "INVITE"),
         NF_IP_PRE_ROUTING, -100, nullptr},
        {"a keep-alive between LAN hosts", kCli2Ip, kSip, ip4(192, 0, 2, 12), kSip, keepalive, NF_IP_PRE_ROUTING, -100,
         nullptr},
        {"a client at the proxy's own address", kProxyIp, 5070, kSrvIp, kSip, Msg(kInvite, "c5", "f5", "", 1, "INVITE"),
         NF_IP_POST_ROUTING, 1, "alloc new session"},
        {"a server without clients", ip4(198, 51, 100, 21), kSip, kProxyIp, kSip,
         Msg(kInvite, "c6", "f6", "", 1, "INVITE"), NF_IP_PRE_ROUTING, -6, "   ->: no client or session\n\r"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.result, Signal(Udp(r.src, r.sport, r.dst, r.dport, r.text), r.hook));
        EXPECT_TRUE(Sent().empty()) << "nothing forwarded";
        std::string t = Trace();
        if (r.trace) {
            EXPECT_NE(std::string::npos, t.find(r.trace)) << t;
        }
    }
    EXPECT_EQ(0u, prx_sigsvr_target(17, ip4(198, 51, 100, 21), kSip)->nses) << "no client: nothing counted";
    _proxy_sighd.magic = 0;
    EXPECT_EQ(-99, Signal(Udp(kCliIp, 5062, kSrvIp, kSip, Msg(kInvite, "c7", "f7", "", 1, "INVITE"))));
}

TEST_F(SipPath, DamagedDatagramsTakeTheNormalPath) {
    Bytes f = Udp(kCliIp, 5062, kSrvIp, kSip, Msg(kInvite, "c8", "f8", "", 1, "INVITE"));
    Bytes bad = f;
    bad[14 + 20 + 6] ^= 0x5a;   // the UDP checksum
    EXPECT_EQ(-100, Signal(bad));
    EXPECT_EQ(0u, srv_->nses);
    // the board's own datagrams are not checked
    EXPECT_EQ(0, Signal(bad, NF_IP_POST_ROUTING));
    Bytes none = Udp(kCliIp, 5062, kSrvIp, kSip, Msg(kInvite, "c9", "f9", "", 1, "INVITE"));
    none[14 + 20 + 6] = none[14 + 20 + 7] = 0;   // no checksum sent
    EXPECT_EQ(0, Signal(none));
    auto sent = Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(sent[1].udp_sum_ok) << "a forwarded datagram carries a checksum";
}

// ---- in-band registration ----

std::string Registration(const std::vector<std::string> &headers) {
    std::vector<std::string> l = {"REGISTER sip:registry@198.51.100.20 SIP/2.0"};
    l.insert(l.end(), headers.begin(), headers.end());
    return Sip(l);
}

TEST_F(SipPath, RegistrationsReadTheirHeadersWithinThePayload) {
    const struct {
        const char *what;
        std::vector<std::string> headers;
        int result;     // 1 registered; -100 not a registration
        u32 dir;
        s32 order;
        u16 max;
    } rows[] = {
        {"all three", {"ACT_Direction: rx", "ACT_Order: 3", "Content-Length: 30"}, 1, PRX_DIR_RX, 3, 30},
        {"no direction, no order", {"Content-Length: 30"}, 1, PRX_DIR_TXRX, -1, 30},
        {"tx", {"ACT_Direction: tx", "Content-Length: 2"}, 1, PRX_DIR_TX, -1, 2},
        {"txrx", {"ACT_Direction: txrx", "Content-Length: 2"}, 1, PRX_DIR_TXRX, -1, 2},
        {"order a letter", {"ACT_Order: x3", "Content-Length: 2"}, 1, PRX_DIR_TXRX, -1, 2},
        {"order 4294967295", {"ACT_Order: 4294967295", "Content-Length: 2"}, 1, PRX_DIR_TXRX, -1, 2},
        {"order 2147483647", {"ACT_Order: 2147483647", "Content-Length: 2"}, 1, PRX_DIR_TXRX, 2147483647, 2},
        {"maximum 65535", {"Content-Length: 65535"}, 1, PRX_DIR_TXRX, -1, 65535},
        {"maximum 0", {"Content-Length: 0"}, -100, 0, 0, 0},
        {"maximum 65536", {"Content-Length: 65536"}, -100, 0, 0, 0},
        {"maximum 99999999999", {"Content-Length: 99999999999"}, -100, 0, 0, 0},
        {"no maximum", {"ACT_Order: 3"}, -100, 0, 0, 0},
    };
    u16 port = 6000;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ++port;
        EXPECT_EQ(r.result, Signal(Udp(kCli2Ip, port, kSrvIp, kSip, Registration(r.headers))));
        prx_sipcli *c = prx_sipcli_target(srv_, kCli2Ip, port);
        ASSERT_EQ(r.result == 1, c != nullptr);
        if (!c) continue;
        EXPECT_EQ(r.dir, c->c.direction);
        EXPECT_EQ(r.order, c->c.order);
        EXPECT_EQ(r.max, c->c.cap->max) << "the address's first registration makes its capacity";
        prx_sipcli_del(srv_, c);
        kfree(c);
        prx_sigcap *cap = prx_sigcap_target(kCli2Ip);
        prx_sigcap_del(cap);
        kfree(cap);
    }
    // the direction's peek stops at the payload's end
    std::string last = "REGISTER sip:registry@x SIP/2.0\r\nContent-Length: 4\r\nACT_Direction: r";
    EXPECT_EQ(1, Signal(Udp(kCli2Ip, 7000, kSrvIp, kSip, last)));
    ASSERT_NE(nullptr, prx_sipcli_target(srv_, kCli2Ip, 7000));
    EXPECT_EQ(u32(PRX_DIR_TX), prx_sipcli_target(srv_, kCli2Ip, 7000)->c.direction);
}

TEST_F(SipPath, ANewClientIsMadeWithTheFramesMacAndRegistersOnlyFromItsNetworks) {
    std::string text = Registration({"ACT_Direction: rx", "ACT_Order: 3", "Content-Length: 30"});
    ASSERT_EQ(KF_RX_DELIVERED, Rx(Udp(kCli2Ip, kSip, kSrvIp, kSip, text))) << "it goes on to its destination";
    prx_sipcli *c = prx_sipcli_target(srv_, kCli2Ip, kSip);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(6, c->c.addr.mac_len);
    EXPECT_EQ(0, memcmp(kCli2Mac, c->c.addr.mac, 6));
    EXPECT_NE(std::string::npos,
              Trace().find(" s ->: registering new sip client(c000020b-5060, max-sig=30, dir=rx, order=3)\n\r"));
    // a routed network may not register
    EXPECT_EQ(-100, Signal(Udp(kFarIp, kSip, kSrvIp, kSip, text)));
    EXPECT_EQ(nullptr, prx_sipcli_target(srv_, kFarIp, kSip));
    EXPECT_NE(std::string::npos, Trace().find(" r ->: registry refused, cb007105-5060\n\r"));
    // nor a locally sent datagram (no frame to take the MAC from)
    EXPECT_EQ(-100, Signal(Udp(kProxyIp, kSip, kSrvIp, kSip, text), NF_IP_POST_ROUTING));
    EXPECT_EQ(nullptr, prx_sipcli_target(srv_, kProxyIp, kSip));
}

TEST_F(SipPath, AReRegistrationClosesTheClientsSessionsAndIsConsumed) {
    prx_sipcli *c = Kit::SipCli(srv_, kCliIp, kSip);
    for (const char *cid : {"call-1", "call-2"})
        ASSERT_EQ(0, Signal(Udp(kCliIp, kSip, kSrvIp, kSip, Msg(kInvite, cid, "t", "", 1, "INVITE"))));
    Sent();
    ASSERT_EQ(2, c->c.busy);
    ASSERT_EQ(2u, srv_->nses);
    c->c.cap->flags |= PRX_CAP_BLOCKED;
    std::string text = Registration({"ACT_Order: 9", "Content-Length: 12"});
    EXPECT_EQ(KF_RX_STOLEN, Rx(Udp(kCliIp, kSip, kSrvIp, kSip, text)));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(0u, srv_->nses);
    EXPECT_TRUE(list_empty(&srv_->timers));
    EXPECT_EQ(0, c->c.busy);
    EXPECT_EQ(0, c->c.cap->active);
    EXPECT_EQ(9, c->c.order);
    EXPECT_EQ(12, c->c.cap->max);
    EXPECT_FALSE(c->c.cap->flags & PRX_CAP_BLOCKED);
    EXPECT_NE(std::string::npos, Trace().find(" s ->: total 2 sessions has been deleted\n\r"));
    // from another port the renewal takes the normal path
    EXPECT_EQ(-100, Signal(Udp(kCliIp, 5062, kSrvIp, kSip, text)));
}

// ---- fragments ----

TEST_F(SipPath, AFragmentedReRegistrationIsConsumed) {
    prx_sipcli *c = Kit::SipCli(srv_, kCliIp, kSip);
    ASSERT_EQ(0, Signal(Udp(kCliIp, kSip, kSrvIp, kSip, Msg(kInvite, "call-1", "t", "", 1, "INVITE"))));
    Sent();
    ASSERT_EQ(1, c->c.busy);
    std::string text = Registration({"ACT_Order: 4", "Content-Length: 12", "X-Pad: " + std::string(3000, 'p')});
    Bytes dgram = tg_test::udp4(kCliIp, kSrvIp, kSip, kSip, Bytes(text.begin(), text.end()), 77);
    auto frags = tg_test::ip_fragments(dgram, 1480);
    ASSERT_GE(frags.size(), 3u);
    int last = -1;
    for (auto &fr : frags) last = Rx(tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800, fr));
    EXPECT_EQ(KF_RX_DROPPED, last) << "the hook drops what the path consumed";
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(0u, srv_->nses);
    EXPECT_EQ(0, c->c.busy);
    EXPECT_EQ(4, c->c.order);
}

TEST_F(SipPath, AFragmentedInviteLeavesAsFreshFragments) {
    std::string text = Msg(kInvite, kCid, kFtag, "", 1, "INVITE", std::string(3000, 'a'));
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        Bytes dgram = tg_test::udp4(kCliIp, kSrvIp, 5062, kSip, Bytes(text.begin(), text.end()), reversed ? 9 : 8);
        auto frags = tg_test::ip_fragments(dgram, 1480);
        if (reversed) std::reverse(frags.begin(), frags.end());
        for (auto &fr : frags) Rx(tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800, fr));
        auto sent = Sent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(kProxyIp, sent[0].saddr);
        EXPECT_EQ(kSrvIp, sent[0].daddr);
        size_t bytes = 0;
        for (auto &f : sent) {
            EXPECT_TRUE(f.ip_sum_ok);
            bytes += f.tot_len - f.ihl;
        }
        EXPECT_EQ(8 + text.size(), bytes);
        prx_sipses *s = prx_sipses_index(srv_, 0);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(reversed ? 2u : 1u, cli_->stat.first[603] + cli_->stat.repeat[603]);
    }
}

}  // namespace
}  // namespace proxy_path
