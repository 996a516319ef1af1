#ifndef KF_ASM_DMA_MAPPING_H
#define KF_ASM_DMA_MAPPING_H
/* Kernel facade: coherence of memory a bus master reads or writes.  The
 * facade keeps one processor's caches coherent by itself; what a driver
 * asks for is recorded, so a device model can tell a buffer handed over
 * without it. */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum dma_data_direction {
    DMA_BIDIRECTIONAL = 0,
    DMA_TO_DEVICE = 1,     /* before the device reads the buffer */
    DMA_FROM_DEVICE = 2,   /* before the device writes it */
    DMA_NONE = 3,
};

void consistent_sync(void *vaddr, size_t size, int direction);

#ifdef __cplusplus
}
#endif
#endif
