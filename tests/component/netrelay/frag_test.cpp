// Datagrams that arrive in fragments: held until whole, relayed as one and
// sent as fresh fragments; and the TCP copies the proxies send.
#include <algorithm>
#include <map>

#include <net/ip.h>

#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 2, kI = 0;
constexpr uint32_t kV = 0x0badcafe;
// The size of the whole IP datagram. With 20 bytes of IP header it carries 2980, which makes three
// fragments of 1480, 1480 and 20.
constexpr size_t kDgram = 3000;

uint16_t be16_at(const Bytes &b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The transport checksum over the pseudo-header (RFC 768, 793), as a
// receiver checks it: 0 when right.
uint16_t transport_sum(uint32_t src, uint32_t dst, uint8_t protocol, const Bytes &segment) {
    // The 12-byte pseudo-header: both addresses, a zero byte, the protocol and the segment's
    // length. Over a segment whose checksum field is still 0 the result is the value to store,
    // which is how tcp_datagram() uses it.
    Bytes p = {uint8_t(src >> 24), uint8_t(src >> 16), uint8_t(src >> 8), uint8_t(src),
               uint8_t(dst >> 24), uint8_t(dst >> 16), uint8_t(dst >> 8), uint8_t(dst),
               0, protocol, uint8_t(segment.size() >> 8), uint8_t(segment.size())};
    p.insert(p.end(), segment.begin(), segment.end());
    return tg_test::inet_checksum(p.data(), p.size());
}

// What a receiver makes of fragments (in any order): the IP payload.
Bytes join(const std::vector<Frame> &frags, const std::vector<Bytes> &frames) {
    // The map sorts the parts by offset, so arrival order doesn't matter. Each part must start
    // where the one before ended; a missing tail isn't noticed here, which is why the callers
    // check the total size.
    std::map<size_t, Bytes> parts;
    for (size_t i = 0; i < frags.size(); ++i) {
        // The low 13 bits give the offset in units of 8 bytes: 185 stands for byte 1480. The flag
        // bits above them are masked off.
        size_t at = size_t(frags[i].frag & 0x1fff) * 8;
        parts[at] = Bytes(frames[i].begin() + 14 + frags[i].ihl, frames[i].begin() + 14 + frags[i].tot_len);
    }
    Bytes out;
    for (auto &[at, b] : parts) {
        EXPECT_EQ(out.size(), at) << "a hole or an overlap";
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

class RelayFrag : public RelayPath {
protected:
    std::vector<Bytes> dsp_fragments(const Bytes &payload, uint16_t id) {
        Bytes dgram = tg_test::udp4(kOwnIp, kRelayIp, kDspRtpPort, dsp_port(kP, kI, false), payload, id);
        std::vector<Bytes> frames;
        for (const Bytes &f : tg_test::ip_fragments(dgram, 1480)) frames.push_back(tg_test::ether(kRelayMac, kDspMac, 0x0800, f));
        return frames;
    }
};

TEST_F(RelayFrag, ADatagramInFragmentsIsHeldThenSentAsFreshFragments) {
    // The node is set up once and serves all the cases, so the counters read after the loop cover
    // them together.
    ASSERT_EQ(0, node(dsp_fd(kP, kI, false), kOwnIp, own_port(kP, kI, false), kFarIp, kFarPort, NODE_DEV_ETH0,
                      NODE_MODE_SSRC, kV));
    struct Case {
        const char *name;
        std::vector<int> order;
        // This changes the expected offsets: 1480 bytes per fragment are 185 units, and with 8
        // bytes kept by the driver 1472 are left, or 184 units.
        int priv_answer;                 // 0: the driver keeps 8 bytes of each frame
        std::vector<unsigned> offsets;   // in 8-byte units
    } cases[] = {
        {"in order", {0, 1, 2}, 1, {0, 185, 370}},
        {"reversed", {2, 1, 0}, 1, {0, 185, 370}},
        {"a fragment twice", {0, 1, 1, 2}, 1, {0, 185, 370}},
        {"8 bytes kept per frame", {1, 0, 2}, 0, {0, 184, 368}},
    };
    // Raised for each case, so that the fragments of one datagram can't be joined with those of
    // another.
    uint16_t id = 0x2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_logs();
        path_double::reset();
        kf_netdev_set_priv_answer(eth0_, c.priv_answer);
        // Headers of 28 and 12 bytes are taken off the body, which brings the datagram to exactly
        // kDgram.
        const Bytes payload = rtp(0x11111111, 5, 800, kDgram - 28 - 12);
        std::vector<Bytes> frags = dsp_fragments(payload, ++id);
        ASSERT_EQ(3u, frags.size());
        for (size_t k = 0; k < c.order.size(); ++k) {
            // Until the last piece arrives the relay keeps each frame and answers KF_RX_STOLEN,
            // for a duplicate as well. The piece that completes the datagram gets KF_RX_DROPPED,
            // and only then may something appear on eth0.
            bool last = k + 1 == c.order.size();
            EXPECT_EQ(last ? KF_RX_DROPPED : KF_RX_STOLEN, rx(frags[size_t(c.order[k])])) << k;
            if (!last) {
                EXPECT_TRUE(sent(eth0_).empty());
            }
        }
        std::vector<Bytes> out = sent(eth0_);
        ASSERT_EQ(3u, out.size());
        std::vector<Frame> f;
        for (size_t k = 0; k < out.size(); ++k) {
            f.push_back(parse(out[k]));
            EXPECT_TRUE(f[k].ip_sum_ok) << k;
            EXPECT_EQ(c.offsets[k], f[k].frag & 0x1fffu) << k;
            EXPECT_EQ(k < 2, (f[k].frag & 0x2000) != 0) << k;
            // The fragments share one new id, the complement of the one that came in: 0x2001
            // leaves as 0xdffe.
            EXPECT_EQ(uint16_t(~id), f[k].id);
            EXPECT_EQ(kOwnIp, f[k].saddr);
            EXPECT_EQ(kFarIp, f[k].daddr);
            EXPECT_LE(f[k].tot_len, 1500u - (c.priv_answer ? 0 : 8));
            EXPECT_EQ(mac(kPeerMac), f[k].dst);
        }
        Bytes udp = join(f, out);
        ASSERT_EQ(kDgram - 20, udp.size());
        EXPECT_EQ(own_port(kP, kI, false), be16_at(udp, 0));
        EXPECT_EQ(kFarPort, be16_at(udp, 2));
        EXPECT_EQ(kDgram - 20, be16_at(udp, 4));
        EXPECT_EQ(0, transport_sum(kOwnIp, kFarIp, 17, udp)) << "the UDP checksum covers the whole datagram";
        Bytes expect = payload;
        // The SSRC is at bytes 8 to 11 of the RTP header, high byte first, so the copy must carry
        // 0b ad ca fe there.
        for (int b = 0; b < 4; ++b) expect[8 + size_t(b)] = uint8_t(kV >> (24 - 8 * b));
        EXPECT_EQ(expect, Bytes(udp.begin() + 8, udp.end())) << "the SSRC rewritten, the rest as sent";
        EXPECT_EQ(1, path_double::srtp_out_offers()) << "SRTP sees the first fragment only, to refuse it under a session";
    }
    ioc_relay_counters s = stat(kRelayIp, dsp_port(kP, kI, false));
    // Four cases give 4, although 13 frames came in: the head counts a datagram once it is whole.
    EXPECT_EQ(4u, s.rx);
    EXPECT_EQ(0u, s.drop);
}

TEST_F(RelayFrag, AFragmentThatCannotBeSentIsAFailureOfTheNode) {
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    path_double::reset();
    rx(from_dsp(kP, kI, false, rtp(1)));
    EXPECT_EQ(1, path_double::srtp_out_offers()) << "a whole copy goes through SRTP";
    eth0_->mtu = 30;   // no room for a fragment
    for (const Bytes &f : dsp_fragments(rtp(1, 2, 0, kDgram - 40), 0x3000)) rx(f);
    // The MTU goes back to its usual value as soon as the fragments have been tried, so that the
    // tiny one doesn't last beyond this step.
    eth0_->mtu = 1500;
    struct if_node *n = if_node_by_second(head_at(kRelayIp, dsp_port(kP, kI, false)), kFarIp, kFarPort);
    // The whole copy counts as sent and the fragmented datagram as one failure, not one for each
    // fragment.
    EXPECT_EQ(1u, n->sent);
    EXPECT_EQ(1u, n->failed);
    EXPECT_EQ(1u, sent(eth0_).size());
    EXPECT_EQ(1u, stat(kRelayIp, dsp_port(kP, kI, false)).drop) << "no node took the datagram";
    EXPECT_EQ(1u, stat(kOwnIp, own_port(kP, kI, false)).tx);
}

// ---- TCP, as the proxies send it ----

Bytes tcp_segment(uint32_t seq, uint32_t ack, const Bytes &data) {
    // The vector starts out as zeros, and the checksum at bytes 16 and 17 is left so:
    // tcp_datagram() sums the segment first and then fills it in.
    Bytes t(20 + data.size());
    for (int b = 0; b < 4; ++b) {
        t[4 + size_t(b)] = uint8_t(seq >> (24 - 8 * b));
        t[8 + size_t(b)] = uint8_t(ack >> (24 - 8 * b));
    }
    t[0] = 0x13;  // 5000 -> 1720
    t[1] = 0x88;
    t[2] = 0x06;
    t[3] = 0xb8;
    // The high half is the header length in 32-bit words, 5 for the 20 bytes here, so the data
    // starts right behind the header.
    t[12] = 0x50;
    t[13] = 0x18;  // PSH, ACK
    t[14] = 0x20;
    std::copy(data.begin(), data.end(), t.begin() + 20);
    return t;
}

Bytes tcp_datagram(const Bytes &segment, uint16_t id) {
    // Works on a copy, as the checksum has to be written into the segment after it has been
    // computed with the field at 0.
    Bytes s = segment;
    uint16_t sum = transport_sum(kFarIp, kOwnIp, 6, s);
    s[16] = uint8_t(sum >> 8);
    s[17] = uint8_t(sum);
    tg_test::Ip4Header h;
    h.src = kFarIp;
    h.dst = kOwnIp;
    h.protocol = 6;
    h.id = id;
    return tg_test::ipv4(h, s);
}

struct sk_buff *packet_of(const Bytes &ip) {
    struct sk_buff *skb = alloc_skb(unsigned(ip.size()) + 64, GFP_ATOMIC);
    // Reserves 32 bytes in front of the IP header, and the 64 extra leave another 32 behind the
    // data. The caller owns the packet returned.
    skb_reserve(skb, 32);
    memcpy(skb_put(skb, unsigned(ip.size())), ip.data(), ip.size());
    skb->nh.raw = skb->data;
    return skb;
}

struct if_node proxy_node() { return transient_node(tg_test::ip4(198, 51, 100, 99), 1721); }

// The ports are in the first four bytes of the TCP header, so for a fragmented datagram this has
// to be given the first fragment.
void check_tcp_copy(const Frame &f, const Bytes &frame, const struct if_node &n) {
    EXPECT_TRUE(f.ip_sum_ok);
    EXPECT_EQ(n.first.ip, f.saddr);
    EXPECT_EQ(n.second.ip, f.daddr);
    Bytes seg(frame.begin() + 14 + f.ihl, frame.begin() + 14 + f.tot_len);
    EXPECT_EQ(n.first.port, be16_at(seg, 0));
    EXPECT_EQ(n.second.port, be16_at(seg, 2));
}

TEST_F(RelayFrag, TcpCopiesKeepLengthIdSequenceAndAcknowledgement) {
    const Bytes data = tg_test::pattern(300, 4);
    const Bytes ip = tcp_datagram(tcp_segment(0x01020304, 0xa0b0c0d0, data), 0x7777);
    struct sk_buff *skb = packet_of(ip);
    struct if_node n = proxy_node();
    EXPECT_EQ(0, if_fwd_tcp_packet(skb, &n));
    kfree_skb(skb);   // a copy left the packet with its caller
    auto out = sent(eth0_);
    ASSERT_EQ(1u, out.size());
    Frame f = parse(out[0]);
    check_tcp_copy(f, out[0], n);
    EXPECT_EQ(ip.size(), f.tot_len);
    EXPECT_EQ(0x7777, f.id);
    EXPECT_EQ(0, f.frag);
    Bytes seg(out[0].begin() + 14 + 20, out[0].end());
    // Bytes 24 to 35 of the IP datagram are bytes 4 to 15 of the segment. The ports before them
    // and the checksum after them change with the new addresses and are checked on their own.
    EXPECT_EQ(Bytes(ip.begin() + 24, ip.begin() + 36), Bytes(seg.begin() + 4, seg.begin() + 16))
        << "sequence, acknowledgement, offset, flags and window";
    EXPECT_EQ(data, Bytes(seg.begin() + 20, seg.end()));
    EXPECT_EQ(0, transport_sum(n.first.ip, n.second.ip, 6, seg));
}

TEST_F(RelayFrag, AReassembledTcpDatagramLeavesAsFreshFragments) {
    const Bytes data = tg_test::pattern(kDgram - 40, 9);
    const Bytes ip = tcp_datagram(tcp_segment(7, 8, data), 0x4242);
    struct sk_buff *whole = nullptr;
    // ip_defrag() takes over each fragment and returns null until the datagram is complete, so
    // whole ends up with the answer to the last one.
    for (const Bytes &frag : tg_test::ip_fragments(ip, 1480)) {
        struct sk_buff *skb = packet_of(frag);
        // On the receive path reassembly runs in softirq context; with bottom halves disabled the
        // call runs under comparable conditions.
        local_bh_disable();
        whole = ip_defrag(skb, IP_DEFRAG_CONNTRACK_IN);
        local_bh_enable();
    }
    ASSERT_NE(nullptr, whole);
    // The reassembled packet must still be a chain of buffers, as this test is about sending that
    // form and not a linear one.
    ASSERT_NE(nullptr, skb_shinfo(whole)->frag_list);
    struct if_node n = proxy_node();
    EXPECT_EQ(0, if_fwd_tcp_packet(whole, &n));
    kfree_skb(whole);
    auto out = sent(eth0_);
    ASSERT_EQ(3u, out.size());
    std::vector<Frame> f;
    for (auto &o : out) f.push_back(parse(o));
    EXPECT_EQ(0, f[0].frag & 0x1fff);
    EXPECT_EQ(185, f[1].frag & 0x1fff);   // (1460 payload + 20 header) / 8
    EXPECT_EQ(370, f[2].frag & 0x1fff);
    check_tcp_copy(f[0], out[0], n);
    Bytes seg = join(f, out);
    // 3000 - 20 = 2980 bytes must come back, so a lost last fragment would be noticed here.
    ASSERT_EQ(ip.size() - 20, seg.size());
    EXPECT_EQ(0, transport_sum(n.first.ip, n.second.ip, 6, seg));
    EXPECT_EQ(data, Bytes(seg.begin() + 20, seg.end()));
}

}  // namespace
}  // namespace relay_test
