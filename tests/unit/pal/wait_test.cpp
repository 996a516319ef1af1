// Timed waits count their deadlines on the boundary's clocks: virtual
// monotonic time in tests, the board's wall clock after a time set.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pal/pal.h"

namespace {

using namespace std::chrono_literals;

enum class Wait { SemClockwaitMonotonic, CondMonotonic, SleepUntilMonotonic, SemTimedwait, SemClockwaitRealtime, CondRealtime };

const char *name(Wait w) {
    switch (w) {
    case Wait::SemClockwaitMonotonic: return "sem_clockwait(CLOCK_MONOTONIC)";
    case Wait::CondMonotonic: return "pthread_cond_timedwait, monotonic condition";
    case Wait::SleepUntilMonotonic: return "clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME)";
    case Wait::SemTimedwait: return "sem_timedwait";
    case Wait::SemClockwaitRealtime: return "sem_clockwait(CLOCK_REALTIME)";
    case Wait::CondRealtime: return "pthread_cond_timedwait, default condition";
    }
    return "?";
}

bool on_cond(Wait w) { return w == Wait::CondMonotonic || w == Wait::CondRealtime; }

// A semaphore and a condition as the system's code sets them up.
struct Waitable {
    sem_t sem;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    bool posted = false;  // guarded by m

    explicit Waitable(Wait w) {
        sem_init(&sem, 0, 0);
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        if (w == Wait::CondMonotonic) pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &a);
        pthread_condattr_destroy(&a);
    }
    ~Waitable() {
        sem_destroy(&sem);
        pthread_cond_destroy(&cond);
    }

    // 0 or the error number
    int wait(Wait w, const timespec &dl) {
        switch (w) {
        case Wait::SemClockwaitMonotonic: return sem_clockwait(&sem, CLOCK_MONOTONIC, &dl) == 0 ? 0 : errno;
        case Wait::SemClockwaitRealtime: return sem_clockwait(&sem, CLOCK_REALTIME, &dl) == 0 ? 0 : errno;
        case Wait::SemTimedwait: return sem_timedwait(&sem, &dl) == 0 ? 0 : errno;
        case Wait::SleepUntilMonotonic: {
            int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &dl, nullptr);
            return rc == 0 ? ETIMEDOUT : rc;  // slept to the end
        }
        default: break;
        }
        pthread_mutex_lock(&m);
        int rc = 0;
        while (!posted && rc == 0) rc = pthread_cond_timedwait(&cond, &m, &dl);
        pthread_mutex_unlock(&m);
        return rc;
    }

    void wake(Wait w) {
        if (!on_cond(w)) {
            sem_post(&sem);
            return;
        }
        pthread_mutex_lock(&m);
        posted = true;
        pthread_cond_signal(&cond);
        pthread_mutex_unlock(&m);
    }
};

timespec board_now_plus(clockid_t id, std::chrono::nanoseconds d) {
    timespec ts{};
    clock_gettime(id, &ts);
    int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + d.count();
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

// A wait on its own thread; result() is -1 while it runs.
class Waiter {
public:
    Waiter(Waitable &o, Wait w, timespec dl) : t_([this, &o, w, dl] { rc_.store(o.wait(w, dl)); }) {}
    ~Waiter() { t_.join(); }
    int result() const { return rc_.load(); }
    // the result, after at most a generous while
    int finish() {
        for (auto until = std::chrono::steady_clock::now() + 20s; rc_.load() < 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        return rc_.load();
    }

private:
    std::atomic<int> rc_{-1};
    std::thread t_;
};

TEST(PalWait, VirtualDeadlinesExpireOnlyWhenTheClockIsAdvancedPastThem) {
    for (Wait w : {Wait::SemClockwaitMonotonic, Wait::CondMonotonic, Wait::SleepUntilMonotonic}) {
        SCOPED_TRACE(name(w));
        pal_clock_set_virtual(1, 100'000'000'000ull);
        Waitable o(w);
        {
            Waiter wt(o, w, board_now_plus(CLOCK_MONOTONIC, 2s));
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(-1, wt.result()) << "expired while virtual time stood";
            pal_clock_advance(1'999'999'999ull);
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(-1, wt.result()) << "expired before its deadline";
            pal_clock_advance(1);
            EXPECT_EQ(ETIMEDOUT, wt.finish());
        }
        if (w != Wait::SleepUntilMonotonic) {
            Waiter wt(o, w, board_now_plus(CLOCK_MONOTONIC, 1s));
            std::this_thread::sleep_for(10ms);
            o.wake(w);
            EXPECT_EQ(0, wt.finish()) << "a wake-up before the deadline";
        }
        // a deadline already passed: a time-out at once
        Waitable fresh(w);
        EXPECT_EQ(ETIMEDOUT, Waiter(fresh, w, board_now_plus(CLOCK_MONOTONIC, -1ns)).finish());
        pal_clock_set_virtual(0, 0);
    }
}

// A signal that comes just as a host slice times out must still end the
// wait: glibc may take it into the timed-out slice, and a signal between
// two slices finds no waiter.  Every slice therefore returns to the caller
// (a spurious wake-up), whose predicate sees the signal.  The signaller
// aims at slice ends: it spins to a point swept around a whole number of
// milliseconds after the waiter began, then signals after unlocking.
TEST(PalWait, SignalsAtSliceEndsAreNeverLost) {
    constexpr int kRounds = 400;
    using Clock = std::chrono::steady_clock;  // the host's
    pal_clock_set_virtual(1, 100'000'000'000ull);
    Waitable o(Wait::CondMonotonic);
    const timespec far = board_now_plus(CLOCK_MONOTONIC, 3600s);
    int lost = 0;
    for (int round = 0; round < kRounds && !lost; ++round) {
        pthread_mutex_lock(&o.m);
        o.posted = false;
        pthread_mutex_unlock(&o.m);
        std::atomic<int64_t> began{0};
        std::atomic<int> rc{-1};
        std::thread waiter([&] {
            pthread_mutex_lock(&o.m);
            began.store(Clock::now().time_since_epoch().count());
            int r = 0;
            while (!o.posted && r == 0) r = pthread_cond_timedwait(&o.cond, &o.m, &far);
            pthread_mutex_unlock(&o.m);
            rc.store(r);
        });
        while (began.load() == 0) std::this_thread::yield();
        // 1 or 2 ms after the start, -20 us .. +130 us in steps of 2 us
        auto at = Clock::time_point(Clock::duration(began.load())) + std::chrono::milliseconds(1 + round % 2) +
                  std::chrono::microseconds(round % 76 * 2 - 20);
        while (Clock::now() < at) {
        }
        pthread_mutex_lock(&o.m);
        o.posted = true;
        pthread_mutex_unlock(&o.m);
        pthread_cond_signal(&o.cond);
        for (auto until = Clock::now() + 10s; rc.load() < 0 && Clock::now() < until;)
            std::this_thread::sleep_for(100us);
        if (rc.load() < 0) {
            lost = round + 1;
            pal_clock_advance(7200'000'000'000ull);  // lets the stuck waiter end
        }
        waiter.join();
        EXPECT_EQ(0, rc.load()) << "round " << round;
    }
    EXPECT_EQ(0, lost) << "a signal was lost in round " << lost - 1;
    pal_clock_set_virtual(0, 0);
}

TEST(PalWait, WallClockDeadlinesCountOnTheBoardsTimeAfterItWasSet) {
    constexpr auto kYear = std::chrono::hours(24 * 365);
    for (Wait w : {Wait::SemTimedwait, Wait::SemClockwaitRealtime, Wait::CondRealtime}) {
        for (std::chrono::nanoseconds set : {std::chrono::nanoseconds(kYear), -std::chrono::nanoseconds(kYear)}) {
            SCOPED_TRACE(testing::Message() << name(w) << ", time set " << (set.count() > 0 ? "forward" : "back"));
            timespec t = board_now_plus(CLOCK_REALTIME, set);
            ASSERT_EQ(0, clock_settime(CLOCK_REALTIME, &t));
            Waitable o(w);
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(ETIMEDOUT, Waiter(o, w, board_now_plus(CLOCK_REALTIME, 300ms)).finish());
            EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "the deadline was taken as a host time";
        }
    }
}

// The facade's scheduler and the tests wait with std::condition_variable
// on std::chrono::steady_clock, the host's: virtual time leaves them be.
TEST(PalWait, StandardLibraryWaitsStayOnTheHostClock) {
    pal_clock_set_virtual(1, 0);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(std::cv_status::timeout, cv.wait_for(lk, 20ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    pal_clock_set_virtual(0, 0);
}

}  // namespace
