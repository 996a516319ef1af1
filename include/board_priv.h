#ifndef INCLUDE_BOARD_PRIV_H
#define INCLUDE_BOARD_PRIV_H
/* Private interfaces of the board's kernel: requests of its Ethernet
 * driver, its socket option, and the DSP's socket family. */
#include <stdint.h>

#define SIOCPRIV_NETRELAY     0x89F0  /* netrelay's request to its net_device */
#define SIOCPRIV_SET_VLAN     0x89F1
#define SIOCPRIV_CLEAR_VLAN   0x89F2
#define SIOCPRIV_DSP_AREA     0x89F3
#define SIOCPRIV_GET_GATEWAY  0x89F4
#define SIOCPRIV_SET_TIMEDIFF 0x89F9
#define SIOCPRIV_TASKINFO     0x89FA
#define SIOCPRIV_FIRST        0x89F0
#define SIOCPRIV_LAST         0x89FF

/* Sub-commands of SIOCPRIV_TASKINFO (interface request byte 16). */
#define TASKINFO_SET_NAME     0
#define TASKINFO_DEL_NAME     1
#define TASKINFO_GET_NAME     2
#define TASKINFO_SET_REVISION 3
#define TASKINFO_NAME_MAX     256

/* Data block of the name requests. */
typedef struct ThreadNameEntry {
    uint32_t pid;
    uint32_t tid;
    char name[TASKINFO_NAME_MAX];
} ThreadNameEntry;
#ifdef __cplusplus
static_assert(sizeof(ThreadNameEntry) == 264, "ThreadNameEntry is 264 bytes");
#endif

/* getsockopt(fd, SOL_SOCKET, SO_PRIV_CONNSTATE, &int, &len): the two low
 * bits are 0 while the TCP peer is still connected, both set once it is
 * gone. */
#define SO_PRIV_CONNSTATE     0x8000
#define PRIV_CONNSTATE_GONE   0x3

#define AF_DSPE               27
#define PF_DSPE               AF_DSPE
#define ETH_P_DSPE            0x889B
#define SOL_DSPE              269

#endif
