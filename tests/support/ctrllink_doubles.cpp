// Doubles of the controller link's neighbours (see ctrllink_kit.h).
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include <mutex>

#include "ctrllink/pt_gw.h"
#include "tests/support/ctrllink_kit.h"

uint32_t g_dwLocalIpAddr = 0;
uint8_t g_oMacAddress[7];

namespace {
std::mutex g_lock;  // guards everything below
std::vector<tg_test::RawSend> g_raw;
bool g_macSet = false;
uint32_t g_macAddr = 0;
uint8_t g_mac[6];
}  // namespace

extern "C" int sendtomac(int sock, int iface, const void *data, int len, int flags, const struct sockaddr *addr,
                         socklen_t addrlen, const uint8_t *mac) {
    (void)iface;
    const auto *to = reinterpret_cast<const sockaddr_in *>(addr);
    tg_test::RawSend r{sock, {}, ntohl(to->sin_addr.s_addr), ntohs(to->sin_port), {}};
    r.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
    memcpy(r.mac.data(), mac, 6);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_raw.push_back(std::move(r));
    }
    return static_cast<int>(sendto(sock, data, static_cast<size_t>(len), flags, addr, addrlen));
}

extern "C" int GetHcum_MacSearch(const uint32_t *address, uint8_t *mac) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_macSet || *address != g_macAddr) return 0;
    memcpy(mac, g_mac, 6);
    return 1;
}

namespace tg_test {

std::vector<RawSend> raw_sends() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_raw;
}

void clear_raw_sends() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_raw.clear();
}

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

void reset_link_doubles() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_raw.clear();
    g_macSet = false;
    g_dwLocalIpAddr = 0;
    memset(g_oMacAddress, 0, sizeof g_oMacAddress);
}

}  // namespace tg_test
