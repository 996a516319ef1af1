// Module registry: load runs init, unload refuses while a file of the
// module is open, then runs exit and counts what the module left behind
// (allocations, devices, proc entries, interrupt handlers, timers,
// tasklets, threads).  Resources are attributed to the module whose code was
// running when they were taken (the "current module" of the thread).
#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace kf {
namespace {

// An id is an index into modules(). Entries are never erased, so an id stays valid, and a module
// loaded again under its old name gets its old id back.
struct Module {
    std::string name;
    kf_exit_fn exit_fn = nullptr;
    bool loaded = false;
    int opens = 0;
};

std::mutex g_lock;  // guards g_modules
std::vector<Module> &modules() {
    static auto *m = new std::vector<Module>;
    return *m;
}
// -1 means no module's code is running; module_open ignores such an id.
thread_local int tl_module = -1;
std::atomic<int> g_leaks{0};
std::atomic<int> g_hw_violations{0};

// Linear search that returns the id or -1; the caller holds g_lock.
int find(const char *name) {
    auto &ms = modules();
    for (size_t i = 0; i < ms.size(); ++i)
        if (ms[i].name == name) return static_cast<int>(i);
    return -1;
}

// What a module left behind once its exit function ran (or its init failed).
int leftovers(int id, const char *name) {
    int n = 0;
    // Disowned blocks are relabelled kOrphan, so a later load and unload under the same id does
    // not count them twice.
    size_t live = kmalloc_disown(id);
    if (live) printk_line("unload %s: %zu kmalloc allocation(s) not freed", name, live);
    n += static_cast<int>(live);
    n += chrdev_drop_module(id);
    n += proc_drop_module(id);
    n += irq_drop_module(id);
    n += timer_drop_module(id);
    n += tasklet_drop_module(id);
    n += netdev_drop_module(id);
    n += notifier_drop_module(id);
    n += nf_drop_module(id);
    int threads = threads_disown(id);
    if (threads) printk_line("unload %s: %d kernel thread(s) still running", name, threads);
    n += threads;
    if (n) g_leaks += n;
    return n;
}

}  // namespace

int current_module() { return tl_module; }

// Scopes nest: each restores the id it found, so a callback of module 2 run from module 1's code
// leaves 1 current afterwards.
ModuleScope::ModuleScope(int module) : saved(tl_module) { tl_module = module; }
ModuleScope::~ModuleScope() { tl_module = saved; }

void module_open(int module, int delta) {
    if (module < 0) return;
    std::lock_guard<std::mutex> lk(g_lock);
    if (static_cast<size_t>(module) < modules().size()) modules()[module].opens += delta;
}

void note_leak() { ++g_leaks; }

}  // namespace kf

using namespace kf;

extern "C" int kf_module_load(const char *name, kf_init_fn init, kf_exit_fn exit_fn) {
    if (!name || !init) return -EINVAL;
    int id;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        id = find(name);
        if (id >= 0 && modules()[id].loaded) return -EEXIST;
        if (id < 0) {
            modules().push_back(Module{name});
            id = static_cast<int>(modules().size()) - 1;
        }
        modules()[id].exit_fn = exit_fn;
        modules()[id].opens = 0;
    }
    int rc;
    {
        // init runs without g_lock, because calls made from it may need that lock (module_open
        // takes it), and under its own id, so what it takes is charged to this module.
        ModuleScope ms(id);
        rc = init();
    }
    if (rc != 0) {
        // A failed init gets no exit call: what it took is dropped and counted as leaked, and the
        // entry stays with loaded false, so a later load can try again.
        leftovers(id, name);
        return rc;
    }
    std::lock_guard<std::mutex> lk(g_lock);
    modules()[id].loaded = true;
    return 0;
}

extern "C" int kf_module_unload(const char *name) {
    int id;
    kf_exit_fn exit_fn;
    std::string mname;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        id = find(name ? name : "");
        if (id < 0 || !modules()[id].loaded) return -ENOENT;
        if (modules()[id].opens > 0) return -EBUSY;
        // Cleared in the same critical section as the checks, so of two concurrent unloads only
        // one runs exit_fn and the other gets -ENOENT. Function and name are copied out because a
        // load may reallocate the vector once the lock is released.
        modules()[id].loaded = false;
        exit_fn = modules()[id].exit_fn;
        mname = modules()[id].name;
    }
    if (exit_fn) {
        ModuleScope ms(id);
        exit_fn();
    }
    // Zero or a positive count of leftovers; the errors above are negative.
    return leftovers(id, mname.c_str());
}

extern "C" int kf_module_loaded(const char *name) {
    std::lock_guard<std::mutex> lk(g_lock);
    int id = find(name ? name : "");
    return id >= 0 && modules()[id].loaded;
}

extern "C" int kf_leaks(void) { return g_leaks.load(); }

extern "C" void kf_hw_violation(const char *model, const char *what) {
    ++g_hw_violations;
    printk_line("%s: %s", model ? model : "device", what ? what : "protocol violation");
}

extern "C" int kf_hw_violations(void) { return g_hw_violations.load(); }

extern "C" void kf_checks_reset(void) {
    g_leaks = 0;
    g_hw_violations = 0;
    kf_dma_forget();
    checks_reset_context();
    checks_reset_memory();
}
