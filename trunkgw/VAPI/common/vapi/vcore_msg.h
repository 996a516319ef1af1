#ifndef VAPI_VCORE_MSG_H
#define VAPI_VCORE_MSG_H
/* The DSP message: a header (SGtlMsg) and a fifo of DSP commands, in the
 * host form the library and the gateway core build and read, and the socket
 * form (SDspeCmd, one 1,508-byte buffer per command) of the DSP's Ethernet
 * encapsulation.  Parameter words are little-endian u16. */
#include <stddef.h>
#include <stdint.h>

/* msg_id: bit 0 = fifo form (clear: boot form), bit 1 = from the DSP. */
enum {
    GTL_MSG_RX_KIND3 = 0,        /* received frame of socket kind 3: rejected */
    GTL_MSG_RX_KIND2 = 1,        /* received frame of socket kind 2: rejected */
    GTL_MSG_BOOT = 2,
    GTL_MSG_FIFO = 3,
    GTL_MSG_PASSTHRU = 11,       /* the gateway core's ready-made commands */
    GTL_MSG_RECPLAY_END = 0xFFEE,
    GTL_MSG_TIMEOUT = 0xFFFF
};
#define GTL_MSG_FIFO_FORM 0x0001u
#define GTL_MSG_FROM_DSP 0x0002u

#define VCORE_SUPVSR_CHANNEL 0xFFFFu

/* cmdclass; 5 answers statistics queries (class 1) */
enum {
    DSP_CLASS_STATS = 1,
    DSP_CLASS_CHANNEL = 2,
    DSP_CLASS_SUPVSR_READY = 3,
    DSP_CLASS_BOOT = 4,
    DSP_CLASS_STATS_RESP = 5,
    DSP_CLASS_SUPVSR = 6,
    DSP_CLASS_UD = 0xC2
};

/* cmdtype */
enum {
    DSP_TYPE_CONFIG = 0,
    DSP_TYPE_QUERY = 1,
    DSP_TYPE_CONFIG_RESP = 2,
    DSP_TYPE_IND = 3,
    DSP_TYPE_QUERY_RESP = 4,
    DSP_TYPE_DATA_IND = 5,
    DSP_TYPE_UD_CMD = 0x74,
    DSP_TYPE_ALERT_IND = 0x75
};

/* boot function whose frame goes to the broadcast MAC */
#define DSP_BOOT_FN_MASS_ASSIGN 27

/* Function codes the message frame itself looks at; the others belong to
 * their command builders. */
enum {
    SPU_FEATURE_CONTROL = 0x0013,
    IP_SERVICE_CONFIG = 0x0302,
    VOPENA = 0x8000,
    VCEOPT = 0x8001,
    SYNCDAT = 0x9402,
    SYNCEOF = 0x9403   /* carries bytes: its Length may be odd */
};

/* Function codes whose parameters carry key material: never dumped. */
#define FC_SRTP_PARAMS 0x8200
#define FC_SRTP_KEY 0x8201
#define FC_KEY_PATTERN 0x8046
#define FC_NO_DUMP 0x9331

struct SGtlMsg {
    uint16_t msg_id;
    uint16_t param1;     /* fifo bytes of the message */
    uint16_t param2;     /* DSP channel; 0xFFFF = supervisor */
    uint16_t param3;
    uint32_t fifo_size;  /* fifo bytes; bytes left while a fifo is walked */
    void *fifo;
};
static_assert(offsetof(SGtlMsg, param1) == 2 && offsetof(SGtlMsg, param2) == 4 &&
              offsetof(SGtlMsg, param3) == 6 && offsetof(SGtlMsg, fifo_size) == 8 &&
              offsetof(SGtlMsg, fifo) == 12 + (sizeof(void *) > 4 ? 4 : 0),
              "SGtlMsg layout");

/* One command in the fifo form; the parameter words follow at byte 6. */
struct SFifoCmd {
    uint8_t Length;      /* bytes without fill; a fifo slot is Length rounded up to 4 */
    uint8_t Index;       /* sequence stamp, first command only */
    uint8_t cmdtype;
    uint8_t cmdclass;
    uint16_t fcode;
};
static_assert(sizeof(SFifoCmd) == 6 && offsetof(SFifoCmd, fcode) == 4, "SFifoCmd layout");

#define DSPE_CMD_SIZE 1508
#define DSPE_MAX_CMDS 11
#define DSPE_MAX_PARAMS ((DSPE_CMD_SIZE - 8) / 2)

/* One command in the socket form: one receive or send buffer. */
struct SDspeCmd {
    uint8_t Index;
    uint8_t Length;      /* 0 in a boot command */
    uint8_t cmdclass;
    uint8_t cmdtype;
    uint16_t fcode;
    uint16_t NumParams;
    uint16_t params[DSPE_MAX_PARAMS];
};
static_assert(sizeof(SDspeCmd) == DSPE_CMD_SIZE && offsetof(SDspeCmd, NumParams) == 6 &&
              offsetof(SDspeCmd, params) == 8, "SDspeCmd layout");

/* A command's header fields, whatever the form. */
struct SCmdHead {
    uint8_t Index;
    uint8_t cmdclass;
    uint8_t cmdtype;
    uint16_t fcode;
};

/* socket kinds of a received frame's source address */
enum { DSPE_KIND_CMD = 1, DSPE_KIND_2 = 2, DSPE_KIND_3 = 3 };

/* where a received message goes (first command decides) */
enum { VCORE_ROUTE_REJECT = 0, VCORE_ROUTE_RESPONSE = 1, VCORE_ROUTE_EVENT = 2 };

/* One slot of the fifo: a command's Length rounded up to 4. */
inline uint32_t VCORE_FifoSlot(uint32_t length) { return (length + 3u) & ~3u; }

extern "C" {

/* Header of a one-command fifo message whose fifo the caller has set. */
void VCORE_SetupCmdMsg(SGtlMsg *msg, uint16_t chnl, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode,
                       uint8_t length);
/* Appends one command (length - 6 parameter bytes from params) at fifo
 * offset param1 of target, whose fifo holds capacity bytes; fill bytes are
 * zeroed.  SUCCESS, or VAPI_ERR_INVALID_PARAM when it does not fit. */
int VCORE_AppendCmd(SGtlMsg *target, uint32_t capacity, uint16_t chnl, uint8_t cmdclass, uint8_t cmdtype,
                    uint16_t fcode, uint8_t length, const void *params);
/* Writes the channel's Index into the first command (caller holds the
 * channel's sequence lock). */
void VCORE_StampIndex(SGtlMsg *msg, uint8_t index);
/* The send stamp: Index, and for a fifo message the 4 closing zero bytes
 * (param1 = fifo_size = param1 + 4).  SUCCESS, or VAPI_ERR_INVALID_PARAM
 * when the fifo has no room for them. */
int VCORE_StampForSend(SGtlMsg *msg, uint8_t index, uint32_t capacity);
/* Steps fifo to the next command of a multi-command message, or NULL. */
SGtlMsg *VCORE_GetNextMsg(SGtlMsg *msg);
/* The current command's header read by the message's form (fifo form:
 * Index byte 1, type 2, class 3; boot form: Index 0, class 2, type 3):
 * 1, or 0 when there is no fifo or it is shorter than a header. */
int VCORE_ReadCmdHead(const SGtlMsg *msg, SCmdHead *head);

void VCORE_SetupTimeoutMsg(SGtlMsg *msg, uint16_t chnl);
void VCORE_SetupRecPlayEndMsg(SGtlMsg *msg, uint16_t chnl);
int VCORE_IsTimeoutMessage(const SGtlMsg *msg);
int VCORE_IsRecPlayTerminatorMsg(const SGtlMsg *msg);
int VCORE_MsgRoute(const SGtlMsg *msg);

/* Host form to socket form: fills up to DSPE_MAX_CMDS buffers of cmds,
 * sets *ncmds and *broadcast (a MAC assignment goes to FF:FF:FF:FF:FF:FF).
 * SUCCESS; TETH_ERR_NULL_POINTER; VAPI_ERR_INVALID_PARAM for a first
 * Length of 0 (fifo form), a command shorter than its header, more than
 * DSPE_MAX_CMDS commands, or a boot fifo that does not fit one buffer. */
int TETH_GtlToDspe(const SGtlMsg *msg, SDspeCmd *cmds, uint32_t *ncmds, int *broadcast);
/* Socket form to host form: ncmds received buffers of kind from channel
 * chnl become msg, whose fifo is allocated here (UT_calloc; the caller
 * frees it).  SUCCESS, or a negative code when the frame is dropped:
 * TETH_ERR_NULL_POINTER, TETH_ERR_NOMEM, VAPI_ERR_INVALID_PARAM (a kind
 * other than 1-3, a command count outside 1-11, or a command whose
 * parameters do not fit its Length or its buffer). */
int TETH_DspeToGtl(const SDspeCmd *cmds, uint32_t ncmds, uint16_t kind, uint16_t chnl, SGtlMsg *msg);

/* Dumps; parameters of key-carrying commands are masked. dir: 1 TX, 0 RX. */
void VCORE_DumpGTLMsg(const SGtlMsg *msg, int dir);
void printMessage(const SGtlMsg *msg);
void TETH_PrintDspeMsg(const SDspeCmd *cmd);

}  // extern "C"

#endif
