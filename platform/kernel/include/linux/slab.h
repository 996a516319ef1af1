#ifndef KF_LINUX_SLAB_H
#define KF_LINUX_SLAB_H
/* Kernel facade: kmalloc/kfree from the facade's arena below 4 GiB.
 * GFP_KERNEL may sleep (checked); GFP_ATOMIC never does. */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define __GFP_WAIT   0x10u
#define __GFP_HIGH   0x20u
#define __GFP_IO     0x40u
#define __GFP_FS     0x80u
#define __GFP_DMA    0x01u
#define GFP_ATOMIC   (__GFP_HIGH)
#define GFP_KERNEL   (__GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_DMA      (__GFP_DMA)

void *kmalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void kfree(const void *ptr);
size_t ksize(const void *ptr);

#ifdef __cplusplus
}
#endif
#endif
