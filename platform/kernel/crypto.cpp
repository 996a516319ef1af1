// The SoC's crypto driver and DMA coherence: the engine a model provides,
// and the ranges drivers made coherent, by direction, for the model to
// check against what it is handed.
#include <errno.h>

#include <atomic>
#include <mutex>

#include <asm/arch/crypto.h>
#include <asm/dma-mapping.h>
#include <linux/kernel.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace {

std::atomic<crypto_desc *> g_engine{nullptr};

struct Range {
    uintptr_t start;
    size_t len;
};

// Enough for every buffer of a pass; older ranges are forgotten.
constexpr size_t kKeptRanges = 32;

struct Ranges {
    Range r[kKeptRanges];
    size_t next = 0, count = 0;
    void add(uintptr_t start, size_t len) {
        r[next] = {start, len};
        next = (next + 1) % kKeptRanges;
        if (count < kKeptRanges) ++count;
    }
    bool covers(uintptr_t a, size_t len) const {
        for (size_t i = 0; i < count; ++i)
            if (a >= r[i].start && len <= r[i].len && a - r[i].start <= r[i].len - len) return true;
        return false;
    }
};

std::mutex g_sync_lock;  // guards g_synced
Ranges g_synced[2];      // DMA_TO_DEVICE, DMA_FROM_DEVICE

}  // namespace

extern "C" struct crypto_desc *crypto_query(u32 capabilities) {
    crypto_desc *d = g_engine.load();
    return d && (d->capabilities & capabilities) == capabilities ? d : nullptr;
}

extern "C" void consistent_sync(void *vaddr, size_t size, int direction) {
    uintptr_t a = reinterpret_cast<uintptr_t>(vaddr);
    std::lock_guard<std::mutex> lk(g_sync_lock);
    if (direction == DMA_TO_DEVICE || direction == DMA_BIDIRECTIONAL) g_synced[0].add(a, size);
    if (direction == DMA_FROM_DEVICE || direction == DMA_BIDIRECTIONAL) g_synced[1].add(a, size);
}

extern "C" int kf_crypto_provide(struct crypto_desc *desc) {
    crypto_desc *none = nullptr;
    if (!desc) return -EINVAL;
    return g_engine.compare_exchange_strong(none, desc) ? 0 : -EBUSY;
}

extern "C" void kf_crypto_withdraw(void) { g_engine.store(nullptr); }

extern "C" int kf_dma_synced(const void *virt, size_t len, int dir) {
    if (dir != DMA_TO_DEVICE && dir != DMA_FROM_DEVICE) return 0;
    uintptr_t a = reinterpret_cast<uintptr_t>(virt);
    std::lock_guard<std::mutex> lk(g_sync_lock);
    return g_synced[dir - 1].covers(a, len);
}

extern "C" void kf_dma_forget(void) {
    std::lock_guard<std::mutex> lk(g_sync_lock);
    g_synced[0] = Ranges{};
    g_synced[1] = Ranges{};
}
