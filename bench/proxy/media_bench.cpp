// The media proxy's hop: a prepared 214-byte frame (a 172-byte RTP packet)
// that eth0 received from the last of 32 media clients, from the facade's
// receive path through the proxy, which sends the packet itself from the
// media proxy address to a destination whose MAC the cache holds, to
// eth0's driver, which only counts.  The floor, in the same run, is the
// relay's: copy the 214 bytes and compute the IPv4 header's and the UDP
// checksum.  Batches of 1,024 prepared buffers; the program prints both
// times per frame and their ratio (goal: at most 3).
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

constexpr size_t kBatch = 1024, kRtp = 172, kFrame = 14 + 20 + 8 + kRtp;
constexpr unsigned kClients = 32;
constexpr u32 kMedia = ip4(192, 0, 2, 2), kDest = ip4(198, 51, 100, 30);
constexpr uint8_t kCliMac[6] = {2, 0xc1, 0, 0, 0, 0x10};
constexpr uint8_t kDestMac[6] = {2, 0x5e, 0, 0, 0, 0x30};

u32 client_ip(unsigned i) { return ip4(192, 0, 2, 10 + i); }
u16 client_port(unsigned i) { return u16(40000 + 10 * i); }

struct Board {
    struct net_device *dev[3] = {};
    std::vector<uint8_t> frame;
    bool ok = false;

    Board() {
        if (!add_devices(dev) || !load_module()) return;
        kf_netdev_set_inaddr(dev[0], ip4(192, 0, 2, 1), 0xffffff00u);
        for (unsigned i = 0; i < kClients; ++i) {
            prx_medcli *c = prx_medcli_alloc(client_port(i), u16(client_port(i) + 9), GFP_KERNEL);
            c->addr = {client_ip(i), client_port(i), 6, {}};
            memcpy(c->addr.mac, kCliMac, 6);
            prx_medcli_add(c);
        }
        auto *hw = static_cast<prx_medhw *>(kmalloc(sizeof(prx_medhw), GFP_KERNEL));
        memset(hw, 0, sizeof *hw);
        hw->addr = {kDest, 0, 6, {}};
        memcpy(hw->addr.mac, kDestMac, 6);
        prx_medhw_add(hw);
        _proxy_medhd.addr = {kMedia, 5060, 6, {}};
        memcpy(_proxy_medhd.addr.mac, kEth0Mac, 6);
        _proxy_medhd.magic = PRX_MAGIC_MEDP;
        tg_test::Bytes rtp(kRtp);
        rtp[0] = 0x80;
        for (size_t i = 12; i < kRtp; ++i) rtp[i] = uint8_t(i);
        const unsigned last = kClients - 1;
        frame = tg_test::ether(kEth0Mac, kCliMac, 0x0800,
                               tg_test::udp4(client_ip(last), kDest, u16(client_port(last) + 3), 7000, rtp, 0x1234));
        ok = frame.size() == kFrame;
    }
};

Board &board() {
    static Board *b = new Board;
    return *b;
}

void BM_MediaHop(benchmark::State &state) {
    Board &b = board();
    tg_bench::rx_hop_batches(state, b.dev[0], b.frame, kBatch, b.ok);
}

void BM_Floor(benchmark::State &state) { tg_bench::floor_batches(state, board().frame, kBatch); }

}  // namespace

BENCHMARK(BM_MediaHop)->Unit(benchmark::kNanosecond)->MinTime(0.5);
BENCHMARK(BM_Floor)->Unit(benchmark::kNanosecond)->MinTime(0.5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter report({{"BM_MediaHop", "BM_Floor", "media proxy hop against its floor", 3.0}});
    benchmark::RunSpecifiedBenchmarks(&report);
    return report.Print();
}
