// The proxies' commands: netrelay in the kernel facade with eth0, eth1
// and lo, fed arbitrary proxy commands with arbitrary records.  The input
// is a list of commands, each a byte (50 plus it modulo 12) and a byte
// count, then that many record bytes (the rest of the record is zero).
// The proxies' tables stay with the module, so after each input it is
// unloaded: every allocation is freed again, and the facade sees no sleep
// in atomic context, lock fault or memory error; then it is loaded again.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/netrelay_board.h"

namespace {

constexpr size_t kRecordRoom = 256;  // more than any proxy record
size_t g_blocks = 0;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_proxy_cmds: %s\n", why);
    __builtin_trap();
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!netrelay_board_load() || kf_module_unload("netrelay") != 0) Fail("module");
    g_blocks = kf_kmalloc_live();
    if (KF_LOAD_MODULE(netrelay) != 0) Fail("module");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    std::vector<uint8_t> rec(kRecordRoom);
    kf_devfile *dev = nullptr;
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &dev) != 0) Fail("device");
    while (in.n > 0) {
        unsigned code = IOCTL_SET_PROXY_SIGNAL + in.u8() % 12;
        size_t len = in.u8() % (kRecordRoom + 1);
        memset(rec.data(), 0, rec.size());
        for (size_t i = 0; i < len; ++i) rec[i] = in.u8();
        kf_dev_ioctl(dev, code, reinterpret_cast<unsigned long>(rec.data()));
    }
    if (kf_dev_release(dev) != 0) Fail("release");
    if (kf_module_unload("netrelay") != 0) Fail("unload");
    if (kf_kmalloc_live() != g_blocks) Fail("the unload left allocations behind");
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
    if (KF_LOAD_MODULE(netrelay) != 0) Fail("module");
    return 0;
}
