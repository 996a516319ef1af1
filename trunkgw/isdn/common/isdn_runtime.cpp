// Start-up of the ISDN stack, its LAPD and layer-3 threads, the trace tick
// and small helpers.
//
// Each thread is a loop around a one-pass function (lapd_main_pass,
// layer3_main_pass, time10m_main_pass) that starts with the download
// check; tests call the passes directly on a virtual clock.  The trace
// tick's SIGUSR2 may land in any thread: sleeps resume with the time left,
// so it never shortens a loop period.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_internal.h"
#include "isdn/common/isdn_sys.h"
#include "web/web_globals.h"

pthread_t tLayer2Thread, tLayer3Thread, tTimerThread;
std::atomic<uint32_t> Sys_ticks{0};
std::atomic<uint8_t> G_line_interface{1};
std::atomic<uint8_t> g_crc4_check{1};

const uint8_t CMDEVT_TO_MSGTYPE_TBL[29][2] = {
    {160, 1},   {161, 2},   {162, 7},   {163, 15},  {164, 3},   {165, 5},   {166, 13},
    {167, 38},  {168, 46},  {169, 34},  {170, 37},  {171, 45},  {172, 33},  {173, 32},
    {174, 69},  {175, 77},  {176, 90},  {177, 70},  {178, 78},  {181, 98},  {190, 105},
    {191, 114}, {182, 123}, {183, 110}, {184, 125}, {185, 117}, {192, 15},  {193, 7},
    {0, 0},
};

namespace {

constexpr long kLayerPeriodNs = 5'000'000;

std::atomic<bool> g_run{true};
std::mutex g_threads_lock;  // guards g_threads_started
bool g_threads_started = false;

std::mutex g_timer1_lock;  // guards g_timer1, g_timer1_made
timer_t g_timer1;
bool g_timer1_made = false;

void debug_line(const char *func, int line, long status) {
    printf("[DEBUG] File:%s,Func:%s(),Line:%d Status:%ld, %ld\n", "common", func, line, status,
           static_cast<long>(errno));
    fflush(stdout);
}

}  // namespace

namespace isdn {

void sleep_ns(long ns) {
    timespec req{0, ns};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

bool threads_run() { return g_run.load(std::memory_order_acquire); }

void stop_threads() {
    std::lock_guard<std::mutex> lk(g_threads_lock);
    if (!g_threads_started) return;
    g_run.store(false, std::memory_order_release);
    pthread_join(tLayer2Thread, nullptr);
    pthread_join(tLayer3Thread, nullptr);
    pthread_join(tTimerThread, nullptr);
    g_threads_started = false;
    g_run.store(true, std::memory_order_release);
}

bool timer1_created(timer_t *id) {
    std::lock_guard<std::mutex> lk(g_timer1_lock);
    if (g_timer1_made && id) *id = g_timer1;
    return g_timer1_made;
}

void stop_timer1() {
    std::lock_guard<std::mutex> lk(g_timer1_lock);
    if (!g_timer1_made) return;
    timer_delete(g_timer1);
    g_timer1_made = false;
}

}  // namespace isdn

extern "C" int intLock(void) { return 0; }
extern "C" int intUnlock(int) { return 0; }

extern "C" int COM_IS_T_Interface(void) { return G_line_interface.load() & 0x01; }

extern "C" uint8_t COM_FindMsgTypeToEvt(uint8_t msg_type) {
    for (const auto &pair : CMDEVT_TO_MSGTYPE_TBL) {
        if (pair[0] == 0) break;
        if (pair[1] == msg_type) return pair[0];
    }
    return 0;
}

extern "C" const char *COM_L1PrimitiveLabel(uint8_t code) {
    static const char *const kLabel[] = {nullptr,   "PH-AI",   "PH-DI",   "MPH-EI0", "MPH-EI1",
                                         "MPH-EI2", "MPH-EI3", "MPH-EI4", "MPH-AI"};
    return code < sizeof kLabel / sizeof kLabel[0] ? kLabel[code] : nullptr;
}

extern "C" const char *COM_L2ToL3Label(uint8_t code) {
    switch (code) {
    case PH_AI: return "PH-AI";
    case PH_DI: return "PH-DI";
    case DL_EST_IND: case DL_EST_IND + 1: return "DL_EST_IND";
    case DL_EST_CONF: case DL_EST_CONF + 1: return "DL_EST_CONF";
    case DL_REL_IND: case DL_REL_IND + 1: return "DL_REL_IND";
    case DL_REL_CONF: case DL_REL_CONF + 1: return "DL_REL_CONF";
    case DL_DATA_IND: case DL_DATA_IND + 1: return "DL-DATA-IND";
    case DL_UDATA_IND: case DL_UDATA_IND + 1: return "dl-udata-ind";
    default: return nullptr;
    }
}

extern "C" const char *COM_L3ToL2Label(uint8_t code) {
    switch (code) {
    case DL_EST_REQ: return "dl-est-req";
    case DL_REL_REQ: case DL_REL_REQ + 1: return "dl-rel-req";
    case DL_DATA_REQ: return "dl-data-req";
    case DL_UDATA_REQ: case DL_UDATA_REQ + 1: return "dl-udata-req";
    default: return nullptr;
    }
}

extern "C" void ConvertBufToHex(char *text, const uint8_t *bytes, int count) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!text) return;
    int i = 0;
    for (; bytes && i < count; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    text[2 * i] = '\0';
}

extern "C" void Timer_1_HISR(int) { Sys_ticks.fetch_add(1, std::memory_order_relaxed); }

extern "C" void Timer_1_HISR_install(void) {
    std::lock_guard<std::mutex> lk(g_timer1_lock);
    if (g_timer1_made) return;  // one tick for the life of the program

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = Timer_1_HISR;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);

    // The count only stamps traces, but a jump of the wall clock must not
    // change its rate: the timer runs on the monotonic clock.
    struct sigevent sev;
    memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGUSR2;
    timer_t id;
    int rc = timer_create(CLOCK_MONOTONIC, &sev, &id);
    if (rc != 0) {
        debug_line("Timer_1_HISR_install", __LINE__, rc);
        return;
    }
    struct itimerspec its;
    its.it_value.tv_sec = 2;
    its.it_value.tv_nsec = 0;
    its.it_interval.tv_sec = 0;
    its.it_interval.tv_nsec = 10'000'000;
    rc = timer_settime(id, 0, &its, nullptr);
    if (rc != 0) {
        debug_line("Timer_1_HISR_install", __LINE__, rc);
        timer_delete(id);
        return;
    }
    g_timer1 = id;
    g_timer1_made = true;
}

extern "C" void lapd_main_pass(void) {
    if (g_bDownloading.load()) return;
    if (g_isdn_hooks.lapd_pass) g_isdn_hooks.lapd_pass();
}

extern "C" void layer3_main_pass(void) {
    if (g_bDownloading.load()) return;
    if (g_isdn_hooks.layer3_pass) g_isdn_hooks.layer3_pass();
}

namespace {
// The body of lapd_main and layer3_main: name, start the layer, then one
// pass every 5 ms for the life of the program.
void run_layer(const char *name, void (*init)(void), void (*pass)(void)) {
    setthreadname(name);
    if (init) init();
    while (isdn::threads_run()) {
        pass();
        isdn::sleep_ns(kLayerPeriodNs);
    }
}
}  // namespace

extern "C" void *lapd_main(void *) {
    run_layer("lapd_main", g_isdn_hooks.lapd_init, lapd_main_pass);
    return nullptr;
}

extern "C" void *layer3_main(void *) {
    run_layer("layer3_main", g_isdn_hooks.layer3_init, layer3_main_pass);
    return nullptr;
}

extern "C" void ISDN_CreateThread(void) {
    std::lock_guard<std::mutex> lk(g_threads_lock);
    pthread_create(&tLayer2Thread, nullptr, lapd_main, nullptr);
    isdn::sleep_ns(1'000'000);
    pthread_create(&tLayer3Thread, nullptr, layer3_main, nullptr);
    isdn::sleep_ns(1'000'000);
    pthread_create(&tTimerThread, nullptr, time10m_main, nullptr);
    isdn::sleep_ns(1'000'000);
    g_threads_started = true;
}

extern "C" void ISDN_Initialization(void) {
    COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
    COM_InitTimers(&L2_TmrBlk, L2_Timer, COM_TIMER_COUNT);
    COM_InitTimers(&L1_TmrBlk, L1_Timer, COM_TIMER_COUNT);
    InitFixedQueue(&L2TOL1Q, "L2 TO L1 QUEUE");
    InitFixedQueue(&L1TOL2Q, "L1 TO L2 QUEUE");
    ISDN_CreateThread();
}
