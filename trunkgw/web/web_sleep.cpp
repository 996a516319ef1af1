#include "web/web_sleep.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace {
std::atomic<web_sleep_fn> g_hook{nullptr};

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
