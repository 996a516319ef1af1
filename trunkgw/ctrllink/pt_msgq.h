#ifndef CTRLLINK_PT_MSGQ_H
#define CTRLLINK_PT_MSGQ_H
/* Internal message queues of the controller link.
 *
 * Seven named queue objects, each reached through a handle
 * (object << 16 | mode).  A message (PtMsgQMsg) is a 4-byte header and a
 * parameter part in one of five layouts, at most 1024 bytes, copied whole
 * by the queue.  Nothing here ever blocks: a full queue refuses a send, an
 * empty one a receive.  Results: 0, a handle or a byte count, or -1 with
 * errno set (EINVAL for every refusal of this layer). */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- queue objects ---- */
enum {
    PT_MSGQ_OBJ_APP_MAIN = 0,
    PT_MSGQ_OBJ_APP_SUB1 = 1,
    PT_MSGQ_OBJ_APP_SUB2 = 2,
    PT_MSGQ_OBJ_APP_SUB3 = 3,
    PT_MSGQ_OBJ_PROT_TX = 4,
    PT_MSGQ_OBJ_PROT_RX = 5,
    PT_MSGQ_OBJ_PROT_TMR = 6,
    PT_MSGQ_OBJ_NUM = 7
};

/* ---- open modes ---- */
enum {
    PT_MSGQ_MODE_RCV = 0,
    PT_MSGQ_MODE_RCV_NB = 1,
    PT_MSGQ_MODE_SND = 2,
    PT_MSGQ_MODE_SND_NB = 3,
    PT_MSGQ_MODE_NUM = 4
};

/* ---- message codes (ucMessage) ---- */
enum {
    PT_MSGQ_MSG_GEN_CMD = 0,
    PT_MSGQ_MSG_GEN_EVT = 1,
    PT_MSGQ_MSG_GEN_REQ = 2,
    PT_MSGQ_MSG_GEN_REP = 3,
    PT_MSGQ_MSG_MPPP_CMD = 4,
    PT_MSGQ_MSG_MPPP_EVT = 5,
    PT_MSGQ_MSG_MPPP_REQ = 6,
    PT_MSGQ_MSG_MPPP_REP = 7
};

/* ---- sub-messages (uiSubMsg) named outside the general codes ---- */
enum {
    PT_SUBMSG_SND_UC = 1,
    PT_SUBMSG_RCV_UC = 2,
    PT_SUBMSG_SND_MC = 3,
    PT_SUBMSG_RCV_MC = 4
};

/* ---- address-information elements of data1 (PtAddrInfoIE) ---- */
enum {
    PT_ADDR_IE_MAC = 1,  /* 6-byte MAC */
    PT_ADDR_IE_IP = 2,   /* IPv4 address, host byte order */
    PT_ADDR_IE_PORT = 7  /* UDP port, host byte order */
};
typedef struct PtAddrInfoIE {
    uint8_t ucType;
    uint8_t ucLen;
    uint8_t aucValue[6];  /* ucLen bytes used */
} PtAddrInfoIE;

#define PT_MSGQ_MSG_MAX_LEN 1024u   /* header + parameter part */
#define PT_MSGQ_HDR_LEN 4u
#define PT_MSGQ_PARAM_MAX_LEN 1020u
#define PT_MSGQ_SENDER_MAX 6u
#define PT_MSGQ_PRIO_DEFAULT 16u
#define PT_MSGQ_PRIO_MAX 31u

/* ---- the message ---- */
typedef struct PtMsgQHeader {
    uint8_t ucSenderID;
    uint8_t ucMessage;
    uint8_t aucParamLen[2]; /* usParamLen, big-endian */
} PtMsgQHeader;

typedef struct PtMsgQMsg {
    PtMsgQHeader strHeader;
    uint8_t aucParam[PT_MSGQ_PARAM_MAX_LEN];
} PtMsgQMsg;

/* Parameter layouts; words in the processor's byte order.  Layouts 0, 1,
 * 3 and 4 carry variable data, so they are read with the codecs below;
 * the structs document the fixed part (layout 0 is data only). */
typedef struct PtMsgQParamType0 { uint8_t aucData[PT_MSGQ_PARAM_MAX_LEN]; } PtMsgQParamType0;
typedef struct PtMsgQParamType1 { uint32_t uiSubMsg; } PtMsgQParamType1;
typedef struct PtMsgQParamType2 { uint32_t uiSubMsg, uiWord1, uiWord2; } PtMsgQParamType2;
typedef struct PtMsgQParamType3 {
    uint32_t uiSubMsg;
    uint16_t usReserved1;
    uint16_t usLen1;     /* data1 follows, then 2 reserved bytes, usLen2, data2 */
} PtMsgQParamType3;
typedef struct PtMsgQParamType4 {
    uint32_t uiSubMsg;
    uint32_t uiWord1;
    uint16_t usReserved;
    uint16_t usDataLen;  /* data follows */
} PtMsgQParamType4;

/* Management table: one entry per (object, mode). */
typedef struct PtMsgQMngInfo {
    int32_t siHandle;
    int32_t siDesc;  /* queue-layer descriptor (System V id), -1 while closed */
} PtMsgQMngInfo;

/* Written under g_tMsgQSema during start-up; read by senders after it. */
extern PtMsgQMngInfo g_astrMsgQMngInfo[PT_MSGQ_OBJ_NUM][PT_MSGQ_MODE_NUM];

/* ---- queue objects ---- */
void ptMsgQInitialize(void);
void ptMsgQTerminate(void);
int  ptMsgQOpen(int object, int mode, int flag);
int  ptMsgQClose(int handle);
int  ptMsgQSendPrio(int handle, const void *message, unsigned int priority);
int  ptMsgQSend(int handle, const void *message);
int  ptMsgQReceivePrio(int handle, void *buffer, int size, unsigned int *priority);
int  ptMsgQReceive(int handle, void *buffer, int size);
int  ptMsgQCheckRcvMsgQOpened(int object);
/* Bytes the queue behind the handle can still take (its byte limit less
 * what it holds), or -1: the room check of a writer that must send
 * several messages or none. */
int  ptMsgQGetFreeBytes(int handle);

/* ---- header codec ---- */
int ptMsgQWriteHeaderSenderID(void *msg, unsigned int id);
int ptMsgQWriteHeaderMessage(void *msg, unsigned int code);
int ptMsgQWriteHeaderParamLen(void *msg, unsigned int length);
int ptMsgQWriteHeaderAll(void *msg, unsigned int id, unsigned int code, unsigned int length);
int ptMsgQGetHeaderLength(void);
int ptMsgQReadHeaderSenderID(const void *msg, uint8_t *id);
int ptMsgQReadHeaderMessage(const void *msg, uint8_t *code);
int ptMsgQReadHeaderParamLen(const void *msg, uint16_t *length);
int ptMsgQReadHeaderAll(const void *msg, uint8_t *id, uint8_t *code, uint16_t *length);

/* ---- parameter codec ----
 * Writers return 0 on refusal (null pointer, or data past the 1024 bytes
 * of a message), otherwise the offset after what they wrote.  They write
 * the layout only; the header and its length are written separately. */
int ptMsgQWriteParamPart(void *msg, unsigned int offset, const void *data, unsigned int length);
int ptMsgQWriteParamType0(void *msg, const void *data, unsigned int length);
int ptMsgQWriteParamType1(void *msg, uint32_t subMsg, const void *data, unsigned int length);
int ptMsgQWriteParamType2(void *msg, uint32_t subMsg, uint32_t word1, uint32_t word2);
int ptMsgQWriteParamType3(void *msg, uint32_t subMsg, const void *data1, unsigned int length1,
                          const void *data2, unsigned int length2);
int ptMsgQWriteParamType4(void *msg, uint32_t subMsg, uint32_t word1, const void *data,
                          unsigned int length);

/* Readers copy out (every output optional; a data output must hold up to
 * 1020 bytes).  Getters give pointers into the message instead, null for
 * empty data.  Both return 0, or -1 for a null message or one whose
 * lengths do not fit its usParamLen. */
int ptMsgQReadParamSubMsg(const void *msg, uint32_t *subMsg);
int ptMsgQReadParamType0(const void *msg, void *data, uint16_t *length);
int ptMsgQReadParamType1(const void *msg, uint32_t *subMsg, void *data, uint16_t *length);
int ptMsgQReadParamType2(const void *msg, uint32_t *subMsg, uint32_t *word1, uint32_t *word2);
int ptMsgQReadParamType3(const void *msg, uint32_t *subMsg, void *data1, uint16_t *length1,
                         void *data2, uint16_t *length2);
int ptMsgQReadParamType4(const void *msg, uint32_t *subMsg, uint32_t *word1, void *data,
                         uint16_t *length);
int ptMsgQGetParamType0(const void *msg, const uint8_t **data, uint16_t *length);
int ptMsgQGetParamType1(const void *msg, uint32_t *subMsg, const uint8_t **data, uint16_t *length);
int ptMsgQGetParamType2(const void *msg, uint32_t *subMsg, uint32_t *word1, uint32_t *word2);
int ptMsgQGetParamType3(const void *msg, uint32_t *subMsg, const uint8_t **data1, uint16_t *length1,
                        const uint8_t **data2, uint16_t *length2);
int ptMsgQGetParamType4(const void *msg, uint32_t *subMsg, uint32_t *word1, const uint8_t **data,
                        uint16_t *length);

/* The fields a reader of the link chooses by, read once: the header, the
 * sub-message (ucHasSubMsg: the parameter part holds one) and the Type3
 * data (ucIsType3: the message reads as Type3; pointers into it).  0, or
 * -1 for a null message. */
typedef struct PtMsgQView {
    uint8_t ucSenderID;
    uint8_t ucMessage;
    uint16_t usParamLen;
    uint8_t ucHasSubMsg;
    uint8_t ucIsType3;
    uint32_t uiSubMsg;
    const uint8_t *pucData1, *pucData2;
    uint16_t usLen1, usLen2;
} PtMsgQView;
int ptMsgQViewMsg(const void *msg, PtMsgQView *view);

/* ---- typed senders: -1 when the message cannot be built (sender above 6,
 * parameter part above 1020 bytes, null data with a length), else the
 * result of ptMsgQSend. ---- */
int ptMsgQSendType0Msg(int handle, unsigned int sender, unsigned int message, const void *data,
                       unsigned int length);
int ptMsgQSendType1Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                       const void *data, unsigned int length);
int ptMsgQSendType2Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                       uint32_t word1, uint32_t word2);
int ptMsgQSendType3Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                       const void *data1, unsigned int length1, const void *data2,
                       unsigned int length2);
int ptMsgQSendType4Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                       uint32_t word, const void *data, unsigned int length);
int ptMsgQSendMPPPEvtMC(int handle, unsigned int sender, const void *payload, unsigned int length);

#ifdef __cplusplus
}
static_assert(sizeof(PtMsgQHeader) == 4 && sizeof(PtMsgQMsg) == PT_MSGQ_MSG_MAX_LEN, "PtMsgQMsg");
static_assert(sizeof(PtMsgQParamType0) == PT_MSGQ_PARAM_MAX_LEN && sizeof(PtMsgQParamType2) == 12 &&
                  sizeof(PtMsgQParamType3) == 8 && sizeof(PtMsgQParamType4) == 12,
              "PtMsgQ layouts");
static_assert(offsetof(PtMsgQParamType3, usLen1) == 6 && offsetof(PtMsgQParamType4, usDataLen) == 10,
              "PtMsgQ length fields");
#endif
#endif
