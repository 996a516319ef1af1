// The crypto engine driver: its start and end with the module, commands
// 100, 102 and 104 through the boundary as trunkgw sends them, and the
// packet operations of ESP and SRTP called as the packet path calls them,
// all on the engine model; every result against libcrypto.
#include "tests/component/netrelay/relay_fixture.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/support/bytes.h"
#include "tests/support/evp_peer.h"

#include "netrelay/crypto.h"
#undef min
#undef max
#undef current

namespace relay_test {
namespace {

using hw::CryptoEvent;
using tg_test::Bytes;
using tg_test::evp_cipher;
using tg_test::hex;

constexpr uint32_t kCipher = CRYPTO_OP_CIPHER, kEncrypt = CRYPTO_OP_CIPHER | CRYPTO_OP_ENCRYPT,
                   kDecrypt = CRYPTO_OP_CIPHER | CRYPTO_OP_AES_INV;

Bytes field(const uint8_t *p, size_t n) { return Bytes(p, p + n); }

template <typename Rec>
std::unique_ptr<Rec> record(uint32_t op, uint32_t alg, const Bytes &key, const Bytes &iv, const Bytes &in) {
    auto r = std::make_unique<Rec>();
    memset(r.get(), 0, sizeof(Rec));
    ioc_crypto_cipher &c = r->c;
    c.op = op;
    c.alg = alg;
    std::copy_n(in.begin(), std::min(in.size(), sizeof c.in), c.in);
    c.len = int32_t(in.size());
    std::copy_n(key.begin(), std::min(key.size(), sizeof c.key), c.key);
    c.key_len = int32_t(key.size());
    std::copy_n(iv.begin(), std::min(iv.size(), sizeof c.iv), c.iv);
    c.iv_len = int32_t(iv.size());
    memset(c.out, 0xEE, sizeof c.out);
    return r;
}

class RelayCrypto : public RelayTest {
public:
    using RelayTest::cmd;
    int passes() {
        int n = 0;
        for (const CryptoEvent &e : crypto_.log()) n += e.kind == CryptoEvent::Pass;
        return n;
    }
    std::vector<CryptoEvent::Kind> kinds() {
        std::vector<CryptoEvent::Kind> k;
        for (const CryptoEvent &e : crypto_.log()) k.push_back(e.kind);
        return k;
    }

protected:
    using RelayTest::crypto_;
};

// Command 100 as the gateway's key deciphering sends it: operation 18 to
// decipher (17 to encipher), CBC, an 8-byte IV; AES takes it as the last
// half of a 16-byte IV whose first half is zero.
TEST_F(RelayCrypto, TheGatewaysKeyRequestsAgreeWithLibcrypto) {
    struct Type {
        int type;
        uint32_t alg;
        size_t key_len;
        const char *evp;
    } types[] = {
        {1, CRYPTO_ALG_DES | CRYPTO_ALG_CBC, 8, "DES-CBC"},
        {2, CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, 24, "DES-EDE3-CBC"},
        {3, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 16, "AES-128-CBC"},
        {4, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 24, "AES-192-CBC"},
        {5, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 32, "AES-256-CBC"},
    };
    const Bytes iv8 = hex("0102030405060708");
    for (const Type &t : types) {
        Bytes key = tg_test::pattern(t.key_len, 0x41, 3), material = tg_test::pattern(32, 0x10, 9);
        Bytes wire_iv = t.alg & CRYPTO_ALG_AES ? hex("0000000000000000 0102030405060708") : iv8;
        Bytes sealed = evp_cipher(t.evp, true, key, wire_iv, material);
        auto dec = record<ioc_crypto_data>(18, t.alg, key, iv8, sealed);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, dec.get())) << "type " << t.type;
        EXPECT_EQ(material, field(dec->c.out, 32)) << "type " << t.type << " deciphered";
        auto enc = record<ioc_crypto_data>(17, t.alg, key, iv8, material);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, enc.get())) << "type " << t.type;
        EXPECT_EQ(sealed, field(enc->c.out, 32)) << "type " << t.type << " enciphered";
    }
}

// The edge cases of the one-shot commands, as one table.
TEST_F(RelayCrypto, OneShotEdgeCases) {
    const Bytes key24 = tg_test::pattern(24, 0x61, 5), iv8 = hex("a1a2a3a4a5a6a7a8");
    const Bytes plain16 = tg_test::pattern(16, 0x30, 1);
    const Bytes sealed16 = evp_cipher("DES-EDE3-CBC", true, key24, iv8, plain16);
    struct Case {
        const char *name;
        std::function<int(RelayCrypto &)> run;
        int rc;
    } cases[] = {
        {"key length 33",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, Bytes(33, 1), {}, Bytes(16)); return t.cmd(IOCTL_CRYPTO_DATA, r.get()); },
         -510},
        {"data length 2049",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, Bytes(16, 1), {}, Bytes(16)); r->c.len = 2049; return t.cmd(IOCTL_CRYPTO_DATA, r.get()); },
         -511},
        {"negative data length",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, Bytes(16, 1), {}, Bytes(16)); r->c.len = -1; return t.cmd(IOCTL_CRYPTO_DATA, r.get()); },
         -511},
        {"IV length 17",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, Bytes(16, 1), Bytes(17, 2), Bytes(16)); return t.cmd(IOCTL_CRYPTO_DATA, r.get()); },
         -512},
        {"authentication key length 33",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data2>(kEncrypt, CRYPTO_ALG_AES, Bytes(16, 1), {}, Bytes(16)); r->auth_key_len = 33; return t.cmd(IOCTL_CRYPTO_DATA2, r.get()); },
         -513},
        {"reserved length 65",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, Bytes(16, 1), {}, Bytes(16)); r->reserved_len = 65; return t.cmd(IOCTL_CRYPTO_DATA, r.get()); },
         -514},
        {"hash input length 2049",
         [](RelayCrypto &t) { auto r = record<ioc_crypto_data2>(kEncrypt, CRYPTO_ALG_AES, Bytes(16, 1), {}, Bytes(16)); r->hash_len = 2049; return t.cmd(IOCTL_CRYPTO_DATA2, r.get()); },
         -514},
        {"negative key, IV, authentication key and reserved lengths count as 0",
         [](RelayCrypto &t) {
             auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, {}, {}, Bytes(16));
             r->c.key_len = r->c.iv_len = r->auth_key_len = r->reserved_len = -7;
             int rc = t.cmd(IOCTL_CRYPTO_DATA, r.get());
             EXPECT_EQ(evp_cipher("AES-128-ECB", true, Bytes(16), {}, Bytes(16)), field(r->c.out, 16)) << "a zero key";
             return rc;
         },
         0},
        {"3DES-CBC decryption of 16 bytes: the plaintext, the last 8 output bytes as IV",
         [&](RelayCrypto &t) {
             auto r = record<ioc_crypto_data>(kCipher | CRYPTO_OP_AES_INV, CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, key24, iv8, sealed16);
             int rc = t.cmd(IOCTL_CRYPTO_DATA, r.get());
             EXPECT_EQ(plain16, field(r->c.out, 16));
             EXPECT_EQ(Bytes(plain16.begin() + 8, plain16.end()), field(r->c.iv, 8));
             return rc;
         },
         0},
        {"the null algorithm leaves the output as it was",
         [](RelayCrypto &t) {
             auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_NULL, Bytes(16, 1), {}, Bytes(16, 3));
             int rc = t.cmd(IOCTL_CRYPTO_DATA, r.get());
             EXPECT_EQ(Bytes(16, 0xEE), field(r->c.out, 16));
             EXPECT_EQ(0, t.passes());
             return rc;
         },
         0},
        {"a hash through 100 leaves the output as it was",
         [](RelayCrypto &t) {
             auto r = record<ioc_crypto_data>(CRYPTO_OP_HASH | CRYPTO_OP_KEYED, 0, {}, {}, Bytes(16, 3));
             int rc = t.cmd(IOCTL_CRYPTO_DATA, r.get());
             EXPECT_EQ(Bytes(16, 0xEE), field(r->c.out, 16));
             EXPECT_EQ(0, t.passes());
             return rc;
         },
         0},
        {"command 102, whatever its record", [](RelayCrypto &t) { Bytes junk(8, 0xFF); return t.cmd(IOCTL_CRYPTO_NOP, junk.data()); }, 0},
        {"command 150", [](RelayCrypto &t) { return t.cmd(150, nullptr); }, -501},
    };
    for (const Case &c : cases) {
        crypto_.clear_log();
        EXPECT_EQ(c.rc, c.run(*this)) << c.name;
    }
}

TEST_F(RelayCrypto, KeyedHashesThroughCommand104) {
    struct Case {
        uint32_t alg;
        const char *digest;
        size_t len;
    } cases[] = {{0, "SHA1", 20}, {CRYPTO_ALG_MD5, "MD5", 16}, {CRYPTO_ALG_SHA256, "SHA256", 32}};
    for (const Case &c : cases) {
        for (const Bytes &key : {tg_test::text_bytes("Jefe"), tg_test::pattern(c.len, 0x0b, 0)}) {
            auto r = record<ioc_crypto_data2>(CRYPTO_OP_HASH | CRYPTO_OP_KEYED, c.alg, {}, {}, {});
            Bytes data = tg_test::pattern(172, 0x80, 11);
            memcpy(r->auth_key, key.data(), key.size());
            r->auth_key_len = int32_t(key.size());
            memcpy(r->hash_in, data.data(), data.size());
            r->hash_len = int32_t(data.size());
            memset(r->digest, 0xEE, sizeof r->digest);
            ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA2, r.get())) << c.digest;
            EXPECT_EQ(tg_test::evp_hmac(c.digest, key, data), field(r->digest, c.len)) << c.digest;
            EXPECT_EQ(Bytes(32 - c.len, 0xEE), field(r->digest + c.len, 32 - c.len)) << c.digest;
        }
    }
}

// 20 bytes of counter mode: one 32-byte pass, exactly 20 bytes out.
TEST_F(RelayCrypto, CounterModeOfTwentyBytesThroughCommand104) {
    Bytes key = tg_test::pattern(16, 0x2b, 7), ctr = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000");
    Bytes data = tg_test::pattern(20, 0x01, 1);
    auto r = record<ioc_crypto_data2>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CTR, key, {}, data);
    memcpy(r->counter, ctr.data(), 16);
    r->counter_len = 16;
    crypto_.clear_log();
    ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA2, r.get()));
    EXPECT_EQ(evp_cipher("AES-128-CTR", true, key, ctr, data), field(r->c.out, 20));
    EXPECT_EQ(Bytes(12, 0xEE), field(r->c.out + 20, 12)) << "the padding never reaches the output";
    auto log = crypto_.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(32u, log.back().length);
    // A shorter counter is zero-padded, a longer one cut to its 16 bytes.
    for (int32_t len : {8, 40}) {
        auto s = record<ioc_crypto_data2>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CTR, key, {}, data);
        memcpy(s->counter, ctr.data(), 16);
        s->counter_len = len;
        Bytes used = ctr;
        if (len < 16) std::fill(used.begin() + len, used.end(), 0);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA2, s.get())) << len;
        EXPECT_EQ(evp_cipher("AES-128-CTR", true, key, used, data), field(s->c.out, 20)) << len;
    }
    // Command 100 stages no counter: it refuses counter mode.
    auto p = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CTR, key, {}, Bytes(32, 1));
    Bytes before = field(reinterpret_cast<uint8_t *>(p.get()), sizeof *p);
    EXPECT_EQ(-502, cmd(IOCTL_CRYPTO_DATA, p.get()));
    EXPECT_EQ(before, field(reinterpret_cast<uint8_t *>(p.get()), sizeof *p));
}

// Of AES, AES, DES, AES the first and the fourth start on a reset engine.
TEST_F(RelayCrypto, TheEngineIsResetBeforeEveryOtherAesAndAfterAnythingElse) {
    crypto_.clear_log();
    for (uint32_t alg : {CRYPTO_ALG_AES, CRYPTO_ALG_AES, CRYPTO_ALG_DES, CRYPTO_ALG_AES}) {
        auto r = record<ioc_crypto_data>(kEncrypt, alg, Bytes(16, 1), {}, Bytes(16, 2));
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, r.get()));
    }
    using K = std::vector<CryptoEvent::Kind>;
    EXPECT_EQ((K{CryptoEvent::Reset, CryptoEvent::Pass, CryptoEvent::Pass, CryptoEvent::Pass, CryptoEvent::Reset,
                 CryptoEvent::Pass}),
              kinds());
}

// The faults the driver mends.
TEST_F(RelayCrypto, FailuresAreReportedAndNoEarlierStateTakesPart) {
    Bytes key = tg_test::pattern(16, 0x51, 1), iv16 = tg_test::pattern(16, 0x99, 1), iv8 = hex("0011223344556677");
    Bytes data = tg_test::pattern(32, 0x07, 3);
    auto unchanged = [](ioc_crypto_data *r) { return field(reinterpret_cast<uint8_t *>(r), sizeof *r); };
    {  // an engine error: -502, the record as it was
        auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, key, iv16, data);
        Bytes before = unchanged(r.get());
        crypto_.fail_next_pass();
        EXPECT_EQ(-502, cmd(IOCTL_CRYPTO_DATA, r.get()));
        EXPECT_EQ(before, unchanged(r.get()));
    }
    {  // an engine that stays busy: -502 and a reset
        auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_DES, Bytes(8, 3), {}, data);
        Bytes before = unchanged(r.get());
        crypto_.stick_busy();
        crypto_.clear_log();
        EXPECT_EQ(-502, cmd(IOCTL_CRYPTO_DATA, r.get()));
        EXPECT_EQ(before, unchanged(r.get()));
        ASSERT_FALSE(crypto_.log().empty());
        EXPECT_EQ(CryptoEvent::Reset, crypto_.log().back().kind);
        EXPECT_EQ(0, cmd(IOCTL_CRYPTO_DATA, r.get())) << "the reset frees the engine";
    }
    {  // data that is no whole number of blocks: -511, no pass
        crypto_.clear_log();
        auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, Bytes(24, 4), iv8, Bytes(20, 5));
        EXPECT_EQ(-511, cmd(IOCTL_CRYPTO_DATA, r.get()));
        auto s = record<ioc_crypto_data2>(kEncrypt, CRYPTO_ALG_AES, key, {}, Bytes(17, 5));
        EXPECT_EQ(-511, cmd(IOCTL_CRYPTO_DATA2, s.get()));
        EXPECT_EQ(0, passes());
    }
    {  // an 8-byte AES IV after a 16-byte one: the result of a fresh engine
        auto first = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, key, iv16, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, first.get()));
        auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, key, iv8, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, r.get()));
        EXPECT_EQ(evp_cipher("AES-128-CBC", true, key, hex("0000000000000000 0011223344556677"), data),
                  field(r->c.out, 32));
    }
    {  // a key shorter than its mode uses, or none: zero-padded, never the key before
        auto first = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, tg_test::pattern(32, 0xA0, 1), {}, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, first.get()));
        for (size_t len : {0u, 5u}) {
            Bytes short_key = tg_test::pattern(len, 0x33, 1), padded = short_key;
            padded.resize(16);
            auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES, short_key, {}, data);
            ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, r.get()));
            EXPECT_EQ(evp_cipher("AES-128-ECB", true, padded, {}, data), field(r->c.out, 32)) << len;
        }
        auto third = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_3DES, Bytes(24, 0x77), {}, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, third.get()));
        auto des = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_3DES, Bytes(16, 0x12), {}, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, des.get()));
        EXPECT_EQ(evp_cipher("DES-EDE", true, Bytes(16, 0x12), {}, data), field(des->c.out, 32)) << "two keys";
    }
    {  // the IV of 100 comes back only from a whole block of output on, and
       // no longer than a block: what follows the output is no IV
        auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, key, iv16, {});
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, r.get()));
        EXPECT_EQ(iv16, field(r->c.iv, 16));
        auto des = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_DES | CRYPTO_ALG_CBC, Bytes(8, 9), iv16, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, des.get()));
        // a 16-byte IV goes in reversed as one block: DES chains from its last 8 bytes
        Bytes sealed = evp_cipher("DES-CBC", true, Bytes(8, 9), Bytes(iv16.begin() + 8, iv16.end()), data);
        EXPECT_EQ(sealed, field(des->c.out, 32));
        EXPECT_EQ(Bytes(sealed.end() - 8, sealed.end()), field(des->c.iv, 8));
        EXPECT_EQ(Bytes(iv16.begin() + 8, iv16.end()), field(des->c.iv + 8, 8));
    }
    {  // CBC without an IV starts from a zero one, not from the chain before
        auto first = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, key, iv16, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, first.get()));
        auto r = record<ioc_crypto_data>(kEncrypt, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, key, {}, data);
        ASSERT_EQ(0, cmd(IOCTL_CRYPTO_DATA, r.get()));
        EXPECT_EQ(evp_cipher("AES-128-CBC", true, key, Bytes(16), data), field(r->c.out, 32));
    }
}

// ---- the packet operations, as ESP and SRTP call them ----

// A buffer the engine reaches, as a packet's is.
struct KBuf {
    explicit KBuf(size_t n) : p(static_cast<uint8_t *>(kmalloc(n, GFP_KERNEL))) {}
    ~KBuf() { kfree(p); }
    uint8_t *p;
};

TEST_F(RelayCrypto, EspOperationChainsTheIvAndRefusesPartialBlocks) {
    Bytes key = tg_test::pattern(24, 0x19, 3), iv = hex("fedcba9876543210"), data = tg_test::pattern(64, 2, 5);
    Bytes sealed = evp_cipher("DES-EDE3-CBC", true, key, iv, data);
    KBuf out(64);
    Bytes chain = iv;
    for (int half = 0; half < 2; ++half) {  // two packets of one association
        crypto_op op = {};
        crypto_ctx ctx = {};
        ctx.mode = crypto_mode(CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, 24) | CRYPTO_CTL_ENCRYPT;
        op.in = data.data() + 32 * half;
        op.out = out.p + 32 * half;
        op.len = 32;
        op.key = key.data();
        op.key_len = 24;
        op.iv = chain.data();
        op.iv_len = 8;
        ASSERT_EQ(0, crypto_packet_esp(&op, &ctx)) << half;
    }
    EXPECT_EQ(sealed, field(out.p, 64));
    EXPECT_EQ(Bytes(sealed.end() - 8, sealed.end()), chain) << "the last ciphertext block";
    // AES deciphers with the inverse bit added.
    Bytes akey = tg_test::pattern(16, 0x70, 1), aiv = tg_test::pattern(16, 0x11, 2);
    Bytes asealed = evp_cipher("AES-128-CBC", true, akey, aiv, data);
    crypto_op op = {};
    crypto_ctx ctx = {};
    ctx.mode = crypto_mode(CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 16);
    op.in = asealed.data();
    op.out = out.p;
    op.len = 64;
    op.key = akey.data();
    op.key_len = 16;
    op.iv = aiv.data();
    op.iv_len = 16;
    ASSERT_EQ(0, crypto_packet_esp(&op, &ctx));
    EXPECT_EQ(data, field(out.p, 64));
    EXPECT_TRUE(ctx.mode & CRYPTO_CTL_AES_INV);
    // No whole number of blocks, or more than the engine's buffers: -502
    // without a pass; nothing at all: 0, the IV as it was.
    crypto_.clear_log();
    for (int32_t len : {20, -8, 2056, 0}) {
        crypto_op bad = op;
        crypto_ctx bctx = {};
        bctx.mode = crypto_mode(CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, 24) | CRYPTO_CTL_ENCRYPT;
        bad.len = len;
        Bytes iv_before = field(bad.iv, 16);
        EXPECT_EQ(len ? -502 : 0, crypto_packet_esp(&bad, &bctx)) << len;
        EXPECT_EQ(iv_before, field(bad.iv, 16)) << len;
    }
    EXPECT_TRUE(crypto_.log().empty());
}

// SRTP: AES counter mode over the payload and HMAC-SHA1 over the packet,
// cipher then hash when sending, hash then cipher when receiving.
TEST_F(RelayCrypto, SrtpOperationCiphersAndAuthenticates) {
    Bytes key = tg_test::pattern(16, 0xE0, 1), auth = tg_test::pattern(20, 0x31, 7);
    Bytes ctr = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000");
    Bytes header = tg_test::pattern(12, 0x80, 1), payload = tg_test::pattern(20, 0x40, 3);
    for (size_t at : {0u, 2u}) {  // the packet 4-byte aligned, or not
        KBuf pkt(64);
        memcpy(pkt.p + at, header.data(), 12);
        memcpy(pkt.p + at + 12, payload.data(), 20);
        memset(pkt.p + at + 32, 0xEE, 8);
        uint8_t tag[32] = {};
        crypto_op op = {};
        crypto_ctx ctx = {};
        ctx.mode = 0x41000 | CRYPTO_CTL_HMAC | CRYPTO_CTL_ENCRYPT;
        op.in = op.out = pkt.p + at + 12;
        op.len = 20;
        op.key = key.data();
        op.key_len = 16;
        op.counter = ctr.data();
        op.counter_len = 16;
        op.auth_key = auth.data();
        op.auth_key_len = 20;
        op.auth_data = pkt.p + at;
        op.auth_len = 32;
        op.tag = tag;
        crypto_.clear_log();
        ASSERT_EQ(0, crypto_packet_srtp_icm(&op, &ctx)) << at;
        Bytes sealed = evp_cipher("AES-128-CTR", true, key, ctr, payload);
        EXPECT_EQ(sealed, field(pkt.p + at + 12, 20)) << at;
        EXPECT_EQ(Bytes(8, 0xEE), field(pkt.p + at + 32, 8)) << at << ": exactly 20 bytes out";
        EXPECT_EQ(tg_test::evp_hmac("SHA1", auth, tg_test::cat(header, sealed)), field(tag, 20)) << at;
        auto log = crypto_.log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(32u, log[log.size() - 2].length) << "one pass of two blocks";
        // Receiving: the tag over what came, then the plaintext.
        uint8_t tag2[32] = {};
        crypto_ctx rctx = {};
        rctx.mode = 0x41000 | CRYPTO_CTL_HMAC;
        op.tag = tag2;
        ASSERT_EQ(0, crypto_packet_srtp_icm(&op, &rctx)) << at;
        EXPECT_EQ(field(tag, 20), field(tag2, 20)) << at;
        EXPECT_EQ(payload, field(pkt.p + at + 12, 20)) << at;
    }
    // More than the engine's buffers take, rounded up to whole blocks: -502, no pass.
    {
        crypto_op big = {};
        crypto_ctx bctx = {};
        bctx.mode = 0x41040;
        big.len = 2049;
        crypto_.clear_log();
        EXPECT_EQ(-502, crypto_packet_srtp_icm(&big, &bctx));
        EXPECT_TRUE(crypto_.log().empty());
    }
    // A cipher pass without a key of its own runs with a zero key, never the one before.
    KBuf buf(32);
    memset(buf.p, 0, 32);
    crypto_op op = {};
    crypto_ctx ctx = {};
    ctx.mode = 0x41040;
    op.in = op.out = buf.p;
    op.len = 32;
    op.counter = ctr.data();
    op.counter_len = 16;
    ASSERT_EQ(0, crypto_packet_srtp_icm(&op, &ctx));
    EXPECT_EQ(evp_cipher("AES-128-CTR", true, Bytes(16), ctr, Bytes(32)), field(buf.p, 32));
}

TEST(CryptoSa, ModeWords) {
    struct Case {
        uint32_t alg;
        int key_len;
        uint32_t mode;
    } cases[] = {
        {CRYPTO_ALG_DES, 8, 0x0},
        {CRYPTO_ALG_DES | CRYPTO_ALG_CBC, 8, 0x8},
        {CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, 16, 0x28},
        {CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, 24, 0xA8},
        {CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 16, 0x1008},
        {CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 24, 0x5008},
        {CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 32, 0x9008},
        {CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 20, 0x1008},
        {CRYPTO_ALG_AES | CRYPTO_ALG_CTR, 16, 0x41000},
        {CRYPTO_ALG_AES | CRYPTO_ALG_CTR, 32, 0x49000},
        {CRYPTO_ALG_AES | CRYPTO_ALG_AES_VAR | CRYPTO_ALG_CTR, 16, 0x21000},
        {CRYPTO_ALG_AES | CRYPTO_ALG_MD5 | CRYPTO_ALG_CBC, 16, 0x1108},
        {CRYPTO_ALG_AES | CRYPTO_ALG_SHA256, 16, 0x1800},
        {CRYPTO_ALG_MD5 | CRYPTO_ALG_SHA256, 0, 0x100},
        {CRYPTO_ALG_AES | CRYPTO_ALG_3DES, 24, 0x5000},
    };
    for (const Case &c : cases) EXPECT_EQ(c.mode, crypto_mode(c.alg, c.key_len)) << std::hex << c.alg << " " << c.key_len;
    EXPECT_EQ(64, crypto_get_blksize(0x1000, 0));
    EXPECT_EQ(16, crypto_get_blksize(0x1000, 1));
    EXPECT_EQ(8, crypto_get_blksize(0xA8, 1));
}

TEST(CryptoSa, FirstIvs) {
    struct Case {
        int len;
        uint32_t seed;
        const char *iv;  // what lands in a 20-byte buffer of 0xEE
    } cases[] = {
        {8, 0x12345678, "12345678edcba987eeeeeeeeeeeeeeeeeeeeeeee"},
        {16, 0x12345678, "12345678edcba98778563412 87a9cbedeeeeeeee"},
        {16, 0x000000ff, "000000ffffffff00ff000000 00ffffffeeeeeeee"},
        {20, 0x01020304, "01020304fefdfcfb04030201 fbfcfdfeeeeeeeee"},
        {4, 0x12345678, "12345678eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
        {0, 0x12345678, "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
    };
    for (const Case &c : cases) {
        Bytes b(20, 0xEE);
        crypto_gen_iv(b.data(), c.len, c.seed);
        EXPECT_EQ(hex(c.iv), b) << c.len << " bytes from " << std::hex << c.seed;
    }
}

// The start: the engine wanted, its capability text, every buffer; a
// start that cannot have them leaves nothing behind.
class RelayCryptoLoad : public RelayCrypto {
protected:
    void SetUp() override {}
};

TEST_F(RelayCryptoLoad, TheStartNeedsTheEngineAndEveryBuffer) {
    const char *const kFail = "netrelayc:crypto query fail!";
    struct Case {
        const char *name;
        uint32_t caps;     // 0: no engine
        unsigned fail_nth; // the nth allocation of the crypto start fails
        int rc;
        std::vector<std::string> first;
    } cases[] = {
        {"DES, 3DES and AES", 0x118000, 0, 0,
         {"netrelayc:installed (crypto info: name=crypto-engine, capability=|des|3des|aes)"}},
        {"every capability", 0x1FFFF00, 0, 0,
         {"netrelayc:installed (crypto info: name=crypto-engine, capability=null|md4|md5|sha1|sha256|sha384|sha512"
          "|des|3des|blowfish|twofish|serpent|aes|cat5|cat6|arc4|michael mic)"}},
        {"no engine", 0, 0, -EINVAL, {kFail}},
        {"an engine without AES", 0x019C00, 0, -EINVAL, {kFail}},
        {"work buffer 1", 0x118000, 1, -EINVAL, {"netrelayc:crypto buffer alloc fail!"}},
        {"work buffer 2", 0x118000, 2, -EINVAL, {"netrelayc:crypto buffer alloc fail!"}},
        {"source bounce buffer", 0x118000, 3, -EINVAL, {"netrelayc:crypto buffer alloc fail!"}},
        {"destination bounce buffer", 0x118000, 4, -EINVAL, {"netrelayc:crypto buffer alloc fail!"}},
        {"small buffer", 0x118000, 5, -EINVAL, {"netrelayc:crypto buffer alloc fail!"}},
    };
    for (const Case &c : cases) {
        board();
        crypto_.stop();
        hw::CryptoEngineModel engine(c.caps);
        if (c.caps) {
            ASSERT_EQ(0, engine.start()) << c.name;
        }
        size_t blocks = kf_kmalloc_live();
        kf_printk_clear();
        kf_kmalloc_fail_nth(c.fail_nth ? kProxyLoadAllocs + c.fail_nth : 0);
        EXPECT_EQ(c.rc, KF_LOAD_MODULE(netrelay)) << c.name;
        kf_kmalloc_fail_nth(0);
        auto lines = ModuleLines();
        lines.resize(std::min(lines.size(), c.first.size()));
        EXPECT_EQ(c.first, lines) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(0, kf_module_unload("netrelay")) << c.name;
        }
        EXPECT_FALSE(kf_module_loaded("netrelay")) << c.name;
        EXPECT_EQ(0, kf_dev_registered(NETRELAY_MAJOR)) << c.name;
        EXPECT_EQ(0, kf_leaks()) << c.name;
        EXPECT_EQ(blocks, kf_kmalloc_live()) << c.name;
        EXPECT_EQ(nullptr, crypto_dev.desc) << c.name;
        kf_unregister_window(EMAC_BASE_PHYS);
    }
}

// A long engine name is cut so the text fits its 256 bytes.
TEST_F(RelayCryptoLoad, ALongEngineNameIsCutToFit) {
    board();
    crypto_.descriptor()->name = "an-engine-whose-name-goes-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on"
                                 "-and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on-and-on"
                                 "-and-on-and-on-and-on-and-on";
    crypto_.descriptor()->capabilities = 0x1FFFF00;
    load();
    std::string line = ModuleLines().at(0);
    std::string prefix = "netrelayc:installed (crypto info: ";
    ASSERT_EQ(0u, line.find(prefix));
    std::string text = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    EXPECT_EQ(255u, text.size());
    EXPECT_EQ(0u, text.find("name=an-engine-whose-name"));
    EXPECT_NE(std::string::npos, text.find(", capability=null|md4|md5|sha1|sha256|sha384|sha512|des|3des|blowfish"
                                           "|twofish|serpent|aes|cat5|cat6|arc4|michael mic"));
    crypto_.descriptor()->name = hw::CryptoEngineModel::kName;
}

}  // namespace
}  // namespace relay_test
