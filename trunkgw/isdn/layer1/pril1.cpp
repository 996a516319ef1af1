// User side of layer 1 and the stack's tick thread.
//
// The framer driver runs the live layer-1 state machine; this side programs
// the framer once, polls the driver's state and primitive queue every tick,
// holds a PH_DI back for T1 (23 polls) so that a short loss never reaches
// LAPD, and drives the LEDs.  Every device call may fail (descriptor not
// open, driver error): a failed read counts as "nothing read", never as
// data.
//
// CRC4 alarm: the driver raises it on every CRC4 error and clears it only
// when a remote alarm ends.  This side clears it at each in-use check
// (every 100 polls) when it finds it raised, so the alarm shows CRC4
// errors seen within about the last second and can never stay on after
// the errors stop.
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_internal.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/layer1/pril1.h"
#include "web/web_globals.h"

std::atomic<uint32_t> PRIL1_state{0};
uint32_t PRIL1_state_bak = 0;
uint8_t T1timer[2] = {0, 0};
uint8_t T2timer[2] = {0, 0};
uint8_t PriInUseCount = 0;
std::atomic<uint8_t> G_led_status{0};
std::atomic<uint8_t> PRIL1_error_flag{0x3F};
uint8_t L1_LED = 1;
uint8_t L3_LED = 1;
uint8_t Service_Switch_Value = 0xFF;
std::atomic<uint8_t> g_bpri_sync_status{1};
uint8_t TIME_TICK_100ms = 0;
uint8_t bch_cnt = 0;
uint8_t Led_time = 0;

namespace {

constexpr uint8_t kEmpty = PEB_EMPTY_MARK;

constexpr unsigned kBlinkLit = 24;    // passes lit in one blink period
constexpr unsigned kBlinkPeriod = 50; // counter value after which it restarts
constexpr unsigned kInUsePolls = 100;
constexpr long kTickSleepNs = 8'000'000;

int ticks() { return static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)); }

int gpio(unsigned long request) { return ioctl(devgpio, request, 0); }

// One read of a 1-byte answer; kEmpty when the call failed.
uint8_t read_byte(uint8_t code) {
    uint8_t b[4] = {kEmpty, kEmpty, kEmpty, kEmpty};
    if (PEB_READ_BYTE(code, b) < 0) return kEmpty;
    return b[0];
}

// The driver's state (0-6); kept as it was when the read failed.
void read_state() {
    const uint8_t s = read_byte(PEB_RD_L1_STATE);
    if (s != kEmpty) PRIL1_state.store(s);
}

bool any_block(int (*state)(int)) {
    if (!state) return false;
    for (int ch = 1; ch <= 30; ++ch)
        if (state(ch) != 0) return true;
    return false;
}

int l3cb_state_int(int ch) { return g_isdn_hooks.l3cb_state ? g_isdn_hooks.l3cb_state(ch) : 0; }

struct RegValue {
    uint8_t reg;
    uint8_t value;
};

// Blink counter shared by the LED test and the status LED: lit for the
// first 24 of 51 passes.
bool blink_lit() {
    ++Led_time;
    if (Led_time <= kBlinkLit) return true;
    if (Led_time > kBlinkPeriod) Led_time = 0;
    return false;
}

void led_pass() {
    if (g_oLedControl.load()) {
        gpio(blink_lit() ? GPIO_ALL_LED_ON : GPIO_ALL_LED_OFF);
        return;
    }
    gpio(L1_LED == 0 ? GPIO_L1_LED_ON : GPIO_L1_LED_OFF);
    gpio(L3_LED == 0 ? GPIO_L3_LED_ON : GPIO_L3_LED_OFF);
    if (G_link_est_start.load()) gpio(blink_lit() ? GPIO_RUN_LED_ON : GPIO_RUN_LED_OFF);
}

}  // namespace

// ---- access primitives ----
// The count of a framer read or write is a register address or a command
// code, not a size: the driver copies only the record that code names.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

extern "C" int PEB_WRITE_BYTE(uint8_t reg, uint8_t value) {
    return static_cast<int>(write(framerdrv, &value, reg));
}

extern "C" int PEB_READ_BYTE(uint8_t code, uint8_t *buffer) {
    return static_cast<int>(read(framerdrv, buffer, code));
}

extern "C" int PEB_TX_DATA_WRITE(uint8_t code, const void *record) {
    return static_cast<int>(write(framerdrv, record, code));
}

#pragma GCC diagnostic pop

extern "C" int PEB2256_EnableInterrupt(void) { return gpio(GPIO_PEB_IRQ_ENABLE); }
extern "C" int PEB2256_FPGAClockSlave(void) { return gpio(GPIO_CLK_SLAVE); }
extern "C" int PEB2256_FPGAClockMaster(void) { return gpio(GPIO_CLK_MASTER); }

// ---- framer set-up ----

extern "C" void PRIL1_InitPeb2256(void) {
    const bool user = COM_IS_T_Interface() != 0;
    const bool crc4 = g_crc4_check.load() != 0;
    const RegValue before_mode_read[] = {
        {0x92, 0x00}, {0x93, 0x18}, {0x94, 0xFB}, {0x95, 0x0B}, {0x96, 0x00}, {0x97, 0x0B},
        {0x98, 0xDB}, {0x99, 0xDF}, {PEB2256_FMR1, 0x48}, {0x36, static_cast<uint8_t>(user ? 0x08 : 0x01)},
        {0x37, 0x28}, {0x26, 0x9C}, {0x27, 0x03}, {0x28, 0x00}, {PEB2256_FMR0, 0xF0}, {0x82, 0x75},
        {0x83, 0x35}, {0x84, 0x01}, {0x86, 0x13}, {0x44, 0x34}, {0x85, 0x40}, {0x38, 0x0A},
        {0x39, 0x15}, {0x22, 0x00}, {0x23, 0x04}, {0x24, 0x00}, {0x25, 0x04}, {0x32, 0x00},
        {0x33, 0x00}, {0x34, 0x00}, {PEB2256_FMR2, static_cast<uint8_t>(crc4 ? PEB2256_FMR2_CRC4 | 0x03 : 0x03)},
        {0x20, 0x9F}, {0x21, 0x1F}, {PEB2256_MODE, 0x88},
    };
    const RegValue after_mode_read[] = {
        {PEB2256_MODE2, 0x00}, {0x09, 0x18}, {0x8B, 0x00}, {0x08, 0x01},
        {PEB2256_RTR3, 0x80}, /* time slot 16 into the first HDLC controller */
        {PEB2256_TTR3, 0x80}, /* time slot 16 out of it */
        {0x81, 0x35}, {0x47, 0x00}, {0x3E, 0x02}, {0x3F, 0x00}, {0x40, 0x04}, {0xA1, 0xFF},
        {0xA2, 0x00}, {PEB2256_TSEL2, 0x1E}, {0xA3, 0x00}, {0xA5, 0x1F}, {0x3A, 0x20}, {0x45, 0x00},
        {0x48, 0x44}, {PEB2256_FMR0, 0xF2}, {0x31, 0x01}, {0x46, 0x40},
        {PEB2256_IMR0, static_cast<uint8_t>(crc4 ? 0x7A : 0x7A | PEB2256_ISR0_CRC4)},
        {PEB2256_IMR1, 0x2A},
        {PEB2256_IMR2, static_cast<uint8_t>(crc4 ? 0x00 : 0x30)},
        {PEB2256_IMR3, 0x7F},
        {PEB2256_IMR4, 0xFF}, /* second HDLC controller masked until data mode */
        {PEB2256_IMR5, 0xFF},
        {PEB2256_CMDR, PEB2256_CMDR_XRES},
        {PEB2256_CMDR, PEB2256_CMDR_RRES},
    };

    int key = intLock();
    for (const RegValue &s : before_mode_read) PEB_WRITE_BYTE(s.reg, s.value);
    mt_printf("*********** mode = %x\r\n", read_byte(PEB2256_MODE));
    for (const RegValue &s : after_mode_read) PEB_WRITE_BYTE(s.reg, s.value);
    for (int i = 0; i < 100; ++i) asm volatile("" ::: "memory");  // the settling spin
    intUnlock(key);

    if (user) PEB2256_FPGAClockSlave();
    else PEB2256_FPGAClockMaster();
    PEB2256_EnableInterrupt();
}

extern "C" void PEB_SetCrc4Check(void) {
    const bool on = g_crc4_check.load() != 0;
    // The driver takes only 0 or 1 as a switch; any other byte would leave
    // its checking as it was while the framer was programmed "on".
    const PEB_CRC4_LED rec = {static_cast<UC>(on ? 1 : 0), 255};
    PEB_TX_DATA_WRITE(PEB_WR_CRC4_LED, &rec);
    mt_printf("[%08d]L1)SET CRC4 CHECK(%s)\r\n", ticks(), on ? "ON" : "OFF");
}

extern "C" void PEB_DisableAllInterrupt(void) {
    for (uint8_t reg = PEB2256_IMR0; reg <= PEB2256_IMR5; ++reg) PEB_WRITE_BYTE(reg, 0xFF);
}

// ---- labels ----

extern "C" void PRIL1_StateGet(char *buffer) {
    const uint32_t s = PRIL1_state.load();
    if (!buffer || s > F6) return;
    buffer[0] = '[';
    buffer[1] = 'F';
    buffer[2] = static_cast<char>('0' + s);
    buffer[3] = ']';
    buffer[4] = '\0';
}

extern "C" void LAYER1_GetState(char *buffer) {
    static const char *const kText[] = {
        "F0 - Loss of power on the user side", "F1 - Operational state",
        "F2 - Fault condition No. 1",          "F3 - Fault condition No. 2",
        "F4 - Fault condition No. 3",          "F5 - Fault condition No. 4",
        "F6 - Power on state",
    };
    if (!buffer) return;
    strcpy(buffer, "State : ");
    const uint32_t s = PRIL1_state.load();
    if (s <= F6) strcat(buffer, kText[s]);
}

// ---- LEDs and alarm bits ----

extern "C" void PRIL1_ServLedControl(uint8_t ch, uint8_t status) {
    if (status == 1) {
        G_led_status.fetch_and(static_cast<uint8_t>(~ch));
        PRIL1_error_flag.fetch_or(ch);
    } else if (status == 0) {
        G_led_status.fetch_or(ch);
        PRIL1_error_flag.fetch_and(static_cast<uint8_t>(~ch));
    } else {
        return;
    }
    if (ch == LED_CRC4) {
        const PEB_CRC4_LED rec = {255, status};
        PEB_TX_DATA_WRITE(PEB_WR_CRC4_LED, &rec);
    }
}

// ---- primitives ----

extern "C" void PRIL2_PutPrimitive(uint8_t primitive) {
    BRI_FixLenEnqueue(&L1TOL2Q, 0, primitive, 0, 0);  // a full ring drops it
}

extern "C" void PRIL2_L1Primitive(uint8_t primitive) {
    if (primitive == PH_AI) {
        L1_LED = 0;
        PRIL2_PutPrimitive(PH_AI);
        mt_printf("[%08d]L1)Physical Layer Activate\r\n", ticks());
        GTRB_SendEventToHCUP(1, IPS_EVT_L1_UP, 0, nullptr);
        g_bpri_sync_status.store(0);
    } else if (primitive == PH_DI) {
        L1_LED = 1;
        mt_printf("[%08d]L1)Physical Layer De-activated\r\n", ticks());
        PRIL2_PutPrimitive(PH_DI);
        GTRB_SendEventToHCUP(1, IPS_EVT_L1_DOWN, 0, nullptr);
        g_bpri_sync_status.store(1);
    }
}

extern "C" void PRIL1_SendPrimitive(uint8_t primitive) { PRIL2_L1Primitive(primitive); }

extern "C" void PRIL1_starttimer(uint8_t id) {
    if (id == PRIL1_T1_ID) T1timer[0] = 1;  // the count runs on: a repeated PH_DI does not restart T1
}

extern "C" int PRIL1_IsTimerExpired(uint8_t id) {
    if (id == PRIL1_T1_ID) return T1timer[0] && T1timer[1] > PRIL1_T1_LIMIT;
    return T2timer[0] && T2timer[1] > 1;
}

extern "C" void PRIL1_CheckValidSignal(void) {
    if (PRIL1_IsTimerExpired(PRIL1_T1_ID)) {
        T1timer[0] = T1timer[1] = 0;
        mt_printf("[%08d]L1)T1 Expired\r\n", ticks());
        PRIL1_SendPrimitive(PH_DI);
        mt_printf("[%08d]L1)check valid signal PH-DI\r\n", ticks());
    }
    if (PRIL1_IsTimerExpired(0)) {  // T2: nothing starts it
        T2timer[0] = T2timer[1] = 0;
        PRIL1_SendPrimitive(PH_AI);
    }
}

extern "C" void L1_ServPrimitive(void) {
    read_state();
    PEB_L1_IND ind = {kEmpty, kEmpty, kEmpty};
    if (PEB_READ_BYTE(PEB_RD_L1_IND, reinterpret_cast<uint8_t *>(&ind)) < 0 || ind.zero0 == kEmpty) return;
    char label[8] = "";
    PRIL1_StateGet(label);
    switch (ind.primitive) {
    case PH_AI:
        PRIL1_SendPrimitive(PH_AI);
        T1timer[0] = T1timer[1] = 0;
        mt_printf("[%08d]L1)Stop Timer1\r\n", ticks());
        mt_printf("[%08d]L1)Serv PH-AI in %s\r\n", ticks(), label);
        break;
    case PH_DI:
        PRIL1_starttimer(PRIL1_T1_ID);
        mt_printf("[%08d]L1)Start Timer1\r\n", ticks());
        if (g_TargetSystem_Id.load() == 7) {
            GTRB_SendEventToHCUP(1, IPS_EVT_L1_DOWN, 0, nullptr);
            g_bpri_sync_status.store(1);
        }
        mt_printf("[%08d]L1)Serv PH-DI\r\n", ticks());
        break;
    case MPH_EI0: mt_printf("[%08d]L1)MPH-EI0 in %s\r\n", ticks(), label); break;
    case MPH_EI1: mt_printf("[%08d]L1)MPH-EI1 in %s\r\n", ticks(), label); break;
    case MPH_EI2: mt_printf("[%08d]L1)MPH-EI2 in %s\r\n", ticks(), label); break;
    case MPH_EI3: mt_printf("[%08d]L1)MPH-EI3 in %s\r\n", ticks(), label); break;
    case MPH_EI4: mt_printf("[%08d]L1)MPH-EI4 in %s\r\n", ticks(), label); break;
    case MPH_AI: mt_printf("[%08d]L1)MPH-AI in %s\r\n", ticks(), label); break;
    default: mt_printf("[%08d]L1)UNKPR\r\n", ticks()); break;
    }
}

// ---- the poll ----

extern "C" void isr2Gtrb(void) {
    read_state();
    const uint8_t frs0 = read_byte(PEB2256_FRS0);
    if (frs0 != kEmpty) {
        // Only the user-side copies of the driver's alarm bits use FRS0.
        PRIL1_CheckL1FaultState(0);
        if (!(frs0 & PEB2256_FRS0_LOS)) PRIL1_ServLedControl(LED_LOS, 0);
        if (!(frs0 & PEB2256_FRS0_RRA)) PRIL1_ServLedControl(LED_RAI, 0);
    }
    if (++PriInUseCount >= kInUsePolls) {
        PRIL1_ServLedControl(LED_INUSE, any_block(l3cb_state_int) ? 1 : 0);
        const uint8_t leds = read_byte(PEB_RD_LED_STATUS);
        if (leds != kEmpty && !(leds & LED_CRC4)) PRIL1_ServLedControl(LED_CRC4, 0);
        PriInUseCount = 0;
    }
    if (T1timer[0]) ++T1timer[1];
    PRIL1_CheckValidSignal();
}

extern "C" void TIME_CheckServiceSwitch(void) {
    if (!G_link_est_start.load()) return;
    uint8_t word[4] = {0, 0, 0, 0};  // not "EMAC": the input word
    if (read(devgpio, word, sizeof word) < 0) return;
    const uint32_t in = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
    const uint8_t value = (in & GPIO_IN_SERVICE_SW) ? 1 : 0;
    if (value == Service_Switch_Value) return;
    Service_Switch_Value = value;
    GTRB_SendEventToHCUP(1, IPS_EVT_SERVICE_SWITCH, 1, &value);
}

// ---- the tick thread ----

extern "C" void time10m_main_pass(void) {
    if (g_bDownloading.load()) return;
    TIME_TICK_10ms.fetch_add(1);
    COM_CheckTimerAndMoveToTOutQ(&L3_TmrBlk);
    COM_CheckTimerAndMoveToTOutQ(&L2_TmrBlk);
    COM_CheckTimerAndMoveToTOutQ(&L1_TmrBlk);
    if (G_link_est_start.load()) isr2Gtrb();
    L1_ServPrimitive();
    if (++bch_cnt % 3 == 0 && g_isdn_hooks.GBSB_L2RxBCHDataService) g_isdn_hooks.GBSB_L2RxBCHDataService();
    if (++TIME_TICK_100ms > 4) {
        TIME_TICK_100ms = 0;
        TIME_CheckServiceSwitch();
    }
    L3_LED = any_block(g_isdn_hooks.L3_GetState) ? 0 : 1;
    led_pass();
}

extern "C" void *time10m_main(void *) {
    setthreadname("time10m_main");
    while (isdn::threads_run()) {
        time10m_main_pass();
        isdn::sleep_ns(kTickSleepNs);
    }
    return nullptr;
}

// ---- routines without effect on the running system ----

extern "C" void PRIL1_CheckL1FaultState(uint8_t) {
    const uint8_t flag = PRIL1_error_flag.load();
    if (flag & L1_FLAG_ALARMS) {
        PRIL1_error_flag.fetch_and(static_cast<uint8_t>(~(L1_FLAG_ACTIVATED | L1_FLAG_SPARE)));
    } else if (!(flag & L1_FLAG_ACTIVATED)) {
        PRIL1_error_flag.fetch_or(L1_FLAG_ACTIVATED);
        PRIL1_PutPrimitive(PH_AI, static_cast<uint8_t>(PRIL1_state.load()));
        PRIL1_StateChange(F1, 0);
    }
}

extern "C" void PRIL1_PutPrimitive(uint8_t, uint8_t) {}

extern "C" void PRIL1_StateChange(uint32_t new_state, uint8_t) {
    char from[8] = "", to[8] = "";
    PRIL1_StateGet(from);
    PRIL1_state.store(new_state);
    PRIL1_state_bak = new_state;
    PRIL1_StateGet(to);
    mt_printf("[%08d]L1)State Change %s -> %s\r\n", ticks(), from, to);
}

extern "C" void PRIL1_TxRAI(uint8_t, uint8_t) {}

extern "C" void PRIL1_Init(void) {
    PRIL1_state.store(F6);
    T1timer[0] = T1timer[1] = 0;
    T2timer[0] = T2timer[1] = 0;
    G_led_status.store(0xFF);
}

extern "C" void SetBchannelLoopBack(void) {
    PEB_WRITE_BYTE(PEB2256_FMR2, 0x04);
    mt_printf("[%08d]L1)Loop Back ON\r\n", ticks());
}

extern "C" void ReSetBchannelLoopBack(void) {
    PEB_WRITE_BYTE(PEB2256_FMR2, 0x00);
    mt_printf("[%08d]L1)Loop Back OFF\r\n", ticks());
}
