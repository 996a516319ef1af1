// Stand-ins for two state machines the engine names and later parts of the
// library build: the destroy of a connection (the one request a channel
// being destroyed accepts) and the switch-over to T.38 (the receive side
// starts it on a fax tone).  Each ends its request with
// VAPI_ERR_UNSUPP_FEATURE.
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"

namespace {

int32_t unsupported(SVapiChnl *chnl, const char *name) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    SVapiReq *req = reinterpret_cast<SVapiReq *>(chnl->pstReqList ? chnl->pstReqList->head : nullptr);
    UT_SemPost(chnl->pstSemReqList);
    if (!req) {
        UT_ErrorLog(UT_MOD_VCORE, "%s: Request list empty\n", name);
        return VAPI_ERR_UNDEFINED;
    }
    UT_ErrorLog(UT_MOD_VCORE, "%s: not supported\n", name);
    req->pvOutData = nullptr;
    req->uiOutLen = 0;
    req->iStatus = VAPI_ERR_UNSUPP_FEATURE;
    VCORE_DoReqCompletion(chnl, req, 1);
    return VAPI_ERR_UNSUPP_FEATURE;
}

}  // namespace

extern "C" int32_t VCORE_SwitchToT38(SVapiChnl *chnl, SGtlMsg *msg) {
    (void)msg;
    return unsupported(chnl, "VCORE_SwitchToT38");
}

extern "C" int32_t VCORE_DestroyConnection(SVapiChnl *chnl, SGtlMsg *msg) {
    (void)msg;
    return unsupported(chnl, "VCORE_DestroyConnection");
}
