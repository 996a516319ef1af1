#ifndef TESTS_SUPPORT_EVP_PEER_H
#define TESTS_SUPPORT_EVP_PEER_H
// OpenSSL's libcrypto as the independent peer of the crypto tests, in a
// library context of its own with the default and legacy providers
// (single DES lives only in legacy).  Ciphers run unpadded.
#include "tests/support/bytes.h"

namespace tg_test {

// name: an EVP cipher name ("AES-128-CBC", "DES-EDE", "ARIA-256-CTR"...);
// iv empty for ECB.  An empty result when libcrypto refuses.
Bytes evp_cipher(const char *name, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in);
// digest: "MD5", "SHA1", "SHA256".
Bytes evp_hmac(const char *digest, const Bytes &key, const Bytes &in);
Bytes evp_digest(const char *digest, const Bytes &in);

}  // namespace tg_test
#endif
