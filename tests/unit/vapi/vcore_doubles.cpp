// Recording doubles of the gateway core's hooks (see vcore_doubles.h).
#include "tests/unit/vapi/vcore_doubles.h"

#include <stdlib.h>

#include <mutex>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_gw.h"

namespace vcore_doubles {
namespace {

// Guards the three variables below, since hooks may run on library threads while a test reads the
// records.
std::mutex g_mu;
std::vector<HookCall> g_hook;
std::function<int(uint32_t, const SGtlMsg *)> g_hook_result;
std::vector<uint8_t> g_links;

}  // namespace

void reset() {
    std::lock_guard<std::mutex> lk(g_mu);
    g_hook.clear();
    g_hook_result = nullptr;
    g_links.clear();
}

void set_hook_result(std::function<int(uint32_t, const SGtlMsg *)> result) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_hook_result = std::move(result);
}

// Returns a copy, so the caller can walk it unlocked while hooks go on recording.
std::vector<HookCall> hook_calls() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_hook;
}

std::vector<uint8_t> link_states() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_links;
}

}  // namespace vcore_doubles

using namespace vcore_doubles;

extern "C" int vp_gtlReadCB(uint32_t device, SGtlMsg *msg) {
    // The function is copied under the lock but called outside it: g_mu is not recursive, so a
    // result function calling hook_calls() would otherwise deadlock.
    std::function<int(uint32_t, const SGtlMsg *)> result;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        result = g_hook_result;
    }
    const int r = result ? result(device, msg) : 0;
    HookCall c{device, msg->msg_id, msg->param2, msg->fifo_size, {}, r};
    // The bytes are copied, so the record doesn't depend on the message's buffer afterwards. With
    // a null fifo the vector stays empty, though fifo_size is still recorded.
    if (msg->fifo) {
        const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
        c.fifo.assign(f, f + msg->fifo_size);
    }
    std::lock_guard<std::mutex> lk(g_mu);
    g_hook.push_back(std::move(c));
    return r;
}

extern "C" void Check_Link_Staus(uint8_t state) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_links.push_back(state);
}
