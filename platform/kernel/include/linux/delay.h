#ifndef KF_LINUX_DELAY_H
#define KF_LINUX_DELAY_H
/* Kernel facade: delays.  The register models answer at once, so busy
 * waits (udelay, mdelay, ndelay) return at once; msleep sleeps in facade
 * jiffies (advanced by the board's tick or by a test). */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
void udelay(unsigned long usecs);
void mdelay(unsigned long msecs);
void ndelay(unsigned long nsecs);
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
#ifdef __cplusplus
}
#endif
#endif
