// LAPD frames on the wire, the D-channel records of /dev/framerdrv, the
// I-frame ring and the layer-2 traces.
//
// Wire layout (no flags or FCS: the framer adds them): address octet 1 =
// SAPI << 2 | C/R << 1, octet 2 = TEI << 1 | 1, then one control octet (U)
// or two (I and S), then the information field.  C/R (Q.921 3.3.2): the
// user side sends commands with 0 and responses with 1, the network side
// the other way about; a received frame is read by the same rule.
//
// The decoder reads a byte past the frame's length as 0, so a short frame
// never decodes a byte left by an earlier one.
//
// The ring holds at most 30 messages: the sent-unacknowledged ones behind
// IQUE_rear stay in it for retransmission, and the admission test of
// LAPD_DlDataReqSvc keeps new messages off them.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "console/console_globals.h"
#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/lapd/lapd.h"
#include "isdn/lapd/lapd_internal.h"
#include "isdn/layer1/pril1.h"

const uint8_t FRAME_CODE[LAPD_FRAME_KINDS] = {0x00, 0x01, 0x05, 0x09, 0x6F, 0x0F,
                                              0x03, 0x43, 0x63, 0x87, 0xAF, 0xEF};
uint8_t Peb_data_Rx[LAPD_RX_REC_SIZE];
uint8_t Peb_data_tx[LAPD_TX_REC_SIZE];
L2_PEB_TX_SLOT T_L1_PEB_tx_buf[1];
uint8_t PebQFront = 0, PebQRear = 0;
COM_MAILBOX IQUE_UP_buf[LAPD_IQUE_SIZE];
uint8_t IQUE_front = 0, IQUE_rear = 0;
uint8_t T_L1_PEB_rx_head = 0, T_L1_PEB_rx_tail = 0;

namespace {

constexpr uint8_t kPfBitU = 0x10;     // P/F in a U frame's control octet
constexpr uint8_t kAddrExt = 0x01;    // address octet 2: last octet
constexpr uint8_t kCrBit = 0x02;      // address octet 1
constexpr uint8_t kClass = 0x03;      // control octet: bit 0 clear I, low bits 01 S, 11 U
constexpr uint8_t kSFrame = 0x01;
constexpr unsigned kLineMax = 1023;   // longest trace line
constexpr unsigned kHexMax = 2 * LAPD_TX_SLOT_MAX + 1;

const char *const kKindLabel[LAPD_FRAME_KINDS] = {"I ",  "RR ", "RNR ", "REJ ", "SABME ", "DM ",
                                                  "UI ", "DISC ", "UA ", "FRMR ", "XID ", "NIF "};

bool user_side() { return COM_IS_T_Interface() != 0; }

// The C/R bit that carries cr (command or response) from this side.
uint8_t cr_bit_out(uint8_t cr) { return (user_side() ? cr == LAPD_RSP : cr == LAPD_CMD) ? kCrBit : 0; }

// cr of a received frame from its C/R bit.
uint8_t cr_in(uint8_t byte0) {
    const bool c = (byte0 & kCrBit) != 0;
    return (user_side() ? c : !c) ? LAPD_CMD : LAPD_RSP;
}

void vprint(const char *format, va_list ap) {
    char line[kLineMax + 1];
    vsnprintf(line, sizeof line, format, ap);
    mt_printf("%s", line);
}

void show(const char *head, const LAPD_FRAME_DESC *d) {
    if (!lapd::tracing() || !d) return;
    char text[96];
    const char *sapi = d->sapi == LAPD_SAPI_CC ? "CC " : d->sapi == LAPD_SAPI_ME ? "ME " : "Unknown ";
    const char *kind = d->ftype < LAPD_FRAME_KINDS ? kKindLabel[d->ftype] : "";
    const char *bit = !d->pf ? "N " : d->cr == LAPD_CMD ? "P " : "F ";
    int n = snprintf(text, sizeof text, "%s SAPI = %sTEI = %d%s%s%s", head, sapi, d->tei,
                     d->cr == LAPD_CMD ? " C: " : " R: ", kind, bit);
    if (d->ftype <= LAPD_REJ && n > 0 && static_cast<size_t>(n) < sizeof text)
        n += snprintf(text + n, sizeof text - n, "NR = %d", d->n_r);
    if (d->ftype == LAPD_I && n > 0 && static_cast<size_t>(n) < sizeof text)
        snprintf(text + n, sizeof text - n, " NS = %d", d->n_s);
    LAPD_Print("[%08d]L2#%s\r\n", lapd::ticks(), text);
}

void trace_hex(const char *format, const uint8_t *bytes, unsigned count) {
    if (!lapd::tracing()) return;
    char hex[kHexMax];
    ConvertBufToHex(hex, bytes, static_cast<int>(count < LAPD_TX_SLOT_MAX ? count : LAPD_TX_SLOT_MAX));
    LAPD_Print(format, lapd::ticks(), hex);
}

uint8_t ring_next(uint8_t i) { return static_cast<uint8_t>((i + 1) % LAPD_IQUE_SIZE); }

}  // namespace

namespace lapd {

int ticks() { return static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)); }

bool tracing() { return tr_l2_Flag.load(std::memory_order_relaxed) != 0; }

void print_always(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vprint(format, ap);
    va_end(ap);
}

}  // namespace lapd

// ---- traces ----

extern "C" void LAPD_Print(const char *format, ...) {
    if (!lapd::tracing()) return;
    va_list ap;
    va_start(ap, format);
    vprint(format, ap);
    va_end(ap);
}

extern "C" void LAPD_ShowFrame(const LAPD_FRAME_DESC *desc) { show("SF", desc); }

extern "C" void LAPD_ShowFrameDebug(const LAPD_FRAME_DESC *desc) { show("SFD", desc); }

extern "C" void LAPD_ReportErr(char letter) { LAPD_Print("[%08d]L2#ErrorCode %c\r\n", lapd::ticks(), letter); }

// ---- output ----

extern "C" L2_PEB_TX_SLOT *L2_GetAvailablePEBTxBuffer(void) { return &T_L1_PEB_tx_buf[PebQRear]; }

extern "C" int LAPD_TxMessage(L2_PEB_TX_SLOT *slot) {
    if (!slot || slot->length > LAPD_TX_SLOT_MAX) return -1;
    Peb_data_tx[offsetof(PEB_TX_FRAME, len_hi)] = slot->length > 255 ? 1 : 0;
    Peb_data_tx[offsetof(PEB_TX_FRAME, len_lo)] = static_cast<uint8_t>(slot->length & 0xFF);
    memcpy(Peb_data_tx + offsetof(PEB_TX_FRAME, data), slot->frame, slot->length);
    return PEB_TX_DATA_WRITE(PEB_WR_DCH_FRAME, Peb_data_tx);
}

extern "C" int LAPD_TxFrame(uint8_t link, uint8_t sapi, uint8_t ftype, uint8_t cr, uint8_t pf,
                            const COM_MAILBOX *mailbox) {
    if (link >= LAPD_LINKS || ftype >= LAPD_FRAME_KINDS) return -1;
    const bool with_info = (ftype == LAPD_I || ftype == LAPD_UI) && mailbox;
    const unsigned head = ftype <= LAPD_REJ ? 4 : 3;
    const unsigned info = with_info ? mailbox->len : 0;
    if (head + info > LAPD_TX_SLOT_MAX) return -1;  // callers refuse more than N201 first

    L2_PEB_TX_SLOT *slot = L2_GetAvailablePEBTxBuffer();
    const bool group = sapi != LAPD_SAPI_CC || ftype == LAPD_UI;
    const uint8_t tei = group ? LAPD_TEI_GROUP : T_PX_LAPD_TEI[link];
    uint8_t *f = slot->frame;
    f[0] = static_cast<uint8_t>((sapi & 0x3F) << 2 | cr_bit_out(cr));
    f[1] = static_cast<uint8_t>(tei << 1 | kAddrExt);
    if (ftype == LAPD_I) f[2] = static_cast<uint8_t>(T_PX_VS[link] << 1);
    else f[2] = static_cast<uint8_t>(FRAME_CODE[ftype] | (ftype > LAPD_REJ && pf ? kPfBitU : 0));
    if (ftype <= LAPD_REJ) f[3] = static_cast<uint8_t>(T_PX_VR[link] << 1 | (pf ? 1 : 0));
    if (info) memcpy(f + head, mailbox->data, info);
    slot->length = static_cast<uint16_t>(head + info);
    slot->status = PEB_SLOT_PENDING;

    const int rc = LAPD_TxMessage(slot);
    LAPD_FRAME_DESC d{};
    d.sapi = sapi;
    d.tei = tei;
    d.ftype = ftype;
    d.cr = cr;
    d.pf = pf ? 1 : 0;
    if (ftype <= LAPD_REJ) d.n_r = T_PX_VR[link];
    if (ftype == LAPD_I) d.n_s = T_PX_VS[link];
    trace_hex("[%08d]L2#Tx:%s\r\n", f, slot->length);
    LAPD_ShowFrame(&d);
    return rc;
}

extern "C" void LAPD_PutPrimitive(uint8_t code) {
    T_PX_TMP.type = code;
    T_PX_TMP.len = 0;
    COM_AddQ(&L2TOL3Q, &T_PX_TMP, 0);  // a failure loses the primitive
    const char *label = code <= DL_REL_CONF ? COM_L2ToL3Label(code) : nullptr;
    if (label) LAPD_Print("[%08d]L2#%s toL3\r\n", lapd::ticks(), label);
    else LAPD_Print("[%08d]L2#unknown prim(%02X)toL3\r\n", lapd::ticks(), code);
}

// ---- input ----

extern "C" int L2_DequeuePEBRxQueue(uint8_t, COM_MAILBOX *mailbox) {
    if (!mailbox) return 0;
    // a failed read (no descriptor, a driver error) has filled nothing
    if (PEB_READ_BYTE(PEB_RD_DCH_FRAME, Peb_data_Rx) < 0) return 0;
    const uint8_t hi = Peb_data_Rx[offsetof(PEB_RX_FRAME, len_hi)];
    const uint8_t lo = Peb_data_Rx[offsetof(PEB_RX_FRAME, len_lo)];
    if (hi == PEB_EMPTY_MARK) return 0;
    const unsigned len = hi == 0 ? lo : hi * 256u + lo;
    if (len == 0) return 0;
    mailbox->len = len;
    memcpy(mailbox->data, Peb_data_Rx + offsetof(PEB_RX_FRAME, data), len < LAPD_RX_MAX ? len : LAPD_RX_MAX);
    mailbox->type = Peb_data_Rx[offsetof(PEB_RX_FRAME, status)];
    return 1;
}

extern "C" void LAPD_RxFrame(uint8_t, const COM_MAILBOX *mailbox, LAPD_FRAME_DESC *desc) {
    if (!mailbox || !desc) return;
    const unsigned len = mailbox->len;
    auto byte = [&](unsigned i) -> uint8_t { return i < len && i < LAPD_RX_MAX ? mailbox->data[i] : 0; };
    LAPD_FRAME_DESC d{};
    d.sapi = byte(0) >> 2;
    d.tei = byte(1) >> 1;
    d.cr = cr_in(byte(0));
    const uint8_t c1 = byte(2), c2 = byte(3);
    char err = 0;
    if ((c1 & kClass) == kSFrame) {
        d.n_r = c2 >> 1;
        d.pf = c2 & 1;
        if (c1 == FRAME_CODE[LAPD_RR]) d.ftype = LAPD_RR;
        else if (c1 == FRAME_CODE[LAPD_RNR]) d.ftype = LAPD_RNR;
        else if (c1 == FRAME_CODE[LAPD_REJ]) d.ftype = LAPD_REJ;
        else err = 'L';
        if (len != 4) err = 'N';
    } else if ((c1 & 0x01) == 0) {
        d.ftype = LAPD_I;
        d.n_s = c1 >> 1;
        d.n_r = c2 >> 1;
        d.pf = c2 & 1;
        if (d.cr == LAPD_RSP) err = 'L';
    } else {
        d.pf = (c1 & kPfBitU) ? 1 : 0;
        const uint8_t code = c1 & static_cast<uint8_t>(~kPfBitU);
        // kind, whether it may carry information, and the sense it must have
        struct UKind {
            uint8_t ftype;
            bool bare;
            int8_t must_be; // LAPD_CMD, LAPD_RSP, or -1 for either
        };
        static const UKind kU[] = {
            {LAPD_UI, false, LAPD_CMD},  {LAPD_DM, true, LAPD_RSP},   {LAPD_DISC, true, LAPD_CMD},
            {LAPD_UA, true, LAPD_RSP},   {LAPD_SABME, true, LAPD_CMD}, {LAPD_FRMR, false, LAPD_RSP},
            {LAPD_XID, false, -1},
        };
        const UKind *k = nullptr;
        for (const UKind &u : kU)
            if (FRAME_CODE[u.ftype] == code) k = &u;
        if (!k) {
            err = 'L';
        } else {
            d.ftype = k->ftype;
            if (k->bare && len != 3) err = 'M';
            if (k->must_be >= 0 && d.cr != k->must_be) err = 'L';  // the later letter stands
        }
    }
    if (err) {
        d.ftype = LAPD_NIF;
        d.err = static_cast<uint8_t>(err);
    }
    *desc = d;
    trace_hex("[%08d]L2#Rx:%s\r\n", mailbox->data, len < LAPD_RX_MAX ? len : LAPD_RX_MAX);
    LAPD_ShowFrame(desc);
}

// ---- I-frame ring ----

extern "C" int LAPD_AddQ(const COM_MAILBOX *mailbox) {
    COM_MAILBOX &e = IQUE_UP_buf[IQUE_front];
    e.type = mailbox->type;
    e.ch = mailbox->ch;
    e.sub = mailbox->sub;
    e.len = mailbox->len < COM_MAILBOX_DATA_MAX ? mailbox->len : COM_MAILBOX_DATA_MAX;
    memcpy(e.data, mailbox->data, e.len);
    IQUE_front = ring_next(IQUE_front);
    return 1;
}

extern "C" int LAPD_DeleteQ(COM_MAILBOX *dest) {
    *dest = IQUE_UP_buf[IQUE_rear];
    IQUE_rear = ring_next(IQUE_rear);
    return 1;
}

extern "C" int LAPD_MovQHeadOnePrev(void) {
    IQUE_rear = static_cast<uint8_t>(IQUE_rear == 0 ? LAPD_IQUE_SIZE - 1 : IQUE_rear - 1);
    return 1;
}

extern "C" void LAPD_ClearQ(void) {
    IQUE_front = 0;
    IQUE_rear = 0;
}

extern "C" int L2_InitIQUpSiqQueue(void) {
    LAPD_ClearQ();
    return 0;
}

extern "C" int LAPD_CheckQ(void) { return IQUE_rear == IQUE_front; }

extern "C" int L2_CheckIQueue(void) { return IQUE_rear != IQUE_front; }

extern "C" int L2_GetIQSignal(void) { return 1; }

extern "C" int L2_IFrameQueuedUp(void) { return 1; }

extern "C" void LAPD_PXRxClearQ(void) {
    T_L1_PEB_rx_head = 0;
    T_L1_PEB_rx_tail = 0;
}
