// Mirroring, the IP filter and the address-conflict watcher on the
// media path module's hooks: netrelay in the kernel facade with mirror
// rules at every capture point (both protocols, both address forms,
// macsend, a port range), deny and allow rules of both kinds, the watcher
// hooked, and a relay head with a transmit leg so relay copies meet the
// send points; fed arbitrary IPv4 and ARP frames.  The input is a byte
// (bit 0: the filter's order), then a list of frames, each a byte (bits
// 0-1: eth0, eth1 or lo; bit 2: to the relay MAC; bit 3: ARP rather than
// IPv4; bit 4: sent by the board on eth0 rather than received), a
// little-endian u16 size and that many bytes after the Ethernet header.
// After each input the reassembly's time-out passes, every detection is
// taken and the device closed: no socket buffer is left, allocations are
// back where they were, and the facade saw no fault.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/path_board.h"
#include "tests/support/relay_records.h"

namespace {

using namespace path_board;

constexpr uint8_t kCapMac[6] = {2, 0xca, 0xfe, 0, 0, 9};
constexpr uint32_t kCapIp = 0x0a000009;     // 10.0.0.9

struct net_device *g_dev[3];
kf_devfile *g_file = nullptr;
size_t g_blocks = 0;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_filter_path: %s\n", why);
    __builtin_trap();
}

long Ioctl(unsigned code, const void *rec) { return kf_dev_ioctl(g_file, code, reinterpret_cast<unsigned long>(rec)); }

void Cmd(unsigned code, const void *rec) {
    if (Ioctl(code, rec) != 0) Fail("programming the module");
}

void Mirror(unsigned code, uint8_t protocol, uint32_t flags, uint16_t low, uint16_t high, uint32_t addr,
            uint16_t base = 0) {
    ioc_ipdump_rule r =
        tg_test::mirror_record(protocol, flags, low, high, addr, kCapIp, kCapMac, code == IOCTL_ADD_IPDUMP_RANGE, base);
    Cmd(code, &r);
}

void Block(uint8_t kind, uint16_t protocol, uint16_t low, uint16_t high, uint32_t src_low, uint32_t src_high,
           uint32_t mask) {
    ioc_ipblock_rule r = {kind, 0, protocol, low, high, src_low, src_high, mask};
    Cmd(IOCTL_ADD_IPBLOCK, &r);
}

void Rules() {
    Mirror(IOCTL_ADD_IPDUMP, 17, 0x35, 0, 65535, 0);
    Mirror(IOCTL_ADD_IPDUMP_RANGE, 17, 0x3a, 7000, 7100, 0, 9000);
    Mirror(IOCTL_ADD_IPDUMP, 6, 0x7f, 0, 65535, 0);
    Mirror(IOCTL_ADD_IPDUMP_RANGE, 17, 0x1d, 1, 65535, kFarIp, 20000);
    Block(IPBLOCK_DENY, IPBLOCK_ALL, 0, 0, 0xc6336400, 0xc63364ff, 0xffffff00);
    Block(IPBLOCK_ALLOW, 17, 5060, 5061, 0xc6336407, 0xc6336407, 0xffffffff);
    Block(IPBLOCK_ALLOW, 6, 0, 0, 0x0a000000, 0x0a0000ff, 0xffffff00);
    uint32_t on = IPWATCH_ENABLE | IPWATCH_ARP;
    Cmd(IOCTL_SET_IPWATCH, &on);
}

// A head of each side with a transmit leg, so relay copies pass the
// relay's transmit.
void Program() {
    ioc_port_table t = tg_test::board_ranges(kRelayIp, kOwnIp, 2);
    Cmd(IOCTL_INIT_RELAY, &t);
    ioc_relay r = tg_test::relay_record(100, kRelayIp, 50000, RELAY_MODE_PLAIN, kRelayMac, 0);
    Cmd(IOCTL_ADD_RELAY, &r);
    r = tg_test::relay_record(104, kOwnIp, 8002, RELAY_MODE_PLAIN, kRelayMac, 0);
    Cmd(IOCTL_ADD_RELAY, &r);
    ioc_node n = tg_test::node_record(100, 0, {kOwnIp, 8002, kEth0Mac}, {kFarIp, 7000, kPeerMac, 6}, 1, 0xb8, 0x80, 0);
    Cmd(IOCTL_ADD_NODE, &n);
    n = tg_test::node_record(104, 0, {kRelayIp, 50000, kRelayMac}, {kOwnIp, 50000, kEth0Mac, 6}, 2, 0xb8, 0x80, 0);
    Cmd(IOCTL_ADD_NODE, &n);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!add_devices(g_dev)) Fail("devices");
    kf_netdev_set_inaddr(g_dev[0], kOwnIp, 0xffffff00);
    if (!load_module()) Fail("module");
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_file) != 0) Fail("device");
    Rules();
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint32_t order = in.u8() & 1;
    Cmd(IOCTL_SET_IPBLOCK_ORDER, &order);
    Program();
    std::vector<uint8_t> frame;
    while (in.n > 0) {
        uint8_t how = in.u8();
        size_t len = in.u16();
        if (len > in.n) len = in.n;
        bool out = how & 0x10;
        struct net_device *dev = out ? g_dev[0] : g_dev[(how & 3) % 3];
        const uint8_t *dst = out ? kPeerMac
                             : dev == g_dev[2] ? nullptr
                             : (how & 4)       ? kRelayMac
                             : dev == g_dev[1] ? kEth1Mac
                                               : kEth0Mac;
        frame.assign(14, 0);
        if (dst) memcpy(frame.data(), dst, 6);
        memcpy(frame.data() + 6, out ? kEth0Mac : kPeerMac, 6);
        frame[12] = 0x08;
        frame[13] = (how & 8) && !out ? 0x06 : 0x00;   // ARP or IPv4
        for (size_t i = 0; i < len; ++i) frame.push_back(in.u8());
        if (out)
            kf_net_local_out(dev, frame.data(), frame.size());
        else
            kf_net_rx(dev, frame.data(), frame.size());
    }
    if (kf_ipfrag_queues()) kf_jiffies_advance(kReassemblyTime);
    ioc_ipwatch_event ev;
    while (Ioctl(IOCTL_GET_IPWATCH, &ev) == 0) {
    }
    // the relay's tables go with the release; the rules stay with the module
    if (kf_dev_release(g_file) != 0) Fail("release");
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_file) != 0) Fail("device");
    if (const char *fault = after_input(g_blocks)) Fail(fault);
    return 0;
}
