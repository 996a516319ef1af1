// Register windows and /dev/mem.
//
// __ioremap hands out a cookie: an address range reserved without access
// rights, so a driver dereferencing it instead of using the accessors
// faults at once.  Each access resolves the window registered for the
// physical address at that moment, since the board loads the modules
// before it starts the models; an access nobody answers reads all ones.
// A thread keeps the last mapping it resolved, good while no window or
// mapping changed since (a generation count), so a driver polling a
// register does not take the global lock on every read.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <asm/hardware.h>
#include <asm/io.h>
#include <linux/fs.h>
#include <linux/kernel.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace kf {
namespace {

struct Window {
    uint32_t size;
    RegWindow *model;
};

struct Mapping {
    uintptr_t cookie;
    size_t size;
    uint32_t phys;
    bool warned = false;
};

std::mutex g_lock;  // guards g_windows and g_maps
// Bumped, under g_lock, by every change of a window or a mapping.
std::atomic<uint64_t> g_generation{1};
std::map<uint32_t, Window> &windows() {  // by physical base
    static auto *m = new std::map<uint32_t, Window>;
    return *m;
}
std::map<uintptr_t, Mapping> &maps() {  // by cookie
    static auto *m = new std::map<uintptr_t, Mapping>;
    return *m;
}

constexpr size_t kPage = 4096;

// The window holding a physical address, or windows().end().
std::map<uint32_t, Window>::iterator window_at(uint64_t phys) {
    auto &w = windows();
    auto it = w.upper_bound(static_cast<uint32_t>(phys));
    if (it == w.begin()) return w.end();
    --it;
    if (phys >= static_cast<uint64_t>(it->first) + it->second.size) return w.end();
    return it;
}

// The part of one mapping that lands in one window: cookie addresses
// [lo, hi) are window offsets from off_lo on.
struct Resolved {
    uint64_t generation = 0;
    uintptr_t lo = 0, hi = 0;
    uint32_t off_lo = 0;
    RegWindow *model = nullptr;
};
thread_local Resolved t_last;

// Resolves a cookie address to its model.  Called with g_lock held.
Resolved resolve(const volatile void *addr, unsigned width) {
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    Resolved r;
    r.generation = g_generation.load(std::memory_order_relaxed);
    auto it = maps().upper_bound(a);
    if (it == maps().begin()) return r;
    --it;
    Mapping &m = it->second;
    if (a + width > m.cookie + m.size) return r;
    uint64_t phys = static_cast<uint64_t>(m.phys) + (a - m.cookie);
    auto w = window_at(phys);
    if (w == windows().end()) {
        if (!m.warned) {
            m.warned = true;
            printk(KERN_WARNING "ioremap: no register model at physical 0x%08lx\n", static_cast<unsigned long>(phys));
        }
        return r;
    }
    uint64_t from = std::max<uint64_t>(m.phys, w->first);
    uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(m.phys) + m.size, static_cast<uint64_t>(w->first) + w->second.size);
    r.lo = m.cookie + (from - m.phys);
    r.hi = m.cookie + (to - m.phys);
    r.off_lo = static_cast<uint32_t>(from - w->first);
    r.model = w->second.model;
    return r;
}

// The thread's last mapping still holds and covers the access.
inline bool hit(const Resolved &c, uintptr_t a, unsigned width) {
    return c.model && c.generation == g_generation.load(std::memory_order_acquire) && a >= c.lo && a + width <= c.hi;
}

// The model answering a cookie address and the offset in its window, now
// kept as the thread's last mapping; nullptr when nobody answers.
__attribute__((noinline)) RegWindow *lookup_slow(const volatile void *addr, unsigned width, uint32_t *off) {
    Resolved r;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        r = resolve(addr, width);
    }
    if (!r.model) return nullptr;
    t_last = r;
    *off = r.off_lo + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr) - r.lo);
    return r.model;
}

void changed() { g_generation.fetch_add(1, std::memory_order_release); }

__attribute__((noinline)) uint32_t io_read_slow(const volatile void *addr, unsigned width) {
    uint32_t off = 0;
    RegWindow *w = lookup_slow(addr, width, &off);
    if (!w) return width == 4 ? 0xffffffffu : width == 2 ? 0xffffu : 0xffu;
    return w->read(off, width);
}

__attribute__((noinline)) void io_write_slow(volatile void *addr, unsigned width, uint32_t v) {
    uint32_t off = 0;
    RegWindow *w = lookup_slow(addr, width, &off);
    if (w) w->write(off, width, v);
}

// The fast way keeps no frame of its own: a driver polls its registers.
inline uint32_t io_read(const volatile void *addr, unsigned width) {
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    const Resolved &c = t_last;
    if (__builtin_expect(hit(c, a, width), 1)) return c.model->read(c.off_lo + static_cast<uint32_t>(a - c.lo), width);
    return io_read_slow(addr, width);
}

inline void io_write(volatile void *addr, unsigned width, uint32_t v) {
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    const Resolved &c = t_last;
    if (__builtin_expect(hit(c, a, width), 1)) return c.model->write(c.off_lo + static_cast<uint32_t>(a - c.lo), width, v);
    io_write_slow(addr, width, v);
}

// /dev/mem: a file whose mmap hands out a window's plain memory.
int devmem_open(struct inode *, struct file *) { return 0; }
const file_operations kDevMemFops = {.open = devmem_open};

}  // namespace

const file_operations *devmem_fops() { return &kDevMemFops; }

int devmem_map(int64_t phys, size_t len, void **addr) {
    if (phys < 0 || phys > 0xffffffffLL || !len) return -EINVAL;
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = window_at(static_cast<uint64_t>(phys));
    if (it == windows().end()) return -ENXIO;
    uint32_t off = static_cast<uint32_t>(phys) - it->first;
    if (static_cast<uint64_t>(off) + len > it->second.size) return -ENXIO;
    uint8_t *plain = it->second.model->plain();
    if (!plain) return -ENXIO;
    *addr = plain + off;
    return 0;
}

}  // namespace kf

using namespace kf;

extern "C" int kf_register_window(uint32_t phys, uint32_t size, kf::RegWindow *win) {
    if (!size || !win || static_cast<uint64_t>(phys) + size > (uint64_t(1) << 32)) return -EINVAL;
    std::lock_guard<std::mutex> lk(g_lock);
    auto &w = windows();
    auto next = w.lower_bound(phys);
    if (next != w.end() && next->first < phys + static_cast<uint64_t>(size)) return -EBUSY;
    if (next != w.begin()) {
        auto prev = std::prev(next);
        if (static_cast<uint64_t>(prev->first) + prev->second.size > phys) return -EBUSY;
    }
    w[phys] = Window{size, win};
    changed();
    return 0;
}

extern "C" void kf_unregister_window(uint32_t phys) {
    std::lock_guard<std::mutex> lk(g_lock);
    windows().erase(phys);
    changed();
}

extern "C" void __iomem *__ioremap(unsigned long phys_addr, size_t size, unsigned long) {
    if (!size || static_cast<uint64_t>(phys_addr) + size > (uint64_t(1) << 32)) return nullptr;
    size_t lead = phys_addr % kPage;
    size_t span = (lead + size + kPage - 1) / kPage * kPage;
    void *p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    uintptr_t cookie = reinterpret_cast<uintptr_t>(p) + lead;
    std::lock_guard<std::mutex> lk(g_lock);
    maps()[cookie] = Mapping{cookie, size, static_cast<uint32_t>(phys_addr)};
    changed();
    return reinterpret_cast<void *>(cookie);
}

// The fixed mapping: one cookie page per physical page, made at its first
// use and kept.
extern "C" unsigned long kf_io_address(unsigned long phys) {
    static std::mutex fixed_lock;
    static auto *fixed = new std::map<unsigned long, void *>;
    unsigned long page = phys & ~(kPage - 1);
    std::lock_guard<std::mutex> lk(fixed_lock);
    void *&cookie = (*fixed)[page];
    if (!cookie) cookie = __ioremap(page, kPage, 0);
    return cookie ? reinterpret_cast<unsigned long>(cookie) + (phys - page) : 0;
}

extern "C" void iounmap(volatile void __iomem *addr) {
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = maps().find(a);
    if (it == maps().end()) {
        printk(KERN_ERR "iounmap: bad address %p\n", const_cast<void *>(addr));
        return;
    }
    size_t lead = a % kPage;
    munmap(reinterpret_cast<void *>(a - lead), (lead + it->second.size + kPage - 1) / kPage * kPage);
    maps().erase(it);
    changed();
}

extern "C" u8 readb(const volatile void __iomem *addr) { return static_cast<u8>(io_read(addr, 1)); }
extern "C" u16 readw(const volatile void __iomem *addr) { return static_cast<u16>(io_read(addr, 2)); }
extern "C" u32 readl(const volatile void __iomem *addr) { return io_read(addr, 4); }
extern "C" void writeb(u8 value, volatile void __iomem *addr) { io_write(addr, 1, value); }
extern "C" void writew(u16 value, volatile void __iomem *addr) { io_write(addr, 2, value); }
extern "C" void writel(u32 value, volatile void __iomem *addr) { io_write(addr, 4, value); }

extern "C" u8 soc_pci_readb(const volatile void __iomem *addr) { return readb(addr); }
extern "C" void soc_pci_writeb(u8 value, volatile void __iomem *addr) { writeb(value, addr); }
extern "C" u32 soc_pci_readl(const volatile void __iomem *addr) { return readl(addr); }
extern "C" void soc_pci_writel(u32 value, volatile void __iomem *addr) { writel(value, addr); }

extern "C" void memcpy_fromio(void *to, const volatile void __iomem *from, size_t n) {
    auto *d = static_cast<u8 *>(to);
    auto *s = static_cast<const volatile u8 *>(from);
    for (size_t i = 0; i < n; ++i) d[i] = readb(s + i);
}

extern "C" void memcpy_toio(volatile void __iomem *to, const void *from, size_t n) {
    auto *d = static_cast<volatile u8 *>(to);
    auto *s = static_cast<const u8 *>(from);
    for (size_t i = 0; i < n; ++i) writeb(s[i], d + i);
}

extern "C" void memset_io(volatile void __iomem *to, int c, size_t n) {
    auto *d = static_cast<volatile u8 *>(to);
    for (size_t i = 0; i < n; ++i) writeb(static_cast<u8>(c), d + i);
}
