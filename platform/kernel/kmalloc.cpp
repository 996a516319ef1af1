// kmalloc/kfree from one arena mapped below 4 GiB (the crypto engine's bus
// reaches only 32-bit addresses), kept as a slab allocator keeps it: size
// classes of power-of-two slots, from 64 bytes to 256 KiB, each carved
// from slabs of the arena, with a cache of free objects per thread in
// front of each small class's list (a slab's per-CPU array), so the
// packet path allocates without a lock.
//
// Every object has a header in front (state, size asked, owning module,
// a tag) and a red zone behind.  A pointer is checked against its slab's
// grid of objects and its header's state, so freeing one kmalloc never
// returned, one inside an object or one twice is a memory error, without
// a map of live blocks.  In the sanitizer build the red zones, the slack
// of each class and every free object are poisoned, so an over-copy into
// a neighbour or a use after free is reported.
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <vector>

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
constexpr size_t kSlab = 256u << 10;
constexpr size_t kSlabs = kArenaSize / kSlab;
constexpr size_t kHeader = 16;
constexpr size_t kRedZone = 16;
constexpr size_t kMaxAlloc = 128u << 10;   // the largest general cache of 2.6.11
constexpr unsigned char kFreshFill = 0x5a; // fresh memory is not zero on the board either
constexpr uint32_t kLive = 0x4c495645;     // "LIVE"
constexpr uint32_t kFree = 0x46524545;     // "FREE"

// Class c's objects take 2^(c + 6) bytes of a slab: header, room, red zone.
constexpr int kClasses = 13;               // the last holds kMaxAlloc
constexpr int kCachedClasses = 7;          // up to 4 KiB a slot; larger ones skip the thread caches
constexpr unsigned kCacheMax = 32;
constexpr unsigned kBatch = 16;            // objects moved between a cache and its class

struct Header {
    uint32_t state;   // kLive or kFree (atomic: the unload walk reads it)
    uint32_t size;    // bytes asked for
    int32_t module;   // owner (atomic, as state)
    uint32_t tag;     // what the facade made of it (0: a plain allocation)
};
static_assert(sizeof(Header) == kHeader, "the header fills its slot");

constexpr size_t stride(int c) { return size_t(64) << c; }
constexpr size_t room(int c) { return stride(c) - kHeader - kRedZone; }
constexpr size_t per_slab(int c) { return kSlab / stride(c); }
static_assert(room(kClasses - 1) >= kMaxAlloc && stride(kClasses - 1) <= kSlab, "the largest class fits a slab");

int class_of(size_t size) {
    size_t need = size + kHeader + kRedZone;   // at least 33: a ceiling log2 above 5
    int log2 = 64 - __builtin_clzll(need - 1);
    return log2 > 6 ? log2 - 6 : 0;
}

struct Class {
    std::mutex m;                 // guards free
    std::vector<uint8_t *> free;  // objects (their user pointers)
};

struct Arena {
    std::mutex m;                 // guards the mapping and the slabs' assignment
    std::atomic<uint8_t *> base{nullptr};
    bool failed_map = false;
    size_t next_slab = 0;
    std::atomic<int8_t> slab_class[kSlabs];
    Class classes[kClasses];
    Arena() {
        for (auto &s : slab_class) s.store(-1, std::memory_order_relaxed);
    }
};

Arena &arena() {
    static Arena *a = new Arena;
    return *a;
}

std::atomic<int> g_memory_errors{0};
std::atomic<size_t> g_live{0};
std::atomic<unsigned> g_fail_countdown{0};

Header *header_of(uint8_t *p) { return reinterpret_cast<Header *>(p - kHeader); }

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
    KF_POISON(p, kArenaSize);
    a.base.store(static_cast<uint8_t *>(p), std::memory_order_release);
    return true;
}

// Gives class c a fresh slab: its objects join the class's list.
bool grow(Arena &a, int c) {
    std::lock_guard<std::mutex> lk(a.m);
    if (!map_arena(a) || a.next_slab == kSlabs) return false;
    size_t slab = a.next_slab++;
    uint8_t *start = a.base.load(std::memory_order_relaxed) + slab * kSlab;
    std::vector<uint8_t *> objs;
    for (size_t i = 0; i < per_slab(c); ++i) {
        uint8_t *p = start + i * stride(c) + kHeader;
        KF_UNPOISON(p - kHeader, kHeader);   // headers stay readable
        Header *h = header_of(p);
        __atomic_store_n(&h->state, kFree, __ATOMIC_RELAXED);
        __atomic_store_n(&h->module, -1, __ATOMIC_RELAXED);
        objs.push_back(p);
    }
    a.slab_class[slab].store(static_cast<int8_t>(c), std::memory_order_release);
    std::lock_guard<std::mutex> ck(a.classes[c].m);
    a.classes[c].free.insert(a.classes[c].free.end(), objs.rbegin(), objs.rend());
    return true;
}

// Moves up to n free objects of class c onto out; how many.
unsigned take(Arena &a, int c, uint8_t **out, unsigned n) {
    for (int tries = 0; tries < 2; ++tries) {
        {
            std::lock_guard<std::mutex> lk(a.classes[c].m);
            std::vector<uint8_t *> &f = a.classes[c].free;
            unsigned got = 0;
            while (got < n && !f.empty()) {
                out[got++] = f.back();
                f.pop_back();
            }
            if (got) return got;
        }
        if (!grow(a, c)) return 0;
    }
    return 0;
}

void give(Arena &a, int c, uint8_t *const *objs, unsigned n) {
    std::lock_guard<std::mutex> lk(a.classes[c].m);
    a.classes[c].free.insert(a.classes[c].free.end(), objs, objs + n);
}

// A thread's free objects of the smaller classes.  Plain data, so the
// fast path reaches it directly; the flusher, armed when the thread first
// fills its cache, gives them back to their classes when the thread ends.
struct ThreadCache {
    struct Bin {
        uint8_t *obj[kCacheMax];
        unsigned n;
    } bins[kCachedClasses];
};
thread_local ThreadCache tl_cache;

struct CacheFlusher {
    bool armed = false;
    ~CacheFlusher() {
        for (int c = 0; armed && c < kCachedClasses; ++c)
            if (tl_cache.bins[c].n) give(arena(), c, tl_cache.bins[c].obj, tl_cache.bins[c].n);
    }
};
thread_local CacheFlusher tl_flusher;

uint8_t *alloc_object(int c) {
    if (c >= kCachedClasses) {
        uint8_t *p = nullptr;
        return take(arena(), c, &p, 1) ? p : nullptr;
    }
    ThreadCache::Bin &b = tl_cache.bins[c];
    if (b.n == 0) {
        tl_flusher.armed = true;
        b.n = take(arena(), c, b.obj, kBatch);
    }
    return b.n ? b.obj[--b.n] : nullptr;
}

void free_object(int c, uint8_t *p) {
    if (c >= kCachedClasses) {
        give(arena(), c, &p, 1);
        return;
    }
    ThreadCache::Bin &b = tl_cache.bins[c];
    if (b.n == kCacheMax) {
        tl_flusher.armed = true;
        give(arena(), c, b.obj + kCacheMax - kBatch, kBatch);
        b.n -= kBatch;
    }
    b.obj[b.n++] = p;
}

// The class of the object p starts, or -1 with why it is none.
int object_class(const void *ptr, const char **why) {
    const uint8_t *base = arena().base.load(std::memory_order_acquire);
    auto *p = static_cast<const uint8_t *>(ptr);
    if (!base || p < base || p >= base + kArenaSize) {
        *why = "pointer kmalloc never returned:";
        return -1;
    }
    size_t off = static_cast<size_t>(p - base);
    int c = arena().slab_class[off / kSlab].load(std::memory_order_acquire);
    if (c < 0 || (off & (stride(c) - 1)) != kHeader) {
        *why = "double free or pointer inside an object:";
        return -1;
    }
    return c;
}

void memory_error(const char *what, const void *p) {
    ++g_memory_errors;
    printk_line("kfree: %s %p", what, p);
}

}  // namespace

void note_memory_error() { ++g_memory_errors; }

size_t kmalloc_disown(int module) {
    Arena &a = arena();
    size_t slabs;
    {
        std::lock_guard<std::mutex> lk(a.m);
        slabs = a.next_slab;
    }
    size_t n = 0;
    for (size_t s = 0; s < slabs; ++s) {
        int c = a.slab_class[s].load(std::memory_order_acquire);
        if (c < 0) continue;
        for (size_t i = 0; i < per_slab(c); ++i) {
            Header *h = header_of(a.base.load(std::memory_order_relaxed) + s * kSlab + i * stride(c) + kHeader);
            if (__atomic_load_n(&h->state, __ATOMIC_ACQUIRE) == kLive &&
                __atomic_load_n(&h->module, __ATOMIC_RELAXED) == module) {
                __atomic_store_n(&h->module, kOrphan, __ATOMIC_RELAXED);
                ++n;
            }
        }
    }
    return n;
}

void kmalloc_set_tag(const void *p, uint32_t tag) {
    header_of(static_cast<uint8_t *>(const_cast<void *>(p)))->tag = tag;
}

bool kmalloc_is_live(const void *p, uint32_t tag) {
    const char *why;
    if (object_class(p, &why) < 0) return false;
    Header *h = header_of(static_cast<uint8_t *>(const_cast<void *>(p)));
    return __atomic_load_n(&h->state, __ATOMIC_ACQUIRE) == kLive && h->tag == tag;
}

}  // namespace kf

using namespace kf;

extern "C" void *kmalloc(size_t size, gfp_t flags) {
    if (flags & __GFP_WAIT) kf_might_sleep(__FILE__, __LINE__);
    if (size > kMaxAlloc) return nullptr;
    for (unsigned n = g_fail_countdown.load(std::memory_order_relaxed); n;) {
        if (g_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            if (n == 1) return nullptr;
            break;
        }
    }
    int c = class_of(size);
    uint8_t *p = alloc_object(c);
    if (!p) return nullptr;
    Header *h = header_of(p);
    h->size = static_cast<uint32_t>(size);
    h->tag = 0;
    __atomic_store_n(&h->module, current_module(), __ATOMIC_RELAXED);
    __atomic_store_n(&h->state, kLive, __ATOMIC_RELEASE);
    g_live.fetch_add(1, std::memory_order_relaxed);
    KF_UNPOISON(p, size);
    memset(p, kFreshFill, size);
    return p;
}

extern "C" void *kcalloc(size_t n, size_t size, gfp_t flags) {
    if (size && n > kMaxAlloc / size) return nullptr;
    void *p = kmalloc(n * size, flags);
    if (p) memset(p, 0, n * size);
    return p;
}

extern "C" void kfree(const void *ptr) {
    if (!ptr) return;
    const char *why = nullptr;
    int c = object_class(ptr, &why);
    if (c < 0) {
        memory_error(why, ptr);
        return;
    }
    auto *p = static_cast<uint8_t *>(const_cast<void *>(ptr));
    if (__atomic_exchange_n(&header_of(p)->state, kFree, __ATOMIC_ACQ_REL) != kLive) {
        memory_error("double free or pointer inside an object:", ptr);
        return;
    }
    g_live.fetch_sub(1, std::memory_order_relaxed);
    KF_POISON(p, room(c));
    free_object(c, p);
}

extern "C" size_t ksize(const void *ptr) {
    const char *why;
    if (!ptr || object_class(ptr, &why) < 0) return 0;
    Header *h = header_of(static_cast<uint8_t *>(const_cast<void *>(ptr)));
    return __atomic_load_n(&h->state, __ATOMIC_ACQUIRE) == kLive ? h->size : 0;
}

extern "C" size_t kf_kmalloc_live(void) { return g_live.load(std::memory_order_relaxed); }

extern "C" void kf_kmalloc_fail_nth(unsigned n) { g_fail_countdown.store(n, std::memory_order_relaxed); }

extern "C" int kf_kmalloc_owns(const void *p) {
    const uint8_t *base = arena().base.load(std::memory_order_acquire);
    auto *q = static_cast<const uint8_t *>(p);
    return base && q >= base && q < base + kArenaSize;
}

extern "C" int kf_memory_errors(void) { return g_memory_errors.load(); }

void kf::checks_reset_memory() { g_memory_errors = 0; }

// [p, p + len) lies inside one live allocation (the crypto engine's DMA
// check): found through the slab's grid, as kfree finds an object.
extern "C" int kf_kmalloc_span(const void *ptr, size_t len) {
    const uint8_t *base = arena().base.load(std::memory_order_acquire);
    auto *p = static_cast<const uint8_t *>(ptr);
    if (!base || p < base || p >= base + kArenaSize) return 0;
    size_t off = static_cast<size_t>(p - base);
    int c = arena().slab_class[off / kSlab].load(std::memory_order_acquire);
    if (c < 0) return 0;
    size_t obj = (off & ~(stride(c) - 1)) + kHeader;
    if (off < obj) return 0;  // inside the header
    const Header *h = header_of(const_cast<uint8_t *>(base) + obj);
    if (__atomic_load_n(&h->state, __ATOMIC_ACQUIRE) != kLive) return 0;
    size_t rel = off - obj;
    return rel <= h->size && len <= h->size - rel;
}
