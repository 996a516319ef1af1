// Sockets and requests: the network guard, the board's private requests
// and socket option, packet-socket stand-ins and the DSP's family.
//
// Network-changing calls run only while the calling thread is in a network
// namespace marked as the board's (unshare() moves only the calling
// thread, so the thread's own namespace is compared); otherwise they fail
// with EPERM and a log line.  Guarded: the interface/route/ARP/bridge
// setting ioctls, ethtool requests other than reads, wireless sets,
// writes to /proc/sys/net and /proc/net, sends on packet sockets, and
// rtnetlink requests other than dumps/gets.
//
// A DSP socket (family 27) is what the factory set by the DSP model gives
// (a link to the model); bind() of it to a family-27 address is taken as
// done.
//
// A packet socket asked for outside a board namespace (or refused by the
// host) is a stand-in: an unbound AF_UNIX datagram socket, which answers
// the interface queries (SIOCGIF*) and the private requests, takes bind()
// as done, and refuses every send with EPERM.  The names of the board
// interface table (eth0, eth1 of a board run) it answers from the table,
// as if_nametoindex() does, so the board's interfaces never resolve to
// the host's.
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "pal/pal.h"
#include "pal_internal.h"

extern "C" {
int __real_getsockopt(int, int, int, void *, socklen_t *);
int __real_setsockopt(int, int, int, const void *, socklen_t);
ssize_t __real_send(int, const void *, size_t, int);
ssize_t __real_sendto(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
ssize_t __real_sendmsg(int, const struct msghdr *, int);
ssize_t __real_recvfrom(int, void *, size_t, int, struct sockaddr *, socklen_t *);
ssize_t __real_recvmsg(int, struct msghdr *, int);
int __real_bind(int, const struct sockaddr *, socklen_t);
}

// ---- board namespaces ----

namespace {
struct NsId {
    dev_t dev;
    ino_t ino;
};
std::mutex g_ns_lock;  // guards g_board_ns
std::vector<NsId> g_board_ns;

bool thread_netns(NsId *id) {
    struct stat st;
    if (__real_stat("/proc/thread-self/ns/net", &st) != 0) return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

int fail(int e) {
    errno = e;
    return -1;
}
}  // namespace

extern "C" int pal_mark_board_netns(void) {
    NsId id;
    if (!thread_netns(&id)) return -1;
    std::lock_guard<std::mutex> lk(g_ns_lock);
    for (const NsId &n : g_board_ns)
        if (n.dev == id.dev && n.ino == id.ino) return 0;
    g_board_ns.push_back(id);
    return 0;
}

extern "C" int pal_in_board_netns(void) {
    NsId id;
    if (!thread_netns(&id)) return 0;
    std::lock_guard<std::mutex> lk(g_ns_lock);
    for (const NsId &n : g_board_ns)
        if (n.dev == id.dev && n.ino == id.ino) return 1;
    return 0;
}

namespace pal {

bool net_allowed(const char *what) {
    if (pal_in_board_netns()) return true;
    pal_log("network guard: %s refused outside the board's network namespace", what);
    errno = EPERM;
    return false;
}

bool is_net_proc(const char *board) {
    auto under = [board](const char *dir) {
        size_t n = strlen(dir);
        return strncmp(board, dir, n) == 0 && (board[n] == '/' || board[n] == '\0');
    };
    if (under("/proc/sys/net") || under("/proc/net") || under("/proc/self/net") || under("/proc/thread-self/net"))
        return true;
    // /proc/<pid>/net and /proc/<pid>/task/<tid>/net name the same files
    if (strncmp(board, "/proc/", 6) == 0) return strstr(board, "/net/") || strstr(board, "/sys/net");
    return false;
}

}  // namespace pal

// ---- private requests and options ----

namespace {
constexpr unsigned kPrivCount = SIOCPRIV_LAST - SIOCPRIV_FIRST + 1;
std::atomic<pal_priv_ioctl_fn> g_priv_ioctl[kPrivCount];

struct SockoptHandler {
    int level, name;
    pal_priv_sockopt_fn get;
    pal_priv_setsockopt_fn set;
};
std::mutex g_opt_lock;  // guards g_opts
std::vector<SockoptHandler> g_opts;

std::atomic<pal_dsp_socket_fn> g_dsp_factory{nullptr};

// Built-in handlers first, once, so that a later registration replaces them.
void builtins() {
    static std::recursive_mutex lock;
    static std::atomic<int> state{0};  // 0 none, 1 installing, 2 done
    if (state.load(std::memory_order_acquire) == 2) return;
    std::lock_guard<std::recursive_mutex> lk(lock);
    if (state.load() != 0) return;
    state.store(1);
    pal_install_builtin_hooks();
    state.store(2, std::memory_order_release);
}

bool private_option(int level, int name) {
    return (level == SOL_SOCKET && name == SO_PRIV_CONNSTATE) || level == SOL_DSPE;
}

SockoptHandler find_opt(int level, int name) {
    std::lock_guard<std::mutex> lk(g_opt_lock);
    for (const SockoptHandler &h : g_opts)
        if (h.level == level && h.name == name) return h;
    for (const SockoptHandler &h : g_opts)
        if (h.level == level && h.name == PAL_SOCKOPT_ANY) return h;
    return SockoptHandler{level, name, nullptr, nullptr};
}

int add_opt(int level, int name, pal_priv_sockopt_fn get, pal_priv_setsockopt_fn set) {
    if (!private_option(level, name == PAL_SOCKOPT_ANY ? SO_PRIV_CONNSTATE : name)) return fail(EINVAL);
    std::lock_guard<std::mutex> lk(g_opt_lock);
    for (SockoptHandler &h : g_opts)
        if (h.level == level && h.name == name) {
            if (get) h.get = get;
            if (set) h.set = set;
            return 0;
        }
    g_opts.push_back({level, name, get, set});
    return 0;
}
}  // namespace

extern "C" int pal_register_priv_ioctl(unsigned long request, pal_priv_ioctl_fn fn) {
    builtins();
    if (request < SIOCPRIV_FIRST || request > SIOCPRIV_LAST) return fail(EINVAL);
    g_priv_ioctl[request - SIOCPRIV_FIRST].store(fn);
    return 0;
}

extern "C" int pal_register_priv_sockopt(int level, int name, pal_priv_sockopt_fn fn) {
    builtins();
    return add_opt(level, name, fn, nullptr);
}

extern "C" int pal_register_priv_setsockopt(int level, int name, pal_priv_setsockopt_fn fn) {
    builtins();
    return add_opt(level, name, nullptr, fn);
}

extern "C" void pal_set_dsp_socket_factory(pal_dsp_socket_fn fn) { g_dsp_factory.store(fn); }

extern "C" void pal_reset_registrations(void) {
    builtins();  // so that a first request cannot install them again later
    for (auto &fn : g_priv_ioctl) fn.store(nullptr);
    {
        std::lock_guard<std::mutex> lk(g_opt_lock);
        g_opts.clear();
    }
    g_dsp_factory.store(nullptr);
    pal::system_commands_clear();
    pal_install_builtin_hooks();
}

// SO_PRIV_CONNSTATE: low bits clear while the TCP peer is connected.  A
// peer that closed its side (CLOSE_WAIT) counts as gone: the line is seen
// closed.
extern "C" int pal_connstate_sockopt(int fd, int, int, void *val, socklen_t *len) {
    if (!val || !len) return fail(EFAULT);
    if (*len < static_cast<socklen_t>(sizeof(int))) return fail(EINVAL);
    struct tcp_info ti;
    socklen_t tl = sizeof ti;
    memset(&ti, 0, sizeof ti);
    if (__real_getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &tl) != 0) return -1;
    int state = ti.tcpi_state == TCP_ESTABLISHED ? 0 : PRIV_CONNSTATE_GONE;
    memcpy(val, &state, sizeof state);
    *len = sizeof state;
    return 0;
}

// ---- the board's interfaces ----

namespace {
struct BoardNetif {
    char name[IFNAMSIZ];
    unsigned index;
    uint8_t mac[6];
};
std::mutex g_netif_lock;  // guards g_netifs
std::vector<BoardNetif> g_netifs;

bool netif_find(const char *name, BoardNetif *out) {
    if (!name || pal_in_board_netns()) return false;
    std::lock_guard<std::mutex> lk(g_netif_lock);
    for (const BoardNetif &n : g_netifs)
        if (strncmp(n.name, name, IFNAMSIZ) == 0) {
            *out = n;
            return true;
        }
    return false;
}

// The interface queries a stand-in answers from the table; false when the
// request or the name is not one of them.
bool netif_answer(unsigned req, void *arg) {
    if ((req != SIOCGIFHWADDR && req != SIOCGIFINDEX) || !arg) return false;
    struct ifreq *ifr = static_cast<struct ifreq *>(arg);
    char name[IFNAMSIZ + 1] = {};
    memcpy(name, ifr->ifr_name, IFNAMSIZ);
    BoardNetif n;
    if (!netif_find(name, &n)) return false;
    if (req == SIOCGIFINDEX) {
        ifr->ifr_ifindex = static_cast<int>(n.index);
    } else {
        memset(&ifr->ifr_hwaddr, 0, sizeof ifr->ifr_hwaddr);
        ifr->ifr_hwaddr.sa_family = ARPHRD_ETHER;
        memcpy(ifr->ifr_hwaddr.sa_data, n.mac, sizeof n.mac);
    }
    return true;
}
}  // namespace

extern "C" int pal_set_board_netif(const char *name, unsigned index, const uint8_t *mac) {
    std::lock_guard<std::mutex> lk(g_netif_lock);
    if (!name) {
        g_netifs.clear();
        return 0;
    }
    if (strlen(name) >= IFNAMSIZ || (mac && index == 0)) return fail(EINVAL);
    for (auto it = g_netifs.begin(); it != g_netifs.end(); ++it)
        if (strcmp(it->name, name) == 0) {
            g_netifs.erase(it);
            break;
        }
    if (!mac) return 0;
    BoardNetif n{};
    strcpy(n.name, name);
    n.index = index;
    memcpy(n.mac, mac, sizeof n.mac);
    g_netifs.push_back(n);
    return 0;
}

extern "C" unsigned __real_if_nametoindex(const char *);
extern "C" unsigned __wrap_if_nametoindex(const char *name) {
    BoardNetif n;
    if (netif_find(name, &n)) return n.index;
    return __real_if_nametoindex(name);
}

// ---- the guarded requests ----

namespace {
// Reads the caller's memory without faulting on a bad pointer (the kernel
// would answer EFAULT, not crash).
bool peek(const void *addr, void *out, size_t n) {
    struct iovec local{out, n};
    struct iovec remote{const_cast<void *>(addr), n};
    return addr && process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

bool ethtool_read(void *arg) {
    // the command is the first word of the record ifr_data points at
    struct ifreq ifr;
    uint32_t cmd = 0;
    if (!peek(arg, &ifr, sizeof ifr) || !peek(ifr.ifr_data, &cmd, sizeof cmd)) return false;
    static const uint32_t kReads[] = {0x01, 0x03, 0x04, 0x05, 0x07, 0x0a, 0x0b, 0x0e, 0x10, 0x12,
                                      0x1b, 0x1d, 0x20, 0x37, 0x4c};
    for (uint32_t r : kReads)
        if (cmd == r) return true;
    return false;
}

bool changes_network(unsigned req, void *arg) {
    switch (req) {
    case SIOCADDRT: case SIOCDELRT: case SIOCSIFLINK: case SIOCSIFFLAGS: case SIOCSIFADDR:
    case SIOCSIFDSTADDR: case SIOCSIFBRDADDR: case SIOCSIFNETMASK: case SIOCSIFMETRIC:
    case SIOCSIFMEM: case SIOCSIFMTU: case SIOCSIFNAME: case SIOCSIFHWADDR: case SIOCSIFENCAP:
    case SIOCSIFSLAVE: case SIOCADDMULTI: case SIOCDELMULTI: case SIOCSIFPFLAGS: case SIOCDIFADDR:
    case SIOCSIFHWBROADCAST: case SIOCSIFTXQLEN: case SIOCSIFMAP: case SIOCDARP: case SIOCSARP:
    case SIOCDRARP: case SIOCSRARP: case SIOCADDDLCI: case SIOCDELDLCI: case SIOCSIFBR:
    case SIOCSIFVLAN: case SIOCBONDENSLAVE: case SIOCBONDRELEASE: case SIOCBONDSETHWADDR:
    case SIOCBONDCHANGEACTIVE: case SIOCBRADDBR: case SIOCBRDELBR: case SIOCBRADDIF:
    case SIOCBRDELIF: case SIOCSMIIREG: case SIOCSHWTSTAMP: case SIOCWANDEV:
        return true;
    case SIOCETHTOOL:
        return !ethtool_read(arg);
    default:
        // wireless extensions: the even requests set
        return req >= 0x8B00 && req <= 0x8BFF && (req & 1) == 0;
    }
}

// An rtnetlink buffer that asks for more than a dump or a get.
bool rtnl_changes(const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);
    while (len >= sizeof(struct nlmsghdr)) {
        struct nlmsghdr h;
        memcpy(&h, p, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > len) return false;  // the kernel refuses it
        if (h.nlmsg_type >= RTM_BASE && (h.nlmsg_type & 3) != 2) return true;  // not RTM_GET*
        size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step >= len) break;
        p += step;
        len -= step;
    }
    return false;
}

bool rtnl_msg_changes(const struct msghdr *m) {
    if (!m) return false;
    std::vector<char> all;
    for (size_t i = 0; i < m->msg_iovlen; ++i) {
        const char *b = static_cast<const char *>(m->msg_iov[i].iov_base);
        all.insert(all.end(), b, b + m->msg_iov[i].iov_len);
    }
    return rtnl_changes(all.data(), all.size());
}

// Refuses a send on a tracked socket; true when the send may go ahead.
// A DSP link takes only sendmsg's form (pal_dsp.cpp).
bool send_allowed(const pal::FdObj *o, const void *buf, size_t len, const struct msghdr *m) {
    if (!o) return true;
    if (o->kind == pal::FdKind::Dsp) {
        errno = EOPNOTSUPP;
        return false;
    }
    if (o->kind == pal::FdKind::PacketStub) {
        pal_log("network guard: send on a packet socket refused outside the board's network namespace");
        errno = EPERM;
        return false;
    }
    if (o->kind == pal::FdKind::NetlinkRoute) {
        bool changes = m ? rtnl_msg_changes(m) : rtnl_changes(buf, len);
        if (changes) return pal::net_allowed("rtnetlink change");
    }
    return true;
}

int packet_stub(int type) {
    int fd = __real_socket(AF_UNIX, SOCK_DGRAM | (type & (SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
    if (fd < 0) return -1;
    auto o = std::make_shared<pal::FdObj>();
    o->kind = pal::FdKind::PacketStub;
    if (!pal::fd_bind(fd, std::move(o))) {
        __real_close(fd);
        return fail(EMFILE);
    }
    return fd;
}
}  // namespace

ssize_t pal::sock_write(int fd, const FdObj &obj, const void *buf, size_t count) {
    if (!send_allowed(&obj, buf, count, nullptr)) return -1;
    return __real_write(fd, buf, count);
}

extern "C" int __wrap_socket(int domain, int type, int protocol) {
    if (domain == AF_DSPE) {
        pal_dsp_socket_fn f = g_dsp_factory.load();
        if (!f) return fail(EAFNOSUPPORT);
        int fd = f(type, protocol);
        if (fd >= 0) {
            auto o = std::make_shared<pal::FdObj>();
            o->kind = pal::FdKind::Dsp;
            pal::fd_bind(fd, std::move(o));
        }
        return fd;
    }
    bool packet = domain == AF_PACKET || (domain == AF_INET && (type & 0xf) == SOCK_PACKET);
    if (packet) {
        if (pal_in_board_netns()) {
            int fd = __real_socket(domain, type, protocol);
            if (fd >= 0 || (errno != EPERM && errno != EACCES)) {
                if (fd >= 0) pal::fd_take(fd);
                return fd;
            }
        }
        return packet_stub(type);
    }
    int fd = __real_socket(domain, type, protocol);
    if (fd < 0) return fd;
    if (domain == AF_NETLINK && protocol == NETLINK_ROUTE) {
        auto o = std::make_shared<pal::FdObj>();
        o->kind = pal::FdKind::NetlinkRoute;
        pal::fd_bind(fd, std::move(o));
    } else {
        pal::fd_take(fd);  // a stale binding of a number closed behind our back
    }
    return fd;
}

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    auto req = static_cast<unsigned>(request);
    pal::FdRef o = pal::fd_get(fd);
    if (o && o->kind == pal::FdKind::Device) {
        // the kernel answers these itself for every descriptor
        if (req == FIOCLEX || req == FIONCLEX || req == FIONBIO || req == FIOASYNC)
            return __real_ioctl(fd, request, arg);
        long rc = kf_dev_ioctl(o->dev, req, reinterpret_cast<unsigned long>(arg));
        if (rc < 0) return fail(static_cast<int>(-rc));
        return static_cast<int>(rc);
    }
    if (o && o->kind == pal::FdKind::Proc) return fail(ENOTTY);
    if (o && o->kind == pal::FdKind::PacketStub && netif_answer(req, arg)) return 0;
    if (req >= SIOCPRIV_FIRST && req <= SIOCPRIV_LAST) {
        builtins();
        pal_priv_ioctl_fn f = g_priv_ioctl[req - SIOCPRIV_FIRST].load();
        if (!f) return fail(EOPNOTSUPP);
        return f(fd, req, arg);
    }
    if (changes_network(req, arg)) {
        char what[48];
        snprintf(what, sizeof what, "ioctl 0x%x", req);
        if (!pal::net_allowed(what)) return -1;
    }
    return __real_ioctl(fd, request, arg);
}

extern "C" int __wrap_getsockopt(int fd, int level, int name, void *val, socklen_t *len) {
    if (private_option(level, name)) {
        builtins();
        SockoptHandler h = find_opt(level, name);
        if (!h.get) return fail(EOPNOTSUPP);
        return h.get(fd, level, name, val, len);
    }
    return __real_getsockopt(fd, level, name, val, len);
}

extern "C" int __wrap_setsockopt(int fd, int level, int name, const void *val, socklen_t len) {
    if (private_option(level, name)) {
        builtins();
        SockoptHandler h = find_opt(level, name);
        if (!h.set) return fail(EOPNOTSUPP);
        return h.set(fd, level, name, val, len);
    }
    return __real_setsockopt(fd, level, name, val, len);
}

// ---- the datagram tap ----

namespace {
std::mutex g_tap_lock;  // guards g_tap and g_tap_ctx; held while the tap runs
pal_net_tap_fn g_tap = nullptr;
void *g_tap_ctx = nullptr;
std::atomic<bool> g_tap_on{false};

bool ipv4_datagram_socket(int fd) {
    int v = 0;
    socklen_t l = sizeof v;
    if (__real_getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &v, &l) != 0 || v != AF_INET) return false;
    l = sizeof v;
    return __real_getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &l) == 0 && v == SOCK_DGRAM;
}

// peer: the call's own address, else the connected peer's.
void tap_report(int dir, int fd, const void *peer, socklen_t peerlen, const void *data, size_t len) {
    if (!ipv4_datagram_socket(fd)) return;
    pal_net_datagram d{};
    d.dir = dir;
    d.fd = fd;
    socklen_t l = sizeof d.local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&d.local), &l);
    sockaddr_in p{};
    if (peer && peerlen >= static_cast<socklen_t>(sizeof p)) memcpy(&p, peer, sizeof p);
    if (p.sin_family == AF_INET) {
        d.peer = p;
    } else {
        l = sizeof d.peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&d.peer), &l) != 0) memset(&d.peer, 0, sizeof d.peer);
    }
    d.data = data;
    d.len = len;
    d.mono_ns = pal_clock_monotonic_ns();
    std::lock_guard<std::mutex> lk(g_tap_lock);
    if (g_tap) g_tap(&d, g_tap_ctx);
}

// The bytes of a message's buffers, up to n.
std::vector<uint8_t> gather(const struct msghdr *m, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; m && i < m->msg_iovlen && out.size() < n; ++i) {
        const uint8_t *b = static_cast<const uint8_t *>(m->msg_iov[i].iov_base);
        out.insert(out.end(), b, b + std::min(m->msg_iov[i].iov_len, n - out.size()));
    }
    return out;
}

void tap_msg(int dir, int fd, const struct msghdr *m, ssize_t n) {
    std::vector<uint8_t> bytes = gather(m, static_cast<size_t>(n));
    tap_report(dir, fd, m->msg_name, m->msg_namelen, bytes.data(), bytes.size());
}
}  // namespace

extern "C" void pal_net_set_tap(pal_net_tap_fn fn, void *ctx) {
    std::lock_guard<std::mutex> lk(g_tap_lock);
    g_tap = fn;
    g_tap_ctx = ctx;
    g_tap_on.store(fn != nullptr);
}

extern "C" ssize_t __wrap_send(int fd, const void *buf, size_t len, int flags) {
    pal::FdRef o = pal::fd_get(fd);
    if (!send_allowed(o.get(), buf, len, nullptr)) return -1;
    ssize_t n = __real_send(fd, buf, len, flags);
    if (n >= 0 && g_tap_on.load()) tap_report(PAL_NET_OUT, fd, nullptr, 0, buf, static_cast<size_t>(n));
    return n;
}

extern "C" ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
                                 socklen_t tl) {
    pal::FdRef o = pal::fd_get(fd);
    if (!send_allowed(o.get(), buf, len, nullptr)) return -1;
    ssize_t n = __real_sendto(fd, buf, len, flags, to, tl);
    if (n >= 0 && g_tap_on.load()) tap_report(PAL_NET_OUT, fd, to, tl, buf, static_cast<size_t>(n));
    return n;
}

extern "C" ssize_t __wrap_sendmsg(int fd, const struct msghdr *m, int flags) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && o->kind == pal::FdKind::Dsp) return pal::dsp_sendmsg(fd, m, flags);
    if (!send_allowed(o.get(), nullptr, 0, m)) return -1;
    ssize_t n = __real_sendmsg(fd, m, flags);
    if (n >= 0 && m && g_tap_on.load()) tap_msg(PAL_NET_OUT, fd, m, n);
    return n;
}

extern "C" ssize_t __wrap_recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *from,
                                   socklen_t *fl) {
    if (!g_tap_on.load() || (flags & MSG_PEEK)) return __real_recvfrom(fd, buf, len, flags, from, fl);
    // the source is needed even when the caller does not ask for it
    sockaddr_storage src{};
    socklen_t sl = sizeof src;
    ssize_t n = __real_recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr *>(&src), &sl);
    if (n < 0) return n;
    if (from && fl) {
        memcpy(from, &src, std::min<size_t>(*fl, sl));
        *fl = sl;
    }
    tap_report(PAL_NET_IN, fd, &src, sl, buf, std::min(static_cast<size_t>(n), len));
    return n;
}

extern "C" ssize_t __wrap_recv(int fd, void *buf, size_t len, int flags) {
    return __wrap_recvfrom(fd, buf, len, flags, nullptr, nullptr);
}

extern "C" ssize_t __wrap_recvmsg(int fd, struct msghdr *m, int flags) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && o->kind == pal::FdKind::Dsp) return pal::dsp_recvmsg(fd, m, flags);
    if (!g_tap_on.load() || (flags & MSG_PEEK) || !m) return __real_recvmsg(fd, m, flags);
    sockaddr_storage src{};
    struct msghdr h = *m;
    h.msg_name = &src;
    h.msg_namelen = sizeof src;
    ssize_t n = __real_recvmsg(fd, &h, flags);
    if (n < 0) return n;
    if (m->msg_name) memcpy(m->msg_name, &src, std::min<size_t>(m->msg_namelen, h.msg_namelen));
    m->msg_namelen = h.msg_namelen;
    m->msg_controllen = h.msg_controllen;
    m->msg_flags = h.msg_flags;
    tap_msg(PAL_NET_IN, fd, &h, n);
    return n;
}

extern "C" int __real_sendmmsg(int, struct mmsghdr *, unsigned, int);
extern "C" int __wrap_sendmmsg(int fd, struct mmsghdr *v, unsigned n, int flags) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && o->kind == pal::FdKind::Dsp) return fail(EOPNOTSUPP);
    for (unsigned i = 0; o && v && i < n; ++i)
        if (!send_allowed(o.get(), nullptr, 0, &v[i].msg_hdr)) return -1;
    return __real_sendmmsg(fd, v, n, flags);
}

extern "C" int __wrap_bind(int fd, const struct sockaddr *a, socklen_t al) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && o->kind == pal::FdKind::PacketStub) return 0;  // it never receives anyway
    if (o && o->kind == pal::FdKind::Dsp) {
        // the link already leads to the DSP: binding it names what it is
        if (!a || al < static_cast<socklen_t>(sizeof(sa_family_t))) return fail(EINVAL);
        return a->sa_family == AF_DSPE ? 0 : fail(EAFNOSUPPORT);
    }
    return __real_bind(fd, a, al);
}
