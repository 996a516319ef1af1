// The one-packet capture: armed by writing relay_dump, taken at the
// packet path's four points, shown by reading it.  Each capture is
// compared with its frame (as injected, or as eth0 sent it), and tshark
// decodes its hex (through text2pcap) to the same IP and UDP fields.
#include <sys/mman.h>

#include <atomic>
#include <thread>

#include "tests/component/netrelay/srtp_fixture.h"
#include "tests/support/tshark.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 6;
constexpr long kSec = 1800000000, kUsec = 123456, kDiff = 3600;
constexpr uint32_t kOther = tg_test::ip4(203, 0, 113, 9);

// relay_dump's text taken apart: the line before "packet:", the bytes after.
struct Dump {
    bool taken = false;
    std::string header;
    Bytes bytes;
};
Dump parse_dump(const std::string &text) {
    Dump d;
    size_t end = text.find("\n\r"), at = text.find("packet:");
    if (end == std::string::npos || at != end + 2) return d;
    d.taken = true;
    d.header = text.substr(0, end);
    std::string hex = text.substr(at + 7);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) d.bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(0u, hex.size() % 2);
    return d;
}

std::vector<std::string> ip_udp_fields(const std::vector<Bytes> &frames) {
    static int n = 0;
    std::string path = "capture" + std::to_string(n++) + ".pcap", out;
    EXPECT_TRUE(tg_test::text2pcap(frames, path)) << "text2pcap (wireshark-common) could not write " << path;
    EXPECT_TRUE(tg_test::tshark(path,
                                {"-o", "ip.check_checksum:TRUE", "-T", "fields", "-e", "ip.src", "-e", "ip.dst", "-e",
                                 "ip.len", "-e", "ip.id", "-e", "ip.checksum.status", "-e", "udp.srcport", "-e",
                                 "udp.dstport", "-e", "udp.length"},
                                &out));
    return tg_test::text_lines(out);
}

class RelayCapture : public RelaySrtp {
protected:
    void SetUp() override {
        RelaySrtp::SetUp();
        kf_tod_set(kSec, kUsec);
        kf_set_soc_diff_time(kDiff);
        ASSERT_EQ(0, rx_leg(kP, 0, false));
        ASSERT_EQ(0, tx_leg(kP, 0, false));
    }
    int arm(uint32_t ip, uint16_t port, bool src, bool tx, bool crypto) {
        char req[100];
        snprintf(req, sizeof req, "ip=%x port=%d %s dir=%s %s", ip, port, src ? "src" : "dest", tx ? "tx" : "rx",
                 crypto ? "crypto" : "no");
        return proc_write("relay_dump", req);
    }
    std::string header(uint32_t ip, uint16_t port, bool src, bool tx, bool crypto) const {
        return "ip=" + tg_test::ip_text(ip) + " port=" + std::to_string(port) + (src ? " src" : " dest") + (tx ? " tx" : " rx") +
               (crypto ? " crypto" : " no") + " dev_len= 14 time= " + std::to_string(kSec + kDiff) + "l " +
               std::to_string(kUsec) + "l";
    }
};

struct Case {
    bool tx, src, crypto, refuse;
    int addr;   // 0: address 0, 1: the packet's, 2: another
};

TEST_F(RelayCapture, EachPointTakesOnlyWhatMatchesItsSideAddressAndCrypto) {
    // the DSP's packet as eth0 sends it without a transmit session
    rx(from_dsp(kP, 0, false, rtp(6, 8)));
    const std::vector<Bytes> plain = sent(eth0_);
    ASSERT_EQ(1u, plain.size());
    std::vector<Case> cases;
    for (bool tx : {false, true})
        for (bool src : {false, true})
            for (bool crypto : {false, true})
                for (bool refuse : {false, true})
                    for (int addr : {0, 1, 2}) cases.push_back({tx, src, crypto, refuse, addr});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tx ? "tx " : "rx ") << (c.src ? "src " : "dest ")
                                        << (c.crypto ? "crypto " : "no ") << (c.refuse ? "refusing " : "")
                                        << "address " << c.addr);
        // no session, so the transforms pass, or the one of the capture's
        // side refuses (rx: a session whose tag fails on the plain far
        // packet) or is applied (tx: a session protects the DSP's packet)
        ASSERT_EQ(0, clear(0, 0, 0));
        ASSERT_EQ(0, clear(SRTP_FLAG_TX, 0, 0));
        if (!c.tx && c.refuse) {
            ASSERT_EQ(0, add(0, own_ip_, own_port(kP, 0, false)));
        }
        if (c.tx && !c.refuse) {
            ASSERT_EQ(0, add(SRTP_FLAG_TX, kFarIp, kFarPort));
        }
        clear_logs();
        ASSERT_EQ(4, proc_write("relay_dump", "stop"));
        // the packet's own side: rx, the far end's packet to the own port;
        // tx, the DSP's packet relayed from the own port to the far end
        uint32_t own = own_ip_, far = kFarIp;
        uint32_t exact = c.tx ? (c.src ? own : far) : (c.src ? far : own);
        uint16_t port = c.tx ? (c.src ? own_port(kP, 0, false) : kFarPort) : (c.src ? kFarPort : own_port(kP, 0, false));
        uint32_t ip = c.addr == 0 ? 0 : c.addr == 1 ? exact : kOther;
        ASSERT_LT(0, arm(ip, port, c.src, c.tx, c.crypto));
        Bytes far_frame = from_far(kP, 0, false, rtp(5, 7));
        rx(far_frame);
        rx(from_dsp(kP, 0, false, rtp(6, 8)));
        std::vector<Bytes> eth0 = sent(eth0_);
        ASSERT_EQ(1u, eth0.size());
        EXPECT_EQ(c.tx && !c.refuse, eth0[0] != plain[0]) << "protected under the transmit session only";
        // a second reading of the matching rules: address 0 is any address
        // on the far side only; the crypto point is not reached when its
        // transform refuses or finds nothing to do
        bool any_ok = c.tx ? !c.src : c.src;
        bool match = c.addr == 1 || (c.addr == 0 && any_ok);
        bool reached = !c.crypto || !c.refuse;
        Dump d = parse_dump(proc("relay_dump"));
        ASSERT_EQ(match && reached, d.taken);
        if (!d.taken) continue;
        EXPECT_EQ(header(ip, port, c.src, c.tx, c.crypto), d.header);
        EXPECT_EQ(c.tx ? (c.crypto ? eth0[0] : plain[0]) : far_frame, d.bytes)
            << "rx: as received; tx: before SRTP the plain packet, after it what leaves";
        // taken once: the next packet leaves it as it is
        rx(from_far(kP, 0, false, rtp(5, 9)));
        rx(from_dsp(kP, 0, false, rtp(6, 10)));
        EXPECT_EQ(d.bytes, parse_dump(proc("relay_dump")).bytes);
    }
}

TEST_F(RelayCapture, TsharkDecodesACaptureAsItsFrame) {
    ASSERT_LT(0, arm(kFarIp, kFarPort, false, true, false));
    rx(from_dsp(kP, 0, false, rtp(6, 8)));
    Dump tx = parse_dump(proc("relay_dump"));
    ASSERT_TRUE(tx.taken);
    ASSERT_EQ(4, proc_write("relay_dump", "stop"));
    ASSERT_LT(0, arm(own_ip_, own_port(kP, 0, false), false, false, false));
    Bytes far_frame = from_far(kP, 0, false, rtp(5, 7));
    rx(far_frame);
    Dump rx = parse_dump(proc("relay_dump"));
    ASSERT_TRUE(rx.taken);
    std::vector<Bytes> originals = {sent(eth0_).at(0), far_frame};
    auto want = ip_udp_fields(originals);
    ASSERT_EQ(2u, want.size());
    EXPECT_EQ(want, ip_udp_fields({tx.bytes, rx.bytes}));
    EXPECT_EQ("198.51.100.7\t192.0.2.10\t200\t0x4321\t1\t40000\t" + std::to_string(own_port(kP, 0, false)) + "\t180",
              want[1]);
}

TEST_F(RelayCapture, ALargePacketFromEth0ShowsItsLinkHeaderAndEveryByte) {
    ASSERT_LT(0, arm(own_ip_, own_port(kP, 0, false), false, false, false));
    Bytes frame = from_far(kP, 0, false, rtp(5, 7, 160, 1500 - 28 - 12));
    ASSERT_EQ(1514u, frame.size());
    rx(frame);
    std::string text = proc("relay_dump");
    size_t at = text.find("packet:");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(3028u, text.size() - at - 7);
    EXPECT_NE(std::string::npos, text.find(" dev_len= 14 "));
    EXPECT_EQ(frame, parse_dump(text).bytes);
    EXPECT_EQ(ip_udp_fields({frame}), ip_udp_fields({parse_dump(text).bytes}));
}

// 4000 bytes in fragments of 1500, 1500 and 1040: the head part and the
// second fragment fit the 3020 bytes, the third does not.
TEST_F(RelayCapture, AReassembledDatagramGivesItsHeadAndTheFragmentsThatFitWhole) {
    ASSERT_LT(0, arm(own_ip_, own_port(kP, 0, false), false, false, false));
    Bytes dgram = tg_test::udp4(kFarIp, own_ip_, kFarPort, own_port(kP, 0, false), rtp(5, 7, 160, 4000 - 28 - 12), 0x77);
    std::vector<Bytes> frags = tg_test::ip_fragments(dgram, 1480);
    ASSERT_EQ(3u, frags.size());
    EXPECT_EQ((std::vector<size_t>{1500, 1500, 1040}), (std::vector<size_t>{frags[0].size(), frags[1].size(), frags[2].size()}));
    for (const Bytes &f : frags) rx(tg_test::ether(kEth0Mac, kPeerMac, 0x0800, f));
    Dump d = parse_dump(proc("relay_dump"));
    ASSERT_TRUE(d.taken);
    ASSERT_EQ(2994u, d.bytes.size());
    Bytes first = tg_test::ether(kEth0Mac, kPeerMac, 0x0800, frags[0]);
    // the reassembly rewrote the head's total length and fragment field
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 16), Bytes(d.bytes.begin(), d.bytes.begin() + 16));
    EXPECT_EQ(4000, d.bytes[16] << 8 | d.bytes[17]);
    EXPECT_EQ(0, d.bytes[20] << 8 | d.bytes[21]);
    EXPECT_EQ(Bytes(first.begin() + 22, first.end()), Bytes(d.bytes.begin() + 22, d.bytes.begin() + 1514));
    EXPECT_EQ(Bytes(frags[1].begin() + 20, frags[1].end()), Bytes(d.bytes.begin() + 1514, d.bytes.end()));
}

TEST_F(RelayCapture, WritesArmStopAndRefuse) {
    const uint32_t console_ip = tg_test::ip4(192, 168, 0, 1);
    auto from = [&](uint32_t ip, uint16_t sport, uint16_t dport) {
        rx(tg_test::ether(kEth0Mac, kPeerMac, 0x0800, tg_test::udp4(ip, own_ip_, sport, dport, rtp(9, 1))));
    };
    // "stop" in every state: idle, armed, taken
    EXPECT_EQ(4, proc_write("relay_dump", "stop"));
    // a port alone: the receive side's destination 5004 at address 0, which
    // no received packet has
    EXPECT_EQ(9, proc_write("relay_dump", "port=5004"));
    from(kFarIp, 4000, 5004);
    EXPECT_EQ("empty", proc("relay_dump"));
    EXPECT_EQ(-EBUSY, proc_write("relay_dump", "port=5006"));
    EXPECT_EQ(4, proc_write("relay_dump", "stop"));
    // the console's request
    const std::string req = "ip=c0a80001 port=5004 src dir=rx no";
    EXPECT_EQ(int(req.size()), proc_write("relay_dump", req));
    from(kFarIp, 5004, 7777);
    from(console_ip, 5005, 7777);
    EXPECT_EQ("empty", proc("relay_dump"));
    from(console_ip, 5004, 7777);
    Dump d = parse_dump(proc("relay_dump"));
    ASSERT_TRUE(d.taken);
    EXPECT_EQ("ip=192.168.0.1 port=5004 src rx no dev_len= 14 time= " + std::to_string(kSec + kDiff) + "l " +
                  std::to_string(kUsec) + "l",
              d.header);
    // reading changes nothing, a further packet neither
    from(console_ip, 5004, 7778);
    EXPECT_EQ(d.bytes, parse_dump(proc("relay_dump")).bytes);
    EXPECT_EQ(-EBUSY, proc_write("relay_dump", req)) << "taken is still armed";
    EXPECT_EQ(4, proc_write("relay_dump", "stop"));
    EXPECT_EQ("empty", proc("relay_dump"));
    // refused: too long, no port, unreadable
    EXPECT_EQ(-EINVAL, proc_write("relay_dump", "port=5004" + std::string(92, ' ')));
    EXPECT_EQ(100, proc_write("relay_dump", "port=5004" + std::string(91, ' ')));
    EXPECT_EQ(4, proc_write("relay_dump", "stop"));
    EXPECT_EQ(-3, proc_write("relay_dump", "ip=c0a80001 dir=tx"));
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    EXPECT_EQ(-EFAULT, proc_write("relay_dump", page, 16));
    munmap(page, 4096);
    EXPECT_EQ("empty", proc("relay_dump"));
}

// Two writers at once: one request is taken, the other refused.
TEST_F(RelayCapture, OfTwoWritersOneArms) {
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(4, proc_write("relay_dump", "stop"));
        std::atomic<int> go{0}, armed{0}, busy{0};
        auto writer = [&](const char *req) {
            while (!go.load()) {
            }
            int rc = proc_write("relay_dump", req);
            (rc > 0 ? armed : busy)++;
        };
        std::thread a(writer, "port=5004"), b(writer, "port=5006");
        go = 1;
        a.join();
        b.join();
        ASSERT_EQ(1, armed.load());
        ASSERT_EQ(1, busy.load());
    }
}

}  // namespace
}  // namespace relay_test
