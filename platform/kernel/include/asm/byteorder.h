#ifndef KF_ASM_BYTEORDER_H
#define KF_ASM_BYTEORDER_H
/* Kernel facade: byte order.  The board and the host are both
 * little-endian; the host's header gives the __cpu_to_* forms and the
 * bit-field order that <linux/ip.h> needs, this one the kernel's short
 * names.  htonl and friends are macros, as in the kernel: module code
 * includes no C library network header. */
#include_next <asm/byteorder.h>

#define cpu_to_be16(x) __cpu_to_be16(x)
#define cpu_to_be32(x) __cpu_to_be32(x)
#define be16_to_cpu(x) __be16_to_cpu(x)
#define be32_to_cpu(x) __be32_to_cpu(x)
#define cpu_to_le16(x) __cpu_to_le16(x)
#define cpu_to_le32(x) __cpu_to_le32(x)
#define le16_to_cpu(x) __le16_to_cpu(x)
#define le32_to_cpu(x) __le32_to_cpu(x)

#ifndef htonl
#define htonl(x) __cpu_to_be32(x)
#define ntohl(x) __be32_to_cpu(x)
#define htons(x) __cpu_to_be16(x)
#define ntohs(x) __be16_to_cpu(x)
#endif

#endif
