#ifndef KF_ASM_SEMAPHORE_H
#define KF_ASM_SEMAPHORE_H
/* Kernel facade: counting semaphores.  down and down_interruptible may
 * sleep (checked); up may be called from any context. */
#include <linux/types.h>
#include <linux/errno.h>
#include <errno.h>

struct semaphore {
    volatile int count;     /* guarded by the facade's scheduler lock */
    int kf_magic;
};

#define KF_SEM_MAGIC 0x53656d61
#define __SEMAPHORE_INITIALIZER(name, n) { (n), KF_SEM_MAGIC }
#define __DECLARE_SEMAPHORE_GENERIC(name, n) struct semaphore name = __SEMAPHORE_INITIALIZER(name, n)
#define DECLARE_MUTEX(name) __DECLARE_SEMAPHORE_GENERIC(name, 1)
#define DECLARE_MUTEX_LOCKED(name) __DECLARE_SEMAPHORE_GENERIC(name, 0)

#ifdef __cplusplus
extern "C" {
#endif

void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
/* 0, or -EINTR when a signal ended the wait. */
int down_interruptible(struct semaphore *sem);
/* 0 when taken, 1 when it would have slept. */
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);

#ifdef __cplusplus
}
#endif

static inline void init_MUTEX(struct semaphore *sem) { sema_init(sem, 1); }
static inline void init_MUTEX_LOCKED(struct semaphore *sem) { sema_init(sem, 0); }

#endif
