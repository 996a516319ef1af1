#ifndef ISDN_LAPD_LAPD_H
#define ISDN_LAPD_LAPD_H
/* LAPD (Q.921) for one point-to-point data link: SAPI 0 with the fixed
 * TEI 0 (no TEI management), k = 7, N200 = 3, N201 = 260, T200 1 s,
 * T203 10 s, as the user or the network side of the line
 * (COM_IS_T_Interface).
 *
 * Everything runs in lapd_main.  Each 5 ms pass (LAPD_Pass) serves all
 * received frames (read from /dev/framerdrv with code 241), all layer-1
 * primitives (L1TOL2Q), at most one I frame from the ring IQUE_UP_buf, at
 * most one layer-3 request (L3TOL2Q) and every expired T200/T203 (layer-2
 * timer pool, owner = data-link number).  Indications and confirmations go
 * up on L2TOL3Q with the data-link number added to their code.
 *
 * Every per-link table has two slots; only data link 0 is used.  Slot 1
 * stays in state 0, where every event is ignored, as in states 1-3, which
 * are never entered.  T_PX_LAPD_state is an atomic byte: LAYER2_GetState
 * reads it from the web server's thread.
 *
 * Layer 3 builds on: PH_AI/PH_DI, DL_EST_IND/CONF, DL_REL_IND/CONF,
 * DL_DATA_IND (data = the Q.931 message) and DL_UDATA_IND on L2TOL3Q;
 * DL_EST_REQ, DL_REL_REQ, DL_DATA_REQ (data = a Q.931 message of at most
 * N201 bytes) and DL_UDATA_REQ on L3TOL2Q; the state through
 * LAPD_StateGet / T_PX_LAPD_state[0]. */
#include <stdint.h>

#include <atomic>

#include "isdn/common/isdn_common.h"

/* ---- data-link states ---- */
enum {
    LAPD_TEI_UNASS = 1,
    LAPD_ASS_WAIT_TEI = 2,
    LAPD_EST_WAIT_TEI = 3,
    LAPD_TEI_ASS = 4,
    LAPD_WAIT_EST = 5,
    LAPD_WAIT_REL = 6,
    LAPD_MULT_FRAME_EST = 7,
    LAPD_TIMER_REC = 8,
};

/* ---- frame kinds (index into FRAME_CODE) ---- */
enum {
    LAPD_I = 0,
    LAPD_RR = 1,
    LAPD_RNR = 2,
    LAPD_REJ = 3,
    LAPD_SABME = 4,
    LAPD_DM = 5,
    LAPD_UI = 6,
    LAPD_DISC = 7,
    LAPD_UA = 8,
    LAPD_FRMR = 9,
    LAPD_XID = 10,
    LAPD_NIF = 11, /* a received frame found invalid */
    LAPD_FRAME_KINDS = 12,
};

#define LAPD_CMD       0    /* LAPD_FRAME_DESC.cr: command */
#define LAPD_RSP       1    /* response */
#define LAPD_SAPI_CC   0    /* call control */
#define LAPD_SAPI_ME   63   /* layer-2 management */
#define LAPD_TEI_GROUP 127
#define LAPD_LINKS     2
#define LAPD_MOD       128  /* sequence numbers count modulo 128 */

#define LAPD_RX_MAX      264  /* longest frame taken: N201 + 4 */
#define LAPD_TX_SLOT_MAX 266  /* frame bytes of the staging slot */
#define LAPD_RX_REC_SIZE 300  /* Peb_data_Rx */
#define LAPD_TX_REC_SIZE 270  /* Peb_data_tx */
#define LAPD_IQUE_SIZE   31   /* I-frame ring entries: at most 30 messages */

/* One frame, as decoded (and, for the trace, as sent). */
typedef struct LAPD_FRAME_DESC {
    uint8_t sapi;  /* 0-63 */
    uint8_t tei;   /* 0-127 */
    uint8_t ftype; /* frame kind */
    uint8_t cr;    /* LAPD_CMD / LAPD_RSP, already read for the line side */
    uint8_t pf;    /* P/F bit */
    uint8_t n_r;   /* I and S frames */
    uint8_t n_s;   /* I frames */
    uint8_t err;   /* NIF: the error letter ('L', 'M', 'N', 'O') */
} LAPD_FRAME_DESC;
static_assert(sizeof(LAPD_FRAME_DESC) == 8, "LAPD_FRAME_DESC layout");

/* The transmit staging slot: every frame is built here, then written. */
typedef struct L2_PEB_TX_SLOT {
    uint8_t status;   /* PEB_SLOT_PENDING once a frame is built */
    uint16_t length;
    uint8_t frame[LAPD_TX_SLOT_MAX];
} L2_PEB_TX_SLOT;

extern "C" {

/* ---- per-link variables ---- */
extern std::atomic<uint8_t> T_PX_LAPD_state[LAPD_LINKS];
extern uint8_t T_PX_VS[LAPD_LINKS], T_PX_VA[LAPD_LINKS], T_PX_VR[LAPD_LINKS];
extern uint8_t T_PX_RC[LAPD_LINKS];
extern uint8_t T_PX_L3_init[LAPD_LINKS];     /* the establishment in progress is layer 3's */
extern uint8_t T_PX_peer_rbusy[LAPD_LINKS];
extern uint8_t T_PX_own_rbusy[LAPD_LINKS];   /* never set: LAPD answers RR, never RNR */
extern uint8_t T_PX_rej_except[LAPD_LINKS];
extern uint8_t T_PX_ack_pending[LAPD_LINKS]; /* only ever cleared */
extern uint8_t T_PX_Act_flag[LAPD_LINKS];    /* layer 1 active: frames are accepted */
extern uint8_t T_PX_LAPD_TEI[LAPD_LINKS];
extern uint8_t T_PX_Init;                    /* 1 until the first layer-1 primitive passed on */
extern char T_PX_s1[20], T_PX_s2[20];        /* old and new state of the transition trace */

extern uint8_t N200, N202, K_VAL;
extern uint16_t N201;

/* ---- frames, device records, I-frame ring ---- */
extern const uint8_t FRAME_CODE[LAPD_FRAME_KINDS];
extern uint8_t Peb_data_Rx[LAPD_RX_REC_SIZE]; /* PEB_RX_FRAME as read with code 241 */
extern uint8_t Peb_data_tx[LAPD_TX_REC_SIZE]; /* PEB_TX_FRAME as written with code 241 */
extern L2_PEB_TX_SLOT T_L1_PEB_tx_buf[1];
extern uint8_t PebQFront, PebQRear;          /* always 0 */
extern COM_MAILBOX IQUE_UP_buf[LAPD_IQUE_SIZE];
extern uint8_t IQUE_front;                    /* where the next message is put */
extern uint8_t IQUE_rear;                     /* the next message to send */
extern uint8_t T_L1_PEB_rx_head, T_L1_PEB_rx_tail;

/* ---- thread and start ---- */
void LAPD_Init(void);
void LAPD_Pass(void);                 /* one lapd_main pass (after the download check) */
void PRIL2_RxMsgService(void);        /* every received frame */
void L2_ServL1Primitive(void);        /* every queued layer-1 primitive */
void LAPD_IQUEUPSvc(void);            /* at most one I frame */
void LAPD_ServRprimitive(uint8_t link, COM_MAILBOX *mailbox);
void LAPD_TimeoutManage(void);
void LAPD_TimeOutProcess(const COM_TIMER *timer);

/* ---- received frames (a handler per kind) ---- */
void LAPD_ServRframe(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServI(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServRR(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServRNR(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServREJ(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServSABME(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServDM(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServUI(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServDISC(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServUA(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServFRMR(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServXID(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ServNIF(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);
void LAPD_ICMDSub(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc);

/* ---- requests and layer-1 events ---- */
void LAPD_DlEstSvc(uint8_t link);
void LAPD_DlRelSvc(uint8_t link);
void LAPD_DlDataReqSvc(uint8_t link, const COM_MAILBOX *mailbox);
void LAPD_DlUdataReqSvc(uint8_t link, const COM_MAILBOX *mailbox);
void LAPD_PHDactSvc(uint8_t link);

/* ---- procedures ---- */
void LAPD_Establish(uint8_t link, uint8_t l3init);
void LAPD_ClearExcept(uint8_t link);
void LAPD_TxEnquiry(uint8_t link);
void LAPD_EnqResp(uint8_t link);
void LAPD_NRErrRecover(uint8_t link);
void LAPD_Retransmit(uint8_t link, uint8_t n_r);
int LAPD_between(uint8_t va, uint8_t nr, uint8_t vs);

/* ---- timers (traced; start and restart delete a running one first) ---- */
void LAPD_START_T200(uint8_t link);
void LAPD_RESTART_T200(uint8_t link);
void LAPD_STOP_T200(uint8_t link);
void LAPD_START_T203(uint8_t link);
void LAPD_RESTART_T203(uint8_t link);
void LAPD_STOP_T203(uint8_t link);

/* ---- state texts ---- */
void LAPD_StateGet(uint8_t link, char *text, int *length); /* short name, e.g. "[TEI_ASS]" */
void LAYER2_GetState(char *text);                          /* "State : " + long name of link 0 */

/* ---- frames in and out ---- */
int LAPD_TxFrame(uint8_t link, uint8_t sapi, uint8_t ftype, uint8_t cr, uint8_t pf, const COM_MAILBOX *mailbox);
int LAPD_TxMessage(L2_PEB_TX_SLOT *slot);
L2_PEB_TX_SLOT *L2_GetAvailablePEBTxBuffer(void);
void LAPD_PutPrimitive(uint8_t code);
int L2_DequeuePEBRxQueue(uint8_t link, COM_MAILBOX *mailbox);
void LAPD_RxFrame(uint8_t link, const COM_MAILBOX *mailbox, LAPD_FRAME_DESC *desc);

/* ---- traces: written only while tr_l2_Flag is on ---- */
void LAPD_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LAPD_ShowFrame(const LAPD_FRAME_DESC *desc);
void LAPD_ShowFrameDebug(const LAPD_FRAME_DESC *desc);
void LAPD_ReportErr(char letter);

/* ---- I-frame ring ---- */
int LAPD_AddQ(const COM_MAILBOX *mailbox);
int LAPD_DeleteQ(COM_MAILBOX *dest);
int LAPD_MovQHeadOnePrev(void);
void LAPD_ClearQ(void);
int L2_InitIQUpSiqQueue(void);
int LAPD_CheckQ(void);   /* 1: nothing left to send */
int L2_CheckIQueue(void); /* 1: an unsent entry waits */
int L2_GetIQSignal(void);
int L2_IFrameQueuedUp(void);
void LAPD_PXRxClearQ(void);

}  // extern "C"

#endif
