#ifndef CTRLLINK_PT_STUN_H
#define CTRLLINK_PT_STUN_H
/* NAT discovery: a STUN-like exchange inside the controller link, carried
 * as sub-control payloads (byte 0 PT_SUBCTL_STUN, byte 1 the message type,
 * then elements: type, length, value; multi-byte values big-endian).
 *
 * The client learns the board's mapped address (IPv4 and port as the
 * server sees them through a NAT) in a procedure of up to five steps; the
 * gateway core starts it and polls its state.  The server answers other
 * boards' bind requests.  Runs only while NAT discovery was switched on at
 * the link's start.
 *
 * Locks: one NAT lock (ours) over every variable below; it comes before
 * g_tPktTxSema and the timer lock and is never taken while either is held.
 * A start (state, send, client timer) is one step under it. */
#include <stdint.h>

#include "ctrllink/pt_pkt.h"
#include "ctrllink/pt_subctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- messages ---- */
enum { PT_STUN_BIND_REQ = 1, PT_STUN_BIND_REP = 2, PT_STUN_BIND_ERR_REP = 3 };
/* Element types (1 and 2 are in pt_pkt.h, which the code reads). */
enum {
    PT_STUN_TLV_RESPONSE_ADDR = 65,
    PT_STUN_TLV_CHANGE_REQ = 66,
    PT_STUN_TLV_MAPPED_ADDR = 129,
    PT_STUN_TLV_CHANGED_ADDR = 130,
    PT_STUN_TLV_RESPONSE_ECHO_ADDR = 131,
    PT_STUN_TLV_ERR_CODE = 132
};
#define PT_STUN_ADDR_VALUE_LEN 8u
#define PT_STUN_SHORT_TLV_LEN 4u   /* change request, error code */
#define PT_STUN_SHORT_VALUE_LEN 2u
#define PT_STUN_FAMILY_IPV4 1u
enum { PT_STUN_CHANGE_IP = 1, PT_STUN_CHANGE_PORT = 2 };
/* Error codes of the server: bit sets. */
enum { PT_STUN_ERR_NO_SRC_ADDR = 2, PT_STUN_ERR_BAD_REQ = 4, PT_STUN_ERR_NO_2ND_SERVER = 8 };

/* Address element; port and address in network order. */
typedef struct PtSTUNAddrTLV {
    uint8_t ucType;
    uint8_t ucLen;       /* 8 */
    uint8_t ucReserved;  /* 0 */
    uint8_t ucFamily;    /* 1, IPv4 */
    uint8_t aucPort[2];
    uint8_t aucIPAddr[4];
} PtSTUNAddrTLV;

/* ---- states (one word per step 0-4, then the overall state) ---- */
enum {
    PT_STUN_STATE_DISABLED = 1,
    PT_STUN_STATE_IDLE = 2,
    PT_STUN_STATE_SKIPPED = 4,
    PT_STUN_STATE_RUNNING = 8,
    PT_STUN_STATE_SUCCESS = 16,
    PT_STUN_STATE_FAILED = 32,
    PT_STUN_STATE_ERROR = 64
};
#define PT_STUN_STEP_NUM 5u
#define PT_STUN_STEP_NONE 5u
#define PT_STUN_STATE_OVERALL 5u   /* index of the overall state */
enum { PT_STUN_PROC_BIND = 0, PT_STUN_PROC_BIND_PORT_TEST = 1, PT_STUN_PROC_MAX = 2 };
#define PT_STUN_CLIENT_TMR_MS 4000u
#define PT_STUN_CLIENT_TMR_CHANGE_IP_MS 5000u
/* Reports through the application queue: by the receive side's handlers,
 * and by the client timer and the transmit side (give-up). */
#define PT_STUN_REPORT_RX_SENDER 5u
#define PT_STUN_REPORT_RX_SUBMSG 27u
#define PT_STUN_REPORT_TX_SENDER 4u
#define PT_STUN_REPORT_TX_SUBMSG 32u

/* ---- application side (the gateway core; all return at once) ---- */
/* Host order.  0, or -1: NAT discovery off, type above 2, a procedure
 * running, or its bind request not sent. */
int  ptPktCmnStartSTUNProc(uint32_t type, uint32_t serverIPAddr, uint16_t serverPort);
uint32_t ptPktCmnGetSTUNProcState(void);
/* 0 when on and SUCCESS or FAILED (host order through the pointers that
 * are not null), else -1. */
int  ptPktCmnGetSTUNCurMappedAddr(uint32_t *ip, uint16_t *port);
/* 1 when element 1 of the last bind reply (request) names another IPv4
 * than the datagram's source. */
int  ptPktCmnCheckSTUNRepPeerNATEnv(void);
int  ptPktCmnCheckSTUNReqPeerNATEnv(void);
int  ptPktCmnCheckSTUNEnabled(void);

/* ---- without a caller in this system ---- */
void ptPktCmnEnableSTUN(int on);
void ptPktCmnEnableSTUNReportByMsgQ(int on);
void ptPktCmnForceSTUNMappedAddr(uint32_t ip, uint16_t port);
void ptPktCmnSet2ndSTUNServerInfo(uint32_t ip, uint16_t port);
uint32_t ptPktCmnGetSTUNProcType(void);
uint32_t ptPktCmnGetSTUNStepState(uint32_t index);   /* 0-5; DISABLED outside */
int  ptPktCmnGetSTUNReqPeerAddr(uint32_t *tlvIp, uint16_t *tlvPort, uint32_t *sockIp, uint16_t *sockPort);
int  ptPktCmnGetSTUNRepPeerAddr(uint32_t *tlvIp, uint16_t *tlvPort, uint32_t *sockIp, uint16_t *sockPort);

/* ---- builders and readers: addresses and ports in network order; the
 * builders return the bytes written, 0 on refusal ---- */
int ptPktCmnMakeSTUNBindReqMsg(uint8_t *buf, uint32_t dstIp, uint16_t dstPort, uint32_t respIp, uint16_t respPort,
                               uint16_t change);
int ptPktCmnMakeSTUNBindRepMsg(uint8_t *buf, uint32_t dstIp, uint16_t dstPort, uint32_t mappedIp,
                               uint16_t mappedPort, uint32_t changedIp, uint16_t changedPort, uint32_t echoIp,
                               uint16_t echoPort);
int ptPktCmnMakeSTUNBindErrRepMsg(uint8_t *buf, uint32_t dstIp, uint16_t dstPort, uint16_t code);
int ptPktCmnSetSTUNAddrTLV(uint8_t *buf, uint8_t type, uint8_t family, uint16_t port, uint32_t ip);
int ptPktCmnSetSTUNChangeReqTLV(uint8_t *buf, uint16_t value);   /* value in host order */
int ptPktCmnSetSTUNErrCodeTLV(uint8_t *buf, uint16_t code);      /* code in host order */
/* Copy the fields of the element at p as they stand; -1 when p is null.
 * The caller has made sure the whole element is there. */
int ptPktCmnGetSTUNAddrTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint8_t *family, uint16_t *port,
                           uint32_t *ip);
int ptPktCmnGetSTUNChangeReqTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint16_t *value);
int ptPktCmnGetSTUNErrCodeTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint16_t *code);
/* ptPktCmnGetSTUNTLVTypeIndex and ptPktCmnFindSTUNTLV: pt_pkt.h */
/* Address information of a queue message (host order); 10. */
int ptPktCmnMakeAddrInfo(uint8_t *buf, uint32_t ip, uint16_t port);

/* ---- link side (host order) ---- */
/* option 1: from the multicast socket.  A client request (no response
 * address) arms the client timer. */
int ptPktTxMakeAndSendSTUNBindReqMsg(uint32_t dstIp, uint16_t dstPort, uint32_t respIp, uint16_t respPort,
                                     uint16_t change, uint32_t option);
/* changePort 1: from the multicast socket (source port 6254). */
int ptPktTxMakeAndSendSTUNBindRepMsg(uint32_t dstIp, uint16_t dstPort, uint32_t mappedIp, uint16_t mappedPort,
                                     uint32_t changedIp, uint16_t changedPort, uint32_t echoIp, uint16_t echoPort,
                                     uint32_t changePort, uint32_t reserved);
int ptPktTxMakeAndSendSTUNBindErrRepMsg(uint32_t dstIp, uint16_t dstPort, uint16_t code, uint32_t changePort,
                                        uint32_t reserved);
/* ptPktRxProcessSubCtlSTUNMsg: pt_subctl.h */
int ptPktRxProcessSubCtlSTUNBindReq(PtRxBuffer *slot);
int ptPktRxProcessSubCtlSTUNBindRep(PtRxBuffer *slot);
int ptPktRxProcessSubCtlSTUNBindErrRep(PtRxBuffer *slot);
int ptPktTxSTUNTmrCB(uint32_t timerId, uint32_t tag, void *pointer);
/* 0, or -1 while the report switch is off or the queue's receive side is
 * not open. */
int ptPktCmnReportSTUNClientResultByMsgQ(int queue, uint32_t sender, uint32_t subMsg, uint32_t ip, uint16_t port);

/* ---- start ---- */
void ptPktCmnInitSTUNVars(void);
/* The client timer id becomes invalid (the transmit side's start). */
void ptPktCmnInvalidateSTUNClientTmr(void);

/* ---- state (guarded by the NAT lock; the mapped address and the
 * element-2 address in pt_pkt.h) ---- */
extern uint32_t g_auiPtSTUNTestState[PT_STUN_STEP_NUM + 1];
extern uint8_t g_ucPtSTUNCurTestStep;
extern uint8_t g_ucSTUNProcType;
extern uint32_t g_ulPt2ndSTUNServerIPAddr;
extern uint16_t g_usPt2ndSTUNServerPort;
extern uint32_t g_ulPtSTUNReqTLVSrcIPAddr, g_ulPtSTUNReqSocketIPAddr;
extern uint16_t g_usPtSTUNReqTLVSrcPort, g_usPtSTUNReqSocketPort;
extern uint32_t g_ulPtSTUNRepTLVSrcIPAddr, g_ulPtSTUNRepSocketIPAddr;
extern uint16_t g_usPtSTUNRepTLVSrcPort, g_usPtSTUNRepSocketPort;
extern uint16_t g_usSTUNErrorCode;
extern uint8_t g_blSTUNReportByMsgQEnabled;
extern uint32_t g_uiSTUNClientTmrID;

#ifdef __cplusplus
}
static_assert(sizeof(PtSTUNAddrTLV) == PT_STUN_ADDR_TLV_LEN && offsetof(PtSTUNAddrTLV, aucPort) == 4 &&
                  offsetof(PtSTUNAddrTLV, aucIPAddr) == 6,
              "PtSTUNAddrTLV");
#endif
#endif
