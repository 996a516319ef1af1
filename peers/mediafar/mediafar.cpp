/*
 * Wraps a libsrtp2 context so that RTP and RTCP packets can be protected and unprotected in place.
 * A table lookup turns a suite into its policy setter, lengths and name; the constructor builds
 * the policy from it and creates the context, which the packet methods then share. Construction
 * does not throw on a libsrtp2 failure but leaves ctx_ null, so callers must check ok() before
 * using any packet method or roc().
 */
#include "mediafar.h"

#include <dlfcn.h>
#include <string.h>

#include <srtp2/srtp.h>

namespace mediafar {
namespace {

struct SuiteInfo {
    void (*set)(srtp_crypto_policy_t *);
    size_t key, tag;
    const char *name;
};

SuiteInfo info(Suite s) {
    switch (s) {
    case Suite::AesCm128HmacSha1_80: return {srtp_crypto_policy_set_rtp_default, 16, 10, "AES_CM_128_HMAC_SHA1_80"};
    case Suite::AesCm128HmacSha1_32: return {srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32, 16, 4, "AES_CM_128_HMAC_SHA1_32"};
    case Suite::AesCm256HmacSha1_80: return {srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80, 32, 10, "AES_CM_256_HMAC_SHA1_80"};
    case Suite::AesCm256HmacSha1_32: return {srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32, 32, 4, "AES_CM_256_HMAC_SHA1_32"};
    case Suite::NullCipherHmacSha1_80:
        return {srtp_crypto_policy_set_null_cipher_hmac_sha1_80, 16, 10, "NULL_HMAC_SHA1_80"};
    case Suite::NullCipherNullAuth: return {srtp_crypto_policy_set_null_cipher_hmac_null, 16, 0, "NULL_NULL"};
    }
    return {srtp_crypto_policy_set_rtp_default, 16, 10, "?"};
}

// A program that links this beside the board's media module has a
// srtp_init of the module's, which wins over the library's by name: the
// library's own is taken from its handle.
bool library_up() {
    // Run once per process, and the result is kept, a failure included. RTLD_NOLOAD only finds a
    // library that is already loaded, so the program must have libsrtp2 linked in or opened before
    // the first Session.
    static const bool up = [] {
        void *lib = dlopen("libsrtp2.so.1", RTLD_NOW | RTLD_NOLOAD);
        auto init = lib ? reinterpret_cast<srtp_err_status_t (*)(void)>(dlsym(lib, "srtp_init")) : nullptr;
        return init && init() == srtp_err_status_ok;
    }();
    return up;
}

}  // namespace

size_t key_len(Suite s) { return info(s).key; }
size_t tag_len(Suite s) { return info(s).tag; }
const char *name(Suite s) { return info(s).name; }

Session::Session(const Policy &p) {
    if (!library_up()) return;
    SuiteInfo si = info(p.suite);
    srtp_policy_t policy;
    // Zeroing leaves both policy.key and policy.keys null; just one of them is set below, and
    // libsrtp2 takes the master key from that one.
    memset(&policy, 0, sizeof policy);
    si.set(&policy.rtp);
    si.set(&policy.rtcp);
    policy.ssrc.type = p.inbound ? ssrc_any_inbound : ssrc_any_outbound;
    Bytes key_salt = p.key;
    // libsrtp2 expects the salt directly behind the key: 16 + 14 = 30 bytes for AES-128, 32 + 14 =
    // 46 for AES-256. A key of the wrong length would shift the salt.
    key_salt.insert(key_salt.end(), p.salt.begin(), p.salt.end());
    key_salt.resize(SRTP_MAX_KEY_LEN, 0);
    srtp_master_key_t master;
    srtp_master_key_t *keys[1] = {&master};
    Bytes mki = p.mki;
    if (!p.mki.empty()) {
        master.key = key_salt.data();
        master.mki_id = mki.data();
        master.mki_size = unsigned(mki.size());
        policy.keys = keys;
        policy.num_master_keys = 1;
        mki_ = true;
    } else {
        policy.key = key_salt.data();
    }
    policy.window_size = p.window;
    // Protecting the same packet index twice is refused with an error status.
    policy.allow_repeat_tx = 0;
    srtp_t ctx = nullptr;
    if (srtp_create(&ctx, &policy) == srtp_err_status_ok) ctx_ = ctx;
}

Session::~Session() {
    if (ctx_) srtp_dealloc(static_cast<srtp_t>(ctx_));
}

int Session::protect(Bytes &b) {
    int len = int(b.size());
    // libsrtp2 appends its trailer in the buffer itself, so there must be room before the call. A
    // 172-byte packet with a 10-byte tag and no MKI comes back as 182; on failure the old size is
    // restored.
    b.resize(b.size() + SRTP_MAX_TRAILER_LEN);
    int rc = mki_ ? srtp_protect_mki(static_cast<srtp_t>(ctx_), b.data(), &len, 1, 0)
                  : srtp_protect(static_cast<srtp_t>(ctx_), b.data(), &len);
    b.resize(rc == srtp_err_status_ok ? size_t(len) : b.size() - SRTP_MAX_TRAILER_LEN);
    return rc;
}

// Unprotecting only shortens a packet, so no room is added. On failure the size stays, but the
// bytes may already have been changed.
int Session::unprotect(Bytes &b) {
    int len = int(b.size());
    int rc = mki_ ? srtp_unprotect_mki(static_cast<srtp_t>(ctx_), b.data(), &len, 1)
                  : srtp_unprotect(static_cast<srtp_t>(ctx_), b.data(), &len);
    if (rc == srtp_err_status_ok) b.resize(size_t(len));
    return rc;
}

int Session::protect_rtcp(Bytes &b) {
    int len = int(b.size());
    // The 4 extra bytes are for the SRTCP index word, which precedes the MKI and tag.
    b.resize(b.size() + (SRTP_MAX_TRAILER_LEN + 4));
    int rc = mki_ ? srtp_protect_rtcp_mki(static_cast<srtp_t>(ctx_), b.data(), &len, 1, 0)
                  : srtp_protect_rtcp(static_cast<srtp_t>(ctx_), b.data(), &len);
    b.resize(rc == srtp_err_status_ok ? size_t(len) : b.size() - (SRTP_MAX_TRAILER_LEN + 4));
    return rc;
}

int Session::unprotect_rtcp(Bytes &b) {
    int len = int(b.size());
    int rc = mki_ ? srtp_unprotect_rtcp_mki(static_cast<srtp_t>(ctx_), b.data(), &len, 1)
                  : srtp_unprotect_rtcp(static_cast<srtp_t>(ctx_), b.data(), &len);
    if (rc == srtp_err_status_ok) b.resize(size_t(len));
    return rc;
}

// The wide return type keeps -1 apart from every 32-bit counter value.
int64_t Session::roc(uint32_t ssrc) const {
    uint32_t r = 0;
    if (srtp_get_stream_roc(static_cast<srtp_t>(ctx_), ssrc, &r) != srtp_err_status_ok) return -1;
    return r;
}

}  // namespace mediafar
