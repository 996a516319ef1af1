// Layer-3 timers and their expiry in each call state, the messages on the
// global call reference (RESTART), and the information-element walks the
// reception relies on.
//
// Timers are cells of L3_TmrBlk with owner = block and user = the retry
// count (T303 and T308 repeat once: user 0 repeats, user 1 gives up).  An
// expiry for a block that has left the state its handler expects is
// dropped.  Nothing here starts T304, T310 or T316, and T322 only restarts
// itself.
//
// Elements (Q.931 4.5): an octet with bit 8 set is a single-octet element,
// any other an identifier followed by a length octet and that many
// octets.  A walk stops where the message ends, also inside an element.
#include <string.h>

#include "isdn/layer3/layer3.h"
#include "isdn/layer3/layer3_internal.h"

using namespace layer3;

namespace layer3 {

int ie_octet(const COM_MAILBOX *m, int off, int k) {
    const long at = Q931_HDR_LEN + static_cast<long>(off) + k;
    return off >= 0 && at < static_cast<long>(length(m)) ? m->data[at] : -1;
}

uint8_t ie_channel(const COM_MAILBOX *m, int off) {
    const int n = ie_octet(m, off, 1);
    const int c = n < 0 ? -1 : ie_octet(m, off, 1 + n);
    return c < 0 ? 0 : static_cast<uint8_t>(c & 0x7F);
}

uint8_t block_of_channel(uint8_t c) {
    if (c >= 1 && c <= 15) return c;
    if (c >= 17 && c <= 31) return static_cast<uint8_t>(c - 1);
    return 0;
}

}  // namespace layer3

namespace {

// Calls visit(offset, identifier) for each element in order until it
// answers true; the offset of that element, or -1.
template <class Visit>
int walk(const COM_MAILBOX *m, Visit visit) {
    const int end = static_cast<int>(length(m)) - Q931_HDR_LEN;
    for (int off = 0; off < end;) {
        const uint8_t id = m->data[Q931_HDR_LEN + off];
        if (visit(off, id)) return off;
        if (id & 0x80) {
            ++off;
            continue;
        }
        const int n = ie_octet(m, off, 1);
        if (n < 0) break;
        off += 2 + n;
    }
    return -1;
}

uint8_t cell_block(const COM_TIMER *cell) { return cell->owner; }

// T305's RELEASE: normal clearing, and the timer's own cause.
void send_release_after_disconnect(uint8_t b) {
    put_elements(&T_L3_TX_MB, {IE_CAUSE, 2, 0x80, cause_octet(16), IE_CAUSE, 2, 0x80, cause_octet(102)});
    LAYER3_SendL2Message(b, &l3cb[b], &T_L3_TX_MB, Q931_RELEASE);
}

// T304, T310 and T313: the call is given up with a DISCONNECT.
void give_up(uint8_t b, uint8_t cause, const char *trace, uint8_t code) {
    send_cause(b, Q931_DISCONNECT, cause);
    LAYER3_Print(trace, ticks(), b, state(b));
    LAYER3_StartTimer(b, T305, 0);
    LAYER3_SendCcPrimitive(b, code);
    set_state(b, L3_U11);
}

}  // namespace

// ---- timers ----

extern "C" void LAYER3_StartTimer(uint8_t block, uint8_t id, uint8_t user) {
    COM_DeleteTimer(&L3_TmrBlk, block, id);
    COM_AssignTimer(&L3_TmrBlk, block, id, user);
}

extern "C" void LAYER3_TimeoutManage(void) {
    COM_TIMER cell;
    while (COM_GetTimerBlock(&L3_TmrBlk, &cell)) {
        COM_MoveToTimerPoolFromTOutQ(&L3_TmrBlk);
        L3_TimeOutProcess(&cell);
    }
}

extern "C" void L3_TimeOutProcess(const COM_TIMER *cell) {
    struct Row {
        uint8_t id;
        void (*expire)(const COM_TIMER *);
    };
    static const Row kRows[] = {
        {T302, LAYER3_T302Timeout}, {T303, LAYER3_T303Timeout}, {T304, LAYER3_T304Timeout},
        {T305, LAYER3_T305Timeout}, {T308, LAYER3_T308Timeout}, {T309, LAYER3_T309Timeout},
        {T310, LAYER3_T310Timeout}, {T313, LAYER3_T313Timeout}, {T316, LAYER3_T316Timeout},
        {T322, LAYER3_T322Timeout},
    };
    for (const Row &r : kRows) {
        if (r.id != cell->id) continue;
        r.expire(cell);
        return;
    }
    LAYER3_Print("[%08d]L3:UNDEF TM OUT(%d)\r\n", ticks(), cell->id);
}

extern "C" void LAYER3_T302Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U25) return;
    LAYER3_Print("[%08d]L3:%d, U%d T302x\r\n", ticks(), b, state(b));
    LAYER3_SendCcPrimitive(b, CC_T302_EXPIRY);
}

extern "C" void LAYER3_T303Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U1) return;
    if (cell->user == 0) {
        LAYER3_SendL2Message(b, &l3cb[b], &L3_RET_MB[b], Q931_SETUP);
        LAYER3_Print("[%08d]L3:%d, U%d T303 1x\r\n", ticks(), b, state(b));
        LAYER3_StartTimer(b, T303, 1);
        return;
    }
    LAYER3_Print("[%08d]L3:%d, U%d T303 2x\r\n", ticks(), b, state(b));
    LAYER3_SendCcPrimitive(b, CC_SETUP_CONF_ERR);
    LAYER3_SendL2MessageOnly(b, &l3cb[b], Q931_RELEASE_COMP);
    L3_ClearStateNCr(b);
}

extern "C" void LAYER3_T304Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) == L3_U2) give_up(b, 28, "[%08d]L3:%d, U%d T304x\r\n", CC_SETUP_CONF_ERR);
}

extern "C" void LAYER3_T305Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U11) return;
    send_release_after_disconnect(b);
    LAYER3_Print("[%08d]L3:%d,U%d T305x\r\n", ticks(), b, state(b));
    LAYER3_StartTimer(b, T308, 0);
    set_state(b, L3_U19);
}

extern "C" void LAYER3_T308Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U19) return;
    if (cell->user == 0) {
        send_cause(b, Q931_RELEASE, 16);
        LAYER3_Print("[%08d]L3:%d,U%d T308 1x\r\n", ticks(), b, state(b));
        LAYER3_StartTimer(b, T308, 1);
        return;
    }
    LAYER3_Print("[%08d]L3:%d, U%d T308 2x\r\n", ticks(), b, state(b));
    LAYER3_SendCcPrimitive(b, CC_RELEASE_CONF_ERR);
    L3_ClearStateNCr(b);
}

extern "C" void LAYER3_T309Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U10) return;
    LAYER3_Print("[%08d]L3:%d, U%d T309x\r\n", ticks(), b, state(b));
    LAYER3_SendCcPrimitive(b, CC_DL_FAIL_IND);
    L3_ClearStateNCr(b);
}

extern "C" void LAYER3_T310Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) == L3_U3) give_up(b, 28, "[%08d]L3:%d, U%d T310x\r\n", CC_SETUP_CONF_ERR);
}

extern "C" void LAYER3_T313Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) == L3_U8) give_up(b, 102, "[%08d]L3:%d, U%d T313x\r\n", CC_SETUP_COMP_IND_ERR);
}

extern "C" void LAYER3_T316Timeout(const COM_TIMER *) {
    put_elements(&T_L3_TX_MB, {IE_RESTART_IND, 1, 0x80, IE_CHANNEL_ID, 3, 0xA9, 0x83, 0x81});
    LAYER3_SendGlobalL2Message(0, &T_L3_TX_MB, Q931_RESTART);
}

extern "C" void LAYER3_T322Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U3) return;
    LAYER3_SendL2MessageOnly(b, &l3cb[b], Q931_STATUS_ENQ);
    LAYER3_StartTimer(b, T322, 0);
}

extern "C" void LAYER3_T318Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U17) return;
    put_elements(&T_L3_TX_MB, {IE_CAUSE, 5, 0x80, cause_octet(102), '3', '1', '8'});
    LAYER3_SendL2Message(b, &l3cb[b], &T_L3_TX_MB, Q931_RELEASE);
    LAYER3_StartTimer(b, T308, 0);
    set_state(b, L3_U19);
}

extern "C" void LAYER3_T319Timeout(const COM_TIMER *cell) {
    const uint8_t b = cell_block(cell);
    if (state(b) != L3_U15) return;
    LAYER3_SendCcPrimitive(b, CC_SUSPEND_REJ_IND);
    set_state(b, L3_U10);
}

// ---- global call reference ----

extern "C" void LAYER3_RestartCall(uint8_t block) {
    L3_ClearStateNCr(block);
    LAYER3_SendCcPrimitive(block, CC_RELEASE_IND_ERR);
}

namespace {

constexpr uint8_t kChannelOctet3 = 0xA9;  // primary rate, exclusive, B-channel units
constexpr uint8_t kChannelOctet32 = 0x83; // CCITT, channel number, B-channel

// Q.931 5.5: a RESTART naming channels, element by element; each element
// restarted whole is acknowledged with its channels.  A channel that no
// block serves (or that the element lacks) ends the handling unanswered.
void restart_channels(const COM_MAILBOX *m) {
    for (int k = 0;; ++k) {
        const int off = LAYER3_FindInfoElementwithcount(m, IE_CHANNEL_ID, k);
        if (off < 0) return;
        const int n = ie_octet(m, off, 1);
        uint8_t channels[256];
        int count = 0;
        if (n < 2) {
            channels[count++] = 0;
        } else {
            for (int i = 0; i < n - 2; ++i) {
                const int c = ie_octet(m, off, 4 + i);
                channels[count++] = c < 0 ? 0 : static_cast<uint8_t>(c & 0x7F);
            }
        }
        for (int i = 0; i < count; ++i) {
            const uint8_t c = channels[i];
            const uint8_t b = block_of_channel(c);
            if (!b) {
                LAYER3_Print("[%08d]L3:%d WR CH\r\n", ticks(), c);
                return;
            }
            LAYER3_Print("[%08d]L3:%d REST CH RX\r\n", ticks(), c);
            LAYER3_RestartCall(b);
        }
        COM_MAILBOX &a = T_L3_TX_MB;
        uint32_t at = Q931_HDR_LEN;
        a.data[at++] = IE_CHANNEL_ID;
        a.data[at++] = static_cast<uint8_t>(n);
        a.data[at++] = kChannelOctet3;
        a.data[at++] = kChannelOctet32;
        for (int i = 0; i < count; ++i)
            a.data[at++] = static_cast<uint8_t>(channels[i] | (i == count - 1 ? 0x80 : 0));
        a.data[at++] = IE_RESTART_IND;
        a.data[at++] = 1;
        a.data[at++] = 0x80;
        a.len = at;
        LAYER3_SendGlobalL2Message(0, &a, Q931_RESTART_ACK);
    }
}

}  // namespace

extern "C" void LAYER3_GlobalCall(COM_MAILBOX *mailbox) {
    switch (mailbox->data[4]) {
    case Q931_RESTART:
        if (LAYER3_FindInfoElement(mailbox, IE_CHANNEL_ID) >= 0) {
            restart_channels(mailbox);
            return;
        }
        LAYER3_Print("[%08d]L3:REST ALL(B) RX\r\n", ticks());
        for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) LAYER3_RestartCall(b);
        put_elements(&T_L3_TX_MB, {IE_RESTART_IND, 1, 0x87});
        LAYER3_SendGlobalL2Message(0, &T_L3_TX_MB, Q931_RESTART_ACK);
        return;
    case Q931_STATUS: return;
    case Q931_RESTART_ACK: stop(0, T316); return;
    default:
        prepare_answer((mailbox->data[2] & Q931_CR_FLAG) != 0, 0, 0);
        send_status(0, 81);
        LAYER3_Print("[%08d]LAYER3_GlobalCall STATUS 1\r\n", ticks());
        return;
    }
}

extern "C" void SendRESTARTMsg(void) {
    COM_MAILBOX m{};
    m.type = DL_DATA_IND;
    for (uint8_t n = 1; n <= L3_LAST_BLOCK; ++n) {
        const uint8_t msg[] = {Q931_PD, 2, 0, 0, Q931_RESTART, IE_RESTART_IND, 1, 0x80,
                               IE_CHANNEL_ID, 3, kChannelOctet3, kChannelOctet32, static_cast<uint8_t>(n | 0x80)};
        memcpy(m.data, msg, sizeof msg);
        m.len = sizeof msg;
        COM_AddQ(&L2TOL3Q, &m, m.len);
    }
}

// ---- information elements ----

extern "C" int LAYER3_FindInfoElement(const COM_MAILBOX *mailbox, uint8_t id) {
    return walk(mailbox, [id](int, uint8_t e) { return e == id; });
}

extern "C" int LAYER3_FindInfoElementwithcount(const COM_MAILBOX *mailbox, uint8_t id, int n) {
    int seen = 0;
    return walk(mailbox, [&](int, uint8_t e) { return e == id && seen++ == n; });
}

extern "C" int LAYER3_FindInfoElementNumber(const COM_MAILBOX *mailbox, uint8_t id) {
    int count = 0;
    walk(mailbox, [&](int, uint8_t e) {
        if (e == id) ++count;
        return false;
    });
    return count;
}

extern "C" int LAYER3_FindInvalidIE(const COM_MAILBOX *mailbox) {
    const int at = walk(mailbox, [](int, uint8_t e) { return e <= 0x0F && e != IE_BEARER_CAP && e != IE_CAUSE; });
    return at < 0 ? 0 : -1;
}

extern "C" uint8_t LAYER3_NegoBch(uint8_t block, const COM_MAILBOX *mailbox) {
    const int off = LAYER3_FindInfoElement(mailbox, IE_CHANNEL_ID);
    if (off < 0) {
        LAYER3_Print("[%08d]L3:%d NO CH IE2\r\n", ticks(), block);
        return 255;
    }
    const uint8_t c = ie_channel(mailbox, off);
    const uint8_t b = block_of_channel(c);
    if (!b) {
        LAYER3_Print("[%08d]L3:Wrong CH NO2(%d)\r\n", ticks(), c);
        return 255;
    }
    return b;
}

// ---- rings (no caller) ----

namespace {
uint16_t record_length(const uint8_t *head) { return static_cast<uint16_t>(6 + (head[4] << 8 | head[5])); }
}  // namespace

extern "C" void LAYER3_InitQ(L3_RING *ring, uint8_t *slots, uint16_t slot_size, uint8_t slot_count) {
    ring->slots = slots;
    ring->slot_size = slot_size;
    ring->count = slot_count;
    ring->front = ring->rear = ring->peak = 0;
}

extern "C" int LAYER3_AddQ(L3_RING *ring, const uint8_t *record) {
    if (!ring->slots || ring->count == 0) return 0;
    const uint8_t next = static_cast<uint8_t>((ring->front + 1) % ring->count);
    if (next == ring->rear) return 0;
    // a record longer than its slot would overrun the next one
    const uint16_t n = record_length(record);
    if (n > ring->slot_size) return 0;
    memcpy(ring->slots + static_cast<size_t>(ring->front) * ring->slot_size, record, n);
    ring->front = next;
    const uint8_t fill = static_cast<uint8_t>((ring->front + ring->count - ring->rear) % ring->count);
    if (fill > ring->peak) ring->peak = fill;
    return 1;
}

extern "C" int LAYER3_DeleteQ(L3_RING *ring, uint8_t *record) {
    if (!ring->slots || ring->front == ring->rear) return 0;
    const uint8_t *slot = ring->slots + static_cast<size_t>(ring->rear) * ring->slot_size;
    memcpy(record, slot, record_length(slot));
    ring->rear = static_cast<uint8_t>((ring->rear + 1) % ring->count);
    return 1;
}

extern "C" int LAYER3_CheckQ(const L3_RING *ring) { return ring->front == ring->rear ? 1 : 0; }
