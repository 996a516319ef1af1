// The public speech functions: recording, playing, their stops and the
// conversion (the machines: vcore_speech.h).
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_speech.h"

namespace {

void take(SSem *s) { UT_SemWait(s, UT_WAIT_FOREVER); }
void give(SSem *s) { UT_SemPost(s); }

// Returns a reference into the channel, so a caller can both read and change the counter. Hold
// pstSemRecPlay around each use. A kind other than eRP_RECORDING selects the play counter.
uint32_t &start_count(SVapiChnl *c, uint8_t kind) {
    return kind == eRP_RECORDING ? c->uiStartRecCount : c->uiStartPlayCount;
}
uint32_t &end_count(SVapiChnl *c, uint8_t kind) { return kind == eRP_RECORDING ? c->uiEndRecCount : c->uiEndPlayCount; }

// The connection and its device, checked in this order.
int32_t conn_up(const char *name, uint32_t conn, SVapiChnl **out) {
    // Writes *out only on SUCCESS, so a caller must not use its channel pointer after a refusal.
    // The existence check has to come first because the device check reads through the channel.
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) {
        UT_ErrorLog(UT_MOD_API, "%s:Invalid connection id\n", name);
        return VAPI_ERR_INVALID_CONNID;
    }
    if (!c->pstDev || c->pstDev->eState != eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "%s: Device is not up\n", name);
        return VAPI_ERR_DEVICE_NOT_UP;
    }
    *out = c;
    return SUCCESS;
}

struct Codings {
    uint8_t requested;  // the coding value of the codec asked for
    uint8_t source;     // the connection's, by source type
};

// Steps 2-5 of the two starts and the connection's kind: the coding
// values, or the refusal.
int32_t start_checks(const char *name, bool no_data, uint32_t conn, uint8_t host, uint8_t codec, uint8_t src_type,
                     SVapiChnl **out, Codings *cod) {
    // The arguments are judged before the connection is looked up, so a bad host or source type is
    // reported even when the connection id is wrong too. The codec comes after the lookup, since
    // its support depends on the device type.
    if (no_data) {
        UT_ErrorLog(UT_MOD_API, "%s:Pointer to buffer and frame handler function both are NULL\n", name);
        return VAPI_ERR_INVALID_PARAM;
    }
    if (host > 1) {
        UT_ErrorLog(UT_MOD_API, "%s:Invalid MediaHost %d\n", name, host);
        return VAPI_ERR_INVALID_PARAM;
    }
    if (src_type < 1 || src_type > 3) {
        UT_ErrorLog(UT_MOD_API, "%s:Invalid Source type %d\n", name, src_type);
        return VAPI_ERR_INVALID_PARAM;
    }
    SVapiChnl *c = nullptr;
    if (const int32_t rc = conn_up(name, conn, &c)) return rc;
    if (codec >= DMGR_NUM_CODECS) {
        UT_ErrorLog(UT_MOD_API, "%s:Invalid coding scheme %d\n", name, codec);
        return VAPI_ERR_INVALID_PARAM;
    }
    // The codec table belongs to the device type: the same codec number can pass on one device and
    // be refused on another. The range check above keeps this index inside the table.
    const SVapiDeviceConfig *cfg = DMGR_GetVAPIDeviceConfig(c->pstDev->ucDevType);
    if (!cfg || !cfg->astCodec[codec].bSupported) {
        UT_ErrorLog(UT_MOD_API, "%s:Invalid coding type for device\n", name);
        return VAPI_ERR_INVALID_PARAM;
    }
    // the law flag and the current codec are VoIP parameters
    const SVoipParams *voip = static_cast<const SVoipParams *>(c->pvChnlParams);
    // Must precede every read through voip: pvChnlParams is taken as SVoipParams only for an eVOIP
    // connection, and it may be null.
    if (c->usConnType != eVOIP || !voip) {
        UT_ErrorLog(UT_MOD_API, "%s:Connection %u is not a VoIP connection\n", name, conn);
        return VAPI_ERR_UNSUPP_FEATURE;
    }
    uint32_t source = voip->uiCurrentCodec;
    // Source type 1 picks table entry 0 or 8 from the law flag; types 2 and 3 both keep the
    // current codec. With type 1 and the flag at 0, source becomes 8 and cod->source is the coding
    // value of astCodec[8].
    if (src_type == 1) source = voip->stVceOpt.ucW1Bit0 == 1 ? 0 : 8;
    // The current codec comes from the connection and not from the caller, so it needs its own
    // bound before it indexes the table.
    if (source >= DMGR_NUM_CODECS) {
        UT_ErrorLog(UT_MOD_API, "%s:Invalid coding scheme %u\n", name, source);
        return VAPI_ERR_INVALID_PARAM;
    }
    cod->requested = static_cast<uint8_t>(cfg->astCodec[codec].usCoding);
    cod->source = static_cast<uint8_t>(cfg->astCodec[source].usCoding);
    *out = c;
    return SUCCESS;
}

// Raises the start count, runs the request; a request that never got a
// block gives the count back (a block does so when it is released without
// having run, and a request that ran at its end).
int32_t run_start(SApiCall &call, SVapiChnl *c, uint8_t kind) {
    // The count goes up before the request is run, so that a stop from another thread already
    // finds something to stop while VAPI_CallRun has not yet returned, as in a blocking call.
    take(c->pstSemRecPlay);
    ++start_count(c, kind);
    give(c->pstSemRecPlay);
    bool filled = false;
    // The original fill is copied out first because call.fill is replaced next; a wrapper that
    // called call.fill would call itself without end. The wrapper refers to locals of this
    // function, so it must not be called after the return.
    const auto fill = call.fill;
    call.fill = [&](SVapiReq *req) {
        // Set before the inner fill runs, so a fill that fails with VAPI_ERR_NOMEM also counts as
        // having had a block. Giving the count back here as well would then lower it twice.
        filled = true;
        return fill(req);
    };
    call.iNotUp = 0;  // checked before the count
    // Has to match the type that the fill functions cast pvUserData to.
    call.uiInputSize = sizeof(SRecPlayBlock);
    call.pfnReleaseInput = VCORE_ReleaseRecPlayInput;
    const int32_t rc = VAPI_CallRun(call);
    if (!filled) {
        take(c->pstSemRecPlay);
        // The test for zero keeps the unsigned count from wrapping to 4294967295, which would let
        // later stops pass with nothing running.
        if (start_count(c, kind)) --start_count(c, kind);
        give(c->pstSemRecPlay);
    }
    return rc;
}

// The block's common part; false when its timer cannot be made.
bool fill_block(SRecPlayBlock *b, SVapiChnl *c, uint8_t kind, uint8_t host, uint32_t seconds) {
    // Channel and kind are stored before the timer is made, so a block whose timer fails still
    // names its connection and which counter it belongs to.
    b->pstChnl = c;
    b->ucKind = kind;
    b->stParams.ucMediaHost = host;
    b->stParams.uiDuration = seconds;
    // Starts with no bytes collected, no frame buffer, and the flag saying that the next piece
    // carries the 12-byte header.
    b->stRecv = SSpeechFrameCtx{0, 1, nullptr, 0};
    b->stParams.pstTimer = UT_CreateTimer();
    return b->stParams.pstTimer != nullptr;
}

// Serves both kinds and queues no request: it raises the end count and wakes the running machine.
int32_t stop(const char *name, uint32_t conn, uint8_t kind) {
    if (!VAPI_CallEnter(name)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = nullptr;
    if (const int32_t rc = conn_up(name, conn, &c)) return rc;
    // compared and raised in one step: two stops of one start cannot both pass
    take(c->pstSemRecPlay);
    // Starts still open are the start count minus the end count. With 3 starts and 2 ends, the
    // first stop raises the ends to 3 and passes; a second one finds 3 >= 3 and is refused.
    const bool none = end_count(c, kind) >= start_count(c, kind);
    if (!none) ++end_count(c, kind);
    give(c->pstSemRecPlay);
    if (none) {
        UT_ErrorLog(UT_MOD_API, "%s: No %s to stop on connection %u\n", name,
                    kind == eRP_RECORDING ? "recording" : "playing", conn);
        return kind == eRP_RECORDING ? VAPI_ERR_NO_RECORDING : VAPI_ERR_NO_PLAYING;
    }
    // Comes after the count is raised and the semaphore given back, so whatever the wake sets
    // going can already see the new end count and take the semaphore.
    VCORE_RecPlayWake(c, kind);
    UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "Exiting %s with status %d\n", name, SUCCESS);
    return SUCCESS;
}

}  // namespace

// Needs a buffer, a frame handler or both. The buffer is not copied, so it must stay valid until
// the request has ended, which with a callback in user is later than the return of this call.
extern "C" int VAPI_StartRecording(uint32_t conn, uint8_t media_host, uint8_t codec, uint8_t src_type,
                                   uint32_t seconds, uint8_t *buffer, uint32_t size, PFNReqCompletion frame_handler,
                                   SUserRequest *user) {
    static const char kName[] = "VAPI_StartRecording";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = nullptr;
    Codings cod{};
    if (const int32_t rc = start_checks(kName, !buffer && !frame_handler, conn, media_host, codec, src_type, &c, &cod))
        return rc;
    SApiCall call{kName, c, conn, eREQ_CONN, VCORE_StartRecording, user};
    call.fill = [&](SVapiReq *req) {
        SRecPlayBlock *b = static_cast<SRecPlayBlock *>(req->pvUserData);
        SRecPlayParams &p = b->stParams;
        // A recording runs from the connection's coding to the requested one; VAPI_StartPlaying
        // fills the same two fields the other way round.
        p.ucSrcCoding = cod.source;
        p.ucRecSrcType = src_type;
        p.ucTargetCoding = cod.requested;
        p.pucBuffer = buffer;  // the caller's, as the frame handler
        // Without a buffer the caller's size is ignored, so the length never describes memory that
        // is not there.
        p.uiBufferLen = buffer ? size : 0;
        p.pfnFrameCallback = frame_handler;
        return fill_block(b, c, eRP_RECORDING, media_host, seconds) ? int32_t{SUCCESS} : int32_t{VAPI_ERR_NOMEM};
    };
    return run_start(call, c, eRP_RECORDING);
}

extern "C" int VAPI_StopRecording(uint32_t conn) { return stop("VAPI_StopRecording", conn, eRP_RECORDING); }

// Unlike the recording buffer, data is copied into the request's block during the call, so the
// caller may reuse it once the call returns. A length of 0 with a non-null pointer is accepted.
extern "C" int VAPI_StartPlaying(uint32_t conn, uint8_t media_host, uint8_t codec, uint8_t src_type,
                                 uint32_t seconds, const uint8_t *data, uint32_t length, SUserRequest *user) {
    static const char kName[] = "VAPI_StartPlaying";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = nullptr;
    Codings cod{};
    if (const int32_t rc = start_checks(kName, !data, conn, media_host, codec, src_type, &c, &cod)) return rc;
    SApiCall call{kName, c, conn, eREQ_CONN, VCORE_StartPlaying, user};
    call.fill = [&](SVapiReq *req) {
        SRecPlayBlock *b = static_cast<SRecPlayBlock *>(req->pvUserData);
        SRecPlayParams &p = b->stParams;
        p.ucSrcCoding = cod.requested;  // the played data's
        p.ucPlaySrcType = src_type;
        p.ucTargetCoding = cod.source;
        // A failure here or below frees nothing itself: what was already made stays in the block,
        // whose release function is VCORE_ReleaseRecPlayInput.
        if (!fill_block(b, c, eRP_PLAYING, media_host, seconds)) return int32_t{VAPI_ERR_NOMEM};
        // Asks for at least one byte, because an allocation of size 0 may return null and would be
        // taken for lack of memory.
        p.pucBuffer = static_cast<uint8_t *>(UT_calloc(1, length ? length : 1));
        if (!p.pucBuffer) return int32_t{VAPI_ERR_NOMEM};
        memcpy(p.pucBuffer, data, length);
        p.uiBufferLen = length;
        return int32_t{SUCCESS};
    };
    return run_start(call, c, eRP_PLAYING);
}

extern "C" int VAPI_StopPlaying(uint32_t conn) { return stop("VAPI_StopPlaying", conn, eRP_PLAYING); }

// Takes no part in the start and stop counts and makes no duration timer, so it calls VAPI_CallRun
// directly. option1 and option4 are passed on as coding values, whereas the starts look theirs up
// in the device's codec table.
extern "C" int VAPI_ConvertHostSpeechData(uint32_t conn, const uint8_t *data, uint32_t length, uint8_t option1,
                                          uint32_t option2, uint32_t option3, uint8_t option4, SUserRequest *user) {
    static const char kName[] = "VAPI_ConvertHostSpeechData";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = nullptr;
    if (const int32_t rc = conn_up(kName, conn, &c)) return rc;
    if (!data || length == 0) {
        UT_ErrorLog(UT_MOD_API, "VAPI_ConvertHostSpeechData:Invalid speech data (%u bytes)\n", length);
        return VAPI_ERR_INVALID_PARAM;
    }
    SApiCall call{kName, c, conn, eREQ_CONN, VCORE_ConvertHostSpeechData, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SRecPlayBlock);
    call.pfnReleaseInput = VCORE_ReleaseRecPlayInput;
    call.fill = [&](SVapiReq *req) {
        SRecPlayBlock *b = static_cast<SRecPlayBlock *>(req->pvUserData);
        SRecPlayParams &p = b->stParams;
        b->pstChnl = c;
        b->ucKind = eRP_CONVERTING;
        b->stRecv = SSpeechFrameCtx{0, 1, nullptr, 0};
        p.ucMediaHost = 1;
        p.ucSrcCoding = option1;
        p.ucTargetCoding = option4;
        p.auiDest[0] = option2;
        p.auiDest[1] = option3;
        p.pucBuffer = static_cast<uint8_t *>(UT_calloc(1, length));
        // option2 goes to the request as auiDest[0] and also sizes the output buffer; 0 still
        // gives one byte, so null can only mean a failed allocation.
        b->pucOut = static_cast<uint8_t *>(UT_calloc(1, option2 ? option2 : 1));
        // Tested after both allocations, so one may have succeeded; it stays in the block for the
        // release function.
        if (!p.pucBuffer || !b->pucOut) return int32_t{VAPI_ERR_NOMEM};
        memcpy(p.pucBuffer, data, length);
        p.uiBufferLen = length;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}
