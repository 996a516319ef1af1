// Acknowledged information transfer between the board and libpri: I frames
// both ways past the 127 -> 0 wrap of N(S), each message once and in
// order, libpri's window of 7 filled.
#include <algorithm>

#include "tests/interop/lapd/lapd_interop_fixture.h"

namespace lapd_interop {
namespace {

// Successive N(S) of the I frames in frames, with 127 followed by 0.
bool wraps(const std::vector<Bytes> &frames) {
    int last = -1;
    for (const Bytes &f : frames) {
        if (f.size() < 4 || (f[2] & 0x01)) continue;
        const int ns = f[2] >> 1;
        if (last == 127 && ns == 0) return true;
        last = ns;
    }
    return false;
}

// The longest run of I frames libpri sent without a frame of the board's
// between them.
size_t longest_i_burst(const tg_test::NtPeer &p) {
    size_t run = 0, best = 0;
    for (const auto &r : p.reports()) {
        if (r.kind != "frame") continue;
        const bool i = r.frame.size() >= 4 && !(r.frame[2] & 0x01);
        if (r.name == "to-board" && i)
            best = std::max(best, ++run);
        else if (r.name == "to-peer")
            run = 0;
    }
    return best;
}

TEST_F(LapdInterop, MessagesBothWaysPastTheSequenceWrap) {
    establish();
    board_got();
    peer->clear_reports();
    std::vector<Bytes> sent;        // by layer 3, in order
    std::vector<Bytes> answers;     // what libpri must answer
    for (int burst = 0; burst < 15; ++burst) {
        for (int i = 0; i < 10; ++i) {
            const uint8_t cref = uint8_t(1 + (burst * 10 + i) % 120);
            // every fifth a RELEASE COMPLETE on a reference libpri does not
            // know: it takes it with a bare RR
            const Bytes m = i % 5 == 4 ? release_complete_81(cref) : status_enquiry(cref);
            sent.push_back(m);
            if (i % 5 != 4) answers.push_back(release_complete_81(cref));
            isdn_test::l3_double_request(DL_DATA_REQ, m);
        }
        for (int ch = 1; ch <= 10; ++ch) peer->command("reset " + std::to_string(ch));
        run_ms(200);
    }
    run_ms(500);
    ASSERT_EQ(LAPD_MULT_FRAME_EST, state());

    EXPECT_EQ(sent, peer_i_info("to-peer")) << "each of layer 3's messages once, in order";
    const std::vector<Bytes> from_libpri = peer_i_info("to-board");
    EXPECT_EQ(from_libpri, board_got()) << "each of libpri's messages once, in order";
    size_t restarts = 0;
    std::vector<Bytes> released;
    for (const Bytes &m : from_libpri) {
        if (m.size() > 4 && m[4] == 0x46) ++restarts;
        if (m.size() > 4 && m[4] == 0x5A) released.push_back(m);
    }
    EXPECT_EQ(150u, restarts);
    EXPECT_EQ(answers, released) << "each STATUS ENQUIRY answered, nothing for the RELEASE COMPLETEs";
    EXPECT_TRUE(wraps(peer->frames("to-peer")));
    EXPECT_TRUE(wraps(peer->frames("to-board")));
    EXPECT_EQ(7u, longest_i_burst(*peer)) << "libpri's window, k = 7";
    EXPECT_TRUE(peer->errors().empty()) << peer->last_reports();
    EXPECT_TRUE(peer->finish());
    if (tshark_here()) expect_clean_captures();
}

}  // namespace
}  // namespace lapd_interop
