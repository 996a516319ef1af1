// The watcher and mirroring against real peers, through the facade's TAP:
// arping in a peer namespace probes for and claims the board's address,
// the watcher records both as tshark reads the same frames; the mirror
// copies reach the peer, where tshark decodes them (checksums verified)
// and Linux's own stack delivers the valid ones to its sockets.
// The C library's network headers come before the kernel's (libc-compat).
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include "tests/component/netrelay/relay_fixture.h"
#include "tests/support/netlab.h"
#include "tests/support/taplab.h"

namespace relay_test {
namespace {

using tg_test::Bytes;
using tg_test::ip4;

constexpr uint32_t kBoard = ip4(10, 10, 10, 2), kPeer = ip4(10, 10, 10, 1);
constexpr uint32_t kSource = ip4(192, 0, 2, 77);   // whoever sent what is mirrored
constexpr uint8_t kSourceMac[6] = {0x02, 0x77, 0, 0, 0, 0x77};

std::string hex(const Bytes &b) {
    std::string s;
    char h[3];
    for (uint8_t v : b) {
        snprintf(h, sizeof h, "%02x", v);
        s += h;
    }
    return s;
}

// A UDP socket of the peer's, bound to port.
int peer_socket(uint16_t port) {
    int back = open("/proc/thread-self/ns/net", O_RDONLY);
    EXPECT_EQ(0, setns(taplab::netns("peer"), CLONE_NEWNET));
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    setns(back, CLONE_NEWNET);
    close(back);
    sockaddr_in at = netlab::addr(0, port);
    EXPECT_EQ(0, bind(u, reinterpret_cast<sockaddr *>(&at), sizeof at)) << port;
    return u;
}

Bytes receive(int u) {
    struct pollfd p = {u, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return {};
    Bytes got(4096);
    ssize_t n = recv(u, got.data(), got.size(), 0);
    got.resize(n > 0 ? size_t(n) : 0);
    return got;
}

class RelayPeers : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        if (!netlab::have_tshark()) GTEST_SKIP() << "tshark is missing";
        kf_netdev_set_inaddr(eth0_, kBoard, 0xffffff00u);
    }
    int rx(const Bytes &ip) {
        Bytes f = tg_test::ether(kEth0Mac, kSourceMac, 0x0800, ip);
        return kf_net_rx(eth0_, f.data(), f.size());
    }
};

TEST_F(RelayPeers, ArpingsProbeAndClaimAreDetectedAsTsharkReadsThem) {
    if (netlab::cmd({"arping", "-V"}) != 0) GTEST_SKIP() << "arping (iputils-arping) is missing";
    uint32_t on = IPWATCH_ENABLE | IPWATCH_ARP;
    ASSERT_EQ(0, cmd(IOCTL_SET_IPWATCH, &on));
    taplab::run(eth0_, {{"peer", "10.10.10.1/24"}}, [&] {
        uint8_t peer_mac[6];
        taplab::mac("peer", "peer", peer_mac);
        netlab::Capture cap(taplab::netns("peer"), "peer");
        std::string why;
        ASSERT_TRUE(cap.start(&why)) << why;
        const std::string mac = tg_test::mac_text(peer_mac);
        // what the watcher holds once the request reached it (through the TAP's thread)
        auto detected = [&](unsigned requests, const char *pkt) {
            std::string listing;
            for (int i = 0; i < 500 && listing.find(" total arp_req=" + std::to_string(requests)) == std::string::npos;
                 ++i) {
                usleep(10000);
                listing = proc_read("ipwatch");
            }
            EXPECT_NE(std::string::npos, listing.find(" total count=1\n\rIPWATCH DETECTED:\n\r"
                                                      " [0000] ip=10.10.10.2 mac=" + mac + "\n\r"
                                                      "        dev=eth0 pkt=" + pkt + "\n\r"))
                << listing;
        };
        // a probe: the board may answer, so its status tells nothing
        taplab::wait(taplab::spawn("peer", {"arping", "-D", "-c", "1", "-I", "peer", "10.10.10.2"}), 10000);
        detected(1, "rfc2131");
        // a claim, while the peer holds the address itself: the same pair, so it replaces the probe
        ASSERT_EQ(0, taplab::cmd("peer", {"ip", "addr", "add", "10.10.10.2/32", "dev", "peer"}));
        taplab::wait(taplab::spawn("peer", {"arping", "-U", "-c", "1", "-I", "peer", "10.10.10.2"}), 10000);
        taplab::cmd("peer", {"ip", "addr", "del", "10.10.10.2/32", "dev", "peer"});
        detected(2, "arp_req");
        auto rows = cap.stop("arp.opcode == 1",
                             {"arp.src.proto_ipv4", "arp.dst.proto_ipv4", "arp.src.hw_mac", "arp.isgratuitous",
                              "arp.isprobe"});
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ((std::vector<std::string>{"0.0.0.0", "10.10.10.2", mac, "", ""}), rows[0])
            << "a probe, by RFC 5227's reading only with a zero target MAC";
        ASSERT_EQ(5u, rows[1].size());
        EXPECT_EQ("10.10.10.2", rows[1][0]);
        EXPECT_EQ(mac, rows[1][2]);
        EXPECT_TRUE(rows[1][3] == "1" || rows[1][3] == "True") << rows[1][3];
    });
}

TEST_F(RelayPeers, MirrorCopiesReachThePeerAsTsharkAndLinuxSeeThem) {
    const Bytes pa = tg_test::pattern(60, 1), pb = tg_test::pattern(70, 2), pc = tg_test::pattern(80, 3),
                pd = tg_test::pattern(3000 - 28, 4);
    taplab::run(eth0_, {{"peer", "10.10.10.1/24"}}, [&] {
        uint8_t peer_mac[6];
        taplab::mac("peer", "peer", peer_mac);
        auto rule = [&](uint32_t flags, uint16_t low, uint16_t high, uint16_t base, unsigned code) {
            ioc_ipdump_rule r =
                tg_test::mirror_record(17, flags, low, high, 0, kPeer, peer_mac, code == IOCTL_ADD_IPDUMP_RANGE, base);
            return cmd(code, &r);
        };
        ASSERT_EQ(0, rule(0x15, 5004, 5004, 0, IOCTL_ADD_IPDUMP));
        ASSERT_EQ(0, rule(0x15, 5100, 5110, 7100, IOCTL_ADD_IPDUMP_RANGE));
        ASSERT_EQ(0, rule(0x55, 5200, 5200, 0, IOCTL_ADD_IPDUMP));   // macsend
        ASSERT_EQ(0, rule(0x15, 5300, 5300, 0, IOCTL_ADD_IPDUMP));
        int ua = peer_socket(7001), ub = peer_socket(7102), ud = peer_socket(7003);
        netlab::Capture cap(taplab::netns("peer"), "peer");
        std::string why;
        ASSERT_TRUE(cap.start(&why)) << why;
        rx(tg_test::udp4(kSource, kBoard, 5004, 7001, pa, 0x1111));
        rx(tg_test::udp4(kSource, kBoard, 5102, 6000, pb, 0x2222));
        rx(tg_test::udp4(kSource, kBoard, 5200, 6000, pc, 0x3333));
        for (const Bytes &f : tg_test::ip_fragments(tg_test::udp4(kSource, kBoard, 5300, 7003, pd, 0x4444), 1480))
            rx(f);
        // Linux takes the valid copies, the reassembled one whole
        EXPECT_EQ(pa, receive(ua));
        EXPECT_EQ(pb, receive(ub));
        EXPECT_EQ(pd, receive(ud));
        for (int u : {ua, ub, ud}) close(u);
        auto rows = cap.stop("udp", {"ip.src", "ip.dst", "udp.srcport", "udp.dstport", "ip.id", "ip.checksum.status",
                                     "udp.checksum.status", "udp.payload"});
        const std::string payloads[] = {hex(pa), hex(pb), hex(pc), hex(pd)};
        for (size_t i = 0; i < rows.size() && i < 4; ++i)
            if (rows[i].size() == 8) rows[i][7] = rows[i][7] == payloads[i] ? "payload equal" : "payload differs";
        EXPECT_EQ((std::vector<std::vector<std::string>>{
                      {"192.0.2.77", "10.10.10.1", "5004", "7001", "0xeeee", "1", "1", "payload equal"},
                      {"192.0.2.77", "10.10.10.1", "5102", "7102", "0xdddd", "1", "1", "payload equal"},
                      {"192.0.2.77", "10.10.10.2", "5200", "6000", "0xcccc", "0", "0", "payload equal"},
                      {"192.0.2.77", "10.10.10.1", "5300", "7003", "0xbbbb", "1", "1", "payload equal"},
                  }),
                  rows);
    });
}

}  // namespace
}  // namespace relay_test
