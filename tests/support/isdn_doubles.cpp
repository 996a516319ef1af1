// The stack's trace lines, recorded (the gateway core's side: isdn_gw_doubles.cpp).
#include "tests/support/isdn_doubles.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace {
std::mutex g_lock;  // guards g_traces
std::vector<std::string> g_traces;
}  // namespace

extern "C" int mt_printf(const char *fmt, ...) {
    char buf[4096];  // longer than any line a layer hands on, so a cut shows
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(g_lock);
    g_traces.emplace_back(buf);
    return n;
}

namespace isdn_test {

std::vector<std::string> traces() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_traces;
}

void clear_traces() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_traces.clear();
}

int trace_count(const std::string &text) {
    int n = 0;
    for (const auto &t : traces())
        if (t.find(text) != std::string::npos) ++n;
    return n;
}

int g_busy_block = 0;
int busy_l3_state(int ch) { return ch == g_busy_block ? 10 : 0; }
uint8_t busy_l3cb_state(int ch) { return ch == g_busy_block ? 7 : 0; }

}  // namespace isdn_test
