// Sleeping, kernel threads, semaphores, wait queues, jiffies and timers.
//
// Every sleep waits on one scheduler lock and condition variable for an
// event of the facade (semaphore count, wait-queue wake-up, task state,
// jiffies, signal); the wake condition of each sleeper is kept, so a test
// can tell when all kernel threads sleep on events that have not happened
// (kf_run_threads_until_blocked).  A thread sleeping while it keeps the
// processor (a might_sleep violation) lets it go meanwhile.
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <time.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/timer.h>
#include <linux/wait.h>
#include <asm/semaphore.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

extern "C" {
// Runs the kernel's sleeping, threads and timers on host threads, with a jiffy count that the host
// moves. Blocking calls come down to block(), which waits until a condition holds; calls that can
// make one true change state under the scheduler lock and notify all. kf_jiffies_advance, called
// by the host or by the tick thread, adds one jiffy at a time, wakes the sleepers, runs the due
// timers and then the network backlog. Timers live in a Wheel with a lock of its own, and their
// callbacks run without it.
volatile u32 kf_jiffies_value = static_cast<u32>(INITIAL_JIFFIES);
}

namespace kf {
namespace {

// A thread's record: kernel_thread makes one for its new thread, and self() makes one for another
// thread at its first use. sig_pending is a single flag and does not tell which signal came.
struct Task {
    task_struct ts{};         // first: a task_struct pointer is a Task pointer
    bool kthread = false;
    bool exited = false;
    int module = -1;
    bool sig_pending = false;
    bool blocked_all = false; // daemonize blocks every signal...
    uint64_t allowed = 0;     // ...but those allow_signal lets through
    bool sleeping = false;
    std::function<bool()> ready;  // wake condition while sleeping
};

struct Sched {
    std::mutex m;             // guards every Task, semaphore counts, wait-queue generations, jiffies writes
    std::condition_variable cv;
    // Appending to a deque leaves the existing elements in place, which tl_task and the pointers
    // from kf_current rely on.
    std::deque<Task> tasks;   // never shrinks: modules keep task pointers
    int next_pid = 100;
};

Sched &sched() {
    static Sched *s = new Sched;
    return *s;
}

thread_local Task *tl_task = nullptr;

u32 now() { return __atomic_load_n(&kf_jiffies_value, __ATOMIC_RELAXED); }

// The unused argument reminds the caller to hold the scheduler lock, which is needed because tasks
// may grow here.
Task &self(std::unique_lock<std::mutex> &) {
    if (!tl_task) {
        Sched &s = sched();
        s.tasks.emplace_back();
        tl_task = &s.tasks.back();
        tl_task->ts.pid = gettid();
        tl_task->ts.tgid = getpid();
        pthread_getname_np(pthread_self(), tl_task->ts.comm, sizeof tl_task->ts.comm);
    }
    return *tl_task;
}

// Sleeps until pred() (evaluated under the scheduler lock) or, when
// interruptible, a signal.  Returns -1 for a signal, 0 otherwise; then
// runs `after` under the lock.
int block(bool interruptible, const std::function<bool()> &pred,
          const std::function<void()> &after = nullptr) {
    // The processor is let go before the scheduler lock is taken and won back after it is
    // released, so a thread waiting for the processor does not keep others from waking sleepers.
    CpuHold hold = cpu_release_all();
    Sched &s = sched();
    int rc = 0;
    {
        std::unique_lock<std::mutex> lk(s.m);
        Task &t = self(lk);
        // Refers to pred and t on this stack frame, so it is cleared before the return. Other
        // threads call it, under the lock, to see whether this sleeper is about to run.
        t.ready = [&] { return pred() || (interruptible && t.sig_pending); };
        t.sleeping = true;
        s.cv.notify_all();
        s.cv.wait(lk, t.ready);
        t.sleeping = false;
        t.ready = nullptr;
        // The event wins over a signal: with both present the result is 0. after runs in the same
        // hold of the lock as this test, so no other thread can undo pred in between.
        if (!pred()) rc = -1;
        else if (after) after();
    }
    cpu_reacquire(hold);
    return rc;
}

Task *find_pid(pid_t pid) {
    for (Task &t : sched().tasks)
        if (t.kthread && !t.exited && t.ts.pid == pid) return &t;
    return nullptr;
}

// ---- timers ----
struct Wheel {
    std::mutex m;             // guards pending, running and the kf_ fields of every timer
    std::condition_variable cv;
    std::vector<timer_list *> pending;
    timer_list *running = nullptr;
    int running_tid = 0;
    // Grows with each arming. It orders timers of equal expiry and tells those armed during a run
    // from the older ones.
    unsigned long seq = 0;
};

Wheel &wheel() {
    static Wheel *w = new Wheel;
    return *w;
}

std::mutex g_advance;  // one advancing thread at a time

void check_timer(timer_list *t) {
    if (t->kf_magic != KF_TIMER_MAGIC) {
        note_lock_violation("timer used without init_timer");
        // An unprepared timer's kf_pending may hold garbage; clearing it makes arm put the timer
        // into pending.
        t->kf_magic = KF_TIMER_MAGIC;
        t->kf_pending = 0;
    }
}

void unlink(Wheel &w, timer_list *t) {
    w.pending.erase(std::remove(w.pending.begin(), w.pending.end(), t), w.pending.end());
    t->kf_pending = 0;
}

void arm(Wheel &w, timer_list *t, unsigned long expires) {
    // A timer already pending keeps its one slot and only gets new values. Its owner becomes the
    // module that armed it last.
    if (!t->kf_pending) w.pending.push_back(t);
    t->expires = expires;
    t->kf_pending = 1;
    t->kf_seq = ++w.seq;
    t->kf_module = current_module();
}

// Picks the earliest due timer armed before `limit`.  Called with the
// wheel's lock held.
timer_list *earliest_due(Wheel &w, u32 j, unsigned long limit) {
    timer_list *t = nullptr;
    for (timer_list *c : w.pending) {
        if (c->kf_seq > limit || !time_after_eq(j, c->expires)) continue;
        // The signed difference keeps the order across the wrap of the 32-bit count: 0xfffffffe
        // minus 2 is -4, so 0xfffffffe comes before 2. With equal expiry the one armed first runs
        // first.
        if (!t || (s32)((u32)c->expires - (u32)t->expires) < 0 ||
            ((u32)c->expires == (u32)t->expires && c->kf_seq < t->kf_seq))
            t = c;
    }
    return t;
}

// Runs the timers due at the current jiffy, earliest expiry first; a
// timer re-armed for this jiffy by a callback waits for the next tick.
// A timer is marked running only while its softirq holds the processor,
// so del_timer_sync from a masked section never waits for it.
void run_due_timers() {
    Wheel &w = wheel();
    u32 j = now();
    unsigned long limit;
    {
        std::lock_guard<std::mutex> lk(w.m);
        if (!earliest_due(w, j, w.seq)) return;
        limit = w.seq;
    }
    for (;;) {
        SoftirqScope sirq;
        void (*fn)(unsigned long) = nullptr;
        unsigned long data = 0;
        int module = -1;
        {
            std::lock_guard<std::mutex> lk(w.m);
            timer_list *t = earliest_due(w, j, limit);
            if (!t) return;
            // Off the list before the callback, so the callback may arm it again. Function, data
            // and module are copied because the callback may also free the timer; afterwards
            // w.running is only compared as a pointer.
            unlink(w, t);
            fn = t->function;
            data = t->data;
            module = t->kf_module;
            w.running = t;
            w.running_tid = thread_id();
        }
        if (fn) {
            ModuleScope ms(module);
            fn(data);
        }
        std::lock_guard<std::mutex> lk(w.m);
        w.running = nullptr;
        w.running_tid = 0;
        w.cv.notify_all();
    }
}

// ---- the board's tick ----
struct Tick {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool running = false;
    std::thread th;
};
Tick &tick() {
    static Tick *t = new Tick;
    return *t;
}

// Rounded down to whole ticks. If HZ is 100, a clock of 2.035 s gives 200 + 3.
uint64_t mono_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * HZ + static_cast<uint64_t>(ts.tv_nsec) / (1000000000 / HZ);
}

}  // namespace

int timer_drop_module(int module) {
    Wheel &w = wheel();
    std::lock_guard<std::mutex> lk(w.m);
    int n = 0;
    for (auto it = w.pending.begin(); it != w.pending.end();) {
        if ((*it)->kf_module == module) {
            (*it)->kf_pending = 0;
            it = w.pending.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    if (n) printk_line("unload: %d timer(s) left pending", n);
    return n;
}

int threads_disown(int module) {
    std::unique_lock<std::mutex> lk(sched().m);
    // A thread that told its closer it is done is only returning, as a
    // board thread's complete_and_exit: its end is waited for (briefly);
    // a sleeping one never ends and is counted at once.
    auto ending = [&] {
        for (const Task &t : sched().tasks)
            if (t.kthread && !t.exited && t.module == module && !t.sleeping) return true;
        return false;
    };
    // An exit and the start of a sleep both notify cv, so the wait ends once no thread of the
    // module is still running, and after 2 seconds at the latest.
    sched().cv.wait_for(lk, std::chrono::seconds(2), [&] { return !ending(); });
    int n = 0;
    for (Task &t : sched().tasks) {
        if (t.kthread && !t.exited && t.module == module) {
            t.module = kOrphan;
            ++n;
        }
    }
    return n;
}

}  // namespace kf

using namespace kf;

// ---- tasks ----

extern "C" struct task_struct *kf_current(void) {
    std::unique_lock<std::mutex> lk(sched().m);
    return &self(lk).ts;
}

// A sleeper sets its state first, then tests its condition, then calls schedule_timeout. A
// wake_up_process in between puts the state back to TASK_RUNNING, and schedule_timeout then
// returns without sleeping.
extern "C" void kf_set_current_state(long state) {
    std::unique_lock<std::mutex> lk(sched().m);
    self(lk).ts.state = state;
}

extern "C" int wake_up_process(struct task_struct *task) {
    if (!task) return 0;
    std::lock_guard<std::mutex> lk(sched().m);
    if (task->state == TASK_RUNNING) return 0;
    task->state = TASK_RUNNING;
    sched().cv.notify_all();
    return 1;
}

extern "C" signed long schedule_timeout(signed long timeout) {
    kf_might_sleep(__FILE__, __LINE__);
    long state;
    {
        std::unique_lock<std::mutex> lk(sched().m);
        state = self(lk).ts.state;
    }
    if (state == TASK_RUNNING) {
        std::this_thread::yield();
        return timeout;
    }
    bool forever = timeout >= MAX_SCHEDULE_TIMEOUT;
    // The unsigned sum wraps just as jiffies do. A negative timeout counts as 0, so the deadline
    // has come already.
    u32 deadline = now() + static_cast<u32>(forever ? 0 : (timeout < 0 ? 0 : timeout));
    Task *t = tl_task;
    block(state == TASK_INTERRUPTIBLE,
          [&] { return t->ts.state == TASK_RUNNING || (!forever && time_after_eq(now(), deadline)); });
    std::lock_guard<std::mutex> lk(sched().m);
    t->ts.state = TASK_RUNNING;
    if (forever) return timeout;
    // A timeout of 10 woken after 4 jiffies returns 6; one that ran out returns 0.
    s32 left = (s32)(deadline - now());
    return left > 0 ? left : 0;
}

extern "C" void schedule(void) { schedule_timeout(MAX_SCHEDULE_TIMEOUT); }

extern "C" void yield(void) { std::this_thread::yield(); }

namespace {
std::atomic<bool> g_kthread_fail{false};
}  // namespace

extern "C" void kf_kthread_fail_next(void) { g_kthread_fail = true; }

extern "C" int kernel_thread(int (*fn)(void *), void *arg, unsigned long) {
    if (!fn) return -EINVAL;
    // Clears the request as it tests it, so one kf_kthread_fail_next fails one call.
    if (g_kthread_fail.exchange(false)) return -EAGAIN;
    Task *t;
    {
        std::lock_guard<std::mutex> lk(sched().m);
        sched().tasks.emplace_back();
        t = &sched().tasks.back();
        // The record is complete before the thread starts, so the pid can be used and
        // kf_threads_live counts the thread even if it has not run yet.
        t->kthread = true;
        t->module = current_module();
        t->ts.pid = sched().next_pid++;
        t->ts.tgid = t->ts.pid;
        snprintf(t->ts.comm, sizeof t->ts.comm, "kthread%d", t->ts.pid);
    }
    std::thread([t, fn, arg] {
        // Must come before fn, or self() would register the thread a second time as a host thread.
        tl_task = t;
        {
            ModuleScope ms(t->module);
            fn(arg);
        }
        std::lock_guard<std::mutex> lk(sched().m);
        t->exited = true;
        sched().cv.notify_all();
    }).detach();
    return t->ts.pid;
}

extern "C" void daemonize(const char *name, ...) {
    char comm[TASK_COMM_LEN];
    va_list ap;
    va_start(ap, name);
    vsnprintf(comm, sizeof comm, name, ap);
    va_end(ap);
    pthread_setname_np(pthread_self(), comm);
    std::unique_lock<std::mutex> lk(sched().m);
    Task &t = self(lk);
    memcpy(t.ts.comm, comm, sizeof comm);
    t.blocked_all = true;
    // Forgets earlier allow_signal calls, so those have to follow daemonize.
    t.allowed = 0;
}

extern "C" void allow_signal(int sig) {
    if (sig <= 0 || sig >= 64) return;
    std::unique_lock<std::mutex> lk(sched().m);
    self(lk).allowed |= 1ULL << sig;
}

extern "C" int signal_pending(struct task_struct *task) {
    if (!task) return 0;
    std::lock_guard<std::mutex> lk(sched().m);
    return reinterpret_cast<Task *>(task)->sig_pending;
}

extern "C" void flush_signals(struct task_struct *task) {
    if (!task) return;
    std::lock_guard<std::mutex> lk(sched().m);
    reinterpret_cast<Task *>(task)->sig_pending = false;
}

extern "C" int kill_proc(pid_t pid, int sig, int) {
    std::lock_guard<std::mutex> lk(sched().m);
    Task *t = find_pid(pid);
    if (!t) return -ESRCH;
    if (sig <= 0 || sig >= 64) return -EINVAL;
    // A blocked signal is dropped, not kept for later, and the call still returns 0.
    if (!t->blocked_all || (t->allowed & (1ULL << sig))) {
        t->sig_pending = true;
        sched().cv.notify_all();
    }
    return 0;
}

extern "C" int kf_threads_live(void) {
    std::lock_guard<std::mutex> lk(sched().m);
    int n = 0;
    for (Task &t : sched().tasks) n += t.kthread && !t.exited;
    return n;
}

extern "C" int kf_run_threads_until_blocked(int timeout_ms) {
    Sched &s = sched();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lk(s.m);
    // ready() is asked because a sleeper that was notified but has not run yet still shows
    // sleeping; with its event there, it counts as running.
    auto all_blocked = [&] {
        for (Task &t : s.tasks)
            if (t.kthread && !t.exited && (!t.sleeping || t.ready())) return false;
        return true;
    };
    while (!all_blocked()) {
        // sleepers announce themselves; the poll covers threads that run on
        if (s.cv.wait_until(lk, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                            all_blocked))
            break;
        if (std::chrono::steady_clock::now() >= until) return all_blocked() ? 0 : -ETIMEDOUT;
    }
    return 0;
}

// ---- semaphores ----

extern "C" void sema_init(struct semaphore *sem, int val) {
    std::lock_guard<std::mutex> lk(sched().m);
    sem->count = val;
    sem->kf_magic = KF_SEM_MAGIC;
}

extern "C" void down(struct semaphore *sem) {
    kf_might_sleep(__FILE__, __LINE__);
    // Test and decrement happen in one hold of the lock, so a count of 1 with two sleepers lets
    // one through; the other finds 0 and sleeps on.
    block(false, [sem] { return sem->count > 0; }, [sem] { sem->count = sem->count - 1; });
}

extern "C" int down_interruptible(struct semaphore *sem) {
    kf_might_sleep(__FILE__, __LINE__);
    return block(true, [sem] { return sem->count > 0; }, [sem] { sem->count = sem->count - 1; }) ? -EINTR : 0;
}

extern "C" int down_trylock(struct semaphore *sem) {
    std::lock_guard<std::mutex> lk(sched().m);
    if (sem->count <= 0) return 1;
    sem->count = sem->count - 1;
    return 0;
}

extern "C" void up(struct semaphore *sem) {
    std::lock_guard<std::mutex> lk(sched().m);
    sem->count = sem->count + 1;
    sched().cv.notify_all();
}

// ---- wait queues ----

extern "C" void init_waitqueue_head(wait_queue_head_t *q) {
    std::lock_guard<std::mutex> lk(sched().m);
    q->kf_gen = 0;
}

extern "C" void wake_up(wait_queue_head_t *q) {
    std::lock_guard<std::mutex> lk(sched().m);
    q->kf_gen = q->kf_gen + 1;
    sched().cv.notify_all();
}

extern "C" unsigned int kf_wait_prepare(wait_queue_head_t *q) {
    std::lock_guard<std::mutex> lk(sched().m);
    // The caller takes the generation before it tests its condition. If this gives 7 and a wake_up
    // makes it 8 before kf_wait_sleep, the sleep returns at once and the wake-up is not lost.
    return q->kf_gen;
}

extern "C" int kf_wait_sleep(wait_queue_head_t *q, unsigned int gen, int interruptible, long *left) {
    // Without left there is no time limit; with *left at 0 or below the deadline is now, and the
    // call does not sleep.
    u32 deadline = now() + static_cast<u32>(left && *left > 0 ? *left : 0);
    int rc = block(interruptible != 0,
                   [&] { return q->kf_gen != gen || (left && time_after_eq(now(), deadline)); });
    if (left) {
        std::lock_guard<std::mutex> lk(sched().m);
        s32 l = (s32)(deadline - now());
        *left = l > 0 ? l : 0;
    }
    return rc;
}

// ---- delays ----

extern "C" void udelay(unsigned long) {}
// Busy delays return at once and leave jiffies alone.
extern "C" void mdelay(unsigned long) {}
extern "C" void ndelay(unsigned long) {}

extern "C" unsigned long msleep_interruptible(unsigned int msecs) {
    kf_might_sleep(__FILE__, __LINE__);
    // One jiffy more, since the current one is partly over: 5 jiffies from 100 wait until 106.
    u32 deadline = now() + static_cast<u32>(msecs_to_jiffies(msecs) + 1);
    block(true, [&] { return time_after_eq(now(), deadline); });
    s32 left = (s32)(deadline - now());
    return left > 0 ? jiffies_to_msecs(static_cast<unsigned long>(left)) : 0;
}

extern "C" void msleep(unsigned int msecs) {
    kf_might_sleep(__FILE__, __LINE__);
    u32 deadline = now() + static_cast<u32>(msecs_to_jiffies(msecs) + 1);
    block(false, [&] { return time_after_eq(now(), deadline); });
}

// ---- timers ----

extern "C" void init_timer(struct timer_list *timer) {
    std::lock_guard<std::mutex> lk(wheel().m);
    // Taken off the list first; with kf_pending merely cleared, the next arming would list the
    // timer twice.
    if (timer->kf_magic == KF_TIMER_MAGIC && timer->kf_pending) unlink(wheel(), timer);
    timer->kf_magic = KF_TIMER_MAGIC;
    timer->kf_pending = 0;
    timer->kf_seq = 0;
    timer->kf_module = -1;
}

extern "C" void add_timer(struct timer_list *timer) {
    std::lock_guard<std::mutex> lk(wheel().m);
    check_timer(timer);
    if (timer->kf_pending) note_lock_violation("add_timer of a pending timer");
    arm(wheel(), timer, timer->expires);
}

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires) {
    std::lock_guard<std::mutex> lk(wheel().m);
    check_timer(timer);
    int was = timer->kf_pending;
    arm(wheel(), timer, expires);
    return was;
}

extern "C" int del_timer(struct timer_list *timer) {
    std::lock_guard<std::mutex> lk(wheel().m);
    if (timer->kf_magic != KF_TIMER_MAGIC || !timer->kf_pending) return 0;
    unlink(wheel(), timer);
    return 1;
}

extern "C" int del_timer_sync(struct timer_list *timer) {
    int was = del_timer(timer);
    Wheel &w = wheel();
    std::unique_lock<std::mutex> lk(w.m);
    int me = thread_id();
    // A callback that deletes its own timer would wait for itself, so the thread running it
    // passes.
    w.cv.wait(lk, [&] { return w.running != timer || w.running_tid == me; });
    return was;
}

extern "C" int timer_pending(const struct timer_list *timer) {
    std::lock_guard<std::mutex> lk(wheel().m);
    return timer->kf_magic == KF_TIMER_MAGIC && timer->kf_pending;
}

// ---- jiffies ----

extern "C" void kf_jiffies_advance(unsigned long ticks) {
    // Not recursive, so a timer callback must not advance or set jiffies.
    std::lock_guard<std::mutex> adv(g_advance);
    // Timers run at each jiffy and not once at the end: when a timer is due at the next jiffy and
    // its callback re-arms it for one jiffy later, 3 ticks give 3 calls.
    for (unsigned long i = 0; i < ticks; ++i) {
        {
            std::lock_guard<std::mutex> lk(sched().m);
            // Stored under the lock, as a sleeper could otherwise test its deadline just before
            // the change and miss the notify.
            __atomic_store_n(&kf_jiffies_value, now() + 1, __ATOMIC_RELAXED);
            sched().cv.notify_all();
        }
        run_due_timers();
        net_run_backlog_from_tick();
    }
}

extern "C" void kf_jiffies_set(uint32_t value) {
    std::lock_guard<std::mutex> adv(g_advance);
    std::lock_guard<std::mutex> lk(sched().m);
    // Jumps without running timers; those now due run at the next kf_jiffies_advance.
    __atomic_store_n(&kf_jiffies_value, value, __ATOMIC_RELAXED);
    sched().cv.notify_all();
}

extern "C" uint32_t kf_jiffies_now(void) { return now(); }

extern "C" int kf_tick_start(void) {
    Tick &t = tick();
    std::lock_guard<std::mutex> lk(t.m);
    if (t.running) return -EBUSY;
    t.stop = false;
    t.running = true;
    uint64_t first = mono_ticks();
    t.th = std::thread([&t, first] {
        pthread_setname_np(pthread_self(), "kf_tick");
        uint64_t last = first;
        std::unique_lock<std::mutex> lk(t.m);
        while (!t.stop) {
            t.cv.wait_for(lk, std::chrono::milliseconds(1000 / HZ));
            uint64_t cur = mono_ticks();
            // The clock decides, not the number of wake-ups: if last is 200 and a late wake-up
            // finds cur at 203, three ticks are made up.
            if (cur > last) {
                lk.unlock();
                kf_jiffies_advance(static_cast<unsigned long>(cur - last));
                lk.lock();
                last = cur;
            }
        }
    });
    return 0;
}

extern "C" void kf_tick_stop(void) {
    Tick &t = tick();
    std::thread th;
    {
        std::lock_guard<std::mutex> lk(t.m);
        if (!t.running) return;
        t.stop = true;
        t.running = false;
        t.cv.notify_all();
        // Moved out so that the join happens without t.m, which the thread needs in order to see
        // stop and end. A timer callback must not call this on the tick thread, as that thread
        // would join itself.
        th = std::move(t.th);
    }
    th.join();
}
