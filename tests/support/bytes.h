#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H
// Byte vectors of frames, records and files, and a fill that tells every
// byte's place.
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace tg_test {

using Bytes = std::vector<uint8_t>;

// n bytes: seed, seed + step, seed + 2 step... (modulo 256).
inline Bytes pattern(size_t n, uint8_t seed, uint8_t step = 7) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * step);
    return b;
}

}  // namespace tg_test

#endif
