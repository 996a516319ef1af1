// Layer 3's indications as events for the main control board.
//
// A message event carries the Q.931 message type and the elements as
// layer 3 received them.  Its payload length travels in one byte, so the
// elements of a long message are cut after the last whole element that
// fits in 254 bytes (traced).  Event 18 reports the second content octet
// of a 0x1A element whose first is 0xC2 or 0xC4, only when the element
// holds both inside the message.
#include <string.h>

#include "console/console_globals.h"
#include "isdn/callctl/callctl.h"
#include "isdn/callctl/callctl_internal.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/layer1/bch_data.h"
#include "isdn/layer3/layer3.h"

uint8_t evt_buf[CC_BUF_SIZE];

using callctl::ticks;

namespace {

constexpr uint8_t kIe1A = 0x1A;
constexpr uint8_t kRefused = 255;  // byte 4 of every event 186

struct MessageEvent {
    uint8_t indication, event, msg_type;
    bool ends_data_mode;  // disable_ppp for the block's port first
    bool ie1a;            // event 18 ahead of it
};
constexpr MessageEvent kMessageEvents[] = {
    {CC_ALERTING_IND, IPS_CC_ALERTING, Q931_ALERTING, false, false},
    {CC_PROCEEDING_IND, IPS_CC_CALL_PROCEEDING, Q931_CALL_PROCEEDING, false, false},
    {CC_PROGRESS_IND, IPS_CC_PROGRESS, Q931_PROGRESS, false, false},
    {CC_DISCONNECT_IND, IPS_CC_DISCONNECT, Q931_DISCONNECT, true, true},
    {CC_RELEASE_IND, IPS_CC_RELEASE, Q931_RELEASE, true, false},
    {CC_RELEASE_CONF, IPS_CC_RELEASE_COMPLETE, Q931_RELEASE_COMP, true, false},
    {CC_INFO_IND, IPS_CC_INFORMATION, Q931_INFORMATION, false, true},
    {CC_MORE_INFO_IND, IPS_CC_SETUP_ACK, Q931_SETUP_ACK, false, false},
    {CC_SETUP_CONF, IPS_CC_CONNECT, Q931_CONNECT, false, true},
    {CC_SETUP_COMP_IND, IPS_CC_CONNECT_ACK, Q931_CONNECT_ACK, false, false},
    {CC_USER_INFO_IND, IPS_CC_USER_INFO, Q931_USER_INFO, false, false},
    {CC_NOTIFY_IND, IPS_CC_NOTIFY, Q931_NOTIFY, false, false},
    {CC_FACILITY_IND, IPS_CC_FACILITY, Q931_FACILITY, false, false},
};

// Accepted and ignored: resume and suspend answers, layer 1's state, and
// 168 and 177, which layer 3 never sends.
constexpr uint8_t kIgnored[] = {CC_RESUME_CONF, CC_RESUME_REJ_IND, CC_SUSPEND_CONF, CC_SUSPEND_REJ_IND,
                                168,            CC_PH_AI_IND,      CC_PH_DI_IND,    177};

uint32_t length(const COM_MAILBOX *m) { return m->len < COM_MAILBOX_DATA_MAX ? m->len : COM_MAILBOX_DATA_MAX; }

// Bytes of the element at off: one for a single-octet element, else its
// identifier, length octet and contents; 0 when the length octet is missing.
uint32_t element_size(const uint8_t *e, uint32_t off, uint32_t len) {
    if (e[off] & 0x80) return 1;
    return off + 1 < len ? 2u + e[off + 1] : 0;
}

void refused(uint8_t block, uint8_t reason) { CALL_SendMsgToMP(block, IPS_EVT_CALL_REFUSED, kRefused, reason); }

void message_event(uint8_t block, const MessageEvent &row, COM_MAILBOX *m) {
    if (row.ends_data_mode) disable_ppp(static_cast<uint8_t>(block - 1));
    if (row.ie1a) {
        const int at = CALL_FindInfoElement(m, kIe1A);
        const uint32_t len = length(m);
        if (at >= 0 && static_cast<uint32_t>(at) + 3 < len && m->data[at + 1] >= 2 &&
            (m->data[at + 2] == 0xC2 || m->data[at + 2] == 0xC4))
            CALL_SendMsgToMP(block, IPS_EVT_IE1A_VALUE, m->data[at + 3], 0);
    }
    CALL_GenerateEventToMP(block, m, row.event, row.msg_type);
    CALL_SendMsgToMP(block, CC_EVT_PREPARED, 0, 0);
}

void setup_ind(uint8_t block, COM_MAILBOX *m) {
    if (CALL_FindInfoElement(m, IE_BEARER_CAP) < 0 || CALL_FindInfoElement(m, IE_CHANNEL_ID) < 0) {
        CALL_SendReject(block, 96);
        return;
    }
    const bool released = block >= 1 && block <= 30 && g_oBlkChannel[block - 1].load() == 2;
    if (block > Num_Of_Port.load() || released) {
        CALL_SendReject(block, 34);
        return;
    }
    CALL_GenerateEventToMP(block, m, IPS_CC_SETUP, Q931_SETUP);
    CALL_SendMsgToMP(block, CC_EVT_PREPARED, 0, 0);
}

void t302_expiry(uint8_t block, int s) {
    if (s != L3_U25) {
        LAYER3_Print("[%08d]L3:%d,S[U%d]->UNEXP T302 OUT#\r\n", ticks(), block, s);
        refused(block, CC_REFUSED_T302_UNEXP);
        return;
    }
    callctl::put_cause(&T_L3_TX_MB, 102);
    CALL_SendL3Message(block, CC_DISCONNECT_REQ, &T_L3_TX_MB);
    LAYER3_Print("[%08d]L3:%d,S[U%d]->DISC TX#\r\n", ticks(), block, s);
    refused(block, CC_REFUSED_T302);
    LAYER3_Print("[%08d]L3:%d,S[U%d]->T302 OUT#\r\n", ticks(), block, s);
}

}  // namespace

extern "C" void CALL_ServL3Message(uint8_t block, COM_MAILBOX *m) {
    if (!m) return;
    const uint8_t code = m->type;
    const int s = L3_GetState(block);
    for (const MessageEvent &row : kMessageEvents)
        if (row.indication == code) return message_event(block, row, m);
    for (uint8_t c : kIgnored)
        if (c == code) return;
    switch (code) {
    case CC_SETUP_IND: setup_ind(block, m); break;
    case CC_RELEASE_CONF_ERR:
    case CC_DL_FAIL_IND:
        CALL_MakeRelCompMessage(block, &T_L3_TX_MB);
        CALL_GenerateEventToMP(block, &T_L3_TX_MB, IPS_CC_RELEASE_COMPLETE, Q931_RELEASE_COMP);
        CALL_SendMsgToMP(block, CC_EVT_PREPARED, 0, 0);
        LAYER3_Print("[%08d]L3:%d,S[U%d]->DLF IND RX#\r\n", ticks(), block, s);
        break;
    case CC_SETUP_CONF_ERR:
        if (s == L3_U1) {
            LAYER3_Print("[%08d]L3:%d,S[U%d]->DLR IND RX#\r\n", ticks(), block, s);
            refused(block, CC_REFUSED_SETUP_FAIL);
        } else {
            LAYER3_Print("[%08d]L3:%d,S[U%d]->TM OUT RX#\r\n", ticks(), block, s);
        }
        break;
    case CC_SETUP_COMP_IND_ERR:
        LAYER3_Print("[%08d]L3:%d,S[U%d]->T313 OUT,DISC TX#\r\n", ticks(), block, s);
        break;
    case CC_RELEASE_IND_ERR:
        LAYER3_Print("[%08d]L3:%d,S[U%d]->DLR IND RX#\r\n", ticks(), block, s);
        refused(block, CC_REFUSED_DL_LOST);
        break;
    case CC_DL_EST_ERR:
        LAYER3_Print("[%08d]L3:%d,S[U%d]->DLE IND RX#\r\n", ticks(), block, s);
        refused(block, CC_REFUSED_DL_EST);
        break;
    case CC_STATUS_IND_ERR:
        LAYER3_Print("[%08d]L3:%d->STATUS ERR RX#\r\n", ticks(), block);
        refused(block, CC_REFUSED_STATUS);
        break;
    case CC_REJECT_IND:
        LAYER3_Print("[%08d]L3:%d,S[U%d]->REJIND RX#\r\n", ticks(), block, s);
        refused(block, CC_REFUSED_REJECT);
        break;
    case CC_T302_EXPIRY: t302_expiry(block, s); break;
    default: LAYER3_Print("[%08d]L3:%d,S[U%d]->WR PRIM:%d#\r\n", ticks(), block, s, code); break;
    }
}

// ---- building events ----

extern "C" void CALL_GenerateEventToMP(uint8_t block, const COM_MAILBOX *m, uint8_t event, uint8_t msg_type) {
    const uint32_t len = length(m);
    uint32_t n = len;
    if (n > CC_EVT_ELEMENTS_MAX) {
        // whole elements only; one that runs past the message counts whole
        n = 0;
        for (uint32_t size; n < len && (size = element_size(m->data, n, len)) != 0 && n + size <= CC_EVT_ELEMENTS_MAX;)
            n += size;
        mt_printf("[%08d]CALL_GenerateEventToMP: %d, event %d cut to %u of %u element bytes\r\n", ticks(), block,
                  event, n, len);
    }
    evt_buf[0] = block;
    evt_buf[1] = CC_EVT_PREPARED;
    evt_buf[2] = static_cast<uint8_t>(n + 1);
    evt_buf[3] = event;
    evt_buf[4] = msg_type;
    memcpy(evt_buf + 5, m->data, n);
}

extern "C" void CALL_SendMsgToMP(uint8_t block, uint8_t code, uint8_t b, uint8_t c) {
    COM_MAILBOX &mb = T_CC_DIDL_MB;
    mb.type = 0;
    mb.sub = 0;
    mb.ch = block;
    memset(mb.data, 0, 4);
    if (code == CC_EVT_PREPARED) {
        const uint8_t n = evt_buf[2];
        mb.data[0] = evt_buf[3];
        memcpy(mb.data + 4, evt_buf + 4, n);
        mb.len = n + 4u;
    } else {
        mb.data[0] = code;
        mb.data[4] = b;
        mb.data[5] = c;
        mb.len = 6;
        mt_printf("[%08d]CALL_SendMsgToMP, id[%d],0[%x],1[%x],2[%x], 3[%x],4[%x],5[%x] l[%x]\r\n", ticks(), block,
                  code, mb.data[1], mb.data[2], mb.data[3], b, c, 6);
    }
    COM_AddQ(&L3TOMPVARQ, &mb, mb.len);
}

extern "C" void CALL_MakeRelCompMessage(uint8_t block, COM_MAILBOX *m) {
    m->type = Q931_RELEASE_COMP;
    m->ch = block;
    callctl::put_cause_element(m->data, callctl::kNormalClearing);
    m->len = 4;
}

extern "C" void CALL_MakeRelMessage(uint8_t block, COM_MAILBOX *m) {
    m->type = Q931_RELEASE;
    m->ch = block;
    callctl::put_cause_element(m->data, callctl::kNormalClearing);
    m->len = 4;
}

extern "C" int CALL_FindInfoElement(const COM_MAILBOX *m, uint8_t id) {
    const uint32_t len = length(m);
    for (uint32_t off = 0, size; off < len; off += size) {
        if (m->data[off] == id) return static_cast<int>(off);
        if ((size = element_size(m->data, off, len)) == 0) break;
    }
    return -1;
}

extern "C" uint8_t CALL_NegoBch(uint8_t, const COM_MAILBOX *m) {
    const int at = CALL_FindInfoElement(m, IE_CHANNEL_ID);
    if (at < 0 || static_cast<uint32_t>(at) + 2 >= length(m)) return 0;
    return m->data[at + 2] & 0x03;
}

// ---- outside the call rules ----

extern "C" void L3_SendVarMsgToMP(uint8_t channel, COM_MAILBOX *m) {
    if (!m || m->len == 0) return;
    if (channel != 255 && m->data[0] == Q931_PD) {
        const uint32_t at = m->data[1] == 2 ? 4 : 3;
        const uint8_t code = at < length(m) ? COM_FindMsgTypeToEvt(m->data[at]) : 0;
        if (code == 0) {
            LAYER3_Print("[%08d]L3:%d Wrong Variable Message!! \r\n", ticks(), channel);
            return;
        }
        m->data[0] = code;
    }
    if (channel < 1 || channel > 254) return;
    m->ch = channel;
    COM_AddQ(&L3TOMPVARQ, m, m->len);
    mt_printf("[%08d]L3_SendVarMsgToMP.....\r\n", ticks());
}
