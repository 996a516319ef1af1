#ifndef TESTS_INTEROP_LAYER3_L3_INTEROP_FIXTURE_H
#define TESTS_INTEROP_LAYER3_L3_INTEROP_FIXTURE_H
// The board's layer 3 against libpri: LAPD's interop fixture (the board
// on the real line, isdn_nt on the far end, both captured, virtual time)
// with the board's own layer 3 in layer3_main's pass and the call-control
// double above it, which plays call control: the test makes its requests
// (in the test's thread, between the passes, as a command would).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_globals.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer3/layer3.h"
#include "tests/interop/lapd/lapd_interop_fixture.h"
#include "tests/support/cc_double.h"
#include "tests/support/q931.h"

namespace l3_interop {

using isdn_test::Indication;
using lapd_interop::kBoardPcap;
using lapd_interop::kPeerPcap;
using lapd_interop::kTickMs;
using lapd_interop::tshark_fields;

class L3Interop : public lapd_interop::LapdInterop {
protected:
    void SetUp() override {
        LapdInterop::SetUp();
        tr_l3_Flag.store(1);
        isdn_test::cc_double_start();
        g_isdn_hooks.layer3_pass = LAYER3_Pass;
        LAYER3_Init();
    }
    void TearDown() override {
        tr_l3_Flag.store(0);
        LapdInterop::TearDown();
    }

    // The data link up at both ends, what was noted cleared.
    void link_up() {
        establish();
        isdn_test::cc_taken();
        peer->clear_reports();
    }

    static uint8_t l3state(uint8_t block) { return l3cb[block].state; }

    // Each runs in 1 ms slices until its condition holds (false at the
    // limit); what call control hears meanwhile is kept in `heard`.
    bool until(const std::function<bool()> &done, uint64_t max_ms) {
        return run_until(
            [&] {
                for (const Indication &i : isdn_test::cc_taken()) heard.push_back(i);
                return done();
            },
            max_ms);
    }
    bool until_state(uint8_t block, uint8_t s, uint64_t max_ms = 2000) {
        return until([&] { return l3state(block) == s; }, max_ms);
    }
    // Until the peer reported the event n times in all.
    bool until_event(const std::string &name, size_t n = 1, uint64_t max_ms = 2000) {
        return until([&] { return peer->events(name).size() >= n; }, max_ms);
    }
    // Until call control heard the code.
    bool until_indication(uint8_t code, uint64_t max_ms = 2000) {
        return until(
            [&] {
                for (const Indication &i : heard)
                    if (i.code == code) return true;
                return false;
            },
            max_ms);
    }
    // The last event of that name (a test failure without one).
    tg_test::NtReport last_event(const std::string &name) const {
        const auto e = peer->events(name);
        EXPECT_FALSE(e.empty()) << name << "\n" << peer->last_reports();
        return e.empty() ? tg_test::NtReport{} : e.back();
    }
    std::vector<uint8_t> heard_codes() const {
        std::vector<uint8_t> c;
        for (const Indication &i : heard) c.push_back(i.code);
        return c;
    }

    // libpri's call on channel c (1-15: block c) answered at once by call
    // control with CONNECT, the board in U10; the peer's call number.
    std::string answered_call(uint8_t c) {
        peer->command("setup " + std::to_string(c));
        EXPECT_TRUE(until_indication(CC_SETUP_IND));
        isdn_test::cc_request(c, CC_SETUP_RESP, q931::channel(c));
        EXPECT_TRUE(until_state(c, L3_U10));
        heard.clear();
        return last_event("SETUP").key("call");
    }

    // The Q.931 messages libpri sent to the board, in order.
    std::vector<q931::Bytes> peer_messages() const { return peer_i_info("to-board"); }

    // The scenario is clean: the peer holds no call and reported no error,
    // every block is idle, neither capture has a malformed frame; the peer
    // ends with bye 0.  libpri frees a call the application never touched
    // without an event (a RELEASE COMPLETE for a call still ringing): the
    // peer keeps listing those, `unannounced` of them.
    void expect_both_idle(unsigned unannounced = 0) {
        peer->command("status");
        run_ms(5);
        EXPECT_EQ(std::to_string(unannounced), last_event("STATUS").key("calls")) << peer->last_reports();
        for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) EXPECT_EQ(L3_U0, l3state(b)) << int(b);
        EXPECT_TRUE(peer->errors().empty()) << peer->last_reports();
        if (tshark_here()) expect_clean_captures();
        EXPECT_TRUE(peer->finish());
    }

    std::vector<Indication> heard;
};

}  // namespace l3_interop

#endif
