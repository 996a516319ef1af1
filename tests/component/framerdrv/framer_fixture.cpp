/*
 * Runs the driver against simulated hardware, with the test as user program on one side and as far
 * end of the line on the other. SetUp starts the models, connects the peer, loads the module and
 * opens both devices; TearDown undoes this in reverse. A test that moves frames calls program()
 * first and data_mode() after it, because program() resets the framer.
 */
#include "tests/component/framerdrv/framer_fixture.h"

#include <fcntl.h>
#include <string.h>

#include "tests/support/fresh_board.h"

KF_DECLARE_MODULE(framerdrv);

void FramerTest::SetUp() {
    tg_test_fresh_board();  // a capture file is appended to
    kf_printk_echo(0);
    kf_printk_clear();
    kf_checks_reset();
    hw_config cfg{};
    // Comes before the models start, so an override can still change their settings or install a
    // clock.
    configure(cfg);
    ASSERT_EQ(hw_models_start(&cfg), 0);
    m_ = hw::models();
    int fd = hw_models_take_line_fd();
    ASSERT_GE(fd, 0);
    peer_ = std::make_unique<scriptline::ScriptLine>(fd);
    ASSERT_EQ(KF_LOAD_MODULE(framerdrv), 0);
    ASSERT_EQ(kf_dev_open(PEB_MAJOR, 0, O_RDWR | O_NONBLOCK, &peb_), 0);
    ASSERT_EQ(kf_dev_open(GPIO_MAJOR, 0, O_RDWR | O_NONBLOCK, &gpio_), 0);
}

// gtest also runs this after a fatal failure in SetUp, so devices, module and models may each be
// missing.
void FramerTest::TearDown() {
    if (peb_) kf_dev_release(peb_);
    if (gpio_) kf_dev_release(gpio_);
    if (kf_module_loaded("framerdrv")) {
        EXPECT_EQ(kf_module_unload("framerdrv"), 0);
    }
    EXPECT_EQ(kf_might_sleep_violations(), 0);
    EXPECT_EQ(kf_lock_violations(), 0);
    if (m_) {
        // the driver never reads past a receive block nor overfills a FIFO
        for (unsigned c = 0; c < 2; ++c) {
            EXPECT_EQ(m_->framer->rx_overreads(c), 0u) << "controller " << c;
            EXPECT_EQ(m_->framer->tx_overfills(c), 0u) << "controller " << c;
        }
    }
    peer_.reset();
    hw_models_stop();
}

void FramerTest::program(bool crc4) {
    ASSERT_EQ(gpio(GPIO_EN_REG), 0);
    ASSERT_EQ(gpio(GPIO_PP_RESET), 0);
    ASSERT_EQ(gpio(GPIO_PP_SET), 0);
    // Has to follow the reset pulse, which returns registers to their power-up values.
    const struct { uint8_t reg, val; } table[] = {
        {PEB2256_FMR2, uint8_t(crc4 ? 0x83 : 0x03)},
        {PEB2256_RTR3, 0x80}, {PEB2256_TTR3, 0x80},
        {PEB2256_IMR0, uint8_t(crc4 ? 0x7A : 0x7E)}, {PEB2256_IMR1, 0x2A},
        {PEB2256_IMR2, uint8_t(crc4 ? 0x00 : 0x30)}, {PEB2256_IMR3, 0x7F},
        {PEB2256_IMR4, 0xFF}, {PEB2256_IMR5, 0xFF},
        {PEB2256_CMDR, PEB2256_CMDR_XRES}, {PEB2256_CMDR, PEB2256_CMDR_RRES},
    };
    for (auto &w : table) ASSERT_EQ(wreg(w.reg, w.val), 0);
    PEB_CRC4_LED rec = {uint8_t(crc4 ? 1 : 0), 255};
    ASSERT_EQ(kf_dev_write(peb_, &rec, PEB_WR_CRC4_LED), 0);
    ASSERT_EQ(gpio(GPIO_CLK_SLAVE), 0);
    ASSERT_EQ(gpio(GPIO_PEB_IRQ_ENABLE), 0);
    pump();
    peer_->receive();  // the board status records of the reset
}

void FramerTest::data_mode(uint8_t ts) {
    ASSERT_EQ(wreg(PEB2256_MODE2, 0x88), 0);
    ASSERT_EQ(wreg(0x8B, 0x48), 0);
    ASSERT_EQ(wreg(0xA2, 0xFF), 0);
    ASSERT_EQ(wreg(PEB2256_TSEL2, ts), 0);
    // The masks open last: 0xDE clears bits 0 and 5, and 0x7F below clears bit 7, all left set by
    // program().
    ASSERT_EQ(wreg(PEB2256_IMR4, 0xDE), 0);
    ASSERT_EQ(wreg(PEB2256_IMR5, 0x7F), 0);
}

int FramerTest::write_frame(unsigned code, const Bytes &f) {
    Bytes rec(2 + f.size());
    // The write call passes a request code where a size would go, so the length travels in front,
    // high byte first: 300 gives 0x01, 0x2C.
    rec[0] = uint8_t(f.size() >> 8);
    rec[1] = uint8_t(f.size());
    if (!f.empty()) memcpy(rec.data() + 2, f.data(), f.size());
    return (int)kf_dev_write(peb_, rec.data(), code);
}

bool FramerTest::read_frame(unsigned code, Rx *out) {
    Bytes buf(PEB_RX_BCH_RECORD_MAX, 0xEE);
    EXPECT_EQ(kf_dev_read(peb_, buf.data(), code), 0);
    if (buf[0] == PEB_EMPTY_MARK) return false;
    // D-channel records only flag a length above 255, so a 1000-byte frame reads as 256 + 232 =
    // 488.
    unsigned len = buf[0] ? buf[0] * 256u + buf[1] : buf[1];
    out->length = len;
    out->status = buf[2];
    // An errored frame can announce more bytes than its slot holds; length keeps the announced
    // value and data is cut.
    size_t cap = code == PEB_RD_DCH_FRAME ? PEB_DCH_BUF_SIZE : PEB_BCH_BUF_SIZE;
    size_t n = len < cap ? len : cap;
    out->data.assign(buf.begin() + 3, buf.begin() + 3 + n);
    return true;
}

std::vector<uint8_t> FramerTest::primitives() {
    std::vector<uint8_t> out;
    for (;;) {
        uint8_t b[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(kf_dev_read(peb_, b, PEB_RD_L1_IND), 0);
        if (b[0] == PEB_EMPTY_MARK) break;
        out.push_back(b[1]);
    }
    return out;
}

uint8_t FramerTest::state() {
    uint8_t b = 0xEE;
    EXPECT_EQ(kf_dev_read(peb_, &b, PEB_RD_L1_STATE), 0);
    return b;
}

uint8_t FramerTest::leds() {
    uint8_t b = 0xEE;
    EXPECT_EQ(kf_dev_read(peb_, &b, PEB_RD_LED_STATUS), 0);
    return b;
}

FramerTest::LineOut FramerTest::line_out() {
    LineOut out;
    // Takes everything waiting at the peer, so records of other types are dropped here.
    for (auto &r : peer_->receive()) {
        if (r.type == E1_REC_DCH_FRAME) out.frames.push_back(r.data);
        if (r.type == E1_REC_UNDERRUN) ++out.underruns;
    }
    return out;
}

