// The Ethernet, IP and T.38 API of the gateway core (vapi.h): the
// device's and a connection's headers, the device's address, the T.38
// options and the switch-over.
#include <string.h>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vcore_features.h"

namespace {

int32_t refuse(int32_t code, const char *line) {
    UT_ErrorLog(UT_MOD_API, "%s", line);
    return code;
}

// Options the fax builders would refuse only after the VoIP channel was
// gone: checked here unless the connection's own are kept.
bool t38_options_ok(const ST38Options *o) {
    return o->bUseExistingOpts || VCORE_FaxOptionsValid(&o->stFaxOpts, o->ucFaxTxLevel);
}

template <typename T>
void copy_fill(SApiCall &call, const T *value) {
    call.uiInputSize = sizeof(T);
    call.fill = [value](SVapiReq *req) {
        memcpy(req->pvUserData, value, sizeof(T));
        return int32_t{SUCCESS};
    };
}

// The options' copy, once the device is known to be up.
void t38_fill(SApiCall &call, const ST38Options *options) {
    call.uiInputSize = sizeof(ST38Options);
    call.fill = [options, name = call.pcName](SVapiReq *req) {
        if (!t38_options_ok(options)) {
            UT_ErrorLog(UT_MOD_API, "%s: Invalid fax options or level\n", name);
            return int32_t{VAPI_ERR_INVALID_PARAM};
        }
        memcpy(req->pvUserData, options, sizeof *options);
        return int32_t{SUCCESS};
    };
}

}  // namespace

extern "C" int VAPI_SetEthMac(uint32_t id, uint8_t level, const uint8_t *src_mac, const uint8_t *dst_mac,
                              SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_SetEthMac")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (!src_mac || !dst_mac)
        return refuse(VAPI_ERR_NULL_POINTER_PASSED, "VAPI_SetEthMac: Invalid Src Mac Addr or Dest Mac Addr\n");
    SVapiChnl *chnl = nullptr;
    if (level == eREQ_DEVICE) {
        SVapiDev *dev = DMGR_GetDevice(id);
        if (!dev) return refuse(VAPI_ERR_INVALID_DEVID, "Invalid device id\n");
        chnl = &dev->stSupvChnl;
    } else if (level == eREQ_CONN) {
        if (!(chnl = DMGR_GetConnection(id))) {
            UT_ErrorLog(UT_MOD_API, "Invalid Conn id %u\n", id);
            return VAPI_ERR_INVALID_CONNID;
        }
    } else {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetEthMac: Invalid level %u\n", level);
        return VAPI_ERR_INVALID_PARAM;
    }
    SEthMacInput in;
    memcpy(in.aucSrcMac, src_mac, sizeof in.aucSrcMac);
    memcpy(in.aucDestMac, dst_mac, sizeof in.aucDestMac);
    SApiCall call{"VAPI_SetEthMac", chnl, id, level, VCORE_SetEthMac, user};
    call.pcNotUpLine = "VAPI_SetEthMac: Device is not up\n";
    copy_fill(call, &in);
    return VAPI_CallRun(call);
}

extern "C" int VAPI_SetDeviceIPAddr(uint32_t devid, const SIPAddrInfo *info, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_SetDeviceIPAddr")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (!info)
        return refuse(VAPI_ERR_NULL_POINTER_PASSED, "VAPI_SetDeviceIPAddr: Invalid Pointer passed as Ip addr info\n");
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) return refuse(VAPI_ERR_INVALID_DEVID, "Invalid device id\n");
    if (dev->eState != eDEV_UP) return refuse(VAPI_ERR_DEVICE_NOT_UP, "VAPI_SetDeviceIPAddr: Device is not up\n");
    const bool list = info->bIsMultipleMode == eIP_ADDR_LIST;
    if (!list && info->bIsMultipleMode != eIP_ADDR_SINGLE)
        return refuse(VAPI_ERR_INVALID_PARAM, "VAPI_SetDeviceIPAddr: Invalid address mode\n");
    if (list && (info->ucNumOfSrcIpAddr == 0 || info->ucNumOfSrcIpAddr > VCORE_MAX_IP_ADDRS)) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetDeviceIPAddr: Invalid address count %u\n", info->ucNumOfSrcIpAddr);
        return VAPI_ERR_INVALID_PARAM;
    }
    if ((list && dev->uiAddrMode == 2) || (!list && dev->uiAddrMode == 1))
        return refuse(VAPI_ERR_INVALID_PARAM, "VAPI_SetDeviceIPAddr:Invalid switching bw Single/Multiple mode\n");
    const unsigned count = list ? info->ucNumOfSrcIpAddr : 1;
    for (unsigned i = 0; i < count; ++i) {
        if (info->auiDevIPAddress[i] == 0) {
            UT_ErrorLog(UT_MOD_API, "VAPI_SetDeviceIPAddr:Invalid SrcIpAddr at index %d\n", static_cast<int>(i));
            return VAPI_ERR_INVALID_PARAM;
        }
    }
    SApiCall call{"VAPI_SetDeviceIPAddr", &dev->stSupvChnl, devid, eREQ_DEVICE, VCORE_SetDeviceIPAddr, user};
    call.iNotUp = 0;
    copy_fill(call, info);
    return VAPI_CallRun(call);
}

extern "C" int VAPI_SetConnIpParams(uint32_t connid, const SIpParams *params, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_SetConnIpParams")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetConnIpParams:Invalid connection id:%d\n", static_cast<int>(connid));
        return VAPI_ERR_INVALID_CONNID;
    }
    if (!c->pstDev || c->pstDev->eState != eDEV_UP)
        return refuse(VAPI_ERR_DEVICE_NOT_UP, "VAPI_SetConnIpParams: Device not up\n");
    if (!params) return refuse(VAPI_ERR_INVALID_PARAM, "VAPI_SetConnIpParams: Invalid IP params passed\n");
    SIpHdrOverride ovr{};
    ovr.uiDestIpAddr = params->uiDestIpAddr;
    ovr.usDestUdpPort = params->usDestUdpPort;
    ovr.usSrcUdpPort = params->usSrcUdpPort;
    ovr.uiSrcIpAddr = params->uiSrcIpAddr;
    SApiCall call{"VAPI_SetConnIpParams", c, connid, eREQ_CONN, VCORE_SetConnIPParams, user};
    call.iNotUp = 0;
    copy_fill(call, &ovr);
    return VAPI_CallRun(call);
}

extern "C" int VAPI_ConfigureT38Options(uint32_t connid, const ST38Options *options, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_ConfigureT38Options")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) return refuse(VAPI_ERR_INVALID_CONNID, "VAPI_ConfigureT38Options: Invalid connection id\n");
    if (!options) return refuse(VAPI_ERR_NULL_POINTER_PASSED, "Invalid parameter\n");
    SApiCall call{"VAPI_ConfigureT38Options", c, connid, eREQ_CONN, VCORE_SetT38Options, user};
    t38_fill(call, options);
    return VAPI_CallRun(call);
}

extern "C" int VAPI_SwitchToT38(uint32_t connid, const ST38Options *options, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_SwitchToT38")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(connid);
    if (!c) {
        UT_ErrorLog(UT_MOD_API, "Connection %u does not exist\n", connid);
        return VAPI_ERR_INVALID_CONNID;
    }
    SApiCall call{"VAPI_SwitchToT38", c, connid, eREQ_CONN, VCORE_SwitchToT38, user};
    if (options) t38_fill(call, options);
    return VAPI_CallRun(call);
}
