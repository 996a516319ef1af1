// The speech machines (vcore_speech.h): recording, playing and conversion.
#include "VAPI/common/vapi/vcore_speech.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_feature.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;
using vcore_feature::Machine;

namespace {

constexpr uint32_t kFirstPiece = 240;  // frame bytes of a frame's first piece
constexpr uint32_t kLaterPiece = 244;
constexpr uint32_t kFrameHead = 8;

void take(SSem *s) { UT_SemWait(s, UT_WAIT_FOREVER); }
void give(SSem *s) { UT_SemPost(s); }

SRecPlayBlock *block_of(const SVapiReq *req) { return static_cast<SRecPlayBlock *>(req->pvUserData); }

void lower(uint32_t &count) {
    if (count) --count;
}

// The end count of the block's kind is raised.
bool end_asked(SVapiChnl *chnl, const SRecPlayBlock *b) {
    if (b->ucKind == eRP_CONVERTING) return false;
    take(chnl->pstSemRecPlay);
    const bool asked = (b->ucKind == eRP_RECORDING ? chnl->uiEndRecCount : chnl->uiEndPlayCount) != 0;
    give(chnl->pstSemRecPlay);
    return asked;
}

// Callers hold the record/play lock.
bool due_locked(const SRecPlayBlock *b) {
    return b->bDurationRunning && static_cast<int32_t>(UT_TimerNow() - b->uiDeadline) >= 0;
}

bool duration_over(SVapiChnl *chnl, const SRecPlayBlock *b) {
    take(chnl->pstSemRecPlay);
    const bool over = due_locked(b);
    give(chnl->pstSemRecPlay);
    return over;
}

// Active from here: the flag, and the duration with its mark and timer
// (a duration of 0 has no limit).
void start_active(SVapiChnl *chnl, SRecPlayBlock *b) {
    const uint32_t seconds = b->stParams.uiDuration;
    const bool timed = seconds && b->stParams.pstTimer;
    take(chnl->pstSemRecPlay);
    chnl->uiRecPlayState = b->ucKind;
    if (timed) {
        b->bDurationRunning = 1;
        b->uiDeadline = UT_TimerNow() + seconds;
    }
    give(chnl->pstSemRecPlay);
    if (timed) UT_StartTimer(b->stParams.pstTimer, seconds, VCORE_RecPlayTerminator, chnl);
}

void stop_duration(SVapiChnl *chnl, SRecPlayBlock *b) {
    take(chnl->pstSemRecPlay);
    b->bDurationRunning = 0;
    give(chnl->pstSemRecPlay);
    if (b->stParams.pstTimer) UT_StopTimer(b->stParams.pstTimer);
}

void release_frame(SRecPlayBlock *b) {
    free(b->stRecv.pucFrame);
    b->stRecv = SSpeechFrameCtx{0, 1, nullptr, 0};
}

// Every end: flag, counts, duration; a conversion hands its frames over.
int32_t finish(const Machine &m, int32_t status) {
    SVapiChnl *chnl = m.channel();
    SVapiReq *req = m.request();
    SRecPlayBlock *b = block_of(req);
    take(chnl->pstSemRecPlay);
    b->bDurationRunning = 0;
    if (chnl->uiRecPlayState == b->ucKind) chnl->uiRecPlayState = eRP_NONE;
    if (b->ucKind == eRP_RECORDING) {
        lower(chnl->uiStartRecCount);
        lower(chnl->uiEndRecCount);
    } else if (b->ucKind == eRP_PLAYING) {
        lower(chnl->uiStartPlayCount);
        lower(chnl->uiEndPlayCount);
    }
    give(chnl->pstSemRecPlay);
    if (b->stParams.pstTimer) UT_StopTimer(b->stParams.pstTimer);
    release_frame(b);
    if (b->ucKind != eRP_CONVERTING || status != SUCCESS)
        return vcore_feature::end_request(m.name(), chnl, req, status);
    req->pvOutData = b->pucOut;
    req->uiOutLen = b->uiStored;
    b->pucOut = nullptr;
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "%s: Completed Conn %u status %d\n", m.name(), chnl->uiConnId,
           static_cast<int>(status));
    return vl::end(chnl, req, status);
}

// A send's result: on failure the request ends with it.
int32_t sent(const Machine &m, int rc) { return rc == SUCCESS ? 0 : finish(m, rc); }

void set_state(const Machine &m, uint16_t state) { vl::set_state(m.channel(), m.request(), state); }

int check(SVapiChnl *chnl, const SGtlMsg *msg, uint16_t fcode) {
    return VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, fcode);
}

bool data_ind(const SGtlMsg *msg, SCmdHead *h) {
    return msg && msg->fifo && VCORE_ReadCmdHead(msg, h) && h->cmdtype == DSP_TYPE_IND;
}

// A state that waits for an answer lets a record/play end message and a
// data indication pass: the request stays in it.
bool passes_by(const Machine &m, const SGtlMsg *msg) {
    SCmdHead h{};
    if (!VCORE_IsRecPlayTerminatorMsg(msg) && !data_ind(msg, &h)) return false;
    set_state(m, static_cast<uint16_t>(m.state() - 1));
    return true;
}

// SET_CHNL_MODE 0; its answer comes in state + 1.
int32_t mode_off(const Machine &m, SRecPlayBlock *b, uint16_t state) {
    stop_duration(m.channel(), b);
    set_state(m, state);
    return sent(m, VCORE_SetChnlMode(m.channel(), 0, &b->stParams));
}

uint32_t piece_length(const SGtlMsg *msg) {
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    return (msg->msg_id & GTL_MSG_FIFO_FORM) ? f[0] : msg->fifo_size;
}

// Acknowledges a data indication and adds its piece to the frame being
// collected; true once the frame is complete (any function but SYNCDAT
// ends it).
bool collect(SVapiChnl *chnl, SRecPlayBlock *b, const SGtlMsg *msg, const SCmdHead &h) {
    VCORE_SendDataInd(chnl, h.fcode == SYNCDAT ? SYNCDAT : SYNCEOF);
    if (!b->stRecv.pucFrame && piece_length(msg) <= 16) {
        UT_ErrorLog(UT_MOD_VCORE, "Invalid SYNCDAT/SYNCEOF packet recieved\n");
        return false;
    }
    const int rc = VCORE_HandleFrame(msg, &b->stRecv);
    if (rc == -1) return false;
    if (rc != SUCCESS) {
        release_frame(b);
        return false;
    }
    return true;
}

// Copies a frame after those stored, padded with zero bytes to a multiple
// of 4 and its length word set to the padded length - 8; false when it is
// not below the bytes left.
bool store(uint8_t *buf, uint32_t size, uint32_t *stored, const uint8_t *frame, uint32_t len) {
    const uint32_t padded = (len + 3u) & ~3u;
    if (!buf || *stored > size || padded >= size - *stored || padded - kFrameHead > 0xFFFF) return false;
    uint8_t *at = buf + *stored;
    memcpy(at, frame, len);
    memset(at + len, 0, padded - len);
    at[6] = static_cast<uint8_t>((padded - kFrameHead) & 0xFF);
    at[7] = static_cast<uint8_t>((padded - kFrameHead) >> 8);
    *stored += padded;
    return true;
}

// A recorded frame to the frame handler, or into the buffer while it has room.
void deliver(SVapiReq *req, SRecPlayBlock *b) {
    const SRecPlayParams &p = b->stParams;
    if (p.pfnFrameCallback)
        p.pfnFrameCallback(req->uiReqId, req->ucLevel, 0, b->stRecv.pucFrame, b->stRecv.uiFrameSize, req->uiUserReqId);
    else if (!b->bFull && !store(p.pucBuffer, p.uiBufferLen, &b->uiStored, b->stRecv.pucFrame, b->stRecv.uiFrameSize))
        b->bFull = 1;
    release_frame(b);
}

// A converted frame into the destination.
void keep(SRecPlayBlock *b) {
    if (!store(b->pucOut, b->stParams.auiDest[0], &b->uiStored, b->stRecv.pucFrame, b->stRecv.uiFrameSize))
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_ConvertHostSpeechData: frame of %u bytes dropped, %u of %u bytes used\n",
                    b->stRecv.uiFrameSize, b->uiStored, b->stParams.auiDest[0]);
    release_frame(b);
}

// The frame at the send offset becomes the one going out; false when the
// data ends there: its header or the frame does not fit, or its length
// word is 0.
bool take_frame(SRecPlayBlock *b) {
    const uint32_t size = b->stParams.uiBufferLen;
    const uint32_t left = size > b->uiSendAt ? size - b->uiSendAt : 0;
    if (left < kFrameHead) return false;
    const uint8_t *f = b->stParams.pucBuffer + b->uiSendAt;
    const uint32_t word = f[6] | static_cast<uint32_t>(f[7]) << 8;
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Len in Frame = %d Hdr = %d SizeLeft = %d\n", static_cast<int>(word),
           static_cast<int>(kFrameHead), static_cast<int>(left));
    if (word == 0 || word + kFrameHead > left) return false;
    b->stSend = SSpeechPiece{word + kFrameHead, word + kFrameHead, 1, {}, f};
    return true;
}

// The next piece of the frame going out: SYNCEOF with the rest when it
// fits (240 bytes in a first piece, 244 in a later one), else SYNCDAT.
int send_piece(SVapiChnl *chnl, SRecPlayBlock *b) {
    SSpeechPiece &p = b->stSend;
    const uint32_t room = p.bFirst ? kFirstPiece : kLaterPiece;
    const bool last = p.uiLeft <= room;
    SSpeechPiece piece = p;
    piece.uiLength = last ? p.uiLeft : room;
    b->usLastFcode = last ? SYNCEOF : SYNCDAT;
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "%s",
           last ? "StartPlaying:Sending SyncEof Command\n" : "StartPlaying:Sending SyncDat Command\n");
    p.pucData += piece.uiLength;
    p.uiLeft -= piece.uiLength;
    p.bFirst = 0;
    if (last) b->uiSendAt += p.uiLength;
    return VCORE_SendData(chnl, &piece, b->usLastFcode);
}

// Playing and conversion after an answer: the next piece (the answer
// comes in state stay + 1), or at the data's end mode 0 (state off + 1).
int32_t next_or_off(const Machine &m, SRecPlayBlock *b, uint16_t stay, uint16_t off) {
    if (b->stSend.uiLeft == 0 && !take_frame(b)) return mode_off(m, b, off);
    set_state(m, stay);
    return sent(m, send_piece(m.channel(), b));
}

// The answer to mode 0; a late data indication is answered with another
// mode 0 (state back to stay).
int32_t mode_off_answer(const Machine &m, SRecPlayBlock *b, SGtlMsg *msg, uint16_t stay) {
    SVapiChnl *chnl = m.channel();
    SCmdHead h{};
    if (VCORE_IsRecPlayTerminatorMsg(msg)) {
        set_state(m, stay);
        return 0;
    }
    if (data_ind(msg, &h)) {
        set_state(m, stay);
        if (VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_IND, h.fcode) != SUCCESS)
            return 0;
        return sent(m, VCORE_SetChnlMode(chnl, 0, &b->stParams));
    }
    return finish(m, check(chnl, msg, SET_CHNL_MODE));
}

}  // namespace

extern "C" int32_t VCORE_StartRecording(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_StartRecording");
    if (!m.enter(chnl)) return m.status();
    SRecPlayBlock *b = block_of(m.request());
    int32_t rc;
    SCmdHead h{};
    switch (m.state()) {
    case 1:
        b->bRan = 1;
        if (end_asked(chnl, b)) return finish(m, SUCCESS);
        return sent(m, VCORE_SetFlowControl(chnl));
    case 2:
        if (passes_by(m, msg)) return 0;
        if ((rc = check(chnl, msg, SET_FLOW_CONTROL)) != SUCCESS) return finish(m, rc);
        if (end_asked(chnl, b)) return finish(m, SUCCESS);
        return sent(m, VCORE_SetChnlMode(chnl, 1, &b->stParams));
    case 3:
        if (passes_by(m, msg)) return 0;
        if ((rc = check(chnl, msg, SET_CHNL_MODE)) != SUCCESS) return finish(m, rc);
        if (end_asked(chnl, b)) return mode_off(m, b, 5);
        start_active(chnl, b);
        return 0;
    case 4:
        // the data: the request stays here until its end
        set_state(m, 3);
        if (end_asked(chnl, b) || b->bFull || duration_over(chnl, b)) return mode_off(m, b, 5);
        if (!data_ind(msg, &h) ||
            VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_IND, h.fcode) != SUCCESS)
            return 0;
        if (collect(chnl, b, msg, h)) deliver(m.request(), b);
        return 0;
    default:
        return mode_off_answer(m, b, msg, 5);
    }
}

extern "C" int32_t VCORE_StartPlaying(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_StartPlaying");
    if (!m.enter(chnl)) return m.status();
    SRecPlayBlock *b = block_of(m.request());
    int32_t rc;
    switch (m.state()) {
    case 1:
        b->bRan = 1;
        if (end_asked(chnl, b)) return finish(m, SUCCESS);
        return sent(m, VCORE_SetChnlMode(chnl, 2, &b->stParams));
    case 2:
        if (passes_by(m, msg)) return 0;
        if ((rc = check(chnl, msg, SET_CHNL_MODE)) != SUCCESS) return finish(m, rc);
        if (end_asked(chnl, b)) return mode_off(m, b, 3);
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "BufferLen = %d\n", static_cast<int>(b->stParams.uiBufferLen));
        start_active(chnl, b);
        return next_or_off(m, b, 2, 3);
    case 3:
        if (VCORE_IsRecPlayTerminatorMsg(msg)) {
            if (duration_over(chnl, b)) return mode_off(m, b, 3);
            set_state(m, 2);
            return 0;
        }
        if (passes_by(m, msg)) return 0;
        if ((rc = check(chnl, msg, b->usLastFcode)) != SUCCESS) return finish(m, rc);
        if (end_asked(chnl, b)) return mode_off(m, b, 3);
        return next_or_off(m, b, 2, 3);
    default:
        return mode_off_answer(m, b, msg, 3);
    }
}

extern "C" int32_t VCORE_ConvertHostSpeechData(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_ConvertHostSpeechData");
    if (!m.enter(chnl)) return m.status();
    SRecPlayBlock *b = block_of(m.request());
    int32_t rc;
    SCmdHead h{};
    if (m.state() >= 3 && data_ind(msg, &h)) {
        // a converted piece: the request stays where it is
        set_state(m, static_cast<uint16_t>(m.state() - 1));
        if (VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_IND, h.fcode) == SUCCESS &&
            collect(chnl, b, msg, h))
            keep(b);
        return 0;
    }
    switch (m.state()) {
    case 1:
        b->bRan = 1;
        return sent(m, VCORE_SetChnlMode(chnl, 2, &b->stParams));
    case 2:
        if (passes_by(m, msg)) return 0;
        if ((rc = check(chnl, msg, SET_CHNL_MODE)) != SUCCESS) return finish(m, rc);
        take(chnl->pstSemRecPlay);
        chnl->uiRecPlayState = eRP_CONVERTING;
        give(chnl->pstSemRecPlay);
        UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "BufferLen = %d\n", static_cast<int>(b->stParams.uiBufferLen));
        return next_or_off(m, b, 2, 3);
    case 3:
        if (passes_by(m, msg)) return 0;
        if ((rc = check(chnl, msg, b->usLastFcode)) != SUCCESS) return finish(m, rc);
        return next_or_off(m, b, 2, 3);
    default:
        return mode_off_answer(m, b, msg, 3);
    }
}

extern "C" void VCORE_ReleaseRecPlayInput(void *input) {
    SRecPlayBlock *b = static_cast<SRecPlayBlock *>(input);
    if (!b) return;
    SVapiChnl *chnl = b->pstChnl;
    if (!b->bRan && chnl && b->ucKind != eRP_CONVERTING) {
        // its start was counted; no end of it will lower that
        take(chnl->pstSemRecPlay);
        lower(b->ucKind == eRP_RECORDING ? chnl->uiStartRecCount : chnl->uiStartPlayCount);
        give(chnl->pstSemRecPlay);
    }
    if (b->stParams.pstTimer) UT_DeleteTimer(b->stParams.pstTimer);
    if (b->ucKind != eRP_RECORDING) free(b->stParams.pucBuffer);  // the library's copy
    free(b->stRecv.pucFrame);
    free(b->pucOut);
    free(b);
}

extern "C" STimer *VCORE_DetachRecPlayInput(SVapiReq *req) {
    if (!req || req->pfnReleaseInput != VCORE_ReleaseRecPlayInput || !req->pvUserData) return nullptr;
    SRecPlayBlock *b = block_of(req);
    b->pstChnl = nullptr;
    STimer *t = b->stParams.pstTimer;
    b->stParams.pstTimer = nullptr;
    return t;
}

extern "C" int VCORE_RecPlayDue(const SVapiReq *req) {
    if (!req || (req->pfnReqHdlr != VCORE_StartRecording && req->pfnReqHdlr != VCORE_StartPlaying) ||
        req->pfnReleaseInput != VCORE_ReleaseRecPlayInput || !req->pvUserData)
        return 0;
    const SRecPlayBlock *b = block_of(req);
    if (!b->pstChnl) return 0;
    take(b->pstChnl->pstSemRecPlay);
    const bool due = due_locked(b);
    give(b->pstChnl->pstSemRecPlay);
    return due ? 1 : 0;
}

extern "C" void VCORE_RecPlayWake(SVapiChnl *chnl, uint8_t kind) {
    if (!chnl) return;
    take(chnl->pstSemReqList);
    SVapiReq *req = chnl->pstReqList ? reinterpret_cast<SVapiReq *>(chnl->pstReqList->head) : nullptr;
    SRecPlayBlock *b = req && req->pfnReleaseInput == VCORE_ReleaseRecPlayInput ? block_of(req) : nullptr;
    bool wake = false;
    if (b && b->ucKind == kind && b->stParams.pstTimer) {
        take(chnl->pstSemRecPlay);
        if (chnl->uiRecPlayState == kind) {
            b->bDurationRunning = 1;
            b->uiDeadline = UT_TimerNow();
            wake = true;
        }
        give(chnl->pstSemRecPlay);
    }
    if (wake) UT_StartTimer(b->stParams.pstTimer, 0, VCORE_RecPlayTerminator, chnl);
    give(chnl->pstSemReqList);
}
