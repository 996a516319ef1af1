// The switch-over double (see vcore_doubles.h): for the tests of the
// receive side, in place of the library's machine.
#include <stdlib.h>

#include <mutex>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace vcore_doubles {
namespace {

std::mutex g_mu;
SwitchBehaviour g_switch;
std::vector<SwitchCall> g_switches;

SVapiReq *front(SVapiChnl *chnl) {
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    SVapiReq *req = reinterpret_cast<SVapiReq *>(chnl->pstReqList->head);
    UT_SemPost(chnl->pstSemReqList);
    return req;
}

int32_t end(SVapiChnl *chnl, SVapiReq *req, int32_t status) {
    req->iStatus = status;
    VCORE_DoReqCompletion(chnl, req, 1);
    return status;
}

}  // namespace

void reset_switch() {
    std::lock_guard<std::mutex> lk(g_mu);
    g_switch = SwitchBehaviour{};
    g_switches.clear();
}

void set_switch(const SwitchBehaviour &b) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_switch = b;
}

std::vector<SwitchCall> switch_calls() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_switches;
}

}  // namespace vcore_doubles

using namespace vcore_doubles;

extern "C" int32_t VCORE_SwitchToT38(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = front(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    SwitchBehaviour b;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        b = g_switch;
        if (req->usReqState == 0)
            g_switches.push_back({req->uiReqId, req->uiUserReqId, req->ucLevel,
                                  req->pfnReqCompletionCallback == VCORE_NotifyT38Switchover,
                                  req->pvUserData != nullptr});
    }
    if (req->usReqState == 0 && b.sends) {
        struct Block {
            SGtlMsg msg;
            uint8_t fifo[64];
        };
        Block *m = static_cast<Block *>(calloc(1, sizeof(Block)));
        m->msg.fifo = m->fifo;
        const uint16_t off[2] = {0, 0};
        VCORE_AppendCmd(&m->msg, sizeof m->fifo, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VOPENA, 10,
                        off);
        req->pvCurrData = m;
        req->usReqState = 1;
        const int rc = VCORE_SendDSPReq(chnl, &m->msg, sizeof m->fifo);
        return rc == SUCCESS ? SUCCESS : end(chnl, req, rc);
    }
    if (req->usReqState == 1) {
        const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA);
        return end(chnl, req, rc != SUCCESS ? rc : b.status);
    }
    return end(chnl, req, b.status);
}
