#ifndef VAPI_VCORE_LOCAL_H
#define VAPI_VCORE_LOCAL_H
/* What the request engine and the receive side share inside the library. */
#include <stdint.h>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"

namespace vcore_local {

/* Changes one of vapi_stat's counters under its semaphore. */
void count(uint32_t SVapiStat::*counter, int delta);

/* A receive-side call inside a channel holds it: a close meanwhile (the
 * request it ended woke a caller who closes the channel) frees the record
 * only after the call let go. */
void hold(SVapiChnl *chnl);
void let_go(SVapiChnl *chnl);

/* ---- what the state machines share (handler convention: vcore.h) ---- */

/* The front request of chnl, read under its queue lock; null when none. */
SVapiReq *front(SVapiChnl *chnl);
/* The convention's first step: the front request with its state advanced
 * by 1; null when the queue is empty. */
SVapiReq *enter(SVapiChnl *chnl);
/* Sets the state of a request of chnl (a state that goes on at once, or a
 * copy advancing its original on another channel: by = 1). */
void set_state(SVapiChnl *chnl, SVapiReq *req, uint16_t state);
void advance(SVapiChnl *chnl, SVapiReq *req);
/* Ends req with status (output as the handler left it); returns status. */
int32_t end(SVapiChnl *chnl, SVapiReq *req, int32_t status);
/* Takes req out of chnl's queue without completing it. */
void unqueue(SVapiChnl *chnl, SVapiReq *req);
/* Launches chnl's next request when one waits. */
void launch_next(SVapiChnl *chnl);
/* Moves the running req from's queue to the tail of to's (under each
 * queue's lock), where it runs on; from takes its next request. */
void move(SVapiChnl *from, SVapiChnl *to, SVapiReq *req);

/* Hand-over (destroy, loopback): a copy of a running request continues it
 * on another channel while the original stays at the front of its own.
 * The copy shares the original's input block (its release, shared_input,
 * keeps it and marks the record as a copy) and semaphore handle; its
 * current message is this record, released with the copy.  It is not
 * counted as queued: the original was.  A copy that took its original out
 * of the original's queue (took) stands for it: a channel close then
 * counts it out and wakes the original's blocked caller. */
struct HandOver {
    SVapiChnl *noted;       /* the channel the copy came from (null: cleared) */
    SVapiReq *original;
    uint8_t took;
};
void shared_input(void *input);
/* SUCCESS once the copy is the engine's on `to` (queued or launched;
 * it may have ended already), VAPI_ERR_NOMEM, or the engine's refusal
 * (nothing queued, the copy gone). */
int hand_over(SVapiReq *req, SVapiChnl *to, SVapiChnl *noted);
inline HandOver *hand_over_of(SVapiReq *copy) { return static_cast<HandOver *>(copy->pvCurrData); }
/* Takes a copy out of chnl's queue, releases it and launches the next. */
void drop_copy(SVapiChnl *chnl, SVapiReq *copy);

/* A connection's parameter sub-blocks; null when it has none of the kind. */
inline SVopena *vopena_of(SVapiChnl *c) {
    if (!c || !c->pvChnlParams) return nullptr;
    if (c->usConnType == eVOIP) return &static_cast<SVoipParams *>(c->pvChnlParams)->stVopena;
    if (c->usConnType == eFOIP) return &static_cast<SFoipParams *>(c->pvChnlParams)->stVopena;
    return nullptr;
}
inline SVceOpt *vceopt_of(SVapiChnl *c) {
    if (!c || !c->pvChnlParams) return nullptr;
    if (c->usConnType == eVOIP) return &static_cast<SVoipParams *>(c->pvChnlParams)->stVceOpt;
    if (c->usConnType == eFOIP) return &static_cast<SFoipParams *>(c->pvChnlParams)->stVceOpt;
    return nullptr;
}
inline SVoipParams *voip_of(SVapiChnl *c) {
    return c && c->usConnType == eVOIP ? static_cast<SVoipParams *>(c->pvChnlParams) : nullptr;
}
/* A send that failed ends the request with its result. */
inline int32_t sent(SVapiChnl *chnl, SVapiReq *req, int rc) { return rc == SUCCESS ? SUCCESS : end(chnl, req, rc); }

/* The new channel id of a 0x0010 answer (parameter word 2); false when
 * the answer is too short to hold it. */
bool new_channel_id(const SGtlMsg *msg, uint16_t *id);

/* A connection whose DSP channel is gone: it gives up its channel-table
 * entry (the DSP may hand the id out again) and keeps its connection id;
 * requests but its destroy end at launch with VAPI_ERR_INVALID_OPERATION,
 * and its destroy closes it without commands. */
void channel_less(SVapiChnl *conn);
bool is_channel_less(SVapiChnl *conn);

/* A pointer in a trace, as the board (32 bits) prints it. */
inline unsigned ptr32(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace vcore_local

#endif
