// The H.323 proxy on the loaded module: TCP sessions through their states
// (segment sequence -> states, timers, counts), the rewritten copies, the
// results of what it does not handle, blocking, expiry, in-band
// registrations, the RAS relay and the signal-forward redirect; and the
// repairs (calls released once, sessions without a timer, damaged
// checksums, port numbers past 16 bits).
#include <gtest/gtest.h>

#include "tests/component/netrelay_proxy/proxy_path_fixture.h"

#include <linux/jiffies.h>
#include <linux/netfilter_ipv4.h>
#include <asm/system.h>
#undef min
#undef max

namespace proxy_path {
namespace {

constexpr u8 FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10;
constexpr u16 kCall = 1720, kRas = 1719;
constexpr u32 kRem = kSrvIp;     // the H.323 server and remote peer

// A frame as the test reads it: Ethernet, IPv4 and TCP by offset, the TCP
// checksum verified over the bytes there.
struct Seg {
    std::array<u8, 6> dst{}, src{};
    u32 saddr = 0, daddr = 0, seq = 0, ack = 0;
    u16 sport = 0, dport = 0;
    u8 flags = 0;
    bool sum_ok = false;
    Bytes payload;
};

u32 Get32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

Seg ReadSeg(const Bytes &f) {
    Seg s;
    std::copy(f.begin(), f.begin() + 6, s.dst.begin());
    std::copy(f.begin() + 6, f.begin() + 12, s.src.begin());
    const u8 *ip = f.data() + 14;
    unsigned ihl = (ip[0] & 15) * 4, tot = unsigned(ip[2]) << 8 | ip[3];
    s.saddr = Get32(ip + 12);
    s.daddr = Get32(ip + 16);
    const u8 *t = ip + ihl;
    s.sport = u16(t[0] << 8 | t[1]);
    s.dport = u16(t[2] << 8 | t[3]);
    s.seq = Get32(t + 4);
    s.ack = Get32(t + 8);
    s.flags = t[13];
    unsigned thl = (t[12] >> 4) * 4;
    s.sum_ok = tg_test::pseudo_checksum(s.saddr, s.daddr, 6, t, tot - ihl) == 0;
    s.payload.assign(t + thl, ip + tot);
    return s;
}

// One segment of a connection and what the session shows afterwards.
struct Step {
    bool from_client;
    u32 seq, ack;
    u8 flags;
    unsigned data;
    u32 state;              // the state the trace names (0: not traced as data)
    u32 cause, ticks;       // the timer afterwards (0: none)
    u16 busy, answered;
};

class H323Path : public ProxyPath {
protected:
    void SetUp() override {
        ProxyPath::SetUp();
        Kit::TcpTable();
        h323_ = Kit::Server(17, kRem, kRas, PRX_SVR_H323);
        cli_ = Client(kCliIp, kCliMac, 30000);
        live_ = kf_kmalloc_live();
    }

    // A client as command 59 makes it: Q.931 from q931, H.245 from q931 +
    // 1000, RAS 1719; its capacity record's port sets.
    prx_tcpcli *Client(u32 ip, const u8 *mac, u16 q931) {
        prx_tcpcli *c = Kit::TcpCli(h323_, ip, kCall, {q931, u16(q931 + 9)}, {u16(q931 + 1000), u16(q931 + 1009)},
                                    {kRas, kRas});
        c->c.addr.mac_len = 6;
        memcpy(c->c.addr.mac, mac, 6);
        prx_sigcap *cap = c->c.cap;
        cap->tcp = {kCall, 0, 2, {c->q931.start, c->h245.start}, {c->q931.end, c->h245.end}};
        cap->udp = {0, 0, 1, {kRas, 0}, {kRas, 0}};
        return c;
    }

    static Bytes Frame(u32 src, u16 sport, u32 dst, u16 dport, u32 seq, u32 ack, u8 flags, const Bytes &data = {}) {
        const u8 *smac = src == kRem ? kSrvMac : src == kCli2Ip ? kCli2Mac : kCliMac;
        return tg_test::ether(relay_test::kEth0Mac, smac, 0x0800,
                              tg_test::tcp4_seg(src, dst, sport, dport, seq, ack, flags, data));
    }
    int Tcp(const Bytes &f, unsigned hook = NF_IP_PRE_ROUTING) { return Offer(f, hook, proxy_signal_tcp); }

    static prx_tcpses *Ses(int n = 0) { return prx_tcpses_index(n); }
    static u32 Cause(const prx_tcpses *s) { return s && s->timer ? s->timer->cause : 0; }
    static u32 Ticks(const prx_tcpses *s) { return s && s->timer ? s->timer->duration : 0; }
    void ExpireTcp() {
        unsigned long flags;
        local_irq_save(flags);
        prx_close_tcpses(h323_);
        local_irq_restore(flags);
    }
    void Advance(u32 ticks) { kf_jiffies_set(u32(jiffies) + ticks); }
    // Client segments go from kCliIp:cport to the remote peer's rport, the
    // peer's to the proxy's address.
    void Run(const std::vector<Step> &steps, u16 cport, u16 rport, prx_tcpcli *cli);

    prx_sigsvr *h323_ = nullptr;
    prx_tcpcli *cli_ = nullptr;
    size_t live_ = 0;
};

void H323Path::Run(const std::vector<Step> &steps, u16 cport, u16 rport, prx_tcpcli *cli) {
    for (size_t i = 0; i < steps.size(); i++) {
        const Step &s = steps[i];
        Bytes data(s.data, 'q');
        Bytes f = s.from_client ? Frame(kCliIp, cport, kRem, rport, s.seq, s.ack, s.flags, data)
                                : Frame(kRem, rport, kProxyIp, cport, s.seq, s.ack, s.flags, data);
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(KF_RX_STOLEN, Rx(f));
        std::string tr = Trace();
        if (s.state != 7 && s.state != 8)
            EXPECT_NE(std::string::npos, tr.find(std::string("tcp state=") + prx_tcpcause_string(s.state) + "\n")) << tr;
        else
            EXPECT_EQ(std::string::npos, tr.find("tcp state=")) << "data states are not traced";
        prx_tcpses *ses = prx_tcpses_index(0);
        ASSERT_NE(nullptr, ses);
        EXPECT_EQ(s.cause, ses->timer ? ses->timer->cause : 0u);
        EXPECT_EQ(s.ticks, ses->timer ? ses->timer->duration : 0u);
        EXPECT_EQ(s.busy, cli->c.busy);
        EXPECT_EQ(s.answered, cli->c.answered);
    }
}

TEST_F(H323Path, ClientOpenedCallThroughItsStates) {
    // SYN 1, SYN+ACK 4, ACK 7, remote data 6 (answered once), FIN each side
    // 9/10, the last ACK 11 with 1000 ticks
    Run({{true, 100, 0, SYN, 0, 1, 1, 2000, 1, 0},
              {false, 900, 101, SYN | ACK, 0, 4, 4, 2000, 1, 0},
              {true, 101, 901, ACK, 0, 7, 0, 0, 1, 0},
              {false, 901, 101, PSH | ACK, 20, 6, 0, 0, 1, 1},
              {false, 921, 101, PSH | ACK, 20, 8, 0, 0, 1, 1},
              {true, 101, 941, FIN | ACK, 0, 9, 9, 1400, 1, 1},
              {false, 941, 102, ACK, 0, 10, 10, 1400, 1, 1},
              {false, 941, 102, FIN | ACK, 0, 10, 10, 1400, 1, 1},
              {true, 102, 942, ACK, 0, 11, 11, 1000, 0, 1}},
             30001, kCall, cli_);
    prx_tcpses *s = Ses();
    EXPECT_FALSE(s->flags & PRX_TCP_REMOTE);
    EXPECT_EQ(&s->remote, s->first.addr) << "the first side is the one it was opened toward";
    EXPECT_EQ(u32(0x80000000 | 0x40000000 | 0x20000000 | 0x10000000 | 0x04000000 | 0x13), s->second.flags)
        << "the client's SYN, FIN, ACK and the acknowledgements";
    EXPECT_EQ(101u, s->second.syn_end + 1);
    EXPECT_EQ(102u, s->first.fin_ack) << "the remote side acknowledged the client's FIN end + 1";
    EXPECT_EQ(0u, cli_->c.cap->active);
    // gone one pass after the 1000 ticks, its counts given back only once
    Advance(1000);
    ExpireTcp();
    ASSERT_NE(nullptr, Ses());
    Advance(1);
    ExpireTcp();
    EXPECT_EQ(nullptr, Ses());
    EXPECT_EQ(0, cli_->c.busy);
    EXPECT_EQ(1u, cli_->c.served);
}

TEST_F(H323Path, RemoteOpenedCallIsGivenToTheChosenClientAndBlocksWithoutAnswer) {
    // remote SYN to the proxy's call port: 13 (600 ticks) while the client
    // has not answered, its SYN+ACK 3, the remote ACK 8, client data 5
    Run({{false, 500, 0, SYN, 0, 2, 13, 600, 1, 0},
              {false, 500, 0, SYN, 0, 2, 13, 600, 1, 0},
              {true, 7000, 501, SYN | ACK, 0, 3, 3, 2000, 1, 0},
              {false, 501, 7001, ACK, 0, 8, 0, 0, 1, 0},
              {true, 7001, 501, PSH | ACK, 30, 5, 0, 0, 1, 1}},
             kCall, 40000, cli_);
    prx_tcpses *s = Ses();
    EXPECT_TRUE(s->flags & PRX_TCP_REMOTE);
    EXPECT_EQ(kCliIp, s->local.ip);
    EXPECT_EQ(&s->local, s->first.addr);
}

TEST_F(H323Path, AnUnansweredClientIsBlockedAndTheNextCallGoesToAnother) {
    prx_tcpcli *two = Client(kCli2Ip, kCli2Mac, 32000);
    prx_tcpcli_sort(h323_);
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kRem, 40000, kProxyIp, kCall, 500, 0, SYN)));
    ASSERT_NE(nullptr, Ses());
    prx_tcpcli *first = Ses()->client, *other = first == cli_ ? two : cli_;
    Advance(600);
    ExpireTcp();
    EXPECT_EQ(0u, first->c.cap->flags & PRX_CAP_BLOCKED) << "not before the 600 ticks are over";
    Advance(1);
    ExpireTcp();
    EXPECT_EQ(nullptr, Ses());
    EXPECT_TRUE(first->c.cap->flags & PRX_CAP_BLOCKED);
    EXPECT_NE(std::string::npos, Trace().find("   ->: blocking no responded cli_ip="));
    EXPECT_EQ(0, first->c.busy);
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kRem, 40002, kProxyIp, kCall, 800, 0, SYN)));
    EXPECT_EQ(other->c.addr.ip, Ses()->local.ip) << "the blocked address is passed over";
    // any segment from the blocked client's side unblocks it
    u16 port = first->q931.start;
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(first->c.addr.ip, port, kRem, kCall, 1, 0, SYN)));
    EXPECT_FALSE(first->c.cap->flags & PRX_CAP_BLOCKED);
    EXPECT_NE(std::string::npos, Trace().find("   ->: unblocking cli_ip="));
}

TEST_F(H323Path, CopiesKeepSequenceNumbersAndPayload) {
    Bytes q931 = {0x03, 0x00, 0x00, 0x0b, 0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x00};
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kCliIp, 30001, kRem, kCall, 1000, 0, SYN)));
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kRem, kCall, kProxyIp, 30001, 5000, 1001, SYN | ACK)));
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kCliIp, 30001, kRem, kCall, 1001, 5001, PSH | ACK, q931)));
    auto sent = kf::netdev_sent(eth0_);
    ASSERT_EQ(3u, sent.size());
    Seg a = ReadSeg(sent[0].bytes), b = ReadSeg(sent[1].bytes), c = ReadSeg(sent[2].bytes);
    // to the remote peer: the proxy's address with the client's port
    EXPECT_EQ(kProxyIp, a.saddr);
    EXPECT_EQ(30001, a.sport);
    EXPECT_EQ(kRem, a.daddr);
    EXPECT_EQ(Mac(kSrvMac), a.dst);
    EXPECT_EQ(Mac(relay_test::kEth0Mac), a.src);
    EXPECT_EQ(1000u, a.seq);
    EXPECT_EQ(SYN, a.flags);
    // to the client: the remote peer's address
    EXPECT_EQ(kRem, b.saddr);
    EXPECT_EQ(kCall, b.sport);
    EXPECT_EQ(kCliIp, b.daddr);
    EXPECT_EQ(30001, b.dport);
    EXPECT_EQ(Mac(kCliMac), b.dst);
    EXPECT_EQ(5000u, b.seq);
    EXPECT_EQ(1001u, b.ack);
    EXPECT_EQ(q931, c.payload);
    EXPECT_EQ(1001u, c.seq);
    EXPECT_EQ(5001u, c.ack);
    for (const Seg &s : {a, b, c}) EXPECT_TRUE(s.sum_ok);
    EXPECT_EQ(6, Ses()->remote.mac_len) << "the remote peer's MAC, learned from the first send";
    kf::net_clear_logs();
}

TEST_F(H323Path, ResultsOfWhatTheProxyDoesNotForward) {
    // outside the client's TCP set and not to the proxy on such a port
    EXPECT_EQ(-96, Tcp(Frame(kCliIp, 29999, kRem, kCall, 1, 0, SYN)));
    EXPECT_EQ(-96, Tcp(Frame(kRem, 40000, kProxyIp, 29999, 1, 0, SYN)));
    EXPECT_EQ(-96, Tcp(Frame(kRem, 40000, kCliIp, kCall, 1, 0, SYN))) << "not to the proxy's address";
    EXPECT_EQ(1, Tcp(Frame(kProxyIp, 30001, kProxyIp, kCall, 1, 0, SYN), NF_IP_POST_ROUTING));
    // a session with the proxy's own address passes unchanged
    EXPECT_EQ(1, Tcp(Frame(kCliIp, 30002, kProxyIp, 5555, 1, 0, SYN)));
    EXPECT_EQ(kProxyIp, Ses()->remote.ip);
    // no memory for the session: client side -98, remote side -97
    kf_kmalloc_fail_nth(3);   // behind the received buffer's two
    EXPECT_EQ(-98, Tcp(Frame(kCliIp, 30003, kRem, kCall, 1, 0, SYN)));
    kf_kmalloc_fail_nth(3);
    EXPECT_EQ(-97, Tcp(Frame(kRem, 40000, kProxyIp, kCall, 1, 0, SYN)));
    kf_kmalloc_fail_nth(0);
    EXPECT_EQ(nullptr, Ses(1));
    // a damaged checksum in PRE_ROUTING is no segment of a session
    Bytes bad = Frame(kCliIp, 30004, kRem, kCall, 1, 0, SYN);
    bad[14 + 20 + 16] ^= 0x5a;
    EXPECT_EQ(-96, Tcp(bad));
    EXPECT_NE(KF_RX_STOLEN, Rx(bad)) << "it takes the normal path";
    EXPECT_EQ(nullptr, Ses(1));
    _proxy_sighd.magic = ~PRX_MAGIC_SIGP;
    EXPECT_EQ(-99, Tcp(Frame(kCliIp, 30001, kRem, kCall, 1, 0, SYN)));
    _proxy_sighd.magic = PRX_MAGIC_SIGP;
    kf::net_clear_logs();
}

TEST_F(H323Path, AnH245ConnectionGoesToTheClientOwningThePort) {
    prx_tcpcli *two = Client(kCli2Ip, kCli2Mac, 32000);
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kRem, 41000, kProxyIp, 33005, 1, 0, SYN)));
    ASSERT_NE(nullptr, Ses());
    EXPECT_EQ(kCli2Ip, Ses()->local.ip);
    EXPECT_EQ(0, two->c.busy) << "an H.245 session is no call";
    EXPECT_EQ(13u, Cause(Ses())) << "unanswered as a call would be";
    kf::net_clear_logs();
}

TEST_F(H323Path, CallsBetweenTwoClientsCountOnBoth) {
    prx_tcpcli *two = Client(kCli2Ip, kCli2Mac, 32000);
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kCliIp, 30001, kCli2Ip, kCall, 1, 0, SYN)));
    EXPECT_EQ(1, cli_->c.busy);
    EXPECT_EQ(1, two->c.busy);
    EXPECT_NE(std::string::npos, Trace().find("   ->: cli-to-cli sig\n"));
    ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kCliIp, 30001, kCli2Ip, kCall, 1, 0, RST)));
    Advance(801);
    ExpireTcp();
    EXPECT_EQ(0, cli_->c.busy);
    EXPECT_EQ(0, two->c.busy);
    EXPECT_EQ(0, two->c.cap->active);
    kf::net_clear_logs();
}

TEST_F(H323Path, AnAnsweredCallClosedByFinIsReleasedOnce) {
    // a second call keeps its counts while the first ends
    auto open = [&](u16 port) {
        Rx(Frame(kCliIp, port, kRem, kCall, 100, 0, SYN));
        Rx(Frame(kRem, kCall, kProxyIp, port, 900, 101, SYN | ACK));
        Rx(Frame(kCliIp, port, kRem, kCall, 101, 901, ACK));
        Rx(Frame(kRem, kCall, kProxyIp, port, 901, 101, PSH | ACK, Bytes(8, 'x')));
    };
    open(30001);
    open(30002);
    ASSERT_EQ(2, cli_->c.busy);
    ASSERT_EQ(2u, cli_->c.answered);
    Rx(Frame(kCliIp, 30001, kRem, kCall, 101, 909, FIN | ACK));
    Rx(Frame(kRem, kCall, kProxyIp, 30001, 909, 102, FIN | ACK));
    Rx(Frame(kCliIp, 30001, kRem, kCall, 102, 910, ACK));
    EXPECT_EQ(1, cli_->c.busy) << "released at the finish";
    EXPECT_EQ(1, cli_->c.cap->active);
    Advance(1001);
    ExpireTcp();
    EXPECT_EQ(1, cli_->c.busy) << "and not again at expiry";
    EXPECT_EQ(1, cli_->c.cap->active);
    EXPECT_NE(nullptr, Ses());
    EXPECT_EQ(nullptr, Ses(1));
    kf::net_clear_logs();
}

TEST_F(H323Path, ARetransmittedSynAndAnotherOne) {
    Rx(Frame(kCliIp, 30001, kRem, kCall, 100, 0, SYN));
    Trace();
    Rx(Frame(kCliIp, 30001, kRem, kCall, 100, 0, SYN));
    EXPECT_EQ(std::string::npos, Trace().find("invalid"));
    Rx(Frame(kCliIp, 30001, kRem, kCall, 555, 0, SYN));
    EXPECT_NE(std::string::npos, Trace().find("       -> invalid, old_syn=100\n"));
    EXPECT_EQ(100u, Ses()->second.syn_end);
    kf::net_clear_logs();
}

TEST_F(H323Path, ALoneSegmentsSessionEndsAfterTenSeconds) {
    // bare ACKs to a call port from distinct ports: each makes a call session
    for (u16 p = 0; p < 1000; p++) ASSERT_EQ(KF_RX_STOLEN, Rx(Frame(kRem, u16(20000 + p), kProxyIp, kCall, 7, 9, ACK)));
    EXPECT_EQ(1000, cli_->c.busy);
    EXPECT_EQ(2000u, Ticks(Ses()));
    EXPECT_EQ(0u, Cause(Ses()));
    Advance(2000);
    ExpireTcp();
    EXPECT_NE(nullptr, Ses());
    Advance(1);
    ExpireTcp();
    EXPECT_EQ(nullptr, Ses());
    EXPECT_EQ(0, cli_->c.busy);
    EXPECT_EQ(0, cli_->c.cap->active);
    kf::net_clear_logs();
    Trace();   // the trace text's chunks
    EXPECT_EQ(live_, kf_kmalloc_live()) << "nothing of the sessions is left";
    // a spoofed RST mid-call: 12, 800 ticks
    Rx(Frame(kCliIp, 30001, kRem, kCall, 100, 0, SYN));
    Rx(Frame(kRem, kCall, kProxyIp, 30001, 900, 101, SYN | ACK));
    Rx(Frame(kCliIp, 30001, kRem, kCall, 101, 901, ACK));
    Rx(Frame(kRem, kCall, kProxyIp, 30001, 12345, 0, RST));
    EXPECT_EQ(12u, Cause(Ses()));
    EXPECT_EQ(800u, Ticks(Ses()));
    kf::net_clear_logs();
}

TEST_F(H323Path, MalformedSegmentsTakeTheNormalPath) {
    // data offsets below the header and past the segment, a header cut short
    Bytes four = tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800,
                                tg_test::tcp4_seg(kCliIp, kRem, 30001, kCall, 1, 0, SYN, {}, 4));
    Bytes fifteen = tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800,
                                   tg_test::tcp4_seg(kCliIp, kRem, 30001, kCall, 1, 0, SYN, Bytes(8, 'x'), 15));
    Bytes cut = Frame(kCliIp, 30001, kRem, kCall, 1, 0, SYN);
    cut.resize(14 + 20 + 12);
    cut[14 + 2] = 0;
    cut[14 + 3] = 32;   // the IP length says so too
    for (const Bytes *f : {&four, &fifteen, &cut}) {
        EXPECT_NE(KF_RX_STOLEN, Rx(*f));
        EXPECT_EQ(nullptr, Ses());
    }
    kf::net_clear_logs();
}

// ---- registrations ----

std::string Reg(const std::vector<std::string> &extra, const std::string &drop = "") {
    std::vector<std::string> l = {"REGISTER h323:registry@198.51.100.30 SIP/2.0",
                                  "Server-Protocol: udp",
                                  "Server-Port: 1719",
                                  "Content-Length: 4",
                                  "Sig-Port: 1720",
                                  "Start-TcpSigPort: 30000",
                                  "End-TcpSigPort: 30009",
                                  "Start-TcpFwdPort: 31000",
                                  "End-TcpFwdPort: 31009",
                                  "Start-UdpRasPort: 1719",
                                  "End-UdpRasPort: 1719"};
    std::vector<std::string> out;
    for (auto &s : l)
        if (drop.empty() || s.compare(0, drop.size(), drop) != 0) out.push_back(s);
    for (auto &e : extra) {
        auto colon = e.find(':');
        bool replaced = false;
        for (auto &s : out)
            if (s.compare(0, colon + 1, e, 0, colon + 1) == 0) {
                s = e;
                replaced = true;
            }
        if (!replaced) out.push_back(e);
    }
    return Sip(out);
}

constexpr u32 kRegIp = ip4(198, 51, 100, 30);

class H323Reg : public ProxyPath {
protected:
    void SetUp() override {
        ProxyPath::SetUp();
        Kit::TcpTable();
        h323_ = Kit::Server(17, kRegIp, kRas, PRX_SVR_H323);
        ASSERT_EQ(0, kf_neigh_set(kRegIp, KF_NEIGH_RESOLVED, kSrvMac));
    }
    int Register(const std::string &text, u32 src = kCliIp) { return Signal(Udp(src, kSip, kRegIp, kSip, text)); }
    prx_tcpcli *Cli() { return prx_tcpcli_index(h323_, 0); }
    prx_sigsvr *h323_ = nullptr;
};

TEST_F(H323Reg, ARegistrationMakesAClientWithItsPorts) {
    ASSERT_EQ(0, Register(Reg({})));
    prx_tcpcli *c = Cli();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(kCliIp, c->c.addr.ip);
    EXPECT_EQ(kCall, c->c.addr.port);
    EXPECT_EQ(6, c->c.addr.mac_len);
    EXPECT_EQ(0, memcmp(c->c.addr.mac, kCliMac, 6));
    EXPECT_EQ(u32(PRX_DIR_TXRX), c->c.direction);
    EXPECT_EQ(-1, c->c.order);
    EXPECT_EQ(30000, c->q931.start);
    EXPECT_EQ(31009, c->h245.end);
    EXPECT_EQ(1719, c->ras.start);
    prx_sigcap *cap = c->c.cap;
    EXPECT_EQ(4, cap->max);
    EXPECT_EQ(kCall, cap->tcp.port);
    EXPECT_EQ(2, cap->tcp.nrange);
    EXPECT_EQ(31000, cap->tcp.start[1]);
    EXPECT_EQ(1, cap->udp.nrange);
    EXPECT_EQ(1719, cap->udp.end[0]);
    EXPECT_NE(std::string::npos, Trace().find("       sig_port=1720, tcp_sig=30000..30009, tcp_fwd=31000..31009, "
                                              "udp_fwd=1719..1719\n"));
}

// The H.323 server's address also serving SIP, the registration from a host
// that is or is not a client of the SIP server: one datagram registers
// once, not again in the step for the other proxies' registrations.
TEST_F(H323Reg, ARegistrationToAnAddressAlsoServingSipRegistersOnce) {
    prx_sigsvr *sip = Kit::Server(17, kRegIp, kSip);
    Kit::SipCli(sip, kCli2Ip, kSip);
    const struct {
        u32 src;
        int result;
    } rows[] = {{kCliIp, 1}, {kCli2Ip, 0}};  // not a client of the SIP server, then one
    for (const auto &r : rows) {
        SCOPED_TRACE(r.src);
        Trace();
        EXPECT_EQ(r.result, Signal(Udp(r.src, kSip, kRegIp, kSip, Reg({}))));
        const std::string t = Trace();
        size_t n = 0;
        for (size_t at = t.find("sig_port=1720, tcp_sig"); at != std::string::npos;
             at = t.find("sig_port=1720, tcp_sig", at + 1))
            ++n;
        EXPECT_EQ(1u, n) << t;
        EXPECT_EQ(std::string::npos, t.find("has been deleted")) << t;
    }
    EXPECT_NE(nullptr, prx_tcpcli_index(h323_, 1));
    kf::net_clear_logs();
}

TEST_F(H323Reg, RefusedRegistrationsChangeNothing) {
    struct Case {
        std::vector<std::string> extra;
        std::string drop;
        const char *why;
    } cases[] = {
        {{}, "End-UdpRasPort: ", "a port header missing"},
        {{"Server-Port: 0"}, "", "server port 0"},
        {{"Server-Port: 5060"}, "", "no server there"},
        {{"Server-Protocol: sctp"}, "", "no protocol"},
        {{"Content-Length: 0"}, "", "no channels"},
        {{"Content-Length: 65536"}, "", "a maximum past 16 bits"},
        {{"End-TcpSigPort: 65536"}, "", "a port past 16 bits"},
        {{"Sig-Port: 99999999999"}, "", "a port far past 16 bits"},
        {{"Server-Port: 67255"}, "", "a server port wrapping onto 1719"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(0, Register(Reg(c.extra, c.drop))) << c.why;
        EXPECT_EQ(nullptr, Cli()) << c.why;
        EXPECT_EQ(nullptr, prx_sigcap_target(kCliIp)) << c.why;
    }
    EXPECT_NE(0, Register(Reg({}), kFarIp)) << "outside the allow list";
    EXPECT_NE(std::string::npos, Trace().find(" r ->: registry refused, "));
    EXPECT_EQ(nullptr, Cli());
}

TEST_F(H323Reg, DirectionAndOrder) {
    ASSERT_EQ(0, Register(Reg({"ACT_Direction: rx", "ACT_Order: 7"})));
    EXPECT_EQ(u32(PRX_DIR_RX), Cli()->c.direction);
    EXPECT_EQ(7, Cli()->c.order);
    ASSERT_EQ(0, Register(Reg({"ACT_Direction: tx", "ACT_Order: x"})));
    EXPECT_EQ(u32(PRX_DIR_TX), Cli()->c.direction);
    EXPECT_EQ(-1, Cli()->c.order);
}

TEST_F(H323Reg, ReRegistrationDeletesTheSessionsOfTheAddress) {
    ASSERT_EQ(0, Register(Reg({})));
    prx_tcpcli *c = Cli();
    Rx(tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800,
                      tg_test::tcp4_seg(kCliIp, kRegIp, 30001, kCall, 1, 0, SYN, {})));
    Rx(tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800,
                      tg_test::tcp4_seg(kCliIp, kRegIp, 31001, 5000, 1, 0, SYN, {})));
    ASSERT_NE(nullptr, prx_tcpses_index(1));
    ASSERT_EQ(1, c->c.busy);
    c->c.cap->flags |= PRX_CAP_BLOCKED;
    Trace();
    ASSERT_EQ(0, Register(Reg({"Content-Length: 9", "Start-TcpSigPort: 40000"})));
    EXPECT_EQ(c, Cli()) << "the client stays";
    EXPECT_EQ(nullptr, prx_tcpses_index(0));
    EXPECT_EQ(0, c->c.busy);
    EXPECT_EQ(0, c->c.cap->active);
    EXPECT_EQ(9, c->c.cap->max);
    EXPECT_EQ(0u, c->c.cap->flags & PRX_CAP_BLOCKED);
    EXPECT_EQ(40000, c->c.cap->tcp.start[0]) << "the port sets are renewed";
    EXPECT_EQ(30000, c->q931.start) << "the client's own ranges stay";
    std::string t = Trace();
    EXPECT_NE(std::string::npos, t.find(" s ->: total 2 sessions has been deleted\n")) << t;
    EXPECT_NE(std::string::npos, t.find(", q931\n"));
    EXPECT_NE(std::string::npos, t.find(", h245\n"));
    kf::net_clear_logs();
}

// ---- RAS and signal forwarding ----

TEST_F(H323Path, RasBothWays) {
    const std::string urq = "\x1c\x00\x00";
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kCliIp, kRas, kRem, kRas, urq)));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kProxyIp, sent[0].saddr);
    EXPECT_EQ(kRas, sent[0].sport);
    EXPECT_EQ(kRem, sent[0].daddr);
    EXPECT_EQ(Mac(kSrvMac), sent[0].dst);
    EXPECT_TRUE(sent[0].udp_sum_ok);
    EXPECT_EQ(6, h323_->addr.mac_len) << "the server's MAC, learned by the deferred send";
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kRem, kRas, kProxyIp, kRas, urq)));
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kRem, sent[0].saddr);
    EXPECT_EQ(kCliIp, sent[0].daddr);
    EXPECT_EQ(Mac(kCliMac), sent[0].dst);
    EXPECT_EQ(-200, Signal(Udp(kCliIp, 1800, kRem, kRas, urq))) << "outside every RAS range";
}

TEST_F(H323Path, SignalForwardRedirectsToTheRowsMac) {
    constexpr u8 kRowMac[6] = {0x02, 0x77, 0, 0, 0, 7};
    auto *row = static_cast<prx_sigfwd *>(kmalloc(sizeof(prx_sigfwd), GFP_KERNEL));
    memset(row, 0, sizeof *row);
    row->protocol = 17;
    row->ip = kProxyIp;
    row->start = 6000;
    row->end = 6010;
    memcpy(row->mac, kRowMac, 6);
    prx_sigfwd_add(row);
    auto *trow = static_cast<prx_sigfwd *>(kmalloc(sizeof(prx_sigfwd), GFP_KERNEL));
    *trow = *row;
    trow->protocol = 6;
    prx_sigfwd_add(trow);
    EXPECT_EQ(0, Offer(Udp(kProxyIp, 6005, kFarIp, 9, "x"), NF_IP_POST_ROUTING, proxy_signal_forward));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Mac(kRowMac), sent[0].dst);
    EXPECT_EQ(kFarIp, sent[0].daddr);
    EXPECT_EQ(6005, sent[0].sport);
    Bytes same = tg_test::ether(relay_test::kEth0Mac, kCliMac, 0x0800,
                                tg_test::tcp4_seg(kProxyIp, kProxyIp, 6001, 80, 1, 0, SYN, {}));
    EXPECT_EQ(1, Offer(same, NF_IP_POST_ROUTING, proxy_signal_forward)) << "copied and passed";
    EXPECT_EQ(1u, kf::netdev_sent(eth0_).size());
    kf::net_clear_logs();
    EXPECT_EQ(-1, Offer(Udp(kProxyIp, 6011, kFarIp, 9, "x"), NF_IP_POST_ROUTING, proxy_signal_forward));
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace proxy_path
