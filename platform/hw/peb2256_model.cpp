// PEB2256 register model; see peb2256_model.h for the behaviour kept.
#include "platform/hw/peb2256_model.h"

#include <string.h>

#include "framerdrv/peb2256.h"
#include "platform/hw/e1_line_proto.h"

namespace hw {
namespace {
// Keeps the framer's registers, its two HDLC controllers and the latched interrupt causes, and
// answers register accesses from them. Received frames are queued and offered block by block;
// bytes written for transmit collect in a chunk, which a command commits and which leaves at once
// or as advance moves time on. Entry points that can cause an interrupt or a hook call change
// state under mu_, gather events in a Pending, call update_irq, release the lock and then call
// finish. Keep that order, because hooks and the interrupt handler may re-enter the model.
constexpr size_t kPool = 32;

struct CtrlBits {
    unsigned rx_isr;
    uint8_t rpf, rme;
    unsigned tx_isr;
    uint8_t xpr;
};
// Indexed by kDch and kBch. The two isr fields index latched_, so controller 1 reports in ISR0 and
// ISR1, controller 2 in ISR4 and ISR5.
constexpr CtrlBits kBits[2] = {
    {0, PEB2256_ISR0_RPF, PEB2256_ISR0_RME, 1, PEB2256_ISR1_XPR},
    {4, PEB2256_ISR4_RPF2, PEB2256_ISR4_RME2, 5, PEB2256_ISR5_XPR2},
};
}  // namespace

Peb2256Model::Peb2256Model() { reset_locked(); }

// Needs the lock held, except in the constructor. Registers, causes and queued data go; the test
// controls hold_xpr and stuck and the counters are carried over, and line_, mode_, grace_ns_ and
// the write log are not touched.
void Peb2256Model::reset_locked() {
    memset(regs_, 0, sizeof regs_);
    for (unsigned n = 0; n < 6; ++n) regs_[PEB2256_IMR0 + n] = 0xFF;  // all causes masked
    memset(latched_, 0, sizeof latched_);
    for (auto &h : h_) {
        bool hold = h.hold_xpr, stuck = h.stuck;
        unsigned ov = h.overreads, of = h.overfills, ur = h.underruns, sent = h.sent;
        h = Hdlc{};
        h.hold_xpr = hold;
        h.stuck = stuck;
        h.overreads = ov;
        h.overfills = of;
        h.underruns = ur;
        h.sent = sent;
    }
    h_[0].last_status = h_[1].last_status = 0;
    irq_out_ = false;
    // The synchroniser starts unaligned: alignment to the present line is
    // a change, and latches its causes (masked until the driver unmasks).
    frs0_ = PEB2256_FRS0_LFA | PEB2256_FRS0_LMFA;
    uint8_t old = frs0_;
    // FMR2 is 0 by now, so CRC4 is off. A line without conditions gives 0 here, and outside reset
    // line_changed then latches FAR and MFAR.
    frs0_ = compute_frs0();
    if (!in_reset_) line_changed(old);
}

// Conditions hide one another: loss of signal hides AIS, either one implies loss of frame
// alignment, and a remote alarm shows only while aligned. With LOS and RAI both in line_, the
// result is LOS and LFA, plus LMFA if CRC4 is on.
uint8_t Peb2256Model::compute_frs0() const {
    bool los = line_ & E1_COND_LOS;
    bool ais = !los && (line_ & E1_COND_AIS);
    bool lfa = los || ais || (line_ & E1_COND_LFA);
    bool rai = !lfa && (line_ & E1_COND_RAI);
    bool crc4 = regs_[PEB2256_FMR2] & PEB2256_FMR2_CRC4;
    bool lmfa = crc4 && (lfa || (line_ & E1_COND_LMFA));
    return (los ? PEB2256_FRS0_LOS : 0) | (ais ? PEB2256_FRS0_AIS : 0) | (lfa ? PEB2256_FRS0_LFA : 0) |
           (rai ? PEB2256_FRS0_RRA : 0) | (lmfa ? PEB2256_FRS0_LMFA : 0);
}

// Compares old with frs0_, which the caller must have recomputed already. LOS and AIS latch the
// same bit when they come and when they go, LFA and RRA have a separate cause for each direction,
// and multiframe alignment latches only when regained.
void Peb2256Model::line_changed(uint8_t old) {
    uint8_t now = frs0_, diff = old ^ now;
    uint8_t c = 0;
    if (diff & PEB2256_FRS0_LOS) c |= PEB2256_ISR2_LOS;
    if (diff & PEB2256_FRS0_AIS) c |= PEB2256_ISR2_AIS;
    if (diff & PEB2256_FRS0_LFA) c |= (now & PEB2256_FRS0_LFA) ? PEB2256_ISR2_LFA : PEB2256_ISR2_FAR;
    if ((diff & PEB2256_FRS0_LMFA) && !(now & PEB2256_FRS0_LMFA)) c |= PEB2256_ISR2_MFAR;
    if (diff & PEB2256_FRS0_RRA) c |= (now & PEB2256_FRS0_RRA) ? PEB2256_ISR2_RA : PEB2256_ISR2_RAR;
    if (c) latch(2, c);
}

void Peb2256Model::latch(unsigned isr, uint8_t bits) {
    if (in_reset_) return;
    latched_[isr] |= bits;
}

// Asks for an interrupt only on the step from no unmasked cause to some; irq_out_ remembers the
// level. Call it after changing latched_ or a mask, or the next edge is judged against a stale
// level.
void Peb2256Model::update_irq(Pending &p) {
    bool pending = false;
    if (!in_reset_)
        for (unsigned n = 0; n < 6; ++n)
            if (latched_[n] & ~regs_[PEB2256_IMR0 + n]) pending = true;
    if (pending && !irq_out_) p.irq = true;
    irq_out_ = pending;
}

// Frames and underruns go out before the interrupt, so the far side has a frame before the
// driver's handler can queue the next one.
void Peb2256Model::finish(Pending &p) {
    for (auto &f : p.frames)
        if (on_tx_frame) on_tx_frame(f.first, ts_of(f.first), f.second);
    for (unsigned c : p.underruns)
        if (on_tx_underrun) on_tx_underrun(c, ts_of(c));
    if (p.reset && on_reset) on_reset();
    if (p.irq) kf_raise_irq(kIrq);
}

bool Peb2256Model::bch_on() const {
    return regs_[PEB2256_MODE2] != 0 && regs_[PEB2256_TSEL2] >= 1 && regs_[PEB2256_TSEL2] <= 31;
}

// Locks for itself because finish calls it unlocked. For controller 2 it gives the slot programmed
// at the time of the call, or 0 if the controller has been switched off since the frame was
// committed.
uint8_t Peb2256Model::ts_of(unsigned c) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    if (c == kDch) return E1_DCH_TIMESLOT;
    return bch_on() ? regs_[PEB2256_TSEL2] : 0;
}

// ---- receive ----

void Peb2256Model::load_block(unsigned c) {
    Hdlc &h = h_[c];
    // While a block is loaded its frame must stay at the front of rxq: read_fifo and the count
    // registers use front() without testing for an empty queue.
    if (h.block_loaded || in_reset_ || h.rxq.empty()) return;
    const auto &f = h.rxq.front().bytes;
    size_t remaining = f.size() - h.rx_offered;
    h.block_rd = 0;
    h.block_loaded = true;
    // The size includes the status byte. 40 data bytes make 41: 32 with RPF, then 9 with RME. 32
    // data bytes make 33, so the last block holds the status byte alone.
    if (remaining > kPool) {
        h.block_len = kPool;
        h.block_last = false;
        latch(kBits[c].rx_isr, kBits[c].rpf);
        return;
    }
    h.block_len = remaining;
    h.block_last = true;
    h.last_status = f.back();
    latch(kBits[c].rx_isr, kBits[c].rme);
}

uint8_t Peb2256Model::read_fifo(unsigned c) {
    Hdlc &h = h_[c];
    if (!h.block_loaded || h.block_rd >= h.block_len) {
        ++h.overreads;
        return 0;
    }
    return h.rxq.front().bytes[h.rx_offered + h.block_rd++];
}

void Peb2256Model::rx_frame(unsigned c, uint8_t timeslot, const uint8_t *data, size_t len, uint8_t status) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        if (c > 1 || in_reset_) return;
        if (c == kBch && (!bch_on() || timeslot != regs_[PEB2256_TSEL2])) return;
        RxFrame f;
        f.bytes.assign(data, data + len);
        f.bytes.push_back(status);
        h_[c].rxq.push_back(std::move(f));
        load_block(c);
        update_irq(p);
    }
    finish(p);
}

// ---- transmit ----

void Peb2256Model::write_fifo(unsigned c, uint8_t v) {
    Hdlc &h = h_[c];
    // A byte is refused while the previous chunk is still leaving, even though the new chunk has
    // room; each refused byte adds one to the count.
    if (h.stuck || h.draining > 0 || h.chunk.size() >= kPool) {
        ++h.overfills;
        return;
    }
    h.chunk.push_back(v);
}

void Peb2256Model::xpr(unsigned c) {
    Hdlc &h = h_[c];
    if (h.hold_xpr) {
        ++h.held_xpr;
        return;
    }
    latch(kBits[c].tx_isr, kBits[c].xpr);
}

void Peb2256Model::chunk_done(unsigned c, Pending &p) {
    Hdlc &h = h_[c];
    // Set when this chunk was committed. Only a complete frame is handed on; otherwise its bytes
    // stay in h.frame, and paced mode starts the wait that can end in an underrun.
    if (h.drain_ends_frame) {
        p.frames.emplace_back(c, std::move(h.frame));
        h.frame.clear();
        h.frame_open = false;
        h.waiting_next = false;
        ++h.sent;
    } else if (mode_ == TxMode::Paced) {
        h.waiting_next = true;
        h.idle_ns = 0;
    }
    xpr(c);
}

void Peb2256Model::underrun(unsigned c, Pending &p) {
    Hdlc &h = h_[c];
    // Worked out before the fields are cleared. The hook hears of an underrun only if something
    // was under way, while the counter rises regardless.
    bool was_open = h.frame_open || !h.chunk.empty() || h.draining;
    h.chunk.clear();
    h.frame.clear();
    h.frame_open = false;
    h.draining = 0;
    h.waiting_next = false;
    ++h.underruns;
    if (was_open) p.underruns.push_back(c);
    if (c == kDch) latch(1, PEB2256_ISR1_XDU);
}

// One value may carry several bits, applied in this order: resets, release of the receive block,
// then transmit. XRES together with XHF therefore discards the waiting bytes and commits an empty
// chunk.
void Peb2256Model::command(unsigned c, uint8_t cmd, Pending &p) {
    Hdlc &h = h_[c];
    if (cmd & PEB2256_CMDR_RRES) {
        h.rxq.clear();
        h.rx_offered = 0;
        h.block_loaded = false;
        // Withdraws the causes of the discarded block, which would otherwise send the driver to an
        // empty FIFO.
        latched_[kBits[c].rx_isr] &= ~(kBits[c].rpf | kBits[c].rme);
    }
    if (cmd & PEB2256_CMDR_XRES) {
        h.chunk.clear();
        h.frame.clear();
        h.frame_open = false;
        h.draining = 0;
        h.waiting_next = false;
        xpr(c);
    }
    if ((cmd & PEB2256_CMDR_RMC) && h.block_loaded) {
        if (h.block_last) {
            h.rxq.pop_front();
            h.rx_offered = 0;
        } else {
            h.rx_offered += h.block_len;
        }
        h.block_loaded = false;
        load_block(c);
    }
    if (cmd & (PEB2256_CMDR_XHF | PEB2256_CMDR_XME)) {
        if (h.stuck) return;
        std::vector<uint8_t> bytes;
        bytes.swap(h.chunk);
        h.frame.insert(h.frame.end(), bytes.begin(), bytes.end());
        h.frame_open = true;
        h.waiting_next = false;
        h.drain_ends_frame = cmd & PEB2256_CMDR_XME;
        // An empty commit takes no line time, so XME without new bytes closes the frame at once
        // even in paced mode.
        if (mode_ == TxMode::Instant || bytes.empty()) {
            h.draining = 0;
            chunk_done(c, p);
        } else {
            h.draining = bytes.size();
        }
    }
}

void Peb2256Model::drain(unsigned c, uint64_t bytes, Pending &p) {
    Hdlc &h = h_[c];
    if (!h.draining) return;
    uint64_t k = bytes < h.draining ? bytes : h.draining;
    h.draining -= k;
    if (!h.draining) {
        h.credit_ns = 0;
        chunk_done(c, p);
    }
}

// ---- registers ----

uint32_t Peb2256Model::read(uint32_t off, unsigned) {
    Pending p;
    uint8_t v = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        if (off >= 256 || in_reset_) return 0;
        switch (off) {
        case PEB2256_RFIFO: v = read_fifo(kDch); break;
        case PEB2256_FIFO2: v = read_fifo(kBch); break;
        case PEB2256_ISR0: case PEB2256_ISR1: case PEB2256_ISR2:
        case PEB2256_ISR3: case PEB2256_ISR4: case PEB2256_ISR5: {
            unsigned n = off - PEB2256_ISR0;
            // Only unmasked causes are shown and cleared. With 0x81 latched and mask 0x80, the
            // read gives 0x01 and leaves 0x80 latched.
            v = latched_[n] & ~regs_[PEB2256_IMR0 + n];
            latched_[n] &= ~v;
            break;
        }
        case PEB2256_GIS:
            for (unsigned n = 0; n < 6; ++n)
                if (latched_[n] & ~regs_[PEB2256_IMR0 + n]) v |= 1u << n;
            break;
        case PEB2256_FRS0: v = frs0_; break;
        case PEB2256_SIS: case PEB2256_SIS2: {
            unsigned c = off == PEB2256_SIS ? kDch : kBch;
            // In paced mode the line moves on while the driver polls.
            if (mode_ == TxMode::Paced) drain(c, 1, p);
            const Hdlc &h = h_[c];
            if (!h.stuck && !h.draining && h.chunk.size() < kPool) v |= PEB2256_SIS_XFW;
            break;
        }
        case PEB2256_RSIS: v = h_[kDch].last_status; break;
        case PEB2256_RSIS2: v = h_[kBch].last_status; break;
        case PEB2256_RBCL:
            // Reads 0 until the last block is offered. A total of 300 bytes (0x12C) gives 0x2C
            // here and 1 in RBCH.
            v = h_[kDch].block_loaded && h_[kDch].block_last ? (h_[kDch].rxq.front().bytes.size() & 0xFF) : 0;
            break;
        case PEB2256_RBCH:
            v = h_[kDch].block_loaded && h_[kDch].block_last ? ((h_[kDch].rxq.front().bytes.size() >> 8) & 0x0F) : 0;
            break;
        case PEB2256_RBC2:
            // The size includes the status byte, so it is at least 1 and the subtraction cannot
            // wrap: 128 reads as 128, 129 as 1.
            if (h_[kBch].block_loaded && h_[kBch].block_last)
                v = static_cast<uint8_t>(((h_[kBch].rxq.front().bytes.size() - 1) % 128) + 1);
            break;
        default: v = regs_[off]; break;
        }
        update_irq(p);
    }
    finish(p);
    return v;
}

void Peb2256Model::write(uint32_t off, unsigned, uint32_t value) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        if (off >= 256) return;
        uint8_t v = static_cast<uint8_t>(value);
        bool fifo = off == PEB2256_XFIFO || off == PEB2256_FIFO2;
        // Logged before the reset test, so writes made during reset appear in the log although
        // they change nothing else.
        log_.push_back({{static_cast<uint8_t>(off), v}, fifo});
        if (in_reset_) return;
        regs_[off] = v;
        switch (off) {
        case PEB2256_XFIFO: write_fifo(kDch, v); break;
        case PEB2256_FIFO2: write_fifo(kBch, v); break;
        case PEB2256_CMDR: command(kDch, v, p); break;
        case PEB2256_CMDR2: command(kBch, v, p); break;
        case PEB2256_FMR2: {
            // regs_ already holds the new FMR2, from which compute_frs0 takes the CRC4 bit, so
            // this write alone can change LMFA.
            uint8_t old = frs0_;
            frs0_ = compute_frs0();
            line_changed(old);
            break;
        }
        default: break;
        }
        update_irq(p);
    }
    finish(p);
}

// ---- line, time, reset ----

void Peb2256Model::set_line(uint8_t cond) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        line_ = cond;
        uint8_t old = frs0_;
        frs0_ = compute_frs0();
        line_changed(old);
        update_irq(p);
    }
    finish(p);
}

uint8_t Peb2256Model::line_conditions() const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return line_;
}

void Peb2256Model::crc4_errors(unsigned count) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        // CRC4 blocks are checked only in CRC4 mode with multiframe alignment.
        if (count && (regs_[PEB2256_FMR2] & PEB2256_FMR2_CRC4) && !(frs0_ & PEB2256_FRS0_LMFA))
            latch(0, PEB2256_ISR0_CRC4);
        update_irq(p);
    }
    finish(p);
}

void Peb2256Model::set_tx_mode(TxMode m) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    mode_ = m;
}

void Peb2256Model::set_underrun_grace(uint64_t ns) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    grace_ns_ = ns;
}

// Moves the line on to the next event (a chunk fully sent, an underrun)
// or by ns; returns the time used.  Lock held.
uint64_t Peb2256Model::step_locked(uint64_t ns, Pending &p) {
    if (mode_ != TxMode::Paced || in_reset_) return ns;
    uint64_t dt = ns;
    for (unsigned c = 0; c < 2; ++c) {
        const Hdlc &h = h_[c];
        if (h.draining) {
            // credit_ns stays below kByteNs and draining is at least 1, so this cannot wrap: 3
            // bytes with 25000 ns of credit need 350000 ns.
            uint64_t left = h.draining * kByteNs - h.credit_ns;
            if (left < dt) dt = left;
        } else if (c == kDch && h.waiting_next) {
            uint64_t left = h.idle_ns < grace_ns_ ? grace_ns_ - h.idle_ns : 0;
            if (left < dt) dt = left;
        }
    }
    // dt ends at the nearest event, so none is passed over. A chunk that finishes here begins its
    // idle time with the next step.
    for (unsigned c = 0; c < 2; ++c) {
        Hdlc &h = h_[c];
        if (h.draining) {
            h.credit_ns += dt;
            uint64_t bytes = h.credit_ns / kByteNs;
            h.credit_ns %= kByteNs;
            drain(c, bytes, p);
        } else if (c == kDch && h.waiting_next) {
            // controller 2 has no underrun cause: it only waits
            h.idle_ns += dt;
            if (h.idle_ns >= grace_ns_) underrun(c, p);
        }
    }
    return dt;
}

void Peb2256Model::advance(uint64_t ns) {
    // Step by step, with the interrupt served between steps: the driver
    // refills the FIFO on each XPR before the line moves on.
    for (unsigned guard = 0; guard < 1000000; ++guard) {
        Pending p;
        uint64_t used;
        bool last;
        {
            std::lock_guard<std::recursive_mutex> lk(mu_);
            used = step_locked(ns, p);
            ns -= used;
            // A step of no length and without events makes no progress, so the loop ends instead
            // of spinning up to the guard.
            last = ns == 0 || (used == 0 && p.frames.empty() && p.underruns.empty() && !p.irq);
            update_irq(p);
            // A level-triggered line: still asserted, it interrupts again (a
            // handler installed after the cause was latched sees it now).
            if (last && irq_out_) p.irq = true;
        }
        finish(p);
        if (last) break;
    }
}

void Peb2256Model::reset() {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        reset_locked();
        p.reset = true;
        update_irq(p);
    }
    finish(p);
}

void Peb2256Model::set_reset_line(bool asserted) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        // A repeated level does nothing. Both edges reset the model and call on_reset, but line
        // causes latch only on release, because in_reset_ is set before reset_locked runs.
        if (asserted == in_reset_) return;
        in_reset_ = asserted;
        reset_locked();
        p.reset = true;
        update_irq(p);
    }
    finish(p);
}

bool Peb2256Model::in_reset() const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return in_reset_;
}

void Peb2256Model::hold_xpr(unsigned c, bool hold) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        Hdlc &h = h_[c];
        h.hold_xpr = hold;
        // However many XPRs were withheld, the release latches one, since the cause is a single
        // bit.
        if (!hold && h.held_xpr) {
            h.held_xpr = 0;
            latch(kBits[c].tx_isr, kBits[c].xpr);
        }
        update_irq(p);
    }
    finish(p);
}

void Peb2256Model::set_tx_stuck(unsigned c, bool stuck) {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    h_[c].stuck = stuck;
}

void Peb2256Model::inject_tx_underrun(unsigned c) {
    Pending p;
    {
        std::lock_guard<std::recursive_mutex> lk(mu_);
        underrun(c, p);
        update_irq(p);
    }
    finish(p);
}

uint8_t Peb2256Model::bch_timeslot() const { return ts_of(kBch); }

std::vector<RegWrite> Peb2256Model::write_log(bool with_fifo) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    std::vector<RegWrite> out;
    for (auto &w : log_)
        if (with_fifo || !w.second) out.push_back(w.first);
    return out;
}

void Peb2256Model::clear_write_log() {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    log_.clear();
}

// Gives the stored byte; for the ISRs and FRS0 that is not the live value which read returns.
uint8_t Peb2256Model::reg(uint8_t r) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return regs_[r];
}

unsigned Peb2256Model::rx_overreads(unsigned c) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return h_[c].overreads;
}
unsigned Peb2256Model::tx_overfills(unsigned c) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return h_[c].overfills;
}
unsigned Peb2256Model::tx_underruns(unsigned c) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return h_[c].underruns;
}
unsigned Peb2256Model::frames_sent(unsigned c) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return h_[c].sent;
}
size_t Peb2256Model::rx_pending(unsigned c) const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return h_[c].rxq.size();
}
uint8_t Peb2256Model::frs0() const {
    std::lock_guard<std::recursive_mutex> lk(mu_);
    return frs0_;
}

}  // namespace hw
