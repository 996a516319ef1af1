#ifndef PLATFORM_HW_PEB2256_MODEL_H
#define PLATFORM_HW_PEB2256_MODEL_H
// Register model of the PEB2256 (FALC56) E1 framer as the board uses it:
// HDLC controller 1 on time slot 16 (D-channel) and controller 2 on one
// chosen time slot (B-channel data), the interrupt status/mask registers,
// GIS, FRS0 and the interrupt line into the facade's IRQ 33.
//
// Behaviour kept from the chip:
//  - a received frame is offered in 32-byte blocks (RPF), its last block
//    with RME; the next block appears only after CMDR RMC.  The FIFO ends
//    each frame with the status byte, which the counts include.
//    Controller 1 counts the whole frame (RBCH:RBCL, 12 bits); controller
//    2's count register reads ((L-1) mod 128) + 1 for L bytes.
//  - transmit: up to 32 bytes a chunk, CMDR XHF (more follows) or
//    XHF|XME (frame end); an XPR follows every transmitted chunk, the last
//    one included.  Chunks leave at once or at 64 kbit/s (paced).
//  - ISRs clear on read; a masked cause stays latched, is not indicated in
//    ISR or GIS, and shows once unmasked.
//  - FRS0 is the live line status; each change latches its ISR2 cause.
// Faults of the driver are counted so tests can fail on them: reads of an
// empty receive FIFO block, writes into a full transmit FIFO.
//
// Thread-safe: one lock guards the state; the interrupt line is raised
// after the lock is released, since the handler re-enters the model.
#include <stdint.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/kf_host.h"

namespace hw {

struct RegWrite {
    uint8_t reg;
    uint8_t value;
    bool operator==(const RegWrite &o) const { return reg == o.reg && value == o.value; }
};

enum class TxMode { Instant, Paced };

class Peb2256Model : public kf::RegWindow {
public:
    static constexpr int kIrq = 33;
    static constexpr uint64_t kByteNs = 125000;   // 64 kbit/s
    static constexpr unsigned kDch = 0, kBch = 1;  // controller index

    // Far-side hooks, called outside the model's lock.
    std::function<void(unsigned ctrl, uint8_t timeslot, const std::vector<uint8_t> &frame)> on_tx_frame;
    std::function<void(unsigned ctrl, uint8_t timeslot)> on_tx_underrun;
    std::function<void()> on_reset;

    Peb2256Model();

    // kf::RegWindow
    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;

    // ---- the line (far end -> receiver) ----
    // status: the frame's status byte (PEB2256_RSIS_*); good = VFR|CRC.
    void rx_frame(unsigned ctrl, uint8_t timeslot, const uint8_t *data, size_t len, uint8_t status);
    void set_line(uint8_t e1_conditions);           // E1_COND_* bits
    void crc4_errors(unsigned count);               // latches ISR0 CRC4
    uint8_t line_conditions() const;

    // ---- time ----
    void set_tx_mode(TxMode m);
    void advance(uint64_t ns);                      // paced transmit, underrun timers
    void set_underrun_grace(uint64_t ns);

    // ---- power-up state: what the peripheral reset leaves ----
    void reset();
    void set_reset_line(bool asserted);             // from the GPIO model
    bool in_reset() const;

    // ---- test controls ----
    void hold_xpr(unsigned ctrl, bool hold);        // withhold XPR until released
    void set_tx_stuck(unsigned ctrl, bool stuck);   // XFW never comes
    void inject_tx_underrun(unsigned ctrl);
    uint8_t bch_timeslot() const;                   // 0 while controller 2 is off

    // ---- observation ----
    // Ordered register writes. FIFO data bytes are left out unless asked for.
    std::vector<RegWrite> write_log(bool with_fifo_data = false) const;
    void clear_write_log();
    uint8_t reg(uint8_t r) const;                   // last value written
    unsigned rx_overreads(unsigned ctrl) const;
    unsigned tx_overfills(unsigned ctrl) const;
    unsigned tx_underruns(unsigned ctrl) const;
    unsigned frames_sent(unsigned ctrl) const;
    size_t rx_pending(unsigned ctrl) const;         // frames not yet released by RMC
    uint8_t frs0() const;

private:
    struct RxFrame {
        std::vector<uint8_t> bytes;   // data then the status byte
    };
    struct Hdlc {
        // receive
        std::deque<RxFrame> rxq;      // front is the frame in the FIFO
        size_t rx_offered = 0;        // bytes of rxq.front() already in earlier blocks
        size_t block_len = 0, block_rd = 0;
        bool block_loaded = false, block_last = false;
        uint8_t last_status = 0;
        unsigned overreads = 0;
        // transmit
        std::vector<uint8_t> chunk;   // written since the last command
        std::vector<uint8_t> frame;   // committed bytes of the frame on the line
        size_t draining = 0;          // bytes of the committed chunk still leaving (paced)
        uint64_t credit_ns = 0;       // line time toward the next byte
        bool drain_ends_frame = false;
        bool frame_open = false;
        bool waiting_next = false;    // paced: chunk sent, frame open, next chunk due
        uint64_t idle_ns = 0;         // time waited for it
        bool hold_xpr = false;
        unsigned held_xpr = 0;
        bool stuck = false;
        unsigned overfills = 0, underruns = 0, sent = 0;
    };
    struct Pending {                  // hook calls gathered under the lock
        std::vector<std::pair<unsigned, std::vector<uint8_t>>> frames;
        std::vector<unsigned> underruns;
        bool irq = false;
        bool reset = false;
    };

    void reset_locked();
    void latch(unsigned isr, uint8_t bits);
    void update_irq(Pending &p);
    void finish(Pending &p);                        // run hooks, raise IRQ: lock not held
    void load_block(unsigned c);
    uint8_t read_fifo(unsigned c);
    void write_fifo(unsigned c, uint8_t v);
    void command(unsigned c, uint8_t cmd, Pending &p);
    void chunk_done(unsigned c, Pending &p);        // a committed chunk has left
    void xpr(unsigned c);
    void underrun(unsigned c, Pending &p);
    void drain(unsigned c, uint64_t bytes, Pending &p);
    uint64_t step_locked(uint64_t ns, Pending &p);
    uint8_t compute_frs0() const;
    void line_changed(uint8_t old_frs0);
    bool bch_on() const;
    uint8_t ts_of(unsigned c) const;

    mutable std::recursive_mutex mu_;
    uint8_t regs_[256];       // last value written per register
    uint8_t latched_[6];      // ISR0..ISR5 causes, masked ones included
    bool irq_out_ = false;
    bool in_reset_ = false;
    uint8_t line_ = 0;        // E1_COND_*
    uint8_t frs0_ = 0;
    Hdlc h_[2];
    TxMode mode_ = TxMode::Instant;
    uint64_t grace_ns_ = 32 * kByteNs;
    std::vector<std::pair<RegWrite, bool>> log_;  // (write, is FIFO data)
};

}  // namespace hw
#endif
