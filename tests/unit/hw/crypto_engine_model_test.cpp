// The crypto engine model at its registers, through a register driver of
// the test's own written from the engine's register table (offsets,
// control bits, byte orders), never through the module's driver.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "platform/hw/crypto_engine_model.h"
#include "platform/hw/hw_models.h"
#include "tests/support/bytes.h"
#include "tests/support/evp_peer.h"

#include <asm/arch/crypto.h>
#include <asm/dma-mapping.h>
#include <asm/io.h>
#include <linux/slab.h>
#undef min
#undef max
#undef current

namespace {

using hw::CryptoEngineModel;
using hw::CryptoEvent;
using hw::CryptoFault;
using tg_test::Bytes;
using tg_test::hex;
using tg_test::to_hex;

// Register table: byte offsets of the engine's words.
constexpr uint32_t kControl = 0x00, kStatus = 0x04, kSource = 0x08, kDest = 0x0C, kLength = 0x10, kIv = 0x14,
                   kKey = 0x24, kAuthKey = 0x44, kDigest = 0x64, kCounter = 0x84;
// Added to the low 32 bits of a pointer to make the address the engine is given. The sum wraps at
// 32 bits: 0x10001000 becomes 0x50801000, and 0xC0000000 becomes 0x00800000.
constexpr uint32_t kBusOffset = 0x40800000;

// Engine byte order: every block reversed byte for byte.
Bytes reversed_blocks(const Bytes &b, size_t block) {
    // A short last block is reversed within its own length: 20 bytes in blocks of 16 give bytes 15
    // to 0, then 19 to 16. Applied twice it gives the input back, so the same function serves both
    // directions. The block must not be 0 for non-empty input, or the loop would never advance.
    Bytes r(b.size());
    for (size_t at = 0; at < b.size(); at += block) {
        size_t n = std::min(block, b.size() - at);
        for (size_t i = 0; i < n; ++i) r[at + i] = b[at + n - 1 - i];
    }
    return r;
}

// HMAC keys and digests: 32-bit words in reversed order.
Bytes reversed_words(const Bytes &b) {
    // Bytes keep their order inside each word: 00..03 04..07 becomes 04..07 00..03. Like the block
    // reversal it undoes itself, provided the size is a multiple of 4; bytes of an incomplete last
    // word would come out as zero.
    Bytes r(b.size());
    size_t words = b.size() / 4;
    for (size_t i = 0; i < words; ++i) memcpy(&r[4 * i], &b[4 * (words - 1 - i)], 4);
    return r;
}

// The byte orders the test's driver keeps; each flag drops one of them,
// as a faulty driver would.
enum Skip : unsigned { kNone = 0, kData = 1, kKeyOrder = 2, kIvOrder = 4, kWords = 8 };

// Filled by position in brace lists, so the order of the members matters. An empty iv means the
// pass writes no IV register at all, which is how a chain is continued.
struct Cipher {
    const char *name;
    // Two bits of it also steer the test's driver: 0x1000 selects AES and with it the 16-byte
    // block, 0x40000 sends iv to the counter registers instead of the IV registers.
    uint32_t control;   // without the start bit
    Bytes key, iv;      // wire order; iv: the counter in counter mode
    Bytes data;
};

// The members are public because the plain functions in StrictModeViolations work through an
// Engine reference, and a derived test class could not reach protected members that way.
class Engine : public ::testing::Test {
public:
    void SetUp() override {
        // Violations are counted across calls, so the count is cleared here and again after each
        // deliberate one; otherwise an earlier violation would show up in a later check.
        kf_checks_reset();
        kf_printk_echo(0);
        // The model must be started before the query, which finds the engine's descriptor only
        // while a model is running. A fatal failure here skips the test body, but TearDown still
        // runs.
        ASSERT_EQ(0, model.start());
        desc = crypto_query(0x118000);
        ASSERT_NE(nullptr, desc);
        // These three pointers come from the descriptor and are never freed by the fixture; they
        // are used only between start and stop of the model.
        regs = static_cast<char *>(desc->engine->regs);
        in = static_cast<uint8_t *>(desc->engine->dma_in);
        out = static_cast<uint8_t *>(desc->engine->dma_out);
    }
    void TearDown() override {
        model.stop();
        kf_printk_echo(1);
    }

    static uint32_t bus(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)) + kBusOffset; }
    // Writes whole words. When the size is not a multiple of 4 the missing bytes of the last word
    // go out as zeros, overwriting what that register held.
    void put(uint32_t off, const Bytes &b) {
        for (size_t i = 0; i < b.size(); i += 4) {
            uint32_t w = 0;
            memcpy(&w, &b[i], std::min<size_t>(4, b.size() - i));
            writel(w, regs + off + i);
        }
    }
    // Reads whole words but copies only n bytes, so a size that is not a multiple of 4 does not
    // write past the result.
    Bytes get(uint32_t off, size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; i += 4) {
            uint32_t w = readl(regs + off + i);
            memcpy(&b[i], &w, std::min<size_t>(4, n - i));
        }
        return b;
    }
    uint32_t status() { return readl(regs + kStatus); }
    // Polls: 0 idle, -1 error, -2 still busy after `reads` reads.
    int wait(unsigned reads = 1000, unsigned *busy = nullptr) {
        for (unsigned i = 0; i < reads; ++i) {
            uint32_t s = status();
            // The busy bit decides first: once it is clear the pass counts as done. A refused pass
            // keeps both bits set (0x6), so it gets past this line and ends as an error on the
            // next one.
            if (!(s & 0x2)) return 0;
            if (s & 0x4) return -1;
            // Counts only the reads that found the engine busy without an error; the read that
            // ends the wait is not included.
            if (busy) ++*busy;
        }
        return -2;
    }
    void start(uint32_t control, uint32_t len, uint32_t src, uint32_t dst) {
        // Length and addresses have to be in place before the control word, because its start bit
        // sets the pass going with whatever the registers hold at that moment.
        writel(len, regs + kLength);
        writel(src, regs + kSource);
        writel(dst, regs + kDest);
        // This write does not clear an error held from an earlier pass; only a reset does, as
        // ErrorCausesHoldUntilAReset checks.
        writel(0, regs + kStatus);
        writel(control | 0x1, regs + kControl);
    }
    void reset() {
        // Ends a held error or a stuck busy state. The key registers keep their contents, and the
        // model logs the reset as an event of its own.
        writel(0x400, regs + kControl);
        EXPECT_EQ(0, wait());
    }

    // One cipher pass of wire-order data through the engine's buffers.
    Bytes cipher(const Cipher &c, unsigned skip = kNone) {
        bool aes = c.control & 0x1000;
        size_t block = aes ? 16 : 8;
        Bytes key = c.key;
        // An AES key is reversed as a whole, a DES key in units of 8 bytes. Of 24 key bytes,
        // AES-192 therefore sends byte 23 first, while 3DES sends 7 to 0, 15 to 8, 23 to 16 and so
        // keeps its three keys in their order.
        if (!(skip & kKeyOrder)) key = aes ? reversed_blocks(c.key, c.key.size()) : reversed_blocks(c.key, 8);
        // Padded after the reversal, so that all eight key words are written and nothing of a
        // longer key from an earlier pass stays behind.
        key.resize(32);
        put(kKey, key);
        // Without an IV the registers keep what the previous pass left there;
        // CbcChainsThroughTheIvRegisters depends on it.
        if (!c.iv.empty()) {
            Bytes iv = skip & kIvOrder ? c.iv : reversed_blocks(c.iv, c.iv.size());
            // An 8-byte DES IV thus fills the first two words, and the other two are cleared.
            iv.resize(16);
            put(c.control & 0x40000 ? kCounter : kIv, iv);
        }
        Bytes data = skip & kData ? c.data : reversed_blocks(c.data, block);
        // The size is not checked here: the caller has to pass data that fits the engine's buffer.
        memcpy(in, data.data(), data.size());
        // Must follow the copy and come before the start, and is needed anew for each pass: strict
        // mode does not accept a sync made before the previous pass.
        consistent_sync(in, data.size(), DMA_TO_DEVICE);
        consistent_sync(out, data.size(), DMA_FROM_DEVICE);
        start(c.control, uint32_t(data.size()), bus(in), bus(out));
        // An error and a time-out both give an empty result, and the engine is left as it is. The
        // caller has to reset it before another pass can work.
        if (wait() != 0) return {};
        Bytes got(out, out + data.size());
        // Undoes the engine's order with the same reversal that made the input, short last block
        // included.
        return skip & kData ? got : reversed_blocks(got, block);
    }

    // One hash pass over wire-order data; the digest in wire order.
    Bytes hash(uint32_t control, const Bytes &key, const Bytes &data, size_t digest, unsigned skip = kNone) {
        Bytes k = key;
        // HMAC itself extends a short key with zeros, so padding leaves the result unchanged,
        // while cutting makes a different key.
        k.resize(digest);  // zero-padded; a longer key is cut
        // The order of the two steps matters. "Jefe" for a 20-byte digest is first padded to five
        // words and then lands in the fifth one; only afterwards is the rest of the 32 bytes
        // filled with zeros.
        k = skip & kWords ? k : reversed_words(k);
        k.resize(32);
        put(kAuthKey, k);
        memcpy(in, data.data(), data.size());
        consistent_sync(in, data.size(), DMA_TO_DEVICE);
        // The digest is read from registers, so no output buffer is synced and the source address
        // simply stands in as the destination too.
        start(control, uint32_t(data.size()), bus(in), bus(in));
        if (wait() != 0) return {};
        Bytes d = get(kDigest, digest);
        return skip & kWords ? d : reversed_words(d);
    }

    // Returned in the engine's byte order; compare it with a reversed block, not with wire-order
    // bytes.
    Bytes iv_regs(size_t n) { return get(kIv, n); }
    // Looks at the newest log entry of any kind. Call it before reset(), which adds an entry of
    // its own and would hide the fault of the pass.
    CryptoFault last_fault() {
        auto log = model.log();
        return log.empty() ? CryptoFault::None : log.back().fault;
    }

    CryptoEngineModel model;
    crypto_desc *desc = nullptr;
    char *regs = nullptr;
    uint8_t *in = nullptr, *out = nullptr;
};

// 24 bytes, three whole DES blocks, so CBC needs no padding.
const Bytes kNow = tg_test::text_bytes("Now is the time for all ");

// Published vectors: FIPS 81 (DES-CBC), RFC 3602 case 1 (AES-128-CBC),
// RFC 3711 B.2 (the AES-CTR keystream; the second run counts across the
// last byte).
std::vector<Cipher> published() {
    // Encrypting zeros in counter mode yields the keystream itself, here three blocks. In the last
    // case the counter ends in FE FF, so the second block's ends in FF 00: the carry has to pass
    // from one byte into the next.
    Bytes zeros(48, 0);
    return {
        {"DES-CBC encrypt", 0x48, hex("0123456789abcdef"), hex("1234567890abcdef"), kNow},
        {"DES-CBC decrypt", 0x08, hex("0123456789abcdef"), hex("1234567890abcdef"),
         hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6")},
        {"AES-128-CBC encrypt", 0x1048, hex("06a9214036b8a15b512e03d534120006"), hex("3dafba429d9eb430b422da802c9fac41"),
         tg_test::text_bytes("Single block msg")},
        {"AES-128-CBC decrypt", 0x3008, hex("06a9214036b8a15b512e03d534120006"), hex("3dafba429d9eb430b422da802c9fac41"),
         hex("e353779c1079aeb82708942dbe77181a")},
        {"AES-CTR keystream", 0x41040, hex("2B7E151628AED2A6ABF7158809CF4F3C"), hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"),
         zeros},
        {"AES-CTR keystream, inverse bit as the packets set it", 0x43040, hex("2B7E151628AED2A6ABF7158809CF4F3C"),
         hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), zeros},
        {"AES-CTR keystream across a byte", 0x41000, hex("2B7E151628AED2A6ABF7158809CF4F3C"),
         hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"), zeros},
    };
}

// Matched with published() by position alone, so a case added there needs its result at the same
// place here. The two equal keystreams show that bit 0x2000 makes no difference in counter mode.
const char *const kPublishedResults[] = {
    "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6",
    "4e6f77206973207468652074696d6520666f7220616c6c20",
    "e353779c1079aeb82708942dbe77181a",
    "53696e676c6520626c6f636b206d7367",
    "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0",
    "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0",
    "ec8cdf7398607cb0f2d21675ea9ea1e4362b7c3c6773516318a077d7fc5073ae6a2cc3787889374fbeb4c81b17ba6c44",
};

TEST_F(Engine, PublishedCipherVectors) {
    auto cases = published();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(kPublishedResults[i], to_hex(cipher(cases[i]))) << cases[i].name;
        // No reset lies between the pass and this check, so the newest log entry is the pass just
        // made.
        EXPECT_EQ(CryptoFault::None, last_fault()) << cases[i].name;
    }
}

TEST_F(Engine, ADriverThatSkipsOneReversalGetsAnotherResult) {
    auto cases = published();
    for (size_t i = 0; i < cases.size(); ++i) {
        // One reversal is dropped at a time while the other two stay in force, so each of them is
        // shown to matter by itself.
        for (unsigned skip : {kData, kKeyOrder, kIvOrder}) {
            EXPECT_NE(kPublishedResults[i], to_hex(cipher(cases[i], skip))) << cases[i].name << ", skipping " << skip;
        }
    }
    // HMAC key and digest word order
    Bytes key = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), data = tg_test::text_bytes("Hi There");
    EXPECT_NE("b617318655057264e28bc0b6fb378c8ef146be00", to_hex(hash(0x6, key, data, 20, kWords)));
    // The same call without the flag gives the published digest, so the difference above comes
    // from the word order and nothing else.
    EXPECT_EQ("b617318655057264e28bc0b6fb378c8ef146be00", to_hex(hash(0x6, key, data, 20)));
}

// 3DES with two and three keys, AES-192 and -256, against libcrypto.
TEST_F(Engine, CiphersAgreeWithLibcrypto) {
    struct Case {
        const char *evp;
        uint32_t control;   // decrypting; 0x40 added to encrypt
        size_t key_len, iv_len;
        // A whole number of blocks in each row: 40 is five DES blocks, and 2048 is the longest
        // pass the engine accepts.
        size_t len;
    } cases[] = {
        {"DES-EDE", 0x20, 16, 0, 64},        {"DES-EDE-CBC", 0x28, 16, 8, 2048},
        {"DES-EDE3", 0xA0, 24, 0, 40},       {"DES-EDE3-CBC", 0xA8, 24, 8, 64},
        {"DES-ECB", 0x00, 8, 0, 16},         {"AES-128-ECB", 0x3000, 16, 0, 32},
        {"AES-192-ECB", 0x7000, 24, 0, 32},  {"AES-192-CBC", 0x7008, 24, 16, 2048},
        {"AES-256-ECB", 0xB000, 32, 0, 48},  {"AES-256-CBC", 0xB008, 32, 16, 64},
        {"AES-192-CTR", 0x45000, 24, 16, 64}, {"AES-256-CTR", 0x49000, 32, 16, 2048},
    };
    for (const Case &c : cases) {
        // For the ECB rows iv_len is 0, so the IV is empty and no IV register is written.
        Bytes key = tg_test::pattern(c.key_len, 0x31, 11), iv = tg_test::pattern(c.iv_len, 0x90, 3);
        Bytes plain = tg_test::pattern(c.len, 0x05, 13);
        Bytes sealed = tg_test::evp_cipher(c.evp, true, key, iv, plain);
        // Equal sizes show that libcrypto added no padding; the engine adds none either, so the
        // outputs can be compared directly.
        ASSERT_EQ(plain.size(), sealed.size()) << c.evp;
        // Encrypting sets 0x40, and AES must also drop the inverse bit 0x2000, or the engine
        // refuses the direction: 0x7008 becomes 0x5048, whereas 3DES just goes from 0x28 to 0x68.
        uint32_t enc = c.control & 0x2000 ? (c.control & ~0x2000u) | 0x40 : c.control | 0x40;
        // Counter mode only gains 0x40, 0x45000 becoming 0x45040. Both directions apply the same
        // keystream.
        if (c.control & 0x40000) enc = c.control | 0x40;
        EXPECT_EQ(sealed, cipher({c.evp, enc, key, iv, plain})) << c.evp << " encrypting";
        EXPECT_EQ(plain, cipher({c.evp, c.control, key, iv, sealed})) << c.evp << " decrypting";
    }
}

// CBC leaves the last ciphertext block in the IV registers: a second
// pass that writes no IV continues the chain.
TEST_F(Engine, CbcChainsThroughTheIvRegisters) {
    struct Case {
        const char *evp;
        uint32_t enc, dec;
        size_t key_len, block;
    } cases[] = {{"DES-EDE3-CBC", 0xE8, 0xA8, 24, 8}, {"AES-256-CBC", 0x9048, 0xB008, 32, 16}};
    for (const Case &c : cases) {
        Bytes key = tg_test::pattern(c.key_len, 1, 5), iv = tg_test::pattern(c.block, 9, 9);
        Bytes plain = tg_test::pattern(8 * c.block, 3, 7);
        Bytes sealed = tg_test::evp_cipher(c.evp, true, key, iv, plain);
        // Eight blocks are cut after the fourth. libcrypto sealed them in one go, so the two
        // engine passes match only if the chain carries over the cut.
        Bytes half(plain.begin(), plain.begin() + 4 * c.block), rest(plain.begin() + 4 * c.block, plain.end());
        Bytes first = cipher({c.evp, c.enc, key, iv, half});
        // Block 3, counting from 0, is the last one of the first half: bytes 24 to 31 for 3DES, 48
        // to 63 for AES.
        EXPECT_EQ(reversed_blocks(Bytes(sealed.begin() + 3 * c.block, sealed.begin() + 4 * c.block), c.block),
                  iv_regs(c.block))
            << c.evp;
        // The empty IV leaves the registers alone. The key is written again, which must not
        // disturb them.
        Bytes second = cipher({c.evp, c.enc, key, {}, rest});
        EXPECT_EQ(sealed, tg_test::cat(first, second)) << c.evp;
        // Decrypting leaves the last ciphertext block, the pass's input.
        Bytes sealed_half(sealed.begin(), sealed.begin() + 4 * c.block);
        // The plaintext is not looked at; the pass is made for what it leaves in the IV registers.
        // It writes the original IV first, so the value checked below cannot be left over from
        // encrypting.
        cipher({c.evp, c.dec, key, iv, sealed_half});
        EXPECT_EQ(reversed_blocks(Bytes(sealed.begin() + 3 * c.block, sealed.begin() + 4 * c.block), c.block),
                  iv_regs(c.block))
            << c.evp;
    }
}

TEST_F(Engine, CounterModePartialBlockWritesOnlyItsLength) {
    Bytes key = hex("2B7E151628AED2A6ABF7158809CF4F3C"), ctr = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000");
    // Programmed by hand, because cipher() returns only the bytes of the pass and this test has to
    // see those behind them.
    put(kKey, [&] { Bytes k = reversed_blocks(key, 16); k.resize(32); return k; }());
    put(kCounter, reversed_blocks(ctr, 16));
    // The marker fills two whole blocks, so a model that wrote the full second block would
    // overwrite bytes 20 to 31.
    memset(out, 0xEE, 32);
    memset(in, 0, 32);
    consistent_sync(in, 20, DMA_TO_DEVICE);
    consistent_sync(out, 20, DMA_FROM_DEVICE);
    start(0x41040, 20, bus(in), bus(out));
    ASSERT_EQ(0, wait());
    EXPECT_EQ("e03ead0935c95e80e166b16dd92b4eb4", to_hex(reversed_blocks(Bytes(out, out + 16), 16)));
    EXPECT_EQ(Bytes(12, 0xEE), Bytes(out + 20, out + 32));
}

// The digest size has two uses in hash(): the number of bytes read back and the length the key is
// padded or cut to. The expected text may be shorter than the digest.
struct HashCase {
    const char *name;
    uint32_t control;
    size_t digest;
    Bytes key, data;
    const char *expected;
    bool matches;   // false: the key does not fit the digest's size
};

Bytes rep(uint8_t b, size_t n) { return Bytes(n, b); }

std::vector<HashCase> rfc_hmacs() {
    // 25 bytes are longer than the SHA1 and MD5 digests but fit the 32 of SHA-256, so case 4
    // matches for SHA-256 only.
    const Bytes k25 = hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    const Bytes hi = tg_test::text_bytes("Hi There"), jefe = tg_test::text_bytes("Jefe"),
                want = tg_test::text_bytes("what do ya want for nothing?"),
                trunc = tg_test::text_bytes("Test With Truncation");
    // Bit 0x2 marks the keyed passes: 0x6, 0x106 and 0x806 are HMACs, while 0x4, 0x104 and 0x804
    // are the plain hashes of the same three kinds.
    return {
        // RFC 2202, HMAC-SHA1
        {"SHA1 case 1", 0x6, 20, rep(0x0b, 20), hi, "b617318655057264e28bc0b6fb378c8ef146be00", true},
        {"SHA1 case 2", 0x6, 20, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", true},
        {"SHA1 case 3", 0x6, 20, rep(0xaa, 20), rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3", true},
        {"SHA1 case 4", 0x6, 20, k25, rep(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da", false},
        {"SHA1 case 5", 0x6, 20, rep(0x0c, 20), trunc, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", true},
        // RFC 2202, HMAC-MD5
        {"MD5 case 1", 0x106, 16, rep(0x0b, 16), hi, "9294727a3638bb1c13f48ef8158bfc9d", true},
        {"MD5 case 2", 0x106, 16, jefe, want, "750c783e6ab0b503eaa86e310a5db738", true},
        {"MD5 case 3", 0x106, 16, rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6", true},
        {"MD5 case 4", 0x106, 16, k25, rep(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79", false},
        {"MD5 case 5", 0x106, 16, rep(0x0c, 16), trunc, "56461ef2342edc00f9bab995690efd4c", true},
        // RFC 4231, HMAC-SHA-256
        {"SHA256 case 1", 0x806, 32, rep(0x0b, 20), hi,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", true},
        {"SHA256 case 2", 0x806, 32, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         true},
        {"SHA256 case 3", 0x806, 32, rep(0xaa, 20), rep(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", true},
        {"SHA256 case 4", 0x806, 32, k25, rep(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", true},
        {"SHA256 case 5", 0x806, 32, rep(0x0c, 20), trunc, "a3b6167473100ee06e0c796c2955552b", true},  // 128 bits
        // Plain hashes of "abc" (FIPS 180-2, RFC 1321)
        {"SHA1 plain", 0x4, 20, {}, tg_test::text_bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {"MD5 plain", 0x104, 16, {}, tg_test::text_bytes("abc"), "900150983cd24fb0d6963f7d28e17f72", true},
        {"SHA256 plain", 0x804, 32, {}, tg_test::text_bytes("abc"),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
    };
}

TEST_F(Engine, PublishedHashVectors) {
    for (const HashCase &c : rfc_hmacs()) {
        std::string got = to_hex(hash(c.control, c.key, c.data, c.digest));
        // SHA256 case 5 is published as 128 bits, so only the first 32 of the 64 hex digits are
        // compared. The empty result of a failed pass is filled up with zero characters and so
        // cannot equal an expected digest.
        got.resize(strlen(c.expected));
        if (c.matches)
            EXPECT_EQ(c.expected, got) << c.name;
        else
            EXPECT_NE(c.expected, got) << c.name;
    }
}

// Each refusal: status busy|error until a reset, the destination and the
// IV untouched; the reset keeps the registers.
TEST_F(Engine, ErrorCausesHoldUntilAReset) {
    // A local array is memory that the kernel never gave out, so the engine must not reach it.
    uint8_t stack[64];
    // Each row breaks a single rule, so the fault shows which check refused it. 2064 bytes, for
    // instance, are 129 whole AES blocks and wrong only in length, and 12 bytes are one and a half
    // DES blocks.
    struct Case {
        const char *name;
        uint32_t control, len;
        bool inject, outside;
        CryptoFault fault;
    } cases[] = {
        {"length above 2048", 0x1040, 2064, false, false, CryptoFault::Length},
        {"ECB length not whole blocks", 0x40, 12, false, false, CryptoFault::Blocks},
        {"CBC length not whole blocks", 0x1048, 20, false, false, CryptoFault::Blocks},
        {"AES variant 0x20000", 0x21040, 16, false, false, CryptoFault::Mode},
        {"counter mode without AES", 0x40040, 16, false, false, CryptoFault::Mode},
        {"AES encrypting with the inverse bit", 0x3040, 16, false, false, CryptoFault::Direction},
        {"AES decrypting without it", 0x1008, 16, false, false, CryptoFault::Direction},
        {"hash selection 0x2 alone", 0x2, 16, false, false, CryptoFault::HashSelect},
        {"DMA outside reachable memory", 0x1040, 16, false, true, CryptoFault::Dma},
        {"injected", 0x1040, 16, true, false, CryptoFault::Injected},
    };
    // Written without any reversal: these bytes are only compared with what is read back, never
    // with a cipher result.
    Bytes key = tg_test::pattern(32, 0x40, 1), iv = tg_test::pattern(16, 0x70, 1);
    for (const Case &c : cases) {
        put(kKey, key);
        put(kIv, iv);
        memset(out, 0xA5, 64);
        if (c.inject) model.fail_next_pass();
        // Both buffers are synced in full, so that coherence adds no violation and the count below
        // reflects the DMA address alone.
        consistent_sync(in, CRYPTO_DMA_BYTES, DMA_TO_DEVICE);
        consistent_sync(out, CRYPTO_DMA_BYTES, DMA_FROM_DEVICE);
        unsigned resets = model.resets();
        start(c.control, c.len, c.outside ? bus(stack) : bus(in), bus(out));
        // Read once without polling: the refusal already stands at the first read.
        EXPECT_EQ(0x6u, status()) << c.name;
        writel(0, regs + kStatus);
        EXPECT_EQ(0x6u, status()) << c.name;
        // Taken before the reset, whose own entry would otherwise be the newest in the log.
        EXPECT_EQ(c.fault, last_fault()) << c.name;
        EXPECT_EQ(Bytes(64, 0xA5), Bytes(out, out + 64)) << c.name;
        EXPECT_EQ(iv, iv_regs(16)) << c.name;
        reset();
        EXPECT_EQ(0u, status()) << c.name;
        EXPECT_EQ(resets + 1, model.resets()) << c.name;
        EXPECT_EQ(key, get(kKey, 32)) << c.name;
        // Only the address out of reach also counts as a violation; the other refusals show in the
        // status and the log alone.
        EXPECT_EQ(c.outside ? 1 : 0, kf_hw_violations()) << c.name;
        kf_checks_reset();
    }
    // Length 0 does nothing and succeeds.
    memset(out, 0xA5, 16);
    // The status is idle at the first read, yet the pass is logged, with no fault.
    start(0x1040, 0, bus(in), bus(out));
    EXPECT_EQ(0u, status());
    EXPECT_EQ(Bytes(16, 0xA5), Bytes(out, out + 16));
    EXPECT_EQ(CryptoFault::None, last_fault());
}

TEST_F(Engine, LogAndInjectedBusyReads) {
    // Empties the log so that the reset that follows becomes entry 0 in the checks at the end.
    model.clear_log();
    reset();
    // The polls inside cipher() use these up; the delay must not change the result.
    model.busy_reads(3);
    unsigned busy = 0;
    Bytes sealed = cipher({"AES", 0x1040, Bytes(16, 1), {}, Bytes(16, 2)});
    EXPECT_EQ(tg_test::evp_cipher("AES-128-ECB", true, Bytes(16, 1), {}, Bytes(16, 2)), sealed);
    // Armed again with no pass running, so the count is exact: three busy reads, and the fourth
    // finds the engine idle.
    model.busy_reads(3);
    EXPECT_EQ(0, wait(1000, &busy));
    EXPECT_EQ(3u, busy);
    // Stuck busy: no poll ends until a reset.
    model.stick_busy();
    EXPECT_EQ(-2, wait(5000));
    reset();
    EXPECT_EQ(sealed, cipher({"AES", 0x1040, Bytes(16, 1), {}, Bytes(16, 2)}));
    auto log = model.log();
    // Reset, pass, reset, pass: neither the polls nor the injected busy states leave an entry.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(CryptoEvent::Reset, log[0].kind);
    EXPECT_EQ(0x400u, log[0].control);
    EXPECT_EQ(CryptoEvent::Pass, log[1].kind);
    // The control word is logged as written, 0x1040 together with the start bit.
    EXPECT_EQ(0x1041u, log[1].control);
    EXPECT_EQ(16u, log[1].length);
    EXPECT_EQ(bus(in), log[1].source);
    EXPECT_EQ(bus(out), log[1].dest);
    EXPECT_EQ(CryptoEvent::Reset, log[2].kind);
    EXPECT_EQ(CryptoEvent::Pass, log[3].kind);
}

// What strict mode holds the driver to; with it off only the DMA error
// stays (the pass still fails).
TEST_F(Engine, StrictModeViolations) {
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas cannot capture anything and get the fixture as
        // their argument.
        void (*act)(Engine &);
    } cases[] = {
        {"source not made coherent",
         [](Engine &e) {
             consistent_sync(e.out, 16, DMA_FROM_DEVICE);
             e.start(0x1040, 16, bus(e.in), bus(e.out));
         }},
        {"destination not made coherent",
         [](Engine &e) {
             consistent_sync(e.in, 16, DMA_TO_DEVICE);
             e.start(0x1040, 16, bus(e.in), bus(e.out));
         }},
        {"coherent before the previous pass only",
         [](Engine &e) {
             // The first pass is correct and uses up both syncs. Only the destination is synced
             // again, which leaves the source as the single violation.
             consistent_sync(e.in, 16, DMA_TO_DEVICE);
             consistent_sync(e.out, 16, DMA_FROM_DEVICE);
             e.start(0x1040, 16, bus(e.in), bus(e.out));
             consistent_sync(e.out, 16, DMA_FROM_DEVICE);
             e.start(0x1040, 16, bus(e.in), bus(e.out));
         }},
        {"hash source not made coherent", [](Engine &e) { e.start(0x6, 16, bus(e.in), bus(e.in)); }},
        {"virtual address as bus address",
         [](Engine &e) {
             // Both buffers are synced, so the missing bus offset is all that is wrong.
             consistent_sync(e.in, 16, DMA_TO_DEVICE);
             consistent_sync(e.out, 16, DMA_FROM_DEVICE);
             e.start(0x1040, 16, uint32_t(reinterpret_cast<uintptr_t>(e.in)), bus(e.out));
             writel(0x400, e.regs + kControl);
         }},
        {"registers programmed from two contexts",
         [](Engine &e) {
             // The join finishes the other thread's write before this one goes on. There is no
             // race, just one set of registers filled by two threads.
             std::thread([&e] { writel(0x11111111, e.regs + kKey); }).join();
             consistent_sync(e.in, 16, DMA_TO_DEVICE);
             consistent_sync(e.out, 16, DMA_FROM_DEVICE);
             e.start(0x1040, 16, bus(e.in), bus(e.out));
         }},
    };
    // Each case runs first with strict mode on, expecting exactly one violation, and then with it
    // off, expecting none.
    for (bool strict : {true, false}) {
        model.set_strict(strict);
        for (const Case &c : cases) {
            c.act(*this);
            EXPECT_EQ(strict ? 1 : 0, kf_hw_violations()) << c.name << (strict ? "" : ", strict off");
            kf_checks_reset();
            // Ends an error or finished pass, so the next case starts from an idle engine.
            reset();
        }
    }
    model.set_strict(true);
    // A pass made by the book, from a thread of its own, is no violation.
    std::thread([this] { cipher({"AES", 0x1040, Bytes(16, 1), {}, Bytes(32, 2)}); }).join();
    EXPECT_EQ(0, kf_hw_violations());
}

// DMA reaches the engine's buffers and memory the kernel gave out.
TEST_F(Engine, DmaReachesLiveAllocationsOnly) {
    auto *buf = static_cast<uint8_t *>(kmalloc(64, GFP_KERNEL));
    ASSERT_NE(nullptr, buf);
    Bytes data = tg_test::pattern(64, 1, 1);
    memcpy(buf, data.data(), 64);
    consistent_sync(buf, 64, DMA_TO_DEVICE);
    // The hash reads the allocation directly, without a copy through the engine's own buffer.
    start(0x804, 64, bus(buf), bus(buf));
    ASSERT_EQ(0, wait());
    EXPECT_EQ(tg_test::evp_digest("SHA256", data), reversed_words(get(kDigest, 32)));
    consistent_sync(buf, 64, DMA_TO_DEVICE);
    start(0x804, 65, bus(buf), bus(buf));  // one byte past its end
    EXPECT_EQ(-1, wait());
    EXPECT_EQ(CryptoFault::Dma, last_fault());
    reset();
    kfree(buf);
    // The refused address was counted as a violation on purpose; clear it so that it is not held
    // against anything later.
    kf_checks_reset();
}

TEST(EngineOnTheBoard, TheModelsStartItUnlessLeftOut) {
    kf_checks_reset();
    struct Case {
        const char *name;
        uint8_t absent;
        // caps 0 asks for the default set. seen 0 means that the query must find nothing, which
        // happens when a requested capability is lacking: 0x018000 does not contain all of
        // 0x118000.
        uint32_t caps, seen;
    } cases[] = {
        {"default", 0, 0, 0x119C00},
        {"DES, 3DES and AES only", 0, 0x118000, 0x118000},
        {"without AES", 0, 0x018000, 0},
        {"left out", 1, 0, 0},
    };
    for (const Case &c : cases) {
        hw_config cfg{};
        cfg.no_crypto = c.absent;
        cfg.crypto_caps = c.caps;
        ASSERT_EQ(0, hw_models_start(&cfg)) << c.name;
        crypto_desc *d = crypto_query(0x118000);
        if (c.seen) {
            ASSERT_NE(nullptr, d) << c.name;
            EXPECT_STREQ("crypto-engine", d->name);
            EXPECT_EQ(c.seen, d->capabilities);
            // The query hands out the descriptor of the board's own model, not another one with
            // equal contents.
            EXPECT_EQ(hw::models()->crypto->descriptor(), d);
        } else {
            EXPECT_EQ(nullptr, d) << c.name;
        }
        hw_models_stop();
        // A query that asks for no capability at all still finds nothing, so stopping has
        // withdrawn the engine altogether.
        EXPECT_EQ(nullptr, crypto_query(0)) << c.name;
    }
}

}  // namespace
