// The feature machines' common pattern and companion requests
// (vcore_feature.h).
#include "VAPI/common/vapi/vcore_feature.h"

#include <stdlib.h>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;

namespace vcore_feature {

bool Machine::enter(SVapiChnl *chnl, bool advance) {
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "%s: ENTRY\n", name_);
    chnl_ = chnl;
    if (!chnl) {
        UT_ErrorLog(UT_MOD_VCORE, "%s: Invalid channel\n", name_);
        status_ = VAPI_ERR_INVALID_PARAM;
        return false;
    }
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    req_ = chnl->pstReqList ? reinterpret_cast<SVapiReq *>(chnl->pstReqList->head) : nullptr;
    if (req_) {
        if (advance) ++req_->usReqState;
        state_ = req_->usReqState;
    }
    UT_SemPost(chnl->pstSemReqList);
    if (!req_) {
        UT_ErrorLog(UT_MOD_VCORE, "%s: Request list is empty on Chnl %u\n", name_, chnl->usDSPChannelId);
        status_ = VAPI_ERR_UNDEFINED;
        return false;
    }
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "%s: Conn %u State %u\n", name_, chnl->uiConnId, state_);
    return true;
}

void Machine::set_state(uint16_t state) {
    vl::set_state(chnl_, req_, state);
    state_ = state;
}

bool Machine::check(const SGtlMsg *msg, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode) {
    const int rc = VCORE_CheckStatus(msg, chnl_->usDSPChannelId, cmdclass, cmdtype, fcode);
    if (rc == SUCCESS) return true;
    end(rc);
    return false;
}

int32_t Machine::send(int rc) { return rc == SUCCESS ? SUCCESS : end(rc); }

int32_t Machine::last(const SGtlMsg *msg, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode) {
    return end(VCORE_CheckStatus(msg, chnl_->usDSPChannelId, cmdclass, cmdtype, fcode));
}

int32_t Machine::end(int32_t status) {
    status_ = status;
    if (is_companion(req_)) return fail(chnl_, req_, name_, status);
    return end_request(name_, chnl_, req_, status);
}

int32_t end_request(const char *name, SVapiChnl *chnl, SVapiReq *req, int32_t status) {
    free(req->pvOutData);
    req->pvOutData = nullptr;
    req->uiOutLen = 0;
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "%s: Completed Conn %u status %d\n", name, chnl->uiConnId,
           static_cast<int>(status));
    return vl::end(chnl, req, status);
}

int32_t companion(SVapiChnl *parent_chnl, SVapiReq *parent, SVapiChnl *on, const char *name) {
    const int rc = vl::hand_over(parent, on, parent_chnl);
    if (rc == SUCCESS) return SUCCESS;
    return end_request(name, parent_chnl, parent, rc);
}

bool is_companion(const SVapiReq *req) { return req->pfnReleaseInput == vl::shared_input; }

SVapiChnl *parent_channel(SVapiReq *companion) { return vl::hand_over_of(companion)->noted; }

SVapiReq *parent(SVapiReq *companion) { return vl::hand_over_of(companion)->original; }

void set_parent_state(SVapiReq *companion, uint16_t state) {
    vl::set_state(parent_channel(companion), parent(companion), state);
}

void drop(SVapiChnl *on, SVapiReq *companion) { vl::drop_copy(on, companion); }

int32_t fail(SVapiChnl *on, SVapiReq *companion, const char *name, int32_t status) {
    SVapiChnl *pc = parent_channel(companion);
    SVapiReq *p = parent(companion);
    drop(on, companion);
    return end_request(name, pc, p, status);
}

}  // namespace vcore_feature
