#ifndef VAPI_VCORE_FEATURES_H
#define VAPI_VCORE_FEATURES_H
/* The feature machines of single connections and of the device: tones,
 * the TDM bus, the Ethernet and IP identity, the connection's IP header,
 * the T.38 options and the switch-over to T.38 (vcore_features.cpp,
 * vcore_t38.cpp), and the records their public functions give them. */
#include <stddef.h>
#include <stdint.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vcore.h"

/* A connection's IP/UDP parameters, every field in network byte order. */
struct SIpParams {
    uint32_t uiDestIpAddr;
    uint16_t usDestUdpPort;
    uint32_t uiSrcIpAddr;
    uint16_t usSrcUdpPort;
};
static_assert(sizeof(SIpParams) == 16 && offsetof(SIpParams, uiSrcIpAddr) == 8 &&
                  offsetof(SIpParams, usSrcUdpPort) == 12,
              "SIpParams");

/* The device's IP configuration. */
enum { eIP_ADDR_SINGLE = 0, eIP_ADDR_LIST = 1 };
struct SIPAddrInfo {
    uint8_t ucNumOfSrcIpAddr;         /* list mode: 1-10; single mode: not read */
    uint32_t bIsMultipleMode;         /* eIP_ADDR_SINGLE or eIP_ADDR_LIST */
    uint32_t auiDevIPAddress[VCORE_MAX_IP_ADDRS];
    uint8_t ucIpServiceFlag;          /* the two values of the IP service configuration */
    uint8_t ucIpServiceMode;
};
static_assert(sizeof(SIPAddrInfo) == 52 && offsetof(SIPAddrInfo, auiDevIPAddress) == 8 &&
                  offsetof(SIPAddrInfo, ucIpServiceFlag) == 48,
              "SIPAddrInfo");

/* T.38 options of a connection. */
struct ST38Options {
    uint32_t bUseExistingOpts;        /* non-zero: keep the fax options and level */
    SFaxOpt stFaxOpts;
    uint8_t ucFaxTxLevel;
    uint8_t aucReserved1[3];
    uint32_t bEnableFaxAutoSwitch;
    uint16_t usSwitchoverEventMask;   /* eLOCAL_CNG ... */
    uint8_t aucReserved2[2];
};
static_assert(sizeof(ST38Options) == 32 && offsetof(ST38Options, ucFaxTxLevel) == 20 &&
                  offsetof(ST38Options, bEnableFaxAutoSwitch) == 24 &&
                  offsetof(ST38Options, usSwitchoverEventMask) == 28,
              "ST38Options");

/* The Ethernet header input: source MAC, then destination MAC. */
struct SEthMacInput {
    uint8_t aucSrcMac[6];
    uint8_t aucDestMac[6];
};

extern "C" {

/* The gateway core's TDM set-up: one bus of 32 timeslots, bus 0, all
 * flags and values 0. */
extern STdmSetupParams astTdmSetupParams_g;

int32_t VCORE_StartTone(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_StopTone(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetTDMParams(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetEthMac(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetDeviceIPAddr(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetConnIPParams(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetT38Options(SVapiChnl *chnl, SGtlMsg *msg);
/* VCORE_SwitchToT38: vcore.h */

}  // extern "C"

#endif
