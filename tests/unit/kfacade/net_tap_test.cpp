// A facade device behind a TAP: Linux in a peer namespace reaches the
// facade's receive path, and what the facade's driver sends reaches Linux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include "tests/support/taplab.h"
#include "tests/unit/kfacade/kf_net_test.h"

namespace {

using tg_test::ip4;

constexpr uint32_t kPeer = ip4(10, 9, 0, 1), kBoard = ip4(10, 9, 0, 2);

class KfNetTap : public KfNet {
protected:
    // The reset clears what the base fixture set up, so that eth0 can be added again with a
    // capture file, and eth0_ is pointed at the new device. The old capture is deleted first, or
    // frames from an earlier run could satisfy the checks.
    void SetUp() override {
        KfNet::SetUp();
        kf_net_reset();
        unlink("tap_eth0.pcap");
        kf_netdev_config c0{"eth0", 0, {}, 0, 1, "tap_eth0.pcap"};
        memcpy(c0.mac, kEth0Mac, 6);
        eth0_ = kf_netdev_add(&c0);
        ASSERT_NE(nullptr, eth0_);
    }
};

TEST_F(KfNetTap, FramesCrossBothWaysAndTheCaptureKeepsBoth) {
    // The body runs while the device is attached to its TAP. By the time run returns, the TAP is
    // detached again, as the last check shows.
    taplab::run(eth0_, {{"peer", "10.9.0.1/24"}}, [&] {
        uint8_t peer_mac[6];
        taplab::mac("peer", "peer", peer_mac);
        // A permanent neighbour entry lets the peer send to the board without an ARP exchange
        // first.
        ASSERT_EQ(0, taplab::cmd("peer", {"ip", "neigh", "add", "10.9.0.2", "lladdr", tg_test::mac_text(kEth0Mac), "dev", "peer",
                                          "nud", "permanent"}));
        // two sockets of the peer's
        int back = open("/proc/thread-self/ns/net", O_RDONLY);
        // setns moves just the calling thread, and a socket stays in the namespace where it was
        // created. Both sockets are opened between the two calls and then work from the original
        // namespace.
        ASSERT_EQ(0, setns(taplab::netns("peer"), CLONE_NEWNET));
        int s = socket(AF_INET, SOCK_DGRAM, 0), u = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_EQ(0, setns(back, CLONE_NEWNET));
        close(back);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        // The address is left at zero, so the socket takes datagrams for any local address on port
        // 7000.
        at.sin_port = htons(7000);
        ASSERT_EQ(0, bind(u, reinterpret_cast<sockaddr *>(&at), sizeof at));
        // Linux to the facade: a datagram the receive path delivers
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(5004);
        to.sin_addr.s_addr = htonl(kBoard);
        ASSERT_EQ(12, sendto(s, "to the board", 12, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        close(s);
        bool in = false;
        // Arrival is asynchronous, so this polls up to 500 times at 10 ms, about five seconds, and
        // stops at the first match. The wanted packet is 20 + 8 + 12 = 40 bytes long.
        for (int i = 0; i < 500 && !in; ++i) {
            for (const auto &d : kf::net_delivered()) in |= d.packet.size() == 28 + 12 && d.dev == "eth0";
            if (!in) usleep(10000);
        }
        EXPECT_TRUE(in) << "the datagram did not reach the facade";
        // the facade to Linux: the peer's socket receives it
        Bytes out = tg_test::ether(peer_mac, kEth0Mac, ETH_P_IP, tg_test::udp4(kBoard, kPeer, 5004, 7000, {'h', 'i'}));
        EXPECT_EQ(KF_RX_DELIVERED, kf_net_local_out(eth0_, out.data(), out.size()));
        struct pollfd p = {u, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 5000)) << "the datagram did not reach the peer";
        char got[16] = {};
        EXPECT_EQ(2, recv(u, got, sizeof got, 0));
        EXPECT_STREQ("hi", got);
        close(u);
        EXPECT_EQ(-EBUSY, kf_netdev_attach_tap(eth0_, 0)) << "one TAP a device";
        // both directions in the capture
        bool sent = false, received = false;
        for (const Bytes &f : tg_test::read_pcap("tap_eth0.pcap")) {
            // The comparisons below read bytes 0 to 11, so anything shorter than an Ethernet
            // header is skipped.
            if (f.size() < 14) continue;
            sent |= f == out;
            // Linux builds this frame and chooses some of its header fields, so it is recognised
            // by its two addresses. The facade's own frame must match byte for byte.
            received |= memcmp(&f[0], kEth0Mac, 6) == 0 && memcmp(&f[6], peer_mac, 6) == 0;
        }
        EXPECT_TRUE(sent);
        EXPECT_TRUE(received);
    });
    EXPECT_EQ(-ENOENT, kf_netdev_detach_tap(eth0_)) << "the lab's child had it";
}

}  // namespace
