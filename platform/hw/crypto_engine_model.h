#ifndef PLATFORM_HW_CRYPTO_ENGINE_MODEL_H
#define PLATFORM_HW_CRYPTO_ENGINE_MODEL_H
// Model of the SoC's crypto engine and of the SoC crypto driver that hands
// it out (crypto_query): a register block at physical 0x100E0000 (no
// interrupt: its user polls the status register), two 2048-byte DMA
// buffers from the kernel arena, bus address = kernel address + 0x40800000
// (modulo 2^32).  OpenSSL's libcrypto computes behind it.
//
// Control register: 0x400 resets (status 0, every other register kept);
// otherwise 0x1 runs one pass at once:
//  - cipher (0x6 clear): AES with 0x1000 (0x8000 256-bit, 0x4000 192-bit
//    key, else 128), else 3DES with 0x20 (0x80 three keys, else K1,K2,K1),
//    else DES; CBC with 0x8, else ECB; AES counter mode with 0x40000; 0x40
//    encrypts.  The engine holds data, IV and counter blocks byte-reversed
//    (per 8-byte DES block, per 16-byte AES block), an AES key reversed as
//    a whole and DES keys per 8 bytes.  CBC leaves the last ciphertext
//    block in the IV registers, in engine order; counter mode counts the
//    whole 128-bit block big-endian from the counter registers (the
//    counter word is not looked at).  A final partial counter-mode block
//    is the first bytes of a zero-filled engine block.
//  - hash (0x4): MD5 with 0x100, SHA-256 with 0x800, else SHA-1, over the
//    source as it lies; with 0x2 too an HMAC keyed by the authentication
//    key registers' words in reversed order, over the digest's size (a
//    longer key cannot be given).  The digest goes to 0x64 in reversed
//    word order; no other memory is written.
//  - the pass fails, with status busy|error until the next reset: length
//    above 2048; ECB/CBC length not a whole number of blocks; 0x20000
//    (nothing defines it); counter mode without AES; for AES ECB/CBC
//    0x2000 set when encrypting or clear when decrypting; 0x2 without 0x4;
//    DMA outside the engine's buffers and the live kernel allocations.
//    Length 0 does nothing.
//
// Strict mode (on unless turned off, as benchmarks do) also holds the
// driver to the protocol, each breach a kf_hw_violation (which fails the
// test): a pass's source made coherent for the device (consistent_sync
// direction 1) and a cipher pass's destination for its writes (direction
// 2) since the previous pass; DMA inside memory the kernel gave out; the
// registers of one pass programmed from one context, and no pass entered
// while another runs.
//
// Thread-safe: registers are atomic words; a pass runs under the model's
// lock, which also guards the log.
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kf_host.h"

struct crypto_desc;
struct crypto_engine;

namespace hw {

constexpr uint32_t CRYPTO_PHYS_BASE = 0x100E0000u;
constexpr uint32_t CRYPTO_WINDOW = 0x100u;
constexpr uint32_t CRYPTO_DEFAULT_CAPS = 0x119C00u;  // MD5, SHA-1, SHA-256, DES, 3DES, AES

// Why a pass failed.
enum class CryptoFault : uint8_t {
    None,
    Length,      // above 2048
    Blocks,      // ECB/CBC length not a whole number of blocks
    Mode,        // 0x20000, or counter mode without AES
    Direction,   // AES ECB/CBC: 0x2000 does not match 0x40
    HashSelect,  // 0x2 without 0x4
    Dma,         // source or destination outside reachable memory
    Injected,    // fail_next_pass
};

struct CryptoEvent {
    enum Kind : uint8_t { Pass, Reset } kind;
    uint32_t control;          // as written
    uint32_t length, source, dest;  // of a pass
    CryptoFault fault;
};

class CryptoEngineModel : public kf::RegWindow {
public:
    static constexpr const char *kName = "crypto-engine";
    static constexpr size_t kLogMax = 4096;  // newest events kept

    // capabilities 0: CRYPTO_DEFAULT_CAPS.
    explicit CryptoEngineModel(uint32_t capabilities = 0);
    ~CryptoEngineModel() override;
    CryptoEngineModel(const CryptoEngineModel &) = delete;
    CryptoEngineModel &operator=(const CryptoEngineModel &) = delete;

    // Registers the window, takes the DMA buffers from the arena and
    // provides the engine to crypto_query.  0, or -errno with nothing left.
    int start();
    void stop();

    // kf::RegWindow
    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;

    // ---- test controls ----
    void set_strict(bool on);
    void busy_reads(unsigned n);    // the next n status reads show busy
    void fail_next_pass();          // the next pass ends in error
    void stick_busy();              // status busy until the next reset

    // ---- observation ----
    std::vector<CryptoEvent> log() const;
    void clear_log();
    unsigned resets() const;        // since start
    unsigned passes() const;
    crypto_desc *descriptor() const;
    uint8_t *dma_in() const;
    uint8_t *dma_out() const;
    static uint32_t bus_address(const void *virt);
    void regs(uint32_t off, void *out, size_t n) const;  // register bytes as they are

private:
    struct Ciphers;
    static constexpr unsigned kWords = CRYPTO_WINDOW / 4;

    __attribute__((noinline)) void write_slow(uint32_t off, unsigned width, uint32_t value);
    void reset_locked(uint32_t control);
    void pass_locked(uint32_t control);
    CryptoFault run_cipher(uint32_t ctl, uint32_t len, uint8_t *src, uint8_t *dst);
    CryptoFault run_hash(uint32_t ctl, uint32_t len, const uint8_t *src);
    uint8_t *reach(uint32_t bus, uint32_t len) const;  // kernel address, or nullptr
    void violation(const char *what);
    void snapshot(uint32_t off, uint8_t *out, size_t n) const;
    void store(uint32_t off, const uint8_t *in, size_t n);
    void log_locked(const CryptoEvent &e);

    const uint32_t caps_;
    // Registers are words of their own, read and written without the
    // lock; a pass, a reset and the log take it.
    std::atomic<uint32_t> regs_[kWords] = {};
    std::atomic<bool> error_{false}, stuck_{false}, strict_{true};
    std::atomic<unsigned> busy_reads_{0};
    std::atomic<int> in_pass_{0};
    mutable std::mutex mu_;      // guards what follows
    bool fail_next_ = false;
    unsigned resets_ = 0, passes_ = 0;
    std::deque<CryptoEvent> log_;
    std::vector<std::thread::id> writers_;   // programmed the pass to come (strict)
    uint8_t *in_ = nullptr, *out_ = nullptr;
    std::unique_ptr<crypto_engine> block_;
    std::unique_ptr<crypto_desc> desc_;
    std::unique_ptr<Ciphers> ciphers_;
    bool started_ = false;
};

}  // namespace hw
#endif
