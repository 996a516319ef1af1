// User-side layer 1 against the real framer driver in the kernel facade,
// the PEB2256 and GPIO models: the programming sequence as the chip sees
// it, the line coming up, the PH_DI debounce, the reports, the LEDs and
// the service switch.  The tick thread's pass runs on a virtual clock.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer1/pril1.h"
#include "platform/hw/e1_line_proto.h"
#include "platform/hw/gpio_model.h"
#include "platform/hw/hw_models.h"
#include "platform/hw/peb2256_model.h"
#include "platform/kernel/kf_host.h"
#include "tests/support/framer_programme.h"
#include "tests/support/framer_devices.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/support/l1_observe.h"
#include "tests/support/pass_scheduler.h"
#include "web/web_globals.h"

KF_DECLARE_MODULE(framerdrv);

namespace {

using isdn_test::Event;
using isdn_test::g_busy_block;

class Layer1 : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        isdn_test::clear_traces();
        isdn_test::clear_events();
        g_busy_block = 0;
        hw_config cfg{};
        cfg.gpio_input = 0;
        ASSERT_EQ(0, hw_models_start(&cfg));
        ASSERT_EQ(0, KF_LOAD_MODULE(framerdrv));
        ASSERT_TRUE(tg_test::open_framer_devices());
        tg_test::start_board_gpio();
        COM_InitTimers(&L3_TmrBlk, L3_Timer, COM_TIMER_COUNT);
        COM_InitTimers(&L2_TmrBlk, L2_Timer, COM_TIMER_COUNT);
        COM_InitTimers(&L1_TmrBlk, L1_Timer, COM_TIMER_COUNT);
        InitFixedQueue(&L1TOL2Q, "L1 TO L2 QUEUE");
        g_isdn_hooks.L3_GetState = isdn_test::busy_l3_state;
        // the models' service pass runs before the tick at the same instant
        sched.add("models", 1'000'000, hw_models_poll);
        sched.add("time10m_main", 8'000'000, time10m_main_pass);
        framer = hw::models()->framer;
        gpio = hw::models()->gpio;
    }
    void TearDown() override {
        tg_test::close_framer_devices();
        kf_module_unload("framerdrv");
        hw_models_stop();
    }

    void passes(int n) { sched.run_passes("time10m_main", static_cast<uint64_t>(n)); }

    // The line start as the gateway core does it: the flag, then the programme.
    void start_line() {
        G_link_est_start.store(1);
        PRIL1_InitPeb2256();
    }

    // Programmes the framer and brings a clean line to F1 (PH_AI served).
    void line_up() {
        start_line();
        framer->set_line(0);
        for (int n = 0; n < 50 && !BRI_CheckCmd(&L1TOL2Q); ++n) passes(1);
        ASSERT_EQ(std::vector<uint8_t>{PH_AI}, drain_ring());
        ASSERT_EQ(1u, PRIL1_state.load());
        isdn_test::clear_events();
    }

    static std::vector<uint8_t> drain_ring() { return isdn_test::l1_primitives(); }
    static std::vector<uint8_t> codes() { return isdn_test::l1_report_codes(); }

    tg_test::PassScheduler sched;
    hw::Peb2256Model *framer = nullptr;
    hw::GpioModel *gpio = nullptr;
};

TEST_F(Layer1, ProgrammingSequenceStepByStep) {
    struct Case {
        uint8_t line_interface, crc4;
        bool clock_master;
    } cases[] = {{1, 1, false}, {0, 0, true}, {3, 2, false}, {2, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << int(c.line_interface) << " crc4 " << int(c.crc4));
        G_line_interface.store(c.line_interface);
        g_crc4_check.store(c.crc4);
        framer->clear_write_log();
        isdn_test::clear_traces();
        PRIL1_InitPeb2256();
        const auto want = isdn_test::programme(c.line_interface & 1, c.crc4 != 0);
        const auto got = framer->write_log();
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i].reg, got[i].reg) << "step " << i + 1;
            EXPECT_EQ(want[i].value, got[i].value) << "step " << i + 1;
        }
        EXPECT_EQ(1, isdn_test::trace_count("*********** mode = 88\r\n"));
        EXPECT_EQ(c.clock_master, gpio->line_high(GPIO_OUT_CLK_MASTER));
    }
}

TEST_F(Layer1, CleanFarEndBringsTheLineUpOnce) {
    passes(3);  // before the line start: no poll, the status LED stays dark
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_RUN_LED));
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_L1_LED));
    start_line();
    framer->set_line(0);
    passes(60);
    EXPECT_EQ(1u, PRIL1_state.load());
    EXPECT_EQ(std::vector<uint8_t>{PH_AI}, drain_ring());
    EXPECT_EQ(std::vector<uint8_t>{IPS_EVT_L1_UP}, codes());
    EXPECT_EQ(0, g_bpri_sync_status.load());
    EXPECT_TRUE(gpio->led_lit(GPIO_OUT_L1_LED));
    EXPECT_EQ(1, isdn_test::trace_count("L1)Serv PH-AI in [F1]"));
}

// A loss reaches LAPD only when it lasts 23 polls; a return of the line
// served within 22 leaves LAPD with nothing but the new PH_AI.
struct LossCase {
    const char *name;
    int restored_in_pass;  // the pass whose primitive service reads PH_AI
    std::vector<uint8_t> ring;
    std::vector<uint8_t> events;
    uint8_t edition = 5;  // g_TargetSystem_Id: 7 reports the loss at once
};
void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

class Layer1Loss : public Layer1, public testing::WithParamInterface<LossCase> {};

TEST_P(Layer1Loss, Debounce) {
    const LossCase &c = GetParam();
    g_TargetSystem_Id.store(c.edition);
    line_up();
    framer->set_line(E1_COND_LOS);
    passes(1);  // the driver's PH_DI starts T1
    EXPECT_EQ(1, T1timer[0]);
    passes(c.restored_in_pass - 1);
    framer->set_line(0);
    for (int n = 0; n < 50 && !BRI_CheckCmd(&L1TOL2Q); ++n) passes(1);
    EXPECT_EQ(c.ring, drain_ring());
    EXPECT_EQ(c.events, codes());
    passes(40);  // nothing more
    EXPECT_TRUE(drain_ring().empty());
    EXPECT_EQ(c.events, codes());
    EXPECT_EQ(0, g_bpri_sync_status.load());
}

INSTANTIATE_TEST_SUITE_P(
    Polls, Layer1Loss,
    testing::Values(LossCase{"BackAtPoll10", 10, {PH_AI}, {IPS_EVT_L1_UP}},
                    LossCase{"BackAtPoll22", 22, {PH_AI}, {IPS_EVT_L1_UP}},
                    LossCase{"BackAtPoll23", 23, {PH_DI, PH_AI}, {IPS_EVT_L1_DOWN, IPS_EVT_L1_UP}},
                    LossCase{"Edition7BackAtPoll10", 10, {PH_AI}, {IPS_EVT_L1_DOWN, IPS_EVT_L1_UP}, 7},
                    LossCase{"Edition7BackAtPoll23", 23, {PH_DI, PH_AI},
                             {IPS_EVT_L1_DOWN, IPS_EVT_L1_DOWN, IPS_EVT_L1_UP}, 7}),
    [](const testing::TestParamInfo<LossCase> &i) { return std::string(i.param.name); });

TEST_F(Layer1, LossPassesOnAtTheTwentyThirdPoll) {
    line_up();
    framer->set_line(E1_COND_LOS);
    passes(1);
    passes(22);
    EXPECT_TRUE(drain_ring().empty());
    EXPECT_TRUE(codes().empty());
    EXPECT_TRUE(gpio->led_lit(GPIO_OUT_L1_LED));
    passes(1);
    EXPECT_EQ(std::vector<uint8_t>{PH_DI}, drain_ring());
    EXPECT_EQ(std::vector<uint8_t>{IPS_EVT_L1_DOWN}, codes());
    EXPECT_EQ(1, g_bpri_sync_status.load());
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_L1_LED));
    EXPECT_EQ(1, isdn_test::trace_count("L1)T1 Expired"));
}

// With edition 7 the loss is reported at once, and again at T1's expiry.
TEST_F(Layer1, EditionSevenReportsTheLossAtOnce) {
    g_TargetSystem_Id.store(7);
    line_up();
    framer->set_line(E1_COND_LOS);
    passes(1);
    EXPECT_EQ(std::vector<uint8_t>{IPS_EVT_L1_DOWN}, codes());
    EXPECT_EQ(1, g_bpri_sync_status.load());
    EXPECT_TRUE(drain_ring().empty());
    passes(23);
    EXPECT_EQ(std::vector<uint8_t>{PH_DI}, drain_ring());
    EXPECT_EQ((std::vector<uint8_t>{IPS_EVT_L1_DOWN, IPS_EVT_L1_DOWN}), codes());
}

TEST_F(Layer1, LedsOfTheTick) {
    // before the line start the line and call LEDs are driven every pass
    passes(1);
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_L3_LED));
    g_busy_block = 5;
    passes(1);
    EXPECT_TRUE(gpio->led_lit(GPIO_OUT_L3_LED));
    g_busy_block = 0;
    passes(1);
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_L3_LED));
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_RUN_LED));

    line_up();
    // status LED: lit 24 passes of every 51
    Led_time = 0;
    int lit = 0;
    for (int i = 0; i < 51 * 3; ++i) {
        passes(1);
        lit += gpio->led_lit(GPIO_OUT_RUN_LED);
    }
    EXPECT_EQ(24 * 3, lit);

    // the LED test blinks all three together and drives nothing else
    g_oLedControl.store(1);
    Led_time = 0;
    int together = 0, all_lit = 0;
    for (int i = 0; i < 51; ++i) {
        passes(1);
        const bool a = gpio->led_lit(GPIO_OUT_RUN_LED), b = gpio->led_lit(GPIO_OUT_L1_LED),
                   c = gpio->led_lit(GPIO_OUT_L3_LED);
        together += (a == b && b == c);
        all_lit += a && b && c;
    }
    EXPECT_EQ(51, together);
    EXPECT_EQ(24, all_lit);
    g_oLedControl.store(0);
    passes(1);
    EXPECT_TRUE(gpio->led_lit(GPIO_OUT_L1_LED));  // the line is up
    EXPECT_FALSE(gpio->led_lit(GPIO_OUT_L3_LED));
}

TEST_F(Layer1, ServiceSwitch) {
    hw_gpio_set_input(GPIO_IN_SERVICE_SW);
    passes(20);  // no line start: no check
    EXPECT_TRUE(codes().empty());
    G_link_est_start.store(1);
    passes(5);
    EXPECT_EQ((std::vector<Event>{{1, IPS_EVT_SERVICE_SWITCH, {1}}}), isdn_test::events());
    passes(50);
    EXPECT_EQ(1u, isdn_test::events().size());
    hw_gpio_set_input(0);
    passes(5);
    EXPECT_EQ((std::vector<Event>{{1, IPS_EVT_SERVICE_SWITCH, {1}}, {1, IPS_EVT_SERVICE_SWITCH, {0}}}),
              isdn_test::events());
}

uint8_t led_status() {
    uint8_t b = 0;
    EXPECT_EQ(0, PEB_READ_BYTE(PEB_RD_LED_STATUS, &b));
    return b;
}

// One CRC4 error must not leave the alarm on: the in-use check clears it,
// and errors that go on raise it again.
TEST_F(Layer1, Crc4AlarmClearsAfterTheErrorsStop) {
    line_up();
    framer->crc4_errors(3);
    EXPECT_EQ(0, led_status() & LED_CRC4);  // raised by the driver
    passes(100);
    EXPECT_EQ(LED_CRC4, led_status() & LED_CRC4);
    framer->crc4_errors(1);
    EXPECT_EQ(0, led_status() & LED_CRC4);
    passes(100);
    EXPECT_EQ(LED_CRC4, led_status() & LED_CRC4);

    // checking off: errors no longer raise it
    g_crc4_check.store(0);
    PEB_SetCrc4Check();
    EXPECT_EQ(1, isdn_test::trace_count("L1)SET CRC4 CHECK(OFF)\r\n"));
    framer->crc4_errors(3);
    EXPECT_EQ(LED_CRC4, led_status() & LED_CRC4);
}

TEST_F(Layer1, NothingAtAllWhileDownloading) {
    line_up();
    const uint32_t leds = gpio->reg(GPIO_REG_OUT) & 0x7000;
    hw_gpio_set_input(GPIO_IN_SERVICE_SW);
    framer->set_line(E1_COND_LOS);
    g_bDownloading.store(1);
    const uint32_t tick = TIME_TICK_10ms.load();
    passes(200);
    EXPECT_EQ(tick, TIME_TICK_10ms.load());
    EXPECT_EQ(leds, gpio->reg(GPIO_REG_OUT) & 0x7000);
    EXPECT_TRUE(drain_ring().empty());
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(0, T1timer[0]);
    g_bDownloading.store(0);
    passes(1);
    EXPECT_EQ(1, T1timer[0]);  // the waiting PH_DI is served now
}

TEST_F(Layer1, DisableAllInterruptMasksEverything) {
    line_up();
    framer->clear_write_log();
    PEB_DisableAllInterrupt();
    EXPECT_EQ((std::vector<hw::RegWrite>{{0x14, 0xFF}, {0x15, 0xFF}, {0x16, 0xFF}, {0x17, 0xFF}, {0x18, 0xFF},
                                         {0x19, 0xFF}}),
              framer->write_log());
}

}  // namespace
