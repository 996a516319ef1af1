// The request engine with its real threads: the DSP model answering on its
// own thread, the receive thread and the timer thread running, and several
// callers bursting requests on 30 channels at once (ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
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

class EngineThreads : public tg_test::VcoreFixture {
protected:
    EngineThreads() { automatic_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
    }
};

TEST_F(EngineThreads, BurstsOnThirtyChannelsFromFourThreads) {
    constexpr int kChans = 30, kThreads = 4, kAsyncPerChannel = 5;
    std::vector<SVapiChnl *> chans;
    for (int i = 0; i < kChans; ++i) {
        chans.push_back(open_channel(100 + i));
        ASSERT_NE(nullptr, chans.back());
    }
    const std::vector<ScriptCmd> cmds = {{DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VOPENA, {0, 1}},
                                         {DSP_CLASS_CHANNEL, DSP_TYPE_QUERY, VCEOPT, {0}}};
    std::deque<ReqObs> async_obs, blocking_obs;
    std::vector<std::vector<ReqObs *>> per_thread(kThreads), per_thread_blocking(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kChans * kAsyncPerChannel; ++i) per_thread[t].push_back(&async_obs.emplace_back());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kChans; ++i) per_thread_blocking[t].push_back(&blocking_obs.emplace_back());

    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            int n = 0;
            for (int round = 0; round < kAsyncPerChannel; ++round) {
                for (int c = 0; c < kChans; ++c) {
                    SVapiReq *req = tg_test::new_request(new Plan{cmds}, per_thread[t][n++], 100 + c, true);
                    if (VCORE_ProcessRequest(chans[(c + t) % kChans], req) != VAPI_ERR_PENDING) ++failures[t];
                }
            }
            for (int c = 0; c < kChans; ++c) {
                SVapiReq *req = tg_test::new_request(new Plan{cmds}, per_thread_blocking[t][c], 100 + c, false);
                if (VCORE_ProcessRequest(chans[c], req) != SUCCESS || req->iStatus != SUCCESS) ++failures[t];
                VCORE_ReleaseRequest(req);
            }
        });
    }
    for (auto &th : callers) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "caller " << t;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto all_done = [&] {
        for (ReqObs &o : async_obs)
            if (o.release_count() == 0) return false;  // after the callback
        return true;
    };
    while (!all_done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::thread::id me = std::this_thread::get_id();
    for (ReqObs &o : async_obs) {
        ASSERT_EQ(1, o.callback_count());
        std::lock_guard<std::mutex> lk(o.mu);
        EXPECT_EQ(SUCCESS, o.status);
        EXPECT_EQ(1, o.releases);
        EXPECT_NE(me, o.callback_thread);
        EXPECT_EQ(3u, o.states.size());
    }
    for (ReqObs &o : blocking_obs) EXPECT_EQ(1, o.release_count());

    // per channel, every command was stamped with the next index
    for (SVapiChnl *c : chans) {
        uint8_t expect = 1;
        unsigned n = 0;
        for (const dsp::Command &cmd : dsp::model().log()) {
            if (cmd.channel != c->usDSPChannelId) continue;
            EXPECT_EQ(expect, cmd.index) << "channel " << c->usDSPChannelId << " command " << n;
            expect = static_cast<uint8_t>(expect == 255 ? 1 : expect + 1);
            ++n;
        }
        EXPECT_EQ(2u * (kThreads * kAsyncPerChannel + kThreads), n);
    }
    UT_SemWait(vapi_stat.pstSem, UT_WAIT_FOREVER);
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    UT_SemPost(vapi_stat.pstSem);
}

}  // namespace
