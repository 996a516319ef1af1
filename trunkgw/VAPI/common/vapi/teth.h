#ifndef VAPI_TETH_H
#define VAPI_TETH_H
/* The Ethernet transport adapter (TETH): DSP messages over the board's DSP
 * encapsulation sockets (family AF_DSPE, EtherType ETH_P_DSPE, options at
 * level SOL_DSPE).  GTL_Init starts it, GTL_Open registers a device with
 * it, GTL_Write sends through it.  It owns the library's only receive
 * thread, TETH_RcvThread: every frame becomes an SGtlMsg, its device is
 * found by the source MAC, and the receive callback runs in that thread.
 *
 * The MAC table is written by TETH_Open and read by the receive thread,
 * which runs from TETH_Init on: nodes are published with release stores
 * and walked with acquire loads, and only TETH_Shutdown, after the thread
 * has ended, frees them.  TETH_Shutdown wakes the thread through a pipe in
 * its select set and joins it before the socket is closed, so the thread
 * never reads a descriptor number that was reused. */
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/ut.h"
#include "include/board_priv.h"

#define DSPE_KIND_COMMAND 1
#define DSPE_OPT_TARGET_NAME 1   /* the option of a DSPE_OPT_TARGET record */

/* The socket address of one device: the adapter handle of GTL; on
 * receive, the frame's source. */
struct SDspeAddr {
    uint16_t family;             /* AF_DSPE */
    uint8_t ethertype[2];        /* ETH_P_DSPE, network order */
    uint32_t ifindex;            /* the host interface */
    uint8_t devmac[6];           /* destination when sending; unused on receive */
    uint8_t ifmac[6];            /* source: the host interface, or on receive the DSP */
    uint16_t kind;               /* 1 command data (2, 3 on receive) */
    uint16_t channel;            /* DSP channel of the message */
};
static_assert(sizeof(SDspeAddr) == 24 && offsetof(SDspeAddr, ethertype) == 2 && offsetof(SDspeAddr, ifindex) == 4 &&
                  offsetof(SDspeAddr, devmac) == 8 && offsetof(SDspeAddr, ifmac) == 14 &&
                  offsetof(SDspeAddr, kind) == 20 && offsetof(SDspeAddr, channel) == 22,
              "SDspeAddr layout");

/* Registration of a device: option DSPE_OPT_TARGET_NAME at level SOL_DSPE. */
struct DSPE_OPT_TARGET {
    uint8_t devmac[6];
    uint8_t reserved1[2];
    uint32_t ifindex;
    uint8_t noack;               /* 1 when the device acknowledges nothing */
    uint8_t reserved2[3];
};
static_assert(sizeof(DSPE_OPT_TARGET) == 16 && offsetof(DSPE_OPT_TARGET, ifindex) == 8 &&
                  offsetof(DSPE_OPT_TARGET, noack) == 12,
              "DSPE_OPT_TARGET layout");

#define TETH_MAC_BUCKETS 1024

struct SEthDevNode {
    uint8_t mac[6];
    uint32_t devid;
    std::atomic<SEthDevNode *> next;
};

extern "C" {

extern int iSockFd_g;
extern std::atomic<uint8_t> startedEncaps;
extern PFNGtlReadCb gtl_read_cb;
extern std::atomic<uint8_t> bStartedCbThread_g;
extern SThread *pstCbThread_g;
extern std::atomic<SEthDevNode *> apstEthTable[TETH_MAC_BUCKETS];

int TETH_Init(PFNGtlReadCb read_cb, SGtlItfOps *ops, SGtlDevEntry *devs, uint32_t count);
/* handle: an SDspeAddr; boot_needed is not used (this adapter boots
 * nothing itself). */
int TETH_Open(uint32_t devid, void *itf, void **handle, uint32_t boot_needed);
int TETH_Close(void *handle);
int TETH_Reset(void *handle);
int TETH_Write(void *handle, SGtlMsg *msg);
int TETH_Shutdown(void);
/* From its return until the next TETH_Init no received frame reaches the
 * library, and none is being handled: the library's records can go while
 * the receive thread still runs. */
void TETH_StopDispatch(void);
int TETH_GetInterfaceMac(const char *name, uint8_t *mac);
int add_eth_deviceId(const SGtlDspeItf *itf, uint32_t devid);
int eth_deviceId_lookup(const uint8_t *mac, uint32_t *devid);
void rem_all_devices(void);
uint32_t TETH_MacBucket(const uint8_t *mac);
void *TETH_RcvThread(void *arg);
void TETH_RcvHandler(int sock);
void print_devinfo(const SGtlDspeItf *itf);

/* Seams for tests.  TETH_SetManualRcv(1) before TETH_Init: no receive
 * thread is started; the test runs the thread's loop one pass at a time
 * with TETH_RcvPass (select up to timeout_ms, then TETH_RcvHandler when
 * the socket is readable): 1 when a frame was handled, 0 when none came,
 * -1 when the adapter is not started or a thread owns the socket. */
void TETH_SetManualRcv(int manual);
int TETH_RcvPass(uint32_t timeout_ms);

}  // extern "C"

#endif
