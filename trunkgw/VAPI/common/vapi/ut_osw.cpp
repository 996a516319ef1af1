// Operating-system layer of the library's utilities: threads, semaphores,
// mutexes, the host interface query and the leveled log.  Log lines go to
// standard output (nothing opens fpLog here); each call formats into its
// own bounded buffer, so lines of different threads never mix within a
// line.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "VAPI/common/vapi/ut.h"

// Each entry is atomic, so one module's level can be read or changed without pstDebugSem_g.
std::atomic<uint8_t> aucSeverity_g[UT_MOD_COUNT] = {6, 6, 6, 6, 6, 6};
SSem *pstDebugSem_g = nullptr;
FILE *fpLog = nullptr;

extern "C" int UT_OSWInit(void) {
    (void)UT_TimerInit();
    (void)UT_InitLog();
    return 0;
}

extern "C" void UT_OSWClose(void) {
    // The timer thread is stopped and joined first, so no timer callback logs from it while
    // UT_CloseLog tears the log down.
    UT_TimerShutDown();
    (void)UT_CloseLog();
}

extern "C" int UT_Init(void) { return UT_OSWInit(); }

extern "C" void UT_Close(void) { UT_OSWClose(); }

// ---- threads and memory ----

extern "C" SThread *UT_ThreadCreate(void *(*start)(void *), void *arg) {
    SThread *t = static_cast<SThread *>(UT_calloc(1, sizeof(SThread)));
    if (!t) return nullptr;
    // pthread_create returns its error code instead of setting errno. On success the caller owns
    // the SThread: detach and join do not free it.
    int rc = pthread_create(&t->tid, nullptr, start, arg);
    printf("UT_ThreadCreate %d\n", rc);
    if (rc != 0) {
        free(t);
        return nullptr;
    }
    return t;
}

extern "C" int UT_ThreadDetach(SThread *thread) { return thread ? pthread_detach(thread->tid) : -1; }

extern "C" int UT_ThreadCancel(SThread *thread) { return thread ? pthread_cancel(thread->tid) : -1; }

extern "C" int UT_ThreadJoin(SThread *thread) { return thread ? pthread_join(thread->tid, nullptr) : -1; }

extern "C" void UT_ThreadTestCancel(void) { pthread_testcancel(); }

extern "C" int UT_GetTimeOfDay(struct timespec *time) {
    struct timeval tv{};
    int rc = gettimeofday(&tv, nullptr);
    if (time) {
        time->tv_sec = tv.tv_sec;
        time->tv_nsec = tv.tv_usec * 1000;
    }
    return rc;
}

namespace {
std::atomic<int (*)(size_t, size_t)> g_alloc_fail{nullptr};
}  // namespace

extern "C" void UT_SetAllocFailHook(int (*fail)(size_t count, size_t size)) { g_alloc_fail.store(fail); }

extern "C" void *UT_calloc(size_t count, size_t size) {
    // Loaded once, so a hook cleared by another thread between test and call cannot become a null
    // call. A nonzero answer makes the allocation fail.
    int (*fail)(size_t, size_t) = g_alloc_fail.load();
    if (fail && fail(count, size)) return nullptr;
    return calloc(count, size);
}

// Returns 1 when the socket cannot be opened and 2 when the query fails, with errno kept for the
// caller. mac must have room for 6 bytes.
extern "C" int UT_GetIfHwAddr(const char *name, uint8_t *mac) {
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s < 0) return 1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // Copies at most IFNAMSIZ - 1 characters; the cleared struct supplies the terminating zero.
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    int rc = ioctl(s, SIOCGIFHWADDR, &ifr);
    // close may change errno, so the value left by ioctl is saved and put back.
    int err = errno;
    close(s);
    errno = err;
    if (rc != 0) return 2;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

// ---- semaphores ----

extern "C" SSem *UT_SemInit(uint32_t count) {
    SSem *s = static_cast<SSem *>(UT_calloc(1, sizeof(SSem)));
    if (!s) return nullptr;
    // The 0 shares the semaphore between threads of this process only.
    if (sem_init(&s->sem, 0, count) != 0) {
        free(s);
        return nullptr;
    }
    return s;
}

// A limited wait counts on the monotonic clock: the gateway core sets the
// wall clock while the library runs.
extern "C" int UT_SemWait(SSem *sem, uint32_t ms) {
    if (!sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_SemWait:SSem pointer is NULL\n");
        return -1;
    }
    int rc;
    if (ms == UT_WAIT_FOREVER) {
        // A signal handler can interrupt the wait; that is not a post, so wait again.
        while ((rc = sem_wait(&sem->sem)) != 0 && errno == EINTR) {
        }
        return rc;
    }
    struct timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // An absolute deadline, so retries after a signal do not lengthen the wait. For 2750 ms from
    // 400000000 ns, 2 s and 750000000 ns are added; 1150000000 ns then carries to 1 s and
    // 150000000 ns.
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while ((rc = sem_clockwait(&sem->sem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && UT_LogOn(UT_MOD_UT, UT_SEV_INFO)) UT_VxLog(UT_MOD_UT, UT_SEV_INFO, "sem_timedwait:errno = %d\n", errno);
    return rc;
}

extern "C" int UT_SemPost(SSem *sem) {
    if (!sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_SemPost:SSem pointer is NULL\n");
        return -1;
    }
    return sem_post(&sem->sem);
}

// Also frees the struct, so no thread may still wait on it or post it.
extern "C" void UT_SemDestroy(SSem *sem) {
    if (!sem) return;
    sem_destroy(&sem->sem);
    free(sem);
}

// ---- mutexes ----

extern "C" SMutex *UT_MutexInit(void) {
    SMutex *m = static_cast<SMutex *>(UT_calloc(1, sizeof(SMutex)));
    if (!m) return nullptr;
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
        free(m);
        return nullptr;
    }
    return m;
}

extern "C" int UT_MutexLock(SMutex *mutex) {
    if (!mutex) return -1;
    int rc = pthread_mutex_lock(&mutex->mutex);
    if (rc != 0) UT_ErrorLog(UT_MOD_UT, "ERROR while locking Mutex\n");
    return rc;
}

extern "C" int UT_MutexUnLock(SMutex *mutex) { return mutex ? pthread_mutex_unlock(&mutex->mutex) : -1; }

// Unlike UT_SemDestroy this leaves the struct allocated; UT_TimerShutDown frees it itself.
extern "C" int UT_MutexDestroy(SMutex *mutex) { return mutex ? pthread_mutex_destroy(&mutex->mutex) : 0; }

// ---- log ----

extern "C" int UT_InitLog(void) {
    // A repeated call keeps the existing semaphore, which another thread may be holding.
    if (!pstDebugSem_g) pstDebugSem_g = UT_SemInit(1);
    return 0;
}

extern "C" int UT_CloseLog(void) {
    int rc = 0;
    if (fpLog) {
        if (fclose(fpLog) != 0) {
            if (UT_LogOn(UT_MOD_UT, UT_SEV_INFO)) UT_VxLog(UT_MOD_UT, UT_SEV_INFO, "Log file couldn't be closed");
            rc = -1;
        }
        fpLog = nullptr;
    }
    UT_SemDestroy(pstDebugSem_g);
    // Null lets UT_InitLog create a new semaphore and makes UT_SetDebugLevel run without one.
    pstDebugSem_g = nullptr;
    return rc;
}

namespace {

__attribute__((format(printf, 1, 0))) void write_line(const char *format, va_list ap) {
    char line[UT_LOG_LINE_MAX + 2];
    int n = vsnprintf(line, sizeof line, format, ap);
    // vsnprintf returns the full length the text would need, so a cut line is detected here.
    if (n < 0 || n > UT_LOG_LINE_MAX) return;  // too long: dropped whole
    if (fpLog) {
        fputs(line, fpLog);
        fflush(fpLog);
    } else {
        // Not flushed here; UT_TimerThread flushes standard output before each pass.
        fputs(line, stdout);
    }
}

}  // namespace

// Does not filter by level: callers here test UT_LogOn first, which also spares the formatting.
extern "C" void UT_VxLog(int module, int level, const char *format, ...) {
    (void)module;
    (void)level;
    va_list ap;
    va_start(ap, format);
    write_line(format, ap);
    va_end(ap);
}

// No level test, so errors are written whatever aucSeverity_g holds.
extern "C" void UT_ErrorLog(int module, const char *format, ...) {
    (void)module;
    va_list ap;
    va_start(ap, format);
    write_line(format, ap);
    va_end(ap);
}

extern "C" void UT_SetDebugLevel(uint8_t preset, uint8_t level) {
    // Rows of presets 0-6: indexes 0-3; index 4 takes the level, 5 stays.
    static const uint8_t kPresets[7][4] = {
        {6, 6, 6, 6}, {1, 6, 6, 6}, {1, 3, 6, 6}, {1, 1, 6, 6},
        {1, 1, 1, 6}, {1, 6, 6, 1}, {1, 1, 1, 1},
    };
    if (preset > VAPI_DBG_APP) return;
    // The local copy makes wait and post use the same semaphore; before UT_InitLog it is null and
    // no lock is taken.
    SSem *sem = pstDebugSem_g;
    if (sem) UT_SemWait(sem, UT_WAIT_FOREVER);
    if (preset < VAPI_DBG_APP) {
        // Preset 2 with level 3 gives 1, 3, 6, 6 and sets UT_MOD_RSVD to 3.
        for (int i = 0; i < 4; ++i) aucSeverity_g[i] = kPresets[preset][i];
        aucSeverity_g[UT_MOD_RSVD] = level;
    } else if (level == UT_SEV_ALWAYS) {
        // For VAPI_DBG_APP only these two levels count; another level changes nothing.
        aucSeverity_g[UT_MOD_APP] = UT_SEV_ALWAYS;
        puts(" [FALSE]");
    } else if (level == UT_SEV_DEBUG) {
        aucSeverity_g[UT_MOD_APP] = UT_SEV_DEBUG;
        puts(" [TRUE]");
    }
    if (sem) UT_SemPost(sem);
}
