// The stack's trace lines, recorded, and the service loop's and command
// dispatch's steps (the gateway core's side: isdn_gw_doubles.cpp).
#include "tests/support/isdn_doubles.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

#include "isdn/callctl/callctl.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/layer1/bch_data.h"
#include "web/web_globals.h"

namespace {
std::mutex g_lock;  // guards g_traces and g_on_trace
std::vector<std::string> g_traces;
std::function<void(const std::string &)> g_on_trace;
}  // namespace

extern "C" int mt_printf(const char *fmt, ...) {
    char buf[4096];  // longer than any line a layer hands on, so a cut shows
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::function<void(const std::string &)> observe;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_traces.emplace_back(buf);
        observe = g_on_trace;
    }
    if (observe) observe(buf);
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

void on_trace(std::function<void(const std::string &)> fn) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_on_trace = std::move(fn);
}

void service_loop_pass() {
    if (g_bDownloading.load() || !COM_CheckQ(&L3TOMPVARQ)) return;
    static COM_MAILBOX rx;  // the loop's T_DD_RX_CC_MP
    if (!COM_DeleteQ(&L3TOMPVARQ, &rx) || rx.len < 4) return;
    const uint16_t len = static_cast<uint16_t>(rx.len);
    GTRB_SendEventToHCUP(static_cast<uint8_t>(rx.ch - 1), rx.data[0], static_cast<uint16_t>(len - 4), rx.data + 4);
}

void dispatch_command(uint8_t port, const uint8_t *msg) {
    const uint16_t L = static_cast<uint16_t>(msg[1] << 8 | msg[2]);
    switch (msg[0]) {
    case IPS_CMD_DATA_MODE_START: {
        std::lock_guard<std::mutex> lk(g_data_mode_mutex);
        g_line_id.store(port);
        PPP_ClearPEBBchTxRxBuffer();
        PEB2256_InitDataMode(static_cast<uint8_t>(port <= 14 ? port + 1 : port + 2));
        break;
    }
    case IPS_CMD_DATA_MODE_STOP: {
        std::lock_guard<std::mutex> lk(g_data_mode_mutex);
        PPP_ClearPEBBchTxRxBuffer();
        PEB2256_ClearDataMode();
        g_line_id.store(0xFF);
        break;
    }
    case IPS_CMD_DATA_XFER:
        if (msg[3] == 1) ppp_store_data_to_tmpbuf(L, msg + 4);
        else ppp_xferdata(port, msg[1], msg[2], msg + 4);
        break;
    default:
        GTRB_Q931CmdProcess(port, L, msg);
        break;
    }
}

void dispatch_command(uint8_t port, uint8_t code, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> msg{code, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    msg.insert(msg.end(), payload.begin(), payload.end());
    msg.resize(msg.size() + 1);  // a flag byte to read when the payload is empty
    dispatch_command(port, msg.data());
}

int g_busy_block = 0;
int busy_l3_state(int ch) { return ch == g_busy_block ? 10 : 0; }
uint8_t busy_l3cb_state(int ch) { return ch == g_busy_block ? 7 : 0; }

}  // namespace isdn_test
