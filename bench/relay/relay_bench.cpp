// The relay's hop: a prepared 214-byte frame (a 172-byte RTP packet) that
// eth0 received for a head of the DSP's side in a table of 30 ports, from
// the facade's receive path to its copy at eth0's driver, which only
// counts; the input is freed on the way.  The floor, in the same run, is
// what any relay does with such a frame: copy its 214 bytes and compute
// the IPv4 header's and the UDP checksum.  The hop runs again with 64 UDP
// filter rules and 16 mirror rules, none matching, and with one rule
// mirroring every frame it receives.  Relay frames skip the filter, so a
// UDP frame to a port outside the relay's table is also timed with and
// without the 64 rules.  Everything runs in batches of 1,024 prepared
// buffers; the program prints the time per frame of each and the ratios
// (goals: hop/floor at most 3, rules/empty at most 1.5, mirrored/empty at
// most 2).  The watched hop is the plain one with the one-packet capture
// armed for another port and RFC 2833 receive on for the stream (goal:
// at most 1.10 of the plain hop).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/support/ratios.h"
#include "bench/support/udp_floor.h"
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
constexpr uint8_t kCapMac[6] = {0x02, 0xca, 0xfe, 0x00, 0x00, 0x09};
constexpr uint32_t kRelayIp = 0x10000001, kOwnIp = 0xc000020a, kFarIp = 0xc6336407, kCapIp = 0x0a000009;
constexpr unsigned kPorts = 30;
constexpr unsigned kFilterRules = 64, kMirrorRules = 16;

tg_test::Bytes rtp_payload() {
    tg_test::Bytes rtp(kRtp);
    rtp[0] = 0x80;
    for (size_t i = 12; i < kRtp; ++i) rtp[i] = uint8_t(i);
    return rtp;
}

// The DSP's RTP for port 0's first head.
std::vector<uint8_t> dsp_frame() {
    return tg_test::ether(kRelayMac, kDspMac, 0x0800,
                          tg_test::udp4(kOwnIp, kRelayIp, 60000, 50000, rtp_payload(), 0x1234));
}

// The same size from the far end to a port outside the table: the local stack's.
std::vector<uint8_t> outside_frame() {
    return tg_test::ether(kEth0Mac, kPeerMac, 0x0800, tg_test::udp4(kFarIp, kOwnIp, 40000, 6000, rtp_payload(), 7));
}

struct Board {
    struct net_device *eth0 = nullptr;
    kf_devfile *dev = nullptr;
    hw::CryptoEngineModel engine;   // the module starts only with one
    std::vector<uint8_t> frame = dsp_frame(), outside = outside_frame();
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
        if (engine.start() != 0 || KF_LOAD_MODULE(netrelay) != 0) return;
        if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR, &dev) != 0) return;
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
    void prepare(std::vector<struct sk_buff *> &batch, const std::vector<uint8_t> &f) {
        for (auto &skb : batch) {
            skb = alloc_skb(unsigned(kFrame) + 18, GFP_ATOMIC);
            skb_reserve(skb, 18);
            memcpy(skb_put(skb, unsigned(kFrame)), f.data(), kFrame);
        }
    }
    // Deny rules for sources nobody sends from, one a source.
    ioc_ipblock_rule filter_rule(unsigned i) {
        uint32_t src = 0xcb007100u + i;   // 203.0.113.x
        return ioc_ipblock_rule{IPBLOCK_DENY, 0, 17, 5060, 5060, src, src, 0xffffffffu};
    }
    void filter_rules(bool on) {
        for (unsigned i = 0; i < kFilterRules; ++i) {
            ioc_ipblock_rule r = filter_rule(i);
            cmd(on ? IOCTL_ADD_IPBLOCK : IOCTL_DEL_IPBLOCK, &r);
        }
    }
    // Rules by source port at every capture point, none the frames' own.
    void mirror_rule(uint16_t port, uint32_t flags) {
        ioc_ipdump_rule r = {};
        r.protocol = 17;
        r.flags = flags;
        r.port_low = r.port_high = port;
        r.remote = kCapIp;
        memcpy(r.to.plain.mac, kCapMac, 6);
        cmd(IOCTL_ADD_IPDUMP, &r);
    }
    void mirror_rules(bool on) {
        if (!on) {
            ioc_ipdump_rule every = {};
            every.protocol = 17;   // flags 0: every UDP rule
            cmd(IOCTL_DEL_IPDUMP, &every);
            return;
        }
        for (unsigned i = 0; i < kMirrorRules; ++i)
            mirror_rule(uint16_t(1000 + i), IPDUMP_RX | IPDUMP_TX | IPDUMP_SRC | IPDUMP_BEFORE_CR | IPDUMP_AFTER_CR);
    }
};

Board &board() {
    static Board *b = new Board;
    return *b;
}

// Frames received on eth0 per batch; each must leave copies frames on eth0.
void run_batches(benchmark::State &state, const std::vector<uint8_t> &frame, uint64_t copies) {
    Board &b = board();
    std::vector<struct sk_buff *> batch(kBatch);
    uint64_t before = b.ok ? kf_netdev_tx_frames(b.eth0) : 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.prepare(batch, frame);
        kf::net_clear_logs();
        state.ResumeTiming();
        for (struct sk_buff *skb : batch) kf_net_rx_skb(b.eth0, skb);
    }
    if (!b.ok || kf_netdev_tx_frames(b.eth0) - before != state.iterations() * kBatch * copies || kf_skb_live() != 0)
        state.SkipWithError("not the copies each frame should give, or a buffer kept");
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}

void BM_RelayHop(benchmark::State &state) { run_batches(state, board().frame, 1); }

void BM_RelayHopWatched(benchmark::State &state) {
    board().watch(true);
    run_batches(state, board().frame, 1);
    board().watch(false);
}

void BM_RelayHopRules(benchmark::State &state) {
    board().filter_rules(true);
    board().mirror_rules(true);
    run_batches(state, board().frame, 1);
    board().filter_rules(false);
    board().mirror_rules(false);
}

void BM_RelayHopMirrored(benchmark::State &state) {
    board().mirror_rule(60000, IPDUMP_RX | IPDUMP_SRC | IPDUMP_BEFORE_CR);   // the DSP's source port
    run_batches(state, board().frame, 2);
    board().mirror_rules(false);
}

void BM_OutsideTable(benchmark::State &state) { run_batches(state, board().outside, 0); }

void BM_OutsideTableRules(benchmark::State &state) {
    board().filter_rules(true);
    run_batches(state, board().outside, 0);
    board().filter_rules(false);
}

void BM_Floor(benchmark::State &state) { tg_bench::floor_batches(state, board().frame, kBatch); }

}  // namespace

BENCHMARK(BM_RelayHop)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_RelayHopWatched)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_Floor)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_RelayHopRules)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_RelayHopMirrored)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_OutsideTable)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_OutsideTableRules)->Unit(benchmark::kNanosecond)->MinTime(0.5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter report({{"BM_RelayHop", "BM_Floor", "hop against its floor", 3.0},
                                    {"BM_RelayHopWatched", "BM_RelayHop", "watched hop against the plain hop", 1.1},
                                    {"BM_RelayHopRules", "BM_RelayHop",
                                     "hop with 64 filter and 16 mirror rules against the empty hop", 1.5},
                                    {"BM_RelayHopMirrored", "BM_RelayHop", "mirrored hop against the empty hop", 2.0},
                                    {"BM_OutsideTableRules", "BM_OutsideTable",
                                     "outside the table, 64 filter rules against none", 0}});
    benchmark::RunSpecifiedBenchmarks(&report);
    return report.Print();
}
