// Stand-in for a state machine the receive side names and the library does
// not have yet: the switch-over to T.38 that a fax tone starts.  It ends
// its request with VAPI_ERR_UNSUPP_FEATURE.
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"
#include "VAPI/common/vapi/vcore_local.h"

extern "C" int32_t VCORE_SwitchToT38(SVapiChnl *chnl, SGtlMsg *msg) {
    (void)msg;
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vcore_local::front(chnl);
    if (!req) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38: Request list empty\n");
        return VAPI_ERR_UNDEFINED;
    }
    UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38: not supported\n");
    return vcore_local::end(chnl, req, VAPI_ERR_UNSUPP_FEATURE);
}
