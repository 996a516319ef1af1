// Call control's requests by call state, the message header and call
// reference of what layer 3 sends, the hand-over to LAPD on L3TOL2Q, the
// gateway core's forced release and the layer-3 traces.
//
// Call reference (Q.931 4.3): the flag is 0 on messages for a call set up
// here (origin 2; value 0x7F, block) and 1 on messages for the peer's
// calls, and block 0's answers invert the received flag; messages on the
// global reference carry 0x80 0x00.
//
// A request's message goes out from the request mailbox itself, with its
// elements; a request in a state that does not allow it is dropped
// without an answer (CC_RELEASE_REQ is traced).  A failed queue insertion
// changes nothing of the state change: the timers deal with the silence.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console/console_globals.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/layer3/layer3.h"
#include "isdn/layer3/layer3_internal.h"

using namespace layer3;

namespace {

constexpr unsigned kLineMax = 1023;  // longest trace line

// Hexadecimal text of a traced message (at most 266 bytes).
char DisplayMB[2 * COM_MSG_LEN_MAX + 1];

// The forced release's message: the gateway core's thread never shares
// T_L3_TX_MB with layer3_main.
COM_MAILBOX g_forced_mb;

bool tracing() { return tr_l3_Flag.load(std::memory_order_relaxed) != 0; }

void header(COM_MAILBOX *m, uint8_t block, uint8_t cr_len, uint8_t cr1, uint8_t cr2, uint8_t msg_type) {
    m->type = DL_DATA_REQ;
    m->ch = block;
    m->data[0] = Q931_PD;
    m->data[1] = cr_len;
    m->data[2] = cr1;
    m->data[3] = cr2;
    m->data[4] = msg_type;
}

int to_lapd(uint8_t block, COM_MAILBOX *m) {
    if (tracing() && block <= L3_LAST_BLOCK) LAYER3_DisplayMB(block, m, L3_TX);
    return COM_AddQ(&L3TOL2Q, m, length(m));
}

void send_from(COM_MAILBOX *m, uint8_t msg_type) { LAYER3_SendL2Message(m->ch, &l3cb[m->ch], m, msg_type); }

}  // namespace

namespace layer3 {

void put_elements(COM_MAILBOX *m, std::initializer_list<uint8_t> elements) {
    uint32_t n = Q931_HDR_LEN;
    for (uint8_t e : elements) m->data[n++] = e;
    m->len = n;
}

void send_cause(uint8_t block, uint8_t msg_type, uint8_t cause) {
    put_elements(&T_L3_TX_MB, {IE_CAUSE, 2, 0x80, cause_octet(cause)});
    LAYER3_SendL2Message(block, &l3cb[block], &T_L3_TX_MB, msg_type);
}

void send_cause_diag(uint8_t block, uint8_t msg_type, uint8_t cause, uint8_t diag) {
    put_elements(&T_L3_TX_MB, {IE_CAUSE, 3, 0x80, cause_octet(cause), diag});
    LAYER3_SendL2Message(block, &l3cb[block], &T_L3_TX_MB, msg_type);
}

void send_status(uint8_t block, uint8_t cause) {
    const uint8_t s = static_cast<uint8_t>(state(block) & 0x3F);
    put_elements(&T_L3_TX_MB, {IE_CAUSE, 2, 0x80, cause_octet(cause), IE_CALL_STATE, 1, s});
    LAYER3_SendL2Message(block, &l3cb[block], &T_L3_TX_MB, Q931_STATUS);
}

}  // namespace layer3

// ---- sending ----

extern "C" void LAYER3_SendL2Message(uint8_t block, L3CB *cb, COM_MAILBOX *mailbox, uint8_t msg_type) {
    if (mailbox->len == 0) {
        LAYER3_Print("[%08d]L3:%d MSG TX ERR0\r\n", ticks(), block);
        return;
    }
    const uint8_t flag = cb->origin == L3_ORIGIN_PEER ? Q931_CR_FLAG : 0;
    header(mailbox, block, cb->cr_len, static_cast<uint8_t>(flag | cb->cr_hi), cb->cr_lo, msg_type);
    if (!to_lapd(block, mailbox)) LAYER3_Print("[%08d]L3:%d !COM_AddQ return\r\n", ticks(), block);
}

extern "C" void LAYER3_SendL2MessageOnly(uint8_t block, L3CB *cb, uint8_t msg_type) {
    const uint8_t flag = cb->origin == L3_ORIGIN_PEER ? Q931_CR_FLAG : 0;
    T_L3_TX_MB.len = Q931_HDR_LEN;
    header(&T_L3_TX_MB, block, cb->cr_len, static_cast<uint8_t>(flag | cb->cr_hi), cb->cr_lo, msg_type);
    to_lapd(block, &T_L3_TX_MB);
}

extern "C" void LAYER3_SendGlobalL2Message(uint8_t block, COM_MAILBOX *mailbox, uint8_t msg_type) {
    if (mailbox->len == 0) {
        LAYER3_Print("[%08d]L3:%d MSG TX ERR1\r\n", ticks(), block);
        return;
    }
    header(mailbox, block, 2, Q931_CR_FLAG, 0x00, msg_type);
    to_lapd(block, mailbox);
}

extern "C" void LAYER3_SendL2Primitive(uint8_t ch, uint8_t code) {
    T_L3_TX_MB.type = code;
    T_L3_TX_MB.ch = ch;
    T_L3_TX_MB.sub = 0;
    T_L3_TX_MB.len = 0;
    COM_AddQ(&L3TOL2Q, &T_L3_TX_MB, 0);
}

extern "C" void LAYER3_GetCrValue(uint8_t block) {
    l3cb[block].cr_len = 2;
    l3cb[block].cr_hi = 0x7F;
    l3cb[block].cr_lo = block;
}

// ---- requests ----

extern "C" void CALL_SendL3Primitive(uint8_t block, uint8_t code) {
    T_L3_TX_MB.type = code;
    T_L3_TX_MB.ch = block;
    T_L3_TX_MB.len = 0;
    LAYER3_ServCcMessage(&T_L3_TX_MB);
}

extern "C" void CALL_SendL3Message(uint8_t block, uint8_t code, COM_MAILBOX *mailbox) {
    mailbox->type = code;
    mailbox->ch = block;
    LAYER3_ServCcMessage(mailbox);
}

extern "C" void LAYER3_ServCcMessage(COM_MAILBOX *mailbox) {
    struct Row {
        uint8_t code;
        void (*serve)(COM_MAILBOX *);
    };
    static const Row kRows[] = {
        {CC_ALERTING_REQ, LAYER3_CcAlertReq},      {CC_PROCEEDING_REQ, LAYER3_CcProcReq},
        {CC_PROGRESS_REQ, LAYER3_CcProgReq},       {CC_DISCONNECT_REQ, LAYER3_CcDiscReq},
        {CC_RELEASE_REQ, LAYER3_CcRelReq},         {CC_RELEASE_COMPLETE_REQ, LAYER3_CcRelCompReq},
        {CC_INFO_REQ, LAYER3_CcInfoReq},           {CC_MORE_INFO_REQ, LAYER3_CcMoreInfoReq},
        {CC_REJECT_REQ, LAYER3_CcRejectReq},       {CC_SETUP_REQ, LAYER3_CcSetupReq},
        {CC_SETUP_RESP, LAYER3_CcSetupResp},       {CC_CONNECT_ACK_REQ, LAYER3_CcConnAckReq},
        {CC_USER_INFO_REQ, LAYER3_CcUserInfoReq},  {CC_NOTIFY_REQ, LAYER3_CcNotifyReq},
        {CC_DL_EST_REQ, LAYER3_CcDlEstReq},        {CC_FACILITY_REQ, LAYER3_CcFacilityReq},
    };
    // a block outside the table has no call to act on
    if (mailbox->ch > L3_LAST_BLOCK) {
        LAYER3_Print("[%08d]L3:%d no call block\r\n", ticks(), mailbox->ch);
        return;
    }
    for (const Row &r : kRows) {
        if (r.code != mailbox->type) continue;
        if (r.code == CC_FACILITY_REQ && !g_Facility_Control.load()) return;
        r.serve(mailbox);
        return;
    }
    LAYER3_Print("[%08d]L3:%d RX->UNDEF PRIM:%d", ticks(), mailbox->ch, mailbox->type);
}

extern "C" void LAYER3_CcAlertReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    switch (state(b)) {
    case L3_U25: stop(b, T302); [[fallthrough]];
    case L3_U6:
    case L3_U9:
        send_from(m, Q931_ALERTING);
        set_state(b, L3_U7);
        break;
    default: break;
    }
}

extern "C" void LAYER3_CcProcReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    switch (state(b)) {
    case L3_U25: stop(b, T302); [[fallthrough]];
    case L3_U6:
        send_from(m, Q931_CALL_PROCEEDING);
        set_state(b, L3_U9);
        break;
    default: break;
    }
}

extern "C" void LAYER3_CcProgReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    switch (state(b)) {
    case L3_U25: stop(b, T302); [[fallthrough]];
    case L3_U7:
    case L3_U9: send_from(m, Q931_PROGRESS); break;
    default: break;
    }
}

extern "C" void LAYER3_CcMoreInfoReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    if (state(b) != L3_U6) return;
    send_from(m, Q931_SETUP_ACK);
    LAYER3_StartTimer(b, T302, 0);
    set_state(b, L3_U25);
}

extern "C" void LAYER3_CcSetupResp(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    switch (state(b)) {
    case L3_U25: stop(b, T302); [[fallthrough]];
    case L3_U6:
    case L3_U7:
    case L3_U9:
        send_from(m, Q931_CONNECT);
        LAYER3_StartTimer(b, T313, 0);
        set_state(b, L3_U8);
        break;
    default: break;
    }
}

extern "C" void LAYER3_CcSetupReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    if (state(b) != L3_U0) {
        LAYER3_SendCcPrimitive(b, CC_SETUP_CONF_ERR);
        return;
    }
    LAYER3_GetCrValue(b);
    l3cb[b].origin = L3_ORIGIN_LOCAL;
    L3_RET_MB[b] = *m;
    send_from(m, Q931_SETUP);
    LAYER3_StartTimer(b, T303, 0);
    set_state(b, L3_U1);
}

extern "C" void LAYER3_CcConnAckReq(COM_MAILBOX *m) {
    if (state(m->ch) == L3_U10) send_from(m, Q931_CONNECT_ACK);
}

namespace {

// CC_DISCONNECT_REQ and CC_RELEASE_REQ on a block without a call, or on
// a call not yet answered (U6): refused with cause 17, and call control
// hears that the clearing is done.
bool clear_unanswered(uint8_t b, const char *u6_trace) {
    switch (state(b)) {
    case L3_U0:
        LAYER3_SendCcPrimitive(b, CC_RELEASE_CONF_ERR);
        l3cb[b].preseize = 0;
        LAYER3_Print("[%08d]L3:%d D-RELACK\r\n", ticks(), b);
        return true;
    case L3_U6:
        send_cause(b, Q931_RELEASE_COMP, 17);
        LAYER3_SendCcPrimitive(b, CC_RELEASE_CONF_ERR);
        L3_ClearStateNCr(b);
        LAYER3_Print(u6_trace, ticks(), b);
        return true;
    default: return false;
    }
}

}  // namespace

extern "C" void LAYER3_CcDiscReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    if (clear_unanswered(b, "[%08d]L3:%d DSCtoRCOMP&RACK\r\n")) return;
    switch (state(b)) {
    case L3_U11:
    case L3_U15:
    case L3_U17:
    case L3_U19: return;
    case L3_U1: stop(b, T303); break;
    case L3_U8: stop(b, T313); break;
    case L3_U25: stop(b, T302); break;
    default: break;
    }
    send_from(m, Q931_DISCONNECT);
    LAYER3_StartTimer(b, T305, 0);
    set_state(b, L3_U11);
}

extern "C" void LAYER3_CcRelReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    if (clear_unanswered(b, "[%08d]L3:%d RELtoRCOMP&RACK\r\n")) return;
    const uint8_t s = state(b);
    if (s != L3_U11 && s != L3_U12) {
        LAYER3_Print("[%08d]L3:%d WR-Req U%d\r\n", ticks(), b, s);
        return;
    }
    send_from(m, Q931_RELEASE);
    LAYER3_StartTimer(b, T308, 0);
    set_state(b, L3_U19);
}

extern "C" void LAYER3_CcRelCompReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    if (state(b) != L3_U6 && !RelCompWait[b]) return;
    send_from(m, Q931_RELEASE_COMP);
    L3_ClearStateNCr(b);
}

extern "C" void LAYER3_CcRejectReq(COM_MAILBOX *m) {
    const uint8_t b = m->ch;
    if (state(b) != L3_U6) return;
    send_from(m, Q931_RELEASE_COMP);
    idle(b);  // the call reference bytes stay
}

extern "C" void LAYER3_CcInfoReq(COM_MAILBOX *m) {
    switch (state(m->ch)) {
    case L3_U0:
    case L3_U1:
    case L3_U6:
    case L3_U15:
    case L3_U17:
    case L3_U19: break;
    default: send_from(m, Q931_INFORMATION); break;
    }
}

extern "C" void LAYER3_CcUserInfoReq(COM_MAILBOX *m) { send_from(m, Q931_USER_INFO); }

extern "C" void LAYER3_CcNotifyReq(COM_MAILBOX *m) {
    if (state(m->ch) == L3_U10) send_from(m, Q931_NOTIFY);
}

extern "C" void LAYER3_CcFacilityReq(COM_MAILBOX *m) { send_from(m, Q931_FACILITY); }

extern "C" void LAYER3_CcDlEstReq(COM_MAILBOX *) { LAYER3_SendL2Primitive(0, DL_EST_REQ); }

extern "C" void LAYER3_CcResumeReq(COM_MAILBOX *) {}

extern "C" void LAYER3_CcSuspendReq(COM_MAILBOX *) {}

// ---- forced release ----

extern "C" uint8_t ISDN_ForcedCallRelease(uint8_t port) {
    if (port >= L3_LAST_BLOCK) return port;
    std::lock_guard<std::mutex> lk(g_layer3_mutex);
    const uint8_t b = static_cast<uint8_t>(port + 1);
    // an idle block has no call: its reference is 0, the global one
    if (state(b) != L3_U0) {
        put_elements(&g_forced_mb, {IE_CAUSE, 2, 0x80, cause_octet(16)});
        LAYER3_SendL2Message(b, &l3cb[b], &g_forced_mb, Q931_RELEASE_COMP);
    }
    return clear(b);
}

// ---- traces ----

extern "C" void LAYER3_Print(const char *format, ...) {
    if (!tracing()) return;
    char line[kLineMax + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    mt_printf("%s", line);
}

extern "C" void LAYER3_DisplayMB(uint8_t block, const COM_MAILBOX *mailbox, int direction) {
    if (!tracing()) return;
    if (mailbox->len == 0) {
        LAYER3_Print("[%08d]L3:%d MB EMPTY\r\n", ticks(), block);
        return;
    }
    const char side = COM_IS_T_Interface() ? 'U' : 'N';
    if (direction == L3_TX) LAYER3_Print("[%08d]L3:%d, [%c%02d]<<", ticks(), block, side, state(block));
    else LAYER3_Print("[%08d]L3:%d, [%c%02d]>>", ticks(), block, side, state(block));
    const uint32_t n = mailbox->len < COM_MSG_LEN_MAX ? mailbox->len : COM_MSG_LEN_MAX;
    ConvertBufToHex(DisplayMB, mailbox->data, static_cast<int>(n));
    LAYER3_Print("{%s}\r\n", DisplayMB);
}
