// One-second timer service of the library.  Armed timers sit in
// pstTimerLinklist_g, sorted by expiry (seconds of the monotonic clock
// since the service started), guarded by pstTimerMutex_g.
//
// Invariants, all under pstTimerMutex_g:
//  - an armed timer has exactly one list node: starting an armed timer
//    moves its node instead of adding a second one;
//  - every start, stop and delete bumps the timer's generation; a due timer
//    taken off the list fires only if its generation is still the one it
//    had when taken off, so an answer that stops or re-arms the timer in
//    that window wins over the time-out;
//  - the callback and its data are copied under the lock; the callback runs
//    without it, so it may take channel locks and use these functions;
//  - deleting a timer whose callback is running never waits: the timer is
//    marked dead and the thread frees it when the callback returns, then
//    runs the owner's release of UT_DeleteTimerThen.
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "VAPI/common/vapi/ut.h"
#include "services/threadname.h"

SLinkList *pstTimerLinklist_g = nullptr;
SMutex *pstTimerMutex_g = nullptr;
SThread *pstThread_g = nullptr;
uint32_t ulBaseTime_g = 0;

namespace {

void (*g_race_hook)(STimer *) = nullptr;
std::atomic<int> g_manual{0};

void warn(const char *text) {
    if (UT_LogOn(UT_MOD_UT, UT_SEV_WARNING)) UT_VxLog(UT_MOD_UT, UT_SEV_WARNING, "%s", text);
}

SLinkNode *new_node(void *entry, uint32_t key) {
    SLinkNode *n = static_cast<SLinkNode *>(UT_calloc(1, sizeof(SLinkNode)));
    if (!n) {
        UT_ErrorLog(UT_MOD_UT, "Not enough memory");
        return nullptr;
    }
    n->entry = entry;
    n->key = key;
    return n;
}

int add_sorted(SLinkList *list, void *entry, uint32_t key, int fail) {
    if (!list) return fail;
    SLinkNode *n = new_node(entry, key);
    if (!n) return fail;
    if (!list->head || list->head->key >= key) {
        n->next = list->head;
        list->head = n;
        if (!list->tail) list->tail = n;
    } else if (key >= list->tail->key) {
        list->tail->next = n;
        list->tail = n;
    } else {
        SLinkNode *p = list->head;
        while (p->next && p->next->key <= key) p = p->next;
        n->next = p->next;
        p->next = n;
    }
    list->count++;
    return 0;
}

}  // namespace

extern "C" void UT_TimerSetRaceHook(void (*hook)(STimer *timer)) { g_race_hook = hook; }

extern "C" void UT_TimerSetManual(int manual) { g_manual.store(manual ? 1 : 0); }

extern "C" uint32_t UT_TimerNow(void) {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

// ---- timer list ----

extern "C" SLinkList *UT_create_linklist(void) { return static_cast<SLinkList *>(UT_calloc(1, sizeof(SLinkList))); }

extern "C" int UT_add_node_beg(SLinkList *list, void *entry, uint32_t key) {
    if (!list) return 255;
    SLinkNode *n = new_node(entry, key);
    if (!n) return 255;
    n->next = list->head;
    list->head = n;
    if (!list->tail) list->tail = n;
    list->count++;
    return 0;
}

extern "C" int UT_add_node_end(SLinkList *list, void *entry, uint32_t key) {
    if (!list) return 255;
    SLinkNode *n = new_node(entry, key);
    if (!n) return 255;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    list->count++;
    return 0;
}

extern "C" int UT_add_node_sorted_timer(SLinkList *list, void *entry, uint32_t key) {
    return add_sorted(list, entry, key, -1);
}

extern "C" int UT_add_node_sorted(SLinkList *list, void *entry, uint32_t key) {
    return add_sorted(list, entry, key, 255);
}

extern "C" void *UT_delete_node(SLinkList *list, void *entry) {
    if (!list) return nullptr;
    if (!list->head) {
        warn("UT_delete_node: Link LIST EMPTY!!!\n");
        return nullptr;
    }
    SLinkNode *prev = nullptr;
    for (SLinkNode *n = list->head; n; prev = n, n = n->next) {
        if (n->entry != entry) continue;
        if (prev)
            prev->next = n->next;
        else
            list->head = n->next;
        if (list->tail == n) list->tail = prev;
        list->count--;
        free(n);
        return entry;
    }
    return nullptr;
}

extern "C" void *UT_delete_node_beg(SLinkList *list) {
    if (!list) return nullptr;
    SLinkNode *n = list->head;
    if (!n) {
        warn("UT_delete_node_beg:Link LIST EMPTY!!!");
        return nullptr;
    }
    list->head = n->next;
    if (!list->head) list->tail = nullptr;
    list->count--;
    void *entry = n->entry;
    free(n);
    return entry;
}

extern "C" int UT_modulo_compare(uint32_t a, uint32_t b) {
    if (a < b) return 0;
    if (a > 0xFFFFFF9Bu && b < 100) return 0;  // the seconds counter wrapped
    return 2;
}

extern "C" int UT_compare_first_entry(SLinkList *list, uint32_t time) {
    if (!list || !list->head) return 255;
    if (list->head->key == time) return 1;
    return UT_modulo_compare(list->head->key, time);
}

extern "C" SLinkNode *UT_get_node_beg(SLinkList *list) {
    if (!list) {
        UT_ErrorLog(UT_MOD_UT, "Linklist not initialise");
        return nullptr;
    }
    return list->head;
}

extern "C" uint32_t UT_get_first_entry_ID(SLinkList *list) {
    if (!list || !list->head) {
        UT_ErrorLog(UT_MOD_UT, "Linklist not initialise");
        return 0xFFFFFFFFu;
    }
    return list->head->key;
}

extern "C" void UT_display_lnl(SLinkList *list) {
    if (!list) return;
    for (SLinkNode *n = list->head; n; n = n->next) printf("%u \n", n->key);
}

// ---- timer service ----

extern "C" int UT_TimerOpen(void) {
    if (pstTimerLinklist_g && pstTimerMutex_g) return 0;
    pstTimerLinklist_g = UT_create_linklist();
    if (!pstTimerLinklist_g) {
        UT_ErrorLog(UT_MOD_UT, "Unable to initialize linklist for timer");
        return -1;
    }
    pstTimerMutex_g = UT_MutexInit();
    if (!pstTimerMutex_g) {
        free(pstTimerLinklist_g);
        pstTimerLinklist_g = nullptr;
        return -1;
    }
    ulBaseTime_g = UT_TimerNow();
    return 0;
}

extern "C" int UT_TimerInit(void) {
    if (UT_TimerOpen() != 0) return -1;
    if (g_manual.load()) return 0;
    if (!pstThread_g) pstThread_g = UT_ThreadCreate(UT_TimerThread, nullptr);
    return pstThread_g ? 0 : -1;
}

extern "C" STimer *UT_CreateTimer(void) {
    STimer *t = static_cast<STimer *>(UT_calloc(1, sizeof(STimer)));
    if (!t) UT_ErrorLog(UT_MOD_UT, "Timer_create:No Memory Avilable");
    return t;
}

extern "C" void UT_StartTimer(STimer *timer, uint32_t seconds, void (*callback)(void *), void *data) {
    if (!timer) return;
    if (!data) {
        UT_ErrorLog(UT_MOD_UT, "Timer Data passed is NULL");
        return;
    }
    if (UT_MutexLock(pstTimerMutex_g) != 0) return;
    if (timer->armed) {
        UT_delete_node(pstTimerLinklist_g, timer);
        timer->armed = 0;
    }
    timer->generation++;
    timer->expiry = seconds + UT_TimerNow() - ulBaseTime_g;
    timer->callback = callback;
    timer->data = data;
    if (UT_add_node_sorted_timer(pstTimerLinklist_g, timer, timer->expiry) == 0)
        timer->armed = 1;
    else
        UT_ErrorLog(UT_MOD_UT, "UT_StartTimer: Error While starting Timer\n");
    UT_MutexUnLock(pstTimerMutex_g);
}

extern "C" void UT_StopTimer(STimer *timer) {
    if (UT_LogOn(UT_MOD_UT, UT_SEV_DEBUG)) UT_VxLog(UT_MOD_UT, UT_SEV_DEBUG, "UT_StopTimer: ENTRY\n");
    if (!timer) return;
    if (UT_MutexLock(pstTimerMutex_g) != 0) return;
    UT_delete_node(pstTimerLinklist_g, timer);
    timer->armed = 0;
    timer->generation++;
    UT_MutexUnLock(pstTimerMutex_g);
    if (UT_LogOn(UT_MOD_UT, UT_SEV_DEBUG)) UT_VxLog(UT_MOD_UT, UT_SEV_DEBUG, "UT_StopTimer: EXIT\n");
}

extern "C" void UT_DeleteTimerThen(STimer *timer, void (*release)(void *arg), void *arg) {
    if (!timer) {
        if (release) release(arg);
        return;
    }
    if (pstTimerMutex_g) {
        if (UT_MutexLock(pstTimerMutex_g) != 0) return;
        if (timer->armed) UT_delete_node(pstTimerLinklist_g, timer);
        timer->armed = 0;
        timer->generation++;
        bool running = timer->running;
        if (running) {
            timer->dead = 1;
            timer->release = release;
            timer->release_arg = arg;
        }
        UT_MutexUnLock(pstTimerMutex_g);
        if (running) return;  // the timer thread finishes it when the callback returns
    }
    free(timer);
    if (release) release(arg);
}

extern "C" void UT_DeleteTimer(STimer *timer) { UT_DeleteTimerThen(timer, nullptr, nullptr); }

extern "C" int UT_TimerTick(void) {
    int fired = 0;
    if (!pstTimerMutex_g || !pstTimerLinklist_g) return 0;
    for (;;) {
        if (UT_MutexLock(pstTimerMutex_g) != 0) break;
        int due = UT_compare_first_entry(pstTimerLinklist_g, UT_TimerNow() - ulBaseTime_g);
        if (due != 0 && due != 1) {
            UT_MutexUnLock(pstTimerMutex_g);
            break;
        }
        STimer *t = static_cast<STimer *>(UT_delete_node_beg(pstTimerLinklist_g));
        t->armed = 0;
        t->running = 1;
        const uint32_t gen = t->generation;
        void (*callback)(void *) = t->callback;
        void *data = t->data;
        UT_MutexUnLock(pstTimerMutex_g);

        if (g_race_hook) g_race_hook(t);

        UT_MutexLock(pstTimerMutex_g);
        const bool fire = t->generation == gen && !t->dead && callback;
        UT_MutexUnLock(pstTimerMutex_g);
        if (fire) {
            callback(data);
            ++fired;
        }
        UT_MutexLock(pstTimerMutex_g);
        t->running = 0;
        const bool dead = t->dead;
        void (*release)(void *) = t->release;
        void *release_arg = t->release_arg;
        UT_MutexUnLock(pstTimerMutex_g);
        if (dead) {
            free(t);
            if (release) release(release_arg);
        }
    }
    return fired;
}

// Cancellation is held off while a pass runs, so the thread never ends
// inside a callback (holding a channel lock) or inside the timer mutex.
extern "C" void *UT_TimerThread(void *arg) {
    (void)arg;
    setthreadname("UT_TimerThread");
    for (;;) {
        pthread_testcancel();
        int old = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        fflush(stdout);
        UT_TimerTick();
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
        struct timespec one_second = {1, 0};
        nanosleep(&one_second, nullptr);
    }
    return nullptr;
}

extern "C" void UT_TimerShutDown(void) {
    if (!pstTimerLinklist_g || !pstTimerMutex_g) return;
    // The thread goes first: it may be inside a callback whose timer we free.
    if (pstThread_g) {
        UT_ThreadCancel(pstThread_g);
        UT_ThreadJoin(pstThread_g);
        free(pstThread_g);
        pstThread_g = nullptr;
    }
    UT_MutexLock(pstTimerMutex_g);
    while (pstTimerLinklist_g->head) free(UT_delete_node_beg(pstTimerLinklist_g));
    UT_MutexUnLock(pstTimerMutex_g);
    UT_MutexDestroy(pstTimerMutex_g);
    free(pstTimerMutex_g);
    pstTimerMutex_g = nullptr;
    free(pstTimerLinklist_g);
    pstTimerLinklist_g = nullptr;
}
