#ifndef TESTS_FUZZ_FUZZ_MAIN_H
#define TESTS_FUZZ_FUZZ_MAIN_H
// Shared start of every fuzz target: LLVMFuzzerInitialize (fuzz_main.cpp)
// gives the process a fresh board root as its cwd, then calls the target's
// tg_fuzz_init, if it has one.
#include <stddef.h>
#include <stdint.h>

#include <string>

extern "C" void tg_fuzz_init(void) __attribute__((weak));

// The host directory that is the board's "/".
const std::string &tg_fuzz_board_root();

// Writes bytes to a board file (a path as the system's code names it),
// replacing it; false when it could not be written.
bool tg_fuzz_write_file(const char *board_path, const uint8_t *data, size_t size);

// Consumes the input front to back; reads past the end give zeros.
struct FuzzInput {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // little-endian; the parts are read in order (operands of | are not)
    uint16_t u16() {
        uint16_t lo = u8();
        return static_cast<uint16_t>(lo | u8() << 8);
    }
    // A u16 count modulo max + 1, then that many bytes (or what is left)
    // into out; the number of bytes taken.
    size_t bytes(uint8_t *out, size_t max) {
        const size_t want = u16() % (max + 1);
        const size_t k = want < n ? want : n;
        for (size_t i = 0; i < k; ++i) out[i] = p[i];
        p += k;
        n -= k;
        return k;
    }
    uint32_t u32() {
        uint32_t lo = u16();
        return lo | static_cast<uint32_t>(u16()) << 16;
    }
};
#endif
