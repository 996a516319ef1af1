#ifndef KF_LINUX_JIFFIES_H
#define KF_LINUX_JIFFIES_H
/* Kernel facade: jiffies at HZ 200.
 *
 * The board's counter is a 32-bit unsigned long that starts 300 s before
 * it wraps; here it stays 32 bits on a 64-bit host too, so expressions
 * such as jiffies + HZ wrap as on the board.  Compare with time_after and
 * friends, never with < or >.  Tests and the board's tick advance it
 * (kf_jiffies_advance in kf_host.h). */
#include <linux/types.h>
#include <asm/param.h>

#ifdef __cplusplus
extern "C" {
#endif
extern volatile u32 kf_jiffies_value;
#ifdef __cplusplus
}
#endif

static inline u32 kf_jiffies_read(void) { return __atomic_load_n(&kf_jiffies_value, __ATOMIC_RELAXED); }
#define jiffies (kf_jiffies_read())
#define get_jiffies_64() ((u64)kf_jiffies_read())

#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

#define time_after(a, b)     ((s32)((u32)(b) - (u32)(a)) < 0)
#define time_before(a, b)    time_after(b, a)
#define time_after_eq(a, b)  ((s32)((u32)(a) - (u32)(b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)

#define MAX_JIFFY_OFFSET ((unsigned long)(0x7fffffffu >> 1) - 1)

static inline unsigned long msecs_to_jiffies(unsigned int m) { return (m + (1000 / HZ) - 1) / (1000 / HZ); }
static inline unsigned int jiffies_to_msecs(unsigned long j) { return (unsigned int)(j * (1000 / HZ)); }

#endif
