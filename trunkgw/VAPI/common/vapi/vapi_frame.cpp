// The library's frame (vapi.h): start and close, the counters, devices and
// their event callbacks, boot and core dump, and the calling pattern every
// public request function shares (vapi_call.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_call.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_boot.h"
#include "VAPI/common/vapi/vcore_conf.h"

std::atomic<uint32_t> bVapiInitialized_g{0};
const char gstrCurrentVer[] = VAPI_VERSION_TEXT;

namespace {

constexpr const char *kStars = "*************************************************************";
static_assert(sizeof "*************************************************************" == 62, "61 asterisks");

// download chunk of a boot by interface type
constexpr uint16_t kChunkDspe = 1360, kChunkPos = 500, kChunkOther = 65520;

bool initialised() { return bVapiInitialized_g.load() != 0; }

void not_initialised(const char *name) {
    printf("%s: VAPI library not initialized.\n", name);
    fflush(stdout);
}

bool blocking(const SUserRequest *u) { return !u || !u->pfnReqCompletionCallback; }

int32_t no_memory(const char *name) {
    UT_ErrorLog(UT_MOD_API, "%s: No memory avilable\n", name);
    return VAPI_ERR_NOMEM;
}

// A blocking device-level request without output of the dump.
int32_t device_request(const char *name, SVapiDev *dev, PFNReqHdlr handler, size_t input_size,
                       std::function<int32_t(SVapiReq *)> fill = nullptr) {
    SApiCall call{name, &dev->stSupvChnl, dev->uiDevId, eREQ_DEVICE, handler, nullptr};
    call.iNotUp = 0;
    call.uiInputSize = input_size;
    call.fill = std::move(fill);
    return VAPI_CallRun(call);
}

}  // namespace

// ---- the calling pattern ----

bool VAPI_CallEnter(const char *name) {
    if (!initialised()) {
        not_initialised(name);
        return false;
    }
    UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "Entering %s\n", name);
    return true;
}

SVapiChnl *VAPI_CallTarget(uint8_t level, uint32_t id) {
    if (level == eREQ_CONN) return DMGR_GetConnection(id);
    if (level == eREQ_DEVICE) {
        SVapiDev *dev = DMGR_GetDevice(id);
        return dev ? &dev->stSupvChnl : nullptr;
    }
    return nullptr;
}

int32_t VAPI_CallRun(const SApiCall &call) {
    SVapiChnl *chnl = call.pstChnl;
    if (!chnl || !chnl->pstDev || !call.pfnReqHdlr) return VAPI_ERR_INVALID_PARAM;
    if (call.iNotUp && chnl->pstDev->eState != eDEV_UP) {
        if (call.pcNotUpLine)
            UT_ErrorLog(UT_MOD_API, "%s", call.pcNotUpLine);
        else
            UT_ErrorLog(UT_MOD_API, "%s: Device is not up\n", call.pcName);
        return call.iNotUp;
    }
    SVapiReq *req = static_cast<SVapiReq *>(UT_calloc(1, sizeof *req));
    if (!req) return no_memory(call.pcName);
    if (call.uiInputSize) {
        req->pvUserData = UT_calloc(1, call.uiInputSize);
        if (!req->pvUserData) {
            free(req);
            return no_memory(call.pcName);
        }
    }
    req->pfnReleaseInput = call.pfnReleaseInput;
    req->uiReqId = call.uiId;
    req->ucLevel = call.ucLevel;
    req->pfnReqHdlr = call.pfnReqHdlr;
    if (call.pstUserReq) {
        req->uiUserReqId = call.pstUserReq->uiReqId;
        req->pfnReqCompletionCallback = call.pstUserReq->pfnReqCompletionCallback;
    }
    if (call.fill) {
        const int32_t refused = call.fill(req);
        if (refused != SUCCESS) {
            VCORE_ReleaseRequest(req);
            return refused;
        }
    }
    const bool wait = blocking(call.pstUserReq);
    int32_t rc = VCORE_ProcessRequest(chnl, req);
    if (wait) {
        if (rc == SUCCESS) rc = req->iStatus;
        if (call.done) call.done(req);
        VCORE_ReleaseRequest(req);
    } else if (rc != VAPI_ERR_PENDING && rc != SUCCESS) {
        VCORE_ReleaseRequest(req);  // refused, or its first state failed: ours
    }
    UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "Exiting %s with status %d\n", call.pcName, static_cast<int>(rc));
    return rc;
}

// ---- the library ----

extern "C" const char *VAPI_GetVersion(void) { return gstrCurrentVer; }

extern "C" SSem *VAPI_InitStatisticsCounters(void) {
    SSem *lock = vapi_stat.pstSem ? vapi_stat.pstSem : UT_SemInit(1);
    if (vapi_stat.pstSem) UT_SemWait(lock, UT_WAIT_FOREVER);
    vapi_stat.api_frames_received = vapi_stat.api_error_frames_received = 0;
    vapi_stat.vapi_frames_completed = vapi_stat.api_frames_sent = vapi_stat.vapi_frames_queued = 0;
    if (vapi_stat.pstSem)
        UT_SemPost(lock);
    else
        vapi_stat.pstSem = lock;
    return lock;
}

extern "C" void VAPI_PrintStatistics(void) {
    SSem *lock = vapi_stat.pstSem;
    if (lock) UT_SemWait(lock, UT_WAIT_FOREVER);
    printf("vapi_frames_completed=%u\n", vapi_stat.vapi_frames_completed);
    printf("vapi_frames_queued=%u\n", vapi_stat.vapi_frames_queued);
    printf("api_frames_received=%u\n", vapi_stat.api_frames_received);
    printf("api_error_frames_received=%u\n", vapi_stat.api_error_frames_received);
    printf("api_frames_sent=%u\n", vapi_stat.api_frames_sent);
    fflush(stdout);
    if (lock) UT_SemPost(lock);
}

extern "C" int VAPI_Init(void) {
    if (initialised()) {
        printf("VAPI_Init: VAPI library already initialized.\n");
        fflush(stdout);
        return VAPI_ERR_UNDEFINED;
    }
    VAPI_InitStatisticsCounters();
    int rc = UT_Init();
    if (rc != SUCCESS) {
        printf("UT_Init Module Failed to initialize\n");
        fflush(stdout);
        return rc;
    }
    if ((rc = GTL_Init(VCORE_GTLReadCallback)) != SUCCESS) {
        UT_ErrorLog(UT_MOD_API, "Failed to initialize GTL Layer\n");
        return rc;
    }
    if ((rc = DMGR_Init()) != SUCCESS) {
        UT_ErrorLog(UT_MOD_API, "Failed to initilize DMGR Module\n");
        return rc;
    }
    if ((rc = VCORE_Init()) != SUCCESS) {
        UT_ErrorLog(UT_MOD_API, "Failed to initilize VCORE Module\n");
        return rc;
    }
    printf("\n%s\n%s\n%s\n", kStars, gstrCurrentVer, kStars);
    fflush(stdout);
    bVapiInitialized_g.store(1);
    UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "VAPI Initilized sucessfully\n");
    return SUCCESS;
}

extern "C" int VAPI_Close(void) {
    if (!VAPI_CallEnter("VAPI_Close")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    UT_LOG(UT_MOD_API, UT_SEV_INFO, "Closing DMGR...\n");
    // an answer handled now would finish its request on freed records
    GTL_StopReceive();
    for (;;) {
        int32_t cursor = 0;
        SVapiDev *dev = DMGR_GetNextDevice(&cursor);
        if (!dev) break;
        APPITF_CloseDevice(dev, 0);
    }
    DMGR_Close();
    UT_LOG(UT_MOD_API, UT_SEV_INFO, "Closing VCORE...\n");
    VCORE_Close();
    UT_LOG(UT_MOD_API, UT_SEV_INFO, "Closing GTL...\n");
    const int rc = GTL_Shutdown();
    if (rc != SUCCESS) UT_ErrorLog(UT_MOD_API, "Failed to shutdown GTL Layer\n");
    UT_LOG(UT_MOD_API, UT_SEV_INFO, "Closing UT...\n");
    UT_Close();
    UT_SemDestroy(vapi_stat.pstSem);
    vapi_stat.pstSem = nullptr;
    bVapiInitialized_g.store(0);
    return rc;
}

extern "C" int VAPI_RegisterEventCallback(uint32_t id, uint8_t level, PFNEventCallback callback) {
    if (!VAPI_CallEnter("VAPI_RegisterEventCallback")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    return VCORE_RegisterEventCallback(id, level, callback);
}

// ---- devices ----

extern "C" int VAPI_OpenDevice(uint32_t devid, PFNEventCallback callback) {
    if (!VAPI_CallEnter("VAPI_OpenDevice")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    UT_LOG(UT_MOD_API, UT_SEV_DEBUG, "VAPI_OpenDevice: Dev %u Callback 0x%x\n", devid,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)));
    if (DMGR_GetDevice(devid)) {
        UT_ErrorLog(UT_MOD_API, "Device is already Open\n");
        return VAPI_ERR_DEVICE_ALREADY_OPEN;
    }
    int rc = GTL_Open(devid);
    if (rc < 0) {
        UT_ErrorLog(UT_MOD_API, "GTL Open device Failed\n");
        return rc == GTL_ERR_ALREADY_OPEN ? VAPI_ERR_DEVICE_ALREADY_OPEN : rc;
    }
    // the record is built here and copied into its slot: it keeps handles only
    SVapiDev d{};
    d.uiDevId = devid;
    d.pfnEventCallback = callback;
    d.stSupvChnl.uiConnId = devid;
    d.stSupvChnl.pfnEventCallback = callback;
    d.pvItfParams = UT_calloc(1, std::max(sizeof(SGtlDspeItf), sizeof(SGtlPciItf)));
    if (!d.pvItfParams) return no_memory("VAPI_OpenDevice");
    SGtlItfInfo info{};
    info.pvItf = d.pvItfParams;
    if ((rc = GTL_QueryInterface(devid, &info)) != SUCCESS) {
        UT_ErrorLog(UT_MOD_API, "VAPI_OpenDevice: GTL_QueryInterface Failed %d\n", rc);
        free(d.pvItfParams);
        return rc;
    }
    d.uiItfType = info.uiItfType;
    d.bBootNeeded = info.bBootNeeded;
    d.ucDevType = info.ucDevType;
    d.usMaxChnls = info.usMaxChnls;
    const SVapiDeviceConfig *cfg = DMGR_GetVAPIDeviceConfig(d.ucDevType);
    if (!cfg) {
        free(d.pvItfParams);
        return VAPI_ERR_INVALID_DEVID;
    }
    d.stMem = cfg->stMem;
    d.papstChannels = static_cast<SVapiChnl **>(UT_calloc(d.usMaxChnls ? d.usMaxChnls : 1, sizeof(SVapiChnl *)));
    if (!d.papstChannels) {
        free(d.pvItfParams);
        return no_memory("VAPI_OpenDevice");
    }
    d.usMaxChunk = d.uiItfType == VCORE_ITF_DSPE ? kChunkDspe : d.uiItfType == VCORE_ITF_POS ? kChunkPos : kChunkOther;
    d.eState = d.bBootNeeded ? eDEV_OPENED : eDEV_UP;
    if (!VCORE_InitChannel(&d, VCORE_SUPVSR_CHANNEL, nullptr)) {
        free(d.papstChannels);
        free(d.pvItfParams);
        return no_memory("VAPI_OpenDevice");
    }
    if ((rc = DMGR_AddDevice(&d)) != SUCCESS) {
        UT_ErrorLog(UT_MOD_API, "DMGR failed to add device\n");
        VCORE_CloseChnl(&d.stSupvChnl);
        free(d.papstChannels);
        free(d.pvItfParams);
        return rc;
    }
    return SUCCESS;
}

extern "C" int APPITF_CloseDevice(SVapiDev *dev, uint32_t mode) {
    if (!dev) return VAPI_ERR_INVALID_DEVID;
    dev->eState = eDEV_CLOSING;
    if (mode != 0) {
        UT_ErrorLog(UT_MOD_API, "APPITF_CloseDevice: Unsupported mode\n");
        return VAPI_ERR_UNSUPP_FEATURE;
    }
    const uint32_t devid = dev->uiDevId;
    UT_LOG(UT_MOD_API, UT_SEV_INFO, "Removing Device from GTL\n");
    const int rc = GTL_Close(devid);
    if (rc != SUCCESS) UT_ErrorLog(UT_MOD_API, "GTL_Close Failed %d\n", rc);
    for (uint16_t i = 0; dev->papstChannels && i < dev->usMaxChnls; ++i)
        if (dev->papstChannels[i]) VCORE_CloseChnl(dev->papstChannels[i]);
    free(dev->papstChannels);
    dev->papstChannels = nullptr;
    for (SVapiConf *conf : dev->apstConf) VCORE_RemoveConference(conf);  // their participants are closed
    UT_LOG(UT_MOD_API, UT_SEV_INFO, "Removing Device from DMGR\n");
    free(dev->pvItfParams);
    dev->pvItfParams = nullptr;
    VCORE_CloseChnl(&dev->stSupvChnl);
    DMGR_RemoveDevice(devid);
    return SUCCESS;
}

extern "C" int VAPI_CloseDevice(uint32_t devid, uint32_t mode) {
    if (!VAPI_CallEnter("VAPI_CloseDevice")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev || dev->uiDevId != devid) {
        UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
        return VAPI_ERR_INVALID_DEVID;
    }
    return APPITF_CloseDevice(dev, mode);
}

extern "C" int VAPI_BootDevice(uint32_t devid, const void *image, uint32_t size, SUserRequest *user) {
    if (!VAPI_CallEnter("VAPI_BootDevice")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (!image || size == 0) {
        UT_ErrorLog(UT_MOD_API, "DSP image buffer is NULL\n");
        return VAPI_ERR_NULL_POINTER_PASSED;
    }
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) {
        UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
        return VAPI_ERR_INVALID_DEVID;
    }
    if (dev->eState == eDEV_CLOSING) {
        UT_ErrorLog(UT_MOD_API, "VAPI_BootDevice: Device is not up\n");
        return VAPI_ERR_DEVICE_NOT_UP;
    }
    // a running device is booted, whatever its interface
    if (dev->eState == eDEV_UP) {
        UT_ErrorLog(UT_MOD_API, "VAPI_BootDevice: Device already booted\n");
        return VAPI_ERR_BOOT_STATE;
    }
    if (dev->uiItfType == VCORE_ITF_DSPE && dev->eState != eDEV_MAC_ASSIGNED) {
        UT_ErrorLog(UT_MOD_API, "VAPI_BootDevice: MAAS assign not done\n");
        return VAPI_ERR_MAAS_STATE;
    }
    SApiCall call{"VAPI_BootDevice", &dev->stSupvChnl, devid, eREQ_DEVICE, VCORE_BootDevice, user};
    call.iNotUp = 0;
    call.uiInputSize = sizeof(SBootInput);
    call.pfnReleaseInput = VCORE_ReleaseBootInput;
    call.fill = [&](SVapiReq *req) {
        SBootInput *in = static_cast<SBootInput *>(req->pvUserData);
        in->pucImage = static_cast<uint8_t *>(UT_calloc(1, size));
        if (!in->pucImage) return no_memory("VAPI_BootDevice");
        memcpy(in->pucImage, image, size);
        in->uiImageSize = size;
        return int32_t{SUCCESS};
    };
    return VAPI_CallRun(call);
}

extern "C" int VAPI_GetCoreDump(uint32_t devid, uint8_t area, uint8_t *buffer, uint32_t length, uint32_t *bytes_read,
                                uint32_t offset, uint32_t *end) {
    if (!VAPI_CallEnter("VAPI_GetCoreDump")) return VAPI_ERR_LIB_NOT_INITIALIZED;
    if (!buffer || !bytes_read || !end) {
        UT_ErrorLog(UT_MOD_API, "NULL pointer passed\n");
        return VAPI_ERR_NULL_POINTER_PASSED;
    }
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) {
        UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
        return VAPI_ERR_INVALID_DEVID;
    }
    if (dev->eState == eDEV_CLOSING || dev->eState == eDEV_BOOTING) {
        UT_ErrorLog(UT_MOD_API, "VAPI_GetCoreDump: Invalid device state\n");
        return VAPI_ERR_INVALID_DEVICE_STATE;
    }
    const SMemAreas mem = dev->stMem;
    if (area >= mem.uiCount) {
        UT_ErrorLog(UT_MOD_API, "VAPI_GetCoreDump: Memory index(%d) out of range(0-%d)\n", area,
                    static_cast<int>(mem.uiCount) - 1);
        return VAPI_ERR_INVALID_MEM_INDEX;
    }
    if (offset >= mem.auiSize[area]) {
        UT_ErrorLog(UT_MOD_API, "VAPI_GetCoreDump: Invalid offset in memory\noffset = 0x%x, memory indx = %d\n", offset,
                    area);
        return VAPI_ERR_INVALID_MEM_OFFSET;
    }
    if (dev->eState == eDEV_UP) {
        // a running DSP is stopped into its boot loader first
        const PFNEventCallback callback = dev->pfnEventCallback;
        int rc = APPITF_CloseDevice(dev, 0);
        if (rc == SUCCESS) rc = VAPI_OpenDevice(devid, callback);
        if (rc != SUCCESS) return rc;
        if (GTL_Reset(devid) != SUCCESS) {
            UT_ErrorLog(UT_MOD_API, "VAPI_GetCoreDump: Unable to reset device\n");
            return VAPI_ERR_UNDEFINED;
        }
        dev = DMGR_GetDevice(devid);
        dev->eState = eDEV_OPENED;
    }
    int32_t rc = SUCCESS;
    if (dev->eState == eDEV_OPENED) rc = device_request("VAPI_GetCoreDump", dev, VCORE_SetDeviceForDump, 0);
    if (rc == SUCCESS && dev->eState == eDEV_DUMP_READY) {
        rc = device_request("VAPI_GetCoreDump", dev, VCORE_ReadDeviceMemory, sizeof(SDumpInput), [&](SVapiReq *req) {
            *static_cast<SDumpInput *>(req->pvUserData) =
                SDumpInput{buffer, length, bytes_read, mem.auiStart[area], mem.auiSize[area], offset, end, 0, 0};
            return int32_t{SUCCESS};
        });
    }
    return rc;
}
