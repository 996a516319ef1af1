#ifndef KF_LINUX_SPINLOCK_H
#define KF_LINUX_SPINLOCK_H
/* Kernel facade: spin locks on the one processor.
 *
 * Holding a spin lock keeps the processor (no preemption on one CPU):
 * other kernel threads, timers and softirqs wait; interrupts still run
 * unless the _irq/_irqsave forms mask them.  A thread taking a lock it
 * already holds is a deadlock on the board: the facade records it as a
 * violation (kf_lock_violations) instead of hanging. */
#include <linux/types.h>
#include <asm/system.h>

typedef struct {
    volatile int kf_owner;    /* facade thread id holding it, 0 when free */
    int kf_magic;
} spinlock_t;

#define KF_SPIN_MAGIC 0x5370696e
#define SPIN_LOCK_UNLOCKED ((spinlock_t){ 0, KF_SPIN_MAGIC })
#define DEFINE_SPINLOCK(x) spinlock_t x = SPIN_LOCK_UNLOCKED

#ifdef __cplusplus
extern "C" {
#endif

void spin_lock_init(spinlock_t *lock);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
int spin_trylock(spinlock_t *lock);
int spin_is_locked(spinlock_t *lock);
unsigned long kf_spin_lock_irqsave(spinlock_t *lock);
void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
void spin_lock_irq(spinlock_t *lock);
void spin_unlock_irq(spinlock_t *lock);
void spin_lock_bh(spinlock_t *lock);
void spin_unlock_bh(spinlock_t *lock);

void local_bh_disable(void);
void local_bh_enable(void);

#ifdef __cplusplus
}
#endif

#define spin_lock_irqsave(lock, flags) do { (flags) = kf_spin_lock_irqsave(lock); } while (0)

/* Reader/writer locks behave as spin locks on one processor. */
typedef spinlock_t rwlock_t;
#define RW_LOCK_UNLOCKED SPIN_LOCK_UNLOCKED
#define rwlock_init(l) spin_lock_init(l)
#define read_lock(l) spin_lock(l)
#define read_unlock(l) spin_unlock(l)
#define write_lock(l) spin_lock(l)
#define write_unlock(l) spin_unlock(l)
#define read_lock_bh(l) spin_lock_bh(l)
#define read_unlock_bh(l) spin_unlock_bh(l)
#define write_lock_bh(l) spin_lock_bh(l)
#define write_unlock_bh(l) spin_unlock_bh(l)
#define write_lock_irqsave(l, f) spin_lock_irqsave(l, f)
#define write_unlock_irqrestore(l, f) spin_unlock_irqrestore(l, f)
#define read_lock_irqsave(l, f) spin_lock_irqsave(l, f)
#define read_unlock_irqrestore(l, f) spin_unlock_irqrestore(l, f)

#endif
