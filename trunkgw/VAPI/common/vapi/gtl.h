#ifndef VAPI_GTL_H
#define VAPI_GTL_H
/* The generic transport (GTL): the board's DSP devices, known from the
 * application's device table (USR_QueryDeviceEnumerate), each served by
 * the transport adapter of its interface type; open, close, reset and
 * write of a device id go to that adapter.  Received messages bypass GTL:
 * the adapter calls the receive callback given to GTL_Init itself.
 *
 * GTL holds no lock: GTL_Init and GTL_Shutdown run in the thread that
 * starts and closes the library; GTL_Write runs in every sending thread
 * and only reads the device entries (devices are opened before traffic
 * flows); the sorted array guards its own search. */
#include <stdint.h>

#include <atomic>

#include "VAPI/common/vapi/ut.h"
#include "VAPI/common/vapi/vcore_msg.h"

/* interface types */
enum { GTL_ITF_DSPE = 0, GTL_ITF_PCI = 1 };

#define GTL_NO_ADAPTER 0xFFFFFFFFu
#define GTL_ITF_NAME_MAX 16

typedef void (*PFNGtlReadCb)(uint32_t devid, SGtlMsg *msg);

/* An adapter's operation block, filled by its init; 0 is success. */
struct SGtlItfOps {
    int (*pfnOpen)(uint32_t devid, void *itf, void **handle, uint32_t boot_needed);
    int (*pfnClose)(void *handle);
    int (*pfnReset)(void *handle);
    int (*pfnWrite)(void *handle, SGtlMsg *msg);
    int (*pfnShutdown)(void);
};

struct SGtlDevEntry;
typedef int (*PFNGtlItfInit)(PFNGtlReadCb read_cb, SGtlItfOps *ops, SGtlDevEntry *devs, uint32_t count);

/* A row of the adapter table; a row without init ends it. */
struct SGtlItf {
    uint32_t uiItfType;
    PFNGtlItfInit pfnInit;
    SGtlItfOps *pstOps;       /* set by GTL_Init */
};

/* A row of the application's device table. */
struct SDSPEUserData {
    SDSPEUserData *pstNext;   /* linked by USR_QueryDeviceEnumerate */
    uint16_t usItfType;
    uint32_t uiDevId;
    uint32_t bBootNeeded;
    uint8_t ucDevType;        /* 0-2 */
    uint32_t bDefaultChnls;   /* 1: GetDefaultMaxChnls(ucDevType) channels */
    uint16_t usMaxChnls;
    uint8_t aucDevMac[6];
    uint8_t aucHostMac[6];    /* overwritten at start by the interface's MAC */
    const char *pcItfName;    /* host interface (for PCI too) */
    uint32_t bAckRequired;
};

/* Interface block of a device on the Ethernet encapsulation. */
struct SGtlDspeItf {
    uint8_t aucDevMac[6];
    uint8_t aucHostMac[6];
    uint32_t bAckRequired;
    uint16_t usMaxChnls;
    char *pcItfName;          /* a copy, at most GTL_ITF_NAME_MAX characters */
};

/* Interface block of a PCI device. */
struct SGtlPciItf {
    char *pcItfName;
    uint16_t usMaxChnls;
};

struct SGtlDevEntry {
    uint32_t uiDevId;
    uint32_t uiItfType;
    uint32_t uiAdapter;       /* index into astItfList, GTL_NO_ADAPTER */
    uint32_t bBootNeeded;
    uint32_t bOpen;
    uint16_t usMaxChnls;
    uint8_t ucDevType;
    void *pvItf;              /* SGtlDspeItf or SGtlPciItf */
    void *pvHandle;           /* the adapter's, set by GTL_Open */
};

/* What GTL_QueryInterface fills for the device manager. */
struct SGtlItfInfo {
    uint32_t uiItfType;
    uint32_t bBootNeeded;
    void *pvItf;              /* the caller's buffer: receives the interface block */
    uint8_t ucDevType;
    uint16_t usMaxChnls;
};

struct SGtlConfigData {
    uint32_t uiNumDevices;
};

extern "C" {

extern SGtlItf astItfList[];
extern std::atomic<uint8_t> bGtlInit;
extern uint32_t uiMaxInterfaces_g;
extern SGtlConfigData stGtlConfigData;
extern SGtlDevEntry *pastDevList;
extern SSortedArray *pstDeviceList;
extern SDSPEUserData *pstDeviceHeader_g;
extern SDSPEUserData astDSPEUserData[10];

int GTL_Init(PFNGtlReadCb read_cb);
int GTL_Open(uint32_t devid);
int GTL_Close(uint32_t devid);
int GTL_Reset(uint32_t devid);
int GTL_Write(uint32_t devid, SGtlMsg *msg);
int GTL_QueryInterface(uint32_t devid, SGtlItfInfo *info);
/* No received message reaches the callback any more (GTL_Init starts
 * delivery again); one being handled is finished first. */
int GTL_StopReceive(void);
int GTL_Shutdown(void);

/* the application's side: the device table and the host interfaces */
uint16_t GetDefaultMaxChnls(uint8_t dev_type);
int GetHostMac(const char *name, uint8_t *mac);
SDSPEUserData *USR_QueryDeviceEnumerate(void);
/* Seam for tests: USR_QueryDeviceEnumerate serves these n rows (the
 * caller keeps them) instead of astDSPEUserData; NULL restores the fixed
 * table with its initial data. */
void USR_SetDeviceTable(SDSPEUserData *rows, uint32_t n);

}  // extern "C"

#endif
