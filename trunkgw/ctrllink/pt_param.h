#ifndef CTRLLINK_PT_PARAM_H
#define CTRLLINK_PT_PARAM_H
/* Parameter and presence service: sub-control payloads (byte 0
 * PT_SUBCTL_PARAM, byte 1 the message type, then the seven header elements
 * and the message's own; each element a type, a length and the value,
 * multi-byte values big-endian).  Other boards find this one (presence),
 * open and close a session with it and set or read values in it; replies
 * addressed to this board go to "/msg/appmain".
 *
 * The service state is touched only by the receive thread (and by the
 * link's start, before its threads). */
#include <stdint.h>

#include "ctrllink/pt_pkt.h"
#include "ctrllink/pt_subctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- messages ---- */
enum {
    PT_PARAM_MSG_PRESENCE_REQ = 17,
    PT_PARAM_MSG_PRESENCE_REP = 20,
    PT_PARAM_MSG_SESSION_START_REQ = 33,
    PT_PARAM_MSG_SESSION_START_REP = 36,
    PT_PARAM_MSG_SESSION_END_REQ = 34,
    PT_PARAM_MSG_SESSION_END_REP = 40,
    PT_PARAM_MSG_VALUE_SET_REQ = 65,
    PT_PARAM_MSG_VALUE_SET_REP = 68,
    PT_PARAM_MSG_VALUE_GET_REQ = 66,
    PT_PARAM_MSG_VALUE_GET_REP = 72,
    PT_PARAM_MSG_RESTART_REQ = 130,
    PT_PARAM_MSG_RESTART_REP = 136
};
/* Header elements, in the order written. */
enum {
    PT_PARAM_TLV_SESSION_ID = '1',
    PT_PARAM_TLV_DST_DEV_TYPE = '2',
    PT_PARAM_TLV_DST_MAC = '3',
    PT_PARAM_TLV_DST_IP = '4',
    PT_PARAM_TLV_SRC_DEV_TYPE = '5',
    PT_PARAM_TLV_SRC_MAC = '6',
    PT_PARAM_TLV_SRC_IP = '7'
};
#define PT_PARAM_HDR_TLV_NUM 7u
#define PT_PARAM_HDR_LEN 40u
/* Message elements. */
enum { PT_PARAM_TLV_UNICAST_REPLY = 17, PT_PARAM_TLV_RESULT = 33 };
enum { PT_PARAM_TLV_VALUE_FIRST = 65, PT_PARAM_TLV_VALUE_LAST = 69 };
enum { PT_PARAM_RESULT_OK = 0, PT_PARAM_RESULT_NOT = 1 };
/* Header match modes. */
enum { PT_PARAM_MATCH_PRESENCE = 0, PT_PARAM_MATCH_STRICT = 1 };
/* Sub-messages of what the service hands to "/msg/appmain". */
enum { PT_PARAM_NOTIFY_REQ_UC = 20, PT_PARAM_NOTIFY_REQ_MC = 21, PT_PARAM_NOTIFY_REP_UC = 28, PT_PARAM_NOTIFY_REP_MC = 29 };
#define PT_PARAM_SESSION_SEQ_MAX 65520u

/* ---- this board's device type: CPU configuration 1, CPU number 1,
 * application 38 ---- */
uint16_t ptPktCmnGetParamMyDevType(void);  /* 0x0526 */
uint8_t ptPktCmnGetParamMyCPUType(void);   /* 0x05 */
uint8_t ptPktCmnGetParamMyCPUConf(void);
uint8_t ptPktCmnGetParamMyCPUNum(void);
uint8_t ptPktCmnGetParamMyAppType(void);

/* ---- receipt (header in host order) ---- */
/* ptPktRxProcessSubCtlParamMsg: pt_subctl.h */
/* 1 when the message's header addresses this board in that mode. */
int ptPktRxProcessSubCtlParamCheckHdrMyDevID(const PtRxBuffer *slot, int mode);
int ptPktRxProcessSubCtlParamNotifyRep(const PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamNotifyReq(const PtRxBuffer *slot);
/* Each returns the send's result, or -1 when it does not answer. */
int ptPktRxProcessSubCtlParamPresenceReq(const PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamSessionStartReq(const PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamSessionEndReq(const PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamValueSetReq(const PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamValueGetReq(const PtRxBuffer *slot);
int ptPktRxProcessSubCtlParamRestartReq(const PtRxBuffer *slot);

/* ---- sending: host order; option not 0: as the gateway core (sender
 * 0), else as the receive side (5) ---- */
int ptPktTxSendParamFormatedMsg(const uint8_t *buf, int length, uint32_t dstIp, uint16_t dstPort, uint32_t option);

/* ---- builders: the length written ---- */
/* Values in host order; flag 1 gives element 17 (request) or 33 (reply)
 * the value 0, anything else 1. */
int ptPktCmnMakeParamGeneralMsg(uint8_t *buf, int request, uint8_t type, uint16_t sessionId, uint16_t dstDevType,
                                const uint8_t *dstMac, uint32_t dstIp, int flag);
/* From the service state: the session peer as target; type the request's
 * when request is not 0, else the reply's. */
int ptPktCmnMakeParamPresenceMsg(uint8_t *buf, int flag, int request);
int ptPktCmnMakeParamSessionStartMsg(uint8_t *buf, int flag, int request);
int ptPktCmnMakeParamSessionEndMsg(uint8_t *buf, int flag, int request);
int ptPktCmnMakeParamRestartMsg(uint8_t *buf, int flag, int request);
int ptPktCmnMakeParamCommonValueSetMsg(uint8_t *buf, int flag, int request);
int ptPktCmnMakeParamCommonValueGetMsg(uint8_t *buf, int flag, int request);
/* Values in network order (MACs as they stand); 40. */
int ptPktCmnSetParamHeader(uint8_t *buf, uint16_t sessionId, uint16_t dstDevType, const uint8_t *dstMac,
                           uint32_t dstIp, uint16_t srcDevType, const uint8_t *srcMac, uint32_t srcIp);
/* The header elements among the `length` bytes at data into the pointers
 * that are not null (MACs: 6 bytes); with convert, 16- and 32-bit values
 * in host order.  The header's length, or -1 when a header element does
 * not lie inside or its length is not its field's. */
int ptPktCmnGetParamHeader(const uint8_t *data, int length, uint16_t *sessionId, uint16_t *dstDevType,
                           uint8_t *dstMac, uint32_t *dstIp, uint16_t *srcDevType, uint8_t *srcMac, uint32_t *srcIp,
                           int convert);
/* length + 2; 0 when buf is null or the value missing for a length. */
int ptPktCmnSetParamTLV(uint8_t *buf, uint8_t type, uint8_t length, const uint8_t *value);
/* The whole element must lie at p; value (optional) takes up to 255
 * bytes.  Its length + 2. */
int ptPktCmnGetParamTLV(const uint8_t *p, uint8_t *type, uint8_t *length, uint8_t *value);
/* Offset of the first element of that type that lies wholly inside the
 * `length` bytes at data, copying its length and value (up to 255 bytes)
 * when asked; -1. */
int ptPktCmnFindAndGetParamTLV(const uint8_t *data, int length, uint8_t type, uint8_t *elementLength,
                               uint8_t *value);
/* This board interprets no values: the write fails (1), the read appends
 * nothing (0). */
int ptPktCmnWriteParamFromMsgData(const uint8_t *data, int length);
int ptPktCmnReadParamIntoMsgBuf(const uint8_t *data, int length, uint8_t *out);

/* ---- session and target ---- */
void ptPktCmnSetParamSessionID(uint16_t id);
uint16_t ptPktCmnGetParamSessionID(void);
/* mac null: all zeros. */
void ptPktCmnSetParamDstHdrValue(uint16_t devType, const uint8_t *mac, uint32_t ip);
void ptPktCmnSetParamDstDevType(uint16_t devType);
void ptPktCmnSetParamDstMACAddr(const uint8_t *mac);
void ptPktCmnSetParamDstIPAddr(uint32_t ip);
uint16_t ptPktCmnGetParamDstDevType(void);
const uint8_t *ptPktCmnGetParamDstMACAddrPtr(void);
uint32_t ptPktCmnGetParamDstIPAddr(void);
/* ---- without a caller in this system ---- */
void ptPktCmnGetParamDstHdrValue(uint16_t *devType, uint8_t *mac, uint32_t *ip);
uint16_t ptPktCmnInstallParamNewSessionID(void);
uint16_t ptPktCmnGetParamCurSessionSeqNum(void);
void ptPktCmnSetParamTAReqNotifyMode(int on);
int ptPktCmnGetParamTAReqNotifyMode(void);
uint8_t ptPktCmnGetByteValueFromByteHexString(const char *text);

void ptPktCmnInitParamVars(void);

/* ---- the service state (host order) ---- */
extern uint16_t g_usParamSessionID;
extern uint16_t g_usParamDstDevType;
extern uint8_t g_aucParamDstMACAddr[6];
extern uint32_t g_ulParamDstIPAddr;
extern uint16_t g_usParamSessionSeqNum;
extern uint8_t g_blParamTAReqNotifyMode;
extern uint8_t g_aucParamLocalMacAddr[6];

#ifdef __cplusplus
}
#endif
#endif
