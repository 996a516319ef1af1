// The controller link's namespace: lo set up with interface requests, as
// the board's own utilities do, once the namespace is marked.
#include "tests/support/link_netns.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pal/pal.h"

namespace tg_test {
namespace {

// Must be called straight after the failing call, since a later one may overwrite errno.
std::string failed(const char *what) { return std::string(what) + ": " + strerror(errno); }

// The text goes out in a single write because the kernel takes an ID map in one piece; a short
// count is reported as failure.
bool write_file(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

void set_inet(struct sockaddr *sa, uint32_t host) {
    auto *in = reinterpret_cast<sockaddr_in *>(sa);
    memset(in, 0, sizeof *in);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(host);
}

std::string set_up_lo() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return failed("socket");
    std::string why;
    struct ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) why = failed("SIOCGIFFLAGS lo");
    // SIOCSIFFLAGS replaces the whole flag set, so the new bits are added to the ones just read.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
    if (why.empty() && ioctl(s, SIOCSIFFLAGS, &ifr) != 0) why = failed("SIOCSIFFLAGS lo");
    const uint32_t addrs[] = {kLinkBoardIp, kLinkHcumIp, kLinkPeerIp};
    for (int i = 0; i < 3 && why.empty(); ++i) {
        struct ifreq a{};
        snprintf(a.ifr_name, sizeof a.ifr_name, "lo:%d", i + 1);
        set_inet(&a.ifr_addr, addrs[i]);
        // Setting an address on a label such as lo:1 creates that alias, so the address has to
        // come before its netmask. The first failure ends the loop and is the one returned.
        if (ioctl(s, SIOCSIFADDR, &a) != 0) why = failed("SIOCSIFADDR");
        set_inet(&a.ifr_netmask, 0xFFFFFF00u);
        if (why.empty() && ioctl(s, SIOCSIFNETMASK, &a) != 0) why = failed("SIOCSIFNETMASK");
    }
    struct rtentry rt{};
    set_inet(&rt.rt_dst, 0xE0000000u);
    set_inet(&rt.rt_genmask, 0xF0000000u);
    rt.rt_flags = RTF_UP;
    char dev[] = "lo";
    rt.rt_dev = dev;
    if (why.empty() && ioctl(s, SIOCADDRT, &rt) != 0) why = failed("SIOCADDRT 224.0.0.0/4");
    close(s);
    return why;
}

}  // namespace

std::string enter_link_netns() {
    static bool in_user_ns = false;
    if (geteuid() != 0 && !in_user_ns) {
        // Both IDs are read before unshare, because inside a new, still unmapped user namespace
        // they read as the overflow ID.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return failed("not root, and no unprivileged user namespace (unshare)");
        // Without privileges the kernel accepts gid_map only after setgroups is denied. For user
        // 1000 the map is "0 1000 1": ID 0 inside stands for 1000 outside, for one ID.
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failed("cannot map the user namespace");
        in_user_ns = true;
    } else if (unshare(CLONE_NEWNET) != 0) {
        return failed("no network namespace (unshare(CLONE_NEWNET))");
    }
    if (pal_mark_board_netns() != 0) return "cannot mark the namespace as the board's";
    return set_up_lo();
}

}  // namespace tg_test
