#ifndef KF_LINUX_TYPES_H
#define KF_LINUX_TYPES_H
/* Kernel facade: basic kernel types. */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef uint8_t  u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t   s8;
typedef int16_t  s16;
typedef int32_t  s32;
typedef int64_t  s64;
typedef uint8_t  __u8;
typedef uint16_t __u16;
typedef uint32_t __u32;
typedef uint64_t __u64;
typedef int32_t  __s32;
typedef uint16_t __be16;
typedef uint32_t __be32;
typedef int64_t  kf_loff_t;
typedef unsigned int gfp_t;

#ifndef __user
#define __user
#endif
#ifndef __iomem
#define __iomem
#endif

#endif
