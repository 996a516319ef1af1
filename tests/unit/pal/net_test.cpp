// The network guard, packet-socket stand-ins and the connection state
// option, each in a network namespace the test makes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "pal/pal.h"
#include "tests/support/ns_child.h"

namespace {

// Checks that network changes fail with EPERM until the namespace is marked as the board's, and
// that the same calls go through afterwards. Small helpers make those changes by ioctl, /proc,
// packet sockets and rtnetlink, and hand failures back for the caller to test together with errno.
// Further tests follow a TCP connection's state when its peer closes, compare a datagram tap's
// reports with an expected list under a virtual clock, and read /proc/net from a thread in its own
// namespace. A body run by NS_RUN returns an empty string when it passes and a description
// otherwise.
int set_addr(int s, const char *ifname, const char *ip) {
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    auto *sin = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sin->sin_addr);
    return ioctl(s, SIOCSIFADDR, &ifr);
}

// An interface without an address makes SIOCGIFADDR fail, which comes back as an empty string.
std::string get_addr(int s, const char *ifname) {
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFADDR, &ifr) != 0) return "";
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr, buf, sizeof buf);
}

int set_up(int s, const char *ifname) {
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    // SIOCSIFFLAGS replaces the whole set of flags, so the current ones are read first and IFF_UP
    // is added to them.
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return -1;
    ifr.ifr_flags |= IFF_UP;
    return ioctl(s, SIOCSIFFLAGS, &ifr);
}

int write_proc(const char *path, const char *text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return -1;
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    // A short write counts as a failure too.
    return n == static_cast<ssize_t>(strlen(text)) ? 0 : -1;
}

int send_on_lo(int ps) {
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    ll.sll_halen = ETH_ALEN;
    // 60 bytes is the shortest Ethernet frame without its checksum. The addresses stay zero, and
    // the EtherType goes in network byte order at offset 12, after two addresses of 6 bytes.
    unsigned char frame[60] = {};
    frame[12] = 0x88;  // a local experimental EtherType
    frame[13] = 0xb5;
    return static_cast<int>(sendto(ps, frame, sizeof frame, 0, reinterpret_cast<sockaddr *>(&ll), sizeof ll));
}

// A bare rtnetlink request of the given type (what it asks is beside the
// point: the guard looks at the type).
struct RtnlReq {
    // Netlink expects the header first and the payload right behind it: 16 bytes of nlmsghdr and 8
    // of ifaddrmsg make a request of 24.
    nlmsghdr h;
    ifaddrmsg a;
};
RtnlReq rtnl_req(uint16_t type, uint16_t flags) {
    RtnlReq req{};
    // The length counts the header as well as the payload.
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = type;
    req.h.nlmsg_flags = flags;
    req.a.ifa_family = AF_INET;
    return req;
}

ssize_t rtnl_request(int nl, uint16_t type, uint16_t flags) {
    RtnlReq req = rtnl_req(type, flags);
    // nl_pid stays 0, which addresses the kernel.
    sockaddr_nl k{};
    k.nl_family = AF_NETLINK;
    return sendto(nl, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&k), sizeof k);
}

// The same request as one of a batch.
int rtnl_batch(int nl, uint16_t type, uint16_t flags) {
    RtnlReq req = rtnl_req(type, flags);
    iovec iov{&req, sizeof req};
    mmsghdr m{};
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
    // The result is the number of messages sent, so success is 1 here, not a byte count.
    return sendmmsg(nl, &m, 1, 0);
}

// The same changes are tried before and after the mark. errno is tested in the same condition as
// the call that set it, before another call can overwrite it.
TEST(PalNetGuard, ChangesAreRefusedOutsideAMarkedNamespaceOnly) {
    NS_RUN([] {
        pal_log_clear();
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        NS_CHECK(s >= 0);
        NS_CHECK(!pal_in_board_netns());
        NS_CHECK(set_addr(s, "lo", "10.10.10.2") == -1 && errno == EPERM);
        NS_CHECK(set_up(s, "lo") == -1 && errno == EPERM);
        // No address must have been set by the refused call.
        NS_CHECK(get_addr(s, "lo") == "");
        NS_CHECK(write_proc("/proc/sys/net/ipv4/ip_forward", "1") == -1 && errno == EPERM);
        // The three lines stand for the address, the interface flags and the /proc write. The
        // reads made by get_addr and set_up add none.
        NS_CHECK(pal_log_count() == 3);  // one line per refusal
        NS_CHECK(strstr(pal_log_line(0), "network guard") != nullptr);

        // a packet socket here is a stand-in: queries and private requests, no sends
        int ps = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        NS_CHECK(ps >= 0);
        ifreq ifr{};
        strcpy(ifr.ifr_name, "lo");
        NS_CHECK(ioctl(ps, SIOCGIFINDEX, &ifr) == 0 && ifr.ifr_ifindex == static_cast<int>(if_nametoindex("lo")));
        // reaches the platform (an unassigned private request), never the host
        NS_CHECK(ioctl(ps, SIOCPRIV_LAST, &ifr) == -1 && errno == EOPNOTSUPP);
        NS_CHECK(send_on_lo(ps) == -1 && errno == EPERM);
        NS_CHECK(write(ps, "x", 1) == -1 && errno == EPERM);
        close(ps);

        // rtnetlink: dumps are reads, a new address is a change
        int nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        NS_CHECK(nl >= 0);
        NS_CHECK(rtnl_request(nl, RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP) > 0);
        NS_CHECK(rtnl_request(nl, RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE) == -1 && errno == EPERM);
        // A batch goes out by sendmmsg, a separate way to the kernel that has to be guarded as
        // well.
        NS_CHECK(rtnl_batch(nl, RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE) == -1 && errno == EPERM);
        close(nl);

        NS_CHECK(pal_mark_board_netns() == 0);
        NS_CHECK(pal_in_board_netns());
        nl = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
        // A positive result only says that the request was sent; the kernel's answer to it is not
        // read.
        NS_CHECK(rtnl_request(nl, RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE) > 0);
        close(nl);
        NS_CHECK(set_addr(s, "lo", "10.10.10.2") == 0);
        NS_CHECK(get_addr(s, "lo") == "10.10.10.2");
        NS_CHECK(set_up(s, "lo") == 0);
        NS_CHECK(write_proc("/proc/sys/net/ipv4/ip_forward", "1") == 0);
        ps = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        NS_CHECK(ps >= 0);
        // This relies on set_up above: sending a packet on an interface that is down fails.
        NS_CHECK(send_on_lo(ps) == 60);
        close(ps);
        close(s);
        return std::string();
    });
}

TEST(PalNetGuard, ConnStateFollowsThePeer) {
    NS_RUN([] {
        NS_CHECK(pal_mark_board_netns() == 0);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        // A new namespace starts with lo down, and the loopback connection below needs it up.
        NS_CHECK(set_up(s, "lo") == 0);
        int state = -1;
        socklen_t len = sizeof state;
        NS_CHECK(getsockopt(s, SOL_SOCKET, SO_PRIV_CONNSTATE, &state, &len) == -1);  // not TCP
        close(s);

        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        NS_CHECK(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        NS_CHECK(listen(l, 1) == 0);
        // The bind left the port at 0 for the kernel to choose, so the real one is read back into
        // a for connect to use.
        NS_CHECK(getsockname(l, reinterpret_cast<sockaddr *>(&a), &al) == 0);
        int c = socket(AF_INET, SOCK_STREAM, 0);
        NS_CHECK(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        int srv = accept(l, nullptr, nullptr);
        NS_CHECK(srv >= 0);
        // Only the two low bits are compared: both are clear while the peer is connected and both
        // set once it has closed.
        NS_CHECK(getsockopt(c, SOL_SOCKET, SO_PRIV_CONNSTATE, &state, &len) == 0 && (state & 3) == 0);
        NS_CHECK(len == sizeof(int));

        close(srv);  // the peer closes its side
        // The peer's close may reach this end a little later, so the state is asked for only after
        // POLLRDHUP, with a limit of 10 seconds.
        pollfd p{c, POLLRDHUP, 0};
        NS_CHECK(poll(&p, 1, 10000) == 1);
        NS_CHECK(getsockopt(c, SOL_SOCKET, SO_PRIV_CONNSTATE, &state, &len) == 0 && (state & 3) == 3);
        NS_CHECK(setsockopt(c, SOL_SOCKET, SO_PRIV_CONNSTATE, &state, len) == -1 && errno == EOPNOTSUPP);
        close(c);
        close(l);
        return std::string();
    });
}

// ---- the datagram tap ----

std::vector<std::string> g_tapped;

// "dir fd local>peer bytes @ms" of one report.
void RecordTap(const pal_net_datagram *d, void *ctx) {
    auto *fds = static_cast<const int *>(ctx);
    // Descriptor numbers vary between runs, so the report uses the position in the array passed as
    // ctx: s0, s1 or s2, and s-1 for a descriptor not in it.
    int which = -1;
    for (int i = 0; i < 3; ++i)
        if (fds[i] == d->fd) which = i;
    char line[160];
    // The bytes are copied by length because a datagram has no terminating zero. Time is given in
    // milliseconds after the virtual start: 5007000000 ns is 5007 ms, printed as @7.
    snprintf(line, sizeof line, "%s s%d %u>%s:%u %s @%llu", d->dir == PAL_NET_OUT ? "out" : "in", which,
             ntohs(d->local.sin_port), d->peer.sin_family == AF_INET ? inet_ntoa(d->peer.sin_addr) : "-",
             ntohs(d->peer.sin_port), std::string(static_cast<const char *>(d->data), d->len).c_str(),
             static_cast<unsigned long long>(d->mono_ns / 1000000 - 5000));
    g_tapped.push_back(line);
}

// A fixed port makes the addresses in the reports predictable. The result is -1 if the bind fails.
int udp_at(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? s : -1;
}

// Every send and receive form on IPv4 datagram sockets is reported with
// its addresses, bytes and (virtual) time; peeks, other sockets and
// calls made while the tap is off are not.
TEST(PalNetTap, ReportsEveryDatagramOfIpv4DatagramSockets) {
    NS_RUN([] {
        int lo = socket(AF_INET, SOCK_DGRAM, 0);
        NS_CHECK(pal_mark_board_netns() == 0 && set_up(lo, "lo") == 0);
        close(lo);
        // Starts at 5000 ms, the base that RecordTap subtracts, so reports read @0 before the
        // advance below and @7 after it.
        pal_clock_set_virtual(1, 5000ull * 1000000);
        int fds[3] = {udp_at(4001), udp_at(4002), udp_at(4003)};
        NS_CHECK(fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0);
        sockaddr_in b{};
        socklen_t bl = sizeof b;
        getsockname(fds[1], reinterpret_cast<sockaddr *>(&b), &bl);
        // With fds[2] connected, send can go without an address, and the tap has to find the peer
        // from the connection.
        NS_CHECK(connect(fds[2], reinterpret_cast<sockaddr *>(&b), sizeof b) == 0);
        int tcp[2], unix_dgram[2];
        NS_CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, unix_dgram) == 0);
        g_tapped.clear();
        pal_net_set_tap(RecordTap, fds);

        char buf[16] = {};
        NS_CHECK(sendto(fds[0], "one", 3, 0, reinterpret_cast<sockaddr *>(&b), bl) == 3);
        NS_CHECK(recvfrom(fds[1], buf, sizeof buf, 0, nullptr, nullptr) == 3);
        pal_clock_advance(7 * 1000000);
        NS_CHECK(send(fds[2], "two", 3, 0) == 3);
        // The peek leaves the datagram queued, so the next recv gets the same bytes, and only that
        // one is reported.
        NS_CHECK(recv(fds[1], buf, sizeof buf, MSG_PEEK) == 3);
        NS_CHECK(recv(fds[1], buf, sizeof buf, 0) == 3);
        // Sent as "th" and "ree" and received into buffers of 2 and 8 bytes, the datagram must
        // still be reported as one "three".
        struct iovec out[2] = {{const_cast<char *>("th"), 2}, {const_cast<char *>("ree"), 3}};
        struct msghdr m{};
        m.msg_name = &b;
        m.msg_namelen = bl;
        m.msg_iov = out;
        m.msg_iovlen = 2;
        NS_CHECK(sendmsg(fds[0], &m, 0) == 5);
        char part1[2], part2[8];
        struct iovec in[2] = {{part1, sizeof part1}, {part2, sizeof part2}};
        struct msghdr r{};
        r.msg_iov = in;
        r.msg_iovlen = 2;
        // r supplies no address buffer, yet msg_namelen must come back as the size of an IPv4
        // address.
        NS_CHECK(recvmsg(fds[1], &r, 0) == 5 && r.msg_namelen == sizeof(sockaddr_in));
        // the caller's own address buffer gets the source; a short buffer
        // takes what fits, as the kernel does
        NS_CHECK(sendto(fds[0], "four", 4, 0, reinterpret_cast<sockaddr *>(&b), bl) == 4);
        sockaddr_in from{};
        // Only 4 of the address's 16 bytes fit: family and port are filled in, sin_addr stays
        // zero, and fl returns the full size. The data buffer is short too, so the tap reports
        // "fo" for "four".
        socklen_t fl = 4;
        NS_CHECK(recvfrom(fds[1], buf, 2, 0, reinterpret_cast<sockaddr *>(&from), &fl) == 2);
        NS_CHECK(fl == sizeof(sockaddr_in) && from.sin_port == htons(4001) && from.sin_addr.s_addr == 0);
        // Neither the Unix datagram pair nor the Unix stream pair below may add a line to the
        // list.
        NS_CHECK(send(unix_dgram[0], "x", 1, 0) == 1 && recv(unix_dgram[1], buf, 1, 0) == 1);
        NS_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, tcp) == 0 && send(tcp[0], "y", 1, 0) == 1);
        pal_net_set_tap(nullptr, nullptr);
        NS_CHECK(sendto(fds[0], "off", 3, 0, reinterpret_cast<sockaddr *>(&b), bl) == 3);
        NS_CHECK(recv(fds[1], buf, sizeof buf, 0) == 3);

        // Incoming lines name the sender even where the caller passed no address buffer.
        const std::vector<std::string> want = {
            "out s0 4001>127.0.0.1:4002 one @0", "in s1 4002>127.0.0.1:4001 one @0",
            "out s2 4003>127.0.0.1:4002 two @7", "in s1 4002>127.0.0.1:4003 two @7",
            "out s0 4001>127.0.0.1:4002 three @7", "in s1 4002>127.0.0.1:4001 three @7",
            "out s0 4001>127.0.0.1:4002 four @7", "in s1 4002>127.0.0.1:4001 fo @7",
        };
        std::string got;
        for (const auto &l : g_tapped) got += l + "\n";
        std::string expected;
        for (const auto &l : want) expected += l + "\n";
        pal_clock_set_virtual(0, 0);
        return got == expected ? std::string() : "tapped:\n" + got + "wanted:\n" + expected;
    });
}

}  // namespace

namespace {

// Takes the text between the leading blanks and the colon, so "    lo: 0" gives "lo". An
// unreadable file gives an empty list.
std::vector<std::string> proc_net_interfaces() {
    std::vector<std::string> names;
    FILE *fp = fopen("/proc/net/dev", "r");
    if (!fp) return names;
    char line[512];
    for (int i = 0; fgets(line, sizeof line, fp); ++i) {
        if (i < 2) continue;  // the heading
        std::string l(line);
        size_t b = l.find_first_not_of(' '), c = l.find(':');
        if (b != std::string::npos && c != std::string::npos && c > b) names.push_back(l.substr(b, c - b));
    }
    fclose(fp);
    return names;
}

// A thread that moved to a namespace of its own reads that namespace's
// /proc/net, the one its changes would reach.
TEST(PalNetGuard, ProcNetIsTheCallingThreadsNamespace) {
    std::vector<std::string> seen;
    std::string skip;
    std::thread t([&] {
        // unshare moves only the calling thread, so the rest of the process keeps its namespace.
        if (unshare(CLONE_NEWNET) != 0) {
            skip = std::string("cannot make a network namespace: ") + strerror(errno);
            return;
        }
        seen = proc_net_interfaces();
    });
    // The join must come before seen and skip are read, as the thread writes them without a lock.
    t.join();
    // GTEST_SKIP returns from the function it stands in, so it is called here and not inside the
    // thread.
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(std::vector<std::string>{"lo"}, seen);
    EXPECT_FALSE(proc_net_interfaces().empty());
}

}  // namespace
