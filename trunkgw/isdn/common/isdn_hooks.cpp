#include "isdn/common/isdn_hooks.h"

#include "isdn/lapd/lapd.h"
#include "isdn/layer1/bch_data.h"

// LAPD, layer 3 and the B-channel data service fill their entries here.
ISDN_HOOKS g_isdn_hooks = {
    LAPD_Init,
    LAPD_Pass,
    nullptr, /* layer3_init */
    nullptr, /* layer3_pass */
    nullptr, /* L3_GetState */
    nullptr, /* l3cb_state */
    GBSB_L2RxBCHDataService,
};
