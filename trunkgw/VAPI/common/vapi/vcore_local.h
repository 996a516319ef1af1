#ifndef VAPI_VCORE_LOCAL_H
#define VAPI_VCORE_LOCAL_H
/* What the request engine and the receive side share inside the library. */
#include <stdint.h>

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

/* A pointer in a trace, as the board (32 bits) prints it. */
inline unsigned ptr32(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace vcore_local

#endif
