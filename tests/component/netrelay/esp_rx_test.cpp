// ESP on the receive side, against an independent sender: esp_frames.py
// (python3-cryptography and scapy) writes ESP-over-UDP frames from the far
// end with the datagrams they carry; each goes in on eth0 (or lo), and
// what the relay hands the DSP on eth1, and what it counts, is compared.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tests/component/netrelay/esp_fixture.h"
#include "tests/support/board_files.h"
#include "tests/support/tshark.h"

#include <net/ip.h>

namespace relay_test {
namespace {

using tg_test::hex;
using tg_test::pattern;

// The field order is shared by the braces in cases() and by the values the test copies out of
// esp_sa. None of them names its fields, so a new counter has to go in at the same position in all
// three places.
struct Counts {
    uint32_t packets, e_etc, e_spi, e_rp, e_win, e_udp, e_hcr;
};

struct Case {
    const char *name;
    const char *cipher;     // as the script names it
    uint32_t alg;
    Bytes key;
    uint32_t spi;           // the frames'; the association's is 0x4000 + the case's port
    // Sequence numbers are separated by semicolons, one for each datagram the script sends;
    // "5;6;6" means three datagrams, the last repeating the number before it.
    const char *seqs;
    const char *tweak;
    size_t delivered;       // copies to the DSP
    Counts counts;
    // A count of 0 shows that the datagram was refused before the engine was asked, as for a short
    // frame or a wrong SPI. A refusal that depends on deciphered bytes (pad_255, next_header_4)
    // costs 1.
    int passes;             // cipher passes the engine made
    bool engine_fails = false;
    bool on_lo = false;
};

const Bytes kDes = hex("133457799bbcdff1"), k3Des2 = hex("0123456789abcdef fedcba9876543210"),
            k3Des3 = hex("0123456789abcdef 23456789abcdef01 456789abcdef0123");

// A replay or a number behind the window is counted but still delivered: "replayed" expects 3
// copies with e_rp 1. The window is 64 wide: after 70, number 7 is 63 behind and passes unmarked,
// while 6 is 64 behind and raises e_win.
std::vector<Case> cases() {
    return {
        {"des", "des", kAlgDes, kDes, 0, "1;2;3", "none", 3, {3, 0, 0, 0, 0, 0, 0}, 3},
        {"3des_two_keys", "3des", kAlg3Des, k3Des2, 0, "1;2", "none", 2, {2, 0, 0, 0, 0, 0, 0}, 2},
        {"3des_three_keys", "3des", kAlg3Des, k3Des3, 0, "1;2", "none", 2, {2, 0, 0, 0, 0, 0, 0}, 2},
        {"aes128", "aes", kAlgAes, pattern(16, 0x10), 0, "1;2", "none", 2, {2, 0, 0, 0, 0, 0, 0}, 2},
        {"aes192", "aes", kAlgAes, pattern(24, 0x20), 0, "1;2", "none", 2, {2, 0, 0, 0, 0, 0, 0}, 2},
        {"aes256", "aes", kAlgAes, pattern(32, 0x30), 0, "1;2", "none", 2, {2, 0, 0, 0, 0, 0, 0}, 2},
        {"22_bytes", "des", kAlgDes, kDes, 0, "1", "d22", 0, {0, 1, 0, 0, 0, 0, 0}, 0},
        {"26_bytes", "des", kAlgDes, kDes, 0, "1", "d26", 0, {0, 1, 0, 0, 0, 0, 0}, 0},
        {"another_spi", "des", kAlgDes, kDes, 0x4242, "1", "none", 0, {0, 0, 1, 0, 0, 0, 0}, 0},
        {"replayed", "3des", kAlg3Des, k3Des3, 0, "5;6;6", "none", 3, {3, 0, 0, 1, 0, 0, 0}, 3},
        {"64_behind", "3des", kAlg3Des, k3Des3, 0, "70;6", "none", 2, {2, 0, 0, 0, 1, 0, 0}, 2},
        {"63_behind", "3des", kAlg3Des, k3Des3, 0, "70;7", "none", 2, {2, 0, 0, 0, 0, 0, 0}, 2},
        {"next_header_4", "aes", kAlgAes, pattern(16, 0x10), 0, "1", "nh4", 0, {0, 0, 0, 0, 0, 1, 0}, 1},
        {"engine_error", "des", kAlgDes, kDes, 0, "1", "none", 0, {0, 0, 0, 0, 0, 0, 1}, 1, true},
        // what the lengths inside may not do
        {"28_bytes", "des", kAlgDes, kDes, 0, "1", "d28", 0, {0, 1, 0, 0, 0, 0, 0}, 0},
        {"pad_255", "des", kAlgDes, kDes, 0, "1", "pad255", 0, {0, 1, 0, 0, 0, 0, 0}, 1},
        {"inner_length_plus_one", "aes", kAlgAes, pattern(16, 0x10), 0, "1", "ulen1", 0, {0, 1, 0, 0, 0, 0, 0}, 1},
        {"above_2048", "des", kAlgDes, kDes, 0, "1", "big", 0, {0, 1, 0, 0, 0, 0, 0}, 0, false, true},
        {"fragments", "3des", kAlg3Des, k3Des3, 0, "1", "frag", 0, {0, 1, 0, 0, 0, 0, 0}, 0},
    };
}

class RelayEspRx : public RelayEsp {
protected:
    // Port p of case number c.
    static unsigned port_of(size_t c) { return unsigned(c); }
    // Each case gets a port of its own, which keeps the associations and heads of earlier cases
    // out of its counters, as the fixture isn't reopened between cases.
    static uint16_t dport(size_t c) { return own_port(port_of(c), 0, false); }

    // The frames of every case, by Debian's python3 (python3-cryptography,
    // python3-scapy); nothing of it lands outside the board root.
    bool write_frames(const std::vector<Case> &cs) {
        std::vector<std::string> argv = {"/usr/bin/env", "HOME=.", "PYTHONDONTWRITEBYTECODE=1", "/usr/bin/python3",
                                         std::string(TG_NETRELAY_TEST_DIR) + "/esp_frames.py", ".",
                                         "eth0=" + tg_test::mac_text(kEth0Mac), "peer=" + tg_test::mac_text(kPeerMac),
                                         "far=" + tg_test::ip_text(kFarIp), "own=" + tg_test::ip_text(own_ip_),
                                         "far_port=" + std::to_string(kFarPort)};
        for (size_t c = 0; c < cs.size(); ++c) {
            char spi[16];
            // A case with spi 0 gets the SPI its association will have; another_spi sends 0x4242
            // instead, so the port matches and the SPI doesn't.
            snprintf(spi, sizeof spi, "%x", cs[c].spi ? cs[c].spi : 0x4000u + dport(c));
            // The fields are joined by commas, which is why the sequence numbers inside a field
            // are separated by semicolons.
            argv.push_back(std::string("case=") + cs[c].name + "," + cs[c].cipher + "," + tg_test::to_hex(cs[c].key) +
                           "," + spi + "," + std::to_string(dport(c)) + "," + cs[c].seqs + "," + cs[c].tweak);
        }
        std::string out;
        return tg_test::run_tool(argv, &out);
    }
    // The inner datagrams of a case, as the script wrote them.
    static std::vector<Bytes> inner(const char *name) {
        // The file is a run of records, each a two-byte big-endian length followed by that many
        // bytes. The bytes 00 b4 announce a datagram of 180 bytes, and the next record starts 182
        // bytes further on.
        Bytes all = tg_test::ReadBoardFile((std::string(name) + ".inner").c_str());
        std::vector<Bytes> out;
        for (size_t at = 0; at + 2 <= all.size();) {
            size_t n = size_t(all[at] << 8 | all[at + 1]);
            out.emplace_back(all.begin() + long(at + 2), all.begin() + long(at + 2 + n));
            at += 2 + n;
        }
        return out;
    }
};

TEST_F(RelayEspRx, FramesOfAnIndependentSenderAreDecipheredCountedOrRefused) {
    const std::vector<Case> cs = cases();
    // The script runs once for the whole table, before the loop, and leaves a .pcap and an .inner
    // file for each case.
    ASSERT_TRUE(write_frames(cs)) << "/usr/bin/python3 with python3-cryptography and python3-scapy could not write "
                                     "the frames";
    for (size_t c = 0; c < cs.size(); ++c) {
        const Case &k = cs[c];
        SCOPED_TRACE(k.name);
        ASSERT_EQ(0, rx_leg(port_of(c), 0, false));
        ASSERT_EQ(0, add_sa(ESP_FLAG_UDPENCAP, own_ip_, dport(c), 0x4000u + dport(c), k.alg, k.key));
        std::vector<Bytes> frames = tg_test::read_pcap(std::string(k.name) + ".pcap");
        std::vector<Bytes> dgrams = inner(k.name);
        ASSERT_FALSE(frames.empty());
        clear_logs();
        // Taken after the leg and the association are set up, so that the difference at the end
        // covers just this case's frames.
        int before = passes();
        if (k.engine_fails) crypto_.fail_next_pass();
        for (const Bytes &f : frames) kf_net_rx(k.on_lo ? lo_ : eth0_, f.data(), f.size());

        std::vector<Bytes> out = sent(eth1_);
        // This has to stop the case on a mismatch, because the loop below uses the same index for
        // the copies and for the script's datagrams.
        ASSERT_EQ(k.delivered, out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            Frame f = parse(out[i]);
            EXPECT_TRUE(f.udp_sum_ok) << "the copy to the DSP is a plain datagram";
            // The first 8 bytes of the script's datagram are its UDP header. They are skipped
            // because the copy to the DSP has a header of its own; only the payload must be the
            // same.
            EXPECT_EQ(Bytes(dgrams[i].begin() + 8, dgrams[i].end()), f.payload) << "datagram " << i;
        }
        EXPECT_EQ(0u, delivered().size()) << "nothing reaches the local stack";
        const struct esp_sa *sa = rx_sa(own_ip_, dport(c));
        Counts got = {sa->packets, sa->e_etc, sa->e_spi, sa->e_rp, sa->e_win, sa->e_udp, sa->e_hcr};
        EXPECT_EQ(k.counts.packets, got.packets);
        EXPECT_EQ(k.counts.e_etc, got.e_etc);
        EXPECT_EQ(k.counts.e_spi, got.e_spi);
        EXPECT_EQ(k.counts.e_rp, got.e_rp);
        EXPECT_EQ(k.counts.e_win, got.e_win);
        EXPECT_EQ(k.counts.e_udp, got.e_udp);
        EXPECT_EQ(k.counts.e_hcr, got.e_hcr);
        EXPECT_EQ(k.passes, passes() - before);
        // a refused datagram is dropped as a crypto drop of its head
        uint32_t datagrams = uint32_t(std::count(k.seqs, k.seqs + strlen(k.seqs), ';') + 1);
        // The head counts datagrams and not frames: "fragments" has one sequence number, so rx and
        // drop are both 1 however many frames carried it. In "replayed" 3 - 3 gives no drop,
        // although e_rp is 1.
        const struct if_head *hd = head_at(own_ip_, dport(c));
        EXPECT_EQ(datagrams - k.delivered, hd->stat.drop);
        EXPECT_EQ(datagrams - k.delivered, hd->stat.drop_crypto);
        EXPECT_EQ(datagrams, hd->stat.rx);
    }
    // Moves the clock past the reassembly timeout, so that fragment queues still waiting are due
    // before the test ends.
    kf_jiffies_advance(IP_FRAG_TIME + 1);
}

}  // namespace
}  // namespace relay_test
