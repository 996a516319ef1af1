#ifndef ISDN_LAYER3_LAYER3_H
#define ISDN_LAYER3_LAYER3_H
/* Q.931 layer 3 (Euro-ISDN PRI, user or network side) with one call
 * control block per B-channel.
 *
 * Blocks: l3cb[n] (n 1-30) serves port n - 1 on Q.931 channel n up to 15
 * and n + 1 from 16 on (time slot 16 is the D-channel).  l3cb[0] is a
 * scratch block: it answers messages whose call reference matches no block
 * and carries the global call reference (its state stays 0).
 *
 * Everything runs in layer3_main.  Each 5 ms pass (LAYER3_Pass) serves one
 * L2TOL3Q entry, one DIDLTOL3Q command (handed to call control through
 * g_isdn_hooks.CALL_VariableCmdProcess) and every expired layer-3 timer
 * (pool L3_TmrBlk, owner = block, user = retry count).  Call control runs
 * inside the same calls: indications go to g_isdn_hooks.CALL_ServL3Message
 * at once, and call control's requests (CALL_SendL3Message,
 * CALL_SendL3Primitive) are served at once, also from inside an indication.
 *
 * Mailboxes: a received message is taken into T_L3_RX_MB and served in
 * place; an indication "with elements" is that mailbox with the five
 * header bytes removed.  Layer 3 builds its own messages, and its
 * data-less indications, in T_L3_TX_MB, where call control also builds its
 * requests: whatever sits there is consumed before the next use.
 *
 * Lock: g_layer3_mutex is held by the pass around each served entry, each
 * command and the whole timer drain, and by ISDN_ForcedCallRelease (from
 * the gateway core's thread) throughout; it is not recursive, so nothing
 * that runs inside a pass may call ISDN_ForcedCallRelease.  Lock order:
 * g_layer3_mutex before any lock of call control's.  L3TOL2Q has its own
 * lock against LAPD.
 *
 * Other threads read `state`, G_line_est_state and g_bpri_lapd_status
 * without the lock: each is stored and loaded as a relaxed atomic byte
 * (L3_GetState and the other queries).
 *
 * Every road back to U0 goes through layer3::idle (layer3_internal.h):
 * the block's timers are deleted, RelCompWait is cleared and the port is
 * flagged for destruction (Gateway_Destroy_Channel); L3_ClearStateNCr, the
 * "free" of the state tables, also clears the call reference. */
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "isdn/common/isdn_common.h"

/* ---- call states (Q.931 U-numbers) ---- */
enum {
    L3_U0 = 0,   /* Null */
    L3_U1 = 1,   /* Call initiated */
    L3_U2 = 2,   /* Overlap sending */
    L3_U3 = 3,   /* Outgoing call proceeding */
    L3_U4 = 4,   /* Call delivered */
    L3_U6 = 6,   /* Call present */
    L3_U7 = 7,   /* Call received */
    L3_U8 = 8,   /* Connect request */
    L3_U9 = 9,   /* Incoming call proceeding */
    L3_U10 = 10, /* Active */
    L3_U11 = 11, /* Disconnect request */
    L3_U12 = 12, /* Disconnect indication */
    L3_U15 = 15, /* Suspend request */
    L3_U17 = 17, /* Resume request */
    L3_U19 = 19, /* Release request */
    L3_U25 = 25, /* Overlap receiving */
};

/* ---- Q.931 message types ---- */
enum {
    Q931_ALERTING = 1,
    Q931_CALL_PROCEEDING = 2,
    Q931_PROGRESS = 3,
    Q931_SETUP = 5,
    Q931_CONNECT = 7,
    Q931_SETUP_ACK = 13,
    Q931_CONNECT_ACK = 15,
    Q931_USER_INFO = 32,
    Q931_SUSPEND_REJ = 33,
    Q931_RESUME_REJ = 34,
    Q931_SUSPEND_ACK = 45,
    Q931_RESUME_ACK = 46,
    Q931_DISCONNECT = 69,
    Q931_RESTART = 70,
    Q931_RELEASE = 77,
    Q931_RESTART_ACK = 78,
    Q931_RELEASE_COMP = 90,
    Q931_FACILITY = 98,
    Q931_NOTIFY = 110,
    Q931_STATUS_ENQ = 117,
    Q931_INFORMATION = 123,
    Q931_STATUS = 125,
};

/* ---- information elements, causes ---- */
#define Q931_PD          0x08 /* protocol discriminator */
#define Q931_CR_FLAG     0x80 /* call-reference flag in octet 2 of the reference */
#define Q931_HDR_LEN     5    /* PD, CR length, two CR octets, message type */
#define IE_BEARER_CAP    0x04
#define IE_CAUSE         0x08
#define IE_CALL_STATE    0x14
#define IE_CHANNEL_ID    0x18
#define IE_RESTART_IND   0x79

/* ---- blocks ---- */
#define L3_BLOCKS       31 /* l3cb[0..30] */
#define L3_LAST_BLOCK   30
#define L3_GLOBAL_CALL  31 /* LAYER3_GetL3Data: the global call reference */
#define L3_ORIGIN_PEER  1  /* the peer's SETUP was received */
#define L3_ORIGIN_LOCAL 2  /* set up here */
#define L3_LINE_EST     'w' /* G_line_est_state while the data link is up */

/* LAYER3_DisplayMB direction */
#define L3_TX 0
#define L3_RX 1

/* ---- indications to call control (COM_MAILBOX type; ch = block, sub = state) ---- */
#define CC_ALERTING_IND       98
#define CC_PROCEEDING_IND     100
#define CC_PROGRESS_IND       102
#define CC_DISCONNECT_IND     114
#define CC_RELEASE_IND        116
#define CC_RELEASE_CONF       117
#define CC_RELEASE_CONF_ERR   118
#define CC_RELEASE_IND_ERR    119
#define CC_INFO_IND           130
#define CC_MORE_INFO_IND      132
#define CC_REJECT_IND         134 /* understood by call control, never sent */
#define CC_SETUP_IND          136
#define CC_SETUP_CONF         138
#define CC_SETUP_CONF_ERR     139
#define CC_SETUP_COMP_IND_ERR 140
#define CC_SETUP_COMP_IND     141
#define CC_RESUME_CONF        146
#define CC_RESUME_REJ_IND     147
#define CC_SUSPEND_CONF       149
#define CC_SUSPEND_REJ_IND    150
#define CC_USER_INFO_IND      162
#define CC_NOTIFY_IND         164
#define CC_DL_FAIL_IND        167
#define CC_DL_EST_ERR         169
#define CC_PH_AI_IND          171
#define CC_PH_DI_IND          172
#define CC_STATUS_IND_ERR     178
#define CC_FACILITY_IND       179
#define CC_T302_EXPIRY        242

/* ---- requests from call control (type; ch = block; elements from data byte 5) ---- */
#define CC_ALERTING_REQ         97
#define CC_PROCEEDING_REQ       99
#define CC_PROGRESS_REQ         101
#define CC_DISCONNECT_REQ       113
#define CC_RELEASE_REQ          115
#define CC_RELEASE_COMPLETE_REQ 120
#define CC_INFO_REQ             129
#define CC_MORE_INFO_REQ        131
#define CC_REJECT_REQ           133
#define CC_SETUP_REQ            135
#define CC_SETUP_RESP           137
#define CC_CONNECT_ACK_REQ      142
#define CC_USER_INFO_REQ        161
#define CC_NOTIFY_REQ           163
#define CC_DL_EST_REQ           165
#define CC_FACILITY_REQ         180

/* The call control block. */
typedef struct L3CB {
    uint8_t state;    /* U-number; stored and loaded as a relaxed atomic */
    uint8_t origin;   /* L3_ORIGIN_PEER / L3_ORIGIN_LOCAL: the flag of what is sent */
    uint8_t cr_len;   /* always 2 once used */
    uint8_t cr_hi;    /* call reference value without the flag */
    uint8_t cr_lo;
    uint8_t preseize; /* pre-seized for an en-bloc call: a SETUP for it is refused */
} L3CB;
static_assert(sizeof(L3CB) == 6, "L3CB layout");

/* A ring of equal slots (no caller): records of a 6-byte head whose bytes
 * 4-5 give a big-endian data length, then the data. */
typedef struct L3_RING {
    uint8_t *slots;
    uint16_t slot_size;
    uint8_t count;
    uint8_t front; /* next slot written */
    uint8_t rear;  /* oldest record */
    uint8_t peak;  /* largest fill level seen */
} L3_RING;

/* Guards the blocks, T_L3_TX_MB and the timers against ISDN_ForcedCallRelease. */
extern std::mutex g_layer3_mutex;

extern "C" {

extern L3CB l3cb[L3_BLOCKS];
extern uint8_t RelCompWait[L3_BLOCKS];       /* a RELEASE was received and passed up */
extern COM_MAILBOX L3_RET_MB[L3_BLOCKS];     /* the last SETUP sent, for T303's resend */
extern std::atomic<uint8_t> G_line_est_state;   /* L3_LINE_EST while the data link is up */
extern std::atomic<uint8_t> g_bpri_lapd_status; /* 0 once "established" was reported, 1 after a release */

/* ---- thread and start ---- */
void LAYER3_Init(void);         /* layer3_main's start: LAYER3_InitL3Para, CALL_InitCallPara */
void LAYER3_Pass(void);         /* one layer3_main pass (after the download check) */
void LAYER3_InitL3Para(void);
void CALL_InitCallPara(void);
void L3_ClearStateNCr(uint8_t block);

/* ---- reception ---- */
void LAYER3_ServL2Message(COM_MAILBOX *mailbox);
int LAYER3_GetL3Data(uint8_t link, COM_MAILBOX *mailbox);
void LAYER3_L2DataInd(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2AlertMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2CallProcMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ProgressMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2SetupMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ConnectMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2SetupAckMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ConnectAckMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2UserInfoMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2DisconMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ReleaseMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ReleaseCompMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2FacilityMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2NotifyMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2StatusEnqMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2InfoMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2StatusMsg(uint8_t block, COM_MAILBOX *mailbox);
/* no caller: the dispatch takes their message types as unexpected */
void LAYER3_L2SuspendAckMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2SuspendRejMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ResumeAckMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_L2ResumeRejMsg(uint8_t block, COM_MAILBOX *mailbox);
void LAYER3_UnexpectedMsg(uint8_t block);
void LAYER3_L2LinkEstInd(uint8_t block, L3CB *cb);
void LAYER3_L2LinkEstConf(uint8_t block, L3CB *cb);
void LAYER3_L2LinkRelInd(uint8_t block, L3CB *cb);
void LAYER3_SendCcPrimitive(uint8_t block, uint8_t code);
void LAYER3_SendCcMessage(uint8_t block, uint8_t code, COM_MAILBOX *mailbox);

/* ---- queries (any thread, no lock) ---- */
int L3_GetState(int block);
L3CB *L3_GetControlBoxWithId(int block);
int CheckIdleStateToServiceFaxTone(int port);
void LAYER3_GetState(int first, int last, char *text);
void mnt_DisplayLayer3State(void);
void GTRB_SetEnblockPreSeize(int port); /* the gateway core's thread: takes the lock */
int GTRB_BchannelIsAvailable(void);
int GTRB_SetLineAttributes(int port, int length, const uint8_t *data);

/* ---- requests from call control ---- */
void CALL_SendL3Primitive(uint8_t block, uint8_t code);
void CALL_SendL3Message(uint8_t block, uint8_t code, COM_MAILBOX *mailbox);
void LAYER3_ServCcMessage(COM_MAILBOX *mailbox);
void LAYER3_CcAlertReq(COM_MAILBOX *mailbox);
void LAYER3_CcProcReq(COM_MAILBOX *mailbox);
void LAYER3_CcProgReq(COM_MAILBOX *mailbox);
void LAYER3_CcDiscReq(COM_MAILBOX *mailbox);
void LAYER3_CcRelReq(COM_MAILBOX *mailbox);
void LAYER3_CcRelCompReq(COM_MAILBOX *mailbox);
void LAYER3_CcInfoReq(COM_MAILBOX *mailbox);
void LAYER3_CcMoreInfoReq(COM_MAILBOX *mailbox);
void LAYER3_CcRejectReq(COM_MAILBOX *mailbox);
void LAYER3_CcSetupReq(COM_MAILBOX *mailbox);
void LAYER3_CcSetupResp(COM_MAILBOX *mailbox);
void LAYER3_CcConnAckReq(COM_MAILBOX *mailbox);
void LAYER3_CcUserInfoReq(COM_MAILBOX *mailbox);
void LAYER3_CcNotifyReq(COM_MAILBOX *mailbox);
void LAYER3_CcDlEstReq(COM_MAILBOX *mailbox);
void LAYER3_CcFacilityReq(COM_MAILBOX *mailbox);
void LAYER3_CcResumeReq(COM_MAILBOX *mailbox);  /* no caller, does nothing */
void LAYER3_CcSuspendReq(COM_MAILBOX *mailbox); /* no caller, does nothing */

/* ---- sending ---- */
void LAYER3_SendL2Message(uint8_t block, L3CB *cb, COM_MAILBOX *mailbox, uint8_t msg_type);
void LAYER3_SendL2MessageOnly(uint8_t block, L3CB *cb, uint8_t msg_type);
void LAYER3_SendGlobalL2Message(uint8_t block, COM_MAILBOX *mailbox, uint8_t msg_type);
void LAYER3_SendL2Primitive(uint8_t ch, uint8_t code);
void LAYER3_GetCrValue(uint8_t block);

/* The gateway core's forced release of port's call (main thread); returns
 * Gateway_Destroy_Channel's result. */
uint8_t ISDN_ForcedCallRelease(uint8_t port);

/* ---- traces: written only while tr_l3_Flag is on ---- */
void LAYER3_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LAYER3_DisplayMB(uint8_t block, const COM_MAILBOX *mailbox, int direction);

/* ---- timers ---- */
void LAYER3_StartTimer(uint8_t block, uint8_t id, uint8_t user);
void LAYER3_TimeoutManage(void);
void L3_TimeOutProcess(const COM_TIMER *cell);
void LAYER3_T302Timeout(const COM_TIMER *cell);
void LAYER3_T303Timeout(const COM_TIMER *cell);
void LAYER3_T304Timeout(const COM_TIMER *cell);
void LAYER3_T305Timeout(const COM_TIMER *cell);
void LAYER3_T308Timeout(const COM_TIMER *cell);
void LAYER3_T309Timeout(const COM_TIMER *cell);
void LAYER3_T310Timeout(const COM_TIMER *cell);
void LAYER3_T313Timeout(const COM_TIMER *cell);
void LAYER3_T316Timeout(const COM_TIMER *cell);
void LAYER3_T322Timeout(const COM_TIMER *cell);
void LAYER3_T318Timeout(const COM_TIMER *cell); /* no caller */
void LAYER3_T319Timeout(const COM_TIMER *cell); /* no caller */

/* ---- global call reference and restart ---- */
void LAYER3_GlobalCall(COM_MAILBOX *mailbox);
void LAYER3_RestartCall(uint8_t block);
void SendRESTARTMsg(void); /* no caller */

/* ---- information elements (offsets from data byte 5) ---- */
int LAYER3_FindInfoElement(const COM_MAILBOX *mailbox, uint8_t id);
int LAYER3_FindInfoElementwithcount(const COM_MAILBOX *mailbox, uint8_t id, int n);
int LAYER3_FindInfoElementNumber(const COM_MAILBOX *mailbox, uint8_t id);
int LAYER3_FindInvalidIE(const COM_MAILBOX *mailbox);
uint8_t LAYER3_NegoBch(uint8_t block, const COM_MAILBOX *mailbox);
int LAYER3_GetMyControlBox(uint8_t link, uint8_t length, uint8_t first, uint8_t second);

/* ---- rings (no caller) ---- */
void LAYER3_InitQ(L3_RING *ring, uint8_t *slots, uint16_t slot_size, uint8_t slot_count);
int LAYER3_AddQ(L3_RING *ring, const uint8_t *record);
int LAYER3_DeleteQ(L3_RING *ring, uint8_t *record);
int LAYER3_CheckQ(const L3_RING *ring);

}  // extern "C"

#endif
