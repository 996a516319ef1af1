#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H
// Byte vectors of frames, records and files, and a fill that tells every
// byte's place.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace tg_test {

using Bytes = std::vector<uint8_t>;

// n bytes: seed, seed + step, seed + 2 step... (modulo 256).
inline Bytes pattern(size_t n, uint8_t seed, uint8_t step = 7) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * step);
    return b;
}

// Bytes as "0a 01 00 02 ..." (the form goldens are written in).
inline std::string hex(const Bytes &b) {
    std::string out;
    char x[4];
    for (size_t i = 0; i < b.size(); ++i) {
        snprintf(x, sizeof x, i ? " %02x" : "%02x", b[i]);
        out += x;
    }
    return out;
}

// The bytes of such a text; blanks and '|' (a reader's separator) between.
inline Bytes unhex(const char *text) {
    Bytes b;
    for (const char *p = text; *p;) {
        if (*p == ' ' || *p == '|') {
            ++p;
            continue;
        }
        char *end;
        b.push_back(static_cast<uint8_t>(strtoul(p, &end, 16)));
        if (end == p) break;
        p = end;
    }
    return b;
}

}  // namespace tg_test

#endif
