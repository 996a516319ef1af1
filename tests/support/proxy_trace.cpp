// The proxies' trace, kept for the test (proxy_trace.h).
#include "tests/support/proxy_trace.h"

#include <stdarg.h>
#include <stdio.h>

#include "netrelay/proxy.h"

namespace {
// A function-local static is built on first use, so a line traced while other files' statics are
// being constructed already has a list to go to.
std::vector<tg_test::TraceLine> &lines() {
    static std::vector<tg_test::TraceLine> l;
    return l;
}
}  // namespace

extern "C" {

u32 _trace_bit;

int trc_log(u32 mask) { return (mask & _trace_bit) != 0; }

int trc_printf(u32 mask, const char *fmt, ...) {
    if (!trc_log(mask)) return 0;
    char line[4095];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    lines().push_back({mask, line});
    // vsnprintf returns the length the text needed, so a line cut at 4094 characters reports 4094,
    // not its full length.
    return n < int(sizeof line) ? n : int(sizeof line) - 1;
}

}  // extern "C"

namespace tg_test {

void ProxyTraceReset(uint32_t trace_bit) {
    lines().clear();
    _trace_bit = trace_bit;
}

const std::vector<TraceLine> &ProxyTrace() { return lines(); }

}  // namespace tg_test
