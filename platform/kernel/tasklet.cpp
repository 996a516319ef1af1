// Tasklets: the scheduled ones wait on one list and run in softirq context
// on the thread that next lets the processor go (cpu_release to depth 0,
// interrupts enabled by then), or at once on a thread that schedules one
// without holding the processor.  Each runs once per scheduling, in order.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <linux/interrupt.h>
#include <linux/kernel.h>

#include "platform/kernel/kf_internal.h"

namespace kf {
namespace {

constexpr unsigned long kSched = 1ul << TASKLET_STATE_SCHED;
constexpr unsigned long kRun = 1ul << TASKLET_STATE_RUN;

struct Tasklets {
    std::mutex m;                       // guards list and every tasklet's state
    std::condition_variable cv;
    std::deque<tasklet_struct *> list;
};

Tasklets &tasklets() {
    static auto *t = new Tasklets;
    return *t;
}

std::atomic<int> g_scheduled{0};        // tasklets on the list
thread_local bool tl_running = false;

}  // namespace

void tasklets_run_pending() {
    if (g_scheduled.load(std::memory_order_acquire) == 0 || tl_running) return;
    Tasklets &ts = tasklets();
    tl_running = true;
    for (;;) {
        tasklet_struct *t;
        void (*fn)(unsigned long);
        unsigned long data;
        int module;
        {
            std::lock_guard<std::mutex> lk(ts.m);
            if (ts.list.empty()) break;
            t = ts.list.front();
            ts.list.pop_front();
            g_scheduled.fetch_sub(1, std::memory_order_relaxed);
            t->state = (t->state & ~kSched) | kRun;
            fn = t->func;
            data = t->data;
            module = t->kf_module;
        }
        {
            SoftirqScope sirq;
            ModuleScope ms(module);
            fn(data);
        }
        {
            std::lock_guard<std::mutex> lk(ts.m);
            t->state &= ~kRun;
        }
        ts.cv.notify_all();
    }
    tl_running = false;
}

int tasklet_drop_module(int module) {
    Tasklets &ts = tasklets();
    std::lock_guard<std::mutex> lk(ts.m);
    int n = 0;
    for (auto it = ts.list.begin(); it != ts.list.end();) {
        if ((*it)->kf_module == module) {
            (*it)->state &= ~kSched;
            it = ts.list.erase(it);
            g_scheduled.fetch_sub(1, std::memory_order_relaxed);
            ++n;
        } else {
            ++it;
        }
    }
    if (n) printk_line("unload: %d tasklet(s) left scheduled", n);
    return n;
}

}  // namespace kf

using namespace kf;

extern "C" void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data) {
    std::lock_guard<std::mutex> lk(tasklets().m);
    t->next = nullptr;
    t->state = 0;
    t->func = func;
    t->data = data;
    t->kf_module = -1;
}

extern "C" void tasklet_schedule(struct tasklet_struct *t) {
    {
        Tasklets &ts = tasklets();
        std::lock_guard<std::mutex> lk(ts.m);
        if (t->state & kSched) return;
        t->state |= kSched;
        t->kf_module = current_module();
        ts.list.push_back(t);
        g_scheduled.fetch_add(1, std::memory_order_release);
    }
    if (!cpu_held()) tasklets_run_pending();
}

extern "C" void tasklet_kill(struct tasklet_struct *t) {
    kf_might_sleep(__FILE__, __LINE__);
    tasklets_run_pending();
    Tasklets &ts = tasklets();
    std::unique_lock<std::mutex> lk(ts.m);
    if (t->state & kSched) {
        // still waiting: this thread is itself running tasklets
        for (auto it = ts.list.begin(); it != ts.list.end(); ++it) {
            if (*it == t) {
                ts.list.erase(it);
                g_scheduled.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
        t->state &= ~kSched;
    }
    ts.cv.wait(lk, [t] { return !(t->state & kRun); });
}
