// Start-up, the stack's threads, the trace tick and small helpers.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_internal.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/support/pass_scheduler.h"
#include "tests/support/threadname_double.h"
#include "web/web_globals.h"

namespace {

// The stack as a freshly started program has it; its threads and trace
// tick end with each case.
class IsdnRuntime : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        isdn_test::clear_traces();
        isdn_test::clear_events();
    }
    void TearDown() override {
        isdn::stop_threads();
        isdn::stop_timer1();
    }
};

long remaining_ns(timer_t t) {
    itimerspec v{};
    EXPECT_EQ(0, timer_gettime(t, &v));
    return v.it_value.tv_sec * 1'000'000'000L + v.it_value.tv_nsec;
}

TEST_F(IsdnRuntime, MessageTypeToEventFirstMatchWins) {
    struct Case {
        uint8_t type, code;
    } cases[] = {{1, 160}, {15, 163}, {7, 162}, {105, 190}, {123, 182}, {78, 178}, {117, 185}, {0xFF, 0}, {0, 0}};
    for (const Case &c : cases) EXPECT_EQ(c.code, COM_FindMsgTypeToEvt(c.type)) << int(c.type);
}

TEST_F(IsdnRuntime, PrimitiveLabelsByDirection) {
    struct Case {
        const char *(*label)(uint8_t);
        uint8_t code;
        const char *text;
    } cases[] = {
        {COM_L1PrimitiveLabel, PH_AI, "PH-AI"},      {COM_L1PrimitiveLabel, MPH_EI1, "MPH-EI1"},
        {COM_L1PrimitiveLabel, MPH_AI, "MPH-AI"},    {COM_L1PrimitiveLabel, 9, nullptr},
        {COM_L2ToL3Label, PH_DI, "PH-DI"},           {COM_L2ToL3Label, 4, "DL_EST_IND"},
        {COM_L2ToL3Label, 9, "DL_EST_CONF"},         {COM_L2ToL3Label, 17, "DL-DATA-IND"},
        {COM_L2ToL3Label, 21, "dl-udata-ind"},       {COM_L2ToL3Label, 6, nullptr},
        {COM_L3ToL2Label, 6, "dl-est-req"},          {COM_L3ToL2Label, 13, "dl-rel-req"},
        {COM_L3ToL2Label, 18, "dl-data-req"},        {COM_L3ToL2Label, 23, "dl-udata-req"},
        {COM_L3ToL2Label, 16, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = c.label(c.code);
        if (c.text) EXPECT_STREQ(c.text, got) << int(c.code);
        else EXPECT_EQ(nullptr, got) << int(c.code);
    }
}

TEST_F(IsdnRuntime, HexTextAndLineSide) {
    char text[16];
    memset(text, 'x', sizeof text);
    const uint8_t b[] = {0x00, 0x9F, 0xA5, 0x3C};
    ConvertBufToHex(text, b, 4);
    EXPECT_STREQ("009FA53C", text);
    ConvertBufToHex(text, b, 0);
    EXPECT_STREQ("", text);

    EXPECT_NE(0, COM_IS_T_Interface());  // user side at start
    G_line_interface.store(2);
    EXPECT_EQ(0, COM_IS_T_Interface());  // bit 0 decides, not "non-zero"
    G_line_interface.store(3);
    EXPECT_NE(0, COM_IS_T_Interface());
    EXPECT_EQ(1, g_crc4_check.load());
    EXPECT_EQ(0, g_bDownloading.load());
    EXPECT_EQ(0, intLock());
    EXPECT_EQ(0, intUnlock(0));
}

TEST_F(IsdnRuntime, TimerTableMatchesNames) {
    EXPECT_STREQ("T200", TCONST_NAME[T200]);
    EXPECT_EQ(66, tvalue[T200]);
    EXPECT_STREQ("T203", TCONST_NAME[T203]);
    EXPECT_EQ(666, tvalue[T203]);
    EXPECT_STREQ("T316", TCONST_NAME[T316]);
    EXPECT_EQ(8000, tvalue[T316]);
    EXPECT_STREQ("", TCONST_NAME[TNONE]);
    EXPECT_EQ(0, tvalue[TNONE]);
}

// The trace tick is created once: a second install leaves the running
// timer as it was (same timer, not re-armed to 2 s).
TEST_F(IsdnRuntime, TraceTickCreatedOnce) {
    timer_t first, again;
    EXPECT_FALSE(isdn::timer1_created(&first));
    Timer_1_HISR_install();
    ASSERT_TRUE(isdn::timer1_created(&first));
    itimerspec a{};
    ASSERT_EQ(0, timer_gettime(first, &a));
    EXPECT_EQ(2, a.it_value.tv_sec + (a.it_value.tv_nsec > 0));
    EXPECT_EQ(10'000'000, a.it_interval.tv_nsec);
    EXPECT_EQ(0, a.it_interval.tv_sec);
    // until the first expiry has come measurably nearer, so a re-arm shows
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    long before = remaining_ns(first);
    while (before > 1'990'000'000L && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        before = remaining_ns(first);
    }
    Timer_1_HISR_install();
    ASSERT_TRUE(isdn::timer1_created(&again));
    EXPECT_EQ(first, again);
    EXPECT_LE(remaining_ns(again), before) << "re-armed";
    EXPECT_EQ(0u, Sys_ticks.load());  // first signal only after 2 s
}

// The 10 ms signal never shortens a thread's sleep.
TEST_F(IsdnRuntime, SleepResumesAfterTheTraceTick) {
    Timer_1_HISR_install();
    timer_t t;
    ASSERT_TRUE(isdn::timer1_created(&t));
    // the tick's first signal now rather than in 2 s; its period stays
    itimerspec soon{};
    soon.it_value.tv_nsec = 1'000'000;
    soon.it_interval.tv_nsec = 10'000'000;
    ASSERT_EQ(0, timer_settime(t, 0, &soon, nullptr));
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Sys_ticks.load() == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(Sys_ticks.load(), 0u) << "no tick came";
    const uint32_t before = Sys_ticks.load();
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    isdn::sleep_ns(100'000'000);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const long elapsed = (t1.tv_sec - t0.tv_sec) * 1'000'000'000L + (t1.tv_nsec - t0.tv_nsec);
    EXPECT_GE(elapsed, 100'000'000L);
    EXPECT_GT(Sys_ticks.load(), before);  // signals did arrive meanwhile
}

// The three loops in virtual time: each pass when due (5, 5 and 8 ms),
// passes due together in their fixed order, and the monotonic clock read
// inside a pass is its due time.
TEST(PassScheduler, RunsPassesWhenDueInFixedOrder) {
    using Log = std::vector<std::pair<char, uint64_t>>;  // (pass, ms since start)
    Log log;
    auto now_ms = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1'000'000;
    };
    tg_test::PassScheduler s(1'000'000'000ull);
    s.add("lapd_main", 5'000'000, [&] { log.emplace_back('2', now_ms() - 1000); });
    s.add("layer3_main", 5'000'000, [&] { log.emplace_back('3', now_ms() - 1000); });
    s.add("time10m_main", 8'000'000, [&] { log.emplace_back('t', now_ms() - 1000); });
    s.run_for(40'000'000);
    EXPECT_EQ(9u, s.runs("lapd_main"));
    EXPECT_EQ(9u, s.runs("layer3_main"));
    EXPECT_EQ(6u, s.runs("time10m_main"));
    const Log head = {
        {'2', 0}, {'3', 0}, {'t', 0}, {'2', 5}, {'3', 5}, {'t', 8}, {'2', 10}, {'3', 10},
    };
    ASSERT_GE(log.size(), head.size());
    EXPECT_EQ(head, Log(log.begin(), log.begin() + static_cast<long>(head.size())));
    const Log tail = {{'2', 40}, {'3', 40}, {'t', 40}};
    EXPECT_EQ(tail, Log(log.end() - 3, log.end()));
    EXPECT_EQ(1040u, now_ms());
    s.run_passes("time10m_main", 2);  // up to 56 ms
    EXPECT_EQ(8u, s.runs("time10m_main"));
    EXPECT_EQ((std::pair<char, uint64_t>{'t', 56}), log.back());
}

std::atomic<int> g_lapd_passes{0}, g_l3_passes{0}, g_inits{0}, g_ring_got{0}, g_ring_expect{0};
std::atomic<bool> g_order_ok{true};

void lapd_init() { g_inits.fetch_add(1); }
void layer3_init() { g_inits.fetch_add(1); }

// LAPD's side: drains the layer-1 ring and the layer-3 queue.
void lapd_pass() {
    g_lapd_passes.fetch_add(1);
    while (BRI_CheckCmd(&L1TOL2Q)) {
        uint8_t e[4];
        BRI_Get4ByteFromHDLCQueue(&L1TOL2Q, e);
        if (e[1] != static_cast<uint8_t>(g_ring_expect.fetch_add(1))) g_order_ok.store(false);
        g_ring_got.fetch_add(1);
    }
    COM_MAILBOX m;
    while (COM_CheckQ(&L3TOL2Q) && COM_DeleteQ(&L3TOL2Q, &m)) {
        COM_AddQ(&L2TOL3Q, &m, m.len);
        // a timer per message, stopped again at once
        COM_AssignTimer(&L2_TmrBlk, 0, T200, 0);
        COM_DeleteTimer(&L2_TmrBlk, 0, T200);
    }
}

void layer3_pass() {
    g_l3_passes.fetch_add(1);
    COM_MAILBOX m;
    while (COM_CheckQ(&L2TOL3Q)) COM_DeleteQ(&L2TOL3Q, &m);
    COM_AssignTimer(&L3_TmrBlk, 1, T303, 0);
    COM_DeleteAllTimer(&L3_TmrBlk, 1);
}

// The real threads, bounded in time: they start, name themselves, serve
// their passes and the tick, all idle while a download runs, and resume.
TEST_F(IsdnRuntime, ThreadsSmoke) {
    for (auto *n : {&g_lapd_passes, &g_l3_passes, &g_inits, &g_ring_got, &g_ring_expect}) *n = 0;
    g_order_ok = true;
    g_isdn_hooks.lapd_init = lapd_init;
    g_isdn_hooks.layer3_init = layer3_init;
    g_isdn_hooks.lapd_pass = lapd_pass;
    g_isdn_hooks.layer3_pass = layer3_pass;
    ISDN_Initialization();
    EXPECT_STREQ("L1 TO L2 QUEUE", reinterpret_cast<const char *>(L1TOL2Q.qname));
    EXPECT_STREQ("L2 TO L1 QUEUE", reinterpret_cast<const char *>(L2TOL1Q.qname));

    // the gateway core's side writes L3TOL2Q, this thread stands in for the
    // tick thread as writer of the ring
    int sent = 0;
    for (int i = 0; i < 200; ++i) {
        COM_MAILBOX m{};
        m.type = DL_DATA_REQ;
        m.len = 10;
        COM_AddQ(&L3TOL2Q, &m, 10);
        if (BRI_FixLenEnqueue(&L1TOL2Q, 0, static_cast<uint8_t>(sent), 0, 0)) ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((g_ring_got.load() < sent || TIME_TICK_10ms.load() < 5) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sent, g_ring_got.load());
    EXPECT_TRUE(g_order_ok.load());
    EXPECT_EQ(2, g_inits.load());
    EXPECT_GT(g_lapd_passes.load(), 0);
    EXPECT_GT(g_l3_passes.load(), 0);
    EXPECT_GE(TIME_TICK_10ms.load(), 5u);
    auto names = threadname_double_names();
    for (const char *n : {"lapd_main", "layer3_main", "time10m_main"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), n)) << n;

    g_bDownloading.store(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // passes under way finish
    const int lapd = g_lapd_passes.load(), l3 = g_l3_passes.load();
    const uint32_t tick = TIME_TICK_10ms.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lapd, g_lapd_passes.load());
    EXPECT_EQ(l3, g_l3_passes.load());
    EXPECT_EQ(tick, TIME_TICK_10ms.load());
    g_bDownloading.store(0);
    while (TIME_TICK_10ms.load() == tick && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(TIME_TICK_10ms.load(), tick);
    isdn::stop_threads();
    COM_MAILBOX m;
    while (COM_DeleteQ(&L2TOL3Q, &m) || COM_DeleteQ(&L3TOL2Q, &m)) {
    }
}

}  // namespace
