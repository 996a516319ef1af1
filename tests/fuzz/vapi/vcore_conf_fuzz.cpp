// DSP answers to the conference machines, which read them: the conference
// number of a creation, a participant's channel id and the answers on its
// channel, the id the answer to a participant's destruction names.  The
// library runs with its frame and device 0; the adapter's write is a
// stand-in that takes every command, so each request waits for its
// answer.  Waiting on the supervisor channel, one after another as each
// ends: the creation of conference 1 (with its DTS parameters), the
// creation of participants (IP side and TDM side in turn) until it has
// three, then a hold or the teardown in turn.  An input is one message:
//   u8 selector: 0 the supervisor channel, 1-3 the channel of the
//              conference's first, second or third participant
//   then the fifo bytes (all the rest)
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_gw.h"
#include "pal/pal.h"
#include "platform/dsp/dsp_model.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/vapi/vapi_fuzz.h"

extern "C" int vp_gtlReadCB(uint32_t, SGtlMsg *) { return 0; }
extern "C" void Check_Link_Staus(uint8_t) {}

namespace {

constexpr uint32_t kConf = 1, kFirstPart = 1000, kParts = 200;
constexpr uint32_t kParams[2] = {1, 1};
uint32_t g_next, g_round;

void on_complete(uint32_t, uint8_t, int32_t, void *, uint32_t, uint32_t) {}
SUserRequest g_user{1, on_complete};

SVapiChnl *nth_participant(const SVapiConf *conf, unsigned n) {
    for (SVapiChnl *p : conf->apstParticipants)
        if (p && n-- == 0) return p;
    return nullptr;
}

// The supervisor waits for an answer again.
void keep_waiting() {
    SVapiDev *d = DMGR_GetDevice(0);
    if (d->stSupvChnl.pstReqList->head) return;
    const SVapiConf *conf = DMGR_GetConfById(kConf);
    if (!conf) {
        VAPI_CreateConference(0, kConf, kParams, 1, nullptr, &g_user);
        return;
    }
    if (!nth_participant(conf, 2)) {
        const uint32_t id = kFirstPart + g_next++ % kParts;
        if (g_next % 2)
            VAPI_CreateIpSideParticipant(kConf, id, &g_user, nullptr);
        else
            VAPI_CreateTdmSideParticipant(kConf, id, 3, 1, &g_user, nullptr);
        return;
    }
    if (g_round++ % 2)
        VAPI_PutParticipantOnHold(nth_participant(conf, 0)->uiConnId, 2, nth_participant(conf, 1)->uiConnId, &g_user);
    else
        VAPI_DestroyConference(kConf, &g_user);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    vapi_fuzz::start_library(1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t sel = in.u8() % 4;
    keep_waiting();
    uint16_t chnl = VCORE_SUPVSR_CHANNEL;
    if (sel) {
        const SVapiConf *conf = DMGR_GetConfById(kConf);
        const SVapiChnl *p = conf ? nth_participant(conf, sel - 1u) : nullptr;
        chnl = p ? p->usDSPChannelId : 0;
    }
    // the fifo in a buffer of its own size, so a read past it is caught
    uint8_t *fifo = in.n ? static_cast<uint8_t *>(malloc(in.n)) : nullptr;
    if (fifo) memcpy(fifo, in.p, in.n);
    SGtlMsg msg{};
    msg.msg_id = static_cast<uint16_t>(GTL_MSG_FIFO | GTL_MSG_FROM_DSP);
    msg.param1 = static_cast<uint16_t>(in.n);
    msg.param2 = chnl;
    msg.fifo_size = static_cast<uint32_t>(in.n);
    msg.fifo = fifo;
    VCORE_GTLReadCallback(0, &msg);
    free(fifo);
    return 0;
}
