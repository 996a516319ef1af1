// Link timers.
//
// One singly linked list, sorted by expiry (earlier inserted first among
// equal times), guarded by g_tTmrSema together with the node pool, the id
// counter and the overload option.  Nodes come from 60 static nodes, then
// the heap.  Time is CLOCK_MONOTONIC.
//
// Retransmission timers of one destination form chains: a new reliable
// packet for a destination with a pending timer is queued right behind it
// (same expiry) instead of being sent; a re-arm pulls the destination's
// other timers behind the re-armed one; an acknowledgement releases what
// waited behind the killed timer; a negative acknowledgement makes its
// timer due at once.  Every such operation keeps the list sorted.
//
// A callback runs with the lock released.  Its timer stays listed meanwhile
// and is then deleted by identity (node and registered id), never by the
// id the callback saw: the overload option may give several timers one
// special id, and the callback may have killed its timer or re-armed it.
#include "ctrllink/pt_tmr.h"

#include <errno.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "ctrllink/pt_msgq.h"

PtTmrNode *g_pstrTmrRegHead = nullptr;
PtTmrNode g_astrTmrStcPool[PT_TMR_STC_POOL_SIZE];
PtTmrNode *g_pstrTmrStcFreeList = nullptr;
uint32_t g_uiTmrTmrID = 0;

namespace {

sem_t g_tTmrSema;
std::atomic<uint8_t> g_blTmrInited{0};
uint32_t g_uiTmrSPOpType = 0;    // overload option, 0 = off
uint32_t g_uiTmrSPOpParam = 0;   // its threshold
int g_siTmrMsgQIDs[PT_MSGQ_OBJ_NUM];
std::atomic<PtTmrMSleepFn> g_pfnTmrMSleepHook{nullptr};

void lock() {
    while (sem_wait(&g_tTmrSema) != 0 && errno == EINTR) {
    }
}
void unlock() { sem_post(&g_tTmrSema); }

struct timeval now_tv() {
    struct timeval tv;
    ptTmrGetMonoTime(&tv);
    return tv;
}

bool tv_le(const struct timeval &a, const struct timeval &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec <= b.tv_usec);
}
bool tv_lt(const struct timeval &a, const struct timeval &b) { return !tv_le(b, a); }

bool ordinary_id(uint32_t id) {
    return id != PT_TMR_ID_SP_DROP && id != PT_TMR_ID_SP_SEND_STOP && id != PT_TMR_ID_SP_LAST_RETRY;
}

PtRBufNode *retx_record(const PtTmrNode *n) {
    if ((n->uiTag & 0xFFFF0000u) != PT_TMR_RETX_TAG) return nullptr;
    if (!n->pUserData || reinterpret_cast<uintptr_t>(n->pUserData) == ~static_cast<uintptr_t>(0)) return nullptr;
    return static_cast<PtRBufNode *>(n->pUserData);
}

bool same_dst(const PtTmrNode *a, const PtTmrNode *b) {
    const PtRBufNode *ra = retx_record(a), *rb = retx_record(b);
    return ra && rb && ra->strSndInfo.ulDstIPAddr == rb->strSndInfo.ulDstIPAddr;
}

// ---- node pool ----

void ptTmrInitStcPool() {
    g_pstrTmrStcFreeList = nullptr;
    for (int i = PT_TMR_STC_POOL_SIZE - 1; i >= 0; --i) {
        memset(&g_astrTmrStcPool[i], 0, sizeof g_astrTmrStcPool[i]);
        g_astrTmrStcPool[i].pstrNext = g_pstrTmrStcFreeList;
        g_pstrTmrStcFreeList = &g_astrTmrStcPool[i];
    }
}

PtTmrNode *ptTmrGetNewStcTmrNode() {
    PtTmrNode *n = g_pstrTmrStcFreeList;
    if (!n) return nullptr;
    g_pstrTmrStcFreeList = n->pstrNext;
    memset(n, 0, sizeof *n);
    return n;
}

PtTmrNode *ptTmrGetNewDynTmrNode() { return static_cast<PtTmrNode *>(calloc(1, sizeof(PtTmrNode))); }

PtTmrNode *ptTmrGetNewTmrNode() {
    PtTmrNode *n = ptTmrGetNewStcTmrNode();
    return n ? n : ptTmrGetNewDynTmrNode();
}

bool in_pool(const PtTmrNode *n) {
    auto p = reinterpret_cast<uintptr_t>(n);
    auto b = reinterpret_cast<uintptr_t>(&g_astrTmrStcPool[0]);
    auto e = reinterpret_cast<uintptr_t>(&g_astrTmrStcPool[PT_TMR_STC_POOL_SIZE]);
    return p >= b && p < e;
}

void ptTmrFreeStcTmrNode(PtTmrNode *n) {
    memset(n, 0, sizeof *n);
    n->pstrNext = g_pstrTmrStcFreeList;
    g_pstrTmrStcFreeList = n;
}

void ptTmrFreeDynTmrNode(PtTmrNode *n) { free(n); }

void ptTmrFreeTmrNode(PtTmrNode *n) {
    if (!n) return;
    if (in_pool(n)) ptTmrFreeStcTmrNode(n);
    else ptTmrFreeDynTmrNode(n);
}

void ptTmrInitMsgQueues() {
    for (int &h : g_siTmrMsgQIDs) h = -1;
    for (int obj : {PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
        g_siTmrMsgQIDs[obj] = ptMsgQOpen(obj, PT_MSGQ_MODE_SND, 0);
}

uint32_t ptTmrGetNextTmrID() {
    if (++g_uiTmrTmrID == PT_TMR_INVALID_ID) g_uiTmrTmrID = 0;
    return g_uiTmrTmrID;
}

// ---- list operations (lock held) ----

void insert_after(PtTmrNode *prev, PtTmrNode *node) {
    if (prev) {
        node->pstrNext = prev->pstrNext;
        prev->pstrNext = node;
    } else {
        node->pstrNext = g_pstrTmrRegHead;
        g_pstrTmrRegHead = node;
    }
}

// Overload option: once more than the threshold of a destination's timers
// (not yet marked) are met, the first ordinary one gets the special id.
struct Overload {
    uint32_t n = 0, c = 0;
    PtTmrNode *cand = nullptr;
    void met(PtTmrNode *t) {
        ++n;
        if (cand) return;
        if (ordinary_id(t->uiTmrID)) cand = t;
        else ++c;
    }
    void apply() const {
        if (g_uiTmrSPOpType == 0 || !cand || n - c <= g_uiTmrSPOpParam) return;
        static const uint32_t kId[] = {0, PT_TMR_ID_SP_DROP, PT_TMR_ID_SP_SEND_STOP, PT_TMR_ID_SP_LAST_RETRY};
        cand->uiTmrID = kId[g_uiTmrSPOpType];
    }
};

int ptTmrInsertNodeByNodePtr(PtTmrNode *node, int mode) {
    if (!node || mode < PT_TMR_INSERT_PLAIN || mode > PT_TMR_INSERT_RETX_AGAIN) return PT_TMR_INS_FAIL;
    Overload ov;
    if (mode == PT_TMR_INSERT_RETX_AGAIN && ordinary_id(node->uiTmrID)) ov.cand = node;
    PtTmrNode *prev = nullptr;
    PtTmrNode *cur = g_pstrTmrRegHead;
    int result;

    if (mode == PT_TMR_INSERT_PLAIN) {
        while (cur && tv_le(cur->tExpTime, node->tExpTime)) {
            prev = cur;
            cur = cur->pstrNext;
        }
        insert_after(prev, node);
        return PT_TMR_INS_PLAIN;
    }

    if (mode == PT_TMR_INSERT_RETX_NEW) {
        PtTmrNode *lastSame = nullptr;
        while (cur && tv_le(cur->tExpTime, node->tExpTime)) {
            if (same_dst(cur, node)) {
                lastSame = cur;
                ov.met(cur);
            }
            prev = cur;
            cur = cur->pstrNext;
        }
        if (lastSame) {
            // Queued behind the pending packet: the first transmission that
            // its timer's expiry brings is not a retry.
            ptTmrCopyRegAndExpTime(node, lastSame);
            insert_after(lastSame, node);
            retx_record(node)->usReTxCount++;
            result = PT_TMR_INS_RETX_QUEUED;
        } else {
            insert_after(prev, node);
            result = PT_TMR_INS_RETX_NEW;
        }
        ov.apply();
        return result;
    }

    // Re-arm: the destination's timers due no later are pulled behind it.
    PtTmrNode *tail = node;
    node->pstrNext = nullptr;
    bool pulled = false;
    while (cur && tv_le(cur->tExpTime, node->tExpTime)) {
        PtTmrNode *next = cur->pstrNext;
        if (same_dst(cur, node)) {
            if (prev) prev->pstrNext = next;
            else g_pstrTmrRegHead = next;
            ptTmrCopyRegAndExpTime(cur, node);
            cur->pstrNext = nullptr;
            tail->pstrNext = cur;
            tail = cur;
            ov.met(cur);
            pulled = true;
        } else {
            prev = cur;
        }
        cur = next;
    }
    if (prev) {
        tail->pstrNext = prev->pstrNext;
        prev->pstrNext = node;
    } else {
        tail->pstrNext = g_pstrTmrRegHead;
        g_pstrTmrRegHead = node;
    }
    ov.apply();
    return pulled ? PT_TMR_INS_RETX_PULLED : PT_TMR_INS_RETX_AGAIN;
}

bool unlink_node(PtTmrNode *target) {
    PtTmrNode *prev = nullptr;
    for (PtTmrNode *cur = g_pstrTmrRegHead; cur; prev = cur, cur = cur->pstrNext) {
        if (cur != target) continue;
        if (prev) prev->pstrNext = cur->pstrNext;
        else g_pstrTmrRegHead = cur->pstrNext;
        cur->pstrNext = nullptr;
        return true;
    }
    return false;
}

int ptTmrDeleteNodeByTmrID(uint32_t id, int freeNode) {
    for (PtTmrNode *cur = g_pstrTmrRegHead; cur; cur = cur->pstrNext) {
        if (cur->uiRegTmrID != id) continue;
        unlink_node(cur);
        if (freeNode) ptTmrFreeTmrNode(cur);
        return 0;
    }
    return -1;
}

// Deletes the processed timer only if it is still the same timer.
void delete_processed(PtTmrNode *self, uint32_t regId) {
    for (PtTmrNode *cur = g_pstrTmrRegHead; cur; cur = cur->pstrNext) {
        if (cur == self && cur->uiRegTmrID == regId) {
            unlink_node(cur);
            ptTmrFreeTmrNode(cur);
            return;
        }
    }
}

// A genuine answer comes from the packet's destination (reliable packets
// are unicast), so only a timer whose record is addressed there matches.
PtTmrNode *find_retx(uint16_t sequence, uint32_t address, PtTmrNode **prevOut) {
    uint32_t tag = PT_TMR_RETX_TAG | sequence;
    PtTmrNode *prev = nullptr;
    for (PtTmrNode *cur = g_pstrTmrRegHead; cur; prev = cur, cur = cur->pstrNext) {
        const PtRBufNode *rec = retx_record(cur);
        if (cur->uiTag == tag && rec && rec->strSndInfo.ulDstIPAddr == address) {
            *prevOut = prev;
            return cur;
        }
    }
    return nullptr;
}

int ptTmrDeleteNodeByMsgSeqNo(uint16_t sequence, uint32_t address, int release, PtRBufNode **record,
                              int freeNode) {
    PtTmrNode *prev = nullptr;
    PtTmrNode *killed = find_retx(sequence, address, &prev);
    if (record) *record = nullptr;
    if (!killed) return -1;
    if (record) *record = static_cast<PtRBufNode *>(killed->pUserData);
    PtTmrNode *next = killed->pstrNext;
    if (prev) prev->pstrNext = next;
    else g_pstrTmrRegHead = next;

    if (release) {
        struct timeval now = now_tv();
        if (!prev) {
            // The next packet of that destination waited for this one.
            PtTmrNode *h = g_pstrTmrRegHead;
            if (h && same_dst(h, killed) && tv_lt(now, h->tExpTime)) h->tExpTime = now;
        } else {
            PtTmrNode *last = nullptr;
            for (PtTmrNode *p = next; p && same_dst(p, killed); p = p->pstrNext) last = p;
            if (last) {
                prev->pstrNext = last->pstrNext;
                struct timeval due = now;
                if (tv_lt(g_pstrTmrRegHead->tExpTime, due)) due = g_pstrTmrRegHead->tExpTime;
                for (PtTmrNode *p = next;; p = p->pstrNext) {
                    p->tExpTime = due;
                    if (p == last) break;
                }
                last->pstrNext = g_pstrTmrRegHead;
                g_pstrTmrRegHead = next;
            }
        }
    }
    killed->pstrNext = nullptr;
    if (freeNode) ptTmrFreeTmrNode(killed);
    return 0;
}

int ptTmrPutNodeFrontByMsgSeqNo(uint16_t sequence, uint32_t address) {
    PtTmrNode *prev = nullptr;
    PtTmrNode *t = find_retx(sequence, address, &prev);
    if (!t) return -1;
    if (prev) {
        prev->pstrNext = t->pstrNext;
        t->pstrNext = g_pstrTmrRegHead;
        g_pstrTmrRegHead = t;
    }
    struct timeval now = now_tv();
    t->tExpTime = now;
    if (t->pstrNext && tv_lt(t->pstrNext->tExpTime, t->tExpTime)) t->tExpTime = t->pstrNext->tExpTime;
    return 0;
}

void delete_all() {
    while (PtTmrNode *n = g_pstrTmrRegHead) {
        g_pstrTmrRegHead = n->pstrNext;
        ptTmrFreeTmrNode(n);
    }
}

// Delivers one expired timer; lock held on entry and on return.  Queue
// events carry the pointer in a 32-bit word, as on the board.
void ptTmrProcessTmrEvt(const PtTmrNode *copy) {
    if (copy->siMsgQID != -1)
        ptMsgQSendType2Msg(copy->siMsgQID, PT_MSGQ_OBJ_PROT_TMR, PT_MSGQ_MSG_GEN_EVT, copy->uiTmrID, copy->uiTag,
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy->pUserData)));
    if (copy->pfnCallback) {
        unlock();
        copy->pfnCallback(copy->uiTmrID, copy->uiTag, copy->pUserData);
        lock();
    }
}

}  // namespace

extern "C" void ptTmrGetMonoTime(struct timeval *now) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    now->tv_sec = ts.tv_sec;
    now->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
}

extern "C" int ptTmrCopyRegAndExpTime(PtTmrNode *to, const PtTmrNode *from) {
    if (!to || !from) return -1;
    to->tRegTime = from->tRegTime;
    to->tExpTime = from->tExpTime;
    return 0;
}

extern "C" int ptTmrSetSPOpInfo(uint32_t type, uint32_t threshold) {
    if (type > 3) return -1;
    bool locked = g_blTmrInited.load();
    if (locked) lock();
    g_uiTmrSPOpType = type;
    g_uiTmrSPOpParam = threshold;
    if (locked) unlock();
    return 0;
}

extern "C" int ptTmrInitialize(void) {
    if (g_blTmrInited.load()) return 0;
    if (sem_init(&g_tTmrSema, 0, 1) != 0) return -1;
    g_pstrTmrRegHead = nullptr;
    ptTmrInitMsgQueues();
    ptTmrInitStcPool();
    ptTmrSetSPOpInfo(0, 0);
    g_blTmrInited = 1;
    return 0;
}

extern "C" void ptTmrTerminate(void) {
    if (!g_blTmrInited.load()) return;
    g_blTmrInited = 0;
    lock();
    delete_all();
    unlock();
    for (int &h : g_siTmrMsgQIDs) h = -1;
    sem_destroy(&g_tTmrSema);
}

extern "C" void ptTmrKillAllDrct(void) {
    if (!g_blTmrInited.load()) return;
    lock();
    delete_all();
    unlock();
}

extern "C" uint32_t ptTmrRegister(uint32_t milliseconds, uint32_t tag, void *pointer, int queueObject,
                                  PtTmrCBFunc callback, int insertMode, int *result) {
    if (result) *result = PT_TMR_INS_FAIL;
    if (!g_blTmrInited.load()) return PT_TMR_INVALID_ID;
    lock();
    int qid = (queueObject < 0 || queueObject >= PT_MSGQ_OBJ_NUM) ? -1 : g_siTmrMsgQIDs[queueObject];
    if (qid == -1 && !callback) {
        unlock();
        return PT_TMR_INVALID_ID;
    }
    PtTmrNode *n = ptTmrGetNewTmrNode();
    if (!n) {
        unlock();
        return PT_TMR_INVALID_ID;
    }
    n->uiTag = tag;
    n->pUserData = pointer;
    n->siMsgQID = qid;
    n->pfnCallback = callback;
    n->tRegTime = now_tv();
    n->tExpTime = n->tRegTime;
    n->tExpTime.tv_sec += milliseconds / 1000;
    n->tExpTime.tv_usec += static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    if (n->tExpTime.tv_usec >= 1000000) {
        n->tExpTime.tv_sec += 1;
        n->tExpTime.tv_usec -= 1000000;
    }
    n->uiTmrID = n->uiRegTmrID = ptTmrGetNextTmrID();
    uint32_t id = n->uiRegTmrID;
    int r = ptTmrInsertNodeByNodePtr(n, insertMode);
    if (result) *result = r;
    if (r == PT_TMR_INS_FAIL) {
        ptTmrFreeTmrNode(n);
        id = PT_TMR_INVALID_ID;
    }
    unlock();
    return id;
}

extern "C" uint32_t ptTmrRegisterDrct(uint32_t milliseconds, uint32_t tag, void *pointer, int queueObject,
                                      PtTmrCBFunc callback, int insertMode, int *result) {
    return ptTmrRegister(milliseconds, tag, pointer, queueObject, callback, insertMode, result);
}

extern "C" int ptTmrKill(uint32_t id) {
    if (!g_blTmrInited.load()) return -1;
    lock();
    int rc = g_pstrTmrRegHead ? ptTmrDeleteNodeByTmrID(id, 1) : -1;
    unlock();
    return rc;
}

extern "C" int ptTmrKillDrct(uint32_t id) { return ptTmrKill(id); }

extern "C" int ptTmrKillReTx(uint16_t sequence, uint32_t address, int release, PtRBufNode **record) {
    if (record) *record = nullptr;
    if (!g_blTmrInited.load()) return -1;
    lock();
    int rc = g_pstrTmrRegHead ? ptTmrDeleteNodeByMsgSeqNo(sequence, address, release, record, 1) : -1;
    unlock();
    return rc;
}

// The timer lock is released before the retransmission buffer takes its
// own locks (the transmit side's lock comes first in the link's order).
extern "C" int ptTmrKillReTxDrct(uint16_t sequence, uint32_t address) {
    PtRBufNode *record = nullptr;
    int rc = ptTmrKillReTx(sequence, address, 1, &record);
    if (record) ptPktTxRBufRemoveNodeByUITxRBuf(record);
    return rc;
}

extern "C" int ptTmrPrioReTx(uint16_t sequence, uint32_t address) {
    if (!g_blTmrInited.load()) return -1;
    lock();
    int rc = ptTmrPutNodeFrontByMsgSeqNo(sequence, address);
    unlock();
    return rc;
}

extern "C" int ptTmrPrioReTxDrct(uint16_t sequence, uint32_t address) { return ptTmrPrioReTx(sequence, address); }

extern "C" void ptTmrAppTimerProcess(void) {
    if (!g_blTmrInited.load()) return;
    lock();
    struct timeval now = now_tv();
    while (g_pstrTmrRegHead && tv_le(g_pstrTmrRegHead->tExpTime, now)) {
        PtTmrNode *self = g_pstrTmrRegHead;
        PtTmrNode copy = *self;
        ptTmrProcessTmrEvt(&copy);
        delete_processed(self, copy.uiRegTmrID);
    }
    unlock();
}

extern "C" void ptTmrDetachRecord(const void *pointer) {
    if (!pointer || !g_blTmrInited.load()) return;
    lock();
    for (PtTmrNode *cur = g_pstrTmrRegHead; cur; cur = cur->pstrNext)
        if (cur->pUserData == pointer) cur->pUserData = reinterpret_cast<void *>(~static_cast<uintptr_t>(0));
    unlock();
}

extern "C" void ptTmrSetMSleepHook(PtTmrMSleepFn hook) { g_pfnTmrMSleepHook.store(hook); }

extern "C" void ptTmrMSleep(uint32_t milliseconds) {
    if (PtTmrMSleepFn hook = g_pfnTmrMSleepHook.load()) {
        hook(milliseconds);
        return;
    }
    struct timespec req, rem;
    req.tv_sec = milliseconds / 1000;
    req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
