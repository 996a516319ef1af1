// A peer's side of the controller link (see ctrllink_kit.h).
#include <arpa/inet.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "ctrllink/pt_pkt.h"
#include "tests/support/ctrllink_kit.h"

namespace tg_test {
namespace {

// Header fields go out high byte first: 0x1234 becomes 12 34.
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

sockaddr_in inet(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

constexpr uint32_t kGroup = 0xEF141332u;  // 239.20.19.50

}  // namespace

std::vector<uint8_t> app_msg(uint8_t code, const std::vector<uint8_t> &elements, std::array<uint8_t, 4> callId) {
    std::vector<uint8_t> m(callId.begin(), callId.end());
    m.push_back(0);
    m.push_back(2);
    m.push_back(code);
    // The element length takes two bytes, high byte first, so 300 elements give 01 2c. The
    // elements start at byte 9.
    m.push_back(static_cast<uint8_t>(elements.size() >> 8));
    m.push_back(static_cast<uint8_t>(elements.size()));
    m.insert(m.end(), elements.begin(), elements.end());
    return m;
}

std::vector<uint8_t> link_datagram(const PeerPkt &p, uint32_t keyAddr) {
    std::vector<uint8_t> d(PT_PKT_HDR_LEN + p.payload.size());
    d[0] = p.version;
    d[1] = p.sndr;
    d[2] = p.type;
    d[3] = p.flags;
    put16(&d[4], static_cast<uint16_t>(p.payload.size()));
    put16(&d[6], p.seq);
    put16(&d[8], p.ack);
    std::copy(p.payload.begin(), p.payload.end(), d.begin() + PT_PKT_HDR_LEN);
    // The vector starts zeroed, so bytes 10 to 13 are still zero when the checksum is calculated.
    // The checksum is stored before the authentication code is built, so the code is calculated
    // over a header that already holds it. Both are copied in exactly as the codec returns them.
    uint16_t cs = ptPktCmnBuildChecksum(d.data());
    memcpy(&d[10], &cs, 2);
    // The last argument is true unless the packet carries PT_PKT_FLAG_SHORT_MAC, so p.flags must
    // be final by now.
    uint16_t mac = ptPktCmnBuildMAC(d.data(), htonl(keyAddr), !(p.flags & PT_PKT_FLAG_SHORT_MAC));
    memcpy(&d[12], &mac, 2);
    return d;
}

PeerHdr peer_header(const std::vector<uint8_t> &d) {
    if (d.size() < PT_PKT_HDR_LEN) throw std::runtime_error("datagram shorter than a header");
    return {d[0], d[1], d[2], d[3], get16(&d[4]), get16(&d[6]), get16(&d[8]), get16(&d[10]), get16(&d[12])};
}

UdpPeer::UdpPeer(uint32_t ip, uint16_t port, bool joinGroup) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A Linux socket bound to a unicast address doesn't receive group datagrams, hence any address
    // for a group member.
    sockaddr_in a = inet(joinGroup ? INADDR_ANY : ip, port);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        close(fd_);
        throw std::runtime_error("bind");
    }
    if (joinGroup) {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(kGroup);
        m.imr_interface.s_addr = htonl(ip);
        setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }
    // Multicast sent from this socket leaves by ip's interface, whether or not it joined the
    // group.
    in_addr ifa{};
    ifa.s_addr = htonl(ip);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
}

UdpPeer::~UdpPeer() { close(fd_); }

void UdpPeer::send_to(const std::vector<uint8_t> &d, uint32_t ip, uint16_t port) const {
    sockaddr_in to = inet(ip, port);
    if (sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
        static_cast<ssize_t>(d.size()))
        throw std::runtime_error("sendto");
}

// A timeout, a poll error and a failed receive all give false and leave *d untouched. An empty
// datagram gives true with *d empty. Bytes past 2048 are cut off.
bool UdpPeer::recv(std::vector<uint8_t> *d, sockaddr_in *from, int timeoutMs) const {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    uint8_t buf[2048];
    sockaddr_in src{};
    socklen_t sl = sizeof src;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &sl);
    if (n < 0) return false;
    d->assign(buf, buf + n);
    if (from) *from = src;
    return true;
}

// The timeout starts anew with each datagram: at 50 ms, three that come 40 ms apart are all taken,
// and the call returns 50 ms after the last.
std::vector<std::vector<uint8_t>> UdpPeer::drain(int timeoutMs) const {
    std::vector<std::vector<uint8_t>> all;
    std::vector<uint8_t> d;
    while (recv(&d, nullptr, timeoutMs)) all.push_back(d);
    return all;
}

}  // namespace tg_test
