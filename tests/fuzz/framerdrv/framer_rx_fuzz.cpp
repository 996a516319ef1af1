// Framer driver receive path: framerdrv in the kernel facade with the
// PEB2256 model, programmed as the user side does it, then fed arbitrary
// records on the E1 line (well-formed or not), after which every receive
// ring and indication is drained through the device.  The input is a
// list of records, each a little-endian u16 size and that many bytes,
// sent as one line packet each.  The driver never reads past a receive
// block nor overfills a FIFO; the facade sees no sleep in atomic context,
// lock fault or memory error.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "framerdrv/peb2256.h"
#include "pal/pal.h"
#include "platform/hw/e1_line_proto.h"
#include "platform/hw/hw_models.h"
#include "platform/hw/peb2256_model.h"
#include "platform/kernel/kf_host.h"
#include "tests/fuzz/fuzz_main.h"

KF_DECLARE_MODULE(framerdrv);

namespace {

int g_line = -1;
kf_devfile *g_peb = nullptr;
kf_devfile *g_gpio = nullptr;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_framer_rx: %s\n", why);
    __builtin_trap();
}

void Wreg(unsigned reg, uint8_t v) {
    if (kf_dev_write(g_peb, &v, reg) != 0) Fail("register write refused");
}

void Gpio(unsigned cmd) {
    if (kf_dev_ioctl(g_gpio, cmd, 0) != 0) Fail("gpio request refused");
}

void Drain() {
    std::vector<uint8_t> buf(PEB_RX_BCH_RECORD_MAX);
    for (unsigned code : {PEB_RD_DCH_FRAME, PEB_RD_BCH_FRAME}) {
        for (int i = 0; i < 4096; ++i) {
            memset(buf.data(), 0xEE, buf.size());
            if (kf_dev_read(g_peb, buf.data(), code) != 0) Fail("frame read refused");
            if (buf[0] == PEB_EMPTY_MARK) break;
        }
    }
    for (int i = 0; i < 4096; ++i) {
        uint8_t b[3] = {0xEE, 0xEE, 0xEE};
        if (kf_dev_read(g_peb, b, PEB_RD_L1_IND) != 0) Fail("indication read refused");
        if (b[0] == PEB_EMPTY_MARK) break;
    }
    uint8_t b = 0;
    kf_dev_read(g_peb, &b, PEB_RD_L1_STATE);
    kf_dev_read(g_peb, &b, PEB_RD_LED_STATUS);
}

void Check() {
    hw::Models *m = hw::models();
    for (unsigned c = 0; c < 2; ++c)
        if (m->framer->rx_overreads(c) || m->framer->tx_overfills(c)) Fail("receive block overread or FIFO overfilled");
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
}

void IgnoreRestart(void *) {}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    pal_clock_set_virtual(1, 1000000000ull);
    hw_set_restart_hook(IgnoreRestart, nullptr);
    kf_printk_echo(0);
    hw_config cfg{};
    if (hw_models_start(&cfg) != 0) Fail("models");
    g_line = hw_models_take_line_fd();
    if (g_line < 0 || KF_LOAD_MODULE(framerdrv) != 0) Fail("module");
    if (kf_dev_open(PEB_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_peb) != 0 ||
        kf_dev_open(GPIO_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_gpio) != 0)
        Fail("devices");
    // the user side's programme: masks, CRC4, HDLC resets, clock and
    // interrupt, then the second controller on time slot 5
    Gpio(GPIO_EN_REG);
    Gpio(GPIO_PP_RESET);
    Gpio(GPIO_PP_SET);
    const struct { uint8_t reg, val; } table[] = {
        {PEB2256_FMR2, 0x83}, {PEB2256_RTR3, 0x80}, {PEB2256_TTR3, 0x80},
        {PEB2256_IMR0, 0x7A}, {PEB2256_IMR1, 0x2A}, {PEB2256_IMR2, 0x00},
        {PEB2256_IMR3, 0x7F}, {PEB2256_IMR4, 0xFF}, {PEB2256_IMR5, 0xFF},
        {PEB2256_CMDR, PEB2256_CMDR_XRES}, {PEB2256_CMDR, PEB2256_CMDR_RRES},
    };
    for (auto &w : table) Wreg(w.reg, w.val);
    PEB_CRC4_LED rec = {1, 255};
    if (kf_dev_write(g_peb, &rec, PEB_WR_CRC4_LED) != 0) Fail("crc4");
    Gpio(GPIO_CLK_SLAVE);
    Gpio(GPIO_PEB_IRQ_ENABLE);
    Wreg(PEB2256_MODE2, 0x88);
    Wreg(0x8B, 0x48);
    Wreg(0xA2, 0xFF);
    Wreg(PEB2256_TSEL2, 5);
    Wreg(PEB2256_IMR4, 0xDE);
    Wreg(PEB2256_IMR5, 0x7F);
    hw_models_poll();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    while (in.n > 0) {
        size_t len = in.u16();
        if (len > in.n) len = in.n;
        if (send(g_line, in.p, len, MSG_DONTWAIT) < 0) break;
        in.p += len;
        in.n -= len;
        // records arrive a few at a time, as the interrupts see them
        hw_models_poll();
        pal_clock_advance(2000000);
    }
    hw_models_poll();
    Drain();
    // what the board sent back on the line is of no interest here
    uint8_t sink[E1_MAX_RECORD];
    while (recv(g_line, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    Check();
    return 0;
}
