#include "peers/isdn_nt/pcap.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace isdn_nt {
namespace {
constexpr uint32_t kPcapMagic = 0xa1b2c3d4u;
constexpr uint32_t kLinkLinuxLapd = 177;
// LINUX_LAPD pseudo-header fields.
constexpr uint16_t kPacketHost = 0, kPacketOutgoing = 4;
constexpr uint16_t kArphrdLapd = 8445;
constexpr uint16_t kEthPLapd = 0x0030;

void put16be(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

bool write_all(int fd, const void *buf, size_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (len) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}
}  // namespace

Pcap::~Pcap() {
    if (fd_ >= 0) close(fd_);
}

bool Pcap::open(const std::string &path, bool network_side) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    network_side_ = network_side;
    struct {
        uint32_t magic;
        uint16_t major, minor;
        int32_t zone;
        uint32_t sigfigs, snaplen, linktype;
    } h = {kPcapMagic, 2, 4, 0, 0, 65535, kLinkLinuxLapd};
    if (write_all(fd_, &h, sizeof h)) return true;
    close(fd_);
    fd_ = -1;
    return false;
}

void Pcap::write(bool sent, const Bytes &frame, uint64_t stamp_us) {
    if (fd_ < 0) return;
    uint8_t rec[16 + 16];
    const uint32_t incl = uint32_t(16 + frame.size());
    const uint32_t hdr[4] = {uint32_t(stamp_us / 1000000), uint32_t(stamp_us % 1000000), incl, incl};
    memcpy(rec, hdr, sizeof hdr);
    uint8_t *ph = rec + 16;
    memset(ph, 0, 16);
    put16be(ph + 0, sent ? kPacketOutgoing : kPacketHost);
    put16be(ph + 2, kArphrdLapd);
    put16be(ph + 4, 1);  // address length
    ph[6] = network_side_ ? 1 : 0;
    put16be(ph + 14, kEthPLapd);
    if (!write_all(fd_, rec, sizeof rec) || !write_all(fd_, frame.data(), frame.size())) {
        close(fd_);
        fd_ = -1;  // a broken capture stops; the peer goes on
    }
}

}  // namespace isdn_nt
