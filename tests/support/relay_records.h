#ifndef TESTS_SUPPORT_RELAY_RECORDS_H
#define TESTS_SUPPORT_RELAY_RECORDS_H
// The relay commands' records (include/netrelayc.h) as tests, benchmarks
// and fuzz targets fill them: the two port ranges trunkgw makes for its
// ports, a head, a node of any shape and a mirroring rule.
#include <stdint.h>
#include <string.h>

#include "include/netrelayc.h"

namespace tg_test {

// The addresses of a test board's relay: eth0's and eth1's MACs, the
// DSP's pseudo host (16.0.0.1 at 00:00:00:00:00:01), the board's own
// address, a far end (TEST-NET) and the next hop towards it.
namespace relay_board {
constexpr uint8_t kEth0Mac[6] = {2, 0x10, 0x10, 0x10, 0, 0x64};
constexpr uint8_t kEth1Mac[6] = {2, 0x10, 0x10, 0x10, 0, 0x65};
constexpr uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
constexpr uint8_t kPeerMac[6] = {2, 0xaa, 0xbb, 0xcc, 0xdd, 1};
constexpr uint32_t kRelayIp = 0x10000001;   // 16.0.0.1
constexpr uint32_t kOwnIp = 0xc000020a;     // 192.0.2.10
constexpr uint32_t kFarIp = 0xc6336407;     // 198.51.100.7
}  // namespace relay_board

// An address of a node's record; a MAC of mac_len bytes (at most 6 here).
struct RelayAddr {
    uint32_t ip;
    uint16_t port;
    const uint8_t *mac;
    uint8_t mac_len = 6;
};

// 4 ports a B-channel from 50000 on the DSP's pseudo host and from 8002
// on the own address.
inline ioc_port_table board_ranges(uint32_t relay_ip, uint32_t own_ip, unsigned ports) {
    ioc_port_table t = {};
    t.count = 2;
    t.range[0] = {0, relay_ip, 50000, uint16_t(50000 + 4 * ports - 1)};
    t.range[1] = {0, own_ip, 8002, uint16_t(8002 + 4 * ports - 1)};
    return t;
}

inline ioc_relay relay_record(int32_t fd, uint32_t ip, uint16_t port, uint32_t mode, const uint8_t mac[6],
                              uint32_t ssrc = 0) {
    ioc_relay r = {};
    r.fd = fd;
    r.mode = mode;
    r.ip = ip;
    r.port = port;
    r.mac_len = 6;
    memcpy(r.mac, mac, 6);
    r.ssrc = ssrc;
    return r;
}

inline ioc_node node_record(int32_t fd, uint32_t mode, const RelayAddr &first, const RelayAddr &second,
                            uint32_t device, uint8_t tos = 0xb8, uint8_t ttl = 0x80, uint32_t ssrc = 0) {
    ioc_node n = {};
    n.fd = fd;
    n.mode = mode;
    n.ip1 = first.ip;
    n.port1 = first.port;
    n.mac1_len = first.mac_len;
    memcpy(n.mac1, first.mac, 6);
    n.ip2 = second.ip;
    n.port2 = second.port;
    n.mac2_len = second.mac_len;
    memcpy(n.mac2, second.mac, 6);
    n.tos = tos;
    n.ttl = ttl;
    n.device = device;
    n.ssrc = ssrc;
    return n;
}

// A mirroring rule sending to the capture host remote at mac; range: the
// record of IOCTL_ADD_IPDUMP_RANGE, with the capture host's port base.
inline ioc_ipdump_rule mirror_record(uint8_t protocol, uint32_t flags, uint16_t low, uint16_t high, uint32_t addr,
                                     uint32_t remote, const uint8_t mac[6], bool range = false, uint16_t base = 0) {
    ioc_ipdump_rule r = {};
    r.protocol = protocol;
    r.flags = flags;
    r.port_low = low;
    r.port_high = high;
    r.addr = addr;
    r.remote = remote;
    if (range) {
        r.to.range.port = base;
        memcpy(r.to.range.mac, mac, 6);
    } else {
        memcpy(r.to.plain.mac, mac, 6);
    }
    return r;
}

}  // namespace tg_test
#endif
