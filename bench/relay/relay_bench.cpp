// The relay's hop: a prepared 214-byte frame (a 172-byte RTP packet) that
// eth0 received for a head of the DSP's side in a table of 30 ports, from
// the facade's receive path to its copy at eth0's driver, which only
// counts; the input is freed on the way.  The floor, in the same run, is
// what any relay does with such a frame: copy its 214 bytes and compute
// the IPv4 header's and the UDP checksum.  Both run in batches of 1,024
// prepared buffers; the program prints their ratio (goal: at most 3).
// The watched hop is the same with the one-packet capture armed for
// another port and RFC 2833 receive on for the stream, against the plain
// hop (goal: at most 1.10).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/support/ratios.h"
#include "platform/hw/crypto_engine_model.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"
#include "tests/support/net_frames.h"
#include "tests/support/relay_records.h"

#include <linux/skbuff.h>
#undef min
#undef max
#undef current

KF_DECLARE_MODULE(netrelay);

namespace {

constexpr size_t kBatch = 1024;
constexpr size_t kRtp = 172, kFrame = 14 + 20 + 8 + kRtp;
constexpr uint8_t kEth0Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x64};
constexpr uint8_t kRelayMac[6] = {0, 0, 0, 0, 0, 1};
constexpr uint8_t kDspMac[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
constexpr uint8_t kPeerMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
constexpr uint32_t kRelayIp = 0x10000001, kOwnIp = 0xc000020a, kFarIp = 0xc6336407;
constexpr unsigned kPorts = 30;

// RFC 1071 over native 16-bit words, 32 and then eight bytes at a time;
// the folded sum is the value to store.
uint16_t csum(const uint8_t *p, size_t n, uint64_t sum = 0) {
    for (; n >= 32; n -= 32, p += 32) {
        uint64_t v[4];
        memcpy(v, p, 32);
        for (uint64_t w : v) sum += (w & 0xffffffffu) + (w >> 32);
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        sum += (v & 0xffffffffu) + (v >> 32);
    }
    for (; n >= 2; n -= 2, p += 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        sum += v;
    }
    if (n) sum += *p;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Both checksums of a frame, as a relay rewrites them.
void checksums(uint8_t *f) {
    uint8_t *ip = f + 14, *udp = ip + 20;
    ip[10] = ip[11] = 0;
    uint16_t s = csum(ip, 20);
    memcpy(ip + 10, &s, 2);
    uint8_t pseudo[12];
    memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    pseudo[10] = uint8_t((8 + kRtp) >> 8);
    pseudo[11] = uint8_t(8 + kRtp);
    udp[6] = udp[7] = 0;
    uint16_t u = csum(udp, 8 + kRtp, uint64_t(uint16_t(~csum(pseudo, 12))));
    memcpy(udp + 6, &u, 2);
}

// The DSP's RTP for port 0's first head.
std::vector<uint8_t> dsp_frame() {
    tg_test::Bytes rtp(kRtp);
    rtp[0] = 0x80;
    for (size_t i = 12; i < kRtp; ++i) rtp[i] = uint8_t(i);
    return tg_test::ether(kRelayMac, kDspMac, 0x0800, tg_test::udp4(kOwnIp, kRelayIp, 60000, 50000, rtp, 0x1234));
}

struct Board {
    struct net_device *eth0 = nullptr;
    kf_devfile *dev = nullptr;
    std::vector<uint8_t> frame = dsp_frame();
    bool ok = false;

    void cmd(unsigned code, const void *rec) {
        if (kf_dev_ioctl(dev, code, reinterpret_cast<unsigned long>(rec)) != 0) ok = false;
    }
    void head(int fd, uint32_t ip, uint16_t port, uint32_t mode) {
        ioc_relay r = tg_test::relay_record(fd, ip, port, mode, kRelayMac);
        cmd(IOCTL_ADD_RELAY, &r);
    }
    Board() {
        kf_printk_echo(0);
        kf_netdev_config c0{"eth0", 0, {}, 0, 0, nullptr}, c1{"eth1", 0, {}, 0, 0, nullptr}, lo{"lo", 1, {}, 0, 0, nullptr};
        memcpy(c0.mac, kEth0Mac, 6);
        memcpy(c1.mac, kEth0Mac, 6);
        c1.mac[5] += 1;
        eth0 = kf_netdev_add(&c0);
        if (!eth0 || !kf_netdev_add(&c1) || !kf_netdev_add(&lo) || kf_netdev_add_mac(eth0, kRelayMac) != 0) return;
        // the module starts only with its crypto engine
        static hw::CryptoEngineModel engine;
        if (engine.start() != 0 || KF_LOAD_MODULE(netrelay) != 0 || kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR, &dev) != 0) return;
        ok = true;
        ioc_port_table t = tg_test::board_ranges(kRelayIp, kOwnIp, kPorts);
        cmd(IOCTL_INIT_RELAY, &t);
        for (unsigned p = 0; p < kPorts; ++p)
            for (unsigned k = 0; k < 4; ++k) {
                uint32_t mode = RELAY_MODE_PLAIN | (k & 1 ? RELAY_MODE_RTCP : 0);
                head(int(1000 + 8 * p + k), kRelayIp, uint16_t(50000 + 4 * p + k), mode);
                head(int(1004 + 8 * p + k), kOwnIp, uint16_t(8002 + 4 * p + k), mode);
            }
        ioc_node n = tg_test::node_record(1000, 0, {kOwnIp, 8002, kEth0Mac}, {kFarIp, 40000, kPeerMac}, NODE_DEV_ETH0);
        cmd(IOCTL_ADD_NODE, &n);
    }
    // The capture armed for a port nothing uses, telephone events looked
    // for in the head's stream; or neither.
    void watch(bool on) {
        kf_procfile *f = nullptr;
        const char *req = on ? "port=1" : "stop";
        if (kf_proc_open("relay_dump", O_WRONLY, &f) != 0) {
            ok = false;
            return;
        }
        if (kf_proc_write(f, req, strlen(req)) != ssize_t(strlen(req))) ok = false;
        kf_proc_release(f);
        ioc_rfc2833_cfg c = {};
        c.fd = 1000;
        c.flags = on ? RFC2833_ON | RFC2833_EVENTS | RFC2833_TONES | RFC2833_RED : 0;
        c.pt_event = 101;
        c.pt_tone = 102;
        c.pt_red = 100;
        cmd(IOCTL_SET_RFC2833, &c);
    }
    void prepare(std::vector<struct sk_buff *> &batch) {
        for (auto &skb : batch) {
            skb = alloc_skb(unsigned(kFrame) + 18, GFP_ATOMIC);
            skb_reserve(skb, 18);
            memcpy(skb_put(skb, unsigned(kFrame)), frame.data(), kFrame);
        }
    }
};

Board &board() {
    static Board *b = new Board;
    return *b;
}

void hop(benchmark::State &state, bool watched) {
    Board &b = board();
    b.watch(watched);
    std::vector<struct sk_buff *> batch(kBatch);
    uint64_t before = b.ok ? kf_netdev_tx_frames(b.eth0) : 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.prepare(batch);
        state.ResumeTiming();
        for (struct sk_buff *skb : batch) kf_net_rx_skb(b.eth0, skb);
    }
    if (!b.ok || kf_netdev_tx_frames(b.eth0) - before != state.iterations() * kBatch || kf_skb_live() != 0)
        state.SkipWithError("the relay did not send one copy of each frame, or kept a buffer");
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    b.watch(false);
}

void BM_RelayHop(benchmark::State &state) { hop(state, false); }
void BM_RelayHopWatched(benchmark::State &state) { hop(state, true); }

void BM_Floor(benchmark::State &state) {
    const std::vector<uint8_t> frame = board().frame;
    std::vector<std::vector<uint8_t>> out(kBatch, std::vector<uint8_t>(kFrame));
    for (auto _ : state) {
        for (auto &o : out) {
            memcpy(o.data(), frame.data(), kFrame);
            checksums(o.data());
            benchmark::DoNotOptimize(o.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}

}  // namespace

BENCHMARK(BM_RelayHop)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_RelayHopWatched)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_Floor)->Unit(benchmark::kNanosecond)->MinTime(0.5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter report({{"BM_RelayHop", "BM_Floor", "hop against its floor", 3.0},
                                    {"BM_RelayHopWatched", "BM_RelayHop", "watched hop against the plain hop", 1.1}});
    benchmark::RunSpecifiedBenchmarks(&report);
    return report.Print();
}
