// RFC 2833 telephone events received for a head: the far end's streams
// are written by scapy (rfc2833_frames.py) and first decoded by tshark,
// then fed to the receive hook; IOCTL_GET_RFC2833 reports each event's
// start and end, and the stream goes on to the DSP with or without them.
#include <sys/mman.h>

#include <map>

#include "tests/component/netrelay/path_fixture.h"
#include "tests/support/tshark.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 9;
constexpr uint32_t kSsrc = 0x5eed0001;
constexpr uint16_t kOtherPort = 40100;
constexpr uint8_t kEvent = 101, kRed = 100;

using tg_test::ip_text;
using tg_test::mac_text;

// One answer of IOCTL_GET_RFC2833 as the program reads it.
struct Answer {
    int fd;
    unsigned code;
    bool end;
    unsigned duration;
    bool operator==(const Answer &o) const {
        return fd == o.fd && code == o.code && end == o.end && duration == o.duration;
    }
};
std::ostream &operator<<(std::ostream &os, const Answer &a) {
    return os << "{fd " << a.fd << ", event " << a.code << (a.end ? ", end" : ", start") << ", " << a.duration << "}";
}

class RelayEventsIn : public RelayPath {
protected:
    void SetUp() override {
        RelayPath::SetUp();
        ASSERT_EQ(0, rx_leg(kP, 0, false));
        static bool written = false;   // the frames do not change within a run
        if (!written) {
            std::string out;
            ASSERT_TRUE(tg_test::run_tool(
                {"/usr/bin/env", "HOME=.", "PYTHONDONTWRITEBYTECODE=1", "/usr/bin/python3",
                 std::string(TG_NETRELAY_TEST_DIR) + "/rfc2833_frames.py", ".", "eth0=" + mac_text(kEth0Mac),
                 "peer=" + mac_text(kPeerMac), "far=" + ip_text(kFarIp), "own=" + ip_text(kOwnIp),
                 "far_port=" + std::to_string(kFarPort), "port=" + std::to_string(own_port(kP, 0, false)),
                 "other_port=" + std::to_string(kOtherPort), "ssrc=" + tg_test::strf("%x", kSsrc)},
                &out))
                << "/usr/bin/python3 with scapy (python3-scapy) could not write the frames";
            written = true;
        }
    }
    static int fd() { return own_fd(kP, 0, false); }
    int set_rx(uint32_t flags, uint32_t ssrc = 0, uint32_t src_ip = 0, uint16_t src_port = 0, int head_fd = fd()) {
        ioc_rfc2833_cfg c = {};
        c.fd = head_fd;
        c.flags = flags;
        c.pt_event = kEvent;
        c.pt_tone = 102;
        c.pt_red = kRed;
        c.ssrc = ssrc;
        c.src_ip = src_ip;
        c.src_port = src_port;
        return cmd(IOCTL_SET_RFC2833, &c);
    }
    void feed(const std::string &name) {
        std::vector<Bytes> frames = tg_test::read_pcap(name + ".pcap");
        ASSERT_FALSE(frames.empty()) << name;
        for (const Bytes &f : frames) rx(f);
    }
    // Every answer until -230.
    std::vector<Answer> answers(unsigned *first_held = nullptr) {
        std::vector<Answer> got;
        for (;;) {
            ioc_rfc2833_event e;
            memset(&e, 0x5a, sizeof e);
            int rc = cmd(IOCTL_GET_RFC2833, &e);
            if (rc == -230) break;
            EXPECT_EQ(0, rc);
            if (rc != 0 || got.size() > 1000) break;
            EXPECT_EQ(0u, e.kind);
            EXPECT_EQ(0x5a5a5a5au, *reinterpret_cast<uint32_t *>(e.pad0)) << "bytes the answer leaves come back";
            EXPECT_EQ(10u << 2, e.volume & ~3u);
            if (first_held && got.empty()) *first_held = e.held;
            got.push_back({e.fd, e.code, bool(e.volume & RFC2833_EV_END), e.duration});
        }
        return got;
    }
    size_t to_dsp() { return sent(eth1_).size(); }
};

// The fixture's own decoding by an independent decoder first.
TEST_F(RelayEventsIn, TsharkReadsTheFixturesAsWritten) {
    const std::map<std::string, std::vector<std::string>> want = {
        {"start_end", {"10\t1\t5\t0\t160", "11\t0\t5\t0\t320", "12\t0\t5\t1\t480"}},
        {"plus_nine", {"10\t1\t5\t0\t160", "19\t0\t5\t1\t480"}},
        {"wrap", {"65535\t1\t7\t0\t160", "0\t0\t7\t1\t320"}},
        {"duplicate", {"10\t1\t5\t0\t160", "10\t1\t5\t0\t160", "11\t0\t5\t1\t320", "11\t0\t5\t1\t320"}},
        {"start_lost", {"11\t0\t5\t0\t320", "12\t0\t5\t1\t480"}},
    };
    for (const auto &w : want) {
        SCOPED_TRACE(w.first);
        std::string out;
        ASSERT_TRUE(tg_test::tshark(w.first + ".pcap",
                                    {"-d", "udp.port==" + std::to_string(own_port(kP, 0, false)) + ",rtp", "-T",
                                     "fields", "-e", "rtp.seq", "-e", "rtp.marker", "-e", "rtpevent.event_id", "-e",
                                     "rtpevent.end_of_event", "-e", "rtpevent.duration"},
                                    &out));
        EXPECT_EQ(w.second, tg_test::text_lines(out));
    }
}

struct Case {
    std::string name;
    uint32_t flags;
    std::vector<Answer> answers;
    size_t relayed;             // packets that went on to the DSP
};

TEST_F(RelayEventsIn, EachEventIsReportedStartThenEnd) {
    const int f = fd();
    const uint32_t on = RFC2833_ON | RFC2833_EVENTS | RFC2833_RED;
    // read after the whole stream: an event's start shows its last duration
    const std::vector<Case> cases = {
        {"start_end", on, {{f, 5, false, 480}, {f, 5, true, 480}}, 3},
        {"start_end", on | RFC2833_REMOVE, {{f, 5, false, 480}, {f, 5, true, 480}}, 0},
        // a packet 9 ahead of its event's last is ignored
        {"plus_nine", on, {{f, 5, false, 160}}, 2},
        {"wrap", on, {{f, 7, false, 320}, {f, 7, true, 320}}, 2},
        {"duplicate", on | RFC2833_REMOVE, {{f, 5, false, 320}, {f, 5, true, 320}}, 0},
        {"start_lost", on, {{f, 5, false, 480}, {f, 5, true, 480}}, 2},
        {"start_lost", on | RFC2833_START_SEEN, {{f, 5, false, 480}}, 2},
        {"other_ssrc", on | RFC2833_SSRC, {}, 2},
        {"other_source", on | RFC2833_SRC_CHECK, {}, 2},
        {"with_media", on | RFC2833_REMOVE, {{f, 5, false, 320}, {f, 5, true, 320}}, 2},
        {"redundant", on | RFC2833_REMOVE, {{f, 4, false, 160}, {f, 3, false, 800}, {f, 3, true, 800}}, 0},
        // the second block passes the payload's end, the next packet's first
        {"red_past_end", on | RFC2833_REMOVE, {{f, 3, false, 800}, {f, 3, true, 800}}, 2},
        {"start_end", RFC2833_ON | RFC2833_TONES, {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " flags 0x" << std::hex << c.flags);
        reopen();
        program();
        ASSERT_EQ(0, rx_leg(kP, 0, false));
        clear_logs();
        ASSERT_EQ(0, set_rx(c.flags, kSsrc, kFarIp, kFarPort));
        feed(c.name);
        EXPECT_EQ(c.answers, answers());
        EXPECT_EQ(c.relayed, to_dsp());
        EXPECT_EQ(tg_test::read_pcap(c.name + ".pcap").size(), stat(own_ip_, own_port(kP, 0, false)).rx);
    }
}

TEST_F(RelayEventsIn, SwitchingReceiveOffDropsWhatIsHeld) {
    ASSERT_EQ(0, set_rx(RFC2833_ON | RFC2833_EVENTS));
    feed("start_end");
    ASSERT_EQ(0, set_rx(0));
    EXPECT_EQ(std::vector<Answer>{}, answers());
    // on again: nothing of before comes back
    ASSERT_EQ(0, set_rx(RFC2833_ON | RFC2833_EVENTS));
    EXPECT_EQ(std::vector<Answer>{}, answers());
    // the head losing its last node switches it off too
    feed("start_end");
    ASSERT_EQ(0, del_node(fd(), own_ip_, own_port(kP, 0, false)));
    EXPECT_EQ(std::vector<Answer>{}, answers());
}

TEST_F(RelayEventsIn, AStartIsReportedBeforeItsEndArrives) {
    ASSERT_EQ(0, set_rx(RFC2833_ON | RFC2833_EVENTS));
    std::vector<Bytes> frames = tg_test::read_pcap("start_end.pcap");
    ASSERT_EQ(3u, frames.size());
    rx(frames[0]);
    EXPECT_EQ((std::vector<Answer>{{fd(), 5, false, 160}}), answers());
    rx(frames[1]);
    EXPECT_EQ(std::vector<Answer>{}, answers());
    rx(frames[2]);
    EXPECT_EQ((std::vector<Answer>{{fd(), 5, true, 480}}), answers());
}

TEST_F(RelayEventsIn, AtMost256EventsAreHeld) {
    ASSERT_EQ(0, set_rx(RFC2833_ON | RFC2833_EVENTS));
    feed("three_hundred");
    unsigned held = 0;
    std::vector<Answer> got = answers(&held);
    EXPECT_EQ(256u, held);
    ASSERT_EQ(512u, got.size());
    for (unsigned k = 0; k < 256; ++k) {
        EXPECT_EQ((Answer{fd(), k % 16, false, 160}), got[2 * k]);
        EXPECT_EQ((Answer{fd(), k % 16, true, 160}), got[2 * k + 1]);
    }
    EXPECT_EQ(600u, to_dsp()) << "events not kept are relayed as any";
}

TEST_F(RelayEventsIn, AnAnswerAreaThatCannotTakeTheRecordLosesNothing) {
    ASSERT_EQ(0, set_rx(RFC2833_ON | RFC2833_EVENTS));
    feed("start_end");
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    EXPECT_EQ(-EFAULT, cmd(IOCTL_GET_RFC2833, page));
    EXPECT_EQ(-EFAULT, cmd(IOCTL_GET_RFC2833, page));
    munmap(page, 4096);
    EXPECT_EQ((std::vector<Answer>{{fd(), 5, false, 480}, {fd(), 5, true, 480}}), answers());
}

// A local loop into a head whose receive is on: the event stays with
// that head and goes no further.
TEST_F(RelayEventsIn, ALocalLoopIntoAReceivingHeadEndsThere) {
    const unsigned from = kP + 1;
    ASSERT_EQ(0, node(own_fd(from, 0, false), own_ip_, own_port(from, 0, false), own_ip_, own_port(kP, 0, false),
                      NODE_DEV_ETH0));
    ASSERT_EQ(0, set_rx(RFC2833_ON | RFC2833_EVENTS));
    for (const Bytes &f : tg_test::read_pcap("start_end.pcap")) {
        Bytes moved = f;
        moved[14 + 20 + 2] = uint8_t(own_port(from, 0, false) >> 8);   // to the looping head instead
        moved[14 + 20 + 3] = uint8_t(own_port(from, 0, false));
        moved[14 + 20 + 6] = moved[14 + 20 + 7] = 0;                   // no UDP checksum
        rx(moved);
    }
    EXPECT_EQ((std::vector<Answer>{{fd(), 5, false, 480}, {fd(), 5, true, 480}}), answers());
    EXPECT_EQ(0u, to_dsp());
    const struct if_node *n = list_entry(head(own_fd(from, 0, false))->nodes.next, struct if_node, list);
    EXPECT_EQ(3u, n->failed);
    EXPECT_EQ(0u, n->sent);
}

}  // namespace
}  // namespace relay_test
