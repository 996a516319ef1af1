#ifndef KF_LINUX_TIMER_H
#define KF_LINUX_TIMER_H
/* Kernel facade: kernel timers.  Due timers run in softirq context when
 * jiffies advance, in order of expiry. */
#include <linux/types.h>
#include <linux/jiffies.h>

struct timer_list {
    unsigned long expires;
    void (*function)(unsigned long);
    unsigned long data;
    /* facade bookkeeping, guarded by the timer wheel's lock */
    unsigned int kf_magic;
    int kf_pending;
    unsigned long kf_seq;
    int kf_module;
};

#define KF_TIMER_MAGIC 0x4b54696d
#define TIMER_INITIALIZER(fn, exp, dat) { (exp), (fn), (dat), KF_TIMER_MAGIC, 0, 0, -1 }

#ifdef __cplusplus
extern "C" {
#endif

void init_timer(struct timer_list *timer);
void add_timer(struct timer_list *timer);
/* 1 when the timer was pending, 0 when it was not. */
int mod_timer(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
/* As del_timer, and waits until a run of its function on another thread ended. */
int del_timer_sync(struct timer_list *timer);
int timer_pending(const struct timer_list *timer);

#ifdef __cplusplus
}
#endif
#endif
