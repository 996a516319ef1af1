// The transport's threads for ThreadSanitizer: the real receive thread and
// the model's thread, eight senders on thirty channels, and devices
// opened while the receive thread walks the MAC table.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/dsp_fixture.h"

namespace {

using tg_test::DspFixture;
using tg_test::MsgBuilder;
using tg_test::recorder;
using tg_test::RxMsg;

// Runs the transport with its real receive thread while other threads send, open devices or stop
// the delivery. One test keeps a single command outstanding per channel, so the order of each
// channel's answers can be checked although the senders interleave freely. The other parks the
// receive thread inside a callback and calls GTL_StopReceive meanwhile. Results are reached
// through the recorder or HeldCallback, both shared between threads, so the tests wait for a
// condition before they read.
class TethThreads : public DspFixture {
protected:
    TethThreads() { automatic_ = true; }
};

// Counts the messages whose param2 is the channel; each comparison adds 0 or 1.
size_t answers_on(const std::vector<RxMsg> &got, uint16_t channel) {
    size_t n = 0;
    for (const RxMsg &m : got) n += m.param2 == channel;
    return n;
}

TEST_F(TethThreads, EightSendersOnThirtyChannels) {
    constexpr int kChannels = 30, kSenders = 8, kRounds = 20, kLate = 3;
    // device 0 and three more whose MACs chain behind it in bucket 0x202
    std::vector<SDSPEUserData> rows(1 + kLate);
    for (uint32_t i = 0; i < rows.size(); ++i) {
        SDSPEUserData &r = rows[i];
        r.uiDevId = i;
        r.bDefaultChnls = 1;
        memcpy(r.aucDevMac, dsp::kDefaultMac.data(), 6);
        // First bytes 0, 2, 4 and 6 make the MACs distinct. The bucket is computed from the last
        // four bytes, so they still collide, which makes the receive thread walk a chain.
        r.aucDevMac[0] = static_cast<uint8_t>(2 * i);
        r.pcItfName = "eth1";
        r.bAckRequired = 1;
        dsp::Mac m;
        memcpy(m.data(), r.aucDevMac, 6);
        dsp::model().configure(m, dsp::DeviceConfig{});
    }
    USR_SetDeviceTable(rows.data(), static_cast<uint32_t>(rows.size()));
    start();

    for (int i = 0; i < kChannels; ++i) {
        MsgBuilder create(dsp::kSupervisor);
        // The last word runs 0 to 14 and then 16 to 30, leaving out 15.
        create.add(6, 0, 0x0010, {0, 2, static_cast<uint16_t>(i < 15 ? i : i + 1)}).stamp(static_cast<uint8_t>(i + 1));
        ASSERT_EQ(SUCCESS, GTL_Write(0, create.msg()));
    }
    ASSERT_TRUE(recorder().wait([&](const std::vector<RxMsg> &m) { return m.size() == kChannels; }));
    // The creation answers are dropped here, since the rounds below count messages from zero and
    // treat supervisor messages as the late devices'.
    recorder().clear();
    ASSERT_EQ(static_cast<size_t>(kChannels), dsp::model().channels().size());

    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([t] {
            for (int round = 0; round < kRounds; ++round) {
                // Sender t owns channels t, t + 8, t + 16 and so on, so no channel has two
                // senders: sender 0 has 0, 8, 16, 24 and sender 7 has 7, 15, 23.
                for (int ch = t; ch < kChannels; ch += kSenders) {
                    MsgBuilder m(static_cast<uint16_t>(ch));
                    m.add(2, 0, 0x8000, {0, static_cast<uint16_t>(round)}).stamp(static_cast<uint8_t>(round + 1));
                    EXPECT_EQ(SUCCESS, GTL_Write(0, m.msg()));
                }
                // The recorder is not emptied between rounds, so the count to reach is cumulative:
                // after round 0 one answer per channel, after round 19 twenty.
                EXPECT_TRUE(recorder().wait([&](const std::vector<RxMsg> &got) {
                    for (int ch = t; ch < kChannels; ch += kSenders)
                        if (answers_on(got, static_cast<uint16_t>(ch)) < static_cast<size_t>(round + 1)) return false;
                    return true;
                }));
            }
        });
    // meanwhile more devices join the MAC table and speak
    for (uint32_t i = 1; i <= kLate; ++i) {
        // The device is opened before its MAC speaks, because a frame from an unregistered MAC is
        // dropped.
        ASSERT_EQ(SUCCESS, GTL_Open(i));
        dsp::Mac m;
        memcpy(m.data(), rows[i].aucDevMac, 6);
        dsp::model().indicate(m, dsp::kSupervisor, 6, 3, 0x9305, {0, static_cast<uint16_t>(i)});
    }
    for (auto &s : senders) s.join();
    ASSERT_TRUE(recorder().wait([&](const std::vector<RxMsg> &m) {
        // 30 channels times 20 rounds plus 3 late devices is 603 messages.
        return m.size() == static_cast<size_t>(kChannels * kRounds + kLate);
    }));

    std::vector<RxMsg> got = recorder().take();
    // The stamps are round + 1, so the first index expected on every channel is 1.
    std::vector<uint8_t> next(kChannels, 1);
    std::vector<uint32_t> late;
    for (const RxMsg &m : got) {
        if (m.param2 == dsp::kSupervisor) {
            late.push_back(m.devid);
            continue;
        }
        ASSERT_LT(m.param2, kChannels);
        EXPECT_EQ(0u, m.devid);
        EXPECT_EQ(next[m.param2]++, m.fifo[1]) << "answers of a channel in order, channel " << m.param2;
    }
    // The late devices' frames may arrive in any order among the answers, so only the set of ids
    // is compared.
    std::sort(late.begin(), late.end());
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), late);
}

// A receive callback that holds the first message until released.
struct HeldCallback {
    // The callback gets no user pointer, so it finds its state through this one static object.
    static HeldCallback &instance() {
        static HeldCallback h;
        return h;
    }
    static void callback(uint32_t, SGtlMsg *) {
        HeldCallback &h = instance();
        // Counted before the lock, so a delivery shows up even if it then blocks.
        ++h.calls;
        std::unique_lock<std::mutex> lk(h.mu);
        h.inside = true;
        h.cv.notify_all();
        h.cv.wait(lk, [&] { return h.released; });
    }
    // The object outlives a test, so a repeated run would otherwise start with released already
    // true.
    void reset() {
        std::lock_guard<std::mutex> lk(mu);
        calls = 0;
        inside = released = false;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, released = false;  // guarded by mu
    std::atomic<int> calls{0};
};

// Stopping the delivery (the library's close does it before freeing its
// records) waits for the message being handled; nothing is delivered after.
TEST_F(TethThreads, StoppedDeliveryWaitsForTheMessageBeingHandled) {
    HeldCallback &h = HeldCallback::instance();
    h.reset();
    ASSERT_EQ(SUCCESS, GTL_Init(HeldCallback::callback));
    ASSERT_EQ(SUCCESS, GTL_Open(0));
    dsp::model().indicate(dsp::kDefaultMac, dsp::kSupervisor, 6, 3, 0x9305, {0, 0});
    {
        std::unique_lock<std::mutex> lk(h.mu);
        // The stop is only meaningful once the callback is running, so the test waits until it has
        // entered.
        ASSERT_TRUE(h.cv.wait_for(lk, std::chrono::seconds(20), [&] { return h.inside; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(SUCCESS, GTL_StopReceive());
        stopped.store(true);
    });
    // it cannot return while the callback runs; a wrong one returns at once
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stopped.load());
    {
        std::lock_guard<std::mutex> lk(h.mu);
        // Set under mu, so the callback cannot test the flag and then miss the wake-up.
        h.released = true;
    }
    h.cv.notify_all();
    stopper.join();
    EXPECT_TRUE(stopped.load());

    dsp::model().indicate(dsp::kDefaultMac, dsp::kSupervisor, 6, 3, 0x9305, {0, 1});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // released stays true, so a second delivery would not block and would simply raise the count
    // to 2.
    EXPECT_EQ(1, h.calls.load());
}

}  // namespace
