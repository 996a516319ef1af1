// The media-option and caller-ID machines (vcore_media.h).  Every refusal
// and failed check ends its request through VCORE_DoReqCompletion.
#include "VAPI/common/vapi/vcore_media.h"

#include <stdlib.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_feature.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;
using vl::voip_of;

namespace {

using vcore_feature::Machine;

// A channel command's answer of this function.
bool answered(Machine &m, const SGtlMsg *msg, uint16_t fcode) {
    return m.check(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, fcode);
}
int32_t last(Machine &m, const SGtlMsg *msg, uint16_t fcode) {
    return m.last(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, fcode);
}

// A single-exchange machine: state 1 sends, state 2 checks fcode's answer.
template <class Send>
int32_t one_exchange(SVapiChnl *chnl, SGtlMsg *msg, const char *name, uint16_t fcode, Send send) {
    Machine m(name);
    if (!m.enter(chnl)) return m.status();
    if (m.state() == 1) return m.send(send(m.request()));
    return last(m, msg, fcode);
}

bool stream_on(const SVoipParams *p) { return p->stVopena.uVoiceOperation != 0; }

int stream(SVapiChnl *chnl, SVoipParams *p, uint32_t on) {
    p->stVopena.uVoiceOperation = on;
    return VCORE_VoipVopena(chnl, &p->stVopena, nullptr);
}

// The codec change's end: the codec recorded, or the payload type it had.
int32_t codec_end(Machine &m, int32_t status) {
    SVoipParams *p = voip_of(m.channel());
    const SCodecChange *cc = static_cast<const SCodecChange *>(m.request()->pvCurrData);
    if (p && cc) {
        if (cc->bApplied && status == SUCCESS)
            p->uiCurrentCodec = *static_cast<const uint32_t *>(m.request()->pvUserData);
        else
            p->stVopena.uRtpHeaderPT = cc->uiSavedPT;
        if (cc->iSavedError != SUCCESS) status = cc->iSavedError;
    }
    return m.end(status);
}

int32_t codec_send(Machine &m, int rc) { return rc == SUCCESS ? SUCCESS : codec_end(m, rc); }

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
    Machine m("VCORE_StartCallerId");
    if (!m.enter(chnl)) return m.status();
    const SCallerIdGen *g = static_cast<const SCallerIdGen *>(m.request()->pvUserData);
    if (!g) return m.end(VAPI_ERR_INVALID_PARAM);
    switch (m.state()) {
    case 1:
        return m.send(VCORE_CNDSetp(chnl, g));
    case 2:
        if (!answered(m, msg, FC_CND_SETUP)) return m.status();
        return m.send(VCORE_CNDOnOffGen(chnl, g));
    case 3:
        if (!answered(m, msg, g->ucKind ? FC_CND_ONOFF_TYPED : FC_CND_ONOFF)) return m.status();
        // the end report is an indication: nothing else arms a timer for it
        VCORE_StartRespTimer(chnl);
        return SUCCESS;
    default:
        VCORE_StopRespTimer(chnl);
        return m.last(msg, DSP_CLASS_CHANNEL, DSP_TYPE_IND, FC_IND_CID_CMPLT);
    }
}

extern "C" int32_t VCORE_StopCallerId(SVapiChnl *chnl, SGtlMsg *msg) {
    return one_exchange(chnl, msg, "VCORE_StopCallerId", FC_CND_STOP, [&](SVapiReq *) { return VCORE_CNDStop(chnl); });
}

extern "C" int32_t VCORE_EnableCIDDetection(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_EnableCIDDetection");
    if (!m.enter(chnl)) return m.status();
    SCallerIdDet *d = static_cast<SCallerIdDet *>(m.request()->pvUserData);
    if (!d) return m.end(VAPI_ERR_INVALID_PARAM);
    switch (m.state()) {
    case 1:
        if (d->ucEnableMode > 1) d->ucEnableMode = 2;  // off, then on again
        return m.send(VCORE_CNDDETCtrlSend(chnl, d->ucEnableMode == 1));
    case 2:
        if (!answered(m, msg, CNDDET_CTRL)) return m.status();
        return m.send(d->ucEnableMode == 2 ? VCORE_CNDDETCtrlSend(chnl, 1) : VCORE_CIDDetectionSetp(chnl, d));
    case 3:
        if (d->ucEnableMode != 2) return last(m, msg, FC_CID_DETECT_SETUP);
        if (!answered(m, msg, CNDDET_CTRL)) return m.status();
        return m.send(VCORE_CIDDetectionSetp(chnl, d));
    default:
        return last(m, msg, FC_CID_DETECT_SETUP);
    }
}

// ---- the connection's UDP endpoints ----

extern "C" int32_t VCORE_SetSrcDestConIpUdp(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_SetSrcDestConIpUdp");
    if (!m.enter(chnl)) return m.status();
    const bool supvsr = chnl->usDSPChannelId == VCORE_SUPVSR_CHANNEL;
    if (!supvsr && chnl->usConnType != eVOIP && chnl->usConnType != eFOIP) return m.end(VAPI_ERR_UNSUPP_FEATURE);
    const SIpUdpInput *in = static_cast<const SIpUdpInput *>(m.request()->pvUserData);
    if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
    if (m.state() != 1) {
        if (supvsr) return m.last(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_SUPVSR_IP_HDR);
        if (!answered(m, msg, SET_IP_HDR_CHANNEL)) return m.status();
        chnl->bIPHdrSet = 1;
        return m.end(SUCCESS);
    }
    const SVapiDev *dev = chnl->pstDev;
    if (dev->uiIpMode != 1) {
        UT_ErrorLog(UT_MOD_API, "VCORE_SetSrcDestConIpUdp:Send IP_SERVICE_CONFIG or call VAPI_SetDeviceIpAddr first\n");
        return m.end(VAPI_ERR_INVALID_OPERATION);
    }
    if (in->ucSelector == eUDP_DESTINATION) {
        chnl->uiDestIpAddr = in->uiDestIpAddr;
        chnl->usDestUdpPort = in->usDestUdpPort;
    } else {
        chnl->usSrcUdpPort = in->usSrcUdpPort;
    }
    if (dev->uiDevIpAddr == 0) {
        UT_ErrorLog(UT_MOD_API, "VCORE_SetSrcDestConIpUdp:Call VAPI_SetDeviceIPAddr first\n");
        return m.end(VAPI_ERR_DEVICE_IP_NOT_SET);
    }
    if (chnl->uiDestIpAddr == 0 || chnl->usDestUdpPort == 0) {
        UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "VCORE_SetSrcDestConIpUdp:Incomplete info - Dest IP/UDP missing\n");
        return m.end(VAPI_ERR_DEST_IP_UDP_MISSING);
    }
    if (chnl->usSrcUdpPort == 0) {
        UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "VCORE_SetSrcDestConIpUdp:Incomplete info - Src UDP missing\n");
        return m.end(VAPI_ERR_SRC_UDP_MISSING);
    }
    return m.send(VCORE_SetIpHdrChnl(chnl, nullptr));
}

// ---- codec, interval, payload type ----

extern "C" int32_t VCORE_SetCodecType(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_SetCodecType");
    if (!m.enter(chnl)) return m.status();
    SVapiReq *req = m.request();
    SVoipParams *p = voip_of(chnl);
    switch (m.state()) {
    case 1: {
        const uint32_t *codec = static_cast<const uint32_t *>(req->pvUserData);
        if (!p) return m.end(VAPI_ERR_UNSUPP_FEATURE);
        if (chnl->uiChnlKind == 0) return m.end(VAPI_ERR_INVALID_OPERATION);
        if (!codec || *codec >= DMGR_NUM_CODECS) return m.end(VAPI_ERR_INVALID_PARAM);
        // a codec without a payload type of its own could never be streamed
        const uint32_t pt = p->auiPayloadType[*codec];
        if (pt >= 128) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_SetCodecType: no payload type for codec %u\n", *codec);
            return m.end(VAPI_ERR_INVALID_PARAM);
        }
        SCodecChange *cc = static_cast<SCodecChange *>(UT_calloc(1, sizeof *cc));
        if (!cc) return m.end(VAPI_ERR_NOMEM);
        req->pvCurrData = cc;
        cc->uiSavedPT = p->stVopena.uRtpHeaderPT;
        p->stVopena.uRtpHeaderPT = pt;
        if (!stream_on(p)) {
            cc->bApplied = 1;
            return codec_end(m, SUCCESS);
        }
        return codec_send(m, stream(chnl, p, 0));
    }
    case 2: {
        const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA);
        return codec_send(m, rc == SUCCESS ? stream(chnl, p, 1) : rc);
    }
    case 3: {
        SCodecChange *cc = static_cast<SCodecChange *>(req->pvCurrData);
        const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA);
        if (rc == SUCCESS) {
            cc->bApplied = 1;
            return codec_end(m, SUCCESS);
        }
        // back on with the payload type it had
        cc->iSavedError = rc;
        p->stVopena.uRtpHeaderPT = cc->uiSavedPT;
        return codec_send(m, VCORE_VoipVopena(chnl, &p->stVopena, nullptr));
    }
    default:
        return codec_end(m, VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA));
    }
}

extern "C" int32_t VCORE_SetPacketInterval(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VAPI_SetPacketInterval");
    if (!m.enter(chnl)) return m.status();
    SVapiReq *req = m.request();
    SVoipParams *p = voip_of(chnl);
    const uint8_t *interval = static_cast<const uint8_t *>(req->pvUserData);
    switch (m.state()) {
    case 1: {
        if (!interval) return m.end(VAPI_ERR_INVALID_PARAM);
        if (!p) return m.end(VAPI_ERR_UNSUPP_FEATURE);
        // a refused interval must not stay in the options the next VCEOPT sends
        if (*interval < VCORE_PKT_INTERVAL_MIN || *interval > VCORE_PKT_INTERVAL_MAX) {
            UT_ErrorLog(UT_MOD_VCORE, "VAPI_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n", chnl->uiConnId,
                        *interval);
            return m.end(VAPI_ERR_INVALID_PARAM);
        }
        uint32_t *off = static_cast<uint32_t *>(UT_calloc(1, sizeof *off));  // the stream-off flag
        if (!off) return m.end(VAPI_ERR_NOMEM);
        req->pvCurrData = off;
        if (stream_on(p) && !p->stVceOpt.ucW1Bit3) {
            *off = 1;
            return m.send(stream(chnl, p, 0));
        }
        m.set_state(2);
        p->stVceOpt.ucW1Bits15_8 = *interval;
        return m.send(VCORE_VoipVceopt(chnl, &p->stVceOpt, nullptr));
    }
    case 2:
        if (!answered(m, msg, VOPENA)) return m.status();
        p->stVceOpt.ucW1Bits15_8 = *interval;
        return m.send(VCORE_VoipVceopt(chnl, &p->stVceOpt, nullptr));
    case 3:
        if (!answered(m, msg, VCEOPT)) return m.status();
        if (!*static_cast<const uint32_t *>(req->pvCurrData) || stream_on(p)) return m.end(SUCCESS);
        return m.send(stream(chnl, p, 1));
    default:
        return last(m, msg, VOPENA);
    }
}

extern "C" int32_t VCORE_SetPayloadType(SVapiChnl *chnl, SGtlMsg *msg) {
    Machine m("VCORE_SetPayloadType");
    if (!m.enter(chnl)) return m.status();
    const SPayloadTypeInput *in = static_cast<const SPayloadTypeInput *>(m.request()->pvUserData);
    if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
    const uint8_t dir = in->ucDirection;
    switch (m.state()) {
    case 1:
        return m.send(VCORE_PlTypSet(chnl, in->usCoding, in->ucPayloadType, dir == 1 ? 1 : 0));
    case 2:
        if (!answered(m, msg, dir == 1 ? FC_PLTYP_SET_ALT : FC_PLTYP_SET)) return m.status();
        if (dir == 2) return m.send(VCORE_PlTypSet(chnl, in->usCoding, in->ucPayloadType, 1));
        break;
    default:
        if (!answered(m, msg, FC_PLTYP_SET_ALT)) return m.status();
        break;
    }
    SVoipParams *p = voip_of(chnl);
    if (p && dir != 1 && in->uiCodec < DMGR_NUM_CODECS) p->auiPayloadType[in->uiCodec] = in->ucPayloadType;
    return m.end(SUCCESS);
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
