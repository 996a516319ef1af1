#include "tests/support/gwcore_doubles.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "console/console_reset.h"
#include "main/gw_board.h"

uint8_t g_oBoardIssue;
uint8_t g_oMacAddress[7];

namespace {
std::atomic<bool> g_enabled{true};
std::atomic<int> g_enables{0}, g_disables{0};
std::mutex g_lock;  // guards g_resets
std::vector<std::string> g_resets;
}  // namespace

extern "C" void WatchdogEnable(void) {
    g_enabled.store(true);
    ++g_enables;
}

extern "C" void WatchdogDisable(void) {
    g_enabled.store(false);
    ++g_disables;
}

extern "C" void reset_gw(const char *reason) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_resets.emplace_back(reason ? reason : "");
    }
    if (syscall(SYS_gettid) == getpid()) {
        fprintf(stderr, "reset_gw(\"%s\") on the test's main thread: run the caller on a thread of its own\n",
                reason ? reason : "");
        abort();
    }
    pthread_exit(nullptr);
}

namespace gwcore_test {

void Reset() {
    g_enabled.store(true);
    g_enables.store(0);
    g_disables.store(0);
    std::lock_guard<std::mutex> lk(g_lock);
    g_resets.clear();
    g_oBoardIssue = 0;
    const uint8_t mac[7] = {0x00, 0x1f, 0xc2, 0x0a, 0x0b, 0x0c, 0};
    memcpy(g_oMacAddress, mac, sizeof mac);
}

bool WatchdogEnabled() { return g_enabled.load(); }
int WatchdogEnables() { return g_enables.load(); }
int WatchdogDisables() { return g_disables.load(); }

std::vector<std::string> Resets() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_resets;
}

}  // namespace gwcore_test
