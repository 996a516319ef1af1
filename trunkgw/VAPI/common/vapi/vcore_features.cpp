// Tone, TDM, Ethernet and IP identity and T.38 option machines
// (vcore_features.h), in the common pattern of vcore_feature.h.
#include "VAPI/common/vapi/vcore_features.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_feature.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vf = vcore_feature;

constinit STdmSetupParams astTdmSetupParams_g = {1, 1, 0, {{0, {}, 0, 32, 0, 0, 0, 0, {}}}};

using vcore_local::voip_of;

namespace {

constexpr uint8_t kChn = DSP_CLASS_CHANNEL;
constexpr uint8_t kSup = DSP_CLASS_SUPVSR;
constexpr uint8_t kResp = DSP_TYPE_CONFIG_RESP;

bool on_supervisor(const SVapiChnl *c) { return c->usDSPChannelId == VCORE_SUPVSR_CHANNEL; }

// The stream-off flag of a request (its current message).
uint32_t *stream_flag(SVapiReq *req) { return static_cast<uint32_t *>(req->pvCurrData); }

}  // namespace

// ---- tones ----

extern "C" int32_t VCORE_StartTone(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_StartTone");
    if (!m.enter(chnl)) return m.status();
    const auto *tone = static_cast<const SToneGenParams *>(m.request()->pvUserData);
    switch (m.state()) {
    case 1:
        if (!tone) return m.end(VAPI_ERR_INVALID_PARAM);
        return m.send(VCORE_StartTonGen(chnl, tone));
    case 2:
        return m.last(msg, kChn, kResp, TONE_GEN);
    }
    return m.end(VAPI_ERR_UNDEFINED);
}

extern "C" int32_t VCORE_StopTone(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_StopTone");
    if (!m.enter(chnl)) return m.status();
    const auto *value = static_cast<const uint16_t *>(m.request()->pvUserData);
    switch (m.state()) {
    case 1:
        return m.send(VCORE_ToneOff(chnl, value ? *value : 0));
    case 2:
        return m.last(msg, kChn, kResp, TONE_OFF);
    }
    return m.end(VAPI_ERR_UNDEFINED);
}

// ---- TDM bus ----

// 0x0417, 0x0405 with the entry count, then one 0x0407 per entry.
extern "C" int32_t VCORE_SetTDMParams(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_SetTDMParams");
    if (!m.enter(chnl)) return m.status();
    const auto *tdm = static_cast<const STdmSetupParams *>(m.request()->pvUserData);
    const unsigned state = m.state();
    if (state == 1) {
        if (!tdm) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_SetTDMParams: pstTdm is NULL\n");
            return m.end(VAPI_ERR_INVALID_PARAM);
        }
        return m.send(VCORE_SelectTdm(chnl, tdm));
    }
    if (state == 2) {
        if (!m.check(msg, kSup, kResp, FC_TDM_SELECT)) return m.status();
        return m.send(VCORE_TdmEnableBus(chnl, tdm->ucNumEntries));
    }
    if (!m.check(msg, kSup, kResp, state == 3 ? FC_TDM_ENABLE_BUS : FC_TDM_SETUP)) return m.status();
    const unsigned sent = state - 3;  // entries set up so far
    if (sent >= tdm->ucNumEntries || sent >= VCORE_MAX_TDM_BUS) return m.end(SUCCESS);
    return m.send(VCORE_SetupTdmParam(chnl, &tdm->astBus[sent]));
}

// ---- Ethernet header ----

extern "C" int32_t VCORE_SetEthMac(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_SetEthMac");
    if (!m.enter(chnl)) return m.status();
    SVapiReq *req = m.request();
    const auto *in = static_cast<const SEthMacInput *>(req->pvUserData);
    SVoipParams *voip = voip_of(chnl);
    switch (m.state()) {
    case 1: {
        if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
        if (!on_supervisor(chnl) && !voip) return m.end(VAPI_ERR_UNSUPP_FEATURE);
        uint32_t *flag = static_cast<uint32_t *>(UT_calloc(1, sizeof(uint32_t)));
        if (!flag) return m.end(VAPI_ERR_NOMEM);
        req->pvCurrData = flag;
        if (voip && voip->stVopena.uVoiceOperation != 0 && voip->stVceOpt.ucW1Bit3 != 1) {
            *flag = 1;
            voip->stVopena.uVoiceOperation = 0;
            return m.send(VCORE_VoipVopena(chnl, &voip->stVopena, nullptr));
        }
        m.set_state(2);
        return m.send(VCORE_SendEthMacAddr(chnl, in->aucSrcMac, in->aucDestMac));
    }
    case 2:
        if (*stream_flag(req) == 1 && !m.check(msg, kChn, kResp, VOPENA)) return m.status();
        return m.send(VCORE_SendEthMacAddr(chnl, in->aucSrcMac, in->aucDestMac));
    case 3:
        if (on_supervisor(chnl)) {
            if (!m.check(msg, kSup, kResp, FC_SUPVSR_ETH_HDR)) return m.status();
            chnl->pstDev->bEthHdrSet = 1;
            return m.end(SUCCESS);
        }
        if (!m.check(msg, kChn, kResp, SET_ETH_HDR_CHANNEL)) return m.status();
        if (*stream_flag(req) == 1 && voip && voip->stVopena.uVoiceOperation == 0) {
            voip->stVopena.uVoiceOperation = 1;
            return m.send(VCORE_VoipVopena(chnl, &voip->stVopena, nullptr));
        }
        return m.end(SUCCESS);
    case 4:
        return m.last(msg, kChn, kResp, VOPENA);
    }
    return m.end(VAPI_ERR_UNDEFINED);
}

// ---- device IP address ----

extern "C" int32_t VCORE_SetDeviceIPAddr(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_SetDeviceIPAddr");
    if (!m.enter(chnl, false)) return m.status();
    SVapiDev *dev = chnl->pstDev;
    if (!dev || dev->bEthHdrSet != 1) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_SetDeviceIPAddr: Ethernet header not set on Device\n");
        return m.end(VAPI_ERR_INVALID_OPERATION);
    }
    m.set_state(static_cast<uint16_t>(m.state() + 1));
    const auto *in = static_cast<const SIPAddrInfo *>(m.request()->pvUserData);
    if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
    const bool list = in->bIsMultipleMode == eIP_ADDR_LIST;
    switch (m.state()) {
    case 1:
        if (dev->uiIpMode == 0) return m.send(VCORE_IpServiceConfig(chnl, in->ucIpServiceFlag, in->ucIpServiceMode));
        m.set_state(2);
        msg = nullptr;
        [[fallthrough]];
    case 2:
        if (msg) {  // the IP service answer
            if (!m.check(msg, kSup, kResp, IP_SERVICE_CONFIG)) return m.status();
            dev->uiIpMode = 1;
        }
        return m.send(list ? VCORE_SetIpAddrList(chnl, in->auiDevIPAddress, in->ucNumOfSrcIpAddr)
                           : VCORE_SetIpAddr(chnl, in->auiDevIPAddress[0]));
    case 3:
        if (!m.check(msg, kSup, kResp, list ? FC_SET_IP_ADDR_LIST : FC_SET_IP_ADDR)) return m.status();
        dev->uiDevIpAddr = in->auiDevIPAddress[0];
        dev->uiAddrMode = list ? 1 : 2;
        if (!dev->bBootNeeded) return m.end(SUCCESS);
        return m.send(VCORE_EnableARP(chnl));
    case 4:
        if (!m.check(msg, kSup, kResp, FC_ENABLE_ARP)) return m.status();
        return m.send(VCORE_EnableICMP(chnl));
    case 5:
        return m.last(msg, kSup, kResp, FC_ENABLE_ICMP);
    }
    return m.end(VAPI_ERR_UNDEFINED);
}

// ---- connection IP header ----

// Ends with SUCCESS returned whenever the request has a callback: an
// asynchronous caller learns the status from it.
extern "C" int32_t VCORE_SetConnIPParams(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_SetConnIPParams");
    if (!m.enter(chnl)) return m.status();
    SVapiReq *req = m.request();
    const bool callback = req->pfnReqCompletionCallback != nullptr;
    auto ended = [&](int32_t rc) { return callback ? int32_t{SUCCESS} : rc; };
    switch (m.state()) {
    case 1: {
        if (!chnl->pstDev || chnl->pstDev->uiIpMode != 1) {
            UT_ErrorLog(UT_MOD_VCORE,
                        "VCORE_SetConnIPParams:Send IP_SERVICE_CONFIG or call VAPI_SetDeviceIpAddr first\n");
            return ended(m.end(VAPI_ERR_INVALID_OPERATION));
        }
        if (chnl->usConnType != eVOIP && chnl->usConnType != eFOIP) return ended(m.end(VAPI_ERR_INVALID_PARAM));
        const auto *ovr = static_cast<const SIpHdrOverride *>(req->pvUserData);
        if (!ovr) return ended(m.end(VAPI_ERR_INVALID_PARAM));
        const int rc = VCORE_SetIpHdrChnl(chnl, ovr);
        return rc == SUCCESS ? int32_t{SUCCESS} : ended(m.end(rc));
    }
    case 2: {
        const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, kChn, kResp, SET_IP_HDR_CHANNEL);
        if (rc == SUCCESS) chnl->bIPHdrSet = 1;
        return ended(m.end(rc));
    }
    }
    return ended(m.end(VAPI_ERR_UNDEFINED));
}

// ---- T.38 options ----

namespace {

// The nine options; the reserved byte is not one.
bool same_fax_options(const SFaxOpt &a, const SFaxOpt &b) {
    return a.uiOpt1 == b.uiOpt1 && a.uiOpt2 == b.uiOpt2 && memcmp(a.aucOpt, b.aucOpt, 7) == 0;
}

// The level step of a T.38 connection: FAXLVL when the level changes.
int32_t t38_level(vf::Machine &m, SFoipParams *f, const ST38Options *in) {
    if (f->uiFaxLevel == in->ucFaxTxLevel) return m.end(SUCCESS);
    f->uiFaxLevel = in->ucFaxTxLevel;
    m.set_state(2);
    const int rc = VCORE_SetFaxLvl(m.channel(), in->ucFaxTxLevel, nullptr);
    if (rc != SUCCESS) UT_ErrorLog(UT_MOD_VCORE, "VCORE_SetT38Options: Unable to send FAXLVL\n");
    return m.send(rc);
}

}  // namespace

extern "C" int32_t VCORE_SetT38Options(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_SetT38Options");
    if (!m.enter(chnl)) return m.status();
    const auto *in = static_cast<const ST38Options *>(m.request()->pvUserData);
    switch (m.state()) {
    case 1: {
        if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
        if (SVoipParams *v = voip_of(chnl)) {
            // kept for a later switch-over
            if (!in->bUseExistingOpts) {
                v->stFaxOpt = in->stFaxOpts;
                v->uiFaxLevel = in->ucFaxTxLevel;
            }
            v->stFaxSwitch.uiEnable = in->bEnableFaxAutoSwitch;
            v->stFaxSwitch.usTriggers = in->usSwitchoverEventMask;
            return m.end(SUCCESS);
        }
        if (chnl->usConnType != eFOIP || !chnl->pvChnlParams) return m.end(VAPI_ERR_UNSUPP_FEATURE);
        if (in->bUseExistingOpts) return m.end(SUCCESS);
        auto *f = static_cast<SFoipParams *>(chnl->pvChnlParams);
        if (same_fax_options(in->stFaxOpts, f->stFaxOpt)) return t38_level(m, f, in);
        f->stFaxOpt = in->stFaxOpts;
        const int rc = VCORE_SetFaxOptions(chnl, &f->stFaxOpt, nullptr);
        if (rc != SUCCESS) UT_ErrorLog(UT_MOD_VCORE, "VCORE_SetT38Options: Unable to send FAX_OPT\n");
        return m.send(rc);
    }
    case 2:
        if (!m.check(msg, kChn, kResp, FAX_OPT)) return m.status();
        return t38_level(m, static_cast<SFoipParams *>(chnl->pvChnlParams), in);
    case 3:
        return m.last(msg, kChn, kResp, FAXLVL);
    }
    return m.end(VAPI_ERR_UNDEFINED);
}
