/*
 * Builds a simulated board for each test, loads the relay module on it and drives it through the
 * same files and ioctls a program would use. SetUp puts the network devices, register window and
 * crypto model in place first, then loads the module and opens its control device; TearDown closes
 * the descriptor, unloads the module and only then takes the board away. The request helpers fill
 * one record from their arguments, send it through the shared descriptor and pass the ioctl's
 * result back unchanged, so tests can check refusals as well as successes. Failed writes to the
 * proc files come back as a negative errno.
 */
#include "tests/component/netrelay/relay_fixture.h"

#include "tests/support/tshark.h"

namespace relay_test {

namespace {
int other_open(struct inode *, struct file *) { return 0; }
const struct file_operations kOtherFops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, other_open, nullptr};
}  // namespace

std::string proc_read(const std::string &name, bool *exists) {
    std::string text;
    int fd = open(("/proc/driver/" + name).c_str(), O_RDONLY);
    // A missing file and an empty one both yield an empty string; this flag is how a caller tells
    // them apart.
    if (exists) *exists = fd >= 0;
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fd);
    return text;
}

long proc_write(const std::string &name, const std::string &text) {
    int fd = open(("/proc/driver/" + name).c_str(), O_WRONLY);
    if (fd < 0) return -errno;
    ssize_t n = write(fd, text.data(), text.size());
    // errno is saved before close, which could overwrite it.
    long rc = n < 0 ? -errno : long(n);
    close(fd);
    return rc;
}

bool run_scapy(const std::string &script, const std::vector<std::string> &args) {
    // HOME is the working directory, so files a tool keeps under the home directory land there,
    // and Python leaves no bytecode next to the scripts.
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=.", "PYTHONDONTWRITEBYTECODE=1", "/usr/bin/python3", script,
                                     "."};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return tg_test::run_tool(argv, &out);
}

// Replaces the whole network with eth0 and lo. The fixture's device pointers are not renewed here,
// so they no longer describe the network after this call.
void drop_eth1() {
    kf_net_reset();
    kf_netdev_config c0{"eth0", 0, {}, 0, 0, nullptr};
    memcpy(c0.mac, kEth0Mac, 6);
    kf_netdev_config lo{"lo", 1, {}, 0, 0, nullptr};
    kf_netdev_add(&c0);
    kf_netdev_add(&lo);
}

void occupy_major() { ASSERT_EQ(int(NETRELAY_MAJOR), register_chrdev(NETRELAY_MAJOR, "other", &kOtherFops)); }

void free_major() {
    // The check lets this be called when the number is not taken.
    if (kf_dev_registered(NETRELAY_MAJOR)) unregister_chrdev(NETRELAY_MAJOR, "other");
}

void RelayTest::board() {
    kf_checks_reset();
    kf_printk_clear();
    kf_printk_echo(0);
    kf_net_reset();
    kf_kmalloc_fail_nth(0);
    kf_netdev_config c0{"eth0", 0, {}, 0, 1, pcaps_ ? "eth0.pcap" : nullptr};
    memcpy(c0.mac, kEth0Mac, 6);
    // The copy has to follow the memcpy so that eth1 inherits the MAC. Adding one to the last byte
    // turns 02:10:10:10:00:64 into 02:10:10:10:00:65.
    kf_netdev_config c1 = c0;
    c1.name = "eth1";
    c1.mac[5] += 1;
    c1.pcap_path = pcaps_ ? "eth1.pcap" : nullptr;
    // a capture is appended to: each test starts its own
    unlink("eth0.pcap");
    unlink("eth1.pcap");
    kf_netdev_config lo{"lo", 1, {}, 0, 1, nullptr};
    eth0_ = kf_netdev_add(&c0);
    eth1_ = kf_netdev_add(&c1);
    lo_ = kf_netdev_add(&lo);
    ASSERT_NE(nullptr, eth0_);
    ASSERT_EQ(0, kf_netdev_add_mac(eth0_, kRelayMac));
    // The register gets its value before the window is registered, so the first read through the
    // window already sees it.
    emac_.set_reg(EMAC_ARCCTRL, kArcCtrl);
    ASSERT_EQ(0, kf_register_window(EMAC_BASE_PHYS, hw::EmacModel::kSize, &emac_));
    crypto_.stop();
    ASSERT_EQ(0, crypto_.start());
}

void RelayTest::load() {
    ASSERT_EQ(0, KF_LOAD_MODULE(netrelay));
    fd_ = open("/dev/netrelayc", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd_, 0) << strerror(errno);
}

void RelayTest::SetUp() {
    board();
    load();
}

void RelayTest::TearDown() {
    // A failure still armed by a test that ended early must not hit the allocations made during
    // cleanup.
    kf_kmalloc_fail_nth(0);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // A test may have left the module unloaded, for example when a load was meant to fail.
    if (kf_module_loaded("netrelay")) {
        EXPECT_EQ(0, kf_module_unload("netrelay"));
    }
    // The window outlives the module, so register accesses during unload still have something to
    // reach.
    kf_unregister_window(EMAC_BASE_PHYS);
    crypto_.stop();
    kf_net_reset();
    kf_printk_echo(1);
}

// Swaps the descriptor while the module stays loaded.
void RelayTest::reopen() {
    ASSERT_EQ(0, close(fd_));
    fd_ = open("/dev/netrelayc", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
}

std::string RelayTest::proc(const std::string &name, size_t chunk) {
    int f = open(("/proc/driver/" + name).c_str(), O_RDONLY);
    if (f < 0) return "";
    std::string text;
    // chunk is the size of each read, so a test can check that the text does not depend on how it
    // is split.
    std::vector<char> buf(chunk);
    ssize_t n;
    while ((n = read(f, buf.data(), buf.size())) > 0) text.append(buf.data(), size_t(n));
    close(f);
    return text;
}

int RelayTest::proc_write(const std::string &name, const void *data, size_t len) {
    int f = open(("/proc/driver/" + name).c_str(), O_WRONLY);
    if (f < 0) return -errno;
    ssize_t n = write(f, data, len);
    int rc = n < 0 ? -errno : int(n);
    close(f);
    return rc;
}

int RelayTest::proc_write(const std::string &name, const std::string &text) {
    return proc_write(name, text.data(), text.size());
}

int RelayTest::init_relay(const std::vector<ioc_port_range> &ranges) {
    ioc_port_table t = {};
    // The count keeps the full size even when the copy below stops at IOC_PORT_RANGES_MAX, so a
    // test can present a count above the limit without writing past the table.
    t.count = int32_t(ranges.size());
    for (size_t i = 0; i < ranges.size() && i < IOC_PORT_RANGES_MAX; ++i) t.range[i] = ranges[i];
    return cmd(IOCTL_INIT_RELAY, &t);
}

int RelayTest::init_board_ranges(unsigned ports) {
    ioc_port_table t = tg_test::board_ranges(kRelayIp, kOwnIp, ports);
    return cmd(IOCTL_INIT_RELAY, &t);
}

int RelayTest::add_relay(int fd, uint32_t ip, uint16_t port, uint32_t mode, uint32_t ssrc) {
    ioc_relay r = tg_test::relay_record(fd, ip, port, mode, kRelayMac, ssrc);
    return cmd(IOCTL_ADD_RELAY, &r);
}

int RelayTest::add_mc(int fd, uint32_t group, uint16_t port, uint32_t mode, uint32_t gen_ip, uint16_t gen_port) {
    ioc_relay_mc r = {};
    r.fd = fd;
    r.mode = mode;
    r.ip = group;
    r.port = port;
    r.mac_len = 6;
    const uint8_t mc[6] = {0x01, 0x00, 0x5e, uint8_t((group >> 16) & 0x7f), uint8_t(group >> 8), uint8_t(group)};
    memcpy(r.mac, mc, 6);
    r.gen_ip = gen_ip;
    r.gen_port = gen_port;
    r.gen_mac_len = 6;
    memcpy(r.gen_mac, kEth0Mac, 6);
    return cmd(IOCTL_ADD_RELAY_MC, &r);
}

int RelayTest::add_node(int fd, uint32_t ip2, uint16_t port2, uint32_t mode, uint32_t device) {
    // The first address is the same for every node made here, so nodes on one head differ by their
    // second address.
    ioc_node n = tg_test::node_record(fd, mode, {kOwnIp, 8002, kEth0Mac}, {ip2, port2, kRelayMac}, device);
    return cmd(IOCTL_ADD_NODE, &n);
}

int RelayTest::del_node(int fd, uint32_t ip2, uint16_t port2) {
    ioc_node_del d = {};
    d.fd = fd;
    d.ip = ip2;
    d.port = port2;
    return cmd(IOCTL_DEL_NODE, &d);
}

ioc_relay_info RelayTest::get_relay(int fd, uint32_t ip, uint16_t port, int *rc) {
    ioc_relay_info r = {};
    r.fd = fd;
    r.ip = ip;
    r.port = port;
    int res = cmd(IOCTL_GET_RELAY, &r);
    // The record is returned on failure too, so a caller that needs to know must pass rc.
    if (rc) *rc = res;
    return r;
}

}  // namespace relay_test
