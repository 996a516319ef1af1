#ifndef INCLUDE_BOOTENV_DEV_H
#define INCLUDE_BOOTENV_DEV_H
/* Requests and records of the boot-environment device /dev/bootenv,
 * shared by the program's wrappers and the platform's driver. */
#include <stddef.h>
#include <stdint.h>

#define IOCTL_GET_IP           0
#define IOCTL_SET_IP           1
#define IOCTL_GET_MAC          2
#define IOCTL_SET_MAC          3
#define IOCTL_GET_SERVERIP     4
#define IOCTL_SET_SERVERIP     5
#define IOCTL_GET_ENV          6
#define IOCTL_SET_ENV          7
#define IOCTL_GET_SECTOR_SIZE  100
#define IOCTL_GET_ENV_SECTOR   101
#define IOCTL_READ_SECTOR      102
#define IOCTL_WRITE_SECTOR     103
#define IOCTL_GET_EMAC_REG     0x2000

#define BOOTENV_NAME_MAX  256
#define BOOTENV_VALUE_MAX 256
/* IOCTL_GET_EMAC_REG fills this many bytes of the caller's buffer. */
#define BOOTENV_EMAC_REG_SIZE 4

#ifdef __cplusplus
extern "C" {
#endif

/* Host-order numbers: first octet in the most significant byte. */
typedef struct BootEnvNet {
    uint32_t ip;
    uint32_t gateway;
    uint32_t netmask;
} BootEnvNet;

/* index -1: look the variable up by name; n >= 0: the n-th variable. */
typedef struct BootEnvVar {
    int32_t index;
    char name[BOOTENV_NAME_MAX];
    char value[BOOTENV_VALUE_MAX];
} BootEnvVar;

/* Flash sector transfer.  On the board buf is a 32-bit pointer and the
 * record is 12 bytes; the host form holds a host pointer (16 bytes on a
 * 64-bit host), the first two fields keeping their offsets. */
typedef struct FlashSectorIo {
    int32_t offset;
    int32_t size;   /* in: bytes to move; out: bytes moved */
    void *buf;
} FlashSectorIo;

/* {flash offset in, sector size out} and {environment sector offset out} */
typedef struct FlashSectorSize {
    int32_t offset;
    int32_t size;
} FlashSectorSize;

#ifdef __cplusplus
}
static_assert(sizeof(BootEnvNet) == 12, "BootEnvNet is 12 bytes");
static_assert(sizeof(BootEnvVar) == 516 && offsetof(BootEnvVar, name) == 4 &&
              offsetof(BootEnvVar, value) == 260, "BootEnvVar layout");
static_assert(offsetof(FlashSectorIo, offset) == 0 && offsetof(FlashSectorIo, size) == 4 &&
              offsetof(FlashSectorIo, buf) == 8, "FlashSectorIo field offsets");
static_assert(sizeof(void *) != 4 || sizeof(FlashSectorIo) == 12, "board form: 12 bytes");
static_assert(sizeof(void *) != 8 || sizeof(FlashSectorIo) == 16, "64-bit host form: 16 bytes");
static_assert(sizeof(FlashSectorSize) == 8, "FlashSectorSize is 8 bytes");
#endif
#endif
