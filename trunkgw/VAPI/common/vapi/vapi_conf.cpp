// The conference API: conferences, their participants, hold and mute.
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_conf.h"
#include "VAPI/common/vapi/vcore_conn.h"

namespace {

template <typename T>
T *input_of(SVapiReq *req) {
    return static_cast<T *>(req->pvUserData);
}

// A participant of a conference, or null after its line.
SVapiChnl *participant(uint32_t id, const char *missing_line) {
    SVapiChnl *chnl = DMGR_GetConnection(id);
    if (!chnl) {
        UT_ErrorLog(UT_MOD_API, "%s", missing_line);
        return nullptr;
    }
    if (chnl->uiChnlKind >= eCHNL_KIND_CONN) {
        UT_ErrorLog(UT_MOD_API, "Invalid participant id: Not a Participant\n");
        return nullptr;
    }
    return chnl;
}

uint16_t conf_no_of(const SVapiChnl *part) { return part->pstConf ? part->pstConf->usConfNo : 0; }

}  // namespace

extern "C" int VAPI_CreateConference(uint32_t devid, uint32_t confid, const uint32_t *params, uint32_t dts_flag,
                                     const SDtsParams *dts, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_CreateConference")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (!params) {
        UT_ErrorLog(UT_MOD_API, "Conference parameters not provided\n");
        return VAPI_ERR_INVALID_PARAM;
    }
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) {
        UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
        return VAPI_ERR_INVALID_DEVID;
    }
    if (dev->eState != eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "VAPI_CreateConference: Device is not up.\n");
        return VAPI_ERR_BOOT_STATE;
    }
    if (DMGR_GetConfById(confid)) {
        UT_ErrorLog(UT_MOD_API, "Conference already exists.\n");
        return VAPI_ERR_INVALID_CONFID;
    }
    SApiCall call{"VAPI_CreateConference", &dev->stSupvChnl, confid, eREQ_CONF, VCORE_CreateConference, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SVapiConf);
    call.pfnReleaseInput = VCORE_ReleaseConfTemplate;
    call.fill = [&](SVapiReq *req) -> int32_t {
        SVapiConf *t = input_of<SVapiConf>(req);
        t->uiConfId = confid;
        t->uiDtsFlag = dts_flag;
        if (!(t->puiConfParams = static_cast<uint32_t *>(UT_calloc(2, sizeof(uint32_t))))) return VAPI_ERR_NOMEM;
        memcpy(t->puiConfParams, params, 2 * sizeof(uint32_t));
        if (dts_flag && dts) {
            if (!(t->pstDtsParams = static_cast<SDtsParams *>(UT_calloc(1, sizeof(SDtsParams))))) return VAPI_ERR_NOMEM;
            *t->pstDtsParams = *dts;
        }
        return SUCCESS;
    };
    return VAPI_CallRun(call);
}

extern "C" int APPITF_CreateParticipant(uint32_t confid, uint32_t partid, uint16_t timeslot, uint8_t law,
                                        const uint8_t *ip_side, SUserRequest *user, PFNEventCallback callback) {
    if (!VAPI_CallEnter("APPITF_CreateParticipant")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (DMGR_GetConnection(partid)) {
        UT_ErrorLog(UT_MOD_API, "Connection %u already exists\n", partid);
        return VAPI_ERR_INVALID_CONNID;
    }
    SVapiConf *conf = DMGR_GetConfById(confid);
    if (!conf) {
        UT_ErrorLog(UT_MOD_API, "Invalid Conference id :%d\n", static_cast<int>(confid));
        return VAPI_ERR_INVALID_CONFID;
    }
    SVapiDev *dev = conf->pstDev;
    if (dev->eState != eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "APPITF_CreateParticipant: Device is not up\n");
        return VAPI_ERR_DEVICE_NOT_UP;
    }
    if (law > 1) {
        UT_ErrorLog(UT_MOD_API, "APPITF_CreateParticipant: Invalid ucAU_Law. \n");
        return VAPI_ERR_INVALID_PARAM;
    }
    const SVoipParams *defaults = static_cast<const SVoipParams *>(DMGR_GetChnlDefaults(eVOIP));
    if (!defaults) {
        UT_ErrorLog(UT_MOD_API, "No defaults are avilable\n");
        return VAPI_ERR_UNDEFINED;
    }
    const bool tdm_side = ip_side == nullptr;
    SApiCall call{"APPITF_CreateParticipant", &dev->stSupvChnl, partid, eREQ_CONN, VCORE_CreateParticipant, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SVapiChnl);
    call.pfnReleaseInput = VCORE_ReleaseConnTemplate;
    call.fill = [&](SVapiReq *req) -> int32_t {
        SVapiChnl *t = input_of<SVapiChnl>(req);
        t->uiConnId = partid;
        t->pstDev = dev;
        t->pfnEventCallback = callback;
        t->usConnType = eVOIP;
        t->usTimeSlot = timeslot;
        t->uiChnlKind = tdm_side ? ePART_TDM_SIDE : ePART_IP_SIDE;
        t->pstConf = conf;
        SVoipParams *p = static_cast<SVoipParams *>(UT_calloc(1, sizeof(SVoipParams)));
        if (!p) return VAPI_ERR_NOMEM;
        *p = *defaults;
        if (tdm_side) {
            p->stVceOpt.ucW1Bit0 = law;
            p->stVopena.uVoiceOperation = 10;
        }
        t->pvChnlParams = p;
        return SUCCESS;
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_CreateTdmSideParticipant(uint32_t confid, uint32_t partid, uint16_t timeslot, uint8_t law,
                                             SUserRequest *user, PFNEventCallback callback) {
    return APPITF_CreateParticipant(confid, partid, timeslot, law, nullptr, user, callback);
}

extern "C" int VAPI_CreateIpSideParticipant(uint32_t confid, uint32_t partid, SUserRequest *user,
                                            PFNEventCallback callback) {
    static const uint8_t kIpSide = 1;
    return APPITF_CreateParticipant(confid, partid, 0, 0, &kIpSide, user, callback);
}

extern "C" int VAPI_DestroyConference(uint32_t confid, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_DestroyConference")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiConf *conf = DMGR_GetConfById(confid);
    if (!conf) {
        UT_ErrorLog(UT_MOD_API, "Invalid conference id\n");
        return VAPI_ERR_INVALID_CONNID;
    }
    SApiCall call{"VAPI_DestroyConference", &conf->pstDev->stSupvChnl, confid, eREQ_CONF, VCORE_DestroyConference,
                  user};
    call.pcNotUpLine = "VAPI_DestroyConference: Device is not up\n";
    call.uiInputSize = sizeof(SConfTeardownInput);
    call.fill = [&](SVapiReq *req) -> int32_t {
        input_of<SConfTeardownInput>(req)->uiConfId = confid;
        return SUCCESS;
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_PutParticipantOnHold(uint32_t partid, uint32_t hold_state, uint32_t src_partid,
                                         SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_PutParticipantOnHold")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *chnl = DMGR_GetConnection(partid);
    if (!chnl) {
        UT_ErrorLog(UT_MOD_API, "VAPI_PutParticipantOnHold: Invalid connection id\n");
        return VAPI_ERR_INVALID_CONNID;
    }
    if (hold_state > 2) {
        UT_ErrorLog(UT_MOD_API, "VAPI_PutParticipantOnHold:Invalid Hold State\n");
        return VAPI_ERR_INVALID_PARAM;
    }
    const SVapiChnl *src = nullptr;
    if (hold_state == 2) {
        if (!(src = DMGR_GetConnection(src_partid))) {
            UT_ErrorLog(UT_MOD_API, "Invalid source participant id\n");
            return VAPI_ERR_INVALID_CONNID;
        }
        if (src->uiChnlKind >= eCHNL_KIND_CONN || src == chnl || !chnl->pstConf) {
            UT_ErrorLog(UT_MOD_API, "VAPI_PutParticipantOnHold:Invalid source participant id\n");
            if (src == chnl)
                UT_ErrorLog(UT_MOD_API, "VAPI_PutParticipantOnHold:ParticipantId to be hold is same as Src Part id \n");
            return VAPI_ERR_INVALID_CONNID;
        }
    }
    if (chnl->uiChnlKind >= eCHNL_KIND_CONN) {
        UT_ErrorLog(UT_MOD_API, "Invalid participant id: Not a Participant\n");
        return VAPI_ERR_INVALID_CONNID;
    }
    SApiCall call{"VAPI_PutParticipantOnHold", &chnl->pstDev->stSupvChnl, partid, eREQ_CONN,
                  VCORE_PutParticipantOnHold, user};
    call.uiInputSize = sizeof(SHoldInput);
    call.fill = [&](SVapiReq *req) -> int32_t {
        SHoldInput *in = input_of<SHoldInput>(req);
        in->uiHoldState = hold_state;
        in->usPartChnl = chnl->usDSPChannelId;
        in->usConfNo = conf_no_of(chnl);
        in->uiSrcPartChnl = src ? src->usDSPChannelId : 0;
        return SUCCESS;
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_MuteParticipant(uint32_t partid, uint16_t mute, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_MuteParticipant")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiChnl *chnl = participant(partid, "VAPI_MuteParticipant: Invalid connection id\n");
    if (!chnl) return VAPI_ERR_INVALID_CONNID;
    SApiCall call{"VAPI_MuteParticipant", &chnl->pstDev->stSupvChnl, partid, eREQ_CONN, VCORE_MutePartId, user};
    call.uiInputSize = sizeof(SMuteInput);
    call.fill = [&](SVapiReq *req) -> int32_t {
        SMuteInput *in = input_of<SMuteInput>(req);
        in->usPartChnl = chnl->usDSPChannelId;
        in->usConfNo = conf_no_of(chnl);
        in->usMute = mute;
        return SUCCESS;
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_DestroyParticipant(uint32_t partid, SUserRequest *user) {
    return VAPI_DestroyConnection(partid, user);
}

extern "C" int VAPI_EnableParticipant(uint32_t partid, SUserRequest *user) {
    return VAPI_EnableConnection(partid, user);
}

extern "C" int VAPI_DisableParticipant(uint32_t partid, SUserRequest *user) {
    return VAPI_DisableConnection(partid, user);
}
