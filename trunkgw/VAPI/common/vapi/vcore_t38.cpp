// The switch of a VoIP connection to T.38 (VCORE_SwitchToT38).  The
// request stays at the front of the connection's queue; a companion on
// the supervisor channel destroys the VoIP DSP channel and creates the
// T.38 one, whose answers meet the supervisor's index and timer; then the
// request goes on with the fax options on the connection's new channel.
//
// States (set by the machine; the first call runs state 0):
//   0 connection: refusals; stream off (VOPENA) or straight on
//   1 connection: VOPENA's answer; the companion
//   2 companion:  0x0011 for the VoIP channel
//   3 companion:  its answer; 0x0010 for a T.38 channel on the timeslot
//   4 companion:  its answer; the record moves and becomes T.38; FAX_OPT
//   5 connection: FAX_OPT's answer; FAXLVL
//   6 connection: FAXLVL's answer; the end
// Once the DSP accepted the 0x0011 a failure leaves the record without a
// DSP channel (vcore_local::channel_less).
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"
#include "VAPI/common/vapi/vcore_feature.h"
#include "VAPI/common/vapi/vcore_features.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vf = vcore_feature;
namespace vl = vcore_local;

namespace {

constexpr const char *kName = "VCORE_SwitchToT38";

// A failure of the companion once the VoIP channel is gone.
int32_t lost(vf::Machine &m, SVapiChnl *conn, int32_t status) {
    vl::channel_less(conn);
    return m.end(status);
}

// State 4 from its check on: the record's new channel and parameters.
int32_t become_t38(vf::Machine &m, SGtlMsg *msg) {
    SVapiChnl *supvsr = m.channel();
    SVapiReq *copy = m.request();
    SVapiChnl *conn = vf::parent_channel(copy);
    SVapiReq *req = vf::parent(copy);
    SVapiDev *dev = conn->pstDev;
    uint16_t id;
    if (!vl::new_channel_id(msg, &id)) return lost(m, conn, VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
    const SFoipParams *defaults = static_cast<const SFoipParams *>(DMGR_GetChnlDefaults(eFOIP));
    if (!defaults) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38:No FoIP defaults available\n");
        return lost(m, conn, VAPI_ERR_UNDEFINED);
    }
    SFoipParams *f = static_cast<SFoipParams *>(UT_calloc(1, sizeof *f));
    if (!f) return lost(m, conn, VAPI_ERR_NOMEM);
    if (DMGR_MoveChnl(dev, conn->usDSPChannelId, id) != 0) {
        free(f);
        return lost(m, conn, -1);
    }
    const SVoipParams *old = static_cast<const SVoipParams *>(conn->pvChnlParams);
    const ST38Options *in = static_cast<const ST38Options *>(req->pvUserData);
    *f = *defaults;
    if (in && !in->bUseExistingOpts) {
        f->stFaxOpt = in->stFaxOpts;
        f->uiFaxLevel = in->ucFaxTxLevel;
    } else {
        f->stFaxOpt = old->stFaxOpt;
        f->uiFaxLevel = old->uiFaxLevel;
    }
    f->stVceOpt.ucW1Bit0 = old->stVceOpt.ucW1Bit0;

    UT_SemWait(conn->pstSemSeqIndex, UT_WAIT_FOREVER);
    conn->ucSeqIndex = 1;
    UT_SemPost(conn->pstSemSeqIndex);
    UT_SemWait(conn->pstSemRecPlay, UT_WAIT_FOREVER);
    conn->uiRecPlayState = 0;
    conn->uiEndPlayCount = 0;
    conn->uiEndRecCount = 0;
    UT_SemPost(conn->pstSemRecPlay);
    UT_SemWait(conn->pstSemReqList, UT_WAIT_FOREVER);
    conn->usDSPChannelId = id;
    conn->uiChnlKind = eCHNL_KIND_CONN;
    conn->bIPHdrSet = 0;
    conn->usConnType = eFOIP;
    // a destroy waiting behind keeps the connection refusing others
    if (conn->eState != eCHNL_DESTROYING) conn->eState = eCHNL_NORMAL;
    conn->usDestUdpPort = 0;
    conn->usSrcUdpPort = 0;
    free(conn->pvChnlParams);
    conn->pvChnlParams = f;
    req->usReqState = 5;
    UT_SemPost(conn->pstSemReqList);

    vf::drop(supvsr, copy);
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "VCORE_SwitchToT38: Created DSP Chnl %d on Dev %d ConnId %d\n", id,
           static_cast<int>(dev->uiDevId), static_cast<int>(conn->uiConnId));
    const int rc = VCORE_SetFaxOptions(conn, &f->stFaxOpt, nullptr);
    if (rc == SUCCESS) return SUCCESS;
    UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38: Unable to send FAX_OPT\n");
    return vf::end_request(kName, conn, req, rc);
}

int32_t on_supervisor(vf::Machine &m, SGtlMsg *msg) {
    SVapiChnl *supvsr = m.channel();
    SVapiChnl *conn = vf::parent_channel(m.request());
    switch (m.state()) {
    case 2:
        m.set_state(3);
        return m.send(VCORE_DestroyChannel(supvsr, conn->usDSPChannelId));
    case 3:
        if (!m.check(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, SUPVSR_DESTROY_CHANNEL)) return m.status();
        m.set_state(4);
        {
            const int rc = VCORE_CreateChannel(supvsr, eFOIP, conn->usTimeSlot);
            return rc == SUCCESS ? int32_t{SUCCESS} : lost(m, conn, rc);
        }
    case 4: {
        const int rc = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP,
                                         SUPVSR_CREATE_CHANNEL);
        if (rc != SUCCESS) return lost(m, conn, rc);
        return become_t38(m, msg);
    }
    }
    return m.end(VAPI_ERR_UNDEFINED);
}

// Hands the request to its companion on the supervisor channel.
int32_t to_supervisor(vf::Machine &m) {
    SVapiChnl *conn = m.channel();
    m.set_state(2);
    const int32_t rc = vf::companion(conn, m.request(), &conn->pstDev->stSupvChnl, kName);
    if (rc == VAPI_ERR_NOMEM) UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38:No memory avilable\n");
    return rc;
}

}  // namespace

extern "C" int32_t VCORE_SwitchToT38(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m(kName);
    if (!m.enter(chnl, false)) return m.status();
    if (vf::is_companion(m.request())) return on_supervisor(m, msg);
    switch (m.state()) {
    case 0: {
        if (chnl->usConnType != eVOIP || !chnl->pvChnlParams) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38: Channel Type Invalid\n");
            return m.end(VAPI_ERR_T38_SWITCH_REFUSED);
        }
        if (chnl->uiChnlKind != eCHNL_KIND_CONN) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38: Fax Switch not allowed on Conferenceparticipants\n");
            return m.end(VAPI_ERR_T38_SWITCH_REFUSED);
        }
        SVopena &v = static_cast<SVoipParams *>(chnl->pvChnlParams)->stVopena;
        if (v.uVoiceOperation == 0) return to_supervisor(m);
        v.uVoiceOperation = 0;
        m.set_state(1);
        return m.send(VCORE_VoipVopena(chnl, &v, nullptr));
    }
    case 1:
        if (!m.check(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA)) return m.status();
        return to_supervisor(m);
    case 5: {
        if (!m.check(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, FAX_OPT)) return m.status();
        m.set_state(6);
        const auto *f = static_cast<const SFoipParams *>(chnl->pvChnlParams);
        const int rc = VCORE_SetFaxLvl(chnl, static_cast<uint8_t>(f->uiFaxLevel), nullptr);
        if (rc != SUCCESS) UT_ErrorLog(UT_MOD_VCORE, "VCORE_SwitchToT38: Unable to send FAXLVL\n");
        return m.send(rc);
    }
    case 6:
        return m.last(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, FAXLVL);
    }
    // the companion carries the request: nothing was sent here
    UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "unexpected answer on Chnl %u dropped\n", chnl->usDSPChannelId);
    return SUCCESS;
}
