// The tick pass without a framer: timer pools, the B-channel and call-LED
// hooks, the in-use bit, idling during a download, and device calls that
// fail (no descriptor) taken as nothing read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer1/pril1.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/support/pass_scheduler.h"
#include "web/web_globals.h"

namespace {

using isdn_test::g_busy_block;

int g_bch_calls = 0;

void bch_service() { ++g_bch_calls; }

class TickPass : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        isdn_test::clear_traces();
        isdn_test::clear_events();
        g_bch_calls = 0;
        g_busy_block = 0;
        COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
        COM_InitTimers(&L2_TmrBlk, L2_Timer, COM_TIMER_COUNT);
        COM_InitTimers(&L1_TmrBlk, L1_Timer, COM_TIMER_COUNT);
        InitFixedQueue(&L1TOL2Q, "L1 TO L2 QUEUE");
        g_isdn_hooks.GBSB_L2RxBCHDataService = bch_service;
        g_isdn_hooks.L3_GetState = isdn_test::busy_l3_state;
        g_isdn_hooks.l3cb_state = isdn_test::busy_l3cb_state;
        sched.add("time10m_main", 8'000'000, time10m_main_pass);
    }
    tg_test::PassScheduler sched;
};

TEST_F(TickPass, AdvancesTickAndDrivesThePools) {
    ASSERT_EQ(1, COM_AssignTimer(&L2_TmrBlk, 0, T200, 0));
    ASSERT_EQ(1, COM_AssignTimer(&L3_TmrBlk, 4, T306, 0));
    sched.run_passes("time10m_main", 65);
    COM_TIMER c;
    EXPECT_EQ(65u, TIME_TICK_10ms.load());
    EXPECT_EQ(0, COM_GetTimerBlock(&L2_TmrBlk, &c));
    sched.run_passes("time10m_main", 1);
    ASSERT_EQ(1, COM_GetTimerBlock(&L2_TmrBlk, &c));
    EXPECT_EQ(T200, c.id);
    sched.run_passes("time10m_main", 200 - 66);
    ASSERT_EQ(1, COM_GetTimerBlock(&L3_TmrBlk, &c));
    EXPECT_EQ(4, c.owner);
    EXPECT_EQ(66, g_bch_calls);  // every third pass
}

TEST_F(TickPass, NothingAtAllWhileDownloading) {
    G_link_est_start.store(1);
    g_oLedControl.store(1);
    ASSERT_EQ(1, COM_AssignTimer(&L2_TmrBlk, 0, T200, 0));
    g_bDownloading.store(1);
    g_busy_block = 3;
    sched.run_passes("time10m_main", 500);
    EXPECT_EQ(0u, TIME_TICK_10ms.load());
    EXPECT_EQ(1, COM_IsTimerRunning(&L2_TmrBlk, 0, T200));
    EXPECT_EQ(0, g_bch_calls);
    EXPECT_EQ(1, L3_LED);
    EXPECT_EQ(0, Led_time);
    EXPECT_EQ(0, PriInUseCount);
    EXPECT_EQ(0, G_led_status.load());
    EXPECT_TRUE(isdn_test::traces().empty());
    EXPECT_TRUE(isdn_test::events().empty());
    g_bDownloading.store(0);
    sched.run_passes("time10m_main", 1);
    EXPECT_EQ(1u, TIME_TICK_10ms.load());
    EXPECT_EQ(0, L3_LED);
}

TEST_F(TickPass, CallLedFollowsLayerThreeEveryPass) {
    sched.run_passes("time10m_main", 1);
    EXPECT_EQ(1, L3_LED);
    g_busy_block = 30;  // the last block counts
    sched.run_passes("time10m_main", 1);
    EXPECT_EQ(0, L3_LED);
    g_busy_block = 0;
    sched.run_passes("time10m_main", 1);
    EXPECT_EQ(1, L3_LED);
}

// LED_INUSE starts at 0 (in use) and is refreshed every 100 polls, only
// once the line has started; per-bit updates leave layer 3's bit alone.
TEST_F(TickPass, InUseBitEveryHundredPolls) {
    sched.run_passes("time10m_main", 300);  // no line start: no poll
    EXPECT_EQ(0, G_led_status.load() & LED_INUSE);
    EXPECT_EQ(0, PriInUseCount);
    G_link_est_start.store(1);
    G_led_status.fetch_and(static_cast<uint8_t>(~LED_LAPD));
    sched.run_passes("time10m_main", 99);
    EXPECT_EQ(0, G_led_status.load() & LED_INUSE);
    sched.run_passes("time10m_main", 1);
    EXPECT_EQ(LED_INUSE, G_led_status.load() & LED_INUSE);  // idle now
    g_busy_block = 12;
    sched.run_passes("time10m_main", 100);
    EXPECT_EQ(0, G_led_status.load() & LED_INUSE);
    EXPECT_EQ(0, G_led_status.load() & LED_LAPD);
}

// No framer descriptor: every read fails and counts as nothing read.
TEST_F(TickPass, FailedDeviceCallsAreNothingRead) {
    G_link_est_start.store(1);
    PRIL1_state.store(6);
    sched.run_passes("time10m_main", 400);
    EXPECT_EQ(6u, PRIL1_state.load());
    EXPECT_EQ(0, T1timer[0]);
    EXPECT_EQ(0, BRI_CheckCmd(&L1TOL2Q));
    EXPECT_EQ(0xFF, Service_Switch_Value);
    EXPECT_TRUE(isdn_test::events().empty());
    EXPECT_TRUE(isdn_test::traces().empty());
}

TEST(Layer1Labels, StateTexts) {
    struct Case {
        uint32_t state;
        const char *label, *text;
    } cases[] = {
        {0, "[F0]", "State : F0 - Loss of power on the user side"},
        {1, "[F1]", "State : F1 - Operational state"},
        {3, "[F3]", "State : F3 - Fault condition No. 2"},
        {6, "[F6]", "State : F6 - Power on state"},
        {7, "", "State : "},
    };
    for (const Case &c : cases) {
        PRIL1_state.store(c.state);
        char label[8] = "", text[64] = "junk";
        PRIL1_StateGet(label);
        LAYER1_GetState(text);
        EXPECT_STREQ(c.label, label);
        EXPECT_STREQ(c.text, text);
    }
}

TEST(Layer1Leds, ServLedControlPerBit) {
    G_led_status.store(0xFF);
    PRIL1_error_flag.store(0);
    PRIL1_ServLedControl(LED_INUSE, 1);
    EXPECT_EQ(0xFF & ~LED_INUSE, G_led_status.load());
    EXPECT_EQ(LED_INUSE, PRIL1_error_flag.load());
    PRIL1_ServLedControl(LED_INUSE, 2);  // other values: nothing
    EXPECT_EQ(0xFF & ~LED_INUSE, G_led_status.load());
    PRIL1_ServLedControl(LED_INUSE, 0);
    EXPECT_EQ(0xFF, G_led_status.load());
    EXPECT_EQ(0, PRIL1_error_flag.load());
}

// The tick thread's in-use check and layer 3 change their own bits of the
// one byte at the same time: neither may ever undo the other's change.
TEST(Layer1Leds, InUseAndLapdBitsNeverOverwriteEachOther) {
    G_led_status.store(0);
    constexpr int kN = 200000;
    std::atomic<int> lapd_wrong{0};
    std::thread layer3([&] {
        for (int i = 0; i < kN; ++i) {
            if (i & 1) G_led_status.fetch_or(LED_LAPD);
            else G_led_status.fetch_and(static_cast<uint8_t>(~LED_LAPD));
            if ((G_led_status.load() & LED_LAPD) != ((i & 1) ? LED_LAPD : 0)) lapd_wrong.fetch_add(1);
        }
    });
    int inuse_wrong = 0;
    for (int i = 0; i < kN; ++i) {
        PRIL1_ServLedControl(LED_INUSE, static_cast<uint8_t>(i & 1));  // 1: in use, bit 0
        if ((G_led_status.load() & LED_INUSE) != ((i & 1) ? 0 : LED_INUSE)) ++inuse_wrong;
    }
    layer3.join();
    EXPECT_EQ(0, inuse_wrong);
    EXPECT_EQ(0, lapd_wrong.load());
}

}  // namespace
