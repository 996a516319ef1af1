#ifndef KF_LINUX_INIT_H
#define KF_LINUX_INIT_H
/* Kernel facade: section markers (no sections on the host).  glibc uses
 * the name __init for a struct field, so host headers must not follow
 * this one. */
#include <linux/types.h>
#define __init
#define __exit
#define __initdata
#endif
