#ifndef CTRLLINK_PT_TMR_H
#define CTRLLINK_PT_TMR_H
/* One-shot timers of the controller link, kept in one list sorted by
 * expiry on the monotonic clock.  The receive thread runs the expired ones
 * (ptTmrAppTimerProcess) after each pass of its loop, callbacks with the
 * timer lock released.  Retransmission timers (tag PT_TMR_RETX_TAG | seq,
 * pointer: the packet's PtRBufNode) of one destination are chained, so a
 * second reliable packet waits behind the first. */
#include <stdint.h>
#include <sys/time.h>

#include "ctrllink/pt_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PT_TMR_INVALID_ID 0xFFFFFF00u
#define PT_TMR_ID_SP_DROP ((uint32_t)-15)
#define PT_TMR_ID_SP_SEND_STOP ((uint32_t)-14)
#define PT_TMR_ID_SP_LAST_RETRY ((uint32_t)-13)
#define PT_TMR_RETX_TAG 0xCAFE0000u
#define PT_TMR_STC_POOL_SIZE 60

enum { PT_TMR_INSERT_PLAIN = 0, PT_TMR_INSERT_RETX_NEW = 1, PT_TMR_INSERT_RETX_AGAIN = 2 };
/* Insert results. */
enum {
    PT_TMR_INS_FAIL = 0,
    PT_TMR_INS_PLAIN = 1,
    PT_TMR_INS_RETX_QUEUED = 2,   /* behind a pending timer of the same destination: do not send now */
    PT_TMR_INS_RETX_NEW = 3,
    PT_TMR_INS_RETX_PULLED = 4,   /* same-destination timers pulled behind the re-armed one */
    PT_TMR_INS_RETX_AGAIN = 5
};

typedef int (*PtTmrCBFunc)(uint32_t uiTmrID, uint32_t uiTag, void *pUserData);

typedef struct PtTmrNode {
    uint32_t uiTmrID;           /* what the callback sees; an overload id may replace it */
    struct timeval tRegTime;
    struct timeval tExpTime;    /* sort key */
    uint32_t uiTag;
    void *pUserData;
    int32_t siMsgQID;           /* -1: no timer event */
    PtTmrCBFunc pfnCallback;
    struct PtTmrNode *pstrNext;
    uint32_t uiRegTmrID;        /* the id its registrant holds; never replaced */
} PtTmrNode;

int      ptTmrInitialize(void);
void     ptTmrTerminate(void);
void     ptTmrKillAllDrct(void);
/* queueObject: a queue object index for a timer event, or -1.  Returns the
 * id, or PT_TMR_INVALID_ID; *result (optional) gets the insert result. */
uint32_t ptTmrRegister(uint32_t milliseconds, uint32_t tag, void *pointer, int queueObject,
                       PtTmrCBFunc callback, int insertMode, int *result);
uint32_t ptTmrRegisterDrct(uint32_t milliseconds, uint32_t tag, void *pointer, int queueObject,
                           PtTmrCBFunc callback, int insertMode, int *result);
int      ptTmrKill(uint32_t id);
int      ptTmrKillDrct(uint32_t id);
/* The sequence-number operations act on the first timer of that
 * sequence number whose record's ulDstIPAddr is address (host order):
 * an answer counts only from the packet's destination. */
int      ptTmrKillReTx(uint16_t sequence, uint32_t address, int release, PtRBufNode **record);
int      ptTmrKillReTxDrct(uint16_t sequence, uint32_t address);
int      ptTmrPrioReTx(uint16_t sequence, uint32_t address);
int      ptTmrPrioReTxDrct(uint16_t sequence, uint32_t address);
void     ptTmrAppTimerProcess(void);
int      ptTmrSetSPOpInfo(uint32_t type, uint32_t threshold);
void     ptTmrMSleep(uint32_t milliseconds);
/* Every listed timer holding this pointer gets the all-ones pointer (no
 * retransmission timer any more): called before its record goes, while
 * the timer may still be listed. */
void     ptTmrDetachRecord(const void *pointer);
/* Tests: ptTmrMSleep calls hook instead of sleeping (NULL: sleeps again). */
typedef void (*PtTmrMSleepFn)(uint32_t milliseconds);
void     ptTmrSetMSleepHook(PtTmrMSleepFn hook);
int      ptTmrCopyRegAndExpTime(PtTmrNode *to, const PtTmrNode *from);
/* The link's clock: CLOCK_MONOTONIC, as the timers and the duplicate
 * check read it. */
void     ptTmrGetMonoTime(struct timeval *now);

/* Guarded by the timer lock g_tTmrSema. */
extern PtTmrNode *g_pstrTmrRegHead;
extern PtTmrNode g_astrTmrStcPool[PT_TMR_STC_POOL_SIZE];
extern PtTmrNode *g_pstrTmrStcFreeList;
extern uint32_t g_uiTmrTmrID;  /* last id given */

#ifdef __cplusplus
}
#endif
#endif
