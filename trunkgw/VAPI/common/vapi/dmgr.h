#ifndef VAPI_DMGR_H
#define VAPI_DMGR_H
/* The device manager (DMGR): the library's records of DSP devices, their
 * DSP channels (one per connection plus the device's supervisor channel),
 * connections by connection id and conferences by conference id; and the
 * library defaults: response time-out, country tone tables, the parameter
 * blocks a new VoIP or T.38 connection starts from, the conference
 * defaults, the per-device-type codec and memory tables.
 *
 * Devices live in the slots of pastDevices_g, which stay allocated until
 * DMGR_Close: a device record (and the supervisor channel inside it) never
 * moves or goes away while the library runs.  The slot flags change only
 * under pstSemDevArr_g; the sorted array and the trees guard themselves.
 * Records are read without a lock; a record is removed only after its
 * requests have ended (the request engine, vcore.h).
 *
 * Every semaphore and timer of a record is a handle (UT_SemInit,
 * UT_CreateTimer), so copying a record (DMGR_AddDevice, the hand-over
 * copies of requests) copies handles, never a sem_t. */
#include <stddef.h>
#include <stdint.h>

#include "VAPI/common/vapi/ut.h"

/* ---- callbacks ---- */

/* (event code, event record); the record is the library's and lives for
 * the call only. */
typedef int (*PFNEventCallback)(uint32_t event, void *record);

/* ---- connection and device numbers ---- */

enum { eVOIP = 2, eFOIP = 7 };

/* device record states */
enum {
    eDEV_OPENED = 0,        /* opened, waiting for its boot */
    eDEV_DUMP_READY = 1,    /* prepared for a core dump */
    eDEV_BOOTING = 2,
    eDEV_UP = 3,
    eDEV_CLOSING = 4,
    eDEV_MAC_ASSIGNED = 5
};

/* interface types of a device record (GTL_ITF_DSPE, GTL_ITF_PCI and POS) */
enum { VCORE_ITF_DSPE = 0, VCORE_ITF_PCI = 1, VCORE_ITF_POS = 2 };

/* channel record states */
enum { eCHNL_NORMAL = 0, eCHNL_DESTROYING = 3 };

/* channel kinds: below 2 a conference participant */
enum { eCHNL_KIND_CONN = 2 };

/* SPU feature state of a device */
enum { eSPU_UNKNOWN = 0, eSPU_ENABLED = 1, eSPU_DISABLED = 2 };

#define DMGR_MAX_CONF 64
#define DMGR_NUM_TONES 84
#define DMGR_NUM_CODECS 32
#define DMGR_NUM_DEV_TYPES 3
#define DMGR_MAX_MEM_AREAS 4
#define DMGR_NUM_COUNTRIES 2
#define DMGR_CID_TEXT_MAX 257

/* ---- parameter blocks of a connection ---- */

struct SVopena {
    uint32_t uVoiceOperation;         /* 0 stream off, 1 on, 2 T.38, 10 TDM-side participant */
    uint32_t uRtpHeaderV;
    uint32_t uRtpHeaderP;
    uint32_t uRtpHeaderX;
    uint32_t uRtpHeaderCC;
    uint32_t uRtpHeaderPT;
    uint32_t uSSRC;
    uint32_t auCsrc[2];
};
static_assert(sizeof(SVopena) == 36, "VOPENA sub-block");

struct SJbOpt {
    uint16_t ausParam[6];
};

/* one flag per bit 5..0 of the DTMF option word */
struct SDtmfOpt {
    uint8_t aucBit[6];                /* [0] = bit 5 ... [5] = bit 0 */
    uint8_t aucReserved[2];
};

struct SGainOpt {
    int32_t iGain1;                   /* option word 1 of function 0x8005 */
    int32_t iGain2;                   /* option word 2 */
};

/* the echo canceller's option word, field by field */
struct SEchoCan {
    uint8_t ucBit15, ucBit14, ucBit12, ucBit11, ucBit10, ucBit9, ucBit8, ucBit7, ucBit4, ucBit6, ucBits3_0;
    uint8_t ucReserved;
};
static_assert(sizeof(SEchoCan) == 12, "ECHOCAN sub-block");

/* the voice options: option word 1 and 2 field by field, then word 3 */
struct SVceOpt {
    uint8_t ucW1Bits15_8;             /* packet interval, ms (5-200) */
    uint8_t ucW1Bits7_6;
    uint8_t ucW1Bit5, ucW1Bit4;
    uint8_t ucW1Bit3;                 /* stream under control of VOPENA only */
    uint8_t ucW1Bit2, ucW1Bit1;
    uint8_t ucW1Bit0;                 /* companding law */
    uint8_t ucW2Bit15, ucW2Bit14, ucW2Bit13, ucW2Bits12_10, ucW2Bit9, ucW2Bit8, ucW2Bit7, ucW2Bit6, ucW2Bits5_4;
    uint8_t ucReserved;
    uint8_t ucW2Bits3_2, ucW2Bits1_0;
    uint16_t usW3;
    uint8_t aucW4[2];
};
static_assert(sizeof(SVceOpt) == 24 && offsetof(SVceOpt, ucW1Bit3) == 4 && offsetof(SVceOpt, usW3) == 20,
              "VCEOPT sub-block");

/* eight flags; bit 0 of flag k is bit 7 - k of the command's word */
struct SToneCtrlOpt {
    uint32_t auiFlag[8];
};

struct SToneRelayOpt {
    uint32_t auiOpt[3];
};

/* the IP header template of function 0x9000 */
struct SIpHdrTemplate {
    uint8_t ucOptBit8;
    uint8_t ucOptLow;
    uint8_t ucVersion;
    uint8_t ucHdrLen;                 /* 32-bit words */
    uint8_t ucTos;
    uint8_t ucPad;                    /* explicit, so copies carry no stray byte */
    uint16_t usTotalLen;
    uint16_t usIdent;
    uint16_t usFlags;
    uint8_t ucProtocol;
    uint8_t ucTtl;
    uint16_t usChecksum;
    uint16_t ausUdp[2];
};
static_assert(sizeof(SIpHdrTemplate) == 20 && offsetof(SIpHdrTemplate, usTotalLen) == 6 &&
                  offsetof(SIpHdrTemplate, ucProtocol) == 12 && offsetof(SIpHdrTemplate, ausUdp) == 16,
              "IP header template");

/* the fax option record FAX_OPT reads */
struct SFaxOpt {
    uint32_t uiOpt1;                  /* 0-3 */
    uint32_t uiOpt2;                  /* 0 or 1 */
    uint8_t aucOpt[8];                /* options 3-9, one reserved byte */
};
static_assert(sizeof(SFaxOpt) == 16, "fax option record");

/* fax events: trigger flags of the automatic switch-over */
enum {
    eLOCAL_CNG = 1,
    eREM_CNG = 2,
    eLOCAL_ANS = 4,
    eREM_ANS = 8,
    eLOCAL_V21 = 16,
    eREM_UDPTL = 0x20
};

struct SFaxSwitch {
    uint32_t uiEnable;
    uint16_t usTriggers;              /* eLOCAL_CNG ... */
};

struct SVoipParams {
    SVopena stVopena;
    SJbOpt stJbOpt;
    SDtmfOpt stDtmfOpt;
    SGainOpt stGain;
    SEchoCan stEchoCan;
    SVceOpt stVceOpt;
    uint32_t auiPayloadType[DMGR_NUM_CODECS]; /* low byte; 255 = none */
    uint32_t uiCurrentCodec;
    SToneCtrlOpt stToneCtrl;
    SToneRelayOpt stToneRelay;
    SIpHdrTemplate stIpHdr;
    SFaxOpt stFaxOpt;
    uint32_t uiFaxLevel;
    SFaxSwitch stFaxSwitch;
};

struct SFoipParams {
    SVopena stVopena;
    SVceOpt stVceOpt;
    SFaxOpt stFaxOpt;
    SIpHdrTemplate stIpHdr;
    uint32_t uiFaxLevel;
};

/* ---- tone tables ---- */

struct SToneStep {
    uint16_t usFreq1;                 /* Hz, at most 4000 */
    uint16_t usLevel1;                /* at most 692; larger is quieter */
    uint16_t usFreq2;
    uint16_t usLevel2;
    uint16_t usOnTime;                /* ms */
    uint16_t usOffTime;
};

/* One tone definition.  The gateway core reads a country row as a 12-byte
 * head and 64-byte entries from byte 12 (mode and flag as one u16,
 * repetitions, steps, the four steps): the same bytes. */
struct SToneGenParams {
    uint8_t ucDirection;              /* 0 or 1 */
    uint8_t aucReserved1[3];
    uint8_t ucToneValue1;
    uint8_t ucReserved2;
    uint16_t usToneValue2;
    uint8_t ucToneValue3;
    uint8_t ucReserved3;
    uint16_t usToneValue4;
    uint8_t ucToneMode;               /* 0-3 */
    uint8_t ucToneFlag;               /* 0 or 1 */
    uint8_t ucRepetition;             /* 255: until ended */
    uint8_t ucNumSteps;               /* 0-4 */
    SToneStep astStep[4];
};
static_assert(sizeof(SToneGenParams) == 64 && offsetof(SToneGenParams, ucToneMode) == 12 &&
                  offsetof(SToneGenParams, astStep) == 16,
              "tone definition");

/* tone ids 65-80: the DTMF keys, id = 64 + key code (1-9 the digits, 10
 * the digit 0, 11 '*', 12 '#', 13-16 'A'-'D') */
#define DMGR_DTMF_TONE_BASE 64

/* Caller-ID generation record: kind, message type, length, the text area,
 * then the generation blocks 1-5 (every u16 on an even offset). */
struct SCidGenBlock1 {
    uint8_t ucV1, ucV2, ucV3, ucRsv1;
    uint16_t usV4;
    uint8_t ucV5, ucRsv2;
    uint16_t usV6;
    uint8_t aucRsv3[2];
};
struct SCidGenBlock2 {
    uint8_t ucV1, ucV2, ucV3, ucRsv;
    uint16_t usV4;
};
struct SCidGenBlock3 {
    uint16_t usV1, usV2;
    uint8_t ucV3, ucRsv;
    uint16_t usV4, usV5;
};
struct SCidGenBlock4 {
    uint8_t ucV1, ucV2, ucV3, ucRsv1;
    uint16_t usV4;
    uint8_t ucV5, ucV6;
    uint16_t usV7;
    uint8_t aucRsv2[2];
};
struct SCidGenBlock5 {
    uint32_t uiAlertTone;             /* non-zero: block 5 is sent */
    uint8_t ucAlertValue;
    uint8_t aucRsv[3];
    SToneGenParams *pstAlertTone;
};

struct SCallerIdGen {
    uint8_t ucKind;                   /* 0 or 1 */
    uint8_t ucMsgType;                /* 0 or 1 */
    uint8_t ucLength;                 /* text bytes */
    char acText[DMGR_CID_TEXT_MAX];
    SCidGenBlock1 stB1;
    SCidGenBlock2 stB2;
    SCidGenBlock3 stB3;
    SCidGenBlock4 stB4;
    SCidGenBlock5 stB5;
};
static_assert(offsetof(SCallerIdGen, stB1) == 260 && offsetof(SCallerIdGen, stB2) == 272 &&
                  offsetof(SCallerIdGen, stB3) == 278 && offsetof(SCallerIdGen, stB4) == 288 &&
                  offsetof(SCallerIdGen, stB5) == (sizeof(void *) > 4 ? 304 : 300),
              "caller-ID generation record");

struct SCallerIdDet {
    uint8_t ucV1_1, ucV1_2, aucRsv1[2];
    uint8_t ucV2_1, ucRsv2;
    uint16_t usV2_2, usV2_3;
    uint8_t aucRsv3[2];
    uint16_t usV3_1, usV3_2;
    uint16_t usV4_1;
    uint8_t aucRsv4[2];
    uint8_t ucV5_1, ucV5_2, ucV5_3, ucRsv5;
    uint16_t usV5_4;
    uint8_t aucRsv6[2];
    uint8_t ucV6_1, aucRsv7[3];
    uint8_t ucEnableMode;             /* read by the detection machine */
    uint8_t aucRsv8[3];
};
static_assert(sizeof(SCallerIdDet) == 36 && offsetof(SCallerIdDet, usV3_1) == 12 &&
                  offsetof(SCallerIdDet, ucV5_1) == 20 && offsetof(SCallerIdDet, ucEnableMode) == 32,
              "caller-ID detection record");

struct SCountryInfo {
    SToneGenParams astTones[DMGR_NUM_TONES];
    SCallerIdGen stCidGen;
    SCallerIdDet stCidDet;
};
static_assert(offsetof(SCountryInfo, stCidGen) == 64 * DMGR_NUM_TONES, "country row");

/* ---- conference defaults (the conference machines read them) ---- */

struct SDtsParams {
    uint32_t uiEnable;
    int16_t asValue[10];
};
static_assert(sizeof(SDtsParams) == 24, "DTS parameters");

struct SAgcParams {
    uint32_t uiFlag1;
    uint32_t uiFlag2;
    uint8_t ucValue1;
    uint8_t ucValue2;
    int16_t asValue[6];               /* values 3-8 */
};

struct SConfParams {
    uint32_t uiReserved;              /* 1, not read */
    SDtsParams stDts;
    SAgcParams stAgc;
};

/* ---- per-device-type configuration ---- */

struct SPktRange {
    uint8_t ucMax;                    /* largest packet interval, ms */
    uint8_t ucMin;
    uint8_t aucReserved[2];
};

struct SCodecEntry {
    uint32_t bSupported;
    uint16_t usCoding;                /* the DSP's coding value */
    uint8_t ucNumRanges;              /* 0-2 */
    uint8_t ucReserved;
    SPktRange astRange[2];
};
static_assert(sizeof(SCodecEntry) == 16, "codec entry");

struct SMemAreas {
    uint32_t uiCount;
    uint32_t auiStart[DMGR_MAX_MEM_AREAS];
    uint32_t auiSize[DMGR_MAX_MEM_AREAS];
};

struct SVapiDeviceConfig {
    SCodecEntry astCodec[DMGR_NUM_CODECS];
    SMemAreas stMem;
};

/* ---- library configuration ---- */

struct SVAPIConfig {
    uint32_t uiRespTimeout;           /* seconds */
    uint32_t uiMaxDevices;
    uint32_t uiNumCountries;
    SCountryInfo *pastCountryInfo;
    SConfParams *pstConfParams;
    SVoipParams *pstVoipDefaults;
    SFoipParams *pstFoipDefaults;
};

/* ---- records ---- */

struct SVapiDev;
struct SVapiConf;

struct SVapiChnl {
    uint32_t uiConnId;
    SVapiDev *pstDev;
    PFNEventCallback pfnEventCallback;
    uint16_t usConnType;              /* eVOIP, eFOIP, or a participant type */
    uint32_t eState;                  /* eCHNL_NORMAL, eCHNL_DESTROYING */
    uint16_t usDSPChannelId;          /* VCORE_SUPVSR_CHANNEL for the supervisor */
    uint16_t usTimeSlot;
    void *pvChnlParams;               /* SVoipParams or SFoipParams, the channel's own */
    SList *pstReqList;                /* SVapiReq, oldest first; guarded by pstSemReqList */
    SSem *pstSemSeqIndex;             /* sequence lock */
    SSem *pstSemReqList;              /* queue lock: queue, running flags, request states */
    STimer *pstRespTimer;
    uint8_t ucSeqIndex;               /* Index of the next command, 1-255; guarded by the sequence lock */
    uint32_t uiDestIpAddr;
    uint16_t usDestUdpPort;
    uint16_t usSrcUdpPort;
    uint32_t bIPHdrSet;
    uint32_t uiChnlKind;              /* eCHNL_KIND_CONN; below for a participant */
    SVapiConf *pstConf;               /* of a participant */
    uint32_t uiRecPlayState;          /* 0 idle, 1 recording, 2 playing; under pstSemRecPlay */
    uint32_t uiEndRecCount;
    uint32_t uiEndPlayCount;
    uint32_t uiStartRecCount;
    uint32_t uiStartPlayCount;
    SSem *pstSemRecPlay;
    SSem *pstSemRespHdlr;             /* one handler call of this channel at a time */
    /* the engine's own, guarded by the sequence lock: an answer is awaited
     * until this deadline (seconds of UT_TimerNow) */
    uint32_t bRespAwaited;
    uint32_t uiRespDeadline;
    /* set by VCORE_CloseChnl, read by the channel's timer callbacks; a
     * plain byte accessed through std::atomic_ref, so records stay copyable */
    uint8_t bClosed;
    /* holders of the record: the channel until it is closed (released once
     * its time-out callback returned) and each receive-side call inside it;
     * the last one frees locks, queue and record (std::atomic_ref) */
    uint32_t uiRefs;
    /* 1: the DSP channel is gone (a switch-over failed after its
     * destruction); the record waits for its destroy (queue lock) */
    uint8_t bNoDspChnl;
};

#define VAPI_MAX_PARTICIPANTS 128

/* The conference record: the conference machines (vcore_conf.h) own it;
 * the device manager only keeps it.  Its copies (parameters, DTS
 * parameters) belong to the record from its entry on. */
struct SVapiConf {
    uint32_t uiConfId;
    uint16_t usConfNo;                /* the DSP's conference number, 0-63 */
    uint8_t aucReserved[2];
    SVapiDev *pstDev;
    SVapiChnl *apstParticipants[VAPI_MAX_PARTICIPANTS];  /* by DSP channel id; guarded by the
                                                            supervisor's queue lock */
    uint32_t *puiConfParams;          /* the two u32 CONF_CREATE sends */
    uint32_t uiDtsFlag;               /* non-zero: the DTS parameters are sent at creation */
    SDtsParams *pstDtsParams;
};

struct SVapiDev {
    uint32_t uiDevId;
    uint32_t uiItfType;               /* 0 Ethernet encapsulation, 1 PCI, 2 POS */
    void *pvItfParams;                /* the device's copy of its interface block */
    PFNEventCallback pfnEventCallback;
    uint32_t eState;                  /* eDEV_... */
    uint32_t bBootNeeded;
    SMemAreas stMem;                  /* from the device type's configuration (core dump) */
    uint32_t uiSlot;
    uint16_t usMaxChunk;              /* largest image piece of a boot download command */
    uint16_t usMaxChnls;
    SVapiChnl **papstChannels;        /* by DSP channel id, null when free */
    SVapiChnl stSupvChnl;
    uint32_t uiDevIpAddr;
    SVapiConf *apstConf[DMGR_MAX_CONF];
    uint8_t ucSpuState;               /* eSPU_... */
    uint8_t ucDevType;
    uint8_t bMultiCmd;
    uint32_t uiIpMode;                /* 0, 1 after 0x0302, 2 after 0x0500 */
    uint32_t uiAddrMode;              /* 0, 1 after 0x010F, 2 after 0x0303 */
    uint32_t bEthHdrSet;              /* 1 after 0x0100 */
};

extern "C" {

/* ---- the library's data ---- */

extern SVAPIConfig stVAPIConfig_g;
extern SCountryInfo astCountryInfoList_g[DMGR_NUM_COUNTRIES];
extern SConfParams stConfParams_g;
extern SVoipParams stVoipDefaultParams_g;
extern SFoipParams stFoipDefaultParams_g;
extern SVapiDeviceConfig astDeviceConfig_g[DMGR_NUM_DEV_TYPES];

extern SVapiDev *pastDevices_g;
extern uint32_t *pabIsDevNodeAllocated_g;
extern SSortedArray *pstDeviceArr_g;
extern SSem *pstSemDevArr_g;
extern SAVLTree *pstConnTree_g;
extern SAVLTree *pstConfTree_g;

/* The application's hooks around the defaults; none in this system. */
typedef int (*PFNUSRQueryVAPIDefaults)(SVAPIConfig *config);
typedef int (*PFNUSRQueryVAPIDefaultsClose)(void);
extern PFNUSRQueryVAPIDefaults pfnUsrQueryVapiDefaults_g;
extern PFNUSRQueryVAPIDefaultsClose pfnUsrQueryVapiDefaultsClose_g;

/* ---- functions ---- */

int DMGR_Init(void);
void DMGR_SetVAPIDefaults(SVAPIConfig *config);
void DMGR_SetVoIPDefaults(SVoipParams *params);
void DMGR_SetFoIPDefaults(SFoipParams *params);
void DMGR_SetVAPIDeviceConfig(SVapiDeviceConfig *configs);
SVapiDeviceConfig *DMGR_GetVAPIDeviceConfig(uint8_t dev_type);
int DMGR_AddDevice(const SVapiDev *dev);
SVapiDev *DMGR_GetNextDevice(int32_t *cursor);
void DMGR_RemoveDevice(uint32_t devid);
SVapiDev *DMGR_GetDevice(uint32_t devid);
SVapiChnl *DMGR_GetChannel(uint32_t devid, uint16_t chnl);
SVapiChnl *DMGR_GetConnection(uint32_t connid);
SVapiChnl *DMGR_AddChnl(SVapiDev *dev, uint16_t chnl, uint32_t connid);
void DMGR_RemoveChnl(SVapiDev *dev, uint16_t chnl);
/* DMGR_RemoveChnl without releasing the record (VCORE_CloseChnl releases
 * it once the channel's timer callback is done with it). */
void DMGR_DetachChnl(SVapiDev *dev, uint16_t chnl);
int DMGR_MoveChnl(SVapiDev *dev, uint16_t from, uint16_t to);
void *DMGR_GetChnlDefaults(uint16_t conn_type);
SCountryInfo *DMGR_GetCountryDefaults(uint32_t country);
SVapiConf *DMGR_GetConfByNo(uint32_t devid, uint16_t conf_no);
SVapiConf *DMGR_GetConfById(uint32_t confid);
SVapiConf *DMGR_AddConf(SVapiDev *dev, uint16_t conf_no, uint32_t confid);
void DMGR_RemoveConf(SVapiDev *dev, uint16_t conf_no);
SConfParams *DMGR_GetConfDefaults(void);
void DMGR_Close(void);

}  // extern "C"

#endif
