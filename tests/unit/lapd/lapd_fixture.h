#ifndef TESTS_UNIT_LAPD_LAPD_FIXTURE_H
#define TESTS_UNIT_LAPD_LAPD_FIXTURE_H
// LAPD between the fake framer (D-channel records as bytes at read and
// write code 241) and the layer-3 double, with the passes of lapd_main,
// layer3_main and time10m_main on the virtual clock.  The board is the
// user side unless a test says otherwise; the far end's frames are built
// from Q.921 (tests/support/q921.h).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console_globals.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/lapd/lapd.h"
#include "peers/scriptline/scriptline.h"
#include "tests/support/l3_double.h"
#include "tests/support/pass_scheduler.h"
#include "tests/support/q921.h"
#include "tests/unit/isdn/fake_framer.h"
#include "tests/support/framer_devices.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "web/web_globals.h"

namespace lapd_test {

using q921::Bytes;
using q921::kNetwork;
using q921::kUser;

using scriptline::hex;  // "02 01 7f"

inline std::vector<std::string> hex(const std::vector<Bytes> &frames) {
    std::vector<std::string> out;
    for (const Bytes &f : frames) out.push_back(hex(f));
    return out;
}

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

// Where LapdTest::enter puts the link.
struct Start {
    uint8_t state;
    uint8_t vs = 0, va = 0, vr = 0;
    uint8_t l3init = 1;
    uint8_t rc = 0;
    uint8_t act = 1;  // T_PX_Act_flag
};

class LapdTest : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        memset(&fake_fr, 0, sizeof fake_fr);
        fake_fr.state = 1;
        fake_fr.led_status = 0xFF;
        ASSERT_EQ(0, fake_framer_register());
        ASSERT_TRUE(tg_test::open_framer_devices());
        tr_l2_Flag.store(1);
        restart();
        isdn_test::add_stack_passes(sched);
    }
    void TearDown() override {
        tg_test::close_framer_devices();
        fake_framer_unregister();
        tr_l2_Flag.store(0);
    }

    // LAPD as at the board's start, with fresh timers and queues, layer 1
    // not yet reported, and the layer-3 double answering PH_AI.
    void restart(bool answer_ph_ai = true) {
        fake_fr.dch_in_count = fake_fr.ndch_out = 0;
        fake_fr.dch_write_fail = 0;
        isdn_test::lapd_start_afresh(answer_ph_ai);
    }

    // The far end sends a frame (as the driver hands it out) or a raw record.
    void peer(const Bytes &frame, uint8_t status = PEB_SLOT_GOOD) { record(q921::dch_record(frame, status)); }
    void record(const Bytes &rec) {
        ASSERT_EQ(0, fake_framer_push_dch(rec.data(), static_cast<unsigned>(rec.size())));
    }

    // Frames the board wrote since the last call; each header must give
    // the frame's length as the driver reads it.
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        for (unsigned i = 0; i < fake_fr.ndch_out; ++i) {
            const fake_dch_rec &r = fake_fr.dch_out[i];
            const Bytes f(r.bytes + 2, r.bytes + r.size);
            EXPECT_EQ(f.size() > 255 ? 1 : 0, r.bytes[0]);
            EXPECT_EQ(f.size() & 0xFF, r.bytes[1]);
            out.push_back(f);
        }
        fake_fr.ndch_out = 0;
        return out;
    }
    std::vector<std::string> sent_hex() { return hex(sent()); }

    static std::vector<uint8_t> up() { return isdn_test::l3_double_codes(); }

    // State transitions traced since the last clear: "[TEI_ASS]->[WAIT-EST]".
    static std::vector<std::string> transitions() { return after("L2]"); }
    // Error letters traced since the last clear.
    static std::string letters() {
        std::string s;
        for (const std::string &t : after("L2#ErrorCode ")) s += t;
        return s;
    }
    // The text of each trace line that holds tag, from the end of the tag.
    static std::vector<std::string> after(const std::string &tag) {
        std::vector<std::string> out;
        for (const std::string &t : isdn_test::traces()) {
            const size_t at = t.find(tag);
            if (at == std::string::npos) continue;
            std::string rest = t.substr(at + tag.size());
            if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\r\n") == 0) rest.resize(rest.size() - 2);
            out.push_back(rest);
        }
        return out;
    }

    // True when the trace lines (after "L2#") hold run, line after line.
    static bool traced_in_order(const std::vector<std::string> &run) {
        const std::vector<std::string> lines = after("L2#");
        return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
    }

    static bool t200() { return COM_IsTimerRunning(&L2_TmrBlk, 0, T200) != 0; }
    static bool t203() { return COM_IsTimerRunning(&L2_TmrBlk, 0, T203) != 0; }
    static uint8_t state() { return T_PX_LAPD_state[0].load(); }

    // Puts the link straight into a state, with the timers that run there
    // and (V(S) - V(A)) sent-unacknowledged messages in the ring.
    void enter(const Start &s) {
        T_PX_LAPD_state[0].store(s.state);
        T_PX_VS[0] = s.vs;
        T_PX_VA[0] = s.va;
        T_PX_VR[0] = s.vr;
        T_PX_L3_init[0] = s.l3init;
        T_PX_RC[0] = s.rc;
        T_PX_Act_flag[0] = s.act;
        T_PX_Init = 0;
        LAPD_ClearQ();
        for (unsigned i = 0; i < static_cast<uint8_t>(s.vs - s.va) % 128; ++i) LAPD_AddQ(msg(i));
        IQUE_rear = IQUE_front;
        // T200 runs while an answer is awaited (in 7: while frames are
        // outstanding), T203 in 7 otherwise.
        COM_DeleteAllTimer(&L2_TmrBlk, 0);
        const bool outstanding = s.vs != s.va;
        if (s.state == LAPD_WAIT_EST || s.state == LAPD_WAIT_REL || s.state == LAPD_TIMER_REC ||
            (s.state == LAPD_MULT_FRAME_EST && outstanding))
            COM_AssignTimer(&L2_TmrBlk, 0, T200, 0);
        if (s.state == LAPD_MULT_FRAME_EST && !outstanding) COM_AssignTimer(&L2_TmrBlk, 0, T203, 0);
        isdn_test::clear_traces();
    }

    // A layer-3 message of a few bytes, n-th of a series.
    static const COM_MAILBOX *msg(unsigned n, size_t len = 5) {
        static COM_MAILBOX m;
        m = COM_MAILBOX{};
        m.type = DL_DATA_REQ;
        m.len = static_cast<uint32_t>(len);
        for (size_t i = 0; i < len; ++i) m.data[i] = static_cast<uint8_t>(0xA0 + n + i);
        return &m;
    }
    static Bytes msg_bytes(unsigned n, size_t len = 5) {
        const COM_MAILBOX *m = msg(n, len);
        return Bytes(m->data, m->data + m->len);
    }

    // A layer-3 request straight onto L3TOL2Q, served by the next LAPD pass.
    static void request(uint8_t type, const Bytes &data = {}) {
        COM_MAILBOX m{};
        m.type = type;
        m.len = static_cast<uint32_t>(data.size());
        std::copy(data.begin(), data.end(), m.data);
        ASSERT_EQ(1, COM_AddQ(&L3TOL2Q, &m, m.len));
    }

    // Takes the link through the establishment with layer 3's request and
    // the peer's UA, as the line brings it up; everything noted is cleared.
    void establish() {
        fake_framer_push_prim(PH_AI);
        for (int i = 0; i < 40 && sent().empty(); ++i) sched.run_passes("lapd_main", 1);
        peer(q921::u_frame(kNetwork, false, q921::UA, true));
        sched.run_passes("lapd_main", 1);
        ASSERT_EQ(LAPD_MULT_FRAME_EST, state());
        sched.run_passes("layer3_main", 1);
        isdn_test::l3_double_taken();
        sent();
        isdn_test::clear_traces();
        isdn_test::clear_events();
    }

    tg_test::PassScheduler sched;
};

}  // namespace lapd_test

#endif
