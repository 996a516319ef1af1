// The proxies against real peers: the board's eth0 behind a TAP on a
// bridge with two namespaces, "cli" (192.0.2.10 and .11) and "srv"
// (198.51.100.20), each reaching the other side and the
// proxies' addresses through the board's MAC.  sipsak registers a SIP
// client, a media client and an H.323 client with texts sent as written;
// Linux's own UDP and TCP sockets then talk through the media and H.323
// proxies (their kernels check the checksums); SIPp's calls cross the
// signalling proxy both ways.
// The C library's network headers come before the kernel's (libc-compat).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <unistd.h>

#include <fstream>
#include <set>

#include "tests/component/netrelay_proxy/proxy_path_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/netlab.h"
#include "tests/support/taplab.h"

namespace proxy_path {
namespace {

// A UDP (or TCP) socket of ns bound to (ip, port).
int ns_socket(const std::string &ns, u32 ip, u16 port, int type = SOCK_DGRAM) {
    int back = open("/proc/thread-self/ns/net", O_RDONLY);
    EXPECT_EQ(0, setns(taplab::netns(ns), CLONE_NEWNET));
    int u = socket(AF_INET, type, 0);
    setns(back, CLONE_NEWNET);
    close(back);
    sockaddr_in at = netlab::addr(ip, port);
    EXPECT_EQ(0, bind(u, reinterpret_cast<sockaddr *>(&at), sizeof at)) << port;
    return u;
}

// One datagram, its text and source; "" after 5 s.
std::string receive(int u, sockaddr_in *from) {
    struct pollfd p = {u, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return "";
    char buf[2048];
    socklen_t fl = sizeof *from;
    ssize_t n = recvfrom(u, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(from), &fl);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// What a TCP peer reads within 5 s, up to n bytes ("" at the end).
std::string read_some(int s, size_t n) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return "(nothing)";
    std::string buf(n, '\0');
    ssize_t got = recv(s, &buf[0], n, 0);
    return got > 0 ? buf.substr(0, size_t(got)) : "";
}

// The connection waiting at lis (-1 after 5 s), its peer in *from.
int accept_one(int lis, sockaddr_in *from) {
    struct pollfd p = {lis, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    socklen_t fl = sizeof *from;
    return accept(lis, reinterpret_cast<sockaddr *>(from), &fl);
}

// What the opener writes reaches the accepted end and the answer comes
// back intact; the opener's close reaches the accepted end; both closed.
void exchange(int opener, int accepted, const std::string &there, const std::string &back) {
    ASSERT_EQ(ssize_t(there.size()), send(opener, there.data(), there.size(), 0));
    EXPECT_EQ(there, read_some(accepted, 64));
    ASSERT_EQ(ssize_t(back.size()), send(accepted, back.data(), back.size(), 0));
    EXPECT_EQ(back, read_some(opener, 64));
    close(opener);
    EXPECT_EQ("", read_some(accepted, 64)) << "the opener's FIN arrived";
    close(accepted);
}

class ProxyPeers : public ProxyPath {
protected:
    void SetUp() override {
        ProxyPath::SetUp();
        if (netlab::cmd({"sipsak", "-V"}) > 1) GTEST_SKIP() << "sipsak is missing";
    }

    // The lab's routes and neighbours: each side reaches the other, and the
    // proxies' addresses, at the board's MAC; the board knows both.
    void Wire() {
        const std::string board = tg_test::mac_text(relay_test::kEth0Mac);
        ASSERT_EQ(0, taplab::cmd("cli", {"ip", "addr", "add", "192.0.2.11/24", "dev", "cli"}));
        ASSERT_EQ(0, taplab::cmd("cli", {"ip", "route", "add", "198.51.100.0/24", "dev", "cli"}));
        ASSERT_EQ(0, taplab::cmd("srv", {"ip", "route", "add", "192.0.2.0/24", "dev", "srv"}));
        for (const char *ip : {"198.51.100.20", "192.0.2.1", "192.0.2.2"})
            ASSERT_EQ(0, taplab::cmd("cli", {"ip", "neigh", "replace", ip, "lladdr", board, "nud", "permanent", "dev",
                                             "cli"}));
        for (const char *ip : {"192.0.2.10", "192.0.2.11", "192.0.2.1", "192.0.2.2"})
            ASSERT_EQ(0, taplab::cmd("srv", {"ip", "neigh", "replace", ip, "lladdr", board, "nud", "permanent", "dev",
                                             "srv"}));
        taplab::mac("cli", "cli", cli_mac_);
        taplab::mac("srv", "srv", srv_mac_);
        ASSERT_EQ(0, kf_neigh_set(kCliIp, KF_NEIGH_RESOLVED, cli_mac_));
        ASSERT_EQ(0, kf_neigh_set(kCli2Ip, KF_NEIGH_RESOLVED, cli_mac_));
        ASSERT_EQ(0, kf_neigh_set(kSrvIp, KF_NEIGH_RESOLVED, srv_mac_));
    }

    // sipsak sends the text as written from cli's port 5060; unanswered, it
    // retransmits for about 3 s and exits 3.
    void Sipsak(const std::string &text, const std::string &uri) {
        const std::string file = "sipsak_" + std::to_string(++files_) + ".txt";
        std::ofstream(file, std::ios::binary) << text;
        pid_t p = taplab::spawn("cli", {"sipsak", "-S", "-i", "-l", "5060", "-k", "192.0.2.10", "-Z", "50", "-f",
                                        file, "-s", uri});
        EXPECT_EQ(3, taplab::wait(p, 20000)) << "unanswered";
    }

    // cli registered by sipsak as the server's client at 5060 (rx, order
    // 3, 30 channels); the client, read once the TAP's thread is done.
    prx_sipcli *RegisterCli() {
        Sipsak(Sip({"REGISTER sip:registry@198.51.100.20 SIP/2.0", "ACT_Direction: rx", "ACT_Order: 3",
                    "Content-Length: 30"}),
               "sip:registry@198.51.100.20:5060");
        Sync();
        return prx_sipcli_target(srv_, kCliIp, kSip);
    }

    // cli's second address as the server's client at 5060 through command
    // 52 (rx, no order, 30 channels, cli's MAC), written at its offsets
    void RegisterCli2() {
        Bytes r(52);
        r[8] = IPPROTO_UDP;
        r[9] = PROXY_DIR_RX;
        tg_test::put32(r, 12, uint32_t(-1));
        tg_test::put16(r, 16, 30);
        tg_test::put32(r, 20, kSrvIp);
        tg_test::put16(r, 24, kSip);
        tg_test::put32(r, 36, kCli2Ip);
        tg_test::put16(r, 40, kSip);
        r[44] = 6;
        memcpy(&r[45], cli_mac_, 6);
        ASSERT_EQ(0, cmd(IOCTL_SET_PROXY_SIPCLI, r.data()));
    }

    // Up to three seconds' passes, until no session is left: the lab
    // child has no expiry thread, so the passes are the test's.
    void ExpireCalls() {
        for (int i = 0; i < 3 && srv_->nses; i++) {
            kf_jiffies_advance(PRX_HZ);
            Expire(srv_);
        }
    }

    // cli registered by sipsak as an H.323 client of the server's RAS port
    // 1719 (call port 1720, four calls, call and H.245 ports 30000-30009
    // and 31000-31009, RAS 1719); the client, read once the TAP's thread
    // is done.
    prx_tcpcli *RegisterH323Cli() {
        Kit::TcpTable();
        h323_ = Kit::Server(17, kSrvIp, 1719, PRX_SVR_H323);
        Sipsak(Sip({"REGISTER h323:registry@198.51.100.20 SIP/2.0", "Server-Protocol: udp", "Server-Port: 1719",
                    "Content-Length: 4", "Sig-Port: 1720", "Start-TcpSigPort: 30000", "End-TcpSigPort: 30009",
                    "Start-TcpFwdPort: 31000", "End-TcpFwdPort: 31009", "Start-UdpRasPort: 1719",
                    "End-UdpRasPort: 1719"}),
               "sip:registry@198.51.100.20:5060");
        Sync();
        return prx_tcpcli_index(h323_, 0);
    }

    static std::vector<std::string> Sipp(std::vector<std::string> argv, const std::string &errors) {
        for (const char *a : {"-timeout", "30s", "-timeout_error", "-nostdin", "-trace_err", "-error_file"})
            argv.push_back(a);
        argv.push_back(errors);
        return argv;
    }

    const std::vector<taplab::Peer> lab_ = {{"cli", "192.0.2.10/24"}, {"srv", "198.51.100.20/24"}};
    u8 cli_mac_[6] = {}, srv_mac_[6] = {};
    int files_ = 0;
    prx_sigsvr *h323_ = nullptr;
};

TEST_F(ProxyPeers, SipsaksRegistrationsAndLinuxMediaThroughTheProxy) {
    MediaOn();
    taplab::run(eth0_, lab_, [&] {
        Wire();
        prx_sipcli *c = RegisterCli();
        ASSERT_NE(nullptr, c) << Trace();
        EXPECT_EQ(u32(PRX_DIR_RX), c->c.direction);
        EXPECT_EQ(3, c->c.order);
        EXPECT_EQ(30, c->c.cap->max);
        EXPECT_EQ(0, memcmp(cli_mac_, c->c.addr.mac, 6)) << "cli's MAC";

        Sipsak(Sip({"REGISTER media:registry@192.0.2.2 SIP/2.0", "Start-Port: 40000", "End-Port: 40009"}),
               "sip:registry@192.0.2.2:5060");
        Sync();
        prx_medcli *m = prx_medcli_target(kCliIp, 40003);
        ASSERT_NE(nullptr, m) << Trace();
        EXPECT_EQ(0, memcmp(cli_mac_, m->addr.mac, 6));

        int far = ns_socket("srv", kSrvIp, 7000), near = ns_socket("cli", kCliIp, 40003);
        sockaddr_in to = netlab::addr(kSrvIp, 7000), from{};
        ASSERT_EQ(5, sendto(near, "hello", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        ASSERT_EQ("hello", receive(far, &from));
        EXPECT_EQ(kMediaIp, ntohl(from.sin_addr.s_addr)) << "the client appears at the media proxy address";
        EXPECT_EQ(40003, ntohs(from.sin_port));
        ASSERT_EQ(6, sendto(far, "answer", 6, 0, reinterpret_cast<sockaddr *>(&from), sizeof from));
        ASSERT_EQ("answer", receive(near, &from));
        EXPECT_EQ(kSrvIp, ntohl(from.sin_addr.s_addr));
        EXPECT_EQ(7000, ntohs(from.sin_port));
        close(far);
        close(near);
        Sync();
        ASSERT_GT(relay_test::proc_write("proxy_info", "proxy_media detail"), 0);
        EXPECT_NE(std::string::npos, proc("proxy_info").find("port(40003), rx=1, tx=1"));
    });
}


// SIPp's own call flow between a UAC in cli and a UAS in srv: the UAS
// answers the datagram's source, so the replies cross the proxy too; tshark
// on both sides reads what crossed.
TEST_F(ProxyPeers, SippsCallFlowCrossesTheProxyBothWays) {
    if (netlab::cmd({"sipp", "-v"}) > 99) GTEST_SKIP() << "sipp (sip-tester) is missing";
    taplab::run(eth0_, lab_, [&] {
        Wire();
        prx_sipcli *c = RegisterCli();
        ASSERT_NE(nullptr, c);
        auto uas = Sipp({"sipp", "-sn", "uas", "-i", "198.51.100.20", "-p", "5060", "-mp", "16000", "-m", "1"},
                        "uas_errors.log");
        auto uac = Sipp({"sipp", "-sn", "uac", "198.51.100.20:5060", "-i", "192.0.2.10", "-p", "5060", "-mp", "16002",
                         "-m", "1", "-d", "500"},
                        "uac_errors.log");
        netlab::Capture at_cli(taplab::netns("cli"), "cli"), at_srv(taplab::netns("srv"), "srv");
        std::string why;
        ASSERT_TRUE(at_cli.start(&why)) << why;
        ASSERT_TRUE(at_srv.start(&why)) << why;
        pid_t server = taplab::spawn("srv", uas);
        usleep(300000);
        pid_t client = taplab::spawn("cli", uac);
        EXPECT_EQ(0, taplab::wait(client, 40000)) << "the UAC's call";
        EXPECT_EQ(0, taplab::wait(server, 40000)) << "the UAS's call";
        Sync();
        // what reached each side (the bridge may flood frames to the other
        // too): from the server the client's messages at the proxy's
        // address, from the client the server's, one Call-ID, valid
        // checksums
        const std::vector<std::string> fields = {"ip.src", "udp.srcport", "sip.Call-ID", "ip.checksum.status",
                                                 "udp.checksum.status"};
        auto to = [](const u8 *mac) { return "sip && eth.dst == " + tg_test::mac_text(mac); };
        auto cli_rows = at_cli.stop(to(cli_mac_), fields), srv_rows = at_srv.stop(to(srv_mac_), fields);
        ASSERT_GE(srv_rows.size(), 3u) << "INVITE, ACK, BYE";
        ASSERT_GE(cli_rows.size(), 3u) << "100 or 180, 200, 200";
        const std::string call_id = srv_rows[0][2];
        EXPECT_FALSE(call_id.empty());
        using Row = std::vector<std::string>;
        for (const Row &r : srv_rows) EXPECT_EQ((Row{"192.0.2.1", "5060", call_id, "1", "1"}), r);
        for (const Row &r : cli_rows) EXPECT_EQ((Row{"198.51.100.20", "5060", call_id, "1", "1"}), r);
        EXPECT_EQ(1u, c->c.served);
        EXPECT_EQ(1u, c->c.answered);
        EXPECT_EQ(1u, c->stat.first[600 + 3]) << "INVITE";
        EXPECT_EQ(1u, c->stat.first[600 + 1]) << "BYE";
        // the BYE's answer leaves 1 s on the session; then it is gone
        ExpireCalls();
        EXPECT_EQ(0u, srv_->nses);
        EXPECT_EQ(0, c->c.busy);
    });
}

// Linux's TCP on both sides of a client-opened H.323 call through the
// proxy: cli's socket at 192.0.2.10:30001 reaches a listener in srv on
// 1720, which sees the proxy's address with the client's port; a Q.931
// SETUP and a RELEASE COMPLETE carrying H.225's releaseComplete cross
// intact (both kernels check checksums and sequence numbers), both close.
TEST_F(ProxyPeers, LinuxTcpCallThroughTheH323Proxy) {
    taplab::run(eth0_, {{"cli", "192.0.2.10/24"}, {"srv", "198.51.100.20/24"}}, [&] {
        Wire();
        Kit::TcpTable();
        prx_sigsvr *h323 = Kit::Server(17, kSrvIp, 1719, PRX_SVR_H323);
        prx_tcpcli *c = Kit::TcpCli(h323, kCliIp, 1720, {30000, 30009}, {31000, 31009}, {1719, 1719});
        c->c.addr.mac_len = 6;
        memcpy(c->c.addr.mac, cli_mac_, 6);
        c->c.cap->tcp = {1720, 0, 2, {30000, 31000}, {30009, 31009}};
        c->c.cap->udp = {0, 0, 1, {1719, 0}, {1719, 0}};
        ASSERT_GT(relay_test::proc_write("proxy_info", "trace=1"), 0);
        Trace();
        int lis = ns_socket("srv", kSrvIp, 1720, SOCK_STREAM);
        ASSERT_EQ(0, listen(lis, 1));
        int cs = ns_socket("cli", kCliIp, 30001, SOCK_STREAM);
        sockaddr_in to = netlab::addr(kSrvIp, 1720), from{};
        ASSERT_EQ(0, connect(cs, reinterpret_cast<sockaddr *>(&to), sizeof to)) << Trace();
        int as = accept_one(lis, &from);
        ASSERT_GE(as, 0);
        EXPECT_EQ(kProxyIp, ntohl(from.sin_addr.s_addr)) << "the client appears at the proxy's address";
        EXPECT_EQ(30001, ntohs(from.sin_port));
        // TPKT (RFC 1006) + Q.931 SETUP, call reference 1
        const std::string setup("\x03\x00\x00\x0c\x08\x02\x00\x01\x05\x04\x03\x88", 12);
        // TPKT + RELEASE COMPLETE with a user-user IE: protocol discriminator
        // 5, H.225.0 releaseComplete of protocol 0.0.8.2250.0.4
        const std::string rel("\x03\x00\x00\x16\x08\x02\x80\x01\x5a\x7e\x00\x0a\x05\x05\x00\x06\x00\x08\x91\x4a"
                              "\x00\x04",
                              22);
        exchange(cs, as, setup, rel);
        close(lis);
        std::string t;
        for (int i = 0; i < 50 && t.find("tcp state=finished") == std::string::npos; i++) {
            usleep(100000);
            t += Trace();
        }
        size_t at = 0;
        for (const char *word : {"tcp state=syn_local\n", "tcp state=syn+_remote\n", "tcp state=established_remote\n",
                                 "tcp state=fin_", "tcp state=finished\n"}) {
            size_t next = t.find(word, at);
            ASSERT_NE(std::string::npos, next) << word << " in order in\n" << t;
            at = next;
        }
        EXPECT_EQ(std::string::npos, t.find("tcp state=data_")) << "data states are not traced";
        EXPECT_EQ(1u, c->c.answered);
        EXPECT_EQ(0, c->c.busy);
        // gone one pass after the 1000 ticks of the finish
        kf_jiffies_advance(5 * PRX_HZ + 1);
        unsigned long flags;
        local_irq_save(flags);
        prx_close_tcpses(h323);
        local_irq_restore(flags);
        EXPECT_EQ(nullptr, prx_tcpses_index(0));
    });
}

// A connection from srv to the proxy's port: a listener in cli takes it,
// seeing srv's own address; what each side writes reaches the other.
void CrossRemoteOpened(u16 proxy_port, u16 cli_port, const std::string &there, const std::string &back) {
    int lis = ns_socket("cli", kCliIp, cli_port, SOCK_STREAM);
    ASSERT_EQ(0, listen(lis, 1));
    int rs = ns_socket("srv", kSrvIp, 0, SOCK_STREAM);
    sockaddr_in to = netlab::addr(kProxyIp, proxy_port), from{};
    ASSERT_EQ(0, connect(rs, reinterpret_cast<sockaddr *>(&to), sizeof to)) << proxy_port;
    int as = accept_one(lis, &from);
    ASSERT_GE(as, 0);
    EXPECT_EQ(kSrvIp, ntohl(from.sin_addr.s_addr)) << "the client sees the remote peer";
    exchange(rs, as, there, back);
    close(lis);
}

// sipsak registers cli as an H.323 client; srv then opens a call to the
// proxy's call port, which the client takes at its own, and an H.245
// connection to a port of the client's range.  tshark on both sides reads
// the segments the board sent: srv sees only the proxy's address, cli only
// srv's, all with valid checksums.
TEST_F(ProxyPeers, SipsaksH323ClientTakesRemoteOpenedCallAndH245) {
    taplab::run(eth0_, lab_, [&] {
        Wire();
        prx_tcpcli *c = RegisterH323Cli();
        ASSERT_NE(nullptr, c) << Trace();
        EXPECT_EQ(kCliIp, c->c.addr.ip);
        EXPECT_EQ(1720, c->c.addr.port);
        EXPECT_EQ(4, c->c.cap->max);
        EXPECT_EQ(0, memcmp(cli_mac_, c->c.addr.mac, 6)) << "cli's MAC";
        EXPECT_EQ(31009, c->h245.end);
        netlab::Capture at_cli(taplab::netns("cli"), "cli"), at_srv(taplab::netns("srv"), "srv");
        std::string why;
        ASSERT_TRUE(at_cli.start(&why)) << why;
        ASSERT_TRUE(at_srv.start(&why)) << why;
        // TPKT + Q.931 SETUP, call reference 1; the client's CONNECT
        const std::string setup("\x03\x00\x00\x0c\x08\x02\x00\x01\x05\x04\x03\x88", 12);
        const std::string connect_msg("\x03\x00\x00\x09\x08\x02\x80\x01\x07", 9);
        CrossRemoteOpened(1720, 1720, setup, connect_msg);
        EXPECT_EQ(1u, c->c.answered) << Trace();
        // TPKT around an H.245 octet string either way
        CrossRemoteOpened(31005, 31005, std::string("\x03\x00\x00\x06\x02\x70", 6),
                          std::string("\x03\x00\x00\x06\x22\x70", 6));
        EXPECT_EQ(1u, c->c.answered) << "an H.245 connection is no call";
        Sync();
        const std::vector<std::string> fields = {"ip.src", "ip.dst", "tcp.srcport", "ip.checksum.status",
                                                 "tcp.checksum.status"};
        auto to = [](const u8 *mac) { return "tcp && eth.dst == " + tg_test::mac_text(mac); };
        auto cli_rows = at_cli.stop(to(cli_mac_), fields), srv_rows = at_srv.stop(to(srv_mac_), fields);
        // each side: at least the SYN (SYN+ACK), the data and a FIN of both
        ASSERT_GE(srv_rows.size(), 6u);
        ASSERT_GE(cli_rows.size(), 6u);
        std::set<std::string> srv_ports, cli_ports;
        using Row = std::vector<std::string>;
        for (const Row &r : srv_rows) {
            EXPECT_EQ((Row{"192.0.2.1", "198.51.100.20", r[2], "1", "1"}), r);
            srv_ports.insert(r[2]);
        }
        for (const Row &r : cli_rows) {
            EXPECT_EQ((Row{"198.51.100.20", "192.0.2.10", r[2], "1", "1"}), r);
            cli_ports.insert(r[2]);
        }
        EXPECT_EQ((std::set<std::string>{"1720", "31005"}), srv_ports) << "the proxy's ports";
        EXPECT_EQ(2u, cli_ports.size()) << "srv's two ephemeral ports";
        EXPECT_EQ(0u, cli_ports.count("1720"));
    });
}

// RAS over the lab: cli's UDP socket at the registered RAS port reaches
// the server's 1719 from the proxy's address; srv answers the source it
// saw, and the answer reaches cli from the server.
TEST_F(ProxyPeers, RasCrossesTheProxyBothWays) {
    taplab::run(eth0_, lab_, [&] {
        Wire();
        ASSERT_NE(nullptr, RegisterH323Cli()) << Trace();
        int far = ns_socket("srv", kSrvIp, 1719), near = ns_socket("cli", kCliIp, 1719);
        // a gatekeeper request and its confirm, as opaque PER octets
        const std::string grq("\x00\x00\x01\x06\x00\x08\x91\x4a\x00\x05", 10), gcf("\x04\x00\x01\x06", 4);
        sockaddr_in to = netlab::addr(kSrvIp, 1719), from{};
        ASSERT_EQ(ssize_t(grq.size()),
                  sendto(near, grq.data(), grq.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        ASSERT_EQ(grq, receive(far, &from)) << Trace();
        EXPECT_EQ(kProxyIp, ntohl(from.sin_addr.s_addr)) << "the client appears at the proxy's address";
        EXPECT_EQ(1719, ntohs(from.sin_port));
        ASSERT_EQ(ssize_t(gcf.size()),
                  sendto(far, gcf.data(), gcf.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from));
        ASSERT_EQ(gcf, receive(near, &from)) << Trace();
        EXPECT_EQ(kSrvIp, ntohl(from.sin_addr.s_addr));
        EXPECT_EQ(1719, ntohs(from.sin_port));
        close(far);
        close(near);
    });
}

// The server calls in: ten calls, two at a time, from a UAC in srv to the
// proxy, shared between a UAS at cli's first address (registered by
// sipsak) and one at its second (command 52).  No session ends while
// the calls run (the lab child makes no expiry pass), so each new call
// goes to the client of the lesser load: five each.
TEST_F(ProxyPeers, SippsCallsFromTheServerAreSharedByLoad) {
    if (netlab::cmd({"sipp", "-v"}) > 99) GTEST_SKIP() << "sipp (sip-tester) is missing";
    taplab::run(eth0_, lab_, [&] {
        Wire();
        prx_sipcli *first = RegisterCli();
        ASSERT_NE(nullptr, first);
        RegisterCli2();
        Sync();
        prx_sipcli *second = prx_sipcli_target(srv_, kCli2Ip, kSip);
        ASSERT_NE(nullptr, second);
        pid_t uas1 = taplab::spawn("cli", Sipp({"sipp", "-sn", "uas", "-i", "192.0.2.10", "-p", "5060", "-mp", "16010"},
                                               "uas1_errors.log"));
        pid_t uas2 = taplab::spawn("cli", Sipp({"sipp", "-sn", "uas", "-i", "192.0.2.11", "-p", "5060", "-mp", "16020"},
                                               "uas2_errors.log"));
        usleep(300000);
        pid_t uac = taplab::spawn("srv", Sipp({"sipp", "-sn", "uac", "192.0.2.1:5060", "-i", "198.51.100.20", "-p",
                                               "5060", "-mp", "16030", "-m", "10", "-l", "2", "-d", "2000"},
                                              "uac_errors.log"));
        EXPECT_EQ(0, taplab::wait(uac, 120000)) << "the UAC's ten calls";
        EXPECT_EQ(-1, taplab::wait(uas1, 0)) << "a UAS without -m runs until ended";
        EXPECT_EQ(-1, taplab::wait(uas2, 0));
        Sync();
        EXPECT_EQ(10u, first->c.served + second->c.served) << Trace();
        EXPECT_EQ(5u, first->c.served);
        EXPECT_EQ(5u, second->c.served);
        EXPECT_EQ(5u, first->c.answered);
        EXPECT_EQ(5u, second->c.answered);
        ExpireCalls();
        EXPECT_EQ(0u, srv_->nses) << "each BYE's answer leaves 1 s";
        EXPECT_EQ(0, first->c.busy);
        EXPECT_EQ(0, second->c.busy);
        EXPECT_EQ(0, first->c.cap->active);
        EXPECT_EQ(0, second->c.cap->active);
    });
}

}  // namespace
}  // namespace proxy_path
