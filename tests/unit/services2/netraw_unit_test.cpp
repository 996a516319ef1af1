// Checksums, header builders and the reply checks of the raw utilities.
#include <arpa/inet.h>
#include <string.h>

#include <gtest/gtest.h>

#include <vector>

#include "services/netraw.h"
#include "services/netif.h"

namespace {

TEST(XxxChecksum, KnownVectors) {
    const uint8_t rfc1071[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(xxx_checkIp(rfc1071, 4), 0x220d);
    uint8_t ip[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                      0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    EXPECT_EQ(xxx_checkIp(ip, 10), 0xb861);
    EXPECT_EQ(xxx_intSwap(0x1234), 0x3412);
    EXPECT_EQ(xxx_longSwap(0x12345678u), 0x78563412u);
    uint8_t b[6] = {};
    xxx_put32(b, 1, 0xA1B2C3D4u);
    EXPECT_EQ(xxx_get32(b, 1), 0xA1B2C3D4u);
    EXPECT_EQ(xxx_get16(b, 2), 0xB2C3);
}

// Ones' complement sum over pseudo-header + segment: 0xFFFF when valid.
uint16_t verify_udp(const uint8_t *ip) {
    uint32_t sum = 0;
    auto add = [&sum](const uint8_t *p, size_t n) {
        for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
        if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    };
    size_t udplen = static_cast<size_t>((ip[24] << 8) | ip[25]);
    add(ip + 12, 8);
    sum += 17 + static_cast<uint32_t>(udplen);
    add(ip + 20, udplen);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

TEST(XxxBuilders, UdpFrameGrowsTowardsTheStart) {
    for (int len : {0, 1, 5, 1472}) {
        std::vector<uint8_t> frame(XXX_FRAME_MAX, 0xEE);
        xxx_sender s{3, htonl(0xC0000202u), 0xFFFF, {2, 0, 0, 0, 0, 1}, nullptr};
        xxx_packet pkt{len, 14, 20, 8, frame.data() + 42};
        for (int i = 0; i < len; ++i) pkt.ptr[i] = static_cast<uint8_t>(i * 7);
        sockaddr_in dst{}, src{};
        dst.sin_port = htons(5588);
        dst.sin_addr.s_addr = htonl(0xC0000201u);
        src.sin_port = htons(4000);
        src.sin_addr.s_addr = s.ip;
        const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
        xxx_setupUDP(&s, &pkt, &dst, &src, 1);
        xxx_setupIP(&s, &pkt, dst.sin_addr.s_addr, src.sin_addr.s_addr, 64, 17, 0xB8);
        xxx_setupETH(&s, &pkt, mac, 0x0800);
        ASSERT_EQ(pkt.ptr, frame.data()) << len;
        ASSERT_EQ(pkt.total, 42 + len);
        const uint8_t *ip = frame.data() + 14;
        EXPECT_EQ(memcmp(frame.data(), mac, 6), 0);
        EXPECT_EQ(memcmp(frame.data() + 6, s.mac, 6), 0);
        EXPECT_EQ(xxx_get16(frame.data(), 12), 0x0800);
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ(ip[1], 0xB8);
        EXPECT_EQ(xxx_get16(ip, 2), 28 + len);
        EXPECT_EQ(xxx_get16(ip, 4), 0xFFFF);
        EXPECT_EQ(s.ipid, 1);  // wraps past 65535 to 1
        EXPECT_EQ(ip[8], 64);
        EXPECT_EQ(xxx_checkIp(ip, 10), 0);
        EXPECT_EQ(xxx_get16(ip, 20), 4000);
        EXPECT_EQ(xxx_get16(ip, 22), 5588);
        EXPECT_EQ(verify_udp(ip), 0xFFFF) << len;
    }
}

TEST(XxxBuilders, OptionListAppendsFindsUnlinks) {
    xxx_opts a{nullptr, 3, 0, 128}, b{nullptr, 7, 0x10, 64}, c{nullptr, 9, 0, 1};
    xxx_opts *head = nullptr;
    xxx_enqueueOpts(&head, &a);
    xxx_enqueueOpts(&head, &b);
    xxx_enqueueOpts(&head, &c);
    EXPECT_EQ(xxx_searchOptsByFd(head, 7), &b);
    xxx_dequeueOpts(&head, &b);
    EXPECT_EQ(xxx_searchOptsByFd(head, 7), nullptr);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(a.next, &c);
}

std::vector<uint8_t> arp_reply(uint32_t sender_ip, const uint8_t *sender_mac, const uint8_t *eth_src,
                               uint32_t target_ip) {
    std::vector<uint8_t> f(60, 0);
    memset(f.data(), 0xAA, 6);
    memcpy(f.data() + 6, eth_src, 6);
    xxx_put16(f.data(), 12, 0x0806);
    xxx_put16(f.data(), 14, 1);
    xxx_put16(f.data(), 16, 0x0800);
    f[18] = 6;
    f[19] = 4;
    xxx_put16(f.data(), 20, 2);
    memcpy(f.data() + 22, sender_mac, 6);
    memcpy(f.data() + 28, &sender_ip, 4);
    memcpy(f.data() + 38, &target_ip, 4);
    return f;
}

TEST(XarpMatch, ModeBitsLengthAndAddresses) {
    xarp_device dev{-1, 2, htonl(0x0A0A0A02u), {2, 0, 0, 0, 0, 2}};
    uint32_t peer = htonl(0x0A0A0A01u);
    const uint8_t pmac[6] = {2, 0, 0, 0, 0, 1}, proxy[6] = {2, 0, 0, 0, 0, 0x77};
    uint8_t mac[6];
    auto direct = arp_reply(peer, pmac, pmac, dev.ip);
    auto proxied = arp_reply(peer, pmac, proxy, dev.ip);
    EXPECT_EQ(xarp_matchReply(direct.data(), 60, &dev, peer, 2, mac), 1);
    EXPECT_EQ(memcmp(mac, pmac, 6), 0);
    EXPECT_EQ(xarp_matchReply(proxied.data(), 60, &dev, peer, 2, mac), 1);
    EXPECT_EQ(xarp_matchReply(proxied.data(), 60, &dev, peer, 4, mac), 0);
    EXPECT_EQ(xarp_matchReply(direct.data(), 60, &dev, peer, 6, mac), 1);
    EXPECT_EQ(xarp_matchReply(direct.data(), 41, &dev, peer, 2, mac), 0);  // cut frame
    EXPECT_EQ(xarp_matchReply(direct.data(), 60, &dev, htonl(0x0A0A0A09u), 2, mac), 0);
    auto other_target = arp_reply(peer, pmac, pmac, htonl(0x0A0A0A03u));
    EXPECT_EQ(xarp_matchReply(other_target.data(), 60, &dev, peer, 2, mac), 0);
    auto request = direct;
    xxx_put16(request.data(), 20, 1);
    EXPECT_EQ(xarp_matchReply(request.data(), 60, &dev, peer, 2, mac), 0);
}

TEST(XicmpMatch, HonoursIpHeaderLengthAndFrameLength) {
    xarp_device dev{-1, 2, htonl(0x0A0A0A02u), {2, 0, 0, 0, 0, 2}};
    uint32_t peer = htonl(0x0A0A0A01u);
    const uint8_t pmac[6] = {2, 0, 0, 0, 0, 1};
    auto reply = [&](int ihl_words, uint16_t seq) {
        std::vector<uint8_t> f(14 + ihl_words * 4 + 8 + 32, 0);
        memcpy(f.data(), dev.mac, 6);
        memcpy(f.data() + 6, pmac, 6);
        xxx_put16(f.data(), 12, 0x0800);
        uint8_t *ip = f.data() + 14;
        ip[0] = static_cast<uint8_t>(0x40 | ihl_words);
        ip[9] = 1;
        memcpy(ip + 12, &peer, 4);
        uint8_t *icmp = ip + ihl_words * 4;
        icmp[0] = 0;
        xxx_put16(icmp, 4, XICMP_IDENT);
        xxx_put16(icmp, 6, seq);
        return f;
    };
    auto plain = reply(5, 7), opts = reply(7, 7);
    EXPECT_EQ(xicmp_matchReply(plain.data(), static_cast<int>(plain.size()), &dev, peer, pmac, 7), 1);
    EXPECT_EQ(xicmp_matchReply(opts.data(), static_cast<int>(opts.size()), &dev, peer, pmac, 7), 1);
    EXPECT_EQ(xicmp_matchReply(plain.data(), static_cast<int>(plain.size()), &dev, peer, pmac, 8), 0);
    // the ICMP header must lie within the bytes received, after the options
    EXPECT_EQ(xicmp_matchReply(opts.data(), 14 + 28 + 7, &dev, peer, pmac, 7), 0);
    EXPECT_EQ(xicmp_matchReply(plain.data(), 14 + 20 + 7, &dev, peer, pmac, 7), 0);
    auto bad_ihl = reply(5, 7);
    bad_ihl[14] = 0x44;  // a header length below 20 bytes
    EXPECT_EQ(xicmp_matchReply(bad_ihl.data(), static_cast<int>(bad_ihl.size()), &dev, peer, pmac, 7), 0);
}

TEST(NetIf, BroadcastAndSockaddr) {
    struct Case { uint32_t ip, mask, want; } cases[] = {
        {0xC0A80107u, 0xFFFFFF00u, 0xC0A801FFu},
        {0x0A010203u, 0xFFFFFE00u, 0x0A0103FFu},
        {0x0A010203u, 0xFFFFFFFFu, 0x0A010203u},
        {0x0A010203u, 0u, 0xFFFFFFFFu},
    };
    for (auto c : cases) EXPECT_EQ(getbcastaddress(c.ip, c.mask), c.want) << std::hex << c.ip;
    sockaddr_in a;
    EXPECT_EQ(set_sockaddr(&a, 0x01020304u, 0x1234), &a);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_port, 0x1234);
    EXPECT_EQ(a.sin_addr.s_addr, 0x01020304u);
    EXPECT_EQ(enableemac(), 0);
}

TEST(NetIf, BadSelectorsAnswerBeforeAnySocket) {
    EXPECT_EQ(route(3, 1, 1), -1);
    EXPECT_EQ(routedelete(-1, 1, 1), -1);
    EXPECT_EQ(ifconfig(2, 1, 1, 0, nullptr), -1);
    EXPECT_EQ(setvlantag(2, 0, 1), -1);
    EXPECT_EQ(resetvlantag(5), -1);
    EXPECT_EQ(getarpentry(2, 1, nullptr), -1);
    uint8_t mac[6];
    EXPECT_EQ(getarpentry(0, 1, nullptr), -2);
    (void)mac;
    sockaddr_in a{};
    EXPECT_EQ(gethwaddress(0, &a, mac, 0, 100), -1);
    EXPECT_EQ(gethwaddress(0, &a, nullptr, 2, 100), -2);
    EXPECT_EQ(gethwaddress(0, &a, nullptr, 4, 100), -2);
}

}  // namespace
