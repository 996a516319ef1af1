// GPIO block, watchdog and EMAC register models.
#include "platform/hw/gpio_model.h"

#include <stdio.h>
#include <stdlib.h>

#include "framerdrv/peb2256.h"
#include "pal/pal.h"
#include "platform/board/board.h"

namespace hw {

// ---- watchdog ----

Watchdog::Watchdog(uint32_t timeout_ms) : timeout_ns_(uint64_t(timeout_ms) * 1000000u) {}

void Watchdog::set_timeout_ms(uint32_t ms) {
    std::lock_guard<std::mutex> lk(mu_);
    timeout_ns_ = uint64_t(ms) * 1000000u;
}

uint32_t Watchdog::timeout_ms() const {
    std::lock_guard<std::mutex> lk(mu_);
    return static_cast<uint32_t>(timeout_ns_ / 1000000u);
}

void Watchdog::set_restart_hook(restart_fn fn, void *ctx) {
    std::lock_guard<std::mutex> lk(mu_);
    fn_ = fn;
    ctx_ = ctx;
}

void Watchdog::check_locked(restart_fn &fire, void *&ctx) {
    if (!armed_) return;
    uint64_t now = pal_clock_monotonic_ns();
    if (now - last_kick_ < timeout_ns_) return;
    ++restarts_;
    last_kick_ = now;  // a board that keeps running would be restarted again
    fire = fn_;
    ctx = ctx_;
    if (!fire) {
        fprintf(stderr, "board: watchdog expired, restarting\n");
        fflush(nullptr);
        exit(BOARD_RESTART_STATUS);
    }
}

void Watchdog::lines(bool armed, bool wdt_line) {
    restart_fn fire = nullptr;
    void *ctx = nullptr;
    {
        std::lock_guard<std::mutex> lk(mu_);
        uint64_t now = pal_clock_monotonic_ns();
        // Expiry is judged on the time before this access.
        check_locked(fire, ctx);
        if (armed && !armed_) last_kick_ = now;
        armed_ = armed;
        if (seen_ && wdt_line != line_) {
            ++pulses_;
            last_kick_ = now;
        }
        line_ = wdt_line;
        seen_ = true;
    }
    if (fire) fire(ctx);
}

void Watchdog::poll() {
    restart_fn fire = nullptr;
    void *ctx = nullptr;
    {
        std::lock_guard<std::mutex> lk(mu_);
        check_locked(fire, ctx);
    }
    if (fire) fire(ctx);
}

bool Watchdog::armed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return armed_;
}
unsigned Watchdog::restarts() const {
    std::lock_guard<std::mutex> lk(mu_);
    return restarts_;
}
unsigned Watchdog::pulses() const {
    std::lock_guard<std::mutex> lk(mu_);
    return pulses_;
}

// ---- GPIO block ----

GpioModel::GpioModel(Watchdog *wdt) : wdt_(wdt) {
    // As the boot loader leaves it: watchdog disabled, no line driven.
    regs_[GPIO_REG_OUT / 4] = GPIO_OUT_WDT_DIS;
}

bool GpioModel::line_high(uint32_t bit) const {
    std::lock_guard<std::mutex> lk(mu_);
    uint32_t out = regs_[GPIO_REG_OUT / 4], oe = regs_[GPIO_REG_OE / 4];
    return !(oe & bit) || (out & bit);
}

void GpioModel::lines_changed(bool &reset_changed, bool &reset_now) {
    uint32_t out = regs_[GPIO_REG_OUT / 4], oe = regs_[GPIO_REG_OE / 4];
    bool reset = (oe & GPIO_OUT_PP_RESET) && !(out & GPIO_OUT_PP_RESET);
    reset_changed = reset != reset_;
    reset_ = reset_now = reset;
}

uint32_t GpioModel::read(uint32_t off, unsigned) {
    uint32_t v = 0;
    bool armed, line;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (off < kSize) v = regs_[off / 4];
        uint32_t out = regs_[GPIO_REG_OUT / 4], oe = regs_[GPIO_REG_OE / 4];
        armed = (oe & GPIO_OUT_WDT_DIS) && !(out & GPIO_OUT_WDT_DIS);
        line = !(oe & GPIO_OUT_WDT) || (out & GPIO_OUT_WDT);
    }
    if (wdt_) wdt_->lines(armed, line);
    return v;
}

void GpioModel::write(uint32_t off, unsigned, uint32_t value) {
    bool armed, line, reset_changed = false, reset_now = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (off >= kSize || off == GPIO_REG_IN) return;  // the input word is read-only
        regs_[off / 4] = value;
        hist_.push_back({off, value});
        lines_changed(reset_changed, reset_now);
        uint32_t out = regs_[GPIO_REG_OUT / 4], oe = regs_[GPIO_REG_OE / 4];
        armed = (oe & GPIO_OUT_WDT_DIS) && !(out & GPIO_OUT_WDT_DIS);
        line = !(oe & GPIO_OUT_WDT) || (out & GPIO_OUT_WDT);
    }
    if (wdt_) wdt_->lines(armed, line);
    if (reset_changed && on_reset_line) on_reset_line(reset_now);
}

void GpioModel::set_input(uint32_t word) {
    std::lock_guard<std::mutex> lk(mu_);
    regs_[GPIO_REG_IN / 4] = word;
}

uint32_t GpioModel::reg(uint32_t off) const {
    std::lock_guard<std::mutex> lk(mu_);
    return off < kSize ? regs_[off / 4] : 0;
}

std::vector<GpioWrite> GpioModel::history() const {
    std::lock_guard<std::mutex> lk(mu_);
    return hist_;
}

std::vector<uint32_t> GpioModel::output_history() const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<uint32_t> out;
    for (auto &w : hist_)
        if (w.off == GPIO_REG_OUT) out.push_back(w.value);
    return out;
}

void GpioModel::clear_history() {
    std::lock_guard<std::mutex> lk(mu_);
    hist_.clear();
}

// ---- EMAC ----

uint32_t EmacModel::read(uint32_t off, unsigned) {
    std::lock_guard<std::mutex> lk(mu_);
    reads_.push_back(off);
    return off < kSize ? regs_[off / 4] : 0;
}

void EmacModel::write(uint32_t off, unsigned, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    writes_.push_back({off, value});
    if (off < kSize) regs_[off / 4] = value;
}

void EmacModel::set_reg(uint32_t off, uint32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if (off < kSize) regs_[off / 4] = value;
}

uint32_t EmacModel::reg(uint32_t off) const {
    std::lock_guard<std::mutex> lk(mu_);
    return off < kSize ? regs_[off / 4] : 0;
}

std::vector<GpioWrite> EmacModel::writes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
}

std::vector<uint32_t> EmacModel::reads() const {
    std::lock_guard<std::mutex> lk(mu_);
    return reads_;
}

}  // namespace hw
