// The media path module's relay commands: netrelay in the kernel facade
// with eth0, eth1 and lo, fed arbitrary commands with arbitrary records.
// The input is a list of commands, each a byte (its number modulo 0x32,
// or 0xFF: close the device and open it again) and a byte count, then
// that many record bytes (the rest of the record is zero).  After each
// input the mirror and filter rules, which stay with the module, are
// deleted and the device is closed: every allocation of the tables is
// freed again, and the facade sees no sleep in atomic context, lock fault
// or memory error.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/netrelay_board.h"

namespace {

constexpr unsigned kReopen = 0xFF;
constexpr size_t kRecordRoom = 16384;  // more than any answer the tables can give
kf_devfile *g_dev = nullptr;
size_t g_blocks = 0;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_relay_cmds: %s\n", why);
    __builtin_trap();
}

void Open() {
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_dev) != 0) Fail("device");
}

long Ioctl(unsigned code, void *rec) { return kf_dev_ioctl(g_dev, code, reinterpret_cast<unsigned long>(rec)); }

// Every mirror rule of both protocols, every filter rule of both kinds.
void DeleteRules() {
    for (uint8_t protocol : {6, 17}) {
        ioc_ipdump_rule all = {};
        all.protocol = protocol;
        if (Ioctl(IOCTL_DEL_IPDUMP, &all) != 0) Fail("deleting the mirror rules");
    }
    for (uint8_t kind : {IPBLOCK_DENY, IPBLOCK_ALLOW}) {
        ioc_ipblock_entry e = {};
        e.kind = kind;
        while (Ioctl(IOCTL_GET_IPBLOCK, &e) == 0) {
            ioc_ipblock_rule r = {kind, 0, e.protocol, e.port_low, e.port_high, e.src_low, e.src_high, e.netmask};
            if (Ioctl(IOCTL_DEL_IPBLOCK, &r) != 0) Fail("deleting a filter rule");
        }
    }
}

void Close() {
    DeleteRules();
    if (kf_dev_release(g_dev) != 0) Fail("release");
    if (kf_kmalloc_live() != g_blocks) Fail("the release left allocations behind");
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!netrelay_board_load()) Fail("module");
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    std::vector<uint8_t> rec(kRecordRoom);
    Open();
    while (in.n > 0) {
        unsigned code = in.u8();
        size_t len = in.u8();
        if (code == kReopen) {
            Close();
            Open();
            continue;
        }
        memset(rec.data(), 0, rec.size());
        for (size_t i = 0; i < len; ++i) rec[i] = in.u8();
        Ioctl(code % 0x32, rec.data());
    }
    Close();
    return 0;
}
