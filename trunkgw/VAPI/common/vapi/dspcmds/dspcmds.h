#ifndef VAPI_DSPCMDS_DSPCMDS_H
#define VAPI_DSPCMDS_DSPCMDS_H
/* The DSP command builders: a library record (a connection's parameter
 * sub-block, a tone, a caller-ID record...) becomes one DSP command, which
 * is appended to a multi-command message a state machine assembles, or
 * sent alone through the request engine's send step (VCORE_SendDSPReq:
 * Index stamp, response timer, frame count).  Builders know nothing of
 * requests and keep no state; they run in the thread of the state that
 * calls them.
 *
 * Checks come first: a refused parameter returns VAPI_ERR_INVALID_PARAM
 * before any buffer is taken, and in append mode nothing is appended.
 * Other results: VAPI_ERR_NOMEM (a heap buffer), VAPI_ERR_UNDEFINED (a
 * boot step for an interface type it does not serve), or the send's.
 *
 * Layout: parameter words little-endian at fifo bytes 6, 8, ...; RTP
 * header words, SSRC, the VLAN tag control and caller-ID u16s big-endian;
 * MAC and IPv4 addresses and ports as the input holds them.  A message to
 * append to has a VCORE_MULTI_FIFO-byte fifo; the append writes the
 * channel's current Index into its first command under the sequence lock.
 *
 * Boot-form builders (msg_id 2, always sent alone) write the header words
 * 0, 0x0400 + boot function, 0 and their parameters in host order and
 * byte-swap them for a device on the Ethernet encapsulation (the download
 * data excepted); the adapter swaps them again into its socket form.
 *
 * A null channel or record given to the builders that assert (the voice
 * option builders named below and the IP group) is a programmer's error:
 * they end the program naming dspcmds. */
#include <stddef.h>
#include <stdint.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vcore.h"
#include "VAPI/common/vapi/vcore_boot.h"
#include "VAPI/common/vapi/vcore_msg.h"

/* fifo of the connection machines' multi-command messages */
#define VCORE_MULTI_FIFO 256

/* function codes of the builders (VOPENA, VCEOPT, SPU_FEATURE_CONTROL,
 * IP_SERVICE_CONFIG, SYNCDAT and SYNCEOF: vcore_msg.h) */
enum {
    SUPVSR_CREATE_CHANNEL = 0x0010,
    SUPVSR_DESTROY_CHANNEL = 0x0011,
    FC_SUPVSR_ETH_HDR = 0x0100,
    FC_ENABLE_ARP = 0x0105,
    FC_MULTI_CMD_ENABLE = 0x010A,
    FC_SET_IP_ADDR_LIST = 0x010F,
    FC_SUPVSR_IP_HDR = 0x0300,
    FC_SET_IP_ADDR = 0x0303,
    FC_ENABLE_ICMP = 0x0304,
    FC_TDM_ENABLE_BUS = 0x0405,
    FC_TDM_SETUP = 0x0407,
    FC_TDM_SELECT = 0x0417,
    FC_IP_MODE_ALT = 0x0500,
    DTMF_OPT = 0x8002,
    FAX_OPT = 0x8003,
    DGAIN = 0x8005,
    ECHOCAN = 0x8006,
    RPPH = 0x8007,
    TONE_GEN = 0x8009,
    VOIP_LOOPBACK = 0x8012,
    TONE_OFF = 0x8014,
    FC_NTE = 0x801E,
    FAXLVL = 0x8026,
    FC_PLTYP_SET = 0x802B,
    FC_PLTYP_SET_ALT = 0x802D,
    FC_CND_ONOFF_TYPED = 0x8039,
    FC_CND_SETUP = 0x803A,
    FC_CND_ONOFF = 0x803B,
    FC_CND_STOP = 0x803C,
    TONECTRL_OPT = 0x805B,
    JBOPT = 0x8090,
    TONERELAY_OPT = 0x8092,
    FC_CID_DETECT_SETUP = 0x80AE,
    CNDDET_CTRL = 0x80B1,
    FC_PART_AGC = 0x80D1,
    SET_IP_HDR_CHANNEL = 0x9000,
    SET_ETH_HDR_CHANNEL = 0x9010,
    THC_REDIRECT_RX = 0x9200,
    THC_MODE_ENABLE = 0x9201,
    CONF_CREATE = 0x9310,
    FC_CONF_DESTROY = 0x9311,
    CONF_CREATE_PART = 0x9312,
    FC_PART_DESTROY = 0x9313,
    FC_PART_MUTE = 0x9314,
    FC_PART_HOLD = 0x9315,
    FC_CONF_DTS = 0x9316,
    FC_PART_DGAIN = 0x9319,
    SET_CHNL_MODE = 0x9400,
    FC_MEDIA_HOST = 0x9401,
    SET_FLOW_CONTROL = 0x9404
};

/* boot-loader functions (class DSP_CLASS_BOOT) */
enum {
    BOOT_FN_FIFO_READ = 4,
    BOOT_FN_DOWNLOAD = 5,
    BOOT_FN_RUN = 6,
    BOOT_FN_ZERO_FILL = 8,
    BOOT_FN_WORD_READ = 10,
    BOOT_FN_WORD_WRITE = 11,
    BOOT_FN_SET_CLOCK = 12,
    BOOT_FN_SDRAM = 13,
    BOOT_FN_SDRAM2 = 14,
    BOOT_FN_CS_PARAM = 15,
    BOOT_FN_CHECKSUM = 16,
    BOOT_FN_POS = 20,
    BOOT_FN_CLK_MODE = 21,
    BOOT_FN_DWORD_WRITE = 23,
    BOOT_FN_DWORD_DATA = 24,
    BOOT_FN_MASS_ASSIGN = DSP_BOOT_FN_MASS_ASSIGN
};

/* ---- records the builders read ---- */

/* RPPH: word 1 = byte 0 << 8 | byte 1, word 2 likewise, then the u16s */
struct SRpphParams {
    uint8_t aucByte[4];
    uint16_t ausValue[5];             /* [0] below 64 */
};
static_assert(sizeof(SRpphParams) == 14, "RPPH record");

/* The IP/UDP override block of a connection's header: addresses and ports
 * in network order, as the caller holds them. */
struct SIpHdrOverride {
    uint32_t uiDestIpAddr;
    uint16_t usDestUdpPort;
    uint16_t usSrcUdpPort;
    uint32_t uiReserved;
    uint32_t uiSrcIpAddr;
};
static_assert(sizeof(SIpHdrOverride) == 16 && offsetof(SIpHdrOverride, uiSrcIpAddr) == 12, "IP override block");

#define VCORE_MAX_IP_ADDRS 10

/* one TDM bus */
struct STdmBusParams {
    uint8_t ucBusId;
    uint8_t aucFlag[8];               /* flags 1-8, each 0 or 1 */
    uint8_t ucReserved;
    uint16_t usNumTimeslots;          /* 3-1023 */
    uint8_t ucFlag9, ucFlag10;
    uint16_t usValue1, usValue2;      /* 12 bits */
    uint8_t aucReserved[2];
};
static_assert(sizeof(STdmBusParams) == 20 && offsetof(STdmBusParams, usNumTimeslots) == 10 &&
                  offsetof(STdmBusParams, usValue1) == 14,
              "TDM bus entry");

#define VCORE_MAX_TDM_BUS 4

struct STdmSetupParams {
    uint16_t usNoOfBus;               /* 1, 2 or 4 */
    uint8_t ucNumEntries;             /* at most usNoOfBus */
    uint8_t ucReserved;
    STdmBusParams astBus[VCORE_MAX_TDM_BUS];
};
static_assert(sizeof(STdmSetupParams) == 84, "TDM set-up record");

/* One piece of speech data on its way to the DSP. */
struct SSpeechPiece {
    uint32_t uiLength;                /* bytes of the piece */
    uint32_t uiLeft;                  /* the state machine's */
    uint8_t bFirst;                   /* the piece carries the 4 extra zero bytes */
    uint8_t aucReserved[3];
    const uint8_t *pucData;
};

/* The input block of recording, playing and conversion; it begins with
 * the head VCORE_RecPlayTerminator reads. */
struct SRecPlayParams {
    uint8_t ucMediaHost;              /* 0 or 1 */
    uint8_t ucSrcCoding;              /* coding value of the data going into the conversion */
    uint8_t ucPlaySrcType;            /* playing: 1-3, else 0 */
    uint8_t ucRecSrcType;             /* recording: 1-3, else 0 */
    STimer *pstTimer;                 /* duration */
    uint32_t uiDuration;
    uint8_t ucTargetCoding;
    uint8_t aucReserved[3];
    uint8_t *pucBuffer;
    uint32_t uiBufferLen;
    uint32_t auiDest[2];              /* conversion: the destination values */
    PFNReqCompletion pfnFrameCallback;
};
static_assert(offsetof(SRecPlayParams, pstTimer) == offsetof(SRecPlayHead, pstTimer), "record/play head");

extern "C" {

/* ---- channel and voice options ---- */

int VCORE_CreateChannel(SVapiChnl *chnl, uint16_t conn_type, uint16_t timeslot);
/* the send's result */
int VCORE_DestroyChannel(SVapiChnl *supvsr, uint16_t dsp_chnl);
int VCORE_VoipVopena(SVapiChnl *chnl, const SVopena *p, SGtlMsg *msg);
int VCORE_VoipVceopt(SVapiChnl *chnl, const SVceOpt *p, SGtlMsg *msg);        /* asserts */
int VCORE_VoipEchoCancel(SVapiChnl *chnl, const SEchoCan *p, SGtlMsg *msg);   /* asserts */
int VCORE_VoipRPPH(SVapiChnl *chnl, const SRpphParams *p);                    /* asserts */
int VCORE_VoipJbopt(SVapiChnl *chnl, const SJbOpt *p, SGtlMsg *msg);          /* asserts */
int VCORE_VoipDgain(SVapiChnl *chnl, const SGainOpt *p, SGtlMsg *msg);        /* asserts */
int VCORE_VoipDtmfOpt(SVapiChnl *chnl, const SDtmfOpt *p, SGtlMsg *msg);      /* asserts */
int VCORE_VoIPLoopback(SVapiChnl *chnl, uint16_t other, uint32_t type);
int VCORE_ThcModeEnable(SVapiChnl *chnl);
int VCORE_ThcRedirectRx(SVapiChnl *chnl, uint16_t timeslot);

/* Records in params the options a command (fifo form, wholly inside its
 * Length) sets, the inverse of the builders; marks the channel's IP
 * header as set for SET_IP_HDR_CHANNEL.  Other commands change nothing. */
void VCORE_ExtractVoIPParams(SVapiChnl *chnl, SVoipParams *params, const uint8_t *cmd);

/* ---- IP group (all assert a channel) ---- */

int VCORE_SendEthMacAddr(SVapiChnl *chnl, const uint8_t *src_mac, const uint8_t *dst_mac);
int VCORE_IpServiceConfig(SVapiChnl *chnl, uint8_t a, uint8_t b);
int VCORE_SetIpAddr(SVapiChnl *chnl, uint32_t addr);
/* count at most VCORE_MAX_IP_ADDRS */
int VCORE_SetIpAddrList(SVapiChnl *chnl, const uint32_t *addrs, uint8_t count);
int VCORE_EnableARP(SVapiChnl *chnl);
int VCORE_EnableICMP(SVapiChnl *chnl);
/* override null: the channel's and the device's addresses */
int VCORE_SetIpHdrChnl(SVapiChnl *chnl, const SIpHdrOverride *override);
int VCORE_PlTypSet(SVapiChnl *chnl, uint16_t coding, uint8_t payload_type, uint8_t selector);
int VCORE_SendNteCmd(SVapiChnl *chnl, uint32_t event, uint32_t ext, uint16_t ext_flag, uint16_t value2,
                     uint16_t value1);
int VCORE_HoldParticipant(SVapiChnl *chnl, uint16_t hold, uint16_t src_part, uint16_t conf_no, uint16_t part);
int VCORE_MuteParticipant(SVapiChnl *chnl, uint16_t mute, uint16_t conf_no, uint16_t part);

/* ---- caller ID, tones, TDM, conferences, speech, fax, features ---- */

int VCORE_CNDSetp(SVapiChnl *chnl, const SCallerIdGen *cid);
int VCORE_CNDOnOffGen(SVapiChnl *chnl, const SCallerIdGen *cid);
int VCORE_CNDStop(SVapiChnl *chnl);
int VCORE_StartTonGen(SVapiChnl *chnl, const SToneGenParams *tone);
int VCORE_ToneOff(SVapiChnl *chnl, uint16_t value);
int VCORE_SelectTdm(SVapiChnl *chnl, const STdmSetupParams *tdm);
int VCORE_TdmEnableBus(SVapiChnl *chnl, uint8_t value);
int VCORE_SetupTdmParam(SVapiChnl *chnl, const STdmBusParams *bus);
int VCORE_ConfSetPartDgain(SVapiChnl *chnl, const uint8_t *gain);
/* params: the caller's two u32 */
int VCORE_CreateConf(SVapiChnl *chnl, const uint32_t *params);
int VCORE_CreatePart(SVapiChnl *chnl, uint8_t kind, uint16_t timeslot, uint16_t conf_no);
int VCORE_PartAGCSET(SVapiChnl *chnl, const SAgcParams *agc);
int VCORE_ConfSetDTS(SVapiChnl *chnl, uint16_t conf_no, const SDtsParams *dts);
/* the send's result */
int VCORE_DestroyPart(SVapiChnl *chnl, uint16_t part, uint16_t conf_no);
int VCORE_DestroyConf(SVapiChnl *chnl, uint16_t conf_no);
int VCORE_SetFlowControl(SVapiChnl *chnl);
int VCORE_SetMediaHost(SVapiChnl *chnl, uint8_t value);
int VCORE_SetChnlMode(SVapiChnl *chnl, uint8_t mode, const SRecPlayParams *rp);
int VCORE_SendData(SVapiChnl *chnl, const SSpeechPiece *piece, uint16_t fcode);
/* sent without stamp or timer */
int VCORE_SendDataInd(SVapiChnl *chnl, uint16_t fcode);
int VCORE_SPUFeatureControl(SVapiChnl *chnl);
int VCORE_CIDDetectionSetp(SVapiChnl *chnl, const SCallerIdDet *det);
int VCORE_CNDDETCtrlSend(SVapiChnl *chnl, uint8_t on);
/* Fax options and level the two fax builders accept. */
bool VCORE_FaxOptionsValid(const SFaxOpt *fax, uint32_t level);
int VCORE_SetFaxOptions(SVapiChnl *chnl, const SFaxOpt *fax, SGtlMsg *msg);
int VCORE_SetFaxLvl(SVapiChnl *chnl, uint8_t level, SGtlMsg *msg);
int VCORE_SetToneCtrlOptions(SVapiChnl *chnl, const SToneCtrlOpt *opt, SGtlMsg *msg);
int VCORE_SetToneRelayOptions(SVapiChnl *chnl, const SToneRelayOpt *opt, SGtlMsg *msg);
int VCORE_EnableMultiCmds(SVapiChnl *chnl, uint8_t on);

/* ---- boot loader (the supervisor channel of the device) ---- */

int VCORE_MassAssign(SVapiChnl *chnl);
int VCORE_BRMSetClock(SVapiChnl *chnl);
int VCORE_BRMArmSetClkMode(SVapiChnl *chnl);
int VCORE_BRMSetCSParam(SVapiChnl *chnl);
int VCORE_BRMSetSdramParam(SVapiChnl *chnl);
int VCORE_BRMSetSdramParam2(SVapiChnl *chnl);
int VCORE_CsmDownload(SVapiChnl *chnl, const uint8_t *data, uint16_t count, uint32_t address);
int VCORE_SendBRMZeroFill(SVapiChnl *chnl, uint16_t words, uint32_t address);
int VCORE_BRMFifoRead(SVapiChnl *chnl, uint32_t address, uint16_t count);
int VCORE_DwordWrite(SVapiChnl *chnl, uint32_t address, uint32_t value);
int VCORE_BRMDwordWriteAddr(SVapiChnl *chnl, uint32_t address);
int VCORE_BRMDwordWriteData(SVapiChnl *chnl, uint32_t value);
int VCORE_RunDsp(SVapiChnl *chnl, const SBootRecord *rec);
int VCORE_RunCheckSum(SVapiChnl *chnl, uint32_t value);
int VCORE_WordWrite(SVapiChnl *chnl, uint32_t address, uint16_t value);
int VCORE_WordRead(SVapiChnl *chnl, uint32_t address);
/* POS devices only (interface type 2): else VAPI_ERR_UNDEFINED */
int VCORE_POSPhyIdAssign(SVapiChnl *chnl);
int VCORE_POSSetPLL(SVapiChnl *chnl);
int VCORE_POSSetSDRAM(SVapiChnl *chnl);
int VCORE_POSMemFill(SVapiChnl *chnl, uint32_t a, uint32_t b, uint32_t c);
int VCORE_POSChksum(SVapiChnl *chnl, uint32_t value);
int VCORE_POSProgStart(SVapiChnl *chnl, const SBootRecord *rec);
int VCORE_POSDownload(SVapiChnl *chnl, const uint8_t *data, uint16_t count, uint32_t address);
int VCORE_POSMemRead(SVapiChnl *chnl, uint32_t address, uint16_t count);

}  // extern "C"

#endif
