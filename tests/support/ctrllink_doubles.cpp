// Doubles of the controller link's neighbours (see ctrllink_kit.h): the
// raw sender here, the gateway core's part in ctrllink_gw_doubles.cpp.
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include <mutex>

#include "tests/support/ctrllink_kit.h"

namespace {
std::mutex g_lock;  // guards g_raw
std::vector<tg_test::RawSend> g_raw;
}  // namespace

// addr is read as IPv4 and kept in host order. mac is only recorded: the plain sendto below takes
// no hardware address.
extern "C" int sendtomac(int sock, int iface, const void *data, int len, int flags, const struct sockaddr *addr,
                         socklen_t addrlen, const uint8_t *mac) {
    (void)iface;
    const auto *to = reinterpret_cast<const sockaddr_in *>(addr);
    tg_test::RawSend r{sock, {}, ntohl(to->sin_addr.s_addr), ntohs(to->sin_port), {}};
    r.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
    memcpy(r.mac.data(), mac, 6);
    {
        // The record goes in before the datagram goes out, so a test that has received the
        // datagram also finds its record. The lock isn't held during sendto.
        std::lock_guard<std::mutex> lk(g_lock);
        g_raw.push_back(std::move(r));
    }
    return static_cast<int>(sendto(sock, data, static_cast<size_t>(len), flags, addr, addrlen));
}

namespace tg_test {

std::vector<RawSend> raw_sends() {
    std::lock_guard<std::mutex> lk(g_lock);
    // Returns a copy and keeps the list, so repeated calls show the same frames until
    // clear_raw_sends.
    return g_raw;
}

void clear_raw_sends() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_raw.clear();
}

void reset_link_doubles() {
    clear_raw_sends();
    reset_gw_doubles();
}

}  // namespace tg_test
