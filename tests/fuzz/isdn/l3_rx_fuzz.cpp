// Layer 3's receive path: arbitrary DL_DATA_IND bodies (any length up to
// the 266 bytes LAPD hands up), served with the blocks in every call state,
// with LAPD's primitives, call control's requests and timer expiries in
// between.  Afterwards every block is in a call state, a busy block holds a
// 2-octet reference, an idle one waits for no RELEASE COMPLETE request,
// and every message sent to LAPD has a whole header.
//
// Input: byte 0 the start (blocks 1-30 take the states from index b % 16
// on, block n the state n + b, origin by bit 4), then operations: an op byte, then
//   0 a message: u16 size, that many bytes      1 a primitive: type byte
//   2 a request (blocks 1-30, as call control names them): block, code,
//     u8 size, elements                          3 an expiry: block, id, user
//   4 the passes of 50 ms
#include <string.h>

#include "console/console_globals.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer3/layer3.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/isdn/isdn_fuzz.h"
#include "tests/support/cc_double.h"
#include "tests/support/isdn_doubles.h"

namespace {

const uint8_t kStates[] = {L3_U0, L3_U1, L3_U2, L3_U3, L3_U4, L3_U6, L3_U7, L3_U8,
                           L3_U9, L3_U10, L3_U11, L3_U12, L3_U15, L3_U17, L3_U19, L3_U25};

void Fail(const char *why) {
    fprintf(stderr, "fuzz_l3_rx: %s\n", why);
    __builtin_trap();
}

bool IsState(uint8_t s) { return memchr(kStates, s, sizeof kStates) != nullptr; }

void Check() {
    for (int b = 0; b < L3_BLOCKS; ++b) {
        const L3CB &cb = l3cb[b];
        if (!IsState(cb.state)) Fail("a block left the call states");
        if (cb.state != L3_U0 && (cb.cr_len != 2 || cb.cr_hi > 0x7F)) Fail("a busy block without a reference");
        if (cb.state == L3_U0 && RelCompWait[b] && b != 0) Fail("an idle block waits for a RELEASE COMPLETE request");
    }
    if (l3cb[0].state != L3_U0) Fail("block 0 left U0");
    if (const char *fault = isdn_fuzz::to_lapd_fault()) Fail(fault);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    tr_l3_Flag.store(1);
    G_link_est_start.store(1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t start = in.u8();
    isdn_fuzz::drain(&L2TOL3Q);
    COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
    isdn_test::cc_double_start();
    LAYER3_Init();
    for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) {
        l3cb[b].state = kStates[(start + b) % 16];
        l3cb[b].origin = (start & 0x10) ? L3_ORIGIN_LOCAL : L3_ORIGIN_PEER;
        l3cb[b].cr_len = 2;
        l3cb[b].cr_hi = (start & 0x10) ? 0x7F : 0;
        l3cb[b].cr_lo = b;
    }
    while (in.n > 0) {
        switch (in.u8() % 5) {
        case 0:
            isdn_fuzz::message_from_lapd(in);
            break;
        case 1: {
            COM_MAILBOX m{};
            m.type = in.u8() % 24;
            COM_AddQ(&L2TOL3Q, &m, 0);
            LAYER3_Pass();
            break;
        }
        case 2: {
            const uint8_t block = static_cast<uint8_t>(1 + in.u8() % L3_LAST_BLOCK);
            const uint8_t code = in.u8();
            isdn_test::Bytes elements(in.u8());
            for (uint8_t &e : elements) e = in.u8();
            isdn_test::cc_request(block, code, elements);
            break;
        }
        case 3: {
            COM_TIMER cell{};
            cell.owner = in.u8();
            cell.id = in.u8() % COM_TIMER_IDS;
            cell.user = in.u8() & 1;
            L3_TimeOutProcess(&cell);
            break;
        }
        case 4:
            for (int i = 0; i < 10; ++i) isdn_fuzz::layer3_tick();
            break;
        }
        Check();
    }
    isdn_fuzz::drain(&L3TOL2Q);
    isdn_fuzz::drain(&DIDLTOL3Q);
    isdn_test::cc_taken();
    isdn_test::clear_traces();
    isdn_test::clear_events();
    return 0;
}
