#ifndef TESTS_COMPONENT_LAPD_LAPD_LINE_FIXTURE_H
#define TESTS_COMPONENT_LAPD_LAPD_LINE_FIXTURE_H
// LAPD on the real line (tests/support/lapd_board.h), captured to
// lapd.pcap, the scripted line peer on the far end and the layer-3 double
// above.  The models' 1 ms pass runs first, then lapd_main, layer3_main
// and time10m_main, all in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/lapd/lapd.h"
#include "isdn/layer1/pril1.h"
#include "peers/scriptline/scriptline.h"
#include "platform/hw/e1_line_proto.h"
#include "platform/hw/hw_models.h"
#include "platform/hw/peb2256_model.h"
#include "tests/support/l3_double.h"
#include "tests/support/pass_scheduler.h"
#include "tests/support/q921.h"
#include "tests/support/fresh_board.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/lapd_board.h"
#include "web/web_globals.h"

namespace lapd_line {

using q921::Bytes;

class LapdLine : public testing::Test {
protected:
    // The board's side; the peer is the other one.
    virtual bool network_side() const { return false; }
    q921::Side board() const { return network_side() ? q921::kNetwork : q921::kUser; }
    q921::Side peer_side() const { return network_side() ? q921::kUser : q921::kNetwork; }

    void SetUp() override {
        tg_test_fresh_board();  // the capture is appended to
        tg_test::LapdBoardOptions o;
        o.network_side = network_side();
        ASSERT_TRUE(tg_test::lapd_board_start(o));
        const int fd = hw_models_take_line_fd();
        ASSERT_GE(fd, 0);
        line = std::make_unique<scriptline::ScriptLine>(fd);
        sched.add("models", 1'000'000, hw_models_poll);
        isdn_test::add_stack_passes(sched);
    }
    void TearDown() override {
        line.reset();
        tg_test::lapd_board_stop();
    }

    void run_ms(uint64_t ms) { sched.run_for(ms * 1'000'000); }

    // The line start as the gateway core makes it; a clean far end brings
    // layer 1 up and PH_AI to LAPD.
    void line_up() {
        tg_test::lapd_board_line_start();
        hw::models()->framer->set_line(0);
        run_ms(60);
    }

    // Through the establishment layer 3 asks for, to multiple-frame
    // established; the line's frames and the traces are cleared.
    void establish() {
        line_up();
        ASSERT_EQ(std::vector<Bytes>{sabme()}, out());
        line->dch(q921::u_frame(peer_side(), false, q921::UA, true));
        run_ms(10);
        ASSERT_EQ(LAPD_MULT_FRAME_EST, state());
        isdn_test::l3_double_taken();
        isdn_test::clear_traces();
    }

    // Multiple frame established, then T203 runs out: timer recovery.
    void timer_recovery() {
        establish();
        run_ms(666 * 8 + 10);
        ASSERT_EQ(std::vector<Bytes>{q921::s_frame(board(), true, q921::RR, 0, true)}, out());
        ASSERT_EQ(LAPD_TIMER_REC, state());
        isdn_test::clear_traces();
    }

    // D-channel frames the board sent since the last call.
    std::vector<Bytes> out() { return line->frames(E1_REC_DCH_FRAME); }
    Bytes sabme() const { return q921::u_frame(board(), true, q921::SABME, true); }
    static uint8_t state() { return T_PX_LAPD_state[0].load(); }
    static std::string letters() {
        std::string s;
        for (const std::string &t : isdn_test::traces()) {
            const size_t at = t.find("L2#ErrorCode ");
            if (at != std::string::npos) s += t[at + 13];
        }
        return s;
    }

    std::unique_ptr<scriptline::ScriptLine> line;
    tg_test::PassScheduler sched;
};

}  // namespace lapd_line

#endif
