// GPIO lines, the watchdog and the EMAC register file.
#include <gtest/gtest.h>

#include <string>

#include "framerdrv/peb2256.h"
#include "pal/pal.h"
#include "platform/board/board.h"
#include "platform/hw/gpio_model.h"
#include "platform/hw/hw_models.h"

#include <stdlib.h>

namespace {

// Runs on a virtual clock, so time passes only when a test advances it and the time-outs can be
// checked to the millisecond. TearDown switches the virtual clock off again for later tests.
class GpioModelTest : public ::testing::Test {
protected:
    void SetUp() override { pal_clock_set_virtual(1, 5000000000ull); }
    void TearDown() override { pal_clock_set_virtual(0, 0); }
    // Static, so that it can serve as the watchdog's restart hook; the counter comes in through
    // the context pointer.
    static void count(void *ctx) { ++*static_cast<int *>(ctx); }
    // Widened before multiplying: from 4295 ms on the product no longer fits 32 bits.
    void ms(unsigned n) { pal_clock_advance(uint64_t(n) * 1000000u); }
};

TEST_F(GpioModelTest, UndrivenLinesArePulledHigh) {
    hw::Watchdog wdt;
    hw::GpioModel g(&wdt);
    std::vector<bool> resets;
    g.on_reset_line = [&](bool a) { resets.push_back(a); };
    // The output value is 0, but no line is enabled yet. The pull-up keeps reset and LED high,
    // which is their inactive level.
    g.write(GPIO_REG_OUT, 4, 0);
    EXPECT_FALSE(g.reset_asserted()) << "not driven yet";
    EXPECT_FALSE(g.led_lit(GPIO_OUT_L1_LED));
    g.write(GPIO_REG_OE, 4, GPIO_OUT_PP_RESET | GPIO_OUT_L1_LED);
    EXPECT_TRUE(g.reset_asserted());
    EXPECT_TRUE(g.led_lit(GPIO_OUT_L1_LED));
    // Only the reset line goes high; the callback is told of both changes, asserted and then
    // released.
    g.write(GPIO_REG_OUT, 4, GPIO_OUT_PP_RESET);
    EXPECT_EQ(resets, (std::vector<bool>{true, false}));
    g.set_input(0x00800100);
    g.write(GPIO_REG_IN, 4, 0);   // read-only
    EXPECT_EQ(g.read(GPIO_REG_IN, 4), 0x00800100u);
    // Holds the values written to the output register, in order; the write to the enable register
    // is not among them.
    EXPECT_EQ(g.output_history(), (std::vector<uint32_t>{0, GPIO_OUT_PP_RESET}));
}

TEST_F(GpioModelTest, WatchdogRestartsOnlyWhenArmedAndStarved) {
    hw::Watchdog wdt(1000);
    int restarts = 0;
    wdt.set_restart_hook(&GpioModelTest::count, &restarts);
    hw::GpioModel g(&wdt);
    g.write(GPIO_REG_OE, 4, GPIO_OUT_WDT | GPIO_OUT_WDT_DIS);
    ms(3000);
    wdt.poll();
    EXPECT_FALSE(wdt.armed());
    EXPECT_EQ(restarts, 0);
    // From here on the time-out runs, and each change of the watchdog line starts it anew.
    g.write(GPIO_REG_OUT, 4, GPIO_OUT_WDT);   // disable line low: armed
    EXPECT_TRUE(wdt.armed());
    // Ten steps of 900 ms add up to nine seconds, yet no gap reaches the 1000 ms limit. The value
    // alternates because only an edge counts as a pulse.
    for (int i = 0; i < 10; ++i) {
        ms(900);
        g.write(GPIO_REG_OUT, 4, i % 2 ? GPIO_OUT_WDT : 0);
    }
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(wdt.pulses(), 11u);  // driving the line low at arming is an edge too
    // One millisecond short of the limit nothing happens; at exactly 1000 ms the next poll
    // restarts.
    ms(999);
    wdt.poll();
    EXPECT_EQ(restarts, 0);
    ms(1);
    wdt.poll();
    EXPECT_EQ(restarts, 1);
    // a pulse that comes too late does not save the board
    ms(1100);
    g.write(GPIO_REG_OUT, 4, 0);
    EXPECT_EQ(restarts, 1) << "never from inside the access";
    wdt.poll();
    EXPECT_EQ(restarts, 2);
}

TEST_F(GpioModelTest, DefaultRestartExitsWithTheRestartStatus) {
    // Runs in a child process, since the watchdog without a hook ends the process. The exit status
    // is checked, and the message is looked for on stderr.
    EXPECT_EXIT(
        {
            hw::Watchdog wdt(100);
            hw::GpioModel g(&wdt);
            g.write(GPIO_REG_OE, 4, GPIO_OUT_WDT_DIS);
            g.write(GPIO_REG_OUT, 4, 0);
            ms(200);
            wdt.poll();
        },
        ::testing::ExitedWithCode(BOARD_RESTART_STATUS), "watchdog expired");
}

TEST(EmacModelTest, RegistersAndAccessLog) {
    hw::EmacModel e;
    // set_reg and reg are the test's own way in and leave no trace in the access logs; only read
    // and write do.
    e.set_reg(0, 0x11);
    EXPECT_EQ(e.read(0, 4), 0x11u);
    e.write(0x10, 4, 0x22);
    EXPECT_EQ(e.reg(0x10), 0x22u);
    // A register that was never set reads as 0, and the read is logged all the same.
    EXPECT_EQ(e.read(0x400, 4), 0u);
    EXPECT_EQ(e.reads(), (std::vector<uint32_t>{0, 0x400}));
    EXPECT_EQ(e.writes(), (std::vector<hw::GpioWrite>{{0x10, 0x22}}));
}

// The launcher's settings: the input word and the watchdog time-out; a
// value that is ignored is named.
TEST(BoardSettingsTest, FromTheEnvironment) {
    // A null means that the variable is unset. 7 and 9 are the values already in the
    // configuration, which must survive when a setting is missing or ignored. The time-out is
    // accepted from 100 to 3600000, and one bad setting does not keep the other from being
    // applied.
    const struct {
        const char *input, *timeout;
        int rc;
        uint32_t want_input, want_timeout;
        const char *said;
    } cases[] = {
        {nullptr, nullptr, 0, 7, 9, ""},
        {"0x00800100", "2500", 0, 0x00800100, 2500, ""},
        {"8388608", nullptr, 0, 0x00800000, 9, ""},
        {"0xFFFFFFFF", "100", 0, 0xFFFFFFFF, 100, ""},
        {"0x100000000", "3600000", -EINVAL, 7, 3600000,
         "board: TG_BOARD_INPUT=0x100000000 is not a number in range, ignored\n"},
        {"", "99", -EINVAL, 7, 9,
         "board: TG_BOARD_INPUT= is not a number in range, ignored\n"
         "board: TG_WDT_TIMEOUT_MS=99 is not a number in range, ignored\n"},
        {nullptr, "abc", -EINVAL, 7, 9, "board: TG_WDT_TIMEOUT_MS=abc is not a number in range, ignored\n"},
        {"12ab", "3600001", -EINVAL, 7, 9,
         "board: TG_BOARD_INPUT=12ab is not a number in range, ignored\n"
         "board: TG_WDT_TIMEOUT_MS=3600001 is not a number in range, ignored\n"},
        {"-1", "-1000", -EINVAL, 7, 9,
         "board: TG_BOARD_INPUT=-1 is not a number in range, ignored\n"
         "board: TG_WDT_TIMEOUT_MS=-1000 is not a number in range, ignored\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.input ? c.input : "-") + " " + (c.timeout ? c.timeout : "-"));
        // Each row sets or removes both variables, so nothing carries over from the row before.
        if (c.input) setenv("TG_BOARD_INPUT", c.input, 1); else unsetenv("TG_BOARD_INPUT");
        if (c.timeout) setenv("TG_WDT_TIMEOUT_MS", c.timeout, 1); else unsetenv("TG_WDT_TIMEOUT_MS");
        hw_config cfg{};
        cfg.gpio_input = 7;
        cfg.wdt_timeout_ms = 9;
        // Captures just this one call, so the text must match exactly, and a good setting must
        // print nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(hw_config_from_env(&cfg), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(cfg.gpio_input, c.want_input);
        EXPECT_EQ(cfg.wdt_timeout_ms, c.want_timeout);
    }
    // The environment belongs to the whole process; a value left behind would reach later tests.
    unsetenv("TG_BOARD_INPUT");
    unsetenv("TG_WDT_TIMEOUT_MS");
}

// The far end of the E1 line: a socket name that fits sockaddr_un's 108
// bytes with its terminating zero.
TEST(BoardSettingsTest, LineSocketFromTheEnvironment) {
    // 107 characters and the terminating zero fill the 108 bytes exactly; one more character must
    // be refused. Both strings are declared before the table, which keeps pointers into them.
    const std::string fits(107, 'n'), too_long(108, 'n');
    const struct {
        const char *value;
        int rc;
        const char *want;  // line_path afterwards
        std::string said;
    } cases[] = {
        {nullptr, 0, "kept", ""},
        {"nt.sock", 0, "nt.sock", ""},
        {"/tmp/line", 0, "/tmp/line", ""},
        {fits.c_str(), 0, fits.c_str(), ""},
        {too_long.c_str(), -EINVAL, "kept",
         "board: TG_E1_LINE=" + too_long + " is not a socket name of 1-107 bytes, ignored\n"},
        {"", -EINVAL, "kept", "board: TG_E1_LINE= is not a socket name of 1-107 bytes, ignored\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value) setenv("TG_E1_LINE", c.value, 1); else unsetenv("TG_E1_LINE");
        hw_config cfg{};
        // A refused or missing name must leave this earlier value in place.
        cfg.line_path = "kept";
        testing::internal::CaptureStderr();
        EXPECT_EQ(hw_config_from_env(&cfg), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_STREQ(cfg.line_path, c.want);
    }
    unsetenv("TG_E1_LINE");
}

}  // namespace
