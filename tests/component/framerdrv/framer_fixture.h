#ifndef TESTS_COMPONENT_FRAMERDRV_FRAMER_FIXTURE_H
#define TESTS_COMPONENT_FRAMERDRV_FRAMER_FIXTURE_H
// framerdrv loaded into the facade, with the framer, GPIO and EMAC models
// and the scripted line peer on the far end of the E1 line.  Device calls
// go through kf_dev_*, exactly as the boundary makes them.
#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "framerdrv/peb2256.h"
#include "peers/scriptline/scriptline.h"
#include "platform/hw/e1_line.h"
#include "platform/hw/gpio_model.h"
#include "platform/hw/hw_models.h"
#include "platform/hw/peb2256_model.h"
#include "platform/kernel/kf_host.h"
#include "tests/support/bytes.h"

using tg_test::Bytes;
using tg_test::pattern;

extern "C" {
extern UC DEV_PebQRear, DEV_PebQFront;
extern unsigned DEV_PebRxDropped, DEV_BchRxDropped, DEV_PebTxUnderruns;
}

class FramerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual void configure(hw_config &) {}

    // The user side's framer programme, reduced to what moves frames and
    // alarms: masks, CRC4 mode, HDLC resets, then clock and interrupt.
    void program(bool crc4 = true);
    void data_mode(uint8_t timeslot);
    void pump() { hw_models_poll(); }

    int wreg(unsigned reg, uint8_t v) { return (int)kf_dev_write(peb_, &v, reg); }
    int rreg(unsigned reg, uint8_t *v) { return (int)kf_dev_read(peb_, v, reg); }
    int write_frame(unsigned code, const Bytes &frame);
    // Reads one record with code 241 or 244: its frame bytes, status and
    // announced length; false when the ring was empty.
    struct Rx {
        unsigned length = 0;
        uint8_t status = 0;
        Bytes data;
    };
    bool read_frame(unsigned code, Rx *out);
    std::vector<uint8_t> primitives();   // drains read code 242
    uint8_t state();
    uint8_t leds();
    long gpio(unsigned cmd, unsigned long arg = 0) { return kf_dev_ioctl(gpio_, cmd, arg); }

    // What the line peer has received since the last call: the D-channel
    // frames in order and the number of underruns reported.
    struct LineOut {
        std::vector<Bytes> frames;
        int underruns = 0;
    };
    LineOut line_out();

    hw::Models *m_ = nullptr;
    std::unique_ptr<scriptline::ScriptLine> peer_;
    kf_devfile *peb_ = nullptr;
    kf_devfile *gpio_ = nullptr;
};

#endif
