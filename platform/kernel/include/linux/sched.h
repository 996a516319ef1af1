#ifndef KF_LINUX_SCHED_H
#define KF_LINUX_SCHED_H
/* Kernel facade: tasks, sleeping, kernel threads.
 *
 * The task list holds the threads of the board's process (pid = host
 * thread id, tgid = the process) and the synthetic ARM tasks a test adds
 * (kf_task_add): only those have a saved user register frame and an
 * address space; a thread's frame is all zero, the host having none to
 * show.  Kernel threads are real threads.  Sleeps wait for facade events only
 * (semaphores, wait queues, wake_up_process, jiffies), so tests can run
 * the threads until all are blocked (kf_run_threads_until_blocked). */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/timer.h>
#include <linux/spinlock.h>
#include <asm/system.h>

#define TASK_RUNNING         0
#define TASK_INTERRUPTIBLE   1
#define TASK_UNINTERRUPTIBLE 2

#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

#define CLONE_FS      0x00000200
#define CLONE_FILES   0x00000400
#define CLONE_SIGHAND 0x00000800
#define CLONE_KERNEL  (CLONE_FS | CLONE_FILES | CLONE_SIGHAND)

#define TASK_COMM_LEN 16

struct task_struct {
    pid_t pid;
    pid_t tgid;                 /* the process (thread group) */
    char comm[TASK_COMM_LEN];
    volatile long state;
};

#ifdef __cplusplus
extern "C" {
#endif

struct pt_regs;

struct task_struct *kf_current(void);
#define current (kf_current())

void kf_set_current_state(long state);
#define set_current_state(s) kf_set_current_state(s)
#define __set_current_state(s) kf_set_current_state(s)

void schedule(void);
/* Sleeps (state set before) until woken or timeout jiffies passed;
 * returns the jiffies left (0 when the time ran out). */
signed long schedule_timeout(signed long timeout);
int wake_up_process(struct task_struct *task);
void yield(void);

/* Starts fn(arg) as a kernel thread; returns its pid (> 0) or -errno. */
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void daemonize(const char *name, ...) __attribute__((format(printf, 1, 2)));

/* The task list: find_task_by_pid with tasklist_lock held; a task kept
 * beyond it takes a reference. */
extern rwlock_t tasklist_lock;
struct task_struct *find_task_by_pid(pid_t pid);
void get_task_struct(struct task_struct *task);
void put_task_struct(struct task_struct *task);
/* The user registers the task's last entry into the kernel saved. */
struct pt_regs *get_user_regs(struct task_struct *task);
/* Copies len bytes at addr of the task's address space (write 0: from
 * it); the bytes moved, short at the first that faults.  May sleep. */
int access_process_vm(struct task_struct *task, unsigned long addr, void *buf, int len, int write);

int signal_pending(struct task_struct *task);
void allow_signal(int sig);
void flush_signals(struct task_struct *task);
int kill_proc(pid_t pid, int sig, int priv);

#ifdef __cplusplus
}
#endif
#endif
