// The request engine: channel records, the launch, the send with its stamp
// and response timer, answer matching, time-outs and completion.  The
// contract (threads, locks, ends inside the launch, stale time-outs, the
// channel close) is told in vcore.h.
#include <stdlib.h>

#include <atomic>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_gw.h"
#include "VAPI/common/vapi/vcore.h"
#include "VAPI/common/vapi/vcore_conf.h"
#include "VAPI/common/vapi/vcore_local.h"
#include "VAPI/common/vapi/vcore_speech.h"

// Runs the requests of each DSP channel one after another. process queues a request and launches
// it if the channel was idle; answers, time-outs and duration ends come back through
// VCORE_ProcessResponse, where accept checks the sequence index and to_front_request calls the
// front request's handler. VCORE_DoReqCompletion takes an ended request off the queue, tells its
// owner and can launch the next. The queue lock guards the list and the request states, the
// sequence lock the index and the deadline, and a hold count keeps the channel record until its
// last user lets go.
SVapiStat vapi_stat = {};
std::atomic<PFNEventCallback> pfnEventCallback_g{nullptr};

namespace {

// The channel semaphores are created with a count of 1, so take and give act as lock and unlock.
// They do not nest: a thread that takes one it already holds waits forever.
void take(SSem *s) { UT_SemWait(s, UT_WAIT_FOREVER); }
void give(SSem *s) { UT_SemPost(s); }

using vcore_local::count;
using vcore_local::hold;
using vcore_local::let_go;
using vcore_local::ptr32;

// The launch of a caller's request in this thread: an end of that request
// inside its first call lands here instead of reaching a callback.
struct LaunchMark {
    // Compared by address only, in launch_of; the record behind it may already be freed while the
    // mark still stands.
    const SVapiReq *req;
    // The mark of an enclosing launch in the same thread. Marks live on the stack of process,
    // innermost first, so a handler that submits another request gets a mark of its own and the
    // outer one is back in place afterwards.
    LaunchMark *outer;
    bool ended;
    int32_t status;
};
thread_local LaunchMark *tl_launch = nullptr;

// Null means that the request ends outside its caller's launch, for example on an answer in the
// receive thread, so its callback is due.
LaunchMark *launch_of(const SVapiReq *req) {
    for (LaunchMark *m = tl_launch; m; m = m->outer)
        if (m->req == req) return m;
    return nullptr;
}

// Reads the list head without locking, so the caller has to hold the queue lock. The cast works
// only while a list node and its request share one address.
SVapiReq *front(SVapiChnl *chnl) {
    return chnl->pstReqList ? reinterpret_cast<SVapiReq *>(chnl->pstReqList->head) : nullptr;
}

// ---- sequence index and awaited answer (callers hold the sequence lock) ----

void advance_index(SVapiChnl *chnl) {
    // The index runs from 1 to 255: 254 becomes 255, while 255 + 1 wraps to 0 in eight bits and is
    // moved on to 1. Zero stays unused because accept lets an answer with Index 0 pass whatever
    // index is expected.
    chnl->ucSeqIndex = static_cast<uint8_t>(chnl->ucSeqIndex + 1);
    if (chnl->ucSeqIndex == 0) chnl->ucSeqIndex = 1;
}

bool answer_due(const SVapiChnl *chnl) {
    // The difference is taken as signed so that the test survives a wrap of the tick count. With a
    // deadline of 0xFFFFFFFB and a count of 5 it is 10, so the answer is due; with a deadline of
    // 150 and a count of 100 it is -50, so it is not.
    return chnl->bRespAwaited && static_cast<int32_t>(UT_TimerNow() - chnl->uiRespDeadline) >= 0;
}

// The deadline is kept beside the timer because an old expiry may be on its way when the timer is
// set again. Armed at 1000 with a time-out of 500 the deadline is 1500, and a leftover expiry at
// 1200 fails answer_due.
void arm(SVapiChnl *chnl) {
    const uint32_t timeout = stVAPIConfig_g.uiRespTimeout;
    chnl->bRespAwaited = 1;
    chnl->uiRespDeadline = UT_TimerNow() + timeout;
    UT_StartTimer(chnl->pstRespTimer, timeout, VCORE_RespTimeoutHdlr, chnl);
}

bool closed(SVapiChnl *chnl) { return std::atomic_ref<uint8_t>(chnl->bClosed).load() != 0; }

// The sequence test of answer matching: true when the message goes on to
// the front request.
bool accept(SVapiChnl *chnl, const SGtlMsg *msg) {
    take(chnl->pstSemSeqIndex);
    if (VCORE_IsTimeoutMessage(msg)) {
        // VCORE_RespTimeoutHdlr made the same test but released the lock before coming here. An
        // answer taken in between has cleared bRespAwaited and a new send has moved the deadline,
        // so in both cases the time-out is refused.
        if (!answer_due(chnl)) {
            give(chnl->pstSemSeqIndex);
            UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "Exit VCORE_ProcessResposne stale time-out for Chnl %d\n",
                   chnl->usDSPChannelId);
            return false;
        }
        chnl->bRespAwaited = 0;
        // If 7 was awaited, 8 is expected from here on, so an answer 7 that arrives after its
        // time-out is dropped as a retransmission.
        advance_index(chnl);
    } else if (VCORE_IsRecPlayTerminatorMsg(msg)) {
        advance_index(chnl);
    } else {
        SCmdHead h;
        if (!VCORE_ReadCmdHead(msg, &h)) {
            give(chnl->pstSemSeqIndex);
            UT_ErrorLog(UT_MOD_VCORE, "Exit VCORE_ProcessResposne: answer without a command for Chnl %d\n",
                        chnl->usDSPChannelId);
            return false;
        }
        // Indications pass this block by: they neither stop the timer nor use up an index, yet
        // they still go on to the front request.
        if (h.cmdtype != DSP_TYPE_IND && h.cmdtype != DSP_TYPE_DATA_IND) {
            // With 5 expected, an Index of 0 or 5 goes on, while a repeated 4 is dropped and the
            // timer keeps running for the real answer.
            if (h.Index != 0 && h.Index != chnl->ucSeqIndex) {
                const unsigned expected = chnl->ucSeqIndex;
                give(chnl->pstSemSeqIndex);
                UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING,
                       "Exit VCORE_ProcessResposne Retransmitted response %d %d for Chnl %d\n", expected, h.Index,
                       chnl->usDSPChannelId);
                return false;
            }
            UT_StopTimer(chnl->pstRespTimer);
            chnl->bRespAwaited = 0;
            advance_index(chnl);
        }
    }
    give(chnl->pstSemSeqIndex);
    return true;
}

// Frees the channel's locks, queue and (but for the supervisor channel,
// which lives in its device record) the record: the last step of a close,
// once nothing is inside the channel any more.
void finish_close(SVapiChnl *chnl) {
    UT_DelLinkedList(chnl->pstReqList);
    UT_SemDestroy(chnl->pstSemReqList);
    UT_SemDestroy(chnl->pstSemSeqIndex);
    UT_SemDestroy(chnl->pstSemRecPlay);
    UT_SemDestroy(chnl->pstSemRespHdlr);
    if (chnl->usDSPChannelId != VCORE_SUPVSR_CHANNEL) {
        free(chnl);
        return;
    }
    // Cleared so that VCORE_InitChannel can set up the same record again without pointers to
    // destroyed objects in it.
    chnl->pstReqList = nullptr;
    chnl->pstSemReqList = chnl->pstSemSeqIndex = chnl->pstSemRecPlay = chnl->pstSemRespHdlr = nullptr;
    chnl->pstRespTimer = nullptr;
}

// A request the close discards: a blocked caller is woken and keeps its
// record; any other record is released without its callback.
void discard(SVapiReq *req) {
    if (req->pfnReleaseInput == vcore_local::shared_input) {
        // a hand-over copy: counted, and waking a caller, only once it took
        // its original's place
        const vcore_local::HandOver *h = vcore_local::hand_over_of(req);
        if (h && h->took) {
            count(&SVapiStat::vapi_frames_queued, -1);
            if (!req->pfnReqCompletionCallback && req->pstSemReqComp) {
                // The blocked caller looks at the original, not at the copy. The status has to be
                // there before the post, because the caller may dispose of its record as soon as
                // it wakes.
                h->original->iStatus = VAPI_ERR_DEVICE_NOT_UP;
                UT_SemPost(req->pstSemReqComp);  // the original is its caller's
            }
        }
        VCORE_ReleaseRequest(req);
        return;
    }
    count(&SVapiStat::vapi_frames_queued, -1);
    if (req->pfnReqCompletionCallback || !req->pstSemReqComp) {
        VCORE_ReleaseRequest(req);
        return;
    }
    free(req->pvCurrData);
    req->pvCurrData = nullptr;
    req->iStatus = VAPI_ERR_DEVICE_NOT_UP;
    UT_SemPost(req->pstSemReqComp);  // the record is its caller's from here
}

// a destroy, and a conference's removal of the participant it claimed
bool accepted_while_destroying(PFNReqHdlr handler) {
    return handler == VCORE_DestroyConnection || handler == VCORE_DestroyConference ||
           handler == VCORE_DestroyParticipant;
}

// The launch of a request on a record whose DSP channel is gone: only its
// destroy runs.
int32_t channel_gone(SVapiChnl *chnl, SGtlMsg *) {
    SVapiReq *req = vcore_local::front(chnl);
    UT_ErrorLog(UT_MOD_VCORE, "Conn %u has no DSP channel\n", chnl->uiConnId);
    // vcore_local::end also launches the next request, which lands here again, so the queued
    // requests fail one after another until the queue is empty or a VCORE_DestroyConnection gets
    // its turn.
    return req ? vcore_local::end(chnl, req, VAPI_ERR_INVALID_OPERATION) : VAPI_ERR_UNDEFINED;
}

// The handler of the front request gets the message, one call of the
// channel at a time, as long as that request is still the front one.
void to_front_request(SVapiChnl *chnl, SGtlMsg *msg) {
    take(chnl->pstSemReqList);
    SVapiReq *req = front(chnl);
    give(chnl->pstSemReqList);
    if (!req) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "VCORE_ProcessResposne: Request not found for Chnl %d\n",
               chnl->usDSPChannelId);
        return;
    }
    take(chnl->pstSemRespHdlr);
    take(chnl->pstSemReqList);
    // During the wait for pstSemRespHdlr another call may have ended this request and freed it, so
    // req is read only if it is still the front one. Otherwise the message is dropped, since it
    // was not meant for the successor.
    const PFNReqHdlr handler = front(chnl) == req ? req->pfnReqHdlr : nullptr;
    give(chnl->pstSemReqList);
    // The queue lock is free here because helpers such as enter, advance and end take it
    // themselves. pstSemRespHdlr stays held; process does not take it, so a handler can end its
    // request and launch the next from inside this call.
    if (handler) handler(chnl, msg);
    give(chnl->pstSemRespHdlr);
}

}  // namespace

static int process(SVapiChnl *chnl, SVapiReq *req, bool *queued);

// Does nothing, so releasing a hand-over copy leaves the input with the original request. Its
// address is also the mark by which discard recognises such a copy.
void vcore_local::shared_input(void *) {}

SVapiReq *vcore_local::front(SVapiChnl *chnl) {
    take(chnl->pstSemReqList);
    // The leading :: picks the unlocked helper; the plain name would mean this function itself,
    // which would wait for the lock it has just taken.
    SVapiReq *req = ::front(chnl);
    give(chnl->pstSemReqList);
    return req;
}

SVapiReq *vcore_local::enter(SVapiChnl *chnl) {
    take(chnl->pstSemReqList);
    SVapiReq *req = ::front(chnl);
    if (req) ++req->usReqState;
    give(chnl->pstSemReqList);
    return req;
}

void vcore_local::set_state(SVapiChnl *chnl, SVapiReq *req, uint16_t state) {
    take(chnl->pstSemReqList);
    req->usReqState = state;
    give(chnl->pstSemReqList);
}

void vcore_local::advance(SVapiChnl *chnl, SVapiReq *req) {
    take(chnl->pstSemReqList);
    ++req->usReqState;
    give(chnl->pstSemReqList);
}

int32_t vcore_local::end(SVapiChnl *chnl, SVapiReq *req, int32_t status) {
    // Stored first, because VCORE_DoReqCompletion reports it and may then free the record or give
    // it back to a waiting caller. For the same reason the parameter is returned and not the
    // field.
    req->iStatus = status;
    VCORE_DoReqCompletion(chnl, req, 1);
    return status;
}

void vcore_local::unqueue(SVapiChnl *chnl, SVapiReq *req) {
    take(chnl->pstSemReqList);
    UT_RemoveNode(chnl->pstReqList, req);
    give(chnl->pstSemReqList);
}

void vcore_local::launch_next(SVapiChnl *chnl) {
    take(chnl->pstSemReqList);
    const bool more = ::front(chnl) != nullptr;
    give(chnl->pstSemReqList);
    // The lock is free between the test and the launch, so two threads may both see a waiting
    // request. process tests bIsRunning under the lock, so one of them starts it and the other is
    // turned away.
    if (more) VCORE_ProcessRequest(chnl, nullptr);
}

void vcore_local::move(SVapiChnl *from, SVapiChnl *to, SVapiReq *req) {
    unqueue(from, req);  // first: one link serves both queues
    take(to->pstSemReqList);
    UT_AddToTail(to->pstReqList, req);
    // Marks the request as already launched; otherwise a launch_next on the new channel would
    // start it a second time.
    req->bIsRunning = 1;
    give(to->pstSemReqList);
    launch_next(from);
}

// Queues a copy of req on another channel while req stays where it is. SUCCESS means that the copy
// entered the queue, even if its launch failed at once; with another result it did not, and it has
// been freed here.
int vcore_local::hand_over(SVapiReq *req, SVapiChnl *to, SVapiChnl *noted) {
    SVapiReq *copy = static_cast<SVapiReq *>(UT_calloc(1, sizeof *copy));
    HandOver *h = static_cast<HandOver *>(UT_calloc(1, sizeof *h));
    if (!copy || !h) {
        free(copy);
        free(h);
        UT_ErrorLog(UT_MOD_VCORE, "No memory avilable\n");
        return VAPI_ERR_NOMEM;
    }
    take(noted->pstSemReqList);
    *copy = *req;
    give(noted->pstSemReqList);
    // The copy must not share what belongs to the original, or the output buffer would be freed
    // twice and the list link would lead into the wrong queue. pvCurrData is replaced by the
    // HandOver record, which is then freed along with the copy.
    copy->pstNext = nullptr;
    copy->bIsRunning = 0;
    copy->bLaunchedByCaller = 0;
    copy->pvOutData = nullptr;
    copy->uiOutLen = 0;
    copy->pfnReleaseInput = shared_input;
    *h = HandOver{noted, req, 0};
    copy->pvCurrData = h;
    bool queued;
    const int rc = process(to, copy, &queued);
    if (queued) return SUCCESS;
    VCORE_ReleaseRequest(copy);
    return rc;
}

void vcore_local::drop_copy(SVapiChnl *chnl, SVapiReq *copy) {
    unqueue(chnl, copy);
    VCORE_ReleaseRequest(copy);
    launch_next(chnl);
}

void vcore_local::hold(SVapiChnl *chnl) { std::atomic_ref<uint32_t>(chnl->uiRefs).fetch_add(1); }

void vcore_local::let_go(SVapiChnl *chnl) {
    // fetch_sub returns the value from before: with two holds the first call gets 2 and leaves the
    // record alone, the second gets 1 and frees it. A caller must not touch the channel after
    // letting go.
    if (std::atomic_ref<uint32_t>(chnl->uiRefs).fetch_sub(1) == 1) finish_close(chnl);
}

void vcore_local::count(uint32_t SVapiStat::*counter, int delta) {
    SSem *s = vapi_stat.pstSem;
    if (s) take(s);
    // A delta of -1 becomes 0xFFFFFFFF, and the sum wraps: 3 plus 0xFFFFFFFF is 2 in 32 bits.
    vapi_stat.*counter += static_cast<uint32_t>(delta);
    if (s) give(s);
}

// ---- library start and callbacks ----

extern "C" int VCORE_Init(void) {
    pfnEventCallback_g.store(nullptr);
    return SUCCESS;
}

extern "C" void VCORE_Close(void) { pfnEventCallback_g.store(nullptr); }

// The level decides how id is read; eREQ_CONF ignores it and sets the library-wide callback. A
// level outside the three changes nothing and still gives SUCCESS.
extern "C" int VCORE_RegisterEventCallback(uint32_t id, uint8_t level, PFNEventCallback callback) {
    switch (level) {
    case eREQ_CONN: {
        SVapiChnl *chnl = DMGR_GetConnection(id);
        if (!chnl) return VAPI_ERR_INVALID_CONNID;
        chnl->pfnEventCallback = callback;
        break;
    }
    case eREQ_DEVICE: {
        SVapiDev *dev = DMGR_GetDevice(id);
        if (!dev) return VAPI_ERR_INVALID_DEVID;
        dev->pfnEventCallback = callback;
        // event_callback asks the channel before the device, so the supervisor channel's own
        // pointer has to follow the device's.
        dev->stSupvChnl.pfnEventCallback = callback;
        break;
    }
    case eREQ_CONF:
        pfnEventCallback_g.store(callback);
        break;
    default:
        break;
    }
    return SUCCESS;
}

// ---- channels ----

extern "C" SVapiChnl *VCORE_InitChannel(SVapiDev *dev, uint16_t id, const SVapiChnl *tmpl) {
    if (!dev || (!tmpl && id != VCORE_SUPVSR_CHANNEL)) return nullptr;
    SVapiChnl *chnl;
    if (tmpl) {
        chnl = DMGR_AddChnl(dev, id, tmpl->uiConnId);
        if (!chnl) return nullptr;
        chnl->pfnEventCallback = tmpl->pfnEventCallback;
        // The pointer is taken over and the block is not copied: VCORE_CloseChnl of the new
        // channel frees it.
        chnl->pvChnlParams = tmpl->pvChnlParams;
        chnl->usConnType = tmpl->usConnType;
        chnl->usTimeSlot = tmpl->usTimeSlot;
    } else {
        chnl = &dev->stSupvChnl;
    }
    SList *queue = UT_CreateList();
    STimer *timer = UT_CreateTimer();
    SSem *sems[4] = {UT_SemInit(1), UT_SemInit(1), UT_SemInit(1), UT_SemInit(1)};
    // The six objects go into the record only when all of them exist, so a failure here has just
    // them and the table entry to undo.
    if (!queue || !timer || !sems[0] || !sems[1] || !sems[2] || !sems[3]) {
        UT_DelLinkedList(queue);
        UT_DeleteTimer(timer);
        for (SSem *s : sems) UT_SemDestroy(s);
        if (tmpl) DMGR_RemoveChnl(dev, id);
        return nullptr;
    }
    chnl->usDSPChannelId = id;
    chnl->pstDev = dev;
    chnl->eState = eCHNL_NORMAL;
    chnl->bIPHdrSet = 0;
    chnl->pstReqList = queue;
    chnl->pstRespTimer = timer;
    chnl->ucSeqIndex = 1;
    chnl->uiChnlKind = eCHNL_KIND_CONN;
    chnl->uiRecPlayState = chnl->uiEndRecCount = chnl->uiEndPlayCount = 0;
    chnl->uiStartRecCount = chnl->uiStartPlayCount = 0;
    chnl->pstSemReqList = sems[0];
    chnl->pstSemSeqIndex = sems[1];
    chnl->pstSemRecPlay = sems[2];
    chnl->pstSemRespHdlr = sems[3];
    chnl->bRespAwaited = 0;
    std::atomic_ref<uint8_t>(chnl->bClosed).store(0);
    // The channel's own hold, which VCORE_CloseChnl arranges to give back.
    std::atomic_ref<uint32_t>(chnl->uiRefs).store(1);
    return chnl;
}

extern "C" void VCORE_CloseChnl(SVapiChnl *chnl) {
    if (!chnl) return;
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_CloseChnl Conn %u Chnl %u\n", chnl->uiConnId, chnl->usDSPChannelId);
    // Set first, so that timer callbacks starting from now on return at once. Clearing
    // bRespAwaited below then turns away a time-out that had already passed this test.
    std::atomic_ref<uint8_t>(chnl->bClosed).store(1);
    take(chnl->pstSemSeqIndex);
    chnl->bRespAwaited = 0;
    give(chnl->pstSemSeqIndex);
    take(chnl->pstSemReqList);
    // The queue lock is held over the whole loop, so VCORE_RecPlayTerminator cannot be reading a
    // request's input while it is detached and freed. discard takes the statistics lock inside it,
    // an order that process keeps too.
    while (SVapiReq *req = front(chnl)) {
        UT_RemoveNode(chnl->pstReqList, req);
        // a speech request's duration may be firing: the channel stays
        // until that callback returned
        if (STimer *duration = VCORE_DetachRecPlayInput(req)) {
            hold(chnl);
            UT_DeleteTimerThen(duration, [](void *c) { let_go(static_cast<SVapiChnl *>(c)); }, chnl);
        }
        discard(req);
    }
    give(chnl->pstSemReqList);
    free(chnl->pvChnlParams);
    chnl->pvChnlParams = nullptr;
    if (SVapiConf *conf = chnl->uiChnlKind < eCHNL_KIND_CONN ? chnl->pstConf : nullptr) {
        // the conference's slot, read by its machines under the supervisor's queue lock
        SVapiChnl *supvsr = &conf->pstDev->stSupvChnl;
        take(supvsr->pstSemReqList);
        // The slot is cleared only if it still holds this channel; a participant entered later
        // under the same id would otherwise lose its place.
        if (chnl->usDSPChannelId < VAPI_MAX_PARTICIPANTS && conf->apstParticipants[chnl->usDSPChannelId] == chnl)
            conf->apstParticipants[chnl->usDSPChannelId] = nullptr;
        give(supvsr->pstSemReqList);
        chnl->pstConf = nullptr;
    }
    SVapiDev *dev = chnl->pstDev;
    if (chnl->usDSPChannelId != VCORE_SUPVSR_CHANNEL && dev &&
        DMGR_GetChannel(dev->uiDevId, chnl->usDSPChannelId) == chnl)
        DMGR_DetachChnl(dev, chnl->usDSPChannelId);
    // the channel's own hold goes once a running time-out callback returned
    UT_DeleteTimerThen(chnl->pstRespTimer, [](void *c) { let_go(static_cast<SVapiChnl *>(c)); }, chnl);
}

// ---- requests ----

extern "C" void VCORE_KeepInput(void *input) { (void)input; }

extern "C" void VCORE_ReleaseInput(SVapiReq *req) {
    if (!req || !req->pvUserData) return;
    (req->pfnReleaseInput ? req->pfnReleaseInput : free)(req->pvUserData);
    req->pvUserData = nullptr;
}

// Leaves pstSemReqComp alone: process creates that semaphore for a blocked caller and destroys it
// itself.
extern "C" void VCORE_ReleaseRequest(SVapiReq *req) {
    if (!req) return;
    free(req->pvCurrData);
    free(req->pvOutData);
    VCORE_ReleaseInput(req);
    free(req);
}

// VCORE_ProcessRequest; *queued tells whether the request entered the queue
// (then it is the engine's, whatever the result).
static int process(SVapiChnl *chnl, SVapiReq *req, bool *queued) {
    *queued = false;
    if (!chnl) {
        UT_ErrorLog(UT_MOD_VCORE, "Exiting VCORE_ProcessRequest:..Channel structure pointer is NULL\n");
        return VAPI_ERR_INVALID_PARAM;
    }
    if (req && !req->pfnReqHdlr) return VAPI_ERR_INVALID_PARAM;
    // Only a fresh request without a callback waits inside this call. A hand-over copy in a later
    // state must not block the thread that queues it.
    const bool blocking = req && !req->pfnReqCompletionCallback && req->usReqState == 0;
    SSem *sem = nullptr;
    if (blocking && !(sem = UT_SemInit(0))) return VAPI_ERR_NOMEM;

    take(chnl->pstSemReqList);
    if (req && chnl->eState == eCHNL_DESTROYING && !accepted_while_destroying(req->pfnReqHdlr)) {
        give(chnl->pstSemReqList);
        UT_SemDestroy(sem);
        return VAPI_ERR_CONN_DESTROYING;
    }
    if (!chnl->pstReqList && !(chnl->pstReqList = UT_CreateList())) {
        give(chnl->pstSemReqList);
        UT_SemDestroy(sem);
        return VAPI_ERR_NOMEM;
    }
    const bool busy = front(chnl) != nullptr;
    SVapiReq *launch = nullptr;
    bool by_caller = false;
    if (!req) {
        SVapiReq *next = front(chnl);
        if (!next || next->bIsRunning) {
            give(chnl->pstSemReqList);
            UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "%s",
                   next ? "VCORE_ProcessRequest:Req is already being processed\n"
                        : "VCORE_ProcessRequest:Req list is empty and No req. provided\n");
            return VAPI_ERR_INVALID_PARAM;
        }
        next->bIsRunning = 1;
        launch = next;
    } else {
        // A request that arrives in a later state may carry the semaphore its caller is already
        // waiting on, so that one is kept.
        req->pstSemReqComp = sem ? sem : req->pstSemReqComp;
        UT_AddToTail(chnl->pstReqList, req);
        *queued = true;
        if (req->usReqState == 0) count(&SVapiStat::vapi_frames_queued, 1);
        if (!busy) {
            if (req->usReqState == 0) {
                req->bLaunchedByCaller = 1;
                by_caller = true;
            }
            req->bIsRunning = 1;
            launch = req;
        }
    }
    // read under the lock: once it is released the record may end elsewhere
    const uint32_t id = req ? req->uiReqId : launch->uiReqId;
    const unsigned state = launch ? launch->usReqState : 0;
    PFNReqHdlr handler = launch ? launch->pfnReqHdlr : nullptr;
    if (launch && chnl->bNoDspChnl && handler != VCORE_DestroyConnection) handler = channel_gone;
    give(chnl->pstSemReqList);

    int rc = SUCCESS;
    LaunchMark mark{launch, tl_launch, false, SUCCESS};
    if (launch) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Launching ReqId = %u State=%u\n", id, state);
        // Only the caller's own fresh request is marked. The submitter of a request started by
        // launch_next has been told VAPI_ERR_PENDING or is blocked, so its end must go to the
        // callback or the semaphore.
        if (by_caller) tl_launch = &mark;
        rc = handler(chnl, nullptr);
        if (by_caller) tl_launch = mark.outer;
        if (mark.ended) rc = mark.status;
    }
    if (blocking) {
        // A request that ended well inside its launch has posted the semaphore already, so the
        // wait returns at once; an immediate failure skips it. After a real wait rc tells only
        // that the launch went well, and the outcome stands in req->iStatus.
        if (rc == SUCCESS) {
            UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Blocking for req. on Conn: %d, Chnl %d\n", chnl->uiConnId,
                   chnl->usDSPChannelId);
            UT_SemWait(sem, UT_WAIT_FOREVER);
            UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Request Completed on Chnl (Req Id = %d)\n", id);
        }
        UT_SemDestroy(sem);
        req->pstSemReqComp = nullptr;  // the caller's record: ended or refused
        return rc;
    }
    // With A running, B is only queued and gets VAPI_ERR_PENDING here; the launch_next after A's
    // end starts it.
    if (!launch) return VAPI_ERR_PENDING;
    if (mark.ended) return rc;
    // A good launch is not yet an end, so the handler's SUCCESS is reported as VAPI_ERR_PENDING.
    // SUCCESS from a request with a callback means that it is over and no callback follows.
    if (rc == SUCCESS) return VAPI_ERR_PENDING;
    if (rc == VAPI_ERR_COMPLETED_AT_LAUNCH && by_caller) return SUCCESS;
    return rc;
}

extern "C" int VCORE_ProcessRequest(SVapiChnl *chnl, SVapiReq *req) {
    bool queued;
    return process(chnl, req, &queued);
}

extern "C" void VCORE_DoReqCompletion(SVapiChnl *chnl, SVapiReq *req, uint8_t launch_next) {
    if (!chnl || !req) return;
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_DoReqCompletion ENTRY Conn %u,Req 0x%x,Launch %u ReqID %d\n",
           chnl->uiConnId, ptr32(req), launch_next, req->uiReqId);
    take(chnl->pstSemReqList);
    // The record leaves the queue before its owner is told, because it may be freed right after,
    // and a callback that submits a new request must not find the ended one in front.
    UT_RemoveNode(chnl->pstReqList, req);
    give(chnl->pstSemReqList);
    free(req->pvCurrData);
    req->pvCurrData = nullptr;
    count(&SVapiStat::vapi_frames_queued, -1);
    count(&SVapiStat::vapi_frames_completed, 1);

    LaunchMark *at_launch = launch_of(req);
    if (at_launch) {
        at_launch->ended = true;
        at_launch->status = req->iStatus;
    }
    if (req->pfnReqCompletionCallback) {
        if (!at_launch) {
            req->pfnReqCompletionCallback(req->uiReqId, req->ucLevel, req->iStatus, req->pvOutData, req->uiOutLen,
                                          req->uiUserReqId);
            // pvOutData is freed here together with the record, so a callback has to copy what it
            // wants to keep.
            VCORE_ReleaseRequest(req);
        } else if (at_launch->status == SUCCESS) {
            // The end fell inside the caller's launch, so process returns the result and the
            // callback stays silent. After a failure the record is not freed here but left to the
            // caller, as VCORE_SendProcessFaxEvent expects.
            VCORE_ReleaseRequest(req);
        }
    } else {
        UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "VCORE_ProcessRequest: Before wakeup CompSem = 0x%X ReqID %d\n",
               ptr32(req->pstSemReqComp), req->uiReqId);
        UT_SemPost(req->pstSemReqComp);  // the record is its caller's from here
    }
    if (launch_next) vcore_local::launch_next(chnl);
}

// ---- sending ----

extern "C" void VCORE_StartRespTimer(SVapiChnl *chnl) {
    if (!chnl) return;
    take(chnl->pstSemSeqIndex);
    arm(chnl);
    give(chnl->pstSemSeqIndex);
}

extern "C" void VCORE_StopRespTimer(SVapiChnl *chnl) {
    if (!chnl) return;
    take(chnl->pstSemSeqIndex);
    chnl->bRespAwaited = 0;
    UT_StopTimer(chnl->pstRespTimer);
    give(chnl->pstSemSeqIndex);
}

extern "C" int VCORE_SendDSPReq(SVapiChnl *chnl, SGtlMsg *msg, uint32_t capacity) {
    if (!chnl || !chnl->pstDev || !msg) return VAPI_ERR_INVALID_PARAM;
    const uint32_t devid = chnl->pstDev->uiDevId;
    take(chnl->pstSemSeqIndex);
    if (VCORE_StampForSend(msg, chnl->ucSeqIndex, capacity) != SUCCESS) {
        give(chnl->pstSemSeqIndex);
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_SendDSPReq: no room to close the message on Chnl %d\n",
                    chnl->usDSPChannelId);
        return VAPI_ERR_INVALID_PARAM;
    }
    // Armed before the write because the answer may arrive before GTL_Write returns; arming
    // afterwards would await an answer that was already taken. The lock is released in between
    // since accept needs it.
    arm(chnl);
    give(chnl->pstSemSeqIndex);
    VCORE_DumpGTLMsg(msg, 1);
    const int rc = GTL_Write(devid, msg);
    if (rc != SUCCESS) {
        // The index has not moved, so the next send is stamped with the same one.
        VCORE_StopRespTimer(chnl);
        return rc;
    }
    count(&SVapiStat::api_frames_sent, 1);
    return rc;
}

extern "C" int VCORE_SendIndToDsp(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl || !chnl->pstDev || !msg) return VAPI_ERR_INVALID_PARAM;
    VCORE_DumpGTLMsg(msg, 1);
    const int rc = GTL_Write(chnl->pstDev->uiDevId, msg);
    if (rc == SUCCESS) count(&SVapiStat::api_frames_sent, 1);
    return rc;
}

// ---- answers and time-outs ----

extern "C" void VCORE_ProcessResponse(uint32_t devid, SGtlMsg *msg) {
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Entered VCORE_ProcessResposne on Device %u\n", devid);
    if (!msg) return;
    // A message that came through VCORE_GTLReadCallback has a fifo and was shown to vp_gtlReadCB
    // there; only one without a fifo is shown to it here.
    if (!msg->fifo) vp_gtlReadCB(devid, msg);
    SVapiChnl *chnl = DMGR_GetChannel(devid, msg->param2);
    if (!chnl && msg->param2 == 0) {
        SVapiDev *dev = DMGR_GetDevice(devid);
        if (dev && dev->eState != eDEV_UP && dev->eState != eDEV_CLOSING) chnl = &dev->stSupvChnl;
    }
    if (!chnl) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "Exit VCORE_ProcessResposne->Chnl not found Dev=%u,Ch=%u\n", devid,
               msg->param2);
        return;
    }
    // Keeps the record if the channel is closed while the handler runs; the final freeing then
    // waits for let_go.
    hold(chnl);
    if (accept(chnl, msg)) to_front_request(chnl, msg);
    let_go(chnl);
}

extern "C" void VCORE_RespTimeoutHdlr(void *arg) {
    SVapiChnl *chnl = static_cast<SVapiChnl *>(arg);
    if (!chnl || closed(chnl)) return;
    take(chnl->pstSemSeqIndex);
    const bool due = answer_due(chnl);
    if (due && chnl->ucSeqIndex == 0) chnl->ucSeqIndex = 1;
    give(chnl->pstSemSeqIndex);
    if (!due) return;  // a stale expiry: the answer came, or a later one is awaited
    SGtlMsg msg;
    VCORE_SetupTimeoutMsg(&msg, chnl->usDSPChannelId);
    UT_ErrorLog(UT_MOD_VCORE, "TIMEOUT: Request on Conn %d Chnl %d\n", chnl->uiConnId, chnl->usDSPChannelId);
    UT_StopTimer(chnl->pstRespTimer);
    // The time-out takes the path of a real answer, so it waits its turn behind a running handler,
    // and VCORE_CheckStatus turns it into VAPI_ERR_TIMEOUT. The message lives on this stack and is
    // gone after the call.
    VCORE_ProcessResponse(chnl->pstDev->uiDevId, &msg);
}

extern "C" void VCORE_RecPlayTerminator(void *arg) {
    SVapiChnl *chnl = static_cast<SVapiChnl *>(arg);
    if (!chnl || closed(chnl)) return;
    SGtlMsg msg;
    VCORE_SetupRecPlayEndMsg(&msg, chnl->usDSPChannelId);
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_RecPlayTerminator: Request on Conn %d Chnl %d\n", chnl->uiConnId,
           chnl->usDSPChannelId);
    take(chnl->pstSemSeqIndex);
    if (chnl->ucSeqIndex == 0) chnl->ucSeqIndex = 1;
    give(chnl->pstSemSeqIndex);
    take(chnl->pstSemReqList);
    // The lock is held until the duration timer is stopped: VCORE_DoReqCompletion needs it to
    // unqueue the request, so the record and its input block cannot be freed in between.
    SVapiReq *req = front(chnl);
    if (!req) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "VCORE_StartRecording: Request list empty\n");
        give(chnl->pstSemReqList);
        return;
    }
    if (closed(chnl) || !VCORE_RecPlayDue(req)) {
        // a stop or an end came first, or another request runs
        give(chnl->pstSemReqList);
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "VCORE_RecPlayTerminator: no running duration on Chnl %d\n",
               chnl->usDSPChannelId);
        return;
    }
    const SRecPlayHead *block = static_cast<const SRecPlayHead *>(req->pvUserData);
    if (block->pstTimer) UT_StopTimer(block->pstTimer);
    give(chnl->pstSemReqList);
    VCORE_ProcessResponse(chnl->pstDev->uiDevId, &msg);
}

extern "C" int VCORE_CheckStatus(const SGtlMsg *msg, uint16_t chnl, uint8_t cmdclass, uint8_t cmdtype,
                                 uint16_t fcode) {
    if (!msg) return -1;
    if (VCORE_IsTimeoutMessage(msg)) return VAPI_ERR_TIMEOUT;
    if (VCORE_IsRecPlayTerminatorMsg(msg)) return 0xEEEE;
    // Zeroed so that the log below prints zeros when no command could be read.
    SCmdHead h{};
    const bool has = VCORE_ReadCmdHead(msg, &h);
    if (msg->param2 != chnl || !has || h.cmdclass != cmdclass || h.cmdtype != cmdtype || h.fcode != fcode) {
        UT_ErrorLog(UT_MOD_VCORE, "Unexpected DSP Resposne ExpCh:%u ActCh %u Msg %x Fifo = 0x%x\n", chnl,
                    msg->param2, ptr32(msg), ptr32(msg->fifo));
        UT_ErrorLog(UT_MOD_VCORE, " Got Class : %x Type : %x, FCode %x\t Expected Class : %x Type : %x, FCode %x\n",
                    h.cmdclass, h.cmdtype, h.fcode, cmdclass, cmdtype, fcode);
        return VAPI_ERR_UNEXPECTED_DSP_RESPONSE;
    }
    if ((cmdclass == DSP_CLASS_CHANNEL || cmdclass == DSP_CLASS_SUPVSR) && cmdtype == DSP_TYPE_CONFIG_RESP) {
        const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
        // the result word is parameter word 1, bytes 8-9 of the command
        if (f[0] < 10 || msg->fifo_size < 10) {
            UT_ErrorLog(UT_MOD_VCORE, "Unexpected DSP Resposne: no result word (Length %u) on Ch %u\n", f[0], chnl);
            return VAPI_ERR_UNEXPECTED_DSP_RESPONSE;
        }
        // The low byte comes first: 0x05 and 0x01 give 0x0105, which the caller receives as -261.
        const uint16_t result = static_cast<uint16_t>(f[8] | f[9] << 8);
        if (result != 0) {
            UT_ErrorLog(UT_MOD_VCORE, "FAILURE Returned by DSP -> 0x%X\n", result);
            return -static_cast<int>(result);
        }
    }
    return SUCCESS;
}
