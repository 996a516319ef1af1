// The data link established between the board and libpri: libpri's SABME
// first, the board's first (the collision), and the board as the network
// side against libpri's user side; C/R as both captures read it.
#include "tests/interop/lapd/lapd_interop_fixture.h"

namespace lapd_interop {
namespace {

// libpri's SABME reaches the board in TEI-assigned: the board answers UA.
class LibpriFirst : public LapdInterop {
protected:
    bool answer_ph_ai() const override { return false; }
};

TEST_F(LibpriFirst, BoardAnswersUa) {
    establish();
    EXPECT_EQ(1u, peer->events("DCHAN_UP").size());
    EXPECT_TRUE(peer->errors().empty());
    // the SABME comes before layer 1 has told LAPD it is up
    EXPECT_EQ((std::vector<uint8_t>{DL_EST_IND, PH_AI}), isdn_test::l3_double_codes());
    EXPECT_TRUE(peer->finish());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    const std::string want = "1\t1\t\t\t\n"   // SABME, command from the network
                             "1\t\t1\t\t\n";  // UA, response from the user
    EXPECT_EQ(want, transcript(kBoardPcap));
    EXPECT_EQ(want, transcript(kPeerPcap));
    expect_clean_captures();
}

// The board's SABME is on the line when libpri starts its own: both are in
// awaiting establishment, each answers the other's SABME with UA F = P.
class BoardFirst : public LapdInterop {
protected:
    BoardFirst() { peer_from_start = false; }
};

TEST_F(BoardFirst, CollisionEndsEstablishedOnBothSides) {
    tg_test::lapd_board_line_start();
    ASSERT_TRUE(run_until([] { return state() == LAPD_WAIT_EST; }, 500));
    start_peer();
    ASSERT_TRUE(run_until([this] { return state() == LAPD_MULT_FRAME_EST && peer_up(); }, 100))
        << peer->last_reports();
    run_ms(20);
    EXPECT_EQ((std::vector<uint8_t>{PH_AI, DL_EST_CONF}), isdn_test::l3_double_codes());
    EXPECT_EQ(1u, peer->events("DCHAN_UP").size());
    EXPECT_TRUE(peer->finish());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    const std::string want = "0\t1\t\t\t\n"   // the board's SABME (user command)
                             "1\t1\t\t\t\n"   // libpri's SABME
                             "0\t\t1\t\t\n"   // libpri's UA to the board's
                             "1\t\t1\t\t\n";  // the board's UA, F = P in awaiting establishment
    EXPECT_EQ(want, transcript(kBoardPcap));
    EXPECT_EQ(want, transcript(kPeerPcap));
    expect_clean_captures();
}

// The board as the network side (G_line_interface bit 0 clear), libpri as
// the user: C/R is 1 in the network's commands and the user's responses.
class BoardIsNetwork : public LapdInterop {
protected:
    bool board_network_side() const override { return true; }
    bool answer_ph_ai() const override { return false; }
};

TEST_F(BoardIsNetwork, UserSabmeNetworkUa) {
    establish();
    EXPECT_TRUE(peer->finish());
    if (!tshark_here()) GTEST_SKIP() << "tshark is not installed";
    const std::string want = "0\t1\t\t\t\n"   // SABME, command from the user (libpri)
                             "0\t\t1\t\t\n";  // UA, response from the network (the board)
    EXPECT_EQ(want, transcript(kBoardPcap));
    EXPECT_EQ(want, transcript(kPeerPcap));
    expect_clean_captures();
}

}  // namespace
}  // namespace lapd_interop
