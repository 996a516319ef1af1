// Timed waits of the system's code on the boundary's clocks.  A deadline
// the caller computed with clock_gettime is a board time: CLOCK_MONOTONIC
// may be virtual (a test's), CLOCK_REALTIME is the host's plus the offset
// settimeofday moved.  Handed to the host as it is, a virtual deadline
// would expire at once or never, and a wall-clock one a year early or
// late.  So the wait runs in short host slices and ends when the board's
// own clock reaches the deadline: under virtual time only pal_clock_advance
// makes it expire, as a test expects.  A semaphore slice that times out
// took no post, and a sleep's slice means nothing, so those wait on; a
// condition wait returns after each slice (a spurious wake-up, which its
// caller's predicate loop absorbs) so that no signal is lost between two.
//
// Covered: sem_timedwait, sem_clockwait, pthread_cond_timedwait (a
// condition keeps the clock pthread_cond_init gave it) and clock_nanosleep
// to an absolute time; a relative sleep takes host time.  Not covered:
// pthread_cond_clockwait, which is how std::condition_variable waits on
// std::chrono::steady_clock, the host's clock (libstdc++ reads it itself).
// A monotonic wait outside virtual time goes to the host unchanged.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "pal/pal.h"
#include "pal_internal.h"

extern "C" {
int __real_clock_gettime(clockid_t, struct timespec *);
int __real_sem_timedwait(sem_t *, const struct timespec *);
int __real_sem_clockwait(sem_t *, clockid_t, const struct timespec *);
int __real_pthread_cond_init(pthread_cond_t *, const pthread_condattr_t *);
int __real_pthread_cond_destroy(pthread_cond_t *);
int __real_pthread_cond_timedwait(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
int __real_clock_nanosleep(clockid_t, int, const struct timespec *, struct timespec *);
}

namespace {
constexpr int64_t kNs = 1'000'000'000;
// How long a host slice lasts: short under virtual time, so an advance
// ends the wait promptly; longer on the wall clock, which only moves when
// the time is set.
constexpr int64_t kVirtualSliceNs = 1'000'000;
constexpr int64_t kRealtimeSliceNs = 100'000'000;

std::mutex g_lock;  // guards g_monotonic_conds
std::vector<const pthread_cond_t *> g_monotonic_conds;

bool monotonic(clockid_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME;
}

int64_t to_ns(const timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * kNs + ts.tv_nsec; }

timespec from_ns(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNs);
    ts.tv_nsec = static_cast<long>(ns % kNs);
    return ts;
}

// The board's reading of the clock a deadline counts on.
int64_t board_now(clockid_t id) {
    timespec ts;
    clock_gettime(monotonic(id) ? CLOCK_MONOTONIC : CLOCK_REALTIME, &ts);  // the boundary's
    return to_ns(ts);
}

int64_t host_now(clockid_t id) {
    timespec ts;
    __real_clock_gettime(id, &ts);
    return to_ns(ts);
}

bool needs_board_time(clockid_t id) { return !monotonic(id) || pal::clock_virtual(); }

// What a host slice that timed out before the board's deadline means.
enum class SliceEnd {
    kWaitOn,    // wait again: nothing the caller needs to see happened
    kSpurious,  // return 0, a spurious wake-up, so the caller re-checks
};

// Runs wait(host deadline on host_clock) in slices until it ends for
// another reason than its time-out, or the board clock passes the
// deadline, or (kSpurious) a slice ran out.  wait returns 0 or an error
// number; so does this.
template <class Wait>
int sliced(clockid_t board_clock, const timespec *abs, clockid_t host_clock, SliceEnd end, Wait wait) {
    if (abs->tv_nsec < 0 || abs->tv_nsec >= kNs) return EINVAL;
    const int64_t deadline = to_ns(*abs);
    const int64_t slice = pal::clock_virtual() && monotonic(board_clock) ? kVirtualSliceNs : kRealtimeSliceNs;
    for (;;) {
        int64_t left = std::clamp<int64_t>(deadline - board_now(board_clock), 0, slice);
        timespec host = from_ns(host_now(host_clock) + left);
        int rc = wait(&host);
        if (rc != ETIMEDOUT) return rc;
        if (board_now(board_clock) >= deadline) return ETIMEDOUT;
        if (end == SliceEnd::kSpurious) return 0;
    }
}

bool cond_is_monotonic(const pthread_cond_t *c) {
    std::lock_guard<std::mutex> lk(g_lock);
    return std::find(g_monotonic_conds.begin(), g_monotonic_conds.end(), c) != g_monotonic_conds.end();
}

int sem_result(int rc) {
    if (rc == 0) return 0;
    errno = rc;
    return -1;
}
}  // namespace

extern "C" int __wrap_sem_clockwait(sem_t *sem, clockid_t id, const struct timespec *abs) {
    if (!abs || (id != CLOCK_MONOTONIC && id != CLOCK_REALTIME) || !needs_board_time(id))
        return __real_sem_clockwait(sem, id, abs);
    return sem_result(sliced(id, abs, CLOCK_REALTIME, SliceEnd::kWaitOn, [sem](const timespec *host) {
        return __real_sem_timedwait(sem, host) == 0 ? 0 : errno;
    }));
}

extern "C" int __wrap_sem_timedwait(sem_t *sem, const struct timespec *abs) {
    if (!abs) return __real_sem_timedwait(sem, abs);
    return sem_result(sliced(CLOCK_REALTIME, abs, CLOCK_REALTIME, SliceEnd::kWaitOn, [sem](const timespec *host) {
        return __real_sem_timedwait(sem, host) == 0 ? 0 : errno;
    }));
}

extern "C" int __wrap_pthread_cond_init(pthread_cond_t *c, const pthread_condattr_t *attr) {
    int rc = __real_pthread_cond_init(c, attr);
    clockid_t id = CLOCK_REALTIME;
    if (rc != 0 || !attr || pthread_condattr_getclock(attr, &id) != 0) return rc;
    std::lock_guard<std::mutex> lk(g_lock);
    std::erase(g_monotonic_conds, c);  // a condition initialised again
    if (monotonic(id)) g_monotonic_conds.push_back(c);
    return rc;
}

extern "C" int __wrap_pthread_cond_destroy(pthread_cond_t *c) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        std::erase(g_monotonic_conds, c);
    }
    return __real_pthread_cond_destroy(c);
}

extern "C" int __wrap_pthread_cond_timedwait(pthread_cond_t *c, pthread_mutex_t *m, const struct timespec *abs) {
    clockid_t id = abs && cond_is_monotonic(c) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
    if (!abs || !needs_board_time(id)) return __real_pthread_cond_timedwait(c, m, abs);
    // The host slice counts on the host's monotonic clock, whatever the
    // condition's own.  A signal that comes as the slice times out may be
    // taken by it, and one sent between two slices finds no waiter: only
    // the caller's re-check of its predicate can see either, so the wait
    // ends after one slice (0, a spurious wake-up).
    return sliced(id, abs, CLOCK_MONOTONIC, SliceEnd::kSpurious,
                  [c, m](const timespec *host) { return pthread_cond_clockwait(c, m, CLOCK_MONOTONIC, host); });
}

extern "C" int __wrap_clock_nanosleep(clockid_t id, int flags, const struct timespec *t, struct timespec *rem) {
    if (!t || !(flags & TIMER_ABSTIME) || (id != CLOCK_MONOTONIC && id != CLOCK_REALTIME) || !needs_board_time(id))
        return __real_clock_nanosleep(id, flags, t, rem);
    int rc = sliced(id, t, CLOCK_MONOTONIC, SliceEnd::kWaitOn, [](const timespec *host) {
        int r = __real_clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, host, nullptr);
        return r == 0 ? ETIMEDOUT : r;  // a slice slept to its end
    });
    return rc == ETIMEDOUT ? 0 : rc;
}
