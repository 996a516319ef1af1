// Real peers for a facade device, behind a TAP on a bridge.
#include "tests/support/taplab.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/kernel/kf_net.h"
#include "tests/support/netlab.h"

namespace taplab {
namespace {

struct Ns {
    std::string name;
    int fd;
};
// The board's namespace comes first, then one for each peer. The descriptors stay open, since they
// are what keeps a namespace reachable by name here.
std::vector<Ns> g_ns;

void sleep_ms(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// _exit ends the process at once, without running exit handlers, so it may be called from any
// depth of the setup.
[[noreturn]] void skip(const std::string &why) {
    fprintf(stderr, "taplab: %s\n", why.c_str());
    _exit(netlab::kLabSkip);
}

// setns and unshare move only the calling thread, so the thread's own entry is read; /proc/self
// would show the main thread's namespace.
int own_ns() { return open("/proc/thread-self/ns/net", O_RDONLY); }

// Runs fn in ns, then comes back to where the thread was.
template <class F>
void in(const std::string &ns, F fn) {
    // The way back is opened before the switch. fn runs on this same thread, so sockets it opens
    // and processes it forks belong to ns.
    int back = own_ns();
    if (setns(netns(ns), CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter " << ns;
    } else {
        fn();
        setns(back, CLONE_NEWNET);
    }
    close(back);
}

void quiet(const std::string &ns) {
    // no router solicitations or DAD chatter; any source taken
    cmd(ns, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1",
             "net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.default.rp_filter=0"});
    // A new namespace starts with its loopback down.
    cmd(ns, {"ip", "link", "set", "lo", "up"});
}

bool running(const std::string &ns, const std::string &ifname) {
    bool up = false;
    in(ns, [&] {
        // A socket keeps the namespace it was created in, so it has to be opened inside the switch
        // for the ioctl to find the interface.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq ifr{};
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
        up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
        close(fd);
    });
    return up;
}

// The host's TUN driver, which the board's path mapping would send into
// the board root: opened by the system call itself.
int open_tap() {
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/net/tun", O_RDWR));
    if (fd < 0) return -1;
    struct ifreq ifr{};
    // IFF_NO_PI leaves out the 4-byte prefix, so each read or write is a bare Ethernet frame. The
    // interface appears in the namespace the thread is in, which is why setup returns to the
    // board's first.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "tap0");
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The namespaces, the bridge, the veths and the TAP; its descriptor.
int setup(const std::vector<Peer> &peers) {
    if (geteuid() != 0) skip("needs root for network namespaces");
    if (unshare(CLONE_NEWNET) != 0) skip("unshare(CLONE_NEWNET) refused");
    // Saved before the loop, because each unshare below moves the thread into yet another new
    // namespace.
    g_ns.push_back({"board", own_ns()});
    for (const Peer &p : peers) {
        if (unshare(CLONE_NEWNET) != 0) skip("unshare(CLONE_NEWNET) refused for " + p.name);
        g_ns.push_back({p.name, own_ns()});
        quiet(p.name);
    }
    setns(netns("board"), CLONE_NEWNET);
    quiet("board");
    // the bridge forwards what it is given: a frame with a bad checksum too
    // (where the host's br_netfilter would check it)
    cmd("board", {"sysctl", "-qw", "net.bridge.bridge-nf-call-iptables=0", "net.bridge.bridge-nf-call-arptables=0"});
    if (cmd("board", {"ip", "link", "add", "br0", "type", "bridge"}) != 0) skip("cannot make a bridge (ip missing?)");
    cmd("board", {"ip", "link", "set", "br0", "up"});
    for (const Peer &p : peers) {
        // The ip command is a separate process, so the peer's namespace is named through this
        // process's descriptor table: process 4242 with descriptor 7 gives /proc/4242/fd/7.
        std::string there = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(netns(p.name));
        // The board's end is the peer's name with a leading v, and interface names hold at most 15
        // characters, so a peer's name can have at most 14.
        if (cmd("board", {"ip", "link", "add", "v" + p.name, "type", "veth", "peer", "name", p.name, "netns", there}) != 0)
            skip("cannot make a veth pair for " + p.name);
        cmd("board", {"ip", "link", "set", "v" + p.name, "master", "br0", "up"});
        // A peer with an empty cidr gets a link but no address.
        if (!p.cidr.empty()) cmd(p.name, {"ip", "addr", "add", p.cidr, "dev", p.name});
        cmd(p.name, {"ip", "link", "set", p.name, "up"});
    }
    int tap = open_tap();
    if (tap < 0) skip(std::string("cannot make tap0: ") + strerror(errno));
    cmd("board", {"ip", "link", "set", "tap0", "master", "br0", "up"});
    for (const Peer &p : peers) {
        // Waits up to about 2 seconds for each peer (200 tries of 10 ms), since a link reports
        // running only some time after it is set up. The test after the loop tells success from
        // running out of tries.
        for (int i = 0; i < 200 && !running(p.name, p.name); ++i) sleep_ms(10);
        if (!running(p.name, p.name)) skip(p.name + " does not come up");
    }
    return tap;
}

}  // namespace

int netns(const std::string &ns) {
    for (const Ns &n : g_ns)
        if (n.name == ns) return n.fd;
    ADD_FAILURE() << "no namespace " << ns;
    return -1;
}

// Returns -1 when the namespace cannot be entered, as the command is then not run.
int cmd(const std::string &ns, const std::vector<std::string> &argv, std::string *out) {
    int rc = -1;
    in(ns, [&] { rc = netlab::cmd(argv, out); });
    return rc;
}

pid_t spawn(const std::string &ns, const std::vector<std::string> &argv) {
    static int n = 0;
    const std::string log = "taplab-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".log";
    // fork copies unwritten stdio buffers; flushing first keeps pending output from being printed
    // by both processes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child stays in ns for good, so it needs no way back; the parent's namespace is not
        // affected.
        if (setns(netns(ns), CLONE_NEWNET) != 0) _exit(126);
        int null = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        netlab::exec_with(argv, null, out, out);
    }
    return pid;
}

// Returns the exit status, or -1 if the process died by a signal or had to be killed. With a
// timeout of 25 it polls three times, at 0, 10 and 20 ms; with 0 it kills without polling.
int wait(pid_t pid, int timeout_ms) {
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie behind.
    waitpid(pid, &status, 0);
    return -1;
}

// out is left unwritten when the namespace cannot be entered.
void mac(const std::string &ns, const std::string &ifname, uint8_t out[6]) {
    in(ns, [&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq ifr{};
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
        EXPECT_EQ(0, ioctl(fd, SIOCGIFHWADDR, &ifr)) << ifname;
        memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
        close(fd);
    });
}

void run(struct net_device *dev, const std::vector<Peer> &peers, const std::function<void()> &body) {
    netlab::run_child([&] {
        // setup moves the thread to new namespaces and may end the process through skip, so it
        // belongs inside the child's function.
        int tap = setup(peers);
        EXPECT_EQ(0, kf_netdev_attach_tap(dev, tap));
        body();
        // The device lets go of the TAP before its descriptor is closed; closing it also removes
        // tap0, which was not made persistent.
        EXPECT_EQ(0, kf_netdev_detach_tap(dev));
        close(tap);
    });
}

}  // namespace taplab
