#ifndef KF_ASM_UACCESS_H
#define KF_ASM_UACCESS_H
/* Kernel facade: copies between the caller's ("user") memory and kernel
 * buffers.  An unreadable or unwritable user area is reported as the
 * kernel does (bytes not copied, -EFAULT), never by a signal.  Copies may
 * sleep: calling them with interrupts masked is recorded as a violation. */
#include <linux/types.h>
#include <linux/errno.h>
#include <errno.h>

#define VERIFY_READ  0
#define VERIFY_WRITE 1

#ifdef __cplusplus
extern "C" {
#endif

/* Both return the number of bytes NOT copied; copy_from_user zero-fills
 * the part of the kernel buffer it could not read. */
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long clear_user(void __user *to, unsigned long n);
/* Length of the copied string (without the NUL), or -EFAULT. */
long strncpy_from_user(char *dst, const char __user *src, long count);
int kf_access_ok(int type, const void __user *addr, unsigned long size);

#ifdef __cplusplus
}
#endif

#define access_ok(type, addr, size) kf_access_ok((type), (const void __user *)(addr), (unsigned long)(size))
#define __copy_to_user(to, from, n) copy_to_user((to), (from), (n))
#define __copy_from_user(to, from, n) copy_from_user((to), (from), (n))

/* 0, or -EFAULT (x is then 0). */
#define get_user(x, ptr)                                                        \
    ({                                                                          \
        __typeof__(*(ptr)) kf_gv_;                                              \
        int kf_gr_ = copy_from_user(&kf_gv_, (ptr), sizeof(kf_gv_)) ? -EFAULT : 0; \
        (x) = kf_gr_ ? (__typeof__(*(ptr)))0 : kf_gv_;                          \
        kf_gr_;                                                                 \
    })
#define put_user(x, ptr)                                                        \
    ({                                                                          \
        __typeof__(*(ptr)) kf_pv_ = (x);                                        \
        copy_to_user((ptr), &kf_pv_, sizeof(kf_pv_)) ? -EFAULT : 0;             \
    })
#define __get_user(x, ptr) get_user(x, ptr)
#define __put_user(x, ptr) put_user(x, ptr)

#endif
