#ifndef KF_LINUX_TYPES_H
#define KF_LINUX_TYPES_H
/* Kernel facade: basic kernel types. */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
/* __u8, __u16, __be32, ... are the host's (the C library reaches this
 * file through headers such as <linux/stat.h>). */
#include_next <linux/types.h>

typedef uint8_t  u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t   s8;
typedef int16_t  s16;
typedef int32_t  s32;
typedef int64_t  s64;
typedef __loff_t loff_t;  /* the C library's own, where it names it too */
typedef unsigned int gfp_t;

#ifndef __user
#define __user
#endif
#ifndef __iomem
#define __iomem
#endif

#endif
