#ifndef TESTS_SUPPORT_L3_DOUBLE_H
#define TESTS_SUPPORT_L3_DOUBLE_H
// Layer 3 as LAPD sees it, in g_isdn_hooks.layer3_pass: each pass takes
// everything off L2TOL3Q (recorded in order), answers PH_AI with
// DL_EST_REQ while told to, then puts the requests the test queued on
// L3TOL2Q, all in that one pass.  lapd_start_afresh puts LAPD under it as
// at the board's start.
#include <stdint.h>

#include <vector>

#include "tests/support/pass_scheduler.h"

namespace isdn_test {

struct L2Up {
    uint8_t type;
    std::vector<uint8_t> data;
    bool operator==(const L2Up &) const = default;
};

// Empties both queues and what was recorded, and installs the pass.
void l3_double_start(bool answer_ph_ai = true);
void l3_double_answer_ph_ai(bool on);
// Sent on the next pass (after the DL_EST_REQ answer, if any).
void l3_double_request(uint8_t type, const std::vector<uint8_t> &data = {});
// Everything taken off L2TOL3Q since the last call.
std::vector<L2Up> l3_double_taken();
// The same, codes only.
std::vector<uint8_t> l3_double_codes();
void l3_double_pass();

// LAPD as lapd_main starts it, with fresh timer pools and L1TOL2Q, layer 1
// not reported yet, no queue failure pending, the double started above it
// and no trace or event recorded.
void lapd_start_afresh(bool answer_ph_ai = true);

// The stack's loops at their periods, due in this order at one instant:
// lapd_main (5 ms), layer3_main (5 ms), time10m_main (8 ms).
void add_stack_passes(tg_test::PassScheduler &sched);

}  // namespace isdn_test

#endif
