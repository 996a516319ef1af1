// kmalloc/kfree from one arena mapped below 4 GiB (the crypto engine's bus
// reaches only 32-bit addresses).  First fit over an address-ordered free
// map with coalescing; every block is followed by a red zone which, in the
// sanitizer build, is poisoned together with all free space, so an
// over-copy into a neighbouring object is reported.
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <map>
#include <mutex>

#include <linux/kernel.h>
#include <linux/slab.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KF_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KF_POISON(p, n) ((void)(p), (void)(n))
#define KF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kf {
namespace {

constexpr size_t kArenaSize = 64u << 20;
constexpr size_t kAlign = 16;
constexpr size_t kRedZone = 16;
constexpr size_t kMaxAlloc = 128u << 10;   // the largest general cache of 2.6.11
constexpr unsigned char kFreshFill = 0x5a; // fresh memory is not zero on the board either

struct Block {
    size_t size;      // bytes asked for
    size_t span;      // bytes taken from the arena, red zone included
    int module;
};

struct Arena {
    std::mutex m;     // guards everything below
    uint8_t *base = nullptr;
    std::map<uintptr_t, size_t> free_spans;       // start -> length
    std::map<uintptr_t, Block> live;              // by start
    unsigned fail_countdown = 0;
    bool failed_map = false;
};

Arena &arena() {
    static Arena *a = new Arena;
    return *a;
}

std::atomic<int> g_memory_errors{0};

bool map_arena(Arena &a) {
    if (a.base) return true;
    if (a.failed_map) return false;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_32BIT
    flags |= MAP_32BIT;
#endif
    void *p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED || static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) + kArenaSize > (uint64_t(1) << 32)) {
        if (p != MAP_FAILED) munmap(p, kArenaSize);
        a.failed_map = true;
        printk_line("kmalloc: no arena below 4 GiB");
        return false;
    }
    a.base = static_cast<uint8_t *>(p);
    a.free_spans[reinterpret_cast<uintptr_t>(p)] = kArenaSize;
    KF_POISON(a.base, kArenaSize);
    return true;
}

void memory_error(const char *what, const void *p) {
    ++g_memory_errors;
    printk_line("kfree: %s %p", what, p);
}

}  // namespace

void note_memory_error() { ++g_memory_errors; }

size_t kmalloc_disown(int module) {
    std::lock_guard<std::mutex> lk(arena().m);
    size_t n = 0;
    for (auto &kv : arena().live) {
        if (kv.second.module == module) {
            kv.second.module = kOrphan;
            ++n;
        }
    }
    return n;
}

}  // namespace kf

using namespace kf;

extern "C" void *kmalloc(size_t size, gfp_t flags) {
    if (flags & __GFP_WAIT) kf_might_sleep(__FILE__, __LINE__);
    if (size > kMaxAlloc) return nullptr;
    Arena &a = arena();
    std::lock_guard<std::mutex> lk(a.m);
    if (a.fail_countdown && --a.fail_countdown == 0) return nullptr;
    if (!map_arena(a)) return nullptr;
    size_t span = ((size ? size : 1) + kAlign - 1) / kAlign * kAlign + kRedZone;
    for (auto it = a.free_spans.begin(); it != a.free_spans.end(); ++it) {
        if (it->second < span) continue;
        uintptr_t start = it->first;
        size_t rest = it->second - span;
        a.free_spans.erase(it);
        if (rest) a.free_spans[start + span] = rest;
        a.live[start] = Block{size, span, current_module()};
        void *p = reinterpret_cast<void *>(start);
        KF_UNPOISON(p, size);
        memset(p, kFreshFill, size);
        return p;
    }
    return nullptr;
}

extern "C" void *kcalloc(size_t n, size_t size, gfp_t flags) {
    if (size && n > kMaxAlloc / size) return nullptr;
    void *p = kmalloc(n * size, flags);
    if (p) memset(p, 0, n * size);
    return p;
}

extern "C" void kfree(const void *ptr) {
    if (!ptr) return;
    Arena &a = arena();
    std::lock_guard<std::mutex> lk(a.m);
    uintptr_t start = reinterpret_cast<uintptr_t>(ptr);
    auto it = a.live.find(start);
    if (it == a.live.end()) {
        memory_error(a.base && start >= reinterpret_cast<uintptr_t>(a.base) &&
                             start < reinterpret_cast<uintptr_t>(a.base) + kArenaSize
                         ? "double free or pointer inside an object:"
                         : "pointer kmalloc never returned:",
                     ptr);
        return;
    }
    size_t span = it->second.span;
    a.live.erase(it);
    KF_POISON(reinterpret_cast<void *>(start), span);
    // coalesce with the neighbours
    auto next = a.free_spans.lower_bound(start);
    if (next != a.free_spans.end() && start + span == next->first) {
        span += next->second;
        next = a.free_spans.erase(next);
    }
    if (next != a.free_spans.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += span;
            return;
        }
    }
    a.free_spans[start] = span;
}

extern "C" size_t ksize(const void *ptr) {
    std::lock_guard<std::mutex> lk(arena().m);
    auto it = arena().live.find(reinterpret_cast<uintptr_t>(ptr));
    return it == arena().live.end() ? 0 : it->second.size;
}

extern "C" size_t kf_kmalloc_live(void) {
    std::lock_guard<std::mutex> lk(arena().m);
    return arena().live.size();
}

extern "C" void kf_kmalloc_fail_nth(unsigned n) {
    std::lock_guard<std::mutex> lk(arena().m);
    arena().fail_countdown = n;
}

extern "C" int kf_kmalloc_owns(const void *p) {
    std::lock_guard<std::mutex> lk(arena().m);
    uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(arena().base);
    return arena().base && a >= b && a < b + kArenaSize;
}

extern "C" int kf_kmalloc_span(const void *p, size_t len) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    std::lock_guard<std::mutex> lk(arena().m);
    auto it = arena().live.upper_bound(a);
    if (it == arena().live.begin()) return 0;
    --it;
    size_t size = it->second.size;
    return len <= size && a - it->first <= size - len;
}

extern "C" int kf_memory_errors(void) { return g_memory_errors.load(); }

void kf::checks_reset_memory() { g_memory_errors = 0; }
