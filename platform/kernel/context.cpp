// The one processor of the facade: interrupt mask, spin locks, softirq
// and bh sections, interrupt lines, and the context checks.
//
// The processor is a recursive lock with an owner thread.  Whoever holds
// it excludes every other masked section, spin lock holder, softirq and
// interrupt handler.  An interrupt raised while the owner has interrupts
// masked becomes pending (one bit per line: it runs once) and runs at the
// owner's unmask point; raised while another thread keeps the processor
// unmasked, it runs when that thread lets the processor go.  A raise
// never blocks, so a model may raise from any thread.  Letting the
// processor go runs the tasklets scheduled meanwhile.

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/spinlock.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace kf {
namespace {

struct Handler {
    kf_irq_handler_t fn;
    unsigned long flags;
    const char *name;
    void *dev_id;
    int module;
};

struct Line {
    std::vector<Handler> handlers;
    int disable_depth = 0;
    bool pending = false;     // raised while the line was disabled
};

// owner and irq_off change under m, and only by the thread that owns or
// takes the processor; depth only by the owner.  So a thread may read its
// own hold, and deepen or shallow a nested one, without the lock.
struct Cpu {
    std::mutex m;             // guards everything below
    std::condition_variable cv;
    std::atomic<int> owner{0};        // thread id, 0 when free
    int depth = 0;
    std::atomic<bool> irq_off{false}; // the owner masked interrupts
    int waiting = 0;          // threads waiting for the processor
    uint64_t pending = 0;     // lines raised while they could not run
    std::array<Line, NR_IRQS> lines;
};

Cpu &cpu() {
    static Cpu *c = new Cpu;  // never destroyed: threads may still wait on it at exit
    return *c;
}

std::atomic<int> g_next_tid{1};
thread_local int tl_tid = 0;
thread_local int tl_hardirq = 0;
thread_local int tl_softirq = 0;
thread_local int tl_bh = 0;
thread_local int tl_spin = 0;

std::atomic<int> g_sleep_violations{0};
std::atomic<int> g_lock_violations{0};

void run_handlers(int irq);

// Called with c.m held by the owner; runs what became pending, with
// interrupts masked, until nothing is left.
void drain_pending(std::unique_lock<std::mutex> &lk) {
    Cpu &c = cpu();
    while (c.pending) {
        int irq = __builtin_ctzll(c.pending);
        c.pending &= ~(1ULL << irq);
        if (c.lines[irq].disable_depth > 0) {
            c.lines[irq].pending = true;
            continue;
        }
        bool was_off = c.irq_off;
        c.irq_off = true;
        lk.unlock();
        run_handlers(irq);
        lk.lock();
        c.irq_off = was_off;
    }
}

void run_handlers(int irq) {
    std::vector<Handler> hs;
    {
        std::lock_guard<std::mutex> lk(cpu().m);
        hs = cpu().lines[irq].handlers;
    }
    ++tl_hardirq;
    for (const Handler &h : hs) {
        ModuleScope ms(h.module);
        h.fn(irq, h.dev_id, nullptr);
    }
    --tl_hardirq;
}

}  // namespace

int thread_id() {
    if (!tl_tid) tl_tid = g_next_tid.fetch_add(1);
    return tl_tid;
}

void cpu_acquire() {
    Cpu &c = cpu();
    int me = thread_id();
    if (c.owner.load(std::memory_order_relaxed) == me) {
        ++c.depth;
        return;
    }
    std::unique_lock<std::mutex> lk(c.m);
    ++c.waiting;
    c.cv.wait(lk, [&] { return c.owner == 0; });
    --c.waiting;
    c.owner = me;
    c.depth = 1;
}

void cpu_release() {
    Cpu &c = cpu();
    if (c.owner.load(std::memory_order_relaxed) == thread_id() && c.depth > 1) {
        --c.depth;   // a nested hold: nothing runs at its end
        return;
    }
    std::unique_lock<std::mutex> lk(c.m);
    if (c.owner != thread_id() || c.depth <= 0) {
        lk.unlock();
        note_lock_violation("release of the processor by a thread not holding it");
        return;
    }
    if (c.depth == 1) {
        c.irq_off = false;  // a mask left on by the last hold ends with it
        drain_pending(lk);
    }
    if (--c.depth == 0) {
        c.owner = 0;
        c.irq_off = false;
        if (c.waiting) c.cv.notify_all();
        lk.unlock();
        tasklets_run_pending();
    }
}

bool cpu_held() { return cpu().owner.load(std::memory_order_relaxed) == thread_id(); }

CpuHold cpu_release_all() {
    Cpu &c = cpu();
    std::unique_lock<std::mutex> lk(c.m);
    if (c.owner != thread_id()) return {0, false};
    CpuHold h{c.depth, c.irq_off};
    c.irq_off = false;
    drain_pending(lk);
    c.owner = 0;
    c.depth = 0;
    c.cv.notify_all();
    return h;
}

void cpu_reacquire(const CpuHold &h) {
    if (h.depth == 0) return;
    cpu_acquire();
    Cpu &c = cpu();
    std::lock_guard<std::mutex> lk(c.m);
    c.depth = h.depth;
    c.irq_off = h.irq_off;
}

bool in_atomic_context() {
    return irqs_disabled() || tl_hardirq || tl_softirq || tl_bh || tl_spin;
}

SoftirqScope::SoftirqScope() {
    cpu_acquire();
    ++tl_softirq;
}
SoftirqScope::~SoftirqScope() {
    --tl_softirq;
    cpu_release();
}

void note_lock_violation(const char *what) {
    ++g_lock_violations;
    printk_line("BUG: %s", what);
}

int irq_drop_module(int module) {
    int n = 0;
    std::lock_guard<std::mutex> lk(cpu().m);
    for (size_t irq = 0; irq < cpu().lines.size(); ++irq) {
        auto &hs = cpu().lines[irq].handlers;
        for (auto it = hs.begin(); it != hs.end();) {
            if (it->module == module) {
                printk_line("unload: interrupt %zu handler \"%s\" left installed", irq, it->name ? it->name : "");
                it = hs.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
    }
    return n;
}

}  // namespace kf

using namespace kf;

// ---- interrupt mask ----

extern "C" int irqs_disabled(void) {
    Cpu &c = cpu();
    return c.owner.load(std::memory_order_relaxed) == thread_id() && c.irq_off.load(std::memory_order_relaxed);
}

extern "C" void local_irq_disable(void) {
    if (irqs_disabled()) return;
    cpu_acquire();
    std::lock_guard<std::mutex> lk(cpu().m);
    cpu().irq_off = true;
}

extern "C" void local_irq_enable(void) {
    Cpu &c = cpu();
    {
        std::unique_lock<std::mutex> lk(c.m);
        if (c.owner != thread_id() || !c.irq_off) return;
        if (tl_hardirq) {
            // handlers run masked; unmasking inside one is the handler's business
            return;
        }
        c.irq_off = false;
        drain_pending(lk);
    }
    cpu_release();
}

extern "C" unsigned long kf_local_irq_save(void) {
    unsigned long was = static_cast<unsigned long>(irqs_disabled());
    local_irq_disable();
    return was;
}

extern "C" void kf_local_irq_restore(unsigned long flags) {
    if (flags)
        local_irq_disable();
    else
        local_irq_enable();
}

// ---- bottom halves ----

extern "C" void local_bh_disable(void) {
    cpu_acquire();
    ++tl_bh;
}

extern "C" void local_bh_enable(void) {
    if (tl_bh <= 0) {
        note_lock_violation("local_bh_enable without local_bh_disable");
        return;
    }
    --tl_bh;
    cpu_release();
}

extern "C" int in_interrupt(void) { return tl_hardirq || tl_softirq || tl_bh; }
extern "C" int in_irq(void) { return tl_hardirq != 0; }
extern "C" int in_softirq(void) { return tl_softirq || tl_bh; }

// ---- spin locks ----

extern "C" void spin_lock_init(spinlock_t *lock) { *lock = SPIN_LOCK_UNLOCKED; }

extern "C" void spin_lock(spinlock_t *lock) {
    cpu_acquire();
    int me = thread_id();
    int owner = __atomic_load_n(&lock->kf_owner, __ATOMIC_ACQUIRE);
    if (owner == me) {
        // the outer level keeps the lock and the processor
        note_lock_violation("spin lock recursion (a deadlock on the board)");
        cpu_release();
        return;
    }
    // Another owner only after it slept holding the lock (itself a
    // violation): let the processor go until it is free.
    while (owner != 0 || !__atomic_compare_exchange_n(&lock->kf_owner, &owner, me, false,
                                                       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        CpuHold h = cpu_release_all();
        std::this_thread::yield();
        cpu_reacquire(h);
        owner = __atomic_load_n(&lock->kf_owner, __ATOMIC_ACQUIRE);
    }
    ++tl_spin;
}

extern "C" int spin_trylock(spinlock_t *lock) {
    cpu_acquire();
    int expected = 0;
    if (__atomic_compare_exchange_n(&lock->kf_owner, &expected, thread_id(), false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        ++tl_spin;
        return 1;
    }
    cpu_release();
    return 0;
}

extern "C" int spin_is_locked(spinlock_t *lock) {
    return __atomic_load_n(&lock->kf_owner, __ATOMIC_ACQUIRE) != 0;
}

extern "C" void spin_unlock(spinlock_t *lock) {
    int me = thread_id();
    int owner = __atomic_load_n(&lock->kf_owner, __ATOMIC_RELAXED);
    if (owner != me || tl_spin <= 0) {
        note_lock_violation("spin_unlock of a lock this thread does not hold");
        return;
    }
    --tl_spin;
    __atomic_store_n(&lock->kf_owner, 0, __ATOMIC_RELEASE);
    cpu_release();
}

extern "C" unsigned long kf_spin_lock_irqsave(spinlock_t *lock) {
    unsigned long flags = kf_local_irq_save();
    spin_lock(lock);
    return flags;
}

extern "C" void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) {
    spin_unlock(lock);
    kf_local_irq_restore(flags);
}

extern "C" void spin_lock_irq(spinlock_t *lock) {
    local_irq_disable();
    spin_lock(lock);
}

extern "C" void spin_unlock_irq(spinlock_t *lock) {
    spin_unlock(lock);
    local_irq_enable();
}

extern "C" void spin_lock_bh(spinlock_t *lock) {
    local_bh_disable();
    spin_lock(lock);
}

extern "C" void spin_unlock_bh(spinlock_t *lock) {
    spin_unlock(lock);
    local_bh_enable();
}

// ---- context checks ----

extern "C" void kf_might_sleep(const char *file, int line) {
    if (!in_atomic_context()) return;
    ++g_sleep_violations;
    printk_line("BUG: sleeping function called from invalid context at %s:%d (irqs_disabled=%d in_interrupt=%d)",
                file, line, irqs_disabled(), in_interrupt());
}

extern "C" int kf_might_sleep_violations(void) { return g_sleep_violations.load(); }
extern "C" int kf_lock_violations(void) { return g_lock_violations.load(); }

// ---- interrupt lines ----

extern "C" int request_irq(unsigned int irq, irqreturn_t (*handler)(int, void *, struct pt_regs *),
                           unsigned long irqflags, const char *devname, void *dev_id) {
    kf_might_sleep(__FILE__, __LINE__);
    if (irq >= NR_IRQS || !handler) return -EINVAL;
    if ((irqflags & SA_SHIRQ) && !dev_id) return -EINVAL;
    std::lock_guard<std::mutex> lk(cpu().m);
    Line &l = cpu().lines[irq];
    if (!l.handlers.empty()) {
        // every handler of a shared line must agree to share it
        if (!(irqflags & SA_SHIRQ) || !(l.handlers.front().flags & SA_SHIRQ)) return -EBUSY;
    }
    l.handlers.push_back(Handler{handler, irqflags, devname, dev_id, current_module()});
    return 0;
}

extern "C" void free_irq(unsigned int irq, void *dev_id) {
    kf_might_sleep(__FILE__, __LINE__);
    if (irq >= NR_IRQS) return;
    {
        std::lock_guard<std::mutex> lk(cpu().m);
        auto &hs = cpu().lines[irq].handlers;
        for (auto it = hs.begin(); it != hs.end(); ++it) {
            if (it->dev_id == dev_id) {
                hs.erase(it);
                goto done;
            }
        }
    }
    printk_line("Trying to free free IRQ%u", irq);
    return;
done:
    // a handler running on another thread finishes before free_irq returns
    if (!in_atomic_context()) {
        cpu_acquire();
        cpu_release();
    }
}

extern "C" void disable_irq_nosync(unsigned int irq) {
    if (irq >= NR_IRQS) return;
    std::lock_guard<std::mutex> lk(cpu().m);
    ++cpu().lines[irq].disable_depth;
}

extern "C" void disable_irq(unsigned int irq) {
    disable_irq_nosync(irq);
    // wait for a run of the handler on another thread (handlers hold the processor)
    if (irq < NR_IRQS && !in_atomic_context()) {
        cpu_acquire();
        cpu_release();
    }
}

extern "C" void enable_irq(unsigned int irq) {
    if (irq >= NR_IRQS) return;
    bool raise = false, unbalanced = false;
    {
        std::lock_guard<std::mutex> lk(cpu().m);
        Line &l = cpu().lines[irq];
        if (l.disable_depth == 0) {
            unbalanced = true;
        } else if (--l.disable_depth == 0 && l.pending) {
            l.pending = false;
            raise = true;
        }
    }
    if (unbalanced) note_lock_violation("unbalanced enable_irq");
    if (raise) kf_raise_irq(static_cast<int>(irq));
}

extern "C" void kf_raise_irq(int irq) {
    if (irq < 0 || irq >= NR_IRQS) return;
    Cpu &c = cpu();
    int me = thread_id();
    {
        std::unique_lock<std::mutex> lk(c.m);
        Line &l = c.lines[irq];
        if (l.disable_depth > 0) {
            l.pending = true;
            return;
        }
        if (l.handlers.empty()) return;
        if (c.owner != 0 && (c.owner != me || c.irq_off)) {
            c.pending |= 1ULL << irq;   // runs at the unmask or release point
            return;
        }
        // free processor, or ours without a mask: the interrupt runs now
        if (c.owner == me) {
            ++c.depth;
        } else {
            c.owner = me;
            c.depth = 1;
        }
        c.irq_off = true;
    }
    run_handlers(irq);
    {
        std::unique_lock<std::mutex> lk(c.m);
        c.irq_off = false;
    }
    cpu_release();
}

extern "C" int kf_irq_handlers(int irq) {
    if (irq < 0 || irq >= NR_IRQS) return 0;
    std::lock_guard<std::mutex> lk(cpu().m);
    return static_cast<int>(cpu().lines[irq].handlers.size());
}

void kf::checks_reset_context() {
    g_sleep_violations = 0;
    g_lock_violations = 0;
}
