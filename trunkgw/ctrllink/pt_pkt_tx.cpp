// Transmit side of the controller link.
//
// ptPktTxThread takes the messages of "/msg/prottx" one at a time and
// builds a datagram from each one that the transmit table accepts
// (ptPktTxGetTxHeaderInfo gives header type and flags).  The builder
// ptPktTxMakeAndSendPkt also serves the receive thread (acknowledgements)
// and NAT discovery directly; g_tPktTxSema makes each build and send
// exclusive, with the sequence counter and the static buffer.
//
// A reliable packet keeps its record in the retransmission buffer and gets
// a retransmission timer (300 ms, then the interval base 150 plus 20 for
// each retransmission): sent at 0, again at 300, 470, 660 and 870 ms,
// given up at 1100.  A reliable packet for an address that still has one
// pending is not sent at once: its timer waits right behind the pending
// one's (insert result 2), so it goes out when that one is acknowledged or
// given up, and is given up 250 ms after its fifth transmission.
//
// The retransmission callback runs in the receive thread with the timer
// lock released and its expired timer still listed.  Before the record
// goes, the timer is detached from it, so a registration in another
// thread that scans the list never reads a released record.
#include "ctrllink/pt_pkt_tx.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "ctrllink/pt_gw.h"
#include "ctrllink/pt_link.h"
#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_stun.h"
#include "ctrllink/pt_subctl.h"
#include "ctrllink/pt_sys.h"
#include "ctrllink/pt_tmr.h"

int32_t g_siPktTxSocket = -1;
int32_t g_siPktTxMCSocket = -1;
int g_siPktTxMsgQIDs[7] = {-1, -1, -1, -1, -1, -1, -1};
pthread_t g_tPktTxThreadID;
std::atomic<uint8_t> g_blPktTxThreadActive{0};
alignas(PtRBufNode) uint32_t g_aulPktTxSmNoAkRRBuf[(PT_RBUF_NODE_HDR_LEN + 1028) / 4];

namespace {

sem_t g_tPktTxSema;
std::atomic<bool> g_blPktTxInited{false};
bool g_blPktTxThreadStarted = false;       // written by start and end only
std::atomic<uint32_t> g_uiPktTxGiveUpCount{0};

// The largest payload a queue message carries fits the static buffer.
static_assert(PT_RBUF_NODE_HDR_LEN + ptRBufRoundUp(PT_MSGQ_PARAM_MAX_LEN - 12) <= sizeof g_aulPktTxSmNoAkRRBuf);

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint8_t sender_of(const void *message) {
    uint8_t s = 0xFF;
    ptMsgQReadHeaderSenderID(message, &s);
    return s;
}
bool app_sender(uint8_t s) { return s <= PT_MSGQ_OBJ_APP_SUB3; }

// The packet the transmit table makes of an accepted message.
int send_by_table(const void *message) {
    uint8_t type, flags;
    if (ptPktTxGetTxHeaderInfo(message, &type, &flags) != 1) return -1;
    return ptPktTxMakeAndSendPkt(message, flags, 0);
}

// The value of the first element of that type when it has the length
// asked for and lies wholly inside the elements; else null.
const uint8_t *ie_value(const uint8_t *elems, int length, uint8_t type, uint8_t want) {
    int i = ptPktTxGetIEFieldIndex(elems, length, type);
    if (i < 0 || i + 2 > length || elems[i + 1] != want || i + 2 + want > length) return nullptr;
    return elems + i + 2;
}

bool is_bind_request(const PtRBufNode *r) {
    const uint8_t *d = r->strSndInfo.aucPkt;
    return g_blPtSTUNEnabled && (d[3] & PT_PKT_FLAG_SUBCTL) && be16(d + 4) >= 2 &&
           d[PT_PKT_HDR_LEN] == PT_SUBCTL_STUN && d[PT_PKT_HDR_LEN + 1] == 1;
}

// One retransmission of a held packet; true when a copy waits for the
// next one, false when the packet is given up.
bool retransmit(uint32_t timerId, uint32_t tag, PtRBufNode *rec) {
    if (timerId == PT_TMR_ID_SP_DROP) return false;
    ptPktTxSendPkt(&rec->strSndInfo);
    if (timerId == PT_TMR_ID_SP_SEND_STOP) return false;
    PtRBufNode *copy = ptPktTxRBufInsertNode(rec);
    if (!copy) return false;
    copy->usReTxCount = timerId == PT_TMR_ID_SP_LAST_RETRY ? 0 : static_cast<uint16_t>(rec->usReTxCount - 1);
    copy->usReTxInterval = static_cast<uint16_t>(rec->usReTxInterval + PT_TX_RETX_STEP);
    if (ptTmrRegister(copy->usReTxInterval, tag, copy, -1, ptPktTxReTxTmrCB, PT_TMR_INSERT_RETX_AGAIN, nullptr) ==
        PT_TMR_INVALID_ID) {
        ptPktTxRBufRemoveNode(copy);
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------

extern "C" int ptPktTxProcessAppGenCmdEvt(const void *message) { return send_by_table(message); }
extern "C" int ptPktTxProcessAppGenReqRep(const void *message) { return send_by_table(message); }
extern "C" int ptPktTxProcessAppMPPPEvt(const void *message) { return send_by_table(message); }
extern "C" int ptPktTxProcessAppMPPPReqRep(const void *message) { return send_by_table(message); }
extern "C" int ptPktTxProcessRxGenEvt(const void *message) { return send_by_table(message); }
extern "C" int ptPktTxProcessRxGenRep(const void *message) { return send_by_table(message); }

// The board sends no MPPP command.
extern "C" int ptPktTxProcessMainMPPPCmd(const void *message) {
    (void)message;
    return -1;
}

// The thread's terminate command; other words leave it running.
extern "C" int ptPktTxProcessMyGenCmd(const void *message) {
    uint32_t sub, w1, w2;
    if (ptMsgQGetParamType2(message, &sub, &w1, &w2) != 0 || sub != 0) return -1;
    if (w1 != PT_PKT_GUARD_WORD1 || w2 != PT_PKT_GUARD_WORD2) return -1;
    g_blPktTxThreadActive = 0;
    return 0;
}

extern "C" int ptPktTxProcessRcvMsgGenCmd(const void *message) {
    uint8_t s = sender_of(message);
    if (app_sender(s)) return ptPktTxProcessAppGenCmdEvt(message);
    if (s == PT_MSGQ_OBJ_PROT_TX) return ptPktTxProcessMyGenCmd(message);
    return -1;
}

extern "C" int ptPktTxProcessRcvMsgGenEvt(const void *message) {
    uint8_t s = sender_of(message);
    if (app_sender(s)) return ptPktTxProcessAppGenCmdEvt(message);
    if (s == PT_MSGQ_OBJ_PROT_RX) return ptPktTxProcessRxGenEvt(message);
    return -1;
}

extern "C" int ptPktTxProcessRcvMsgGenReq(const void *message) {
    return app_sender(sender_of(message)) ? ptPktTxProcessAppGenReqRep(message) : -1;
}

extern "C" int ptPktTxProcessRcvMsgGenRep(const void *message) {
    uint8_t s = sender_of(message);
    if (app_sender(s)) return ptPktTxProcessAppGenReqRep(message);
    if (s == PT_MSGQ_OBJ_PROT_RX) return ptPktTxProcessRxGenRep(message);
    return -1;
}

extern "C" int ptPktTxProcessRcvMsgMPPPCmd(const void *message) { return ptPktTxProcessMainMPPPCmd(message); }

extern "C" int ptPktTxProcessRcvMsgMPPPEvt(const void *message) {
    return app_sender(sender_of(message)) ? ptPktTxProcessAppMPPPEvt(message) : -1;
}

extern "C" int ptPktTxProcessRcvMsgMPPPReq(const void *message) {
    return app_sender(sender_of(message)) ? ptPktTxProcessAppMPPPReqRep(message) : -1;
}

extern "C" int ptPktTxProcessRcvMsgMPPPRep(const void *message) {
    return app_sender(sender_of(message)) ? ptPktTxProcessAppMPPPReqRep(message) : -1;
}

extern "C" int ptPktTxProcessRcvMsg(const void *message, int length) {
    uint8_t code;
    if (!message || length < static_cast<int>(PT_MSGQ_HDR_LEN) || ptMsgQReadHeaderMessage(message, &code) != 0)
        return -1;
    switch (code) {
    case PT_MSGQ_MSG_GEN_CMD: return ptPktTxProcessRcvMsgGenCmd(message);
    case PT_MSGQ_MSG_GEN_EVT: return ptPktTxProcessRcvMsgGenEvt(message);
    case PT_MSGQ_MSG_GEN_REQ: return ptPktTxProcessRcvMsgGenReq(message);
    case PT_MSGQ_MSG_GEN_REP: return ptPktTxProcessRcvMsgGenRep(message);
    case PT_MSGQ_MSG_MPPP_CMD: return ptPktTxProcessRcvMsgMPPPCmd(message);
    case PT_MSGQ_MSG_MPPP_EVT: return ptPktTxProcessRcvMsgMPPPEvt(message);
    case PT_MSGQ_MSG_MPPP_REQ: return ptPktTxProcessRcvMsgMPPPReq(message);
    case PT_MSGQ_MSG_MPPP_REP: return ptPktTxProcessRcvMsgMPPPRep(message);
    default: return -1;
    }
}

// ---------------------------------------------------------------------
// Building and sending
// ---------------------------------------------------------------------

extern "C" int ptPktTxGetIEFieldIndex(const uint8_t *elements, int length, uint8_t type) {
    if (!elements || length < 0) return -1;
    int i = 0;
    while (i < length) {
        if (elements[i] == type) return i;
        if (length - i < 3) break;
        i += elements[i + 1] + 2;
    }
    return -1;
}

extern "C" const uint8_t *ptPktTxGetIEFieldPtr(const uint8_t *elements, int length, uint8_t type) {
    int i = ptPktTxGetIEFieldIndex(elements, length, type);
    return i < 0 ? nullptr : elements + i;
}

extern "C" int ptPktTxSetDestAddr(PtPktSndInfo *info, const void *message, uint8_t flags) {
    const uint8_t *elems;
    uint16_t len;
    if (!info || ptMsgQGetParamType3(message, nullptr, &elems, &len, nullptr, nullptr) != 0) return -1;
    const uint8_t *ip = ie_value(elems, len, PT_ADDR_IE_IP, 4);
    if (!ip) return -1;
    memcpy(&info->ulDstIPAddr, ip, 4);
    if (const uint8_t *port = ie_value(elems, len, PT_ADDR_IE_PORT, 2)) memcpy(&info->usDstPort, port, 2);
    else info->usDstPort = (flags & PT_PKT_FLAG_MC) ? PT_LINK_MC_PORT : PT_LINK_UC_PORT;
    if (const uint8_t *mac = ie_value(elems, len, PT_ADDR_IE_MAC, 6)) {
        memcpy(info->aucDstMacAddr, mac, 6);
        info->usSndFlags |= PT_PKT_SNDFLAG_RAW_MAC;
    } else if (GetHcum_MacSearch(&info->ulDstIPAddr, info->aucDstMacAddr) == 1) {
        info->usSndFlags |= PT_PKT_SNDFLAG_RAW_MAC;
    }
    if (flags & PT_PKT_FLAG_MC) info->usSndFlags |= PT_PKT_SNDFLAG_MC;
    else info->usSndFlags &= static_cast<uint16_t>(~PT_PKT_SNDFLAG_MC);
    return 0;
}

// Send errors are not looked at: a reliable packet has its retransmissions.
extern "C" int ptPktTxSendPkt(const PtPktSndInfo *info) {
    if (!info) return -1;
    sockaddr_in to = ptLinkInetAddr(info->ulDstIPAddr, info->usDstPort);
    const auto *sa = reinterpret_cast<const sockaddr *>(&to);
    if ((info->usSndFlags & PT_PKT_SNDFLAG_RAW_MAC) && !(info->usSndFlags & PT_PKT_SNDFLAG_MC))
        return sendtomac(info->siSocket, 0, info->aucPkt, info->usPktLen, 0, sa, sizeof to, info->aucDstMacAddr);
    return static_cast<int>(sendto(info->siSocket, info->aucPkt, info->usPktLen, 0, sa, sizeof to));
}

extern "C" PtRBufNode *ptPktTxPreparePktBuf(uint16_t payloadLength, int reliable) {
    if (reliable) return ptPktTxRBufReserveSpace(payloadLength);
    auto *r = reinterpret_cast<PtRBufNode *>(g_aulPktTxSmNoAkRRBuf);
    memset(r, 0, offsetof(PtRBufNode, strSndInfo) + sizeof(PtPktSndInfo));
    r->usNodeSeqNo = 0xFFFF;
    r->usNodeSize = static_cast<uint16_t>(PT_RBUF_NODE_HDR_LEN + ptRBufRoundUp(payloadLength));
    return r;
}

extern "C" int ptPktTxCancelPktBuf(PtRBufNode *buffer, int reliable) {
    return reliable ? ptPktTxRBufCancelReservedSpace(buffer) : 0;
}

extern "C" int ptPktTxFinalizePktBuf(PtRBufNode *buffer, int reliable) {
    return reliable ? ptPktTxRBufRegisterWithReservedSpace(buffer) : 0;
}

// A timer that cannot be registered fails the build: a reliable packet
// without one would never be retransmitted nor leave the buffer.
extern "C" int ptPktTxRegTmrAndSendPkt(PtRBufNode *buffer, int reliable) {
    if (!buffer) return -1;
    if (reliable) {
        buffer->usReTxCount = PT_TX_RETX_COUNT;
        buffer->usReTxInterval = PT_TX_RETX_INTERVAL;
        int result = PT_TMR_INS_FAIL;
        uint32_t tag = PT_TMR_RETX_TAG | be16(buffer->strSndInfo.aucPkt + 6);
        if (ptTmrRegister(PT_TX_RETX_FIRST_MS, tag, buffer, -1, ptPktTxReTxTmrCB, PT_TMR_INSERT_RETX_NEW, &result) ==
            PT_TMR_INVALID_ID)
            return -1;
        if (result == PT_TMR_INS_RETX_QUEUED) return 0;  // goes out when the packet ahead of it is done
    }
    ptPktTxSendPkt(&buffer->strSndInfo);
    return 0;
}

extern "C" int ptPktTxMakeAndSendPktSeq(const void *message, uint8_t flags, unsigned int sndFlags, uint16_t *seq) {
    const uint8_t *payload;
    uint16_t plen;
    if (!g_blPktTxInited.load() ||
        ptMsgQGetParamType3(message, nullptr, nullptr, nullptr, &payload, &plen) != 0)
        return -1;
    uint16_t ack = PT_PKT_ACK_SEQ_NONE;
    if (ptPktTxAdjustAckNakMsgLen(message, &plen)) memcpy(&ack, payload, 2);
    int reliable = (flags & PT_PKT_FLAG_ACK_REQ) ? 1 : 0;

    PtSemLock lk(g_tPktTxSema);
    PtRBufNode *buf = ptPktTxPreparePktBuf(plen, reliable);
    if (!buf) return -1;
    PtPktSndInfo *info = &buf->strSndInfo;
    info->usPktLen = static_cast<uint16_t>(plen + PT_PKT_HDR_LEN);
    info->usSndFlags = 0;
    flags |= ptPktTxGetShortMACFlag(ptPktTxGetHeaderMsgType(message), payload, plen);
    info->siSocket = (sndFlags & PT_PKT_SNDOPT_MC_SOCKET) ? g_siPktTxMCSocket : g_siPktTxSocket;
    if (ptPktTxSetDestAddr(info, message, flags) != 0 || ptPktTxSetPktHeader(info, message, flags, ack) != 0) {
        ptPktTxCancelPktBuf(buf, reliable);
        return -1;
    }
    if (plen) memcpy(info->aucPkt + PT_PKT_HDR_LEN, payload, plen);
    ptPktTxSetChecksum(info);
    ptPktTxSetMAC(info, sndFlags);
    if (seq) *seq = be16(info->aucPkt + 6);
    if (ptPktTxRegTmrAndSendPkt(buf, reliable) != 0) {
        ptPktTxCancelPktBuf(buf, reliable);
        return -1;
    }
    ptPktTxFinalizePktBuf(buf, reliable);
    return 0;
}

extern "C" int ptPktTxMakeAndSendPkt(const void *message, uint8_t flags, unsigned int sndFlags) {
    return ptPktTxMakeAndSendPktSeq(message, flags, sndFlags, nullptr);
}

int ptLinkSendSubCtl(uint8_t sender, uint8_t code, uint32_t subMsg, uint32_t ip, uint16_t port,
                     const uint8_t *payload, unsigned length, uint8_t flags, unsigned sndFlags, uint16_t *seq) {
    uint8_t addr[10];
    int n = ptPktTxMakeAddrInfo(addr, ip, port);
    alignas(4) uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
    if (!ptMsgQWriteParamType3(msg, subMsg, addr, static_cast<unsigned>(n), payload, length)) return -1;
    ptMsgQWriteHeaderAll(msg, sender, code, 12u + static_cast<unsigned>(n) + length);
    return ptPktTxMakeAndSendPktSeq(msg, flags, sndFlags, seq);
}

// ---------------------------------------------------------------------
// Retransmission
// ---------------------------------------------------------------------

extern "C" int ptPktTxReTxTmrCB(uint32_t timerId, uint32_t tag, void *record) {
    auto *rec = static_cast<PtRBufNode *>(record);
    bool bindReqGivenUp = false;
    uint16_t seq;
    {
        PtSemLock lk(g_tPktTxSema);
        if (!rec) return -1;
        seq = rec->usNodeSeqNo;
        if (rec->usReTxCount == 0 || !retransmit(timerId, tag, rec)) {
            g_uiPktTxGiveUpCount.fetch_add(1);
            bindReqGivenUp = is_bind_request(rec);
        }
        ptTmrDetachRecord(rec);
        ptPktTxRBufRemoveNode(rec);
    }
    // NAT discovery takes its own lock first, then g_tPktTxSema
    if (bindReqGivenUp) ptPktCmnSTUNBindReqGivenUp(seq);
    return 0;
}

extern "C" uint32_t ptPktTxGetGiveUpCount(void) { return g_uiPktTxGiveUpCount.load(); }

// Called by ptTmrKillReTxDrct once the acknowledged packet's timer is gone.
extern "C" int ptPktTxRBufRemoveNodeByUITxRBuf(PtRBufNode *record) {
    if (!record || !g_blPktTxInited.load()) return -1;
    PtSemLock lk(g_tPktTxSema);
    return ptPktTxRBufRemoveNode(record);
}

// ---------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------

extern "C" int ptPktTxSetIPToSValue(uint32_t value) {
    int tos = static_cast<int>(value & 0xFF);
    int rc = 0;
    for (int s : {g_siPktTxSocket, g_siPktTxMCSocket})
        if (s < 0 || setsockopt(s, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) rc = -1;
    return rc;
}

extern "C" int ptPktTxSetIPToSValueAll(uint32_t value) { return ptPktTxSetIPToSValue(value); }

extern "C" uint16_t ptPktTxGetSigPort(void) { return ptLinkLocalPort(g_siPktTxSocket); }

extern "C" int ptPktTxSendDummyMultiCastPkt(int socket) {
    sockaddr_in to = ptLinkInetAddr(PT_LINK_MC_GROUP, PT_LINK_MC_PORT);
    return static_cast<int>(sendto(socket, "init_mc", 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
}

extern "C" int ptPktTxSendDummyLoopBackPkt(int socket) {
    sockaddr_in to = ptLinkInetAddr(INADDR_LOOPBACK, PT_LINK_UC_PORT);
    return static_cast<int>(sendto(socket, "init_lb", 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
}

// ---------------------------------------------------------------------
// The thread, start and end
// ---------------------------------------------------------------------

extern "C" int ptPktTxThreadPass(void) {
    alignas(4) uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
    int n = ptMsgQReceive(g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX], msg, sizeof msg);
    if (n < 0) {
        ptTmrMSleep(2);
        return 0;
    }
    ptPktTxProcessRcvMsg(msg, n);
    return g_blPktTxThreadActive.load() ? 0 : 1;
}

extern "C" void *ptPktTxThread(void *arg) {
    (void)arg;
    g_blPktTxThreadActive = 1;
    setthreadname("ptPktTxThread");
    while (ptPktTxThreadPass() == 0) {
    }
    return nullptr;
}

extern "C" int ptPktTxInitialize(uint32_t arg) {
    if (g_blPktTxInited.load()) return 0;
    g_blPktTxThreadActive = 0;
    g_siPktTxSocket = g_siPktRxSocket;
    g_siPktTxMCSocket = g_siPktRxMCSocket;
    if (g_siPktTxSocket < 0 && !g_blPtSocketless.load()) return -1;
    g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RCV, 1);
    for (int obj : {PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
        g_siPktTxMsgQIDs[obj] = ptMsgQOpen(obj, PT_MSGQ_MODE_SND, 0);
    if (g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX] == -1) {
        ptLinkCloseHandles(g_siPktTxMsgQIDs);
        return -1;
    }
    if (sem_init(&g_tPktTxSema, 0, 1) != 0) {
        ptLinkCloseHandles(g_siPktTxMsgQIDs);
        return -1;
    }
    ptPktCmnInvalidateSTUNClientTmr();
    if (ptPktTxInitRBuf() != 0) {
        sem_destroy(&g_tPktTxSema);
        ptLinkCloseHandles(g_siPktTxMsgQIDs);
        return -1;
    }
    g_uiPktTxGiveUpCount = 0;
    g_blPktTxInited = true;
    g_blPktTxThreadStarted = !g_blPtThreadless.load();
    if (!g_blPktTxThreadStarted) {
        g_blPktTxThreadActive = 1;
        return 0;
    }
    if (ptLinkStartThread(&g_tPktTxThreadID, ptPktTxThread, arg, &g_blPktTxThreadActive) != 0) {
        g_blPktTxThreadStarted = false;
        g_blPktTxInited = false;
        ptPktTxTermRBuf();
        sem_destroy(&g_tPktTxSema);
        ptLinkCloseHandles(g_siPktTxMsgQIDs);
        return -1;
    }
    return 0;
}

extern "C" void ptPktTxStopThread(void) {
    ptLinkStopThread(&g_blPktTxThreadStarted, g_tPktTxThreadID, PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_PROT_TX,
                     &g_blPktTxThreadActive);
}

// The receive thread uses the unicast socket and g_tPktTxSema too: the
// link's end stops both threads before it comes here.
extern "C" int ptPktTxTerminate(void) {
    if (!g_blPktTxInited.load()) return 0;
    ptPktTxStopThread();
    g_blPktTxThreadActive = 0;
    g_blPktTxInited = false;
    if (g_siPktTxSocket >= 0) close(g_siPktTxSocket);
    g_siPktTxSocket = g_siPktRxSocket = -1;
    g_siPktTxMCSocket = -1;
    ptLinkCloseHandles(g_siPktTxMsgQIDs);
    sem_destroy(&g_tPktTxSema);
    ptPktTxTermRBuf();
    return 0;
}

// ---------------------------------------------------------------------
// Threads, handles and sockets of both sides
// ---------------------------------------------------------------------

int ptLinkStartThread(pthread_t *id, void *(*body)(void *), uint32_t arg, std::atomic<uint8_t> *active) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setstacksize(&attr, 0x40000);
    int rc = pthread_create(id, &attr, body, reinterpret_cast<void *>(static_cast<uintptr_t>(arg)));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    for (int i = 0; i < 10 && !active->load(); ++i) ptTmrMSleep(1);
    return 0;
}

void ptLinkStopThread(bool *started, pthread_t id, int queueObject, unsigned int sender,
                      std::atomic<uint8_t> *active) {
    if (!*started) return;
    int h = ptMsgQOpen(queueObject, PT_MSGQ_MODE_SND, 0);
    while (ptMsgQSendType2Msg(h, sender, PT_MSGQ_MSG_GEN_CMD, 0, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2) != 0 &&
           active->load())
        ptTmrMSleep(1);  // the queue is full: the thread drains it
    pthread_join(id, nullptr);
    *started = false;
}

void ptLinkCloseHandles(int (&handles)[7]) {
    for (int &h : handles) {
        if (h != -1) ptMsgQClose(h);  // the queue layer keeps it open; the link forgets it
        h = -1;
    }
}

uint16_t ptLinkLocalPort(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0xFFFF;
    return a.sin_port;
}
