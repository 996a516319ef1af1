// LAPD on the real line: one frame from the far end in a given data-link
// state, through the framer model, the driver's ring and read code 241,
// and what the board answers on the line.
#include "tests/component/lapd/lapd_line_fixture.h"

namespace lapd_line {
namespace {

using namespace q921;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 5 * i);
    return b;
}

struct Case {
    const char *what;
    uint8_t from;                 // 5, 7 or 8
    std::vector<Bytes> in;        // from the far end (user side board: network frames)
    std::vector<Bytes> answer;    // on the line from the board
    std::vector<uint8_t> up;      // to layer 3
    std::string letters;
    uint8_t next;
};

class LapdLineFrames : public LapdLine, public testing::WithParamInterface<Case> {
protected:
    void reach(uint8_t s) {
        if (s == LAPD_WAIT_EST) {
            line_up();
            ASSERT_EQ(std::vector<Bytes>{sabme()}, out());
            isdn_test::l3_double_taken();
            isdn_test::clear_traces();
        } else if (s == LAPD_MULT_FRAME_EST) {
            establish();
        } else {
            timer_recovery();
        }
    }
};

TEST_P(LapdLineFrames, Answer) {
    const Case &c = GetParam();
    reach(c.from);
    for (const Bytes &f : c.in) ASSERT_TRUE(line->dch(f));
    run_ms(12);
    EXPECT_EQ(c.answer, out());
    EXPECT_EQ(c.up, isdn_test::l3_double_codes());
    EXPECT_EQ(c.letters, letters());
    EXPECT_EQ(c.next, state());
}

const Bytes kSabme = u_frame(kUser, true, SABME, true);
Bytes ua(bool f) { return u_frame(kUser, false, UA, f); }
Bytes n_u(uint8_t code, bool cmd, bool pf, const Bytes &info = {}) { return u_frame(kNetwork, cmd, code, pf, info); }
Bytes n_rr(bool cmd, uint8_t nr, bool pf) { return s_frame(kNetwork, cmd, RR, nr, pf); }

INSTANTIATE_TEST_SUITE_P(
    Frames, LapdLineFrames,
    testing::Values(
        Case{"DISC in 7", 7, {n_u(DISC, true, true)}, {ua(true)}, {DL_REL_IND}, "", 4},
        Case{"DISC in 8", 8, {n_u(DISC, true, true)}, {ua(true)}, {DL_REL_IND}, "", 4},
        Case{"DM F 0 in 5", 5, {n_u(DM, false, false)}, {}, {}, "", 5},
        Case{"DM F 1 in 5", 5, {n_u(DM, false, true)}, {}, {DL_REL_IND}, "", 4},
        Case{"DM F 0 in 7", 7, {n_u(DM, false, false)}, {kSabme}, {}, "E", 5},
        Case{"DM F 1 in 7", 7, {n_u(DM, false, true)}, {}, {}, "B", 7},
        Case{"DM F 0 in 8", 8, {n_u(DM, false, false)}, {kSabme}, {}, "E", 5},
        Case{"DM F 1 in 8", 8, {n_u(DM, false, true)}, {kSabme}, {}, "B", 5},
        Case{"FRMR in 7", 7, {n_u(FRMR, false, false, {0x01, 0x02, 0x03})}, {kSabme}, {}, "K", 5},
        Case{"UA F 0 in 5", 5, {n_u(UA, false, false)}, {}, {}, "D", 5},
        Case{"UA in 7", 7, {n_u(UA, false, true)}, {}, {}, "C", 7},
        Case{"XID in 7", 7, {n_u(XID, true, false, {0x82, 0x80, 0x00})}, {}, {}, "", 7},
        Case{"UI on SAPI 0", 7, {u_frame(kNetwork, true, UI, false, {0x08, 0x01, 0x00}, 0, 127)}, {}, {DL_UDATA_IND},
             "", 7},
        Case{"UI on SAPI 63", 7, {u_frame(kNetwork, true, UI, false, {0x0F, 0x01}, 63, 127)}, {}, {}, "", 7},
        Case{"TEI 5", 7, {u_frame(kNetwork, true, DISC, true, {}, 0, 5), n_rr(true, 0, true)},
             {s_frame(kUser, false, RR, 0, true)}, {}, "", 7},
        Case{"SAPI 16", 7, {u_frame(kNetwork, true, DISC, true, {}, 16, 0), n_rr(true, 0, true)},
             {s_frame(kUser, false, RR, 0, true)}, {}, "", 7},
        Case{"270 bytes", 7, {i_frame(kNetwork, 0, 0, false, pattern(266, 1))}, {kSabme}, {}, "O", 5},
        Case{"520 bytes", 7, {i_frame(kNetwork, 0, 0, false, pattern(516, 2))}, {kSabme}, {}, "O", 5},
        Case{"RR of 5 bytes", 7, {{0x02, 0x01, 0x01, 0x00, 0x00}}, {kSabme}, {}, "N", 5},
        Case{"N(R) error", 7, {n_rr(false, 5, false)}, {kSabme}, {}, "J", 5},
        Case{"2-byte frame", 7, {{0x02, 0x01}, n_rr(true, 0, true)}, {s_frame(kUser, false, RR, 0, true)}, {}, "", 7},
        Case{"I frame", 7, {i_frame(kNetwork, 0, 0, true, {0x08, 0x02, 0x80, 0x01, 0x7D})},
             {s_frame(kUser, false, RR, 1, true)}, {DL_DATA_IND}, "", 7}),
    [](const testing::TestParamInfo<Case> &i) {
        std::string n = i.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Every frame the ring kept is exactly what went on the line, so a long
// frame is the driver's status-1 record, and a frame of exactly 264 bytes
// still passes.
TEST_F(LapdLine, LongestFrameIsTaken) {
    establish();
    const Bytes info = pattern(260, 9);
    line->dch(i_frame(kNetwork, 0, 0, false, info));
    run_ms(12);
    EXPECT_EQ(std::vector<Bytes>{s_frame(kUser, false, RR, 1, false)}, out());
    const auto up = isdn_test::l3_double_taken();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ((isdn_test::L2Up{DL_DATA_IND, info}), up[0]);
}

// The far end's SABME arrives before layer 3's request is served: UA F = P
// in state 4, then layer 3's establishment runs in its turn.
TEST_F(LapdLine, PeerEstablishesFirst) {
    G_link_est_start.store(1);
    PRIL1_InitPeb2256();
    hw::models()->framer->set_line(0);
    line->dch(n_u(SABME, true, true));
    run_ms(2);  // in the driver's ring before PH_AI reaches LAPD
    for (int i = 0; i < 60 && isdn_test::trace_count("L2]") == 0; ++i) run_ms(1);
    EXPECT_EQ(std::vector<Bytes>{ua(true)}, out());
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    run_ms(60);
    EXPECT_EQ(std::vector<Bytes>{kSabme}, out());
    line->dch(n_u(UA, false, true));
    run_ms(10);
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    EXPECT_EQ((std::vector<uint8_t>{DL_EST_IND, PH_AI, DL_EST_CONF}), isdn_test::l3_double_codes());
}

// A Q.931 message each way through the ring and the line.
TEST_F(LapdLine, MessagesBothWays) {
    establish();
    const Bytes setup = {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3};
    isdn_test::l3_double_request(DL_DATA_REQ, setup);
    run_ms(15);
    EXPECT_EQ(std::vector<Bytes>{i_frame(kUser, 0, 0, false, setup)}, out());
    const Bytes proceeding = {0x08, 0x02, 0x80, 0x01, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x81};
    line->dch(i_frame(kNetwork, 0, 1, false, proceeding));
    run_ms(12);
    EXPECT_EQ(std::vector<Bytes>{s_frame(kUser, false, RR, 1, false)}, out());
    EXPECT_EQ(1, T_PX_VA[0]);
    const auto up = isdn_test::l3_double_taken();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ((isdn_test::L2Up{DL_DATA_IND, proceeding}), up[0]);
}

}  // namespace
}  // namespace lapd_line
