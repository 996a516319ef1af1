// LAPD's receive path: arbitrary D-channel records (any length bytes and
// status, up to the 269 bytes the driver can hand out) read with code 241
// from a fake driver, decoded and served by the state table, starting in
// each state, with layer-3 requests, layer-1 primitives and timer expiries
// in between.  The link never leaves states 4-8, never has more than k
// frames outstanding, and the ring's indices stay inside it.
//
// Input: byte 0 the start (state 4 + (b & 7) % 5, bit 3 the network side, bits
// 4-6 frames outstanding), then operations: an op byte, then
//   0 a record: u16 size, that many bytes      1 a pass of lapd_main
//   2 a request: type byte, u8 size, bytes      3 PH_AI / PH_DI (next byte)
//   4 T200 runs out                              5 T203 runs out
#include <string.h>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/lapd/lapd.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/isdn/isdn_fuzz.h"
#include "tests/unit/isdn/fake_framer.h"
#include "tests/support/isdn_doubles.h"

namespace {

void Fail(const char *why) {
    fprintf(stderr, "fuzz_lapd_rx: %s\n", why);
    __builtin_trap();
}

void Check() {
    const uint8_t s = T_PX_LAPD_state[0].load();
    if (s < LAPD_TEI_ASS || s > LAPD_TIMER_REC) Fail("state outside 4-8");
    if (((T_PX_VS[0] - T_PX_VA[0]) & 127) > K_VAL) Fail("more than k frames outstanding");
    if (IQUE_front >= LAPD_IQUE_SIZE || IQUE_rear >= LAPD_IQUE_SIZE) Fail("ring index outside the ring");
    if (T_PX_LAPD_state[1].load() != 0) Fail("data link 1 left state 0");
}

void Expire(uint8_t id) {
    if (!COM_IsTimerRunning(&L2_TmrBlk, 0, id)) return;
    COM_DeleteTimer(&L2_TmrBlk, 0, id);
    COM_TIMER t{};
    t.id = id;
    LAPD_TimeOutProcess(&t);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!isdn_fuzz::open_fake_framer()) Fail("fake framer");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t start = in.u8();
    memset(&fake_fr, 0, sizeof fake_fr);
    COM_InitTimers(&L2_TmrBlk, L2_Timer, COM_TIMER_COUNT);
    InitFixedQueue(&L1TOL2Q, "L1 TO L2 QUEUE");
    isdn_fuzz::drain(&L3TOL2Q);
    T_PX_Init = 1;
    LAPD_Init();
    G_line_interface.store((start & 0x08) ? 0 : 1);
    const uint8_t state = static_cast<uint8_t>(LAPD_TEI_ASS + (start & 7) % 5);
    const unsigned outstanding = (start >> 4) & 7;
    T_PX_LAPD_state[0].store(state);
    T_PX_VS[0] = static_cast<uint8_t>((120 + outstanding) & 127);
    T_PX_VA[0] = 120;
    COM_MAILBOX m{};
    m.len = 3;
    for (unsigned i = 0; i < outstanding; ++i) LAPD_AddQ(&m);
    IQUE_rear = IQUE_front;

    while (in.n > 0) {
        switch (in.u8() % 6) {
        case 0: {
            uint8_t rec[PEB_RX_DCH_RECORD_MAX];
            const size_t n = in.bytes(rec, sizeof rec);
            fake_framer_push_dch(rec, static_cast<unsigned>(n));
            break;
        }
        case 1: LAPD_Pass(); break;
        case 2: {
            COM_MAILBOX r{};
            r.type = in.u8();
            r.len = in.u8();
            for (uint32_t i = 0; i < r.len; ++i) r.data[i] = in.u8();
            COM_AddQ(&L3TOL2Q, &r, r.len);
            break;
        }
        case 3: BRI_FixLenEnqueue(&L1TOL2Q, 0, (in.u8() & 1) ? PH_AI : PH_DI, 0, 0); break;
        case 4: Expire(T200); break;
        case 5: Expire(T203); break;
        }
        Check();
    }
    for (int i = 0; i < 8; ++i) LAPD_Pass();
    Check();
    isdn_fuzz::drain(&L2TOL3Q);
    isdn_fuzz::drain(&L3TOL2Q);
    isdn_test::clear_traces();
    isdn_test::clear_events();
    return 0;
}
