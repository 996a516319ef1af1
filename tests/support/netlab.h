#ifndef TESTS_SUPPORT_NETLAB_H
#define TESTS_SUPPORT_NETLAB_H
// A board network of the test's own: the test body runs in a forked child
// that made two fresh network namespaces, the board's (marked for the
// platform's guard, with eth0 10.10.10.2/24) and a peer's (with "peer"
// 10.10.10.1/24), joined by a veth pair, with the multicast range
// 224.0.0.0/4 routed on both ends.  The peer's own kernel answers ARP and
// ICMP and checks UDP checksums.  The host's interfaces are never
// touched: everything vanishes when the child ends.
#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace netlab {

constexpr uint32_t kBoardIp = 0x0A0A0A02u;  // host order
constexpr uint32_t kPeerIp = 0x0A0A0A01u;

sockaddr_in addr(uint32_t host_order, uint16_t port = 0);

// Runs child in a forked process, which ends with _exit(kLabSkip) when it
// cannot make its lab: the calling test is skipped then, and fails when
// the child reports a failure.
constexpr int kLabSkip = 77;
void run_child(const std::function<void()> &child);

// Runs body in a child with the lab set up; the calling test is skipped
// (with the reason) when namespaces cannot be made, and fails when the
// child reports a failure.
void run(const std::function<void()> &body);

// The same with the board behind a NAT: the board's namespace (eth0
// 192.0.2.1/24, default route via 192.0.2.254), a router's (192.0.2.254
// inside, 198.51.100.254 outside, IPv4 forwarding on, an nftables ruleset
// masquerading the board's UDP to ports 40000-40099) and the peer's
// ("peer" 198.51.100.1/24).  Skipped without nft too.
constexpr uint32_t kNatBoardIp = 0xC0000201u;  // 192.0.2.1
constexpr uint32_t kNatOuterIp = 0xC63364FEu;  // 198.51.100.254
constexpr uint32_t kNatPeerIp = 0xC6336401u;   // 198.51.100.1
constexpr uint16_t kNatPortFirst = 40000, kNatPortLast = 40099;
void run_nat(const std::function<void()> &body);

// Inside the body:
void enter_peer();   // the calling thread moves into the peer namespace
void enter_board();  // and back
// Runs start in the peer namespace, then comes back: a process it starts
// (fork, posix_spawn) lives in the peer's network.
void in_peer(const std::function<void()> &start);
// Runs a command (no shell) in the current namespace; its exit status.
int cmd(const std::vector<std::string> &argv, std::string *out = nullptr);
// In a forked child: the standard descriptors, then argv (found on PATH).
[[noreturn]] void exec_with(const std::vector<std::string> &argv, int in, int out, int err);
void peer_mac(uint8_t mac[6]);

// Starts argv (argv[0] found on PATH) in the peer namespace, its output in a log
// file of the board root, and waits until it has printed a line "ready"
// (at most 5 s).  Its pid, or -1 with the reason (and its output) when it
// ends or stays silent.  stop() ends it by that pid.
pid_t spawn(const std::vector<std::string> &argv, std::string *why);
void stop(pid_t pid);
void board_mac(uint8_t mac[6]);

// tshark on the peer's interface (or on ifname in the namespace netns),
// writing a capture in the board root.
class Capture {
public:
    Capture() = default;
    Capture(int netns, std::string ifname) : netns_(netns), ifname_(std::move(ifname)) {}
    // false (and the reason) when tshark is missing or never starts.
    bool start(std::string *why);
    // Stops the capture and decodes it with checksum validation on (TCP's
    // when tcp.checksum.status is among the fields):
    // one line per packet matching filter with the fields asked for.
    std::vector<std::vector<std::string>> stop(const std::string &filter, const std::vector<std::string> &fields);
    ~Capture();

private:
    int netns_ = -1;                // -1: the lab's peer
    std::string ifname_ = "peer";
    pid_t pid_ = -1;
    std::string file_;
};

bool have_tshark();

}  // namespace netlab
#endif
