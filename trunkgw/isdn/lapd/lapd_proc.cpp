// LAPD procedures (Q.921 clause 5) for the data link: start, the pass of
// lapd_main, layer-1 primitives, layer-3 requests, I-frame transmission,
// timers and their expiry, and the state texts.  The reactions to received
// frames are in lapd_rx.cpp.
//
// Timers live in the layer-2 pool with the data-link number as owner; at
// most one T200 and one T203 run, since every start deletes first.  A
// stopped timer never fires (the pool takes a stopped cell out of its
// time-out queue too).
//
// Deviations from Q.921 kept on purpose: every new I frame restarts a
// running T200; FRMR re-establishes in every state; a SAPI other than 0
// and 63 ends the pass; DL-UNIT DATA goes out on SAPI 63.
#include <string.h>

#include "framerdrv/peb2256.h"
#include "isdn/lapd/lapd.h"
#include "isdn/lapd/lapd_internal.h"

std::atomic<uint8_t> T_PX_LAPD_state[LAPD_LINKS];
uint8_t T_PX_VS[LAPD_LINKS], T_PX_VA[LAPD_LINKS], T_PX_VR[LAPD_LINKS];
uint8_t T_PX_RC[LAPD_LINKS];
uint8_t T_PX_L3_init[LAPD_LINKS];
uint8_t T_PX_peer_rbusy[LAPD_LINKS];
uint8_t T_PX_own_rbusy[LAPD_LINKS];
uint8_t T_PX_rej_except[LAPD_LINKS];
uint8_t T_PX_ack_pending[LAPD_LINKS];
uint8_t T_PX_Act_flag[LAPD_LINKS];
uint8_t T_PX_LAPD_TEI[LAPD_LINKS];
uint8_t T_PX_Init = 1;
char T_PX_s1[20], T_PX_s2[20];
uint8_t N200 = 3, N202 = 0, K_VAL = 7;
uint16_t N201 = 260;

namespace {

struct StateName {
    const char *brief; /* traces; null: none */
    const char *full;  /* LAYER2_GetState */
};
const StateName kStates[] = {
    {nullptr, nullptr},
    {nullptr, "TEI Unassigned"},
    {nullptr, "Assign Awaiting TEI"},
    {"[EST-WAIT-TEI]", "Establish Awaiting TEI"},
    {"[TEI_ASS]", "TEI Assigned"},
    {"[WAIT-EST]", "Awaiting Establishment"},
    {"[WAIT-REL]", "Awaiting Release"},
    {"[MULT-FRAME-EST]", "Multiple Frame Established"},
    {"[TIMER-REC]", "Timer Recovery"},
};
constexpr uint8_t kStateCount = sizeof kStates / sizeof kStates[0];

void arm(uint8_t link, uint8_t id, const char *trace) {
    COM_DeleteTimer(&L2_TmrBlk, link, id);
    COM_AssignTimer(&L2_TmrBlk, link, id, 0);
    LAPD_Print(trace, lapd::ticks());
}

void disarm(uint8_t link, uint8_t id, const char *trace) {
    COM_DeleteTimer(&L2_TmrBlk, link, id);
    LAPD_Print(trace, lapd::ticks());
}

bool is_long(const COM_MAILBOX *m) { return m->len > N201; }

// Q.921 5.6.1: T200 expired.
void t200_expiry(uint8_t link) {
    const uint8_t s = lapd::state(link);
    switch (s) {
    case LAPD_WAIT_EST:
    case LAPD_WAIT_REL: {
        // the SABME or the DISC again, N200 times at most
        const bool est = s == LAPD_WAIT_EST;
        if (T_PX_RC[link] < N200) {
            ++T_PX_RC[link];
            LAPD_TxFrame(link, LAPD_SAPI_CC, est ? LAPD_SABME : LAPD_DISC, LAPD_CMD, 1, nullptr);
            LAPD_START_T200(link);
            lapd::set_state(link, s);
            break;
        }
        LAPD_ReportErr(est ? 'G' : 'H');
        if (est) LAPD_ClearQ();
        LAPD_PutPrimitive(static_cast<uint8_t>((est ? DL_REL_IND : DL_REL_CONF) + link));
        lapd::set_state(link, LAPD_TEI_ASS);
        break;
    }
    case LAPD_MULT_FRAME_EST:
        T_PX_RC[link] = 0;
        LAPD_TxEnquiry(link);
        ++T_PX_RC[link];
        lapd::set_state(link, LAPD_TIMER_REC);
        break;
    case LAPD_TIMER_REC:
        if (T_PX_RC[link] < N200) {
            LAPD_TxEnquiry(link);
            ++T_PX_RC[link];
            lapd::set_state(link, LAPD_TIMER_REC);
        } else {
            LAPD_ReportErr('I');
            LAPD_Establish(link, 0);
        }
        break;
    default: break;
    }
}

// T203 runs only in the multiple-frame-established state.
void t203_expiry(uint8_t link) {
    if (lapd::state(link) != LAPD_MULT_FRAME_EST) return;
    LAPD_TxEnquiry(link);
    T_PX_RC[link] = 0;
    lapd::set_state(link, LAPD_TIMER_REC);
}

}  // namespace

namespace lapd {

uint8_t state(uint8_t link) {
    return link < LAPD_LINKS ? T_PX_LAPD_state[link].load(std::memory_order_relaxed) : 0;
}

bool serving(uint8_t link) {
    const uint8_t s = state(link);
    return s >= LAPD_TEI_ASS && s <= LAPD_TIMER_REC;
}

void set_state(uint8_t link, uint8_t next) {
    if (link >= LAPD_LINKS) return;
    int n;
    LAPD_StateGet(link, T_PX_s1, &n);
    T_PX_LAPD_state[link].store(next, std::memory_order_relaxed);
    LAPD_StateGet(link, T_PX_s2, &n);
    LAPD_Print("[%08d]L2]%s->%s\r\n", ticks(), T_PX_s1, T_PX_s2);
}

void nr_error(uint8_t link, const LAPD_FRAME_DESC *d, NrForm form) {
    static const char *const kLine[] = {
        "[%08d]L2#%d,VS = %d VA = %d NR = %d\r\n",
        "[%08d]L2#%d ,VS = %d VA = %d NR = %d\r\n",
        "[%08d]L2#%d,VS = %d VA = %d NR= %d\r\n",
    };
    LAPD_ShowFrameDebug(d);
    LAPD_Print(kLine[form], ticks(), link, T_PX_VS[link], T_PX_VA[link], d->n_r);
    LAPD_NRErrRecover(link);
    set_state(link, LAPD_WAIT_EST);
}

}  // namespace lapd

// ---- start and the pass ----

extern "C" void LAPD_Init(void) {
    const uint8_t link = 0;
    T_PX_VS[link] = T_PX_VA[link] = T_PX_VR[link] = 0;
    T_PX_RC[link] = 0;
    T_PX_LAPD_TEI[link] = 0;
    T_PX_LAPD_state[link].store(LAPD_TEI_ASS, std::memory_order_relaxed);
    T_PX_L3_init[link] = 0;
    T_PX_own_rbusy[link] = T_PX_peer_rbusy[link] = 0;
    T_PX_ack_pending[link] = T_PX_rej_except[link] = 0;
    T_PX_Act_flag[link] = 1;
    N200 = 3;
    N201 = 260;
    N202 = 0;
    K_VAL = 7;
    COM_InitQ(&L2TOL3Q);
    L2_InitIQUpSiqQueue();
}

extern "C" void LAPD_Pass(void) {
    PRIL2_RxMsgService();
    L2_ServL1Primitive();
    if (L2_CheckIQueue()) LAPD_IQUEUPSvc();
    if (COM_CheckQ(&L3TOL2Q) && COM_DeleteQ(&L3TOL2Q, &T_PX_TMP)) LAPD_ServRprimitive(0, &T_PX_TMP);
    LAPD_TimeoutManage();
}

extern "C" void PRIL2_RxMsgService(void) {
    const uint8_t link = 0;
    LAPD_FRAME_DESC desc;
    while (L2_DequeuePEBRxQueue(link, &T_PX_TMP)) {
        // The driver marks a frame too long for its slot with status 1, and
        // the length it reports then is 256 + (real length & 0xFF).
        if (T_PX_TMP.len > LAPD_RX_MAX || T_PX_TMP.type == PEB_SLOT_ERRORED) {
            char hex[2 * LAPD_TX_SLOT_MAX + 1];
            ConvertBufToHex(hex, T_PX_TMP.data, LAPD_TX_SLOT_MAX);
            lapd::print_always("[%08d]Too Long:%s\r\n", lapd::ticks(), hex);
            desc = LAPD_FRAME_DESC{};
            desc.ftype = LAPD_NIF;
            desc.err = 'O';
            LAPD_ServRframe(link, &T_PX_TMP, &desc);
            return;
        }
        if (T_PX_Act_flag[link] != 1) {
            LAPD_Print("[%08d]L2#T_PX_Act_flag = off\r\n", lapd::ticks());
            continue;
        }
        // Q.921 2.9: a frame without a whole control field is discarded.
        const bool i_frame = T_PX_TMP.len >= 3 && (T_PX_TMP.data[2] & 0x01) == 0;
        if (T_PX_TMP.len < 3 || (i_frame && T_PX_TMP.len < 4)) {
            char hex[2 * 3 + 1];
            ConvertBufToHex(hex, T_PX_TMP.data, static_cast<int>(T_PX_TMP.len));
            LAPD_Print("[%08d]L2#Too Short:%s\r\n", lapd::ticks(), hex);
            continue;
        }
        LAPD_RxFrame(link, &T_PX_TMP, &desc);
        if (desc.sapi != LAPD_SAPI_CC && desc.sapi != LAPD_SAPI_ME) return;  // the rest waits in the driver
        if ((desc.tei == LAPD_TEI_GROUP && desc.ftype == LAPD_UI) || desc.tei == T_PX_LAPD_TEI[link])
            LAPD_ServRframe(link, &T_PX_TMP, &desc);
    }
}

extern "C" void L2_ServL1Primitive(void) {
    const uint8_t link = 0;
    while (BRI_CheckCmd(&L1TOL2Q)) {
        uint8_t e[4];
        BRI_Get4ByteFromHDLCQueue(&L1TOL2Q, e);
        const uint8_t code = e[1];
        if (code == PH_AI && (T_PX_Act_flag[link] == 0 || T_PX_Init == 1)) {
            T_PX_Init = 0;
            LAPD_PutPrimitive(PH_AI);
            T_PX_Act_flag[link] = 1;
            LAPD_Print("[%08d]L2#evt. PH-AI\r\n", lapd::ticks());
        } else if (code == PH_DI && (T_PX_Act_flag[link] == 1 || T_PX_Init == 1)) {
            T_PX_Init = 0;
            LAPD_PutPrimitive(PH_DI);
            LAPD_PHDactSvc(link);
            T_PX_Act_flag[link] = 0;
            LAPD_Print("[%08d]L2#evt. PH-DI\r\n", lapd::ticks());
        }
    }
}

extern "C" void LAPD_ServRprimitive(uint8_t link, COM_MAILBOX *mailbox) {
    if (!mailbox) return;
    const uint8_t type = mailbox->type;
    const char *label = COM_L3ToL2Label(type);
    if (!label) {
        LAPD_Print("[%08d]L2#Serv Unknown prim(%02X)\r\n", lapd::ticks(), type);
        return;
    }
    LAPD_Print("[%08d]L2#%s\r\n", lapd::ticks(), label);
    switch (type) {
    case DL_EST_REQ: LAPD_DlEstSvc(link); break;
    case DL_REL_REQ: case DL_REL_REQ + 1: LAPD_DlRelSvc(static_cast<uint8_t>(type - DL_REL_REQ)); break;
    case DL_DATA_REQ: LAPD_DlDataReqSvc(link, mailbox); break;
    case DL_UDATA_REQ: case DL_UDATA_REQ + 1:
        LAPD_DlUdataReqSvc(static_cast<uint8_t>(type - DL_UDATA_REQ), mailbox);
        break;
    default: break;
    }
}

// ---- requests and layer-1 deactivation ----

extern "C" void LAPD_DlEstSvc(uint8_t link) {
    switch (lapd::state(link)) {
    case LAPD_TEI_ASS:
    case LAPD_MULT_FRAME_EST:
    case LAPD_TIMER_REC:
        LAPD_ClearQ();
        LAPD_Establish(link, 1);
        break;
    case LAPD_WAIT_EST:
        T_PX_L3_init[link] = 1;
        lapd::set_state(link, LAPD_WAIT_EST);
        break;
    default: break;
    }
}

extern "C" void LAPD_DlRelSvc(uint8_t link) {
    switch (lapd::state(link)) {
    case LAPD_TEI_ASS:
        LAPD_PutPrimitive(static_cast<uint8_t>(DL_REL_CONF + link));
        lapd::set_state(link, LAPD_TEI_ASS);
        break;
    case LAPD_MULT_FRAME_EST:
        LAPD_STOP_T203(link);
        [[fallthrough]];
    case LAPD_TIMER_REC:
        T_PX_RC[link] = 0;
        LAPD_ClearQ();
        LAPD_TxFrame(link, LAPD_SAPI_CC, LAPD_DISC, LAPD_CMD, 1, nullptr);
        LAPD_RESTART_T200(link);
        lapd::set_state(link, LAPD_WAIT_REL);
        break;
    default: break;
    }
}

extern "C" void LAPD_DlDataReqSvc(uint8_t link, const COM_MAILBOX *mailbox) {
    const uint8_t s = lapd::state(link);
    const bool accepted = (s == LAPD_WAIT_EST && T_PX_L3_init[link] == 0) || s == LAPD_MULT_FRAME_EST ||
                          s == LAPD_TIMER_REC;
    if (!accepted || !mailbox) return;
    if (is_long(mailbox)) {
        LAPD_Print("[%08d]L2#dl-data-req refused, %u bytes\r\n", lapd::ticks(), static_cast<unsigned>(mailbox->len));
        return;
    }
    // The unacknowledged entries stand behind IQUE_rear; the oldest of
    // them must not be overwritten.
    const unsigned unacked = lapd::mod128(T_PX_VS[link] - T_PX_VA[link]);
    const unsigned oldest = (IQUE_rear + LAPD_IQUE_SIZE - unacked % LAPD_IQUE_SIZE) % LAPD_IQUE_SIZE;
    if ((IQUE_front + 1u) % LAPD_IQUE_SIZE == oldest) return;  // full
    LAPD_AddQ(mailbox);
    L2_IFrameQueuedUp();
}

extern "C" void LAPD_DlUdataReqSvc(uint8_t link, const COM_MAILBOX *mailbox) {
    if (!lapd::serving(link) || !mailbox) return;
    if (is_long(mailbox)) {
        LAPD_Print("[%08d]L2#dl-udata-req refused, %u bytes\r\n", lapd::ticks(), static_cast<unsigned>(mailbox->len));
        return;
    }
    LAPD_TxFrame(link, LAPD_SAPI_ME, LAPD_UI, LAPD_CMD, 0, mailbox);
}

extern "C" void LAPD_PHDactSvc(uint8_t link) {
    const uint8_t s = lapd::state(link);
    if (!lapd::serving(link)) return;
    LAPD_ClearQ();
    LAPD_PXRxClearQ();
    if (s == LAPD_TEI_ASS) return;  // no state change, no trace
    LAPD_PutPrimitive(static_cast<uint8_t>((s == LAPD_WAIT_REL ? DL_REL_CONF : DL_REL_IND) + link));
    LAPD_STOP_T200(link);
    if (s == LAPD_MULT_FRAME_EST) LAPD_STOP_T203(link);
    lapd::set_state(link, LAPD_TEI_ASS);
}

// ---- I-frame transmission (Q.921 5.5.1) ----

extern "C" void LAPD_IQUEUPSvc(void) {
    const uint8_t link = 0;
    if (!L2_CheckIQueue()) return;
    const uint8_t s = lapd::state(link);
    if (s == LAPD_WAIT_EST) {
        LAPD_Print("[%08d]L2#LAPD_WAIT_EST\r\n", lapd::ticks());
        return;
    }
    if (s != LAPD_MULT_FRAME_EST || T_PX_peer_rbusy[link] ||
        T_PX_VS[link] == lapd::mod128(T_PX_VA[link] + K_VAL))
        return;
    L2_GetIQSignal();
    LAPD_DeleteQ(&T_PX_retx_buf);
    LAPD_TxFrame(link, LAPD_SAPI_CC, LAPD_I, LAPD_CMD, 0, &T_PX_retx_buf);
    T_PX_VS[link] = lapd::mod128(T_PX_VS[link] + 1);
    if (COM_IsTimerRunning(&L2_TmrBlk, link, T200)) {
        LAPD_RESTART_T200(link);
    } else {
        LAPD_STOP_T203(link);
        LAPD_START_T200(link);
    }
    T_PX_ack_pending[link] = 0;
}

// ---- procedures ----

extern "C" void LAPD_ClearExcept(uint8_t link) {
    T_PX_peer_rbusy[link] = 0;
    T_PX_rej_except[link] = 0;
    T_PX_own_rbusy[link] = 0;
    T_PX_ack_pending[link] = 0;
}

extern "C" void LAPD_Establish(uint8_t link, uint8_t l3init) {
    T_PX_L3_init[link] = l3init;
    LAPD_ClearExcept(link);
    T_PX_RC[link] = 0;
    LAPD_TxFrame(link, LAPD_SAPI_CC, LAPD_SABME, LAPD_CMD, 1, nullptr);
    LAPD_RESTART_T200(link);
    LAPD_STOP_T203(link);
    lapd::set_state(link, LAPD_WAIT_EST);
}

extern "C" void LAPD_TxEnquiry(uint8_t link) {
    LAPD_TxFrame(link, LAPD_SAPI_CC, T_PX_own_rbusy[link] ? LAPD_RNR : LAPD_RR, LAPD_CMD, 1, nullptr);
    T_PX_ack_pending[link] = 0;
    LAPD_START_T200(link);
}

extern "C" void LAPD_EnqResp(uint8_t link) {
    LAPD_TxFrame(link, LAPD_SAPI_CC, T_PX_own_rbusy[link] ? LAPD_RNR : LAPD_RR, LAPD_RSP, 1, nullptr);
    T_PX_ack_pending[link] = 0;
}

extern "C" void LAPD_NRErrRecover(uint8_t link) {
    LAPD_ReportErr('J');
    LAPD_Establish(link, 0);
}

// Q.921 5.6.4: V(S) and the ring's send index step back to N(R), so the
// I-frame service sends those entries again, in order, with new N(S).
extern "C" void LAPD_Retransmit(uint8_t link, uint8_t n_r) {
    while (T_PX_VS[link] != n_r) {
        T_PX_VS[link] = lapd::mod128(T_PX_VS[link] - 1);
        LAPD_MovQHeadOnePrev();
    }
}

// V(A) <= N(R) <= V(S) in the cyclic order modulo 128.
extern "C" int LAPD_between(uint8_t va, uint8_t nr, uint8_t vs) {
    return (va <= nr && nr <= vs) || (vs < va && va <= nr) || (nr <= vs && vs < va);
}

// ---- timers ----

extern "C" void LAPD_START_T200(uint8_t link) { arm(link, T200, "[%08d]L2#StartT200\r\n"); }
extern "C" void LAPD_RESTART_T200(uint8_t link) { arm(link, T200, "[%08d]L2#RestartT200\r\n"); }
extern "C" void LAPD_STOP_T200(uint8_t link) { disarm(link, T200, "[%08d]L2#StopT200\r\n"); }
extern "C" void LAPD_START_T203(uint8_t link) { arm(link, T203, "[%08d]L2#StartT203\r\n"); }
extern "C" void LAPD_RESTART_T203(uint8_t link) { arm(link, T203, "[%08d]L2#RestartT203\r\n"); }
extern "C" void LAPD_STOP_T203(uint8_t link) { disarm(link, T203, "[%08d]L2#StopT203\r\n"); }

extern "C" void LAPD_TimeoutManage(void) {
    COM_TIMER t;
    while (COM_GetTimerBlock(&L2_TmrBlk, &t)) {
        COM_MoveToTimerPoolFromTOutQ(&L2_TmrBlk);
        LAPD_TimeOutProcess(&t);
    }
}

extern "C" void LAPD_TimeOutProcess(const COM_TIMER *timer) {
    if (!timer) return;
    if (timer->id == T200) {
        LAPD_Print("[%08d]L2#T200out\r\n", lapd::ticks());
        t200_expiry(0);
    } else if (timer->id == T203) {
        LAPD_Print("[%08d]L2#T203out\r\n", lapd::ticks());
        t203_expiry(0);
    }
}

// ---- state texts ----

extern "C" void LAPD_StateGet(uint8_t link, char *text, int *length) {
    if (!text) return;
    const uint8_t s = lapd::state(link);
    const char *brief = s < kStateCount ? kStates[s].brief : nullptr;
    strcpy(text, brief ? brief : link != 0 ? "unknown" : "");
    if (length) *length = static_cast<int>(strlen(text));
}

extern "C" void LAYER2_GetState(char *text) {
    if (!text) return;
    const uint8_t s = lapd::state(0);
    const char *full = s < kStateCount ? kStates[s].full : nullptr;
    strcpy(text, "State : ");
    strcat(text, full ? full : "Invalid State");
}
