// Boot environment as the boot loader left it in flash.img: the input is
// the environment sector's text area (from sector byte 4, erased 0xFF
// behind it).  Byte 0 steers: bit 0 seals the sector's CRC-32 (so the
// model parses the texts instead of falling back to its defaults), bit 1
// sets one variable to a value of the longest kind afterwards.  getbootenv
// then reads the variables by index and by name into buffers of exactly
// the documented room, as every caller gives.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pal/pal.h"
#include "platform/hw/bootenv_model.h"
#include "services/bootenv.h"
#include "tests/fuzz/fuzz_main.h"

namespace {
using hw::BootEnvModel;
using hw::FlashModel;

// The first 64 variables and the last: each request parses the sector again.
constexpr size_t kIndexed = 64;

// What a variable reads as: the driver cuts a text to its field.
std::string Cut(const std::string &s) { return s.substr(0, BOOTENV_VALUE_MAX - 1); }

void WriteSector(const uint8_t *texts, size_t n, bool seal) {
    std::vector<uint8_t> s(BootEnvModel::kEnvSize, 0xFF);
    memcpy(s.data() + 4, texts, std::min(n, s.size() - 4));
    uLong crc = crc32(0L, s.data() + 4, static_cast<uInt>(s.size() - 4));
    if (!seal) crc = ~crc;
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    int fd = open("/flash.img", O_WRONLY);
    if (fd < 0 || pwrite(fd, s.data(), s.size(), FlashModel::kEnvSector) != static_cast<ssize_t>(s.size()))
        __builtin_trap();
    close(fd);
}

// Reads variable n (or looks name up when n is -1) with exactly the
// documented room; the result code.
int Get(int n, std::string *name, std::string *value) {
    std::vector<char> nb(BOOTENV_NAME_MAX, '\0'), vb(BOOTENV_VALUE_MAX);
    if (n < 0) memcpy(nb.data(), name->data(), std::min(name->size(), nb.size() - 1));
    int rc = getbootenv(nb.data(), vb.data(), n);
    if (rc != 0) return rc;
    if (!memchr(nb.data(), 0, nb.size()) || !memchr(vb.data(), 0, vb.size())) __builtin_trap();
    if (n >= 0) *name = nb.data();
    *value = vb.data();
    return 0;
}

void CheckAll(BootEnvModel &model) {
    const BootEnvModel::Vars vars = model.load();
    std::vector<size_t> idx;
    for (size_t i = 0; i < vars.size() && i < kIndexed; ++i) idx.push_back(i);
    if (vars.size() > kIndexed) idx.push_back(vars.size() - 1);
    idx.push_back(vars.size());  // one past the last: no such variable
    for (size_t i : idx) {
        std::string name, value;
        int rc = Get(static_cast<int>(i), &name, &value);
        if (i == vars.size()) {
            if (rc != -3) __builtin_trap();
            continue;
        }
        if (rc != 0 || name != Cut(vars[i].first) || value != Cut(vars[i].second)) __builtin_trap();
        if (vars[i].first.size() >= BOOTENV_NAME_MAX) continue;  // a cut name names another
        std::string first;
        for (const auto &[n, v] : vars)
            if (n == vars[i].first) {
                first = Cut(v);
                break;
            }
        if (Get(-1, &name, &value) != 0 || value != first) __builtin_trap();
    }
}
}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "/flash.img") != 0) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    WriteSector(in.p, in.n, flags & 1);
    BootEnvModel &model = *hw::bootenv_model();
    CheckAll(model);
    if (flags & 2) {
        // the longest value a caller may set: either it fits beside the
        // rest and reads back whole, or it is refused and nothing changes
        const BootEnvModel::Vars before = model.load();
        const std::string longest(BOOTENV_VALUE_MAX - 1, 'v');
        std::string name = "ipaddr", value;
        int rc = setbootenv(name.c_str(), longest.c_str());
        if (rc == 0 ? Get(-1, &name, &value) != 0 || value != longest : model.load() != before) __builtin_trap();
        CheckAll(model);
    }
    return 0;
}
