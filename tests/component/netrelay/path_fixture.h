#ifndef TESTS_COMPONENT_NETRELAY_PATH_FIXTURE_H
#define TESTS_COMPONENT_NETRELAY_PATH_FIXTURE_H
// The relay programmed as trunkgw programs it: the two port ranges of 30
// ports (the DSP's pseudo host from 50000, the own address from 8002),
// eight heads a port, receive legs towards the DSP on eth1 and transmit
// legs towards the far end on eth0.  Frames go in on eth0 (the DSP's as
// well: eth0 owns the relay MAC), and what the module made of them is read
// from the devices' logs and captures, field by field.
#include <array>

#include "tests/component/netrelay/path_doubles.h"
#include "tests/component/netrelay/relay_fixture.h"
#include "tests/support/received_skb.h"

#include "netrelay/if_path.h"
#undef min
#undef max
#undef current

namespace relay_test {

using tg_test::Bytes;

constexpr uint8_t kPeerMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};  // the far end's next hop
constexpr uint8_t kDspMac[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
constexpr uint16_t kFarPort = 40000;
constexpr uint16_t kDspRtpPort = 60000;                                 // the DSP's own source port
constexpr unsigned kPorts = 30;

// The addresses of port p's legs, connect index i.
constexpr uint16_t dsp_port(unsigned p, unsigned i, bool rtcp) { return uint16_t(50000 + 4 * p + 2 * i + rtcp); }
constexpr uint16_t own_port(unsigned p, unsigned i, bool rtcp) { return uint16_t(8002 + 4 * p + 2 * i + rtcp); }
// The descriptors trunkgw's sockets would have.
constexpr int dsp_fd(unsigned p, unsigned i, bool rtcp) { return int(1000 + 8 * p + 2 * i + rtcp); }
constexpr int own_fd(unsigned p, unsigned i, bool rtcp) { return int(1004 + 8 * p + 2 * i + rtcp); }

// An RTP (or RTCP) payload: version in the first byte's top bits, the
// SSRC at 8 (RTP) and a pattern behind the 12-byte header.
Bytes rtp(uint32_t ssrc, uint16_t seq = 1, uint32_t ts = 160, size_t body = 160, uint8_t first = 0x80);
Bytes rtcp(uint32_t ssrc, size_t body = 20);

using tg_test::Frame;
inline Frame parse(const Bytes &frame) { return tg_test::parse_udp_frame(frame); }
std::array<uint8_t, 6> mac(const uint8_t m[6]);
// A node as a proxy fills one for a single send: on eth0, from the own
// address and port 5060, to (ip, port), the far end's MAC of mac_len bytes.
struct if_node transient_node(uint32_t ip, uint16_t port, uint8_t mac_len = 6);
// A copy as the proxies hand one over: the IPv4 packet ip itself behind
// dev's link header, with room bytes of tailroom.
struct sk_buff *copy_with_room(net_device *dev, const Bytes &ip, unsigned room);
using tg_test::received_skb;
// A proxy's send of a copy of frame through n, with interrupts masked.
int masked_send(const Bytes &frame, struct if_node *n);

class RelayPath : public RelayTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The two ranges and the 240 heads, as trunkgw makes them at start.
    void program(uint32_t own_ip = kOwnIp);
    // The receive leg of (p, i): the own-side head's node towards the DSP.
    int rx_leg(unsigned p, unsigned i, bool rtcp, uint8_t tos = 0xb8, uint8_t ttl = 0x80, uint32_t node_mode = 0);
    // The transmit leg of (p, i): the DSP-side head's node towards the far end.
    int tx_leg(unsigned p, unsigned i, bool rtcp, uint32_t remote = kFarIp, uint16_t remote_port = kFarPort,
               uint8_t tos = 0xb8, uint8_t ttl = 0x80, uint32_t node_mode = 0, uint8_t mac_len = 6);
    // A node of any shape on the head of fd.
    int node(int fd, uint32_t ip1, uint16_t port1, uint32_t ip2, uint16_t port2, uint32_t device, uint32_t mode = 0,
             uint32_t ssrc = 0, uint8_t mac2_len = 6, const uint8_t *mac2 = kPeerMac);

    // What the DSP sends to (p, i), and what the far end sends.
    Bytes from_dsp(unsigned p, unsigned i, bool rtcp, const Bytes &payload, uint16_t id = 0x1234) const;
    Bytes from_far(unsigned p, unsigned i, bool rtcp, const Bytes &payload, uint16_t id = 0x4321,
                   uint32_t src = kFarIp, uint16_t sport = kFarPort) const;
    int rx(const Bytes &frame) { return kf_net_rx(eth0_, frame.data(), frame.size()); }
    static std::vector<Bytes> sent(net_device *dev);
    static std::vector<Bytes> delivered();
    static void clear_logs() { kf::net_clear_logs(); }
    ioc_relay_counters stat(uint32_t ip, uint16_t port);
    uint32_t eth0_word(int word) const { return static_cast<const uint32_t *>(eth0_->priv)[word]; }
    // malformed_frames.py's pcaps in the board root (scapy): far to own,
    // plain_port a head relaying to the DSP, filter_port one filtering ssrc.
    bool write_malformed_frames(uint16_t plain_port, uint16_t filter_port, uint32_t ssrc);

    uint32_t own_ip_ = kOwnIp;
    size_t skbs_ = 0;
};

}  // namespace relay_test
#endif
