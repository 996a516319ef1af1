// Channel creation and destruction, the per-channel voice options, the VoIP
// loopback and THC redirect, and the way back: a pass-through command's
// options recorded into the connection's parameter block.
//
// Fields the DSP reads without a range (VCEOPT word 1 bit 3, word 2 bits
// 15, 14 and 8; DTMF_OPT bytes 0 and 1) are masked to their width, so a
// stray value never reaches a neighbouring bit.
#include <stdio.h>

#include "VAPI/common/vapi/dspcmds/dspcmds_local.h"
#include "VAPI/common/vapi/vapi_error.h"

using dspcmds::Cmd;
using dspcmds::on_chnl;
using dspcmds::on_supvsr;

namespace {

constexpr uint8_t kVceoptLen = 14;

uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint16_t rd16be(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t rd32be(const uint8_t *p) { return static_cast<uint32_t>(rd16be(p)) << 16 | rd16be(p + 2); }

bool flag(uint32_t v) { return v <= 1; }
uint16_t bit(uint32_t v, unsigned at) { return static_cast<uint16_t>((v & 1u) << at); }

bool vopena_ok(const SVopena &p) {
    if (p.uVoiceOperation > 10) return false;
    if (p.uVoiceOperation == 0 || p.uVoiceOperation == 2 || p.uVoiceOperation == 10) return true;
    return p.uRtpHeaderV <= 3 && flag(p.uRtpHeaderP) && flag(p.uRtpHeaderX) && p.uRtpHeaderCC <= 2 &&
           p.uRtpHeaderPT < 128;
}

bool vceopt_ok(const SVceOpt &p) {
    return p.ucW1Bits15_8 >= 5 && p.ucW1Bits15_8 <= 200 && p.ucW1Bits7_6 <= 3 && flag(p.ucW1Bit5) &&
           flag(p.ucW1Bit4) && flag(p.ucW1Bit2) && flag(p.ucW1Bit1) && flag(p.ucW1Bit0) && flag(p.ucW2Bit13) &&
           p.ucW2Bits12_10 <= 7 && flag(p.ucW2Bit9) && flag(p.ucW2Bit7) && flag(p.ucW2Bit6) &&
           p.ucW2Bits5_4 <= 3 && p.ucW2Bits3_2 <= 3 && p.ucW2Bits1_0 <= 3;
}

uint16_t vceopt_word1(const SVceOpt &p) {
    return static_cast<uint16_t>(p.ucW1Bits15_8 << 8 | p.ucW1Bits7_6 << 6 | bit(p.ucW1Bit5, 5) | bit(p.ucW1Bit4, 4) |
                                 bit(p.ucW1Bit3, 3) | bit(p.ucW1Bit2, 2) | bit(p.ucW1Bit1, 1) | bit(p.ucW1Bit0, 0));
}

uint16_t vceopt_word2(const SVceOpt &p) {
    return static_cast<uint16_t>(bit(p.ucW2Bit15, 15) | bit(p.ucW2Bit14, 14) | bit(p.ucW2Bit13, 13) |
                                 p.ucW2Bits12_10 << 10 | bit(p.ucW2Bit9, 9) | bit(p.ucW2Bit8, 8) |
                                 bit(p.ucW2Bit7, 7) | bit(p.ucW2Bit6, 6) | p.ucW2Bits5_4 << 4 | p.ucW2Bits3_2 << 2 |
                                 p.ucW2Bits1_0);
}

// ECHOCAN's fields in the order of the sub-block and the bit each sets
struct EchoBit {
    uint8_t SEchoCan::*field;
    unsigned at;
};
constexpr EchoBit kEchoBits[] = {
    {&SEchoCan::ucBit15, 15}, {&SEchoCan::ucBit14, 14}, {&SEchoCan::ucBit12, 12}, {&SEchoCan::ucBit11, 11},
    {&SEchoCan::ucBit10, 10}, {&SEchoCan::ucBit9, 9},   {&SEchoCan::ucBit8, 8},   {&SEchoCan::ucBit7, 7},
    {&SEchoCan::ucBit4, 4},   {&SEchoCan::ucBit6, 6},
};

bool echo_value_ok(uint8_t v) { return v == 0 || v == 1 || v == 3 || v == 5 || v == 7 || v == 15; }

uint16_t dtmf_word(const SDtmfOpt &p) {
    uint16_t w = 0;
    for (unsigned i = 0; i < 6; ++i) w = static_cast<uint16_t>(w | bit(p.aucBit[i], 5 - i));
    return w;
}

bool gain_ok(int32_t g) { return g >= -140 && g <= 60; }

// A received or sent command's word n, when its Length holds it.
struct Words {
    const uint8_t *c;
    bool held(unsigned n) const { return kHdrBytes + 2 * n + 2 <= c[0]; }
    uint16_t at(unsigned n) const { return rd16(c + kHdrBytes + 2 * n); }
    static constexpr unsigned kHdrBytes = 6;
};

void extract_vopena(SVopena &v, const Words &w) {
    if (!w.held(1)) return;
    const uint16_t op = w.at(1);
    if (op == 0) {
        v.uVoiceOperation = 0;
    } else if (op == 1) {
        v.uVoiceOperation = 1;
        if (w.held(2)) {
            const uint16_t h = w.at(2);  // the RTP header's first bytes, read as a host word
            v.uRtpHeaderCC = h & 0xF;
            v.uRtpHeaderX = (h >> 4) & 1;
            v.uRtpHeaderP = (h >> 5) & 1;
            v.uRtpHeaderV = (h >> 6) & 3;
            v.uRtpHeaderPT = h >> 8;
        }
        if (w.held(7)) v.uSSRC = rd32be(w.c + 18);
        if (v.uRtpHeaderCC >= 1 && w.held(9)) v.auCsrc[0] = rd32be(w.c + 22);
        if (v.uRtpHeaderCC >= 2 && w.held(11)) v.auCsrc[1] = rd32be(w.c + 26);
    } else {
        return;
    }
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uVoiceOperation = %d\n",
           static_cast<int>(v.uVoiceOperation));
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uRtpHeaderV = %d\n",
           static_cast<int>(v.uRtpHeaderV));
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uRtpHeaderP = %d\n",
           static_cast<int>(v.uRtpHeaderP));
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uRtpHeaderX = %d\n",
           static_cast<int>(v.uRtpHeaderX));
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uRtpHeaderCC = %d\n",
           static_cast<int>(v.uRtpHeaderCC));
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uRtpHeaderPT = %d\n",
           static_cast<int>(v.uRtpHeaderPT));
    UT_LOG(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_ExtractVoIPParams: stVopena.uSSRC = %d\n", static_cast<int>(v.uSSRC));
}

void extract_vceopt(SVceOpt &p, const Words &w) {
    if (w.held(1)) {
        const uint16_t a = w.at(1);
        p.ucW1Bits15_8 = static_cast<uint8_t>(a >> 8);
        p.ucW1Bits7_6 = (a >> 6) & 3;
        p.ucW1Bit5 = (a >> 5) & 1;
        p.ucW1Bit4 = (a >> 4) & 1;
        p.ucW1Bit3 = (a >> 3) & 1;
        p.ucW1Bit2 = (a >> 2) & 1;
        p.ucW1Bit1 = (a >> 1) & 1;
        p.ucW1Bit0 = a & 1;
    }
    if (w.held(2)) {
        const uint16_t b = w.at(2);
        p.ucW2Bit15 = (b >> 15) & 1;
        p.ucW2Bit14 = (b >> 14) & 1;
        p.ucW2Bit13 = (b >> 13) & 1;
        p.ucW2Bits12_10 = (b >> 10) & 7;
        p.ucW2Bit9 = (b >> 9) & 1;
        p.ucW2Bit8 = (b >> 8) & 1;
        p.ucW2Bit7 = (b >> 7) & 1;
        p.ucW2Bit6 = (b >> 6) & 1;
        p.ucW2Bits5_4 = (b >> 4) & 3;
        p.ucW2Bits3_2 = (b >> 2) & 3;
        p.ucW2Bits1_0 = b & 3;
    }
}

void extract_ip_hdr(SVapiChnl *chnl, SIpHdrTemplate &t, const Words &w) {
    const uint8_t *c = w.c;
    if (w.held(1)) {
        t.ucOptBit8 = (w.at(1) >> 8) & 1;
        t.ucOptLow = static_cast<uint8_t>(w.at(1));
    }
    if (w.held(2)) {
        t.ucVersion = c[10] >> 4;
        t.ucHdrLen = c[10] & 0xF;
        t.ucTos = c[11];
        printf("IP Tos : %02x\n", t.ucTos);
    }
    if (w.held(3)) memcpy(&t.usTotalLen, c + 12, 2);
    if (w.held(4)) memcpy(&t.usIdent, c + 14, 2);
    if (w.held(5)) memcpy(&t.usFlags, c + 16, 2);
    if (w.held(6)) {
        t.ucTtl = c[18];
        t.ucProtocol = c[19];
    }
    if (w.held(7)) memcpy(&t.usChecksum, c + 20, 2);
    if (w.held(14)) memcpy(&t.ausUdp[0], c + 34, 2);
    if (w.held(15)) memcpy(&t.ausUdp[1], c + 36, 2);
    chnl->bIPHdrSet = 1;
}

}  // namespace

extern "C" int VCORE_CreateChannel(SVapiChnl *chnl, uint16_t conn_type, uint16_t timeslot) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, conn_type);
    c.w16(10, timeslot);
    return dspcmds::send(chnl, c, on_supvsr(SUPVSR_CREATE_CHANNEL, 12));
}

extern "C" int VCORE_DestroyChannel(SVapiChnl *supvsr, uint16_t dsp_chnl) {
    if (!supvsr || !supvsr->pstDev) return VAPI_ERR_INVALID_PARAM;
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "VCORE_DestroyChannel->Dev-%u,Ch-%u\n", supvsr->pstDev->uiDevId, dsp_chnl);
    Cmd c;
    c.w16(8, dsp_chnl);
    return dspcmds::send(supvsr, c, on_supvsr(SUPVSR_DESTROY_CHANNEL, 10));
}

extern "C" int VCORE_VoipVopena(SVapiChnl *chnl, const SVopena *p, SGtlMsg *msg) {
    if (!chnl || !p || !vopena_ok(*p)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(p->uVoiceOperation));
    uint8_t length = 10;
    if (p->uVoiceOperation == 1) {
        // RFC 3550 fixed header: V, P, X, CC, marker 0, PT; sequence number
        // and time stamp left to the DSP
        c.be16(10, static_cast<uint16_t>(p->uRtpHeaderV << 14 | p->uRtpHeaderP << 13 | p->uRtpHeaderX << 12 |
                                         p->uRtpHeaderCC << 8 | p->uRtpHeaderPT));
        c.be16(18, dspcmds::hi16(p->uSSRC));
        c.be16(20, dspcmds::lo16(p->uSSRC));
        for (uint32_t i = 0; i < p->uRtpHeaderCC; ++i) {
            c.be16(22 + 4 * i, dspcmds::hi16(p->auCsrc[i]));
            c.be16(24 + 4 * i, dspcmds::lo16(p->auCsrc[i]));
        }
        length = static_cast<uint8_t>(22 + 4 * p->uRtpHeaderCC);
    }
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, VOPENA, length));
}

extern "C" int VCORE_VoipVceopt(SVapiChnl *chnl, const SVceOpt *p, SGtlMsg *msg) {
    DSPCMDS_ASSERT(chnl && p);
    if (!vceopt_ok(*p)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, vceopt_word1(*p));
    c.w16(10, vceopt_word2(*p));
    c.w16(12, p->usW3);
    // the fourth option word rides in the fill bytes: a fifth word in the socket form
    c.w16(kVceoptLen, static_cast<uint16_t>(p->aucW4[0] << 8 | p->aucW4[1]));
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, VCEOPT, kVceoptLen));
}

extern "C" int VCORE_VoipEchoCancel(SVapiChnl *chnl, const SEchoCan *p, SGtlMsg *msg) {
    DSPCMDS_ASSERT(chnl && p);
    uint16_t w = 0;
    for (const EchoBit &b : kEchoBits) {
        if (!flag(p->*b.field)) return VAPI_ERR_INVALID_PARAM;
        w = static_cast<uint16_t>(w | bit(p->*b.field, b.at));
    }
    if (!echo_value_ok(p->ucBits3_0)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(w | p->ucBits3_0));
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, ECHOCAN, 10));
}

extern "C" int VCORE_VoipRPPH(SVapiChnl *chnl, const SRpphParams *p) {
    DSPCMDS_ASSERT(chnl && p);
    if (p->ausValue[0] >= 64) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(p->aucByte[0] << 8 | p->aucByte[1]));
    c.w16(10, static_cast<uint16_t>(p->aucByte[2] << 8 | p->aucByte[3]));
    for (unsigned i = 0; i < 5; ++i) c.w16(12 + 2 * i, p->ausValue[i]);
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, RPPH, 22));
}

extern "C" int VCORE_VoipJbopt(SVapiChnl *chnl, const SJbOpt *p, SGtlMsg *msg) {
    DSPCMDS_ASSERT(chnl && p);
    const uint16_t *v = p->ausParam;
    if (v[0] > 200 || v[1] > 200 || v[2] > 200 || v[3] < 1000 || v[4] > 1 || v[5] > 500)
        return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    for (unsigned i = 0; i < 6; ++i) c.w16(8 + 2 * i, v[i]);
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, JBOPT, 20));
}

extern "C" int VCORE_VoipDgain(SVapiChnl *chnl, const SGainOpt *p, SGtlMsg *msg) {
    DSPCMDS_ASSERT(chnl && p);
    if (!gain_ok(p->iGain1) || !gain_ok(p->iGain2)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(p->iGain1));
    c.w16(10, static_cast<uint16_t>(p->iGain2));
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, DGAIN, 12));
}

extern "C" int VCORE_VoipDtmfOpt(SVapiChnl *chnl, const SDtmfOpt *p, SGtlMsg *msg) {
    DSPCMDS_ASSERT(chnl && p);
    for (unsigned i = 2; i < 6; ++i)
        if (!flag(p->aucBit[i])) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, dtmf_word(*p));
    return dspcmds::emit(chnl, msg, c, on_chnl(chnl, DSP_CLASS_CHANNEL, DTMF_OPT, 10));
}

extern "C" int VCORE_VoIPLoopback(SVapiChnl *chnl, uint16_t other, uint32_t type) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    const bool pair = type == 5 || type == 6;
    Cmd c;
    c.w16(8, type == 8 || type == 9 || type == 10 ? 0 : static_cast<uint16_t>(type));
    if (pair) c.w16(10, other);
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, VOIP_LOOPBACK, pair ? 12 : 10));
}

extern "C" int VCORE_ThcModeEnable(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, THC_MODE_ENABLE, 8));
}

extern "C" int VCORE_ThcRedirectRx(SVapiChnl *chnl, uint16_t timeslot) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, timeslot);
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, THC_REDIRECT_RX, 10));
}

extern "C" void VCORE_ExtractVoIPParams(SVapiChnl *chnl, SVoipParams *params, const uint8_t *cmd) {
    if (!chnl || !params || !cmd) return;
    const Words w{cmd};
    switch (rd16(cmd + 4)) {
    case VOPENA: extract_vopena(params->stVopena, w); break;
    case VCEOPT: extract_vceopt(params->stVceOpt, w); break;
    case DTMF_OPT:
        if (w.held(1))
            for (unsigned i = 0; i < 6; ++i) params->stDtmfOpt.aucBit[i] = (w.at(1) >> (5 - i)) & 1;
        break;
    case DGAIN:
        if (w.held(1)) params->stGain.iGain1 = static_cast<int16_t>(w.at(1));
        if (w.held(2)) params->stGain.iGain2 = static_cast<int16_t>(w.at(2));
        break;
    case ECHOCAN:
        if (w.held(1)) {
            for (const EchoBit &b : kEchoBits) params->stEchoCan.*b.field = (w.at(1) >> b.at) & 1;
            params->stEchoCan.ucBits3_0 = w.at(1) & 0xF;
        }
        break;
    case JBOPT:
        for (unsigned i = 0; i < 6; ++i)
            if (w.held(1 + i)) params->stJbOpt.ausParam[i] = w.at(1 + i);
        break;
    case SET_IP_HDR_CHANNEL: extract_ip_hdr(chnl, params->stIpHdr, w); break;
    default: break;
    }
}
