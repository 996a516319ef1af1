#ifndef TESTS_UNIT_LAYER3_L3_FIXTURE_H
#define TESTS_UNIT_LAYER3_L3_FIXTURE_H
// Layer 3 between the LAPD queues (the test plays LAPD: it puts what LAPD
// hands up on L2TOL3Q and takes what layer 3 sends off L3TOL2Q) and the
// call-control double, with the passes of layer3_main and time10m_main on
// the virtual clock.  The board is the user side; traces are on.
// Expected messages are written by hand from Q.931 (tests/support/q931.h).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "console/console_globals.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_internal.h"
#include "isdn/layer3/layer3.h"
#include "tests/support/cc_double.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/support/pass_scheduler.h"
#include "tests/support/q931.h"
#include "tests/support/row_name.h"

namespace l3_test {

using isdn_test::Indication;
using q931::Bytes;
using q931::hex;
using tg_test::RowName;

// What layer 3 put on L3TOL2Q.
struct Out {
    uint8_t type;
    uint8_t ch;
    Bytes data;
};

inline void drain(COM_Q *q) {
    COM_MAILBOX m;
    while (COM_CheckQ(q)) COM_DeleteQ(q, &m);
}

// The tables' rows act on block 5: in the outgoing and clearing states
// it holds a call set up here (0x7F05: the peer's messages carry the
// flag), in the incoming states one of the peer's (0x0005, flag clear).
inline bool local_call(uint8_t s) { return s <= L3_U4 || (s >= L3_U10 && s != L3_U25); }
inline uint16_t row_cref(uint8_t s) { return local_call(s) ? 0x7F05 : 0x0005; }

class L3Test : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        isdn::fail_next_addq(nullptr, 0);
        for (COM_Q *q : {&L2TOL3Q, &L3TOL2Q, &DIDLTOL3Q, &L3TOMPVARQ}) drain(q);
        COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
        COM_InitTimers(&L2_TmrBlk, L2_Timer, COM_TIMER_COUNT);
        COM_InitTimers(&L1_TmrBlk, L1_Timer, COM_TIMER_COUNT);
        tr_l3_Flag.store(1);
        g_Facility_Control.store(1);
        isdn_test::cc_double_start();
        g_isdn_hooks.layer3_init();
        memset(g_oDestroyLineValue, 0, sizeof g_oDestroyLineValue);
        isdn_test::clear_traces();
        isdn_test::clear_events();
        sched.add("layer3_main", 5'000'000, layer3_main_pass);
        sched.add("time10m_main", 8'000'000, time10m_main_pass);
    }
    void TearDown() override {
        tr_l3_Flag.store(0);
        for (COM_Q *q : {&L2TOL3Q, &L3TOL2Q, &DIDLTOL3Q, &L3TOMPVARQ}) drain(q);
    }

    // One entry of LAPD's, served by the next layer-3 pass.
    void up(uint8_t type, const Bytes &data = {}) {
        COM_MAILBOX m{};
        m.type = type;
        m.len = static_cast<uint32_t>(data.size());
        std::copy(data.begin(), data.end(), m.data);
        ASSERT_EQ(1, COM_AddQ(&L2TOL3Q, &m, m.len));
        sched.run_passes("layer3_main", 1);
    }
    // The peer's message (DL_DATA_IND), served.
    void peer(const Bytes &msg) { up(DL_DATA_IND, msg); }

    // Everything layer 3 put on L3TOL2Q since the last call.
    static std::vector<Out> out() {
        std::vector<Out> v;
        COM_MAILBOX m;
        while (COM_CheckQ(&L3TOL2Q))
            if (COM_DeleteQ(&L3TOL2Q, &m)) v.push_back({m.type, m.ch, Bytes(m.data, m.data + m.len)});
        return v;
    }
    // The messages of it (DL_DATA_REQ), in hexadecimal; each must name its block.
    static std::vector<std::string> sent(int block = -1) {
        std::vector<std::string> v;
        for (const Out &o : out()) {
            EXPECT_EQ(DL_DATA_REQ, o.type);
            if (block >= 0) {
                EXPECT_EQ(block, o.ch) << hex(o.data);
            }
            v.push_back(hex(o.data));
        }
        return v;
    }

    // Puts a block straight into a state with a call reference.
    static void enter(uint8_t block, uint8_t state, uint8_t origin, uint16_t cref) {
        l3cb[block].state = state;
        l3cb[block].origin = origin;
        l3cb[block].cr_len = 2;
        l3cb[block].cr_hi = static_cast<uint8_t>(cref >> 8 & 0x7F);
        l3cb[block].cr_lo = static_cast<uint8_t>(cref & 0xFF);
    }
    static uint8_t state(uint8_t block) { return l3cb[block].state; }

    // Block 5 in state s with these timers running.
    static void enter_row(uint8_t s, const std::set<uint8_t> &running) {
        enter(5, s, local_call(s) ? L3_ORIGIN_LOCAL : L3_ORIGIN_PEER, row_cref(s));
        for (uint8_t id : running) ASSERT_EQ(1, COM_AssignTimer(&L3_TmrBlk, 5, id, 0));
    }
    // What a row left: the messages of block 5, call control's
    // indications, the next state and the timers running.
    static void expect_row(const std::vector<std::string> &sent_want, const std::vector<Indication> &heard,
                           uint8_t next, const std::set<uint8_t> &after) {
        EXPECT_EQ(sent_want, sent(5));
        EXPECT_EQ(heard, isdn_test::cc_taken());
        EXPECT_EQ(next, state(5));
        EXPECT_EQ(after, timers(5));
    }
    // A data-less indication of block 5 passed in state s, or none for code 0.
    static std::vector<Indication> dataless(uint8_t code, uint8_t s) {
        if (!code) return {};
        return {{code, 5, s, {}}};
    }

    // The block's running layer-3 timers, by id.
    static std::set<uint8_t> timers(uint8_t block) {
        std::set<uint8_t> ids;
        for (uint8_t id = 0; id < TNONE; ++id)
            if (COM_IsTimerRunning(&L3_TmrBlk, block, id)) ids.insert(id);
        return ids;
    }

    static bool traced(const std::string &text) { return isdn_test::trace_count(text) > 0; }

    // What happened at which tick: "tx <message>", "dl <primitive code>" or
    // "cc <indication code>".
    struct Stamped {
        uint32_t tick;
        std::string what;
        bool operator==(const Stamped &) const = default;
        friend void PrintTo(const Stamped &s, std::ostream *os) { *os << s.tick << " " << s.what; }
    };
    // Runs the passes for n ticks in steps of 1 ms, noting everything layer
    // 3 sent or indicated with the tick of the pass that did it (within one
    // step, what it sent before what it indicated).
    std::vector<Stamped> run_ticks(uint32_t n) {
        std::vector<Stamped> v;
        const uint32_t end = tick() + n;
        while (tick() < end) {
            sched.run_for(1'000'000);
            for (const Out &o : out())
                v.push_back({tick(), o.type == DL_DATA_REQ ? "tx " + hex(o.data) : "dl " + std::to_string(o.type)});
            for (const Indication &i : isdn_test::cc_taken()) v.push_back({tick(), "cc " + std::to_string(i.code)});
        }
        return v;
    }

    // Runs the passes until the tick has advanced n times.
    void ticks(uint64_t n) { sched.run_passes("time10m_main", n); }
    static uint32_t tick() { return TIME_TICK_10ms.load(); }

    tg_test::PassScheduler sched;
};

}  // namespace l3_test

#endif
