#ifndef KF_ASM_PARAM_H
#define KF_ASM_PARAM_H
/* Kernel facade: the board's tick rate (the C library reaches this file
 * through <linux/param.h>, so the host's own header comes first). */
#include_next <asm/param.h>
#undef HZ
#define HZ 200
#endif
