#ifndef CTRLLINK_PT_PKT_H
#define CTRLLINK_PT_PKT_H
/* Controller-link packets: the 14-byte header, its choice from a queue
 * message, the sequence counter, the checksum, the 16-bit authentication
 * code (MAC) with its link key, and the receiver's validity test.  Also the
 * records of the transmit and receive sides that these need. */
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

/* ---- header ---- */
#define PT_PKT_PROT_VERSION 18u
#define PT_PKT_HDR_LEN 14u
#define PT_PKT_MAX_LEN 1020u        /* header + payload */
#define PT_PKT_MAX_PAYLOAD 1006u
#define PT_PKT_ACK_SEQ_NONE 0xFFFFu /* usAckSeqNo of every packet but control events */
#define PT_PKT_SHORT_MAC_PAYLOAD 9u /* payload bytes the short MAC covers */

/* Multi-byte fields big-endian on the wire; a receiver converts bytes 4-13
 * to host order after the validity test (ptPktRxConvHdrNetToHost). */
typedef struct PtPktHeader {
    uint8_t ucProtVersion;
    uint8_t ucSndrType;  /* bit 7 flag, bits 6-4 group, bits 3-0 id */
    uint8_t ucMsgType;   /* class << 4 | kind */
    uint8_t ucFlags;
    uint16_t usMsgLen;
    uint16_t usMsgSeqNo;
    uint16_t usAckSeqNo;
    uint16_t usChecksum;
    uint16_t usMAC;
} PtPktHeader;

#define PT_PKT_SNDR_TYPE_BOARD 0x26u /* group 2, id 6 */
#define PT_PKT_SNDR_TYPE_NONE 0x00u

enum {
    PT_PKT_CLASS_UNKNOWN = 0,
    PT_PKT_CLASS_CONTROL = 1,
    PT_PKT_CLASS_MPPP = 2,
    PT_PKT_CLASS_PPPP = 3,
    PT_PKT_CLASS_MPMP = 4,
    PT_PKT_CLASS_GENERAL = 5
};
enum { PT_PKT_KIND_CMD = 1, PT_PKT_KIND_EVT = 2, PT_PKT_KIND_REQ = 3, PT_PKT_KIND_REP = 4 };
#define PT_PKT_CLASS_OF(t) ((unsigned)(t) >> 4)
#define PT_PKT_KIND_OF(t) ((unsigned)(t) & 0x0Fu)

enum {
    PT_PKT_FLAG_ACK = 0x01,
    PT_PKT_FLAG_NAK = 0x02,
    PT_PKT_FLAG_ACK_REQ = 0x04,
    PT_PKT_FLAG_MC = 0x08,
    PT_PKT_FLAG_ECHO_REQ = 0x10,
    PT_PKT_FLAG_ECHO_REP = 0x20,
    PT_PKT_FLAG_SUBCTL = 0x40,
    PT_PKT_FLAG_SHORT_MAC = 0x80
};

/* Sub-messages of general queue messages the transmit side knows (the
 * MPPP ones are PT_SUBMSG_SND_UC/MC in pt_msgq.h). */
enum {
    PT_SUBMSG_PEER_CMD1 = 10,
    PT_SUBMSG_PEER_CMD2 = 12,
    PT_SUBMSG_ACK1 = 14,
    PT_SUBMSG_NAK1 = 15,
    PT_SUBMSG_ACK2 = 16,
    PT_SUBMSG_NAK2 = 17,
    PT_SUBMSG_PEER_EVT1 = 19,
    PT_SUBMSG_PEER_EVT2 = 21,
    PT_SUBMSG_ECHO_REQ = 23,
    PT_SUBMSG_STUN_REQ = 24,
    PT_SUBMSG_PARAM_REQ_UC = 25,
    PT_SUBMSG_PARAM_REQ_MC = 26,
    PT_SUBMSG_PEER_REQ1 = 27,
    PT_SUBMSG_PEER_REQ2 = 29,
    PT_SUBMSG_ECHO_REP = 31,
    PT_SUBMSG_STUN_REP = 32,
    PT_SUBMSG_SUBCTL_REP_UC = 33,
    PT_SUBMSG_SUBCTL_REP_MC = 34,
    PT_SUBMSG_PEER_REP1 = 35,
    PT_SUBMSG_PEER_REP2 = 37
};

/* The two words (uiWord1, uiWord2) of the threads' terminate commands. */
#define PT_PKT_GUARD_WORD1 0x5054544Bu
#define PT_PKT_GUARD_WORD2 0x54455244u

/* Sub-control payloads (PT_PKT_FLAG_SUBCTL): byte 0 the service. */
enum { PT_SUBCTL_STUN = 1, PT_SUBCTL_PARAM = 2 };
/* NAT-discovery elements the authentication code reads. */
enum { PT_STUN_TLV_SRC_ADDR = 1, PT_STUN_TLV_DST_ADDR = 2 };
#define PT_STUN_ADDR_TLV_LEN 10u /* type, length 8, reserved, family, port(2), IPv4(4) */

/* ---- send information and held records of the transmit side ---- */

/* usSndFlags */
enum { PT_PKT_SNDFLAG_RAW_MAC = 0x01, PT_PKT_SNDFLAG_MC = 0x02 };
/* Options of a packet build (the "send flags" of ptPktTxMakeAndSendPkt and
 * ptPktTxSetMAC): leave from the multicast socket; key the MAC with the
 * destination element of the acknowledged NAT-discovery request. */
enum { PT_PKT_SNDOPT_MC_SOCKET = 0x01, PT_PKT_SNDOPT_STUN_DST = 0x08 };

typedef struct PtPktSndInfo {
    int32_t siSocket;
    uint32_t ulDstIPAddr;       /* host order */
    uint16_t usDstPort;         /* host order */
    uint8_t aucDstMacAddr[6];
    uint16_t usSndFlags;
    uint16_t usPktLen;          /* header + payload */
    uint8_t aucPkt[];           /* the datagram, up to PT_PKT_MAX_LEN bytes */
} PtPktSndInfo;

typedef struct PtRBufNode {
    uint16_t usNodeSeqNo;       /* 0xFFFF while free or only reserved */
    uint16_t usNodeSize;
    uint16_t usReTxCount;       /* retransmissions left */
    uint16_t usReTxInterval;    /* ms */
    struct PtRBufNode *pstrPrev;
    struct PtRBufNode *pstrNext;
    PtPktSndInfo strSndInfo;    /* with its datagram behind it */
} PtRBufNode;

/* ---- the receive slot ---- */
typedef struct PtRxBuffer {
    int32_t siSocket;           /* -1 when free */
    struct sockaddr_in strSrcAddr;
    int32_t iSrcAddrLen;
    uint8_t aucPkt[PT_PKT_MAX_LEN];
    int32_t iPktLen;            /* -1 when free */
} PtRxBuffer;

/* ---- the link key ----
 * Four 16-bit masks of the MAC and three pseudo sender addresses, shared by
 * every board and the main control board.  Read at the link's start from
 * PT_LINK_KEY_FILE (mode 0600, never traced or shown); see pt_pkt_cmn.cpp
 * for the format and the default set. */
#define PT_LINK_KEY_FILE "/home/ctrllink.key"
typedef struct PtLinkKey {
    uint16_t usMA, usMB, usMC, usMD;
    uint32_t ulShortCtlAddr;    /* pseudo addresses, network order */
    uint32_t ulClass3Addr;
    uint32_t ulClass4Addr;
} PtLinkKey;

/* 0 when usable; -1 for a degenerate key (pseudo addresses not distinct,
 * MA AND MC or MB AND MD zero, MC or MD all ones). */
int ptPktCmnCheckLinkKey(const PtLinkKey *key);
/* Loads the key file (NULL: PT_LINK_KEY_FILE).  0 loaded; 1 no file, the
 * default set is in use (a warning says so); -1 refused (unreadable, not
 * a 0600 regular file, malformed or degenerate): the key in use is kept. */
int ptPktCmnLoadLinkKey(const char *path);
/* 1 while the default key set is in use. */
int ptPktCmnLinkKeyIsDefault(void);

/* ---- common state ----
 * Creates the MAC lock, forgets the peer's version, resets NAT discovery
 * and the parameter service and loads the link key; -1 when the key is
 * refused.  Defined with the link's start (pt_pkt_rx.cpp): the two
 * services send through the transmit side, which the checksum and MAC
 * code alone must not pull in. */
int  ptPktCmnInitialize(void);
void ptPktCmnTerminate(void);
/* Ours: creates the MAC lock once. */
void ptPktCmnInitMACLock(void);

/* ---- header from a queue message ---- */
uint8_t ptPktTxGetHeaderMsgType(const void *message);
uint8_t ptPktTxGetHeaderSndrType(const void *message, uint8_t flags);
uint8_t ptPktTxGetHdrMsgTypeGenCmd(uint8_t sender, uint32_t subMsg);
uint8_t ptPktTxGetHdrMsgTypeGenEvt(uint8_t sender, uint32_t subMsg);
uint8_t ptPktTxGetHdrMsgTypeGenReq(uint8_t sender, uint32_t subMsg);
uint8_t ptPktTxGetHdrMsgTypeGenRep(uint8_t sender, uint32_t subMsg);
uint8_t ptPktTxGetHdrMsgTypeGenCtl(uint8_t sender, uint32_t subMsg);
/* 0, or -1 when the message is no readable Type3 message, its payload
 * exceeds PT_PKT_MAX_PAYLOAD, or its type has class 0 or kind 0. */
/* The transmit thread's choice for a message from "/msg/prottx": 1 with
 * the header type and flags of the packet to build (before the short-MAC
 * rule), 0 for the thread's terminate command (general command, sender 4,
 * sub-message 0; its guard words are the caller's to check), -1 for a
 * message that is dropped. */
int ptPktTxGetTxHeaderInfo(const void *message, uint8_t *msgType, uint8_t *flags);
int ptPktTxSetPktHeader(PtPktSndInfo *info, const void *message, uint8_t flags, uint16_t ackSeqNo);
int ptPktTxAdjustAckNakMsgLen(const void *message, uint16_t *payloadLen);
/* PT_PKT_FLAG_SHORT_MAC when a packet of this type and payload takes the
 * short code, else 0. */
uint8_t ptPktTxGetShortMACFlag(uint8_t msgType, const uint8_t *payload, uint16_t payloadLen);
uint16_t ptPktTxGetNextSeqNoInc(void);
uint16_t ptPktTxGetCurMsgSeqNo(void);
/* Writes an IP and a port element (host order); 10.  The MC form writes
 * 239.20.19.50 and 6254. */
int ptPktTxMakeAddrInfo(uint8_t *buffer, uint32_t address, uint16_t port);
int ptPktTxMakeAddrInfoMC(uint8_t *buffer);

/* ---- checksum and MAC ----
 * Both return the value in network byte order, as stored in the header. */
uint16_t ptPktCmnBuildChecksum(const uint8_t *datagram);
int      ptPktTxSetChecksum(PtPktSndInfo *info);
/* address: IPv4, network order; full = 0: the short code. */
uint16_t ptPktCmnBuildMAC(const uint8_t *datagram, uint32_t address, int full);
int      ptPktTxSetMAC(PtPktSndInfo *info, unsigned int sndFlags);

/* Working values of one MAC computation. */
typedef struct PtPktMACState {
    uint16_t X, Y, V, W, S, T;
    uint16_t MA, MB, MC, MD;
} PtPktMACState;
void     ptPktCmnBuildJK(const uint8_t *datagram, uint32_t address, uint16_t *J, uint16_t *K);
void     ptPktCmnPrelude(PtPktMACState *st, uint16_t J, uint16_t K);
void     ptPktCmnByt(uint16_t x, uint16_t y, uint16_t *U, uint16_t *L, uint16_t *pat);
void     ptPktCmnMul16(uint16_t a, uint16_t b, uint16_t *U, uint16_t *L);
uint16_t ptPktCmnMul1(uint16_t a, uint16_t b);
uint16_t ptPktCmnMul2(uint16_t a, uint16_t b);
uint16_t ptPktCmnMul2A(uint16_t a, uint16_t b);
void     ptPktCmnABCD(PtPktMACState *st);
void     ptPktCmnMainLoop(PtPktMACState *st, uint16_t M);
uint16_t ptPktCmnCoda(PtPktMACState *st);

/* ---- receiver ---- */
int  ptPktRxCheckPktValidity(const PtRxBuffer *slot);  /* 1 valid, 0 not */
void ptPktRxConvHdrNetToHost(PtRxBuffer *slot);

/* Offset of the first NAT-discovery element of that type among the
 * `length` bytes at data, or -1. */
int ptPktCmnGetSTUNTLVTypeIndex(const uint8_t *data, int length, uint8_t type);
/* Ours: that first element, when all of it lies inside the `length` bytes
 * and its length byte is its form's (8 for an address, 2 for a change
 * request or an error code); else null: the element counts as missing.
 * Every reader of NAT-discovery elements goes through it. */
const uint8_t *ptPktCmnFindSTUNTLV(const uint8_t *data, int length, uint8_t type);

/* ---- the retransmission buffer (pt_pkt_tx.h) ----
 * Removes an acknowledged record (the transmit side's lock first, then the
 * buffer's).  Called by ptTmrKillReTxDrct. */
int ptPktTxRBufRemoveNodeByUITxRBuf(PtRBufNode *record);

#ifdef __cplusplus
}

/* ---- link state read by the authentication code ---- */
extern uint32_t g_ulPtLocalIPAddr;                       /* host order, set once at start */
extern std::atomic<uint8_t> g_blPtSTUNEnabled;           /* set at start */
/* Element 2 of the last NAT-discovery message received (host order):
 * written by the receive thread's answers and handlers. */
extern std::atomic<uint32_t> g_ulPtSTUNMsgTLVDstIPAddr;
extern std::atomic<uint16_t> g_usPtSTUNMsgTLVDstPort;
extern std::atomic<uint32_t> g_ulPtMappedSigIPAddr;      /* host order, 0 when not learnt */
extern std::atomic<uint16_t> g_usPtMappedSigPort;
extern std::atomic<uint8_t> g_ucHCUMProtVersion;         /* 0 until learnt */

static_assert(sizeof(PtPktHeader) == 14, "PtPktHeader");
static_assert(offsetof(PtPktHeader, usMsgLen) == 4 && offsetof(PtPktHeader, usMsgSeqNo) == 6 &&
                  offsetof(PtPktHeader, usAckSeqNo) == 8 && offsetof(PtPktHeader, usChecksum) == 10 &&
                  offsetof(PtPktHeader, usMAC) == 12,
              "PtPktHeader offsets");
static_assert(sizeof(PtPktSndInfo) == 20 && offsetof(PtPktSndInfo, aucPkt) == 20, "PtPktSndInfo");
static_assert(offsetof(PtRBufNode, strSndInfo) == 8 + 2 * sizeof(void *), "PtRBufNode");
#endif
#endif
