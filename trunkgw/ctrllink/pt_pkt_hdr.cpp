// Header of controller-link packets, chosen from the internal queue message
// that carries the payload: the message code, the sender and the
// sub-message select the header type (class << 4 | kind); an unknown
// combination gets type 0 and the header is refused.  The application
// never fills a header field itself.
//
// One sequence counter serves the whole board, under the transmit side's
// lock; it never yields 0xFFFF, which marks a free retransmission record.
#include <arpa/inet.h>
#include <string.h>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt.h"

namespace {

uint16_t g_usPktTxMsgSeqNo = 0;  // guarded by the transmit side's lock

constexpr uint32_t kMcGroup = (239u << 24) | (20u << 16) | (19u << 8) | 50u;  // 239.20.19.50
constexpr uint16_t kMcPort = 6254;

bool any_sender(uint8_t s) { return s <= PT_MSGQ_SENDER_MAX; }
// The link's own threads (transmit 4, receive 5) relaying a ready message.
bool link_thread(uint8_t s) { return s == PT_MSGQ_OBJ_PROT_TX || s == PT_MSGQ_OBJ_PROT_RX; }
bool uc_or_mc(uint32_t sub) { return sub == PT_SUBMSG_SND_UC || sub == PT_SUBMSG_SND_MC; }
bool either(uint32_t sub, uint32_t a, uint32_t b) { return sub == a || sub == b; }

constexpr uint8_t type_of(unsigned cls, unsigned kind) { return static_cast<uint8_t>(cls << 4 | kind); }

inline void put_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenCtl(uint8_t sender, uint32_t subMsg) {
    if (!any_sender(sender)) return 0;
    if (subMsg >= PT_SUBMSG_ACK1 && subMsg <= PT_SUBMSG_NAK2) return type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_EVT);
    return 0;
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenCmd(uint8_t sender, uint32_t subMsg) {
    if (!any_sender(sender)) return 0;
    if (link_thread(sender) && uc_or_mc(subMsg)) return type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_CMD);
    if (either(subMsg, PT_SUBMSG_PEER_CMD1, PT_SUBMSG_PEER_CMD2)) return type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_CMD);
    return 0;
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenEvt(uint8_t sender, uint32_t subMsg) {
    if (!any_sender(sender)) return 0;
    if (link_thread(sender) && uc_or_mc(subMsg)) return type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_EVT);
    if (uint8_t t = ptPktTxGetHdrMsgTypeGenCtl(sender, subMsg)) return t;
    if (either(subMsg, PT_SUBMSG_PEER_EVT1, PT_SUBMSG_PEER_EVT2)) return type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_EVT);
    return 0;
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenReq(uint8_t sender, uint32_t subMsg) {
    if (!any_sender(sender)) return 0;
    if (link_thread(sender) && uc_or_mc(subMsg)) return type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_REQ);
    if (sender == PT_MSGQ_OBJ_APP_MAIN && either(subMsg, PT_SUBMSG_ECHO_REQ, PT_SUBMSG_STUN_REQ))
        return type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REQ);
    if ((sender == PT_MSGQ_OBJ_APP_MAIN || sender == PT_MSGQ_OBJ_PROT_RX) &&
        either(subMsg, PT_SUBMSG_PARAM_REQ_UC, PT_SUBMSG_PARAM_REQ_MC))
        return type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REQ);
    if (either(subMsg, PT_SUBMSG_PEER_REQ1, PT_SUBMSG_PEER_REQ2)) return type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_REQ);
    return 0;
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenRep(uint8_t sender, uint32_t subMsg) {
    if (!any_sender(sender)) return 0;
    if (link_thread(sender) && uc_or_mc(subMsg)) return type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_REP);
    if ((sender == PT_MSGQ_OBJ_APP_MAIN || sender == PT_MSGQ_OBJ_PROT_RX) &&
        either(subMsg, PT_SUBMSG_SUBCTL_REP_UC, PT_SUBMSG_SUBCTL_REP_MC))
        return type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REP);
    if (sender == PT_MSGQ_OBJ_PROT_RX && either(subMsg, PT_SUBMSG_ECHO_REP, PT_SUBMSG_STUN_REP))
        return type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REP);
    if (either(subMsg, PT_SUBMSG_PEER_REP1, PT_SUBMSG_PEER_REP2)) return type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_REP);
    return 0;
}

extern "C" uint8_t ptPktTxGetHeaderMsgType(const void *message) {
    uint8_t sender, code;
    uint16_t plen;
    uint32_t sub;
    if (ptMsgQReadHeaderAll(message, &sender, &code, &plen) == 0 || ptMsgQReadParamSubMsg(message, &sub) != 0)
        return 0;
    if (!any_sender(sender)) return 0;
    switch (code) {
    case PT_MSGQ_MSG_GEN_CMD: return ptPktTxGetHdrMsgTypeGenCmd(sender, sub);
    case PT_MSGQ_MSG_GEN_EVT: return ptPktTxGetHdrMsgTypeGenEvt(sender, sub);
    case PT_MSGQ_MSG_GEN_REQ: return ptPktTxGetHdrMsgTypeGenReq(sender, sub);
    case PT_MSGQ_MSG_GEN_REP: return ptPktTxGetHdrMsgTypeGenRep(sender, sub);
    case PT_MSGQ_MSG_MPPP_EVT: return uc_or_mc(sub) ? type_of(PT_PKT_CLASS_MPPP, PT_PKT_KIND_EVT) : 0;
    case PT_MSGQ_MSG_MPPP_REQ: return uc_or_mc(sub) ? type_of(PT_PKT_CLASS_MPPP, PT_PKT_KIND_REQ) : 0;
    case PT_MSGQ_MSG_MPPP_REP: return uc_or_mc(sub) ? type_of(PT_PKT_CLASS_MPPP, PT_PKT_KIND_REP) : 0;
    default: return 0;  // the board sends no MPPP command
    }
}

namespace {

// The messages the transmit thread accepts from "/msg/prottx", with the
// header each becomes.  Senders 0-3 are the application, 5 the receive
// thread relaying its answers; anything not listed is dropped.
struct TxRow {
    uint8_t code, senderLo, senderHi;
    uint32_t sub1, sub2;
    uint8_t type, flags;
};
constexpr uint8_t kAnyApp = 3;  // senders 0-3
const TxRow kTxTable[] = {
    {PT_MSGQ_MSG_MPPP_EVT, 0, kAnyApp, PT_SUBMSG_SND_UC, PT_SUBMSG_SND_UC, 0x22, PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_MPPP_EVT, 0, kAnyApp, PT_SUBMSG_SND_MC, PT_SUBMSG_SND_MC, 0x22, PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_MPPP_REQ, 0, kAnyApp, PT_SUBMSG_SND_UC, PT_SUBMSG_SND_UC, 0x23, 0},
    {PT_MSGQ_MSG_MPPP_REQ, 0, kAnyApp, PT_SUBMSG_SND_MC, PT_SUBMSG_SND_MC, 0x23, PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_MPPP_REP, 0, kAnyApp, PT_SUBMSG_SND_UC, PT_SUBMSG_SND_UC, 0x24, 0},
    {PT_MSGQ_MSG_MPPP_REP, 0, kAnyApp, PT_SUBMSG_SND_MC, PT_SUBMSG_SND_MC, 0x24, PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_GEN_CMD, 0, kAnyApp, PT_SUBMSG_PEER_CMD1, PT_SUBMSG_PEER_CMD2, 0x31, PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_EVT, 0, kAnyApp, PT_SUBMSG_PEER_EVT1, PT_SUBMSG_PEER_EVT2, 0x32, PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REQ, 0, kAnyApp, PT_SUBMSG_PEER_REQ1, PT_SUBMSG_PEER_REQ2, 0x33, 0},
    {PT_MSGQ_MSG_GEN_REP, 0, kAnyApp, PT_SUBMSG_PEER_REP1, PT_SUBMSG_PEER_REP2, 0x34, 0},
    {PT_MSGQ_MSG_GEN_REQ, 0, 0, PT_SUBMSG_ECHO_REQ, PT_SUBMSG_ECHO_REQ, 0x53, PT_PKT_FLAG_ECHO_REQ},
    {PT_MSGQ_MSG_GEN_REQ, 0, 0, PT_SUBMSG_STUN_REQ, PT_SUBMSG_PARAM_REQ_UC, 0x53,
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REQ, 0, 0, PT_SUBMSG_PARAM_REQ_MC, PT_SUBMSG_PARAM_REQ_MC, 0x53,
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_GEN_REP, 0, 0, PT_SUBMSG_SUBCTL_REP_UC, PT_SUBMSG_SUBCTL_REP_UC, 0x54,
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REP, 0, 0, PT_SUBMSG_SUBCTL_REP_MC, PT_SUBMSG_SUBCTL_REP_MC, 0x54,
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_GEN_EVT, 5, 5, PT_SUBMSG_ACK1, PT_SUBMSG_ACK2, 0x12, PT_PKT_FLAG_ACK},
    {PT_MSGQ_MSG_GEN_EVT, 5, 5, PT_SUBMSG_NAK1, PT_SUBMSG_NAK2, 0x12, PT_PKT_FLAG_NAK},
    {PT_MSGQ_MSG_GEN_REP, 5, 5, PT_SUBMSG_ECHO_REP, PT_SUBMSG_ECHO_REP, 0x54, PT_PKT_FLAG_ECHO_REP},
    {PT_MSGQ_MSG_GEN_REP, 5, 5, PT_SUBMSG_SUBCTL_REP_UC, PT_SUBMSG_SUBCTL_REP_UC, 0x54,
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REP, 5, 5, PT_SUBMSG_SUBCTL_REP_MC, PT_SUBMSG_SUBCTL_REP_MC, 0x54,
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC},
};

}  // namespace

extern "C" int ptPktTxGetTxHeaderInfo(const void *message, uint8_t *msgType, uint8_t *flags) {
    uint8_t sender, code;
    uint32_t sub;
    if (ptMsgQReadHeaderAll(message, &sender, &code, nullptr) == 0 || ptMsgQReadParamSubMsg(message, &sub) != 0)
        return -1;
    if (code == PT_MSGQ_MSG_GEN_CMD && sender == PT_MSGQ_OBJ_PROT_TX && sub == 0) return 0;
    for (const TxRow &r : kTxTable) {
        if (r.code != code || sender < r.senderLo || sender > r.senderHi) continue;
        if (sub != r.sub1 && sub != r.sub2) continue;
        if (msgType) *msgType = r.type;
        if (flags) *flags = r.flags;
        return 1;
    }
    return -1;
}

extern "C" uint8_t ptPktTxGetHeaderSndrType(const void *message, uint8_t flags) {
    (void)flags;
    uint8_t sender;
    if (ptMsgQReadHeaderSenderID(message, &sender) != 0) return PT_PKT_SNDR_TYPE_NONE;
    switch (sender) {
    case PT_MSGQ_OBJ_APP_MAIN:
    case PT_MSGQ_OBJ_PROT_TX:
    case PT_MSGQ_OBJ_PROT_RX:
    case PT_MSGQ_OBJ_PROT_TMR: return PT_PKT_SNDR_TYPE_BOARD;
    default: return PT_PKT_SNDR_TYPE_NONE;
    }
}

extern "C" uint16_t ptPktTxGetNextSeqNoInc(void) {
    if (++g_usPktTxMsgSeqNo == 0xFFFF) g_usPktTxMsgSeqNo = 0;
    return g_usPktTxMsgSeqNo;
}

extern "C" uint16_t ptPktTxGetCurMsgSeqNo(void) { return g_usPktTxMsgSeqNo; }

extern "C" int ptPktTxAdjustAckNakMsgLen(const void *message, uint16_t *payloadLen) {
    uint32_t sub;
    uint16_t len2;
    if (ptMsgQGetParamType3(message, &sub, nullptr, nullptr, nullptr, &len2) != 0) return 0;
    if (sub < PT_SUBMSG_ACK1 || sub > PT_SUBMSG_NAK2 || len2 != 2) return 0;
    if (payloadLen) *payloadLen = 0;
    return 1;
}

// The payload length comes from the queue message; one that would not fit
// a datagram is refused here, before anything copies it behind the header.
extern "C" int ptPktTxSetPktHeader(PtPktSndInfo *info, const void *message, uint8_t flags, uint16_t ackSeqNo) {
    uint32_t sub;
    uint16_t len2;
    if (!info || ptMsgQGetParamType3(message, &sub, nullptr, nullptr, nullptr, &len2) != 0) return -1;
    uint16_t plen = len2;
    ptPktTxAdjustAckNakMsgLen(message, &plen);
    if (plen > PT_PKT_MAX_PAYLOAD) return -1;
    uint8_t type = ptPktTxGetHeaderMsgType(message);
    uint8_t *d = info->aucPkt;
    d[0] = PT_PKT_PROT_VERSION;
    d[1] = ptPktTxGetHeaderSndrType(message, flags);
    d[2] = type;
    d[3] = flags;
    put_be16(d + 4, plen);
    put_be16(d + 6, ptPktTxGetNextSeqNoInc());
    put_be16(d + 8, ackSeqNo);
    memset(d + 10, 0, 4);
    if (PT_PKT_CLASS_OF(type) == PT_PKT_CLASS_UNKNOWN || PT_PKT_KIND_OF(type) == 0) return -1;
    return 0;
}

// Class 3 always takes the short code; class 2 when the application code's
// byte 5 is 2 and the main control board has shown a version above 17.
extern "C" uint8_t ptPktTxGetShortMACFlag(uint8_t msgType, const uint8_t *payload, uint16_t payloadLen) {
    unsigned cls = PT_PKT_CLASS_OF(msgType);
    if (cls == PT_PKT_CLASS_PPPP) return PT_PKT_FLAG_SHORT_MAC;
    if (cls == PT_PKT_CLASS_MPPP && payload && payloadLen > 5 && payload[5] == 2 &&
        g_ucHCUMProtVersion.load() > 17)
        return PT_PKT_FLAG_SHORT_MAC;
    return 0;
}

extern "C" int ptPktTxMakeAddrInfoMC(uint8_t *buffer) {
    if (!buffer) return 0;
    uint32_t ip = kMcGroup;
    uint16_t port = kMcPort;
    buffer[0] = PT_ADDR_IE_IP;
    buffer[1] = 4;
    memcpy(buffer + 2, &ip, 4);
    buffer[6] = PT_ADDR_IE_PORT;
    buffer[7] = 2;
    memcpy(buffer + 8, &port, 2);
    return 10;
}
