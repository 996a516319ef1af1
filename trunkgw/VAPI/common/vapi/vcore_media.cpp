// The media-option and caller-ID machines (vcore_media.h).  Every refusal
// and failed check ends its request through VCORE_DoReqCompletion.
#include "VAPI/common/vapi/vcore_media.h"

#include <stdlib.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;
using vl::sent;
using vl::voip_of;

namespace {

// The pattern's entry: null channel, empty queue, the state advanced.
SVapiReq *begin(SVapiChnl *chnl, const char *name) {
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "Entered %s\n", name);
    SVapiReq *req = vl::enter(chnl);
    if (!req) {
        UT_ErrorLog(UT_MOD_VCORE, "%s: Request list is empty\n", name);
        return nullptr;
    }
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "%s: state %u\n", name, req->usReqState);
    return req;
}

int32_t finish(SVapiChnl *chnl, SVapiReq *req, int32_t status, const char *name) {
    req->pvOutData = nullptr;
    req->uiOutLen = 0;
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "%s: request %u completed, status %d\n", name, req->uiReqId, status);
    return vl::end(chnl, req, status);
}

// The answer of a channel command of this function.
int answer(const SGtlMsg *msg, const SVapiChnl *chnl, uint16_t fcode) {
    return VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, fcode);
}

// A single-exchange machine: state 1 sends, state 2 checks fcode's answer.
template <class Send>
int32_t one_exchange(SVapiChnl *chnl, SGtlMsg *msg, const char *name, uint16_t fcode, Send send) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, name);
    if (!req) return VAPI_ERR_UNDEFINED;
    if (req->usReqState == 1) {
        const int rc = send(req);
        return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, name);
    }
    return finish(chnl, req, answer(msg, chnl, fcode), name);
}

// The stream-off flag of the Ethernet-header and interval machines.
uint32_t *new_flag(SVapiReq *req) {
    uint32_t *f = static_cast<uint32_t *>(UT_calloc(1, sizeof *f));
    req->pvCurrData = f;
    return f;
}

bool stream_on(const SVoipParams *p) { return p->stVopena.uVoiceOperation != 0; }

int stream(SVapiChnl *chnl, SVoipParams *p, uint32_t on) {
    p->stVopena.uVoiceOperation = on;
    return VCORE_VoipVopena(chnl, &p->stVopena, nullptr);
}

constexpr const char *kStartCid = "VCORE_StartCallerId";
constexpr const char *kInterval = "VAPI_SetPacketInterval";
constexpr const char *kCodec = "VCORE_SetCodecType";
constexpr const char *kUdp = "VCORE_SetSrcDestConIpUdp";
constexpr const char *kPayload = "VCORE_SetPayloadType";
constexpr const char *kDetect = "VCORE_EnableCIDDetection";

int32_t codec_end(SVapiChnl *chnl, SVapiReq *req, int32_t status) {
    SVoipParams *p = voip_of(chnl);
    const SCodecChange *cc = static_cast<const SCodecChange *>(req->pvCurrData);
    if (p && cc) {
        if (cc->bApplied && status == SUCCESS)
            p->uiCurrentCodec = *static_cast<const uint32_t *>(req->pvUserData);
        else
            p->stVopena.uRtpHeaderPT = cc->uiSavedPT;
        if (cc->iSavedError != SUCCESS) status = cc->iSavedError;
    }
    return finish(chnl, req, status, kCodec);
}

}  // namespace

// ---- caller ID ----

extern "C" void VCORE_ReleaseCallerIdInput(void *input) {
    SCallerIdGen *g = static_cast<SCallerIdGen *>(input);
    if (!g) return;
    free(g->stB5.pstAlertTone);
    free(g);
}

extern "C" bool VCORE_AwaitsCallerIdEnd(SVapiChnl *chnl) {
    if (!chnl || !chnl->pstSemReqList) return false;
    UT_SemWait(chnl->pstSemReqList, UT_WAIT_FOREVER);
    const SVapiReq *req = chnl->pstReqList ? reinterpret_cast<const SVapiReq *>(chnl->pstReqList->head) : nullptr;
    const bool waits = req && req->pfnReqHdlr == VCORE_StartCallerId && req->usReqState == 3;
    UT_SemPost(chnl->pstSemReqList);
    return waits;
}

extern "C" int32_t VCORE_StartCallerId(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, kStartCid);
    if (!req) return VAPI_ERR_UNDEFINED;
    const SCallerIdGen *g = static_cast<const SCallerIdGen *>(req->pvUserData);
    if (!g) return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kStartCid);
    const uint16_t message = g->ucKind ? FC_CND_ONOFF_TYPED : FC_CND_ONOFF;
    switch (req->usReqState) {
    case 1: {
        const int rc = VCORE_CNDSetp(chnl, g);
        return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kStartCid);
    }
    case 2: {
        int rc = answer(msg, chnl, FC_CND_SETUP);
        if (rc == SUCCESS) rc = VCORE_CNDOnOffGen(chnl, g);
        return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kStartCid);
    }
    case 3: {
        const int rc = answer(msg, chnl, message);
        if (rc != SUCCESS) return finish(chnl, req, rc, kStartCid);
        // the end report is an indication: no Index, no answer to arm for
        VCORE_StartRespTimer(chnl);
        return SUCCESS;
    }
    default:
        VCORE_StopRespTimer(chnl);
        return finish(chnl, req,
                      VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_IND, FC_IND_CID_CMPLT),
                      kStartCid);
    }
}

extern "C" int32_t VCORE_StopCallerId(SVapiChnl *chnl, SGtlMsg *msg) {
    return one_exchange(chnl, msg, "VCORE_StopCallerId", FC_CND_STOP, [&](SVapiReq *) { return VCORE_CNDStop(chnl); });
}

extern "C" int32_t VCORE_EnableCIDDetection(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, kDetect);
    if (!req) return VAPI_ERR_UNDEFINED;
    SCallerIdDet *d = static_cast<SCallerIdDet *>(req->pvUserData);
    if (!d) return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kDetect);
    int rc = SUCCESS;
    switch (req->usReqState) {
    case 1:
        if (d->ucEnableMode > 1) d->ucEnableMode = 2;  // off, then on again
        rc = VCORE_CNDDETCtrlSend(chnl, d->ucEnableMode == 1);
        break;
    case 2:
        rc = answer(msg, chnl, CNDDET_CTRL);
        if (rc == SUCCESS) rc = d->ucEnableMode == 2 ? VCORE_CNDDETCtrlSend(chnl, 1) : VCORE_CIDDetectionSetp(chnl, d);
        break;
    case 3:
        if (d->ucEnableMode != 2) return finish(chnl, req, answer(msg, chnl, FC_CID_DETECT_SETUP), kDetect);
        rc = answer(msg, chnl, CNDDET_CTRL);
        if (rc == SUCCESS) rc = VCORE_CIDDetectionSetp(chnl, d);
        break;
    default:
        return finish(chnl, req, answer(msg, chnl, FC_CID_DETECT_SETUP), kDetect);
    }
    return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kDetect);
}

// ---- the connection's UDP endpoints ----

extern "C" int32_t VCORE_SetSrcDestConIpUdp(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, kUdp);
    if (!req) return VAPI_ERR_UNDEFINED;
    const bool supvsr = chnl->usDSPChannelId == VCORE_SUPVSR_CHANNEL;
    if (!supvsr && chnl->usConnType != eVOIP && chnl->usConnType != eFOIP)
        return finish(chnl, req, VAPI_ERR_UNSUPP_FEATURE, kUdp);
    const SIpUdpInput *in = static_cast<const SIpUdpInput *>(req->pvUserData);
    if (!in) return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kUdp);
    const SVapiDev *dev = chnl->pstDev;
    if (req->usReqState != 1) {
        const int rc = supvsr ? VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP,
                                                  FC_SUPVSR_IP_HDR)
                              : answer(msg, chnl, SET_IP_HDR_CHANNEL);
        if (rc == SUCCESS && !supvsr) chnl->bIPHdrSet = 1;
        return finish(chnl, req, rc, kUdp);
    }
    if (dev->uiIpMode != 1) {
        UT_ErrorLog(UT_MOD_API, "VCORE_SetSrcDestConIpUdp:Send IP_SERVICE_CONFIG or call VAPI_SetDeviceIpAddr first\n");
        return finish(chnl, req, VAPI_ERR_INVALID_OPERATION, kUdp);
    }
    if (in->ucSelector == eUDP_DESTINATION) {
        chnl->uiDestIpAddr = in->uiDestIpAddr;
        chnl->usDestUdpPort = in->usDestUdpPort;
    } else {
        chnl->usSrcUdpPort = in->usSrcUdpPort;
    }
    if (dev->uiDevIpAddr == 0) {
        UT_ErrorLog(UT_MOD_API, "VCORE_SetSrcDestConIpUdp:Call VAPI_SetDeviceIPAddr first\n");
        return finish(chnl, req, VAPI_ERR_DEVICE_IP_NOT_SET, kUdp);
    }
    if (chnl->uiDestIpAddr == 0 || chnl->usDestUdpPort == 0) {
        UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "VCORE_SetSrcDestConIpUdp:Incomplete info - Dest IP/UDP missing\n");
        return finish(chnl, req, VAPI_ERR_DEST_IP_UDP_MISSING, kUdp);
    }
    if (chnl->usSrcUdpPort == 0) {
        UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "VCORE_SetSrcDestConIpUdp:Incomplete info - Src UDP missing\n");
        return finish(chnl, req, VAPI_ERR_SRC_UDP_MISSING, kUdp);
    }
    const int rc = VCORE_SetIpHdrChnl(chnl, nullptr);
    return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kUdp);
}

// ---- codec, interval, payload type ----

extern "C" int32_t VCORE_SetCodecType(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, kCodec);
    if (!req) return VAPI_ERR_UNDEFINED;
    SVoipParams *p = voip_of(chnl);
    const uint32_t *codec = static_cast<const uint32_t *>(req->pvUserData);
    switch (req->usReqState) {
    case 1: {
        if (!p) return finish(chnl, req, VAPI_ERR_UNSUPP_FEATURE, kCodec);
        if (chnl->uiChnlKind == 0) return finish(chnl, req, VAPI_ERR_INVALID_OPERATION, kCodec);
        if (!codec || *codec >= DMGR_NUM_CODECS) return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kCodec);
        // a codec without a payload type of its own could never be streamed
        const uint32_t pt = p->auiPayloadType[*codec];
        if (pt >= 128) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_SetCodecType: no payload type for codec %u\n", *codec);
            return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kCodec);
        }
        SCodecChange *cc = static_cast<SCodecChange *>(UT_calloc(1, sizeof *cc));
        if (!cc) return finish(chnl, req, VAPI_ERR_NOMEM, kCodec);
        req->pvCurrData = cc;
        cc->uiSavedPT = p->stVopena.uRtpHeaderPT;
        p->stVopena.uRtpHeaderPT = pt;
        if (!stream_on(p)) {
            cc->bApplied = 1;
            return codec_end(chnl, req, SUCCESS);
        }
        const int rc = stream(chnl, p, 0);
        return rc == SUCCESS ? SUCCESS : codec_end(chnl, req, rc);
    }
    case 2: {
        int rc = answer(msg, chnl, VOPENA);
        if (rc == SUCCESS) rc = stream(chnl, p, 1);
        return rc == SUCCESS ? SUCCESS : codec_end(chnl, req, rc);
    }
    case 3: {
        SCodecChange *cc = static_cast<SCodecChange *>(req->pvCurrData);
        const int rc = answer(msg, chnl, VOPENA);
        if (rc == SUCCESS) {
            cc->bApplied = 1;
            return codec_end(chnl, req, SUCCESS);
        }
        // back on with the payload type it had
        cc->iSavedError = rc;
        p->stVopena.uRtpHeaderPT = cc->uiSavedPT;
        const int again = VCORE_VoipVopena(chnl, &p->stVopena, nullptr);
        return again == SUCCESS ? SUCCESS : codec_end(chnl, req, again);
    }
    default:
        return codec_end(chnl, req, answer(msg, chnl, VOPENA));
    }
}

extern "C" int32_t VCORE_SetPacketInterval(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, kInterval);
    if (!req) return VAPI_ERR_UNDEFINED;
    SVoipParams *p = voip_of(chnl);
    const uint8_t *interval = static_cast<const uint8_t *>(req->pvUserData);
    const uint32_t *off = static_cast<const uint32_t *>(req->pvCurrData);
    switch (req->usReqState) {
    case 1: {
        if (!interval) return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kInterval);
        if (!p) return finish(chnl, req, VAPI_ERR_UNSUPP_FEATURE, kInterval);
        // a refused interval must not stay in the options the next VCEOPT sends
        if (*interval < VCORE_PKT_INTERVAL_MIN || *interval > VCORE_PKT_INTERVAL_MAX) {
            UT_ErrorLog(UT_MOD_VCORE, "VAPI_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n", chnl->uiConnId,
                        *interval);
            return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kInterval);
        }
        uint32_t *flag = new_flag(req);
        if (!flag) return finish(chnl, req, VAPI_ERR_NOMEM, kInterval);
        if (stream_on(p) && !p->stVceOpt.ucW1Bit3) {
            *flag = 1;
            const int rc = stream(chnl, p, 0);
            return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kInterval);
        }
        vl::set_state(chnl, req, 2);
        msg = nullptr;
        [[fallthrough]];
    }
    case 2: {
        if (msg) {
            const int rc = answer(msg, chnl, VOPENA);
            if (rc != SUCCESS) return finish(chnl, req, rc, kInterval);
        }
        p->stVceOpt.ucW1Bits15_8 = *interval;
        const int rc = VCORE_VoipVceopt(chnl, &p->stVceOpt, nullptr);
        return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kInterval);
    }
    case 3: {
        int rc = answer(msg, chnl, VCEOPT);
        if (rc != SUCCESS || !*off || stream_on(p)) return finish(chnl, req, rc, kInterval);
        rc = stream(chnl, p, 1);
        return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kInterval);
    }
    default:
        return finish(chnl, req, answer(msg, chnl, VOPENA), kInterval);
    }
}

extern "C" int32_t VCORE_SetPayloadType(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = begin(chnl, kPayload);
    if (!req) return VAPI_ERR_UNDEFINED;
    const SPayloadTypeInput *in = static_cast<const SPayloadTypeInput *>(req->pvUserData);
    if (!in) return finish(chnl, req, VAPI_ERR_INVALID_PARAM, kPayload);
    const uint8_t dir = in->ucDirection;
    int rc;
    switch (req->usReqState) {
    case 1:
        rc = VCORE_PlTypSet(chnl, in->usCoding, in->ucPayloadType, dir == 1 ? 1 : 0);
        return rc == SUCCESS ? SUCCESS : finish(chnl, req, rc, kPayload);
    case 2:
        rc = answer(msg, chnl, dir == 1 ? FC_PLTYP_SET_ALT : FC_PLTYP_SET);
        if (rc == SUCCESS && dir == 2) {
            rc = VCORE_PlTypSet(chnl, in->usCoding, in->ucPayloadType, 1);
            if (rc == SUCCESS) return SUCCESS;
        }
        break;
    default:
        rc = answer(msg, chnl, FC_PLTYP_SET_ALT);
        break;
    }
    SVoipParams *p = voip_of(chnl);
    if (rc == SUCCESS && p && dir != 1 && in->uiCodec < DMGR_NUM_CODECS)
        p->auiPayloadType[in->uiCodec] = in->ucPayloadType;
    return finish(chnl, req, rc, kPayload);
}

// ---- echo canceller, named events, SSRC ----

extern "C" int32_t VCORE_EchoCancellorReset(SVapiChnl *chnl, SGtlMsg *msg) {
    return one_exchange(chnl, msg, "VCORE_EchoCancellorReset", ECHOCAN, [&](SVapiReq *) {
        SVoipParams *p = voip_of(chnl);
        return p ? VCORE_VoipEchoCancel(chnl, &p->stEchoCan, nullptr) : int{VAPI_ERR_UNSUPP_FEATURE};
    });
}

extern "C" int32_t VCORE_SendNte(SVapiChnl *chnl, SGtlMsg *msg) {
    return one_exchange(chnl, msg, "VCORE_SendNte", FC_NTE, [&](SVapiReq *req) {
        const SNteInput *in = static_cast<const SNteInput *>(req->pvUserData);
        if (!voip_of(chnl)) return int{VAPI_ERR_UNSUPP_FEATURE};
        if (!in) return int{VAPI_ERR_INVALID_PARAM};
        return VCORE_SendNteCmd(chnl, in->uiFirstWord, in->uiSecondWord, in->usExtWord, in->usFinalValue,
                                in->usExtValue);
    });
}

extern "C" int32_t VCORE_SetRtpSsrcHeader(SVapiChnl *chnl, SGtlMsg *msg) {
    return one_exchange(chnl, msg, "VCORE_SetRtpSsrcHeader", VOPENA, [&](SVapiReq *req) {
        SVoipParams *p = voip_of(chnl);
        const uint32_t *ssrc = static_cast<const uint32_t *>(req->pvUserData);
        if (!p) return int{VAPI_ERR_UNSUPP_FEATURE};
        if (!ssrc) return int{VAPI_ERR_INVALID_PARAM};
        p->stVopena.uSSRC = *ssrc;
        return VCORE_VoipVopena(chnl, &p->stVopena, nullptr);
    });
}
