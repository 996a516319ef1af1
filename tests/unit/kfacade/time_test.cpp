// jiffies, timers, kernel threads, semaphores and wait queues, driven by
// the test: advance jiffies, run threads until all are blocked.
#include "tests/unit/kfacade/kf_test.h"

#include "pal/pal.h"

namespace {

constexpr int kWaitMs = 10000;  // generous: only a hang reaches it
// Initialised before main runs, and so before any test can set or advance jiffies.
const uint32_t g_boot_jiffies = kf_jiffies_now();  // before any test moved it

TEST(KfJiffies, StartThreeHundredSecondsBeforeTheWrap) {
    EXPECT_EQ(200, HZ);
    // 300 seconds at 200 ticks each are 60000, or 0xEA60, and 2^32 - 0xEA60 is 0xFFFF15A0.
    EXPECT_EQ(0xFFFF15A0u, static_cast<uint32_t>(INITIAL_JIFFIES));
    EXPECT_EQ(static_cast<uint32_t>(INITIAL_JIFFIES), g_boot_jiffies);
    EXPECT_EQ(sizeof(u32), sizeof(jiffies));
}

TEST(KfJiffies, ComparisonsHoldAcrossTheWrap) {
    // The comparison takes the sign of the 32-bit difference. 0x10 - 0xFFFFFFF0 wraps to 0x20,
    // which is positive, so it is later. 0x80000000 - 1 is 0x7FFFFFFF, the largest distance that
    // still counts as later.
    struct Case { u32 a, b; bool after; } cases[] = {
        {0x00000010u, 0xFFFFFFF0u, true},   // just past the wrap
        {0xFFFFFFF0u, 0x00000010u, false},
        {0x80000000u, 0x00000001u, true},
        {5u, 5u, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.after, time_after(c.a, c.b)) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(c.after, time_before(c.b, c.a));
        EXPECT_EQ(c.after || c.a == c.b, time_after_eq(c.a, c.b));
    }
}

struct Fired {
    std::vector<std::pair<unsigned long, u32>> log;  // (data, jiffies at run)
};
// Timer functions receive just one unsigned long, so they report through this global, which
// KfTimer clears before each test.
Fired g_fired;
void record(unsigned long data) {
    EXPECT_TRUE(in_softirq());
    g_fired.log.push_back({data, jiffies});
}

class KfTimer : public Kf {
protected:
    void SetUp() override {
        Kf::SetUp();
        g_fired.log.clear();
    }
};

TEST_F(KfTimer, FiresAtItsJiffyAcrossTheWrap) {
    kf_jiffies_set(0xFFFFFFF0u);
    struct timer_list t;
    init_timer(&t);
    t.function = record;
    t.data = 1;
    t.expires = jiffies + 0x20;  // 0x10 after the wrap
    add_timer(&t);
    EXPECT_TRUE(timer_pending(&t));
    // 31 ticks end at 0x0F, one short of the expiry, and the next tick reaches 0x10.
    kf_jiffies_advance(0x1F);
    EXPECT_TRUE(g_fired.log.empty());
    kf_jiffies_advance(1);
    ASSERT_EQ(1u, g_fired.log.size());
    EXPECT_EQ(0x10u, g_fired.log[0].second);
    EXPECT_FALSE(timer_pending(&t));
    // Expiry disarms the timer, so further ticks must not run it again.
    kf_jiffies_advance(100);
    EXPECT_EQ(1u, g_fired.log.size());
}

TEST_F(KfTimer, DueTimersRunInOrderOfExpiry) {
    kf_jiffies_set(0xFFFFFFFEu);
    struct timer_list a, b, c;
    for (auto *t : {&a, &b, &c}) {
        init_timer(t);
        t->function = record;
    }
    a.data = 'a';
    b.data = 'b';
    c.data = 'c';
    mod_timer(&a, 0x00000003u);
    mod_timer(&b, 0xFFFFFFFFu);  // before the wrap: first
    mod_timer(&c, 0x00000003u);  // same jiffy as a, armed later
    // Setting jiffies runs no timers. They become overdue together, and the single tick that
    // follows has to sort them: 0xFFFFFFFF lies four ticks before 3 although its number is larger,
    // and a precedes c because it was armed first.
    kf_jiffies_set(0x00000005u);  // all three overdue at the next tick
    kf_jiffies_advance(1);
    ASSERT_EQ(3u, g_fired.log.size());
    EXPECT_EQ('b', g_fired.log[0].first);
    EXPECT_EQ('a', g_fired.log[1].first);
    EXPECT_EQ('c', g_fired.log[2].first);
}

TEST_F(KfTimer, ModAndDelReportWhetherThePendingTimerWasArmed) {
    struct timer_list t;
    init_timer(&t);
    t.function = record;
    EXPECT_EQ(0, mod_timer(&t, jiffies + 10));
    // The return value tells whether the timer was pending: 0 for the first arming, 1 for the
    // move. At +10 nothing runs, since the old deadline was replaced.
    EXPECT_EQ(1, mod_timer(&t, jiffies + 20));  // re-armed, not added twice
    kf_jiffies_advance(10);
    EXPECT_TRUE(g_fired.log.empty());
    EXPECT_EQ(1, del_timer(&t));
    EXPECT_EQ(0, del_timer_sync(&t));
    kf_jiffies_advance(20);
    EXPECT_TRUE(g_fired.log.empty());
}

// A timer re-arming itself from its function runs once per tick.
struct timer_list g_self;
void rearm(unsigned long) {
    g_fired.log.push_back({0, jiffies});
    // The new expiry is the current jiffy, which is already due. Running it within the same tick
    // would never end, so it waits for the next one, and three ticks give three runs.
    mod_timer(&g_self, jiffies);
}

TEST_F(KfTimer, TimerRearmedForNowRunsAtTheNextTick) {
    init_timer(&g_self);
    g_self.function = rearm;
    mod_timer(&g_self, jiffies + 1);
    kf_jiffies_advance(3);
    EXPECT_EQ(3u, g_fired.log.size());
    // The timer is armed again after each run and lives in a global, so without this it would go
    // on firing in later tests.
    del_timer_sync(&g_self);
}

// ---- a kernel thread in the shape of a proxy's event thread ----
struct EventThread {
    // Each up is one piece of work for the thread. The counters beside it are atomic because the
    // test reads them from another thread.
    struct semaphore sem;
    std::atomic<int> passes{0};
    std::atomic<int> state{0};  // 0 running, 2 ended
    int pid = 0;
};
EventThread g_ev;

int event_main(void *arg) {
    auto *ev = static_cast<EventThread *>(arg);
    daemonize("event_thread");
    // A daemonized thread has its signals blocked, so without this SIGTERM would not wake it.
    allow_signal(SIGTERM);
    while (!signal_pending(kf_current())) {
        // A nonzero result means that a signal broke the wait. Going back to the loop condition
        // ends the thread without counting a pass.
        if (down_interruptible(&ev->sem)) continue;
        ++ev->passes;
    }
    ev->state = 2;
    return 0;
}

TEST_F(Kf, KernelThreadRunsUntilBlockedAndEndsOnASignal) {
    sema_init(&g_ev.sem, 0);
    g_ev.passes = 0;
    g_ev.state = 0;
    g_ev.pid = kernel_thread(event_main, &g_ev, CLONE_KERNEL);
    ASSERT_GT(g_ev.pid, 0);
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(0, g_ev.passes);
    // Both ups come before the thread runs. The semaphore counts them, so the thread makes two
    // passes and blocks again.
    up(&g_ev.sem);
    up(&g_ev.sem);
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(2, g_ev.passes);
    EXPECT_EQ(0, kill_proc(g_ev.pid, SIGTERM, 1));
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(2, g_ev.state);
    EXPECT_EQ(0, kf_threads_live());
    // The thread has ended, so its pid no longer names anything to signal.
    EXPECT_EQ(-ESRCH, kill_proc(g_ev.pid, SIGTERM, 1));
    EXPECT_EQ(0, kf_might_sleep_violations());
}

// ---- tasklets ----
struct TaskletRuns {
    std::vector<std::pair<unsigned long, bool>> log;  // (data, in softirq)
};
TaskletRuns g_runs;
void tasklet_body(unsigned long data) { g_runs.log.push_back({data, in_softirq() != 0}); }

TEST_F(Kf, TaskletRunsOnceInSoftirqWhenTheProcessorIsLetGo) {
    g_runs.log.clear();
    struct tasklet_struct t;
    tasklet_init(&t, tasklet_body, 7);
    unsigned long flags;
    local_irq_save(flags);
    tasklet_schedule(&t);
    tasklet_schedule(&t);  // already scheduled: still one run
    EXPECT_TRUE(g_runs.log.empty());
    local_irq_restore(flags);
    ASSERT_EQ(1u, g_runs.log.size());
    EXPECT_EQ(7u, g_runs.log[0].first);
    EXPECT_TRUE(g_runs.log[0].second);
    // a spin lock's holder keeps it until the unlock
    DEFINE_SPINLOCK(lock);
    spin_lock(&lock);
    // The first run cleared the scheduled state, so the same tasklet can be scheduled again. It
    // waits for spin_unlock this time.
    tasklet_schedule(&t);
    EXPECT_EQ(1u, g_runs.log.size());
    spin_unlock(&lock);
    EXPECT_EQ(2u, g_runs.log.size());
    // from plain process context it runs at once
    tasklet_schedule(&t);
    EXPECT_EQ(3u, g_runs.log.size());
    tasklet_kill(&t);
    EXPECT_EQ(0, kf_might_sleep_violations());
}

struct tasklet_struct g_mod_tasklet;
int tasklet_mod_init(void) {
    tasklet_init(&g_mod_tasklet, tasklet_body, 1);
    tasklet_schedule(&g_mod_tasklet);
    return 0;
}
void tasklet_mod_exit(void) {}

TEST_F(Kf, TaskletStillScheduledAtUnloadIsALeak) {
    g_runs.log.clear();
    // loaded and unloaded while the processor is held: it never ran
    unsigned long flags;
    // With interrupts masked, the tasklet that init schedules cannot run before the unload. The
    // unload drops it and counts one leak, so restoring the interrupts runs nothing.
    local_irq_save(flags);
    ASSERT_EQ(0, kf_module_load("tasklets", tasklet_mod_init, tasklet_mod_exit));
    EXPECT_EQ(1, kf_module_unload("tasklets"));
    local_irq_restore(flags);
    EXPECT_TRUE(g_runs.log.empty());  // dropped with its module
    EXPECT_EQ(1, kf_leaks());
    // The second half expects a leak count of 0, so the deliberate leak has to be cleared first.
    kf_checks_reset();
    // one that ran leaves nothing behind
    ASSERT_EQ(0, kf_module_load("tasklets", tasklet_mod_init, tasklet_mod_exit));
    EXPECT_EQ(1u, g_runs.log.size());
    EXPECT_EQ(0, kf_module_unload("tasklets"));
    EXPECT_EQ(0, kf_leaks());
}

TEST_F(Kf, VirtualTimeOfDaySetsAdvancesAndStepsPerRead) {
    struct timeval tv;
    kf_tod_set(1000, 999999);
    do_gettimeofday(&tv);
    EXPECT_EQ(1000, tv.tv_sec);
    EXPECT_EQ(999999, tv.tv_usec);
    do_gettimeofday(&tv);
    EXPECT_EQ(999999, tv.tv_usec);  // stopped until moved
    // One microsecond added to 999999 carries into the seconds, which gives 1001 s and 0 us.
    kf_tod_advance(1);
    do_gettimeofday(&tv);
    EXPECT_EQ(1001, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
    // The step is applied after each read, so the first read still shows 1001000000 and the
    // following ones add 250 each.
    kf_tod_step(250);
    std::vector<long> reads;
    for (int i = 0; i < 3; ++i) {
        do_gettimeofday(&tv);
        reads.push_back(tv.tv_sec * 1000000L + tv.tv_usec);
    }
    EXPECT_EQ((std::vector<long>{1001000000L, 1001000250L, 1001000500L}), reads);
    kf_tod_real();
    do_gettimeofday(&tv);
    struct timeval host;
    gettimeofday(&host, nullptr);
    // The two clocks are read one after the other, so a small difference in seconds is allowed.
    EXPECT_LE(std::labs(host.tv_sec - tv.tv_sec), 2);
}

struct Sleeper {
    wait_queue_head_t wq;
    std::atomic<int> flag{0};
    std::atomic<int> woke{0};
    // Starts at -1 so that the 0 of a timed-out wait can be told from a wait that has not returned
    // yet.
    std::atomic<long> left{-1};
};
Sleeper g_sl;

int sleeper_main(void *) {
    wait_event_interruptible(g_sl.wq, g_sl.flag != 0);
    ++g_sl.woke;
    // The test never sets the flag to 2, so this wait ends by running out after 10 jiffies and
    // returns 0.
    g_sl.left = wait_event_interruptible_timeout(g_sl.wq, g_sl.flag == 2, 10);
    msleep(50);  // 10 jiffies, plus the one the kernel adds
    ++g_sl.woke;
    return 0;
}

TEST_F(Kf, WaitQueuesTimeOutsAndMsleepFollowJiffies) {
    init_waitqueue_head(&g_sl.wq);
    g_sl.flag = 0;
    g_sl.woke = 0;
    g_sl.left = -1;
    ASSERT_GT(kernel_thread(sleeper_main, nullptr, 0), 0);
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    wake_up(&g_sl.wq);  // woken, but its condition is still false
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(0, g_sl.woke);
    g_sl.flag = 1;
    wake_up_interruptible(&g_sl.wq);
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(1, g_sl.woke);
    kf_jiffies_advance(10);  // the timed wait runs out
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(0, g_sl.left);
    // Ten more jiffies are one too few for the msleep, which ends at the eleventh.
    kf_jiffies_advance(10);
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(1, g_sl.woke);
    kf_jiffies_advance(1);
    ASSERT_EQ(0, kf_run_threads_until_blocked(kWaitMs));
    EXPECT_EQ(2, g_sl.woke);
}

TEST_F(Kf, BoardTickFollowsTheMonotonicClock) {
    // A virtual clock makes the number of ticks exact instead of dependent on how fast the host
    // runs.
    pal_clock_set_virtual(1, 1000000000ull);
    ASSERT_EQ(0, kf_tick_start());
    EXPECT_EQ(-EBUSY, kf_tick_start());
    uint32_t start = kf_jiffies_now();
    pal_clock_advance(50000000ull);  // 50 ms: 10 ticks
    // The ticks arrive on their own time, so this polls for them. The unsigned subtraction stays
    // right even if jiffies wrap in between.
    for (int i = 0; i < kWaitMs && kf_jiffies_now() - start < 10; ++i) usleep(1000);
    EXPECT_EQ(10u, kf_jiffies_now() - start);
    kf_tick_stop();
    pal_clock_advance(50000000ull);
    // Gives a tick that wrongly survived the stop time to show itself.
    usleep(20000);
    EXPECT_EQ(10u, kf_jiffies_now() - start);
    // Gives the real clock back to the tests that follow.
    pal_clock_set_virtual(0, 0);
}

TEST_F(Kf, PrintkKeepsLinesLevelsAndContinuations) {
    // Without a newline the record stays open, and the next printk without a level continues it at
    // level 6.
    printk(KERN_INFO "netrelay: %s", "loaded");
    printk(" rev %d\n", 2);
    printk("plain\n\r");
    // One call with two newlines makes two records, which brings the total to four. The plain line
    // above has no prefix, so it gets the default level 4.
    printk(KERN_ERR "a\nb\n");
    auto recs = kf::printk_records();
    ASSERT_EQ(4u, recs.size());
    EXPECT_EQ(6, recs[0].level);
    EXPECT_EQ("netrelay: loaded rev 2", recs[0].text);
    EXPECT_EQ(4, recs[1].level);
    EXPECT_EQ("plain", recs[1].text);
    EXPECT_EQ(3, recs[2].level);
    EXPECT_EQ("a", recs[2].text);
    EXPECT_EQ("b", recs[3].text);
    kf_printk_clear();
    EXPECT_EQ(0u, kf_printk_count());
}

}  // namespace
