#ifndef KF_LINUX_WAIT_H
#define KF_LINUX_WAIT_H
/* Kernel facade: wait queues.  A wake_up lets every sleeper of the queue
 * test its condition again. */
#include <linux/types.h>
#include <linux/errno.h>
#include <errno.h>
#include <linux/kernel.h>

typedef struct {
    volatile unsigned int kf_gen;   /* bumped by every wake-up */
} wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { 0 }
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#ifdef __cplusplus
extern "C" {
#endif

void init_waitqueue_head(wait_queue_head_t *q);
void wake_up(wait_queue_head_t *q);
#define wake_up_interruptible(q) wake_up(q)
#define wake_up_all(q) wake_up(q)
#define wake_up_interruptible_all(q) wake_up(q)

/* Internals of the wait_event macros. */
unsigned int kf_wait_prepare(wait_queue_head_t *q);
/* Blocks until q is woken after gen, a signal (interruptible) or, with
 * left, *left jiffies passed (*left is updated).  0, or -1 on a signal. */
int kf_wait_sleep(wait_queue_head_t *q, unsigned int gen, int interruptible, long *left);

#ifdef __cplusplus
}
#endif

#define kf_wait_event_(wq, condition, intr, on_sig)                     \
    ({                                                                  \
        int kf_r_ = 0;                                                  \
        kf_might_sleep(__FILE__, __LINE__);                             \
        for (;;) {                                                      \
            unsigned int kf_g_ = kf_wait_prepare(&(wq));                \
            if (condition) break;                                       \
            if (kf_wait_sleep(&(wq), kf_g_, (intr), 0) < 0) { kf_r_ = (on_sig); break; } \
        }                                                               \
        kf_r_;                                                          \
    })

#define wait_event(wq, condition) ((void)kf_wait_event_(wq, condition, 0, 0))
#define wait_event_interruptible(wq, condition) kf_wait_event_(wq, condition, 1, -ERESTARTSYS)
/* Remaining jiffies (at least 1) when the condition held, 0 at time-out,
 * -ERESTARTSYS on a signal. */
#define wait_event_interruptible_timeout(wq, condition, timeout)       \
    ({                                                                  \
        long kf_left_ = (long)(timeout);                                \
        kf_might_sleep(__FILE__, __LINE__);                             \
        for (;;) {                                                      \
            unsigned int kf_g_ = kf_wait_prepare(&(wq));                \
            if (condition) { if (kf_left_ <= 0) kf_left_ = 1; break; }  \
            if (kf_left_ <= 0) { kf_left_ = 0; break; }                 \
            if (kf_wait_sleep(&(wq), kf_g_, 1, &kf_left_) < 0) { kf_left_ = -ERESTARTSYS; break; } \
        }                                                               \
        kf_left_;                                                       \
    })

#endif
