// The receive side: every message from the DSP is routed to answer
// matching or to event processing; indications become library events for
// the application's callbacks, fax tones start the automatic switch-over
// to T.38, multi-command answers are checked command by command and
// recorded speech pieces are collected into frames.  All of it runs in the
// receive thread, one message at a time.
//
// Received bytes come from outside: an indication's parameter words are
// read only inside its command (its Length and the fifo); words beyond
// read as 0.
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_gw.h"
#include "VAPI/common/vapi/vcore.h"
#include "VAPI/common/vapi/vcore_local.h"
#include "VAPI/common/vapi/vcore_media.h"

using vcore_local::count;
using vcore_local::hold;
using vcore_local::let_go;
using vcore_local::ptr32;

namespace {

// The first command of a received fifo-form message.
struct Cmd {
    const uint8_t *f;
    uint32_t limit;   // bytes of the command that are there

    explicit Cmd(const SGtlMsg *msg) : f(static_cast<const uint8_t *>(msg->fifo)) {
        const bool fifo_form = (msg->msg_id & GTL_MSG_FIFO_FORM) != 0;
        // The Length in byte 0 counts only in the fifo form and only when it is shorter than the
        // fifo; otherwise the fifo size is the limit. With Length 10 in a fifo of 16 bytes, P(1)
        // reads bytes 8 and 9, while P(2) lies beyond the command and gives 0.
        limit = fifo_form && f[0] < msg->fifo_size ? f[0] : msg->fifo_size;
    }
    uint8_t byte(uint32_t i) const { return i < limit ? f[i] : 0; }
    // Reads bytes 4 and 5 without asking limit, so whoever builds a Cmd must first have checked
    // that the fifo holds at least 6 bytes, as VCORE_ProcessEvent and VCORE_HandleFrame do.
    uint16_t fcode() const { return static_cast<uint16_t>(f[4] | f[5] << 8); }
    // parameter word k (P0 at byte 6)
    uint16_t P(int k) const { return static_cast<uint16_t>(byte(6 + 2 * k) | byte(7 + 2 * k) << 8); }
    // a 32-bit value (Pa, Pb): Pa the low half
    uint32_t P32(int a, int b) const { return P(a) | static_cast<uint32_t>(P(b)) << 16; }
};

PFNEventCallback event_callback(const SVapiChnl *chnl) {
    // The nearest callback wins: the channel's, then the device's, then the library-wide one. If
    // all three are null, the callers send no event.
    if (chnl->pfnEventCallback) return chnl->pfnEventCallback;
    if (chnl->pstDev && chnl->pstDev->pfnEventCallback) return chnl->pstDev->pfnEventCallback;
    return pfnEventCallback_g.load();
}

// The automatic switch-over to T.38 of a VoIP connection: the fax event a
// tone or a remote detection triggers, 0 for none.
uint32_t fax_trigger(const SVapiChnl *chnl, const Cmd &c, const char **text) {
    // The cast to SVoipParams below holds only for a VoIP connection, so the type is tested before
    // the parameters are read.
    if (chnl->usConnType != eVOIP || !chnl->pvChnlParams) return 0;
    const SFaxSwitch &sw = static_cast<const SVoipParams *>(chnl->pvChnlParams)->stFaxSwitch;
    if (!sw.uiEnable) return 0;
    const uint16_t flags = sw.usTriggers, p1 = c.P(1);
    if (c.fcode() == FC_IND_TONE_DETECT && flags) {
        if (p1 == TONE_CNG && (flags & eLOCAL_CNG)) {
            *text = " VCORE_ProcessEvent: Got eLOCAL_CNG Flags event\n";
            return eLOCAL_CNG;
        }
        if (p1 == TONE_V21 && (flags & eLOCAL_V21)) {
            *text = " VCORE_ProcessEvent: Got eLOCAL_V21 Flags event\n";
            return eLOCAL_V21;
        }
        if (p1 == TONE_ANS && (flags & eLOCAL_ANS)) {
            *text = " VCORE_ProcessEvent: Got eLOCAL_ANS EVENT\n";
            return eLOCAL_ANS;
        }
    } else if (c.fcode() == FC_IND_REMDET) {
        // one flag is tested, the first set of the three
        if (flags & eREM_CNG) {
            *text = " VCORE_ProcessEvent: GOT eREM_CNG event\n";
            // With eREM_CNG and eREM_ANS both set, a remote ANS gives 0 here and goes on as an
            // ordinary event, because the later flags are no longer looked at.
            return p1 == REMDET_CNG ? eREM_CNG : 0;
        }
        if (flags & eREM_ANS) {
            *text = " VCORE_ProcessEvent: GOT eREM_ANS event\n";
            return p1 == REMDET_ANS ? eREM_ANS : 0;
        }
        if (flags & eREM_UDPTL) {
            *text = " VCORE_ProcessEvent:GOT eREM_UDPTL event\n";
            return p1 == REMDET_UDPTL ? eREM_ANS : 0;
        }
    }
    return 0;
}

template <typename T>
T *as(void *record) {
    // Event records share one zeroed block of fixed size, so a type that outgrows it stops the
    // build here.
    static_assert(sizeof(T) <= VAPI_EVENT_RECORD_SIZE, "event record");
    return static_cast<T *>(record);
}

// Fills the event record of an indication; its event code.
uint32_t fill_event(void *rec, uint32_t devid, const SVapiChnl *chnl, const SGtlMsg *msg, const Cmd &c) {
    const uint32_t conn = chnl->uiConnId;
    switch (c.fcode()) {
    case FC_IND_DEVICE:
        *as<SDeviceIndEvent>(rec) = {devid, c.P32(1, 2)};
        return VAPI_DEVICE_IND_EVENT;
    case FC_IND_TONE_DETECT:
        *as<SToneDetect>(rec) = {conn, c.P(1), c.P(4), c.P32(2, 3)};
        return VAPI_TONE_DETECT_EVENT;
    case FC_IND_TONE_GEN_CMPLT:
        *as<SConnWordEvent>(rec) = {conn, c.P(1)};
        return VAPI_TONE_GEN_CMPLT_EVENT;
    case FC_IND_800F:
        *as<SConnDwordEvent>(rec) = {conn, c.P(1)};
        return VAPI_IND_800F_EVENT;
    case FC_IND_800E:
        *as<SConnDwordEvent>(rec) = {conn, c.P32(1, 2)};
        return VAPI_IND_800E_EVENT;
    case FC_IND_8027:
        *as<SConnDwordEvent>(rec) = {conn, c.P32(1, 2)};
        return VAPI_IND_8027_EVENT;
    case FC_IND_801F:
        *as<SConnEvent>(rec) = {conn};
        return VAPI_IND_801F_EVENT;
    // Here the upper half comes first: P32(2, 1) with P1 = 1 and P2 = 2 gives 0x00010002, whereas
    // FC_IND_8027 takes P1 as the lower half.
    case FC_IND_8020:
        *as<SInd8020Event>(rec) = {conn, c.P32(2, 1), c.P(3), c.P32(6, 5), c.P(4)};
        return VAPI_IND_8020_EVENT;
    case FC_IND_CID_CMPLT:
        *as<SConnWordEvent>(rec) = {conn, c.P(1)};
        return VAPI_CALLER_ID_CMPLT_EVENT;
    case FC_IND_8017: {
        // 64, 68 and 69 give the low event and 70 to 72 the high one. Another value leaves the
        // switch and is reported as VAPI_UNDEFINED_EVENT with its raw words.
        const uint16_t p1 = c.P(1);
        if (p1 == 64 || p1 == 68 || p1 == 69 || p1 == 70 || p1 == 71 || p1 == 72) {
            *as<SConnWordEvent>(rec) = {conn, p1};
            return p1 < 70 ? VAPI_IND_8017_LOW_EVENT : VAPI_IND_8017_HIGH_EVENT;
        }
        break;
    }
    case FC_IND_CNDRXMSG:
        // The record points into the received fifo from byte 10 on instead of holding a copy, so a
        // callback that needs the data later has to copy it.
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Caller Id Detection Event (CNDRXMSG)\n");
        *as<SCallerIdDetectEvent>(rec) = {conn, c.P(1), c.byte(11), c.limit > 10 ? c.f + 10 : nullptr};
        return VAPI_CALLER_ID_DETECT_EVENT;
    case FC_IND_REMDET: {
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Remote Detection Event (REMDET)\n");
        const uint16_t p1 = c.P(1);
        *as<SRemoteDetectEvent>(rec) = {conn, static_cast<uint8_t>(p1 >> 8), static_cast<uint8_t>(p1), c.P(2)};
        return VAPI_REMOTE_DETECT_EVENT;
    }
    case 0: {
        // P3 tells whom the event concerns: VCORE_FCODE0_SUPVSR stands for the device, and another
        // value is itself passed on as the id, in place of the connection id.
        const uint8_t level = c.P(3) == VCORE_FCODE0_SUPVSR ? 1 : 0;
        *as<SFcode0IndEvent>(rec) = {level, level ? devid : c.P(3), c.P(1), static_cast<uint8_t>(c.P(2)), c.P(4),
                                     c.P32(9, 10)};
        return VAPI_FCODE0_IND_EVENT;
    }
    default:
        break;
    }
    SCmdHead h{};
    VCORE_ReadCmdHead(msg, &h);
    SUndefinedEvent *u = as<SUndefinedEvent>(rec);
    u->ucLevel = chnl->usDSPChannelId == VCORE_SUPVSR_CHANNEL ? 1 : 0;
    u->uiId = u->ucLevel ? devid : conn;
    u->Index = h.Index;
    u->cmdclass = h.cmdclass;
    u->cmdtype = h.cmdtype;
    u->fcode = h.fcode;
    // a multi-command frame can carry more words than the record holds
    uint32_t words = (msg->fifo_size - 6) / 2;
    // A fifo of 16 bytes gives (16 - 6) / 2 = 5 words, and an odd last byte is left out. The
    // subtraction relies on VCORE_ProcessEvent having refused a fifo of less than 6 bytes.
    if (words > VAPI_EVENT_MAX_WORDS) words = VAPI_EVENT_MAX_WORDS;
    u->usNumParams = static_cast<uint16_t>(words);
    memcpy(u->ausParams, c.f + 6, 2 * words);
    return VAPI_UNDEFINED_EVENT;
}

// Everything an indication does once its channel is found.
void dispatch(uint32_t devid, SVapiChnl *chnl, SGtlMsg *msg, const Cmd &c) {
    const char *text = nullptr;
    if (const uint32_t fax = fax_trigger(chnl, c, &text)) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "%s", text);
        // The switch-over takes the place of the tone or detection event, which the application
        // does not get.
        VCORE_SendProcessFaxEvent(chnl, fax);
        return;
    }
    switch (c.fcode()) {
    case SYNCDAT:
    case SYNCEOF: {
        // pieces of a recording reach its request; no event
        UT_SemWait(chnl->pstSemRecPlay, UT_WAIT_FOREVER);
        // The lock covers only the read of the state and is released before a handler runs. Pieces
        // that arrive while the state is 0 are dropped.
        const bool active = chnl->uiRecPlayState != 0;
        UT_SemPost(chnl->pstSemRecPlay);
        if (active) VCORE_ProcessResponse(devid, msg);
        return;
    }
    case FC_IND_LINK_STATE:
        Check_Link_Staus(c.P(1) != 0 ? 1 : 0);
        return;
    default:
        break;
    }
    void *rec = UT_calloc(1, VAPI_EVENT_RECORD_SIZE);
    if (!rec) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_ProcessEvent: Allocation of pvData Failed\n");
        return;
    }
    const uint32_t code = fill_event(rec, devid, chnl, msg, c);
    if (c.fcode() == FC_IND_CID_CMPLT && (msg->msg_id & GTL_MSG_FIFO_FORM) && VCORE_AwaitsCallerIdEnd(chnl)) {
        // the caller-ID request waiting for it takes it as its answer; a
        // late or stray one would end whatever else runs
        UT_SemWait(chnl->pstSemSeqIndex, UT_WAIT_FOREVER);
        // Byte 1 gets the index that accept expects at this moment, so that the indication can
        // stand as the answer. The semaphore is given back before VCORE_ProcessResponse because
        // accept takes it again.
        static_cast<uint8_t *>(msg->fifo)[1] = chnl->ucSeqIndex;
        UT_SemPost(chnl->pstSemSeqIndex);
        VCORE_ProcessResponse(devid, msg);
    }
    // The event goes out even when the caller-ID request has just taken the message. The record is
    // freed as soon as the callback returns, so the callback must not keep the pointer.
    if (PFNEventCallback cb = event_callback(chnl)) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ProcessEvent Calling event CB Code = %u\n", code);
        cb(code, rec);
    }
    free(rec);
}

}  // namespace

extern "C" void VCORE_GTLReadCallback(uint32_t devid, SGtlMsg *msg) {
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Enetred VCORE_GTLReadCallback DevId = %u pstMsg = 0x%x\n", devid, ptr32(msg));
    if (!msg || !msg->fifo) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Exit VCORE_GTLReadCallback pstMsg is NULL\n");
        return;
    }
    VCORE_DumpGTLMsg(msg, 0);
    if (!(msg->msg_id & GTL_MSG_FROM_DSP)) {
        UT_ErrorLog(UT_MOD_VCORE, "Invalid Message from GTL -> msg_id = 0x%X\n", msg->msg_id);
        count(&SVapiStat::api_error_frames_received, 1);
        return;
    }
    count(&SVapiStat::api_frames_received, 1);
    // vp_gtlReadCB sees the message before it is routed, and a non-zero result ends its way here.
    // It has been counted as received by then.
    if (vp_gtlReadCB(devid, msg) != 0) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Exit VCORE_GTLReadCallback: answer taken by the gateway core\n");
        return;
    }
    switch (VCORE_MsgRoute(msg)) {
    case VCORE_ROUTE_RESPONSE: VCORE_ProcessResponse(devid, msg); break;
    case VCORE_ROUTE_EVENT: VCORE_ProcessEvent(devid, msg); break;
    default: break;
    }
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Exit VCORE_GTLReadCallback\n");
}

extern "C" void VCORE_ProcessEvent(uint32_t devid, SGtlMsg *msg) {
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ProcessEvent Entry Dev = %u\n", devid);
    if (!msg || !msg->fifo || msg->fifo_size < 6) return;
    const Cmd c(msg);
    uint16_t id = msg->param2;
    // Function code 0 names its channel in P3 and not in param2: P3 = 7 leads to channel 7,
    // whatever param2 says.
    if (c.fcode() == 0) id = c.P(3) == VCORE_FCODE0_SUPVSR ? VCORE_SUPVSR_CHANNEL : c.P(3);
    SVapiChnl *chnl = DMGR_GetChannel(devid, id);
    if (!chnl) return;
    // A callback run by dispatch may close this very channel; the hold keeps the record until
    // let_go.
    hold(chnl);
    dispatch(devid, chnl, msg, c);
    let_go(chnl);
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ProcessEvent Exit\n");
}



extern "C" void VCORE_SendProcessFaxEvent(SVapiChnl *chnl, uint32_t fax_event) {
    if (!chnl) return;
    SVapiReq *req = static_cast<SVapiReq *>(UT_calloc(1, sizeof(SVapiReq)));
    if (!req) {
        UT_ErrorLog(UT_MOD_VCORE, "No memory avilable\n");
        return;
    }
    // The connection id travels as the request id and the fax event as the user id, because
    // VCORE_DoReqCompletion hands both to VCORE_NotifyT38Switchover.
    req->uiReqId = chnl->uiConnId;
    req->ucLevel = eREQ_CONN;
    req->pfnReqHdlr = VCORE_SwitchToT38;
    req->pfnReqCompletionCallback = VCORE_NotifyT38Switchover;
    req->uiUserReqId = fax_event;
    const int rc = VCORE_ProcessRequest(chnl, req);
    // failed at once: the record is ours and no event follows
    if (rc != VAPI_ERR_PENDING && rc != SUCCESS) VCORE_ReleaseRequest(req);
}

extern "C" void VCORE_NotifyT38Switchover(uint32_t id, uint8_t level, int32_t status, void *data, uint32_t length,
                                          uint32_t fax_event) {
    (void)level;
    (void)data;
    (void)length;
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_NotifyT38Switchover Entry Conn = %u\n", id);
    // Looked up afresh by id, because the connection may have gone while the request was queued or
    // running.
    const SVapiChnl *chnl = DMGR_GetConnection(id);
    if (!chnl) {
        UT_ErrorLog(UT_MOD_VCORE, "Errors while notifying swithover to user\n");
        return;
    }
    PFNEventCallback cb = event_callback(chnl);
    if (!cb) return;
    void *rec = UT_calloc(1, VAPI_EVENT_RECORD_SIZE);
    if (!rec) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_ProcessEvent: Allocation of pvData Failed\n");
        return;
    }
    *as<ST38SwitchoverEvent>(rec) = {id, status, fax_event};
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_NotifyT38Switchover Calling event CB Code = %u\n",
           VAPI_T38_SWITCHOVER_EVENT);
    cb(VAPI_T38_SWITCHOVER_EVENT, rec);
    free(rec);
}

extern "C" int VCORE_CheckStatusMulti(SVapiChnl *chnl, const SGtlMsg *sent, const SGtlMsg *received) {
    if (!chnl || !sent) return VAPI_ERR_INVALID_PARAM;
    if (!received) return -1;  // as VCORE_CheckStatus answers a missing message
    SGtlMsg s = *sent, r = *received;  // walked copies; the messages stay as they are
    int rc = SUCCESS;
    SCmdHead h;
    // Walks both messages in step and stops at the first mismatch or failure. On the supervisor
    // and channel classes a sent DSP_TYPE_CONFIG expects DSP_TYPE_CONFIG_RESP and another type
    // DSP_TYPE_QUERY_RESP; statistics commands expect their own type back, and other classes are
    // passed over.
    while (VCORE_ReadCmdHead(&s, &h)) {
        if (h.cmdclass == DSP_CLASS_SUPVSR || h.cmdclass == DSP_CLASS_CHANNEL)
            rc = VCORE_CheckStatus(&r, chnl->usDSPChannelId, h.cmdclass,
                                   h.cmdtype == DSP_TYPE_CONFIG ? DSP_TYPE_CONFIG_RESP : DSP_TYPE_QUERY_RESP, h.fcode);
        else if (h.cmdclass == DSP_CLASS_STATS_RESP || h.cmdclass == DSP_CLASS_STATS)
            rc = VCORE_CheckStatus(&r, chnl->usDSPChannelId, h.cmdclass, h.cmdtype, h.fcode);
        // On the supervisor channel only the first command is compared.
        if (rc != SUCCESS || chnl->usDSPChannelId == VCORE_SUPVSR_CHANNEL) break;
        if (!VCORE_GetNextMsg(&s) || !VCORE_GetNextMsg(&r)) break;
    }
    return rc;
}

// Returns -1 while more pieces are to come and 0 when the frame is complete. The buffer then stays
// in ctx, and the caller has to take it and clear pucFrame before the next frame, since a new one
// is allocated only for a null pointer.
extern "C" int VCORE_HandleFrame(const SGtlMsg *msg, SSpeechFrameCtx *ctx) {
    if (!msg || !ctx || !msg->fifo || msg->fifo_size < 6) return VAPI_ERR_INVALID_PARAM;
    const Cmd c(msg);
    const uint32_t header = ctx->bHeader == 1 ? 12 : 8;
    if (c.limit < header) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_HandleFrame: piece of %u bytes, shorter than its header\n", c.limit);
        free(ctx->pucFrame);
        *ctx = SSpeechFrameCtx{0, 1, nullptr, 0};
        return VAPI_ERR_INVALID_PARAM;
    }
    if (!ctx->pucFrame) {
        // P(6) is bytes 18 and 19, which lie 6 bytes into the data that starts at byte 12. The
        // frame is therefore the 8 bytes up to the end of that word plus the length it holds: 160
        // makes a buffer of 168 bytes.
        const uint32_t size = c.P(6) + 8u;
        ctx->pucFrame = static_cast<uint8_t *>(UT_calloc(1, size));
        if (!ctx->pucFrame) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_HandleFrame: No Memeory available\n");
            return VAPI_ERR_NOMEM;
        }
        ctx->uiFrameSize = size;
        ctx->uiBytesCollected = 0;
    }
    uint32_t n = c.limit - header;
    // The comparison keeps the unsigned subtraction from wrapping. A frame of 168 bytes with 100
    // collected has room for 68, so a piece with 80 bytes of data is cut to 68.
    const uint32_t room = ctx->uiFrameSize > ctx->uiBytesCollected ? ctx->uiFrameSize - ctx->uiBytesCollected : 0;
    if (n > room) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_HandleFrame: frame of %u bytes full, %u bytes dropped\n", ctx->uiFrameSize,
                    n - room);
        n = room;
    }
    memcpy(ctx->pucFrame + ctx->uiBytesCollected, c.f + header, n);
    ctx->uiBytesCollected += n;
    if (c.fcode() == SYNCDAT) {
        // The pieces that follow are read with the 8-byte header, until SYNCEOF sets the flag
        // again for the next frame's 12-byte one.
        ctx->bHeader = 0;
        return -1;
    }
    if (c.fcode() == SYNCEOF) ctx->bHeader = 1;
    return 0;
}
