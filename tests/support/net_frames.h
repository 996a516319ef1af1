#ifndef TESTS_SUPPORT_NET_FRAMES_H
#define TESTS_SUPPORT_NET_FRAMES_H
// Ethernet, IPv4 and UDP packets built by hand for tests, from the RFCs
// (791, 768, 1071), independent of the code under test.  Addresses are
// host-order numbers; the packets are in wire order.
#include <stddef.h>
#include <stdint.h>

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
// A UDP datagram in IPv4, the UDP checksum over the pseudo-header.
Bytes udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes &payload, uint16_t id = 1);
// Ethernet II.
Bytes ether(const uint8_t dst[6], const uint8_t src[6], uint16_t type, const Bytes &payload);
// The fragments of an IPv4 datagram, each carrying at most `room`
// payload bytes (a multiple of 8 but in the last).
std::vector<Bytes> ip_fragments(const Bytes &datagram, size_t room);
// The frames of a classic pcap file (little-endian, as scapy and the
// facade write it), in order; empty when it cannot be read.
std::vector<Bytes> read_pcap(const std::string &path);

}  // namespace tg_test
#endif
