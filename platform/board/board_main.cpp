// Board boot: what the board's kernel and boot scripts do before trunkgw
// starts, done in the host process.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pal/pal.h"
#include "platform/board/board.h"
#include "platform/board/console_pty.h"
#include "platform/dsp/dsp_model.h"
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

// The kernel's network devices: eth0 (and the DSP relay's pseudo MAC
// 00:00:00:00:00:01 as its own too), eth1 (the DSP's side), lo.  What
// the Ethernet devices send is captured in the board root.
void make_netdevs(const uint8_t eth0_mac[6], const uint8_t eth1_mac[6]) {
    kf_netdev_config eth0{"eth0", 0, {}, 0, 0, "eth0.pcap"};
    memcpy(eth0.mac, eth0_mac, 6);
    kf_netdev_config eth1{"eth1", 0, {}, 0, 0, "eth1.pcap"};
    memcpy(eth1.mac, eth1_mac, 6);
    kf_netdev_config lo{"lo", 1, {}, 0, 0, nullptr};
    static const uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
    net_device *dev = kf_netdev_add(&eth0);
    if (!dev || kf_netdev_add_mac(dev, kRelayMac) != 0 || !kf_netdev_add(&eth1) || !kf_netdev_add(&lo))
        fprintf(stderr, "board: cannot make the network devices\n");
}
}  // namespace

extern "C" int __wrap_main(int argc, char **argv) {
    // The board's console shows each line as it is written; so does a pipe
    // here, so the program's lines and the drivers' (standard error) keep
    // their order.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The launcher runs the image inside the board's network namespace and
    // says so; only then may the program change interfaces and routes.
    const char *ns = getenv("TG_BOARD_NETNS");
    if (ns && strcmp(ns, "1") == 0 && pal_mark_board_netns() != 0)
        fprintf(stderr, "board: cannot mark the board network namespace\n");
    fprintf(stderr, "board: root %s\n", pal_board_root());
    // The board's own file system: what its flash image carries.
    for (const char *dir : {"/home", "/home/http", "/etc", "/tmp", "/nand1", "/nand1/ppt"})
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) fprintf(stderr, "board: cannot make %s\n", dir);
    board::install_web_pages();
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
    hw_config_from_env(&hw);  // names a setting it ignores
    int hrc = hw_models_start(&hw);
    fprintf(stderr, "board: framer, GPIO and EMAC models %s (%d)\n", hrc == 0 ? "up" : "failed", hrc);
    // The boot loader's flash and environment, kept in the board root.
    int rc = hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img");
    if (rc != 0) fprintf(stderr, "board: no /dev/bootenv (%d)\n", rc);
    // The board's interfaces, as the program sees them outside a board
    // namespace and as the modules see them: eth0 with the boot loader's
    // ethaddr, eth1 (the DSP's internal interface) with the next address.
    uint8_t mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x64};
    std::string ethaddr;
    if (hw::bootenv_model() && hw::bootenv_model()->get("ethaddr", &ethaddr) == 0)
        sscanf(ethaddr.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5]);
    uint8_t mac1[6];
    memcpy(mac1, mac, 6);
    ++mac1[5];
    pal_set_board_netif("eth0", 2, mac);
    pal_set_board_netif("eth1", 3, mac1);
    make_netdevs(mac, mac1);
    // the kernel's own address on eth0, as the boot loader hands it over
    std::string ipaddr, netmask;
    struct in_addr a{}, m{};
    if (hw::bootenv_model() && hw::bootenv_model()->get("ipaddr", &ipaddr) == 0 &&
        hw::bootenv_model()->get("netmask", &netmask) == 0 && inet_pton(AF_INET, ipaddr.c_str(), &a) == 1 &&
        inet_pton(AF_INET, netmask.c_str(), &m) == 1)
        kf_netdev_set_inaddr(kf_netdev_find("eth0"), ntohl(a.s_addr), ntohl(m.s_addr));
    // The voice DSP behind socket family 27, answering as frames come.
    dspmodel_config dsp{1, 0};
    rc = dspmodel_start(&dsp);
    fprintf(stderr, "board: DSP model %s (%d)\n", rc == 0 ? "up" : "failed", rc);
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
    dspmodel_stop();
    pal_set_board_netif(nullptr, 0, nullptr);
    hw::bootenv_model_stop();
    hw_models_stop();
    kf_tick_stop();
    board::console_pty_stop();
    return status;
}
