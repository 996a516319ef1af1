// A running recording fed arbitrary indication sequences through the
// receive path: pieces of any function, Length and fifo size, first-piece
// length words, and answers between them.  The recording stores into a
// 200-byte buffer or hands frames to a handler (alternately, each time it
// is started again); every copy must stay inside its buffers (ASan).  The
// DSP model only gives the link; the adapter's write is a stand-in that
// takes every command.  An input is a
// list of messages:
//   u8 kind: bits 0-1 the function (0 SYNCDAT, 1 SYNCEOF, 2 the u16 that
//            follows, 3 an answer to SET_CHNL_MODE, which ends a recording
//            waiting for it); bit 2 type 3 (else type 2)
//   u8 Length, u8 fifo size (the message's buffer has exactly that many
//   bytes), u16 the length word at bytes 18-19
//   then the fifo's bytes from 6 on, as far as the input reaches
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_gw.h"
#include "VAPI/common/vapi/vcore_speech.h"
#include "pal/pal.h"
#include "platform/dsp/dsp_model.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/vapi/vapi_fuzz.h"
#include "tests/support/vapi_requests.h"

extern "C" int vp_gtlReadCB(uint32_t, SGtlMsg *) { return 0; }
extern "C" void Check_Link_Staus(uint8_t) {}

namespace {

constexpr uint32_t kConn = 100;
SVapiChnl *g_conn;
uint8_t *g_buffer;  // exactly the recording's size
bool g_handler;

void on_complete(uint32_t, uint8_t, int32_t, void *, uint32_t, uint32_t) {}
void on_frame(uint32_t, uint8_t, int32_t, void *data, uint32_t length, uint32_t) {
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t *>(data)[i]);
}
SUserRequest g_user{1, on_complete};

void deliver(uint8_t *fifo, uint32_t size) {
    SGtlMsg msg{};
    msg.msg_id = static_cast<uint16_t>(GTL_MSG_FIFO | GTL_MSG_FROM_DSP);
    msg.param1 = static_cast<uint16_t>(size);
    msg.param2 = g_conn->usDSPChannelId;
    msg.fifo_size = size;
    msg.fifo = fifo;
    VCORE_GTLReadCallback(0, &msg);
}

void answer(uint16_t fcode) {
    uint8_t a[12] = {10, 0, DSP_TYPE_CONFIG_RESP, DSP_CLASS_CHANNEL, static_cast<uint8_t>(fcode),
                     static_cast<uint8_t>(fcode >> 8), 0, 0, 0, 0, 0, 0};
    deliver(a, sizeof a);
}

// A recording in its data state again, once the last one ended.
void keep_recording() {
    if (g_conn->pstReqList->head) return;
    g_handler = !g_handler;
    free(g_buffer);
    g_buffer = static_cast<uint8_t *>(malloc(200));
    VAPI_StartRecording(kConn, 0, 2, 1, 0, g_handler ? nullptr : g_buffer, 200, g_handler ? on_frame : nullptr,
                        &g_user);
    answer(SET_FLOW_CONTROL);
    answer(SET_CHNL_MODE);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    vapi_fuzz::start_library(1);
    g_conn = tg_test::voip_channel(0, 2, kConn);
    if (!g_conn) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    while (in.n) {
        keep_recording();
        const uint8_t kind = in.u8();
        static const uint16_t kFcodes[4] = {SYNCDAT, SYNCEOF, 0, SET_CHNL_MODE};
        const uint16_t fcode = (kind & 3) == 2 ? in.u16() : kFcodes[kind & 3];
        const uint8_t length = in.u8();
        const uint32_t fifo_size = in.u8();
        const uint16_t word = in.u16();
        uint8_t *fifo = static_cast<uint8_t *>(malloc(fifo_size ? fifo_size : 1));
        uint8_t head[20] = {length, 0, static_cast<uint8_t>(kind & 4 ? DSP_TYPE_IND : DSP_TYPE_CONFIG_RESP),
                            DSP_CLASS_CHANNEL, static_cast<uint8_t>(fcode), static_cast<uint8_t>(fcode >> 8)};
        for (uint32_t i = 6; i < sizeof head; ++i) head[i] = in.u8();
        head[18] = static_cast<uint8_t>(word);
        head[19] = static_cast<uint8_t>(word >> 8);
        for (uint32_t i = 0; i < fifo_size; ++i) fifo[i] = i < sizeof head ? head[i] : in.u8();
        deliver(fifo, fifo_size);
        free(fifo);
    }
    return 0;
}
