#ifndef TESTS_UNIT_VAPI_VCORE_DOUBLES_H
#define TESTS_UNIT_VAPI_VCORE_DOUBLES_H
// Recording doubles of what the DSP library calls outside itself: the
// gateway core's hooks vp_gtlReadCB and Check_Link_Staus
// (vcore_doubles.cpp); for the receive side's tests also one of the
// switch-over machine, VCORE_SwitchToT38 (vcore_switch_double.cpp).
// reset() (and reset_switch()) in a fixture's SetUp.
#include <stdint.h>

#include <functional>
#include <vector>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"

namespace vcore_doubles {

struct HookCall {
    uint32_t devid;
    uint16_t msg_id, param2;
    uint32_t fifo_size;
    std::vector<uint8_t> fifo;
    int result;
};

struct SwitchCall {
    uint32_t conn_id;
    uint32_t fax_event;       // the request's user request id
    uint8_t level;
    bool notifies;            // its callback is VCORE_NotifyT38Switchover
    bool has_input;
};

// The switch-over double's first call runs state 0, as the machine's does:
// with sends set it turns the stream off (VOPENA 0) and ends on the answer
// with `status`; without it ends at once with `status`.
struct SwitchBehaviour {
    bool sends = false;
    int32_t status = VAPI_ERR_UNSUPP_FEATURE;
};

void reset();
// vp_gtlReadCB's result for a message (default 0: not taken).
void set_hook_result(std::function<int(uint32_t devid, const SGtlMsg *msg)> result);
std::vector<HookCall> hook_calls();
std::vector<uint8_t> link_states();
void reset_switch();
void set_switch(const SwitchBehaviour &b);
std::vector<SwitchCall> switch_calls();

}  // namespace vcore_doubles

#endif
