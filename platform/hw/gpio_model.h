#ifndef PLATFORM_HW_GPIO_MODEL_H
#define PLATFORM_HW_GPIO_MODEL_H
// GPIO block of the SoC (32-bit registers) with the board's lines on it,
// the hardware watchdog on the watchdog line, and the EMAC register file.
//
// Lines (output register 0x00; a line is driven only while its bit in the
// output-enable register 0x04 is set, else the board's pull-ups hold it
// high): watchdog line 0x0040, peripheral reset 0x0080 (0 = asserted),
// watchdog disable 0x0800, LEDs 0x1000/0x2000/0x4000 (0 = lit), framer
// clock master 0x8000.  Input word at 0x10.
//
// Watchdog: armed while its disable line is driven low; every edge of the
// watchdog line is a pulse; armed and without a pulse for the time-out, it
// restarts the board through the restart hook (default: the image exits
// with BOARD_RESTART_STATUS).  Time is the monotonic clock (virtual in
// tests); every access notes an expiry, poll() restarts (never from inside
// a driver call, where the facade's processor is held).
#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/kernel/kf_host.h"

namespace hw {

struct GpioWrite {
    uint32_t off;
    uint32_t value;
    bool operator==(const GpioWrite &o) const { return off == o.off && value == o.value; }
};

class Watchdog {
public:
    typedef void (*restart_fn)(void *ctx);
    explicit Watchdog(uint32_t timeout_ms = 1600);
    void set_timeout_ms(uint32_t ms);
    uint32_t timeout_ms() const;
    void set_restart_hook(restart_fn fn, void *ctx);   // nullptr: exit(BOARD_RESTART_STATUS)
    // From the GPIO block: the lines' levels now.
    void lines(bool armed, bool wdt_line);
    void poll();
    bool armed() const;
    unsigned restarts() const;
    unsigned pulses() const;

private:
    void check_locked(restart_fn &fire, void *&ctx);
    mutable std::mutex mu_;
    uint64_t timeout_ns_;
    bool armed_ = false, line_ = true, seen_ = false, expired_ = false;
    uint64_t last_kick_ = 0;
    unsigned restarts_ = 0, pulses_ = 0;
    restart_fn fn_ = nullptr;
    void *ctx_ = nullptr;
};

class GpioModel : public kf::RegWindow {
public:
    static constexpr uint32_t kSize = 0x200;
    explicit GpioModel(Watchdog *wdt);
    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;

    void set_input(uint32_t word);
    uint32_t reg(uint32_t off) const;
    // Levels seen on the board (driven or pulled up).
    bool line_high(uint32_t bit) const;
    bool led_lit(uint32_t bit) const { return !line_high(bit); }
    bool reset_asserted() const { return !line_high(0x0080); }
    std::vector<GpioWrite> history() const;        // every register write, in order
    std::vector<uint32_t> output_history() const;  // successive values of register 0x00
    void clear_history();
    // Peripheral reset line changes (true = asserted).
    std::function<void(bool)> on_reset_line;

private:
    void lines_changed(bool &reset_changed, bool &reset_now);
    mutable std::mutex mu_;
    uint32_t regs_[kSize / 4] = {};
    Watchdog *wdt_;
    bool reset_ = false;
    std::vector<GpioWrite> hist_;
};

class EmacModel : public kf::RegWindow {
public:
    // The controller's whole register block (the ARC control register sits
    // at 0x344); the framer driver maps only its first 0x200 bytes.
    static constexpr uint32_t kSize = 0x1000;
    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;
    void set_reg(uint32_t off, uint32_t value);
    uint32_t reg(uint32_t off) const;
    std::vector<GpioWrite> writes() const;
    std::vector<uint32_t> reads() const;             // offsets read, in order

private:
    mutable std::mutex mu_;
    uint32_t regs_[kSize / 4] = {};
    std::vector<GpioWrite> writes_;
    std::vector<uint32_t> reads_;
};

}  // namespace hw
#endif
