// Doubles of the gateway core's part of the controller link's neighbours:
// its MAC search and identity globals (see ctrllink_kit.h).  Apart from the
// raw sender, so that a test may link the board's own sendtomac.
#include <arpa/inet.h>
#include <string.h>

#include <mutex>

#include "ctrllink/pt_gw.h"
#include "tests/support/ctrllink_kit.h"

uint32_t g_dwLocalIpAddr = 0;
uint8_t g_oMacAddress[7];

namespace {
std::mutex g_lock;  // guards everything below
bool g_macSet = false;
uint32_t g_macAddr = 0;
uint8_t g_mac[6];
}  // namespace

extern "C" int GetHcum_MacSearch(const uint32_t *address, uint8_t *mac) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_macSet || *address != g_macAddr) return 0;
    memcpy(mac, g_mac, 6);
    return 1;
}

namespace tg_test {

void set_hcum_mac_search(uint32_t hostAddr, const uint8_t *mac) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_macSet = mac != nullptr;
    g_macAddr = hostAddr;
    if (mac) memcpy(g_mac, mac, 6);
}

void set_board_identity(uint32_t hostAddr, const uint8_t mac[6]) {
    g_dwLocalIpAddr = htonl(hostAddr);
    memcpy(g_oMacAddress, mac, 6);
    g_oMacAddress[6] = 0;
}

void reset_gw_doubles() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_macSet = false;
    g_dwLocalIpAddr = 0;
    memset(g_oMacAddress, 0, sizeof g_oMacAddress);
}

}  // namespace tg_test
