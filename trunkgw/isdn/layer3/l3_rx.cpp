// Received Q.931 messages: the header checks and the choice of the call
// block, then each message type's reaction in each call state, and the
// indications to call control.
//
// Order within a row: the row's actions as listed, the new state last;
// SETUP enters U6 before CC_SETUP_IND, so that a refusal call control
// makes inside the indication (CC_REJECT_REQ, honoured only in U6) stands;
// a row that frees the block passes its indication first, so call control
// still sees the state the call was in.  Freeing stops every timer of the
// block, so the rows that free do not stop their timers one by one.
//
// Every element octet is read only below the message's length: a missing
// channel octet is channel 0, a missing call-state or cause octet a
// missing element.
#include <string.h>

#include "isdn/common/isdn_hooks.h"
#include "isdn/layer3/layer3.h"
#include "isdn/layer3/layer3_internal.h"

using namespace layer3;

namespace layer3 {

void prepare_answer(bool flag, uint8_t hi, uint8_t lo) {
    L3CB &z = l3cb[0];
    z.origin = flag ? L3_ORIGIN_LOCAL : L3_ORIGIN_PEER;
    z.cr_len = 2;
    z.cr_hi = hi;
    z.cr_lo = lo;
    set_state(0, L3_U0);
}

}  // namespace layer3

namespace {

bool flag_of(const COM_MAILBOX *m) { return (m->data[2] & Q931_CR_FLAG) != 0; }

bool holds(int block, uint8_t length, uint8_t hi, uint8_t lo) {
    const L3CB &cb = l3cb[block];
    return state(block) != L3_U0 && cb.cr_len == length && cb.cr_hi == hi && cb.cr_lo == lo;
}

// The call a message with this reference belongs to.  A network call and
// one set up here may hold the same value at once (0x7F05 is valid from
// both sides): the flag tells them apart, so the block whose origin
// agrees with it is taken before any other match.
int find_call(uint8_t hi, uint8_t lo, bool flag) {
    const uint8_t origin = flag ? L3_ORIGIN_LOCAL : L3_ORIGIN_PEER;
    int first = -1;
    for (int b = 1; b <= L3_LAST_BLOCK; ++b) {
        if (!holds(b, 2, hi, lo)) continue;
        if (l3cb[b].origin == origin) return b;
        if (first < 0) first = b;
    }
    return first;
}

// The call state a STATUS reports (& 0x3F), or -1 without one.
int reported_state(const COM_MAILBOX *m) {
    const int off = LAYER3_FindInfoElement(m, IE_CALL_STATE);
    const int v = off < 0 ? -1 : ie_octet(m, off, 2);
    return v < 0 ? -1 : v & 0x3F;
}

// The cause value (& 0x7F), the octet after the location, or -1 without one.
int cause_value(const COM_MAILBOX *m) {
    const int off = LAYER3_FindInfoElement(m, IE_CAUSE);
    const int v = off < 0 ? -1 : ie_octet(m, off, 3);
    return v < 0 ? -1 : v & 0x7F;
}

// Step 5 of the block choice: a SETUP (flag clear) for the block of its channel.
int setup_block(COM_MAILBOX *m, uint8_t hi, uint8_t lo) {
    const bool flag = flag_of(m);
    if (flag) {
        LAYER3_Print("[%08d]L3:Wrong CR FLAG\r\n", ticks());
        return -1;
    }
    if (LAYER3_FindInvalidIE(m) < 0) {
        prepare_answer(flag, hi, lo);
        send_cause(0, Q931_RELEASE_COMP, 96);
        LAYER3_Print("[%08d]L3:%d INV IE RX\r\n", ticks(), 0);
        return -1;
    }
    const int off = LAYER3_FindInfoElement(m, IE_CHANNEL_ID);
    if (off < 0) {
        LAYER3_Print("[%08d]L3:NO CH IE\r\n", ticks());
        return -1;
    }
    const uint8_t c = ie_channel(m, off);
    const uint8_t b = block_of_channel(c);
    if (!b) {
        if (c == 16) {  // the D-channel's time slot
            prepare_answer(flag, hi, lo);
            send_cause(0, Q931_RELEASE_COMP, 6);
        }
        LAYER3_Print("[%08d]L3:%d Wrong CH NO\r\n", ticks(), c);
        return -1;
    }
    L3CB &cb = l3cb[b];
    const uint8_t s = state(b);
    const bool same = cb.cr_hi == hi && cb.cr_lo == lo;
    if (s == L3_U6 && same) {
        LAYER3_Print("[%08d]L3:%d same call (%d, %d, U%d)\r\n", ticks(), b, hi, lo, s);
        return -1;
    }
    if (s == L3_U6) {
        // the new call takes the block; the earlier one is dropped unannounced
        LAYER3_Print("[%08d]L3:%d in use2 (%d, %d, U%d)\r\n", ticks(), b, hi, lo, s);
        set_state(b, L3_U0);
        COM_DeleteAllTimer(&L3_TmrBlk, b);
        RelCompWait[b] = 0;
    } else if (s == L3_U0 && cb.preseize) {
        prepare_answer(flag, hi, lo);
        send_cause(0, Q931_RELEASE_COMP, 17);
        l3cb[0].cr_hi = l3cb[0].cr_lo = 0;
        LAYER3_Print("[%08d]L_3]RELCOMP(PRESEIZE)TX (%d,%d,%d)\r\n", ticks(), b, hi, lo);
        return -1;
    } else if (s != L3_U0) {
        if (!same) {
            prepare_answer(flag, hi, lo);
            send_cause(0, Q931_RELEASE_COMP, 44);
            LAYER3_Print("[%08d]L3:%d RELCOMP TX (%d, %d, U%d)\r\n", ticks(), b, hi, lo, s);
        }
        LAYER3_Print("[%08d]L3:%d in use U%d", ticks(), b, s);
        return -1;
    }
    cb.cr_len = 2;
    cb.cr_hi = hi;
    cb.cr_lo = lo;
    return b;
}

void indicate(uint8_t block, uint8_t code, COM_MAILBOX *m) { LAYER3_SendCcMessage(block, code, m); }

}  // namespace

extern "C" int LAYER3_GetL3Data(uint8_t, COM_MAILBOX *mailbox) {
    const uint8_t *d = mailbox->data;
    if (d[0] != Q931_PD) return -1;
    if (d[1] != 2) {
        LAYER3_Print("[%08d]L3:Wrong CR LEN->%d\r\n", ticks(), d[1]);
        return -1;
    }
    const bool flag = flag_of(mailbox);
    const uint8_t hi = d[2] & 0x7F;
    const uint8_t lo = d[3];
    if (hi == 0 && lo == 0) return L3_GLOBAL_CALL;
    const uint8_t type = d[4];
    if (type == Q931_SETUP) return setup_block(mailbox, hi, lo);

    const int b = find_call(hi, lo, flag);
    if (b > 0) return b;
    // Q.931 5.8.3.2: a reference that matches no call
    prepare_answer(flag, hi, lo);
    if (type == Q931_RELEASE_COMP) return -1;
    if (type == Q931_STATUS) {
        const int rs = reported_state(mailbox);
        if (rs > 0) send_cause_diag(0, Q931_RELEASE_COMP, 101, 0x7D);
        return -1;
    }
    LAYER3_UnexpectedMsg(0);
    return -1;
}

extern "C" int LAYER3_GetMyControlBox(uint8_t, uint8_t length, uint8_t first, uint8_t second) {
    for (int b = 1; b <= L3_LAST_BLOCK; ++b)
        if (holds(b, length, first, second)) return b;
    return -1;
}

extern "C" void LAYER3_L2DataInd(uint8_t block, COM_MAILBOX *mailbox) {
    struct Row {
        uint8_t type;
        void (*serve)(uint8_t, COM_MAILBOX *);
    };
    static const Row kRows[] = {
        {Q931_ALERTING, LAYER3_L2AlertMsg},       {Q931_CALL_PROCEEDING, LAYER3_L2CallProcMsg},
        {Q931_PROGRESS, LAYER3_L2ProgressMsg},    {Q931_SETUP, LAYER3_L2SetupMsg},
        {Q931_CONNECT, LAYER3_L2ConnectMsg},      {Q931_SETUP_ACK, LAYER3_L2SetupAckMsg},
        {Q931_CONNECT_ACK, LAYER3_L2ConnectAckMsg}, {Q931_USER_INFO, LAYER3_L2UserInfoMsg},
        {Q931_DISCONNECT, LAYER3_L2DisconMsg},    {Q931_RELEASE, LAYER3_L2ReleaseMsg},
        {Q931_RELEASE_COMP, LAYER3_L2ReleaseCompMsg}, {Q931_FACILITY, LAYER3_L2FacilityMsg},
        {Q931_NOTIFY, LAYER3_L2NotifyMsg},        {Q931_STATUS_ENQ, LAYER3_L2StatusEnqMsg},
        {Q931_INFORMATION, LAYER3_L2InfoMsg},     {Q931_STATUS, LAYER3_L2StatusMsg},
    };
    const uint8_t type = mailbox->data[4];
    for (const Row &r : kRows) {
        if (r.type != type) continue;
        r.serve(block, mailbox);
        return;
    }
    LAYER3_UnexpectedMsg(block);
    LAYER3_Print("[%08d]L3:%d UNDEF L3MSG:%d\r\n", ticks(), block, type);
}

extern "C" void LAYER3_UnexpectedMsg(uint8_t block) {
    LAYER3_Print("[%08d]LAYER3_UnexpectedMsg \r\n", ticks());
    if (state(block) != L3_U0) {
        send_status(block, 98);
        LAYER3_Print("[%08d]LAYER3_UnexpectedMsg STATUS 2\r\n", ticks());
        return;
    }
    send_cause(block, Q931_RELEASE_COMP, 81);
    l3cb[block].cr_hi = 0;
    l3cb[block].cr_lo = 0;
}

// ---- indications ----

extern "C" void LAYER3_SendCcPrimitive(uint8_t block, uint8_t code) {
    T_L3_TX_MB.type = code;
    T_L3_TX_MB.ch = block;
    T_L3_TX_MB.sub = state(block);
    T_L3_TX_MB.len = 0;
    if (g_isdn_hooks.CALL_ServL3Message) g_isdn_hooks.CALL_ServL3Message(block, &T_L3_TX_MB);
}

extern "C" void LAYER3_SendCcMessage(uint8_t block, uint8_t code, COM_MAILBOX *mailbox) {
    const uint32_t n = length(mailbox);
    mailbox->type = code;
    mailbox->ch = block;
    mailbox->sub = state(block);
    if (n > Q931_HDR_LEN) memmove(mailbox->data, mailbox->data + Q931_HDR_LEN, n - Q931_HDR_LEN);
    mailbox->len = n > Q931_HDR_LEN ? n - Q931_HDR_LEN : 0;
    if (g_isdn_hooks.CALL_ServL3Message) g_isdn_hooks.CALL_ServL3Message(block, mailbox);
}

// ---- received messages by call state ----

extern "C" void LAYER3_L2AlertMsg(uint8_t block, COM_MAILBOX *m) {
    switch (state(block)) {
    case L3_U1: stop(block, T303); [[fallthrough]];
    case L3_U2:
    case L3_U3:
        indicate(block, CC_ALERTING_IND, m);
        set_state(block, L3_U4);
        break;
    default: LAYER3_UnexpectedMsg(block); break;
    }
}

extern "C" void LAYER3_L2CallProcMsg(uint8_t block, COM_MAILBOX *m) {
    switch (state(block)) {
    case L3_U1: stop(block, T303); [[fallthrough]];
    case L3_U2:
        indicate(block, CC_PROCEEDING_IND, m);
        set_state(block, L3_U3);
        break;
    default: LAYER3_UnexpectedMsg(block); break;
    }
}

extern "C" void LAYER3_L2ProgressMsg(uint8_t block, COM_MAILBOX *m) {
    switch (state(block)) {
    case L3_U2:
    case L3_U3:
    case L3_U4: indicate(block, CC_PROGRESS_IND, m); break;
    default: LAYER3_UnexpectedMsg(block); break;
    }
}

extern "C" void LAYER3_L2SetupMsg(uint8_t block, COM_MAILBOX *m) {
    l3cb[block].origin = L3_ORIGIN_PEER;
    set_state(block, L3_U6);
    indicate(block, CC_SETUP_IND, m);
}

extern "C" void LAYER3_L2ConnectMsg(uint8_t block, COM_MAILBOX *m) {
    switch (state(block)) {
    case L3_U1: stop(block, T303); [[fallthrough]];
    case L3_U2:
    case L3_U3:
    case L3_U4:
        indicate(block, CC_SETUP_CONF, m);
        set_state(block, L3_U10);
        break;
    default: LAYER3_UnexpectedMsg(block); break;
    }
}

extern "C" void LAYER3_L2SetupAckMsg(uint8_t block, COM_MAILBOX *m) {
    if (state(block) != L3_U1) {
        LAYER3_UnexpectedMsg(block);
        return;
    }
    if (LAYER3_NegoBch(block, m) == block) {
        stop(block, T303);
        indicate(block, CC_MORE_INFO_IND, m);
        set_state(block, L3_U2);
        return;
    }
    // the network chose another channel than the one asked for: the call is given up unannounced
    LAYER3_SendCcPrimitive(block, CC_SETUP_CONF_ERR);
    L3_ClearStateNCr(block);
}

extern "C" void LAYER3_L2ConnectAckMsg(uint8_t block, COM_MAILBOX *m) {
    if (state(block) != L3_U8) {
        LAYER3_UnexpectedMsg(block);
        return;
    }
    stop(block, T313);
    indicate(block, CC_SETUP_COMP_IND, m);
    set_state(block, L3_U10);
}

extern "C" void LAYER3_L2UserInfoMsg(uint8_t block, COM_MAILBOX *m) { indicate(block, CC_USER_INFO_IND, m); }

extern "C" void LAYER3_L2DisconMsg(uint8_t block, COM_MAILBOX *m) {
    const uint8_t s = state(block);
    switch (s) {
    case L3_U1:
    case L3_U12:
    case L3_U15: LAYER3_UnexpectedMsg(block); return;
    case L3_U17:
    case L3_U19: return;
    case L3_U11:
        // clearing collision: the RELEASE comes from call control
        stop(block, T305);
        indicate(block, CC_DISCONNECT_IND, m);
        return;
    case L3_U3: stop(block, T322); break;
    case L3_U8: stop(block, T313); break;
    case L3_U25: stop(block, T302); break;
    default: break;
    }
    indicate(block, CC_DISCONNECT_IND, m);
    set_state(block, L3_U12);
}

extern "C" void LAYER3_L2ReleaseMsg(uint8_t block, COM_MAILBOX *m) {
    switch (state(block)) {
    case L3_U15: return;
    case L3_U19:
        indicate(block, CC_RELEASE_CONF, m);
        L3_ClearStateNCr(block);
        return;
    case L3_U17: indicate(block, CC_RELEASE_IND, m); return;
    case L3_U1: stop(block, T303); break;
    case L3_U3: stop(block, T322); break;
    case L3_U8: stop(block, T313); break;
    case L3_U11: stop(block, T305); break;
    case L3_U25: stop(block, T302); break;
    default: break;
    }
    indicate(block, CC_RELEASE_IND, m);
    RelCompWait[block] = 1;
}

extern "C" void LAYER3_L2ReleaseCompMsg(uint8_t block, COM_MAILBOX *m) {
    const uint8_t s = state(block);
    if (s == L3_U15 || s == L3_U17) {
        LAYER3_UnexpectedMsg(block);
        return;
    }
    indicate(block, CC_RELEASE_CONF, m);
    L3_ClearStateNCr(block);
}

extern "C" void LAYER3_L2FacilityMsg(uint8_t block, COM_MAILBOX *m) { indicate(block, CC_FACILITY_IND, m); }

extern "C" void LAYER3_L2NotifyMsg(uint8_t block, COM_MAILBOX *m) { indicate(block, CC_NOTIFY_IND, m); }

extern "C" void LAYER3_L2StatusEnqMsg(uint8_t block, COM_MAILBOX *) {
    send_status(block, 30);
    LAYER3_Print("[%08d]LAYER3_L2StatusEnqMsg STATUS 3\r\n", ticks());
}

extern "C" void LAYER3_L2InfoMsg(uint8_t block, COM_MAILBOX *m) {
    switch (state(block)) {
    case L3_U1:
    case L3_U6:
    case L3_U15:
    case L3_U17: LAYER3_UnexpectedMsg(block); break;
    case L3_U25:
        indicate(block, CC_INFO_IND, m);
        LAYER3_StartTimer(block, T302, 0);
        break;
    default: indicate(block, CC_INFO_IND, m); break;
    }
}

// Q.931 5.8.11; a STATUS without call state (-1 in the trace) is dropped.
extern "C" void LAYER3_L2StatusMsg(uint8_t block, COM_MAILBOX *m) {
    const uint8_t s = state(block);
    const int rs = reported_state(m);
    const int cause = cause_value(m);
    LAYER3_Print("[%08d]LAYER3_L2StatusMsg id = %d %d %d \r\n", ticks(), block, s, rs);
    if (rs < 0) return;
    if (s == L3_U3 || s == L3_U19) {
        if (rs != 0) return;
        LAYER3_SendCcPrimitive(block, CC_STATUS_IND_ERR);
        L3_ClearStateNCr(block);
        return;
    }
    if (rs == 0) {
        LAYER3_SendCcPrimitive(block, CC_STATUS_IND_ERR);
        L3_ClearStateNCr(block);
        return;
    }
    if (rs == s) return;
    if (cause == 96 || cause == 97 || cause == 99 || cause == 100) return;
    send_cause_diag(block, Q931_RELEASE, 101, 0x7D);
    LAYER3_StartTimer(block, T308, 0);
    LAYER3_SendCcPrimitive(block, CC_STATUS_IND_ERR);
    set_state(block, L3_U19);
}

// ---- suspend and resume (no caller) ----

extern "C" void LAYER3_L2SuspendAckMsg(uint8_t block, COM_MAILBOX *m) {
    if (state(block) != L3_U15) {
        LAYER3_UnexpectedMsg(block);
        return;
    }
    indicate(block, CC_SUSPEND_CONF, m);
    idle(block);
}

extern "C" void LAYER3_L2SuspendRejMsg(uint8_t block, COM_MAILBOX *m) {
    if (state(block) != L3_U15) {
        LAYER3_UnexpectedMsg(block);
        return;
    }
    stop(block, T319);
    indicate(block, CC_SUSPEND_REJ_IND, m);
    set_state(block, L3_U10);
}

extern "C" void LAYER3_L2ResumeAckMsg(uint8_t block, COM_MAILBOX *m) {
    if (state(block) != L3_U17) {
        LAYER3_UnexpectedMsg(block);
        return;
    }
    stop(block, T318);
    indicate(block, CC_RESUME_CONF, m);
    set_state(block, L3_U10);
}

extern "C" void LAYER3_L2ResumeRejMsg(uint8_t block, COM_MAILBOX *m) {
    if (state(block) != L3_U17) return;
    indicate(block, CC_RESUME_REJ_IND, m);
    idle(block);
}
