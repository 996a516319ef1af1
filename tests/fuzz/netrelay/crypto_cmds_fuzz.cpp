// The crypto engine's commands 100, 102 and 104 with arbitrary records,
// on the engine model in strict mode.  The input is a list of commands:
// a byte (bits 0-1: 100, 104, 102 or 150; bits 2-3: the engine fails the
// pass, or stays busy for three reads), the operation and algorithm
// words, the data, key, IV, authentication key, reserved or hash input,
// and counter lengths (32 bits each, any sign), then 96 bytes of key, IV,
// authentication key and counter.  Each command answers one of its own
// codes, leaves no allocation, breaks no rule of the engine or the kernel,
// and writes nothing outside the fields a result goes to.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/netrelay_board.h"

namespace {

kf_devfile *g_dev = nullptr;
hw::CryptoEngineModel *g_engine = nullptr;
size_t g_blocks = 0;

void Fail(const char *why, long rc = 0) {
    fprintf(stderr, "fuzz_crypto_cmds: %s (%ld)\n", why, rc);
    __builtin_trap();
}

bool Answer(long rc) { return rc == 0 || rc == -501 || rc == -502 || (rc <= -510 && rc >= -515); }

// The bytes a command may change: the output, the IV, the digest.
bool MayChange(size_t at, bool two) {
    auto in = [at](size_t off, size_t n) { return at >= off && at < off + n; };
    return in(offsetof(ioc_crypto_cipher, out), IOC_CRYPTO_DATA_MAX) || in(offsetof(ioc_crypto_cipher, iv), 32) ||
           (two && in(offsetof(ioc_crypto_data2, digest), 32));
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    g_engine = netrelay_board_load();
    if (!g_engine) Fail("module");
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_dev) != 0) Fail("device");
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const unsigned kCodes[4] = {IOCTL_CRYPTO_DATA, IOCTL_CRYPTO_DATA2, IOCTL_CRYPTO_NOP, 150};
    FuzzInput in{data, size};
    std::vector<uint8_t> rec(sizeof(ioc_crypto_data2)), before;
    while (in.n > 0) {
        unsigned sel = in.u8();
        unsigned code = kCodes[sel & 3];
        bool two = code == IOCTL_CRYPTO_DATA2;
        for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(i * 7 + sel);
        auto *c = reinterpret_cast<ioc_crypto_cipher *>(rec.data());
        auto *r1 = reinterpret_cast<ioc_crypto_data *>(rec.data());
        auto *r2 = reinterpret_cast<ioc_crypto_data2 *>(rec.data());
        c->op = in.u32();
        c->alg = in.u32();
        c->len = int32_t(in.u32());
        c->key_len = int32_t(in.u32());
        c->iv_len = int32_t(in.u32());
        int32_t auth = int32_t(in.u32()), extra = int32_t(in.u32()), counter = int32_t(in.u32());
        for (size_t i = 0; i < 32; ++i) c->key[i] = in.u8();
        for (size_t i = 0; i < 16; ++i) c->iv[i] = in.u8();
        uint8_t *auth_key = two ? r2->auth_key : r1->auth_key;
        for (size_t i = 0; i < 32; ++i) auth_key[i] = in.u8();
        if (two) {
            r2->auth_key_len = auth;
            r2->hash_len = extra;
            r2->counter_len = counter;
            for (size_t i = 0; i < 16; ++i) r2->counter[i] = in.u8();
        } else {
            r1->auth_key_len = auth;
            r1->reserved_len = extra;
            for (size_t i = 0; i < 16; ++i) in.u8();
        }
        if (sel & 4) g_engine->fail_next_pass();
        if (sel & 8) g_engine->busy_reads(3);
        before = rec;
        long rc = kf_dev_ioctl(g_dev, code, reinterpret_cast<unsigned long>(rec.data()));
        if (!Answer(rc)) Fail("an answer of no command", rc);
        size_t size = two ? sizeof(ioc_crypto_data2) : sizeof(ioc_crypto_data);
        for (size_t i = 0; i < rec.size(); ++i)
            if (rec[i] != before[i] && (rc != 0 || i >= size || !MayChange(i, two))) Fail("a byte outside the results", long(i));
        if (kf_kmalloc_live() != g_blocks) Fail("the command left allocations behind");
        if (kf_hw_violations()) Fail("the driver broke the engine's protocol");
        if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
        g_engine->busy_reads(0);
    }
    return 0;
}
