// The media path module's packet path: netrelay in the kernel facade,
// programmed as trunkgw programs it (the two port ranges, the heads of two
// ports, receive and transmit legs) plus what the relay offers beyond it
// (an SSRC filter, a lock-in, a discard table, the trace, a remote filter,
// a multicast head with its generation entry and loop-back, a loop-back
// node, a local loop, a node without MAC, fragments), fed arbitrary frames.
// The input is a list of frames, each a byte (bits 0-1: eth0, eth1 or lo;
// bit 2: to the relay MAC rather than eth0's own), a little-endian u16
// size and that many bytes after the Ethernet header.  After each input
// the reassembly's time-out passes and the device is closed: no socket
// buffer is left, the tables' allocations are freed, and the facade saw
// no sleep in atomic context, lock fault or memory error.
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

constexpr uint32_t kGroup = 0xef141332;     // 239.20.19.50

struct net_device *g_dev[3];
kf_devfile *g_file = nullptr;
size_t g_blocks = 0;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_relay_path: %s\n", why);
    __builtin_trap();
}

void Cmd(unsigned code, const void *rec) {
    if (kf_dev_ioctl(g_file, code, reinterpret_cast<unsigned long>(rec)) != 0) Fail("programming the relay");
}

uint16_t DspPort(unsigned p, unsigned i, unsigned rtcp) { return uint16_t(50000 + 4 * p + 2 * i + rtcp); }
uint16_t OwnPort(unsigned p, unsigned i, unsigned rtcp) { return uint16_t(8002 + 4 * p + 2 * i + rtcp); }

void Head(int fd, uint32_t ip, uint16_t port, uint32_t mode, uint32_t ssrc = 0) {
    ioc_relay r = tg_test::relay_record(fd, ip, port, mode, kRelayMac, ssrc);
    Cmd(IOCTL_ADD_RELAY, &r);
}

void Node(int fd, uint32_t ip1, uint16_t port1, uint32_t ip2, uint16_t port2, uint32_t device, uint32_t mode,
          uint8_t mac2_len = 6) {
    ioc_node n = tg_test::node_record(fd, mode, {ip1, port1, kEth0Mac}, {ip2, port2, kPeerMac, mac2_len}, device,
                                      0xb8, 0x80, 0x5eed);
    Cmd(IOCTL_ADD_NODE, &n);
}

void Program() {
    ioc_port_table t = tg_test::board_ranges(kRelayIp, kOwnIp, 30);
    Cmd(IOCTL_INIT_RELAY, &t);
    const uint32_t modes[2][2] = {{RELAY_MODE_PLAIN | RELAY_MODE_SSRC, RELAY_MODE_PLAIN | RELAY_MODE_RTCP},
                                  {RELAY_MODE_PLAIN | RELAY_MODE_LOCKIN | RELAY_MODE_TRACE | RELAY_MODE_LEARN,
                                   RELAY_MODE_PLAIN | RELAY_MODE_RTCP | RELAY_MODE_SSRC}};
    for (unsigned p = 0; p < 2; ++p)
        for (unsigned i = 0; i < 2; ++i)
            for (unsigned c = 0; c < 2; ++c) {
                int dsp = int(100 + 8 * p + 2 * i + c), own = dsp + 4;
                Head(dsp, kRelayIp, DspPort(p, i, c), modes[i][c], 0x1234);
                Head(own, kOwnIp, OwnPort(p, i, c), modes[i][c], 3);
                // transmit leg to the far end, receive leg to the DSP
                Node(dsp, kOwnIp, OwnPort(p, i, c), kFarIp, uint16_t(7000 + c), 1, c ? NODE_MODE_RTCP : NODE_MODE_SSRC | NODE_MODE_TIMESTAMP,
                     p == 1 ? 0 : 6);
                Node(own, kRelayIp, DspPort(p, i, c), kOwnIp, OwnPort(p, i, c), 2, c ? NODE_MODE_RTCP : 0);
            }
    // a local loop, a loop-back node, one without a device, a discard table, a remote filter
    Node(100, kOwnIp, OwnPort(1, 0, 0), kOwnIp, OwnPort(1, 1, 0), 1, 0);
    Node(104, 0x0a010101, 7000, kOwnIp, 9000, 0, NODE_MODE_LOOP);
    Node(105, kOwnIp, 8500, kOwnIp, 8501, 1, 0);
    ioc_ssrc_table st = {106, SSRC_TABLE_ADD, 0xdead};
    Cmd(IOCTL_SET_SSRC_TABLE, &st);
    ioc_remote_filter rf = {107, kFarIp, 0, {}};
    Cmd(IOCTL_SET_REMOTE_FILTER, &rf);
    // a multicast head with a generation entry and loop-back, a node to another group
    ioc_relay_mc mc = {};
    mc.fd = 200;
    mc.mode = RELAY_MODE_GEN | RELAY_MODE_MC_LOOP;
    mc.ip = kGroup;
    mc.port = 6000;
    mc.mac_len = 6;
    mc.gen_ip = kOwnIp;
    mc.gen_port = 8700;
    mc.gen_mac_len = 6;
    memcpy(mc.gen_mac, kEth0Mac, 6);
    Cmd(IOCTL_ADD_RELAY_MC, &mc);
    Node(200, kOwnIp, 8701, kGroup + 1, 6002, 1, 0);
    Node(200, kOwnIp, 8702, kFarIp, 7002, 1, 0);
    mc.fd = 201;
    mc.mode = 0;
    mc.ip = kGroup + 1;
    mc.port = 6002;
    Cmd(IOCTL_ADD_RELAY_MC, &mc);
    Node(201, kOwnIp, 8703, kFarIp, 7003, 1, NODE_MODE_SSRC);
}

void Open() {
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_file) != 0) Fail("device");
}

void Close() {
    if (kf_dev_release(g_file) != 0) Fail("release");
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!add_devices(g_dev)) Fail("devices");
    // the next hop of the node without MAC
    kf_route_add(0, 0, 0xc0000201, g_dev[0]);
    kf_neigh_set(0xc0000201, KF_NEIGH_RESOLVED, kPeerMac);
    if (!load_module()) Fail("module");
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Open();
    Program();
    FuzzInput in{data, size};
    std::vector<uint8_t> frame;
    while (in.n > 0) {
        uint8_t how = in.u8();
        size_t len = in.u16();
        if (len > in.n) len = in.n;
        struct net_device *dev = g_dev[(how & 3) % 3];
        const uint8_t *dst = dev == g_dev[2] ? nullptr : (how & 4) ? kRelayMac : dev == g_dev[1] ? kEth1Mac : kEth0Mac;
        frame.assign(14, 0);
        if (dst) memcpy(frame.data(), dst, 6);
        memcpy(frame.data() + 6, kPeerMac, 6);
        frame[12] = 0x08;
        for (size_t i = 0; i < len; ++i) frame.push_back(in.u8());
        kf_net_rx(dev, frame.data(), frame.size());
    }
    if (kf_ipfrag_queues()) kf_jiffies_advance(kReassemblyTime);
    Close();
    if (const char *fault = after_input(g_blocks)) Fail(fault);
    return 0;
}
