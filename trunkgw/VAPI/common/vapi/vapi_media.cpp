// The public functions of media options and caller ID, the debug level and
// the boot MAC assignment (vapi_media.h), through the calling pattern.
#include "VAPI/common/vapi/vapi_media.h"

#include <string.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_boot.h"
#include "VAPI/common/vapi/vcore_media.h"

namespace {

constexpr uint32_t kAlertTone = 25;  // a country's tone played before the caller ID

// conn: the connection's channel, or null after the line.
SVapiChnl *connection(const char *name, uint32_t conn) {
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) UT_ErrorLog(UT_MOD_API, "%s: Invalid connection id\n", name);
    return c;
}

// up, for functions whose later checks follow it.
bool up(const char *name, const SVapiChnl *c) {
    if (c->pstDev && c->pstDev->eState == eDEV_UP) return true;
    UT_ErrorLog(UT_MOD_API, "%s: Device is not up\n", name);
    return false;
}

// The codec entry of the connection's device type; null when the type has
// no configuration.
const SCodecEntry *codec_entry(const SVapiChnl *c, uint32_t codec) {
    const SVapiDeviceConfig *cfg = DMGR_GetVAPIDeviceConfig(c->pstDev->ucDevType);
    return cfg && codec < DMGR_NUM_CODECS ? &cfg->astCodec[codec] : nullptr;
}

bool supported(const SVapiChnl *c, uint32_t codec) {
    const SCodecEntry *e = codec_entry(c, codec);
    return e && e->bSupported;
}

// The library's row of a country; null after the line.
const SCountryInfo *country_row(uint32_t country) {
    const SCountryInfo *row = DMGR_GetCountryDefaults(country);
    if (!row) UT_ErrorLog(UT_MOD_API, "Invalid Country Code \n");
    return row;
}

// A request of a connection whose input is a copy of `value`.
template <class T>
int32_t with_value(const char *name, SVapiChnl *c, uint32_t conn, PFNReqHdlr handler, const T &value,
                   SUserRequest *user, bool up_tested) {
    SApiCall call{name, c, conn, eREQ_CONN, handler, user};
    if (up_tested) call.iNotUp = 0;
    call.uiInputSize = sizeof(T);
    call.fill = [&](SVapiReq *req) {
        memcpy(req->pvUserData, &value, sizeof(T));
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

// conn, up, and a request without input.
int32_t without_input(const char *name, uint32_t conn, PFNReqHdlr handler, SUserRequest *user) {
    if (!VAPI_CallEnter(name)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(name, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    SApiCall call{name, c, conn, eREQ_CONN, handler, user};
    return VAPI_CallRun(call);
}

int32_t udp_request(const char *name, SVapiChnl *c, uint32_t conn, const SIpUdpInput &in, SUserRequest *user) {
    return with_value(name, c, conn, VCORE_SetSrcDestConIpUdp, in, user, true);
}

}  // namespace

// ---- caller ID ----

extern "C" int VAPI_StartCallerId(uint32_t conn, const char *text, uint8_t kind, uint32_t country,
                                  SUserRequest *user) {
    constexpr const char *kName = "VAPI_StartCallerId";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    if (!up(kName, c)) return VAPI_ERR_DEVICE_NOT_UP;
    // the message's 8-bit Length holds the text, the header and the type byte
    const size_t len = text ? strlen(text) : 0;
    if (!text || len > (kind ? VAPI_CID_TEXT_MAX_TYPED : VAPI_CID_TEXT_MAX_PLAIN)) {
        UT_ErrorLog(UT_MOD_API, "Invalid Caller Id Message String \n");
        return VAPI_ERR_INVALID_PARAM;
    }
    SApiCall call{kName, c, conn, eREQ_CONN, VCORE_StartCallerId, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SCallerIdGen);
    call.pfnReleaseInput = VCORE_ReleaseCallerIdInput;
    call.fill = [&](SVapiReq *req) {
        const SCountryInfo *row = country_row(country);
        if (!row) return int32_t{VAPI_ERR_INVALID_PARAM};
        SCallerIdGen *g = static_cast<SCallerIdGen *>(req->pvUserData);
        *g = row->stCidGen;
        g->stB5.pstAlertTone = nullptr;
        g->ucKind = kind;
        g->ucLength = static_cast<uint8_t>(len);
        memset(g->acText, 0, sizeof g->acText);
        memcpy(g->acText, text, len);
        if (g->stB5.uiAlertTone) {
            g->stB5.pstAlertTone = static_cast<SToneGenParams *>(UT_calloc(1, sizeof(SToneGenParams)));
            if (!g->stB5.pstAlertTone) {
                UT_ErrorLog(UT_MOD_API, "VAPI_StartCallerId: No memory avilable\n");
                return int32_t{VAPI_ERR_NOMEM};
            }
            *g->stB5.pstAlertTone = row->astTones[kAlertTone];
        }
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_StopCallerId(uint32_t conn, SUserRequest *user) {
    return without_input("VAPI_StopCallerId", conn, VCORE_StopCallerId, user);
}

extern "C" int VAPI_EnableCIDDetection(uint32_t conn, uint32_t country, uint8_t mode, SUserRequest *user) {
    constexpr const char *kName = "VAPI_EnableCIDDetection";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    if (!up(kName, c)) return VAPI_ERR_DEVICE_NOT_UP;
    if (c->pstDev->ucSpuState != eSPU_ENABLED) {
        UT_ErrorLog(UT_MOD_API, "VAPI_EnableCIDDetection: SPU Feature not Enabled\n");
        return VAPI_ERR_SPU_FEATURE_DISABLED;
    }
    SApiCall call{kName, c, conn, eREQ_CONN, VCORE_EnableCIDDetection, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SCallerIdDet);
    call.fill = [&](SVapiReq *req) {
        const SCountryInfo *row = country_row(country);
        if (!row) return int32_t{VAPI_ERR_INVALID_PARAM};
        SCallerIdDet *d = static_cast<SCallerIdDet *>(req->pvUserData);
        *d = row->stCidDet;
        d->ucEnableMode = mode;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

// ---- the connection's UDP endpoints ----

extern "C" int VAPI_SetConnDestIpUdp(uint32_t conn, uint32_t dest_ip, uint16_t dest_port, SUserRequest *user) {
    constexpr const char *kName = "VAPI_SetConnDestIpUdp";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetConnDestIpUdp:Invalid connection id:%d\n", static_cast<int>(conn));
        return VAPI_ERR_INVALID_CONNID;
    }
    if (!up(kName, c)) return VAPI_ERR_DEVICE_NOT_UP;
    SIpUdpInput in{};
    in.uiDestIpAddr = dest_ip;
    in.usDestUdpPort = dest_port;
    in.ucSelector = eUDP_DESTINATION;
    return udp_request(kName, c, conn, in, user);
}

extern "C" int VAPI_SetConnSrcUdp(uint32_t conn, uint16_t src_port, uint32_t unused, SUserRequest *user) {
    (void)unused;
    constexpr const char *kName = "VAPI_SetConnSrcUdp";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    if (!c->pstDev || c->pstDev->eState != eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetSrcUdp: Device not up\n");
        return VAPI_ERR_DEVICE_NOT_UP;
    }
    SIpUdpInput in{};
    in.usSrcUdpPort = src_port;
    in.ucSelector = eUDP_SOURCE;
    return udp_request(kName, c, conn, in, user);
}

// ---- codec, interval, payload type ----

extern "C" int VAPI_SetCodecType(uint32_t conn, uint32_t codec, SUserRequest *user) {
    constexpr const char *kName = "VAPI_SetCodecType";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    if (!up(kName, c)) return VAPI_ERR_DEVICE_NOT_UP;
    if (codec >= DMGR_NUM_CODECS) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetCodecType: Invalid codec vlue\n");
        return VAPI_ERR_INVALID_PARAM;
    }
    if (!supported(c, codec)) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetCodecType: Codec %u not supported on device %u of type %u\n", codec,
                    c->pstDev->uiDevId, c->pstDev->ucDevType);
        return VAPI_ERR_INVALID_PARAM;
    }
    return with_value(kName, c, conn, VCORE_SetCodecType, codec, user, true);
}

extern "C" int VAPI_SetPacketInterval(uint32_t conn, uint8_t interval, SUserRequest *user) {
    constexpr const char *kName = "VAPI_SetPacketInterval";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = DMGR_GetConnection(conn);
    if (!c) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPacketInterval:Invalid connection id %u\n", conn);
        return VAPI_ERR_INVALID_CONNID;
    }
    if (!c->pstDev || c->pstDev->eState != eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPacketInterval: Device %u not up\n", c->pstDev ? c->pstDev->uiDevId : 0u);
        return VAPI_ERR_DEVICE_NOT_UP;
    }
    if (interval != 5 && interval % 10 != 0) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n", conn, interval);
        return VAPI_ERR_INVALID_PARAM;
    }
    if (!DMGR_GetVAPIDeviceConfig(c->pstDev->ucDevType)) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPacketInterval:Device type for this conn. id is invalid \n");
        return VAPI_ERR_INVALID_CONNID;
    }
    // only a VoIP block holds a current codec
    const SVoipParams *p = c->usConnType == eVOIP ? static_cast<const SVoipParams *>(c->pvChnlParams) : nullptr;
    if (!p) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPacketInterval: Conn %u is not a VoIP connection\n", conn);
        return VAPI_ERR_UNSUPP_FEATURE;
    }
    const SCodecEntry *e = codec_entry(c, p->uiCurrentCodec);
    bool fits = e != nullptr;
    if (e && e->ucNumRanges) {
        fits = false;
        for (uint8_t i = 0; i < e->ucNumRanges && i < 2; ++i)
            fits = fits || (e->astRange[i].ucMin <= interval && interval <= e->astRange[i].ucMax);
    }
    if (!fits) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n", conn, interval);
        return VAPI_ERR_INVALID_PARAM;
    }
    return with_value(kName, c, conn, VCORE_SetPacketInterval, interval, user, true);
}

extern "C" int VAPI_SetPayloadType(uint32_t conn, uint32_t codec, uint8_t payload_type, uint32_t direction,
                                   SUserRequest *user) {
    constexpr const char *kName = "VAPI_SetPayloadType";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    if (!up(kName, c)) return VAPI_ERR_DEVICE_NOT_UP;
    if (codec >= DMGR_NUM_CODECS) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPayloadType: Invalid Codec type,Codec = %d\n", static_cast<int>(codec));
        return VAPI_ERR_INVALID_PARAM;
    }
    if (direction >= 3) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPayloadType: Invalid Dir,eDir = %d\n", static_cast<int>(direction));
        return VAPI_ERR_INVALID_PARAM;
    }
    if (!supported(c, codec)) {
        UT_ErrorLog(UT_MOD_API, "VAPI_SetPayloadType: Codec %u not supported on device %u of type %u\n", codec,
                    c->pstDev->uiDevId, c->pstDev->ucDevType);
        return VAPI_ERR_INVALID_PARAM;
    }
    SPayloadTypeInput in{codec, codec_entry(c, codec)->usCoding, payload_type, static_cast<uint8_t>(direction)};
    return with_value(kName, c, conn, VCORE_SetPayloadType, in, user, true);
}

// ---- echo canceller, named events, SSRC ----

extern "C" int VAPI_EchoCancellorReset(uint32_t conn, SUserRequest *user) {
    return without_input("VAPI_EchoCancellorReset", conn, VCORE_EchoCancellorReset, user);
}

extern "C" int VAPI_SendNteEvent(uint32_t conn, uint32_t first_word, uint16_t ext_word, uint16_t ext_value,
                                 uint32_t second_word, uint16_t final_value, SUserRequest *user) {
    constexpr const char *kName = "VAPI_SendNteEvent";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    const SNteInput in{first_word, ext_word, ext_value, second_word, final_value};
    return with_value(kName, c, conn, VCORE_SendNte, in, user, false);
}

extern "C" int VAPI_SetRtpSsrcHeader(uint32_t conn, uint32_t ssrc, SUserRequest *user) {
    constexpr const char *kName = "VAPI_SetRtpSsrcHeader";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *c = connection(kName, conn);
    if (!c) return VAPI_ERR_INVALID_CONNID;
    return with_value(kName, c, conn, VCORE_SetRtpSsrcHeader, ssrc, user, false);
}

// ---- the library ----

extern "C" int VAPI_SetDebugLevel(uint32_t preset, uint32_t level) {
    if (!VAPI_CallEnter("VAPI_SetDebugLevel")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    // a value beyond 8 bits is no preset or level: never cut to one
    if (preset <= 0xFF && level <= 0xFF) UT_SetDebugLevel(static_cast<uint8_t>(preset), static_cast<uint8_t>(level));
    return SUCCESS;
}

extern "C" int VAPI_AssignBootMAC(uint32_t devid, SUserRequest *user) {
    constexpr const char *kName = "VAPI_AssignBootMAC";
    if (!VAPI_CallEnter(kName)) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) {
        UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
        return VAPI_ERR_INVALID_DEVID;
    }
    if (dev->uiItfType != VCORE_ITF_DSPE) {
        UT_ErrorLog(UT_MOD_API, "VAPI_AssignMAC: Interface in not DSPE\n");
        return VAPI_ERR_INVALID_ITF_TYPE;
    }
    if (dev->eState == eDEV_CLOSING) {
        UT_ErrorLog(UT_MOD_API, "VAPI_AssignMAC: Device is not up\n");
        return VAPI_ERR_DEVICE_NOT_UP;
    }
    if (dev->eState == eDEV_MAC_ASSIGNED) {
        UT_ErrorLog(UT_MOD_API, "VAPI_AssignMAC: MAAS already done \n");
        return VAPI_ERR_MAAS_STATE;
    }
    if (dev->eState == eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "VAPI_AssignMAC: Device already booted\n");
        return VAPI_ERR_BOOT_STATE;
    }
    SApiCall call{kName, &dev->stSupvChnl, devid, eREQ_DEVICE, VCORE_AssignBootMAC, user};
    call.iNotUp = 0;
    return VAPI_CallRun(call);
}
