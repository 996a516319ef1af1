// Start and end of the controller link, and its receive side.
//
// ptPktRxThread loops: one select pass over both sockets (30 ms), one
// message of "/msg/protrx" (its terminate command), every expired link
// timer.  Each datagram is handled completely in the one receive slot:
// ownership (multicast), validity, the main control board's source,
// answer, duplicate check, dispatch.
//
// Answers: a reliable packet (PT_PKT_FLAG_ACK_REQ) is acknowledged when
// valid and negatively acknowledged when not, and a duplicate is
// acknowledged again but not delivered.  A packet the link delivers to
// "/msg/appmain" is acknowledged only once the queue took it: when the
// queue is not open or has no room, no acknowledgement goes out and the
// duplicate check forgets the packet, so its retransmission delivers it.
// A bundle of application messages goes whole or not at all: the receive
// thread is the queue's only writer, so room checked first stays room.
//
// Everything read from a datagram stays inside the bytes received.
#include "ctrllink/pt_pkt_rx.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "ctrllink/pt_gw.h"
#include "ctrllink/pt_link.h"
#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_param.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_stun.h"
#include "ctrllink/pt_subctl.h"
#include "ctrllink/pt_sys.h"
#include "ctrllink/pt_tmr.h"

int32_t g_siPktRxSocket = -1;
int32_t g_siPktRxMCSocket = -1;
PtRxBuffer g_astrRxBuffer[PT_RX_BUF_NUM];
int g_siPktRxMsgQIDs[7] = {-1, -1, -1, -1, -1, -1, -1};
pthread_t g_tPktRxThreadID;
uint8_t g_aucPtLocalMacAddr[6];
unsigned int uiSelectCnt = 0;
std::atomic<uint8_t> g_blPktRxThreadActive{0};
std::atomic<uint8_t> g_blKTSProtInited{0};
std::atomic<uint32_t> g_ulPtHCUMIPAddr{0}, g_ulPtHCUMNetMask{0xFFFFFF00u};
std::atomic<uint32_t> g_ulPtSystemIPAddr{0}, g_ulPtSystemNetMask{0xFFFFFF00u};
std::atomic<uint8_t> g_blPtThreadless{0};
std::atomic<uint8_t> g_blPtSocketless{0};

namespace {

struct timeval g_strSelectWait;
fd_set g_strReadFds;
std::atomic<uint8_t> g_blPtHCUMSourceCheck{1};
std::atomic<bool> g_blPktRxInited{false};
bool g_blPktRxThreadStarted = false;  // written by start and end only

// The application message in a payload: code at byte 6, the length of its
// elements at bytes 7-8 (big-endian), the elements from byte 9.
constexpr size_t kAppCode = 6, kAppLen = 7, kAppHdr = 9;
constexpr size_t kAppMax = PT_PKT_MAX_PAYLOAD;
enum : uint8_t { kCmdRestart = 1, kCmdBundle = 28, kCmdHcupRestart = 30, kCmdCallIdSet = 31 };
constexpr uint8_t kIeMac = 1;  // element of the call-id set naming the board addressed

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t host16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

const uint8_t *payload(const PtRxBuffer *slot) { return slot->aucPkt + PT_PKT_HDR_LEN; }
// Payload bytes there are: the header's length, but never past the datagram.
size_t payload_len(const PtRxBuffer *slot, bool hostOrder) {
    size_t declared = hostOrder ? host16(slot->aucPkt + 4) : be16(slot->aucPkt + 4);
    size_t got = static_cast<size_t>(slot->iPktLen) - PT_PKT_HDR_LEN;
    return declared < got ? declared : got;
}

// Bits 6-4 group 2, bits 3-0 id 1; bit 7 is ignored.
bool from_hcum(const PtRxBuffer *slot) { return (slot->aucPkt[1] & 0x7F) == 0x21; }

uint32_t src_host(const PtRxBuffer *slot) { return ntohl(slot->strSrcAddr.sin_addr.s_addr); }

// Where the table of upward deliveries sends a packet: 1 with the queue
// message's code and sub-message, 0 when it does not go to "/msg/appmain".
int upward_route(const PtRxBuffer *slot, uint8_t *code, uint32_t *sub) {
    uint8_t type = slot->aucPkt[2], flags = slot->aucPkt[3];
    uint32_t mppp = (flags & PT_PKT_FLAG_MC) ? PT_SUBMSG_RCV_MC : PT_SUBMSG_RCV_UC;
    struct Row {
        uint8_t type;
        int hcum;      // 1 only from the main control board, 0 only from others, -1 from anyone
        uint8_t flag;  // a flag the packet must carry
        uint8_t code;
        uint32_t sub;
    };
    const Row rows[] = {
        {0x21, 1, 0, PT_MSGQ_MSG_MPPP_CMD, mppp},
        {0x23, 1, 0, PT_MSGQ_MSG_MPPP_REQ, mppp},
        {0x24, 1, 0, PT_MSGQ_MSG_MPPP_REP, mppp},
        {0x31, 0, 0, PT_MSGQ_MSG_GEN_CMD, 10},
        {0x32, 0, 0, PT_MSGQ_MSG_GEN_EVT, 14},
        {0x33, 0, 0, PT_MSGQ_MSG_GEN_REQ, 22},
        {0x34, 0, 0, PT_MSGQ_MSG_GEN_REP, 30},
        {0x54, -1, PT_PKT_FLAG_ECHO_REP, PT_MSGQ_MSG_GEN_REP, 26},
    };
    for (const Row &r : rows) {
        if (r.type != type || (flags & r.flag) != r.flag) continue;
        if (r.hcum != -1 && r.hcum != (from_hcum(slot) ? 1 : 0)) continue;
        *code = r.code;
        *sub = r.sub;
        return 1;
    }
    return 0;
}

bool app_main_open() { return ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN) != 0; }

// One upward delivery: 1, or -1 when "/msg/appmain" did not take it.
int deliver(uint8_t code, uint32_t sub, const uint8_t *data, size_t len) {
    if (!app_main_open()) return -1;
    return ptMsgQSendType3Msg(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], PT_MSGQ_OBJ_PROT_RX, code, sub, nullptr, 0,
                              data, static_cast<unsigned>(len)) == 0
               ? 1
               : -1;
}

int deliver_upward(const PtRxBuffer *slot) {
    uint8_t code;
    uint32_t sub;
    if (!upward_route(slot, &code, &sub)) return 0;
    return deliver(code, sub, payload(slot), payload_len(slot, true));
}

// A bundle (application code 28) is split into its application messages,
// each delivered alone, with a pause after every 8th so that the gateway
// core, which reads one message a tick, keeps up.  All or none of them go.
int deliver_bundle(const PtRxBuffer *slot, uint8_t code, uint32_t sub) {
    const uint8_t *p = payload(slot);
    size_t plen = payload_len(slot, true);
    if (plen < kAppHdr) return 0;
    size_t blen = be16(p + kAppLen) + kAppHdr;
    if (blen > kAppMax || blen > plen) return 0;
    struct Part {
        size_t off, len;
    } parts[kAppMax / kAppHdr];
    size_t n = 0, need = 0;
    for (size_t off = kAppHdr; off < blen && blen - off >= kAppHdr;) {
        size_t whole = be16(p + off + kAppLen) + kAppHdr;
        if (whole > kAppMax || whole > blen - off) break;
        parts[n++] = {off, whole};
        need += PT_MSGQ_HDR_LEN + 12 + whole;
        off += whole;
    }
    if (!app_main_open()) return -1;
    int room = ptMsgQGetFreeBytes(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN]);
    if (room < 0 || need > static_cast<size_t>(room)) return -1;
    for (size_t i = 0; i < n; ++i) {
        if (deliver(code, sub, p + parts[i].off, parts[i].len) < 0) return -1;
        if ((i + 1) % PT_RX_BUNDLE_PAUSE_EVERY == 0) ptTmrMSleep(PT_RX_PAUSE_MS);
    }
    return 1;
}

// While the main control board's address is known, MPPP packets come only
// from it; the restarts and the call-id set identify it by their own
// elements and may bring it a new address.
bool passes_source_check(const PtRxBuffer *slot) {
    if (!g_blPtHCUMSourceCheck.load() || PT_PKT_CLASS_OF(slot->aucPkt[2]) != PT_PKT_CLASS_MPPP) return true;
    uint32_t hcum = g_ulPtHCUMIPAddr.load();
    if (hcum == 0 || src_host(slot) == hcum) return true;
    if (payload_len(slot, true) <= kAppCode) return false;
    uint8_t app = payload(slot)[kAppCode];
    return app == kCmdRestart || app == kCmdHcupRestart || app == kCmdCallIdSet;
}

int subctl(PtRxBuffer *slot) {
    const uint8_t *p = payload(slot);
    if (!(slot->aucPkt[3] & PT_PKT_FLAG_SUBCTL) || payload_len(slot, true) < 2) return 0;
    if (p[0] == PT_SUBCTL_STUN && g_blPtSTUNEnabled) ptPktRxProcessSubCtlSTUNMsg(slot);
    else if (p[0] == PT_SUBCTL_PARAM) ptPktRxProcessSubCtlParamMsg(slot);
    return 0;
}

int membership(int socket, int op) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(PT_LINK_MC_GROUP);
    m.imr_interface.s_addr = htonl(g_ulPtLocalIPAddr);  // the board's interface
    return setsockopt(socket, IPPROTO_IP, op, &m, sizeof m);
}

int open_sockets() {
    int one = 1, zero = 0;
    int uc = socket(AF_INET, SOCK_DGRAM, 0);
    if (uc < 0) return -1;
    sockaddr_in own = ptLinkInetAddr(g_ulPtLocalIPAddr, PT_LINK_UC_PORT);
    sockaddr_in any = ptLinkInetAddr(INADDR_ANY, PT_LINK_UC_PORT);
    if (setsockopt(uc, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (bind(uc, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 &&
         bind(uc, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) ||
        fcntl(uc, F_SETFL, fcntl(uc, F_GETFL) | O_NONBLOCK) != 0) {
        int e = errno;
        close(uc);
        errno = e;
        return -1;
    }
    int mc = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in group = ptLinkInetAddr(INADDR_ANY, PT_LINK_MC_PORT);
    if (mc < 0 || setsockopt(mc, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(mc, reinterpret_cast<sockaddr *>(&group), sizeof group) != 0 ||
        fcntl(mc, F_SETFL, fcntl(mc, F_GETFL) | O_NONBLOCK) != 0 ||
        membership(mc, IP_ADD_MEMBERSHIP) != 0 ||
        setsockopt(mc, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero) != 0) {
        int e = errno;
        if (mc >= 0) close(mc);
        close(uc);
        errno = e;
        return -1;
    }
    g_siPktRxSocket = uc;
    g_siPktRxMCSocket = mc;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------
// One datagram
// ---------------------------------------------------------------------

// On the header as received: the board's own multicast event coming back
// is not ours, nor a call-id set naming another board's MAC.
extern "C" int ptPktRxCheckMCPktOwnership(const PtRxBuffer *slot) {
    const uint8_t *d = slot->aucPkt;
    if (d[2] == 0x22 && src_host(slot) == g_ulPtLocalIPAddr) return 0;
    size_t got = static_cast<size_t>(slot->iPktLen) - PT_PKT_HDR_LEN;
    const uint8_t *p = payload(slot);
    if (got <= kAppCode || p[kAppCode] != kCmdCallIdSet) return 1;
    if (got < kAppHdr) return 0;
    size_t elen = be16(p + kAppLen);
    if (elen > got - kAppHdr) elen = got - kAppHdr;
    const uint8_t *e = p + kAppHdr;
    for (size_t i = 0; i + 2 <= elen && i + 2 + e[i + 1] <= elen; i += 2 + e[i + 1])
        if (e[i] == kIeMac && e[i + 1] == 6) return memcmp(e + i + 2, g_aucPtLocalMacAddr, 6) == 0;
    return 0;
}

extern "C" int ptPktRxMakeAddrInfo(uint8_t *buffer, const PtRxBuffer *slot) {
    return ptPktTxMakeAddrInfo(buffer, src_host(slot), ntohs(slot->strSrcAddr.sin_port));
}

// valid: the header is in host order; otherwise as received.
extern "C" int ptPktRxCheckAndSendAckNak(const PtRxBuffer *slot, int valid) {
    const uint8_t *d = slot->aucPkt;
    uint8_t rflags = d[3];
    if (!(rflags & PT_PKT_FLAG_ACK_REQ)) return 0;
    uint16_t seq = valid ? host16(d + 6) : be16(d + 6);
    uint8_t elems[10];
    int n = ptPktRxMakeAddrInfo(elems, slot);
    alignas(4) uint8_t msg[PT_MSGQ_HDR_LEN + 12 + sizeof elems + 2];
    ptMsgQWriteHeaderAll(msg, PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MSG_GEN_EVT, 12 + n + 2);
    ptMsgQWriteParamType3(msg, valid ? PT_SUBMSG_ACK1 : PT_SUBMSG_NAK1, elems, n, &seq, 2);

    uint8_t flags = valid ? PT_PKT_FLAG_ACK : PT_PKT_FLAG_NAK;
    unsigned snd = slot->siSocket == g_siPktRxMCSocket && slot->siSocket >= 0 ? PT_PKT_SNDOPT_MC_SOCKET : 0;
    const uint8_t *p = payload(slot);
    size_t plen = payload_len(slot, valid);
    if (rflags & PT_PKT_FLAG_SHORT_MAC) {
        flags |= PT_PKT_FLAG_SHORT_MAC;
    } else if (g_blPtSTUNEnabled && d[0] > 17 && (rflags & PT_PKT_FLAG_SUBCTL) && plen >= 2 &&
               p[0] == PT_SUBCTL_STUN) {
        // the answer's code is keyed with the address the request was sent to
        if (const uint8_t *a = ptPktCmnFindSTUNTLV(p + 2, static_cast<int>(plen - 2), PT_STUN_TLV_DST_ADDR)) {
            uint32_t net;
            memcpy(&net, a + 6, 4);
            g_ulPtSTUNMsgTLVDstIPAddr = ntohl(net);
            if (ntohl(net) != g_ulPtLocalIPAddr) snd |= PT_PKT_SNDOPT_STUN_DST;
        }
    }
    return ptPktTxMakeAndSendPkt(msg, flags, snd);
}

extern "C" int ptPktRxSendEchoReply(const PtRxBuffer *slot) {
    uint8_t elems[10];
    int n = ptPktRxMakeAddrInfo(elems, slot);
    return ptMsgQSendType3Msg(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_TX], PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MSG_GEN_REP,
                              PT_SUBMSG_ECHO_REP, elems, static_cast<unsigned>(n), payload(slot),
                              static_cast<unsigned>(payload_len(slot, true)));
}

extern "C" int ptPktRxProcessControlEvt(PtRxBuffer *slot) {
    uint8_t flags = slot->aucPkt[3];
    uint16_t acked = host16(slot->aucPkt + 8);
    if (flags & PT_PKT_FLAG_ACK) ptTmrKillReTxDrct(acked, src_host(slot));
    else if (flags & PT_PKT_FLAG_NAK) ptTmrPrioReTxDrct(acked, src_host(slot));
    return 0;
}

extern "C" int ptPktRxProcessControlMsg(PtRxBuffer *slot) {
    return PT_PKT_KIND_OF(slot->aucPkt[2]) == PT_PKT_KIND_EVT ? ptPktRxProcessControlEvt(slot) : 0;
}

extern "C" int ptPktRxProcessMPPPCmd(PtRxBuffer *slot) {
    uint8_t code;
    uint32_t sub;
    if (!upward_route(slot, &code, &sub)) return 0;
    if (payload_len(slot, true) > kAppCode && payload(slot)[kAppCode] == kCmdBundle)
        return deliver_bundle(slot, code, sub);
    return deliver(code, sub, payload(slot), payload_len(slot, true));
}

extern "C" int ptPktRxProcessMPPPEvt(PtRxBuffer *slot) {
    (void)slot;
    return 0;
}

extern "C" int ptPktRxProcessMPPPReqRep(PtRxBuffer *slot) { return deliver_upward(slot); }

extern "C" int ptPktRxProcessMPPPMsg(PtRxBuffer *slot) {
    switch (PT_PKT_KIND_OF(slot->aucPkt[2])) {
    case PT_PKT_KIND_CMD: return ptPktRxProcessMPPPCmd(slot);
    case PT_PKT_KIND_EVT: return ptPktRxProcessMPPPEvt(slot);
    case PT_PKT_KIND_REQ:
    case PT_PKT_KIND_REP: return ptPktRxProcessMPPPReqRep(slot);
    default: return 0;
    }
}

extern "C" int ptPktRxProcessPPPPMsg(PtRxBuffer *slot) { return deliver_upward(slot); }

extern "C" int ptPktRxProcessMPMPMsg(PtRxBuffer *slot) {
    (void)slot;
    return 0;
}

extern "C" int ptPktRxProcessUnkownMsg(PtRxBuffer *slot) {
    (void)slot;
    return 0;
}

extern "C" int ptPktRxProcessGeneralReq(PtRxBuffer *slot) {
    if (slot->aucPkt[3] & PT_PKT_FLAG_ECHO_REQ) {
        ptPktRxSendEchoReply(slot);
        return 0;
    }
    return subctl(slot);
}

extern "C" int ptPktRxProcessGeneralRep(PtRxBuffer *slot) {
    if (slot->aucPkt[3] & PT_PKT_FLAG_ECHO_REP) return deliver_upward(slot);
    return subctl(slot);
}

extern "C" int ptPktRxProcessGeneralMsg(PtRxBuffer *slot) {
    switch (PT_PKT_KIND_OF(slot->aucPkt[2])) {
    case PT_PKT_KIND_REQ: return ptPktRxProcessGeneralReq(slot);
    case PT_PKT_KIND_REP: return ptPktRxProcessGeneralRep(slot);
    default: return 0;
    }
}

extern "C" int ptPktRxProcessMsg(PtRxBuffer *slot) {
    switch (PT_PKT_CLASS_OF(slot->aucPkt[2])) {
    case PT_PKT_CLASS_CONTROL: return ptPktRxProcessControlMsg(slot);
    case PT_PKT_CLASS_MPPP: return ptPktRxProcessMPPPMsg(slot);
    case PT_PKT_CLASS_PPPP: return ptPktRxProcessPPPPMsg(slot);
    case PT_PKT_CLASS_MPMP: return ptPktRxProcessMPMPMsg(slot);
    case PT_PKT_CLASS_GENERAL: return ptPktRxProcessGeneralMsg(slot);
    default: return ptPktRxProcessUnkownMsg(slot);
    }
}

extern "C" int ptPktRxProcessPkt(PtRxBuffer *slot) {
    if (!slot || slot->iPktLen < static_cast<int32_t>(PT_PKT_HDR_LEN) ||
        slot->iPktLen > static_cast<int32_t>(PT_PKT_MAX_LEN))
        return -1;
    uint8_t flags = slot->aucPkt[3];
    if ((flags & PT_PKT_FLAG_MC) && !ptPktRxCheckMCPktOwnership(slot)) return -1;
    bool reliable = flags & PT_PKT_FLAG_ACK_REQ;
    if (!ptPktRxCheckPktValidity(slot)) {
        ptPktRxCheckAndSendAckNak(slot, 0);
        return -1;
    }
    ptPktRxConvHdrNetToHost(slot);
    if (!passes_source_check(slot)) return -1;
    if (slot->aucPkt[2] == 0x21 && !(flags & PT_PKT_FLAG_MC)) g_ucHCUMProtVersion = slot->aucPkt[0];
    if (!reliable) return ptPktRxProcessMsg(slot);

    uint32_t addr = slot->strSrcAddr.sin_addr.s_addr;
    uint16_t port = slot->strSrcAddr.sin_port, seq = host16(slot->aucPkt + 6), cs = host16(slot->aucPkt + 10);
    if (ptPktRxCheckDupMsg(addr, port, seq, cs)) {
        ptPktRxCheckAndSendAckNak(slot, 1);  // its sender ends its retransmissions
        return 0;
    }
    uint8_t code;
    uint32_t sub;
    if (!upward_route(slot, &code, &sub)) {
        ptPktRxCheckAndSendAckNak(slot, 1);
        return ptPktRxProcessMsg(slot);
    }
    int rc = ptPktRxProcessMsg(slot);
    if (rc < 0) ptPktRxForgetDupMsg(addr, port, seq, cs);
    else ptPktRxCheckAndSendAckNak(slot, 1);
    return rc;
}

// ---------------------------------------------------------------------
// The slot, the select pass, the queue
// ---------------------------------------------------------------------

extern "C" void ptPktRxInitRcvBuffer(void) {
    for (int i = 0; i < PT_RX_BUF_NUM; ++i) ptPktRxReleaseBufIndex(i);
}

extern "C" int ptPktRxGetFreeBufIndex(void) {
    for (int i = 0; i < PT_RX_BUF_NUM; ++i)
        if (g_astrRxBuffer[i].iPktLen == -1) return i;
    return -1;
}

extern "C" PtRxBuffer *ptPktRxGetFreeBufPtr(void) {
    int i = ptPktRxGetFreeBufIndex();
    if (i < 0) return nullptr;
    g_astrRxBuffer[i].iPktLen = 0;
    return &g_astrRxBuffer[i];
}

extern "C" void ptPktRxReleaseBufIndex(int index) {
    if (index < 0 || index >= PT_RX_BUF_NUM) return;
    g_astrRxBuffer[index].siSocket = -1;
    g_astrRxBuffer[index].iPktLen = -1;
}

extern "C" void ptPktRxReleaseBufPtr(PtRxBuffer *slot) {
    if (slot) ptPktRxReleaseBufIndex(static_cast<int>(slot - g_astrRxBuffer));
}

// A datagram longer than a slot is dropped whole (MSG_TRUNC tells).
extern "C" int ptPktRxRcvProcess(int socket) {
    PtRxBuffer *slot = ptPktRxGetFreeBufPtr();
    if (!slot) return -1;
    socklen_t al = sizeof slot->strSrcAddr;
    ssize_t n = recvfrom(socket, slot->aucPkt, PT_PKT_MAX_LEN, MSG_TRUNC,
                         reinterpret_cast<sockaddr *>(&slot->strSrcAddr), &al);
    slot->iSrcAddrLen = static_cast<int32_t>(al);
    if (n >= static_cast<ssize_t>(PT_PKT_HDR_LEN) && n <= static_cast<ssize_t>(PT_PKT_MAX_LEN)) {
        slot->iPktLen = static_cast<int32_t>(n);
        slot->siSocket = socket;
        ptPktRxProcessPkt(slot);
    }
    ptPktRxReleaseBufPtr(slot);
    return static_cast<int>(n);
}

extern "C" int ptPktRxSelectProcess(void) {
    FD_ZERO(&g_strReadFds);
    int top = -1;
    for (int s : {g_siPktRxSocket, g_siPktRxMCSocket}) {
        if (s < 0) continue;
        FD_SET(s, &g_strReadFds);
        if (s > top) top = s;
    }
    g_strSelectWait.tv_sec = 0;
    g_strSelectWait.tv_usec = PT_RX_SELECT_WAIT_MS * 1000;
    int r = select(top + 1, &g_strReadFds, nullptr, nullptr, &g_strSelectWait);
    if (r <= 0) {
        if (uiSelectCnt) --uiSelectCnt;
        return r;
    }
    for (int s : {g_siPktRxSocket, g_siPktRxMCSocket}) {
        if (s < 0 || !FD_ISSET(s, &g_strReadFds)) continue;
        ptPktRxRcvProcess(s);
        ++uiSelectCnt;
    }
    if (uiSelectCnt > PT_RX_BUSY_PASSES) {
        uiSelectCnt = 0;
        ptTmrMSleep(PT_RX_PAUSE_MS);  // a flood leaves time to the other threads
    }
    return r;
}

extern "C" int ptPktRxProcessMyGenCmd(const void *message) {
    uint32_t sub, w1, w2;
    if (ptMsgQGetParamType2(message, &sub, &w1, &w2) != 0 || sub != 0) return -1;
    if (w1 != PT_PKT_GUARD_WORD1 || w2 != PT_PKT_GUARD_WORD2) return -1;
    g_blPktRxThreadActive = 0;
    return 0;
}

extern "C" int ptPktRxProcessRcvMsg(const void *message, int length) {
    uint8_t sender, code;
    if (!message || length < static_cast<int>(PT_MSGQ_HDR_LEN) ||
        ptMsgQReadHeaderAll(message, &sender, &code, nullptr) == 0)
        return -1;
    if (code != PT_MSGQ_MSG_GEN_CMD || sender != PT_MSGQ_OBJ_PROT_RX) return -1;
    return ptPktRxProcessMyGenCmd(message);
}

extern "C" int ptPktRxMsgQProcess(void) {
    alignas(4) uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
    int n = ptMsgQReceive(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX], msg, sizeof msg);
    if (n < 0) return -1;
    return ptPktRxProcessRcvMsg(msg, n);
}

extern "C" int ptPktRxThreadPass(void) {
    ptPktRxSelectProcess();
    ptPktRxMsgQProcess();
    if (!g_blPktRxThreadActive.load()) return 1;
    ptTmrAppTimerProcess();
    return 0;
}

extern "C" void *ptPktRxThread(void *arg) {
    (void)arg;
    g_blPktRxThreadActive = 1;
    setthreadname("ptPktRxThread");
    while (ptPktRxThreadPass() == 0) {
    }
    return nullptr;
}

// ---------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------

extern "C" uint16_t ptPktRxGetSigPort(void) { return ptLinkLocalPort(g_siPktRxSocket); }

extern "C" int ptPktRxMCSocketAddMembership(void) { return membership(g_siPktRxMCSocket, IP_ADD_MEMBERSHIP); }
extern "C" int ptPktRxMCSocketDropMembership(void) { return membership(g_siPktRxMCSocket, IP_DROP_MEMBERSHIP); }

// ---------------------------------------------------------------------
// Start and end of the receive side
// ---------------------------------------------------------------------

extern "C" int ptPktRxInitialize(uint32_t arg) {
    if (g_blPktRxInited.load()) return 0;
    g_blPktRxThreadActive = 0;
    g_siPktRxSocket = g_siPktRxMCSocket = -1;
    if (!g_blPtSocketless.load() && open_sockets() != 0) return -1;
    g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_RCV_NB, 1);
    for (int obj : {PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
        g_siPktRxMsgQIDs[obj] = ptMsgQOpen(obj, PT_MSGQ_MODE_SND, 0);
    ptPktRxInitRcvBuffer();
    ptPktRxInitDChk();
    uiSelectCnt = 0;
    g_blPktRxInited = true;
    g_blPktRxThreadStarted = !g_blPtThreadless.load();
    bool ok = g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX] != -1;
    if (ok && !g_blPktRxThreadStarted) g_blPktRxThreadActive = 1;
    if (ok && g_blPktRxThreadStarted &&
        ptLinkStartThread(&g_tPktRxThreadID, ptPktRxThread, arg, &g_blPktRxThreadActive) != 0) {
        g_blPktRxThreadStarted = false;
        ok = false;
    }
    if (!ok) {
        ptPktRxTerminate();
        return -1;
    }
    return 0;
}

extern "C" void ptPktRxStopThread(void) {
    ptLinkStopThread(&g_blPktRxThreadStarted, g_tPktRxThreadID, PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_PROT_RX,
                     &g_blPktRxThreadActive);
}

extern "C" int ptPktRxTerminate(void) {
    if (!g_blPktRxInited.load()) return 0;
    ptPktRxStopThread();
    g_blPktRxThreadActive = 0;
    g_blPktRxInited = false;
    if (g_siPktRxSocket >= 0) close(g_siPktRxSocket);  // unless the transmit side's end closed it
    if (g_siPktRxMCSocket >= 0) {
        ptPktRxMCSocketDropMembership();
        close(g_siPktRxMCSocket);
    }
    g_siPktRxSocket = g_siPktRxMCSocket = g_siPktTxMCSocket = -1;
    ptLinkCloseHandles(g_siPktRxMsgQIDs);
    ptPktRxTermDChk();
    return 0;
}

// ---------------------------------------------------------------------
// Start and end of the link
// ---------------------------------------------------------------------

extern "C" int ptPktCmnInitialize(void) {
    ptPktCmnInitMACLock();
    g_ucHCUMProtVersion = 0;
    ptPktCmnInitSTUNVars();
    ptPktCmnInitParamVars();
    return ptPktCmnLoadLinkKey(nullptr) < 0 ? -1 : 0;
}

extern "C" void ptSetInitArgFlags(uint32_t flags) { g_blPtSTUNEnabled = (flags & 1) ? 1 : 0; }

extern "C" void ptKTSProtSetHCUMAddr(uint32_t address, uint32_t mask) {
    g_ulPtHCUMIPAddr = address;
    g_ulPtHCUMNetMask = mask;
}

extern "C" void ptKTSProtSetSystemAddr(uint32_t address, uint32_t mask) {
    g_ulPtSystemIPAddr = address;
    g_ulPtSystemNetMask = mask;
}

extern "C" void ptKTSProtSetHCUMSourceCheck(int on) { g_blPtHCUMSourceCheck = on ? 1 : 0; }
extern "C" void ptKTSProtSetThreadless(int on) { g_blPtThreadless = on ? 1 : 0; }
extern "C" void ptKTSProtSetSocketless(int on) { g_blPtSocketless = on ? 1 : 0; }

extern "C" int ptKTSProtGetLastError(void) { return errno; }

extern "C" int ptKTSProtInitialize(uint32_t flags) {
    if (g_blKTSProtInited.load()) return 0;
    ptSetInitArgFlags(flags);
    ptKTSProtSetHCUMAddr(0, 0xFFFFFF00u);
    ptKTSProtSetSystemAddr(0, 0xFFFFFF00u);
    ptKTSProtSetHCUMSourceCheck(1);
    g_ulPtLocalIPAddr = ntohl(g_dwLocalIpAddr);
    memcpy(g_aucPtLocalMacAddr, g_oMacAddress, sizeof g_aucPtLocalMacAddr);
    ptMsgQInitialize();
    if (ptTmrInitialize() != 0) {
        ptMsgQTerminate();
        return -1;
    }
    if (ptPktCmnInitialize() != 0 || ptPktRxInitialize(flags) != 0) {
        ptPktCmnTerminate();
        ptTmrTerminate();
        ptMsgQTerminate();
        return -1;
    }
    if (ptPktTxInitialize(flags) != 0) {
        ptPktRxTerminate();
        ptPktCmnTerminate();
        ptTmrTerminate();
        ptMsgQTerminate();
        return -1;
    }
    g_blKTSProtInited = 1;
    return 0;
}

// Both threads end before anything they use goes: the receive thread
// sends through the transmit side's lock and socket.
extern "C" int ptKTSProtTerminate(void) {
    if (!g_blKTSProtInited.exchange(0)) return 0;
    ptPktTxStopThread();
    ptPktRxStopThread();
    ptPktTxTerminate();
    ptPktRxTerminate();
    ptPktCmnTerminate();
    ptTmrTerminate();
    ptMsgQTerminate();
    return 0;
}
