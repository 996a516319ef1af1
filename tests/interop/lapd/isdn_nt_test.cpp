// The ISDN peer's own tools, with peers/scriptline standing for the board:
// the filters, insert, swap, the line, libpri's timers, the calls it
// places, --listen, and libpri's network side against a second peer on
// the user side.  Frames are bytes written here from Q.921/Q.931.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "peers/scriptline/scriptline.h"
#include "platform/hw/e1_line.h"
#include "framerdrv/peb2256.h"
#include "platform/hw/e1_line_proto.h"
#include "platform/hw/gpio_model.h"
#include "platform/hw/hw_models.h"
#include "platform/hw/peb2256_model.h"
#include "tests/support/fresh_board.h"
#include "tests/support/nt_peer.h"
#include "tests/support/tshark.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tg_test::NtPeer;
using tg_test::NtPeerOptions;

// Q.921 frames between the network (libpri) and the user (the board), TEI 0.
const Bytes kSabmeFromNetwork = {0x02, 0x01, 0x7F};  // command, C/R 1, P 1
const Bytes kUaFromUser = {0x02, 0x01, 0x73};        // response, C/R 1, F 1

constexpr uint64_t kStartUs = 1'000'000;  // the scheduler's start, 1 s

struct Arrival {
    uint64_t at_us;
    scriptline::Record rec;
};

// scriptline on one end of a line socket pair, the peer on the other,
// stepped by hand every millisecond.
class IsdnNtTools : public FreshBoardTest {
protected:
    void SetUp() override {
        FreshBoardTest::SetUp();
        now = kStartUs;
        got.clear();
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv));
        board = std::make_unique<scriptline::ScriptLine>(sv[0]);
        NtPeerOptions o;
        o.line_fd = sv[1];
        peer = std::make_unique<NtPeer>(o);
        ASSERT_TRUE(peer->ok());
    }

    // Steps the peer once a millisecond for ms milliseconds; `each` runs
    // after every step, once what the peer sent has been taken.
    void run_ms(uint64_t ms, const std::function<void(uint64_t)> &each = {}) {
        for (uint64_t i = 0; i < ms && peer->ok(); ++i, now += 1000) {
            peer->step(now);
            for (auto &r : board->receive()) got.push_back({now, r});
            if (each) each(now);
        }
    }

    // Milliseconds after the start at which the board got frames equal to f.
    std::vector<uint64_t> arrivals(const Bytes &f) const {
        std::vector<uint64_t> t;
        for (const auto &a : got)
            if (a.rec.type == E1_REC_DCH_FRAME && a.rec.data == f) t.push_back((a.at_us - kStartUs) / 1000);
        return t;
    }
    std::vector<Bytes> dch_frames() const {
        std::vector<Bytes> f;
        for (const auto &a : got)
            if (a.rec.type == E1_REC_DCH_FRAME) f.push_back(a.rec.data);
        return f;
    }

    // The board answers libpri's SABME with UA until the link is up.
    void establish() {
        run_ms(1, [this](uint64_t) { board->dch(kUaFromUser); });
        run_ms(1);
        ASSERT_EQ(1u, peer->events("DCHAN_UP").size()) << peer->last_reports();
        got.clear();
    }

    uint64_t now = kStartUs;
    std::unique_ptr<scriptline::ScriptLine> board;
    std::unique_ptr<NtPeer> peer;
    std::vector<Arrival> got;
};

TEST_F(IsdnNtTools, StartsWithACleanLineThenLibprisSabme) {
    run_ms(1);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(E1_REC_LINE, got[0].rec.type);
    EXPECT_EQ((Bytes{0, 0, 0, 0}), got[0].rec.data) << "no condition, no CRC4 error";
    EXPECT_EQ(E1_REC_DCH_FRAME, got[1].rec.type);
    EXPECT_EQ(kSabmeFromNetwork, got[1].rec.data);
    ASSERT_TRUE(peer->deadline_us().has_value());
    EXPECT_EQ(kStartUs + 1'000'000, *peer->deadline_us()) << "libpri's T200, 1000 ms";
    EXPECT_TRUE(peer->finish());
}

// Each action of a filter on libpri's frames to the board, which are its
// SABMEs every T200 (1000 ms) while nobody answers.
TEST_F(IsdnNtTools, FiltersToTheBoardActOnExactlyTheFramesNamed) {
    const struct {
        const char *filter;
        std::vector<uint64_t> sabmes;  // ms after the start at which the board gets one
        size_t dropped, held;
    } cases[] = {
        {nullptr, {0, 1000, 2000, 3000}, 0, 0},
        {"filter to-board sabme drop 1", {1000, 2000, 3000}, 1, 0},
        {"filter to-board any drop 2", {2000, 3000}, 2, 0},
        {"filter to-board SABME drop all", {}, 4, 0},
        {"filter to-board ua drop all", {0, 1000, 2000, 3000}, 0, 0},
        {"filter to-peer sabme drop all", {0, 1000, 2000, 3000}, 0, 0},
        {"filter to-board sabme dup 1", {0, 0, 1000, 2000, 3000}, 0, 0},
        {"filter to-board sabme dup all", {0, 0, 1000, 1000, 2000, 2000, 3000, 3000}, 0, 0},
        {"filter to-board sabme hold 2", {2000, 2500, 2500, 3000}, 0, 2},  // released at 2500
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter ? c.filter : "no filter");
        SetUp();
        if (c.filter) peer->command(c.filter);
        run_ms(3500, [this](uint64_t t) {
            if (t == kStartUs + 2'499'000) peer->command("release");
        });
        EXPECT_EQ(c.sabmes, arrivals(kSabmeFromNetwork));
        size_t dropped = 0, held = 0;
        for (const auto &r : peer->reports()) {
            dropped += r.kind == "dropped";
            held += r.kind == "held";
        }
        EXPECT_EQ(c.dropped, dropped);
        EXPECT_EQ(c.held, held);
        EXPECT_TRUE(peer->finish());
    }
}

// Each action on the board's frames to libpri: the board answers every
// SABME with a UA, and libpri's link comes up with the first UA it gets.
TEST_F(IsdnNtTools, FiltersToLibpriActOnExactlyTheFramesNamed) {
    const struct {
        const char *filter;
        std::vector<uint64_t> up;  // ms after the start of each DCHAN_UP
        size_t uas_to_libpri;
    } cases[] = {
        {nullptr, {1}, 1},
        {"filter to-peer ua drop 1", {1001}, 1},
        {"filter to-peer any drop 1", {1001}, 1},
        {"filter to-peer sabme drop 1", {1}, 1},
        {"filter to-board ua drop 1", {1}, 1},
        {"filter to-peer ua hold 1", {500}, 1},  // released at 500
        {"filter to-peer ua dup 1", {1}, 2},
        {"filter to-peer ua drop all", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter ? c.filter : "no filter");
        SetUp();
        if (c.filter) peer->command(c.filter);
        run_ms(3500, [this](uint64_t t) {
            if (!arrivals(kSabmeFromNetwork).empty() && got.back().at_us == t &&
                got.back().rec.data == kSabmeFromNetwork)
                board->dch(kUaFromUser);
            if (t == kStartUs + 499'000) peer->command("release");
        });
        std::vector<uint64_t> up;
        for (const auto &e : peer->events("DCHAN_UP")) up.push_back((e.at_us - kStartUs) / 1000);
        EXPECT_EQ(c.up, up);
        size_t uas = 0;
        for (const auto &f : peer->frames("to-peer")) uas += f == kUaFromUser;
        EXPECT_EQ(c.uas_to_libpri, uas);
        EXPECT_TRUE(peer->finish());
    }
}

// The Q.931 message in an I frame (after the address and two control octets).
Bytes q931_of(const Bytes &i_frame) { return Bytes(i_frame.begin() + 4, i_frame.end()); }

// What libpri builds for setup and reset, as Q.931 (4.5) encodes it: the
// channel exclusive on a primary rate interface (18 03 A9 83 8n), speech
// at 64 kbit/s, A-law (04 03 80 90 A3), the called number of unknown type
// in the ISDN plan (70 .. 81 digits), and "sending complete" (A1) unless
// overlap; RESTART on the global call reference with its indicator.
TEST_F(IsdnNtTools, SetupAndResetPutLibprisMessagesOnTheLine) {
    const struct {
        const char *command;
        Bytes q931;
        const char *tshark;  // message type, channel, exclusive, called number, restart indicator
    } cases[] = {
        {"setup 1 1234",
         {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x70, 0x05, 0x81,
          '1', '2', '3', '4', 0xA1},
         "0x05\t1\t1\t1234\t\n"},
        {"setup 22 12 overlap",
         {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x96, 0x70, 0x03, 0x81,
          '1', '2'},
         "0x05\t22\t1\t12\t\n"},
        {"reset 3", {0x08, 0x02, 0x00, 0x00, 0x46, 0x18, 0x03, 0xA9, 0x83, 0x83, 0x79, 0x01, 0x80},
         "0x46\t3\t1\t\t0x00\n"},
        {"reset 31", {0x08, 0x02, 0x00, 0x00, 0x46, 0x18, 0x03, 0xA9, 0x83, 0x9F, 0x79, 0x01, 0x80},
         "0x46\t31\t1\t\t0x00\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        SetUp();
        establish();
        peer->command(c.command);
        run_ms(1);
        const std::vector<Bytes> f = dch_frames();
        ASSERT_EQ(1u, f.size());
        EXPECT_EQ((Bytes{0x02, 0x01, 0x00, 0x00}), Bytes(f[0].begin(), f[0].begin() + 4)) << "I frame, N(S) 0";
        EXPECT_EQ(scriptline::hex(c.q931), scriptline::hex(q931_of(f[0])));
        EXPECT_TRUE(peer->finish());
        // tshark's reading of the peer's capture, a second one
        std::string out;
        if (!tg_test::tshark_usable("nt.pcap")) continue;
        ASSERT_TRUE(tg_test::tshark("nt.pcap", {"-Y", "q931", "-T", "fields", "-e", "q931.message_type", "-e",
                                                "q931.channel.number", "-e", "q931.channel.exclusive", "-e",
                                                "q931.called_party_number.digits", "-e", "q931.restart_indicator"},
                                    &out));
        EXPECT_EQ(c.tshark, out);
    }
}

TEST_F(IsdnNtTools, SwapSendsTheNextTwoHeldFramesTheLaterFirst) {
    establish();
    peer->command("filter to-board i hold 3");
    peer->command("setup 1 1234");
    peer->command("reset 2");
    peer->command("reset 3");
    run_ms(1);
    EXPECT_TRUE(dch_frames().empty());
    peer->command("swap");
    run_ms(1);
    std::vector<Bytes> f = dch_frames();
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(1 << 1, f[0][2]) << "N(S) 1, the RESTART, first";
    EXPECT_EQ(0x46, f[0][8]);
    EXPECT_EQ(0 << 1, f[1][2]);
    EXPECT_EQ(0x05, f[1][8]);
    peer->command("swap");  // one frame is held: nothing to swap
    run_ms(1);
    EXPECT_EQ(2u, dch_frames().size());
    peer->command("release");
    run_ms(1);
    f = dch_frames();
    ASSERT_EQ(3u, f.size());
    EXPECT_EQ(2 << 1, f[2][2]);
    EXPECT_TRUE(peer->finish(1));
}

TEST_F(IsdnNtTools, InsertPutsTheTestsFramesPastTheFilters) {
    peer->command("filter to-board any drop all");
    peer->command("filter to-peer any drop all");
    run_ms(2);
    EXPECT_TRUE(dch_frames().empty());
    const Bytes odd = {0x02, 0x01, 0xFF, 0x00, 0xAA};
    peer->command("insert to-board 02 01 ff 00 aa");
    run_ms(1);
    EXPECT_EQ(std::vector<Bytes>{}, dch_frames()) << "hex with blanks is not one word";
    got.clear();
    peer->command("insert to-board 0201ff00aa");
    run_ms(1);
    EXPECT_EQ(std::vector<Bytes>{odd}, dch_frames());
    peer->command("insert to-peer 020173");  // the user's UA: libpri's link comes up
    run_ms(1);
    EXPECT_EQ(1u, peer->events("DCHAN_UP").size());
    peer->command("insert to-board 0201f");
    peer->command("insert sideways 020173");
    run_ms(1);
    EXPECT_TRUE(peer->finish(3));
}

TEST_F(IsdnNtTools, LineConditionsGoToTheBoardAndStopLibprisFrames) {
    const struct {
        const char *command;
        Bytes record;  // e1_line_cond
    } cases[] = {
        {"line los", {E1_COND_LOS, 0, 0, 0}},
        {"line lfa,rai 3", {E1_COND_LFA | E1_COND_RAI, 0, 3, 0}},
        {"line AIS+lmfa 258", {E1_COND_AIS | E1_COND_LMFA, 0, 2, 1}},
        {"line 0x10", {E1_COND_RAI, 0, 0, 0}},
        {"line clean", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        SetUp();
        run_ms(1);  // the clean line, libpri's first SABME
        got.clear();
        peer->command(c.command);
        run_ms(1000);  // libpri's second SABME is due at 1000
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(E1_REC_LINE, got[0].rec.type);
        EXPECT_EQ(c.record, got[0].rec.data);
        const bool carries = !(c.record[0] & (E1_COND_LOS | E1_COND_AIS | E1_COND_LFA));
        EXPECT_EQ(carries ? 1u : 0u, dch_frames().size());
        size_t lost = 0;
        for (const auto &r : peer->reports()) lost += r.kind == "dropped" && r.line.ends_with(" line");
        EXPECT_EQ(carries ? 0u : 1u, lost);
        EXPECT_TRUE(peer->finish());
    }
}

// Timers are libpri's own (pri_timer2idx).  The first T200 ran when libpri
// started its link, before the command: the new value counts from the next.
TEST_F(IsdnNtTools, TimerSetsLibprisTimer) {
    peer->command("timer T200 1500");
    peer->command("timer T999 5");
    peer->command("timer T203 x");
    run_ms(5000);
    EXPECT_EQ((std::vector<uint64_t>{0, 1000, 2500, 4000}), arrivals(kSabmeFromNetwork));
    EXPECT_TRUE(peer->finish(2));
}

TEST_F(IsdnNtTools, WrongCommandsAreReportedAndCounted) {
    for (const char *c : {"bogus", "setup", "setup 0", "setup 32", "setup 1 12ab", "hangup 9 16", "answer x",
                          "ring maybe", "ring refuse", "hangup_req sometimes", "filter to-board sabme eat 1",
                          "filter to-board nothing drop 1", "filter to-board sabme drop -1", "reset 40", "reset all",
                          "status now"})
        peer->command(c);
    run_ms(1);
    EXPECT_EQ(16u, peer->errors().size()) << peer->last_reports();
    EXPECT_TRUE(peer->finish(16));
}

// --listen: the models connect to the peer's socket, a name relative to
// the board root where both run (sockaddr_un holds 108 bytes).
using IsdnNtListen = FreshBoardTest;

TEST_F(IsdnNtListen, TheBoardsLineConnectsByName) {
    NtPeerOptions o;
    o.listen = "nt.sock";
    NtPeer peer(o);
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(1u, peer.events("LISTENING").size());
    hw_config cfg{};
    cfg.line_path = "nt.sock";
    ASSERT_EQ(0, hw_models_start(&cfg));
    EXPECT_EQ(-1, hw_models_take_line_fd()) << "no socket pair of the models' own";
    hw::Peb2256Model *framer = hw::models()->framer;
    framer->set_line(E1_COND_LOS);
    peer.step(kStartUs);
    hw_models_poll();
    EXPECT_EQ(0, framer->line_conditions()) << "the peer's clean line";
    EXPECT_EQ(1u, framer->rx_pending(hw::Peb2256Model::kDch)) << "libpri's SABME";
    struct stat st;
    EXPECT_NE(0, stat("nt.sock", &st)) << "one connection: the name is gone";
    hw::models()->line->send_status();
    peer.step(kStartUs + 1000);
    ASSERT_EQ(1u, peer.events("BOARD_STATUS").size());
    const tg_test::NtReport board = peer.events("BOARD_STATUS")[0];
    EXPECT_EQ(framer->in_reset(), board.num("framer_in_reset"));
    EXPECT_EQ(hw::models()->gpio->line_high(GPIO_OUT_CLK_MASTER), board.num("clock_master"));
    EXPECT_EQ(framer->bch_timeslot(), board.num("bch_timeslot"));
    EXPECT_TRUE(peer.finish());
    hw_models_stop();
}

// libpri's network side against libpri's user side: two peers on one
// line, stepped in turn every millisecond.
class IsdnNtBothSides : public FreshBoardTest {
protected:
    void SetUp() override {
        FreshBoardTest::SetUp();
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv));
        NtPeerOptions n, u;
        n.line_fd = sv[0];
        u.line_fd = sv[1];
        u.side = "user";
        u.pcap = "te.pcap";
        net = std::make_unique<NtPeer>(n);
        user = std::make_unique<NtPeer>(u);
        ASSERT_TRUE(net->ok() && user->ok());
    }
    void run_ms(uint64_t ms) {
        for (uint64_t i = 0; i < ms && net->ok() && user->ok(); ++i, now += 1000) {
            net->step(now);
            user->step(now);
        }
    }
    // The peer's calls and link, from its status report.
    std::string status(NtPeer &p) {
        p.command("status");
        run_ms(1);
        const auto s = p.events("STATUS");
        return s.empty() ? "" : s.back().key("calls") + " " + s.back().key("link");
    }
    // Both data links up; each test starts from there.
    void up() {
        run_ms(2);
        ASSERT_EQ(1u, net->events("DCHAN_UP").size());
        ASSERT_EQ(1u, user->events("DCHAN_UP").size());
    }
    void expect_both_idle() {
        EXPECT_EQ("0 up", status(*net));
        EXPECT_EQ("0 up", status(*user));
        EXPECT_TRUE(net->finish());
        EXPECT_TRUE(user->finish());
    }

    uint64_t now = kStartUs;
    std::unique_ptr<NtPeer> net, user;
};

TEST_F(IsdnNtBothSides, NetworkCallAnsweredAtOnceClearedByTheNetwork) {
    up();
    user->command("ring answer");
    run_ms(1);
    net->command("setup 1 1234");
    run_ms(3);
    ASSERT_EQ(1u, net->events("SETUP").size());
    EXPECT_EQ(1, net->events("SETUP")[0].num("call"));
    ASSERT_EQ(1u, user->events("RING").size());
    const tg_test::NtReport ring = user->events("RING")[0];
    EXPECT_EQ("1234", ring.key("called"));
    EXPECT_EQ(1, ring.num("complete"));
    EXPECT_EQ(1, ring.num("channel"));
    ASSERT_EQ(1u, net->events("ANSWER").size());
    EXPECT_EQ(1, net->events("ANSWER")[0].num("call"));
    net->command("hangup 1 16");
    run_ms(3);
    ASSERT_EQ(1u, user->events("HANGUP_REQ").size()) << "DISCONNECT";
    EXPECT_EQ(16, user->events("HANGUP_REQ")[0].num("cause"));
    EXPECT_EQ(1u, net->events("HANGUP").size()) << "RELEASE";
    EXPECT_EQ(1u, user->events("HANGUP_ACK").size()) << "RELEASE COMPLETE";
    expect_both_idle();
}

TEST_F(IsdnNtBothSides, UserCallInOverlapStepByStepClearedByTheUser) {
    up();
    user->command("setup 17 55 overlap");
    run_ms(2);
    ASSERT_EQ(1u, net->events("RING").size());
    const std::string call = net->events("RING")[0].key("call");
    EXPECT_EQ(0, net->events("RING")[0].num("complete"));
    EXPECT_EQ(17, net->events("RING")[0].num("channel"));
    net->command("setup_ack " + call);
    run_ms(2);
    EXPECT_EQ(1u, user->events("SETUP_ACK").size());
    user->command("information 1 78");
    run_ms(2);
    const auto info = net->events("INFO_RECEIVED");
    ASSERT_EQ(2u, info.size()) << "one INFORMATION a digit";
    EXPECT_EQ("7", info[0].key("digits"));
    EXPECT_EQ("8", info[1].key("digits"));
    for (const char *c : {"proceeding", "progress", "alerting", "answer"}) {
        net->command(std::string(c) + " " + call);
        run_ms(2);
    }
    for (const char *e : {"PROCEEDING", "PROGRESS", "RINGING", "ANSWER"})
        EXPECT_EQ(1u, user->events(e).size()) << e;
    user->command("hangup 1 16");
    run_ms(3);
    EXPECT_EQ(1u, net->events("HANGUP_REQ").size());
    EXPECT_EQ(1u, user->events("HANGUP").size()) << "the network's RELEASE";
    EXPECT_EQ(1u, net->events("HANGUP_ACK").size());
    expect_both_idle();
}

// A RESTART of a channel in use ends its call on both sides.
TEST_F(IsdnNtBothSides, RestartEndsTheCallOnItsChannel) {
    up();
    user->command("ring answer");
    run_ms(1);
    net->command("setup 1 1");
    net->command("setup 5 77");
    run_ms(3);
    ASSERT_EQ(2u, net->events("ANSWER").size());
    user->command("reset 5");
    run_ms(3);
    ASSERT_EQ(1u, net->events("RESTART").size());
    EXPECT_EQ("2", net->events("RESTART")[0].key("cleared")) << "the network's call on channel 5";
    ASSERT_EQ(1u, user->events("RESTART_ACK").size());
    EXPECT_EQ("2", user->events("RESTART_ACK")[0].key("cleared"));
    net->command("hangup 1 16");
    run_ms(3);
    expect_both_idle();
}

TEST_F(IsdnNtBothSides, RefusedCallEndsWithTheCause) {
    up();
    net->command("ring refuse 44");
    run_ms(1);
    user->command("setup 3 9");
    run_ms(3);
    ASSERT_EQ(1u, user->events("HANGUP").size());
    EXPECT_EQ(44, user->events("HANGUP")[0].num("cause"));
    expect_both_idle();
}

// Each side's capture with its own side in the pseudo-header: C/R 1 in the
// network's commands and the user's responses.
TEST_F(IsdnNtBothSides, BothCapturesReadTheBitsAlike) {
    up();
    EXPECT_TRUE(net->finish());
    EXPECT_TRUE(user->finish());
    if (!tg_test::tshark_usable("nt.pcap")) GTEST_SKIP() << "tshark is not installed";
    const std::string want = "1\t1\t\n"   // the network's SABME
                             "0\t1\t\n"   // the user's SABME
                             "1\t\t1\n"   // the user's UA
                             "0\t\t1\n";  // the network's UA
    for (const char *pcap : {"nt.pcap", "te.pcap"}) {
        std::string out;
        ASSERT_TRUE(tg_test::tshark(pcap, {"-T", "fields", "-e", "lapd.cr", "-e", "lapd.control.p", "-e",
                                           "lapd.control.f"},
                                    &out));
        EXPECT_EQ(want, out) << pcap;
        ASSERT_TRUE(tg_test::tshark(pcap, {"-Y", "_ws.malformed"}, &out));
        EXPECT_EQ("", out) << pcap;
    }
}

}  // namespace
