// Raw sending, ARP, echo, routes and interface settings in a board network
// of the test's own, checked by the peer namespace's kernel and by tshark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/gw_mdio.h"
#include "tests/support/netlab.h"
#include "services/netif.h"
#include "services/netraw.h"
#include "tests/support/board_files.h"
#include "tests/support/netlab.h"

namespace {

using netlab::addr;
using netlab::kBoardIp;
using netlab::kPeerIp;

// A UDP socket of the peer, bound to port.
int peer_udp(uint16_t port) {
    netlab::enter_peer();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = addr(kPeerIp, port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    netlab::enter_board();
    return fd;
}

// One datagram within 2 s, or "".
std::string recv_one(int fd, sockaddr_in *from = nullptr) {
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return "";
    char buf[4096];
    socklen_t fl = sizeof(sockaddr_in);
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(from), from ? &fl : nullptr);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

int board_udp(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = addr(0, port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

TEST(SendToMac, PeerKernelReceivesAndTsharkSeesTtlTosAndIdStep) {
    netlab::run([] {
        netlab::Capture cap;
        std::string why;
        bool tshark = cap.start(&why);
        if (!tshark) printf("netlab: capture checks skipped: %s\n", why.c_str());

        ASSERT_EQ(setipoptions(0, 128), 0);  // as the gateway core does at start
        uint8_t mac[6];
        netlab::peer_mac(mac);
        int rx = peer_udp(5588);
        int tx = board_udp(4000);
        sockaddr_in to = addr(kPeerIp, 5588);
        const std::string payloads[] = {"RIVAV-1", "odd", std::string(1472, 'x')};
        for (const auto &p : payloads) {
            int n = sendtomac(tx, 0, p.data(), static_cast<int>(p.size()), 0, reinterpret_cast<sockaddr *>(&to),
                              sizeof to, mac);
            EXPECT_EQ(n, static_cast<int>(p.size()) + 42);
            sockaddr_in from{};
            EXPECT_EQ(recv_one(rx, &from), p);  // the peer's kernel checked the UDP checksum
            EXPECT_EQ(ntohs(from.sin_port), 4000);
            EXPECT_EQ(ntohl(from.sin_addr.s_addr), kBoardIp);
        }
        // the socket's own type of service and TTL
        int tos = 0xB8, ttl = 7;
        ASSERT_EQ(setsockopt(tx, IPPROTO_IP, IP_TOS, &tos, sizeof tos), 0);
        ASSERT_EQ(setsockopt(tx, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl), 0);
        EXPECT_GT(sendtomac(tx, 0, "tos", 3, 0, reinterpret_cast<sockaddr *>(&to), sizeof to, mac), 0);
        EXPECT_EQ(recv_one(rx), "tos");
        // without checksum
        int one = 1;
        int nock = board_udp(4001);
        ASSERT_EQ(setsockopt(nock, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
        EXPECT_GT(sendtomac(nock, 0, "nock", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to, mac), 0);
        EXPECT_EQ(recv_one(rx), "nock");

        if (!tshark) return;
        auto rows = cap.stop("udp.dstport == 5588",
                             {"ip.ttl", "ip.dsfield", "ip.id", "ip.checksum.status", "udp.checksum.status",
                              "udp.checksum"});
        ASSERT_EQ(rows.size(), 5u);
        for (size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 6u);
            EXPECT_EQ(rows[i][0], i == 3 ? "7" : "128") << i;
            EXPECT_EQ(rows[i][1], i == 3 ? "0xb8" : "0x00") << i;
            EXPECT_EQ(std::stoul(rows[i][2], nullptr, 16), i + 1) << "identification steps by one";
            EXPECT_EQ(rows[i][3], "1") << "IP header checksum good";
            if (i < 4) {
                EXPECT_EQ(rows[i][4], "1") << "UDP checksum good, frame " << i;
            }
        }
        EXPECT_EQ(rows[4][5], "0x0000");
    });
}

TEST(SendToMac, OwnAddressLongPayloadAndRefusals) {
    netlab::run([] {
        uint8_t mac[6];
        netlab::peer_mac(mac);
        int tx = board_udp(4100);
        // to the board itself: through the ordinary socket
        int self_rx = board_udp(4101);
        sockaddr_in self = addr(kBoardIp, 4101);
        EXPECT_EQ(sendtomac(tx, 0, "self", 4, 0, reinterpret_cast<sockaddr *>(&self), sizeof self, mac), 4);
        EXPECT_EQ(recv_one(self_rx), "self");

        // longer than one frame holds: sent whole by the ordinary socket
        int rx = peer_udp(5589);
        sockaddr_in to = addr(kPeerIp, 5589);
        std::string big(3000, 'B');
        EXPECT_EQ(sendtomac(tx, 0, big.data(), static_cast<int>(big.size()), 0, reinterpret_cast<sockaddr *>(&to),
                            sizeof to, mac),
                  3000);
        EXPECT_EQ(recv_one(rx), big);

        int stream = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(sendtomac(stream, 0, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to, mac), -1);
        EXPECT_EQ(sendtomac(tx, 3, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to, mac), -7);
        EXPECT_EQ(sendtomac(tx, 1, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to, mac), -8);  // no wan0
        EXPECT_EQ(sendtomac(tx, 0, "x", 1, 0, nullptr, 0, mac), -10);

        uint8_t own[6], board[6];
        uint32_t ip = 0;
        EXPECT_EQ(getlocaladdress(0, own, &ip), 0);
        netlab::board_mac(board);
        EXPECT_EQ(memcmp(own, board, 6), 0);
        EXPECT_EQ(ip, kBoardIp);
        EXPECT_EQ(getlocaladdress(1, own, &ip), -2);
    });
}

TEST(RawArp, ModesAgainstThePeerKernel) {
    netlab::run([] {
        uint8_t want[6], own[6], mac[6];
        netlab::peer_mac(want);
        netlab::board_mac(own);
        sockaddr_in peer = addr(kPeerIp), self = addr(kBoardIp), nobody = addr(0x0A0A0A4Du);
        for (int mode : {2, 4, 6, 3}) {
            memset(mac, 0, 6);
            EXPECT_EQ(gethwaddress(0, &peer, mac, mode, 100), 0) << mode;
            EXPECT_EQ(memcmp(mac, want, 6), 0) << mode;
        }
        EXPECT_EQ(gethwaddress(0, &peer, nullptr, 1, 100), 0);  // send only
        EXPECT_EQ(gethwaddress(0, &self, mac, 2, 100), 0);
        EXPECT_EQ(memcmp(mac, own, 6), 0);
        memset(mac, 0x11, 6);
        EXPECT_EQ(gethwaddress(0, &nobody, mac, 2, 50), -7);
        EXPECT_EQ(mac[0], 0x11);  // unchanged on failure
        EXPECT_EQ(gethwaddress(1, &peer, mac, 2, 10), -5);  // no wan0
        EXPECT_EQ(gethwaddress(2, &peer, mac, 2, 10), -4);
    });
}

TEST(Ping, EchoFromThePeerKernelWithDscpAndSequence) {
    netlab::run([] {
        netlab::Capture cap;
        std::string why;
        bool tshark = cap.start(&why);
        if (!tshark) printf("netlab: capture checks skipped: %s\n", why.c_str());
        g_ucDSCP = 46;
        sockaddr_in peer = addr(kPeerIp);
        EXPECT_EQ(ping(0, &peer, 500, 0), 0);
        EXPECT_EQ(ping(0, &peer, 500, 1), 0);
        sockaddr_in nobody = addr(0x0A0A0A4Du);
        EXPECT_EQ(ping(0, &nobody, 50, 0), -4);
        EXPECT_EQ(ping(2, &peer, 50, 0), -2);
        EXPECT_EQ(ping(1, &peer, 50, 0), -3);
        // an ordinary datagram makes the board kernel resolve the peer itself
        int u = board_udp(0);
        sockaddr_in discard = addr(kPeerIp, 9);
        sendto(u, "x", 1, 0, reinterpret_cast<sockaddr *>(&discard), sizeof discard);
        uint8_t mac[6], want[6];
        netlab::peer_mac(want);
        int rc = -4;
        for (int i = 0; i < 100 && rc != 0; ++i) {
            rc = getarpentry(0, kPeerIp, mac);
            if (rc != 0) usleep(10000);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(memcmp(mac, want, 6), 0);
        EXPECT_EQ(getarpentry(0, 0x0A0A0A4Du, mac), -4);
        if (!tshark) return;
        auto rows = cap.stop("icmp.type == 8", {"ip.ttl", "ip.dsfield", "ip.id", "icmp.seq", "icmp.ident",
                                                "ip.checksum.status", "icmp.checksum.status", "data.data"});
        ASSERT_EQ(rows.size(), 2u);
        for (size_t i = 0; i < rows.size(); ++i) {
            ASSERT_GE(rows[i].size(), 8u);
            EXPECT_EQ(rows[i][0], "128");
            EXPECT_EQ(rows[i][1], "0xb8");
            EXPECT_EQ(std::stoul(rows[i][2], nullptr, 16), i + 1);
            EXPECT_EQ(rows[i][3], std::to_string(i + 1));
            EXPECT_EQ(rows[i][4], std::to_string(0xF55A));
            EXPECT_EQ(rows[i][5], "1");
            EXPECT_EQ(rows[i][6], "1");
            EXPECT_EQ(rows[i][7], "6162636465666768696a6b6c6d6e6f7071727374757677616263646566676869");
        }
    });
}

std::string g_printed;
int collect(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_printed += buf;
    return n;
}

// The route of get_route with this destination and mask, or -1.
int find_route(uint32_t dst, uint32_t mask, std::string *dev = nullptr, uint32_t *gw = nullptr) {
    int total = get_route(-1, nullptr);
    for (int i = 0; i < total; ++i) {
        char name[GET_ROUTE_DEV_SIZE] = {};
        struct rtentry rt{};
        rt.rt_dev = name;
        if (get_route(i, &rt) != i) return -1;
        auto a = [](const sockaddr &s) { return ntohl(reinterpret_cast<const sockaddr_in &>(s).sin_addr.s_addr); };
        if (a(rt.rt_dst) == dst && a(rt.rt_genmask) == mask) {
            if (dev) *dev = name;
            if (gw) *gw = a(rt.rt_gateway);
            return i;
        }
    }
    return -1;
}

TEST(Routes, AddFindDeleteAndPrint) {
    netlab::run([] {
        EXPECT_GE(find_route(0x0A0A0A00u, 0xFFFFFF00u), 0);  // the kernel's own network route
        EXPECT_EQ(route(0, 0xC6336407u, 0xFFFFFFFFu), 0);    // host route to the main control board
        EXPECT_EQ(route(0, 0xC6336407u, 0xFFFFFFFFu), 0);    // learnt again
        EXPECT_EQ(route(1, 0xC6336407u, 0xFFFFFFFFu), -3);   // no wan0: the kernel refuses
        std::string dev;
        EXPECT_GE(find_route(0xC6336407u, 0xFFFFFFFFu, &dev), 0);
        EXPECT_EQ(dev, "eth0");

        int fd = socket(AF_PACKET, SOCK_DGRAM, 0);
        struct Case { uint32_t dst, mask, want; } cases[] = {
            {0x0A010203u, 0xFFFFFF00u, 0x0A010200u},
            {0x0A010203u, 0xFFFFFE00u, 0x0A010200u},  // holds the destination, unlike a byte cut
            {0xAC100505u, 0xFFF00000u, 0xAC100000u},
        };
        for (auto c : cases) {
            EXPECT_EQ(add_route(fd, "eth0", c.dst, 0, c.mask), 0) << std::hex << c.mask;
            EXPECT_GE(find_route(c.want, c.mask), 0) << std::hex << c.want;
        }
        EXPECT_EQ(add_route(fd, "eth0", 0, 0x0A0A0A01u, 0), 0);  // default route
        uint32_t gw = 0;
        EXPECT_GE(find_route(0, 0, &dev, &gw), 0);
        EXPECT_EQ(gw, 0x0A0A0A01u);
        EXPECT_NE(add_route(fd, "an-interface-name-too-long", 1, 0, 0xFFFFFFFFu), 0);

        g_printed.clear();
        int n = routeprint(collect);
        EXPECT_EQ(n, get_route(-1, nullptr));
        EXPECT_NE(g_printed.find("eth0 addr=198.51.100.7 mask=255.255.255.255 gateway=0.0.0.0\n\r"),
                  std::string::npos)
            << g_printed;
        EXPECT_NE(g_printed.find("addr=0.0.0.0 mask=0.0.0.0 gateway=10.10.10.1\n\r"), std::string::npos);

        EXPECT_EQ(routedelete(0, 0x0A010203u, 0xFFFFFE00u), 0);
        EXPECT_LT(find_route(0x0A010200u, 0xFFFFFE00u), 0);
        EXPECT_EQ(routedelete(0, 0x0A010203u, 0xFFFFFE00u), -1);
        struct rtentry rt{};
        char name[GET_ROUTE_DEV_SIZE];
        rt.rt_dev = name;
        ASSERT_EQ(get_route(find_route(0xAC100000u, 0xFFF00000u), &rt), find_route(0xAC100000u, 0xFFF00000u));
        EXPECT_EQ(del_route(fd, &rt), 0);
        EXPECT_LT(find_route(0xAC100000u, 0xFFF00000u), 0);
        EXPECT_EQ(del_route(fd, &rt), 0);  // nothing matches: still 0
        EXPECT_EQ(get_route(1000, &rt), get_route(-1, nullptr));
        close(fd);
    });
}

TEST(IfConfig, AddressRoutesDownUpAndKernelSettings) {
    std::string host_ttl = tg_test::ReadBoardText("/proc/sys/net/ipv4/ip_default_ttl");
    netlab::run([] {
        EXPECT_EQ(setipoptions(0, 0x140), 0);  // the low byte: 64
        EXPECT_EQ(tg_test::ReadBoardText("/proc/sys/net/ipv4/ip_default_ttl"), "64\n");
        EXPECT_EQ(setipoptions(0, 128), 0);
        EXPECT_EQ(tg_test::ReadBoardText("/proc/sys/net/ipv4/ip_default_ttl"), "128\n");
        EXPECT_EQ(setipoptions(0, 0), -2);  // the kernel refuses TTL 0
        EXPECT_EQ(setigmpversion(0, 2), 0);
        EXPECT_EQ(tg_test::ReadBoardText("/proc/sys/net/ipv4/conf/all/force_igmp_version"), "2\n");

        // a gateway outside the network: the kernel refuses the default route
        EXPECT_EQ(ifconfig(0, 0x0A0A0A03u, 0xFFFFFF00u, 0xC0000201u, nullptr), -9);
        EXPECT_LT(find_route(0, 0), 0);
        EXPECT_EQ(ifconfig(0, 0x0A0A0A03u, 0xFFFFFF00u, 0x0A0A0A01u, nullptr), 0);
        uint32_t ip = 0;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq ifr{};
        strcpy(ifr.ifr_name, "eth0");
        ASSERT_EQ(ioctl(s, SIOCGIFADDR, &ifr), 0);
        ip = ntohl(reinterpret_cast<sockaddr_in &>(ifr.ifr_addr).sin_addr.s_addr);
        EXPECT_EQ(ip, 0x0A0A0A03u);
        ASSERT_EQ(ioctl(s, SIOCGIFBRDADDR, &ifr), 0);
        EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in &>(ifr.ifr_broadaddr).sin_addr.s_addr), 0x0A0A0AFFu);
        uint32_t gw = 0;
        EXPECT_GE(find_route(0, 0, nullptr, &gw), 0);
        EXPECT_EQ(gw, 0x0A0A0A01u);
        EXPECT_GE(find_route(0x0A0A0A00u, 0xFFFFFF00u), 0);

        const uint8_t newmac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x03};
        EXPECT_EQ(ifconfig(0, 0x0A0A0A03u, 0, 0, newmac), 0);
        uint8_t mac[6];
        netlab::board_mac(mac);
        EXPECT_EQ(memcmp(mac, newmac, 6), 0);

        EXPECT_EQ(ifconfig(0, 0, 0, 0, nullptr), 0);  // down
        ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
        EXPECT_EQ(ifr.ifr_flags & IFF_UP, 0);
        EXPECT_EQ(ifconfig(0, 0xFFFFFFFFu, 0, 0, nullptr), 0);  // up
        ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
        EXPECT_EQ(ifr.ifr_flags & IFF_UP, IFF_UP);
        EXPECT_EQ(ifconfig(1, 0xFFFFFFFFu, 0, 0, nullptr), -5);  // wan0 is not there
        close(s);
    });
    EXPECT_EQ(tg_test::ReadBoardText("/proc/sys/net/ipv4/ip_default_ttl"), host_ttl);  // the host's stays
}

}  // namespace
