#include "isdn/common/isdn_hooks.h"

#include "isdn/callctl/callctl.h"
#include "isdn/lapd/lapd.h"
#include "isdn/layer1/bch_data.h"
#include "isdn/layer3/layer3.h"

namespace {
uint8_t l3cb_state(int ch) { return static_cast<uint8_t>(L3_GetState(ch)); }
}  // namespace

// LAPD, layer 3, call control and the B-channel data service fill their entries here.
ISDN_HOOKS g_isdn_hooks = {
    LAPD_Init,
    LAPD_Pass,
    LAYER3_Init,
    LAYER3_Pass,
    L3_GetState,
    l3cb_state,
    GBSB_L2RxBCHDataService,
    CALL_ServL3Message,
    CALL_VariableCmdProcess,
    L3_SendVarMsgToMP,
};
