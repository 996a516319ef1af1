#ifndef KF_LINUX_SCHED_H
#define KF_LINUX_SCHED_H
/* Kernel facade: tasks, sleeping, kernel threads.
 *
 * Kernel threads are real threads.  Sleeps wait for facade events only
 * (semaphores, wait queues, wake_up_process, jiffies), so tests can run
 * the threads until all are blocked (kf_run_threads_until_blocked). */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/timer.h>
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
    char comm[TASK_COMM_LEN];
    volatile long state;
};

#ifdef __cplusplus
extern "C" {
#endif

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

int signal_pending(struct task_struct *task);
void allow_signal(int sig);
void flush_signals(struct task_struct *task);
int kill_proc(pid_t pid, int sig, int priv);

#ifdef __cplusplus
}
#endif
#endif
