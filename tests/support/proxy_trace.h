#ifndef TESTS_SUPPORT_PROXY_TRACE_H
#define TESTS_SUPPORT_PROXY_TRACE_H
// The proxies' trace (trc_printf, trc_log, _trace_bit), doubled for tests
// of module code: every line whose mask shares a bit with _trace_bit is
// kept, with its mask.  Links in place of the proxy reports' stand-in.
#include <stdint.h>

#include <string>
#include <vector>

namespace tg_test {

struct TraceLine {
    uint32_t mask;
    std::string text;
    bool operator==(const TraceLine &o) const { return mask == o.mask && text == o.text; }
};

// Forgets the lines kept and sets the trace mask.
void ProxyTraceReset(uint32_t trace_bit);
const std::vector<TraceLine> &ProxyTrace();

}  // namespace tg_test
#endif
