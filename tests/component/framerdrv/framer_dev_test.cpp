// /dev/framerdrv: codes, register access, transmit path and its refusals.
#include <string.h>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asm/system.h>
#include <linux/fs.h>

#include "tests/component/framerdrv/framer_fixture.h"

KF_DECLARE_MODULE(framerdrv);

namespace {

// A page the caller cannot read or write: user copies must fail cleanly.
struct BadPage {
    BadPage() { p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
    ~BadPage() { munmap(p, 4096); }
    void *p;
};

TEST_F(FramerTest, EmptyReadsAnswerTheirMarkersAndReturnZero) {
    const struct { unsigned code; size_t marker_len; } cases[] = {
        {PEB_RD_DCH_FRAME, 1}, {PEB_RD_L1_IND, 1}, {PEB_RD_BCH_FRAME, 2}};
    for (auto &c : cases) {
        uint8_t buf[4] = {0, 0, 0, 0};
        EXPECT_EQ(kf_dev_read(peb_, buf, c.code), 0) << c.code;
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(buf[i], i < c.marker_len ? 0xFF : 0x00) << c.code << " byte " << i;
    }
    uint8_t b = 0xEE;
    EXPECT_EQ(kf_dev_read(peb_, &b, PEB_RD_NOP), 0);
    EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(state(), F6);
    EXPECT_EQ(leds(), 0xFF);
}

TEST_F(FramerTest, CountsBelow256AreRegistersAbove255AreRefused) {
    program();
    EXPECT_EQ(wreg(242, 0x5A), 0);  // 242 reads a code but writes a register
    EXPECT_EQ(m_->framer->reg(0xF2), 0x5A);
    peer_->line(E1_COND_RAI);
    pump();
    uint8_t v = 0;
    EXPECT_EQ(rreg(0x4C, &v), 0);   // FRS0
    EXPECT_EQ(v, PEB2256_FRS0_RRA);
    EXPECT_EQ(kf_dev_write(peb_, &v, 256), -EINVAL);
    EXPECT_EQ(kf_dev_read(peb_, &v, 300), -EINVAL);
    auto log = m_->framer->write_log();
    EXPECT_EQ(log.back(), (hw::RegWrite{0xF2, 0x5A}));  // nothing written for 256
}

TEST_F(FramerTest, ShortFramesGoOutWholeLongOnesInChunksOnXpr) {
    program();
    m_->framer->clear_write_log();
    struct Case { size_t len; std::vector<uint8_t> cmds; UC rear_while_sending; } cases[] = {
        {0, {0x0A}, 0}, {1, {0x0A}, 0}, {32, {0x0A}, 0}, {33, {0x08, 0x0A}, 1}, {64, {0x08, 0x0A}, 1},
        {65, {0x08, 0x08, 0x0A}, 1}, {266, {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0A}, 1}};
    UC rear = DEV_PebQRear;
    for (auto &c : cases) {
        m_->framer->clear_write_log();
        m_->framer->hold_xpr(0, true);
        Bytes f = pattern(c.len, uint8_t(c.len));
        ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, f), 0) << c.len;
        EXPECT_EQ(uint8_t(DEV_PebQRear - rear), c.rear_while_sending) << c.len;
        m_->framer->hold_xpr(0, false);
        pump();
        rear = DEV_PebQRear;
        std::vector<uint8_t> cmds;
        size_t fifo_bytes = 0;
        for (auto &w : m_->framer->write_log(true)) {
            if (w.reg == PEB2256_CMDR) cmds.push_back(w.value);
            if (w.reg == PEB2256_XFIFO) ++fifo_bytes;
        }
        EXPECT_EQ(cmds, c.cmds) << c.len;
        EXPECT_EQ(fifo_bytes, c.len);
        auto got = peer_->frames(E1_REC_DCH_FRAME);
        ASSERT_EQ(got.size(), 1u) << c.len;
        EXPECT_EQ(got[0], f) << c.len;
        EXPECT_EQ(DEV_PebQFront, DEV_PebQRear);
    }
}

// trunkgw's own calls: open/read/write/ioctl on the board's device nodes.
TEST_F(FramerTest, BoardDeviceNodesReachTheDriver) {
    program();
    int peb = open("/dev/framerdrv", O_RDWR | O_NONBLOCK);
    int gp = open("/dev/devgpio", O_RDWR | O_NONBLOCK);
    ASSERT_GE(peb, 0);
    ASSERT_GE(gp, 0);
    // The count is a code, not the size; the compiler checks buffers
    // against the count, so buffers here are as large as the count.
    static uint8_t buf[PEB_RX_BCH_RECORD_MAX];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(read(peb, buf, PEB_RD_L1_STATE), 0);
    EXPECT_EQ(buf[0], F1);
    buf[0] = 0x42;
    EXPECT_EQ(write(peb, buf, 0x20), 0);
    EXPECT_EQ(m_->framer->reg(0x20), 0x42);
    const uint8_t frame[3] = {0x00, 0x01, 0x7F};
    buf[0] = 0;
    buf[1] = 3;
    memcpy(buf + 2, frame, 3);
    EXPECT_EQ(write(peb, buf, PEB_WR_DCH_FRAME), 0);
    pump();
    EXPECT_EQ(peer_->frames(E1_REC_DCH_FRAME), std::vector<Bytes>{Bytes(frame, frame + 3)});
    EXPECT_EQ(read(peb, buf, 300), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(gp, GPIO_ALL_LED_ON, 0), 0);
    EXPECT_TRUE(m_->gpio->led_lit(GPIO_OUT_L1_LED));
    uint32_t word = 0;
    m_->gpio->set_input(0x00000200);
    EXPECT_EQ(read(gp, &word, 0), 0);
    EXPECT_EQ(word, 0x00000200u);
    close(peb);
    close(gp);
}

TEST_F(FramerTest, FrameLongerThanItsSlotIsRefused) {
    program();
    EXPECT_EQ(write_frame(PEB_WR_DCH_FRAME, pattern(267, 1)), -EINVAL);
    EXPECT_EQ(write_frame(PEB_WR_BCH_FRAME, pattern(1537, 1)), -EINVAL);
    pump();
    EXPECT_TRUE(peer_->receive().empty());
    EXPECT_EQ(m_->framer->frames_sent(0) + m_->framer->frames_sent(1), 0u);
}

TEST_F(FramerTest, BadUserBufferFaultsAndMovesNothing) {
    program();
    BadPage bad;
    EXPECT_EQ(kf_dev_write(peb_, bad.p, PEB_WR_DCH_FRAME), -EFAULT);
    EXPECT_EQ(kf_dev_write(peb_, bad.p, 0x20), -EFAULT);
    EXPECT_EQ(kf_dev_write(peb_, bad.p, PEB_WR_CRC4_LED), -EFAULT);
    EXPECT_EQ(kf_dev_read(gpio_, bad.p, 4), -EFAULT);
    // header readable, frame bytes not: nothing is sent either
    uint8_t *page = static_cast<uint8_t *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    ASSERT_EQ(mprotect(page + 4096, 4096, PROT_NONE), 0);
    page[4094] = 0;
    page[4095] = 40;
    EXPECT_EQ(kf_dev_write(peb_, page + 4094, PEB_WR_DCH_FRAME), -EFAULT);
    pump();
    EXPECT_TRUE(peer_->frames(E1_REC_DCH_FRAME).empty());

    Bytes f = pattern(50, 3);
    peer_->dch(f);
    pump();
    EXPECT_EQ(kf_dev_read(peb_, bad.p, PEB_RD_DCH_FRAME), -EFAULT);
    EXPECT_EQ(kf_dev_read(peb_, bad.p, PEB_RD_L1_IND), -EFAULT);  // PH_AI is still queued
    Rx rx;
    ASSERT_TRUE(read_frame(PEB_RD_DCH_FRAME, &rx));  // not consumed by the failed copy
    EXPECT_EQ(rx.data, f);
    EXPECT_EQ(primitives(), std::vector<uint8_t>{PH_AI});
    munmap(page, 8192);
}

TEST_F(FramerTest, TransmitFifoWaitIsBounded) {
    program();
    UC rear = DEV_PebQRear;
    m_->framer->set_tx_stuck(0, true);
    EXPECT_EQ(write_frame(PEB_WR_DCH_FRAME, pattern(40, 1)), -EIO);
    EXPECT_EQ(DEV_PebQRear, rear);
    m_->framer->set_tx_stuck(0, false);
    Bytes f = pattern(40, 9);
    EXPECT_EQ(write_frame(PEB_WR_DCH_FRAME, f), 0);
    pump();
    auto got = peer_->frames(E1_REC_DCH_FRAME);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], f);
}

TEST_F(FramerTest, FullTransmitRingRefusesAndNeverOverwrites) {
    program();
    m_->framer->hold_xpr(0, true);
    std::vector<Bytes> sent;
    for (int i = 0; i < PEB_DCH_RING_SLOTS; ++i) {
        sent.push_back(pattern(40 + i, uint8_t(i)));
        ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, sent.back()), 0) << i;
    }
    EXPECT_EQ(write_frame(PEB_WR_DCH_FRAME, pattern(10, 0xAA)), -EAGAIN);
    m_->framer->hold_xpr(0, false);
    pump();
    EXPECT_EQ(peer_->frames(E1_REC_DCH_FRAME), sent);
}

TEST_F(FramerTest, UnderrunDropsTheFrontFrameAndTheRingGoesOn) {
    program();
    m_->framer->hold_xpr(0, true);
    Bytes a = pattern(40, 1), b = pattern(70, 2), c = pattern(20, 3);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, a), 0);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, b), 0);
    m_->framer->inject_tx_underrun(0);   // a dies on the line
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, c), 0);
    m_->framer->hold_xpr(0, false);
    pump();
    LineOut out = line_out();
    EXPECT_EQ(out.underruns, 1);
    EXPECT_EQ(out.frames, (std::vector<Bytes>{b, c}));
    EXPECT_EQ(DEV_PebTxUnderruns, 1u);
}

TEST_F(FramerTest, OpeningAgainEmptiesThePrimitiveQueue) {
    program();
    kf_devfile *second = nullptr;
    ASSERT_EQ(kf_dev_open(PEB_MAJOR, 0, 0, &second), 0);
    EXPECT_TRUE(primitives().empty());
    kf_dev_release(second);
    auto lines = kf_printk_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "framerdrv Open"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "framerdrv Close"), lines.end());
}

TEST_F(FramerTest, Crc4RecordSetsCheckingAndAlarm) {
    const struct { uint8_t check, alarm, leds_after; } cases[] = {
        {255, 255, 0xFF}, {1, 1, 0xEF}, {255, 1, 0xEF}, {0, 0, 0xFF}, {7, 0, 0xFF}};
    for (auto &c : cases) {
        PEB_CRC4_LED rec = {c.check, c.alarm};
        EXPECT_EQ(kf_dev_write(peb_, &rec, PEB_WR_CRC4_LED), 0);
        EXPECT_EQ(leds(), c.leds_after) << int(c.check) << "," << int(c.alarm);
    }
}

TEST_F(FramerTest, InterruptRequestOnceThenBusyAndFreedAtUnload) {
    program();
    EXPECT_EQ(kf_irq_handlers(PEB_IRQ), 1);
    EXPECT_EQ(gpio(GPIO_PEB_IRQ_ENABLE), -EBUSY);
    EXPECT_EQ(kf_irq_handlers(PEB_IRQ), 1);
    kf_dev_release(peb_);
    kf_dev_release(gpio_);
    peb_ = gpio_ = nullptr;
    EXPECT_EQ(kf_module_unload("framerdrv"), 0);
    EXPECT_EQ(kf_irq_handlers(PEB_IRQ), 0);
    EXPECT_EQ(kf_leaks(), 0);
    // the module's whole log, load to unload, in order
    const std::vector<std::string> want = {
        "REGISTER device GPIO OK ", "REGISTER device PEB OK ", "framerdrv Open", "devgpio Open",
        "GPIO_EN_REG ", "GPIO_PP_RESET ", "GPIO_PP_SET ", "GPIO_CLK_SLAVE ", "PEB IRQ0, starting...",
        "PEB IRQ0, setup fail! -16.....", "framerdrv Close", "devgpio Close", "UNREGISTER devgpio OK",
        "UNREGISTER framerdrv OK"};
    EXPECT_EQ(kf_printk_lines(), want);
}

// A device that cannot be registered is only printed: the load succeeds,
// the other device works, and what needs the missing window is refused.
const file_operations kDummyFops = {};

TEST(FramerLoadTest, RegistrationFailuresOnlyPrint) {
    kf_printk_echo(0);
    const struct { unsigned taken; const char *text; } cases[] = {
        {PEB_MAJOR, "unable to get major 247 for framerdrv "},
        {GPIO_MAJOR, "unable to get major 245 for devgpio "},
    };
    for (auto &c : cases) {
        kf_printk_clear();
        ASSERT_EQ(register_chrdev(c.taken, "other", &kDummyFops), int(c.taken));
        ASSERT_EQ(KF_LOAD_MODULE(framerdrv), 0);
        auto lines = kf_printk_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.text), lines.end()) << c.text;
        kf_devfile *f = nullptr;
        if (c.taken == PEB_MAJOR) {
            ASSERT_EQ(kf_dev_open(GPIO_MAJOR, 0, 0, &f), 0);
            EXPECT_EQ(kf_dev_ioctl(f, GPIO_PEB_IRQ_ENABLE, 0), -ENODEV);  // no framer window
            lines = kf_printk_lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "PEB IRQ0, setup fail! -19....."), lines.end());
            EXPECT_EQ(kf_irq_handlers(PEB_IRQ), 0);
            EXPECT_EQ(kf_dev_ioctl(f, GPIO_EN_REG, 0), 0);
        } else {
            ASSERT_EQ(kf_dev_open(PEB_MAJOR, 0, 0, &f), 0);
            uint8_t b = 0;
            EXPECT_EQ(kf_dev_read(f, &b, PEB_RD_L1_STATE), 0);
            EXPECT_EQ(b, F6);
        }
        kf_dev_release(f);
        EXPECT_EQ(kf_module_unload("framerdrv"), 0);
        // the module's end leaves the other driver's device alone
        EXPECT_EQ(kf_dev_registered(c.taken), 1) << c.taken;
        EXPECT_EQ(unregister_chrdev(c.taken, "other"), 0);
    }
}

}  // namespace

// linux/interrupt.h does not mix with the standard library here
extern "C" void soc_peb_interrupt_polling(int irq, void *dev_id, struct pt_regs *regs);
extern "C" int soc_peb_interrupt0(int irq, void *dev_id, struct pt_regs *regs);

namespace {

// The polled copy of the handler serves like the handler and traces the
// second controller's causes with the GIS value.
TEST_F(FramerTest, PolledHandlerServesAndTracesTheSecondController) {
    program();
    data_mode(5);
    ASSERT_EQ(gpio(GPIO_INT_LOCK), 0);
    Bytes f = pattern(10, 1);
    peer_->bch(5, f);
    pump();
    ASSERT_EQ(write_frame(PEB_WR_BCH_FRAME, pattern(20, 2)), 0);  // its XPR waits too
    kf_printk_clear();
    unsigned long flags;
    local_irq_save(flags);
    soc_peb_interrupt_polling(PEB_IRQ, nullptr, nullptr);
    EXPECT_EQ(soc_peb_interrupt0(PEB_IRQ, nullptr, nullptr), 1);  // handled
    local_irq_restore(flags);
    ASSERT_EQ(gpio(GPIO_INT_UNLOCK), 0);
    const std::vector<std::string> want = {"Soc_peb_interrupt ISR4 30 20", "Soc_peb_interrupt ISR5 30 80", "",
                                           " **************soc_peb_interrupt0**************", "GPIO_INT_UNLOCK "};
    EXPECT_EQ(kf_printk_lines(), want);
    Rx rx;
    ASSERT_TRUE(read_frame(PEB_RD_BCH_FRAME, &rx));
    EXPECT_EQ(rx.length, f.size() + 1);
}

}  // namespace
