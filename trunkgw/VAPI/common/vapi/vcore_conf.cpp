// The conference machines (vcore_conf.h).
#include "VAPI/common/vapi/vcore_conf.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;

namespace {

void take(SSem *s) { UT_SemWait(s, UT_WAIT_FOREVER); }
void give(SSem *s) { UT_SemPost(s); }

// A send that failed ends the request with its result.
int32_t sent(SVapiChnl *chnl, SVapiReq *req, int rc) { return rc == SUCCESS ? SUCCESS : vl::end(chnl, req, rc); }

// Parameter word 2 of an answer (fifo bytes 10-11), the id it gives.
bool answer_id(const SGtlMsg *msg, uint16_t *id) {
    const uint8_t *f = static_cast<const uint8_t *>(msg ? msg->fifo : nullptr);
    if (!f || msg->fifo_size < 12 || f[0] < 12) return false;
    *id = static_cast<uint16_t>(f[10] | f[11] << 8);
    return true;
}

int supvsr_answer(const SGtlMsg *msg, uint16_t fcode) {
    return VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, fcode);
}

int chnl_answer(const SGtlMsg *msg, const SVapiChnl *chnl, uint16_t fcode) {
    return VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, fcode);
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

void give_back(Removal *r) {
    if (!r || !r->part) return;
    take(r->part->pstSemReqList);
    r->part->eState = r->saved;
    give(r->part->pstSemReqList);
    r->part = nullptr;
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

// Every end of a request removing participants: the claimed one gets its
// state back; a teardown's record goes unless participants remain after a
// failure (so it can be retried).
int32_t removal_end(SVapiChnl *supvsr, SVapiReq *req, bool teardown, int32_t status) {
    give_back(removal_of(req));
    if (teardown)
        if (SVapiConf *conf = teardown_conf(req))
            if (status == SUCCESS || !any_participant(supvsr, conf, nullptr)) VCORE_RemoveConference(conf);
    return vl::end(supvsr, req, status);
}

// Claims part and starts its removal: a companion on its channel when its
// stream is on, else 0x9313 at once.
int32_t remove_participant(SVapiChnl *supvsr, SVapiReq *req, bool teardown, SVapiChnl *part) {
    Removal *r = removal_of(req);
    if (!claim(part, r)) {
        UT_ErrorLog(UT_MOD_VCORE, "Participant %u is being destroyed\n", part->uiConnId);
        return removal_end(supvsr, req, teardown, VAPI_ERR_CONN_DESTROYING);
    }
    SVoipParams *p = voip_of(part);
    if (p && p->stVopena.uVoiceOperation != 0) {
        vl::set_state(supvsr, req, eRM_COMPANION);
        const int rc = vl::hand_over(req, part, supvsr);
        return rc == SUCCESS ? SUCCESS : removal_end(supvsr, req, teardown, rc);
    }
    vl::set_state(supvsr, req, eRM_PART_SENT);
    const int rc = VCORE_DestroyPart(supvsr, r->id, part->pstConf ? part->pstConf->usConfNo : 0);
    return rc == SUCCESS ? SUCCESS : removal_end(supvsr, req, teardown, rc);
}

// The teardown's next step: the first participant left, else 0x9311.
int32_t teardown_next(SVapiChnl *supvsr, SVapiReq *req, SVapiConf *conf) {
    SVapiChnl *part;
    if (any_participant(supvsr, conf, &part)) return remove_participant(supvsr, req, true, part);
    vl::set_state(supvsr, req, eRM_CONF_SENT);
    const int rc = VCORE_DestroyConf(supvsr, conf->usConfNo);
    return rc == SUCCESS ? SUCCESS : removal_end(supvsr, req, true, rc);
}

// The companion on the participant's channel: the stream goes off, then
// the supervisor request sends the 0x9313.
int32_t companion(SVapiChnl *part, SVapiReq *copy, SGtlMsg *msg, bool teardown) {
    vl::HandOver *h = vl::hand_over_of(copy);
    SVapiChnl *supvsr = h->noted;
    SVapiReq *parent = h->original;
    vl::advance(supvsr, parent);
    SVoipParams *p = voip_of(part);
    if (copy->usReqState == 2) {
        int rc = VAPI_ERR_INVALID_PARAM;
        if (p) {
            p->stVopena.uVoiceOperation = 0;
            rc = VCORE_VoipVopena(part, &p->stVopena, nullptr);
        }
        if (rc == SUCCESS) return SUCCESS;
        vl::drop_copy(part, copy);
        return removal_end(supvsr, parent, teardown, rc);
    }
    const int rc = chnl_answer(msg, part, VOPENA);
    vl::drop_copy(part, copy);
    if (rc != SUCCESS) return removal_end(supvsr, parent, teardown, rc);
    const Removal *r = removal_of(parent);
    const int sent_rc = VCORE_DestroyPart(supvsr, r->id, part->pstConf ? part->pstConf->usConfNo : 0);
    return sent_rc == SUCCESS ? SUCCESS : removal_end(supvsr, parent, teardown, sent_rc);
}

// The 0x9313 answer: the participant the command named is closed.
int32_t participant_removed(SVapiChnl *supvsr, SVapiReq *req, SGtlMsg *msg, bool teardown) {
    const int rc = supvsr_answer(msg, FC_PART_DESTROY);
    if (rc != SUCCESS) return removal_end(supvsr, req, teardown, rc);
    Removal *r = removal_of(req);
    uint16_t answered;
    if (answer_id(msg, &answered) && answered != r->id)
        UT_ErrorLog(UT_MOD_VCORE, "Participant %u destroyed, answer names %u\n", r->id, answered);
    SVapiChnl *part = r->part;
    r->part = nullptr;
    if (part) VCORE_CloseChnl(part);
    if (!teardown) return vl::end(supvsr, req, SUCCESS);
    SVapiConf *conf = teardown_conf(req);
    if (!conf) return vl::end(supvsr, req, VAPI_ERR_INVALID_PARAM);
    return teardown_next(supvsr, req, conf);
}

// The machine of a teardown or a removal, on the supervisor channel or, as
// a companion, on a participant's.
int32_t removal_machine(SVapiChnl *chnl, SGtlMsg *msg, bool teardown) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    if (chnl->usDSPChannelId != VCORE_SUPVSR_CHANNEL) return companion(chnl, req, msg, teardown);
    switch (req->usReqState) {
    case 1: {
        if (!req->pvUserData) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
        if (!(req->pvCurrData = UT_calloc(1, sizeof(Removal)))) return vl::end(chnl, req, VAPI_ERR_NOMEM);
        if (teardown) {
            SVapiConf *conf = teardown_conf(req);
            if (!conf || conf->pstDev != chnl->pstDev) {
                UT_ErrorLog(UT_MOD_VCORE, "VCORE_DestroyConference: Invalid conference id confId:%d\n",
                            static_cast<int>(static_cast<const SConfTeardownInput *>(req->pvUserData)->uiConfId));
                return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
            }
            return teardown_next(chnl, req, conf);
        }
        const uint16_t id = static_cast<const SPartRemovalInput *>(req->pvUserData)->usPartChnl;
        SVapiChnl *part = DMGR_GetChannel(chnl->pstDev->uiDevId, id);
        if (!part || part->uiChnlKind >= eCHNL_KIND_CONN) return vl::end(chnl, req, VAPI_ERR_INVALID_CONNID);
        return remove_participant(chnl, req, false, part);
    }
    case eRM_PART_SENT + 1: return participant_removed(chnl, req, msg, teardown);
    case eRM_CONF_SENT + 1: return removal_end(chnl, req, teardown, supvsr_answer(msg, FC_CONF_DESTROY));
    default:
        // the parent while its companion runs: nothing of it is awaited here
        vl::set_state(chnl, req, static_cast<uint16_t>(req->usReqState - 1));
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "unexpected answer on Chnl %u dropped\n", chnl->usDSPChannelId);
        return SUCCESS;
    }
}

// ---- participant creation ----

enum : uint16_t { ePART_UNREACHABLE = 9 };  // an id beyond the slots: 0x9313 sent

int32_t participant_created(SVapiChnl *supvsr, SVapiReq *req, SGtlMsg *msg) {
    SVapiChnl *tmpl = static_cast<SVapiChnl *>(req->pvUserData);
    SVapiConf *conf = tmpl->pstConf;
    SVapiDev *dev = supvsr->pstDev;
    uint16_t id;
    if (!answer_id(msg, &id)) return vl::end(supvsr, req, VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
    if (id >= VAPI_MAX_PARTICIPANTS) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_CreateParticipant: DSP channel %u has no participant slot\n", id);
        vl::set_state(supvsr, req, ePART_UNREACHABLE);
        return sent(supvsr, req, VCORE_DestroyPart(supvsr, id, conf->usConfNo));
    }
    SVapiChnl *part = VCORE_InitChannel(dev, id, tmpl);
    if (!part) return vl::end(supvsr, req, VAPI_ERR_NOMEM);
    tmpl->pvChnlParams = nullptr;  // the channel's from here
    part->uiChnlKind = tmpl->uiChnlKind;
    part->pstConf = conf;
    take(supvsr->pstSemReqList);
    conf->apstParticipants[id] = part;
    give(supvsr->pstSemReqList);
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Created DSP Participant %d on Dev %d Participant Id %d\n", id,
           static_cast<int>(dev->uiDevId), static_cast<int>(part->uiConnId));
    vl::move(supvsr, part, req);
    const SAgcParams &agc = DMGR_GetConfDefaults()->stAgc;
    if (agc.uiFlag1 || agc.uiFlag2) return sent(part, req, VCORE_PartAGCSET(part, &agc));
    vl::set_state(part, req, 3);
    return sent(part, req, VCORE_VoipVceopt(part, &voip_of(part)->stVceOpt, nullptr));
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
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    SVapiConf *tmpl = static_cast<SVapiConf *>(req->pvUserData);
    if (!tmpl) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    switch (req->usReqState) {
    case 1:
        if (!tmpl->puiConfParams) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
        return sent(chnl, req, VCORE_CreateConf(chnl, tmpl->puiConfParams));
    case 2: {
        const int rc = supvsr_answer(msg, CONF_CREATE);
        if (rc != SUCCESS) return vl::end(chnl, req, rc);
        uint16_t conf_no;
        if (!answer_id(msg, &conf_no)) return vl::end(chnl, req, VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
        SVapiConf *conf = VCORE_InitConference(chnl->pstDev, conf_no, tmpl);
        if (!conf) return vl::end(chnl, req, VAPI_ERR_NOMEM);
        UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Created DSP Conference %d on Dev %d ConfId %d\n", conf_no,
               static_cast<int>(chnl->pstDev->uiDevId), static_cast<int>(conf->uiConfId));
        if (!conf->pstDtsParams->uiEnable) return vl::end(chnl, req, SUCCESS);
        return sent(chnl, req, VCORE_ConfSetDTS(chnl, conf_no, conf->pstDtsParams));
    }
    default: return vl::end(chnl, req, supvsr_answer(msg, FC_CONF_DTS));
    }
}

extern "C" int32_t VCORE_CreateParticipant(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    SVapiChnl *tmpl = static_cast<SVapiChnl *>(req->pvUserData);
    switch (req->usReqState) {
    case 1:
        if (!tmpl || !tmpl->pstConf || !voip_of(tmpl)) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
        if (!conf_of_device(chnl->pstDev, tmpl->pstConf)) return vl::end(chnl, req, VAPI_ERR_INVALID_CONFID);
        return sent(chnl, req,
                    VCORE_CreatePart(chnl, static_cast<uint8_t>(tmpl->uiChnlKind), tmpl->usTimeSlot,
                                     tmpl->pstConf->usConfNo));
    case 2: {
        const int rc = supvsr_answer(msg, CONF_CREATE_PART);
        if (rc != SUCCESS) return vl::end(chnl, req, rc);
        return participant_created(chnl, req, msg);
    }
    case 3: {  // on the participant's channel from here
        const int rc = chnl_answer(msg, chnl, FC_PART_AGC);
        if (rc != SUCCESS) return vl::end(chnl, req, rc);
        return sent(chnl, req, VCORE_VoipVceopt(chnl, &voip_of(chnl)->stVceOpt, nullptr));
    }
    case 4: {
        const int rc = chnl_answer(msg, chnl, VCEOPT);
        if (rc != SUCCESS) return vl::end(chnl, req, rc);
        return sent(chnl, req, VCORE_VoipVopena(chnl, &voip_of(chnl)->stVopena, nullptr));
    }
    case 5: return vl::end(chnl, req, chnl_answer(msg, chnl, VOPENA));
    default:  // the answer to the 0x9313 of an unreachable id
        return vl::end(chnl, req, VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
    }
}

extern "C" int32_t VCORE_PutParticipantOnHold(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const SHoldInput *in = static_cast<const SHoldInput *>(req->pvUserData);
    if (!in) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    if (req->usReqState == 1)
        return sent(chnl, req,
                    VCORE_HoldParticipant(chnl, static_cast<uint16_t>(in->uiHoldState),
                                          static_cast<uint16_t>(in->uiSrcPartChnl), in->usConfNo, in->usPartChnl));
    return vl::end(chnl, req, supvsr_answer(msg, FC_PART_HOLD));
}

extern "C" int32_t VCORE_MutePartId(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const SMuteInput *in = static_cast<const SMuteInput *>(req->pvUserData);
    if (!in) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    if (req->usReqState == 1)
        return sent(chnl, req, VCORE_MuteParticipant(chnl, in->usMute, in->usConfNo, in->usPartChnl));
    return vl::end(chnl, req, supvsr_answer(msg, FC_PART_MUTE));
}

extern "C" int32_t VCORE_DestroyConference(SVapiChnl *chnl, SGtlMsg *msg) { return removal_machine(chnl, msg, true); }

extern "C" int32_t VCORE_DestroyParticipant(SVapiChnl *chnl, SGtlMsg *msg) {
    return removal_machine(chnl, msg, false);
}
