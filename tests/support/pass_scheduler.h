#ifndef TESTS_SUPPORT_PASS_SCHEDULER_H
#define TESTS_SUPPORT_PASS_SCHEDULER_H
// Runs the one-pass bodies of polling threads in virtual time, from the
// test's own thread: each pass runs when due (its period after its last
// run), passes due at the same instant run in the order they were added,
// and the boundary's virtual monotonic clock is moved to every due time,
// so code that reads CLOCK_MONOTONIC sees the time of its pass.
//
//   PassScheduler s;                    // switches the clock to virtual time
//   s.add("lapd_main", 5'000'000, lapd_main_pass);
//   s.add("layer3_main", 5'000'000, layer3_main_pass);
//   s.add("time10m_main", 8'000'000, time10m_main_pass);
//   s.run_for(1'000'000'000);           // one second of passes
//   s.run_passes("time10m_main", 23);   // until that pass ran 23 more times
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pal/pal.h"

namespace tg_test {

class PassScheduler {
public:
    explicit PassScheduler(uint64_t start_ns = 1'000'000'000ull) : now_(start_ns) {
        pal_clock_set_virtual(1, start_ns);
    }
    ~PassScheduler() { pal_clock_set_virtual(0, 0); }
    PassScheduler(const PassScheduler &) = delete;
    PassScheduler &operator=(const PassScheduler &) = delete;

    // The first run is due at once (a thread's first pass follows its start).
    void add(std::string name, uint64_t period_ns, std::function<void()> pass) {
        passes_.push_back(Pass{std::move(name), period_ns, now_, 0, std::move(pass)});
    }

    // Runs every pass due up to now + ns (inclusive), then leaves the clock there.
    void run_for(uint64_t ns) {
        const uint64_t end = now_ + ns;
        while (step(end)) {
        }
        move_clock(end);
    }

    // Runs passes in due order until `name` has run n more times.
    void run_passes(const std::string &name, uint64_t n) {
        Pass *p = find(name);
        if (!p) return;
        const uint64_t goal = p->runs + n;
        while (p->runs < goal && step(UINT64_MAX)) {
        }
    }

    uint64_t now() const { return now_; }
    uint64_t runs(const std::string &name) {
        Pass *p = find(name);
        return p ? p->runs : 0;
    }

private:
    struct Pass {
        std::string name;
        uint64_t period;
        uint64_t due;
        uint64_t runs;
        std::function<void()> fn;
    };

    Pass *find(const std::string &name) {
        for (auto &p : passes_)
            if (p.name == name) return &p;
        return nullptr;
    }

    // Runs the earliest due pass if it is due by `end`; false when none is.
    bool step(uint64_t end) {
        Pass *next = nullptr;
        for (auto &p : passes_)
            if (!next || p.due < next->due) next = &p;
        if (!next || next->due > end) return false;
        move_clock(next->due);
        next->fn();
        ++next->runs;
        next->due += next->period;
        return true;
    }

    void move_clock(uint64_t t) {
        if (t > now_) {
            pal_clock_advance(t - now_);
            now_ = t;
        }
    }

    uint64_t now_;
    std::vector<Pass> passes_;
};

}  // namespace tg_test

#endif
