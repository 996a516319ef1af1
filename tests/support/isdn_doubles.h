#ifndef TESTS_SUPPORT_ISDN_DOUBLES_H
#define TESTS_SUPPORT_ISDN_DOUBLES_H
// Doubles of what the ISDN stack uses of its neighbours: trace lines and
// the gateway core (events, globals, descriptors); thread names are
// recorded by tests/support/threadname_double.h.
#include <stdint.h>

#include <string>
#include <vector>

// By port: 1 once Gateway_Destroy_Channel flagged the port.
extern uint8_t g_oDestroyLineValue[30];

namespace isdn_test {

struct Event {
    uint8_t port;
    uint8_t code;
    std::vector<uint8_t> data;
    bool operator==(const Event &) const = default;
};

std::vector<std::string> traces();
void clear_traces();
// Number of trace lines that contain text.
int trace_count(const std::string &text);

std::vector<Event> events();
void clear_events();

// Layer 3 with at most one busy call block, g_busy_block (1-30, 0 for
// none): its Q.931 state is 10 and its state byte 7, every other block's 0.
// For the hooks L3_GetState and l3cb_state.
extern int g_busy_block;
int busy_l3_state(int ch);
uint8_t busy_l3cb_state(int ch);

}  // namespace isdn_test

#endif
