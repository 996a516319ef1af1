// The request engine against the DSP model in step mode, on the virtual
// clock: who ends a request and who releases it, the sequence index, the
// response time-out and its races, the channel close, and the gateway
// core's response hook with its shared Index space.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Plan;
using tg_test::ReqObs;
using tg_test::ScriptCmd;

const ScriptCmd kVopena{DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VOPENA, {0, 1}};
const ScriptCmd kVceopt{DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VCEOPT, {0, 0x143B, 0x7C00}};
const ScriptCmd kEthHdr{DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, 0x0100, {0, 0, 0}};

class Engine : public tg_test::VcoreFixture {
protected:
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
    }
    static uint8_t seq_index(SVapiChnl *c) {
        UT_SemWait(c->pstSemSeqIndex, UT_WAIT_FOREVER);
        const uint8_t v = c->ucSeqIndex;
        UT_SemPost(c->pstSemSeqIndex);
        return v;
    }
    static void set_seq_index(SVapiChnl *c, uint8_t v) {
        UT_SemWait(c->pstSemSeqIndex, UT_WAIT_FOREVER);
        c->ucSeqIndex = v;
        UT_SemPost(c->pstSemSeqIndex);
    }
    static bool queue_empty(SVapiChnl *c) { return c->pstReqList->head == nullptr; }
    // the commands the model got on a channel
    static std::vector<dsp::Command> sent_on(uint16_t ch) {
        std::vector<dsp::Command> out;
        for (const dsp::Command &c : dsp::model().log())
            if (c.channel == ch) out.push_back(c);
        return out;
    }
    static uint32_t queued_requests() {
        UT_SemWait(vapi_stat.pstSem, UT_WAIT_FOREVER);
        const uint32_t n = vapi_stat.vapi_frames_queued;
        UT_SemPost(vapi_stat.pstSem);
        return n;
    }
    static size_t hook_calls_with(uint16_t msg_id) {
        size_t n = 0;
        for (const auto &c : vcore_doubles::hook_calls()) n += c.msg_id == msg_id;
        return n;
    }
};

// Who ends a request and who releases it: the result of the launch, the
// callbacks that follow and one release of the input block in all.
TEST_F(Engine, OwnershipOfEveryEnd) {
    struct Case {
        const char *what;
        std::vector<ScriptCmd> cmds;
        int end_in;
        int32_t end_status;
        bool skip_to_2;
        std::optional<int32_t> returns;
        int32_t launch;       // what VCORE_ProcessRequest returns
        int callbacks;        // after the exchange
        int32_t final_status; // of the callback
        bool caller_releases;
        bool answer_withheld = false;  // then 30 s pass
    } cases[] = {
        {"ends later", {kVopena}, -1, SUCCESS, false, {}, VAPI_ERR_PENDING, 1, SUCCESS, false},
        {"times out", {kVopena}, -1, SUCCESS, false, {}, VAPI_ERR_PENDING, 1, VAPI_ERR_TIMEOUT, false, true},
        {"ends later failing", {kVopena}, 2, -5, false, {}, VAPI_ERR_PENDING, 1, -5, false},
        {"at launch, SUCCESS, state 0", {}, 0, SUCCESS, false, {}, SUCCESS, 0, 0, false},
        {"at launch, SUCCESS, state 1", {}, 1, SUCCESS, false, {}, SUCCESS, 0, 0, false},
        {"at launch, SUCCESS, skipped to state 2", {}, 2, SUCCESS, true, {}, SUCCESS, 0, 0, false},
        {"at launch, error, state 0", {}, 0, VAPI_ERR_T38_SWITCH_REFUSED, false, {}, VAPI_ERR_T38_SWITCH_REFUSED, 0, 0,
         true},
        {"at launch, error, state 1", {}, 1, -7, false, {}, -7, 0, 0, true},
        {"at launch, error, skipped to state 2", {}, 2, -7, true, {}, -7, 0, 0, true},
        {"at launch, error, handler says SUCCESS", {}, 1, -7, false, SUCCESS, -7, 0, 0, true},
        {"at launch, SUCCESS, handler says 0 pending", {}, 1, SUCCESS, false, 0, SUCCESS, 0, 0, false},
        {"completed-at-launch code", {}, 1, SUCCESS, false, VAPI_ERR_COMPLETED_AT_LAUNCH, SUCCESS, 0, 0, false},
    };
    SVapiChnl *c = open_channel(10);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ReqObs obs;
        auto *plan = new Plan{k.cmds, k.end_in, k.end_status, k.skip_to_2, k.returns};
        SVapiReq *req = async(plan, &obs);
        if (k.answer_withheld) withhold(VOPENA);
        EXPECT_EQ(k.launch, VCORE_ProcessRequest(c, req));
        if (k.answer_withheld)
            advance(30);
        else
            settle();
        EXPECT_EQ(k.callbacks, obs.callback_count());
        if (k.callbacks) {
            EXPECT_EQ(k.final_status, obs.status);
        }
        EXPECT_TRUE(queue_empty(c));
        if (k.caller_releases) {
            EXPECT_EQ(0, obs.release_count());
            VCORE_ReleaseRequest(req);
        }
        EXPECT_EQ(1, obs.release_count());
        EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    }
    dsp::model().release();
    settle();  // the late answer is dropped
}

TEST_F(Engine, RefusedAndFailedLaunchesLeaveTheRecordToTheCaller) {
    SVapiChnl *c = open_channel(10);
    ReqObs obs;
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_ProcessRequest(nullptr, nullptr));
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_ProcessRequest(c, nullptr));  // nothing queued

    // a channel being destroyed takes only its destroy
    SVapiChnl *doomed = open_channel(11);
    doomed->eState = eCHNL_DESTROYING;
    SVapiReq *refused = async(new Plan{{kVopena}}, &obs);
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, VCORE_ProcessRequest(doomed, refused));
    VCORE_ReleaseRequest(refused);
    ReqObs destroy_obs;
    SVapiReq *destroy = async(new Plan{}, &destroy_obs, 11);
    destroy->pfnReqHdlr = VCORE_DestroyConnection;
    EXPECT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(doomed, destroy));
    settle();
    EXPECT_EQ(1, destroy_obs.callback_count());
    EXPECT_EQ(SUCCESS, destroy_obs.status);
    EXPECT_EQ(1, destroy_obs.release_count());
    EXPECT_EQ(nullptr, DMGR_GetConnection(11));

    // blocking, first state fails: the error at once, nothing queued
    ReqObs bobs;
    SVapiReq *b = blocking(new Plan{{}, 1, -9}, &bobs);
    EXPECT_EQ(-9, VCORE_ProcessRequest(c, b));
    EXPECT_TRUE(queue_empty(c));
    EXPECT_EQ(nullptr, b->pstSemReqComp);
    EXPECT_EQ(0, bobs.callback_count());
    VCORE_ReleaseRequest(b);
    EXPECT_EQ(1, obs.release_count());
    EXPECT_EQ(1, bobs.release_count());
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
}

TEST_F(Engine, DataIndicationOfAnAsynchronousCallerEndsAtOnce) {
    SVapiChnl *c = open_channel(10);
    ReqObs obs;
    ScriptCmd ind{DSP_CLASS_CHANNEL, DSP_TYPE_DATA_IND, SYNCDAT, {0, 1, 2}, true};
    EXPECT_EQ(SUCCESS, VCORE_ProcessRequest(c, async(new Plan{{ind}}, &obs)));
    settle();
    EXPECT_EQ(0, obs.callback_count());
    EXPECT_EQ(1, obs.release_count());
    const auto log = sent_on(c->usDSPChannelId);
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(DSP_TYPE_DATA_IND, log[0].type);
    EXPECT_EQ(0, log[0].index);                    // no stamp
    EXPECT_EQ(0u, pstTimerLinklist_g->count);      // no timer
    EXPECT_EQ(2u, vapi_stat.api_frames_sent);      // the fixture's 0x0010 and the indication
}

TEST_F(Engine, TwoAsynchronousRequestsOnAnIdleChannel) {
    SVapiChnl *c = open_channel(10);
    ReqObs a, b;
    EXPECT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &a)));
    EXPECT_EQ(1u, a.calls());  // state 1 ran at once
    EXPECT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVceopt}}, &b)));
    EXPECT_EQ(0u, b.calls());  // waits for its turn
    EXPECT_EQ(2u, vapi_stat.vapi_frames_queued);
    dsp::model().pump();
    EXPECT_EQ(1u, sent_on(c->usDSPChannelId).size());
    EXPECT_EQ(1, TETH_RcvPass(0));  // a's answer: a ends, b's state 1 runs here
    EXPECT_EQ(1, a.callback_count());
    EXPECT_EQ(1u, b.calls());
    settle();
    EXPECT_EQ(1, b.callback_count());
    const auto log = sent_on(c->usDSPChannelId);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(VOPENA, log[0].fcode);
    EXPECT_EQ(VCEOPT, log[1].fcode);
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
}

TEST_F(Engine, QueuedRequestFailingInItsLaunchReportsThroughItsCallback) {
    SVapiChnl *c = open_channel(10);
    ReqObs a, b;
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &a)));
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{}, 1, -3}, &b)));
    settle();
    EXPECT_EQ(1, a.callback_count());
    EXPECT_EQ(1, b.callback_count());
    EXPECT_EQ(-3, b.status);
    EXPECT_EQ(1, b.release_count());
    EXPECT_TRUE(queue_empty(c));
}

TEST_F(Engine, BlockingCallerWaitsForTheAnswer) {
    SVapiChnl *c = open_channel(10);
    ReqObs obs;
    SVapiReq *req = blocking(new Plan{{kVopena, kVceopt}}, &obs);
    std::atomic<int> rc{1};
    std::thread caller([&] { rc = VCORE_ProcessRequest(c, req); });
    while (rc == 1) {
        settle();
        std::this_thread::yield();
    }
    caller.join();
    EXPECT_EQ(SUCCESS, rc.load());
    EXPECT_EQ(SUCCESS, req->iStatus);
    EXPECT_EQ(0, obs.callback_count());
    EXPECT_EQ(0, obs.release_count());  // the caller's
    EXPECT_EQ(nullptr, req->pstSemReqComp);
    VCORE_ReleaseRequest(req);
    EXPECT_EQ(1, obs.release_count());
}

TEST_F(Engine, SequenceIndex) {
    SVapiChnl *c = open_channel(10);
    // 256 commands in a row: stamps 1..255, then 1
    {
        ReqObs obs;
        auto *plan = new Plan{std::vector<ScriptCmd>(256, kVopena)};
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(plan, &obs)));
        settle();
        ASSERT_EQ(1, obs.callback_count());
        EXPECT_EQ(SUCCESS, obs.status);
        const auto log = sent_on(c->usDSPChannelId);
        ASSERT_EQ(256u, log.size());
        for (unsigned i = 0; i < 255; ++i) EXPECT_EQ(i + 1, log[i].index) << i;
        EXPECT_EQ(1, log[255].index);
        EXPECT_EQ(2, seq_index(c));
    }
    // an answer with Index 0 is taken
    {
        answer_with_index(VOPENA, 0);
        ReqObs obs;
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &obs)));
        settle();
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(SUCCESS, obs.status);
        EXPECT_EQ(3, seq_index(c));
    }
}

TEST_F(Engine, WrongIndexIsDroppedAndTheRequestWaitsOn) {
    for (bool right_answer_comes : {true, false}) {
        SCOPED_TRACE(right_answer_comes ? "the right answer comes" : "it never comes");
        SVapiChnl *c = open_channel(right_answer_comes ? 10 : 11);
        set_seq_index(c, 8);
        answer_with_index(VOPENA, 7);
        ReqObs obs;
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &obs)));
        settle();
        EXPECT_EQ(0, obs.callback_count());
        EXPECT_EQ(1u, obs.calls());  // the answer with Index 7 reached no handler
        EXPECT_EQ(8, seq_index(c));
        if (right_answer_comes) {
            dsp::Frame f;
            f.channel = c->usDSPChannelId;
            f.cmds = {dsp::socket_cmd(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA, {0, 0}, 8)};
            ASSERT_TRUE(dsp::model().send_frame(f));
            settle();
            EXPECT_EQ(1, obs.callback_count());
            EXPECT_EQ(SUCCESS, obs.status);
        } else {
            advance(29);
            EXPECT_EQ(0, obs.callback_count());
            advance(1);
            EXPECT_EQ(1, obs.callback_count());
            EXPECT_EQ(VAPI_ERR_TIMEOUT, obs.status);
        }
    }
}

TEST_F(Engine, WithheldAnswerTimesOutAndTheLateAnswerIsDropped) {
    SVapiChnl *c = open_channel(10);
    withhold(VOPENA);
    ReqObs a, b;
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &a)));
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVceopt}}, &b)));
    const uint8_t stamped = seq_index(c);
    advance(29);
    EXPECT_EQ(0, a.callback_count());
    EXPECT_EQ(0u, hook_calls_with(GTL_MSG_TIMEOUT));
    advance(1);
    ASSERT_EQ(1, a.callback_count());
    EXPECT_EQ(VAPI_ERR_TIMEOUT, a.status);
    // the gateway core's hook saw the time-out message
    ASSERT_EQ(1u, hook_calls_with(GTL_MSG_TIMEOUT));
    for (const auto &h : vcore_doubles::hook_calls()) {
        if (h.msg_id == GTL_MSG_TIMEOUT) {
            EXPECT_EQ(c->usDSPChannelId, h.param2);
            EXPECT_EQ(0u, h.fifo_size);
        }
    }
    // the next request ran in the timer's pass and got its own answer
    settle();
    EXPECT_EQ(1, b.callback_count());
    EXPECT_EQ(SUCCESS, b.status);
    const uint8_t before = seq_index(c);
    EXPECT_EQ(static_cast<uint8_t>(stamped + 2), before);
    // the late answer: retransmitted, dropped
    dsp::model().release();
    settle();
    EXPECT_EQ(before, seq_index(c));
    EXPECT_EQ(2u, a.calls());
    EXPECT_EQ(2u, b.calls());
}

TEST_F(Engine, AnswerAndExpiryInOneStep) {
    // before the timer's fire decision: the answer stops the timer, no time-out
    {
        SVapiChnl *c = open_channel(10);
        withhold(VOPENA);
        ReqObs obs;
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &obs)));
        UT_TimerSetRaceHook([](STimer *) {
            dsp::model().release();
            dsp::model().pump();
            while (TETH_RcvPass(0) == 1) {
            }
        });
        advance(30);
        UT_TimerSetRaceHook(nullptr);
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(SUCCESS, obs.status);
        EXPECT_EQ(0u, hook_calls_with(GTL_MSG_TIMEOUT));
    }
    // after it: the committed expiry runs once the answer was taken
    for (bool another_awaited : {false, true}) {
        SCOPED_TRACE(another_awaited ? "the next command awaits its answer" : "nothing awaited");
        SVapiChnl *c = open_channel(another_awaited ? 12 : 11);
        withhold(VOPENA);
        if (another_awaited) withhold(VCEOPT);
        ReqObs obs;
        std::vector<ScriptCmd> cmds{kVopena};
        if (another_awaited) cmds.push_back(kVceopt);
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{cmds}, &obs)));
        advance(29);
        dsp::model().release();
        advance(1);
        const uint8_t idx = seq_index(c);
        EXPECT_EQ(another_awaited ? 0 : 1, obs.callback_count());
        VCORE_RespTimeoutHdlr(c);  // the first command's expiry, committed before the answer
        EXPECT_EQ(idx, seq_index(c));
        EXPECT_EQ(0u, hook_calls_with(GTL_MSG_TIMEOUT));
        if (another_awaited) {
            EXPECT_EQ(0, obs.callback_count());
            dsp::model().release();
            settle();
        }
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(SUCCESS, obs.status);
    }
}

TEST_F(Engine, SendRefusalsAndWriteFailures) {
    SVapiChnl *c = open_channel(10);
    // no room for the closing bytes: refused before the timer is armed
    {
        ReqObs obs;
        auto *plan = new Plan{{kVopena}};
        plan->capacity = 12;  // the command fills 12: no room for the 4 closing bytes
        SVapiReq *req = async(plan, &obs);
        EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_ProcessRequest(c, req));
        EXPECT_EQ(0u, pstTimerLinklist_g->count);
        EXPECT_EQ(0u, c->bRespAwaited);
        EXPECT_TRUE(sent_on(c->usDSPChannelId).empty());
        VCORE_ReleaseRequest(req);
    }
    // the write fails: the timer goes again, the request ends with the error
    pal_dsp_inject_send_error(EIO, 1);
    ReqObs obs;
    SVapiReq *req = async(new Plan{{kVopena}}, &obs);
    const int rc = VCORE_ProcessRequest(c, req);
    EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, rc);
    EXPECT_EQ(0u, pstTimerLinklist_g->count);
    EXPECT_EQ(0u, c->bRespAwaited);
    VCORE_ReleaseRequest(req);
    advance(31);
    EXPECT_EQ(0, obs.callback_count());
    EXPECT_EQ(0u, hook_calls_with(GTL_MSG_TIMEOUT));
}

// ---- channel close ----

// Closes its own channel when its answer or its time-out comes: the close
// frees the request under it.
int32_t ClosingHandler(SVapiChnl *chnl, SGtlMsg *msg) {
    if (msg) {
        VCORE_CloseChnl(chnl);
        return SUCCESS;
    }
    return tg_test::ScriptHandler(chnl, msg);
}

TEST_F(Engine, ChannelClosedWhileItsTimeOutOrAnswerIsInsideIt) {
    // closed between the expiry's removal and its fire decision
    {
        SVapiChnl *c = open_channel(10);
        withhold(VOPENA);
        ReqObs obs;
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &obs)));
        static SVapiChnl *closing;
        closing = c;
        UT_TimerSetRaceHook([](STimer *) { VCORE_CloseChnl(closing); });
        advance(30);
        UT_TimerSetRaceHook(nullptr);
        EXPECT_EQ(0, obs.callback_count());
        EXPECT_EQ(1, obs.release_count());
        EXPECT_EQ(nullptr, DMGR_GetConnection(10));
        EXPECT_EQ(0u, hook_calls_with(GTL_MSG_TIMEOUT));
    }
    // closed by the handler of its time-out, then of its answer: the channel
    // lives until the call returns
    for (bool timeout : {true, false}) {
        SCOPED_TRACE(timeout ? "time-out" : "answer");
        const uint32_t id = timeout ? 11 : 12;
        SVapiChnl *c = open_channel(id);
        if (timeout) withhold(VOPENA);
        ReqObs obs;
        ASSERT_EQ(VAPI_ERR_PENDING,
                  VCORE_ProcessRequest(c, tg_test::new_request(new Plan{{kVopena}}, &obs, id, true, ClosingHandler)));
        advance(timeout ? 30 : 1);
        EXPECT_EQ(0, obs.callback_count());
        EXPECT_EQ(1, obs.release_count());
        EXPECT_EQ(nullptr, DMGR_GetConnection(id));
        EXPECT_EQ(1u, hook_calls_with(GTL_MSG_TIMEOUT));
    }
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    dsp::model().release();
    settle();  // the late answers find no channel
}

TEST_F(Engine, BlockedCallersOfAClosedChannelWake) {
    SVapiChnl *c = open_channel(10);
    withhold(VOPENA);
    ReqObs running_obs, queued_obs;
    SVapiReq *running = blocking(new Plan{{kVopena}}, &running_obs);
    SVapiReq *queued = blocking(new Plan{{kVceopt}}, &queued_obs);
    std::atomic<int> rc1{1}, rc2{1};
    std::thread t1([&] { rc1 = VCORE_ProcessRequest(c, running); });
    while (running_obs.calls() == 0) std::this_thread::yield();
    std::thread t2([&] { rc2 = VCORE_ProcessRequest(c, queued); });
    while (queued_requests() != 2) std::this_thread::yield();
    settle();  // the answer is withheld
    VCORE_CloseChnl(c);
    t1.join();
    t2.join();
    EXPECT_EQ(SUCCESS, rc1.load());
    EXPECT_EQ(SUCCESS, rc2.load());
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, running->iStatus);
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, queued->iStatus);
    EXPECT_EQ(0u, queued_obs.calls());
    EXPECT_EQ(0, running_obs.release_count() + queued_obs.release_count());  // theirs
    VCORE_ReleaseRequest(running);
    VCORE_ReleaseRequest(queued);
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    dsp::model().release();
    settle();
}

// ---- the gateway core's response hook ----

int32_t RecPlayHandler(SVapiChnl *chnl, SGtlMsg *msg) {
    (void)msg;
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    SVapiReq *req = reinterpret_cast<SVapiReq *>(chnl->pstReqList->head);
    ++req->usReqState;
    UT_SemPost(chnl->pstSemReqList);
    if (req->usReqState == 1) return SUCCESS;  // waits for the record/play end
    req->iStatus = VCORE_CheckStatus(msg, chnl->usDSPChannelId, 0, 0, 0);
    const int32_t st = req->iStatus;
    VCORE_DoReqCompletion(chnl, req, 1);
    return st;
}

TEST_F(Engine, HookSeesEveryAcceptedMessageOnce) {
    SVapiChnl *c = open_channel(10);
    vcore_doubles::reset();
    // an answer, an indication, an alert
    ReqObs obs;
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVopena}}, &obs)));
    settle();
    dsp::model().indicate(dsp::kDefaultMac, c->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_IND, 0x800D,
                          {0, 0x05, 0, 0, 9});
    dsp::model().indicate(dsp::kDefaultMac, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_ALERT_IND, 0,
                          {0, 0x1234});
    // a frame of socket kind 2 (msg_id 1): an error frame, never seen
    dsp::Frame bad;
    bad.kind = 2;
    bad.cmds = {dsp::socket_cmd(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, 0x0100, {0, 0})};
    ASSERT_TRUE(dsp::model().send_frame(bad));
    settle();
    const uint32_t errors = vapi_stat.api_error_frames_received;
    EXPECT_EQ(1u, errors);
    // the synthetic messages: a time-out; a record/play end only for a
    // running duration
    withhold(VCEOPT);
    ReqObs tobs;
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, async(new Plan{{kVceopt}}, &tobs)));
    advance(30);
    ASSERT_EQ(1, tobs.callback_count());
    auto *block = static_cast<SRecPlayHead *>(calloc(1, sizeof(SRecPlayHead)));
    block->pstTimer = UT_CreateTimer();
    UT_StartTimer(block->pstTimer, 60, VCORE_RecPlayTerminator, c);
    static int armed_at_release;
    armed_at_release = -1;
    SVapiReq *rp = static_cast<SVapiReq *>(calloc(1, sizeof(SVapiReq)));
    rp->pfnReqHdlr = RecPlayHandler;
    rp->pvUserData = block;
    rp->pfnReleaseInput = [](void *b) {
        STimer *t = static_cast<SRecPlayHead *>(b)->pstTimer;
        armed_at_release = t->armed;
        UT_DeleteTimer(t);
        free(b);
    };
    rp->pfnReqCompletionCallback = tg_test::on_complete;
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(c, rp));
    const uint8_t idx = seq_index(c);
    // not a recording or playing whose duration runs: the terminator
    // drops it (the speech tests see a running duration's end reach it)
    VCORE_RecPlayTerminator(c);
    EXPECT_EQ(idx, seq_index(c));
    EXPECT_FALSE(queue_empty(c));
    VCORE_CloseChnl(c);
    EXPECT_EQ(1, armed_at_release);  // released by the close with its timer

    std::vector<uint16_t> ids;
    for (const auto &h : vcore_doubles::hook_calls()) ids.push_back(h.msg_id);
    EXPECT_EQ((std::vector<uint16_t>{GTL_MSG_FIFO, GTL_MSG_FIFO, GTL_MSG_FIFO, GTL_MSG_TIMEOUT}), ids);
    EXPECT_EQ(vapi_stat.api_frames_received, 3u + 1u);  // and the fixture's 0x0010 answer
}

// The gateway core's own GTL_Write query on the supervisor channel, while a
// library request waits there: its answer carries Index 0, or the index the
// library request was stamped with.
TEST_F(Engine, SharedIndexSpaceOfTheSupervisorChannel) {
    struct Case {
        const char *what;
        bool by_index;   // the query carries the supervisor's index, else 0
        bool taken;      // the hook gives it to its waiter
        int32_t status;  // of the library request
    } cases[] = {
        {"Index 0, taken", false, true, SUCCESS},
        {"supervisor's index, taken", true, true, SUCCESS},
        {"Index 0, not taken", false, false, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
        {"supervisor's index, not taken", true, false, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
    };
    constexpr uint16_t kQuery = 0x0022;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        vcore_doubles::reset();
        SVapiChnl *s = supervisor();
        withhold(0x0100);
        ReqObs obs;
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(s, async(new Plan{{kEthHdr}}, &obs)));
        const uint8_t idx = seq_index(s);
        const uint8_t query_index = k.by_index ? idx : 0;
        // as the gateway core matches: function code, Index and class
        vcore_doubles::set_hook_result([&](uint32_t, const SGtlMsg *m) {
            if (!k.taken || !m->fifo) return 0;
            const uint8_t *f = static_cast<const uint8_t *>(m->fifo);
            return f[4] == (kQuery & 0xFF) && f[5] == kQuery >> 8 && f[1] == query_index && f[3] == 6 ? 1 : 0;
        });
        tg_test::MsgBuilder q(VCORE_SUPVSR_CHANNEL);
        q.add(DSP_CLASS_SUPVSR, DSP_TYPE_QUERY, kQuery, {0});
        q.stamp(query_index);
        q.msg()->msg_id = GTL_MSG_PASSTHRU;
        ASSERT_EQ(SUCCESS, GTL_Write(0, q.msg()));
        settle();  // the query's answer
        dsp::model().release();
        settle();  // the library request's own
        ASSERT_EQ(1, obs.callback_count());
        EXPECT_EQ(k.status, obs.status);
        EXPECT_EQ(static_cast<uint8_t>(idx + 1), seq_index(s));
        vcore_doubles::set_hook_result(nullptr);
    }
}

}  // namespace
