// The generic transport: the device entries built from the application's
// table, the adapter table, and the calls forwarded to a device's adapter.
//
// Each device has its entry in pastDevList (table order) and, when an
// adapter serves its interface type, an element in the sorted array
// pstDeviceList whose data is a copy of that entry; the calls after
// GTL_Init work on that copy (open flag, adapter handle).  A failed
// GTL_Init releases what it built and shuts the adapters it started, so a
// later GTL_Init starts from nothing.
#include "VAPI/common/vapi/gtl.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi_error.h"

SGtlItf astItfList[] = {
    {GTL_ITF_DSPE, TETH_Init, nullptr},
    {0, nullptr, nullptr},
};
std::atomic<uint8_t> bGtlInit{0};
uint32_t uiMaxInterfaces_g = 0;
SGtlConfigData stGtlConfigData = {0};
SGtlDevEntry *pastDevList = nullptr;
SSortedArray *pstDeviceList = nullptr;
SDSPEUserData *pstDeviceHeader_g = nullptr;

namespace {

constexpr size_t kAdapterRows = sizeof astItfList / sizeof astItfList[0];

struct FnTrace {
    const char *fn;
    explicit FnTrace(const char *f) : fn(f) { UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "%s: ENTRY\n", fn); }
    ~FnTrace() { UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "%s: EXIT\n", fn); }
};

uint32_t count_adapters() {
    uint32_t n = 0;
    while (n < kAdapterRows && astItfList[n].pfnInit) ++n;
    return n;
}

// The first adapter of the interface type, or GTL_NO_ADAPTER.
uint32_t adapter_of(uint32_t itf_type) {
    for (uint32_t i = 0; i < uiMaxInterfaces_g; ++i)
        if (astItfList[i].uiItfType == itf_type) return i;
    return GTL_NO_ADAPTER;
}

// The entry copy of a device that an adapter serves, or null.
SGtlDevEntry *find(uint32_t devid) {
    SSortedElem *e = UT_SearchElement(devid, pstDeviceList);
    return e ? static_cast<SGtlDevEntry *>(e->data) : nullptr;
}

// The refusals every call after GTL_Init shares, with their log lines.
bool not_init(const char *fn) {
    if (bGtlInit.load()) return false;
    UT_ErrorLog(UT_MOD_GTL, "%s : GTL not initialized\n", fn);
    return true;
}

SGtlDevEntry *existing(const char *fn, uint32_t devid, const char *sep = ":") {
    SGtlDevEntry *e = find(devid);
    if (!e) UT_ErrorLog(UT_MOD_GTL, "%s%s Device %d does not exist\n", fn, sep, static_cast<int>(devid));
    return e;
}

SGtlItfOps &ops_of(const SGtlDevEntry *e) { return *astItfList[e->uiAdapter].pstOps; }

char *copy_name(const char *name) {
    char *copy = static_cast<char *>(UT_calloc(1, GTL_ITF_NAME_MAX + 1));
    if (copy && name) strncpy(copy, name, GTL_ITF_NAME_MAX);
    return copy;
}

char *itf_name(const SGtlDevEntry &e) {
    if (!e.pvItf) return nullptr;
    if (e.uiItfType == GTL_ITF_DSPE) return static_cast<SGtlDspeItf *>(e.pvItf)->pcItfName;
    return static_cast<SGtlPciItf *>(e.pvItf)->pcItfName;
}

// Fills the entry and its interface block from a table row.
int build_entry(const SDSPEUserData &row, SGtlDevEntry &e) {
    e.uiDevId = row.uiDevId;
    e.uiItfType = row.usItfType;
    e.uiAdapter = GTL_NO_ADAPTER;
    e.bBootNeeded = row.bBootNeeded;
    e.bOpen = 0;
    e.ucDevType = row.ucDevType;
    const uint16_t chnls = row.bDefaultChnls ? GetDefaultMaxChnls(row.ucDevType) : row.usMaxChnls;
    if (row.usItfType == GTL_ITF_PCI) {
        UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "Adding a PCI device %d\n", static_cast<int>(row.uiDevId));
        SGtlPciItf *pci = static_cast<SGtlPciItf *>(UT_calloc(1, sizeof(SGtlPciItf)));
        if (!pci) {
            UT_ErrorLog(UT_MOD_GTL, " GTL_Init : Memory Alloc error\n");
            return GTL_ERR_NOMEM;
        }
        e.pvItf = pci;
        pci->usMaxChnls = chnls;
        pci->pcItfName = copy_name(row.pcItfName);
        if (!pci->pcItfName) return GTL_ERR_NOMEM;
    } else if (row.usItfType == GTL_ITF_DSPE) {
        UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "Adding a DSPE device %d\n", static_cast<int>(row.uiDevId));
        SGtlDspeItf *eth = static_cast<SGtlDspeItf *>(UT_calloc(1, sizeof(SGtlDspeItf)));
        if (!eth) {
            UT_ErrorLog(UT_MOD_GTL, " GTL_Init : Memory Alloc error\n");
            return GTL_ERR_NOMEM;
        }
        e.pvItf = eth;
        eth->bAckRequired = row.bAckRequired;
        memcpy(eth->aucDevMac, row.aucDevMac, sizeof eth->aucDevMac);
        memcpy(eth->aucHostMac, row.aucHostMac, sizeof eth->aucHostMac);
        eth->usMaxChnls = chnls;
        eth->pcItfName = copy_name(row.pcItfName);
        if (!eth->pcItfName) return GTL_ERR_NOMEM;
    } else {
        return GTL_ERR_INVALID_ITF_TYPE;
    }
    e.usMaxChnls = chnls;
    return SUCCESS;
}

// Adds the entry to the sorted array when an adapter serves it.
int list_entry(SGtlDevEntry &e) {
    SSortedElem *elem = static_cast<SSortedElem *>(UT_calloc(1, sizeof(SSortedElem)));
    SGtlDevEntry *copy = static_cast<SGtlDevEntry *>(UT_calloc(1, sizeof(SGtlDevEntry)));
    if (!elem || !copy) {
        free(elem);
        free(copy);
        UT_ErrorLog(UT_MOD_GTL, " GTL_Init : Memory Alloc error\n");
        return GTL_ERR_NOMEM;
    }
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "GTL_Init: Adding Device(DevId %u,Itftype %d) to devlist\n", e.uiDevId,
           static_cast<int>(e.uiItfType));
    e.uiAdapter = adapter_of(e.uiItfType);
    *copy = e;
    elem->key = e.uiDevId;
    elem->data = copy;
    int rc = SUCCESS;
    if (e.uiAdapter == GTL_NO_ADAPTER) {
        free(copy);
    } else if (UT_AddElement(pstDeviceList, elem) != 0) {
        UT_ErrorLog(UT_MOD_GTL, " GTL_Init : ERROR while adding device\n");
        free(copy);
        rc = GTL_ERR_ADAPTER_FAILED;
    }
    free(elem);
    return rc;
}

// Closes the devices still open (their adapter handles go with them),
// shuts the started adapters and releases every entry, block and copy.
void release_all(uint32_t started_adapters) {
    for (uint32_t i = 0; pstDeviceList && i < pstDeviceList->count; ++i) {
        SGtlDevEntry *e = static_cast<SGtlDevEntry *>(pstDeviceList->items[i].data);
        if (e->bOpen) ops_of(e).pfnClose(e->pvHandle);
    }
    for (uint32_t i = 0; i < started_adapters; ++i) {
        SGtlItfOps *ops = astItfList[i].pstOps;
        if (ops && ops->pfnShutdown) ops->pfnShutdown();
        free(ops);
        astItfList[i].pstOps = nullptr;
    }
    for (uint32_t i = 0; pastDevList && i < stGtlConfigData.uiNumDevices; ++i) {
        SGtlDevEntry &e = pastDevList[i];
        if (pstDeviceList && e.uiAdapter != GTL_NO_ADAPTER && !find(e.uiDevId))
            UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "GTL_Shutdown: Device %d does not exist\n", static_cast<int>(e.uiDevId));
        if (e.uiItfType == GTL_ITF_DSPE || e.uiItfType == GTL_ITF_PCI) {
            free(itf_name(e));
            free(e.pvItf);
        }
    }
    // every copy the array holds (two rows of one device id hold two)
    for (uint32_t i = 0; pstDeviceList && i < pstDeviceList->count; ++i) free(pstDeviceList->items[i].data);
    free(pastDevList);
    pastDevList = nullptr;
    stGtlConfigData.uiNumDevices = 0;
    UT_DeleteSortedArray(pstDeviceList);
    pstDeviceList = nullptr;
}

int init_failed(int rc, uint32_t started_adapters) {
    release_all(started_adapters);
    return rc;
}

}  // namespace

extern "C" int GTL_Init(PFNGtlReadCb read_cb) {
    FnTrace t("GTL_Init");
    uiMaxInterfaces_g = count_adapters();
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "GTL_Init: Number of Interfaces = %d\n", static_cast<int>(uiMaxInterfaces_g));
    if (bGtlInit.load()) {
        UT_ErrorLog(UT_MOD_GTL, "GTL already initialized\n");
        return GTL_ERR_ALREADY_INIT;
    }
    if (!read_cb) {
        UT_ErrorLog(UT_MOD_GTL, " GTL Call back is NULL\n");
        return GTL_ERR_NULL_POINTER;
    }
    pstDeviceHeader_g = USR_QueryDeviceEnumerate();
    if (!pstDeviceHeader_g) {
        UT_ErrorLog(UT_MOD_GTL, "Error while getting Device Configuration\n");
        return GTL_ERR_NO_DEVICE_CONFIG;
    }
    uint32_t count = 0;
    for (const SDSPEUserData *r = pstDeviceHeader_g; r; r = r->pstNext) ++count;
    pastDevList = static_cast<SGtlDevEntry *>(UT_calloc(count, sizeof(SGtlDevEntry)));
    if (!pastDevList) {
        UT_ErrorLog(UT_MOD_GTL, " GTL_Init : Memory Alloc error while creating device list\n");
        return GTL_ERR_NOMEM;
    }
    stGtlConfigData.uiNumDevices = count;

    uint32_t i = 0;
    for (const SDSPEUserData *r = pstDeviceHeader_g; r; r = r->pstNext, ++i) {
        int rc = build_entry(*r, pastDevList[i]);
        if (rc != SUCCESS) return init_failed(rc, 0);
    }

    pstDeviceList = UT_CreateSortedArray(count);
    if (!pstDeviceList) return init_failed(GTL_ERR_NOMEM, 0);
    int result = SUCCESS;
    for (i = 0; i < count; ++i) {
        int rc = list_entry(pastDevList[i]);
        if (rc != SUCCESS) result = rc;
    }

    for (uint32_t a = 0; a < uiMaxInterfaces_g; ++a) {
        SGtlItfOps *ops = static_cast<SGtlItfOps *>(UT_calloc(1, sizeof(SGtlItfOps)));
        if (!ops) return init_failed(GTL_ERR_NOMEM, a);
        astItfList[a].pstOps = ops;
        int rc = astItfList[a].pfnInit(read_cb, ops, pastDevList, count);
        if (rc < 0) {
            free(ops);
            astItfList[a].pstOps = nullptr;
            UT_ErrorLog(UT_MOD_GTL, "Failed to initialize GTL Adapter\n");
            return init_failed(rc, a);
        }
    }
    // an entry that could not be listed is a failed start, even when the
    // adapters came up
    if (result != SUCCESS) return init_failed(result, uiMaxInterfaces_g);
    bGtlInit.store(1);
    return SUCCESS;
}

extern "C" int GTL_Open(uint32_t devid) {
    FnTrace t("GTL_Open");
    if (not_init("GTL_Open")) return GTL_ERR_NOT_INIT;
    SGtlDevEntry *e = existing("GTL_Open", devid);
    if (!e) return GTL_ERR_INVALID_DEVID;
    if (e->bOpen) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Open: Device %d is already open\n", static_cast<int>(devid));
        return GTL_ERR_ALREADY_OPEN;
    }
    void *handle = nullptr;
    if (ops_of(e).pfnOpen(devid, e->pvItf, &handle, e->bBootNeeded) != 0) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Open: Error opening Device %d\n", static_cast<int>(devid));
        return GTL_ERR_ADAPTER_FAILED;
    }
    e->pvHandle = handle;
    e->bOpen = 1;
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "GTL_Open: Opened Device %d successfully\n", static_cast<int>(devid));
    return SUCCESS;
}

extern "C" int GTL_Close(uint32_t devid) {
    FnTrace t("GTL_Close");
    if (not_init("GTL_Close")) return GTL_ERR_NOT_INIT;
    SGtlDevEntry *e = existing("GTL_Close", devid);
    if (!e) return GTL_ERR_INVALID_DEVID;
    if (!e->bOpen) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Close: Device %d is already closed\n", static_cast<int>(devid));
        return GTL_ERR_NOT_OPEN;
    }
    if (ops_of(e).pfnClose(e->pvHandle) != 0) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Close: Error closing Device %d\n", static_cast<int>(devid));
        return GTL_ERR_ADAPTER_FAILED;
    }
    e->bOpen = 0;
    e->pvHandle = nullptr;
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "GTL_Close: Closed Device %d successfully\n", static_cast<int>(devid));
    return SUCCESS;
}

extern "C" int GTL_Reset(uint32_t devid) {
    FnTrace t("GTL_Reset");
    if (not_init("GTL_Reset")) return GTL_ERR_NOT_INIT;
    SGtlDevEntry *e = existing("GTL_Reset", devid);
    if (!e) return GTL_ERR_INVALID_DEVID;
    if (ops_of(e).pfnReset(e->pvHandle) != 0) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Reset: Error resetting Device %d\n", static_cast<int>(devid));
        return GTL_ERR_ADAPTER_FAILED;
    }
    return SUCCESS;
}

extern "C" int GTL_Write(uint32_t devid, SGtlMsg *msg) {
    FnTrace t("GTL_Write");
    if (not_init("GTL_Write")) return GTL_ERR_NOT_INIT;
    if (!msg) {
        UT_ErrorLog(UT_MOD_GTL, " GTL_Write : The message pointer is NULL \n");
        return GTL_ERR_NULL_POINTER;
    }
    SGtlDevEntry *e = existing("GTL_Write", devid);
    if (!e) return GTL_ERR_INVALID_DEVID;
    if (!e->bOpen) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Write: Device %d is not open\n", static_cast<int>(devid));
        return GTL_ERR_NOT_OPEN;
    }
    if (ops_of(e).pfnWrite(e->pvHandle, msg) != 0) {
        UT_ErrorLog(UT_MOD_GTL, "GTL_Write: Error writing to device %d\n", static_cast<int>(devid));
        return GTL_ERR_ADAPTER_FAILED;
    }
    return SUCCESS;
}

extern "C" int GTL_QueryInterface(uint32_t devid, SGtlItfInfo *info) {
    FnTrace t("GTL_QueryInterface");
    if (not_init("GTL_QueryInterface")) return GTL_ERR_NOT_INIT;
    if (!info || !info->pvItf) {
        UT_ErrorLog(UT_MOD_GTL, " GTL_QueryInterface : The interface pointer is NULL \n");
        return GTL_ERR_NULL_POINTER;
    }
    SGtlDevEntry *e = existing("GTL_QueryInterface", devid, " :");
    if (!e) return GTL_ERR_INVALID_DEVID;
    info->uiItfType = e->uiItfType;
    if (e->uiItfType == GTL_ITF_DSPE)
        memcpy(info->pvItf, e->pvItf, sizeof(SGtlDspeItf));
    else if (e->uiItfType == GTL_ITF_PCI)
        memcpy(info->pvItf, e->pvItf, sizeof(SGtlPciItf));
    info->bBootNeeded = e->bBootNeeded;
    info->ucDevType = e->ucDevType;
    info->usMaxChnls = e->usMaxChnls;
    UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "GTL_QueryInterface : EXIT DevId %d,ItfType %d\n", static_cast<int>(devid),
           static_cast<int>(e->uiItfType));
    return SUCCESS;
}

extern "C" int GTL_StopReceive(void) {
    if (not_init("GTL_StopReceive")) return GTL_ERR_NOT_INIT;
    TETH_StopDispatch();  // the only adapter that receives
    return SUCCESS;
}

extern "C" int GTL_Shutdown(void) {
    FnTrace t("GTL_Shutdown");
    if (not_init("GTL_Shutdown")) return GTL_ERR_NOT_INIT;
    release_all(uiMaxInterfaces_g);
    bGtlInit.store(0);
    return SUCCESS;
}
