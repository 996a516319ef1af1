#include "tests/component/netrelay/path_fixture.h"

#include <asm/byteorder.h>
#include <linux/if_ether.h>
#include <linux/skbuff.h>

namespace relay_test {

namespace {
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
}  // namespace

Bytes rtp(uint32_t ssrc, uint16_t seq, uint32_t ts, size_t body, uint8_t first) {
    Bytes p(12);
    p[0] = first;
    p[1] = 0;  // PCMU
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    put32(&p[4], ts);
    put32(&p[8], ssrc);
    Bytes b = tg_test::pattern(body, uint8_t(seq));
    p.insert(p.end(), b.begin(), b.end());
    return p;
}

Bytes rtcp(uint32_t ssrc, size_t body) {
    Bytes p(8);
    p[0] = 0x80;
    p[1] = 200;  // sender report
    p[3] = uint8_t((8 + body) / 4 - 1);
    put32(&p[4], ssrc);
    Bytes b = tg_test::pattern(body, 7);
    p.insert(p.end(), b.begin(), b.end());
    return p;
}

std::array<uint8_t, 6> mac(const uint8_t m[6]) {
    std::array<uint8_t, 6> a;
    memcpy(a.data(), m, 6);
    return a;
}

struct if_node transient_node(uint32_t ip, uint16_t port, uint8_t mac_len) {
    struct if_node n;
    memset(&n, 0, sizeof n);
    n.mode = NODE_DEV_ETH0;
    n.first = {kOwnIp, 5060, 6, {}};
    memcpy(n.first.mac, kEth0Mac, 6);
    n.second = {ip, port, mac_len, {}};
    memcpy(n.second.mac, kPeerMac, 6);
    return n;
}

int masked_send(const Bytes &frame, struct if_node *n) {
    struct sk_buff *skb = received_skb(frame);
    unsigned long flags;
    local_irq_save(flags);
    int r = if_fwd_udp_packet(skb, n);
    local_irq_restore(flags);
    kfree_skb(skb);
    return r;
}

void RelayPath::SetUp() {
    pcaps_ = true;
    path_double::reset();
    skbs_ = kf_skb_live();
    RelayTest::SetUp();
    kf_tod_real();
    program();
    clear_logs();
}

void RelayPath::TearDown() {
    RelayTest::TearDown();
    kf_tod_real();
    kf_set_soc_diff_time(0);
    EXPECT_EQ(skbs_, kf_skb_live()) << "socket buffers left behind";
}

void RelayPath::program(uint32_t own_ip) {
    own_ip_ = own_ip;
    ioc_port_table t = tg_test::board_ranges(kRelayIp, own_ip, kPorts);
    ASSERT_EQ(0, cmd(IOCTL_INIT_RELAY, &t));
    for (unsigned p = 0; p < kPorts; ++p)
        for (unsigned i = 0; i < 2; ++i)
            for (bool c : {false, true}) {
                uint32_t mode = RELAY_MODE_PLAIN | (c ? RELAY_MODE_RTCP : 0);
                ASSERT_EQ(0, add_relay(dsp_fd(p, i, c), kRelayIp, dsp_port(p, i, c), mode));
                ASSERT_EQ(0, add_relay(own_fd(p, i, c), own_ip, own_port(p, i, c), mode));
            }
}

int RelayPath::node(int fd, uint32_t ip1, uint16_t port1, uint32_t ip2, uint16_t port2, uint32_t device, uint32_t mode,
                    uint32_t ssrc, uint8_t mac2_len, const uint8_t *mac2) {
    ioc_node n = tg_test::node_record(fd, mode, {ip1, port1, device == NODE_DEV_ETH1 ? kRelayMac : kEth0Mac},
                                      {ip2, port2, mac2, mac2_len}, device, 0xb8, 0x80, ssrc);
    return cmd(IOCTL_ADD_NODE, &n);
}

int RelayPath::rx_leg(unsigned p, unsigned i, bool rtcp, uint8_t tos, uint8_t ttl, uint32_t node_mode) {
    ioc_node n = tg_test::node_record(own_fd(p, i, rtcp), node_mode | (rtcp ? NODE_MODE_RTCP : 0),
                                      {kRelayIp, dsp_port(p, i, rtcp), kRelayMac},
                                      {own_ip_, own_port(p, i, rtcp), kEth0Mac}, NODE_DEV_ETH1, tos, ttl);
    return cmd(IOCTL_ADD_NODE, &n);
}

int RelayPath::tx_leg(unsigned p, unsigned i, bool rtcp, uint32_t remote, uint16_t remote_port, uint8_t tos,
                      uint8_t ttl, uint32_t node_mode, uint8_t mac_len) {
    ioc_node n = tg_test::node_record(dsp_fd(p, i, rtcp), node_mode | (rtcp ? NODE_MODE_RTCP : 0),
                                      {own_ip_, own_port(p, i, rtcp), kEth0Mac},
                                      {remote, uint16_t(remote_port + rtcp), kPeerMac, mac_len}, NODE_DEV_ETH0, tos,
                                      ttl);
    return cmd(IOCTL_ADD_NODE, &n);
}

Bytes RelayPath::from_dsp(unsigned p, unsigned i, bool rtcp, const Bytes &payload, uint16_t id) const {
    return tg_test::ether(kRelayMac, kDspMac, 0x0800,
                          tg_test::udp4(own_ip_, kRelayIp, uint16_t(kDspRtpPort + rtcp), dsp_port(p, i, rtcp), payload,
                                        id));
}

Bytes RelayPath::from_far(unsigned p, unsigned i, bool rtcp, const Bytes &payload, uint16_t id, uint32_t src,
                          uint16_t sport) const {
    return tg_test::ether(kEth0Mac, kPeerMac, 0x0800,
                          tg_test::udp4(src, own_ip_, uint16_t(sport + rtcp), own_port(p, i, rtcp), payload, id));
}

std::vector<Bytes> RelayPath::sent(net_device *dev) {
    std::vector<Bytes> out;
    for (auto &s : kf::netdev_sent(dev)) out.push_back(s.bytes);
    return out;
}

std::vector<Bytes> RelayPath::delivered() {
    std::vector<Bytes> out;
    for (auto &d : kf::net_delivered()) out.push_back(d.packet);
    return out;
}

bool RelayPath::write_malformed_frames(uint16_t plain_port, uint16_t filter_port, uint32_t ssrc) {
    char hex[9];
    snprintf(hex, sizeof hex, "%x", ssrc);
    return run_scapy(std::string(TG_NETRELAY_TEST_DIR) + "/malformed_frames.py",
                     {"eth0=" + tg_test::mac_text(kEth0Mac), "peer=" + tg_test::mac_text(kPeerMac),
                      "far=" + tg_test::ip_text(kFarIp), "own=" + tg_test::ip_text(kOwnIp),
                      "far_port=" + std::to_string(kFarPort), "plain_port=" + std::to_string(plain_port),
                      "filter_port=" + std::to_string(filter_port), "ssrc=" + std::string(hex)});
}

ioc_relay_counters RelayPath::stat(uint32_t ip, uint16_t port) {
    ioc_relay_stat s = {};
    s.ip = ip;
    s.port = port;
    EXPECT_EQ(0, cmd(IOCTL_GET_STAT, &s)) << std::hex << ip << ":" << std::dec << port;
    return s.stat;
}

// A copy as the proxies hand one over: the packet itself with the room
// behind it that its buffer happens to have.
struct sk_buff *copy_with_room(net_device *dev, const Bytes &ip, unsigned room) {
    // a buffer's size is whole 16-byte units: the head room takes the rest
    // (the IP header stays 4-byte aligned where IP length and room add up to
    // whole words)
    const unsigned size = (16 + unsigned(ip.size()) + room + 15) & ~15u;
    struct sk_buff *skb = alloc_skb(size, GFP_ATOMIC);
    skb_reserve(skb, size - unsigned(ip.size()) - room);
    unsigned char *d = skb_put(skb, unsigned(ip.size()));
    memcpy(d, ip.data(), ip.size());
    skb->nh.raw = d;
    dev->hard_header(skb, dev, ETH_P_IP, const_cast<uint8_t *>(kPeerMac), const_cast<uint8_t *>(kEth0Mac), skb->len);
    skb->mac.raw = skb->data;
    skb->dev = dev;
    skb->protocol = htons(ETH_P_IP);
    return skb;
}

}  // namespace relay_test
