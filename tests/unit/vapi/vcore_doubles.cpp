// Recording doubles of the gateway core's hooks and of the switch-over
// machine (see vcore_doubles.h).
#include "tests/unit/vapi/vcore_doubles.h"

#include <stdlib.h>

#include <mutex>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_gw.h"

namespace vcore_doubles {
namespace {

std::mutex g_mu;
std::vector<HookCall> g_hook;
std::function<int(uint32_t, const SGtlMsg *)> g_hook_result;
std::vector<uint8_t> g_links;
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

void reset() {
    std::lock_guard<std::mutex> lk(g_mu);
    g_hook.clear();
    g_hook_result = nullptr;
    g_links.clear();
    g_switch = SwitchBehaviour{};
    g_switches.clear();
}

void set_hook_result(std::function<int(uint32_t, const SGtlMsg *)> result) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_hook_result = std::move(result);
}

std::vector<HookCall> hook_calls() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_hook;
}

std::vector<uint8_t> link_states() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_links;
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

extern "C" int vp_gtlReadCB(uint32_t device, SGtlMsg *msg) {
    std::function<int(uint32_t, const SGtlMsg *)> result;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        result = g_hook_result;
    }
    const int r = result ? result(device, msg) : 0;
    HookCall c{device, msg->msg_id, msg->param2, msg->fifo_size, {}, r};
    if (msg->fifo) {
        const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
        c.fifo.assign(f, f + msg->fifo_size);
    }
    std::lock_guard<std::mutex> lk(g_mu);
    g_hook.push_back(std::move(c));
    return r;
}

extern "C" void Check_Link_Staus(uint8_t state) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_links.push_back(state);
}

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
