// The task list, saved user registers and task memory, and capabilities.
// Synthetic tasks are what a test made with kf_task_add; any other pid is
// looked for among the threads of this process (/proc/self/task), which
// keep an all-zero register frame and show no memory.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <linux/capability.h>
#include <linux/sched.h>
#include <asm/ptrace.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

extern "C" {
rwlock_t tasklist_lock = RW_LOCK_UNLOCKED;
}

namespace {

struct Segment {
    uint64_t addr;
    std::vector<uint8_t> bytes;
};

struct TaskRec {
    task_struct ts{};       // first: a task_struct pointer is a TaskRec pointer
    pt_regs regs{};
    std::vector<Segment> segs;
    int refs = 0;
    bool ended = false;
    long reads_left = -1;   // reads until the task ends; -1: it does not
};

std::mutex g_m;             // guards every TaskRec and the maps
std::map<int, TaskRec *> &synthetic() {
    static auto *m = new std::map<int, TaskRec *>;
    return *m;
}
std::map<int, TaskRec *> &threads() {
    static auto *m = new std::map<int, TaskRec *>;
    return *m;
}
std::atomic<unsigned> g_pc_offset{8};
std::atomic<uint64_t> g_denied{0};

// A thread of this process, by its host thread id.
TaskRec *host_thread(int pid) {
    auto it = threads().find(pid);
    if (it != threads().end()) return it->second;
    char path[64], comm[TASK_COMM_LEN + 2] = {};
    snprintf(path, sizeof path, "/proc/self/task/%d/comm", pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    ssize_t n = read(fd, comm, sizeof comm - 1);
    close(fd);
    if (n < 0) return nullptr;
    auto *t = new TaskRec;
    t->ts.pid = pid;
    t->ts.tgid = getpid();
    snprintf(t->ts.comm, sizeof t->ts.comm, "%.*s", int(strcspn(comm, "\n")), comm);
    threads()[pid] = t;
    return t;
}

void drop(std::map<int, TaskRec *> &m) {
    for (auto &e : m) delete e.second;
    m.clear();
}

}  // namespace

extern "C" struct task_struct *find_task_by_pid(pid_t pid) {
    std::lock_guard<std::mutex> lk(g_m);
    auto it = synthetic().find(pid);
    if (it != synthetic().end()) return it->second->ended ? nullptr : &it->second->ts;
    TaskRec *t = pid > 0 ? host_thread(pid) : nullptr;
    return t ? &t->ts : nullptr;
}

extern "C" void get_task_struct(struct task_struct *task) {
    std::lock_guard<std::mutex> lk(g_m);
    ++reinterpret_cast<TaskRec *>(task)->refs;
}

extern "C" void put_task_struct(struct task_struct *task) {
    std::lock_guard<std::mutex> lk(g_m);
    --reinterpret_cast<TaskRec *>(task)->refs;
}

extern "C" struct pt_regs *get_user_regs(struct task_struct *task) { return &reinterpret_cast<TaskRec *>(task)->regs; }

extern "C" int access_process_vm(struct task_struct *task, unsigned long addr, void *buf, int len, int write) {
    kf_might_sleep(__FILE__, __LINE__);
    std::lock_guard<std::mutex> lk(g_m);
    auto *t = reinterpret_cast<TaskRec *>(task);
    if (t->ended || len <= 0) return 0;
    if (t->reads_left == 0) {
        t->ended = true;
        return 0;
    }
    if (t->reads_left > 0) --t->reads_left;
    int done = 0;
    for (; done < len; ++done) {
        uint64_t a = uint64_t(addr) + uint64_t(done);
        uint8_t *byte = nullptr;
        for (Segment &s : t->segs)
            if (a >= s.addr && a < s.addr + s.bytes.size()) byte = &s.bytes[size_t(a - s.addr)];
        if (!byte) break;
        if (write)
            *byte = static_cast<uint8_t *>(buf)[done];
        else
            static_cast<uint8_t *>(buf)[done] = *byte;
    }
    return done;
}

extern "C" unsigned long pc_store_offset(void) { return g_pc_offset.load(); }

extern "C" int capable(int cap) { return cap < 0 || cap > 63 || !(g_denied.load() >> cap & 1); }

extern "C" int kf_task_add(int pid, int tgid, const char *comm, const struct kf_arm_frame *regs,
                           const struct kf_task_segment *segs, size_t nsegs) {
    std::lock_guard<std::mutex> lk(g_m);
    if (synthetic().count(pid)) return -EEXIST;
    auto *t = new TaskRec;
    t->ts.pid = pid;
    t->ts.tgid = tgid;
    snprintf(t->ts.comm, sizeof t->ts.comm, "%s", comm ? comm : "");
    if (regs) {
        for (int i = 0; i < 16; ++i) t->regs.uregs[i] = long(regs->r[i]);
        t->regs.ARM_cpsr = long(regs->cpsr);
    }
    for (size_t i = 0; i < nsegs; ++i) {
        const uint8_t *d = static_cast<const uint8_t *>(segs[i].data);
        t->segs.push_back({segs[i].addr, std::vector<uint8_t>(d, d + segs[i].len)});
    }
    synthetic()[pid] = t;
    return 0;
}

extern "C" void kf_task_end(int pid, unsigned after_reads) {
    std::lock_guard<std::mutex> lk(g_m);
    auto it = synthetic().find(pid);
    if (it == synthetic().end()) return;
    it->second->reads_left = long(after_reads);
    if (after_reads == 0) it->second->ended = true;
}

extern "C" void kf_tasks_reset(void) {
    std::lock_guard<std::mutex> lk(g_m);
    drop(synthetic());
    drop(threads());
}

extern "C" int kf_task_refs(void) {
    std::lock_guard<std::mutex> lk(g_m);
    int n = 0;
    for (auto *m : {&synthetic(), &threads()})
        for (auto &e : *m) n += e.second->refs;
    return n;
}

extern "C" void kf_set_pc_store_offset(unsigned offset) { g_pc_offset = offset; }

extern "C" void kf_capable_set(int cap, int granted) {
    if (cap < 0 || cap > 63) return;
    uint64_t bit = uint64_t(1) << cap;
    if (granted)
        g_denied &= ~bit;
    else
        g_denied |= bit;
}

extern "C" void kf_capable_reset(void) { g_denied = 0; }
