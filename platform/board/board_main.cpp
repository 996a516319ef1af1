// Board boot: what the board's kernel and boot scripts do before trunkgw
// starts, done in the host process.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pal/pal.h"
#include "platform/board/console_pty.h"
#include "platform/hw/bootenv_model.h"
#include "platform/hw/hw_models.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"

#if TG_HAVE_FRAMERDRV
KF_DECLARE_MODULE(framerdrv);
#endif
#if TG_HAVE_NETRELAY
KF_DECLARE_MODULE(netrelay);
#endif

extern "C" int __real_main(int argc, char **argv);

namespace {
[[maybe_unused]] void load(const char *name, int rc) {
    fprintf(stderr, "board: module %s %s (%d)\n", name, rc == 0 ? "loaded" : "failed", rc);
}

// The boot loader's ethaddr, or false when it holds none.
bool boot_mac(uint8_t mac[6]) {
    std::string text;
    hw::BootEnvModel *env = hw::bootenv_model();
    unsigned b[6];
    if (!env || env->get("ethaddr", &text) != 0 ||
        sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// The network devices: eth0 with the boot loader's MAC (and the relay's
// pseudo MAC 00:00:00:00:00:01 as its own too), eth1 (the DSP's side) one
// above it in the last byte, lo.  What the Ethernet devices send is
// captured in the board root.
void make_netdevs() {
    kf_netdev_config eth0{"eth0", 0, {}, 0, 0, "eth0.pcap"};
    if (!boot_mac(eth0.mac)) fprintf(stderr, "board: no ethaddr in the boot environment\n");
    kf_netdev_config eth1 = eth0;
    eth1.name = "eth1";
    eth1.mac[5] = static_cast<uint8_t>(eth1.mac[5] + 1);
    eth1.pcap_path = "eth1.pcap";
    kf_netdev_config lo{"lo", 1, {}, 0, 0, nullptr};
    static const uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
    net_device *dev = kf_netdev_add(&eth0);
    if (!dev || kf_netdev_add_mac(dev, kRelayMac) != 0 || !kf_netdev_add(&eth1) || !kf_netdev_add(&lo))
        fprintf(stderr, "board: cannot make the network devices\n");
}
}  // namespace

extern "C" int __wrap_main(int argc, char **argv) {
    // The launcher runs the image inside the board's network namespace and
    // says so; only then may the program change interfaces and routes.
    const char *ns = getenv("TG_BOARD_NETNS");
    if (ns && strcmp(ns, "1") == 0 && pal_mark_board_netns() != 0)
        fprintf(stderr, "board: cannot mark the board network namespace\n");
    fprintf(stderr, "board: root %s\n", pal_board_root());
    // The board's own file system: what its flash image carries.
    for (const char *dir : {"/home", "/home/http", "/etc", "/tmp", "/nand1", "/nand1/ppt"})
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) fprintf(stderr, "board: cannot make %s\n", dir);
    // The serial console: a pty relayed to this terminal.
    if (board::console_pty_start() != 0) fprintf(stderr, "board: no console pty (%d)\n", errno);
    // The kernel's 200 Hz tick: jiffies and kernel timers.
    kf_tick_start();
    // The chips on the board's bus: framer with its E1 line, GPIO block
    // with the watchdog, EMAC.  The service thread moves the line and
    // watches the watchdog; D-channel frames are captured in the root.
    hw_config hw{};
    hw.service_thread = 1;
    hw.pcap_path = "e1_dchannel.pcap";
    if (hw_config_from_env(&hw) != 0)
        fprintf(stderr, "board: TG_BOARD_INPUT or TG_WDT_TIMEOUT_MS is not a number in range, ignored\n");
    int hrc = hw_models_start(&hw);
    fprintf(stderr, "board: framer, GPIO and EMAC models %s (%d)\n", hrc == 0 ? "up" : "failed", hrc);
    // The boot loader's flash and environment, kept in the board root.
    int rc = hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img");
    if (rc != 0) fprintf(stderr, "board: no /dev/bootenv (%d)\n", rc);
    make_netdevs();
#if TG_HAVE_FRAMERDRV
    load("framerdrv", KF_LOAD_MODULE(framerdrv));
#endif
#if TG_HAVE_NETRELAY
    load("netrelay", KF_LOAD_MODULE(netrelay));
#endif
    // trunkgw takes no arguments: the board's init starts it bare.
    char name[] = "trunkgw";
    char *args[] = {name, nullptr};
    (void)argc;
    (void)argv;
    int status = __real_main(1, args);
    // main() returned: power the board down in the reverse order.
    fflush(stdout);
#if TG_HAVE_NETRELAY
    kf_module_unload("netrelay");
#endif
#if TG_HAVE_FRAMERDRV
    kf_module_unload("framerdrv");
#endif
    kf_net_reset();
    hw::bootenv_model_stop();
    hw_models_stop();
    kf_tick_stop();
    board::console_pty_stop();
    return status;
}
