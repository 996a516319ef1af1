#ifndef TESTS_SUPPORT_WEB_CLOCK_H
#define TESTS_SUPPORT_WEB_CLOCK_H
// The web code's sleep hook for tests of its download threads.  Each pause
// first drains print line 0, stamping every trace with the monotonic time
// since Start, then either moves the platform's virtual clock by the pause
// (virtual mode) or sleeps for real, skipping the pauses of at least
// `skip_us` (the waits between attempts).  A closed gate holds the first
// pause until a test's peer has done its part (real time passes, virtual
// time does not).
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pal/pal.h"
#include "tests/support/capture.h"
#include "web/web_sleep.h"

namespace tg_test {

class WebClock {
public:
    // Virtual mode starts the platform's virtual clock.
    static void Start(bool virtual_time, uint32_t skip_us = 10000000) {
        {
            std::lock_guard<std::mutex> lk(lock_);
            lines_.clear();
        }
        virtual_ = virtual_time;
        skip_us_ = skip_us;
        gate_ = true;
        if (virtual_time) pal_clock_set_virtual(1, 1000000000000ull);
        t0_ = pal_clock_monotonic_ns();
        web_set_sleep_hook(Sleep);
    }
    static void Stop() {
        web_set_sleep_hook(nullptr);
        Drain();
        if (virtual_) pal_clock_set_virtual(0, 0);
        virtual_ = false;
    }
    static void Gate(bool open) { gate_ = open; }

    // Seconds since Start at which the first trace holding text came; -1 none.
    static double At(const std::string &text, int nth = 1) {
        Drain();
        std::lock_guard<std::mutex> lk(lock_);
        for (const auto &l : lines_)
            if (l.second.find(text) != std::string::npos && --nth == 0) return l.first;
        return -1;
    }
    static int Count(const std::string &text) {
        Drain();
        std::lock_guard<std::mutex> lk(lock_);
        int n = 0;
        for (const auto &l : lines_) n += l.second.find(text) != std::string::npos;
        return n;
    }
    static std::string Text() {
        Drain();
        std::lock_guard<std::mutex> lk(lock_);
        std::string t;
        for (const auto &l : lines_) t += l.second;
        return t;
    }

private:
    static void Drain() {
        const double now = static_cast<double>(pal_clock_monotonic_ns() - t0_) / 1e9;
        std::vector<std::string> got = DrainPrintLine(LI_PRN_MAIN);
        std::lock_guard<std::mutex> lk(lock_);
        for (auto &m : got) lines_.emplace_back(now, std::move(m));
    }
    static void Sleep(uint32_t us) {
        while (!gate_.load()) {
            struct timespec ts = {0, 200000};
            nanosleep(&ts, nullptr);
        }
        Drain();
        if (virtual_) {
            pal_clock_advance(static_cast<uint64_t>(us) * 1000u);
        } else if (us < skip_us_) {
            struct timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
            nanosleep(&ts, nullptr);
        }
    }

    static inline std::mutex lock_;  // guards lines_
    static inline std::vector<std::pair<double, std::string>> lines_;
    static inline std::atomic<bool> virtual_{false};
    static inline std::atomic<uint32_t> skip_us_{10000000};
    static inline std::atomic<bool> gate_{true};
    static inline std::atomic<uint64_t> t0_{0};
};

}  // namespace tg_test
#endif
