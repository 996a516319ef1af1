#ifndef KF_LINUX_ERRNO_H
#define KF_LINUX_ERRNO_H
/* Kernel facade: error numbers.  The host is Linux, so its values are the
 * kernel's; the C library reaches this file through <bits/errno.h>, so the
 * host's own header follows.  Only the kernel-internal values are added. */
#include_next <linux/errno.h>

#define ERESTARTSYS     512
#define ERESTARTNOINTR  513
#define ENOIOCTLCMD     515
#endif
