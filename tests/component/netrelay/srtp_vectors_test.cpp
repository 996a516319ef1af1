// The module's key derivation and keystream, and the reference SRTP's
// (tests/support/srtp_ref.h), against the published vectors: RFC 3711 B.2
// and B.3, RFC 6188 section 7 (AES-192, AES-256), RFC 5794's ARIA blocks.
#include "tests/component/netrelay/srtp_fixture.h"
#include "tests/support/srtp_ref.h"

#include <linux/slab.h>

namespace relay_test {
namespace {

using tg_test::hex;

// Installs SRTP sessions through the relay's commands, then compares the key bytes and keystream
// that the module keeps in them with published values. The same inputs go to the reference, so its
// results elsewhere rest on published numbers too. The derivation test feeds master keys in and
// reads session keys out; the keystream test overwrites the session keys and starts after the
// derivation. The ARIA test needs no relay and therefore no fixture.
class RelaySrtpVectors : public RelaySrtp {};

TEST_F(RelaySrtpVectors, SessionKeysAreThoseOfTheRfcs) {
    // key and salt are the master inputs; ek, sk and ak are the expected session cipher key,
    // session salt and authentication key. The rows below are filled by position, so the field
    // order matters.
    struct Case {
        const char *name;
        Bytes key, salt, ek, sk, ak;
    } cases[] = {
        {"RFC 3711 B.3", hex("E1F97A0D3E018BE0D64FA32C06DE4139"), hex("0EC675AD498AFEEBB6960B3AABE6"),
         hex("C61E7A93744F39EE10734AFE3FF7A087"), hex("30CBBC08863D8C85D49DB34A9AE1"),
         hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4")},
        {"RFC 6188 7.2 (AES-192)", hex("73edc66c4fa15776fb57f9505c171365 50ffda71f3e8e5f1"),
         hex("c8522f3acd4ce86d5add78edbb11"), hex("31874736a8f1143870c26e4857d8a5b2 c4a354407faadabb"),
         hex("2372b82d639b6d85 03a47adc0a6c"), hex("355b10973cd95b9eacf4061c7e1a7151 e7cfbfcb")},
        {"RFC 6188 7.3 (AES-256)", hex("f0f04914b513f2763a1b1fa130f10e29 98f6f6e43e4309d1e622a0e332b9f1b6"),
         hex("3b04803de51ee7c96423ab5b78d2"), hex("5ba1064e30ec51613cad926c5a28ef73 1ec7fb397f70a960653caf06554cd8c4"),
         hex("fa31791685ca444a9e07c6c64e93"), hex("fd9c32d39ed5fbb5a9dc96b30818454d 1313dc05")},
    };
    // The sessions are not cleared between cases, so each takes its own port, 8002 to 8004, and
    // rx_session cannot return an earlier case's keys.
    uint16_t port = 8002;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SrtpKeys k;
        k.key = c.key;
        k.salt = c.salt;
        k.word = key_word(1, 1, 1, 0, uint32_t(c.key.size()), 14, 10);
        ASSERT_EQ(0, add(0, kOwnIp, port, k));
        const struct srtp_session *s = rx_session(kOwnIp, port);
        // The length the session states is compared as well: a wrong ek_len gives a vector of
        // another size, which is unequal.
        EXPECT_EQ(c.ek, Bytes(s->sk.ek, s->sk.ek + s->sk.ek_len));
        EXPECT_EQ(c.sk, Bytes(s->sk.sk, s->sk.sk + s->sk.sk_len));
        EXPECT_EQ(c.ak, Bytes(s->sk.ak, s->sk.ak + s->sk.ak_len));
        tg_test::SrtpRefPolicy p;
        p.key = c.key;
        p.salt = c.salt;
        tg_test::SrtpRef ref(p);
        EXPECT_EQ(c.ek, ref.ek()) << "the reference";
        EXPECT_EQ(c.sk, ref.sk()) << "the reference";
        EXPECT_EQ(c.ak, ref.ak()) << "the reference";
        ++port;
    }
}

TEST_F(RelaySrtpVectors, TheKeystreamIsThatOfRfc3711B2) {
    ASSERT_EQ(0, add(0, kOwnIp, 8002));
    struct srtp_session *s = rx_session(kOwnIp, 8002);
    const Bytes key = hex("2B7E151628AED2A6ABF7158809CF4F3C"), salt = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
    // aes_ctr_crypto works from the session's bytes, so the test's key and salt go in over the
    // derived ones. The 16 and 14 bytes have to fit the session that add made.
    std::copy(key.begin(), key.end(), s->sk.ek);
    std::copy(salt.begin(), salt.end(), s->sk.sk);
    // With SSRC 0 and index 0 nothing is mixed into the salt, so the counter block is the salt
    // followed by two zero bytes.
    srtp_ctr_counter(s, 0, 0);
    EXPECT_EQ(hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), Bytes(s->sk.counter, s->sk.counter + 16));
    u8 *buf = static_cast<u8 *>(kmalloc(48, GFP_KERNEL));
    // Encrypting zeros leaves the keystream itself in the buffer; 48 bytes are three AES blocks,
    // so the block counter has to step twice.
    memset(buf, 0, 48);
    ASSERT_EQ(0, aes_ctr_crypto(s, buf, 48, 1));
    EXPECT_EQ(hex("E03EAD0935C95E80E166B16DD92B4EB4 D23513162B02D0F72A43A2FE4A5F97AB "
                  "41E95B3BB0A2E8DD477901E4FCA894C0"),
              Bytes(buf, buf + 48));
    // The reference takes the whole 16-byte counter block here, not the salt.
    EXPECT_EQ(Bytes(buf, buf + 48), tg_test::srtp_ref_keystream(tg_test::SrtpRefCipher::AesCm, key,
                                                                 hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48))
        << "the reference";
    kfree(buf);
    // The SSRC and the index land where RFC 3711 4.1.1 puts them.
    srtp_ctr_counter(s, 0x01020304, 0x0000A1B2C3D4E5F6ull);
    // Salt bytes F4F5F6F7 XOR SSRC 01020304 give F5F7F5F3, and F8F9FAFBFCFD XOR index A1B2C3D4E5F6
    // give 594B392F190B.
    EXPECT_EQ(hex("F0F1F2F3 F5F7F5F3 594B392F190B 0000"), Bytes(s->sk.counter, s->sk.counter + 16));
}

// The reference's ARIA counter mode: its first keystream block is the
// block cipher's output for the counter, RFC 5794 A.1-A.3.
TEST(SrtpRefVectors, AriaIsThatOfRfc5794) {
    // This block is passed as the starting counter. Sixteen bytes are asked for, so the result is
    // one block encryption and does not depend on how the counter steps.
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const struct {
        size_t key_len;
        const char *cipher;
    } cases[] = {{16, "d718fbd6ab644c739da95f3be6451778"},
                 {24, "26449c1805dbe7aa25a468ce263a9e79"},
                 {32, "f92bd7c79fb72e2f2b8f80c1972d24fc"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key_len);
        EXPECT_EQ(hex(c.cipher), tg_test::srtp_ref_keystream(tg_test::SrtpRefCipher::AriaCtr,
                                                             tg_test::pattern(c.key_len, 0, 1), plain, 16));
    }
}

}  // namespace
}  // namespace relay_test
