#ifndef VAPI_UT_H
#define VAPI_UT_H
/* Utilities of the DSP control library: semaphores, mutexes, threads, the
 * one-second timer service, the leveled log, and the guarded containers
 * (AVL tree, intrusive list, sorted array).  Every container carries its
 * own SSem (count 1) held for the whole of each operation. */
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

/* ---- semaphores, mutexes, threads ---- */

/* The gateway core waits on the POSIX semaphore itself: it must come first. */
struct SSem {
    sem_t sem;
};

struct SMutex {
    pthread_mutex_t mutex;
};

struct SThread {
    pthread_t tid;
};

#define UT_WAIT_FOREVER 0xFFFFFFFEu

/* ---- log ---- */

enum {
    UT_MOD_API = 0,
    UT_MOD_VCORE = 1,
    UT_MOD_GTL = 2,
    UT_MOD_UT = 3,
    UT_MOD_RSVD = 4,
    UT_MOD_APP = 5,
    UT_MOD_COUNT = 6
};

enum {
    UT_SEV_DEBUG = 1,
    UT_SEV_INFO = 2,
    UT_SEV_DUMP = 3,
    UT_SEV_WARNING = 4,
    UT_SEV_ERROR = 5,
    UT_SEV_ALWAYS = 6
};

enum {
    VAPI_DBG_NONE = 0,
    VAPI_DBG_API = 1,
    VAPI_DBG_FIFO = 2,
    VAPI_DBG_VCORE = 3,
    VAPI_DBG_GTL = 4,
    VAPI_DBG_UT = 5,
    VAPI_DBG_ALL = 6,
    VAPI_DBG_APP = 7
};

/* Longest line UT_VxLog writes; a longer one is dropped whole. */
#define UT_LOG_LINE_MAX 150

/* ---- timer service ---- */

/* One armed timer is referenced by exactly one node of the timer list.
 * All fields are guarded by pstTimerMutex_g. */
struct STimer {
    uint32_t expiry;                  /* seconds since ulBaseTime_g */
    void (*callback)(void *);
    void *data;
    uint32_t generation;              /* bumped by every start, stop and delete */
    uint8_t armed;                    /* a list node refers to it */
    uint8_t running;                  /* its callback runs in the timer thread */
    uint8_t dead;                     /* deleted while running: the thread frees it */
    void (*release)(void *);          /* of UT_DeleteTimerThen, run once the timer is gone */
    void *release_arg;
};

struct SLinkNode {
    uint32_t key;
    void *entry;
    SLinkNode *next;
};

struct SLinkList {
    SLinkNode *head;
    SLinkNode *tail;
    uint32_t count;
};

/* ---- containers ---- */

struct SAVLNode {
    SAVLNode *left;
    SAVLNode *right;
    int8_t balance;                   /* height(right) - height(left) */
    int32_t key;
    void *data;
};

struct SAVLTree {
    SAVLNode *root;
    int (*compare)(const SAVLNode *, const SAVLNode *);
    SSem *sem;
};

/* The list's nodes are the caller's records; their first word links them. */
struct SListNode {
    SListNode *next;
};

struct SList {
    SListNode *head;
    SListNode *tail;
    SSem *sem;
};

#define UT_FREE_SLOT_KEY 0xFFFFFFFEu

struct SSortedElem {
    uint32_t key;
    void *data;
};

struct SSortedArray {
    SSortedElem *items;
    uint32_t capacity;
    uint32_t count;
    SSem *sem;
};

/* One severity byte per module; a line of level L of module m prints when
 * aucSeverity_g[m] <= L.  Read without a lock by every log site. */
extern "C" std::atomic<uint8_t> aucSeverity_g[UT_MOD_COUNT];
static_assert(sizeof(std::atomic<uint8_t>) == 1, "severity table is a byte table");
extern "C" SSem *pstDebugSem_g;
extern "C" FILE *fpLog;

extern "C" SLinkList *pstTimerLinklist_g;
extern "C" SMutex *pstTimerMutex_g;
extern "C" SThread *pstThread_g;
extern "C" uint32_t ulBaseTime_g;

inline bool UT_LogOn(int module, int level) {
    return module >= 0 && module < UT_MOD_COUNT && aucSeverity_g[module].load(std::memory_order_relaxed) <= level;
}

/* A line of `level` of `module`, formatted only when it prints. */
#define UT_LOG(module, level, ...)                                              \
    do {                                                                        \
        if (UT_LogOn(module, level)) UT_VxLog(module, level, __VA_ARGS__);     \
    } while (0)

extern "C" {

/* start and stop */
int UT_Init(void);
void UT_Close(void);
int UT_OSWInit(void);
void UT_OSWClose(void);

/* threads and memory */
SThread *UT_ThreadCreate(void *(*start)(void *), void *arg);
int UT_ThreadDetach(SThread *thread);
int UT_ThreadCancel(SThread *thread);
int UT_ThreadJoin(SThread *thread);
void UT_ThreadTestCancel(void);
int UT_GetTimeOfDay(struct timespec *time);
void *UT_calloc(size_t count, size_t size);
/* Seam for tests: while set, UT_calloc(count, size) fails (NULL) whenever
 * fail(count, size) answers non-zero; NULL removes it. */
void UT_SetAllocFailHook(int (*fail)(size_t count, size_t size));

/* semaphores */
SSem *UT_SemInit(uint32_t count);
int UT_SemWait(SSem *sem, uint32_t ms);
int UT_SemPost(SSem *sem);
void UT_SemDestroy(SSem *sem);

/* mutexes */
SMutex *UT_MutexInit(void);
int UT_MutexLock(SMutex *mutex);
int UT_MutexUnLock(SMutex *mutex);
int UT_MutexDestroy(SMutex *mutex);

/* timer service */
int UT_TimerInit(void);
/* The timer list, its mutex and the base time, without the thread: the
 * first half of UT_TimerInit, for callers that drive UT_TimerTick. */
int UT_TimerOpen(void);
STimer *UT_CreateTimer(void);
void UT_StartTimer(STimer *timer, uint32_t seconds, void (*callback)(void *), void *data);
void UT_StopTimer(STimer *timer);
void UT_DeleteTimer(STimer *timer);
/* UT_DeleteTimer, then release(arg): at once, or once a running callback
 * of the timer has returned (in the timer thread).  The owner frees what
 * the callback may still touch in release. */
void UT_DeleteTimerThen(STimer *timer, void (*release)(void *arg), void *arg);
void *UT_TimerThread(void *arg);
/* One pass of the timer thread: fires every due timer; returns how many. */
int UT_TimerTick(void);
void UT_TimerShutDown(void);
/* Seconds of the monotonic clock the expiries count in. */
uint32_t UT_TimerNow(void);
/* Seam for tests: with 1, UT_Init opens the timer service without its
 * thread (the test runs UT_TimerTick); 0, the default, starts it. */
void UT_TimerSetManual(int manual);
/* Seam for tests: runs between a due timer's removal from the list and the
 * decision to fire it, where another thread's stop or re-arm may land. */
void UT_TimerSetRaceHook(void (*hook)(STimer *timer));

/* timer list (callers hold pstTimerMutex_g) */
SLinkList *UT_create_linklist(void);
int UT_add_node_beg(SLinkList *list, void *entry, uint32_t key);
int UT_add_node_end(SLinkList *list, void *entry, uint32_t key);
int UT_add_node_sorted_timer(SLinkList *list, void *entry, uint32_t key);
int UT_add_node_sorted(SLinkList *list, void *entry, uint32_t key);
void *UT_delete_node(SLinkList *list, void *entry);
void *UT_delete_node_beg(SLinkList *list);
int UT_compare_first_entry(SLinkList *list, uint32_t time);
int UT_modulo_compare(uint32_t a, uint32_t b);
SLinkNode *UT_get_node_beg(SLinkList *list);
uint32_t UT_get_first_entry_ID(SLinkList *list);
void UT_display_lnl(SLinkList *list);

/* log */
int UT_InitLog(void);
int UT_CloseLog(void);
void UT_VxLog(int module, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void UT_ErrorLog(int module, const char *format, ...) __attribute__((format(printf, 2, 3)));
void UT_SetDebugLevel(uint8_t preset, uint8_t level);

/* AVL tree */
SAVLTree *UT_CreateAVLTree(void);
int UT_AddToAVLTree(SAVLTree *tree, int32_t key, void *data);
void UT_RemFromAVLTree(SAVLTree *tree, int32_t key);
void *UT_SearchInAVLTree(SAVLTree *tree, int32_t key);
/* The search with `with` run on the found data under the tree's lock: what
 * must happen before a concurrent removal can (taking a hold). */
void *UT_SearchInAVLTreeThen(SAVLTree *tree, int32_t key, void (*with)(void *data));
void UT_DeleteAVLTree(SAVLTree *tree);
int AVL_Cmpint(const SAVLNode *a, const SAVLNode *b);
SAVLNode *AVL_Search(SAVLTree *tree, const SAVLNode *probe);
/* Inserts into the subtree at *slot; returns 1 when its height grew. */
int AVL_Insert(SAVLTree *tree, SAVLNode **slot, SAVLNode *node);
/* Removes node (by identity) from the subtree at *slot; returns 1 when
 * the node was found, and sets *shrunk when the subtree's height fell. */
int AVL_Remove(SAVLTree *tree, SAVLNode **slot, SAVLNode *node, int *shrunk);
/* Takes the node at *slot out of the tree; returns 1 when the height fell. */
int AVL_RemoveRoot(SAVLTree *tree, SAVLNode **slot);
void AVL_SwingLeft(SAVLNode **slot);
void AVL_SwingRight(SAVLNode **slot);
void AVL_Balance(SAVLNode *root);

/* list */
SList *UT_CreateList(void);
void UT_AddToTail(SList *list, void *node);
void UT_AddToFront(SList *list, void *node);
void UT_RemoveNode(SList *list, void *node);
void *UT_GetFrontNode(SList *list);
int UT_IsListEmpty(SList *list);
void UT_DelLinkedList(SList *list);

/* sorted array */
SSortedArray *UT_CreateSortedArray(uint32_t capacity);
int UT_AddElement(SSortedArray *array, const SSortedElem *element);
int UT_RemElement(SSortedArray *array, const SSortedElem *element);
SSortedElem *UT_SearchElement(uint32_t key, SSortedArray *array);
void UT_DeleteSortedArray(SSortedArray *array);
void UT_SortArray(SSortedArray *array);

/* The hardware address of a host interface, asked with SIOCGIFHWADDR on
 * a raw packet socket: 0; 1 when no socket opens, 2 when the request
 * fails (errno set either way). */
int UT_GetIfHwAddr(const char *name, uint8_t *mac);

/* byte order */
int UT_IsLittleEndian(void);
void UT_BtoLl(uint32_t *word);

}  // extern "C"

#endif
