// Interface, route, VLAN and kernel IP settings.  Every request goes
// through a packet datagram socket opened for the call and closed again.
#include "services/netif.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "include/board_priv.h"
#include "services/netraw.h"

namespace {

const char *const kIfName[3] = {"eth0", "wan0", "eth1"};

// A packet datagram socket for one call, closed on every path.
struct Sock {
    int fd;
    Sock() : fd(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Sock() {
        if (fd >= 0) close(fd);
    }
    Sock(const Sock &) = delete;
    Sock &operator=(const Sock &) = delete;
};

// Copies an interface name into a 16-byte field; false when it does not fit.
bool put_ifname(char (&dst)[IFNAMSIZ], const char *name) {
    size_t n = name ? strnlen(name, IFNAMSIZ) : IFNAMSIZ;
    if (n >= IFNAMSIZ) return false;
    memset(dst, 0, IFNAMSIZ);
    memcpy(dst, name, n);
    return true;
}

void put_addr(struct sockaddr *sa, uint32_t host_order) {
    auto *in = reinterpret_cast<sockaddr_in *>(sa);
    memset(in, 0, sizeof *in);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(host_order);
}

uint32_t addr_of(const struct sockaddr *sa) {
    return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
}

bool same_route(const struct rtentry &a, const struct rtentry &b) {
    return addr_of(&a.rt_dst) == addr_of(&b.rt_dst) && addr_of(&a.rt_genmask) == addr_of(&b.rt_genmask) &&
           addr_of(&a.rt_gateway) == addr_of(&b.rt_gateway);
}

int if_flags(int fd, const char *name, short set, short clear) {
    struct ifreq ifr{};
    if (!put_ifname(ifr.ifr_name, name) || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return -1;
    ifr.ifr_flags = static_cast<short>((ifr.ifr_flags | set) & ~clear);
    return ioctl(fd, SIOCSIFFLAGS, &ifr) == 0 ? 0 : -1;
}

int set_if_addr(int fd, const char *name, unsigned long req, uint32_t host_order) {
    struct ifreq ifr{};
    if (!put_ifname(ifr.ifr_name, name)) return -1;
    put_addr(&ifr.ifr_addr, host_order);
    return ioctl(fd, req, &ifr) == 0 ? 0 : -1;
}

// 1 when the interface is in the kernel's list of configured interfaces.
int listed(int fd, const char *name) {
    struct ifreq reqs[10];
    struct ifconf ifc{};
    ifc.ifc_len = sizeof reqs;
    ifc.ifc_req = reqs;
    if (ioctl(fd, SIOCGIFCONF, &ifc) != 0) return -1;
    int n = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int i = 0; i < n; ++i)
        if (strncmp(reqs[i].ifr_name, name, IFNAMSIZ) == 0) return 1;
    return 0;
}

int write_proc(const char *path, int value) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", value);
    ssize_t w = write(fd, text, static_cast<size_t>(n));
    int e = errno;
    close(fd);
    errno = e;
    return w == n ? 0 : -1;
}

}  // namespace

extern "C" int getarpentry(int iface, uint32_t ip, uint8_t *mac) {
    if (iface < 0 || iface > 1) return -1;
    if (!mac) return -2;
    Sock s;
    if (s.fd < 0) return -3;
    struct arpreq req{};
    put_addr(&req.arp_pa, ip);
    put_ifname(req.arp_dev, kIfName[iface]);
    if (ioctl(s.fd, SIOCGARP, &req) != 0 || !(req.arp_flags & ATF_COM)) return -4;
    memcpy(mac, req.arp_ha.sa_data, 6);
    return 0;
}

extern "C" uint32_t getbcastaddress(uint32_t ip, uint32_t mask) {
    if (mask == 0) return 0xFFFFFFFFu;
    uint32_t low = mask & (~mask + 1);
    return (ip & mask) | (low - 1);
}

extern "C" struct sockaddr_in *set_sockaddr(struct sockaddr_in *addr, uint32_t ip, uint16_t port) {
    if (!addr) return addr;
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = port;
    addr->sin_addr.s_addr = ip;
    return addr;
}

extern "C" int enableemac(void) { return 0; }

// ---- routes ----

extern "C" int add_route(int fd, const char *ifname, uint32_t dst, uint32_t gateway, uint32_t mask) {
    struct rtentry rt{};
    char dev[IFNAMSIZ];
    if (ifname) {
        if (!put_ifname(dev, ifname)) return EINVAL;
        rt.rt_dev = dev;
    }
    rt.rt_flags = RTF_UP;
    if (gateway != 0) {
        put_addr(&rt.rt_dst, 0);
        put_addr(&rt.rt_genmask, 0);
        put_addr(&rt.rt_gateway, gateway);
        rt.rt_flags |= RTF_GATEWAY;
    } else {
        // destination AND mask: a mask of any shape gives the network that
        // holds the destination
        put_addr(&rt.rt_dst, dst & mask);
        put_addr(&rt.rt_genmask, mask);
        put_addr(&rt.rt_gateway, 0);
        if (mask == 0xFFFFFFFFu) rt.rt_flags |= RTF_HOST;
    }
    return ioctl(fd, SIOCADDRT, &rt) == 0 ? 0 : errno;
}

extern "C" int route(int iface, uint32_t ip, uint32_t mask) {
    if (iface < 0 || iface > 2) return -1;
    Sock s;
    if (s.fd < 0) return -2;
    int rc = add_route(s.fd, kIfName[iface], ip & mask, 0, mask);
    // learning the same address again finds its route in place
    return rc == 0 || rc == EEXIST ? 0 : -3;
}

extern "C" int get_route(int n, struct rtentry *rt) {
    FILE *f = fopen("/proc/net/route", "r");
    if (!f) {
        printf("get_route(): Cannot open proc route file (%m)");
        return 0;
    }
    char line[512];
    int count = 0;
    bool heading = true, found = false;
    while (fgets(line, sizeof line, f)) {
        if (heading) {
            heading = false;
            continue;
        }
        char name[21];
        unsigned long dst, gw, mask, mtu, window;
        unsigned short flags, irtt;
        short metric;
        if (sscanf(line, "%20s %lX %lX %hX %*d %*u %hd %lX %lu %lu %hu", name, &dst, &gw, &flags, &metric, &mask,
                   &mtu, &window, &irtt) != 9)
            continue;
        if (count == n && rt) {
            char *dev = rt->rt_dev;
            memset(rt, 0, sizeof *rt);
            rt->rt_dev = dev;
            // the kernel prints the addresses as the words it holds
            put_addr(&rt->rt_dst, ntohl(static_cast<uint32_t>(dst)));
            put_addr(&rt->rt_gateway, ntohl(static_cast<uint32_t>(gw)));
            put_addr(&rt->rt_genmask, ntohl(static_cast<uint32_t>(mask)));
            rt->rt_flags = flags;
            rt->rt_metric = metric;
            rt->rt_mtu = mtu;
            rt->rt_window = window;
            rt->rt_irtt = irtt;
            if (dev) snprintf(dev, GET_ROUTE_DEV_SIZE, "%.15s", name);
            found = true;
        }
        ++count;
        if (found) break;
    }
    fclose(f);
    return found ? n : count;
}

namespace {
// Calls fn(index, route) for each route of the table until it answers
// true (route.rt_dev holds the interface name during the call); that
// route's index, or -1.
template <class Fn>
int scan_routes(Fn fn) {
    int total = get_route(-1, nullptr);
    for (int i = 0; i < total; ++i) {
        char dev[GET_ROUTE_DEV_SIZE] = {};
        struct rtentry rt{};
        rt.rt_dev = dev;
        if (get_route(i, &rt) != i) break;
        if (fn(i, rt)) return i;
    }
    return -1;
}
}  // namespace

extern "C" int del_route(int fd, const struct rtentry *want) {
    int rc = 0;
    scan_routes([&](int, struct rtentry &rt) {
        if (!same_route(rt, *want)) return false;
        rc = ioctl(fd, SIOCDELRT, &rt) == 0 ? 0 : errno;
        return true;
    });
    return rc;
}

extern "C" int routedelete(int iface, uint32_t ip, uint32_t mask) {
    if (iface < 0 || iface > 2) return -1;
    Sock s;
    if (s.fd < 0) return -2;
    int rc = -1;
    scan_routes([&](int, struct rtentry &rt) {
        if ((rt.rt_flags & RTF_GATEWAY) || addr_of(&rt.rt_gateway) != 0 || strcmp(rt.rt_dev, kIfName[iface]) != 0 ||
            addr_of(&rt.rt_dst) != (ip & mask) || addr_of(&rt.rt_genmask) != mask)
            return false;
        rc = del_route(s.fd, &rt);
        return true;
    });
    return rc;
}

extern "C" int routeprint(routeprint_fn print) {
    int total = get_route(-1, nullptr);
    if (!print) return total;
    scan_routes([&](int i, struct rtentry &rt) {
        uint32_t a = addr_of(&rt.rt_dst), m = addr_of(&rt.rt_genmask), g = addr_of(&rt.rt_gateway);
        print(" [%d] %s addr=%d.%d.%d.%d mask=%d.%d.%d.%d gateway=%d.%d.%d.%d\n\r", i, rt.rt_dev, a >> 24,
              (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, m >> 24, (m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF,
              g >> 24, (g >> 16) & 0xFF, (g >> 8) & 0xFF, g & 0xFF);
        return false;
    });
    return total;
}

extern "C" int ifconfig(int iface, uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t *mac) {
    if (iface < 0 || iface > 1) return -1;
    const char *name = kIfName[iface];
    Sock s;
    if (s.fd < 0) return -2;
    int in_list = listed(s.fd, name);
    if (in_list < 0) return -2;
    if (ip == 0xFFFFFFFFu) {
        if (!in_list) return -5;
        return if_flags(s.fd, name, IFF_UP | IFF_BROADCAST, 0) == 0 ? 0 : -3;
    }
    if (ip == 0) {
        if (!in_list) return -5;
        return if_flags(s.fd, name, 0, IFF_UP) == 0 ? 0 : -6;
    }
    if (mac) {
        struct ifreq ifr{};
        put_ifname(ifr.ifr_name, name);
        if (ioctl(s.fd, SIOCGIFHWADDR, &ifr) != 0) return -4;
        if (memcmp(ifr.ifr_hwaddr.sa_data, mac, 6) != 0) {
            memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
            if (if_flags(s.fd, name, 0, IFF_UP) != 0 || ioctl(s.fd, SIOCSIFHWADDR, &ifr) != 0 ||
                if_flags(s.fd, name, IFF_UP, 0) != 0)
                return -4;
        }
    }
    if (set_if_addr(s.fd, name, SIOCSIFADDR, ip) != 0) return -7;
    uint32_t netmask = mask;
    if (mask != 0) {
        if (set_if_addr(s.fd, name, SIOCSIFNETMASK, mask) != 0) return -8;
    } else {
        struct ifreq ifr{};
        put_ifname(ifr.ifr_name, name);
        if (ioctl(s.fd, SIOCGIFNETMASK, &ifr) != 0) return -8;
        netmask = addr_of(&ifr.ifr_netmask);
    }
    if (set_if_addr(s.fd, name, SIOCSIFBRDADDR, getbcastaddress(ip, netmask)) != 0) return -7;
    if (if_flags(s.fd, name, IFF_UP | IFF_BROADCAST, 0) != 0) return -3;
    if (gateway != 0 && mask != 0) {
        // the interface's routes are replaced by its network and default route
        for (int pass = 0; pass < 64; ++pass) {
            int removed = scan_routes([&](int, struct rtentry &rt) {
                return strcmp(rt.rt_dev, name) == 0 && ioctl(s.fd, SIOCDELRT, &rt) == 0;
            });
            if (removed < 0) break;
        }
        int rc = add_route(s.fd, name, ip, 0, mask);
        if (rc != 0 && rc != EEXIST) return -9;
        if (iface == 0 && (rc = add_route(s.fd, name, 0, gateway, 0)) != 0 && rc != EEXIST) return -9;
    }
    return 0;
}

// ---- VLAN and kernel settings ----

namespace {
int vlan_request(int iface, unsigned long req, uint32_t word) {
    if (iface < 0 || iface > 1) return -1;
    Sock s;
    if (s.fd < 0) return -2;
    struct ifreq ifr{};
    put_ifname(ifr.ifr_name, kIfName[iface]);
    memcpy(reinterpret_cast<unsigned char *>(&ifr) + 16, &word, 4);
    return ioctl(s.fd, req, &ifr) == 0 ? 0 : -3;
}
}  // namespace

extern "C" int setvlantag(int iface, int priority, int vid) {
    uint32_t word = (static_cast<uint32_t>(priority & 7) << 13) | (static_cast<uint32_t>(vid) & 0xFFF);
    return vlan_request(iface, SIOCPRIV_SET_VLAN, word);
}

extern "C" int resetvlantag(int iface) { return vlan_request(iface, SIOCPRIV_CLEAR_VLAN, 0); }

extern "C" int setipoptions(int, int ttl) {
    return write_proc("/proc/sys/net/ipv4/ip_default_ttl", ttl & 0xFF) == 0 ? 0 : -2;
}

extern "C" int setigmpversion(int, int version) {
    if (write_proc("/proc/sys/net/ipv4/conf/all/force_igmp_version", version) != 0) {
        printf("sysctl - igmp_version err=%d\n", errno);
        return -2;
    }
    return 0;
}
