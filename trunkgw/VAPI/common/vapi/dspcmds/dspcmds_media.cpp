// Caller-ID generation and detection, tone generation, the TDM bus, speech
// data, the fax and tone-relay options and the device feature switches.
//
// Caller-ID parameters go out as blocks [id][payload bytes][payload], their
// u16 values big-endian; the alert tone of block 5 keeps the little-endian
// words of a tone command.
#include <stdlib.h>

#include "VAPI/common/vapi/dspcmds/dspcmds_local.h"
#include "VAPI/common/vapi/vapi_error.h"

using dspcmds::Cmd;
using dspcmds::on_chnl;
using dspcmds::on_supvsr;

namespace {

constexpr uint32_t kMaxFreq = 4000, kMaxLevel = 692;
constexpr uint8_t kCidSetupLen = 50, kCidSetupAlertLen = 86;
constexpr uint32_t kMaxLength = 255;  // the 8-bit Length
constexpr uint8_t kSyncDatLen = 252;

bool flag(uint32_t v) { return v <= 1; }

// A block header of a caller-ID command.
void block(Cmd &c, uint32_t at, uint8_t id, uint8_t bytes) {
    c.b[at] = id;
    c.b[at + 1] = bytes;
}

uint16_t tone_word0(const SToneGenParams &t) {
    return static_cast<uint16_t>((t.ucDirection & 1) | t.ucToneMode << 1 | t.ucToneFlag << 3 | t.ucRepetition << 8);
}

// The tone values 1-4, each read as the 16 bits at its place.
void tone_values(Cmd &c, uint32_t at, const SToneGenParams &t) {
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&t);
    for (size_t i = 0; i < 4; ++i) c.put(at + 2 * i, base + offsetof(SToneGenParams, ucToneValue1) + 2 * i, 2);
}

void tone_step(Cmd &c, uint32_t at, const SToneStep &s) {
    const uint16_t w[6] = {s.usFreq1, s.usLevel1, s.usFreq2, s.usLevel2, s.usOnTime, s.usOffTime};
    for (unsigned i = 0; i < 6; ++i) c.w16(at + 2 * i, w[i]);
}

bool tone_head_ok(const SToneGenParams &t) {
    return flag(t.ucDirection) && t.ucToneMode <= 3 && flag(t.ucToneFlag) && t.ucNumSteps <= 4;
}

bool cid_ok(const SCallerIdGen &g) {
    if (!flag(g.ucKind) || !flag(g.ucMsgType) || g.ucLength == 0) return false;
    if (!flag(g.stB1.ucV2) || g.stB1.ucV3 > 2 || !flag(g.stB1.ucV5)) return false;
    if (!flag(g.stB2.ucV2) || g.stB2.ucV3 > 3) return false;
    if (g.stB4.ucV3 > 40 || g.stB4.usV4 > 4000 || !flag(g.stB4.ucV6) || g.stB4.usV7 > 630) return false;
    if (g.stB5.uiAlertTone) {
        const SToneGenParams *t = g.stB5.pstAlertTone;
        if (!t || !tone_head_ok(*t)) return false;
    }
    return true;
}

bool bus_ok(const STdmBusParams &b, uint16_t buses) {
    if (b.ucBusId >= buses || !flag(b.ucFlag9) || !flag(b.ucFlag10)) return false;
    for (uint8_t f : b.aucFlag)
        if (!flag(f)) return false;
    return b.usNumTimeslots >= 3 && b.usNumTimeslots <= 1023 && b.usValue1 < 4096 && b.usValue2 < 4096;
}

uint16_t on_off(uint8_t on, uint16_t yes, uint16_t no) { return on ? yes : no; }

}  // namespace

// ---- caller ID ----

extern "C" int VCORE_CNDSetp(SVapiChnl *chnl, const SCallerIdGen *g) {
    if (!chnl || !g || !cid_ok(*g)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    block(c, 8, 1, 8);
    c.b[10] = g->stB1.ucV1;
    c.b[11] = g->stB1.ucV2;
    c.b[12] = g->stB1.ucV3;
    c.be16(13, g->stB1.usV4);
    c.b[15] = g->stB1.ucV5;
    c.be16(16, g->stB1.usV6);
    block(c, 18, 2, 6);
    c.b[20] = g->stB2.ucV1;
    c.b[21] = g->stB2.ucV2;
    c.b[22] = g->stB2.ucV3;
    c.be16(23, g->stB2.usV4);
    block(c, 26, 3, 10);
    c.be16(28, g->stB3.usV1);
    c.be16(30, g->stB3.usV2);
    c.b[32] = g->stB3.ucV3;
    c.be16(33, g->stB3.usV4);
    c.be16(35, g->stB3.usV5);
    block(c, 38, 4, 10);
    c.b[40] = g->stB4.ucV1;
    c.b[41] = g->stB4.ucV2;
    c.b[42] = g->stB4.ucV3;
    c.be16(43, g->stB4.usV4);
    c.b[45] = g->stB4.ucV5;
    c.b[46] = g->stB4.ucV6;
    c.be16(47, g->stB4.usV7);
    uint8_t length = kCidSetupLen;
    if (g->stB5.uiAlertTone) {
        const SToneGenParams &t = *g->stB5.pstAlertTone;
        block(c, 50, 5, 34);
        c.w16(52, tone_word0(t));
        tone_values(c, 54, t);
        tone_step(c, 68, t.astStep[0]);
        c.w16(84, g->stB5.ucAlertValue);
        length = kCidSetupAlertLen;
    }
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FC_CND_SETUP, length));
}

extern "C" int VCORE_CNDOnOffGen(SVapiChnl *chnl, const SCallerIdGen *g) {
    if (!chnl || !g) return VAPI_ERR_INVALID_PARAM;
    const uint32_t typed = g->ucKind ? 1 : 0;
    const uint32_t length = 8 + typed + g->ucLength;
    if (length > kMaxLength) return VAPI_ERR_INVALID_PARAM;  // would wrap the Length byte
    Cmd c;
    if (typed) c.b[8] = g->ucMsgType;
    c.put(8 + typed, g->acText, g->ucLength);
    const uint16_t fcode = typed ? FC_CND_ONOFF_TYPED : FC_CND_ONOFF;
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, fcode, static_cast<uint8_t>(length)));
}

extern "C" int VCORE_CNDStop(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FC_CND_STOP, 8));
}

extern "C" int VCORE_CIDDetectionSetp(SVapiChnl *chnl, const SCallerIdDet *d) {
    if (!chnl || !d) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    block(c, 8, 1, 2);
    c.b[10] = d->ucV1_1;
    c.b[11] = d->ucV1_2;
    block(c, 12, 2, 6);
    c.b[14] = d->ucV2_1;
    c.be16(15, d->usV2_2);
    c.be16(17, d->usV2_3);
    block(c, 20, 3, 4);
    c.be16(22, d->usV3_1);
    c.be16(24, d->usV3_2);
    block(c, 26, 4, 2);
    c.be16(28, d->usV4_1);
    block(c, 30, 5, 6);
    c.b[32] = d->ucV5_1;
    c.b[33] = d->ucV5_2;
    c.b[34] = d->ucV5_3;
    c.be16(35, d->usV5_4);
    block(c, 38, 6, 2);
    c.b[40] = d->ucV6_1;
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FC_CID_DETECT_SETUP, 42));
}

extern "C" int VCORE_CNDDETCtrlSend(SVapiChnl *chnl, uint8_t on) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, on_off(on, 3, 1));
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, CNDDET_CTRL, 10));
}

// ---- tones ----

extern "C" int VCORE_StartTonGen(SVapiChnl *chnl, const SToneGenParams *t) {
    if (!chnl || !t || !tone_head_ok(*t)) return VAPI_ERR_INVALID_PARAM;
    for (unsigned k = 0; k < t->ucNumSteps; ++k) {
        const SToneStep &s = t->astStep[k];
        if (s.usFreq1 > kMaxFreq || s.usFreq2 > kMaxFreq || s.usLevel1 > kMaxLevel || s.usLevel2 > kMaxLevel)
            return VAPI_ERR_INVALID_PARAM;
    }
    Cmd c;
    c.w16(8, tone_word0(*t));
    tone_values(c, 10, *t);
    for (unsigned k = 0; k < t->ucNumSteps; ++k) tone_step(c, 24 + 16 * k, t->astStep[k]);
    return dspcmds::send(chnl, c,
                         on_chnl(chnl, DSP_CLASS_CHANNEL, TONE_GEN, static_cast<uint8_t>(24 + 16 * t->ucNumSteps)));
}

extern "C" int VCORE_ToneOff(SVapiChnl *chnl, uint16_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, value);
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, TONE_OFF, 10));
}

// ---- TDM bus ----

extern "C" int VCORE_SelectTdm(SVapiChnl *chnl, const STdmSetupParams *tdm) {
    if (!chnl || !tdm) return VAPI_ERR_INVALID_PARAM;
    const uint16_t buses = tdm->usNoOfBus;
    if ((buses != 1 && buses != 2 && buses != 4) || tdm->ucNumEntries > buses) return VAPI_ERR_INVALID_PARAM;
    for (unsigned i = 0; i < tdm->ucNumEntries; ++i)
        if (!bus_ok(tdm->astBus[i], buses)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, buses);
    return dspcmds::send(chnl, c, on_supvsr(FC_TDM_SELECT, 10));
}

extern "C" int VCORE_TdmEnableBus(SVapiChnl *chnl, uint8_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, value);
    return dspcmds::send(chnl, c, on_supvsr(FC_TDM_ENABLE_BUS, 10));
}

extern "C" int VCORE_SetupTdmParam(SVapiChnl *chnl, const STdmBusParams *b) {
    if (!chnl || !b) return VAPI_ERR_INVALID_PARAM;
    uint16_t w1 = b->usNumTimeslots & 0xFF;
    for (unsigned i = 0; i < 8; ++i) w1 = static_cast<uint16_t>(w1 | (b->aucFlag[i] & 1) << (15 - i));
    const uint16_t w2 = static_cast<uint16_t>((b->usValue1 & 0x3FF) | (b->ucFlag10 & 1) << 10 |
                                              (b->ucFlag9 & 1) << 11 | ((b->usValue1 >> 10) & 3) << 14);
    const uint16_t w3 = static_cast<uint16_t>(((b->usNumTimeslots >> 8) & 3) | b->ucBusId << 2);
    Cmd c;
    c.w16(8, w1);
    c.w16(10, w2);
    c.w16(12, w3);
    c.w16(14, b->usValue2);
    return dspcmds::send(chnl, c, on_supvsr(FC_TDM_SETUP, 16));
}

// ---- speech ----

extern "C" int VCORE_SetChnlMode(SVapiChnl *chnl, uint8_t mode, const SRecPlayParams *rp) {
    if (!chnl || !rp) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.b[8] = mode;
    c.b[9] = rp->ucSrcCoding;
    c.b[10] = static_cast<uint8_t>((rp->ucRecSrcType & 0xF) | (rp->ucPlaySrcType & 0xF) << 4);
    c.b[11] = rp->ucTargetCoding;
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, SET_CHNL_MODE, 12));
}

extern "C" int VCORE_SendData(SVapiChnl *chnl, const SSpeechPiece *piece, uint16_t fcode) {
    if (!chnl || !piece || (fcode != SYNCDAT && fcode != SYNCEOF)) return VAPI_ERR_INVALID_PARAM;
    const uint32_t head = piece->bFirst ? 12 : 8;
    if (fcode == SYNCEOF && piece->uiLength > kMaxLength - head) return VAPI_ERR_INVALID_PARAM;  // wraps Length
    const uint32_t length = fcode == SYNCDAT ? kSyncDatLen : piece->uiLength + head;
    // the copy reads Length - head bytes of the piece: they must be there
    if (length - head > piece->uiLength || (!piece->pucData && length > head)) return VAPI_ERR_INVALID_PARAM;
    const uint32_t capacity = length + 8;
    uint8_t *f = static_cast<uint8_t *>(UT_calloc(1, capacity));
    if (!f) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_SendData: No memory avilable\n");
        return VAPI_ERR_NOMEM;
    }
    memcpy(f + head, piece->pucData, length - head);
    SGtlMsg m{};
    m.fifo = f;
    VCORE_SetupCmdMsg(&m, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, fcode,
                      static_cast<uint8_t>(length));
    const int rc = VCORE_SendDSPReq(chnl, &m, capacity);
    free(f);
    return rc;
}

extern "C" int VCORE_SendDataInd(SVapiChnl *chnl, uint16_t fcode) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    SGtlMsg m{};
    m.fifo = c.b;
    VCORE_SetupCmdMsg(&m, chnl->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_DATA_IND, fcode, 12);
    return VCORE_SendIndToDsp(chnl, &m);
}

// ---- fax and tone relay ----

namespace {
constexpr uint32_t kMaxFaxLevel = 15;
}

extern "C" bool VCORE_FaxOptionsValid(const SFaxOpt *f, uint32_t level) {
    if (!f) return false;
    const uint8_t *o = f->aucOpt;  // options 3-9
    return f->uiOpt1 <= 3 && flag(f->uiOpt2) && o[0] <= 3 && o[1] <= 7 && o[2] <= 6 && flag(o[3]) && flag(o[4]) &&
           level <= kMaxFaxLevel;
}

extern "C" int VCORE_SetFaxOptions(SVapiChnl *chnl, const SFaxOpt *f, SGtlMsg *msg) {
    if (!chnl || !VCORE_FaxOptionsValid(f, 0)) return VAPI_ERR_INVALID_PARAM;
    const uint8_t *o = f->aucOpt;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(f->uiOpt1 << 14 | f->uiOpt2 << 13 | o[0] << 11 | o[1] << 8 | o[2] << 3 |
                                   o[3] << 1 | o[4]));
    c.w16(10, 0x00FF);
    c.w16(12, static_cast<uint16_t>((o[6] & 7) | (o[5] & 3) << 3));
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FAX_OPT, 14));
}

extern "C" int VCORE_SetFaxLvl(SVapiChnl *chnl, uint8_t level, SGtlMsg *msg) {
    if (!chnl || level > kMaxFaxLevel) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, level);
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FAXLVL, 10));
}

extern "C" int VCORE_SetToneCtrlOptions(SVapiChnl *chnl, const SToneCtrlOpt *t, SGtlMsg *msg) {
    if (!chnl || !t) return VAPI_ERR_INVALID_PARAM;
    uint16_t w = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if (!flag(t->auiFlag[k])) return VAPI_ERR_INVALID_PARAM;
        w = static_cast<uint16_t>(w | t->auiFlag[k] << (7 - k));
    }
    Cmd c;
    c.w16(8, w);
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, TONECTRL_OPT, 10));
}

extern "C" int VCORE_SetToneRelayOptions(SVapiChnl *chnl, const SToneRelayOpt *t, SGtlMsg *msg) {
    if (!chnl || !t) return VAPI_ERR_INVALID_PARAM;
    const uint32_t *o = t->auiOpt;
    if (!flag(o[0]) || !flag(o[1]) || !flag(o[2])) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(o[0] << 8 | o[1] << 4 | o[2]));
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, TONERELAY_OPT, 10));
}

// ---- device features ----

extern "C" int VCORE_EnableMultiCmds(SVapiChnl *chnl, uint8_t on) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, on_off(on, 1, 0));
    return dspcmds::send(chnl, c, on_supvsr(FC_MULTI_CMD_ENABLE, 10));
}

extern "C" int VCORE_SPUFeatureControl(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, 4);
    return dspcmds::send(chnl, c, on_supvsr(SPU_FEATURE_CONTROL, 10));
}

extern "C" int VCORE_SetFlowControl(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, 1);
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, SET_FLOW_CONTROL, 12));
}

extern "C" int VCORE_SetMediaHost(SVapiChnl *chnl, uint8_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, value);
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FC_MEDIA_HOST, 10));
}
