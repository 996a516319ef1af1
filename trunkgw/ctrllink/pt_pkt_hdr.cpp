// Header of controller-link packets, chosen from the internal queue message
// that carries the payload: the message code, the sender and the
// sub-message select the header type (class << 4 | kind) in one table,
// kTypes; an unknown combination gets type 0 and the header is refused.
// The transmit thread's table adds only which messages it takes and their
// flags.  A message is read once, into a PtMsgQView.  The application
// never fills a header field itself.
//
// One sequence counter serves the whole board, under the transmit side's
// lock; it never yields 0xFFFF, which marks a free retransmission record.
#include <arpa/inet.h>
#include <string.h>

#include <initializer_list>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt.h"

namespace {

uint16_t g_usPktTxMsgSeqNo = 0;  // guarded by the transmit side's lock

constexpr uint32_t kMcGroup = (239u << 24) | (20u << 16) | (19u << 8) | 50u;  // 239.20.19.50
constexpr uint16_t kMcPort = 6254;

inline void put_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

constexpr uint8_t type_of(unsigned cls, unsigned kind) { return static_cast<uint8_t>(cls << 4 | kind); }

// Sets of senders and of sub-messages, as bit masks.
constexpr uint8_t senders(std::initializer_list<unsigned> ids) {
    uint8_t m = 0;
    for (unsigned id : ids) m = static_cast<uint8_t>(m | 1u << id);
    return m;
}
constexpr uint8_t kAnySender = (1u << (PT_MSGQ_SENDER_MAX + 1)) - 1;  // 0-6
constexpr uint8_t kAnyApp = senders({0, 1, 2, 3});
constexpr uint8_t kLinkThreads = senders({PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_PROT_RX});  // relaying a ready message
constexpr uint8_t kMain = senders({PT_MSGQ_OBJ_APP_MAIN});
constexpr uint8_t kRx = senders({PT_MSGQ_OBJ_PROT_RX});
constexpr uint64_t subs(std::initializer_list<unsigned> ids) {
    uint64_t m = 0;
    for (unsigned id : ids) m |= uint64_t{1} << id;
    return m;
}
constexpr uint64_t kUcMc = subs({PT_SUBMSG_SND_UC, PT_SUBMSG_SND_MC});
constexpr uint64_t kAckNak = subs({PT_SUBMSG_ACK1, PT_SUBMSG_NAK1, PT_SUBMSG_ACK2, PT_SUBMSG_NAK2});

bool in(uint8_t set, uint8_t sender) { return sender <= PT_MSGQ_SENDER_MAX && (set >> sender & 1u); }
bool in(uint64_t set, uint32_t sub) { return sub < 64 && (set >> sub & 1u); }

// The header type of every combination of message code, sender and
// sub-message that has one; the first matching row holds.  The board
// sends no MPPP command.
struct TypeRow {
    uint8_t code, senders;
    uint64_t subs;
    uint8_t type;
};
constexpr TypeRow kTypes[] = {
    {PT_MSGQ_MSG_MPPP_EVT, kAnySender, kUcMc, type_of(PT_PKT_CLASS_MPPP, PT_PKT_KIND_EVT)},
    {PT_MSGQ_MSG_MPPP_REQ, kAnySender, kUcMc, type_of(PT_PKT_CLASS_MPPP, PT_PKT_KIND_REQ)},
    {PT_MSGQ_MSG_MPPP_REP, kAnySender, kUcMc, type_of(PT_PKT_CLASS_MPPP, PT_PKT_KIND_REP)},
    {PT_MSGQ_MSG_GEN_CMD, kLinkThreads, kUcMc, type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_CMD)},
    {PT_MSGQ_MSG_GEN_EVT, kLinkThreads, kUcMc, type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_EVT)},
    {PT_MSGQ_MSG_GEN_REQ, kLinkThreads, kUcMc, type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_REQ)},
    {PT_MSGQ_MSG_GEN_REP, kLinkThreads, kUcMc, type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_REP)},
    {PT_MSGQ_MSG_GEN_CMD, kAnySender, subs({PT_SUBMSG_PEER_CMD1, PT_SUBMSG_PEER_CMD2}),
     type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_CMD)},
    {PT_MSGQ_MSG_GEN_EVT, kAnySender, kAckNak, type_of(PT_PKT_CLASS_CONTROL, PT_PKT_KIND_EVT)},
    {PT_MSGQ_MSG_GEN_EVT, kAnySender, subs({PT_SUBMSG_PEER_EVT1, PT_SUBMSG_PEER_EVT2}),
     type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_EVT)},
    {PT_MSGQ_MSG_GEN_REQ, kMain, subs({PT_SUBMSG_ECHO_REQ, PT_SUBMSG_STUN_REQ}),
     type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REQ)},
    {PT_MSGQ_MSG_GEN_REQ, kMain | kRx, subs({PT_SUBMSG_PARAM_REQ_UC, PT_SUBMSG_PARAM_REQ_MC}),
     type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REQ)},
    {PT_MSGQ_MSG_GEN_REQ, kAnySender, subs({PT_SUBMSG_PEER_REQ1, PT_SUBMSG_PEER_REQ2}),
     type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_REQ)},
    {PT_MSGQ_MSG_GEN_REP, kMain | kRx, subs({PT_SUBMSG_SUBCTL_REP_UC, PT_SUBMSG_SUBCTL_REP_MC}),
     type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REP)},
    {PT_MSGQ_MSG_GEN_REP, kRx, subs({PT_SUBMSG_ECHO_REP, PT_SUBMSG_STUN_REP}),
     type_of(PT_PKT_CLASS_GENERAL, PT_PKT_KIND_REP)},
    {PT_MSGQ_MSG_GEN_REP, kAnySender, subs({PT_SUBMSG_PEER_REP1, PT_SUBMSG_PEER_REP2}),
     type_of(PT_PKT_CLASS_PPPP, PT_PKT_KIND_REP)},
};

uint8_t header_type(uint8_t code, uint8_t sender, uint32_t sub) {
    for (const TypeRow &r : kTypes)
        if (r.code == code && in(r.senders, sender) && in(r.subs, sub)) return r.type;
    return 0;
}

uint8_t header_type(const PtMsgQView &v) { return v.ucHasSubMsg ? header_type(v.ucMessage, v.ucSenderID, v.uiSubMsg) : 0; }

uint8_t sender_type(uint8_t sender) {
    switch (sender) {
    case PT_MSGQ_OBJ_APP_MAIN:
    case PT_MSGQ_OBJ_PROT_TX:
    case PT_MSGQ_OBJ_PROT_RX:
    case PT_MSGQ_OBJ_PROT_TMR: return PT_PKT_SNDR_TYPE_BOARD;
    default: return PT_PKT_SNDR_TYPE_NONE;
    }
}

// An acknowledgement's two data2 bytes are the number it answers, not payload.
bool is_ack_nak(const PtMsgQView &v) { return v.ucIsType3 && in(kAckNak, v.uiSubMsg) && v.usLen2 == 2; }

// The messages the transmit thread accepts from "/msg/prottx", with the
// flags of the packet each becomes (its type is the table's above).
// Senders 0-3 are the application, 5 the receive thread relaying its
// answers; anything not listed is dropped.
struct TxRow {
    uint8_t code, senders;
    uint64_t subs;
    uint8_t flags;
};
constexpr TxRow kTxTable[] = {
    {PT_MSGQ_MSG_MPPP_EVT, kAnyApp, subs({PT_SUBMSG_SND_UC}), PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_MPPP_EVT, kAnyApp, subs({PT_SUBMSG_SND_MC}), PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_MPPP_REQ, kAnyApp, subs({PT_SUBMSG_SND_UC}), 0},
    {PT_MSGQ_MSG_MPPP_REQ, kAnyApp, subs({PT_SUBMSG_SND_MC}), PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_MPPP_REP, kAnyApp, subs({PT_SUBMSG_SND_UC}), 0},
    {PT_MSGQ_MSG_MPPP_REP, kAnyApp, subs({PT_SUBMSG_SND_MC}), PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_GEN_CMD, kAnyApp, subs({PT_SUBMSG_PEER_CMD1, PT_SUBMSG_PEER_CMD2}), PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_EVT, kAnyApp, subs({PT_SUBMSG_PEER_EVT1, PT_SUBMSG_PEER_EVT2}), PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REQ, kAnyApp, subs({PT_SUBMSG_PEER_REQ1, PT_SUBMSG_PEER_REQ2}), 0},
    {PT_MSGQ_MSG_GEN_REP, kAnyApp, subs({PT_SUBMSG_PEER_REP1, PT_SUBMSG_PEER_REP2}), 0},
    {PT_MSGQ_MSG_GEN_REQ, kMain, subs({PT_SUBMSG_ECHO_REQ}), PT_PKT_FLAG_ECHO_REQ},
    {PT_MSGQ_MSG_GEN_REQ, kMain, subs({PT_SUBMSG_STUN_REQ, PT_SUBMSG_PARAM_REQ_UC}),
     PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REQ, kMain, subs({PT_SUBMSG_PARAM_REQ_MC}), PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_GEN_REP, kMain | kRx, subs({PT_SUBMSG_SUBCTL_REP_UC}), PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ},
    {PT_MSGQ_MSG_GEN_REP, kMain | kRx, subs({PT_SUBMSG_SUBCTL_REP_MC}), PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC},
    {PT_MSGQ_MSG_GEN_EVT, kRx, subs({PT_SUBMSG_ACK1, PT_SUBMSG_ACK2}), PT_PKT_FLAG_ACK},
    {PT_MSGQ_MSG_GEN_EVT, kRx, subs({PT_SUBMSG_NAK1, PT_SUBMSG_NAK2}), PT_PKT_FLAG_NAK},
    {PT_MSGQ_MSG_GEN_REP, kRx, subs({PT_SUBMSG_ECHO_REP}), PT_PKT_FLAG_ECHO_REP},
};

}  // namespace

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenCtl(uint8_t sender, uint32_t subMsg) {
    return in(kAckNak, subMsg) ? header_type(PT_MSGQ_MSG_GEN_EVT, sender, subMsg) : 0;
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenCmd(uint8_t sender, uint32_t subMsg) {
    return header_type(PT_MSGQ_MSG_GEN_CMD, sender, subMsg);
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenEvt(uint8_t sender, uint32_t subMsg) {
    return header_type(PT_MSGQ_MSG_GEN_EVT, sender, subMsg);
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenReq(uint8_t sender, uint32_t subMsg) {
    return header_type(PT_MSGQ_MSG_GEN_REQ, sender, subMsg);
}

extern "C" uint8_t ptPktTxGetHdrMsgTypeGenRep(uint8_t sender, uint32_t subMsg) {
    return header_type(PT_MSGQ_MSG_GEN_REP, sender, subMsg);
}

extern "C" uint8_t ptPktTxGetHeaderMsgType(const void *message) {
    PtMsgQView v;
    return ptMsgQViewMsg(message, &v) == 0 ? header_type(v) : 0;
}

extern "C" int ptPktTxGetTxHeaderInfo(const void *message, uint8_t *msgType, uint8_t *flags) {
    PtMsgQView v;
    if (ptMsgQViewMsg(message, &v) != 0 || !v.ucHasSubMsg) return -1;
    if (v.ucMessage == PT_MSGQ_MSG_GEN_CMD && v.ucSenderID == PT_MSGQ_OBJ_PROT_TX && v.uiSubMsg == 0) return 0;
    for (const TxRow &r : kTxTable) {
        if (r.code != v.ucMessage || !in(r.senders, v.ucSenderID) || !in(r.subs, v.uiSubMsg)) continue;
        const uint8_t type = header_type(v);
        if (!type) return -1;  // every row lies inside the type table
        if (msgType) *msgType = type;
        if (flags) *flags = r.flags;
        return 1;
    }
    return -1;
}

extern "C" uint8_t ptPktTxGetHeaderSndrType(const void *message, uint8_t /*flags*/) {
    PtMsgQView v;
    return ptMsgQViewMsg(message, &v) == 0 ? sender_type(v.ucSenderID) : PT_PKT_SNDR_TYPE_NONE;
}

extern "C" uint16_t ptPktTxGetNextSeqNoInc(void) {
    if (++g_usPktTxMsgSeqNo == 0xFFFF) g_usPktTxMsgSeqNo = 0;
    return g_usPktTxMsgSeqNo;
}

extern "C" uint16_t ptPktTxGetCurMsgSeqNo(void) { return g_usPktTxMsgSeqNo; }

extern "C" int ptPktTxAdjustAckNakMsgLen(const void *message, uint16_t *payloadLen) {
    PtMsgQView v;
    if (ptMsgQViewMsg(message, &v) != 0 || !is_ack_nak(v)) return 0;
    if (payloadLen) *payloadLen = 0;
    return 1;
}

// The payload length comes from the queue message; one that would not fit
// a datagram is refused here, before anything copies it behind the header.
extern "C" int ptPktTxSetPktHeader(PtPktSndInfo *info, const void *message, uint8_t flags, uint16_t ackSeqNo) {
    PtMsgQView v;
    if (!info || ptMsgQViewMsg(message, &v) != 0 || !v.ucIsType3) return -1;
    const uint16_t plen = is_ack_nak(v) ? 0 : v.usLen2;
    if (plen > PT_PKT_MAX_PAYLOAD) return -1;
    const uint8_t type = header_type(v);
    uint8_t *d = info->aucPkt;
    d[0] = PT_PKT_PROT_VERSION;
    d[1] = sender_type(v.ucSenderID);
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

extern "C" int ptPktTxMakeAddrInfo(uint8_t *buffer, uint32_t address, uint16_t port) {
    if (!buffer) return 0;
    buffer[0] = PT_ADDR_IE_IP;
    buffer[1] = 4;
    memcpy(buffer + 2, &address, 4);
    buffer[6] = PT_ADDR_IE_PORT;
    buffer[7] = 2;
    memcpy(buffer + 8, &port, 2);
    return 10;
}

extern "C" int ptPktTxMakeAddrInfoMC(uint8_t *buffer) { return ptPktTxMakeAddrInfo(buffer, kMcGroup, kMcPort); }
