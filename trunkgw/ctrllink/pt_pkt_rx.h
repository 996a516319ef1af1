#ifndef CTRLLINK_PT_PKT_RX_H
#define CTRLLINK_PT_PKT_RX_H
/* Start and end of the controller link, and its receive side: the thread
 * that owns the two UDP sockets (unicast port 5588, group 239.20.19.50
 * port 6254), tests every datagram, answers reliable packets, drops
 * duplicates, acts on acknowledgements and echo requests, hands
 * sub-control payloads on and delivers application messages to
 * "/msg/appmain"; it also runs every link timer. */
#include <pthread.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#include "ctrllink/pt_pkt.h"

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

#define PT_LINK_UC_PORT 5588u
#define PT_LINK_MC_PORT 6254u
#define PT_LINK_MC_GROUP 0xEF141332u  /* 239.20.19.50, host order */
#define PT_RX_BUF_NUM 1
#define PT_RX_SELECT_WAIT_MS 30
#define PT_RX_BUSY_PASSES 10          /* datagrams in close succession before a 10 ms pause */
#define PT_RX_BUNDLE_PAUSE_EVERY 8    /* bundle deliveries between 10 ms pauses */
#define PT_RX_PAUSE_MS 10

/* ---- start and end of the link ---- */
/* flags bit 0: NAT discovery on.  0, or -1 after undoing what was started. */
int  ptKTSProtInitialize(uint32_t flags);
int  ptKTSProtTerminate(void);
int  ptKTSProtGetLastError(void);
/* Host order; 0 = unknown. */
void ptKTSProtSetHCUMAddr(uint32_t address, uint32_t mask);
void ptKTSProtSetSystemAddr(uint32_t address, uint32_t mask);
void ptSetInitArgFlags(uint32_t flags);
/* Ours.  While on (the link's start turns it on) and the main control
 * board's address is known, a class-2 packet from another IPv4 address is
 * refused, unless it is a restart, main-board restart or call-id set
 * (application codes 1, 30, 31), which name the main control board in
 * their own elements. */
void ptKTSProtSetHCUMSourceCheck(int on);
/* Ours, tests: the next start makes everything but the two threads (the
 * test calls ptPktRxThreadPass and ptPktTxThreadPass itself); with
 * socketless also no sockets (ptPktRxProcessPkt is called directly). */
void ptKTSProtSetThreadless(int on);
void ptKTSProtSetSocketless(int on);

/* ---- the receive side ---- */
int  ptPktRxInitialize(uint32_t arg);
int  ptPktRxTerminate(void);
/* Ours: ends the thread (terminate command, then join). */
void ptPktRxStopThread(void);
void *ptPktRxThread(void *arg);
/* Ours: one pass of the thread: the select pass, one message of
 * "/msg/protrx", the expired timers.  1 once the terminate command was
 * taken. */
int  ptPktRxThreadPass(void);

int ptPktRxSelectProcess(void);
int ptPktRxRcvProcess(int socket);
/* One datagram in the slot (iPktLen bytes, header as received). */
int ptPktRxProcessPkt(PtRxBuffer *slot);
int ptPktRxCheckMCPktOwnership(const PtRxBuffer *slot);      /* 1 ours, 0 not */
int ptPktRxCheckAndSendAckNak(const PtRxBuffer *slot, int valid);
int ptPktRxSendEchoReply(const PtRxBuffer *slot);
int ptPktRxMakeAddrInfo(uint8_t *buffer, const PtRxBuffer *slot);  /* 10 */
/* Dispatch of a valid, new packet (header in host order): 1 delivered to
 * "/msg/appmain", 0 otherwise taken or dropped, -1 when its delivery to
 * "/msg/appmain" failed (queue not open or without room). */
int ptPktRxProcessMsg(PtRxBuffer *slot);
int ptPktRxProcessControlMsg(PtRxBuffer *slot);
int ptPktRxProcessControlEvt(PtRxBuffer *slot);
int ptPktRxProcessMPPPMsg(PtRxBuffer *slot);
int ptPktRxProcessMPPPCmd(PtRxBuffer *slot);
int ptPktRxProcessMPPPEvt(PtRxBuffer *slot);
int ptPktRxProcessMPPPReqRep(PtRxBuffer *slot);
int ptPktRxProcessPPPPMsg(PtRxBuffer *slot);
int ptPktRxProcessMPMPMsg(PtRxBuffer *slot);
int ptPktRxProcessGeneralMsg(PtRxBuffer *slot);
int ptPktRxProcessGeneralReq(PtRxBuffer *slot);
int ptPktRxProcessGeneralRep(PtRxBuffer *slot);
int ptPktRxProcessUnkownMsg(PtRxBuffer *slot);

int ptPktRxMsgQProcess(void);
int ptPktRxProcessRcvMsg(const void *message, int length);
int ptPktRxProcessMyGenCmd(const void *message);

void ptPktRxInitRcvBuffer(void);
int ptPktRxGetFreeBufIndex(void);
PtRxBuffer *ptPktRxGetFreeBufPtr(void);
void ptPktRxReleaseBufPtr(PtRxBuffer *slot);
void ptPktRxReleaseBufIndex(int index);

uint16_t ptPktRxGetSigPort(void);
int ptPktRxMCSocketAddMembership(void);
int ptPktRxMCSocketDropMembership(void);

/* ---- duplicate check ----
 * Per source address and port, the (sequence, checksum) pairs of its
 * reliable packets, each kept PT_DCHK_EXPIRE_MS from its last sighting,
 * PT_DCHK_PAIRS a source (the longest unseen goes first). */
#define PT_DCHK_BUCKETS 2
#define PT_DCHK_STC_POOL 3
#define PT_DCHK_PAIRS 256
#define PT_DCHK_EXPIRE_MS 3000
#define PT_DCHK_CLEAN_EVERY 6

typedef struct PtDChkPair {
    uint16_t usSeqNo;
    uint16_t usChecksum;
    uint32_t uiTimeMs;           /* last sighting, monotonic milliseconds */
} PtDChkPair;

typedef struct PtDChkNode {
    uint32_t ulSrcIPAddr;        /* as received, network order; 0: empty */
    uint16_t usSrcPort;          /* as received */
    uint16_t usLastSeqNo;
    uint16_t usLastChecksum;
    struct timeval tLastTime;    /* monotonic: the source's last sighting */
    struct PtDChkNode *pstrNext;
    uint8_t ucPairHead;          /* longest unseen pair */
    uint16_t usPairNum;
    PtDChkPair astrPair[PT_DCHK_PAIRS];  /* a ring, in order of last sighting */
} PtDChkNode;

void ptPktRxInitDChk(void);
void ptPktRxTermDChk(void);
int  ptPktRxCheckDupMsg(uint32_t address, uint16_t port, uint16_t sequence, uint16_t checksum);
/* Ours: forgets the pair again (its packet was not delivered). */
void ptPktRxForgetDupMsg(uint32_t address, uint16_t port, uint16_t sequence, uint16_t checksum);
PtDChkNode *ptPktRxGetFreeDChkNodeWithCheck(int bucket, uint32_t address, uint16_t port, const struct timeval *now);
int  ptPktRxCheckDChkNodeAvailable(const PtDChkNode *node, uint32_t address, uint16_t port, const struct timeval *now);
int  ptPktRxCheckDChkNodeExpired(const PtDChkNode *node, const struct timeval *now);
int  ptPktRxGetHashIndex(uint32_t address);
void ptPktRxDChkSupCleaningProc(int bucket, const struct timeval *now);
PtDChkNode *ptPktRxGetNewDChkNode(void);
PtDChkNode *ptPktRxGetNewStcDChkNode(void);
PtDChkNode *ptPktRxGetNewDynDChkNode(void);
void ptPktRxFreeDChkNode(PtDChkNode *node);
void ptPktRxFreeStcDChkNode(PtDChkNode *node);
void ptPktRxFreeDynDChkNode(PtDChkNode *node);

/* ---- state ---- */
extern int32_t g_siPktRxSocket;
extern int32_t g_siPktRxMCSocket;
extern PtRxBuffer g_astrRxBuffer[PT_RX_BUF_NUM];   /* the receive thread's */
extern int g_siPktRxMsgQIDs[7];
extern pthread_t g_tPktRxThreadID;
extern uint8_t g_aucPtLocalMacAddr[6];             /* set once at start */
extern unsigned int uiSelectCnt;                   /* the receive thread's */
extern PtDChkNode g_astrDChkHashTab[PT_DCHK_BUCKETS];  /* the receive thread's */

#ifdef __cplusplus
}

extern std::atomic<uint8_t> g_blPktRxThreadActive;
extern std::atomic<uint8_t> g_blKTSProtInited;
extern std::atomic<uint32_t> g_ulPtHCUMIPAddr, g_ulPtHCUMNetMask;     /* host order */
extern std::atomic<uint32_t> g_ulPtSystemIPAddr, g_ulPtSystemNetMask;
#endif
#endif
