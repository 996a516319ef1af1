#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H
// Byte vectors of frames, records and files, and a fill that tells every
// byte's place.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace tg_test {

using Bytes = std::vector<uint8_t>;

// n bytes: seed, seed + step, seed + 2 step... (modulo 256).
inline Bytes pattern(size_t n, uint8_t seed, uint8_t step = 7) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * step);
    return b;
}

// The bytes of a hexadecimal text; spaces are skipped.
inline Bytes hex(std::string_view text) {
    auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    Bytes b;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            b.push_back(uint8_t(high << 4 | nibble(c)));
            high = -1;
        }
    }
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

inline std::string to_hex(const Bytes &b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

inline Bytes text_bytes(std::string_view t) { return Bytes(t.begin(), t.end()); }

// a, then b.
inline Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes r;
    r.reserve(a.size() + b.size());
    for (uint8_t v : a) r.push_back(v);
    for (uint8_t v : b) r.push_back(v);
    return r;
}

// Little-endian fields of a record, at byte offsets.
inline void put16(Bytes &r, size_t at, uint16_t v) {
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes &r, size_t at, uint32_t v) {
    put16(r, at, uint16_t(v));
    put16(r, at + 2, uint16_t(v >> 16));
}
inline uint16_t get16(const Bytes &r, size_t at) { return uint16_t(r[at] | r[at + 1] << 8); }
inline uint32_t get32(const Bytes &r, size_t at) {
    return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}

}  // namespace tg_test

#endif
