// What the relay sends, read by independent receivers: tshark decodes the
// devices' captures, and Linux, given the eth0 frames on a veth, delivers
// them to a UDP socket in a namespace of its own.
// The C library's network headers come before the kernel's (libc-compat).
#include <arpa/inet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>

#include "tests/support/netlab.h"
#include "tests/support/tshark.h"

#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 14, kI = 1;
constexpr uint32_t kV = 0x0a0b0c0d;
constexpr uint16_t kRemotePort = 7000;
// The clock is fixed so that the timestamp a node writes can be computed in advance.
constexpr long kSec = 1800000000, kUsec = 654321;

// Runs tshark over a capture and returns one line per frame, with the named fields separated by
// tabs in the order given. Checksum checking is switched on explicitly, as the status fields are
// of use only when tshark verifies, and the port is forced to RTP because a plain UDP port number
// does not tell tshark what it carries.
std::vector<std::string> fields(const std::string &capture, uint16_t rtp_port, const std::vector<std::string> &names) {
    std::vector<std::string> args = {"-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
                                     "-o", "tcp.check_checksum:TRUE", "-d",
                                     "udp.port==" + std::to_string(rtp_port) + ",rtp", "-T", "fields"};
    for (const auto &n : names) {
        args.push_back("-e");
        args.push_back(n);
    }
    std::string text;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(tg_test::tshark(capture, args, &text)) << "tshark could not read " << capture;
    return tg_test::text_lines(text);
}

class RelayReceivers : public RelayPath {
protected:
    // The DSP's stream relayed to remote: two RTP packets and a 3000-byte
    // datagram that arrives in fragments, the node rewriting SSRC and
    // timestamp; and the far end's stream to the DSP.
    void relay_both_ways(uint32_t remote) {
        // The clock has to be set before the first packet goes in, since the relay stamps packets
        // as they pass.
        kf_tod_set(kSec, kUsec);
        ASSERT_EQ(0, node(dsp_fd(kP, kI, false), own_ip_, own_port(kP, kI, false), remote, kRemotePort, NODE_DEV_ETH0,
                          NODE_MODE_SSRC | NODE_MODE_TIMESTAMP, kV));
        ASSERT_EQ(0, rx_leg(kP, kI, false));
        for (uint16_t seq : {10, 11}) {
            // The packet is stored and sent with its original SSRC and timestamp. The stored
            // copies are patched only after everything has been sent.
            payloads_.push_back(rtp(1, seq, 0));
            rx(from_dsp(kP, kI, false, payloads_.back()));
        }
        // 28 is the IP and UDP headers and 12 the RTP header, so the IP datagram is 3000 bytes
        // long. Its 2980 bytes after the IP header split into fragments of 1480, 1480 and 20.
        payloads_.push_back(rtp(1, 12, 0, 3000 - 28 - 12));
        Bytes dgram = tg_test::udp4(own_ip_, kRelayIp, kDspRtpPort, dsp_port(kP, kI, false), payloads_.back(), 0x5151);
        for (const Bytes &f : tg_test::ip_fragments(dgram, 1480)) rx(tg_test::ether(kRelayMac, kDspMac, 0x0800, f));
        rx(from_far(kP, kI, false, rtp(0x77, 3), 1, remote, kRemotePort));
        // Turns the stored packets into what the receiver should see: timestamp in bytes 4 to 7
        // and SSRC in bytes 8 to 11, both in network order. With b = 0 the shift is 24, so the
        // SSRC goes in as 0a 0b 0c 0d.
        for (Bytes &p : payloads_)
            for (int b = 0; b < 4; ++b) {
                p[4 + size_t(b)] = uint8_t(timestamp() >> (24 - 8 * b));
                p[8 + size_t(b)] = uint8_t(kV >> (24 - 8 * b));
            }
    }
    // Milliseconds since the epoch times 8, the step of an 8 kHz RTP clock, cut to 32 bits. Here
    // 1800000000654 * 8 = 14400000005232, which leaves 3269629040. The sum is done in 64 bits
    // because it would not fit in 32 before the cut.
    static uint32_t timestamp() { return uint32_t((uint64_t(kSec) * 1000 + kUsec / 1000) * 8); }
    std::vector<Bytes> payloads_;   // as the far end must receive them
};

TEST_F(RelayReceivers, TsharkDecodesEveryFrameAndTheReassembledDatagram) {
    relay_both_ways(kFarIp);
    const std::string ts = std::to_string(timestamp()), ssrc = "0x0a0b0c0d";
    auto eth0 = fields("eth0.pcap", kRemotePort,
                       {"ip.checksum.status", "udp.checksum.status", "rtp.ssrc", "rtp.timestamp", "rtp.seq",
                        "ip.frag_offset", "ip.flags.mf"});
    // The first two fragments show just their IP columns, as tshark decodes UDP and RTP on the
    // frame that completes the datagram. Offsets count units of 8 bytes: 1480 / 8 = 185 and 2960 /
    // 8 = 370.
    EXPECT_EQ((std::vector<std::string>{
                  "1\t1\t" + ssrc + "\t" + ts + "\t10\t0\t0",
                  "1\t1\t" + ssrc + "\t" + ts + "\t11\t0\t0",
                  "1\t\t\t\t\t0\t1",
                  "1\t\t\t\t\t185\t1",
                  "1\t1\t" + ssrc + "\t" + ts + "\t12\t370\t0",   // reassembled by tshark
              }),
              eth0);
    auto eth1 = fields("eth1.pcap", own_port(kP, kI, false),
                       {"ip.checksum.status", "udp.checksum.status", "rtp.ssrc", "rtp.seq", "ip.src", "udp.srcport"});
    // This direction has no rewriting, so SSRC 0x77 and sequence number 3 arrive as the far end
    // sent them, while the source is now the relay's address.
    EXPECT_EQ((std::vector<std::string>{"1\t1\t0x00000077\t3\t16.0.0.1\t" + std::to_string(dsp_port(kP, kI, false))}),
              eth1);
    std::string bad;
    // The filter lets through only malformed frames and those with a warning or worse, so empty
    // output is the pass.
    EXPECT_TRUE(tg_test::tshark("eth0.pcap", {"-Y", "_ws.malformed || _ws.expert.severity >= warning"}, &bad));
    EXPECT_EQ("", bad);
}

// Sends the frames on the board namespace's eth0 through a packet socket.
void replay(const std::vector<Bytes> &frames) {
    // Protocol 0 makes this a send-only packet socket. SOCK_RAW means the frames bring their own
    // Ethernet headers.
    int s = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(s, 0) << strerror(errno);
    struct sockaddr_ll to = {};
    to.sll_family = AF_PACKET;
    // The name is resolved in the namespace the caller is in, so the board's must be entered
    // before this is called.
    to.sll_ifindex = int(if_nametoindex("eth0"));
    to.sll_halen = 6;
    memcpy(to.sll_addr, kPeerMac, 6);
    for (const Bytes &f : frames)
        EXPECT_EQ(ssize_t(f.size()), sendto(s, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to))
            << strerror(errno);
    close(s);
}

TEST_F(RelayReceivers, LinuxReassemblesTheCopiesAndDeliversThemToASocket) {
    reopen();
    program(netlab::kBoardIp);
    relay_both_ways(netlab::kPeerIp);
    const std::vector<Bytes> frames = sent(eth0_);
    // Two whole packets and the three fragments of the third.
    ASSERT_EQ(5u, frames.size());
    const std::vector<Bytes> want = payloads_;
    netlab::run([&] {
        // the peer's interface answers to the node's next-hop MAC
        netlab::enter_peer();
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", kPeerMac[0], kPeerMac[1], kPeerMac[2],
                 kPeerMac[3], kPeerMac[4], kPeerMac[5]);
        ASSERT_EQ(0, netlab::cmd({"ip", "link", "set", "peer", "address", text}));
        // A socket stays in the namespace where it was created, so this one keeps listening on the
        // peer's side after the switch to the board below. It is bound before the replay because a
        // datagram for an unbound port would be discarded.
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(u, 0);
        sockaddr_in at = netlab::addr(0, kRemotePort);
        ASSERT_EQ(0, bind(u, reinterpret_cast<sockaddr *>(&at), sizeof at)) << strerror(errno);
        netlab::enter_board();
        replay(frames);
        for (const Bytes &w : want) {
            struct pollfd p = {u, POLLIN, 0};
            // The time limit turns a lost datagram into a failure instead of a recvfrom that
            // blocks forever.
            ASSERT_EQ(1, poll(&p, 1, 5000)) << "a datagram did not arrive";
            // Larger than the biggest payload, 2972 bytes, so recvfrom cuts nothing off.
            Bytes got(4096);
            sockaddr_in from = {};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(u, got.data(), got.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            ASSERT_GT(n, 0);
            got.resize(size_t(n));
            EXPECT_EQ(w, got);
            // The receiver must see the relay's own address and port as the sender, not those of
            // the DSP.
            EXPECT_EQ(htonl(netlab::kBoardIp), from.sin_addr.s_addr);
            EXPECT_EQ(htons(own_port(kP, kI, false)), from.sin_port);
        }
        close(u);
    });
}

}  // namespace
}  // namespace relay_test
