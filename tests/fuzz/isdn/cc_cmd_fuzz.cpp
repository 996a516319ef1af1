// Call control: arbitrary commands of the main control board (any code and
// length field, through GTRB_Q931CmdProcess and the layer-3 pass, or as
// records straight to CALL_VariableCmdProcess), received messages and
// indications of any content, with the blocks in every call state, the
// data link up or down and any Num_Of_Port.  Every event on L3TOMPVARQ
// is whole (a code call control sends, its block, a payload within one
// byte of length), and every message to LAPD has its header.
//
// Input: byte 0 the start (blocks 1-30 take the states from index b % 16
// on, origin by bit 4), then operations: an op byte, then
//   0 a command: port, code, u16 length field, the payload bytes (up to
//     255 of them from the input, the rest 0), then a pass
//   1 a record: block, u8 size, that many data bytes
//   2 a received message: u16 size, that many bytes, then a pass
//   3 an indication: block, code, u8 size, elements
//   4 the passes of 50 ms
//   5 the data link (bit 0), Num_Of_Port (next byte), data mode (next byte)
#include <string.h>

#include <vector>

#include "console/console_globals.h"
#include "isdn/callctl/callctl.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer3/layer3.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/isdn/isdn_fuzz.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"

namespace {

const uint8_t kStates[] = {L3_U0, L3_U1, L3_U2, L3_U3, L3_U4, L3_U6, L3_U7, L3_U8,
                           L3_U9, L3_U10, L3_U11, L3_U12, L3_U15, L3_U17, L3_U19, L3_U25};
const uint8_t kEvents[] = {160, 161, 162, 163, 164, 165, 166, 173, 174, 175, 176, 181, 182, 183, 18, 186};

void Fail(const char *why) {
    fprintf(stderr, "fuzz_cc_cmd: %s\n", why);
    __builtin_trap();
}

void Check() {
    for (int b = 0; b < L3_BLOCKS; ++b)
        if (!memchr(kStates, l3cb[b].state, sizeof kStates)) Fail("a block left the call states");
    COM_MAILBOX m;
    while (COM_CheckQ(&L3TOMPVARQ)) {
        if (!COM_DeleteQ(&L3TOMPVARQ, &m)) continue;
        if (!memchr(kEvents, m.data[0], sizeof kEvents)) Fail("an event call control does not send");
        if (m.ch < 1 || m.ch > L3_LAST_BLOCK) Fail("an event of no block");
        if (m.data[0] == 18 || m.data[0] == 186) {
            if (m.len != 6) Fail("a short event of another length");
        } else if (m.len < 5 || m.len > 4 + 1 + CC_EVT_ELEMENTS_MAX) {
            Fail("a message event's length");
        }
    }
    if (const char *fault = isdn_fuzz::to_lapd_fault()) Fail(fault);
}

}  // namespace

extern "C" void tg_fuzz_init(void) { tr_l3_Flag.store(1); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t start = in.u8();
    tg_test::isdn_start_state();
    isdn_fuzz::drain(&L2TOL3Q);
    COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
    LAYER3_Init();
    G_line_est_state.store(L3_LINE_EST);
    Num_Of_Port.store(30);
    for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) {
        l3cb[b].state = kStates[(start + b) % 16];
        l3cb[b].origin = (start & 0x10) ? L3_ORIGIN_LOCAL : L3_ORIGIN_PEER;
        l3cb[b].cr_hi = (start & 0x10) ? 0x7F : 0;
        l3cb[b].cr_lo = b;
    }
    while (in.n > 0) {
        switch (in.u8() % 6) {
        case 0: {
            const uint8_t port = in.u8() % L3_LAST_BLOCK;
            const uint8_t code = in.u8();
            const uint16_t n = in.u16();
            std::vector<uint8_t> msg{code, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            msg.resize(3u + n);
            for (size_t i = 0; i < n && i < CC_CMD_PAYLOAD_MAX && in.n; ++i) msg[3 + i] = in.u8();
            GTRB_Q931CmdProcess(port, n, msg.data());
            LAYER3_Pass();
            break;
        }
        case 1: {
            COM_MAILBOX m{};
            m.ch = static_cast<uint8_t>(1 + in.u8() % L3_LAST_BLOCK);
            m.len = in.u8();
            for (uint32_t i = 0; i < m.len; ++i) m.data[i] = in.u8();
            CALL_VariableCmdProcess(m.ch, &m);
            break;
        }
        case 2:
            isdn_fuzz::message_from_lapd(in);
            break;
        case 3: {
            COM_MAILBOX m{};
            const uint8_t block = static_cast<uint8_t>(1 + in.u8() % L3_LAST_BLOCK);
            m.type = in.u8();
            m.ch = block;
            m.len = in.u8();
            for (uint32_t i = 0; i < m.len; ++i) m.data[i] = in.u8();
            CALL_ServL3Message(block, &m);
            break;
        }
        case 4:
            for (int i = 0; i < 10; ++i) isdn_fuzz::layer3_tick();
            break;
        case 5: {
            G_line_est_state.store((in.u8() & 1) ? L3_LINE_EST : 0);
            Num_Of_Port.store(static_cast<uint8_t>(1 + in.u8() % L3_LAST_BLOCK));
            const uint8_t mode = in.u8();
            g_line_id.store(mode < L3_LAST_BLOCK ? mode : 0xFF);
            break;
        }
        }
        Check();
    }
    isdn_fuzz::drain(&L3TOL2Q);
    isdn_fuzz::drain(&DIDLTOL3Q);
    isdn_fuzz::drain(&L3TOMPVARQ);
    isdn_test::clear_traces();
    isdn_test::clear_events();
    return 0;
}
