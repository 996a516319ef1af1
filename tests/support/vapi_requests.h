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
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vcore_boot.h"
#include "VAPI/common/vapi/vcore_conf.h"
#include "VAPI/common/vapi/vcore_conn.h"

namespace tg_test {

// A connection of type on timeslot with law (0 A-law, 1 mu-law): the
// public function.
inline int32_t create_connection(uint32_t devid, uint32_t conn, uint16_t type, uint16_t timeslot, uint8_t law,
                                 SUserRequest *user, PFNEventCallback callback = nullptr) {
    return VAPI_CreateConnection(devid, conn, type, timeslot, law, user, callback);
}

// A VoIP connection's channel record on DSP channel id of the device,
// made by the library alone (no DSP asked), with a copy of the defaults.
inline SVapiChnl *voip_channel(uint32_t devid, uint16_t id, uint32_t conn) {
    SVapiChnl tmpl{};
    tmpl.uiConnId = conn;
    tmpl.usConnType = eVOIP;
    tmpl.pvChnlParams = malloc(sizeof(SVoipParams));
    if (!tmpl.pvChnlParams) return nullptr;
    memcpy(tmpl.pvChnlParams, DMGR_GetChnlDefaults(eVOIP), sizeof(SVoipParams));
    SVapiChnl *c = VCORE_InitChannel(DMGR_GetDevice(devid), id, &tmpl);
    if (!c) free(tmpl.pvChnlParams);
    return c;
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

// The removal of participant conn (VCORE_DestroyParticipant, which no
// public function starts) on its device's supervisor channel.
inline int32_t remove_participant(uint32_t conn, SUserRequest *user) {
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    SApiCall call{"remove_participant", &c->pstDev->stSupvChnl, conn, eREQ_CONN, VCORE_DestroyParticipant, user};
    call.uiInputSize = sizeof(SPartRemovalInput);
    call.fill = [&](SVapiReq *req) {
        static_cast<SPartRemovalInput *>(req->pvUserData)->usPartChnl = c->usDSPChannelId;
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
