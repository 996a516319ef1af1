// The connection and tone API (vapi.h): pass-through, connections,
// loopback, tones and the TDM bus; each through the calling pattern of
// vapi_call.h, its checks in order, each with its line and code.
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vcore_conn.h"
#include "VAPI/common/vapi/vcore_features.h"

namespace {

constexpr uint32_t kNumTones = DMGR_NUM_TONES;
constexpr uint16_t kConfDtsFcode = FC_CONF_DTS;
constexpr uint32_t kConfFifoMin = 10;  // the function code and the conference number's word
constexpr uint32_t kFifoMin = 8, kFifoMax = 252;

int32_t refuse(int32_t code, const char *line) {
    UT_ErrorLog(UT_MOD_API, "%s", line);
    return code;
}

bool up(const SVapiChnl *c) { return c->pstDev && c->pstDev->eState == eDEV_UP; }

// The device that holds the conference record.
SVapiDev *conf_device(const SVapiConf *conf) {
    for (int32_t cursor = 0; SVapiDev *d = DMGR_GetNextDevice(&cursor); ++cursor)
        for (const SVapiConf *c : d->apstConf)
            if (c == conf) return d;
    return nullptr;
}

uint16_t rd16(const void *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A connection request whose input block is one value of type T.
template <typename T>
int32_t conn_call(SApiCall &call, const T &value) {
    call.uiInputSize = sizeof(T);
    call.fill = [&value](SVapiReq *req) {
        memcpy(req->pvUserData, &value, sizeof(T));
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

}  // namespace

extern "C" int VAPI_PassThru(uint32_t id, uint8_t level, SGtlMsg *msg, SUserRequest *user, void *out,
                             uint32_t *out_len) {
    if (!VAPI_CallEnter("VAPI_PassThru")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (!msg) return refuse(VAPI_ERR_NULL_POINTER_PASSED, "VAPI_PassThru: Invalid pstMsg\n");
    if (!msg->fifo) return refuse(VAPI_ERR_NULL_POINTER_PASSED, "VAPI_PassThru: Invalid fifo\n");
    if (msg->fifo_size - kFifoMin > kFifoMax - kFifoMin)
        UT_ErrorLog(UT_MOD_API, "VAPI_PassThru: Warning fifo lenght out of range (%d)\n",
                    static_cast<int>(msg->fifo_size));
    SVapiChnl *chnl = nullptr;
    if (level == eREQ_DEVICE) {
        SVapiDev *dev = DMGR_GetDevice(id);
        if (!dev) {
            UT_ErrorLog(UT_MOD_API, "Invalid device id %u\n", id);
            return VAPI_ERR_INVALID_DEVID;
        }
        chnl = &dev->stSupvChnl;
    } else if (level == eREQ_CONN) {
        if (!(chnl = DMGR_GetConnection(id))) {
            UT_ErrorLog(UT_MOD_API, "Invalid Conn id %u\n", id);
            return VAPI_ERR_INVALID_CONNID;
        }
    } else if (level == eREQ_CONF) {
        SVapiConf *conf = DMGR_GetConfById(id);
        SVapiDev *dev = conf ? conf_device(conf) : nullptr;
        if (!dev) {
            UT_ErrorLog(UT_MOD_API, "Invalid Conf id %u\n", id);
            return VAPI_ERR_INVALID_CONFID;
        }
        if (msg->fifo_size < kConfFifoMin) {
            UT_ErrorLog(UT_MOD_API, "VAPI_PassThru: conference command too short (%u)\n", msg->fifo_size);
            return VAPI_ERR_INVALID_PARAM;
        }
        msg->param2 = VCORE_SUPVSR_CHANNEL;
        uint8_t *f = static_cast<uint8_t *>(msg->fifo);
        if (rd16(f + 4) != kConfDtsFcode)
            return refuse(VAPI_ERR_UNSUPP_FEATURE, "This conference command is not supp thru VAPI_PassThru\n");
        memcpy(f + 8, &conf->usConfNo, 2);
        chnl = &dev->stSupvChnl;
    } else {
        UT_ErrorLog(UT_MOD_API, "VAPI_PassThru: Invalid Cmd Level %u\n", level);
        return VAPI_ERR_INVALID_PARAM;
    }
    SApiCall call{"VAPI_PassThru", chnl, id, level, VCORE_PassThru, user};
    call.pcNotUpLine = "VAPI_PassThru: Device is not up\n";
    call.pfnReleaseInput = VCORE_ReleasePassThruInput;
    call.fill = [msg](SVapiReq *req) {
        req->pvUserData = VCORE_NewPassThruInput(msg);
        return req->pvUserData ? int32_t{SUCCESS} : int32_t{VAPI_ERR_NOMEM};
    };
    call.done = [out, out_len](const SVapiReq *req) {
        if (req->pvOutData && req->uiOutLen && out_len && *out_len >= req->uiOutLen) {
            if (out) memcpy(out, req->pvOutData, req->uiOutLen);
            *out_len = req->uiOutLen;
        }
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_CreateConnection(uint32_t devid, uint32_t connid, uint16_t type, uint16_t timeslot, uint8_t law,
                                     SUserRequest *user, PFNEventCallback callback) {
    if (!VAPI_CallEnter("VAPI_CreateConnection")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (DMGR_GetConnection(connid)) {
        UT_ErrorLog(UT_MOD_API, "Connection %u already exists\n", connid);
        return VAPI_ERR_INVALID_CONNID;
    }
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) return refuse(VAPI_ERR_INVALID_DEVID, "Invalid device id\n");
    if (dev->eState != eDEV_UP) return refuse(VAPI_ERR_DEVICE_NOT_UP, "VAPI_CreateConnection: Device is not up\n");
    if (law > 1) return refuse(VAPI_ERR_INVALID_PARAM, "VAPI_CreateConnection: Invalid ucAU_Law. \n");
    SApiCall call{"VAPI_CreateConnection", &dev->stSupvChnl, connid, eREQ_CONN, VCORE_CreateConnection, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SVapiChnl);
    // the block is the request's until the channel record holds it
    call.pfnReleaseInput = VCORE_ReleaseConnTemplate;
    call.fill = [&](SVapiReq *req) {
        SVapiChnl *t = static_cast<SVapiChnl *>(req->pvUserData);
        t->uiConnId = connid;
        t->pstDev = dev;
        t->pfnEventCallback = callback;
        t->usConnType = type;
        t->usTimeSlot = timeslot;
        if (type != eVOIP && type != eFOIP) return int32_t{SUCCESS};
        const void *defaults = DMGR_GetChnlDefaults(type);
        if (!defaults) return int32_t{VAPI_ERR_UNDEFINED};
        const size_t size = type == eVOIP ? sizeof(SVoipParams) : sizeof(SFoipParams);
        if (!(t->pvChnlParams = UT_calloc(1, size))) {
            UT_ErrorLog(UT_MOD_API, "VAPI_CreateConnection: No memory avilable\n");
            return int32_t{VAPI_ERR_NOMEM};
        }
        memcpy(t->pvChnlParams, defaults, size);
        SVceOpt &o = type == eVOIP ? static_cast<SVoipParams *>(t->pvChnlParams)->stVceOpt
                                   : static_cast<SFoipParams *>(t->pvChnlParams)->stVceOpt;
        o.ucW1Bit0 = law;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_DestroyConnection(uint32_t connid, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_DestroyConnection")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) return refuse(VAPI_ERR_INVALID_CONNID, "VAPI_DestroyConnection: Invalid connection id\n");
    SApiCall call{"VAPI_DestroyConnection", c, connid, eREQ_CONN, VCORE_DestroyConnection, user};
    call.pfnReleaseInput = VCORE_KeepInput;
    call.fill = [c](SVapiReq *req) {
        // a running playback ends (it finds its end count raised)
        UT_SemWait(c->pstSemRecPlay, UT_WAIT_FOREVER);
        if (c->uiEndPlayCount < c->uiStartPlayCount) c->uiEndPlayCount = c->uiStartPlayCount;
        UT_SemPost(c->pstSemRecPlay);
        // a second destroy would be closed away unanswered with the first
        UT_SemWait(c->pstSemReqList, UT_WAIT_FOREVER);
        const uint32_t before = c->eState;
        if (before != eCHNL_DESTROYING) c->eState = eCHNL_DESTROYING;
        UT_SemPost(c->pstSemReqList);
        if (before == eCHNL_DESTROYING)
            return refuse(VAPI_ERR_CONN_DESTROYING, "VAPI_DestroyConnection: Connection is being destroyed\n");
        req->pvUserData = reinterpret_cast<void *>(static_cast<uintptr_t>(before));
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

namespace {

int32_t stream(const char *name, uint32_t connid, uint32_t state, SUserRequest *user) {
    if (!VAPI_CallEnter(name)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) {
        UT_ErrorLog(UT_MOD_API, "%s: Invalid connection id\n", name);
        return VAPI_ERR_INVALID_CONNID;
    }
    SApiCall call{name, c, connid, eREQ_CONN, VCORE_ChngConnState, user};
    return conn_call(call, SConnStateInput{state});
}

bool needs_second(uint32_t type) {
    return type == eLOOP_VOIP_PAIR || type == eLOOP_VOIP_PAIR2 || type == eLOOP_THC || type == eLOOP_SECOND_STEP ||
           type == eLOOP_SECOND_STEP2 || type == eLOOP_VOPENA_OFF;
}

}  // namespace

extern "C" int VAPI_EnableConnection(uint32_t connid, SUserRequest *user) {
    return stream("VAPI_EnableConnection", connid, eCONN_ENABLE, user);
}

extern "C" int VAPI_DisableConnection(uint32_t connid, SUserRequest *user) {
    return stream("VAPI_DisableConnection", connid, eCONN_DISABLE, user);
}

extern "C" int VAPI_Loopback(uint32_t conn1, uint32_t conn2, uint32_t type, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_Loopback")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c1 = DMGR_GetConnection(conn1);
    auto invalid = [&] {
        UT_ErrorLog(UT_MOD_API, "Loopback %u & %u: Invalid ConnId", conn1, conn2);
        return VAPI_ERR_INVALID_CONNID;
    };
    if (!c1) return invalid();
    if (!up(c1)) return refuse(VAPI_ERR_DEVICE_NOT_UP, "VAPI_Loopback: Device is not up\n");
    if (c1->usConnType != eVOIP) return refuse(VAPI_ERR_INVALID_OPERATION, "VAPI_Loopback: Channel type is not VOIP\n");
    SVapiChnl *c2 = nullptr;
    if (needs_second(type)) {
        c2 = DMGR_GetConnection(conn2);
        // a connection looped to itself would queue behind its own request
        if (!c2 || c2 == c1 || c2->pstDev != c1->pstDev) return invalid();
        if (c2->usConnType != eVOIP)
            return refuse(VAPI_ERR_INVALID_OPERATION, "VAPI_Loopback: Channel type is not VOIP\n");
    }
    SApiCall call{"VAPI_Loopback", c1, conn1, eREQ_CONN, VCORE_Loopback, user};
    call.iNotUp = 0;
    return conn_call(call, SLoopbackInput{c2, type});
}

extern "C" int VAPI_StartTone(uint32_t connid, uint8_t direction, uint32_t tone, uint32_t country,
                              SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_StartTone")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) return refuse(VAPI_ERR_INVALID_CONNID, "VAPI_StartTone: Invalid connection id\n");
    if (!up(c)) return refuse(VAPI_ERR_DEVICE_NOT_UP, "VAPI_StartTone: Device is not up\n");
    if (tone >= kNumTones) {
        UT_ErrorLog(UT_MOD_API, "Invalid Tone ID %d\n", static_cast<int>(tone));
        return VAPI_ERR_INVALID_PARAM;
    }
    if (direction > 1) return refuse(VAPI_ERR_INVALID_PARAM, "Invalid Direction \n");
    SApiCall call{"VAPI_StartTone", c, connid, eREQ_CONN, VCORE_StartTone, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SToneGenParams);
    call.fill = [&](SVapiReq *req) {
        const SCountryInfo *row = DMGR_GetCountryDefaults(country);
        if (!row) return refuse(VAPI_ERR_INVALID_PARAM, "Invalid Country Code \n");
        SToneGenParams *t = static_cast<SToneGenParams *>(req->pvUserData);
        *t = row->astTones[tone];
        t->ucDirection = direction;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_StopTone(uint32_t connid, uint16_t value, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_StopTone")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) return refuse(VAPI_ERR_INVALID_CONNID, "VAPI_StopTone: Invalid connection id\n");
    SApiCall call{"VAPI_StopTone", c, connid, eREQ_CONN, VCORE_StopTone, user};
    return conn_call(call, value);
}

extern "C" int VAPI_SetTDMParams(uint32_t devid, const STdmSetupParams *tdm, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_SetTDMParams")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) return refuse(VAPI_ERR_INVALID_DEVID, "Invalid device id\n");
    if (!tdm) return refuse(VAPI_ERR_INVALID_PARAM, "Invalid TDM Parameters \n");
    SApiCall call{"VAPI_SetTDMParams", &dev->stSupvChnl, devid, eREQ_DEVICE, VCORE_SetTDMParams, user};
    call.iNotUp = VAPI_ERR_BOOT_STATE;
    call.pcNotUpLine = "VAPI_SetTDMParams: Device is not up.\n";
    call.uiInputSize = sizeof(STdmSetupParams);
    call.fill = [tdm](SVapiReq *req) {
        STdmSetupParams *t = static_cast<STdmSetupParams *>(req->pvUserData);
        const unsigned n = tdm->ucNumEntries < VCORE_MAX_TDM_BUS ? tdm->ucNumEntries : VCORE_MAX_TDM_BUS;
        memcpy(t, tdm, offsetof(STdmSetupParams, astBus) + n * sizeof(STdmBusParams));
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}
