#ifndef ISDN_COMMON_ISDN_COMMON_H
#define ISDN_COMMON_ISDN_COMMON_H
/* The ISDN stack's runtime: the message record, the linked queues between
 * the layers, the fixed 4-byte rings, the three timer pools, the primitive
 * codes and the stack's threads.
 *
 * Locking: every COM_Q and COM_TMRBLK carries its own lock byte, which is
 * free when 0, so a zero-filled global head is usable before it is
 * initialised.  The fixed rings need no lock: one writer moves `front`,
 * one reader moves `rear`, and each index is stored with release after
 * the bytes it publishes. */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "framerdrv/peb2256.h"  /* FIXED_Q and the layer-1 primitive codes */

/* ---- the message record ---- */
#define COM_MAILBOX_DATA_MAX 268 /* size of data[]: COM_AddQ refuses more */
#define COM_MSG_LEN_MAX      266 /* longest body COM_DeleteQ hands out */

typedef struct COM_MAILBOX {
    uint8_t type;
    uint8_t ch;
    uint8_t sub;
    uint32_t len;
    uint8_t data[COM_MAILBOX_DATA_MAX];
} COM_MAILBOX;
static_assert(offsetof(COM_MAILBOX, len) == 4, "COM_MAILBOX layout");
static_assert(offsetof(COM_MAILBOX, data) == 8, "COM_MAILBOX layout");
static_assert(sizeof(COM_MAILBOX) == 276, "COM_MAILBOX layout");

typedef struct COM_QNODE {
    struct COM_QNODE *next;
    uint8_t type;
    uint8_t ch;
    uint8_t sub;
    uint16_t len;
    uint8_t data[]; /* len bytes, in the same heap block */
} COM_QNODE;

typedef struct COM_Q {
    COM_QNODE *first;
    COM_QNODE *last;
    uint8_t status;
    uint8_t lock; /* 0 = free; taken by every queue call */
} COM_Q;

/* ---- timer pools ---- */
#define COM_TIMER_COUNT  100 /* cells a pool; also the "none" index */
#define COM_TIMER_NONE   100
#define COM_TIMER_IDS    19
#define COM_TIMER_OWNER_IDLE 127

typedef struct COM_TIMER {
    uint16_t expiry;
    uint8_t owner;
    uint8_t next;
    uint8_t id;
    uint8_t user;
} COM_TIMER;
static_assert(sizeof(COM_TIMER) == 6, "COM_TIMER layout");

typedef struct COM_TMRBLK {
    COM_TIMER *cells;
    uint8_t idle;
    uint8_t running;
    uint8_t tout_head;
    uint8_t tout_tail;
    uint8_t lock; /* 0 = free; taken by every timer call on this pool */
} COM_TMRBLK;

/* Timer ids (index into tvalue and TCONST_NAME). */
enum {
    T302 = 0, T303, T304, T305, T306, T308, T309, T310, T312, T313,
    T316, T318, T319, T322, T200, T201, T202, T203, TNONE
};

/* ---- primitive codes between the layers ----
 * PH_AI, PH_DI and the management codes MPH_EI0-MPH_AI come from layer 1
 * (framerdrv/peb2256.h).  LAPD adds the data-link index (0 or 1) to every
 * code it sends up. */
#define DL_EST_IND   4
#define DL_EST_REQ   6
#define DL_EST_CONF  8
#define DL_REL_IND   10
#define DL_REL_REQ   12 /* 13 for data link 1 */
#define DL_REL_CONF  14
#define DL_DATA_IND  16
#define DL_DATA_REQ  18
#define DL_UDATA_IND 20
#define DL_UDATA_REQ 22 /* 23 for data link 1 */

extern "C" {

/* Queues of the stack (all-zero heads are empty queues). */
extern COM_Q L2TOL3Q, L3TOL2Q, L3TOMPVARQ, DIDLTOL3Q;
extern COM_Q CCTOL3Q, L3TOCCQ, L2TOSVCQ, SVCTOL2Q;
extern FIXED_Q L1TOL2Q, L2TOL1Q;

/* Static mailboxes of the stack. */
extern COM_MAILBOX T_PX_TMP, T_PX_retx_buf, T_L3_RX_MB, T_L3_TX_MB, T_CC_DIDL_MB, T_TMP_MAILBOX;

extern COM_TIMER L1_Timer[COM_TIMER_COUNT], L2_Timer[COM_TIMER_COUNT], L3_Timer[COM_TIMER_COUNT];
extern COM_TMRBLK L1_TmrBlk, L2_TmrBlk, L3_TmrBlk;
extern const uint16_t tvalue[COM_TIMER_IDS];
extern const char TCONST_NAME[COM_TIMER_IDS][5];
extern const uint16_t T_PX_200_value, T_PX_201_value, T_PX_202_value, T_PX_203_value;

/* The stack tick (advanced by time10m_main) and the trace counter. */
extern std::atomic<uint32_t> TIME_TICK_10ms;
extern std::atomic<uint32_t> Sys_ticks;
/* Line side: bit 0 set = user side.  CRC4 multiframe check on (nonzero). */
extern std::atomic<uint8_t> G_line_interface;
extern std::atomic<uint8_t> g_crc4_check;

/* {controller-link code, Q.931 message type} pairs, ended by {0, 0}. */
extern const uint8_t CMDEVT_TO_MSGTYPE_TBL[29][2];

/* Queues */
void COM_InitQ(COM_Q *queue);
int COM_AddQ(COM_Q *queue, const COM_MAILBOX *mailbox, uint32_t len);
int COM_AddQToFront(COM_Q *queue, const COM_MAILBOX *mailbox);
int COM_DeleteQ(COM_Q *queue, COM_MAILBOX *mailbox);
int COM_CheckQ(COM_Q *queue);
uint16_t COM_GetMsgLength(const COM_MAILBOX *mailbox);

/* Fixed rings */
void InitFixedQueue(FIXED_Q *ring, const char *name);
int BRI_FixLenEnqueue(FIXED_Q *ring, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
int BRI_PossibleFixedEnqueue(FIXED_Q *ring, int n);
int BRI_CheckCmd(FIXED_Q *ring);
void BRI_Get4ByteFromHDLCQueue(FIXED_Q *ring, uint8_t *out);

/* Timer pools */
void COM_InitTimers(COM_TMRBLK *pool, COM_TIMER *cells, int count);
int COM_AssignTimer(COM_TMRBLK *pool, uint8_t owner, uint8_t id, uint8_t user);
COM_TIMER *COM_DeleteTimer(COM_TMRBLK *pool, uint8_t owner, uint8_t id);
void COM_DeleteAllTimer(COM_TMRBLK *pool, uint8_t owner);
int COM_RestartTimer(COM_TMRBLK *pool, uint8_t owner, uint8_t id);
int COM_IsTimerRunning(COM_TMRBLK *pool, uint8_t owner, uint8_t id);
int COM_CheckTimerAndMoveToTOutQ(COM_TMRBLK *pool);
int COM_GetTimerBlock(COM_TMRBLK *pool, COM_TIMER *out);
void COM_MoveToTimerPoolFromTOutQ(COM_TMRBLK *pool);
uint8_t COM_GetIdleTimer(COM_TMRBLK *pool);

/* Trace labels of the primitive codes ("PH-AI", "DL_EST_IND", "dl-est-req"...),
 * by the way a code travels, since the values overlap; null for a code
 * that does not travel that way.  Up: as LAPD sends it, link added. */
const char *COM_L1PrimitiveLabel(uint8_t code);   /* layer 1 to LAPD, management codes */
const char *COM_L2ToL3Label(uint8_t code);        /* L2TOL3Q */
const char *COM_L3ToL2Label(uint8_t code);        /* L3TOL2Q */

/* Other */
uint8_t COM_FindMsgTypeToEvt(uint8_t msg_type);
int COM_IS_T_Interface(void);
void ISDN_Initialization(void);
void ISDN_CreateThread(void);
void Timer_1_HISR_install(void);
void Timer_1_HISR(int signo);
void ConvertBufToHex(char *text, const uint8_t *bytes, int count);
int intLock(void);
int intUnlock(int key);

/* The stack's threads and their one-pass bodies (tests call the passes
 * on a virtual clock; each starts with the g_bDownloading check). */
extern pthread_t tLayer2Thread, tLayer3Thread, tTimerThread;
void *lapd_main(void *arg);
void *layer3_main(void *arg);
void *time10m_main(void *arg);
void lapd_main_pass(void);
void layer3_main_pass(void);
void time10m_main_pass(void);

}  // extern "C"

#endif
