/*
 * Each wrapper fetches its algorithm by name from one shared library context, runs it over the
 * whole input and returns the output cut to the length libcrypto reported. Setup and run are
 * chained with &&, so the first failure skips the rest, the objects are still freed and the caller
 * gets an empty vector.
 */
#include "tests/support/evp_peer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace tg_test {
namespace {

// Built on first use and then shared by later calls. Loading legacy explicitly turns off the
// automatic fallback to the default provider, so both are loaded by name.
OSSL_LIB_CTX *lib() {
    static OSSL_LIB_CTX *ctx = [] {
        OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    return ctx;
}

}  // namespace

Bytes evp_cipher(const char *name, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in) {
    EVP_CIPHER *c = EVP_CIPHER_fetch(lib(), name, nullptr);
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    // With padding off, a block mode needs whole blocks: under AES-128-CBC 32 bytes give 32 back,
    // while 17 fail in the final step.
    int n = 0, tail = 0;
    bool ok = c && x && EVP_CipherInit_ex2(x, c, key.data(), iv.empty() ? nullptr : iv.data(), encrypt, nullptr) &&
              EVP_CIPHER_CTX_set_padding(x, 0) && EVP_CipherUpdate(x, out.data(), &n, in.data(), int(in.size())) &&
              EVP_CipherFinal_ex(x, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(x);
    EVP_CIPHER_free(c);
    if (!ok) return {};
    out.resize(size_t(n + tail));
    return out;
}

Bytes evp_hmac(const char *digest, const Bytes &key, const Bytes &in) {
    EVP_MAC *mac = EVP_MAC_fetch(lib(), "HMAC", nullptr);
    EVP_MAC_CTX *x = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(digest), 0),
                           OSSL_PARAM_construct_end()};
    Bytes out(EVP_MAX_MD_SIZE);
    size_t n = 0;
    bool ok = x && EVP_MAC_init(x, key.data(), key.size(), params) && EVP_MAC_update(x, in.data(), in.size()) &&
              EVP_MAC_final(x, out.data(), &n, out.size());
    EVP_MAC_CTX_free(x);
    EVP_MAC_free(mac);
    if (!ok) return {};
    out.resize(n);
    return out;
}

Bytes evp_digest(const char *digest, const Bytes &in) {
    EVP_MD *md = EVP_MD_fetch(lib(), digest, nullptr);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    bool ok = md && EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr);
    EVP_MD_free(md);
    if (!ok) return {};
    out.resize(n);
    return out;
}

}  // namespace tg_test
