// Crypto engine model: the register protocol and byte orders of the
// engine, the cipher and hash work done by libcrypto in a library context
// of its own (default and legacy providers: single DES lives only in
// legacy).  Keyed contexts are kept, so a pass with a known key schedules
// no key again (a CBC pass sets its IV, an HMAC pass starts afresh).
#include "platform/hw/crypto_engine_model.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <asm/arch/crypto.h>
#include <asm/io.h>
#include <linux/slab.h>

namespace hw {
namespace {

constexpr size_t kBuf = CRYPTO_DMA_BYTES;
static_assert(CRYPTO_WINDOW == CRYPTO_REG_SIZE, "the register block");

void reverse_into(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

// Every block of n bytes (a whole number of blocks) reversed byte for byte.
void reverse_blocks(uint8_t *dst, const uint8_t *src, size_t n, size_t block) {
    for (size_t at = 0; at < n; at += block) {
        uint64_t a, b;
        if (block == 8) {
            memcpy(&a, src + at, 8);
            a = __builtin_bswap64(a);
            memcpy(dst + at, &a, 8);
        } else {
            memcpy(&a, src + at, 8);
            memcpy(&b, src + at + 8, 8);
            a = __builtin_bswap64(a);
            b = __builtin_bswap64(b);
            memcpy(dst + at, &b, 8);
            memcpy(dst + at + 8, &a, 8);
        }
    }
}

// Key material off the stack; the compiler may not drop it.
void wipe(void *p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Whole 32-bit words in reversed order, bytes inside a word kept.
void swap_words(uint8_t *dst, const uint8_t *src, size_t words) {
    for (size_t i = 0; i < words; ++i) memcpy(dst + 4 * i, src + 4 * (words - 1 - i), 4);
}

// The ciphers the engine knows, as libcrypto names them: each in ECB, then
// CBC.  Counter mode runs on the ECB one.
enum Alg { kDesEcb, kTdesEcb = 2, kAes128Ecb = 4, kAlgs = kAes128Ecb + 6 };
const char *const kAlgNames[kAlgs] = {
    "DES-ECB",     "DES-CBC",     "DES-EDE3-ECB", "DES-EDE3-CBC", "AES-128-ECB",
    "AES-128-CBC", "AES-192-ECB", "AES-192-CBC",  "AES-256-ECB",  "AES-256-CBC",
};
enum Md { kMd5, kSha1, kSha256, kMds };
const char *const kMdNames[kMds] = {"MD5", "SHA1", "SHA256"};

}  // namespace

// libcrypto behind the engine.  Guarded by the model's lock.
struct CryptoEngineModel::Ciphers {
    static constexpr size_t kKept = 64;  // keyed contexts kept per kind

    struct KeyedCipher {
        int alg;
        bool enc;
        uint8_t key[32];
        EVP_CIPHER_CTX *ctx;
    };
    struct KeyedMac {
        int md;
        size_t len;
        uint8_t key[32];
        EVP_MAC_CTX *ctx;
    };

    OSSL_LIB_CTX *lib = nullptr;
    OSSL_PROVIDER *deflt = nullptr, *legacy = nullptr;
    EVP_CIPHER *algs[kAlgs] = {};
    EVP_MD *mds[kMds] = {};
    EVP_MAC *hmac = nullptr;
    std::vector<KeyedCipher> cctx;
    std::vector<KeyedMac> mctx;
    size_t last_c = 0, last_m = 0;   // the entry used last, looked at first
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
        for (EVP_CIPHER *c : algs) EVP_CIPHER_free(c);
        for (EVP_MD *m : mds) EVP_MD_free(m);
        EVP_MAC_free(hmac);
        EVP_MD_CTX_free(plain);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (deflt) OSSL_PROVIDER_unload(deflt);
        OSSL_LIB_CTX_free(lib);
    }
    void drop_keys() {
        for (KeyedCipher &k : cctx) {
            EVP_CIPHER_CTX_free(k.ctx);
            OPENSSL_cleanse(k.key, sizeof k.key);
        }
        for (KeyedMac &k : mctx) {
            EVP_MAC_CTX_free(k.ctx);
            OPENSSL_cleanse(k.key, sizeof k.key);
        }
        cctx.clear();
        mctx.clear();
        last_c = last_m = 0;
    }
    EVP_CIPHER *alg(int a) {
        if (!algs[a]) algs[a] = EVP_CIPHER_fetch(lib, kAlgNames[a], nullptr);
        return algs[a];
    }
    EVP_MD *md(int m) {
        if (!mds[m]) mds[m] = EVP_MD_fetch(lib, kMdNames[m], nullptr);
        return mds[m];
    }

    EVP_CIPHER_CTX *keyed_cipher(int a, bool enc, const uint8_t *key, size_t klen) {
        auto same = [&](const KeyedCipher &k) { return k.alg == a && k.enc == enc && !memcmp(k.key, key, klen); };
        if (last_c < cctx.size() && same(cctx[last_c])) return cctx[last_c].ctx;
        for (size_t i = 0; i < cctx.size(); ++i)
            if (same(cctx[i])) return cctx[last_c = i].ctx;
        if (cctx.size() >= kKept) drop_keys();
        EVP_CIPHER *c = alg(a);
        EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
        if (!c || !x || !EVP_CipherInit_ex2(x, c, key, nullptr, enc, nullptr)) {
            EVP_CIPHER_CTX_free(x);
            return nullptr;
        }
        EVP_CIPHER_CTX_set_padding(x, 0);
        KeyedCipher k{a, enc, {}, x};
        memcpy(k.key, key, klen);
        cctx.push_back(k);
        last_c = cctx.size() - 1;
        return x;
    }

    // One unpadded run of n bytes (whole blocks).  a: an ECB cipher, or its
    // CBC form from iv (a + 1).  Counter mode (ctr, from the counter iv)
    // enciphers the counter blocks in ECB and adds them in, so a keyed
    // context is never initialised again.
    bool cipher(int a, bool enc, bool ctr, const uint8_t *key, size_t klen, const uint8_t *iv, const uint8_t *in,
                uint8_t *out, size_t n) {
        EVP_CIPHER_CTX *x = keyed_cipher(a, enc || ctr, key, klen);
        int got = 0;
        if (!x) return false;
        if (ctr) {
            uint8_t blocks[kBuf], stream[kBuf];
            const uint8_t *count = iv;
            uint64_t hi, lo;  // the whole block counts, big-endian
            memcpy(&hi, count, 8);
            memcpy(&lo, count + 8, 8);
            hi = __builtin_bswap64(hi);
            lo = __builtin_bswap64(lo);
            for (size_t at = 0; at < n; at += 16) {
                uint64_t h = __builtin_bswap64(hi), l = __builtin_bswap64(lo);
                memcpy(blocks + at, &h, 8);
                memcpy(blocks + at + 8, &l, 8);
                if (++lo == 0) ++hi;
            }
            if (!EVP_CipherUpdate(x, stream, &got, blocks, int(n)) || size_t(got) != n) return false;
            for (size_t i = 0; i < n; i += 8) {  // n: whole blocks
                uint64_t a, b;
                memcpy(&a, in + i, 8);
                memcpy(&b, stream + i, 8);
                a ^= b;
                memcpy(out + i, &a, 8);
            }
            return true;
        }
        if (a % 2 && !EVP_CipherInit_ex2(x, nullptr, nullptr, iv, enc, nullptr)) return false;
        return EVP_CipherUpdate(x, out, &got, in, int(n)) && size_t(got) == n;
    }

    bool digest(int m, const uint8_t *key, size_t klen, const uint8_t *in, size_t n, uint8_t *out) {
        if (!key) {
            unsigned int len = 0;
            return EVP_DigestInit_ex2(plain, md(m), nullptr) && EVP_DigestUpdate(plain, in, n) &&
                   EVP_DigestFinal_ex(plain, out, &len);
        }
        auto same = [&](const KeyedMac &k) { return k.md == m && k.len == klen && !memcmp(k.key, key, klen); };
        EVP_MAC_CTX *x = nullptr;
        if (last_m < mctx.size() && same(mctx[last_m])) x = mctx[last_m].ctx;
        for (size_t i = 0; !x && i < mctx.size(); ++i)
            if (same(mctx[i])) x = mctx[last_m = i].ctx;
        if (x) {
            if (!EVP_MAC_init(x, nullptr, 0, nullptr)) return false;  // same key, fresh state
        } else {
            if (mctx.size() >= kKept) drop_keys();
            x = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(kMdNames[m]), 0),
                OSSL_PARAM_construct_end()};
            if (!x || !EVP_MAC_init(x, key, klen, params)) {
                EVP_MAC_CTX_free(x);
                return false;
            }
            KeyedMac k{m, klen, {}, x};
            memcpy(k.key, key, klen);
            mctx.push_back(k);
            last_m = mctx.size() - 1;
        }
        size_t len = 0;
        return EVP_MAC_update(x, in, n) && EVP_MAC_final(x, out, &len, CRYPTO_DIGEST_BYTES);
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

void CryptoEngineModel::snapshot(uint32_t off, uint8_t *out, size_t n) const {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w = regs_[(off + i) / 4].load(std::memory_order_relaxed);
        memcpy(out + i, &w, 4);
    }
    if (i < n) {
        uint32_t w = regs_[(off + i) / 4].load(std::memory_order_relaxed);
        memcpy(out + i, &w, n - i);
    }
}

void CryptoEngineModel::store(uint32_t off, const uint8_t *in, size_t n) {
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w;
        memcpy(&w, in + i, 4);
        regs_[(off + i) / 4].store(w, std::memory_order_relaxed);
    }
}

uint32_t CryptoEngineModel::read(uint32_t off, unsigned width) {
    if (off + width > CRYPTO_WINDOW) return 0;
    if (width == 4 && off != CRYPTO_REG_STATUS) return regs_[off / 4].load(std::memory_order_relaxed);
    if (off == CRYPTO_REG_STATUS) {
        uint32_t s = error_.load() ? CRYPTO_STAT_BUSY | CRYPTO_STAT_ERROR : 0;
        if (stuck_.load()) s |= CRYPTO_STAT_BUSY;
        unsigned n = busy_reads_.load();
        while (n && !busy_reads_.compare_exchange_weak(n, n - 1)) {
        }
        if (n) s |= CRYPTO_STAT_BUSY;
        return s;
    }
    uint32_t w = regs_[off / 4].load(std::memory_order_relaxed);
    uint32_t v = w >> (8 * (off % 4));
    return width == 4 ? v : v & ((1u << (8 * width)) - 1);
}

void CryptoEngineModel::write(uint32_t off, unsigned width, uint32_t value) {
    if (width == 4 && off > CRYPTO_REG_CONTROL && off < CRYPTO_WINDOW && !strict_.load(std::memory_order_relaxed)) {
        // a plain register, unwatched; status is the engine's own
        if (off != CRYPTO_REG_STATUS) regs_[off / 4].store(value, std::memory_order_relaxed);
        return;
    }
    write_slow(off, width, value);
}

void CryptoEngineModel::write_slow(uint32_t off, unsigned width, uint32_t value) {
    if (off + width > CRYPTO_WINDOW) return;
    if (off != CRYPTO_REG_STATUS) {  // status is the engine's own
        std::atomic<uint32_t> &w = regs_[off / 4];
        if (width == 4) {
            w.store(value, std::memory_order_relaxed);
        } else {
            unsigned shift = 8 * (off % 4);
            uint32_t mask = ((width == 2 ? 0xFFFFu : 0xFFu) << shift), old = w.load();
            while (!w.compare_exchange_weak(old, (old & ~mask) | ((value << shift) & mask))) {
            }
        }
    }
    if (off != CRYPTO_REG_CONTROL) {
        if (strict_.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lk(mu_);
            auto me = std::this_thread::get_id();
            if (std::find(writers_.begin(), writers_.end(), me) == writers_.end()) writers_.push_back(me);
        }
        return;
    }
    if (value & CRYPTO_CTL_RESET) {
        std::lock_guard<std::mutex> lk(mu_);
        reset_locked(value);
    } else if (value & CRYPTO_CTL_START) {
        bool overlap = in_pass_.fetch_add(1) != 0;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (overlap) violation("a pass entered while another runs");
            pass_locked(value);
        }
        in_pass_.fetch_sub(1);
    }
}

void CryptoEngineModel::log_locked(const CryptoEvent &e) {
    if (log_.size() == kLogMax) log_.pop_front();
    log_.push_back(e);
}

void CryptoEngineModel::reset_locked(uint32_t control) {
    error_ = stuck_ = false;
    busy_reads_ = 0;
    writers_.clear();
    ++resets_;
    log_locked({CryptoEvent::Reset, control, 0, 0, 0, CryptoFault::None});
}

void CryptoEngineModel::violation(const char *what) {
    if (strict_.load()) kf_hw_violation(kName, what);
}

uint8_t *CryptoEngineModel::reach(uint32_t bus, uint32_t len) const {
    uintptr_t v = uint32_t(bus - CRYPTO_BUS_OFFSET);
    auto *p = reinterpret_cast<uint8_t *>(v);
    auto inside = [&](const uint8_t *b) { return b && p >= b && uintptr_t(p - b) + len <= kBuf; };
    if (inside(in_) || inside(out_) || kf_kmalloc_span(p, len)) return p;
    return nullptr;
}

void CryptoEngineModel::pass_locked(uint32_t ctl) {
    uint32_t len = regs_[CRYPTO_REG_LENGTH / 4], src_bus = regs_[CRYPTO_REG_SOURCE / 4],
             dst_bus = regs_[CRYPTO_REG_DEST / 4];
    bool strict = strict_.load();
    if (strict) {
        auto me = std::this_thread::get_id();
        if (std::any_of(writers_.begin(), writers_.end(), [&](std::thread::id t) { return t != me; }))
            violation("registers of one pass programmed from two contexts");
        writers_.clear();
    }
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
        if (strict) {
            if (!kf_dma_synced(src, len, DMA_TO_DEVICE)) violation("source not made coherent for the device");
            if (!hash && !kf_dma_synced(dst, len, DMA_FROM_DEVICE))
                violation("destination not made coherent for the device's writes");
        }
        f = hash ? run_hash(ctl, len, src) : run_cipher(ctl, len, src, dst);
    }
    if (strict) kf_dma_forget();
    error_ = f != CryptoFault::None;
    log_locked({CryptoEvent::Pass, ctl, len, src_bus, dst_bus, f});
}

CryptoFault CryptoEngineModel::run_cipher(uint32_t ctl, uint32_t len, uint8_t *src, uint8_t *dst) {
    bool aes = ctl & CRYPTO_CTL_AES, ctr = ctl & CRYPTO_CTL_CTR, cbc = ctl & CRYPTO_CTL_CBC;
    bool enc = ctl & CRYPTO_CTL_ENCRYPT;
    size_t block = aes ? 16 : 8, whole = len / block * block, n = (len + block - 1) / block * block;
    uint8_t regs[CRYPTO_KEY_BYTES], key[CRYPTO_KEY_BYTES], iv[16];
    uint8_t in[kBuf], out[kBuf];
    size_t klen;
    int alg;
    if (aes) {
        int size = ctl & CRYPTO_CTL_AES256 ? 2 : ctl & CRYPTO_CTL_AES192 ? 1 : 0;
        klen = 16 + 8 * size;
        snapshot(CRYPTO_REG_KEY, regs, klen);
        reverse_into(key, regs, klen);
        alg = kAes128Ecb + 2 * size + (cbc && !ctr ? 1 : 0);
        snapshot(ctr ? CRYPTO_REG_COUNTER : CRYPTO_REG_IV, regs, 16);
        reverse_into(iv, regs, 16);
    } else {
        bool tdes = ctl & CRYPTO_CTL_3DES;
        klen = tdes ? 24 : 8;
        snapshot(CRYPTO_REG_KEY, regs, klen);
        reverse_blocks(key, regs, klen, 8);
        if (tdes && !(ctl & CRYPTO_CTL_3KEY)) memcpy(key + 16, key, 8);  // two keys: K1, K2, K1
        alg = (tdes ? kTdesEcb : kDesEcb) + (cbc ? 1 : 0);
        snapshot(CRYPTO_REG_IV, regs, 8);
        reverse_into(iv, regs, 8);
    }
    // Engine blocks to wire order; a partial last block is zero-filled.
    reverse_blocks(in, src, whole, block);
    if (n > whole) {
        uint8_t part[16] = {};
        memcpy(part, src + whole, len - whole);
        reverse_blocks(in + whole, part, block, block);
    }
    bool ok = ciphers_->cipher(alg, enc, ctr, key, klen, iv, in, out, n);
    wipe(key, sizeof key);
    wipe(regs, sizeof regs);
    if (!ok) return CryptoFault::Mode;
    if (cbc) {  // the last ciphertext block, engine order, chains the next pass
        uint8_t last[16];
        reverse_into(last, (enc ? out : in) + n - block, block);
        store(CRYPTO_REG_IV, last, block);
    }
    reverse_blocks(out, out, n, block);
    memcpy(dst, out, len);
    return CryptoFault::None;
}

CryptoFault CryptoEngineModel::run_hash(uint32_t ctl, uint32_t len, const uint8_t *src) {
    int m = ctl & CRYPTO_CTL_MD5 ? kMd5 : ctl & CRYPTO_CTL_SHA256 ? kSha256 : kSha1;
    size_t words = (m == kMd5 ? 16 : m == kSha256 ? 32 : 20) / 4;
    uint8_t regs[CRYPTO_AUTHKEY_BYTES], key[CRYPTO_AUTHKEY_BYTES], digest[CRYPTO_DIGEST_BYTES];
    bool keyed = (ctl & CRYPTO_CTL_HMAC) == CRYPTO_CTL_HMAC;
    if (keyed) {
        snapshot(CRYPTO_REG_AUTHKEY, regs, words * 4);
        swap_words(key, regs, words);
    }
    bool ok = ciphers_->digest(m, keyed ? key : nullptr, words * 4, src, len, digest);
    wipe(key, sizeof key);
    wipe(regs, sizeof regs);
    if (!ok) return CryptoFault::Mode;
    uint8_t out[CRYPTO_DIGEST_BYTES];
    swap_words(out, digest, words);
    store(CRYPTO_REG_DIGEST, out, words * 4);
    return CryptoFault::None;
}

void CryptoEngineModel::set_strict(bool on) {
    std::lock_guard<std::mutex> lk(mu_);
    if (on && !strict_) kf_dma_forget();  // what was made coherent unwatched does not count
    writers_.clear();
    strict_ = on;
}

void CryptoEngineModel::busy_reads(unsigned n) { busy_reads_ = n; }

void CryptoEngineModel::fail_next_pass() {
    std::lock_guard<std::mutex> lk(mu_);
    fail_next_ = true;
}

void CryptoEngineModel::stick_busy() { stuck_ = true; }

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
    if (off % 4 == 0 && off < CRYPTO_WINDOW) snapshot(off, static_cast<uint8_t *>(out), std::min<size_t>(n, CRYPTO_WINDOW - off));
}

}  // namespace hw
