// The conference machines (vcore_conf.h).
#include "VAPI/common/vapi/vcore_conf.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_feature.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;
namespace vf = vcore_feature;

namespace {

void take(SSem *s) { UT_SemWait(s, UT_WAIT_FOREVER); }
void give(SSem *s) { UT_SemPost(s); }

// Parameter word 2 of an answer (fifo bytes 10-11), the id it gives.
bool answer_id(const SGtlMsg *msg, uint16_t *id) {
    const uint8_t *f = static_cast<const uint8_t *>(msg ? msg->fifo : nullptr);
    if (!f || msg->fifo_size < 12 || f[0] < 12) return false;
    *id = static_cast<uint16_t>(f[10] | f[11] << 8);
    return true;
}

bool supvsr_check(vf::Machine &m, const SGtlMsg *msg, uint16_t fcode) {
    return m.check(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, fcode);
}

bool chnl_check(vf::Machine &m, const SGtlMsg *msg, uint16_t fcode) {
    return m.check(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, fcode);
}

SVoipParams *voip_of(SVapiChnl *c) {
    return c && c->usConnType == eVOIP ? static_cast<SVoipParams *>(c->pvChnlParams) : nullptr;
}

bool conf_of_device(const SVapiDev *dev, const SVapiConf *conf) {
    for (const SVapiConf *c : dev->apstConf)
        if (c && c == conf) return true;
    return false;
}

// ---- removing participants (teardown and removal) ----

const char *removal_name(bool teardown) { return teardown ? "VCORE_DestroyConference" : "VCORE_DestroyParticipant"; }

// The scratch of a request removing participants: the one claimed.
struct Removal {
    SVapiChnl *part;                  /* null: none claimed */
    uint16_t id;                      /* its DSP channel id, the one the 0x9313 names */
    uint32_t saved;                   /* its state before the claim */
};

enum : uint16_t {
    eRM_COMPANION = 1,                /* a companion turns the stream off */
    eRM_PART_SENT = 3,                /* 0x9313 sent */
    eRM_CONF_SENT = 4,                /* 0x9311 sent */
};

Removal *removal_of(SVapiReq *req) { return static_cast<Removal *>(req->pvCurrData); }

bool claim(SVapiChnl *part, Removal *r) {
    take(part->pstSemReqList);
    const bool free_to_claim = part->eState != eCHNL_DESTROYING;
    if (free_to_claim) {
        r->saved = part->eState;
        part->eState = eCHNL_DESTROYING;
    }
    give(part->pstSemReqList);
    if (!free_to_claim) return false;
    r->part = part;
    r->id = part->usDSPChannelId;
    return true;
}

void give_back(SVapiChnl *part, uint32_t saved) {
    take(part->pstSemReqList);
    part->eState = saved;
    give(part->pstSemReqList);
}

bool any_participant(SVapiChnl *supvsr, const SVapiConf *conf, SVapiChnl **first) {
    take(supvsr->pstSemReqList);
    SVapiChnl *found = nullptr;
    for (SVapiChnl *p : conf->apstParticipants)
        if ((found = p)) break;
    give(supvsr->pstSemReqList);
    if (first) *first = found;
    return found != nullptr;
}

SVapiConf *teardown_conf(const SVapiReq *req) {
    const SConfTeardownInput *in = static_cast<const SConfTeardownInput *>(req->pvUserData);
    return in ? DMGR_GetConfById(in->uiConfId) : nullptr;
}

// What every end of a request removing participants does first: the
// claimed one gets its state back; a teardown's record goes unless
// participants remain after a failure (so it can be retried).
void removal_ending(SVapiChnl *supvsr, SVapiReq *req, bool teardown, int32_t status) {
    Removal *r = removal_of(req);
    if (r && r->part) give_back(r->part, r->saved);
    if (r) r->part = nullptr;
    if (teardown)
        if (SVapiConf *conf = teardown_conf(req))
            if (status == SUCCESS || !any_participant(supvsr, conf, nullptr)) VCORE_RemoveConference(conf);
}

int32_t removal_end(vf::Machine &m, bool teardown, int32_t status) {
    removal_ending(m.channel(), m.request(), teardown, status);
    return m.end(status);
}

// The parent's end from its companion (dropped first).
int32_t removal_end_from(SVapiChnl *part, SVapiReq *copy, bool teardown, int32_t status) {
    SVapiChnl *supvsr = vf::parent_channel(copy);
    SVapiReq *parent = vf::parent(copy);
    vf::drop(part, copy);
    removal_ending(supvsr, parent, teardown, status);
    return vf::end_request(removal_name(teardown), supvsr, parent, status);
}

// Claims part and starts its removal: a companion on its channel when its
// stream is on, else 0x9313 at once.
int32_t remove_participant(vf::Machine &m, bool teardown, SVapiChnl *part) {
    SVapiChnl *supvsr = m.channel();
    SVapiReq *req = m.request();
    Removal *r = removal_of(req);
    if (!claim(part, r)) {
        UT_ErrorLog(UT_MOD_VCORE, "%s: Participant %u is being destroyed\n", m.name(), part->uiConnId);
        return removal_end(m, teardown, VAPI_ERR_CONN_DESTROYING);
    }
    SVoipParams *p = voip_of(part);
    if (p && p->stVopena.uVoiceOperation != 0) {
        const uint32_t saved = r->saved;
        m.set_state(eRM_COMPANION);
        // a refused companion has ended the request: the claim is given back here
        const int32_t rc = vf::companion(supvsr, req, part, m.name());
        if (rc != SUCCESS) give_back(part, saved);
        return rc;
    }
    m.set_state(eRM_PART_SENT);
    const int rc = VCORE_DestroyPart(supvsr, r->id, part->pstConf ? part->pstConf->usConfNo : 0);
    return rc == SUCCESS ? SUCCESS : removal_end(m, teardown, rc);
}

// The teardown's next step: the first participant left, else 0x9311.
int32_t teardown_next(vf::Machine &m, SVapiConf *conf) {
    SVapiChnl *part;
    if (any_participant(m.channel(), conf, &part)) return remove_participant(m, true, part);
    m.set_state(eRM_CONF_SENT);
    const int rc = VCORE_DestroyConf(m.channel(), conf->usConfNo);
    return rc == SUCCESS ? SUCCESS : removal_end(m, true, rc);
}

// The companion on the participant's channel: the stream goes off, then
// the supervisor request sends the 0x9313.
int32_t companion_step(vf::Machine &m, SGtlMsg *msg, bool teardown) {
    SVapiChnl *part = m.channel();
    SVapiReq *copy = m.request();
    vf::set_parent_state(copy, m.state());
    SVoipParams *p = voip_of(part);
    if (m.state() == 2) {
        int rc = VAPI_ERR_INVALID_PARAM;
        if (p) {
            p->stVopena.uVoiceOperation = 0;
            rc = VCORE_VoipVopena(part, &p->stVopena, nullptr);
        }
        return rc == SUCCESS ? SUCCESS : removal_end_from(part, copy, teardown, rc);
    }
    const int rc = VCORE_CheckStatus(msg, part->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA);
    if (rc != SUCCESS) return removal_end_from(part, copy, teardown, rc);
    SVapiChnl *supvsr = vf::parent_channel(copy);
    SVapiReq *parent = vf::parent(copy);
    vf::drop(part, copy);
    const Removal *r = removal_of(parent);
    const int sent_rc = VCORE_DestroyPart(supvsr, r->id, part->pstConf ? part->pstConf->usConfNo : 0);
    if (sent_rc == SUCCESS) return SUCCESS;
    removal_ending(supvsr, parent, teardown, sent_rc);
    return vf::end_request(removal_name(teardown), supvsr, parent, sent_rc);
}

// The 0x9313 answer: the participant the command named is closed.
int32_t participant_removed(vf::Machine &m, SGtlMsg *msg, bool teardown) {
    const int rc = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_PART_DESTROY);
    if (rc != SUCCESS) return removal_end(m, teardown, rc);
    Removal *r = removal_of(m.request());
    uint16_t answered;
    if (answer_id(msg, &answered) && answered != r->id)
        UT_ErrorLog(UT_MOD_VCORE, "%s: Participant %u destroyed, the answer names %u\n", m.name(), r->id, answered);
    SVapiChnl *part = r->part;
    r->part = nullptr;
    if (part) VCORE_CloseChnl(part);
    if (!teardown) return m.end(SUCCESS);
    SVapiConf *conf = teardown_conf(m.request());
    if (!conf) return m.end(VAPI_ERR_INVALID_PARAM);
    return teardown_next(m, conf);
}

// The machine of a teardown or a removal, on the supervisor channel or, as
// a companion, on a participant's.
int32_t removal_machine(SVapiChnl *chnl, SGtlMsg *msg, bool teardown) {
    vf::Machine m(removal_name(teardown));
    if (!m.enter(chnl)) return m.status();
    SVapiReq *req = m.request();
    if (vf::is_companion(req)) return companion_step(m, msg, teardown);
    switch (m.state()) {
    case 1: {
        if (!req->pvUserData) return m.end(VAPI_ERR_INVALID_PARAM);
        if (!(req->pvCurrData = UT_calloc(1, sizeof(Removal)))) return m.end(VAPI_ERR_NOMEM);
        if (teardown) {
            SVapiConf *conf = teardown_conf(req);
            if (!conf || conf->pstDev != chnl->pstDev) {
                UT_ErrorLog(UT_MOD_VCORE, "VCORE_DestroyConference: Invalid conference id confId:%d\n",
                            static_cast<int>(static_cast<const SConfTeardownInput *>(req->pvUserData)->uiConfId));
                return m.end(VAPI_ERR_INVALID_PARAM);
            }
            return teardown_next(m, conf);
        }
        const uint16_t id = static_cast<const SPartRemovalInput *>(req->pvUserData)->usPartChnl;
        SVapiChnl *part = DMGR_GetChannel(chnl->pstDev->uiDevId, id);
        if (!part || part->uiChnlKind >= eCHNL_KIND_CONN) return m.end(VAPI_ERR_INVALID_CONNID);
        return remove_participant(m, false, part);
    }
    case eRM_PART_SENT + 1: return participant_removed(m, msg, teardown);
    case eRM_CONF_SENT + 1: {
        const int rc = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP,
                                         FC_CONF_DESTROY);
        return removal_end(m, teardown, rc);
    }
    default:
        // the parent while its companion runs: nothing of it is awaited here
        m.set_state(static_cast<uint16_t>(m.state() - 1));
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "unexpected answer on Chnl %u dropped\n", chnl->usDSPChannelId);
        return SUCCESS;
    }
}

// ---- participant creation ----

enum : uint16_t { ePART_UNREACHABLE = 9 };  // an id beyond the slots: 0x9313 sent

int32_t participant_created(vf::Machine &m, SGtlMsg *msg) {
    SVapiChnl *supvsr = m.channel();
    SVapiReq *req = m.request();
    SVapiChnl *tmpl = static_cast<SVapiChnl *>(req->pvUserData);
    SVapiConf *conf = tmpl->pstConf;
    SVapiDev *dev = supvsr->pstDev;
    uint16_t id;
    if (!answer_id(msg, &id)) return m.end(VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
    if (id >= VAPI_MAX_PARTICIPANTS) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_CreateParticipant: DSP channel %u has no participant slot\n", id);
        m.set_state(ePART_UNREACHABLE);
        return m.send(VCORE_DestroyPart(supvsr, id, conf->usConfNo));
    }
    SVapiChnl *part = VCORE_InitChannel(dev, id, tmpl);
    if (!part) return m.end(VAPI_ERR_NOMEM);
    tmpl->pvChnlParams = nullptr;  // the channel's from here
    part->uiChnlKind = tmpl->uiChnlKind;
    part->pstConf = conf;
    take(supvsr->pstSemReqList);
    conf->apstParticipants[id] = part;
    give(supvsr->pstSemReqList);
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Created DSP Participant %d on Dev %d Participant Id %d\n", id,
           static_cast<int>(dev->uiDevId), static_cast<int>(part->uiConnId));
    vl::move(supvsr, part, req);
    // from here the request runs on the participant's channel
    const SAgcParams &agc = DMGR_GetConfDefaults()->stAgc;
    int rc;
    if (agc.uiFlag1 || agc.uiFlag2) {
        rc = VCORE_PartAGCSET(part, &agc);
    } else {
        vl::set_state(part, req, 3);
        rc = VCORE_VoipVceopt(part, &voip_of(part)->stVceOpt, nullptr);
    }
    return rc == SUCCESS ? SUCCESS : vf::end_request(m.name(), part, req, rc);
}

}  // namespace

// ---- records ----

extern "C" SVapiConf *VCORE_InitConference(SVapiDev *dev, uint16_t conf_no, SVapiConf *tmpl) {
    if (!dev || !tmpl) return nullptr;
    SDtsParams *dts = tmpl->pstDtsParams;
    if (!dts) {
        if (!(dts = static_cast<SDtsParams *>(UT_calloc(1, sizeof *dts)))) return nullptr;
        *dts = DMGR_GetConfDefaults()->stDts;
    }
    SVapiConf *conf = DMGR_AddConf(dev, conf_no, tmpl->uiConfId);
    if (!conf) {
        if (dts != tmpl->pstDtsParams) free(dts);
        return nullptr;
    }
    conf->usConfNo = conf_no;
    conf->pstDev = dev;
    conf->puiConfParams = tmpl->puiConfParams;
    conf->uiDtsFlag = tmpl->uiDtsFlag;
    conf->pstDtsParams = dts;
    if (conf->uiDtsFlag) dts->uiEnable = 1;
    tmpl->puiConfParams = nullptr;  // the record's from here
    tmpl->pstDtsParams = nullptr;
    return conf;
}

extern "C" void VCORE_RemoveConference(SVapiConf *conf) {
    if (!conf) return;
    free(conf->puiConfParams);
    free(conf->pstDtsParams);
    conf->puiConfParams = nullptr;
    conf->pstDtsParams = nullptr;
    DMGR_RemoveConf(conf->pstDev, conf->usConfNo);
}

extern "C" void VCORE_ReleaseConfTemplate(void *input) {
    SVapiConf *t = static_cast<SVapiConf *>(input);
    if (!t) return;
    free(t->puiConfParams);
    free(t->pstDtsParams);
    free(t);
}

// ---- machines ----

extern "C" int32_t VCORE_CreateConference(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_CreateConference");
    if (!m.enter(chnl)) return m.status();
    SVapiConf *tmpl = static_cast<SVapiConf *>(m.request()->pvUserData);
    if (!tmpl) return m.end(VAPI_ERR_INVALID_PARAM);
    switch (m.state()) {
    case 1:
        if (!tmpl->puiConfParams) return m.end(VAPI_ERR_INVALID_PARAM);
        return m.send(VCORE_CreateConf(chnl, tmpl->puiConfParams));
    case 2: {
        if (!supvsr_check(m, msg, CONF_CREATE)) return m.status();
        uint16_t conf_no;
        if (!answer_id(msg, &conf_no)) return m.end(VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
        SVapiConf *conf = VCORE_InitConference(chnl->pstDev, conf_no, tmpl);
        if (!conf) return m.end(VAPI_ERR_NOMEM);
        UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Created DSP Conference %d on Dev %d ConfId %d\n", conf_no,
               static_cast<int>(chnl->pstDev->uiDevId), static_cast<int>(conf->uiConfId));
        if (!conf->pstDtsParams->uiEnable) return m.end(SUCCESS);
        return m.send(VCORE_ConfSetDTS(chnl, conf_no, conf->pstDtsParams));
    }
    default: return m.last(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_CONF_DTS);
    }
}

extern "C" int32_t VCORE_CreateParticipant(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_CreateParticipant");
    if (!m.enter(chnl)) return m.status();
    SVapiChnl *tmpl = static_cast<SVapiChnl *>(m.request()->pvUserData);
    switch (m.state()) {
    case 1:
        if (!tmpl || !tmpl->pstConf || !voip_of(tmpl)) return m.end(VAPI_ERR_INVALID_PARAM);
        if (!conf_of_device(chnl->pstDev, tmpl->pstConf)) return m.end(VAPI_ERR_INVALID_CONFID);
        return m.send(VCORE_CreatePart(chnl, static_cast<uint8_t>(tmpl->uiChnlKind), tmpl->usTimeSlot,
                                       tmpl->pstConf->usConfNo));
    case 2:
        if (!supvsr_check(m, msg, CONF_CREATE_PART)) return m.status();
        return participant_created(m, msg);
    case 3:  // on the participant's channel from here
        if (!chnl_check(m, msg, FC_PART_AGC)) return m.status();
        return m.send(VCORE_VoipVceopt(chnl, &voip_of(chnl)->stVceOpt, nullptr));
    case 4:
        if (!chnl_check(m, msg, VCEOPT)) return m.status();
        return m.send(VCORE_VoipVopena(chnl, &voip_of(chnl)->stVopena, nullptr));
    case 5: return m.last(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA);
    default:  // the answer to the 0x9313 of an unreachable id
        return m.end(VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
    }
}

extern "C" int32_t VCORE_PutParticipantOnHold(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_PutParticipantOnHold");
    if (!m.enter(chnl)) return m.status();
    const SHoldInput *in = static_cast<const SHoldInput *>(m.request()->pvUserData);
    if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
    if (m.state() == 1)
        return m.send(VCORE_HoldParticipant(chnl, static_cast<uint16_t>(in->uiHoldState),
                                            static_cast<uint16_t>(in->uiSrcPartChnl), in->usConfNo, in->usPartChnl));
    return m.last(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_PART_HOLD);
}

extern "C" int32_t VCORE_MutePartId(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("VCORE_MutePartId");
    if (!m.enter(chnl)) return m.status();
    const SMuteInput *in = static_cast<const SMuteInput *>(m.request()->pvUserData);
    if (!in) return m.end(VAPI_ERR_INVALID_PARAM);
    if (m.state() == 1) return m.send(VCORE_MuteParticipant(chnl, in->usMute, in->usConfNo, in->usPartChnl));
    return m.last(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_PART_MUTE);
}

extern "C" int32_t VCORE_DestroyConference(SVapiChnl *chnl, SGtlMsg *msg) { return removal_machine(chnl, msg, true); }

extern "C" int32_t VCORE_DestroyParticipant(SVapiChnl *chnl, SGtlMsg *msg) {
    return removal_machine(chnl, msg, false);
}
