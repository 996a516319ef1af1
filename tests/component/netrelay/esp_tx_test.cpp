// ESP on the transmit side: the DSP's stream to the far end enciphered
// into ESP over UDP, read back with libcrypto and by tshark; what is
// refused leaves not at all; NAT holds the stream back until the peer's
// port is known.
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/component/netrelay/esp_fixture.h"
#include "tests/support/board_files.h"
#include "tests/support/evp_peer.h"
#include "tests/support/tshark.h"

#include <asm/byteorder.h>
#include <linux/if_ether.h>

namespace relay_test {
namespace {

using tg_test::hex;
using tg_test::pattern;

constexpr unsigned kP = 5, kI = 1;
constexpr uint32_t kSsrc = 0x11223344;
// Three different 8-byte parts make this a three-key 3DES key, so mixing up the order of the parts
// would show in the deciphered text.
const Bytes kKey24 = hex("0123456789abcdef 23456789abcdef01 456789abcdef0123");

uint16_t be16_at(const Bytes &b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The datagram the relay would send in clear (its rebuilt header, the
// checksum cleared) with RFC 4303's trailer: padding 1, 2, ..., its
// length, next header 17.
Bytes esp_plaintext(uint16_t sport, uint16_t dport, const Bytes &payload, size_t block) {
    // The length field counts the 8 header bytes too: a payload of 172 gives 180, written as 00
    // b4. The last two zeros are the cleared checksum.
    Bytes p = {uint8_t(sport >> 8), uint8_t(sport), uint8_t(dport >> 8), uint8_t(dport),
               uint8_t((8 + payload.size()) >> 8), uint8_t(8 + payload.size()), 0, 0};
    p = tg_test::cat(p, payload);
    // Padding fills up to a whole block once the two trailer bytes are counted. For 180 bytes and
    // a block of 8, 182 % 8 is 6, so n is 2 and the result has 184 bytes; with a block of 16, n is
    // 10 and the result has 192. The outer remainder turns a full block of padding into none.
    size_t n = (block - (p.size() + 2) % block) % block;
    for (size_t i = 1; i <= n; ++i) p.push_back(uint8_t(i));
    p.push_back(uint8_t(n));
    p.push_back(17);
    return p;
}

class RelayEspTx : public RelayEsp {
protected:
    struct esp_sa *leg_sa() { return tx_sa(kFarIp, kFarPort); }
    // The DSP's RTP packet of body bytes behind its 12-byte header.
    int from_dsp_rtp(uint16_t seq, size_t body = 160) {
        return rx(from_dsp(kP, kI, false, rtp(kSsrc, seq, 160, body)));
    }
};

// The gateway's own case: 3DES to 10.0.0.2:5004 with SPI 0x1234.
TEST_F(RelayEspTx, AStreamLeavesEncipheredWithSequenceNumbersAndAFreshIvEach) {
    constexpr uint32_t kTo = tg_test::ip4(10, 0, 0, 2);
    ASSERT_EQ(0, tx_leg(kP, kI, false, kTo, 5004));
    ASSERT_EQ(0, setup(true, kP, kI, 2, 0x1234, kKey24, 0, kTo, 5004));
    std::vector<Bytes> payloads;
    for (uint16_t seq = 1; seq <= 3; ++seq) {
        payloads.push_back(rtp(kSsrc, seq, 160, 160));
        ASSERT_EQ(172u, payloads.back().size());
        rx(from_dsp(kP, kI, false, payloads.back()));
    }
    std::vector<Bytes> out = sent(eth0_);
    ASSERT_EQ(3u, out.size());
    Bytes last_block;
    for (size_t k = 0; k < out.size(); ++k) {
        SCOPED_TRACE(k);
        Frame f = parse(out[k]);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(17, f.protocol);
        // The 28 bytes are the outer UDP header (8), SPI and sequence number (8), the IV (8),
        // padding (2), and pad length with next header (2). The 208 therefore split into 8 + 8 + 8
        // + 184 of ciphertext.
        EXPECT_EQ(20u + 208u, f.tot_len) << "the 180-byte datagram grew by 28";
        EXPECT_TRUE(f.ip_sum_ok);
        EXPECT_EQ(own_ip_, f.saddr);
        EXPECT_EQ(kTo, f.daddr);
        EXPECT_EQ(own_port(kP, kI, false), f.sport);
        EXPECT_EQ(5004, f.dport);
        EXPECT_EQ(208, f.ulen);
        EXPECT_EQ(0, f.usum);
        EspPayload e = esp_payload(f.payload, 8);
        EXPECT_EQ(0x1234u, e.spi);
        // The first packet carries number 1, not 0, while k counts from 0.
        EXPECT_EQ(k + 1, e.seq);
        ASSERT_EQ(184u, e.ciphertext.size());
        // Deciphering with libcrypto and the IV taken from the packet checks the relay's cipher
        // against a second implementation. The whole plaintext is compared, trailer included, so
        // wrong padding fails here as well.
        EXPECT_EQ(esp_plaintext(own_port(kP, kI, false), 5004, payloads[k], 8),
                  tg_test::evp_cipher("DES-EDE3-CBC", false, kKey24, e.iv, e.ciphertext));
        if (k) {
            EXPECT_NE(last_block, e.iv) << "an IV nobody could have predicted from the packet before";
        }
        // The last 8 bytes are the final 3DES block. Reusing it as the next IV would still
        // decipher correctly, so only this comparison notices such chaining.
        last_block.assign(e.ciphertext.end() - 8, e.ciphertext.end());
    }
    struct esp_sa *sa = tx_sa(kTo, 5004);
    EXPECT_EQ(3u, sa->packets);
    // On the transmit side seq holds the number the next packet will get, hence 4 after three
    // packets.
    EXPECT_EQ(4u, sa->seq);
}

// What leaves comes back: a receive association on the same address
// restores the 180-byte datagram exactly, its UDP checksum 0.
TEST_F(RelayEspTx, TheReceiveSideRestoresTheDatagramInPlace) {
    constexpr uint32_t kTo = tg_test::ip4(10, 0, 0, 2);
    ASSERT_EQ(0, tx_leg(kP, kI, false, kTo, 5004));
    ASSERT_EQ(0, add_sa(ESP_FLAG_TX | ESP_FLAG_UDPENCAP, kTo, 5004, 0x1234, kAlg3Des, kKey24));
    // Both associations have the same address, port and SPI; ESP_FLAG_TX alone tells them apart,
    // and tx_sa and rx_sa each find their own.
    ASSERT_EQ(0, add_sa(ESP_FLAG_UDPENCAP, kTo, 5004, 0x1234, kAlg3Des, kKey24));
    const Bytes payload = rtp(kSsrc, 1, 160, 160);
    from_dsp_rtp(1);
    std::vector<Bytes> out = sent(eth0_);
    ASSERT_EQ(1u, out.size());
    // Cuts off the 14-byte Ethernet header, as udpencap_in_process() is handed a packet that
    // starts at its IP header.
    const Bytes ip(out[0].begin() + 14, out[0].end());
    struct sk_buff *skb = alloc_skb(unsigned(ip.size()), GFP_ATOMIC);
    memcpy(skb_put(skb, unsigned(ip.size())), ip.data(), ip.size());
    // skb_put() only extends the data; the network header pointer has to be set by hand to where
    // the IP header lies.
    skb->nh.raw = skb->data;
    ASSERT_EQ(0, udpencap_in_process(skb));
    // The packet shrinks from 228 to 200 bytes, 20 of IP header and 180 of datagram. It is changed
    // in place and still belongs to the test, which copies the bytes out before freeing it.
    ASSERT_EQ(200u, skb->len);
    Bytes back(skb->data, skb->data + skb->len);
    kfree_skb(skb);
    EXPECT_EQ(200, be16_at(back, 2)) << "the IP header plus 180";
    EXPECT_EQ(0, tg_test::inet_checksum(back.data(), 20));
    EXPECT_EQ(17, back[9]);
    Bytes inner = esp_plaintext(own_port(kP, kI, false), 5004, payload, 8);
    // The plaintext is 184 bytes long; cutting it to 180 takes off two bytes of padding, the pad
    // length and the next header, which the receive side must have removed.
    inner.resize(180);
    EXPECT_EQ(inner, Bytes(back.begin() + 20, back.end())) << "ports, length, checksum 0, the RTP packet";
    EXPECT_EQ(1u, rx_sa(kTo, 5004)->packets);
    // On the receive side seq is the number just accepted, unlike the transmit side, where it is
    // the next one to use.
    EXPECT_EQ(1u, rx_sa(kTo, 5004)->seq);
}

// tshark, given the keys, takes every cipher apart: SPI, sequence number,
// padding, next header and the datagram inside.
TEST_F(RelayEspTx, TsharkDecipheresEveryCipherItIsGivenTheKeyOf) {
    struct Cipher {
        uint32_t alg;
        Bytes key;
        const char *uat;       // tshark's name of the cipher
        // For 3DES tshark is given 24 bytes in each case, so the two-key form is written out with
        // its first 8 bytes repeated at the end.
        Bytes uat_key;         // as tshark takes it
        size_t block;
    } ciphers[] = {
        {kAlgDes, hex("0123456789abcdef"), "DES-CBC [RFC2405]", hex("0123456789abcdef"), 8},
        {kAlg3Des, hex("0123456789abcdef fedcba9876543210"), "TripleDES-CBC [RFC2451]",
         hex("0123456789abcdef fedcba9876543210 0123456789abcdef"), 8},
        {kAlg3Des, kKey24, "TripleDES-CBC [RFC2451]", kKey24, 8},
        {kAlgAes, pattern(16, 0x10), "AES-CBC [RFC3602]", pattern(16, 0x10), 16},
        {kAlgAes, pattern(24, 0x20), "AES-CBC [RFC3602]", pattern(24, 0x20), 16},
        {kAlgAes, pattern(32, 0x30), "AES-CBC [RFC3602]", pattern(32, 0x30), 16},
    };
    std::string uat;
    std::vector<std::string> args;
    // Filled in sending order, two datagrams for each cipher, so entry i belongs to ciphers[i / 2]
    // and lines up with line i of tshark's output.
    std::vector<Bytes> inner;
    for (unsigned c = 0; c < std::size(ciphers); ++c) {
        const Cipher &k = ciphers[c];
        const uint16_t to = uint16_t(6000 + 2 * c);
        const uint32_t spi = 0x5000 + c;
        ASSERT_EQ(0, tx_leg(c, 0, false, kFarIp, to));
        ASSERT_EQ(0, add_sa(ESP_FLAG_TX | ESP_FLAG_UDPENCAP, kFarIp, to, spi, k.alg, k.key));
        // The second packet shows the sequence number rising. The body grows by a byte per cipher
        // to vary the padding: the first has a 170-byte datagram and 4 bytes of padding, the fifth
        // 174 bytes and none, the sixth 175 bytes and 15.
        for (uint16_t seq = 1; seq <= 2; ++seq) {
            // the datagram inside has the same ports, so tshark takes it for
            // ESP as well: its RTP header, as SPI, is one of its own
            Bytes payload = rtp(kSsrc, uint16_t(10 * c + seq), 160, 150 + c);
            ASSERT_EQ(KF_RX_DROPPED, rx(from_dsp(c, 0, false, payload)));
            Bytes dgram = esp_plaintext(own_port(c, 0, false), to, payload, k.block);
            inner.push_back(Bytes(dgram.begin(), dgram.begin() + long(8 + payload.size())));
        }
        char spi_text[16];
        snprintf(spi_text, sizeof spi_text, "0x%08x", spi);
        uat += "\"IPv4\",\"" + tg_test::ip_text(own_ip_) + "\",\"" + tg_test::ip_text(kFarIp) + "\",\"" + spi_text +
               "\",\"" + k.uat + "\",\"0x" + tg_test::to_hex(k.uat_key) + "\",\"NULL\",\"\"\n";
        // These ports aren't ones tshark links with ESP over UDP, so each has to be declared on
        // the command line.
        args.insert(args.end(), {"-d", "udp.port==" + std::to_string(to) + ",udpencap"});
    }
    ASSERT_EQ(2 * std::size(ciphers), sent(eth0_).size());
    // the facade has written the capture; tshark gets a configuration of its own
    const std::filesystem::path config = tg_test::HostPath("/wireshark");
    std::filesystem::create_directories(config);
    // The stream is a temporary and closes at the end of this statement, so the key table is
    // complete on disk before tshark starts.
    std::ofstream(config / "esp_sa") << uat;
    std::vector<std::string> cmd = {"/usr/bin/env", "WIRESHARK_CONFIG_DIR=" + config.string(), "tshark", "-n", "-r",
                                    "eth0.pcap"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    // occurrence=f keeps the first value of each field. The inner datagram is dissected as ESP
    // too, and its values would otherwise be added to the outer ones.
    cmd.insert(cmd.end(), {"-o", "esp.enable_encryption_decode:TRUE", "-E", "occurrence=f", "-T", "fields", "-e",
                           "esp.spi", "-e", "esp.sequence", "-e", "esp.pad", "-e", "esp.pad_len", "-e", "esp.protocol",
                           "-e", "esp.contained_data", "-e", "esp.sequence-analysis.wrong-sequence-number"});
    std::string text;
    ASSERT_TRUE(tg_test::run_tool(cmd, &text)) << "tshark (package tshark) could not read eth0.pcap";
    std::vector<std::string> lines = tg_test::text_lines(text);
    ASSERT_EQ(2 * std::size(ciphers), lines.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Cipher &k = ciphers[i / 2];
        size_t n = (k.block - (inner[i].size() + 2) % k.block) % k.block;
        char want[64];
        snprintf(want, sizeof want, "0x%08x\t%zu\t", unsigned(0x5000 + i / 2), i % 2 + 1);
        std::string pad;
        for (size_t b = 1; b <= n; ++b) pad += tg_test::to_hex({uint8_t(b)});
        // For the first packet the padding reads 01020304 and its length 4. The tab at the end
        // stands before an empty last field: tshark reports no wrong sequence number.
        std::string line =
            std::string(want) + pad + "\t" + std::to_string(n) + "\t0x11\t" + tg_test::to_hex(inner[i]) + "\t";
        EXPECT_EQ(line, lines[i]);
    }
}

// What is refused under a transmit association never leaves in clear:
// the copy is dropped and counted, the engine not asked where the size
// already says no.
TEST_F(RelayEspTx, WhatCannotBeEncipheredLeavesNotAtAll) {
    struct Case {
        const char *name;
        uint32_t alg;
        Bytes key;
        uint32_t flags;
        // Only copies handed straight to if_fwd_xmit have an answer to check. The loop expects 0
        // from each row marked as sent, so a relayed row, which returns 1, can be used for
        // refusals only.
        std::function<int()> send;  // if_fwd_xmit's answer, or 1 where the relay sent
        bool sent;
        uint32_t e_etc, e_hcr;
        int passes;
    };
    // The payload is 8 bytes short of the size in the case's name, because the UDP header counts:
    // copy(168, 28) is the 176-byte datagram. The inner lambda captures by value, since payload
    // and room are gone by the time send is called.
    auto copy = [this](size_t payload, unsigned room) {
        return [=, this] {
            Bytes ip = tg_test::udp4(own_ip_, kFarIp, own_port(kP, kI, false), kFarPort, pattern(payload, 3));
            return if_fwd_xmit(copy_with_room(eth0_, ip, room), nullptr, nullptr);
        };
    };
    auto relayed = [](std::function<void()> f) {
        return [f] {
            f();
            return 1;
        };
    };
    const uint32_t kUdpEncap = ESP_FLAG_TX | ESP_FLAG_UDPENCAP;
    const Bytes k16 = pattern(16, 0x70);
    // The fixed 18 are the outer UDP header, SPI, sequence number and two trailer bytes. For 176
    // bytes under 3DES the padding is 6, so 18 + 8 + 6 = 32 of room is just enough and 28 is
    // refused. The engine's limit is tried from both sides: 2046 + 2 is exactly 2048 and passes,
    // while 2047 + 2 is padded to 2056 and is refused.
    std::vector<Case> cases = {
        // a datagram of L bytes grows by 18 + IV + padding (3DES: 176 by 32,
        // 178 by 30; AES: 180 by 44, 182 by 42)
        {"3DES, 176 bytes, 28 of room", kAlg3Des, kKey24, kUdpEncap, copy(168, 28), false, 1, 0, 0},
        {"3DES, 176 bytes, 32 of room", kAlg3Des, kKey24, kUdpEncap, copy(168, 32), true, 0, 0, 1},
        {"3DES, 178 bytes, 30 of room", kAlg3Des, kKey24, kUdpEncap, copy(170, 30), true, 0, 0, 1},
        {"AES, 180 bytes, 40 of room", kAlgAes, k16, kUdpEncap, copy(172, 40), false, 1, 0, 0},
        {"AES, 180 bytes, 44 of room", kAlgAes, k16, kUdpEncap, copy(172, 44), true, 0, 0, 1},
        {"AES, 182 bytes, 30 of room", kAlgAes, k16, kUdpEncap, copy(174, 30), false, 1, 0, 0},
        {"2046 bytes: 2048 to encipher", kAlg3Des, kKey24, kUdpEncap, copy(2038, 62), true, 0, 0, 1},
        {"2047 bytes from lo: 2056 to encipher", kAlg3Des, kKey24, kUdpEncap, relayed([this] {
             Bytes f = from_dsp(kP, kI, false, pattern(2039, 5));
             // Clears the destination address, as the loopback device has an all-zero MAC address.
             memset(&f[0], 0, 6);
             kf_net_rx(lo_, f.data(), f.size());
         }),
         false, 1, 0, 0},
        {"the first fragment of a 3000-byte datagram", kAlg3Des, kKey24, kUdpEncap, relayed([this] {
             // The body leaves room for 28 bytes of IP and UDP header and 12 of RTP, which makes
             // the datagram 3000 bytes long.
             Bytes dgram = tg_test::udp4(own_ip_, kRelayIp, kDspRtpPort, dsp_port(kP, kI, false),
                                         rtp(kSsrc, 9, 160, 3000 - 28 - 12), 0x5151);
             for (const Bytes &f : tg_test::ip_fragments(dgram, 1480))
                 rx(tg_test::ether(kRelayMac, kDspMac, 0x0800, f));
         }),
         false, 1, 0, 0},
        {"an engine failure", kAlg3Des, kKey24, kUdpEncap, relayed([this] {
             // The failure is armed just before the packet. The pass is still counted, so this row
             // expects one pass and one e_hcr, but no packet.
             crypto_.fail_next_pass();
             from_dsp_rtp(1);
         }),
         false, 0, 1, 1},
        {"an association without UDP encapsulation", kAlg3Des, kKey24, ESP_FLAG_TX,
         relayed([this] { from_dsp_rtp(1); }), false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts on a freshly opened relay, which is what lets the checks below expect
        // absolute values, such as one packet or a sequence number still at 1.
        reopen();
        program();
        ASSERT_EQ(0, tx_leg(kP, kI, false));
        ASSERT_EQ(0, add_sa(c.flags, kFarIp, kFarPort, 0x77, c.alg, c.key));
        clear_logs();
        int before = passes();
        int rc = c.send();
        std::vector<Bytes> out = sent(eth0_);
        struct esp_sa *sa = leg_sa();
        if (c.sent) {
            EXPECT_EQ(0, rc);
            ASSERT_EQ(1u, out.size());
            // The IV is as long as the cipher's block, 16 bytes for AES and 8 for 3DES; a wrong
            // length would shift the ciphertext.
            EspPayload e = esp_payload(parse(out[0]).payload, c.alg == kAlgAes ? 16 : 8);
            EXPECT_EQ(0x77u, e.spi);
            EXPECT_EQ(1u, sa->packets);
        } else {
            if (rc != 1) {
                EXPECT_EQ(-1, rc);
            }
            EXPECT_EQ(0u, out.size()) << "nothing in clear";
            EXPECT_EQ(0u, sa->packets);
            // A refusal leaves the number for the next packet, and this holds after an engine
            // failure too, so the peer sees no gap.
            EXPECT_EQ(1u, sa->seq) << "no sequence number spent";
        }
        // The association without UDP encapsulation moves neither counter and uses no pass; that
        // nothing left is its only visible effect.
        EXPECT_EQ(c.e_etc, sa->e_etc);
        EXPECT_EQ(c.e_hcr, sa->e_hcr);
        EXPECT_EQ(c.passes, passes() - before);
    }
}

// A stream to a peer behind NAT: held back (dropped) until the peer's
// first protected packet is accepted, then sent to the port it came from.
TEST_F(RelayEspTx, NatHoldsTheStreamUntilThePeersPortIsKnown) {
    constexpr uint16_t kNatPort = 41234;
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    // The receive association has SPI 0x2001 and the transmit one 0x2002, so a packet sealed with
    // the wrong one can be told apart below.
    ASSERT_EQ(0, setup(false, kP, kI, 2, 0x2001, kKey24, ESP_FLAG_NAT));
    ASSERT_EQ(0, setup(true, kP, kI, 2, 0x2002, kKey24, ESP_FLAG_NAT));
    struct if_node *n = if_node_by_second(head_at(kRelayIp, dsp_port(kP, kI, false)), kFarIp, kFarPort);
    from_dsp_rtp(1);
    from_dsp_rtp(2);
    EXPECT_EQ(0u, sent(eth0_).size()) << "nothing in clear meanwhile";
    // Packets held back aren't queued: each counts as a failure of the node, and neither is sent
    // later.
    EXPECT_EQ(2u, n->failed);

    // the peer's packet, sealed by libcrypto
    auto sealed = [&](uint32_t spi, uint32_t seq) {
        // Inside, the peer still uses its own port kFarPort; only the outer header below carries
        // kNatPort, as a NAT that sees just the outer datagram would leave it.
        Bytes inner = esp_plaintext(kFarPort, own_port(kP, kI, false), rtp(0x99, uint16_t(seq)), 8);
        Bytes iv = pattern(8, uint8_t(seq));
        // SPI and sequence number go in big-endian. Only the last byte of the number is filled, so
        // seq has to stay below 256.
        Bytes esp = {uint8_t(spi >> 24), uint8_t(spi >> 16), uint8_t(spi >> 8), uint8_t(spi), 0, 0, 0, uint8_t(seq)};
        esp = tg_test::cat(tg_test::cat(esp, iv), tg_test::evp_cipher("DES-EDE3-CBC", true, kKey24, iv, inner));
        return tg_test::ether(kEth0Mac, kPeerMac, 0x0800,
                              tg_test::udp4(kFarIp, own_ip_, kNatPort, own_port(kP, kI, false), esp));
    };
    // 0x2002 belongs to the transmit association, so the packet is refused on the receive side and
    // its source port isn't learned; the next packet from the DSP is still held.
    EXPECT_EQ(KF_RX_DROPPED, rx(sealed(0x2002, 1))) << "another SPI teaches nothing";
    from_dsp_rtp(3);
    EXPECT_EQ(0u, sent(eth0_).size());
    rx(sealed(0x2001, 1));
    // From here on this variable hides the fixture's rx() method, so the last direct call to it
    // has to come before this line.
    struct esp_sa *rx = rx_sa(own_ip_, own_port(kP, kI, false));
    EXPECT_EQ(1u, rx->packets);
    // After the first accepted packet, remote holds the outer source, here port 41234, and remote2
    // keeps the port the stream was set up with.
    EXPECT_EQ(kFarIp, rx->remote.ip);
    EXPECT_EQ(kNatPort, rx->remote.port);
    EXPECT_EQ(0u, rx->remote2.ip);
    EXPECT_EQ(kFarPort, rx->remote2.port);

    from_dsp_rtp(4);
    std::vector<Bytes> out = sent(eth0_);
    ASSERT_EQ(1u, out.size());
    Frame f = parse(out[0]);
    EXPECT_EQ(kFarIp, f.daddr);
    EXPECT_EQ(kNatPort, f.dport);
    EspPayload e = esp_payload(f.payload, 8);
    EXPECT_EQ(0x2002u, e.spi);
    // The three packets dropped while the port was unknown spent no sequence numbers, so the first
    // to leave is number 1.
    EXPECT_EQ(1u, e.seq);
    Bytes plain = tg_test::evp_cipher("DES-EDE3-CBC", false, kKey24, e.iv, e.ciphertext);
    ASSERT_GE(plain.size(), 8u);
    EXPECT_EQ(kFarPort, be16_at(plain, 2)) << "inside, the stream's own port";
    // The association is still found under kFarPort, although its remote port is now the learned
    // one.
    EXPECT_EQ(kNatPort, leg_sa()->remote.port);
}

}  // namespace
}  // namespace relay_test
