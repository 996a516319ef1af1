// Start and stop of the board's chip models.
#include "platform/hw/hw_models.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "framerdrv/peb2256.h"
#include "pal/pal.h"
#include "platform/hw/crypto_engine_model.h"
#include "platform/hw/e1_line.h"
#include "platform/hw/gpio_model.h"
#include "platform/hw/peb2256_model.h"

namespace hw {
namespace {

// Builds one set of chip models from a configuration, wires them together and publishes it in
// g_set. Start registers the register windows and makes the set visible last; stop takes the set
// out first and tears it down afterwards. In between, each pass of poll_set carries line records
// into the framer, moves its transmit time on and checks the watchdog, run by the service thread
// or by hw_models_poll. g_mu guards the pointer and the restart hook, not the work done inside a
// pass.
struct Set {
    Peb2256Model framer;
    Watchdog watchdog;
    // Takes the watchdog's address, so watchdog stays declared above it: members are built in this
    // order and destroyed in reverse.
    GpioModel gpio{&watchdog};
    EmacModel emac;
    std::unique_ptr<CryptoEngineModel> crypto;
    std::unique_ptr<E1Line> line;
    Models view{};
    // Far end of the socket pair, -1 once taken or when a line path is used. A plain int, so no
    // destructor closes it.
    int far_fd = -1;
    // Neither atomic nor under g_mu, so passes must come from one thread at a time.
    uint64_t last_poll = 0;
    std::atomic<uint8_t> stop{0};
    std::thread thread;
};

std::mutex g_mu;  // guards g_set
std::unique_ptr<Set> g_set;
// Kept outside the set, so a hook installed before the start or during an earlier run reaches the
// next watchdog.
void (*g_restart_fn)(void *) = nullptr;
void *g_restart_ctx = nullptr;

int connect_line(const char *path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a name exactly as long as the array is already refused
    // before the strcpy.
    if (strlen(path) >= sizeof sa.sun_path) {
        close(fd);
        return -ENAMETOOLONG;
    }
    strcpy(sa.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        int e = errno;
        close(fd);
        return -e;
    }
    return fd;
}

void poll_set(Set &s) {
    s.line->pump();
    uint64_t now = pal_clock_monotonic_ns();
    if (now > s.last_poll) s.framer.advance(now - s.last_poll);
    s.last_poll = now;
    s.watchdog.poll();
}

}  // namespace

Models *models() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_set ? &g_set->view : nullptr;
}

}  // namespace hw

using namespace hw;

namespace {
// A whole number (decimal or 0x hexadecimal) within [lo, hi]; any other
// value is named on standard error and left unused.
bool env_number(const char *name, unsigned long lo, unsigned long hi, uint32_t *out) {
    const char *v = getenv(name);
    if (!v) return true;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: 0x10 gives 16 and 010 gives 8.
    unsigned long n = strtoul(v, &end, 0);
    if (errno || end == v || *end || *v == '-' || n < lo || n > hi) {
        fprintf(stderr, "board: %s=%s is not a number in range, ignored\n", name, v);
        return false;
    }
    *out = uint32_t(n);
    return true;
}
}  // namespace

extern "C" int hw_config_from_env(struct hw_config *cfg) {
    bool ok = env_number("TG_BOARD_INPUT", 0, 0xFFFFFFFFul, &cfg->gpio_input);
    // The call stands before "&& ok" so that it still runs, and reports, after a bad first value.
    ok = env_number("TG_WDT_TIMEOUT_MS", 100, 3600000ul, &cfg->wdt_timeout_ms) && ok;
    if (const char *line = getenv("TG_E1_LINE")) {
        if (*line && strlen(line) < sizeof(sockaddr_un::sun_path)) {
            // Points into the environment, not to a copy, so the variable must stay unchanged
            // until the start has used it.
            cfg->line_path = line;
        } else {
            fprintf(stderr, "board: TG_E1_LINE=%s is not a socket name of 1-%zu bytes, ignored\n", line,
                    sizeof(sockaddr_un::sun_path) - 1);
            ok = false;
        }
    }
    return ok ? 0 : -EINVAL;
}

extern "C" int hw_models_start(const struct hw_config *cfg_in) {
    hw_config cfg{};
    if (cfg_in) cfg = *cfg_in;
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_set) return -EBUSY;
    auto s = std::make_unique<Set>();
    s->watchdog.set_timeout_ms(cfg.wdt_timeout_ms ? cfg.wdt_timeout_ms : 1600);
    s->watchdog.set_restart_hook(g_restart_fn, g_restart_ctx);
    s->gpio.set_input(cfg.gpio_input);
    s->emac.set_reg(0, cfg.emac_reg0);
    s->framer.set_tx_mode(cfg.tx_paced ? TxMode::Paced : TxMode::Instant);
    Peb2256Model *fr = &s->framer;
    // The captured address stays good when the unique_ptr moves into g_set, since the Set itself
    // does not move.
    s->gpio.on_reset_line = [fr](bool asserted) { fr->set_reset_line(asserted); };

    int board_fd;
    if (cfg.line_path) {
        board_fd = connect_line(cfg.line_path);
        if (board_fd < 0) return board_fd;
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0) return -errno;
        board_fd = sv[0];
        s->far_fd = sv[1];
    }
    s->line = std::make_unique<E1Line>(s->framer, board_fd);
    GpioModel *g = &s->gpio;
    s->line->clock_master = [g] { return g->line_high(GPIO_OUT_CLK_MASTER); };
    if (cfg.pcap_path) {
        int rc = s->line->capture(cfg.pcap_path, cfg.network_side);
        if (rc < 0) {
            if (s->far_fd >= 0) close(s->far_fd);
            return rc;
        }
    }
    int rc = kf_register_window(PEB_PHYS_BASE, PEB_WINDOW_SIZE, &s->framer);
    if (rc == 0) rc = kf_register_window(GPIO_PHYS_BASE, GpioModel::kSize, &s->gpio);
    if (rc == 0) rc = kf_register_window(EMAC_PHYS_BASE, EmacModel::kSize, &s->emac);
    if (rc == 0 && !cfg.no_crypto) {
        s->crypto = std::make_unique<CryptoEngineModel>(cfg.crypto_caps);
        rc = s->crypto->start();
    }
    if (rc != 0) {
        s->crypto.reset();
        kf_unregister_window(PEB_PHYS_BASE);
        kf_unregister_window(GPIO_PHYS_BASE);
        kf_unregister_window(EMAC_PHYS_BASE);
        if (s->far_fd >= 0) close(s->far_fd);
        return rc < 0 ? rc : -EBUSY;
    }
    s->view = Models{&s->framer, s->line.get(), &s->gpio, &s->watchdog, &s->emac, s->crypto.get()};
    // Without this the first pass would advance the framer by the whole clock reading, as
    // last_poll begins at 0.
    s->last_poll = pal_clock_monotonic_ns();
    if (cfg.service_thread) {
        Set *sp = s.get();
        s->thread = std::thread([sp] {
            while (!sp->stop.load()) {
                poll_set(*sp);
                // 2 ms between passes is 16 byte times (2000000 / 125000 ns), so a paced 32-byte
                // chunk needs about two passes.
                usleep(2000);
            }
        });
    }
    g_set = std::move(s);
    return 0;
}

extern "C" void hw_models_stop(void) {
    std::unique_ptr<Set> s;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Emptied under the lock but joined outside it: a pass may run the restart hook, which can
        // take g_mu, and a join with the lock held would then deadlock.
        s = std::move(g_set);
    }
    if (!s) return;
    s->stop.store(1);
    if (s->thread.joinable()) s->thread.join();
    s->crypto.reset();
    kf_unregister_window(PEB_PHYS_BASE);
    kf_unregister_window(GPIO_PHYS_BASE);
    kf_unregister_window(EMAC_PHYS_BASE);
    if (s->far_fd >= 0) close(s->far_fd);
}

extern "C" int hw_models_take_line_fd(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_set) return -1;
    int fd = g_set->far_fd;
    g_set->far_fd = -1;
    return fd;
}

extern "C" void hw_models_poll(void) {
    Set *s;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        s = g_set.get();
    }
    // Not under g_mu: the pass runs the driver's handler and maybe the
    // restart hook, which may call back in here.
    if (s) poll_set(*s);
}

extern "C" void hw_set_restart_hook(void (*fn)(void *), void *ctx) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_restart_fn = fn;
    g_restart_ctx = ctx;
    if (g_set) g_set->watchdog.set_restart_hook(fn, ctx);
}

extern "C" void hw_gpio_set_input(uint32_t word) {
    std::lock_guard<std::mutex> lk(g_mu);
    // The word is dropped when nothing runs; a later start takes gpio_input from its configuration
    // instead.
    if (g_set) g_set->gpio.set_input(word);
}
