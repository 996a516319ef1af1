#ifndef BENCH_SUPPORT_RX_HOP_H
#define BENCH_SUPPORT_RX_HOP_H
// A proxy's hop through the facade's receive path: batches of `batch`
// prepared copies of frame, each received by dev, whose driver only
// counts; an error unless every frame left once and no buffer was kept.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include <linux/skbuff.h>
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"
#undef min
#undef max
#undef current

namespace tg_bench {

inline void rx_hop_batches(benchmark::State &state, struct net_device *dev, const std::vector<uint8_t> &frame,
                           size_t batch, bool ok) {
    std::vector<struct sk_buff *> skbs(batch);
    const unsigned n = unsigned(frame.size());
    uint64_t before = ok ? kf_netdev_tx_frames(dev) : 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &skb : skbs) {
            skb = alloc_skb(n + 18, GFP_ATOMIC);
            skb_reserve(skb, 18);
            memcpy(skb_put(skb, n), frame.data(), n);
        }
        kf::net_clear_logs();
        state.ResumeTiming();
        for (struct sk_buff *skb : skbs) kf_net_rx_skb(dev, skb);
    }
    if (!ok || kf_netdev_tx_frames(dev) - before != state.iterations() * batch || kf_skb_live() != 0)
        state.SkipWithError("not one frame sent per frame received, or a buffer kept");
    state.SetItemsProcessed(int64_t(state.iterations() * batch));
}

}  // namespace tg_bench
#endif
