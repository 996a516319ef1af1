// Received DSP messages through the library's receive callback: a device
// with its supervisor channel and four connections (one with the automatic
// switch-over to T.38 on, one recording), each with a request waiting for
// its answer.  An input is one message in the host form the transport
// hands over:
//   u8 selector: bits 0-1 the channel (supervisor, connection 0, 1, or the
//                raw channel below); bit 2 the raw message id below, else 3
//   u16 raw message id, u16 raw channel, then the fifo bytes (all the rest)
// The waiting requests check what reaches them, the recording one collects
// its pieces; a request that ended is replaced by a new one.
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_gw.h"
#include "VAPI/common/vapi/vcore.h"
#include "tests/fuzz/fuzz_main.h"

extern "C" int vp_gtlReadCB(uint32_t, SGtlMsg *) { return 0; }
extern "C" void Check_Link_Staus(uint8_t) {}

namespace {

constexpr int kConns = 4;
SVapiDev *g_dev;
SVapiChnl *g_chnl[kConns];
SSpeechFrameCtx g_frame{0, 1, nullptr, 0};

int on_event(uint32_t code, void *rec) {
    if (code == VAPI_UNDEFINED_EVENT && static_cast<SUndefinedEvent *>(rec)->usNumParams > VAPI_EVENT_MAX_WORDS)
        __builtin_trap();
    return 0;
}

void on_complete(uint32_t, uint8_t, int32_t, void *, uint32_t, uint32_t) {}

// Waits for its answer without sending (the transport is not there), then
// checks it as every machine does, or collects a recorded piece.
int32_t waiting_handler(SVapiChnl *chnl, SGtlMsg *msg) {
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    SVapiReq *req = reinterpret_cast<SVapiReq *>(chnl->pstReqList->head);
    if (!req) {
        UT_SemPost(chnl->pstSemReqList);
        return VAPI_ERR_UNDEFINED;
    }
    const unsigned state = ++req->usReqState;
    UT_SemPost(chnl->pstSemReqList);
    if (state == 1) return SUCCESS;
    int32_t status;
    if (chnl->uiRecPlayState) {
        status = VCORE_HandleFrame(msg, &g_frame);
        if (status == -1) return SUCCESS;  // more pieces to come
        free(g_frame.pucFrame);
        g_frame = SSpeechFrameCtx{0, 1, nullptr, 0};
    } else {
        static uint8_t sent_fifo[64];
        SGtlMsg sent{};
        sent.fifo = sent_fifo;
        VCORE_AppendCmd(&sent, sizeof sent_fifo, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VOPENA, 10,
                        "\0\0\0\0");
        VCORE_AppendCmd(&sent, sizeof sent_fifo, chnl->usDSPChannelId, DSP_CLASS_STATS, 16, 0, 8, "\0\0");
        VCORE_StampForSend(&sent, 1, sizeof sent_fifo);
        status = VCORE_CheckStatusMulti(chnl, &sent, msg);
    }
    req->iStatus = status;
    VCORE_DoReqCompletion(chnl, req, 1);
    return status;
}

// Switch-overs queue behind a waiting request on every fax tone: an
// answer for the front request lets the queue run down.
void drain(SVapiChnl *chnl) {
    SListNode *head = chnl->pstReqList->head;
    if (!head || !head->next) return;
    uint8_t answer[12] = {10, 0, DSP_TYPE_CONFIG_RESP, DSP_CLASS_CHANNEL, 0x00, 0x80, 0, 0, 0, 0, 0, 0};
    SGtlMsg m{};
    m.msg_id = GTL_MSG_FIFO;
    m.param1 = sizeof answer;
    m.param2 = chnl->usDSPChannelId;
    m.fifo_size = sizeof answer;
    m.fifo = answer;
    VCORE_ProcessResponse(0, &m);
}

void keep_waiting(SVapiChnl *chnl) {
    if (chnl->pstReqList->head) return;
    SVapiReq *req = static_cast<SVapiReq *>(calloc(1, sizeof(SVapiReq)));
    req->uiReqId = chnl->uiConnId;
    req->pfnReqHdlr = waiting_handler;
    req->pfnReqCompletionCallback = on_complete;
    if (VCORE_ProcessRequest(chnl, req) != VAPI_ERR_PENDING) __builtin_trap();
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    UT_TimerSetManual(1);
    if (UT_Init() != 0 || DMGR_Init() != SUCCESS || VCORE_Init() != SUCCESS) __builtin_trap();
    vapi_stat.pstSem = UT_SemInit(1);
    SVapiDev d{};
    d.eState = eDEV_UP;
    d.usMaxChnls = 8;
    d.papstChannels = static_cast<SVapiChnl **>(calloc(d.usMaxChnls, sizeof(SVapiChnl *)));
    d.pfnEventCallback = on_event;
    if (!VCORE_InitChannel(&d, VCORE_SUPVSR_CHANNEL, nullptr) || DMGR_AddDevice(&d) != SUCCESS) __builtin_trap();
    g_dev = DMGR_GetDevice(0);
    g_dev->stSupvChnl.pfnEventCallback = on_event;
    for (int i = 0; i < kConns; ++i) {
        SVapiChnl tmpl{};
        tmpl.uiConnId = 100 + i;
        tmpl.usConnType = eVOIP;
        tmpl.pvChnlParams = malloc(sizeof(SVoipParams));
        memcpy(tmpl.pvChnlParams, DMGR_GetChnlDefaults(eVOIP), sizeof(SVoipParams));
        g_chnl[i] = VCORE_InitChannel(g_dev, static_cast<uint16_t>(i), &tmpl);
        if (!g_chnl[i]) __builtin_trap();
    }
    static_cast<SVoipParams *>(g_chnl[1]->pvChnlParams)->stFaxSwitch.uiEnable = 1;
    static_cast<SVoipParams *>(g_chnl[1]->pvChnlParams)->stFaxSwitch.usTriggers = 0x3F;
    g_chnl[2]->uiRecPlayState = 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t sel = in.u8();
    const uint16_t raw_id = in.u16(), raw_chnl = in.u16();
    keep_waiting(&g_dev->stSupvChnl);
    for (SVapiChnl *c : g_chnl) keep_waiting(c);
    const uint16_t channels[4] = {VCORE_SUPVSR_CHANNEL, 0, 2, raw_chnl};
    // the fifo in a buffer of its own size, so a read past it is caught
    uint8_t *fifo = in.n ? static_cast<uint8_t *>(malloc(in.n)) : nullptr;
    if (fifo) memcpy(fifo, in.p, in.n);
    SGtlMsg msg{};
    msg.msg_id = sel & 4 ? raw_id : GTL_MSG_FIFO | GTL_MSG_FROM_DSP;
    msg.param1 = static_cast<uint16_t>(in.n);
    msg.param2 = channels[sel & 3];
    msg.fifo_size = static_cast<uint32_t>(in.n);
    msg.fifo = fifo;
    VCORE_GTLReadCallback(0, &msg);
    free(fifo);
    for (SVapiChnl *c : g_chnl) drain(c);
    return 0;
}
