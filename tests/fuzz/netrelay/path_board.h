#ifndef TESTS_FUZZ_NETRELAY_PATH_BOARD_H
#define TESTS_FUZZ_NETRELAY_PATH_BOARD_H
// The board the media path module's packet-path targets feed: eth0 (which
// also takes the relay MAC), eth1 and lo, the crypto engine, the module;
// and the checks after each input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/hw/crypto_engine_model.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"
#include "tests/support/relay_records.h"

KF_DECLARE_MODULE(netrelay);

namespace path_board {

using namespace tg_test::relay_board;

constexpr unsigned kReassemblyTime = 30 * 200 + 1;

// eth0, eth1, lo into dev; false when a device could not be made.
inline bool add_devices(struct net_device *dev[3]) {
    kf_printk_echo(0);
    kf_netdev_config eth0{"eth0", 0, {}, 0, 0, nullptr}, eth1{"eth1", 0, {}, 0, 0, nullptr}, lo{"lo", 1, {}, 0, 0, nullptr};
    memcpy(eth0.mac, kEth0Mac, 6);
    memcpy(eth1.mac, kEth1Mac, 6);
    dev[0] = kf_netdev_add(&eth0);
    dev[1] = kf_netdev_add(&eth1);
    dev[2] = kf_netdev_add(&lo);
    return dev[0] && dev[1] && dev[2] && kf_netdev_add_mac(dev[0], kRelayMac) == 0;
}

// The engine (kept for the process's life: the module starts only with
// one) and the module.
inline bool load_module() {
    static hw::CryptoEngineModel engine;
    return engine.start() == 0 && KF_LOAD_MODULE(netrelay) == 0;
}

// After an input, once the reassembly's time-out passed: the logs
// cleared; what is wrong, or nullptr.  blocks: the allocations when the
// board was up (the fragment buffer stays with the module).
inline const char *after_input(size_t blocks) {
    kf::net_clear_logs();
    if (kf_skb_live() != 0) return "socket buffers left behind";
    size_t live = kf_kmalloc_live();
    if (live != blocks && live != blocks + 1) return "allocations left behind";
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) return "kernel fault";
    return nullptr;
}

}  // namespace path_board
#endif
