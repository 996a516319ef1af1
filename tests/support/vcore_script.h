#ifndef TESTS_SUPPORT_VCORE_SCRIPT_H
#define TESTS_SUPPORT_VCORE_SCRIPT_H
// A request handler for tests of the DSP library's request engine, written
// to the engine's handler convention (VAPI/common/vapi/vcore.h) and driven
// by a plan in the request's input block:
//
//   tg_test::ReqObs obs;                            // outlives the request
//   auto *plan = new tg_test::Plan{{{2, 0, 0x8000, {0, 1}}}};
//   SVapiReq *req = tg_test::new_request(plan, &obs, conn_id, /*async=*/true);
//   VCORE_ProcessRequest(chnl, req);                // state 1 sends 0x8000
//
// Each call checks the answer to the command it sent last (class, answer
// type, function), then sends the plan's next command, or ends with
// SUCCESS when none is left.  end_in ends the request inside the call of
// that state (0: the first call, before any state is counted, as a machine
// that sets its own states starts); skip_to_2 makes the first call add 1
// itself and run state 2.  The input block is released through
// release_plan, which counts into the observer.
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"

namespace tg_test {

struct ScriptCmd {
    uint8_t cls, type;
    uint16_t fcode;
    std::vector<uint16_t> words;
    bool data_ind = false;    // sent with VCORE_SendIndToDsp, then the request ends
};

// What a test sees of one request; every field under mu.
struct ReqObs {
    std::mutex mu;
    std::vector<unsigned> states;          // the state of each handler call
    std::vector<uint16_t> msg_ids;         // of the messages the calls got (0 at launch)
    std::vector<std::vector<uint8_t>> answers;  // their fifo bytes
    std::vector<std::thread::id> threads;  // where each call ran
    int releases = 0;                      // input block releases
    int callbacks = 0;
    int32_t status = 1;                    // of the last callback
    std::thread::id callback_thread;

    unsigned calls() {
        std::lock_guard<std::mutex> lk(mu);
        return static_cast<unsigned>(states.size());
    }
    int callback_count() {
        std::lock_guard<std::mutex> lk(mu);
        return callbacks;
    }
    int release_count() {
        std::lock_guard<std::mutex> lk(mu);
        return releases;
    }
};

struct Plan {
    explicit Plan(std::vector<ScriptCmd> c = {}, int end = -1, int32_t status = SUCCESS, bool skip = false,
                  std::optional<int32_t> ret = {})
        : cmds(std::move(c)), end_in(end), end_status(status), skip_to_2(skip), returns(ret) {}
    std::vector<ScriptCmd> cmds;
    int end_in;
    int32_t end_status;
    bool skip_to_2;
    std::optional<int32_t> returns;        // what the call that ends returns instead of the status
    uint32_t capacity = 256;               // of the fifo, for the send stamp
    ReqObs *obs = nullptr;
    size_t next = 0;                       // the handler's own: commands sent
};

// observers by user request id, for the completion callback
inline std::mutex &obs_mu() {
    static std::mutex m;
    return m;
}
inline std::map<uint32_t, ReqObs *> &obs_by_id() {
    static std::map<uint32_t, ReqObs *> m;
    return m;
}
inline uint32_t &obs_next_id() {
    static uint32_t n = 1;
    return n;
}
inline void clear_observers() {
    std::lock_guard<std::mutex> lk(obs_mu());
    obs_by_id().clear();
}

inline void on_complete(uint32_t, uint8_t, int32_t status, void *, uint32_t, uint32_t user_id) {
    ReqObs *o = nullptr;
    {
        std::lock_guard<std::mutex> lk(obs_mu());
        auto it = obs_by_id().find(user_id);
        if (it != obs_by_id().end()) o = it->second;
    }
    if (!o) return;
    std::lock_guard<std::mutex> lk(o->mu);
    ++o->callbacks;
    o->status = status;
    o->callback_thread = std::this_thread::get_id();
}

inline void release_plan(void *p) {
    Plan *plan = static_cast<Plan *>(p);
    if (ReqObs *o = plan->obs) {
        std::lock_guard<std::mutex> lk(o->mu);
        ++o->releases;
    }
    delete plan;
}

// A message and its fifo in one block: the engine frees it with free().
struct MsgBlock {
    SGtlMsg msg;
    uint8_t fifo[256];
};

inline uint8_t answer_type(uint8_t cls, uint8_t type) {
    if (cls != 2 && cls != 6) return type;
    return type == 0 ? 2 : 4;
}

inline int32_t ScriptHandler(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    SVapiReq *req = reinterpret_cast<SVapiReq *>(chnl->pstReqList->head);
    if (!req) {
        UT_SemPost(chnl->pstSemReqList);
        return VAPI_ERR_UNDEFINED;
    }
    Plan *plan = static_cast<Plan *>(req->pvUserData);
    const bool first = req->usReqState == 0;
    unsigned state = req->usReqState;
    if (!(first && plan->end_in == 0)) {
        state = ++req->usReqState;
        if (first && plan->skip_to_2) state = ++req->usReqState;
    }
    UT_SemPost(chnl->pstSemReqList);
    if (ReqObs *o = plan->obs) {
        std::lock_guard<std::mutex> lk(o->mu);
        o->states.push_back(state);
        o->msg_ids.push_back(msg ? msg->msg_id : 0);
        const uint8_t *f = msg ? static_cast<const uint8_t *>(msg->fifo) : nullptr;
        o->answers.emplace_back(f ? std::vector<uint8_t>(f, f + msg->fifo_size) : std::vector<uint8_t>{});
        o->threads.push_back(std::this_thread::get_id());
    }
    auto end = [&](int32_t status) {
        const int32_t ret = plan->returns.value_or(status);
        req->pvOutData = nullptr;
        req->uiOutLen = 0;
        req->iStatus = status;
        VCORE_DoReqCompletion(chnl, req, 1);  // may release plan and req
        return ret;
    };
    if (msg && plan->next > 0) {
        const ScriptCmd &sent = plan->cmds[plan->next - 1];
        const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, sent.cls, answer_type(sent.cls, sent.type),
                                         sent.fcode);
        if (rc != SUCCESS) return end(rc);
    }
    if (plan->end_in >= 0 && static_cast<unsigned>(plan->end_in) == state) return end(plan->end_status);
    if (plan->next == plan->cmds.size()) return end(SUCCESS);
    const ScriptCmd &c = plan->cmds[plan->next++];
    MsgBlock *b = static_cast<MsgBlock *>(calloc(1, sizeof(MsgBlock)));
    b->msg.fifo = b->fifo;
    VCORE_AppendCmd(&b->msg, sizeof b->fifo, chnl->usDSPChannelId, c.cls, c.type, c.fcode,
                    static_cast<uint8_t>(6 + 2 * c.words.size()), c.words.data());
    free(req->pvCurrData);
    req->pvCurrData = b;
    if (c.data_ind) {
        const int rc = VCORE_SendIndToDsp(chnl, &b->msg);
        return end(rc);
    }
    const uint32_t capacity = plan->capacity;
    const int rc = VCORE_SendDSPReq(chnl, &b->msg, capacity);  // the last access when it went out
    if (rc != SUCCESS) return end(rc);
    return SUCCESS;
}

// A caller's descriptor whose completion obs observes.
inline SUserRequest observed(ReqObs *obs) {
    std::lock_guard<std::mutex> lk(obs_mu());
    const uint32_t uid = obs_next_id()++;
    obs_by_id()[uid] = obs;
    return SUserRequest{uid, on_complete};
}

// A zeroed request record for plan (which it owns from here), observed by
// obs; asynchronous requests complete through on_complete.
inline SVapiReq *new_request(Plan *plan, ReqObs *obs, uint32_t id, bool async,
                             PFNReqHdlr handler = ScriptHandler) {
    plan->obs = obs;
    SVapiReq *req = static_cast<SVapiReq *>(calloc(1, sizeof(SVapiReq)));
    req->uiReqId = id;
    req->pvUserData = plan;
    req->pfnReqHdlr = handler;
    req->pfnReleaseInput = release_plan;
    if (async) {
        const SUserRequest u = observed(obs);
        req->uiUserReqId = u.uiReqId;
        req->pfnReqCompletionCallback = u.pfnReqCompletionCallback;
    }
    return req;
}

}  // namespace tg_test

#endif
