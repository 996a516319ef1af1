// User-side layer 1 against an expectation fake of the framer and GPIO
// devices: exact device calls, the T1 debounce at its boundary, the
// reports, the LED requests, the service switch, and driver errors.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/layer1/pril1.h"
#include "tests/support/framer_programme.h"
#include "tests/support/framer_devices.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/support/l1_observe.h"
#include "tests/support/pass_scheduler.h"
#include "tests/unit/isdn/fake_framer.h"
#include "web/web_globals.h"

namespace {

using isdn_test::g_busy_block;

class Layer1Fake : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        isdn_test::clear_traces();
        isdn_test::clear_events();
        g_busy_block = 0;
        memset(&fake_fr, 0, sizeof fake_fr);
        fake_fr.state = 6;
        fake_fr.led_status = 0xFF;
        ASSERT_EQ(0, fake_framer_register());
        ASSERT_TRUE(tg_test::open_framer_devices());
        InitFixedQueue(&L1TOL2Q, "L1 TO L2 QUEUE");
        g_isdn_hooks.L3_GetState = isdn_test::busy_l3_state;
        sched.add("time10m_main", 8'000'000, time10m_main_pass);
    }
    void TearDown() override {
        tg_test::close_framer_devices();
        fake_framer_unregister();
    }

    void passes(int n) { sched.run_passes("time10m_main", static_cast<uint64_t>(n)); }

    void line_up() {
        G_link_est_start.store(1);
        fake_fr.state = 1;
        fake_framer_push_prim(PH_AI);
        passes(1);
        ring();
        isdn_test::clear_events();
    }

    static std::vector<uint8_t> ring() { return isdn_test::l1_primitives(); }
    static std::vector<uint8_t> codes() { return isdn_test::l1_report_codes(); }

    std::vector<unsigned> gpio_since(unsigned from) {
        return std::vector<unsigned>(fake_fr.gpio + from, fake_fr.gpio + fake_fr.ngpio);
    }

    tg_test::PassScheduler sched;
};

TEST_F(Layer1Fake, ProgrammeAsWritten) {
    struct Case {
        uint8_t line, crc4;
        unsigned clock;
    } cases[] = {{1, 1, GPIO_CLK_SLAVE}, {0, 0, GPIO_CLK_MASTER}};
    for (const Case &c : cases) {
        G_line_interface.store(c.line);
        g_crc4_check.store(c.crc4);
        fake_fr.nwrites = fake_fr.nreads = fake_fr.ngpio = 0;
        fake_fr.regs[0x03] = 0x88;
        isdn_test::clear_traces();
        PRIL1_InitPeb2256();
        const auto want = isdn_test::programme(c.line & 1, c.crc4);
        ASSERT_EQ(want.size(), fake_fr.nwrites);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i].reg, fake_fr.writes[i][0]) << "step " << i + 1;
            EXPECT_EQ(want[i].value, fake_fr.writes[i][1]) << "step " << i + 1;
        }
        ASSERT_EQ(1u, fake_fr.nreads);
        EXPECT_EQ(0x03, fake_fr.reads[0]);  // the MODE read-back
        EXPECT_EQ(34u, fake_fr.read_after[0]);  // right after MODE, before 0x8E
        EXPECT_EQ(1, isdn_test::trace_count("*********** mode = 88\r\n"));
        EXPECT_EQ((std::vector<unsigned>{c.clock, GPIO_PEB_IRQ_ENABLE}), gpio_since(0));
    }
}

// T1 counts polls from the pass after the driver's PH_DI; the PH_AI that
// comes back is served after that pass's poll.
TEST_F(Layer1Fake, DebounceBoundary) {
    struct Case {
        int ph_ai_in_pass;
        std::vector<uint8_t> ring, events;
    } cases[] = {
        {2, {PH_AI}, {IPS_EVT_L1_UP}},
        {11, {PH_AI}, {IPS_EVT_L1_UP}},
        {22, {PH_AI}, {IPS_EVT_L1_UP}},
        {23, {PH_DI, PH_AI}, {IPS_EVT_L1_DOWN, IPS_EVT_L1_UP}},
        {40, {PH_DI, PH_AI}, {IPS_EVT_L1_DOWN, IPS_EVT_L1_UP}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ph_ai_in_pass);
        line_up();
        fake_framer_push_prim(PH_DI);
        passes(1);
        passes(c.ph_ai_in_pass - 1);
        fake_framer_push_prim(PH_AI);
        passes(1);
        passes(30);
        EXPECT_EQ(c.ring, ring());
        EXPECT_EQ(c.events, codes());
        EXPECT_EQ(0, T1timer[0]);
        EXPECT_EQ(0, T1timer[1]);
        EXPECT_EQ(0, g_bpri_sync_status.load());
        EXPECT_EQ(0, L1_LED);
        isdn_test::clear_events();
    }
}

TEST_F(Layer1Fake, SecondPhDiDoesNotRestartT1) {
    line_up();
    fake_framer_push_prim(PH_DI);
    passes(11);
    fake_framer_push_prim(PH_DI);
    passes(12);
    EXPECT_TRUE(ring().empty());
    passes(1);  // 23 polls after the first
    EXPECT_EQ(std::vector<uint8_t>{PH_DI}, ring());
    EXPECT_EQ(std::vector<uint8_t>{IPS_EVT_L1_DOWN}, codes());
    EXPECT_EQ(1, L1_LED);
    EXPECT_EQ(1, g_bpri_sync_status.load());
}

// Port 1 blocked and released: the reports are dropped, the line still
// comes up for LAPD.
TEST_F(Layer1Fake, BlockedPortDropsTheReports) {
    g_oBlkChannel[1].store(2);
    G_link_est_start.store(1);
    fake_fr.state = 1;
    fake_framer_push_prim(PH_AI);
    passes(1);
    EXPECT_EQ(std::vector<uint8_t>{PH_AI}, ring());
    EXPECT_TRUE(isdn_test::events().empty());
    EXPECT_EQ(2, GTRB_SendEventToHCUP(1, IPS_EVT_L1_UP, 0, nullptr));
    g_oBlkChannel[1].store(1);  // blocked only: reported
    EXPECT_EQ(0, GTRB_SendEventToHCUP(1, IPS_EVT_L1_UP, 0, nullptr));
    EXPECT_EQ(std::vector<uint8_t>{IPS_EVT_L1_UP}, codes());
}

// A driver that answers with an error has filled nothing: no state, no
// primitive, no switch value is taken from the untouched buffers.
TEST_F(Layer1Fake, DriverErrorsAreNothingRead) {
    for (long err : {-EFAULT, -EIO, -EINVAL}) {
        SCOPED_TRACE(err);
        G_link_est_start.store(1);
        PRIL1_state.store(4);
        fake_fr.state = 1;
        fake_fr.gpio_input = GPIO_IN_SERVICE_SW;
        fake_framer_push_prim(PH_AI);
        fake_fr.fail = err;
        isdn_test::clear_traces();
        passes(10);
        EXPECT_EQ(4u, PRIL1_state.load());
        EXPECT_TRUE(ring().empty());
        EXPECT_TRUE(isdn_test::events().empty());
        EXPECT_EQ(0xFF, Service_Switch_Value);
        EXPECT_TRUE(isdn_test::traces().empty());
        fake_fr.fail = 0;
        passes(5);
        EXPECT_EQ(1u, PRIL1_state.load());
        EXPECT_EQ(std::vector<uint8_t>{PH_AI}, ring());
        EXPECT_EQ((std::vector<isdn_test::Event>{{1, IPS_EVT_L1_UP, {}}, {1, IPS_EVT_SERVICE_SWITCH, {1}}}),
                  isdn_test::events());
        // back to the start for the next error
        Service_Switch_Value = 0xFF;
        isdn_test::clear_events();
    }
}

TEST_F(Layer1Fake, NoDeviceCallWhileDownloading) {
    line_up();
    g_oLedControl.store(1);
    fake_framer_push_prim(PH_DI);
    fake_fr.nreads = fake_fr.nwrites = fake_fr.ngpio = 0;
    g_bDownloading.store(1);
    passes(300);
    EXPECT_EQ(0u, fake_fr.nreads);
    EXPECT_EQ(0u, fake_fr.nwrites);
    EXPECT_EQ(0u, fake_fr.ngpio);
    g_bDownloading.store(0);
    passes(1);
    EXPECT_EQ(1, T1timer[0]);
}

TEST_F(Layer1Fake, PollReadsOnlyAfterTheLineStart) {
    passes(3);
    // state and primitive every pass, the B-channel ring every third; nothing else
    const std::vector<uint8_t> before(fake_fr.reads, fake_fr.reads + fake_fr.nreads);
    EXPECT_EQ((std::vector<uint8_t>{243, 242, 243, 242, 243, 242, PEB_RD_BCH_FRAME}), before);
    fake_fr.nreads = 0;
    G_link_est_start.store(1);
    passes(1);
    const std::vector<uint8_t> after(fake_fr.reads, fake_fr.reads + fake_fr.nreads);
    EXPECT_EQ((std::vector<uint8_t>{243, PEB2256_FRS0, 243, 242}), after);
}

TEST_F(Layer1Fake, LedRequestsPerPass) {
    unsigned from = fake_fr.ngpio;
    passes(1);
    EXPECT_EQ((std::vector<unsigned>{GPIO_L1_LED_OFF, GPIO_L3_LED_OFF}), gpio_since(from));
    g_busy_block = 30;
    from = fake_fr.ngpio;
    passes(1);
    EXPECT_EQ((std::vector<unsigned>{GPIO_L1_LED_OFF, GPIO_L3_LED_ON}), gpio_since(from));
    g_busy_block = 0;

    line_up();
    Led_time = 0;
    std::vector<unsigned> run;
    for (int i = 0; i < 51; ++i) {
        from = fake_fr.ngpio;
        passes(1);
        auto g = gpio_since(from);
        ASSERT_EQ(3u, g.size());
        EXPECT_EQ(GPIO_L1_LED_ON, g[0]);
        EXPECT_EQ(GPIO_L3_LED_OFF, g[1]);
        run.push_back(g[2]);
    }
    EXPECT_EQ(24, std::count(run.begin(), run.end(), GPIO_RUN_LED_ON));
    EXPECT_EQ(27, std::count(run.begin(), run.end(), GPIO_RUN_LED_OFF));
    EXPECT_EQ(GPIO_RUN_LED_ON, run[0]);
    EXPECT_EQ(GPIO_RUN_LED_ON, run[23]);
    EXPECT_EQ(GPIO_RUN_LED_OFF, run[24]);

    g_oLedControl.store(1);
    Led_time = 0;
    run.clear();
    for (int i = 0; i < 102; ++i) {
        from = fake_fr.ngpio;
        passes(1);
        auto g = gpio_since(from);
        ASSERT_EQ(1u, g.size());
        run.push_back(g[0]);
    }
    EXPECT_EQ(48, std::count(run.begin(), run.end(), GPIO_ALL_LED_ON));
    EXPECT_EQ(54, std::count(run.begin(), run.end(), GPIO_ALL_LED_OFF));
    EXPECT_EQ(GPIO_ALL_LED_ON, run[51]);  // period 51
}

TEST_F(Layer1Fake, ServiceSwitchReportsChangesOnly) {
    fake_fr.gpio_input = GPIO_IN_SERVICE_SW | 0x0700;
    passes(10);
    EXPECT_TRUE(isdn_test::events().empty());
    G_link_est_start.store(1);
    passes(4);
    EXPECT_TRUE(isdn_test::events().empty());
    passes(1);  // every fifth pass
    ASSERT_EQ(1u, isdn_test::events().size());
    EXPECT_EQ((isdn_test::Event{1, IPS_EVT_SERVICE_SWITCH, {1}}), isdn_test::events()[0]);
    passes(50);
    EXPECT_EQ(1u, isdn_test::events().size());
    fake_fr.gpio_input = 0x0700;
    passes(5);
    ASSERT_EQ(2u, isdn_test::events().size());
    EXPECT_EQ((isdn_test::Event{1, IPS_EVT_SERVICE_SWITCH, {0}}), isdn_test::events()[1]);
}

TEST_F(Layer1Fake, Crc4SwitchAndAlarmClearing) {
    struct Case {
        uint8_t check, sent;
        const char *trace;
    } cases[] = {{1, 1, "L1)SET CRC4 CHECK(ON)\r\n"}, {0, 0, "L1)SET CRC4 CHECK(OFF)\r\n"}, {5, 1, "(ON)"}};
    for (const Case &c : cases) {
        fake_fr.nwrites = 0;
        isdn_test::clear_traces();
        g_crc4_check.store(c.check);
        PEB_SetCrc4Check();
        ASSERT_EQ(1u, fake_fr.nwrites);
        EXPECT_EQ(246, fake_fr.writes[0][0]);
        EXPECT_EQ(c.sent, fake_fr.writes[0][1]);
        EXPECT_EQ(255, fake_fr.writes[0][2]);
        EXPECT_EQ(1, isdn_test::trace_count(c.trace));
    }

    G_link_est_start.store(1);
    fake_fr.nwrites = 0;
    fake_fr.led_status = 0xFF & ~LED_CRC4;  // raised by the driver
    passes(99);
    EXPECT_EQ(0u, fake_fr.nwrites);
    passes(1);  // the in-use check clears it
    ASSERT_EQ(1u, fake_fr.nwrites);
    EXPECT_EQ(246, fake_fr.writes[0][0]);
    EXPECT_EQ(255, fake_fr.writes[0][1]);
    EXPECT_EQ(0, fake_fr.writes[0][2]);
    fake_fr.led_status = 0xFF;  // not raised: nothing to clear
    passes(100);
    EXPECT_EQ(1u, fake_fr.nwrites);
}

}  // namespace
