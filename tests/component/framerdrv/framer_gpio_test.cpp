// /dev/devgpio against the GPIO model's history, and the watchdog.
#include <algorithm>

#include "pal/pal.h"
#include "platform/hw/gpio_model.h"
#include "tests/component/framerdrv/framer_fixture.h"

namespace {

// The cases form a chain: each expected value builds on the output register left by the case
// before, so moving or inserting one changes those after it. For example, GPIO_WDT_LOW takes
// 0xF8C0 to 0xF880 by clearing bit 6, and GPIO_WDT_HIGH sets it again.
TEST_F(FramerTest, GpioRequestsAsReadModifyWrites) {
    struct Case {
        unsigned cmd;
        std::vector<hw::GpioWrite> writes;   // given the output register before
        // Null means that the request must log nothing.
        const char *message;
    };
    // Output register starts at 0x0800 (the boot loader leaves the watchdog off).
    const Case cases[] = {
        {GPIO_EN_REG, {{0x04, 0xF8C0}, {0x00, 0xF8C0}, {0x0C, 0x0001}}, "GPIO_EN_REG "},
        {GPIO_WDT_LOW, {{0x00, 0xF880}}, nullptr},
        {GPIO_WDT_HIGH, {{0x00, 0xF8C0}}, nullptr},
        {GPIO_WDT_ENABLE, {{0x00, 0xF0C0}}, nullptr},
        {GPIO_WDT_DISABLE, {{0x00, 0xF8C0}}, nullptr},
        {GPIO_PP_RESET, {{0x04, 0xF8C0}, {0x00, 0xF840}}, "GPIO_PP_RESET "},
        {GPIO_PP_SET, {{0x04, 0xF8C0}, {0x00, 0xF8C0}}, "GPIO_PP_SET "},
        {GPIO_CLK_SLAVE, {{0x00, 0x78C0}}, "GPIO_CLK_SLAVE "},
        {GPIO_CLK_MASTER, {{0x00, 0xF8C0}}, "GPIO_CLK_MASTER "},
        {GPIO_L1_LED_ON, {{0x00, 0xD8C0}}, nullptr},
        {GPIO_ALL_LED_OFF, {{0x00, 0xF8C0}}, nullptr},   // 115 then 118: line LED dark
        {GPIO_ALL_LED_ON, {{0x00, 0x88C0}}, nullptr},
        {GPIO_L3_LED_OFF, {{0x00, 0xC8C0}}, nullptr},
        {GPIO_L1_LED_OFF, {{0x00, 0xE8C0}}, nullptr},
        {GPIO_RUN_LED_OFF, {{0x00, 0xF8C0}}, nullptr},
        {GPIO_RUN_LED_ON, {{0x00, 0xE8C0}}, nullptr},
        {GPIO_L3_LED_ON, {{0x00, 0xA8C0}}, nullptr},
        {GPIO_INT_LOCK, {}, "GPIO_INT_LOCK "},
        {GPIO_INT_UNLOCK, {}, "GPIO_INT_UNLOCK "},
        {87, {}, nullptr},
        {97, {}, nullptr},
        {127, {}, nullptr},
        {300, {}, nullptr},
    };
    // Only the history and the log start afresh for each case; the register value carries over.
    // The unassigned numbers at the end must return 0 without a write.
    for (auto &c : cases) {
        m_->gpio->clear_history();
        kf_printk_clear();
        EXPECT_EQ(gpio(c.cmd), 0) << c.cmd;
        EXPECT_EQ(m_->gpio->history(), c.writes) << c.cmd;
        auto lines = kf_printk_lines();
        if (c.message)
            EXPECT_EQ(lines, std::vector<std::string>{c.message}) << c.cmd;
        else
            EXPECT_TRUE(lines.empty()) << c.cmd;
    }
    // Lit LEDs as the board shows them
    EXPECT_TRUE(m_->gpio->led_lit(GPIO_OUT_L3_LED));
    // LED bits are active low. The last value, 0xA8C0, has bits 14 and 12 clear and bit 13 set,
    // hence two lit and one dark.
    EXPECT_TRUE(m_->gpio->led_lit(GPIO_OUT_RUN_LED));
    EXPECT_FALSE(m_->gpio->led_lit(GPIO_OUT_L1_LED));
}

TEST_F(FramerTest, PeripheralResetHoldsTheFramer) {
    ASSERT_EQ(gpio(GPIO_EN_REG), 0);
    // Any value other than 0xFF will do, so that the later check can tell a real reset from an
    // untouched register.
    ASSERT_EQ(wreg(PEB2256_IMR0, 0x11), 0);
    ASSERT_EQ(gpio(GPIO_PP_RESET), 0);
    EXPECT_TRUE(m_->framer->in_reset());
    ASSERT_EQ(gpio(GPIO_PP_SET), 0);
    EXPECT_FALSE(m_->framer->in_reset());
    EXPECT_EQ(m_->framer->reg(PEB2256_IMR0), 0xFF);   // power-up state
    bool status_seen = false;
    for (auto &r : peer_->receive())
        if (r.type == E1_REC_BOARD_STATUS) status_seen = true;
    EXPECT_TRUE(status_seen);
}

TEST_F(FramerTest, ReadReturnsTheInputWordOrTheEmacRegister) {
    m_->gpio->set_input(0x00800305);
    m_->emac->set_reg(0, 0x12345678);
    // The 0xAA bytes are guards: the driver may fill four bytes and no more.
    uint8_t buf[8] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(kf_dev_read(gpio_, buf, 0), 0);   // the length is ignored
    uint32_t w;
    memcpy(&w, buf, 4);
    EXPECT_EQ(w, 0x00800305u);
    EXPECT_EQ(buf[4], 0xAA);
    // The buffer's own content selects the source: with this word in it the read returns the EMAC
    // register instead of the input word.
    memcpy(buf, "EMAC", 4);
    EXPECT_EQ(kf_dev_read(gpio_, buf, 4), 0);
    memcpy(&w, buf, 4);
    EXPECT_EQ(w, 0x12345678u);
}

TEST_F(FramerTest, EmacRequests) {
    EXPECT_EQ(gpio(GPIO_EMAC_WRITE, 0xCAFE0001), 0);
    EXPECT_EQ(m_->emac->reg(0), 0xCAFE0001u);
    EXPECT_EQ(gpio(GPIO_EMAC_READ, 0x1FC), 0);
    EXPECT_EQ(m_->emac->reads().back(), 0x1FCu);
    // Refused offsets must not reach the EMAC, so the count of reads has to stay the same.
    size_t reads = m_->emac->reads().size();
    // The last valid offset is 0x1FC. 0x102 is in range but not a multiple of four, and 0xFFFFFFF0
    // is aligned but would pass a signed upper limit as -16.
    EXPECT_EQ(gpio(GPIO_EMAC_READ, 0x200), -EINVAL);
    EXPECT_EQ(gpio(GPIO_EMAC_READ, 0x102), -EINVAL);
    EXPECT_EQ(gpio(GPIO_EMAC_READ, 0xFFFFFFF0ul), -EINVAL);
    EXPECT_EQ(m_->emac->reads().size(), reads);
}

struct Restarts {
    int n = 0;
    static void hook(void *ctx) { ++static_cast<Restarts *>(ctx)->n; }
};

class FramerWatchdog : public FramerTest {
protected:
    // SetUp calls this before the models start, so they run on the virtual clock from the
    // beginning.
    void configure(hw_config &cfg) override {
        pal_clock_set_virtual(1, 1000000000ull);
        hw_set_restart_hook(&Restarts::hook, &restarts_);
        cfg.wdt_timeout_ms = 1600;
    }
    void TearDown() override {
        // The models stop before the hook goes and before the clock changes under them; the hook
        // must go too, as it points into this fixture.
        FramerTest::TearDown();
        hw_set_restart_hook(nullptr, nullptr);
        pal_clock_set_virtual(0, 0);
    }
    void wait_ms(unsigned ms) {
        // The cast comes before the multiplication because 5000 ms is 5,000,000,000 ns, more than
        // 32 bits hold.
        pal_clock_advance(uint64_t(ms) * 1000000u);
        hw_models_poll();
    }
    Restarts restarts_;
};

TEST_F(FramerWatchdog, RestartsWhenPulsesStopNotWhileTheyCome) {
    ASSERT_EQ(gpio(GPIO_EN_REG), 0);
    wait_ms(5000);
    EXPECT_EQ(restarts_.n, 0) << "disabled at power-up";
    ASSERT_EQ(gpio(GPIO_WDT_ENABLE), 0);
    // Twenty waits make 14 s, far beyond the 1600 ms timeout, but no single gap reaches it.
    for (int i = 0; i < 20; ++i) {
        wait_ms(700);
        ASSERT_EQ(gpio(i % 2 ? GPIO_WDT_HIGH : GPIO_WDT_LOW), 0);
    }
    EXPECT_EQ(restarts_.n, 0) << "fed every 700 ms";
    ASSERT_EQ(gpio(GPIO_WDT_DISABLE), 0);
    wait_ms(4000);
    EXPECT_EQ(restarts_.n, 0) << "disabled around slow work";
    ASSERT_EQ(gpio(GPIO_WDT_ENABLE), 0);
    // The 4 s spent disabled do not count: 1500 ms after enabling is still in time, and 200 ms
    // more passes the limit.
    wait_ms(1500);
    EXPECT_EQ(restarts_.n, 0);
    wait_ms(200);
    EXPECT_EQ(restarts_.n, 1) << "no pulse for 1.7 s";
}

}  // namespace
