#ifndef KF_LINUX_KERNEL_H
#define KF_LINUX_KERNEL_H
/* Kernel facade: printk, log levels and the small helpers of <linux/kernel.h>.
 * printk lines are captured by the facade (kf_printk_lines) and copied to
 * the board image's standard error. */
#include <stdarg.h>
#include <limits.h>
#include <stdio.h>  /* sprintf, snprintf, vsnprintf, sscanf: the same as the kernel's */
#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <errno.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERN_EMERG   "<0>"
#define KERN_ALERT   "<1>"
#define KERN_CRIT    "<2>"
#define KERN_ERR     "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE  "<5>"
#define KERN_INFO    "<6>"
#define KERN_DEBUG   "<7>"

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char *fmt, va_list args);

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

/* Records a "sleeping function called from invalid context" when the
 * caller has interrupts masked or runs in interrupt context. */
void kf_might_sleep(const char *file, int line);
#define might_sleep() kf_might_sleep(__FILE__, __LINE__)

void kf_bug(const char *file, int line);
#define BUG() kf_bug(__FILE__, __LINE__)
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)
#define WARN_ON(cond) \
    ({ int kf_w_ = !!(cond); if (unlikely(kf_w_)) printk(KERN_WARNING "WARNING at %s:%d\n", __FILE__, __LINE__); kf_w_; })

void dump_stack(void);

#ifdef __cplusplus
}
#endif

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define min(x, y) ({ __typeof__(x) kf_a_ = (x); __typeof__(y) kf_b_ = (y); kf_a_ < kf_b_ ? kf_a_ : kf_b_; })
#define max(x, y) ({ __typeof__(x) kf_a_ = (x); __typeof__(y) kf_b_ = (y); kf_a_ > kf_b_ ? kf_a_ : kf_b_; })
#define min_t(t, x, y) ({ t kf_a_ = (x); t kf_b_ = (y); kf_a_ < kf_b_ ? kf_a_ : kf_b_; })
#define max_t(t, x, y) ({ t kf_a_ = (x); t kf_b_ = (y); kf_a_ > kf_b_ ? kf_a_ : kf_b_; })
#define container_of(ptr, type, member) \
    ((type *)((char *)(ptr) - __builtin_offsetof(type, member)))

#endif
