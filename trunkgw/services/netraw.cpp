// Raw network utilities.
//
// The sender table holds one packet socket for every hand-built frame and
// one record per interface (its index, address, MAC and IP identification
// counter); it is made on first use and interfaces missing then are looked
// up again on every later use.  The table's recursive mutex guards the
// records and the counters.  ARP resolutions are serialised by the ARP
// table's mutex, echo requests by g_pmtxIcmpEcho (taken before the ARP
// mutex).  Received frames are checked against the bytes actually read.
#include "services/netraw.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "main/gw_mdio.h"

xxx_xsend_table *g_tblXSend = nullptr;
xarp_table *g_tblArpSend = nullptr;
pthread_mutex_t *g_pmtxIcmpEcho = nullptr;
uint16_t g_seqIcmpReq = 0;

namespace {

const char *const kIfName[XXX_IFACE_COUNT] = {"eth0", "wan0", "eth1"};
constexpr uint8_t kDefaultTos = 0, kDefaultTtl = 128;
constexpr int kArpReadMax = 256;
const char kEchoPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";  // 23 + 9 letters

std::mutex g_create_lock;  // serialises first-use creation of the tables

int init_recursive(pthread_mutex_t *m) {
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0) return -1;
    int rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    return rc == 0 ? 0 : -1;
}

struct Lock {
    pthread_mutex_t *m;
    explicit Lock(pthread_mutex_t *mx) : m(mx) { pthread_mutex_lock(m); }
    ~Lock() { pthread_mutex_unlock(m); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// Index, IPv4 address and MAC of an interface; false when it is missing.
bool if_identity(int sock, const char *name, int32_t *index, uint32_t *ip, uint8_t *mac) {
    struct ifreq ifr{};
    if (strlen(name) >= sizeof ifr.ifr_name) return false;
    xxx_strcpy(ifr.ifr_name, name);
    if (ioctl(sock, SIOCGIFINDEX, &ifr) != 0) return false;
    *index = ifr.ifr_ifindex;
    if (ioctl(sock, SIOCGIFHWADDR, &ifr) != 0) return false;
    xxx_memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    // an interface without an address still sends: its address reads 0
    *ip = ioctl(sock, SIOCGIFADDR, &ifr) == 0 ? reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr : 0;
    return true;
}

void now(struct timespec *t) { clock_gettime(CLOCK_MONOTONIC, t); }

// Waits up to ms for the socket to become readable: >0 readable, 0 not.
int wait_readable(int fd, long ms) {
    struct pollfd p{fd, POLLIN, 0};
    int rc;
    do rc = poll(&p, 1, static_cast<int>(ms < 0 ? 0 : ms));
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Reads every frame waiting on the device's socket (at most max bytes
// each), again as more arrive, until match accepts one (0) or the time-out
// passes (-1).
template <class Match>
int wait_frame(int sock, uint8_t *buf, size_t max, int timeout_ms, Match match) {
    struct timespec start, t;
    now(&start);
    for (;;) {
        ssize_t n;
        while ((n = recv(sock, buf, max, MSG_DONTWAIT)) > 0)
            if (match(static_cast<int>(n))) return 0;
        now(&t);
        long left = timeout_ms - xxx_timeDiff(&start, &t);
        if (left <= 0 || wait_readable(sock, left) <= 0) return -1;
    }
}

int sendto_iface(int sock, int32_t ifindex, const uint8_t *mac, const void *frame, size_t len, int flags) {
    struct sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = ifindex;
    ll.sll_halen = 6;
    xxx_memcpy(ll.sll_addr, mac, 6);
    ssize_t n = sendto(sock, frame, len, flags, reinterpret_cast<sockaddr *>(&ll), sizeof ll);
    return n > 0 ? static_cast<int>(n) : -1;
}

}  // namespace

// ---- byte routines ----

extern "C" void xxx_put16(uint8_t *buf, int pos, uint16_t v) {
    buf[pos] = static_cast<uint8_t>(v >> 8);
    buf[pos + 1] = static_cast<uint8_t>(v);
}
extern "C" void xxx_put32(uint8_t *buf, int pos, uint32_t v) {
    xxx_put16(buf, pos, static_cast<uint16_t>(v >> 16));
    xxx_put16(buf, pos + 2, static_cast<uint16_t>(v));
}
extern "C" uint16_t xxx_get16(const uint8_t *buf, int pos) {
    return static_cast<uint16_t>((buf[pos] << 8) | buf[pos + 1]);
}
extern "C" uint32_t xxx_get32(const uint8_t *buf, int pos) {
    return (static_cast<uint32_t>(xxx_get16(buf, pos)) << 16) | xxx_get16(buf, pos + 2);
}
extern "C" uint16_t xxx_intSwap(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
extern "C" uint32_t xxx_longSwap(uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}
extern "C" void *xxx_memset(void *dst, int c, size_t n) { return memset(dst, c, n); }
extern "C" void *xxx_memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }
extern "C" char *xxx_strcpy(char *dst, const char *src) { return strcpy(dst, src); }

// ---- checksums (RFC 1071) ----

namespace {
uint32_t sum_bytes(uint32_t sum, const uint8_t *p, size_t n) {
    for (; n > 1; p += 2, n -= 2) sum += static_cast<uint32_t>((p[0] << 8) | p[1]);
    if (n) sum += static_cast<uint32_t>(p[0] << 8);  // odd last byte, zero-padded
    return sum;
}
uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}
}  // namespace

extern "C" uint16_t xxx_checkIp(const void *hdr, int words) {
    return fold(sum_bytes(0, static_cast<const uint8_t *>(hdr), static_cast<size_t>(words) * 2));
}

extern "C" uint16_t xxx_tcpCheck(const uint8_t *pseudo, const xxx_packet *pkt) {
    uint32_t sum = sum_bytes(0, pseudo, 12);
    return fold(sum_bytes(sum, pkt->ptr, static_cast<size_t>(pkt->total)));
}

extern "C" uint16_t xxx_checksum(const xxx_packet *pkt, uint32_t src, uint32_t dst, uint8_t proto) {
    uint8_t pseudo[12];
    xxx_memcpy(pseudo, &src, 4);
    xxx_memcpy(pseudo + 4, &dst, 4);
    pseudo[8] = 0;
    pseudo[9] = proto;
    xxx_put16(pseudo, 10, static_cast<uint16_t>(pkt->total));
    return xxx_tcpCheck(pseudo, pkt);
}

extern "C" uint16_t xxx_checksumBuff(const xxx_packet *pkt) {
    return fold(sum_bytes(0, pkt->ptr, static_cast<size_t>(pkt->total)));
}

// ---- header builders ----

extern "C" void xxx_setupETH(xxx_sender *s, xxx_packet *pkt, const uint8_t *mac, uint16_t type) {
    pkt->ptr -= pkt->eth_hlen;
    pkt->total += pkt->eth_hlen;
    xxx_memcpy(pkt->ptr, mac, 6);
    xxx_memcpy(pkt->ptr + 6, s->mac, 6);
    xxx_put16(pkt->ptr, 12, type);
}

extern "C" void xxx_setupIP(xxx_sender *s, xxx_packet *pkt, uint32_t dst, uint32_t src, uint8_t ttl, uint8_t proto,
                            uint8_t tos) {
    pkt->ptr -= pkt->ip_hlen;
    pkt->total += pkt->ip_hlen;
    uint8_t *h = pkt->ptr;
    h[0] = 0x45;
    h[1] = tos;
    xxx_put16(h, 2, static_cast<uint16_t>(pkt->total));
    xxx_put16(h, 4, s->ipid);
    s->ipid = static_cast<uint16_t>(s->ipid == 0xFFFF ? 1 : s->ipid + 1);
    xxx_put16(h, 6, 0);
    h[8] = ttl;
    h[9] = proto;
    xxx_put16(h, 10, 0);
    xxx_memcpy(h + 12, &src, 4);
    xxx_memcpy(h + 16, &dst, 4);
    xxx_put16(h, 10, xxx_checkIp(h, 10));
}

extern "C" void xxx_setupUDP(xxx_sender *, xxx_packet *pkt, const struct sockaddr_in *dst,
                             const struct sockaddr_in *src, int withsum) {
    pkt->ptr -= pkt->tp_hlen;
    pkt->total += pkt->tp_hlen;
    uint8_t *h = pkt->ptr;
    xxx_memcpy(h, &src->sin_port, 2);
    xxx_memcpy(h + 2, &dst->sin_port, 2);
    xxx_put16(h, 4, static_cast<uint16_t>(pkt->total));
    xxx_put16(h, 6, 0);
    if (withsum) {
        uint16_t c = xxx_checksum(pkt, src->sin_addr.s_addr, dst->sin_addr.s_addr, IPPROTO_UDP);
        xxx_put16(h, 6, c == 0 ? 0xFFFF : c);  // RFC 768: 0 means "no checksum"
    }
}

extern "C" void xxx_setupICMPEchoRequest(xxx_sender *, xxx_packet *pkt, uint16_t seq) {
    pkt->ptr -= pkt->tp_hlen;
    pkt->total += pkt->tp_hlen;
    uint8_t *h = pkt->ptr;
    h[0] = 8;
    h[1] = 0;
    xxx_put16(h, 2, 0);
    xxx_put16(h, 4, XICMP_IDENT);
    xxx_put16(h, 6, seq);
    xxx_put16(h, 2, xxx_checksumBuff(pkt));
}

// ---- option records ----

extern "C" void xxx_enqueueOpts(xxx_opts **head, xxx_opts *rec) {
    rec->next = nullptr;
    while (*head) head = &(*head)->next;
    *head = rec;
}

extern "C" void xxx_dequeueOpts(xxx_opts **head, xxx_opts *rec) {
    for (; *head; head = &(*head)->next)
        if (*head == rec) {
            *head = rec->next;
            rec->next = nullptr;
            return;
        }
}

extern "C" xxx_opts *xxx_searchOptsByFd(xxx_opts *first, int fd) {
    for (; first; first = first->next)
        if (first->fd == fd) return first;
    return nullptr;
}

extern "C" long xxx_timeDiff(const struct timespec *from, const struct timespec *to) {
    return static_cast<long>((to->tv_sec - from->tv_sec) * 1000 + (to->tv_nsec - from->tv_nsec) / 1000000);
}

// ---- sender table ----

extern "C" int xxx_initXSend(void) {
    std::lock_guard<std::mutex> lk(g_create_lock);
    if (!g_tblXSend) {
        auto *t = new (std::nothrow) xxx_xsend_table{};
        if (!t) return -12;
        if (init_recursive(&t->mutex) != 0) {
            delete t;
            return -1;
        }
        // send-only: protocol 0 keeps the socket from queueing every
        // received frame; each send names EtherType 0x0800 itself
        t->sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (t->sock < 0) {
            pthread_mutex_destroy(&t->mutex);
            delete t;
            return -88;
        }
        g_tblXSend = t;
    }
    Lock l(&g_tblXSend->mutex);
    for (int i = 0; i < XXX_IFACE_COUNT; ++i) {
        if (g_tblXSend->sender[i]) continue;
        xxx_sender s{};
        if (!if_identity(g_tblXSend->sock, kIfName[i], &s.ifindex, &s.ip, s.mac)) continue;
        auto *rec = new (std::nothrow) xxx_sender(s);
        auto *opt = new (std::nothrow) xxx_opts{nullptr, g_tblXSend->sock, kDefaultTos, kDefaultTtl};
        if (!rec || !opt) {
            delete rec;
            delete opt;
            return -12;
        }
        rec->ipid = 1;
        xxx_enqueueOpts(&rec->opts, opt);
        g_tblXSend->sender[i] = rec;
    }
    return 0;
}

extern "C" int sendtomac(int sock, int iface, const void *data, int len, int flags, const struct sockaddr *addr,
                         socklen_t addrlen, const uint8_t *mac) {
    int type = 0, nocheck = 0, tos = 0, ttl = 0;
    socklen_t sl = sizeof type;
    int rc = getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &sl);
    if (rc < 0) return rc;
    if (type != SOCK_DGRAM) return -1;
    sl = sizeof nocheck;
    if (getsockopt(sock, SOL_SOCKET, SO_NO_CHECK, &nocheck, &sl) < 0) return -2;
    sl = sizeof tos;
    if (getsockopt(sock, IPPROTO_IP, IP_TOS, &tos, &sl) < 0) return -3;
    sl = sizeof ttl;
    if (getsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, &sl) < 0) return -4;
    struct sockaddr_in local{};
    sl = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&local), &sl) < 0 || local.sin_family != AF_INET) return -5;
    if (xxx_initXSend() != 0) return -6;
    if (iface < 0 || iface >= XXX_IFACE_COUNT) return -7;
    // the caller's own arguments: an IPv4 destination and a MAC
    if (!addr || addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)) || addr->sa_family != AF_INET || !mac ||
        len < 0 || (len > 0 && !data))
        return -10;
    struct sockaddr_in dst;
    xxx_memcpy(&dst, addr, sizeof dst);

    pthread_mutex_lock(&g_tblXSend->mutex);
    xxx_sender *s = g_tblXSend->sender[iface];
    if (!s) {
        pthread_mutex_unlock(&g_tblXSend->mutex);
        return -8;
    }
    // to the board itself, or too long for one frame: the ordinary socket
    if (dst.sin_addr.s_addr == s->ip || len > XXX_UDP_PAYLOAD_MAX) {
        pthread_mutex_unlock(&g_tblXSend->mutex);
        ssize_t n = sendto(sock, data, static_cast<size_t>(len), flags, addr, addrlen);
        return static_cast<int>(n);
    }
    if (local.sin_addr.s_addr == 0) local.sin_addr.s_addr = s->ip;
    const xxx_opts *def = xxx_searchOptsByFd(s->opts, g_tblXSend->sock);
    if (tos == 0 && def) tos = def->tos;
    if (ttl == 0 && def) ttl = def->ttl;

    uint8_t frame[XXX_FRAME_MAX];
    xxx_packet pkt{len, XXX_ETH_HLEN, XXX_IP_HLEN, XXX_UDP_HLEN, frame + XXX_ETH_HLEN + XXX_IP_HLEN + XXX_UDP_HLEN};
    if (len > 0) xxx_memcpy(pkt.ptr, data, static_cast<size_t>(len));
    xxx_setupUDP(s, &pkt, &dst, &local, nocheck == 0);
    xxx_setupIP(s, &pkt, dst.sin_addr.s_addr, local.sin_addr.s_addr, static_cast<uint8_t>(ttl), IPPROTO_UDP,
                static_cast<uint8_t>(tos));
    xxx_setupETH(s, &pkt, mac, ETH_P_IP);
    int n = sendto_iface(g_tblXSend->sock, s->ifindex, mac, pkt.ptr, static_cast<size_t>(pkt.total), flags);
    pthread_mutex_unlock(&g_tblXSend->mutex);
    return n > 0 ? n : -9;
}

extern "C" int getlocaladdress(int iface, uint8_t *mac, uint32_t *ip) {
    if (xxx_initXSend() != 0) return -1;
    if (iface < 0 || iface >= XXX_IFACE_COUNT) return -2;
    Lock l(&g_tblXSend->mutex);
    const xxx_sender *s = g_tblXSend->sender[iface];
    if (!s) return -2;
    if (mac) xxx_memcpy(mac, s->mac, 6);
    if (ip) *ip = ntohl(s->ip);
    return 0;
}

// ---- ARP ----

extern "C" int xarp_initXArp(void) {
    std::lock_guard<std::mutex> lk(g_create_lock);
    if (g_tblArpSend) return 0;
    auto *t = new (std::nothrow) xarp_table{};
    if (!t) return -1;
    if (init_recursive(&t->mutex) != 0) {
        delete t;
        return -1;
    }
    g_tblArpSend = t;
    return 0;
}

namespace {
xarp_device *alloc_device(const char *name, uint16_t proto) {
    int sock = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(proto));
    if (sock < 0) return nullptr;
    xarp_device d{};
    d.sock = sock;
    struct sockaddr_ll ll{};
    if (!if_identity(sock, name, &d.ifindex, &d.ip, d.mac)) goto fail;
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(proto);
    ll.sll_ifindex = d.ifindex;
    if (bind(sock, reinterpret_cast<sockaddr *>(&ll), sizeof ll) != 0) goto fail;
    if (auto *p = new (std::nothrow) xarp_device(d)) return p;
fail:
    close(sock);
    return nullptr;
}
void free_device(xarp_device *dev) {
    if (!dev) return;
    close(dev->sock);
    delete dev;
}
}  // namespace

extern "C" xarp_device *xarp_allocDevice(const char *name) { return alloc_device(name, ETH_P_ARP); }
extern "C" void xarp_freeDevice(xarp_device *dev) { free_device(dev); }

extern "C" int xarp_sendArp(xarp_device *dev, uint32_t ip, uint8_t *buf) {
    uint8_t *f = buf;
    xxx_memset(f, 0, XARP_FRAME_SIZE);
    xxx_memset(f, 0xFF, 6);
    xxx_memcpy(f + 6, dev->mac, 6);
    xxx_put16(f, 12, ETH_P_ARP);
    xxx_put16(f, 14, 1);          // hardware: Ethernet
    xxx_put16(f, 16, ETH_P_IP);   // protocol: IPv4
    f[18] = 6;
    f[19] = 4;
    xxx_put16(f, 20, 1);          // request
    xxx_memcpy(f + 22, dev->mac, 6);
    xxx_memcpy(f + 28, &dev->ip, 4);
    xxx_memset(f + 32, 0xFF, 6);
    xxx_memcpy(f + 38, &ip, 4);
    static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ARP);
    ll.sll_ifindex = dev->ifindex;
    ll.sll_halen = 6;
    xxx_memcpy(ll.sll_addr, bcast, 6);
    ssize_t n = sendto(dev->sock, f, XARP_FRAME_SIZE, 0, reinterpret_cast<sockaddr *>(&ll), sizeof ll);
    return n == XARP_FRAME_SIZE ? 0 : -1;
}

extern "C" int xarp_matchReply(const uint8_t *f, int len, const xarp_device *dev, uint32_t ip, int mode,
                               uint8_t *mac) {
    if (len < XXX_ETH_HLEN + 28) return 0;
    if (xxx_get16(f, 12) != ETH_P_ARP || xxx_get16(f, 20) != 2 || xxx_get16(f, 14) != 1 || f[18] != 6 || f[19] != 4)
        return 0;
    if (memcmp(f + 28, &ip, 4) != 0 || memcmp(f + 38, &dev->ip, 4) != 0) return 0;
    if ((mode & XARP_MODE_NOPROXY) && memcmp(f + 22, f + 6, 6) != 0) return 0;
    if (mac) xxx_memcpy(mac, f + 22, 6);
    return 1;
}

extern "C" int xarp_recvArp(xarp_device *dev, uint32_t ip, uint8_t *mac, int mode, int timeout_ms, uint8_t *buf) {
    return wait_frame(dev->sock, buf, kArpReadMax, timeout_ms,
                      [&](int n) { return xarp_matchReply(buf, n, dev, ip, mode, mac) != 0; });
}

extern "C" int gethwaddress(int iface, const struct sockaddr_in *addr, uint8_t *mac, int mode, int timeout_ms) {
    if (!(mode & (XARP_MODE_SEND | XARP_MODE_WAIT | XARP_MODE_NOPROXY))) return -1;
    bool wait = (mode & (XARP_MODE_WAIT | XARP_MODE_NOPROXY)) != 0;
    if (wait && !mac) return -2;
    if (!addr) return -4;
    if (xarp_initXArp() != 0) return -3;
    if (iface < 0 || iface >= XARP_IFACE_COUNT) return -4;
    if (timeout_ms <= 0) timeout_ms = 1;
    Lock l(&g_tblArpSend->mutex);
    xarp_device *&dev = g_tblArpSend->dev[iface];
    if (!dev && !(dev = xarp_allocDevice(kIfName[iface]))) return -5;
    uint32_t ip = addr->sin_addr.s_addr;
    bool own = ip == dev->ip;
    if (own && wait) {
        xxx_memcpy(mac, dev->mac, 6);
        return 0;
    }
    // drop what waited from before: only a reply to this request counts
    while (recv(dev->sock, g_tblArpSend->frame, kArpReadMax, MSG_DONTWAIT) > 0) {
    }
    if (xarp_sendArp(dev, ip, g_tblArpSend->frame) != 0) return -6;
    if (!wait) return 0;
    uint8_t got[6];
    if (xarp_recvArp(dev, ip, got, mode, timeout_ms, g_tblArpSend->frame) != 0) return -7;
    xxx_memcpy(mac, got, 6);
    return 0;
}

// ---- ICMP echo ----

extern "C" int xicmp_initXIcmp(void) {
    std::lock_guard<std::mutex> lk(g_create_lock);
    if (g_pmtxIcmpEcho) return 0;
    auto *m = new (std::nothrow) pthread_mutex_t;
    if (!m) return -1;
    if (init_recursive(m) != 0) {
        delete m;
        return -1;
    }
    g_pmtxIcmpEcho = m;
    return 0;
}

extern "C" xarp_device *xicmp_allocDevice(const char *name) { return alloc_device(name, ETH_P_IP); }
extern "C" void xicmp_freeDevice(xarp_device *dev) { free_device(dev); }

extern "C" int xicmp_sendEchoRequest(xarp_device *dev, xxx_sender *s, uint32_t ip, const uint8_t *mac,
                                     uint8_t *buf) {
    constexpr int kPayload = sizeof kEchoPayload - 1;
    xxx_packet pkt{kPayload, XXX_ETH_HLEN, XXX_IP_HLEN, 8, buf + XXX_ETH_HLEN + XXX_IP_HLEN + 8};
    xxx_memcpy(pkt.ptr, kEchoPayload, kPayload);
    // the identification is the sequence number
    s->ipid = g_seqIcmpReq;
    xxx_setupICMPEchoRequest(s, &pkt, g_seqIcmpReq);
    xxx_setupIP(s, &pkt, ip, dev->ip, kDefaultTtl, IPPROTO_ICMP, static_cast<uint8_t>(g_ucDSCP.load() << 2));
    xxx_setupETH(s, &pkt, mac, ETH_P_IP);
    return sendto_iface(dev->sock, dev->ifindex, mac, pkt.ptr, static_cast<size_t>(pkt.total), 0) ==
                   XICMP_FRAME_SIZE ? 0 : -1;
}

extern "C" int xicmp_matchReply(const uint8_t *f, int len, const xarp_device *dev, uint32_t ip, const uint8_t *mac,
                                uint16_t seq) {
    if (len < XXX_ETH_HLEN + XXX_IP_HLEN) return 0;
    if (memcmp(f, dev->mac, 6) != 0 || memcmp(f + 6, mac, 6) != 0 || xxx_get16(f, 12) != ETH_P_IP) return 0;
    const uint8_t *h = f + XXX_ETH_HLEN;
    int ihl = (h[0] & 0x0F) * 4;
    if ((h[0] >> 4) != 4 || ihl < XXX_IP_HLEN || len < XXX_ETH_HLEN + ihl + 8) return 0;
    if (h[9] != IPPROTO_ICMP || memcmp(h + 12, &ip, 4) != 0) return 0;
    const uint8_t *icmp = h + ihl;
    return icmp[0] == 0 && xxx_get16(icmp, 4) == XICMP_IDENT && xxx_get16(icmp, 6) == seq;
}

extern "C" int xicmp_recvEchoReply(xarp_device *dev, xxx_sender *, uint32_t ip, const uint8_t *mac, uint8_t *buf,
                                   int timeout_ms) {
    return wait_frame(dev->sock, buf, XICMP_BUF_SIZE, timeout_ms,
                      [&](int n) { return xicmp_matchReply(buf, n, dev, ip, mac, g_seqIcmpReq) != 0; });
}

extern "C" int ping(int iface, const struct sockaddr_in *addr, int timeout_ms, int noproxy) {
    if (xicmp_initXIcmp() != 0) return -1;
    if (iface < 0 || iface >= XARP_IFACE_COUNT || !addr) return -2;
    if (timeout_ms <= 0) timeout_ms = 1;
    Lock l(g_pmtxIcmpEcho);
    xarp_device *dev = xicmp_allocDevice(kIfName[iface]);
    auto *buf = static_cast<uint8_t *>(malloc(XICMP_BUF_SIZE));
    int rc;
    uint8_t mac[6];
    if (!dev || !buf) {
        rc = -3;
    } else if (gethwaddress(iface, addr, mac, noproxy ? (XARP_MODE_WAIT | XARP_MODE_NOPROXY) : XARP_MODE_WAIT,
                            100) != 0) {
        rc = -4;
    } else {
        xxx_sender s{dev->ifindex, dev->ip, 0, {}, nullptr};
        xxx_memcpy(s.mac, dev->mac, 6);
        ++g_seqIcmpReq;
        if (xicmp_sendEchoRequest(dev, &s, addr->sin_addr.s_addr, mac, buf) != 0) rc = -6;
        else rc = xicmp_recvEchoReply(dev, &s, addr->sin_addr.s_addr, mac, buf, timeout_ms) == 0 ? 0 : -6;
    }
    free(buf);
    xicmp_freeDevice(dev);
    return rc;
}
