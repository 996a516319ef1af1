#ifndef CTRLLINK_PT_PKT_TX_H
#define CTRLLINK_PT_PKT_TX_H
/* Transmit side of the controller link: the thread that turns messages of
 * "/msg/prottx" into datagrams, the packet builder every part of the link
 * sends through, and the retransmission buffer that holds reliable packets
 * (PT_PKT_FLAG_ACK_REQ) until their acknowledgement: a 20480-byte ring of
 * variable-size records, with a heap list when the ring is full.
 *
 * Locks: g_tPktTxSema (the whole build and send of a packet, the sequence
 * counter, the static buffer, each retransmission callback, the removal
 * of an acknowledged record) comes before g_tRBufSema (ring and heap
 * list), the timer lock and the MAC lock. */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "ctrllink/pt_pkt.h"

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

#define PT_TX_STC_RBUF_LEN 20480u
#define PT_TX_RETX_FIRST_MS 300u    /* first retransmission timer */
#define PT_TX_RETX_INTERVAL 150u    /* interval base; 20 more after each retransmission */
#define PT_TX_RETX_STEP 20u
#define PT_TX_RETX_COUNT 4u         /* retransmissions of a packet sent at once */

/* Ring control record.  Drain equal to fill: the ring is empty. */
typedef struct PtTxStcRBufInfo {
    PtRBufNode *pstrFirst;      /* held records in order of registration */
    PtRBufNode *pstrLast;
    uint8_t *pucBegin;
    uint8_t *pucDrain;          /* oldest record that may still be in use */
    uint8_t *pucFill;           /* where the next record goes */
    uint8_t *pucLast;           /* the ring's last byte */
} PtTxStcRBufInfo;

typedef struct PtTxDynRBufInfo {
    PtRBufNode *pstrFirst;
    PtRBufNode *pstrLast;
} PtTxDynRBufInfo;

/* ---- start and end ---- */
int  ptPktTxInitialize(uint32_t arg);
int  ptPktTxTerminate(void);
/* Ours: ends the thread (terminate command, then join); also the first
 * step of ptPktTxTerminate.  Nothing to do without a thread. */
void ptPktTxStopThread(void);

/* ---- the thread ---- */
void *ptPktTxThread(void *arg);
/* Ours: one pass of the thread: one message of "/msg/prottx", or the 2 ms
 * sleep when there is none.  1 once the terminate command was taken. */
int  ptPktTxThreadPass(void);

/* ---- dispatch of one queue message ---- */
int ptPktTxProcessRcvMsg(const void *message, int length);
int ptPktTxProcessRcvMsgGenCmd(const void *message);
int ptPktTxProcessRcvMsgGenEvt(const void *message);
int ptPktTxProcessRcvMsgGenReq(const void *message);
int ptPktTxProcessRcvMsgGenRep(const void *message);
int ptPktTxProcessRcvMsgMPPPCmd(const void *message);
int ptPktTxProcessRcvMsgMPPPEvt(const void *message);
int ptPktTxProcessRcvMsgMPPPReq(const void *message);
int ptPktTxProcessRcvMsgMPPPRep(const void *message);
int ptPktTxProcessMyGenCmd(const void *message);
int ptPktTxProcessRxGenEvt(const void *message);
int ptPktTxProcessRxGenRep(const void *message);
int ptPktTxProcessMainMPPPCmd(const void *message);
int ptPktTxProcessAppMPPPEvt(const void *message);
int ptPktTxProcessAppGenCmdEvt(const void *message);
int ptPktTxProcessAppGenReqRep(const void *message);
int ptPktTxProcessAppMPPPReqRep(const void *message);

/* ---- building and sending ----
 * message: a Type3 queue message (data1 address elements, data2 the
 * payload); flags: the header's ucFlags; sndFlags: PT_PKT_SNDOPT_*.
 * 0 when sent, or queued behind a pending reliable packet to the same
 * address; -1 when not built.  Not with g_tPktTxSema held. */
int ptPktTxMakeAndSendPkt(const void *message, uint8_t flags, unsigned int sndFlags);
/* Ours: the same, giving the packet's sequence number through seq. */
int ptPktTxMakeAndSendPktSeq(const void *message, uint8_t flags, unsigned int sndFlags, uint16_t *seq);
int ptPktTxSetDestAddr(PtPktSndInfo *info, const void *message, uint8_t flags);
int ptPktTxSendPkt(const PtPktSndInfo *info);
int ptPktTxGetIEFieldIndex(const uint8_t *elements, int length, uint8_t type);
const uint8_t *ptPktTxGetIEFieldPtr(const uint8_t *elements, int length, uint8_t type);
int ptPktTxSetIPToSValue(uint32_t value);
int ptPktTxSetIPToSValueAll(uint32_t value);
/* Local port of the unicast socket in network order, 0xFFFF without one. */
uint16_t ptPktTxGetSigPort(void);
int ptPktTxSendDummyMultiCastPkt(int socket);
int ptPktTxSendDummyLoopBackPkt(int socket);
/* Ours: packets given up unacknowledged since the start. */
uint32_t ptPktTxGetGiveUpCount(void);

/* ---- retransmission ---- */
int ptPktTxReTxTmrCB(uint32_t timerId, uint32_t tag, void *record);

/* ---- send buffers (g_tPktTxSema held) ---- */
PtRBufNode *ptPktTxPreparePktBuf(uint16_t payloadLength, int reliable);
int ptPktTxCancelPktBuf(PtRBufNode *buffer, int reliable);
int ptPktTxFinalizePktBuf(PtRBufNode *buffer, int reliable);
int ptPktTxRegTmrAndSendPkt(PtRBufNode *buffer, int reliable);

/* ---- retransmission buffer: ring first, heap list second ---- */
PtRBufNode *ptPktTxRBufReserveSpace(uint16_t payloadLength);
int ptPktTxRBufCancelReservedSpace(PtRBufNode *record);
int ptPktTxRBufRegisterWithReservedSpace(PtRBufNode *record);
PtRBufNode *ptPktTxRBufInsertNode(PtRBufNode *record);  /* the copy, or NULL */
int ptPktTxRBufRemoveNode(PtRBufNode *record);
/* ptPktTxRBufRemoveNodeByUITxRBuf: pt_pkt.h */

/* Ring parts (g_tRBufSema held). */
void ptPktTxStcResetRBufInfoVar(void);
uint8_t *ptPktTxStcGetAndAdvFillPtr(uint16_t size);
void ptPktTxStcCheckAndAdvDrainPtr(PtRBufNode *record);
PtRBufNode *ptPktTxStcReserveSpace(uint16_t size);
int ptPktTxStcCancelReservedSpace(PtRBufNode *record);
int ptPktTxStcRegisterWithReservedSpace(PtRBufNode *record);
PtRBufNode *ptPktTxStcInsertNode(PtRBufNode *record);
int ptPktTxStcRemoveNode(PtRBufNode *record);
void ptPktTxStcClearNodes(void);
/* 1 when the n bytes at p are all zero. */
int ptPktTxStcCheckRangeClean(const uint8_t *p, size_t n);
/* Heap parts (g_tRBufSema held). */
void ptPktTxDynResetRBufInfoVar(void);
PtRBufNode *ptPktTxDynReserveSpace(uint16_t size);
int ptPktTxDynCancelReservedSpace(PtRBufNode *record);
int ptPktTxDynRegisterWithReservedSpace(PtRBufNode *record);
PtRBufNode *ptPktTxDynInsertNode(PtRBufNode *record);
int ptPktTxDynRemoveNode(PtRBufNode *record);
void ptPktTxDynClearNodes(void);
int  ptPktTxInitRBuf(void);
void ptPktTxTermRBuf(void);

/* ---- state ---- */
extern int32_t g_siPktTxSocket;       /* the receive side's two sockets, taken at start */
extern int32_t g_siPktTxMCSocket;
extern int g_siPktTxMsgQIDs[7];       /* by queue object */
extern pthread_t g_tPktTxThreadID;
extern PtTxStcRBufInfo g_strTxStcRBufInfo;  /* guarded by g_tRBufSema */
extern PtTxDynRBufInfo g_strTxDynRBufInfo;  /* guarded by g_tRBufSema */

#ifdef __cplusplus
}

extern std::atomic<uint8_t> g_blPktTxThreadActive;

/* Record sizes.  H is the record header with the datagram header, raised
 * to the record's alignment (4 on the board's 32-bit layout: 52; 8 here,
 * where the record holds 64-bit pointers: 64).  A record for a payload of
 * n bytes takes H + n raised to that alignment, H to H + 1024 bytes. */
constexpr size_t PT_RBUF_ALIGN = alignof(PtRBufNode);
constexpr size_t ptRBufRoundUp(size_t n) { return (n + PT_RBUF_ALIGN - 1) / PT_RBUF_ALIGN * PT_RBUF_ALIGN; }
constexpr uint16_t PT_RBUF_NODE_HDR_LEN =
    static_cast<uint16_t>(ptRBufRoundUp(offsetof(PtRBufNode, strSndInfo) + sizeof(PtPktSndInfo) + PT_PKT_HDR_LEN));
constexpr uint16_t PT_RBUF_NODE_MAX_LEN = PT_RBUF_NODE_HDR_LEN + 1024;
/* A ring tail shorter than this, with zeros in front, was left by a
 * wrapping reserve. */
constexpr uint16_t PT_RBUF_TAIL_MARK_LEN = PT_RBUF_NODE_HDR_LEN + 1025;
constexpr size_t PT_RBUF_TAIL_MARK_BYTES = 16;

extern uint32_t g_aulTxStcRBuf[PT_TX_STC_RBUF_LEN / 4];             /* the ring */
extern uint32_t g_aulPktTxSmNoAkRRBuf[(PT_RBUF_NODE_HDR_LEN + 1028) / 4]; /* packets that are not reliable */
#endif
#endif
