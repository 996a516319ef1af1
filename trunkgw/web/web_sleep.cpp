#include "web/web_sleep.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace {
std::atomic<web_sleep_fn> g_hook{nullptr};
constexpr int kPollSliceMs = 10;

void real_sleep(uint32_t usec) {
    struct timespec ts = {static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
}  // namespace

extern "C" web_sleep_fn web_set_sleep_hook(web_sleep_fn fn) { return g_hook.exchange(fn); }

extern "C" void web_sleep_us(uint32_t usec) {
    web_sleep_fn fn = g_hook.load();
    (fn ? fn : real_sleep)(usec);
}

extern "C" int web_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) {
    web_sleep_fn fn = g_hook.load();
    if (!fn) return poll(fds, nfds, timeout_ms);
    // in slices of 10 ms, so a hook that sleeps for real keeps the latency
    for (int left = timeout_ms;; left -= kPollSliceMs) {
        int n = poll(fds, nfds, 0);
        if (n != 0 || left <= 0) return n;
        fn(static_cast<uint32_t>(left < kPollSliceMs ? left : kPollSliceMs) * 1000u);
    }
}
