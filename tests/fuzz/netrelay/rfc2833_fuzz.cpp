// RFC 2833 telephone events in the media path module: netrelay in the
// kernel facade with a head whose receive side has every kind on (events,
// tones, redundancy) and whose send side queues what the input asks, fed
// arbitrary RTP payloads from the far end, arbitrary signal records and
// arbitrary media packets leaving through the head.  The input is a list of
// steps, each a byte (bits 0-1: far-end packet, signal records, media
// packet out, take the answers; bits 2-7 the receive flags of the first
// step), then its bytes: a u16 size and that many payload bytes, or a count
// byte and that many 24-byte records.  Every copy sent keeps its lengths
// consistent; after each input the device is closed: no socket buffer or
// allocation is left, and the facade saw no kernel fault.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/netrelay_board.h"
#include "tests/support/net_frames.h"
#include "tests/support/relay_records.h"

namespace {

using namespace tg_test::relay_board;

constexpr int kOwnFd = 1004, kDspFd = 1000;

struct net_device *g_eth0 = nullptr;
kf_devfile *g_file = nullptr;
size_t g_blocks = 0;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_rfc2833: %s\n", why);
    __builtin_trap();
}

long Cmd(unsigned code, const void *rec) { return kf_dev_ioctl(g_file, code, reinterpret_cast<unsigned long>(rec)); }

void Must(unsigned code, const void *rec) {
    if (Cmd(code, rec) != 0) Fail("programming the relay");
}

// The own port 8002's head receiving from the far end, the DSP's 50000
// sending to it through a node whose first address is the own head's.
void Program(uint32_t rx_flags, uint16_t interval) {
    ioc_port_table t = tg_test::board_ranges(kRelayIp, kOwnIp, 1);
    Must(IOCTL_INIT_RELAY, &t);
    ioc_relay own = tg_test::relay_record(kOwnFd, kOwnIp, 8002, RELAY_MODE_PLAIN, kRelayMac);
    ioc_relay dsp = tg_test::relay_record(kDspFd, kRelayIp, 50000, RELAY_MODE_PLAIN, kRelayMac);
    Must(IOCTL_ADD_RELAY, &own);
    Must(IOCTL_ADD_RELAY, &dsp);
    ioc_node rxn = tg_test::node_record(kOwnFd, 0, {kRelayIp, 50000, kRelayMac}, {kOwnIp, 8002, kEth0Mac}, NODE_DEV_ETH1);
    ioc_node txn = tg_test::node_record(kDspFd, 0, {kOwnIp, 8002, kEth0Mac}, {kFarIp, 40000, kPeerMac}, NODE_DEV_ETH0);
    Must(IOCTL_ADD_NODE, &rxn);
    Must(IOCTL_ADD_NODE, &txn);
    ioc_rfc2833_cfg c = {};
    c.fd = kOwnFd;
    c.flags = RFC2833_ON | RFC2833_EVENTS | RFC2833_TONES | RFC2833_RED | (rx_flags & 0x1e);
    c.pt_event = 101;
    c.pt_tone = 102;
    c.pt_red = 100;
    c.ssrc = 0x1234;
    c.src_ip = kFarIp;
    c.src_port = 40000;
    Must(IOCTL_SET_RFC2833, &c);
    c.flags = RFC2833_ON | RFC2833_EVENTS | RFC2833_RED | RFC2833_SEND;
    c.interval = interval ? interval : 160;
    c.end_reps = 3;
    Must(IOCTL_SET_RFC2833, &c);
}

void Rx(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const uint8_t *mac, const tg_test::Bytes &payload) {
    tg_test::Bytes f = tg_test::ether(mac, kPeerMac, 0x0800, tg_test::udp4(src, dst, sport, dport, payload));
    kf_net_rx(g_eth0, f.data(), f.size());
}

// What left eth0 says its lengths right.
void CheckSent() {
    for (const auto &s : kf::netdev_sent(g_eth0)) {
        const std::vector<uint8_t> &b = s.bytes;
        if (b.size() < 14 + 28) Fail("a runt copy");
        size_t tot = size_t(b[16] << 8 | b[17]), ulen = size_t(b[38] << 8 | b[39]);
        if (tot != b.size() - 14 || ulen != tot - 20) Fail("a copy's lengths do not fit its bytes");
    }
    kf::net_clear_logs();
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!netrelay_board_load(1)) Fail("module");
    g_eth0 = kf_netdev_find("eth0");
    if (!g_eth0 || kf_netdev_add_mac(g_eth0, kRelayMac) != 0) Fail("devices");
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_file) != 0) Fail("device");
    FuzzInput in{data, size};
    uint8_t first = size ? data[0] : 0;
    Program(first >> 2, uint16_t(first * 37));
    while (in.n > 0) {
        uint8_t how = in.u8() & 3;
        if (how == 1) {
            unsigned count = in.u8();
            std::vector<uint8_t> rec(8 + 24 * size_t(count & 0xf));
            ioc_rfc2833_send h = {kOwnFd, count};
            memcpy(rec.data(), &h, sizeof h);
            for (size_t i = 8; i < rec.size(); ++i) rec[i] = in.u8();
            Cmd(IOCTL_SEND_RFC2833, rec.data());
        } else if (how == 3) {
            ioc_rfc2833_event e = {};
            for (int i = 0; i < 600 && Cmd(IOCTL_GET_RFC2833, &e) == 0; ++i) {
            }
        } else {
            size_t len = in.u16() % 1473;
            tg_test::Bytes payload;
            for (size_t i = 0; i < len && in.n; ++i) payload.push_back(in.u8());
            if (how == 0)
                Rx(kFarIp, kOwnIp, 40000, 8002, kEth0Mac, payload);
            else
                Rx(kOwnIp, kRelayIp, 60000, 50000, kRelayMac, payload);
            CheckSent();
        }
    }
    if (kf_dev_release(g_file) != 0) Fail("release");
    kf::net_clear_logs();
    if (kf_skb_live() != 0) Fail("socket buffers left behind");
    if (kf_kmalloc_live() != g_blocks) Fail("the release left allocations behind");
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
    return 0;
}
