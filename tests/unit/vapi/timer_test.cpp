#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/ut.h"
#include "pal/pal.h"
#include "tests/support/threadname_double.h"

namespace {

constexpr uint64_t kSec = 1'000'000'000ull;

std::vector<std::string> g_fired;

void record(void *data) { g_fired.emplace_back(static_cast<const char *>(data)); }

char kA[] = "A", kB[] = "B", kC[] = "C", kNew[] = "new";

// The service on the virtual monotonic clock, without its thread: the test
// runs each one-second pass itself.
class TimerService : public ::testing::Test {
protected:
    void SetUp() override {
        g_fired.clear();
        pal_clock_set_virtual(1, 1000 * kSec);
        ASSERT_EQ(0, UT_TimerOpen());
    }
    void TearDown() override {
        UT_TimerSetRaceHook(nullptr);
        UT_TimerShutDown();  // frees the timers still armed
        pal_clock_set_virtual(0, 0);
    }
    static void advance(uint32_t s) { pal_clock_advance(s * kSec); }
    static uint32_t armed() { return pstTimerLinklist_g->count; }
};

TEST_F(TimerService, FiresInListOrderWithTheTieRules) {
    STimer *a = UT_CreateTimer(), *b = UT_CreateTimer(), *c = UT_CreateTimer();
    // two equal expiries at the front: the later start goes first
    UT_StartTimer(a, 5, record, kA);
    UT_StartTimer(b, 5, record, kB);
    advance(4);
    EXPECT_EQ(0, UT_TimerTick());
    advance(1);
    EXPECT_EQ(2, UT_TimerTick());
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), g_fired);

    // behind an earlier timer, equal expiries keep their start order
    g_fired.clear();
    UT_StartTimer(c, 1, record, kC);
    UT_StartTimer(a, 5, record, kA);
    UT_StartTimer(b, 5, record, kB);
    advance(5);
    EXPECT_EQ(3, UT_TimerTick());
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), g_fired);

    // zero seconds: due at the next pass
    g_fired.clear();
    UT_StartTimer(a, 0, record, kA);
    EXPECT_EQ(1, UT_TimerTick());
    EXPECT_EQ(0, UT_TimerTick());
    for (STimer *t : {a, b, c}) UT_DeleteTimer(t);
}

TEST_F(TimerService, SortedInsertionByKey) {
    SLinkList *l = UT_create_linklist();
    int e[6];
    // key, entry: equal to the first goes first, equal to the last goes
    // last, in between after every equal key
    ASSERT_EQ(0, UT_add_node_sorted_timer(l, &e[0], 10));
    ASSERT_EQ(0, UT_add_node_sorted_timer(l, &e[1], 30));
    ASSERT_EQ(0, UT_add_node_sorted_timer(l, &e[2], 20));
    ASSERT_EQ(0, UT_add_node_sorted_timer(l, &e[3], 20));
    ASSERT_EQ(0, UT_add_node_sorted_timer(l, &e[4], 10));
    ASSERT_EQ(0, UT_add_node_sorted_timer(l, &e[5], 30));
    std::vector<void *> got;
    for (SLinkNode *n = l->head; n; n = n->next) got.push_back(n->entry);
    EXPECT_EQ((std::vector<void *>{&e[4], &e[0], &e[2], &e[3], &e[1], &e[5]}), got);
    EXPECT_EQ(&e[5], l->tail->entry);
    EXPECT_EQ(-1, UT_add_node_sorted_timer(nullptr, &e[0], 1));
    EXPECT_EQ(255, UT_add_node_sorted(nullptr, &e[0], 1));
    EXPECT_EQ(&e[3], UT_delete_node(l, &e[3]));
    EXPECT_EQ(&e[5], UT_delete_node(l, &e[5]));
    EXPECT_EQ(&e[1], l->tail->entry);
    EXPECT_EQ(nullptr, UT_delete_node(l, &e[5]));
    while (UT_delete_node_beg(l)) {
    }
    EXPECT_EQ(0u, l->count);
    EXPECT_EQ(nullptr, l->tail);
    free(l);
}

TEST_F(TimerService, ModuloCompareAtTheWrap) {
    struct Case {
        uint32_t a, b;
        int want;
    } cases[] = {
        {0xFFFFFFF0u, 5, 0}, {5, 0xFFFFFFF0u, 0}, {10, 5, 2}, {5, 5, 2}, {4, 5, 0},
        {0xFFFFFF9Cu, 99, 0}, {0xFFFFFF9Bu, 99, 2}, {0xFFFFFF9Cu, 100, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, UT_modulo_compare(c.a, c.b)) << c.a << " vs " << c.b;
    SLinkList *l = UT_create_linklist();
    EXPECT_EQ(255, UT_compare_first_entry(l, 5));
    int e;
    UT_add_node_end(l, &e, 5);
    EXPECT_EQ(1, UT_compare_first_entry(l, 5));
    EXPECT_EQ(0, UT_compare_first_entry(l, 6));
    EXPECT_EQ(2, UT_compare_first_entry(l, 4));
    UT_delete_node_beg(l);
    free(l);

    // the service's own seconds counter wraps between start and expiry
    ulBaseTime_g = UT_TimerNow() + 4;  // now - base = 0xFFFFFFFC
    STimer *t = UT_CreateTimer();
    UT_StartTimer(t, 3, record, kA);
    EXPECT_EQ(0xFFFFFFFFu, t->expiry);
    advance(2);
    EXPECT_EQ(0, UT_TimerTick());
    advance(3);  // now - base = 1
    EXPECT_EQ(1, UT_TimerTick());
    UT_DeleteTimer(t);
}

TEST_F(TimerService, StartingAnArmedTimerRearmsIt) {
    STimer *t = UT_CreateTimer();
    UT_StartTimer(t, 5, record, kA);
    UT_StartTimer(t, 10, record, kNew);
    EXPECT_EQ(1u, armed());
    advance(5);
    EXPECT_EQ(0, UT_TimerTick());
    advance(5);
    EXPECT_EQ(1, UT_TimerTick());
    EXPECT_EQ((std::vector<std::string>{"new"}), g_fired);
    EXPECT_EQ(0u, armed());
    UT_DeleteTimer(t);
}

// The answer lands between the thread taking the time-out off the list
// and firing it: the answer wins.
STimer *g_race_timer;
enum class Answer { Stop, Rearm, Delete } g_answer;

void answer_in_window(STimer *t) {
    ASSERT_EQ(g_race_timer, t);
    switch (g_answer) {
    case Answer::Stop: UT_StopTimer(t); break;
    case Answer::Rearm: UT_StartTimer(t, 5, record, kNew); break;
    case Answer::Delete: UT_DeleteTimer(t); break;
    }
}

TEST_F(TimerService, AnswerInTheWindowBeatsTheTimeout) {
    for (Answer a : {Answer::Stop, Answer::Rearm, Answer::Delete}) {
        SCOPED_TRACE(static_cast<int>(a));
        g_fired.clear();
        g_race_timer = UT_CreateTimer();
        g_answer = a;
        UT_StartTimer(g_race_timer, 1, record, kA);
        UT_TimerSetRaceHook(answer_in_window);
        advance(1);
        EXPECT_EQ(0, UT_TimerTick());
        UT_TimerSetRaceHook(nullptr);
        EXPECT_TRUE(g_fired.empty());
        if (a == Answer::Rearm) {
            EXPECT_EQ(1u, armed());
            advance(5);
            EXPECT_EQ(1, UT_TimerTick());
            EXPECT_EQ((std::vector<std::string>{"new"}), g_fired);
        }
        if (a != Answer::Delete) UT_DeleteTimer(g_race_timer);
        EXPECT_EQ(0u, armed());
    }
}

void delete_self(void *data) {
    UT_DeleteTimer(static_cast<STimer *>(data));
    g_fired.emplace_back("self");
}

TEST_F(TimerService, DeletingARunningTimerNeverWaits) {
    // from inside its own callback (freed by the pass afterwards; ASan
    // reports a use after free or a leak)
    STimer *t = UT_CreateTimer();
    UT_StartTimer(t, 0, delete_self, t);
    EXPECT_EQ(1, UT_TimerTick());
    EXPECT_EQ((std::vector<std::string>{"self"}), g_fired);

    // from another thread while the callback holds on
    static std::promise<void> entered, release;
    entered = {};
    release = {};
    STimer *u = UT_CreateTimer();
    UT_StartTimer(
        u, 0, [](void *) {
            entered.set_value();
            release.get_future().wait();
        },
        u);
    std::thread pass([] { UT_TimerTick(); });
    entered.get_future().wait();
    auto deleter = std::async(std::launch::async, [u] { UT_DeleteTimer(u); });
    EXPECT_EQ(std::future_status::ready, deleter.wait_for(std::chrono::seconds(10)));
    release.set_value();
    pass.join();
    deleter.wait();
}

// The owner's release after a delete: at once when no callback runs, else
// once the running callback has returned.
int g_released;
void count_release(void *) { ++g_released; }

void delete_self_then(void *data) {
    UT_DeleteTimerThen(static_cast<STimer *>(data), count_release, nullptr);
    g_fired.emplace_back(g_released ? "released early" : "not yet");
}

TEST_F(TimerService, DeleteThenReleasesOnceTheCallbackReturned) {
    g_released = 0;
    STimer *t = UT_CreateTimer();
    UT_StartTimer(t, 5, record, kA);
    UT_DeleteTimerThen(t, count_release, nullptr);
    EXPECT_EQ(1, g_released);
    EXPECT_EQ(0u, armed());
    UT_DeleteTimerThen(nullptr, count_release, nullptr);
    EXPECT_EQ(2, g_released);

    g_released = 0;
    STimer *u = UT_CreateTimer();
    UT_StartTimer(u, 0, delete_self_then, u);
    EXPECT_EQ(1, UT_TimerTick());
    EXPECT_EQ((std::vector<std::string>{"not yet"}), g_fired);
    EXPECT_EQ(1, g_released);

    // deleted between its removal from the list and the fire decision: no
    // callback, the release after the pass
    g_released = 0;
    static STimer *v;
    v = UT_CreateTimer();
    UT_StartTimer(v, 0, record, kB);
    UT_TimerSetRaceHook([](STimer *) {
        UT_DeleteTimerThen(v, count_release, nullptr);
        EXPECT_EQ(0, g_released);
    });
    EXPECT_EQ(0, UT_TimerTick());
    EXPECT_EQ(1, g_released);
    EXPECT_EQ((std::vector<std::string>{"not yet"}), g_fired);
}

TEST_F(TimerService, StopAndRefusals) {
    STimer *t = UT_CreateTimer(), *other = UT_CreateTimer();
    UT_SetDebugLevel(VAPI_DBG_UT, 6);  // utilities' warnings and traces on
    testing::internal::CaptureStdout();
    UT_StartTimer(t, 0, record, nullptr);
    EXPECT_EQ(0u, armed());
    UT_StartTimer(t, 0, record, kA);
    UT_StartTimer(other, 9, record, kB);
    EXPECT_EQ(1, UT_TimerTick());
    UT_StopTimer(t);  // already fired, another armed: quiet
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Timer Data passed is NULL"));
    EXPECT_EQ(std::string::npos, out.find("LIST EMPTY"));
    EXPECT_NE(std::string::npos, out.find("UT_StopTimer: ENTRY\nUT_StopTimer: EXIT\n"));
    UT_StopTimer(other);
    EXPECT_EQ(0u, armed());
    advance(10);
    EXPECT_EQ(0, UT_TimerTick());
    EXPECT_EQ((std::vector<std::string>{"A"}), g_fired);
    UT_DeleteTimer(t);
    UT_DeleteTimer(other);
}

std::atomic<int> g_thread_fired{0};

TEST(TimerThread, ManualServiceHasNoThread) {
    UT_TimerSetManual(1);
    ASSERT_EQ(0, UT_Init());
    EXPECT_NE(nullptr, pstTimerLinklist_g);
    EXPECT_EQ(nullptr, pstThread_g);
    UT_Close();
    UT_TimerSetManual(0);
    EXPECT_EQ(nullptr, pstTimerLinklist_g);
}

// The thread's first pass fires a timer that is due: armed before the
// thread starts, it fires without waiting for the thread's next second.
TEST(TimerThread, RunsTimersNamesItselfAndStops) {
    UT_TimerSetManual(0);
    g_thread_fired = 0;
    ASSERT_EQ(0, UT_TimerOpen());
    STimer *t = UT_CreateTimer();
    static char d[] = "x";
    UT_StartTimer(t, 0, [](void *) { g_thread_fired++; }, d);
    ASSERT_EQ(0, UT_Init());
    for (auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         g_thread_fired == 0 && std::chrono::steady_clock::now() < guard;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, g_thread_fired.load());
    UT_DeleteTimer(t);  // before the close, which frees what is still armed
    UT_Close();         // cancels and joins the thread
    EXPECT_EQ(nullptr, pstThread_g);
    const auto names = threadname_double_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("UT_TimerThread", names.back());
}

}  // namespace
