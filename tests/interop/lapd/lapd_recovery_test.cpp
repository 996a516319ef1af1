// The board's LAPD recovering against libpri, frames held, dropped and
// lost on the way: the window, REJ both ways, T200 and T203, a SABME never
// answered, a dead link, a lost line, and the V(R) kept for a message
// layer 3 never got.  Times are read on the peer's capture, stamped with
// its (virtual) clock.
#include <stdlib.h>

#include "isdn/common/isdn_internal.h"
#include "tests/interop/lapd/lapd_interop_fixture.h"
#include "tests/support/isdn_doubles.h"

namespace lapd_interop {
namespace {

bool is_i(const Bytes &f) { return f.size() >= 4 && !(f[2] & 0x01); }

size_t count_i(const std::vector<Bytes> &frames) {
    size_t n = 0;
    for (const Bytes &f : frames) n += is_i(f);
    return n;
}

TEST_F(LapdInterop, HeldAcknowledgementsStopTheBoardAtSevenFrames) {
    establish();
    peer->clear_reports();
    // libpri's acknowledgements ride on its I frames too: hold everything
    peer->command("filter to-board any hold all");
    std::vector<Bytes> sent;
    for (uint8_t i = 1; i <= 10; ++i) {
        sent.push_back(release_complete_81(i));  // taken with a bare RR
        isdn_test::l3_double_request(DL_DATA_REQ, sent.back());
    }
    run_ms(200);  // within the board's T200
    EXPECT_EQ(7u, count_i(peer->frames("to-peer"))) << "k = 7";
    peer->command("filter to-board any hold 0");
    peer->command("release");
    run_ms(300);
    EXPECT_EQ(sent, peer_i_info("to-peer")) << "the rest as the acknowledgements came, each once";
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    EXPECT_EQ(T_PX_VS[0], T_PX_VA[0]) << "all acknowledged";
    EXPECT_TRUE(peer->finish());
}

// One I frame of a burst lost each way: the receiver rejects the next,
// the sender goes back to it, every message arrives once and in order.
TEST_F(LapdInterop, RejectBothWays) {
    establish();
    board_got();
    peer->clear_reports();
    // the board's first I frame never reaches libpri
    peer->command("filter to-peer i drop 1");
    std::vector<Bytes> sent;
    for (uint8_t i = 1; i <= 3; ++i) {
        sent.push_back(release_complete_81(i));
        isdn_test::l3_double_request(DL_DATA_REQ, sent.back());
    }
    run_ms(100);
    // libpri took I 1 out of sequence, rejected it, and had 0, 1, 2 again
    std::vector<Bytes> to_libpri = peer_i_info("to-peer");
    ASSERT_EQ(4u, to_libpri.size());
    EXPECT_EQ((std::vector<Bytes>{sent[1], sent[0], sent[1], sent[2]}), to_libpri);
    // libpri's first I frame never reaches the board
    peer->command("filter to-board i drop 1");
    for (int ch = 1; ch <= 3; ++ch) peer->command("reset " + std::to_string(ch));
    run_ms(100);
    const std::vector<Bytes> got = board_got();
    ASSERT_EQ(3u, got.size()) << "each RESTART once";
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(0x80 | (i + 1), got[i][9]) << "channel " << i + 1;
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    EXPECT_TRUE(peer->errors().empty()) << peer->last_reports();
    EXPECT_TRUE(peer->finish());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    // C/R P F N(S) N(R) as tshark reads them (P and F only when set); the
    // board is the user side.  A frame dropped by the peer on its way to the
    // board never was on the line; one dropped on its way to libpri was.
    const std::string want =
        "1\t1\t\t\t\n"    // libpri's SABME
        "1\t\t1\t\t\n"    // the board's UA
        "0\t1\t\t\t\n"    // the board's SABME, layer 3 asking after PH_AI
        "0\t\t1\t\t\n"    // libpri's UA
        "0\t\t\t0\t0\n"   // the board's I 0, lost before libpri
        "0\t\t\t1\t0\n"   // I 1, out of sequence
        "0\t\t\t\t0\n"    // libpri's REJ N(R) 0, before the board's next pass
        "0\t\t\t0\t0\n"   // I 0 again, then each acknowledged
        "0\t\t\t\t1\n"
        "0\t\t\t1\t0\n"
        "0\t\t\t\t2\n"
        "0\t\t\t2\t0\n"
        "0\t\t\t\t3\n"
        "1\t\t\t1\t3\n"   // libpri's I 1 (its I 0 lost before the board) and I 2
        "1\t\t\t2\t3\n"
        "1\t\t\t\t0\n"    // the board's REJ N(R) 0; I 2 discarded without a word
        "1\t\t\t0\t3\n"   // libpri goes back to I 0
        "1\t\t\t1\t3\n"
        "1\t\t\t2\t3\n"
        "1\t\t\t\t1\n"
        "1\t\t\t\t2\n"
        "1\t\t\t\t3\n";
    const std::string rejects = "0\t0\n1\t0\n";  // C/R and N(R) of the two REJs
    EXPECT_EQ(want, transcript(kBoardPcap));
    EXPECT_EQ(want, transcript(kPeerPcap));
    for (const char *pcap : {kBoardPcap, kPeerPcap})
        EXPECT_EQ(rejects, tshark_fields(pcap, {"lapd.cr", "lapd.control.n_r"}, "lapd.control.s_ftype == 2"));
    expect_clean_captures();
}

// libpri's bare RR for a RELEASE COMPLETE it does not know is lost: the
// board's T200 runs out, it asks (RR P 1) and libpri's answer (RR F 1)
// brings it back to multiple frame established.
TEST_F(LapdInterop, T200RecoveryAfterALostAcknowledgement) {
    establish();
    peer->command("filter to-board rr drop 1");
    isdn_test::l3_double_request(DL_DATA_REQ, release_complete_81(9));
    ASSERT_TRUE(run_until([] { return state() == LAPD_TIMER_REC; }, 600));
    ASSERT_TRUE(run_until([] { return state() == LAPD_MULT_FRAME_EST; }, 50));
    EXPECT_EQ(T_PX_VS[0], T_PX_VA[0]);
    EXPECT_EQ(1u, count_i(peer->frames("to-peer"))) << "nothing sent again";
    EXPECT_TRUE(peer->finish());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    // the RR libpri sent was lost before the line: neither capture has it
    const std::string want = "1\t1\t\t\t\n"
                             "1\t\t1\t\t\n"
                             "0\t1\t\t\t\n"
                             "0\t\t1\t\t\n"
                             "0\t\t\t0\t0\n"  // the RELEASE COMPLETE
                             "0\t1\t\t\t0\n"  // T200: the board's enquiry, RR P 1
                             "0\t\t1\t\t1\n"; // libpri's answer, RR F 1 N(R) 1
    EXPECT_EQ(want, transcript(kBoardPcap));
    EXPECT_EQ(want, transcript(kPeerPcap));
    expect_clean_captures();
}

// One tick of the board's timer pools and one lapd_main pass: how far a
// board timer may be from its nominal length on the peer's capture (plus
// the peer's 1 ms step).
constexpr double kSlackMs = kTickMs + 5 + 1;

// Nobody answers the board: four SABMEs 66 ticks apart, then DL_REL_IND.
TEST_F(LapdInterop, SabmeNeverAnswered) {
    peer->command("filter to-peer sabme drop all");
    peer->command("filter to-board sabme drop all");
    tg_test::lapd_board_line_start();
    run_ms(4 * 66 * kTickMs + 200);
    EXPECT_EQ(LAPD_TEI_ASS, state());
    std::vector<uint8_t> codes = isdn_test::l3_double_codes();
    EXPECT_EQ((std::vector<uint8_t>{PH_AI, DL_REL_IND}), codes);
    EXPECT_EQ(1, isdn_test::trace_count("L2#ErrorCode G"));
    EXPECT_TRUE(peer->finish());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    // the board's SABMEs: user commands with P 1
    const std::vector<double> t = times_ms(kPeerPcap, "lapd.cr == 0 && lapd.control == 0x7f");
    ASSERT_EQ(4u, t.size());
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_NEAR(66 * kTickMs, t[i] - t[i - 1], kSlackMs) << "T200, SABME " << i + 1;
}

// An idle link: the board asks 666 ticks (T203) after the last frame,
// libpri answers; with libpri's T203 below the board's, libpri asks.
TEST_F(LapdInterop, T203EnquiriesBothWays) {
    establish();
    run_ms(2 * 666 * kTickMs + 100);
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    // every frame, and among them the board's enquiries (RR command P 1)
    const std::vector<double> all = times_ms(kPeerPcap, "");
    const std::vector<double> asks = times_ms(kPeerPcap, "lapd.cr == 0 && lapd.control.s_ftype == 0 && lapd.control.p == 1");
    ASSERT_EQ(2u, asks.size());
    for (double a : asks) {
        double before = 0;
        for (double x : all)
            if (x < a) before = x;
        EXPECT_NEAR(666 * kTickMs, a - before, kSlackMs) << "T203 at " << a;
    }
    EXPECT_EQ("1\n1\n", tshark_fields(kPeerPcap, {"lapd.control.f"},
                                        "lapd.cr == 0 && lapd.control.s_ftype == 0 && lapd.control.f == 1"))
        << "libpri's answers, RR response F 1";
    EXPECT_TRUE(peer->finish());
}

class LibpriT203Shorter : public LapdInterop {
protected:
    void SetUp() override {
        LapdInterop::SetUp();
        peer->command("timer T203 3000");  // before libpri starts: counts from its link's start
    }
};

TEST_F(LibpriT203Shorter, LibpriAsksAndTheBoardAnswers) {
    establish();
    run_ms(7000);
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    EXPECT_EQ(0, isdn_test::trace_count("L2#T203out")) << "libpri's enquiries keep the board's T203 from running out";
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<double> asks = times_ms(kPeerPcap, "lapd.cr == 1 && lapd.control.s_ftype == 0 && lapd.control.p == 1");
    const std::vector<double> answers = times_ms(kPeerPcap, "lapd.cr == 1 && lapd.control.s_ftype == 0 && lapd.control.f == 1");
    ASSERT_EQ(2u, asks.size());
    ASSERT_EQ(2u, answers.size()) << "the board answers each, RR response F 1";
    EXPECT_LT(answers[0] - asks[0], 8) << "within a lapd_main pass and the peer's step";
    EXPECT_NEAR(3000, asks[1] - answers[0], 0.001) << "libpri's T203 from the last frame, on its own clock";
    EXPECT_TRUE(peer->finish());
}

// libpri falls silent in multiple frame established: the board asks
// (T203, then T200 N200 times), re-establishes, and is back once libpri's
// frames reach it again; a message then goes through both ways.
TEST_F(LapdInterop, DeadLinkInMultipleFrameEstablishedAndItsRecovery) {
    establish();
    isdn_test::clear_traces();
    peer->command("filter to-board any drop all");
    peer->clear_reports();
    ASSERT_TRUE(run_until([] { return state() == LAPD_WAIT_EST; }, (666 + 5 * 66) * kTickMs + 100));
    EXPECT_EQ(1, isdn_test::trace_count("L2#ErrorCode I")) << "enquiry retransmitted N200 times";
    EXPECT_EQ(1, isdn_test::trace_count("L2#T203out"));
    EXPECT_EQ(4, isdn_test::trace_count("L2#T200out"));
    size_t enquiries = 0;
    for (const Bytes &f : peer->frames("to-peer")) enquiries += f == Bytes{0x00, 0x01, 0x01, 0x01};
    EXPECT_EQ(4u, enquiries) << "RR P 1 at T203, then at each T200 but the last";
    peer->command("filter to-board any drop 0");
    ASSERT_TRUE(run_until([] { return state() == LAPD_MULT_FRAME_EST; }, 2000)) << peer->last_reports();
    EXPECT_TRUE(peer->events("DCHAN_DOWN").empty()) << "libpri took the SABME in its own stride";
    board_got();
    isdn_test::l3_double_request(DL_DATA_REQ, status_enquiry(5));
    run_ms(50);
    EXPECT_EQ(std::vector<Bytes>{release_complete_81(5)}, board_got());
    EXPECT_TRUE(peer->errors().empty()) << peer->last_reports();
    EXPECT_TRUE(peer->finish());
    if (tshark_here()) expect_clean_captures();
}

// A loss of signal past layer 1's debounce takes the data link down; the
// line's return brings it up again, asked for by layer 3.
TEST_F(LapdInterop, LineLossBeyondTheDebounceAndReEstablishment) {
    establish();
    isdn_test::l3_double_taken();
    peer->command("line los");
    ASSERT_TRUE(run_until([] { return state() == LAPD_TEI_ASS; }, 30 * kTickMs));
    EXPECT_EQ((std::vector<uint8_t>{PH_DI, DL_REL_IND}), isdn_test::l3_double_codes());
    run_ms(1500);  // libpri's frames meanwhile are lost on the line
    peer->command("line clean");
    ASSERT_TRUE(run_until([this] { return state() == LAPD_MULT_FRAME_EST && peer_up(); }, 3000))
        << peer->last_reports();
    run_ms(20);
    const std::vector<uint8_t> codes = isdn_test::l3_double_codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(PH_AI, codes.front());
    EXPECT_EQ(DL_EST_CONF, codes.back());
    board_got();
    peer->command("reset 7");
    run_ms(20);
    ASSERT_EQ(1u, board_got().size());
    EXPECT_TRUE(peer->errors().empty()) << peer->last_reports();
    EXPECT_TRUE(peer->finish());
}

// Layer 3 cannot take libpri's message (the queue's insertion fails): the
// board does not acknowledge it, answers libpri's enquiry after its T200
// with the old N(R), and gets the message once more, delivered once.
TEST_F(LapdInterop, MessageLayer3NeverGotIsSentAgain) {
    establish();
    board_got();
    peer->clear_reports();
    isdn::fail_next_addq(&L2TOL3Q, 1);
    peer->command("reset 4");
    run_ms(1200);  // past libpri's T200 (1000 ms)
    const std::vector<Bytes> got = board_got();
    ASSERT_EQ(1u, got.size()) << "delivered once";
    EXPECT_EQ(0x84, got[0][9]) << "the RESTART of channel 4";
    // the board's frames to libpri: after the lost one, RR F 1 with N(R) 0
    // (no acknowledgement), then RR N(R) 1 for the frame sent again
    std::vector<Bytes> s_frames;
    for (const Bytes &f : peer->frames("to-peer"))
        if (f.size() == 4 && (f[2] & 0x03) == 0x01) s_frames.push_back(f);
    EXPECT_EQ((std::vector<Bytes>{{0x02, 0x01, 0x01, 0x01}, {0x02, 0x01, 0x01, 0x02}}), s_frames);
    EXPECT_EQ(2u, count_i(peer->frames("to-board"))) << "libpri sent it again once";
    EXPECT_TRUE(peer->finish());
}

}  // namespace
}  // namespace lapd_interop
