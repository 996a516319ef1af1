#ifndef TESTS_FUZZ_VAPI_VAPI_FUZZ_H
#define TESTS_FUZZ_VAPI_VAPI_FUZZ_H
// The library as the machines' fuzz targets start it: on the DSP model's
// link, receive and timers stepped by hand, devices 0 to devices - 1
// open, and every command the adapter is given taken as written (the
// answers come from the input alone).  Traps when it cannot start.
#include <stdint.h>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "pal/pal.h"
#include "platform/dsp/dsp_model.h"

namespace vapi_fuzz {

inline int take_all(void *, SGtlMsg *) { return SUCCESS; }

inline void start_library(uint32_t devices) {
    static const uint8_t eth0[6] = {2, 0x10, 0x10, 0x10, 0, 0x64}, eth1[6] = {2, 0x10, 0x10, 0x10, 0, 0x65};
    pal_set_board_netif("eth0", 2, eth0);
    pal_set_board_netif("eth1", 3, eth1);
    TETH_SetManualRcv(1);
    UT_TimerSetManual(1);
    if (dspmodel_start(nullptr) != 0 || VAPI_Init() != SUCCESS) __builtin_trap();
    for (uint32_t d = 0; d < devices; ++d)
        if (VAPI_OpenDevice(d, nullptr) != SUCCESS) __builtin_trap();
    astItfList[0].pstOps->pfnWrite = take_all;
}

}  // namespace vapi_fuzz

#endif
