// NAT discovery: message format, client, server and the application side.
//
// Client.  A procedure is a bind request to the server (step 0) and, for
// the port test, a second one with change-port to the address the first
// reply came from (step 4).  The current step's request is the one whose
// sequence number was recorded at its send; its client timer (4000 ms,
// 5000 with change-IP) ends the step when no usable answer comes.  Only a
// reply or error reply from the server the current step's request went to
// (the step-0 reply's source for step 4), while a step runs, acts on the
// procedure: anything else would let a third party set the board's mapped
// address.  The client timer dies only in a handler that ends or advances
// the step, so a packet that does neither cannot leave a procedure
// running without a timer.  A give-up of the transmit side ends a step
// only when it is that step's request.
//
// Server.  Answers a bind request from its datagram's source S: mapped
// address S, changed address the second server (none is known: 0.0.0.0)
// at port 6254.  A response address is honoured only for another port of
// S's own IPv4: the server never sends to a third party.
//
// Every element is read through ptPktCmnFindSTUNTLV: it counts only when
// it lies inside the payload and has its form's length.
#include "ctrllink/pt_stun.h"

#include <arpa/inet.h>
#include <string.h>

#include <mutex>

#include "ctrllink/pt_link.h"
#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_tmr.h"

uint32_t g_auiPtSTUNTestState[PT_STUN_STEP_NUM + 1];
uint8_t g_ucPtSTUNCurTestStep = PT_STUN_STEP_NONE;
uint8_t g_ucSTUNProcType = PT_STUN_PROC_BIND;
uint32_t g_ulPt2ndSTUNServerIPAddr = 0;
uint16_t g_usPt2ndSTUNServerPort = 0;
uint32_t g_ulPtSTUNReqTLVSrcIPAddr = 0, g_ulPtSTUNReqSocketIPAddr = 0;
uint16_t g_usPtSTUNReqTLVSrcPort = 0, g_usPtSTUNReqSocketPort = 0;
uint32_t g_ulPtSTUNRepTLVSrcIPAddr = 0, g_ulPtSTUNRepSocketIPAddr = 0;
uint16_t g_usPtSTUNRepTLVSrcPort = 0, g_usPtSTUNRepSocketPort = 0;
uint16_t g_usSTUNErrorCode = 0;
uint8_t g_blSTUNReportByMsgQEnabled = 0;
uint32_t g_uiSTUNClientTmrID = PT_TMR_INVALID_ID;

namespace {

// The NAT lock.  Recursive: a start and the step-0 handler send the next
// request through the public sender, which takes it too.
std::recursive_mutex g_tSTUNLock;
using Guard = std::lock_guard<std::recursive_mutex>;

// The current step's request: where it went (host order) and its number.
uint32_t g_ulPtSTUNCurServerIPAddr = 0;
uint16_t g_usPtSTUNCurReqSeqNo = 0;
bool g_blPtSTUNCurReqSeqValid = false;

constexpr uint16_t kChangedPort = PT_LINK_MC_PORT;
constexpr uint32_t kSenderTx = PT_MSGQ_OBJ_APP_MAIN;  // the client's requests
constexpr uint32_t kSenderRx = PT_MSGQ_OBJ_PROT_RX;   // the server's replies

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t host16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void put_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// An address element's value in host order.
struct Addr {
    uint32_t ip = 0;
    uint16_t port = 0;
};
Addr addr_of(const uint8_t *element) {
    uint16_t port;
    uint32_t ip;
    ptPktCmnGetSTUNAddrTLV(element, nullptr, nullptr, nullptr, &port, &ip);
    return {ntohl(ip), ntohs(port)};
}

// The elements of a received NAT-discovery payload (header in host order).
struct Elems {
    const uint8_t *data;
    int length;
    const uint8_t *find(uint8_t type) const { return ptPktCmnFindSTUNTLV(data, length, type); }
};
size_t payload_len(const PtRxBuffer *slot) {
    if (slot->iPktLen < static_cast<int32_t>(PT_PKT_HDR_LEN)) return 0;
    size_t declared = host16(slot->aucPkt + 4), got = static_cast<size_t>(slot->iPktLen) - PT_PKT_HDR_LEN;
    return declared < got ? declared : got;
}
Elems elems_of(const PtRxBuffer *slot) {
    size_t plen = payload_len(slot);
    return {slot->aucPkt + PT_PKT_HDR_LEN + 2, plen < 2 ? 0 : static_cast<int>(plen - 2)};
}
Addr source_of(const PtRxBuffer *slot) {
    return {ntohl(slot->strSrcAddr.sin_addr.s_addr), ntohs(slot->strSrcAddr.sin_port)};
}

// Element 2 as the last message's destination (cleared when missing).
void record_dst(const Elems &e) {
    const uint8_t *d = e.find(PT_STUN_TLV_DST_ADDR);
    Addr a = d ? addr_of(d) : Addr{};
    g_ulPtSTUNMsgTLVDstIPAddr = a.ip;
    g_usPtSTUNMsgTLVDstPort = a.port;
}

// Element 1 and the datagram's source as the peer addresses of the last
// request or reply (all four cleared without element 1); the element.
const uint8_t *record_peer(const Elems &e, const Addr &s, uint32_t *tlvIp, uint16_t *tlvPort, uint32_t *sockIp,
                           uint16_t *sockPort) {
    const uint8_t *src = e.find(PT_STUN_TLV_SRC_ADDR);
    Addr tlv = src ? addr_of(src) : Addr{}, sock = src ? s : Addr{};
    *tlvIp = tlv.ip;
    *tlvPort = tlv.port;
    *sockIp = sock.ip;
    *sockPort = sock.port;
    return src;
}

const uint8_t *record_rep_peer(const Elems &e, const Addr &s) {
    return record_peer(e, s, &g_ulPtSTUNRepTLVSrcIPAddr, &g_usPtSTUNRepTLVSrcPort, &g_ulPtSTUNRepSocketIPAddr,
                       &g_usPtSTUNRepSocketPort);
}

// Element 1 of every message: this board's address and the unicast
// socket's port as it stands.
int put_src(uint8_t *buf) {
    uint16_t port = ptPktTxGetSigPort();
    return ptPktCmnSetSTUNAddrTLV(buf, PT_STUN_TLV_SRC_ADDR, PT_STUN_FAMILY_IPV4, port, htonl(g_ulPtLocalIPAddr));
}

// ---- client (NAT lock held) ----

bool on() { return g_blPtSTUNEnabled.load() != 0; }

void set_mapped(uint32_t ip, uint16_t port) {
    g_ulPtMappedSigIPAddr = ip;
    g_usPtMappedSigPort = port;
}

void kill_client_timer() {
    if (g_uiSTUNClientTmrID != PT_TMR_INVALID_ID) ptTmrKillDrct(g_uiSTUNClientTmrID);
    g_uiSTUNClientTmrID = PT_TMR_INVALID_ID;
}

void report(uint32_t sender, uint32_t sub, uint32_t ip, uint16_t port) {
    ptPktCmnReportSTUNClientResultByMsgQ(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], sender, sub, ip, port);
}

bool step_running() {
    unsigned s = g_ucPtSTUNCurTestStep;
    return s < PT_STUN_STEP_NUM && g_auiPtSTUNTestState[s] == PT_STUN_STATE_RUNNING &&
           g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL] == PT_STUN_STATE_RUNNING;
}

void end_step(uint32_t stepState, uint32_t overall) {
    if (g_ucPtSTUNCurTestStep < PT_STUN_STEP_NUM) g_auiPtSTUNTestState[g_ucPtSTUNCurTestStep] = stepState;
    g_ucPtSTUNCurTestStep = PT_STUN_STEP_NONE;
    g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL] = overall;
    g_blPtSTUNCurReqSeqValid = false;
}

// The procedure fails: the mapped address goes.
void fail(uint32_t stepState, uint32_t sender, uint32_t sub) {
    end_step(stepState, PT_STUN_STATE_FAILED);
    set_mapped(0, 0);
    report(sender, sub, 0, 0);
}

// The procedure succeeds with the mapped address it has.
void succeed(uint32_t stepState, uint32_t sender, uint32_t sub) {
    end_step(stepState, PT_STUN_STATE_SUCCESS);
    report(sender, sub, g_ulPtMappedSigIPAddr.load(), g_usPtMappedSigPort.load());
}

// A reply that may act: a step runs and it comes from that step's server.
bool client_takes(const PtRxBuffer *slot) {
    return on() && step_running() && source_of(slot).ip == g_ulPtSTUNCurServerIPAddr;
}

// The request of the current step: sent, recorded, its timer armed.
int client_send(uint32_t ip, uint16_t port, uint16_t change) {
    g_ulPtSTUNCurServerIPAddr = ip;
    return ptPktTxMakeAndSendSTUNBindReqMsg(ip, port, 0, 0, change, 0);
}

}  // namespace

// ---------------------------------------------------------------------
// Elements and messages
// ---------------------------------------------------------------------

extern "C" int ptPktCmnSetSTUNAddrTLV(uint8_t *buf, uint8_t type, uint8_t family, uint16_t port, uint32_t ip) {
    if (!buf || family != PT_STUN_FAMILY_IPV4) return 0;
    PtSTUNAddrTLV t{type, PT_STUN_ADDR_VALUE_LEN, 0, family, {}, {}};
    memcpy(t.aucPort, &port, 2);
    memcpy(t.aucIPAddr, &ip, 4);
    memcpy(buf, &t, sizeof t);
    return PT_STUN_ADDR_TLV_LEN;
}

extern "C" int ptPktCmnSetSTUNChangeReqTLV(uint8_t *buf, uint16_t value) {
    if (!buf || (value & ~(PT_STUN_CHANGE_IP | PT_STUN_CHANGE_PORT))) return 0;
    buf[0] = PT_STUN_TLV_CHANGE_REQ;
    buf[1] = PT_STUN_SHORT_VALUE_LEN;
    put_be16(buf + 2, value);
    return PT_STUN_SHORT_TLV_LEN;
}

extern "C" int ptPktCmnSetSTUNErrCodeTLV(uint8_t *buf, uint16_t code) {
    if (!buf) return 0;
    buf[0] = PT_STUN_TLV_ERR_CODE;
    buf[1] = PT_STUN_SHORT_VALUE_LEN;
    put_be16(buf + 2, code);
    return PT_STUN_SHORT_TLV_LEN;
}

extern "C" int ptPktCmnGetSTUNAddrTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint8_t *family,
                                      uint16_t *port, uint32_t *ip) {
    if (!p) return -1;
    PtSTUNAddrTLV t;
    memcpy(&t, p, sizeof t);
    if (type) *type = t.ucType;
    if (length) *length = t.ucLen;
    if (family) *family = t.ucFamily;
    if (port) memcpy(port, t.aucPort, 2);
    if (ip) memcpy(ip, t.aucIPAddr, 4);
    return 0;
}

static int get_short_tlv(const uint8_t *p, uint8_t *type, uint8_t *length, uint16_t *value) {
    if (!p) return -1;
    if (type) *type = p[0];
    if (length) *length = p[1];
    if (value) memcpy(value, p + 2, 2);
    return 0;
}

extern "C" int ptPktCmnGetSTUNChangeReqTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint16_t *value) {
    return get_short_tlv(p, type, length, value);
}

extern "C" int ptPktCmnGetSTUNErrCodeTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint16_t *code) {
    return get_short_tlv(p, type, length, code);
}

extern "C" int ptPktCmnMakeSTUNBindReqMsg(uint8_t *buf, uint32_t dstIp, uint16_t dstPort, uint32_t respIp,
                                          uint16_t respPort, uint16_t change) {
    if (!buf) return 0;
    buf[0] = PT_SUBCTL_STUN;
    buf[1] = PT_STUN_BIND_REQ;
    int n = 2;
    n += put_src(buf + n);
    n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_DST_ADDR, PT_STUN_FAMILY_IPV4, dstPort, dstIp);
    if (respIp) n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_RESPONSE_ADDR, PT_STUN_FAMILY_IPV4, respPort, respIp);
    if (change) {
        int c = ptPktCmnSetSTUNChangeReqTLV(buf + n, change);
        if (!c) return 0;
        n += c;
    }
    return n;
}

extern "C" int ptPktCmnMakeSTUNBindRepMsg(uint8_t *buf, uint32_t dstIp, uint16_t dstPort, uint32_t mappedIp,
                                          uint16_t mappedPort, uint32_t changedIp, uint16_t changedPort,
                                          uint32_t echoIp, uint16_t echoPort) {
    if (!buf || !mappedIp) return 0;
    buf[0] = PT_SUBCTL_STUN;
    buf[1] = PT_STUN_BIND_REP;
    int n = 2;
    n += put_src(buf + n);
    n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_DST_ADDR, PT_STUN_FAMILY_IPV4, dstPort, dstIp);
    n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_MAPPED_ADDR, PT_STUN_FAMILY_IPV4, mappedPort, mappedIp);
    n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_CHANGED_ADDR, PT_STUN_FAMILY_IPV4, changedPort, changedIp);
    if (echoIp)
        n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_RESPONSE_ECHO_ADDR, PT_STUN_FAMILY_IPV4, echoPort, echoIp);
    return n;
}

extern "C" int ptPktCmnMakeSTUNBindErrRepMsg(uint8_t *buf, uint32_t dstIp, uint16_t dstPort, uint16_t code) {
    if (!buf) return 0;
    buf[0] = PT_SUBCTL_STUN;
    buf[1] = PT_STUN_BIND_ERR_REP;
    int n = 2;
    n += put_src(buf + n);
    n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_DST_ADDR, PT_STUN_FAMILY_IPV4, dstPort, dstIp);
    n += ptPktCmnSetSTUNErrCodeTLV(buf + n, code);
    return n;
}

extern "C" int ptPktCmnMakeAddrInfo(uint8_t *buf, uint32_t ip, uint16_t port) {
    return ptPktTxMakeAddrInfo(buf, ip, port);
}

// ---------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------

extern "C" int ptPktTxMakeAndSendSTUNBindReqMsg(uint32_t dstIp, uint16_t dstPort, uint32_t respIp,
                                                uint16_t respPort, uint16_t change, uint32_t option) {
    if (change > (PT_STUN_CHANGE_IP | PT_STUN_CHANGE_PORT) || ((change & PT_STUN_CHANGE_IP) && respIp)) return -1;
    uint8_t msg[64];
    int n = ptPktCmnMakeSTUNBindReqMsg(msg, htonl(dstIp), htons(dstPort), htonl(respIp), htons(respPort), change);
    if (!n) return -1;
    Guard lk(g_tSTUNLock);
    uint16_t seq;
    if (ptLinkSendSubCtl(kSenderTx, PT_MSGQ_MSG_GEN_REQ, PT_SUBMSG_STUN_REQ, dstIp, dstPort, msg,
                         static_cast<unsigned>(n), PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ,
                         option == 1 ? PT_PKT_SNDOPT_MC_SOCKET : 0, &seq) != 0)
        return -1;
    if (respIp) return 0;  // forwarded for another board: no step of ours
    g_usPtSTUNCurReqSeqNo = seq;
    g_blPtSTUNCurReqSeqValid = true;
    kill_client_timer();
    uint32_t ms = (change & PT_STUN_CHANGE_IP) ? PT_STUN_CLIENT_TMR_CHANGE_IP_MS : PT_STUN_CLIENT_TMR_MS;
    uint32_t tag = static_cast<uint32_t>(g_ucSTUNProcType) << 16 | g_ucPtSTUNCurTestStep;
    g_uiSTUNClientTmrID = ptTmrRegister(ms, tag, nullptr, -1, ptPktTxSTUNTmrCB, PT_TMR_INSERT_PLAIN, nullptr);
    // without its timer the step could run for ever
    return g_uiSTUNClientTmrID == PT_TMR_INVALID_ID ? -1 : 0;
}

static int send_reply(uint32_t dstIp, uint16_t dstPort, const uint8_t *msg, int n, uint32_t changePort) {
    if (!n) return -1;
    return ptLinkSendSubCtl(kSenderRx, PT_MSGQ_MSG_GEN_REP, PT_SUBMSG_STUN_REP, dstIp, dstPort, msg,
                            static_cast<unsigned>(n), PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ,
                            changePort == 1 ? PT_PKT_SNDOPT_MC_SOCKET : 0, nullptr);
}

extern "C" int ptPktTxMakeAndSendSTUNBindRepMsg(uint32_t dstIp, uint16_t dstPort, uint32_t mappedIp,
                                                uint16_t mappedPort, uint32_t changedIp, uint16_t changedPort,
                                                uint32_t echoIp, uint16_t echoPort, uint32_t changePort,
                                                uint32_t reserved) {
    (void)reserved;
    uint8_t msg[64];
    int n = ptPktCmnMakeSTUNBindRepMsg(msg, htonl(dstIp), htons(dstPort), htonl(mappedIp), htons(mappedPort),
                                       htonl(changedIp), htons(changedPort), htonl(echoIp), htons(echoPort));
    return send_reply(dstIp, dstPort, msg, n, changePort);
}

extern "C" int ptPktTxMakeAndSendSTUNBindErrRepMsg(uint32_t dstIp, uint16_t dstPort, uint16_t code,
                                                   uint32_t changePort, uint32_t reserved) {
    (void)reserved;
    uint8_t msg[64];
    int n = ptPktCmnMakeSTUNBindErrRepMsg(msg, htonl(dstIp), htons(dstPort), code);
    return send_reply(dstIp, dstPort, msg, n, changePort);
}

extern "C" int ptPktCmnReportSTUNClientResultByMsgQ(int queue, uint32_t sender, uint32_t subMsg, uint32_t ip,
                                                    uint16_t port) {
    if (!g_blSTUNReportByMsgQEnabled || !ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN)) return -1;
    uint8_t addr[10];
    int n = ptPktCmnMakeAddrInfo(addr, ip, port);
    return ptMsgQSendType3Msg(queue, sender, PT_MSGQ_MSG_GEN_REP, subMsg, nullptr, 0, addr,
                              static_cast<unsigned>(n));
}

// ---------------------------------------------------------------------
// Receipt
// ---------------------------------------------------------------------

extern "C" int ptPktRxProcessSubCtlSTUNMsg(PtRxBuffer *slot) {
    if (!slot || payload_len(slot) < 2) return -1;
    switch (slot->aucPkt[PT_PKT_HDR_LEN + 1]) {
    case PT_STUN_BIND_REQ: return ptPktRxProcessSubCtlSTUNBindReq(slot);
    case PT_STUN_BIND_REP: return ptPktRxProcessSubCtlSTUNBindRep(slot);
    case PT_STUN_BIND_ERR_REP: return ptPktRxProcessSubCtlSTUNBindErrRep(slot);
    default: return -1;
    }
}

extern "C" int ptPktRxProcessSubCtlSTUNBindReq(PtRxBuffer *slot) {
    const Elems e = elems_of(slot);
    const Addr s = source_of(slot);
    unsigned err = 0;
    {
        Guard lk(g_tSTUNLock);
        if (!record_peer(e, s, &g_ulPtSTUNReqTLVSrcIPAddr, &g_usPtSTUNReqTLVSrcPort, &g_ulPtSTUNReqSocketIPAddr,
                         &g_usPtSTUNReqSocketPort))
            err |= PT_STUN_ERR_NO_SRC_ADDR;
        record_dst(e);
    }
    Addr r;
    if (const uint8_t *resp = e.find(PT_STUN_TLV_RESPONSE_ADDR)) r = addr_of(resp);
    if (r.ip && (r.ip == g_ulPtLocalIPAddr || s.ip == g_ulPtLocalIPAddr || r.ip != s.ip)) err |= PT_STUN_ERR_BAD_REQ;
    uint16_t change = 0;
    if (const uint8_t *c = e.find(PT_STUN_TLV_CHANGE_REQ)) {
        change = be16(c + 2);
        if (change > (PT_STUN_CHANGE_IP | PT_STUN_CHANGE_PORT)) err |= PT_STUN_ERR_BAD_REQ;
        else if ((change & PT_STUN_CHANGE_IP) && !g_ulPt2ndSTUNServerIPAddr) err |= PT_STUN_ERR_NO_2ND_SERVER;
    }
    if (err) return ptPktTxMakeAndSendSTUNBindErrRepMsg(s.ip, s.port, static_cast<uint16_t>(err), 0, 0);
    uint32_t changePort = (change & PT_STUN_CHANGE_PORT) ? 1 : 0;
    if (r.ip) {
        if (change & PT_STUN_CHANGE_IP)
            return ptPktTxMakeAndSendSTUNBindErrRepMsg(s.ip, s.port, PT_STUN_ERR_BAD_REQ, 0, 0);
        return ptPktTxMakeAndSendSTUNBindRepMsg(r.ip, r.port, s.ip, s.port, g_ulPt2ndSTUNServerIPAddr, kChangedPort,
                                                r.ip, r.port, changePort, 0);
    }
    if (change & PT_STUN_CHANGE_IP)
        return ptPktTxMakeAndSendSTUNBindReqMsg(g_ulPt2ndSTUNServerIPAddr, g_usPt2ndSTUNServerPort, s.ip, s.port,
                                                static_cast<uint16_t>(change & ~PT_STUN_CHANGE_IP), 0);
    return ptPktTxMakeAndSendSTUNBindRepMsg(s.ip, s.port, s.ip, s.port, g_ulPt2ndSTUNServerIPAddr, kChangedPort, 0, 0,
                                            changePort, 0);
}

extern "C" int ptPktRxProcessSubCtlSTUNBindRep(PtRxBuffer *slot) {
    Guard lk(g_tSTUNLock);
    if (!client_takes(slot)) return -1;
    kill_client_timer();  // this reply ends or advances the step
    const Elems e = elems_of(slot);
    const Addr s = source_of(slot);
    bool bad = !record_rep_peer(e, s);
    record_dst(e);
    const uint8_t *mapped = e.find(PT_STUN_TLV_MAPPED_ADDR);
    if (!mapped || !e.find(PT_STUN_TLV_CHANGED_ADDR)) bad = true;
    if (!bad && g_ucPtSTUNCurTestStep == 0) {
        Addr m = addr_of(mapped);
        set_mapped(m.ip, m.port);
        if (g_ucSTUNProcType == PT_STUN_PROC_BIND_PORT_TEST) {
            g_auiPtSTUNTestState[0] = PT_STUN_STATE_SUCCESS;
            g_ucPtSTUNCurTestStep = 4;
            g_auiPtSTUNTestState[4] = PT_STUN_STATE_RUNNING;
            // a second request that cannot go out ends the test as a lost one does
            if (client_send(s.ip, s.port, PT_STUN_CHANGE_PORT) != 0)
                succeed(PT_STUN_STATE_ERROR, PT_STUN_REPORT_RX_SENDER, PT_STUN_REPORT_RX_SUBMSG);
            return 0;
        }
        succeed(PT_STUN_STATE_SUCCESS, PT_STUN_REPORT_RX_SENDER, PT_STUN_REPORT_RX_SUBMSG);
        return 0;
    }
    if (!bad && g_ucPtSTUNCurTestStep == 4 && g_ucSTUNProcType == PT_STUN_PROC_BIND_PORT_TEST) {
        succeed(PT_STUN_STATE_SUCCESS, PT_STUN_REPORT_RX_SENDER, PT_STUN_REPORT_RX_SUBMSG);
        return 0;
    }
    fail(PT_STUN_STATE_ERROR, PT_STUN_REPORT_RX_SENDER, PT_STUN_REPORT_RX_SUBMSG);
    return -1;
}

// From the right server an error reply always ends the procedure, with or
// without its code: a procedure left running would refuse every start.
extern "C" int ptPktRxProcessSubCtlSTUNBindErrRep(PtRxBuffer *slot) {
    Guard lk(g_tSTUNLock);
    if (!client_takes(slot)) return -1;
    kill_client_timer();
    const Elems e = elems_of(slot);
    const Addr s = source_of(slot);
    const uint8_t *src = record_rep_peer(e, s);
    const uint8_t *code = src ? e.find(PT_STUN_TLV_ERR_CODE) : nullptr;
    if (src) record_dst(e);
    if (code) g_usSTUNErrorCode = be16(code + 2);
    fail(PT_STUN_STATE_ERROR, PT_STUN_REPORT_RX_SENDER, PT_STUN_REPORT_RX_SUBMSG);
    return code ? 0 : -1;
}

extern "C" int ptPktTxSTUNTmrCB(uint32_t timerId, uint32_t tag, void *pointer) {
    (void)pointer;
    Guard lk(g_tSTUNLock);
    // a tag alone repeats across procedures of one type: the id tells
    if (timerId != g_uiSTUNClientTmrID || timerId == PT_TMR_INVALID_ID ||
        tag != (static_cast<uint32_t>(g_ucSTUNProcType) << 16 | g_ucPtSTUNCurTestStep))
        return -1;
    g_uiSTUNClientTmrID = PT_TMR_INVALID_ID;
    if (!step_running()) return 0;
    if (g_ucPtSTUNCurTestStep == 0)
        fail(PT_STUN_STATE_FAILED, PT_STUN_REPORT_TX_SENDER, PT_STUN_REPORT_TX_SUBMSG);
    else if (g_ucPtSTUNCurTestStep == 4 && g_ucSTUNProcType == PT_STUN_PROC_BIND_PORT_TEST)
        succeed(PT_STUN_STATE_FAILED, PT_STUN_REPORT_TX_SENDER, PT_STUN_REPORT_TX_SUBMSG);
    return 0;
}

extern "C" void ptPktCmnSTUNBindReqGivenUp(uint16_t seq) {
    Guard lk(g_tSTUNLock);
    if (!on() || !g_blPtSTUNCurReqSeqValid || seq != g_usPtSTUNCurReqSeqNo || !step_running()) return;
    kill_client_timer();
    if (g_ucPtSTUNCurTestStep == 0)
        fail(PT_STUN_STATE_FAILED, PT_STUN_REPORT_TX_SENDER, PT_STUN_REPORT_TX_SUBMSG);
    else if (g_ucPtSTUNCurTestStep == 4 && g_ucSTUNProcType == PT_STUN_PROC_BIND_PORT_TEST)
        succeed(PT_STUN_STATE_ERROR, PT_STUN_REPORT_TX_SENDER, PT_STUN_REPORT_TX_SUBMSG);
}

// ---------------------------------------------------------------------
// Application side
// ---------------------------------------------------------------------

extern "C" int ptPktCmnStartSTUNProc(uint32_t type, uint32_t serverIPAddr, uint16_t serverPort) {
    Guard lk(g_tSTUNLock);
    uint32_t overall = g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL];
    if (!on() || type > PT_STUN_PROC_MAX ||
        (overall != PT_STUN_STATE_IDLE && overall != PT_STUN_STATE_SUCCESS && overall != PT_STUN_STATE_FAILED))
        return -1;
    for (unsigned i = 1; i < PT_STUN_STEP_NUM; ++i) {
        bool used = type == 2 || (type == PT_STUN_PROC_BIND_PORT_TEST && i == 4);
        g_auiPtSTUNTestState[i] = used ? PT_STUN_STATE_IDLE : PT_STUN_STATE_SKIPPED;
    }
    g_auiPtSTUNTestState[0] = PT_STUN_STATE_RUNNING;
    g_ucSTUNProcType = static_cast<uint8_t>(type);
    g_ucPtSTUNCurTestStep = 0;
    g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL] = PT_STUN_STATE_RUNNING;
    g_usSTUNErrorCode = 0;
    if (client_send(serverIPAddr, serverPort, 0) != 0) {
        kill_client_timer();
        end_step(PT_STUN_STATE_ERROR, PT_STUN_STATE_FAILED);
        set_mapped(0, 0);
        return -1;
    }
    return 0;
}

extern "C" uint32_t ptPktCmnGetSTUNProcState(void) {
    Guard lk(g_tSTUNLock);
    return on() ? g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL] : uint32_t{PT_STUN_STATE_DISABLED};
}

static bool ended() {
    uint32_t overall = g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL];
    return on() && (overall == PT_STUN_STATE_SUCCESS || overall == PT_STUN_STATE_FAILED);
}

extern "C" int ptPktCmnGetSTUNCurMappedAddr(uint32_t *ip, uint16_t *port) {
    Guard lk(g_tSTUNLock);
    if (ip) *ip = g_ulPtMappedSigIPAddr.load();
    if (port) *port = g_usPtMappedSigPort.load();
    return ended() ? 0 : -1;
}

extern "C" int ptPktCmnCheckSTUNRepPeerNATEnv(void) {
    Guard lk(g_tSTUNLock);
    return g_ulPtSTUNRepTLVSrcIPAddr != g_ulPtSTUNRepSocketIPAddr ? 1 : 0;
}

extern "C" int ptPktCmnCheckSTUNReqPeerNATEnv(void) {
    Guard lk(g_tSTUNLock);
    return g_ulPtSTUNReqTLVSrcIPAddr != g_ulPtSTUNReqSocketIPAddr ? 1 : 0;
}

extern "C" int ptPktCmnCheckSTUNEnabled(void) { return on() ? 1 : 0; }

extern "C" void ptPktCmnEnableSTUN(int on) {
    Guard lk(g_tSTUNLock);
    uint8_t v = on ? 1 : 0;
    if (g_blPtSTUNEnabled.load() == v) return;
    g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL] = v ? PT_STUN_STATE_IDLE : PT_STUN_STATE_DISABLED;
    g_blPtSTUNEnabled = v;
}

extern "C" void ptPktCmnEnableSTUNReportByMsgQ(int on) {
    Guard lk(g_tSTUNLock);
    g_blSTUNReportByMsgQEnabled = on ? 1 : 0;
}

extern "C" void ptPktCmnForceSTUNMappedAddr(uint32_t ip, uint16_t port) {
    Guard lk(g_tSTUNLock);
    set_mapped(ip, port);
}

extern "C" void ptPktCmnSet2ndSTUNServerInfo(uint32_t ip, uint16_t port) {
    Guard lk(g_tSTUNLock);
    g_ulPt2ndSTUNServerIPAddr = ip;
    g_usPt2ndSTUNServerPort = port;
}

extern "C" uint32_t ptPktCmnGetSTUNProcType(void) {
    Guard lk(g_tSTUNLock);
    return g_ucSTUNProcType;
}

extern "C" uint32_t ptPktCmnGetSTUNStepState(uint32_t index) {
    Guard lk(g_tSTUNLock);
    return index <= PT_STUN_STATE_OVERALL ? g_auiPtSTUNTestState[index] : uint32_t{PT_STUN_STATE_DISABLED};
}

static int peer_addr(uint32_t tlvIpV, uint16_t tlvPortV, uint32_t sockIpV, uint16_t sockPortV, uint32_t *tlvIp,
                     uint16_t *tlvPort, uint32_t *sockIp, uint16_t *sockPort) {
    if (tlvIp) *tlvIp = tlvIpV;
    if (tlvPort) *tlvPort = tlvPortV;
    if (sockIp) *sockIp = sockIpV;
    if (sockPort) *sockPort = sockPortV;
    return ended() ? 0 : -1;
}

extern "C" int ptPktCmnGetSTUNReqPeerAddr(uint32_t *tlvIp, uint16_t *tlvPort, uint32_t *sockIp,
                                          uint16_t *sockPort) {
    Guard lk(g_tSTUNLock);
    return peer_addr(g_ulPtSTUNReqTLVSrcIPAddr, g_usPtSTUNReqTLVSrcPort, g_ulPtSTUNReqSocketIPAddr,
                     g_usPtSTUNReqSocketPort, tlvIp, tlvPort, sockIp, sockPort);
}

extern "C" int ptPktCmnGetSTUNRepPeerAddr(uint32_t *tlvIp, uint16_t *tlvPort, uint32_t *sockIp,
                                          uint16_t *sockPort) {
    Guard lk(g_tSTUNLock);
    return peer_addr(g_ulPtSTUNRepTLVSrcIPAddr, g_usPtSTUNRepTLVSrcPort, g_ulPtSTUNRepSocketIPAddr,
                     g_usPtSTUNRepSocketPort, tlvIp, tlvPort, sockIp, sockPort);
}

// ---------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------

extern "C" void ptPktCmnInitSTUNVars(void) {
    Guard lk(g_tSTUNLock);
    for (unsigned i = 0; i < PT_STUN_STEP_NUM; ++i) g_auiPtSTUNTestState[i] = PT_STUN_STATE_DISABLED;
    g_auiPtSTUNTestState[PT_STUN_STATE_OVERALL] = on() ? PT_STUN_STATE_IDLE : PT_STUN_STATE_DISABLED;
    g_ucPtSTUNCurTestStep = PT_STUN_STEP_NONE;
    g_ucSTUNProcType = PT_STUN_PROC_BIND;
    set_mapped(0, 0);
    g_ulPt2ndSTUNServerIPAddr = 0;
    g_usPt2ndSTUNServerPort = 0;
    g_ulPtSTUNReqTLVSrcIPAddr = g_ulPtSTUNReqSocketIPAddr = 0;
    g_usPtSTUNReqTLVSrcPort = g_usPtSTUNReqSocketPort = 0;
    g_ulPtSTUNRepTLVSrcIPAddr = g_ulPtSTUNRepSocketIPAddr = 0;
    g_usPtSTUNRepTLVSrcPort = g_usPtSTUNRepSocketPort = 0;
    g_ulPtSTUNMsgTLVDstIPAddr = 0;
    g_usPtSTUNMsgTLVDstPort = 0;
    g_usSTUNErrorCode = 0;
    g_blSTUNReportByMsgQEnabled = 0;
    g_uiSTUNClientTmrID = PT_TMR_INVALID_ID;
    g_ulPtSTUNCurServerIPAddr = 0;
    g_blPtSTUNCurReqSeqValid = false;
}

extern "C" void ptPktCmnInvalidateSTUNClientTmr(void) {
    Guard lk(g_tSTUNLock);
    g_uiSTUNClientTmrID = PT_TMR_INVALID_ID;
}
