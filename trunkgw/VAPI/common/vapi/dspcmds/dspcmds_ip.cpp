// The device's and the connections' Ethernet and IP identity, the IP
// services, RTP payload types and named telephone events, and the
// conference and participant commands.
//
// The gateway core's marks (DSCP, VLAN tag, priority) are read once per
// command, without a lock: the main thread writes them.
#include "VAPI/common/vapi/dspcmds/dspcmds_local.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "main/gw_mdio.h"

using dspcmds::Cmd;
using dspcmds::hi16;
using dspcmds::lo16;
using dspcmds::on_chnl;
using dspcmds::on_supvsr;

namespace {

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeVlan = 0x8100;  // IEEE 802.1Q
constexpr uint16_t kUntagged = 0xFFFF;

// A supervisor-class command: on the supervisor channel, or the
// channel's own function.
dspcmds::Dest by_channel(const SVapiChnl *c, uint16_t supvsr_fcode, uint16_t chnl_fcode, uint8_t length) {
    return c->usDSPChannelId == VCORE_SUPVSR_CHANNEL ? on_supvsr(supvsr_fcode, length)
                                                     : on_chnl(c, DSP_CLASS_CHANNEL, chnl_fcode, length);
}

const SIpHdrTemplate *template_of(SVapiChnl *c) {
    if (!c->pvChnlParams) return nullptr;
    if (c->usConnType == eVOIP) {
        SIpHdrTemplate &t = static_cast<SVoipParams *>(c->pvChnlParams)->stIpHdr;
        t.ucTos = static_cast<uint8_t>(g_ucDSCP.load() << 2);  // every header carries the current DSCP
        return &t;
    }
    if (c->usConnType == eFOIP) return &static_cast<SFoipParams *>(c->pvChnlParams)->stIpHdr;
    return nullptr;
}

}  // namespace

extern "C" int VCORE_SendEthMacAddr(SVapiChnl *chnl, const uint8_t *src_mac, const uint8_t *dst_mac) {
    DSPCMDS_ASSERT(chnl && src_mac && dst_mac);
    const uint16_t vlan = g_wVlanTag.load();
    const uint8_t priority = g_oPriorityTag.load();
    Cmd c;
    c.w16(8, 1);
    c.put(10, dst_mac, 6);
    c.put(16, src_mac, 6);
    uint8_t length = 24;
    if (vlan == kUntagged) {
        c.be16(22, kEtherTypeIpv4);
    } else {
        c.be16(22, kEtherTypeVlan);
        c.be16(24, static_cast<uint16_t>(priority << 13 | vlan));
        c.be16(26, kEtherTypeIpv4);
        length = 28;
    }
    return dspcmds::send(chnl, c, by_channel(chnl, FC_SUPVSR_ETH_HDR, SET_ETH_HDR_CHANNEL, length));
}

extern "C" int VCORE_IpServiceConfig(SVapiChnl *chnl, uint8_t a, uint8_t b) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.w16(8, static_cast<uint16_t>((a & 1) | (b & 3) << 8));
    return dspcmds::send(chnl, c, on_supvsr(IP_SERVICE_CONFIG, 10));
}

extern "C" int VCORE_SetIpAddr(SVapiChnl *chnl, uint32_t addr) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.put(8, &addr, 4);
    return dspcmds::send(chnl, c, on_supvsr(FC_SET_IP_ADDR, 12));
}

extern "C" int VCORE_SetIpAddrList(SVapiChnl *chnl, const uint32_t *addrs, uint8_t count) {
    DSPCMDS_ASSERT(chnl);
    if (count > VCORE_MAX_IP_ADDRS || (count && !addrs)) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.put(8, addrs, 4u * count);
    return dspcmds::send(chnl, c, on_supvsr(FC_SET_IP_ADDR_LIST, static_cast<uint8_t>(8 + 4 * count)));
}

extern "C" int VCORE_EnableARP(SVapiChnl *chnl) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.w16(8, 1);
    return dspcmds::send(chnl, c, on_supvsr(FC_ENABLE_ARP, 10));
}

extern "C" int VCORE_EnableICMP(SVapiChnl *chnl) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.w16(8, 0xFF01);
    return dspcmds::send(chnl, c, on_supvsr(FC_ENABLE_ICMP, 10));
}

extern "C" int VCORE_SetIpHdrChnl(SVapiChnl *chnl, const SIpHdrOverride *ovr) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;  // 44 bytes are needed
    if (const SIpHdrTemplate *t = template_of(chnl)) {
        // bytes 10-29: an IPv4 header (RFC 791), 30-37 a UDP header (RFC 768)
        c.b[8] = t->ucOptLow;
        c.b[9] = t->ucOptBit8;
        c.b[10] = static_cast<uint8_t>(t->ucVersion << 4 | (t->ucHdrLen & 0xF));
        c.b[11] = t->ucTos;
        c.put(12, &t->usTotalLen, 2);
        c.put(14, &t->usIdent, 2);
        c.put(16, &t->usFlags, 2);
        c.b[18] = t->ucTtl;
        c.b[19] = t->ucProtocol;
        c.put(20, &t->usChecksum, 2);
        c.put(30, ovr ? &ovr->usSrcUdpPort : &chnl->usSrcUdpPort, 2);
        c.put(32, ovr ? &ovr->usDestUdpPort : &chnl->usDestUdpPort, 2);
        c.put(34, &t->ausUdp[0], 2);
        c.put(36, &t->ausUdp[1], 2);
    }
    const uint32_t dev_ip = chnl->pstDev ? chnl->pstDev->uiDevIpAddr : 0;
    c.put(22, ovr ? &ovr->uiSrcIpAddr : &dev_ip, 4);
    c.put(26, ovr ? &ovr->uiDestIpAddr : &chnl->uiDestIpAddr, 4);
    return dspcmds::send(chnl, c, by_channel(chnl, FC_SUPVSR_IP_HDR, SET_IP_HDR_CHANNEL, 38));
}

extern "C" int VCORE_PlTypSet(SVapiChnl *chnl, uint16_t coding, uint8_t payload_type, uint8_t selector) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.b[8] = payload_type;
    c.b[9] = static_cast<uint8_t>(coding);
    const uint16_t fcode = selector == 1 ? FC_PLTYP_SET_ALT : FC_PLTYP_SET;
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, fcode, 10));
}

extern "C" int VCORE_SendNteCmd(SVapiChnl *chnl, uint32_t event, uint32_t ext, uint16_t ext_flag, uint16_t value2,
                                uint16_t value1) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.w16(8, hi16(event));
    c.w16(10, lo16(event));
    uint8_t length = 12;
    if (ext_flag) {
        c.w16(12, ext_flag);
        c.w16(14, value1);
        c.w16(16, hi16(ext));
        c.w16(18, lo16(ext));
        c.w16(20, value2);
        length = 22;
    }
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FC_NTE, length));
}

extern "C" int VCORE_HoldParticipant(SVapiChnl *chnl, uint16_t hold, uint16_t src_part, uint16_t conf_no,
                                     uint16_t part) {
    DSPCMDS_ASSERT(chnl);
    Cmd c;
    c.w16(8, part);
    c.w16(10, conf_no);
    c.w16(12, hold);
    c.w16(14, src_part);
    return dspcmds::send(chnl, c, on_supvsr(FC_PART_HOLD, 16));
}

extern "C" int VCORE_MuteParticipant(SVapiChnl *chnl, uint16_t mute, uint16_t conf_no, uint16_t part) {
    DSPCMDS_ASSERT(chnl && chnl->pstDev);
    Cmd c;
    c.w16(8, part);
    c.w16(10, conf_no);
    c.w16(12, mute);
    return dspcmds::send(&chnl->pstDev->stSupvChnl, c, on_supvsr(FC_PART_MUTE, 14));
}

// ---- conferences and participants ----

extern "C" int VCORE_ConfSetPartDgain(SVapiChnl *chnl, const uint8_t *gain) {
    if (!chnl || !gain || gain[0] > 5) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, gain[0]);
    return dspcmds::send(chnl, c, on_supvsr(FC_PART_DGAIN, 10));
}

extern "C" int VCORE_CreateConf(SVapiChnl *chnl, const uint32_t *params) {
    if (!chnl || !params) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(lo16(params[0]) | lo16(params[1]) << 1));
    return dspcmds::send(chnl, c, on_supvsr(CONF_CREATE, 10));
}

extern "C" int VCORE_CreatePart(SVapiChnl *chnl, uint8_t kind, uint16_t timeslot, uint16_t conf_no) {
    if (!chnl || kind > 1) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, kind);
    c.w16(10, timeslot);
    c.w16(12, conf_no);
    return dspcmds::send(chnl, c, on_supvsr(CONF_CREATE_PART, 14));
}

extern "C" int VCORE_PartAGCSET(SVapiChnl *chnl, const SAgcParams *agc) {
    if (!chnl || !agc) return VAPI_ERR_INVALID_PARAM;
    const int16_t *v = agc->asValue;  // values 3-8
    if (agc->uiFlag1 > 1 || agc->uiFlag2 > 1 || agc->ucValue1 > 2 || agc->ucValue2 > 2 || v[0] % 8 != 0 ||
        v[1] % 8 != 0 || v[2] > 120 || v[4] > 120)
        return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, static_cast<uint16_t>(agc->uiFlag1 | agc->uiFlag2 << 1 | agc->ucValue1 << 2 | agc->ucValue2 << 4));
    for (unsigned i = 0; i < 6; ++i) c.w16(10 + 2 * i, static_cast<uint16_t>(v[i]));
    return dspcmds::send(chnl, c, on_chnl(chnl, DSP_CLASS_CHANNEL, FC_PART_AGC, 22));
}

extern "C" int VCORE_ConfSetDTS(SVapiChnl *chnl, uint16_t conf_no, const SDtsParams *dts) {
    if (!chnl || !dts) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, conf_no);
    c.w16(10, lo16(dts->uiEnable));
    for (unsigned i = 0; i < 10; ++i) c.w16(12 + 2 * i, static_cast<uint16_t>(dts->asValue[i]));
    return dspcmds::send(chnl, c, on_supvsr(FC_CONF_DTS, 32));
}

extern "C" int VCORE_DestroyPart(SVapiChnl *chnl, uint16_t part, uint16_t conf_no) {
    if (!chnl || !chnl->pstDev) return VAPI_ERR_INVALID_PARAM;
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "VCORE_DestroyParticipant->Dev-%u,Ch-%u\n", chnl->pstDev->uiDevId, part);
    Cmd c;
    c.w16(8, part);
    c.w16(10, conf_no);
    return dspcmds::send(chnl, c, on_supvsr(FC_PART_DESTROY, 12));
}

extern "C" int VCORE_DestroyConf(SVapiChnl *chnl, uint16_t conf_no) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    Cmd c;
    c.w16(8, conf_no);
    return dspcmds::send(chnl, c, on_supvsr(FC_CONF_DESTROY, 10));
}
