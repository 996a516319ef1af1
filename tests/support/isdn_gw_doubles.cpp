// The gateway core's side as the stack sees it: GTRB_SendEventToHCUP drops
// a blocked-and-released port's events and returns 2, otherwise records the
// event and returns 0 (a send the link accepted).
#include <mutex>

#include "isdn/common/isdn_gw.h"
#include "tests/support/isdn_doubles.h"

std::atomic<uint8_t> G_link_est_start{0};
std::atomic<uint8_t> g_TargetSystem_Id{5};
std::atomic<uint8_t> g_line_id{0xFF};
std::atomic<uint8_t> g_oLedControl{0};
std::atomic<uint8_t> g_oBlkChannel[32];
int32_t framerdrv = -1;
int32_t devgpio = -1;
uint8_t g_oDestroyLineValue[30];

namespace {
std::mutex g_lock;  // guards g_events
std::vector<isdn_test::Event> g_events;
}  // namespace

extern "C" int GTRB_SendEventToHCUP(uint8_t port, uint8_t code, uint16_t length, const uint8_t *data) {
    if (port < 32 && g_oBlkChannel[port].load() == 2) return 2;
    isdn_test::Event e{port, code, {}};
    if (data && length) e.data.assign(data, data + length);
    std::lock_guard<std::mutex> lk(g_lock);
    g_events.push_back(std::move(e));
    return 0;
}

extern "C" int GTRB_SendLapdStateToHCUP(uint8_t up) {
    const uint8_t d[7] = {0x01, 0x04, 0x00, 0x83, static_cast<uint8_t>(up ? 0x05 : 0x04), 0x00, 0x0E};
    return GTRB_SendEventToHCUP(1, 136, sizeof d, d);
}

extern "C" uint8_t Gateway_Destroy_Channel(uint8_t port) {
    if (port < 30) g_oDestroyLineValue[port] = 1;
    return port;
}

namespace isdn_test {

std::vector<Event> events() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_events;
}

void clear_events() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_events.clear();
}

}  // namespace isdn_test
