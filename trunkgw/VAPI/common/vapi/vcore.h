#ifndef VAPI_VCORE_H
#define VAPI_VCORE_H
/* The request engine and the receive side of the DSP library.
 *
 * Every operation that needs the DSP is a request (SVapiReq) queued on one
 * DSP channel with its state machine, the handler.  Per channel one request
 * runs at a time, in queue order.  The caller's thread runs the first call
 * of the handler (the launch); every later call runs in the thread that
 * delivers the DSP's answer (TETH_RcvThread) or the response time-out
 * (UT_TimerThread).  A request ends through VCORE_DoReqCompletion: a
 * blocked caller is woken, or the completion callback is called.
 *
 * Handler convention (every state machine): handler(channel, message),
 * message null at launch.  Null channel: -68004.  Under the queue lock
 * take the front request (none: -68011), add 1 to its state, release the
 * lock; then send the next command and return 0, or check the answer with
 * VCORE_CheckStatus and go on; a state may skip ahead.  To end: output,
 * status, VCORE_DoReqCompletion(channel, request, 1), return the status
 * from a local (the record may be gone).  A state sets its state and
 * scratch before it sends: the answer may run in another thread before
 * the send returns, so the send is its last access to the request.
 *
 * Ends inside the launch: a caller's launch (a new request on an idle
 * channel) marks, thread-local and naming the request, that it runs the
 * first call.  An end of that request inside that call, whatever its state,
 * hands its status to the launch, which returns it: SUCCESS (the engine
 * has released the record) or the error (record, input and output stay
 * with the caller).  No callback follows.  An end in any other thread, or
 * of another request, is an ordinary completion.
 *
 * Response timer: VCORE_SendDSPReq arms it through VCORE_StartRespTimer,
 * which records under the sequence lock that an answer is awaited and its
 * deadline.  An accepted answer and VCORE_StopRespTimer clear it; a time-out
 * acts only while an answer is awaited and its deadline has passed, so an
 * expiry committed before the answer came (a stale one) does nothing.
 *
 * Locks per channel: the queue lock guards the queue, the running flags and
 * the request states; the sequence lock guards the sequence index, the
 * stamp and the awaited answer; the response-handler lock serialises the
 * handler calls of the receive and the timer thread.  Order: response-
 * handler lock, then queue lock or sequence lock; no thread holds the queue
 * lock across a handler call; no response-handler lock is taken across
 * channels.  vapi_stat's semaphore is a leaf.
 *
 * Channel close: VCORE_CloseChnl marks the channel closed, wakes blocked
 * callers of its requests with VAPI_ERR_DEVICE_NOT_UP (they keep their
 * records), releases the other requests as completion does but without
 * callback, and frees locks, queue and record once a running time-out
 * callback has returned (UT_DeleteTimerThen; the callback finds the channel
 * closed and does nothing), and so has a speech request's duration timer
 * (VCORE_RecPlayTerminator), and a receive-side call inside the channel has
 * let go.  A message that arrives for a channel while another thread
 * closes it is the caller's to rule out: a channel is closed once its
 * requests have ended. */
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/ut.h"
#include "VAPI/common/vapi/vcore_msg.h"

/* ---- requests ---- */

/* (id, level, status, output data or null, output length, user request id) */
typedef void (*PFNReqCompletion)(uint32_t id, uint8_t level, int32_t status, void *data, uint32_t length,
                                 uint32_t user_req_id);

/* The caller's descriptor; null, or a null callback, makes a call blocking. */
struct SUserRequest {
    uint32_t uiReqId;
    PFNReqCompletion pfnReqCompletionCallback;
};

struct SVapiChnl;
typedef int32_t (*PFNReqHdlr)(SVapiChnl *chnl, SGtlMsg *msg);
/* Releases a request's input block. */
typedef void (*PFNReleaseInput)(void *input);

/* request levels */
enum { eREQ_CONN = 0, eREQ_DEVICE = 1, eREQ_CONF = 2 };

struct SVapiReq {
    SVapiReq *pstNext;                /* queue link (SList) */
    uint32_t uiReqId;                 /* connection, device or conference id */
    uint16_t usReqState;              /* 0 before the launch */
    void *pvCurrData;                 /* the message the handler keeps; freed (free) at completion
                                         and when VCORE_CloseChnl discards the record */
    void *pvUserData;                 /* input block */
    void *pvOutData;                  /* output data handed to the caller */
    uint32_t uiOutLen;
    int32_t iStatus;
    SSem *pstSemReqComp;              /* blocking requests only */
    PFNReqCompletion pfnReqCompletionCallback;
    uint32_t uiUserReqId;
    PFNReqHdlr pfnReqHdlr;
    uint8_t bIsRunning;
    uint8_t ucLevel;                  /* eREQ_... */
    uint32_t bLaunchedByCaller;
    /* set with the handler; null = free.  Every path that releases the
     * input block goes through it (VCORE_ReleaseInput). */
    PFNReleaseInput pfnReleaseInput;
};

/* ---- statistics ---- */

struct SVapiStat {
    uint32_t api_frames_received;
    uint32_t api_error_frames_received;
    uint32_t vapi_frames_completed;
    uint32_t api_frames_sent;
    uint32_t vapi_frames_queued;
    SSem *pstSem;                     /* guards the counters; made by VAPI_InitStatisticsCounters */
};

/* ---- events ---- */

enum {
    VAPI_DEVICE_IND_EVENT = 0,
    VAPI_TONE_DETECT_EVENT = 1,
    VAPI_TONE_GEN_CMPLT_EVENT = 2,
    VAPI_IND_800F_EVENT = 3,
    VAPI_IND_800E_EVENT = 4,
    VAPI_IND_8027_EVENT = 5,
    VAPI_IND_801F_EVENT = 6,
    VAPI_IND_8020_EVENT = 7,
    VAPI_CALLER_ID_CMPLT_EVENT = 8,
    VAPI_IND_8017_LOW_EVENT = 9,
    VAPI_IND_8017_HIGH_EVENT = 10,
    VAPI_CALLER_ID_DETECT_EVENT = 11,
    VAPI_REMOTE_DETECT_EVENT = 12,
    VAPI_T38_SWITCHOVER_EVENT = 13,
    VAPI_FCODE0_IND_EVENT = 14,
    VAPI_UNDEFINED_EVENT = 15
};

/* indications the receive side knows */
enum {
    FC_IND_TONE_DETECT = 0x800D,
    FC_IND_800E = 0x800E,
    FC_IND_800F = 0x800F,
    FC_IND_TONE_GEN_CMPLT = 0x8010,
    FC_IND_8017 = 0x8017,
    FC_IND_801F = 0x801F,
    FC_IND_8020 = 0x8020,
    FC_IND_8027 = 0x8027,
    FC_IND_CID_CMPLT = 0x803D,
    FC_IND_REMDET = 0x805C,
    FC_IND_CNDRXMSG = 0x80AD,
    FC_IND_DEVICE = 0x9305,
    FC_IND_LINK_STATE = 0x9333
};

/* detected tones and remote detections that start a switch-over */
enum {
    TONE_ANS = 0x10,
    TONE_CNG = 0x20,
    TONE_V21 = 0x22,
    REMDET_CNG = 0x2403,
    REMDET_ANS = 0x2003,
    REMDET_UDPTL = 5
};

#define VAPI_EVENT_RECORD_SIZE 272
#define VAPI_EVENT_MAX_WORDS 128
/* P3 of a function-0 indication that names the supervisor channel */
#define VCORE_FCODE0_SUPVSR 0xFFFE

struct SDeviceIndEvent {              /* 0 */
    uint32_t uiDevId;
    uint32_t uiValue;                 /* (P1, P2) */
};
struct SToneDetect {                  /* 1 */
    uint32_t uiConnId;
    uint16_t usDetectedTone;          /* P1 */
    uint16_t usPowerLevel;            /* P4 */
    uint32_t uiTimeStamp;             /* (P2, P3) */
};
static_assert(sizeof(SToneDetect) == 12 && offsetof(SToneDetect, usPowerLevel) == 6, "SToneDetect");
struct SConnEvent {                   /* 6 */
    uint32_t uiConnId;
};
struct SConnWordEvent {               /* 2, 8, 9, 10: P1 */
    uint32_t uiConnId;
    uint16_t usValue;
};
struct SConnDwordEvent {              /* 3: P1; 4, 5: (P1, P2) */
    uint32_t uiConnId;
    uint32_t uiValue;
};
struct SInd8020Event {                /* 7 */
    uint32_t uiConnId;
    uint32_t uiValue1;                /* (P2, P1) */
    uint16_t usValue2;                /* P3 */
    uint32_t uiValue3;                /* (P6, P5) */
    uint16_t usValue4;                /* P4 */
};
struct SCallerIdDetectEvent {         /* 11 */
    uint32_t uiConnId;
    uint16_t usValue;                 /* P1 */
    uint8_t ucP2High;
    const uint8_t *pucMsg;            /* the bytes from P2 on, during the call; null when none */
};
struct SRemoteDetectEvent {           /* 12 */
    uint32_t uiConnId;
    uint8_t ucP1High;
    uint8_t ucP1Low;
    uint16_t usValue;                 /* P2 */
};
struct ST38SwitchoverEvent {          /* 13 */
    uint32_t uiConnId;
    int32_t iStatus;
    uint32_t uiFaxEvent;
};
struct SFcode0IndEvent {              /* 14 */
    uint8_t ucLevel;                  /* 1 when P3 is 0xFFFE */
    uint32_t uiId;                    /* device id at level 1, else P3 */
    uint16_t usP1;
    uint8_t ucP2Low;
    uint16_t usP4;
    uint32_t uiValue;                 /* (P9, P10) */
};
struct SUndefinedEvent {              /* 15 */
    uint8_t ucLevel;                  /* 1 on the supervisor channel */
    uint32_t uiId;                    /* device id at level 1, else connection id */
    uint8_t Index;
    uint8_t cmdclass;
    uint8_t cmdtype;
    uint16_t fcode;
    uint16_t usNumParams;             /* at most VAPI_EVENT_MAX_WORDS */
    uint16_t ausParams[VAPI_EVENT_MAX_WORDS];
};
static_assert(sizeof(SUndefinedEvent) == VAPI_EVENT_RECORD_SIZE && offsetof(SUndefinedEvent, ausParams) == 16,
              "SUndefinedEvent");

/* Collects recorded speech frames (the recording machines own it). */
struct SSpeechFrameCtx {
    uint32_t uiBytesCollected;
    uint8_t bHeader;                  /* 1: the next piece carries a 12-byte header */
    uint8_t *pucFrame;
    uint32_t uiFrameSize;             /* bytes of pucFrame */
};

/* Recording and playing input blocks begin with this head: the
 * request's duration timer. */
struct SRecPlayHead {
    uint8_t aucBytes[4];
    STimer *pstTimer;
};

extern "C" {

extern SVapiStat vapi_stat;
extern std::atomic<PFNEventCallback> pfnEventCallback_g;

/* ---- engine ---- */

int VCORE_Init(void);
void VCORE_Close(void);
int VCORE_RegisterEventCallback(uint32_t id, uint8_t level, PFNEventCallback callback);
SVapiChnl *VCORE_InitChannel(SVapiDev *dev, uint16_t chnl, const SVapiChnl *tmpl);
void VCORE_CloseChnl(SVapiChnl *chnl);
int VCORE_ProcessRequest(SVapiChnl *chnl, SVapiReq *req);
void VCORE_ProcessResponse(uint32_t devid, SGtlMsg *msg);
/* Stamps the message (fifo holds capacity bytes; -68004 when the closing
 * bytes do not fit, before the timer is armed), arms the response timer
 * and writes it; the result of GTL_Write. */
int VCORE_SendDSPReq(SVapiChnl *chnl, SGtlMsg *msg, uint32_t capacity);
int VCORE_SendIndToDsp(SVapiChnl *chnl, SGtlMsg *msg);
void VCORE_StartRespTimer(SVapiChnl *chnl);
void VCORE_StopRespTimer(SVapiChnl *chnl);
void VCORE_RespTimeoutHdlr(void *chnl);
void VCORE_RecPlayTerminator(void *chnl);
int VCORE_CheckStatus(const SGtlMsg *msg, uint16_t chnl, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode);
void VCORE_DoReqCompletion(SVapiChnl *chnl, SVapiReq *req, uint8_t launch_next);
/* The input block through the request's release function; then null. */
void VCORE_ReleaseInput(SVapiReq *req);
/* Release function of an input field that holds a value. */
void VCORE_KeepInput(void *input);
/* What completion releases: current message, output, input block, record. */
void VCORE_ReleaseRequest(SVapiReq *req);

/* ---- receive side ---- */

void VCORE_GTLReadCallback(uint32_t devid, SGtlMsg *msg);
void VCORE_ProcessEvent(uint32_t devid, SGtlMsg *msg);
void VCORE_SendProcessFaxEvent(SVapiChnl *chnl, uint32_t fax_event);
void VCORE_NotifyT38Switchover(uint32_t id, uint8_t level, int32_t status, void *data, uint32_t length,
                               uint32_t fax_event);
int VCORE_CheckStatusMulti(SVapiChnl *chnl, const SGtlMsg *sent, const SGtlMsg *received);
int VCORE_HandleFrame(const SGtlMsg *msg, SSpeechFrameCtx *ctx);

/* ---- state machines of other parts the engine names ---- */

int32_t VCORE_SwitchToT38(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_DestroyConnection(SVapiChnl *chnl, SGtlMsg *msg);

}  // extern "C"

#endif
