// The connection machines (vcore_conn.h): create, destroy, stream state,
// pass-through and loopback.  Every refusal and failed check ends its
// request through VCORE_DoReqCompletion, so nothing refused stays queued.
#include "VAPI/common/vapi/vcore_conn.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;
using vl::sent;
using vl::vceopt_of;
using vl::voip_of;
using vl::vopena_of;

namespace {

// A multi-command message and its fifo in one block (freed with free()).
struct MultiMsg {
    SGtlMsg msg;
    uint8_t fifo[VCORE_MULTI_FIFO];
};

MultiMsg *new_multi() {
    MultiMsg *m = static_cast<MultiMsg *>(UT_calloc(1, sizeof(MultiMsg)));
    if (m) m->msg.fifo = m->fifo;
    return m;
}

// A message for the original of a hand-over while its copy carries the
// request on elsewhere (the original waits for nothing it sent): its
// state is put back and the message dropped.  False for the copy.
bool stray_for_original(SVapiChnl *chnl, SVapiReq *req) {
    if (req->pvCurrData) return false;
    vl::set_state(chnl, req, static_cast<uint16_t>(req->usReqState - 1));
    UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "unexpected answer on Chnl %u dropped\n", chnl->usDSPChannelId);
    return true;
}

uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ---- create ----

bool multi_cmd_device(const SVapiDev *d) {
    return d->uiItfType == VCORE_ITF_DSPE || d->uiItfType == VCORE_ITF_POS;
}

// The new channel's options in one message: VoIP or T.38; SUCCESS or a
// builder's refusal (then nothing is appended beyond it and nothing sent).
int build_options(SVapiChnl *c, SGtlMsg *m) {
    int rc = SUCCESS;
    if (SVoipParams *p = voip_of(c)) {
        p->stVopena.uVoiceOperation = 1;
        if (rc == SUCCESS) rc = VCORE_VoipVceopt(c, &p->stVceOpt, m);
        if (rc == SUCCESS) rc = VCORE_VoipVopena(c, &p->stVopena, m);
        if (rc == SUCCESS) rc = VCORE_VoipJbopt(c, &p->stJbOpt, m);
        if (rc == SUCCESS) rc = VCORE_VoipDgain(c, &p->stGain, m);
        if (rc == SUCCESS) rc = VCORE_SetToneCtrlOptions(c, &p->stToneCtrl, m);
        if (rc == SUCCESS) rc = VCORE_VoipDtmfOpt(c, &p->stDtmfOpt, m);
        if (rc == SUCCESS) rc = VCORE_SetToneRelayOptions(c, &p->stToneRelay, m);
        return rc;
    }
    const SFoipParams *f = static_cast<const SFoipParams *>(c->pvChnlParams);
    if (!f) return VAPI_ERR_INVALID_PARAM;
    rc = VCORE_SetFaxOptions(c, &f->stFaxOpt, m);
    if (rc == SUCCESS) rc = VCORE_SetFaxLvl(c, static_cast<uint8_t>(f->uiFaxLevel), m);
    return rc;
}

// State 4 from its check on: the channel, the move, the options.
int32_t create_channel(SVapiChnl *supvsr, SVapiReq *req, SGtlMsg *msg) {
    SVapiChnl *tmpl = static_cast<SVapiChnl *>(req->pvUserData);
    SVapiDev *dev = supvsr->pstDev;
    uint16_t id;
    if (!vl::new_channel_id(msg, &id)) return vl::end(supvsr, req, VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
    SVapiChnl *c = VCORE_InitChannel(dev, id, tmpl);
    if (!c) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_CreateConnection: channel %u not set up\n", id);
        return vl::end(supvsr, req, -1);
    }
    tmpl->pvChnlParams = nullptr;  // the channel's from here
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "Created DSP Chnl %d on Dev %d ConnId %d\n", id, static_cast<int>(dev->uiDevId),
           static_cast<int>(c->uiConnId));
    vl::move(supvsr, c, req);  // the request continues on its channel
    if (c->usConnType != eVOIP && c->usConnType != eFOIP) return vl::end(c, req, SUCCESS);
    MultiMsg *m = new_multi();
    if (!m) return vl::end(c, req, VAPI_ERR_NOMEM);
    const int rc = build_options(c, &m->msg);
    if (rc != SUCCESS) {
        free(m);
        return vl::end(c, req, rc);
    }
    req->pvCurrData = m;
    return sent(c, req, VCORE_SendDSPReq(c, &m->msg, sizeof m->fifo));
}

// ---- destroy ----

uint32_t saved_state(const SVapiReq *req) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(req->pvUserData)); }

// The end of a destroy: req is the original (states 1-2, on the
// connection) or its copy (states 3-4, on the supervisor channel).
int32_t destroy_end(SVapiChnl *on, SVapiReq *req, int32_t status) {
    const bool copy = req->usReqState >= 3;
    const uint32_t conn_id = req->uiReqId;
    if (status != SUCCESS) {
        if (SVapiChnl *conn = DMGR_GetConnection(conn_id)) {
            conn->eState = saved_state(req);
            if (copy) vl::launch_next(conn);  // what waited behind the destroy
        }
    }
    if (!copy) return vl::end(on, req, status);
    vl::HandOver *h = vl::hand_over_of(req);
    SVapiChnl *noted = h->noted;
    SVapiReq *original = req->pfnReqCompletionCallback ? nullptr : h->original;
    h->noted = nullptr;
    if (status == SUCCESS && noted) VCORE_CloseChnl(noted);
    req->pvOutData = nullptr;
    req->uiOutLen = 0;
    if (original) {
        // the blocked caller waits on its own record
        original->iStatus = status;
        original->pvOutData = nullptr;
        original->uiOutLen = 0;
    }
    req->iStatus = status;
    VCORE_DoReqCompletion(on, req, 1);
    if (original) VCORE_ReleaseRequest(req);  // nobody else owns the copy
    return status;
}

// A record without DSP channel: nothing to send.  It leaves the
// connection tree before its caller learns of the end, then closes.
int32_t destroy_channel_less(SVapiChnl *conn, SVapiReq *req) {
    UT_RemFromAVLTree(pstConnTree_g, static_cast<int32_t>(conn->uiConnId));
    req->iStatus = SUCCESS;
    VCORE_DoReqCompletion(conn, req, 0);
    VCORE_CloseChnl(conn);
    return SUCCESS;
}

// State 3, the copy on the supervisor channel.
int32_t destroy_on_supervisor(SVapiChnl *supvsr, SVapiReq *copy) {
    vl::HandOver *h = vl::hand_over_of(copy);
    SVapiChnl *conn = h->noted;
    vl::unqueue(conn, h->original);
    UT_SemWait(supvsr->pstSemReqList, UT_WAIT_FOREVER);  // a close reads it under this lock
    h->took = 1;
    UT_SemPost(supvsr->pstSemReqList);
    if (h->original->pfnReqCompletionCallback) VCORE_ReleaseRequest(h->original);
    int rc;
    if (conn->uiChnlKind == eCHNL_KIND_CONN)
        rc = VCORE_DestroyChannel(supvsr, conn->usDSPChannelId);
    else
        rc = VCORE_DestroyPart(supvsr, conn->usDSPChannelId, conn->pstConf ? conn->pstConf->usConfNo : 0);
    if (rc == SUCCESS) return SUCCESS;
    h->noted = nullptr;
    return destroy_end(supvsr, copy, rc);
}

// ---- pass-through ----

uint8_t cmd_class(const uint8_t *c) { return c[3]; }
uint8_t cmd_type(const uint8_t *c) { return c[2]; }

// The commands the adapter sends of a stamped message (its rule: Length
// not 0 and the command inside the fifo), each wholly inside the fifo.
template <typename F>
void each_sent(const SGtlMsg *m, F f) {
    const uint8_t *b = static_cast<const uint8_t *>(m->fifo);
    uint32_t off = 0, n = 0;
    while (b && off + 6 <= m->fifo_size && n < DSPE_MAX_CMDS) {
        const uint32_t len = b[off];
        if (len < 6 || off + len > m->fifo_size) break;
        f(b + off);
        off += VCORE_FifoSlot(len);
        ++n;
    }
}

// The device flags a supervisor pass-through sets, by its first command.
void set_device_flags(SVapiDev *dev, const uint8_t *c) {
    switch (rd16(c + 4)) {
    case SPU_FEATURE_CONTROL: dev->ucSpuState = eSPU_ENABLED; break;
    case FC_SUPVSR_ETH_HDR: dev->bEthHdrSet = 1; break;
    case FC_SET_IP_ADDR_LIST: dev->uiAddrMode = 1; break;
    case IP_SERVICE_CONFIG: dev->uiIpMode = 1; break;
    case FC_SET_IP_ADDR:
        dev->uiAddrMode = 2;
        if (c[0] >= 12) memcpy(&dev->uiDevIpAddr, c + 8, 4);  // words 1-2, as held
        break;
    case FC_IP_MODE_ALT: dev->uiIpMode = 2; break;
    default: break;
    }
}

int32_t passthru_end(SVapiChnl *chnl, SVapiReq *req, int32_t status) {
    SGtlMsg *m = static_cast<SGtlMsg *>(req->pvUserData);
    if (status == SUCCESS && m) {
        if (SVoipParams *p = voip_of(chnl)) {
            each_sent(m, [&](const uint8_t *c) { VCORE_ExtractVoIPParams(chnl, p, c); });
        } else if (chnl->usDSPChannelId == VCORE_SUPVSR_CHANNEL && chnl->pstDev) {
            bool first = true;
            each_sent(m, [&](const uint8_t *c) {
                if (first) set_device_flags(chnl->pstDev, c);
                first = false;
            });
        }
    }
    if (req->pfnReqCompletionCallback && m) {
        free(m->fifo);
        m->fifo = nullptr;
    }
    return vl::end(chnl, req, status);
}

// ---- loopback ----

bool pair_type(uint32_t t) { return t == eLOOP_VOIP_PAIR || t == eLOOP_VOIP_PAIR2; }
bool second_step(uint32_t t) { return t == eLOOP_SECOND_STEP || t == eLOOP_SECOND_STEP2; }
bool two_sided(uint32_t t) { return pair_type(t) || second_step(t) || t == eLOOP_THC || t == eLOOP_VOPENA_OFF; }

uint16_t loop_answer(uint32_t t) {
    if (t == eLOOP_THC) return THC_MODE_ENABLE;
    if (t == eLOOP_VOPENA_OFF) return VOPENA;
    return VOIP_LOOPBACK;
}

// Stream off on one connection (type 11).
int vopena_off(SVapiChnl *c) {
    SVopena *v = vopena_of(c);
    if (!v) return VAPI_ERR_INVALID_PARAM;
    v->uVoiceOperation = 0;
    return VCORE_VoipVopena(c, v, nullptr);
}

// A THC redirect needs both streams on, one law and G.711 payload types;
// false (after the line) when the pair has not.
bool thc_pair_ok(SVapiChnl *a, SVapiChnl *b) {
    const SVopena *va = vopena_of(a), *vb = vopena_of(b);
    const SVceOpt *oa = vceopt_of(a), *ob = vceopt_of(b);
    const unsigned id1 = a->uiConnId, id2 = b->uiConnId;
    const int st = VAPI_ERR_INVALID_OPERATION;
    if (!va || !vb || !va->uVoiceOperation || !vb->uVoiceOperation) {
        UT_ErrorLog(UT_MOD_VCORE, "Exiting VAPI_Loopback FAILED VOPENA Disabled,ConnId1 = %u, ConnId2 = %u, Status = %d\n",
                    id1, id2, st);
        return false;
    }
    if (!oa || !ob || oa->ucW1Bit0 != ob->ucW1Bit0) {
        UT_ErrorLog(UT_MOD_VCORE,
                    "Exiting VAPI_Loopback FAILED Encoding Std do not match,ConnId1 = %u, ConnId2 = %u, Status = %d\n",
                    id1, id2, st);
        return false;
    }
    auto g711 = [](uint32_t pt) { return pt == 0 || pt == 8; };
    if (!g711(va->uRtpHeaderPT) || !g711(vb->uRtpHeaderPT)) {
        UT_ErrorLog(UT_MOD_VCORE,
                    "Exiting VAPI_Loopback FAILED, Payload type is not G711 ,ConnId1 = %u, ConnId2 = %u, Status = %d\n",
                    id1, id2, st);
        return false;
    }
    return true;
}

// The first record's end, from the second channel: the copy goes first.
int32_t loop_end_from_copy(SVapiChnl *second, SVapiReq *copy, int32_t status) {
    vl::HandOver *h = vl::hand_over_of(copy);
    SVapiChnl *first = h->noted;
    SVapiReq *original = h->original;
    vl::drop_copy(second, copy);
    return vl::end(first, original, status);
}

// States 3 and 4: the copy on the second connection.
int32_t loop_on_second(SVapiChnl *second, SVapiReq *copy, SGtlMsg *msg) {
    vl::HandOver *h = vl::hand_over_of(copy);
    SVapiChnl *first = h->noted;
    SVapiReq *original = h->original;
    const SLoopbackInput in = *static_cast<const SLoopbackInput *>(copy->pvUserData);
    vl::advance(first, original);
    if (copy->usReqState == 3) {
        if (second_step(in.uiType)) return loop_end_from_copy(second, copy, SUCCESS);
        int rc;
        if (in.uiType == eLOOP_THC)
            rc = VCORE_ThcModeEnable(second);
        else if (in.uiType == eLOOP_VOPENA_OFF)
            rc = vopena_off(second);
        else
            rc = VCORE_VoIPLoopback(second, first->usDSPChannelId, in.uiType);
        return rc == SUCCESS ? SUCCESS : loop_end_from_copy(second, copy, rc);
    }
    const int rc = VCORE_CheckStatus(msg, second->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP,
                                     loop_answer(in.uiType));
    if (rc != SUCCESS || in.uiType != eLOOP_THC) return loop_end_from_copy(second, copy, rc);
    vl::drop_copy(second, copy);
    const int sent_rc = VCORE_ThcRedirectRx(first, second->usTimeSlot);  // answered on the first channel
    return sent_rc == SUCCESS ? SUCCESS : vl::end(first, original, sent_rc);
}

}  // namespace

// ---- input blocks ----

bool vl::new_channel_id(const SGtlMsg *msg, uint16_t *id) {
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    if (!f || msg->fifo_size < 12 || f[0] < 12) return false;
    *id = rd16(f + 10);
    return true;
}

void vl::channel_less(SVapiChnl *conn) {
    SVapiDev *dev = conn->pstDev;
    UT_SemWait(conn->pstSemReqList, UT_WAIT_FOREVER);
    conn->bNoDspChnl = 1;
    UT_SemPost(conn->pstSemReqList);
    if (dev && dev->papstChannels && conn->usDSPChannelId < dev->usMaxChnls &&
        dev->papstChannels[conn->usDSPChannelId] == conn)
        dev->papstChannels[conn->usDSPChannelId] = nullptr;
    UT_ErrorLog(UT_MOD_VCORE, "Conn %u lost its DSP channel %u\n", conn->uiConnId, conn->usDSPChannelId);
}

bool vl::is_channel_less(SVapiChnl *conn) {
    UT_SemWait(conn->pstSemReqList, UT_WAIT_FOREVER);
    const bool gone = conn->bNoDspChnl != 0;
    UT_SemPost(conn->pstSemReqList);
    return gone;
}

extern "C" void VCORE_ReleaseConnTemplate(void *input) {
    SVapiChnl *t = static_cast<SVapiChnl *>(input);
    if (!t) return;
    free(t->pvChnlParams);
    free(t);
}

extern "C" SGtlMsg *VCORE_NewPassThruInput(const SGtlMsg *msg) {
    if (!msg || !msg->fifo) return nullptr;
    SGtlMsg *m = static_cast<SGtlMsg *>(UT_calloc(1, sizeof(SGtlMsg)));
    uint8_t *f = static_cast<uint8_t *>(UT_calloc(1, msg->fifo_size + 4u));
    if (!m || !f) {
        free(m);
        free(f);
        return nullptr;
    }
    *m = *msg;
    memcpy(f, msg->fifo, msg->fifo_size);
    m->fifo = f;
    return m;
}

extern "C" void VCORE_ReleasePassThruInput(void *input) {
    SGtlMsg *m = static_cast<SGtlMsg *>(input);
    if (!m) return;
    free(m->fifo);
    free(m);
}

// ---- machines ----

extern "C" int32_t VCORE_CreateConnection(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    SVapiChnl *tmpl = static_cast<SVapiChnl *>(req->pvUserData);
    SVapiDev *dev = chnl->pstDev;
    if (!tmpl || !dev) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    switch (req->usReqState) {
    case 1:
        if (multi_cmd_device(dev) && !dev->bMultiCmd) return sent(chnl, req, VCORE_EnableMultiCmds(chnl, 1));
        vl::set_state(chnl, req, 2);
        msg = nullptr;
        [[fallthrough]];
    case 2:
        if (multi_cmd_device(dev) && !dev->bMultiCmd) {
            dev->bMultiCmd = 1;
            VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_MULTI_CMD_ENABLE);
        }
        if (dev->ucSpuState == eSPU_UNKNOWN) return sent(chnl, req, VCORE_SPUFeatureControl(chnl));
        vl::set_state(chnl, req, 3);
        msg = nullptr;
        [[fallthrough]];
    case 3:
        if (dev->ucSpuState == eSPU_UNKNOWN)
            dev->ucSpuState = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP,
                                                SPU_FEATURE_CONTROL) == SUCCESS
                                  ? eSPU_ENABLED
                                  : eSPU_DISABLED;
        return sent(chnl, req, VCORE_CreateChannel(chnl, tmpl->usConnType, tmpl->usTimeSlot));
    case 4: {
        const int rc = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP,
                                         SUPVSR_CREATE_CHANNEL);
        if (rc != SUCCESS) return vl::end(chnl, req, rc);
        return create_channel(chnl, req, msg);
    }
    default: {
        MultiMsg *m = static_cast<MultiMsg *>(req->pvCurrData);
        const int rc = m ? VCORE_CheckStatusMulti(chnl, &m->msg, msg) : VAPI_ERR_UNDEFINED;
        free(m);
        req->pvCurrData = nullptr;
        return vl::end(chnl, req, rc);
    }
    }
}

extern "C" int32_t VCORE_DestroyConnection(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    switch (req->usReqState) {
    case 1: {
        if (vl::is_channel_less(chnl)) return destroy_channel_less(chnl, req);
        SVopena *v = vopena_of(chnl);
        if (v && v->uVoiceOperation != 0) {
            v->uVoiceOperation = 0;
            const int rc = VCORE_VoipVopena(chnl, v, nullptr);
            return rc == SUCCESS ? SUCCESS : destroy_end(chnl, req, rc);
        }
        vl::set_state(chnl, req, 2);
        msg = nullptr;
        [[fallthrough]];
    }
    case 2: {
        if (msg) {
            const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA);
            if (rc != SUCCESS) return destroy_end(chnl, req, rc);
        }
        const int rc = vl::hand_over(req, &chnl->pstDev->stSupvChnl, chnl);
        return rc == SUCCESS ? SUCCESS : destroy_end(chnl, req, rc);
    }
    case 3:
        if (stray_for_original(chnl, req)) return SUCCESS;
        return destroy_on_supervisor(chnl, req);
    default: {
        if (stray_for_original(chnl, req)) return SUCCESS;
        const SVapiChnl *conn = vl::hand_over_of(req)->noted;
        const uint16_t fcode = conn && conn->uiChnlKind != eCHNL_KIND_CONN ? FC_PART_DESTROY : SUPVSR_DESTROY_CHANNEL;
        const int rc = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, fcode);
        return destroy_end(chnl, req, rc);
    }
    }
}

extern "C" int32_t VCORE_ChngConnState(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const SConnStateInput *in = static_cast<const SConnStateInput *>(req->pvUserData);
    if (!in) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    const bool enable = in->uiState == eCONN_ENABLE;
    const bool voip = chnl->usConnType == eVOIP;
    SVopena *v = vopena_of(chnl);
    SVceOpt *o = vceopt_of(chnl);
    switch (req->usReqState) {
    case 1: {
        if (!voip && chnl->usConnType != eFOIP) return vl::end(chnl, req, VAPI_ERR_UNSUPP_FEATURE);
        if (!v || !o) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
        const SVapiDev *dev = chnl->pstDev;
        if (enable && (!voip || chnl->uiChnlKind != 0)) {
            const char *why = nullptr;
            if (dev->uiIpMode == 0)
                why = "VCORE_ChngConnState: IP or ALT Mode not defined\n";
            else if (dev->uiIpMode == 1 && !chnl->bIPHdrSet)
                why = voip ? "VCORE_ChngConnState: IP Header is not set for RTP packets\n"
                           : "VCORE_ChngConnState: IP Header is not set for FoIP channel\n";
            if (why) {
                UT_ErrorLog(UT_MOD_VCORE, "%s", why);
                return vl::end(chnl, req, VAPI_ERR_IP_HDR_NOT_SET);
            }
        }
        vl::set_state(chnl, req, 2);
        [[fallthrough]];
    }
    case 2:
        o->ucW1Bit3 = voip ? (!enable || chnl->uiChnlKind == 0) : !enable;
        return sent(chnl, req, VCORE_VoipVceopt(chnl, o, nullptr));
    case 3: {
        const int rc = VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VCEOPT);
        if (rc != SUCCESS || v->uVoiceOperation != 0 || (!voip && !enable)) return vl::end(chnl, req, rc);
        v->uVoiceOperation = voip ? (enable && chnl->uiChnlKind == 0 ? 10 : 1) : 2;
        return sent(chnl, req, VCORE_VoipVopena(chnl, v, nullptr));
    }
    default:
        return vl::end(chnl, req,
                       VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA));
    }
}

extern "C" int32_t VCORE_PassThru(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const unsigned state = req->usReqState;
    if (state != 1 && !msg) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_PassThru: pst Msg should not be NULL in state %d\n", state);
        return passthru_end(chnl, req, VAPI_ERR_INVALID_PARAM);
    }
    SGtlMsg *m = static_cast<SGtlMsg *>(req->pvUserData);
    if (state == 1) {
        const uint8_t *f = m ? static_cast<const uint8_t *>(m->fifo) : nullptr;
        // the first command must be there whole before anything reads it
        if (!f || m->fifo_size < 6 || f[0] < 6 || f[0] > m->fifo_size) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_PassThru: no command to send\n");
            return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
        }
        m->param1 = static_cast<uint16_t>(m->fifo_size);
        m->param2 = chnl->usDSPChannelId;
        const uint8_t cls = cmd_class(f), type = cmd_type(f);
        if ((cls == DSP_CLASS_SUPVSR || cls == DSP_CLASS_CHANNEL) && type == DSP_TYPE_DATA_IND) {
            if (f[0] >= 8) memset(static_cast<uint8_t *>(m->fifo) + 6, 0, 2);
            const bool callback = req->pfnReqCompletionCallback != nullptr;
            const int32_t rc = passthru_end(chnl, req, VCORE_SendIndToDsp(chnl, m));
            return rc == SUCCESS && callback ? VAPI_ERR_COMPLETED_AT_LAUNCH : rc;
        }
        // the closing bytes go into the copy's 4 spare bytes
        const int rc = VCORE_SendDSPReq(chnl, m, m->fifo_size + 4);
        return rc == SUCCESS ? SUCCESS : passthru_end(chnl, req, rc);
    }
    int rc = VCORE_CheckStatusMulti(chnl, m, msg);
    if (rc == SUCCESS && msg->fifo && msg->fifo_size) {
        void *out = UT_calloc(1, msg->fifo_size);
        if (out) {
            memcpy(out, msg->fifo, msg->fifo_size);
            req->pvOutData = out;
            req->uiOutLen = msg->fifo_size;
        } else {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_PassThru: No memory avilable\n");
            rc = VAPI_ERR_NOMEM;
        }
    }
    return passthru_end(chnl, req, rc);
}

extern "C" int32_t VCORE_Loopback(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const SLoopbackInput *in = static_cast<const SLoopbackInput *>(req->pvUserData);
    if (!in) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    const uint32_t type = in->uiType;
    SVapiChnl *second = in->pstChnl2;
    switch (req->usReqState) {
    case 1: {
        // a connection looped to itself would wait for itself for ever
        if (two_sided(type) && (!second || second == chnl)) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
        int rc;
        if (type == eLOOP_THC) {
            if (!thc_pair_ok(chnl, second)) return vl::end(chnl, req, VAPI_ERR_INVALID_OPERATION);
            rc = VCORE_ThcModeEnable(chnl);
        } else if (type == eLOOP_VOPENA_OFF) {
            rc = vopena_off(chnl);
        } else {
            rc = VCORE_VoIPLoopback(chnl, second ? second->usDSPChannelId : 0, type);
        }
        return sent(chnl, req, rc);
    }
    case 2: {
        const int rc =
            VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, loop_answer(type));
        if (rc != SUCCESS || !two_sided(type)) return vl::end(chnl, req, rc);
        const int handed = vl::hand_over(req, second, chnl);
        return handed == SUCCESS ? SUCCESS : vl::end(chnl, req, handed);
    }
    case 3:
    case 4:
        if (stray_for_original(chnl, req)) return SUCCESS;
        return loop_on_second(chnl, req, msg);
    default:
        return vl::end(chnl, req,
                       VCORE_CheckStatus(msg, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP,
                                         THC_REDIRECT_RX));
    }
}
