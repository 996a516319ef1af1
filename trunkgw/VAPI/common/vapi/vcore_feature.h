#ifndef VAPI_VCORE_FEATURE_H
#define VAPI_VCORE_FEATURE_H
/* What every feature machine shares (tones, TDM, IP identity, T.38,
 * media options, caller ID, conferences, speech).  This interface is
 * stable: the machines of other files are written against it.
 *
 * A machine in the common pattern:
 *
 *   extern "C" int32_t VCORE_StopTone(SVapiChnl *chnl, SGtlMsg *msg) {
 *       vcore_feature::Machine m("VCORE_StopTone");
 *       if (!m.enter(chnl)) return m.status();        // -68004 / -68011
 *       switch (m.state()) {
 *       case 1: return m.send(VCORE_ToneOff(chnl, value));   // 0, or ended
 *       case 2: return m.last(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, 0x8014);
 *       }
 *       return m.end(VAPI_ERR_UNDEFINED);
 *   }
 *
 * enter() logs the entry (level 1), refuses a null channel, takes the
 * front request under the queue lock and adds 1 to its state (or, with
 * advance false, leaves the state to the machine), then logs the state
 * (level 2).  state() is the state read under the lock: once a command is
 * sent the record may end in another thread, so a state sets state and
 * scratch (set_state, request()->pvCurrData) before send(), and touches
 * nothing after it.  check() tests an answer with VCORE_CheckStatus (a
 * time-out gives -68006) and ends the request when it fails; end() sets
 * output length 0, output null and the status, logs the completion
 * (level 2) and calls VCORE_DoReqCompletion(channel, request, 1).  Every
 * function returning int32_t returns what the handler returns: 0 while
 * the request goes on, else its status.
 *
 * Companion requests: a machine that must send on another channel (the
 * supervisor) while its request stays at the front of its own queue, so
 * that nothing else runs there, queues a companion with companion().  The
 * companion is a copy of the parent (state included) with the parent's
 * handler; it shares the parent's input block and holds the parent's
 * channel and record as its current message (vcore_local::HandOver), so
 * it is released as a bare record, never through VCORE_DoReqCompletion,
 * and is not counted as queued.  The handler tells it by is_companion()
 * (and its state); parent_channel()/parent() reach the parent,
 * set_parent_state() advances it under the parent channel's queue lock.
 * drop() takes it out of its queue, releases it and launches that queue's
 * next request; fail() drops it and ends the parent with the status on
 * the parent's channel.  A Machine entered on a companion ends that way:
 * its check(), send(), last() and end() end the parent.  A companion that cannot be queued (no memory,
 * the engine's refusal) ends the parent with that status. */
#include <stdint.h>

#include "VAPI/common/vapi/vcore.h"

namespace vcore_feature {

class Machine {
public:
    explicit Machine(const char *name) : name_(name) {}

    /* The pattern's entry; false with status() set when refused. */
    bool enter(SVapiChnl *chnl, bool advance = true);
    int32_t status() const { return status_; }
    uint16_t state() const { return state_; }
    SVapiChnl *channel() const { return chnl_; }
    SVapiReq *request() const { return req_; }
    const char *name() const { return name_; }

    /* Sets the request's state under the queue lock (the state the next
     * call runs, for a machine that sets its states or skips ahead). */
    void set_state(uint16_t state);
    /* true when the answer passed; else the request has ended with the
     * check's status (status()). */
    bool check(const SGtlMsg *msg, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode);
    /* A builder's result: SUCCESS goes on (0), anything else ends. */
    int32_t send(int rc);
    /* The last answer: its check's status ends the request. */
    int32_t last(const SGtlMsg *msg, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode);
    int32_t end(int32_t status);

private:
    const char *name_;
    SVapiChnl *chnl_ = nullptr;
    SVapiReq *req_ = nullptr;
    uint16_t state_ = 0;
    int32_t status_ = 0;
};

/* Queues the companion of parent (running on parent_chnl) on `on`; it may
 * run, and end, before this returns.  SUCCESS, or the status with which
 * the parent has been ended. */
int32_t companion(SVapiChnl *parent_chnl, SVapiReq *parent, SVapiChnl *on, const char *name);
bool is_companion(const SVapiReq *req);
SVapiChnl *parent_channel(SVapiReq *companion);
SVapiReq *parent(SVapiReq *companion);
void set_parent_state(SVapiReq *companion, uint16_t state);
void drop(SVapiChnl *on, SVapiReq *companion);
/* Drops the companion and ends its parent with status; returns status. */
int32_t fail(SVapiChnl *on, SVapiReq *companion, const char *name, int32_t status);

/* The companion's parent request ended as the pattern ends (output 0,
 * completion line); returns status. */
int32_t end_request(const char *name, SVapiChnl *chnl, SVapiReq *req, int32_t status);

}  // namespace vcore_feature

#endif
