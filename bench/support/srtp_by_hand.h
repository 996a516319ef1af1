#ifndef BENCH_SUPPORT_SRTP_BY_HAND_H
#define BENCH_SUPPORT_SRTP_BY_HAND_H
// SRTP's work done by hand with libcrypto: an AES-128-CTR context keyed
// once and given each packet's counter, an HMAC-SHA1 context
// re-initialised keeping its key.
#include <stdint.h>
#include <stdio.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace tg_bench {

class SrtpByHand {
public:
    SrtpByHand() = default;
    SrtpByHand(const SrtpByHand &) = delete;
    SrtpByHand &operator=(const SrtpByHand &) = delete;
    ~SrtpByHand() {
        EVP_MAC_CTX_free(hmac_);
        EVP_MAC_free(mac_);
        EVP_CIPHER_free(aes_);
        EVP_CIPHER_CTX_free(ctx_);
    }
    // false, with a line on stderr, when libcrypto refuses the keys.
    bool start(const uint8_t key[16], const uint8_t *auth_key, size_t auth_len) {
        ctx_ = EVP_CIPHER_CTX_new();
        aes_ = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        hmac_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>("SHA1"), 0),
                               OSSL_PARAM_construct_end()};
        if (ctx_ && aes_ && hmac_ && EVP_EncryptInit_ex2(ctx_, aes_, key, nullptr, nullptr) &&
            EVP_MAC_init(hmac_, auth_key, auth_len, params))
            return true;
        fprintf(stderr, "libcrypto refuses the keys\n");
        return false;
    }
    // n bytes at p in place, from the 16-byte counter block.
    bool crypt(const uint8_t *counter, uint8_t *p, int n) {
        int out = 0;
        return EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, counter, nullptr) && EVP_EncryptUpdate(ctx_, p, &out, p, n);
    }
    // The digest of n bytes at p into tag (20 bytes).
    bool digest(const uint8_t *p, size_t n, uint8_t *tag) {
        size_t len = 0;
        return EVP_MAC_init(hmac_, nullptr, 0, nullptr) && EVP_MAC_update(hmac_, p, n) &&
               EVP_MAC_final(hmac_, tag, &len, 20);
    }

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
    EVP_CIPHER *aes_ = nullptr;
    EVP_MAC *mac_ = nullptr;
    EVP_MAC_CTX *hmac_ = nullptr;
};

}  // namespace tg_bench
#endif
