#ifndef TESTS_SUPPORT_VAPI_REQUESTS_H
#define TESTS_SUPPORT_VAPI_REQUESTS_H
// Requests of the DSP library's connection and device machines, built
// through the library's calling pattern (VAPI/common/vapi/vapi_call.h) with
// the input blocks the public functions give them; the public functions'
// own argument checks are left out.  For the machines' tests until those
// functions exist.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vcore_boot.h"
#include "VAPI/common/vapi/vcore_conn.h"

namespace tg_test {

// A connection of type on timeslot with law (0 A-law, 1 mu-law).
inline int32_t create_connection(uint32_t devid, uint32_t conn, uint16_t type, uint16_t timeslot, uint8_t law,
                                 SUserRequest *user, PFNEventCallback callback = nullptr) {
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) return VAPI_ERR_INVALID_DEVID;
    SApiCall call{"create_connection", &dev->stSupvChnl, conn, eREQ_CONN, VCORE_CreateConnection, user};
    call.uiInputSize = sizeof(SVapiChnl);
    call.pfnReleaseInput = VCORE_ReleaseConnTemplate;
    call.fill = [&](SVapiReq *req) {
        SVapiChnl *t = static_cast<SVapiChnl *>(req->pvUserData);
        t->uiConnId = conn;
        t->pstDev = dev;
        t->pfnEventCallback = callback;
        t->usConnType = type;
        t->usTimeSlot = timeslot;
        const size_t size = type == eVOIP ? sizeof(SVoipParams) : type == eFOIP ? sizeof(SFoipParams) : 0;
        if (size) {
            t->pvChnlParams = malloc(size);
            if (!t->pvChnlParams) return int32_t{VAPI_ERR_NOMEM};
            memcpy(t->pvChnlParams, DMGR_GetChnlDefaults(type), size);
            SVceOpt &o = type == eVOIP ? static_cast<SVoipParams *>(t->pvChnlParams)->stVceOpt
                                       : static_cast<SFoipParams *>(t->pvChnlParams)->stVceOpt;
            o.ucW1Bit0 = law;
        }
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

inline int32_t destroy_connection(uint32_t conn, SUserRequest *user) {
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    SApiCall call{"destroy_connection", c, conn, eREQ_CONN, VCORE_DestroyConnection, user};
    call.pfnReleaseInput = VCORE_KeepInput;
    call.fill = [&](SVapiReq *req) {
        // the state before the destroy, restored when it fails
        req->pvUserData = reinterpret_cast<void *>(static_cast<uintptr_t>(c->eState));
        c->eState = eCHNL_DESTROYING;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

// eCONN_ENABLE or eCONN_DISABLE
inline int32_t connection_state(uint32_t conn, uint32_t state, SUserRequest *user) {
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    SApiCall call{"connection_state", c, conn, eREQ_CONN, VCORE_ChngConnState, user};
    call.uiInputSize = sizeof(SConnStateInput);
    call.fill = [&](SVapiReq *req) {
        static_cast<SConnStateInput *>(req->pvUserData)->uiState = state;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

// level eREQ_CONN (a connection) or eREQ_DEVICE; a blocking caller's
// answer is copied when *out_len holds it.
inline int32_t pass_through(uint32_t id, uint8_t level, const SGtlMsg *msg, SUserRequest *user, void *out = nullptr,
                            uint32_t *out_len = nullptr) {
    SVapiChnl *c = VAPI_CallTarget(level, id);
    if (!c) return level == eREQ_CONN ? VAPI_ERR_INVALID_CONNID : VAPI_ERR_INVALID_DEVID;
    SApiCall call{"pass_through", c, id, level, VCORE_PassThru, user};
    call.pfnReleaseInput = VCORE_ReleasePassThruInput;
    call.fill = [&](SVapiReq *req) {
        req->pvUserData = VCORE_NewPassThruInput(msg);
        return req->pvUserData ? int32_t{SUCCESS} : int32_t{VAPI_ERR_NOMEM};
    };
    call.done = [&](const SVapiReq *req) {
        if (req->pvOutData && req->uiOutLen && out_len && *out_len >= req->uiOutLen) {
            if (out) memcpy(out, req->pvOutData, req->uiOutLen);
            *out_len = req->uiOutLen;
        }
    };
    return VAPI_CallRun(call);
}

inline int32_t loopback(uint32_t conn1, uint32_t conn2, uint32_t type, SUserRequest *user) {
    SVapiChnl *c = DMGR_GetConnection(conn1);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    SApiCall call{"loopback", c, conn1, eREQ_CONN, VCORE_Loopback, user};
    call.uiInputSize = sizeof(SLoopbackInput);
    call.fill = [&](SVapiReq *req) {
        *static_cast<SLoopbackInput *>(req->pvUserData) = SLoopbackInput{DMGR_GetConnection(conn2), type};
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

inline int32_t assign_boot_mac(uint32_t devid, SUserRequest *user) {
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) return VAPI_ERR_INVALID_DEVID;
    SApiCall call{"assign_boot_mac", &dev->stSupvChnl, devid, eREQ_DEVICE, VCORE_AssignBootMAC, user};
    call.iNotUp = 0;
    return VAPI_CallRun(call);
}

}  // namespace tg_test

#endif
