// Recording and playing with every thread real (model, receive and timer
// threads) while other threads stop them as frames arrive
// (ThreadSanitizer watches the record/play fields and the blocks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_speech.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

constexpr uint32_t kConn = 9;

std::atomic<int> g_frames{0};
std::atomic<int> g_ends{0};
std::atomic<int32_t> g_status{1};

void on_frame(uint32_t, uint8_t, int32_t, void *, uint32_t, uint32_t) { g_frames.fetch_add(1); }
void on_end(uint32_t, uint8_t, int32_t status, void *, uint32_t, uint32_t) {
    g_status.store(status);
    g_ends.fetch_add(1);
}

std::vector<uint8_t> frame(uint32_t len) {
    std::vector<uint8_t> f(len + 8, static_cast<uint8_t>(len));
    f[6] = len & 0xFF;
    f[7] = static_cast<uint8_t>(len >> 8);
    return f;
}

template <class P>
bool wait_for(P done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SpeechThreads : public tg_test::VcoreFixture {
protected:
    SpeechThreads() {
        frame_ = true;
        automatic_ = true;
    }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        if (HasFatalFailure()) return;
        g_frames = 0;
        g_ends = 0;
        ASSERT_EQ(SUCCESS, tg_test::create_connection(0, kConn, eVOIP, 4, 1, nullptr));
        ch_ = DMGR_GetConnection(kConn)->usDSPChannelId;
    }
    uint16_t ch_ = 0;
};

TEST_F(SpeechThreads, StopsFromOtherThreadsWhileFramesArrive) {
    constexpr int kRounds = 10;
    SUserRequest user{1, on_end};
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        dsp::model().script_frames(ch_, std::vector<std::vector<uint8_t>>(400, frame(300)));
        const int frames_before = g_frames.load(), ends_before = g_ends.load();
        ASSERT_EQ(VAPI_ERR_PENDING, VAPI_StartRecording(kConn, 0, 2, 2, 600, nullptr, 0, on_frame, &user));
        std::atomic<int> stopped{0};
        std::vector<std::thread> stoppers;
        for (int t = 0; t < 2; ++t)
            stoppers.emplace_back([&] {
                while (g_frames.load() < frames_before + 5) std::this_thread::yield();
                if (VAPI_StopRecording(kConn) == SUCCESS) stopped.fetch_add(1);
            });
        for (std::thread &t : stoppers) t.join();
        EXPECT_EQ(1, stopped.load());
        ASSERT_TRUE(wait_for([&] { return g_ends.load() == ends_before + 1; }));
        EXPECT_EQ(SUCCESS, g_status.load());
        EXPECT_EQ(VAPI_ERR_NO_RECORDING, VAPI_StopRecording(kConn));
    }
    // a playback stopped from another thread while its pieces go out
    std::vector<uint8_t> data;
    for (int i = 0; i < 300; ++i) {
        const auto f = frame(500);
        data.insert(data.end(), f.begin(), f.end());
    }
    const int ends_before = g_ends.load();
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_StartPlaying(kConn, 0, 2, 1, 600, data.data(),
                                                  static_cast<uint32_t>(data.size()), &user));
    std::thread stopper([&] {
        while (dsp::model().played(ch_).size() < 3) std::this_thread::yield();
        EXPECT_EQ(SUCCESS, VAPI_StopPlaying(kConn));
    });
    stopper.join();
    ASSERT_TRUE(wait_for([&] { return g_ends.load() == ends_before + 1; }));
    EXPECT_EQ(SUCCESS, g_status.load());
    EXPECT_LT(dsp::model().played(ch_).size(), 300u);
    SVapiChnl *c = DMGR_GetConnection(kConn);
    UT_SemWait(c->pstSemRecPlay, UT_WAIT_FOREVER);
    EXPECT_EQ(0u, c->uiRecPlayState);
    EXPECT_EQ(0u, c->uiStartRecCount + c->uiEndRecCount + c->uiStartPlayCount + c->uiEndPlayCount);
    UT_SemPost(c->pstSemRecPlay);
}

}  // namespace
