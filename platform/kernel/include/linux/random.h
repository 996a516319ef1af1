#ifndef KF_LINUX_RANDOM_H
#define KF_LINUX_RANDOM_H
/* Kernel facade: the kernel's random pool, from the host's getrandom(2). */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void get_random_bytes(void *buf, int nbytes);

#ifdef __cplusplus
}
#endif
#endif
