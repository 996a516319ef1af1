/*
 * Watchdog calls and restart reasons are recorded in file-local state that tests read through
 * gwcore_test, while the network setters pass their values to /dev/bootenv as ioctls. The switch
 * and its counters are atomics and the reasons sit behind a mutex, so code under test may run on
 * other threads. Records last until Reset, which also fills in the identity globals.
 */
#include "tests/support/gwcore_doubles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "console/console_reset.h"
#include "include/bootenv_dev.h"
#include "main/gw_board.h"
#include "web/app/web_app.h"

uint8_t g_oBoardIssue;
uint8_t g_oMacAddress[7];
uint32_t g_dwLocalIpAddr;
char g_UTIL_NAME[10];
char g_ascVersion[20];
char g_ascLastUpdateDate[20];
char sysupstring[50];
uint8_t ISDN_Board_ID_Type;
char g_ISDN_MODE_NAME[20];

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

namespace {
int BootEnvRequest(unsigned long request, void *arg) {
    int fd = open("/dev/bootenv", O_RDWR);
    if (fd < 0) return -1;
    int rc = ioctl(fd, request, arg);
    close(fd);
    return rc == 0 ? 0 : -1;
}
}  // namespace

extern "C" int SetLocalNetwork(uint32_t address, uint32_t netmask, uint32_t gateway) {
    BootEnvNet net = {ntohl(address), ntohl(gateway), ntohl(netmask)};
    return BootEnvRequest(IOCTL_SET_IP, &net);
}

extern "C" int SetLocalServerIP(uint32_t address) {
    uint32_t host = ntohl(address);
    return BootEnvRequest(IOCTL_SET_SERVERIP, &host);
}

extern "C" void reset_gw(const char *reason) {
    {
        // The inner scope releases the lock before the thread ends; a null reason is stored as an
        // empty string.
        std::lock_guard<std::mutex> lk(g_lock);
        g_resets.emplace_back(reason ? reason : "");
    }
    // On Linux only the main thread's id equals the process id. Ending that thread would stop the
    // test run itself, so this case aborts with a message instead.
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
    // The lock covers only g_resets. The identity globals below are plain, so no other thread may
    // use them during Reset.
    std::lock_guard<std::mutex> lk(g_lock);
    g_resets.clear();
    g_oBoardIssue = 0;
    const uint8_t mac[7] = {0x00, 0x1f, 0xc2, 0x0a, 0x0b, 0x0c, 0};
    memcpy(g_oMacAddress, mac, sizeof mac);
    g_dwLocalIpAddr = inet_addr("10.10.10.2");
    snprintf(g_UTIL_NAME, sizeof g_UTIL_NAME, "GTRM");
    snprintf(g_ascVersion, sizeof g_ascVersion, "4.0Vq");
    snprintf(g_ascLastUpdateDate, sizeof g_ascLastUpdateDate, "02 APR 2011");
    sysupstring[0] = '\0';
    ISDN_Board_ID_Type = 1;
    snprintf(g_ISDN_MODE_NAME, sizeof g_ISDN_MODE_NAME, "PRI(EU)");
}

bool WatchdogEnabled() { return g_enabled.load(); }
int WatchdogEnables() { return g_enables.load(); }
int WatchdogDisables() { return g_disables.load(); }

std::vector<std::string> Resets() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_resets;
}

}  // namespace gwcore_test
