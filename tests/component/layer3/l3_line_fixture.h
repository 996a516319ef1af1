#ifndef TESTS_COMPONENT_LAYER3_L3_LINE_FIXTURE_H
#define TESTS_COMPONENT_LAYER3_L3_LINE_FIXTURE_H
// Layer 3 on the real line: LAPD's line fixture (framerdrv, the models,
// the E1 line captured to lapd.pcap) with the board's own layer 3 in
// layer3_main's pass and the call-control double above it.  The scripted
// peer is a network side of the data link only: a pass of its own, every
// 1 ms after the stack's, answers the board's SABME with UA, acknowledges
// each I frame with RR and its enquiries with RR F=1, and keeps the Q.931
// messages the board sent; the test sends Q.931 messages in I frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_globals.h"
#include "isdn/layer3/layer3.h"
#include "tests/component/lapd/lapd_line_fixture.h"
#include "tests/support/cc_double.h"
#include "tests/support/q931.h"
#include "tests/support/row_name.h"
#include "tests/support/tshark.h"

namespace l3_line {

using isdn_test::Indication;
using q931::hex;

class L3Line : public lapd_line::LapdLine {
protected:
    void SetUp() override {
        LapdLine::SetUp();
        tr_l3_Flag.store(1);
        isdn_test::cc_double_start();
        g_isdn_hooks.layer3_pass = LAYER3_Pass;
        LAYER3_Init();
        sched.add("peer", 1'000'000, [this] { peer_pass(); });
    }
    void TearDown() override {
        tr_l3_Flag.store(0);
        LapdLine::TearDown();
    }

    // Layer 1 up, the board's layer 3 asks for the data link, the peer
    // answers: multiple frame established; what was noted is cleared.
    void link_up() {
        line_up();
        run_ms(40);
        ASSERT_EQ(LAPD_MULT_FRAME_EST, state());
        ASSERT_EQ(L3_LINE_EST, G_line_est_state.load());
        isdn_test::cc_taken();
        isdn_test::clear_traces();
    }

    // The peer's Q.931 message in its next I frame.
    void send(const q931::Bytes &msg) {
        line->dch(q921::i_frame(peer_side(), vs_, vr_, false, msg));
        vs_ = static_cast<uint8_t>((vs_ + 1) & 127);
    }

    // The peer's call (reference cref) on channel 3 taken by call control
    // to U8: CALL PROCEEDING, then CONNECT; its messages are cleared.
    void connecting_call(uint16_t cref) {
        send(q931::setup(cref, 3));
        run_ms(30);
        isdn_test::cc_request(3, CC_PROCEEDING_REQ);
        isdn_test::cc_request(3, CC_SETUP_RESP);
        run_ms(30);
    }

    // The board's Q.931 messages since the last call, with the time (ms
    // of the scheduler) each reached the peer.
    struct Got {
        uint64_t ms;
        std::string msg;
    };
    std::vector<Got> got_stamped() {
        std::vector<Got> v;
        v.swap(got_);
        return v;
    }
    std::vector<std::string> got() {
        std::vector<std::string> v;
        for (const Got &g : got_stamped()) v.push_back(g.msg);
        return v;
    }

    static uint8_t l3state(uint8_t block) { return l3cb[block].state; }
    uint64_t now_ms() const { return sched.now() / 1'000'000; }

    // tshark's reading of the board's capture (tg_test::q931_fields), and
    // no malformed frame in it.
    static std::string q931_fields(const std::vector<std::string> &fields) {
        std::string bad;
        EXPECT_TRUE(tg_test::tshark("lapd.pcap", {"-Y", "_ws.malformed"}, &bad));
        EXPECT_EQ("", bad);
        return tg_test::q931_fields("lapd.pcap", fields);
    }

private:
    void peer_pass() {
        for (const q921::Bytes &f : out()) {
            if (f.size() < 3) continue;
            const uint8_t c = f[2];
            const bool command = (board() == q921::kNetwork) == ((f[0] & 0x02) != 0);
            if ((c & 0x01) == 0 && f.size() >= 4) {
                if ((c >> 1) == vr_) {
                    vr_ = static_cast<uint8_t>((vr_ + 1) & 127);
                    got_.push_back({now_ms(), hex(q921::Bytes(f.begin() + 4, f.end()))});
                }
                line->dch(q921::s_frame(peer_side(), false, q921::RR, vr_, false));
            } else if ((c & 0x03) == 0x01 && f.size() >= 4) {
                if (command && (f[3] & 0x01)) line->dch(q921::s_frame(peer_side(), false, q921::RR, vr_, true));
            } else if ((c & ~q921::kPfU) == q921::SABME) {
                vs_ = vr_ = 0;
                line->dch(q921::u_frame(peer_side(), false, q921::UA, (c & q921::kPfU) != 0));
            }
        }
    }

    uint8_t vs_ = 0, vr_ = 0;
    std::vector<Got> got_;
};

}  // namespace l3_line

#endif
