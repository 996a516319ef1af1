// ARIA and its counter mode against RFC 5794's vectors and libcrypto.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "netrelay/aria.h"
#include "tests/support/bytes.h"
#include "tests/support/evp_peer.h"

namespace {

using tg_test::Bytes;
using tg_test::hex;
using tg_test::to_hex;

// The round keys and the round count travel together because aria_encrypt and crypto_aria_icm both
// need the pair. A count from another key size would make them use the wrong number of round keys.
struct Schedule {
    u32 rk[ARIA_RK_WORDS];
    int rounds;
};

// The key length goes in as bits, so 16 bytes become 128. The schedule starts zeroed, and a size
// that aria_keysetupenc refuses comes back with rounds 0 rather than as a failure here.
Schedule keyed(const Bytes &key) {
    Schedule s{};
    s.rounds = aria_keysetupenc(key.data(), int(key.size() * 8), s.rk);
    return s;
}

// Any length other than 16 or 24 gets the 256-bit name, so callers must pass 16, 24 or 32.
const char *evp_ctr(size_t key_len) {
    return key_len == 16 ? "ARIA-128-CTR" : key_len == 24 ? "ARIA-192-CTR" : "ARIA-256-CTR";
}

TEST(Aria, Rfc5794Vectors) {
    struct Case {
        size_t key_len;
        int rounds;
        const char *cipher;
    } cases[] = {
        {16, 12, "d718fbd6ab644c739da95f3be6451778"},
        {24, 14, "26449c1805dbe7aa25a468ce263a9e79"},
        {32, 16, "f92bd7c79fb72e2f2b8f80c1972d24fc"},
    };
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    for (const Case &c : cases) {
        Bytes key = tg_test::pattern(c.key_len, 0, 1);  // 00 01 02 ...
        Schedule s = keyed(key);
        EXPECT_EQ(c.rounds, s.rounds);
        Bytes out(16);
        aria_encrypt(plain.data(), out.data(), s.rk, s.rounds);
        EXPECT_EQ(c.cipher, to_hex(out)) << c.key_len * 8 << "-bit key";
        // Input and output are the same buffer here. A cipher that stored output words before it
        // had read the whole block would differ from the two-buffer result.
        Bytes in_place = plain;
        aria_encrypt(in_place.data(), in_place.data(), s.rk, s.rounds);
        EXPECT_EQ(out, in_place);
    }
}

TEST(Aria, OtherKeySizesAreRefused) {
    // 64 bytes cover the longest length tried, 512 bits, so even a setup that read the key before
    // refusing would stay inside the buffer.
    Bytes key(64, 0x42);
    // 127, 129 and 257 lie one bit beside a valid size, and 160 and 224 are whole words between
    // valid ones, so rounding to a neighbour would show.
    for (int bits : {0, 64, 127, 129, 160, 224, 257, 512}) {
        u32 rk[ARIA_RK_WORDS];
        // The fill makes a write visible: a refused size must return 0 and leave the first
        // round-key word as it was.
        memset(rk, 0xEE, sizeof rk);
        EXPECT_EQ(0, aria_keysetupenc(key.data(), bits, rk)) << bits;
        EXPECT_EQ(0xEEEEEEEEu, rk[0]) << bits;
    }
}

TEST(Aria, BlocksAgreeWithLibcrypto) {
    for (size_t key_len : {16u, 24u, 32u}) {
        Bytes key = tg_test::pattern(key_len, 0x9b, 29);
        Schedule s = keyed(key);
        Bytes plain = tg_test::pattern(16 * 40, 0x11, 37), out(plain.size());
        // ECB has no chaining, so 40 separate calls must equal one libcrypto call over all 640
        // bytes.
        for (size_t at = 0; at < plain.size(); at += 16) aria_encrypt(&plain[at], &out[at], s.rk, s.rounds);
        const char *ecb = key_len == 16 ? "ARIA-128-ECB" : key_len == 24 ? "ARIA-192-ECB" : "ARIA-256-ECB";
        EXPECT_EQ(tg_test::evp_cipher(ecb, true, key, {}, plain), out) << ecb;
    }
}

// Counter mode against libcrypto's, which counts the whole 128-bit block:
// the counters start where the last two bytes do not wrap.
TEST(AriaCtr, AgreesWithLibcryptoInPlaceAndAtOddAddresses) {
    std::vector<int> lengths;
    // 0 to 17 takes in the empty message, each partial block, one exact block and one byte more.
    // 20 is a block and 4 bytes, 160 is 10 blocks and 1200 is 75.
    for (int n = 0; n <= 17; ++n) lengths.push_back(n);
    for (int n : {20, 160, 1200}) lengths.push_back(n);
    for (size_t key_len : {16u, 24u, 32u}) {
        Bytes key = tg_test::pattern(key_len, 0x21, 5);
        Schedule s = keyed(key);
        // The longest message adds 75 to the last byte: 0x10 + 75 = 0x5b. Nothing carries out of
        // that byte, so stepping after[15] alone gives the right final counter, and a 16-bit and a
        // 128-bit counter agree.
        const Bytes start = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0a10");
        for (int n : lengths) {
            Bytes data = tg_test::pattern(size_t(n), uint8_t(n), 3);
            Bytes expected = tg_test::evp_cipher(evp_ctr(key_len), true, key, start, data);
            ASSERT_EQ(data.size(), expected.size());
            Bytes after = start;
            after[15] = uint8_t(after[15] + n / 16);  // whole blocks only: 20 bytes advance it by 1
            // Offsets 0 to 3 give every alignment within a 4-byte word, and source and destination
            // vary apart from each other.
            for (size_t in_off : {0u, 1u, 2u, 3u}) {
                for (size_t out_off : {0u, 1u, 2u, 3u}) {
                    // The 8 spare bytes of dst are guards. With n = 20 and out_off = 3 the output
                    // fills bytes 3 to 22, and bytes 0 to 2 and 23 to 27 must still be 0xCC. The
                    // counter is copied afresh because the call advances it.
                    Bytes src(size_t(n) + 8), dst(size_t(n) + 8, 0xCC), ctr = start;
                    std::copy(data.begin(), data.end(), src.begin() + in_off);
                    EXPECT_EQ(0, crypto_aria_icm(src.data() + in_off, dst.data() + out_off, n, ctr.data(), s.rk,
                                                 s.rounds));
                    std::string where = std::to_string(key_len * 8) + "-bit, " + std::to_string(n) + " bytes, offsets " +
                                        std::to_string(in_off) + "/" + std::to_string(out_off);
                    EXPECT_EQ(expected, Bytes(dst.begin() + out_off, dst.begin() + out_off + n)) << where;
                    EXPECT_EQ(Bytes(out_off, 0xCC), Bytes(dst.begin(), dst.begin() + out_off)) << where;
                    EXPECT_EQ(Bytes(8 - out_off, 0xCC), Bytes(dst.begin() + out_off + n, dst.end())) << where;
                    EXPECT_EQ(after, ctr) << where;
                }
                // Four spare bytes are enough for the largest offset, 3.
                Bytes inplace(size_t(n) + 4), ctr = start;
                std::copy(data.begin(), data.end(), inplace.begin() + in_off);
                crypto_aria_icm(inplace.data() + in_off, inplace.data() + in_off, n, ctr.data(), s.rk, s.rounds);
                EXPECT_EQ(expected, Bytes(inplace.begin() + in_off, inplace.begin() + in_off + n))
                    << "in place, " << n << " bytes at offset " << in_off;
            }
        }
    }
}

// The last two bytes count alone: after FFFF comes 0000, byte 13 stays.
// Each block's keystream is the block cipher of its own counter.
TEST(AriaCtr, TheCounterWrapsInItsLastTwoBytes) {
    Bytes key = tg_test::pattern(16, 0x70, 9);
    Schedule s = keyed(key);
    // Fourteen fixed bytes; the lambda below appends the 16-bit count, high byte first, to make a
    // whole block.
    const Bytes base = hex("000102030405060708090a0b0c5a");
    auto counter = [&](uint16_t last) {
        Bytes c = base;
        c.push_back(uint8_t(last >> 8));
        c.push_back(uint8_t(last));
        return c;
    };
    // From fffe the three blocks use fffe, ffff and 0000; from ffff they use ffff, 0000 and 0001.
    // The wrap thus falls once before the third block and once before the second.
    for (uint16_t first : {0xfffe, 0xffff}) {
        Bytes ctr = counter(first);
        // 40 bytes are two whole blocks and 8 bytes. The third counter value supplies keystream
        // but is not counted as used, so the counter ends at first + 2.
        Bytes data = tg_test::pattern(40, 0x33, 1), out(40);
        ASSERT_EQ(0, crypto_aria_icm(data.data(), out.data(), 40, ctr.data(), s.rk, s.rounds));
        EXPECT_EQ(counter(uint16_t(first + 2)), ctr) << std::hex << first;
        Bytes counters;
        for (int b = 0; b < 3; ++b) counters = tg_test::cat(counters, counter(uint16_t(first + b)));
        // Enciphering the counters as plain ECB blocks yields the keystream itself. libcrypto's
        // counter mode cannot serve here, since it would carry into byte 13.
        Bytes ks = tg_test::evp_cipher("ARIA-128-ECB", true, key, {}, counters);
        ASSERT_EQ(48u, ks.size());
        for (size_t i = 0; i < 40; ++i) EXPECT_EQ(uint8_t(data[i] ^ ks[i]), out[i]) << std::hex << first << ", byte " << i;
        // A partial block, or nothing, leaves the counter as it was.
        Bytes ctr2 = ctr;
        crypto_aria_icm(data.data(), out.data(), 5, ctr2.data(), s.rk, s.rounds);
        EXPECT_EQ(ctr, ctr2);
        // A negative length counts as nothing to do and must not move the counter either.
        crypto_aria_icm(data.data(), out.data(), -3, ctr2.data(), s.rk, s.rounds);
        EXPECT_EQ(ctr, ctr2);
    }
}

}  // namespace
