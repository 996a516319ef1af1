// Board root, platform log and clocks of the user-space boundary.
#include "pal/pal.h"
#include "pal_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

extern "C" int __real_clock_gettime(clockid_t, struct timespec *);
extern "C" char *__real_realpath(const char *, char *);
extern "C" int __real_mkdir(const char *, mode_t);

namespace {
std::mutex g_root_lock;  // guards g_root
std::string g_root;

std::mutex g_log_lock;  // guards g_log
std::vector<std::string> g_log;
constexpr size_t kLogMax = 4096;  // a long board run keeps the latest lines

std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtual_ns{0};
std::atomic<int64_t> g_rt_offset_ns{0};

std::string g_root_canon;  // guarded by g_root_lock

void root_default_locked() {
    if (g_root.empty()) {
        char buf[PATH_MAX];
        g_root = getcwd(buf, sizeof buf) ? buf : ".";
    }
    if (g_root_canon.empty()) {
        char buf[PATH_MAX];
        g_root_canon = __real_realpath(g_root.c_str(), buf) ? buf : g_root;
        while (g_root_canon.size() > 1 && g_root_canon.back() == '/') g_root_canon.pop_back();
        // the board always has its /tmp (mkstemp("/tmp/...") of any library)
        if (g_root_canon != "/") __real_mkdir((g_root_canon + "/tmp").c_str(), 01777);
    }
}
}  // namespace

extern "C" void pal_set_board_root(const char *dir) {
    std::lock_guard<std::mutex> lk(g_root_lock);
    g_root = dir ? dir : "";
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    g_root_canon.clear();
}

extern "C" const char *pal_board_root(void) {
    std::lock_guard<std::mutex> lk(g_root_lock);
    root_default_locked();
    return g_root.c_str();
}

std::string pal::root_canonical() {
    std::lock_guard<std::mutex> lk(g_root_lock);
    root_default_locked();
    return g_root_canon;
}

std::string pal::root_given() {
    std::lock_guard<std::mutex> lk(g_root_lock);
    root_default_locked();
    return g_root;
}

extern "C" void pal_log(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // also on the board image's standard error, where the operator sees it
    char line[540];
    int n = snprintf(line, sizeof line, "pal: %s\n", buf);
    if (n > 0) __real_write(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    std::lock_guard<std::mutex> lk(g_log_lock);
    if (g_log.size() >= kLogMax) g_log.erase(g_log.begin(), g_log.begin() + kLogMax / 2);
    g_log.emplace_back(buf);
}

extern "C" size_t pal_log_count(void) {
    std::lock_guard<std::mutex> lk(g_log_lock);
    return g_log.size();
}

extern "C" const char *pal_log_line(size_t i) {
    std::lock_guard<std::mutex> lk(g_log_lock);
    return i < g_log.size() ? g_log[i].c_str() : nullptr;
}

extern "C" void pal_log_clear(void) {
    std::lock_guard<std::mutex> lk(g_log_lock);
    g_log.clear();
}

// ---- clocks ----

extern "C" void pal_clock_set_virtual(int on, uint64_t start_ns) {
    g_virtual_ns.store(start_ns);
    g_virtual.store(on != 0);
}

extern "C" void pal_clock_advance(uint64_t ns) { g_virtual_ns.fetch_add(ns); }

extern "C" uint64_t pal_clock_monotonic_ns(void) {
    if (g_virtual.load()) return g_virtual_ns.load();
    struct timespec ts;
    __real_clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool pal::clock_virtual() { return g_virtual.load(); }

extern "C" int64_t pal_clock_realtime_offset_ns(void) { return g_rt_offset_ns.load(); }

static int64_t host_realtime_ns() {
    struct timespec ts;
    __real_clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

extern "C" int __wrap_clock_gettime(clockid_t id, struct timespec *ts) {
    if (!ts) { errno = EFAULT; return -1; }
    uint64_t ns;
    switch (id) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
        ns = pal_clock_monotonic_ns();
        break;
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
        ns = static_cast<uint64_t>(host_realtime_ns() + g_rt_offset_ns.load());
        break;
    default:
        return __real_clock_gettime(id, ts);
    }
    ts->tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts->tv_nsec = static_cast<long>(ns % 1000000000ull);
    return 0;
}

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *) {
    if (!tv) return 0;
    int64_t ns = host_realtime_ns() + g_rt_offset_ns.load();
    tv->tv_sec = static_cast<time_t>(ns / 1000000000ll);
    tv->tv_usec = static_cast<suseconds_t>((ns % 1000000000ll) / 1000);
    return 0;
}

extern "C" time_t __wrap_time(time_t *t) {
    time_t now = static_cast<time_t>((host_realtime_ns() + g_rt_offset_ns.load()) / 1000000000ll);
    if (t) *t = now;
    return now;
}

static int set_realtime(int64_t ns) {
    g_rt_offset_ns.store(ns - host_realtime_ns());
    return 0;
}

extern "C" int __wrap_settimeofday(const struct timeval *tv, const void *) {
    if (!tv) return 0;
    return set_realtime(static_cast<int64_t>(tv->tv_sec) * 1000000000ll + tv->tv_usec * 1000ll);
}

extern "C" int __wrap_clock_settime(clockid_t id, const struct timespec *ts) {
    if (id != CLOCK_REALTIME) { errno = EINVAL; return -1; }
    if (!ts) { errno = EFAULT; return -1; }
    return set_realtime(static_cast<int64_t>(ts->tv_sec) * 1000000000ll + ts->tv_nsec);
}

extern "C" int __wrap_stime(const time_t *t) {
    if (!t) { errno = EFAULT; return -1; }
    return set_realtime(static_cast<int64_t>(*t) * 1000000000ll);
}
