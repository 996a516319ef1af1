#ifndef ISDN_CALLCTL_CALLCTL_H
#define ISDN_CALLCTL_CALLCTL_H
/* Call control towards the main control board: the thin layer between
 * Q.931 layer 3 and the gateway core.  It keeps no call state of its own
 * (the call block's is the state).
 *
 * Events (layer3_main, from layer 3's indications): a message indication
 * becomes an event carrying the message type and the received elements;
 * a refused or lost call becomes the short event 186 {255, reason}.  Each
 * goes on L3TOMPVARQ as a COM_MAILBOX built in T_CC_DIDL_MB: ch = block,
 * len = 4 + payload, data[0] the event code, data[1-3] 0, the payload
 * from data[4].  The gateway core's service loop takes one a tick and
 * sends it for port ch - 1.
 *
 * Commands (the board's call-control commands): GTRB_Q931CmdProcess, in
 * the main thread, queues each on DIDLTOL3Q as a record built in
 * T_TMP_MAILBOX: ch = port + 1, len = n + 4, data = the code, n
 * big-endian, then the n payload bytes (message type, elements).
 * layer3_main hands it to CALL_VariableCmdProcess, which serves it from
 * cmd_buf and makes the request to layer 3, after fitting the channel
 * identification to the block where the command's table says so.
 *
 * Everything but GTRB_Q931CmdProcess runs in layer3_main under the
 * layer-3 mutex; evt_buf, cmd_buf and T_CC_DIDL_MB belong to it alone,
 * T_TMP_MAILBOX to the main thread.  Ending data mode (disable_ppp) takes
 * the data-mode mutex after it. */
#include <stdint.h>

struct COM_MAILBOX;

/* ---- controller-link codes of the call-control events and commands ---- */
#define IPS_CC_ALERTING          160
#define IPS_CC_CALL_PROCEEDING   161
#define IPS_CC_CONNECT           162
#define IPS_CC_CONNECT_ACK       163
#define IPS_CC_PROGRESS          164
#define IPS_CC_SETUP             165
#define IPS_CC_SETUP_ACK         166
#define IPS_CC_USER_INFO         173
#define IPS_CC_DISCONNECT        174
#define IPS_CC_RELEASE           175
#define IPS_CC_RELEASE_COMPLETE  176
#define IPS_CC_FACILITY          181
#define IPS_CC_INFORMATION       182
#define IPS_CC_NOTIFY            183
#define IPS_EVT_IE1A_VALUE       18
#define IPS_EVT_CALL_REFUSED     186

/* Reasons of IPS_EVT_CALL_REFUSED (its payload is {255, reason}). */
#define CC_REFUSED_DL_EST        1   /* data link re-established during overlap */
#define CC_REFUSED_T302          2   /* T302 ran out in U25: DISCONNECT sent */
#define CC_REFUSED_T302_UNEXP    3   /* T302 reported in another state */
#define CC_REFUSED_SETUP_FAIL    4   /* no answer to SETUP, or another channel */
#define CC_REFUSED_REJECT        5
#define CC_REFUSED_DL_LOST       6   /* data link lost, restart */
#define CC_REFUSED_STATUS        7
#define CC_REFUSED_BUSY          8   /* SETUP command for a block not in U0 */
#define CC_REFUSED_PORT          9   /* SETUP command above Num_Of_Port */
#define CC_REFUSED_LINK_DOWN     255 /* SETUP command while the data link is down */

#define CC_EVT_PREPARED    0xFE /* CALL_SendMsgToMP: send the event in evt_buf */
#define CC_BUF_SIZE        266
#define CC_CMD_PAYLOAD_MAX 255  /* n is carried on in one byte */
#define CC_EVT_ELEMENTS_MAX 254 /* the payload length (type + elements) is one byte */

extern "C" {

/* The event being prepared: [0] block, [1] 0xFE, [2] payload length
 * (elements + 1), [3] event code, [4] message type, elements from [5]. */
extern uint8_t evt_buf[CC_BUF_SIZE];
/* The command being served: [0] block, [1] 0, [2] n, [3-4] 0, the
 * payload from [5] (message type, elements from [6]). */
extern uint8_t cmd_buf[CC_BUF_SIZE];

/* ---- from the gateway core (main thread) ---- */
/* Queues one controller command for layer 3: code points at the command
 * code, followed by the two length bytes and n payload bytes.  1 queued;
 * 0 when refused (n 0 or above 255) or the queue is full. */
int GTRB_Q931CmdProcess(uint8_t port, uint16_t n, const uint8_t *code);

/* ---- from layer 3 (layer3_main) ---- */
void CALL_VariableCmdProcess(uint8_t block, COM_MAILBOX *record);
void CALL_ServL3Message(uint8_t block, COM_MAILBOX *mailbox);
void L3_SendVarMsgToMP(uint8_t channel, COM_MAILBOX *mailbox);

/* ---- events ---- */
void CALL_GenerateEventToMP(uint8_t block, const COM_MAILBOX *mailbox, uint8_t event, uint8_t msg_type);
void CALL_SendMsgToMP(uint8_t block, uint8_t code, uint8_t b, uint8_t c);
void CALL_MakeRelCompMessage(uint8_t block, COM_MAILBOX *mailbox);
void CALL_MakeRelMessage(uint8_t block, COM_MAILBOX *mailbox); /* no caller */
/* Offset of the first element with this identifier in an indication's
 * elements (from data byte 0), or -1. */
int CALL_FindInfoElement(const COM_MAILBOX *mailbox, uint8_t id);
uint8_t CALL_NegoBch(uint8_t block, const COM_MAILBOX *mailbox); /* no caller */

/* ---- commands ---- */
void CALL_AlertProcess(void);
void CALL_CallProcProcess(void);
void CALL_ConnectProcess(void);
void CALL_ConnAckProcess(void);
void CALL_ProgProcess(void);
void CALL_SetupProcess(void);
void CALL_SetupAckProcess(void);
void CALL_UserInfoProcess(void);
void CALL_DisconProcess(void);
void CALL_RelProcess(void);
void CALL_RelCompProcess(void);
void CALL_FacilityProcess(void);
void CALL_InformProcess(void);
/* Position in cmd_buf of the first element with this identifier, or -1. */
int CALL_FindInfoElementFromCmd(uint8_t id);
void CALL_MakeMsgToL3(uint8_t block, uint8_t code);
void CALL_SendReject(uint8_t block, uint8_t cause);
void CALL_ForcedLineToIdle(uint8_t block);
void CALL_MakeLineToIdle(uint8_t block);          /* no caller */
void CALL_DispVarCmdEvt(int kind, int count);     /* no caller */

}  // extern "C"

#endif
