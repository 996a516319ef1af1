// The kernel's time of day: the platform's wall clock (the host's plus the
// boundary's offset), or a virtual clock a test sets, moves and lets run a
// fixed step per read, so code that stamps or measures itself sees known
// values.
#include <sys/time.h>

#include <atomic>
#include <mutex>

#include <linux/time.h>

#include "platform/kernel/kf_host.h"

extern "C" {
long soc_diff_time = 0;
}

namespace {

constexpr int64_t kUsecPerSec = 1000000;

struct Tod {
    std::atomic<bool> virt{false};
    std::mutex m;       // guards now_us and step_us
    int64_t now_us = 0;
    int64_t step_us = 0;
};

Tod &tod() {
    static Tod *t = new Tod;
    return *t;
}

}  // namespace

extern "C" void do_gettimeofday(struct timeval *tv) {
    Tod &t = tod();
    if (!t.virt.load(std::memory_order_acquire)) {
        gettimeofday(tv, nullptr);
        return;
    }
    int64_t now;
    {
        std::lock_guard<std::mutex> lk(t.m);
        now = t.now_us;
        t.now_us += t.step_us;
    }
    tv->tv_sec = static_cast<time_t>(now / kUsecPerSec);
    tv->tv_usec = static_cast<suseconds_t>(now % kUsecPerSec);
}

extern "C" void kf_tod_set(long sec, long usec) {
    Tod &t = tod();
    {
        std::lock_guard<std::mutex> lk(t.m);
        t.now_us = int64_t(sec) * kUsecPerSec + usec;
        t.step_us = 0;
    }
    t.virt.store(true, std::memory_order_release);
}

extern "C" void kf_tod_advance(long usec) {
    std::lock_guard<std::mutex> lk(tod().m);
    tod().now_us += usec;
}

extern "C" void kf_tod_step(long usec) {
    std::lock_guard<std::mutex> lk(tod().m);
    tod().step_us = usec;
}

extern "C" void kf_tod_real(void) { tod().virt.store(false, std::memory_order_release); }

extern "C" void kf_set_soc_diff_time(long seconds) { __atomic_store_n(&soc_diff_time, seconds, __ATOMIC_RELAXED); }
