// Crypto engine model: the register protocol and byte orders of the
// engine, the cipher and hash work done by libcrypto in a library context
// of its own (default and legacy providers: single DES lives only in
// legacy).  Keyed contexts are kept, so a pass with a known key costs one
// re-initialisation.
#include "platform/hw/crypto_engine_model.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <asm/arch/crypto.h>
#include <asm/io.h>
#include <linux/slab.h>

namespace hw {
namespace {

constexpr size_t kBuf = CRYPTO_DMA_BYTES;

void reverse_into(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

// Whole 32-bit words in reversed order, bytes inside a word kept.
void swap_words(uint8_t *dst, const uint8_t *src, size_t words) {
    for (size_t i = 0; i < words; ++i) memcpy(dst + 4 * i, src + 4 * (words - 1 - i), 4);
}

}  // namespace

// libcrypto behind the engine.  Guarded by the model's lock.
struct CryptoEngineModel::Ciphers {
    static constexpr size_t kKept = 64;  // keyed contexts kept per kind

    OSSL_LIB_CTX *lib = nullptr;
    OSSL_PROVIDER *deflt = nullptr, *legacy = nullptr;
    std::map<std::string, EVP_CIPHER *> algs;
    std::map<std::string, EVP_MD *> mds;
    EVP_MAC *hmac = nullptr;
    std::map<std::string, EVP_CIPHER_CTX *> cctx;  // algorithm, direction, key
    std::map<std::string, EVP_MAC_CTX *> mctx;     // digest, key
    EVP_MD_CTX *plain = nullptr;

    Ciphers() {
        lib = OSSL_LIB_CTX_new();
        deflt = OSSL_PROVIDER_load(lib, "default");
        legacy = OSSL_PROVIDER_load(lib, "legacy");
        hmac = EVP_MAC_fetch(lib, "HMAC", nullptr);
        plain = EVP_MD_CTX_new();
    }
    ~Ciphers() {
        drop_keys();
        for (auto &kv : algs) EVP_CIPHER_free(kv.second);
        for (auto &kv : mds) EVP_MD_free(kv.second);
        EVP_MAC_free(hmac);
        EVP_MD_CTX_free(plain);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (deflt) OSSL_PROVIDER_unload(deflt);
        OSSL_LIB_CTX_free(lib);
    }
    void drop_keys() {
        for (auto &kv : cctx) EVP_CIPHER_CTX_free(kv.second);
        for (auto &kv : mctx) EVP_MAC_CTX_free(kv.second);
        cctx.clear();
        mctx.clear();
    }
    EVP_CIPHER *alg(const std::string &name) {
        EVP_CIPHER *&c = algs[name];
        if (!c) c = EVP_CIPHER_fetch(lib, name.c_str(), nullptr);
        return c;
    }
    EVP_MD *md(const std::string &name) {
        EVP_MD *&m = mds[name];
        if (!m) m = EVP_MD_fetch(lib, name.c_str(), nullptr);
        return m;
    }

    // One unpadded run of n bytes (whole blocks, or any length in counter mode).
    bool cipher(const std::string &name, bool enc, const uint8_t *key, size_t klen, const uint8_t *iv,
                const uint8_t *in, uint8_t *out, size_t n) {
        std::string id = name + (enc ? "+" : "-") + std::string(reinterpret_cast<const char *>(key), klen);
        auto it = cctx.find(id);
        if (it == cctx.end()) {
            if (cctx.size() >= kKept) drop_keys();
            EVP_CIPHER *c = alg(name);
            EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
            if (!c || !x || !EVP_CipherInit_ex2(x, c, key, nullptr, enc, nullptr)) {
                EVP_CIPHER_CTX_free(x);
                return false;
            }
            EVP_CIPHER_CTX_set_padding(x, 0);
            it = cctx.emplace(id, x).first;
        }
        int got = 0, tail = 0;
        return EVP_CipherInit_ex2(it->second, nullptr, nullptr, iv, enc, nullptr) &&
               EVP_CipherUpdate(it->second, out, &got, in, int(n)) &&
               EVP_CipherFinal_ex(it->second, out + got, &tail) && size_t(got + tail) == n;
    }

    bool digest(const char *name, const uint8_t *key, size_t klen, const uint8_t *in, size_t n, uint8_t *out) {
        if (!key) {
            unsigned int len = 0;
            return EVP_DigestInit_ex2(plain, md(name), nullptr) && EVP_DigestUpdate(plain, in, n) &&
                   EVP_DigestFinal_ex(plain, out, &len);
        }
        std::string id = std::string(name) + ":" + std::string(reinterpret_cast<const char *>(key), klen);
        auto it = mctx.find(id);
        if (it == mctx.end()) {
            if (mctx.size() >= kKept) drop_keys();
            EVP_MAC_CTX *x = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(name), 0),
                OSSL_PARAM_construct_end()};
            if (!x || !EVP_MAC_init(x, key, klen, params)) {
                EVP_MAC_CTX_free(x);
                return false;
            }
            it = mctx.emplace(id, x).first;
        } else if (!EVP_MAC_init(it->second, nullptr, 0, nullptr)) {  // same key, fresh state
            return false;
        }
        size_t len = 0;
        return EVP_MAC_update(it->second, in, n) && EVP_MAC_final(it->second, out, &len, CRYPTO_DIGEST_BYTES);
    }
};

CryptoEngineModel::CryptoEngineModel(uint32_t capabilities)
    : caps_(capabilities ? capabilities : CRYPTO_DEFAULT_CAPS), ciphers_(std::make_unique<Ciphers>()) {}

CryptoEngineModel::~CryptoEngineModel() { stop(); }

int CryptoEngineModel::start() {
    if (started_) return -EBUSY;
    if (!ciphers_->deflt || !ciphers_->legacy) return -ENOSYS;
    int rc = kf_register_window(CRYPTO_PHYS_BASE, CRYPTO_REG_SIZE, this);
    if (rc != 0) return rc;
    block_ = std::make_unique<crypto_engine>();
    desc_ = std::make_unique<crypto_desc>();
    block_->regs = __ioremap(CRYPTO_PHYS_BASE, CRYPTO_REG_SIZE, 0);
    in_ = static_cast<uint8_t *>(kmalloc(kBuf, GFP_KERNEL));
    out_ = static_cast<uint8_t *>(kmalloc(kBuf, GFP_KERNEL));
    block_->reserved = nullptr;
    block_->dma_in = in_;
    block_->dma_out = out_;
    desc_->name = kName;
    desc_->capabilities = caps_;
    desc_->engine = block_.get();
    started_ = true;
    rc = block_->regs && in_ && out_ ? kf_crypto_provide(desc_.get()) : -ENOMEM;
    if (rc != 0) stop();
    return rc;
}

void CryptoEngineModel::stop() {
    if (!started_) return;
    started_ = false;
    if (crypto_query(0) == desc_.get()) kf_crypto_withdraw();
    if (block_->regs) iounmap(block_->regs);
    kfree(in_);
    kfree(out_);
    in_ = out_ = nullptr;
    kf_unregister_window(CRYPTO_PHYS_BASE);
    desc_.reset();
    block_.reset();
}

uint32_t CryptoEngineModel::reg32(uint32_t off) const {
    uint32_t v;
    memcpy(&v, regs_ + off, 4);
    return v;
}

uint32_t CryptoEngineModel::read(uint32_t off, unsigned width) {
    std::lock_guard<std::mutex> lk(mu_);
    if (off + width > sizeof regs_) return 0;
    if (off == CRYPTO_REG_STATUS) {
        uint32_t s = error_ ? CRYPTO_STAT_BUSY | CRYPTO_STAT_ERROR : 0;
        if (stuck_) s |= CRYPTO_STAT_BUSY;
        if (busy_reads_) {
            --busy_reads_;
            s |= CRYPTO_STAT_BUSY;
        }
        return s;
    }
    uint32_t v = 0;
    memcpy(&v, regs_ + off, width);
    return v;
}

void CryptoEngineModel::write(uint32_t off, unsigned width, uint32_t value) {
    bool starts = off == CRYPTO_REG_CONTROL && (value & CRYPTO_CTL_START) && !(value & CRYPTO_CTL_RESET);
    if (starts && in_pass_.fetch_add(1) != 0) {
        std::lock_guard<std::mutex> lk(mu_);
        violation("a pass entered while another runs");
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (off + width <= sizeof regs_ && off != CRYPTO_REG_STATUS) memcpy(regs_ + off, &value, width);
        if (off == CRYPTO_REG_CONTROL && (value & CRYPTO_CTL_RESET)) {
            reset_locked(value);
        } else if (starts) {
            pass_locked(value);
        } else if (off != CRYPTO_REG_CONTROL) {
            auto me = std::this_thread::get_id();
            if (std::find(writers_.begin(), writers_.end(), me) == writers_.end()) writers_.push_back(me);
        }
    }
    if (starts) in_pass_.fetch_sub(1);
}

void CryptoEngineModel::reset_locked(uint32_t control) {
    error_ = stuck_ = false;
    busy_reads_ = 0;
    writers_.clear();
    ++resets_;
    if (log_.size() == kLogMax) log_.pop_front();
    log_.push_back({CryptoEvent::Reset, control, 0, 0, 0, CryptoFault::None});
}

void CryptoEngineModel::violation(const char *what) {
    if (strict_) kf_hw_violation(kName, what);
}

uint8_t *CryptoEngineModel::reach(uint32_t bus, uint32_t len) const {
    uintptr_t v = uint32_t(bus - CRYPTO_BUS_OFFSET);
    auto *p = reinterpret_cast<uint8_t *>(v);
    auto inside = [&](const uint8_t *b) { return b && p >= b && uintptr_t(p - b) + len <= kBuf; };
    if (inside(in_) || inside(out_) || kf_kmalloc_span(p, len)) return p;
    return nullptr;
}

void CryptoEngineModel::pass_locked(uint32_t ctl) {
    uint32_t len = reg32(CRYPTO_REG_LENGTH), src_bus = reg32(CRYPTO_REG_SOURCE), dst_bus = reg32(CRYPTO_REG_DEST);
    auto me = std::this_thread::get_id();
    if (std::any_of(writers_.begin(), writers_.end(), [&](std::thread::id t) { return t != me; }))
        violation("registers of one pass programmed from two contexts");
    writers_.clear();
    ++passes_;
    bool hash = ctl & CRYPTO_CTL_HASH;
    bool aes = ctl & CRYPTO_CTL_AES, ctr = ctl & CRYPTO_CTL_CTR;
    uint32_t block = aes ? 16 : 8;
    CryptoFault f = CryptoFault::None;
    uint8_t *src = nullptr, *dst = nullptr;
    if (fail_next_)
        f = CryptoFault::Injected;
    else if (len > kBuf)
        f = CryptoFault::Length;
    else if ((ctl & CRYPTO_CTL_AES_VAR) || (!hash && ctr && !aes))
        f = CryptoFault::Mode;
    else if (!hash && (ctl & CRYPTO_CTL_HASHSEL))
        f = CryptoFault::HashSelect;
    else if (!hash && !ctr && len % block)
        f = CryptoFault::Blocks;
    else if (!hash && aes && !ctr && bool(ctl & CRYPTO_CTL_AES_INV) == bool(ctl & CRYPTO_CTL_ENCRYPT))
        f = CryptoFault::Direction;
    else if (len && (!(src = reach(src_bus, len)) || (!hash && !(dst = reach(dst_bus, len))))) {
        f = CryptoFault::Dma;
        violation("DMA outside the memory the kernel gave out");
    }
    fail_next_ = false;
    if (f == CryptoFault::None && len) {
        if (!kf_dma_synced(src, len, DMA_TO_DEVICE)) violation("source not made coherent for the device");
        if (!hash && !kf_dma_synced(dst, len, DMA_FROM_DEVICE))
            violation("destination not made coherent for the device's writes");
        f = hash ? run_hash(ctl, len, src) : run_cipher(ctl, len, src, dst);
    }
    kf_dma_forget();
    error_ = f != CryptoFault::None;
    if (log_.size() == kLogMax) log_.pop_front();
    log_.push_back({CryptoEvent::Pass, ctl, len, src_bus, dst_bus, f});
}

CryptoFault CryptoEngineModel::run_cipher(uint32_t ctl, uint32_t len, uint8_t *src, uint8_t *dst) {
    bool aes = ctl & CRYPTO_CTL_AES, ctr = ctl & CRYPTO_CTL_CTR, cbc = ctl & CRYPTO_CTL_CBC;
    bool enc = ctl & CRYPTO_CTL_ENCRYPT;
    size_t block = aes ? 16 : 8, blocks = (len + block - 1) / block, n = blocks * block;
    uint8_t in[kBuf + 16], out[kBuf + 16], key[32], iv[16];
    size_t klen;
    std::string name;
    if (aes) {
        unsigned bits = ctl & CRYPTO_CTL_AES256 ? 256 : ctl & CRYPTO_CTL_AES192 ? 192 : 128;
        klen = bits / 8;
        reverse_into(key, regs_ + CRYPTO_REG_KEY, klen);
        name = "AES-" + std::to_string(bits) + (ctr ? "-CTR" : cbc ? "-CBC" : "-ECB");
        reverse_into(iv, regs_ + (ctr ? CRYPTO_REG_COUNTER : CRYPTO_REG_IV), 16);
    } else {
        bool tdes = ctl & CRYPTO_CTL_3DES;
        klen = tdes ? 24 : 8;
        for (size_t k = 0; k < klen / 8; ++k) {
            size_t from = (k == 2 && !(ctl & CRYPTO_CTL_3KEY)) ? 0 : k;  // two keys: K1, K2, K1
            reverse_into(key + 8 * k, regs_ + CRYPTO_REG_KEY + 8 * from, 8);
        }
        name = std::string(tdes ? "DES-EDE3" : "DES") + (cbc ? "-CBC" : "-ECB");
        reverse_into(iv, regs_ + CRYPTO_REG_IV, 8);
    }
    // Engine blocks to wire order; a partial last block is zero-filled.
    uint8_t part[16] = {};
    for (size_t b = 0; b < blocks; ++b) {
        size_t have = std::min<size_t>(block, len - b * block);
        const uint8_t *eb = src + b * block;
        if (have < block) {
            memcpy(part, eb, have);
            eb = part;
        }
        reverse_into(in + b * block, eb, block);
    }
    if (!ciphers_->cipher(name, enc || ctr, key, klen, cbc || ctr ? iv : nullptr, in, out, n)) return CryptoFault::Mode;
    if (cbc) {  // the last ciphertext block, engine order, chains the next pass
        const uint8_t *last = (enc ? out : in) + n - block;
        reverse_into(regs_ + CRYPTO_REG_IV, last, block);
    }
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t eb[16];
        reverse_into(eb, out + b * block, block);
        memcpy(dst + b * block, eb, std::min<size_t>(block, len - b * block));
    }
    return CryptoFault::None;
}

CryptoFault CryptoEngineModel::run_hash(uint32_t ctl, uint32_t len, const uint8_t *src) {
    const char *name = ctl & CRYPTO_CTL_MD5 ? "MD5" : ctl & CRYPTO_CTL_SHA256 ? "SHA256" : "SHA1";
    size_t words = (ctl & CRYPTO_CTL_MD5 ? 16 : ctl & CRYPTO_CTL_SHA256 ? 32 : 20) / 4;
    uint8_t key[CRYPTO_AUTHKEY_BYTES], digest[CRYPTO_DIGEST_BYTES];
    bool keyed = (ctl & CRYPTO_CTL_HMAC) == CRYPTO_CTL_HMAC;
    if (keyed) swap_words(key, regs_ + CRYPTO_REG_AUTHKEY, words);
    bool ok = ciphers_->digest(name, keyed ? key : nullptr, words * 4, src, len, digest);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return CryptoFault::Mode;
    swap_words(regs_ + CRYPTO_REG_DIGEST, digest, words);
    return CryptoFault::None;
}

void CryptoEngineModel::set_strict(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    strict_ = on;
}

void CryptoEngineModel::busy_reads(unsigned n) {
    std::lock_guard<std::mutex> lk(mu_);
    busy_reads_ = n;
}

void CryptoEngineModel::fail_next_pass() {
    std::lock_guard<std::mutex> lk(mu_);
    fail_next_ = true;
}

void CryptoEngineModel::stick_busy() {
    std::lock_guard<std::mutex> lk(mu_);
    stuck_ = true;
}

std::vector<CryptoEvent> CryptoEngineModel::log() const {
    std::lock_guard<std::mutex> lk(mu_);
    return {log_.begin(), log_.end()};
}

void CryptoEngineModel::clear_log() {
    std::lock_guard<std::mutex> lk(mu_);
    log_.clear();
}

unsigned CryptoEngineModel::resets() const {
    std::lock_guard<std::mutex> lk(mu_);
    return resets_;
}

unsigned CryptoEngineModel::passes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return passes_;
}

crypto_desc *CryptoEngineModel::descriptor() const { return desc_.get(); }
uint8_t *CryptoEngineModel::dma_in() const { return in_; }
uint8_t *CryptoEngineModel::dma_out() const { return out_; }

uint32_t CryptoEngineModel::bus_address(const void *virt) {
    return uint32_t(reinterpret_cast<uintptr_t>(virt)) + CRYPTO_BUS_OFFSET;
}

void CryptoEngineModel::regs(uint32_t off, void *out, size_t n) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (off < sizeof regs_) memcpy(out, regs_ + off, std::min<size_t>(n, sizeof regs_ - off));
}

}  // namespace hw
