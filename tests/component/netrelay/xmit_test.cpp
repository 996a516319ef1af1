// The transmit side's own rules: a UDP checksum that computes to 0, the
// room behind a copy and the length updates of the crypto transforms, and
// who owns a packet a proxy forwards itself.
#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 11, kI = 0;

uint16_t sum16(const Bytes &b) {
    uint32_t s = 0;
    for (size_t i = 0; i < b.size(); i += 2) s += uint32_t(b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0));
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return uint16_t(s);
}

TEST_F(RelayPath, AUdpChecksumComputingToZeroIsSentAsAllOnes) {
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    // a payload whose last two bytes make the copy's checksum 0 (RFC 1071
    // sums: pseudo-header, UDP header, payload)
    Bytes payload = rtp(0x12345678, 3, 160, 158);
    payload.push_back(0);
    payload.push_back(0);
    const uint16_t len = uint16_t(8 + payload.size());
    Bytes covered = {uint8_t(kOwnIp >> 24), uint8_t(kOwnIp >> 16), uint8_t(kOwnIp >> 8), uint8_t(kOwnIp),
                     uint8_t(kFarIp >> 24), uint8_t(kFarIp >> 16), uint8_t(kFarIp >> 8), uint8_t(kFarIp),
                     0, 17, uint8_t(len >> 8), uint8_t(len),
                     uint8_t(own_port(kP, kI, false) >> 8), uint8_t(own_port(kP, kI, false)),
                     uint8_t(kFarPort >> 8), uint8_t(kFarPort), uint8_t(len >> 8), uint8_t(len), 0, 0};
    covered.insert(covered.end(), payload.begin(), payload.end());
    uint16_t fill = uint16_t(0xffff - sum16(covered));
    payload[payload.size() - 2] = uint8_t(fill >> 8);
    payload[payload.size() - 1] = uint8_t(fill);
    rx(from_dsp(kP, kI, false, payload));
    auto out = sent(eth0_);
    ASSERT_EQ(1u, out.size());
    Frame f = parse(out[0]);
    EXPECT_EQ(0xffff, f.usum) << "0 would mean no checksum";
    EXPECT_TRUE(f.udp_sum_ok);
    EXPECT_EQ(payload, f.payload);
}

TEST_F(RelayPath, ACopyAFullDeviceQueueRefusesIsAFailure) {
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    kf_netdev_set_busy(eth0_, 1);
    const unsigned room = unsigned(eth0_->tx_queue_len);
    for (unsigned i = 0; i <= room; ++i) rx(from_dsp(kP, kI, false, rtp(1, uint16_t(i))));
    struct if_node *n = if_node_by_second(head_at(kRelayIp, dsp_port(kP, kI, false)), kFarIp, kFarPort);
    EXPECT_EQ(room, n->sent);
    EXPECT_EQ(1u, n->failed);
    EXPECT_EQ(room, stat(kOwnIp, own_port(kP, kI, false)).tx);
    kf_netdev_set_busy(eth0_, 0);
    EXPECT_EQ(size_t(room), sent(eth0_).size());
}

TEST_F(RelayPath, TheDspsFramesOnLoLeaveEth0sCountersAlone) {
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    const uint32_t words[3] = {eth0_word(EMAC_STAT_RX_PACKETS), eth0_word(EMAC_STAT_RX_BYTES), eth0_word(EMAC_STAT_RX_IP)};
    Bytes f = from_dsp(kP, kI, false, rtp(1));
    memset(&f[0], 0, 6);   // lo's address
    EXPECT_EQ(KF_RX_DROPPED, kf_net_rx(lo_, f.data(), f.size()));
    EXPECT_EQ(1u, sent(eth0_).size());
    EXPECT_EQ(words[0], eth0_word(EMAC_STAT_RX_PACKETS));
    EXPECT_EQ(words[1], eth0_word(EMAC_STAT_RX_BYTES));
    EXPECT_EQ(words[2], eth0_word(EMAC_STAT_RX_IP));
}

// A copy built as the relay builds one: its IP header behind eth0's.
struct sk_buff *copy_of(const Bytes &ip) {
    struct sk_buff *skb = if_alloc_skb(relay_head.eth0, unsigned(ip.size()), kPeerMac, kEth0Mac);
    unsigned char *d = skb_put(skb, unsigned(ip.size()));
    memcpy(d, ip.data(), ip.size());
    skb->nh.raw = d;
    return skb;
}

TEST_F(RelayPath, CopiesKeepRoomForTheTransformsAndTheirLengthsFollow) {
    const Bytes ip = tg_test::udp4(kOwnIp, kFarIp, 8002, 4000, tg_test::pattern(172, 2));
    struct sk_buff *skb = copy_of(ip);
    EXPECT_EQ(14 + ip.size(), skb->len);
    EXPECT_EQ(0, memcmp(skb->data, kPeerMac, 6));
    EXPECT_EQ(0, memcmp(skb->data + 6, kEth0Mac, 6));
    EXPECT_GE(skb_tailroom(skb), 64);
    // a transform appended 10 bytes (a tag) behind the payload
    memset(skb_put(skb, 0), 0xee, 10);
    if_update_txlen(skb, 10);
    EXPECT_EQ(14 + ip.size() + 10, skb->len);
    EXPECT_EQ(0u, skb->data_len) << "the copy stays linear";
    Bytes out(skb->data, skb->data + skb->len);
    Frame f = parse(out);
    EXPECT_EQ(ip.size() + 10, f.tot_len);
    EXPECT_EQ(8 + 172 + 10, f.ulen);
    EXPECT_TRUE(f.ip_sum_ok);
    EXPECT_EQ(0, f.usum);
    kfree_skb(skb);

    // a received packet (data at its IP header) shortened by a transform
    struct sk_buff *in = alloc_skb(unsigned(ip.size()), GFP_ATOMIC);
    memcpy(skb_put(in, unsigned(ip.size())), ip.data(), ip.size());
    in->nh.raw = in->data;
    if_update_rxlen(in, -14);
    EXPECT_EQ(ip.size() - 14, in->len);
    Bytes rx_ip(in->data, in->data + in->len);
    EXPECT_EQ(ip.size() - 14, size_t(rx_ip[2] << 8 | rx_ip[3]));
    EXPECT_EQ(8 + 172 - 14, rx_ip[24] << 8 | rx_ip[25]);
    EXPECT_EQ(0, rx_ip[26] | rx_ip[27]);
    kfree_skb(in);
}

// ---- a proxy forwarding the packet itself ----

int forward_itself(struct sk_buff *skb, struct nf_ifh *) {
    struct if_node n = transient_node(tg_test::ip4(198, 51, 100, 50), 5060);
    if_forward_ip_packet(skb, &n);
    return 0;   // consumed, sent or not
}

TEST_F(RelayPath, AProxyNeverOwnsAReassembledDatagram) {
    path_double::medin(forward_itself);
    // a whole packet leaves itself, rewritten, and the hook lets it go
    const Bytes payload = tg_test::pattern(100, 6);
    EXPECT_EQ(KF_RX_STOLEN, rx(from_far(kP, kI, false, payload, 0x3333)));
    auto out = sent(eth0_);
    ASSERT_EQ(1u, out.size());
    Frame f = parse(out[0]);
    EXPECT_EQ(kOwnIp, f.saddr);
    EXPECT_EQ(tg_test::ip4(198, 51, 100, 50), f.daddr);
    EXPECT_EQ(5060, f.dport);
    EXPECT_EQ(0x3333, f.id) << "the packet itself, not a copy";
    EXPECT_TRUE(f.ip_sum_ok);
    EXPECT_TRUE(f.udp_sum_ok);
    EXPECT_EQ(payload, f.payload);

    // a reassembled datagram leaves as fresh fragments; the hook drops it
    clear_logs();
    Bytes dgram = tg_test::udp4(kFarIp, kOwnIp, kFarPort, own_port(kP, kI, false), tg_test::pattern(2972, 1), 0x4444);
    auto frags = tg_test::ip_fragments(dgram, 1480);
    for (size_t k = 0; k < frags.size(); ++k)
        EXPECT_EQ(k + 1 < frags.size() ? KF_RX_STOLEN : KF_RX_DROPPED,
                  rx(tg_test::ether(kEth0Mac, kPeerMac, 0x0800, frags[k])));
    out = sent(eth0_);
    ASSERT_EQ(3u, out.size());
    for (auto &o : out) EXPECT_EQ(tg_test::ip4(198, 51, 100, 50), parse(o).daddr);
    // the fixture's end checks that no buffer was lost or freed twice
}

}  // namespace
}  // namespace relay_test
