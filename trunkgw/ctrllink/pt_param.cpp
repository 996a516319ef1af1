// Parameter and presence service.
//
// A request is served only when it is well formed and its sender is who
// it claims: every header element has its field's length, element 17 (when
// there) has length 1, and the sender's IPv4 (element '7') is the
// datagram's source.  So a cut or overlong target never reads as the
// presence wildcard 0, a reliable unicast answer goes only to the real
// requester, and a session belongs to the board that really opened it.
//
// The answer goes to the requester at port 5588, reliably, when it asks
// for unicast (element 17 not 0), else to the group 239.20.19.50:6254.
// One session at a time; nothing times it out.  This board interprets no
// values, so a value write always fails and closes the session.
#include "ctrllink/pt_param.h"

#include <arpa/inet.h>
#include <string.h>

#include "ctrllink/pt_link.h"
#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"

uint16_t g_usParamSessionID = 0;
uint16_t g_usParamDstDevType = 0;
uint8_t g_aucParamDstMACAddr[6];
uint32_t g_ulParamDstIPAddr = 0;
uint16_t g_usParamSessionSeqNum = 1;
uint8_t g_blParamTAReqNotifyMode = 0;
uint8_t g_aucParamLocalMacAddr[6];

namespace {

constexpr uint8_t kCPUConf = 1, kCPUNum = 1, kAppType = 38;
constexpr uint8_t kZeroMac[6] = {};
constexpr size_t kMsgMax = 64;  // a header, one element and the values this board appends (none)

uint16_t host16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A request or reply as received (values in host order).
struct ParamMsg {
    uint8_t type = 0;
    uint16_t sessionId = 0, dstDevType = 0, srcDevType = 0;
    uint8_t dstMac[6] = {}, srcMac[6] = {};
    uint32_t dstIp = 0, srcIp = 0;
    bool unicast = false;       // element 17 not 0
    const uint8_t *rest = nullptr;  // the elements after the header
    int restLen = 0;
    bool multicast = false;     // came to the group
};

// The payload of the slot, never past the datagram.
int payload_len(const PtRxBuffer *slot) {
    if (slot->iPktLen < static_cast<int32_t>(PT_PKT_HDR_LEN)) return 0;
    int declared = host16(slot->aucPkt + 4), got = slot->iPktLen - static_cast<int>(PT_PKT_HDR_LEN);
    return declared < got ? declared : got;
}

// false for a malformed message.
bool read_msg(const PtRxBuffer *slot, ParamMsg *m) {
    int plen = payload_len(slot);
    if (plen < 2) return false;
    const uint8_t *p = slot->aucPkt + PT_PKT_HDR_LEN;
    m->type = p[1];
    int h = ptPktCmnGetParamHeader(p + 2, plen - 2, &m->sessionId, &m->dstDevType, m->dstMac, &m->dstIp,
                                   &m->srcDevType, m->srcMac, &m->srcIp, 1);
    if (h < 0) return false;
    m->rest = p + 2 + h;
    m->restLen = plen - 2 - h;
    m->multicast = slot->aucPkt[3] & PT_PKT_FLAG_MC;
    uint8_t len, value[255];
    if (ptPktCmnFindAndGetParamTLV(m->rest, m->restLen, PT_PARAM_TLV_UNICAST_REPLY, &len, value) >= 0) {
        if (len != 1) return false;
        m->unicast = value[0] != 0;
    }
    return true;
}

// A request of a sender that is the datagram's source.
bool read_request(const PtRxBuffer *slot, ParamMsg *m) {
    return read_msg(slot, m) && m->srcIp == ntohl(slot->strSrcAddr.sin_addr.s_addr);
}

// A target device type this board fits: 0, its own, or a mask whose
// application is 0 or 38 and whose configuration and number bits are 0 or
// include this board's.
bool fits_dev_type(uint16_t t) {
    uint16_t own = ptPktCmnGetParamMyDevType();
    if (t == 0 || t == own) return true;
    uint8_t app = t & 0xFF, hi = t >> 8;
    uint8_t conf = (hi >> 2) & 0x07, num = hi & 0x03;
    return (app == 0 || app == kAppType) && (conf == 0 || (conf & kCPUConf)) && (num == 0 || (num & kCPUNum));
}

bool addresses_me(const ParamMsg &m, int mode) {
    bool ip = m.dstIp == g_ulPtLocalIPAddr, mac = memcmp(m.dstMac, g_aucParamLocalMacAddr, 6) == 0;
    if (mode == PT_PARAM_MATCH_STRICT) return ip && mac && m.dstDevType == ptPktCmnGetParamMyDevType();
    return (ip || m.dstIp == 0) && (mac || memcmp(m.dstMac, kZeroMac, 6) == 0) && fits_dev_type(m.dstDevType);
}

bool session_matches(const ParamMsg &m) {
    return m.sessionId == g_usParamSessionID && g_ulParamDstIPAddr == m.srcIp;
}

void close_session() {
    g_usParamSessionID = 0;
    ptPktCmnSetParamDstHdrValue(0, nullptr, 0);
}

int answer(const ParamMsg &m, const uint8_t *buf, int n) {
    if (m.unicast) return ptPktTxSendParamFormatedMsg(buf, n, m.srcIp, PT_LINK_UC_PORT, 0);
    return ptPktTxSendParamFormatedMsg(buf, n, PT_LINK_MC_GROUP, PT_LINK_MC_PORT, 0);
}

// A reply of that type addressed to the requester, with the request's
// session id.
int answer_requester(const ParamMsg &m, uint8_t type, uint16_t sessionId, int result) {
    uint8_t buf[kMsgMax];
    int n = ptPktCmnMakeParamGeneralMsg(buf, 0, type, sessionId, m.srcDevType, m.srcMac, m.srcIp,
                                        result == PT_PARAM_RESULT_OK ? 1 : 0);
    return answer(m, buf, n);
}

int notify(const PtRxBuffer *slot, uint8_t code, uint32_t subUc, uint32_t subMc) {
    ParamMsg m;
    if (!read_msg(slot, &m) || !addresses_me(m, PT_PARAM_MATCH_STRICT) ||
        !ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN))
        return -1;
    return ptMsgQSendType3Msg(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], PT_MSGQ_OBJ_PROT_RX, code,
                              m.multicast ? subMc : subUc, nullptr, 0, slot->aucPkt + PT_PKT_HDR_LEN,
                              static_cast<unsigned>(payload_len(slot)));
}

bool is_request(uint8_t t) {
    switch (t) {
    case PT_PARAM_MSG_PRESENCE_REQ:
    case PT_PARAM_MSG_SESSION_START_REQ:
    case PT_PARAM_MSG_SESSION_END_REQ:
    case PT_PARAM_MSG_VALUE_SET_REQ:
    case PT_PARAM_MSG_VALUE_GET_REQ:
    case PT_PARAM_MSG_RESTART_REQ: return true;
    default: return false;
    }
}

bool is_reply(uint8_t t) {
    switch (t) {
    case PT_PARAM_MSG_PRESENCE_REP:
    case PT_PARAM_MSG_SESSION_START_REP:
    case PT_PARAM_MSG_SESSION_END_REP:
    case PT_PARAM_MSG_VALUE_SET_REP:
    case PT_PARAM_MSG_VALUE_GET_REP:
    case PT_PARAM_MSG_RESTART_REP: return true;
    default: return false;
    }
}

// A builder of the family: the service state's session (or 0) and peer.
int from_state(uint8_t *buf, int flag, int request, uint8_t reqType, uint8_t repType, bool withSession) {
    return ptPktCmnMakeParamGeneralMsg(buf, request, request ? reqType : repType,
                                       withSession ? g_usParamSessionID : 0, g_usParamDstDevType,
                                       g_aucParamDstMACAddr, g_ulParamDstIPAddr, flag);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------
// This board
// ---------------------------------------------------------------------

extern "C" uint8_t ptPktCmnGetParamMyCPUConf(void) { return kCPUConf; }
extern "C" uint8_t ptPktCmnGetParamMyCPUNum(void) { return kCPUNum; }
extern "C" uint8_t ptPktCmnGetParamMyAppType(void) { return kAppType; }
extern "C" uint8_t ptPktCmnGetParamMyCPUType(void) {
    return static_cast<uint8_t>((kCPUConf << 2 & 0x1F) | (kCPUNum & 0x03));
}
extern "C" uint16_t ptPktCmnGetParamMyDevType(void) {
    return static_cast<uint16_t>(ptPktCmnGetParamMyCPUType() << 8 | kAppType);
}

// ---------------------------------------------------------------------
// Elements and messages
// ---------------------------------------------------------------------

extern "C" int ptPktCmnSetParamTLV(uint8_t *buf, uint8_t type, uint8_t length, const uint8_t *value) {
    if (!buf || (length && !value)) return 0;
    buf[0] = type;
    buf[1] = length;
    if (length) memcpy(buf + 2, value, length);
    return length + 2;
}

extern "C" int ptPktCmnGetParamTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint8_t *value) {
    if (!p) return 0;
    if (type) *type = p[0];
    if (length) *length = p[1];
    if (value) memcpy(value, p + 2, p[1]);
    return p[1] + 2;
}

extern "C" int ptPktCmnFindAndGetParamTLV(const uint8_t *data, int length, uint8_t type, uint8_t *elementLength,
                                          uint8_t *value) {
    if (!data) return -1;
    for (int i = 0; i + 2 <= length && i + 2 + data[i + 1] <= length; i += 2 + data[i + 1]) {
        if (data[i] != type) continue;
        ptPktCmnGetParamTLV(data + i, nullptr, elementLength, value);
        return i;
    }
    return -1;
}

extern "C" int ptPktCmnSetParamHeader(uint8_t *buf, uint16_t sessionId, uint16_t dstDevType, const uint8_t *dstMac,
                                      uint32_t dstIp, uint16_t srcDevType, const uint8_t *srcMac, uint32_t srcIp) {
    if (!buf) return 0;
    auto u8 = [](const void *v) { return static_cast<const uint8_t *>(v); };
    int n = 0;
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_SESSION_ID, 2, u8(&sessionId));
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_DST_DEV_TYPE, 2, u8(&dstDevType));
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_DST_MAC, 6, dstMac ? dstMac : kZeroMac);
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_DST_IP, 4, u8(&dstIp));
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_SRC_DEV_TYPE, 2, u8(&srcDevType));
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_SRC_MAC, 6, srcMac ? srcMac : kZeroMac);
    n += ptPktCmnSetParamTLV(buf + n, PT_PARAM_TLV_SRC_IP, 4, u8(&srcIp));
    return n;
}

extern "C" int ptPktCmnGetParamHeader(const uint8_t *data, int length, uint16_t *sessionId, uint16_t *dstDevType,
                                      uint8_t *dstMac, uint32_t *dstIp, uint16_t *srcDevType, uint8_t *srcMac,
                                      uint32_t *srcIp, int convert) {
    if (!data) return -1;
    struct Field {
        void *out;
        uint8_t size;
    } fields[PT_PARAM_HDR_TLV_NUM] = {{sessionId, 2}, {dstDevType, 2}, {dstMac, 6}, {dstIp, 4},
                                      {srcDevType, 2}, {srcMac, 6},     {srcIp, 4}};
    int i = 0;
    for (unsigned count = 0; count < PT_PARAM_HDR_TLV_NUM && i < length; ++count) {
        uint8_t t = data[i];
        if (t < PT_PARAM_TLV_SESSION_ID || t > PT_PARAM_TLV_SRC_IP) break;
        const Field &f = fields[t - PT_PARAM_TLV_SESSION_ID];
        if (length - i < 2 || data[i + 1] != f.size || length - i < 2 + f.size) return -1;
        const uint8_t *v = data + i + 2;
        if (f.out) {
            if (f.size == 2) {
                uint16_t x = host16(v);
                if (convert) x = ntohs(x);
                memcpy(f.out, &x, 2);
            } else if (f.size == 4) {
                uint32_t x;
                memcpy(&x, v, 4);
                if (convert) x = ntohl(x);
                memcpy(f.out, &x, 4);
            } else {
                memcpy(f.out, v, 6);
            }
        }
        i += 2 + f.size;
    }
    return i;
}

extern "C" int ptPktCmnMakeParamGeneralMsg(uint8_t *buf, int request, uint8_t type, uint16_t sessionId,
                                           uint16_t dstDevType, const uint8_t *dstMac, uint32_t dstIp, int flag) {
    if (!buf) return 0;
    buf[0] = PT_SUBCTL_PARAM;
    buf[1] = type;
    int n = 2;
    n += ptPktCmnSetParamHeader(buf + n, htons(sessionId), htons(dstDevType), dstMac, htonl(dstIp),
                                htons(ptPktCmnGetParamMyDevType()), g_aucParamLocalMacAddr, htonl(g_ulPtLocalIPAddr));
    uint8_t v = flag == 1 ? 0 : 1;
    n += ptPktCmnSetParamTLV(buf + n, request ? PT_PARAM_TLV_UNICAST_REPLY : PT_PARAM_TLV_RESULT, 1, &v);
    return n;
}

extern "C" int ptPktCmnMakeParamPresenceMsg(uint8_t *buf, int flag, int request) {
    return from_state(buf, flag, request, PT_PARAM_MSG_PRESENCE_REQ, PT_PARAM_MSG_PRESENCE_REP, false);
}
extern "C" int ptPktCmnMakeParamSessionStartMsg(uint8_t *buf, int flag, int request) {
    return from_state(buf, flag, request, PT_PARAM_MSG_SESSION_START_REQ, PT_PARAM_MSG_SESSION_START_REP, true);
}
extern "C" int ptPktCmnMakeParamSessionEndMsg(uint8_t *buf, int flag, int request) {
    return from_state(buf, flag, request, PT_PARAM_MSG_SESSION_END_REQ, PT_PARAM_MSG_SESSION_END_REP, true);
}
extern "C" int ptPktCmnMakeParamRestartMsg(uint8_t *buf, int flag, int request) {
    return from_state(buf, flag, request, PT_PARAM_MSG_RESTART_REQ, PT_PARAM_MSG_RESTART_REP, true);
}
extern "C" int ptPktCmnMakeParamCommonValueSetMsg(uint8_t *buf, int flag, int request) {
    return from_state(buf, flag, request, PT_PARAM_MSG_VALUE_SET_REQ, PT_PARAM_MSG_VALUE_SET_REP, true);
}
extern "C" int ptPktCmnMakeParamCommonValueGetMsg(uint8_t *buf, int flag, int request) {
    return from_state(buf, flag, request, PT_PARAM_MSG_VALUE_GET_REQ, PT_PARAM_MSG_VALUE_GET_REP, true);
}

extern "C" int ptPktCmnWriteParamFromMsgData(const uint8_t *data, int length) {
    (void)data;
    (void)length;
    return 1;
}

extern "C" int ptPktCmnReadParamIntoMsgBuf(const uint8_t *data, int length, uint8_t *out) {
    (void)data;
    (void)length;
    (void)out;
    return 0;
}

// ---------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------

extern "C" int ptPktTxSendParamFormatedMsg(const uint8_t *buf, int length, uint32_t dstIp, uint16_t dstPort,
                                           uint32_t option) {
    if (!buf || length < 2 || buf[0] != PT_SUBCTL_PARAM) return -1;
    bool req = is_request(buf[1]);
    if (!req && !is_reply(buf[1])) return -1;
    bool mc = (dstIp >> 28) == 0xE;  // 224.0.0.0/4
    uint32_t sub = req ? (mc ? PT_SUBMSG_PARAM_REQ_MC : PT_SUBMSG_PARAM_REQ_UC)
                       : (mc ? PT_SUBMSG_SUBCTL_REP_MC : PT_SUBMSG_SUBCTL_REP_UC);
    uint8_t flags = PT_PKT_FLAG_SUBCTL | (mc ? PT_PKT_FLAG_MC : PT_PKT_FLAG_ACK_REQ);
    return ptLinkSendSubCtl(option ? PT_MSGQ_OBJ_APP_MAIN : PT_MSGQ_OBJ_PROT_RX,
                            req ? PT_MSGQ_MSG_GEN_REQ : PT_MSGQ_MSG_GEN_REP, sub, dstIp, dstPort, buf,
                            static_cast<unsigned>(length), flags, 0, nullptr);
}

// ---------------------------------------------------------------------
// Receipt
// ---------------------------------------------------------------------

extern "C" int ptPktRxProcessSubCtlParamMsg(PtRxBuffer *slot) {
    if (!slot || payload_len(slot) < 2) return -1;
    uint8_t t = slot->aucPkt[PT_PKT_HDR_LEN + 1];
    switch (t) {
    case PT_PARAM_MSG_PRESENCE_REQ: return ptPktRxProcessSubCtlParamPresenceReq(slot);
    case PT_PARAM_MSG_SESSION_START_REQ: return ptPktRxProcessSubCtlParamSessionStartReq(slot);
    case PT_PARAM_MSG_SESSION_END_REQ: return ptPktRxProcessSubCtlParamSessionEndReq(slot);
    case PT_PARAM_MSG_VALUE_SET_REQ: return ptPktRxProcessSubCtlParamValueSetReq(slot);
    case PT_PARAM_MSG_VALUE_GET_REQ: return ptPktRxProcessSubCtlParamValueGetReq(slot);
    case PT_PARAM_MSG_RESTART_REQ: return ptPktRxProcessSubCtlParamRestartReq(slot);
    default: return is_reply(t) ? ptPktRxProcessSubCtlParamNotifyRep(slot) : -1;
    }
}

extern "C" int ptPktRxProcessSubCtlParamCheckHdrMyDevID(const PtRxBuffer *slot, int mode) {
    ParamMsg m;
    return slot && read_msg(slot, &m) && addresses_me(m, mode) ? 1 : 0;
}

extern "C" int ptPktRxProcessSubCtlParamNotifyRep(const PtRxBuffer *slot) {
    return notify(slot, PT_MSGQ_MSG_GEN_REP, PT_PARAM_NOTIFY_REP_UC, PT_PARAM_NOTIFY_REP_MC);
}

extern "C" int ptPktRxProcessSubCtlParamNotifyReq(const PtRxBuffer *slot) {
    return notify(slot, PT_MSGQ_MSG_GEN_REQ, PT_PARAM_NOTIFY_REQ_UC, PT_PARAM_NOTIFY_REQ_MC);
}

extern "C" int ptPktRxProcessSubCtlParamPresenceReq(const PtRxBuffer *slot) {
    ParamMsg m;
    if (!read_request(slot, &m) || !addresses_me(m, PT_PARAM_MATCH_PRESENCE)) return -1;
    bool matched = m.sessionId == g_usParamSessionID && (g_usParamSessionID == 0 || g_ulParamDstIPAddr == m.srcIp);
    return answer_requester(m, PT_PARAM_MSG_PRESENCE_REP, 0, matched ? PT_PARAM_RESULT_OK : PT_PARAM_RESULT_NOT);
}

extern "C" int ptPktRxProcessSubCtlParamSessionStartReq(const PtRxBuffer *slot) {
    ParamMsg m;
    if (!read_request(slot, &m) || !addresses_me(m, PT_PARAM_MATCH_STRICT)) return -1;
    if (g_usParamSessionID != 0 && !session_matches(m))
        return answer_requester(m, PT_PARAM_MSG_SESSION_START_REP, m.sessionId, PT_PARAM_RESULT_NOT);
    g_usParamSessionID = m.sessionId;
    ptPktCmnSetParamDstHdrValue(m.srcDevType, m.srcMac, m.srcIp);
    uint8_t buf[kMsgMax];
    return answer(m, buf, ptPktCmnMakeParamSessionStartMsg(buf, 1, 0));
}

extern "C" int ptPktRxProcessSubCtlParamSessionEndReq(const PtRxBuffer *slot) {
    ParamMsg m;
    if (!read_request(slot, &m) || !addresses_me(m, PT_PARAM_MATCH_STRICT)) return -1;
    if (!session_matches(m))
        return answer_requester(m, PT_PARAM_MSG_SESSION_END_REP, m.sessionId, PT_PARAM_RESULT_NOT);
    uint8_t buf[kMsgMax];
    int n = ptPktCmnMakeParamSessionEndMsg(buf, 1, 0);
    close_session();
    return answer(m, buf, n);
}

extern "C" int ptPktRxProcessSubCtlParamValueSetReq(const PtRxBuffer *slot) {
    ParamMsg m;
    if (!read_request(slot, &m) || !addresses_me(m, PT_PARAM_MATCH_STRICT)) return -1;
    if (g_blParamTAReqNotifyMode) return ptPktRxProcessSubCtlParamNotifyReq(slot);
    if (!session_matches(m)) return -1;
    bool written = ptPktCmnWriteParamFromMsgData(m.rest, m.restLen) == 0;
    uint8_t buf[kMsgMax];
    int n = ptPktCmnMakeParamCommonValueSetMsg(buf, written ? 1 : 0, 0);
    n += ptPktCmnReadParamIntoMsgBuf(m.rest, m.restLen, buf + n);
    if (!written) close_session();
    return answer(m, buf, n);
}

extern "C" int ptPktRxProcessSubCtlParamValueGetReq(const PtRxBuffer *slot) {
    ParamMsg m;
    if (!read_request(slot, &m) || !addresses_me(m, PT_PARAM_MATCH_STRICT) || !session_matches(m)) return -1;
    uint8_t buf[kMsgMax];
    int n = ptPktCmnMakeParamCommonValueGetMsg(buf, 1, 0);
    n += ptPktCmnReadParamIntoMsgBuf(m.rest, m.restLen, buf + n);
    return answer(m, buf, n);
}

extern "C" int ptPktRxProcessSubCtlParamRestartReq(const PtRxBuffer *slot) {
    ParamMsg m;
    if (!g_blParamTAReqNotifyMode || !read_request(slot, &m)) return -1;
    return ptPktRxProcessSubCtlParamNotifyReq(slot);
}

// ---------------------------------------------------------------------
// Session and target
// ---------------------------------------------------------------------

extern "C" void ptPktCmnSetParamSessionID(uint16_t id) { g_usParamSessionID = id; }
extern "C" uint16_t ptPktCmnGetParamSessionID(void) { return g_usParamSessionID; }

extern "C" void ptPktCmnSetParamDstDevType(uint16_t devType) { g_usParamDstDevType = devType; }
extern "C" void ptPktCmnSetParamDstMACAddr(const uint8_t *mac) {
    memcpy(g_aucParamDstMACAddr, mac ? mac : kZeroMac, 6);
}
extern "C" void ptPktCmnSetParamDstIPAddr(uint32_t ip) { g_ulParamDstIPAddr = ip; }
extern "C" void ptPktCmnSetParamDstHdrValue(uint16_t devType, const uint8_t *mac, uint32_t ip) {
    ptPktCmnSetParamDstDevType(devType);
    ptPktCmnSetParamDstMACAddr(mac);
    ptPktCmnSetParamDstIPAddr(ip);
}
extern "C" uint16_t ptPktCmnGetParamDstDevType(void) { return g_usParamDstDevType; }
extern "C" const uint8_t *ptPktCmnGetParamDstMACAddrPtr(void) { return g_aucParamDstMACAddr; }
extern "C" uint32_t ptPktCmnGetParamDstIPAddr(void) { return g_ulParamDstIPAddr; }

extern "C" void ptPktCmnGetParamDstHdrValue(uint16_t *devType, uint8_t *mac, uint32_t *ip) {
    if (devType) *devType = g_usParamDstDevType;
    if (mac) memcpy(mac, g_aucParamDstMACAddr, 6);
    if (ip) *ip = g_ulParamDstIPAddr;
}

extern "C" uint16_t ptPktCmnInstallParamNewSessionID(void) {
    g_usParamSessionSeqNum = g_usParamSessionSeqNum >= PT_PARAM_SESSION_SEQ_MAX
                                 ? 1
                                 : static_cast<uint16_t>(g_usParamSessionSeqNum + 1);
    g_usParamSessionID = g_usParamSessionSeqNum;
    return g_usParamSessionID;
}

extern "C" uint16_t ptPktCmnGetParamCurSessionSeqNum(void) { return g_usParamSessionSeqNum; }
extern "C" void ptPktCmnSetParamTAReqNotifyMode(int on) { g_blParamTAReqNotifyMode = on ? 1 : 0; }
extern "C" int ptPktCmnGetParamTAReqNotifyMode(void) { return g_blParamTAReqNotifyMode; }

extern "C" uint8_t ptPktCmnGetByteValueFromByteHexString(const char *text) {
    if (!text) return 0;
    int hi = hex_digit(text[0]);
    int lo = text[0] ? hex_digit(text[1]) : 0;
    return static_cast<uint8_t>(hi << 4 | lo);
}

extern "C" void ptPktCmnInitParamVars(void) {
    close_session();
    g_usParamSessionSeqNum = 1;
    g_blParamTAReqNotifyMode = 0;
    memcpy(g_aucParamLocalMacAddr, g_aucPtLocalMacAddr, 6);
}
