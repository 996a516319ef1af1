// Configuration store: two file images of arbitrary bytes in the board's
// /home, loaded, read back through every reader, then changed and
// committed.  Byte 0 steers: bit 0/1 file 1/2 present, bit 2 seal the CRCs
// (so the list walk is reached), bit 3 write file 1 with the input's own
// length, bit 4 change and commit, bit 5 fill the store to its end first.  Bytes 1-2: file 2's sequence number;
// byte 3: where file 2's list ends early.  The rest is file 1's image.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/pal.h"
#include "services/config_store.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/support/config_store_reset.h"

namespace {

void Seal(std::vector<uint8_t> &f) {
    uint16_t crc = EccCrc16(0, f.data() + 2, CONFIG_FILE_SIZE - 2);
    f[0] = static_cast<uint8_t>(crc);
    f[1] = static_cast<uint8_t>(crc >> 8);
}

// Every reader, each with a buffer of exactly the size it is told.
void ReadAll() {
    int total = 0, used = 0;
    ConfigGetInfo(&total, &used);
    for (int n = 1; n < 4096; ++n) {
        std::vector<char> name(CONFIG_TEXT_MAX + 1);
        if (ConfigGetParamName(n, name.data(), static_cast<uint16_t>(name.size())) != CONFIG_OK) break;
        size_t nl = strnlen(name.data(), name.size());
        if (nl == name.size()) __builtin_trap();  // a name without its end
        std::vector<char> small(nl + 1);
        ConfigGetParamName(n, small.data(), static_cast<uint16_t>(small.size()));
        std::vector<char> value(CONFIG_TEXT_MAX + 1);
        if (ConfigGetParam(name.data(), value.data(), static_cast<uint16_t>(value.size())) == CONFIG_OK &&
            strnlen(value.data(), value.size()) == value.size())
            __builtin_trap();
        char tiny[2];
        ConfigGetParam(name.data(), tiny, sizeof tiny);
    }
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    mkdir("/home", 0700);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    uint16_t seq2 = in.u16();
    uint8_t cut = in.u8();

    std::vector<uint8_t> f1(CONFIG_FILE_SIZE, 0xFF);
    memcpy(f1.data(), in.p, in.n < f1.size() ? in.n : f1.size());
    std::vector<uint8_t> f2 = f1;
    f2[2] = static_cast<uint8_t>(seq2);
    f2[3] = static_cast<uint8_t>(seq2 >> 8);
    f2[4 + cut * 32u] = 0;
    if (flags & 4) {
        Seal(f1);
        Seal(f2);
    }

    pal_log_clear();
    tg_test_forget_config_store();
    unlink("/home/config1");
    unlink("/home/config2");
    if (flags & 1) tg_fuzz_write_file("/home/config1", f1.data(), (flags & 8) ? in.n : f1.size());
    if (flags & 2) tg_fuzz_write_file("/home/config2", f2.data(), f2.size());

    ConfigParamInit();
    ReadAll();
    if (flags & 16) {
        char first[CONFIG_TEXT_MAX + 1];
        if (ConfigGetParamName(1, first, sizeof first) == CONFIG_OK) ConfigSetParam(first, "");
        if (flags & 32) {
            std::string value(CONFIG_TEXT_MAX, 'v');
            for (int i = 0; i < 100; ++i)
                if (ConfigSetParam(("fill." + std::to_string(i)).c_str(), value.c_str()) != CONFIG_OK) break;
        }
        ConfigSetParam("fuzz.key", "fuzz value");
        ConfigCommit();
        tg_test_forget_config_store();
        ConfigParamInit();
        ReadAll();
        int total = 0, used = 0;
        if (ConfigGetInfo(&total, &used) == CONFIG_OK && (used < 0 || used > CONFIG_FILE_SIZE - 4)) __builtin_trap();
    }
    return 0;
}
