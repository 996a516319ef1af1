#ifndef TESTS_SUPPORT_NET_FRAMES_H
#define TESTS_SUPPORT_NET_FRAMES_H
// Ethernet, IPv4 and UDP packets built by hand for tests, from the RFCs
// (791, 768, 1071), independent of the code under test.  Addresses are
// host-order numbers; the packets are in wire order.
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace tg_test {

constexpr uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// "192.0.2.10" and "02:10:10:10:00:64", as tools take them on their
// command lines.
std::string ip_text(uint32_t ip);
std::string mac_text(const uint8_t mac[6]);

// The one's complement of the one's complement sum of the 16-bit
// big-endian words (an odd last byte padded with zero).
uint16_t inet_checksum(const uint8_t *p, size_t n);

struct Ip4Header {
    uint32_t src = 0, dst = 0;
    uint8_t protocol = 17;
    uint16_t id = 1;
    uint16_t frag = 0;      // flags and fragment offset (host order)
    uint8_t ttl = 64, tos = 0;
};
// A 20-byte header with its checksum, then the payload.
Bytes ipv4(const Ip4Header &h, const Bytes &payload);
// The checksum of a TCP or UDP segment over the IPv4 pseudo-header
// (0 when the segment carries its correct one).
uint16_t pseudo_checksum(uint32_t src, uint32_t dst, uint8_t protocol, const uint8_t *segment, size_t n);
// A UDP datagram in IPv4, the UDP checksum over the pseudo-header.
Bytes udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes &payload, uint16_t id = 1);
// A TCP segment (PSH, ACK; no options) in IPv4, its checksum likewise.
Bytes tcp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, const Bytes &payload,
           uint16_t id = 1);
// A TCP segment with the given flags byte and acknowledgement number,
// data offset doff words (no options are written: a doff other than 5
// only misstates the header); its checksum likewise.
Bytes tcp4_seg(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
               const Bytes &payload, unsigned doff = 5);
// An ARP packet for Ethernet and IPv4 (RFC 826): 28 bytes.
Bytes arp4(uint16_t op, const uint8_t sha[6], uint32_t sip, const uint8_t tha[6], uint32_t tip);
// Ethernet II.
Bytes ether(const uint8_t dst[6], const uint8_t src[6], uint16_t type, const Bytes &payload);
// The fragments of an IPv4 datagram, each carrying at most `room`
// payload bytes (a multiple of 8 but in the last).
std::vector<Bytes> ip_fragments(const Bytes &datagram, size_t room);
// Texts of addresses as tools take them: "02:10:10:10:00:64", "192.0.2.10".
std::string mac_text(const uint8_t mac[6]);
std::string ip_text(uint32_t ip);
// printf into a string (lines of at most 511 bytes).
std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The frames of a classic pcap file (little-endian, as scapy and the
// facade write it), in order; empty when it cannot be read.
std::vector<Bytes> read_pcap(const std::string &path);

// A frame as a test reads it: Ethernet, IPv4 (RFC 791) and UDP (RFC 768)
// taken apart by offset, the checksums verified independently.
struct Frame {
    bool ok = false;                // Ethernet, an IPv4 header and a UDP header are there
    std::array<uint8_t, 6> dst{}, src{};
    uint16_t type = 0;
    unsigned ihl = 0;
    uint8_t tos = 0, ttl = 0, protocol = 0;
    uint16_t tot_len = 0, id = 0, frag = 0;
    uint32_t saddr = 0, daddr = 0;
    bool ip_sum_ok = false;
    uint16_t sport = 0, dport = 0, ulen = 0, usum = 0;
    bool udp_sum_ok = false;        // over the bytes there (a whole datagram)
    Bytes payload;                  // behind the UDP header
};
Frame parse_udp_frame(const Bytes &frame);

}  // namespace tg_test
#endif
