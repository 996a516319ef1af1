#ifndef TESTS_SUPPORT_ISDN_DOUBLES_H
#define TESTS_SUPPORT_ISDN_DOUBLES_H
// Doubles of what the ISDN stack uses of its neighbours: trace lines and
// the gateway core (events, globals, descriptors, and the service loop
// and command dispatch that serve the stack's queues and data mode);
// thread names are recorded by tests/support/threadname_double.h.
#include <stdint.h>

#include <functional>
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
// Called with every trace line as it is written (in the writer's thread);
// an empty function ends it.
void on_trace(std::function<void(const std::string &)> fn);

std::vector<Event> events();
void clear_events();

// Layer 3 with at most one busy call block, g_busy_block (1-30, 0 for
// none): its Q.931 state is 10 and its state byte 7, every other block's 0.
// For the hooks L3_GetState and l3cb_state.
extern int g_busy_block;
int busy_l3_state(int ch);
uint8_t busy_l3cb_state(int ch);

// ---- stand-ins for the gateway core's service loop and dispatch, until
// the gateway core is built (then its own replace them) ----
// One 10 ms pass of the service loop as far as the stack is concerned: at
// most one L3TOMPVARQ record forwarded as GTRB_SendEventToHCUP(ch - 1,
// data[0], len - 4, data + 4); nothing while g_bDownloading is set.  A
// record shorter than its 4-byte head is dropped.
void service_loop_pass();
// The dispatch of one controller command for port (from its call id).
// msg: the code, the big-endian element length L, then L bytes.  190 and
// 191 switch data mode under g_data_mode_mutex, 192 hands a part to the
// data mode's transmit side, any other code goes to GTRB_Q931CmdProcess.
void dispatch_command(uint8_t port, const uint8_t *msg);
// The same with the message built from code and payload (L its size).
void dispatch_command(uint8_t port, uint8_t code, const std::vector<uint8_t> &payload);

}  // namespace isdn_test

#endif
