#ifndef TESTS_FUZZ_NETRELAY_NETRELAY_BOARD_H
#define TESTS_FUZZ_NETRELAY_NETRELAY_BOARD_H
// The board the media path module's fuzz targets load it on: eth0, eth1,
// lo and the crypto engine (kept for the process's life); and the byte
// order of the datagrams they build.
#include <stdint.h>

#include "platform/hw/crypto_engine_model.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"

KF_DECLARE_MODULE(netrelay);

// Network byte order in the datagrams the targets build.
inline uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline void Put16(uint8_t *p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v & 0xffff);
}

// The engine, or nullptr when the board or the module did not come up;
// eth0 keeps what it sends when asked (kf::netdev_sent).
inline hw::CryptoEngineModel *netrelay_board_load(int eth0_log = 0) {
    kf_printk_echo(0);
    kf_netdev_config eth0{"eth0", 0, {2, 0x10, 0x10, 0x10, 0, 0x64}, 0, eth0_log, nullptr};
    kf_netdev_config eth1{"eth1", 0, {2, 0x10, 0x10, 0x10, 0, 0x65}, 0, 0, nullptr};
    kf_netdev_config lo{"lo", 1, {}, 0, 0, nullptr};
    if (!kf_netdev_add(&eth0) || !kf_netdev_add(&eth1) || !kf_netdev_add(&lo)) return nullptr;
    static hw::CryptoEngineModel engine;
    if (engine.start() != 0 || KF_LOAD_MODULE(netrelay) != 0) return nullptr;
    return &engine;
}
#endif
