// B-channel data mode: the second HDLC controller's switching, packets of
// the main control board to the driver, received frames to events 192.
//
// Limits: a packet carries at most 1504 data bytes, both ways.  A first
// part of length 0 (it has no flag byte) or above the limit, and a held
// part that would make the packet longer than the limit, are refused with
// a trace and the held part released; a last part alone above the limit
// is dropped silently, the held part kept for the next one.
#include <string.h>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_sys.h"
#include "isdn/layer1/bch_data.h"
#include "isdn/layer1/pril1.h"

std::mutex g_data_mode_mutex;

uint8_t bch_data_buffer[BCH_PACKET_MAX];
uint32_t bch_tmp_len = 0;
uint32_t bch_tmp_flag = 0;
DEV_BCH_buf T_L1_PEB_Bch_tx_buf[BCH_TX_SLOTS];
uint8_t BchPebQFront = 0, BchPebQRear = 0;
uint8_t T_L1_PEB_Bch_rx_head = 0, T_L1_PEB_Bch_rx_tail = 0;
uint8_t buf_1[BCH_PACKET_MAX], buf_2[BCH_PACKET_MAX];

namespace {

constexpr uint8_t kNoPort = 0xFF;
constexpr uint8_t kFirstPart = 1;       // event byte 0: the rest of the frame follows
constexpr uint8_t kLastPart = 0;
constexpr int kSettleSpins = 100;

// The second controller's set-up; 0x8B and 0xA2 are written with its mode
// and time slot, and cleared with them (nothing names them here).
struct RegValue {
    uint8_t reg, on;
};
constexpr RegValue kDataModeRegs[] = {
    {PEB2256_MODE2, 0x88}, {0x8B, 0x48}, {0xA2, 0xFF}, {PEB2256_TSEL2, 0}, /* the time slot */
};
constexpr uint8_t kBchFifoStatus = 0x98;  // its transmit-FIFO-write-enable bit

int ticks() { return static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)); }

void release_held_part() {
    bch_tmp_flag = 0;
    bch_tmp_len = 0;
}

// Built here, in the main thread only, and copied by the driver.
PEB_TX_FRAME g_tx_frame;

void send_event(uint8_t port, uint8_t *event, uint8_t flag, const uint8_t *data, unsigned n) {
    event[0] = flag;
    memcpy(event + 1, data, n);
    GTRB_SendEventToHCUP(port, IPS_EVT_DATA_XFER, static_cast<uint16_t>(n + 1), event);
}

}  // namespace

// ---- switching ----

extern "C" void PEB2256_InitDataMode(uint8_t timeslot) {
    mt_printf(" data mode %d\n", timeslot);
    const int key = intLock();
    for (const RegValue &r : kDataModeRegs) PEB_WRITE_BYTE(r.reg, r.reg == PEB2256_TSEL2 ? timeslot : r.on);
    for (int i = 0; i < kSettleSpins; ++i) asm volatile("" ::: "memory");
    PEB_WRITE_BYTE(PEB2256_IMR4, static_cast<uint8_t>(~(PEB2256_ISR4_RPF2 | PEB2256_ISR4_RME2)));
    PEB_WRITE_BYTE(PEB2256_IMR5, static_cast<uint8_t>(~PEB2256_ISR5_XPR2));
    intUnlock(key);
}

extern "C" void PEB2256_ClearDataMode(void) {
    const int key = intLock();
    for (const RegValue &r : kDataModeRegs) PEB_WRITE_BYTE(r.reg, 0x00);
    PEB_WRITE_BYTE(PEB2256_IMR4, 0xFF);
    PEB_WRITE_BYTE(PEB2256_IMR5, 0xFF);
    intUnlock(key);
}

extern "C" void PPP_InitPEBBchTxBuffer(void) {
    for (DEV_BCH_buf &s : T_L1_PEB_Bch_tx_buf) {
        s.status = PEB_SLOT_GOOD;
        s.addr = 0;
    }
    BchPebQFront = BchPebQRear = 0;
}

extern "C" void PPP_ClearPEBBchTxRxBuffer(void) {
    PPP_InitPEBBchTxBuffer();
    T_L1_PEB_Bch_rx_head = T_L1_PEB_Bch_rx_tail = 0;
    const uint8_t zero = 0;
    PEB_TX_DATA_WRITE(PEB_WR_BCH_RESET, &zero);
}

extern "C" void disable_ppp(uint8_t port) {
    std::lock_guard<std::mutex> lk(g_data_mode_mutex);
    const uint8_t id = g_line_id.load();
    if (id == kNoPort || id != port) return;
    PPP_ClearPEBBchTxRxBuffer();
    PEB2256_ClearDataMode();
    g_line_id.store(kNoPort);
}

// ---- transmit ----

extern "C" DEV_BCH_buf *BCH_GetAvailableBCHTxBuffer(void) { return &T_L1_PEB_Bch_tx_buf[BchPebQRear]; }

extern "C" DEV_BCH_buf *Bch_GetPEBTxBufferFront(void) {
    DEV_BCH_buf *s = &T_L1_PEB_Bch_tx_buf[BchPebQFront];
    return s->status == PEB_SLOT_PENDING ? s : nullptr;
}

extern "C" void ppp_store_data_to_tmpbuf(uint16_t length, const uint8_t *data) {
    if (length == 0 || length - 1u > BCH_PACKET_MAX) {
        mt_printf("[%08d]B-channel first part refused, length %u\r\n", ticks(), length);
        release_held_part();
        return;
    }
    const uint32_t n = length - 1u;
    if (n) memcpy(bch_data_buffer, data, n);
    bch_tmp_len = n;
    bch_tmp_flag = 1;
}

extern "C" void ppp_xferdata(uint8_t, uint8_t length_high, uint8_t length_low, const uint8_t *data) {
    const uint16_t n = static_cast<uint16_t>(length_high * 256u + length_low - 1u);
    if (n > BCH_PACKET_MAX) return;
    const uint32_t held = bch_tmp_flag == 1 ? bch_tmp_len : 0;
    if (held + n > BCH_PACKET_MAX) {
        mt_printf("[%08d]B-channel packet refused, %u + %u bytes\r\n", ticks(), held, n);
        release_held_part();
        return;
    }
    DEV_BCH_buf *slot = BCH_GetAvailableBCHTxBuffer();
    slot->length = 0;
    if (held) memcpy(slot->buf, bch_data_buffer, held);
    if (n) memcpy(slot->buf + held, data, n);
    slot->length = static_cast<uint16_t>(held + n);
    release_held_part();
    slot->addr = 0;

    const unsigned len = slot->length;
    g_tx_frame.len_hi = static_cast<UC>(len >> 8);  // at most 5 within the limit
    g_tx_frame.len_lo = static_cast<UC>(len & 0xFF);
    memcpy(g_tx_frame.data, slot->buf, len);
    PEB_TX_DATA_WRITE(PEB_WR_BCH_FRAME, &g_tx_frame);
}

// ---- receive ----

extern "C" void GBSB_L2RxBCHDataService(void) {
    static uint8_t rx[BCH_RX_BUF_SIZE];
    rx[0] = rx[1] = PEB_EMPTY_MARK;
    if (PEB_READ_BYTE(PEB_RD_BCH_FRAME, rx) < 0) return;  // a failed read is nothing read
    if (rx[0] == PEB_EMPTY_MARK && rx[1] == PEB_EMPTY_MARK) return;

    const unsigned L = rx[0] == 0 ? rx[1] : rx[0] * 256u + rx[1];
    const uint8_t port = g_line_id.load();
    if (L == 0 || port == kNoPort) {
        mt_printf("[%08d]Invalid GBSB_L2RxBCHDataService \r\n", ticks());
        return;
    }
    // The frame's last byte is the framer's status byte, not data; the
    // record's own status byte (rx[2]) is not looked at.
    const unsigned n = L - 1;
    const uint8_t *frame = rx + PEB_RX_HDR_SIZE;
    if (n < BCH_EVENT_DATA_MAX) {
        send_event(port, buf_1, kLastPart, frame, n);
        return;
    }
    const unsigned rest = (n < BCH_PACKET_MAX ? n : BCH_PACKET_MAX) - BCH_EVENT_DATA_MAX;
    send_event(port, buf_1, kFirstPart, frame, BCH_EVENT_DATA_MAX);
    send_event(port, buf_2, kLastPart, frame + BCH_EVENT_DATA_MAX, rest);
}

// ---- the direct FIFO routines (no caller) ----

extern "C" int PPP_BchHDLCCanWriteFIFO(void) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (PEB_READ_BYTE(kBchFifoStatus, b) < 0) return 0;
    return (b[0] & PEB2256_SIS_XFW) != 0;
}

extern "C" void PPP_BchHDLCWriteFIFO(const uint8_t *data, uint32_t *remaining, uint32_t *count) {
    for (const uint8_t *p = data; *remaining != 0 && *count < 32; ++p) {
        PEB_WRITE_BYTE(PEB2256_FIFO2, *p);
        --*remaining;
        ++*count;
    }
}

extern "C" void PPP_BchHDLCTxFIFO(void) { PEB_WRITE_BYTE(PEB2256_CMDR2, PEB2256_CMDR_XHF); }

extern "C" void PPP_BchHDLCLastTxFIFO(void) {
    PEB_WRITE_BYTE(PEB2256_CMDR2, PEB2256_CMDR_XHF | PEB2256_CMDR_XME);
}
