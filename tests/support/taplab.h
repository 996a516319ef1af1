#ifndef TESTS_SUPPORT_TAPLAB_H
#define TESTS_SUPPORT_TAPLAB_H
// Real peers for a facade device: the test body runs in a forked child
// that made a namespace "board" holding the bridge br0 and tap0, the TAP
// behind the facade device, and one namespace per peer, joined to br0 by a
// veth whose end in the peer is named as the peer, with the peer's
// address.  IPv6 and reverse-path filtering are off everywhere, so the
// captures hold only what the test sends and Linux takes any source.  The
// host's interfaces are never touched: everything vanishes with the child.
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct net_device;

namespace taplab {

struct Peer {
    std::string name;   // the namespace and its interface (at most 12 characters)
    std::string cidr;   // "10.10.10.1/24"; "" for none
};

// Runs body in the child, dev attached to tap0 (kf_netdev_attach_tap) and
// detached after; the calling test is skipped (with the reason) when the
// namespaces cannot be made, and fails when the child reports a failure.
void run(struct net_device *dev, const std::vector<Peer> &peers, const std::function<void()> &body);

// Inside the body.  ns: "board" or a peer's name.
int netns(const std::string &ns);   // its descriptor
// Runs a command (no shell, argv[0] found on PATH) in ns; its exit status.
int cmd(const std::string &ns, const std::vector<std::string> &argv, std::string *out = nullptr);
// Starts argv in ns, its output in a log file of the board root; its pid.
pid_t spawn(const std::string &ns, const std::vector<std::string> &argv);
// Waits at most timeout_ms for pid: its exit status, or -1 when it had to
// be ended (by that pid).
int wait(pid_t pid, int timeout_ms);
void mac(const std::string &ns, const std::string &ifname, uint8_t out[6]);

}  // namespace taplab
#endif
