#ifndef TESTS_COMPONENT_NETRELAY_RELAY_FIXTURE_H
#define TESTS_COMPONENT_NETRELAY_RELAY_FIXTURE_H
// netrelay loaded into the facade with eth0, eth1, lo, the EMAC model and
// the crypto engine.
// Commands go through the boundary (open and ioctl on /dev/netrelayc) as
// trunkgw sends them; the relay tables are read through the module's own
// lookups, as its packet path reads them.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "include/netrelayc.h"
#include "platform/hw/crypto_engine_model.h"
#include "platform/hw/gpio_model.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"
#include "tests/support/net_frames.h"
#include "tests/support/relay_records.h"

#include "netrelay/if_relay.h"
#include <asm/arch/emac.h>
#undef min
#undef max
#undef current

KF_DECLARE_MODULE(netrelay);

namespace relay_test {

using tg_test::ip4;
constexpr uint32_t kRelayIp = ip4(16, 0, 0, 1);     // the DSP's pseudo host
constexpr uint32_t kOwnIp = ip4(192, 0, 2, 10);
constexpr uint32_t kFarIp = ip4(198, 51, 100, 7);
constexpr uint32_t kGroup = ip4(239, 20, 19, 50);
constexpr uint8_t kEth0Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x64};
constexpr uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
constexpr uint32_t kArcCtrl = 0x0badc0de;

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Devices, the EMAC and the crypto engine (fresh); the module unloaded.
    void board();
    // Loads the module and opens the device.
    void load();

    // One command through the boundary: its result (0, or -errno).
    int cmd(unsigned code, const void *arg) {
        int rc = ioctl(fd_, code, arg);
        return rc < 0 ? -errno : rc;
    }
    // Closing the device is a full reset of the relay.
    void reopen();
    // A file under /proc/driver through the boundary, read whole in reads
    // of chunk bytes ("" when it cannot be opened: see proc_error).
    std::string proc(const std::string &name, size_t chunk = 65536);
    // Writes text to it: the bytes taken, or -errno.
    int proc_write(const std::string &name, const std::string &text);
    int proc_write(const std::string &name, const void *data, size_t len);
    int init_relay(const std::vector<ioc_port_range> &ranges);
    // The two ranges trunkgw makes for n ports: 4 per port on each side.
    int init_board_ranges(unsigned ports = 30);
    int add_relay(int fd, uint32_t ip, uint16_t port, uint32_t mode = RELAY_MODE_PLAIN, uint32_t ssrc = 0);
    int add_mc(int fd, uint32_t group, uint16_t port, uint32_t mode = 0, uint32_t gen_ip = 0, uint16_t gen_port = 0);
    int add_node(int fd, uint32_t ip2, uint16_t port2, uint32_t mode = 0, uint32_t device = NODE_DEV_ETH0);
    int del_node(int fd, uint32_t ip2, uint16_t port2);
    ioc_relay_info get_relay(int fd, uint32_t ip = 0, uint16_t port = 0, int *rc = nullptr);

    // The tables, single-threaded test code reading them as the module does.
    static struct if_head *head(int fd) { return if_head_by_fd(fd); }
    static struct if_head *head_at(uint32_t ip, uint16_t port) { return if_head_by_addr(ip, port); }

    int fd_ = -1;
    bool pcaps_ = false;    // eth0 and eth1 also capture what they send
    hw::EmacModel emac_;
    hw::CryptoEngineModel crypto_;
    net_device *eth0_ = nullptr, *eth1_ = nullptr, *lo_ = nullptr;
};

// A file under /proc/driver, read and written through the boundary as
// trunkgw and the console reach it: its text (empty, with *exists false,
// when it is not there), and the write's result (bytes, or -errno).
std::string proc_read(const std::string &name, bool *exists = nullptr);
long proc_write(const std::string &name, const std::string &text);
// A script of Debian's python3 with scapy (python3-scapy, which deps.sh
// installs), writing its pcaps into the board root: script OUTDIR args...
// Nothing of it lands outside the board root.
bool run_scapy(const std::string &script, const std::vector<std::string> &args);

// A board without eth1.
// The allocations the proxies make at load before any other part's.
constexpr unsigned kProxyLoadAllocs = 4;

// The module's printk lines without those of the proxies' expiry thread,
// whose entry and exit lines come whenever the thread runs.
inline std::vector<std::string> ModuleLines() {
    std::vector<std::string> out;
    for (const std::string &l : kf_printk_lines())
        if (l.rfind(" :: kernel thread, ", 0) != 0 && l.rfind(" --- k_pid=", 0) != 0) out.push_back(l);
    return out;
}

void drop_eth1();
// Another driver holding the module's major, and letting it go.
void occupy_major();
void free_major();

}  // namespace relay_test

#endif
