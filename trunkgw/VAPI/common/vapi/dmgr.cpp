// The device manager: device slots, channel tables, the connection and
// conference trees.  The library defaults it hands out are initial data of
// dmgr_defaults.cpp.
#include "VAPI/common/vapi/dmgr.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_msg.h"

SVapiDev *pastDevices_g = nullptr;
uint32_t *pabIsDevNodeAllocated_g = nullptr;
SSortedArray *pstDeviceArr_g = nullptr;
SSem *pstSemDevArr_g = nullptr;
SAVLTree *pstConnTree_g = nullptr;
SAVLTree *pstConfTree_g = nullptr;
PFNUSRQueryVAPIDefaults pfnUsrQueryVapiDefaults_g = nullptr;
PFNUSRQueryVAPIDefaultsClose pfnUsrQueryVapiDefaultsClose_g = nullptr;

namespace {

void lock() { UT_SemWait(pstSemDevArr_g, UT_WAIT_FOREVER); }
void unlock() { UT_SemPost(pstSemDevArr_g); }

void release_all() {
    free(pastDevices_g);
    pastDevices_g = nullptr;
    free(pabIsDevNodeAllocated_g);
    pabIsDevNodeAllocated_g = nullptr;
    if (pstDeviceArr_g) UT_DeleteSortedArray(pstDeviceArr_g);
    pstDeviceArr_g = nullptr;
    if (pstConnTree_g) UT_DeleteAVLTree(pstConnTree_g);
    pstConnTree_g = nullptr;
    if (pstConfTree_g) UT_DeleteAVLTree(pstConfTree_g);
    pstConfTree_g = nullptr;
    UT_SemDestroy(pstSemDevArr_g);
    pstSemDevArr_g = nullptr;
}

void log_error(const char *text) { UT_ErrorLog(UT_MOD_VCORE, "%s", text); }

}  // namespace

extern "C" int DMGR_Init(void) {
    pstConnTree_g = UT_CreateAVLTree();
    pstConfTree_g = UT_CreateAVLTree();
    pstSemDevArr_g = UT_SemInit(1);
    if (!pstConnTree_g || !pstConfTree_g || !pstSemDevArr_g) {
        release_all();
        return VAPI_ERR_DMGR_INIT_FAILED;
    }
    DMGR_SetVAPIDefaults(&stVAPIConfig_g);
    if (pfnUsrQueryVapiDefaults_g) pfnUsrQueryVapiDefaults_g(&stVAPIConfig_g);
    DMGR_SetVAPIDeviceConfig(astDeviceConfig_g);
    const uint32_t max = stVAPIConfig_g.uiMaxDevices;
    pabIsDevNodeAllocated_g = static_cast<uint32_t *>(UT_calloc(max, sizeof(uint32_t)));
    pastDevices_g = static_cast<SVapiDev *>(UT_calloc(max, sizeof(SVapiDev)));
    if (!pabIsDevNodeAllocated_g || !pastDevices_g) {
        release_all();
        return VAPI_ERR_NOMEM;
    }
    pstDeviceArr_g = UT_CreateSortedArray(max);
    if (!pstDeviceArr_g) {
        release_all();
        return VAPI_ERR_DMGR_INIT_FAILED;
    }
    return SUCCESS;
}

extern "C" void DMGR_Close(void) {
    if (pfnUsrQueryVapiDefaultsClose_g && pfnUsrQueryVapiDefaultsClose_g() != 0)
        log_error(" PFNUSRQueryVAPIDefaultsClose returned error\n");
    release_all();
}

extern "C" void DMGR_SetVAPIDefaults(SVAPIConfig *config) {
    if (!config) return;
    config->uiRespTimeout = 30;
    config->uiMaxDevices = 20;
    config->uiNumCountries = DMGR_NUM_COUNTRIES;
    config->pastCountryInfo = astCountryInfoList_g;
    config->pstConfParams = &stConfParams_g;
    memset(&stVoipDefaultParams_g, 0, sizeof stVoipDefaultParams_g);
    DMGR_SetVoIPDefaults(&stVoipDefaultParams_g);
    config->pstVoipDefaults = &stVoipDefaultParams_g;
    memset(&stFoipDefaultParams_g, 0, sizeof stFoipDefaultParams_g);
    DMGR_SetFoIPDefaults(&stFoipDefaultParams_g);
    config->pstFoipDefaults = &stFoipDefaultParams_g;
}

extern "C" SVapiDeviceConfig *DMGR_GetVAPIDeviceConfig(uint8_t dev_type) {
    return dev_type < DMGR_NUM_DEV_TYPES ? &astDeviceConfig_g[dev_type] : nullptr;
}

// ---- devices ----

extern "C" int DMGR_AddDevice(const SVapiDev *dev) {
    if (!dev || !pstSemDevArr_g) return VAPI_ERR_NULL_POINTER_PASSED;
    SVapiDev *copy = nullptr;
    lock();
    for (uint32_t i = 0; i < stVAPIConfig_g.uiMaxDevices; ++i) {
        if (pabIsDevNodeAllocated_g[i]) {
            if (pastDevices_g[i].uiDevId == dev->uiDevId) {
                unlock();
                return VAPI_ERR_DEVICE_EXISTS;
            }
            continue;
        }
        copy = &pastDevices_g[i];
        *copy = *dev;
        pabIsDevNodeAllocated_g[i] = 1;
        copy->uiSlot = i;
        copy->stSupvChnl.pstDev = copy;
        break;
    }
    unlock();
    if (!copy) return VAPI_ERR_NOMEM;
    SSortedElem e{copy->uiDevId, copy};
    UT_AddElement(pstDeviceArr_g, &e);
    return SUCCESS;
}

extern "C" SVapiDev *DMGR_GetNextDevice(int32_t *cursor) {
    if (!cursor || !pastDevices_g) return nullptr;
    uint32_t i = *cursor < 0 ? 0 : static_cast<uint32_t>(*cursor);
    for (; i < stVAPIConfig_g.uiMaxDevices; ++i) {
        if (!pabIsDevNodeAllocated_g[i]) continue;
        *cursor = static_cast<int32_t>(i);
        return &pastDevices_g[i];
    }
    return nullptr;
}

extern "C" SVapiDev *DMGR_GetDevice(uint32_t devid) {
    if (!pstDeviceArr_g) return nullptr;
    SSortedElem *e = UT_SearchElement(devid, pstDeviceArr_g);
    return e ? static_cast<SVapiDev *>(e->data) : nullptr;
}

extern "C" void DMGR_RemoveDevice(uint32_t devid) {
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) {
        UT_LOG(UT_MOD_VCORE, UT_SEV_WARNING, "DMGR_RemoveDevice: Dev does not exist\n");
        return;
    }
    lock();
    pabIsDevNodeAllocated_g[dev->uiSlot] = 0;
    unlock();
    SSortedElem e{devid, dev};
    UT_RemElement(pstDeviceArr_g, &e);
}

// ---- channels ----

extern "C" SVapiChnl *DMGR_GetChannel(uint32_t devid, uint16_t chnl) {
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev) return nullptr;
    if (chnl == VCORE_SUPVSR_CHANNEL) return &dev->stSupvChnl;
    if (chnl >= dev->usMaxChnls || !dev->papstChannels) return nullptr;
    return dev->papstChannels[chnl];
}

extern "C" SVapiChnl *DMGR_GetConnection(uint32_t connid) {
    return static_cast<SVapiChnl *>(UT_SearchInAVLTree(pstConnTree_g, static_cast<int32_t>(connid)));
}

extern "C" SVapiChnl *DMGR_AddChnl(SVapiDev *dev, uint16_t chnl, uint32_t connid) {
    if (!dev || chnl >= dev->usMaxChnls || !dev->papstChannels) {
        log_error("DMGR_AddChnl: Could not add, Invalid channel id\n");
        return nullptr;
    }
    SVapiChnl *rec = static_cast<SVapiChnl *>(UT_calloc(1, sizeof(SVapiChnl)));
    if (!rec) {
        log_error("DMGR_AddChnl: Insufficient memory \n");
        return nullptr;
    }
    if (dev->papstChannels[chnl]) {
        UT_ErrorLog(UT_MOD_VCORE, "Channel %u already exists on dev. %u\n", chnl, dev->uiDevId);
        free(rec);
        return nullptr;
    }
    dev->papstChannels[chnl] = rec;
    rec->uiConnId = connid;
    if (UT_AddToAVLTree(pstConnTree_g, static_cast<int32_t>(connid), rec) != 0) {
        dev->papstChannels[chnl] = nullptr;
        free(rec);
        log_error("Could not add channel, Invalid ConnId");
        return nullptr;
    }
    return rec;
}

extern "C" void DMGR_DetachChnl(SVapiDev *dev, uint16_t chnl) {
    if (!dev || chnl >= dev->usMaxChnls || !dev->papstChannels || !dev->papstChannels[chnl]) return;
    UT_RemFromAVLTree(pstConnTree_g, static_cast<int32_t>(dev->papstChannels[chnl]->uiConnId));
    dev->papstChannels[chnl] = nullptr;
}

extern "C" void DMGR_RemoveChnl(SVapiDev *dev, uint16_t chnl) {
    if (!dev || chnl >= dev->usMaxChnls || !dev->papstChannels) return;
    SVapiChnl *rec = dev->papstChannels[chnl];
    DMGR_DetachChnl(dev, chnl);
    free(rec);
}

extern "C" int DMGR_MoveChnl(SVapiDev *dev, uint16_t from, uint16_t to) {
    if (!dev || from >= dev->usMaxChnls || to >= dev->usMaxChnls || !dev->papstChannels) {
        log_error("DMGR_MoveChnl: Could not move, Invalid channel id\n");
        return -1;
    }
    if (from == to) return 0;
    if (!dev->papstChannels[from]) {
        UT_ErrorLog(UT_MOD_VCORE, "Channel %u does not exist on dev. %u\n", from, dev->uiDevId);
        return -1;
    }
    if (dev->papstChannels[to]) {
        UT_ErrorLog(UT_MOD_VCORE, "Channel %u  already exists on dev. %u\n", to, dev->uiDevId);
        return -1;
    }
    dev->papstChannels[to] = dev->papstChannels[from];
    dev->papstChannels[from] = nullptr;
    return 0;
}

extern "C" void *DMGR_GetChnlDefaults(uint16_t conn_type) {
    if (conn_type == eVOIP) return stVAPIConfig_g.pstVoipDefaults;
    if (conn_type == eFOIP) return stVAPIConfig_g.pstFoipDefaults;
    return nullptr;
}

extern "C" SCountryInfo *DMGR_GetCountryDefaults(uint32_t country) {
    if (country >= stVAPIConfig_g.uiNumCountries || !stVAPIConfig_g.pastCountryInfo) return nullptr;
    return &stVAPIConfig_g.pastCountryInfo[country];
}

// ---- conferences ----

extern "C" SVapiConf *DMGR_GetConfByNo(uint32_t devid, uint16_t conf_no) {
    SVapiDev *dev = DMGR_GetDevice(devid);
    if (!dev || conf_no >= DMGR_MAX_CONF) return nullptr;
    return dev->apstConf[conf_no];
}

extern "C" SVapiConf *DMGR_GetConfById(uint32_t confid) {
    return static_cast<SVapiConf *>(UT_SearchInAVLTree(pstConfTree_g, static_cast<int32_t>(confid)));
}

extern "C" SVapiConf *DMGR_AddConf(SVapiDev *dev, uint16_t conf_no, uint32_t confid) {
    if (!dev || conf_no >= DMGR_MAX_CONF) {
        log_error("DMGR_AddConf: Could not add, Invalid conference id\n");
        return nullptr;
    }
    SVapiConf *rec = static_cast<SVapiConf *>(UT_calloc(1, sizeof(SVapiConf)));
    if (!rec) {
        log_error("DMGR_AddConf: Insufficient memory \n");
        return nullptr;
    }
    if (dev->apstConf[conf_no]) {
        UT_ErrorLog(UT_MOD_VCORE, "Conference %u already exists on dev. %u\n", conf_no, dev->uiDevId);
        free(rec);
        return nullptr;
    }
    rec->uiConfId = confid;
    if (UT_AddToAVLTree(pstConfTree_g, static_cast<int32_t>(confid), rec) != 0) {
        free(rec);
        log_error("Could not add conference, Invalid ConfId");
        return nullptr;
    }
    dev->apstConf[conf_no] = rec;
    return rec;
}

extern "C" void DMGR_RemoveConf(SVapiDev *dev, uint16_t conf_no) {
    if (!dev || conf_no >= DMGR_MAX_CONF || !dev->apstConf[conf_no]) return;
    SVapiConf *rec = dev->apstConf[conf_no];
    UT_RemFromAVLTree(pstConfTree_g, static_cast<int32_t>(rec->uiConfId));
    dev->apstConf[conf_no] = nullptr;
    free(rec);
}

extern "C" SConfParams *DMGR_GetConfDefaults(void) { return stVAPIConfig_g.pstConfParams; }
