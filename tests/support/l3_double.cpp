#include "tests/support/l3_double.h"

#include <algorithm>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_internal.h"
#include "isdn/lapd/lapd.h"
#include "tests/support/isdn_doubles.h"

namespace isdn_test {

namespace {
// Only the test's thread runs the passes.
bool g_answer = true;
std::vector<L2Up> g_taken;
std::vector<L2Up> g_pending;

void put(uint8_t type, const std::vector<uint8_t> &data) {
    COM_MAILBOX m{};
    m.type = type;
    m.len = static_cast<uint32_t>(data.size());
    std::copy_n(data.begin(), std::min(data.size(), sizeof m.data), m.data);
    COM_AddQ(&L3TOL2Q, &m, m.len);
}
}  // namespace

void l3_double_start(bool answer_ph_ai) {
    while (COM_CheckQ(&L2TOL3Q)) {
        COM_MAILBOX m;
        COM_DeleteQ(&L2TOL3Q, &m);
    }
    while (COM_CheckQ(&L3TOL2Q)) {
        COM_MAILBOX m;
        COM_DeleteQ(&L3TOL2Q, &m);
    }
    g_answer = answer_ph_ai;
    g_taken.clear();
    g_pending.clear();
    g_isdn_hooks.layer3_pass = l3_double_pass;
}

void l3_double_answer_ph_ai(bool on) { g_answer = on; }

void l3_double_request(uint8_t type, const std::vector<uint8_t> &data) { g_pending.push_back({type, data}); }

std::vector<L2Up> l3_double_taken() {
    std::vector<L2Up> out;
    out.swap(g_taken);
    return out;
}

std::vector<uint8_t> l3_double_codes() {
    std::vector<uint8_t> codes;
    for (const L2Up &u : l3_double_taken()) codes.push_back(u.type);
    return codes;
}

void l3_double_pass() {
    COM_MAILBOX m;
    while (COM_CheckQ(&L2TOL3Q)) {
        if (!COM_DeleteQ(&L2TOL3Q, &m)) continue;
        g_taken.push_back({m.type, std::vector<uint8_t>(m.data, m.data + m.len)});
        if (m.type == PH_AI && g_answer) put(DL_EST_REQ, {});
    }
    for (const L2Up &r : g_pending) put(r.type, r.data);
    g_pending.clear();
}

void lapd_start_afresh(bool answer_ph_ai) {
    COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
    COM_InitTimers(&L2_TmrBlk, L2_Timer, COM_TIMER_COUNT);
    COM_InitTimers(&L1_TmrBlk, L1_Timer, COM_TIMER_COUNT);
    InitFixedQueue(&L1TOL2Q, "L1 TO L2 QUEUE");
    isdn::fail_next_addq(nullptr, 0);
    g_isdn_hooks.lapd_init = LAPD_Init;
    g_isdn_hooks.lapd_pass = LAPD_Pass;
    l3_double_start(answer_ph_ai);
    T_PX_Init = 1;
    T_PX_LAPD_state[1].store(0);
    LAPD_Init();
    clear_traces();
    clear_events();
}

void add_stack_passes(tg_test::PassScheduler &sched) {
    sched.add("lapd_main", 5'000'000, lapd_main_pass);
    sched.add("layer3_main", 5'000'000, layer3_main_pass);
    sched.add("time10m_main", 8'000'000, time10m_main_pass);
}

}  // namespace isdn_test
