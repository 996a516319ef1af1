// The H.323 proxy's TCP hop: a prepared 254-byte frame (a 200-byte data
// segment) that eth0 received from a client on an established client-side
// session, the last of 512 in the shared table, from the facade's receive
// path through the proxy, which sends its rewritten copy from the proxy's
// address to the remote peer, whose MAC the session holds, to eth0's
// driver, which only counts.  The floor, in the same run: copy the 254
// bytes and compute the IPv4 header's and the TCP checksum.  Batches of
// 1,024 prepared buffers; the program prints both times per frame and
// their ratio (goal: at most 3).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench/support/ratios.h"
#include "bench/support/rx_hop.h"
#include "bench/support/udp_floor.h"
#include "tests/fuzz/netrelay/path_board.h"
#include "tests/support/net_frames.h"

#include "netrelay/proxy.h"
#include <linux/slab.h>
#undef min
#undef max
#undef current

namespace {

using tg_test::ip4;
using namespace path_board;

constexpr size_t kBatch = 1024, kData = 200, kFrame = 14 + 20 + 20 + kData;
constexpr unsigned kSessions = 512;
constexpr u32 kProxy = ip4(192, 0, 2, 1), kCli = ip4(192, 0, 2, 10), kRem = ip4(198, 51, 100, 30);
constexpr u16 kBase = 20000, kCall = 1720;
constexpr uint8_t kCliMac[6] = {2, 0xc1, 0, 0, 0, 0x10};
constexpr uint8_t kRemMac[6] = {2, 0x5e, 0, 0, 0, 0x30};

template <typename T> T *Zeroed(size_t n = 1) {
    T *r = static_cast<T *>(kmalloc(sizeof(T) * n, GFP_KERNEL));
    memset(r, 0, sizeof(T) * n);
    return r;
}

// A session past its handshake, as the segments of one leave it: both
// SYNs seen and acknowledged, the client side's last state data.
void Established(prx_sigsvr *svr, prx_tcpcli *cli, u16 port) {
    prx_tcpses *s = prx_tcpses_alloc(kRem, kCall, kCli, port);
    s->server = svr;
    s->client = cli;
    s->local.mac_len = 6;
    memcpy(s->local.mac, kCliMac, 6);
    s->remote.mac_len = 6;
    memcpy(s->remote.mac, kRemMac, 6);
    s->first.addr = &s->remote;
    s->second.addr = &s->local;
    const u32 syn = 0x80000000u | 0x40000000u | 0x04000000u | 0x12;
    s->first.flags = s->second.flags = syn;
    s->second.state = 7;
    s->first.state = 8;
    s->bucket = prx_tcpses_hash(kRem, kCall, port);
    prx_tcpses_add(s);
}

struct Board {
    struct net_device *dev[3] = {};
    std::vector<uint8_t> frame;
    bool ok = false;

    Board() {
        if (!add_devices(dev) || !load_module()) return;
        kf_netdev_set_inaddr(dev[0], kProxy, 0xffffff00u);
        _proxy_tcpunknown = Zeroed<list_head>(PRX_BUCKETS);
        for (int i = 0; i < PRX_BUCKETS; i++) INIT_LIST_HEAD(&_proxy_tcpunknown[i]);
        auto *svr = Zeroed<prx_sigsvr>();
        svr->flags = PRX_SVR_H323;
        svr->protocol = 17;
        svr->addr = {kRem, 1719, 6, {}};
        INIT_LIST_HEAD(&svr->clients);
        for (auto &b : svr->buckets) INIT_LIST_HEAD(&b);
        INIT_LIST_HEAD(&svr->timers);
        prx_sigsvr_add(svr);
        auto *cap = Zeroed<prx_sigcap>();
        cap->ip = kCli;
        cap->max = 4;
        cap->tcp = {kCall, 0, 2, {kBase, 31000}, {u16(kBase + kSessions - 1), 31009}};
        cap->udp = {0, 0, 1, {1719, 0}, {1719, 0}};
        prx_sigcap_add(cap);
        auto *cli = Zeroed<prx_tcpcli>();
        cli->c.addr = {kCli, kCall, 6, {}};
        cli->c.cap = cap;
        cli->q931 = {kBase, u16(kBase + kSessions - 1)};
        prx_tcpcli_add(svr, cli);
        for (unsigned i = 0; i < kSessions; ++i) Established(svr, cli, u16(kBase + i));
        _proxy_sighd.own = {kProxy, 0, 6, {}};
        memcpy(_proxy_sighd.own.mac, kEth0Mac, 6);
        _proxy_sighd.magic = PRX_MAGIC_SIGP;
        tg_test::Bytes data(kData);
        for (size_t i = 0; i < kData; ++i) data[i] = uint8_t(i);
        frame = tg_test::ether(kEth0Mac, kCliMac, 0x0800,
                               tg_test::tcp4_seg(kCli, kRem, u16(kBase + kSessions - 1), kCall, 5000, 9000,
                                                 0x18, data));
        ok = frame.size() == kFrame;
    }
};

Board &board() {
    static Board *b = new Board;
    return *b;
}

void BM_TcpHop(benchmark::State &state) {
    Board &b = board();
    tg_bench::rx_hop_batches(state, b.dev[0], b.frame, kBatch, b.ok);
}

void BM_Floor(benchmark::State &state) { tg_bench::floor_batches(state, board().frame, kBatch, 6); }

}  // namespace

BENCHMARK(BM_TcpHop)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_Floor)->Unit(benchmark::kNanosecond)->MinTime(0.5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter report({{"BM_TcpHop", "BM_Floor", "H.323 proxy TCP hop against its floor", 3.0}});
    benchmark::RunSpecifiedBenchmarks(&report);
    return report.Print();
}
