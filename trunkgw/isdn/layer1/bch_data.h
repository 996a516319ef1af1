#ifndef ISDN_LAYER1_BCH_DATA_H
#define ISDN_LAYER1_BCH_DATA_H
/* B-channel data mode: HDLC data between one B-channel's time slot and the
 * main control board, on the framer's second HDLC controller.
 *
 * g_line_id (isdn_gw.h) names the port in data mode (0xFF none).  The
 * gateway core switches the mode on (command 190) and off (191) in the
 * main thread; call control switches it off (disable_ppp) in layer3_main
 * when the port's call is cleared.  Each is a test-then-act on g_line_id,
 * so both run under g_data_mode_mutex: disable_ppp takes it itself, the
 * gateway core holds it around its 190 and 191.  Lock order: the layer-3
 * mutex first.
 *
 * Transmit (command 192, main thread only): a first part is held in
 * bch_data_buffer and goes ahead of the next last part; a packet is built
 * in the staging slot and written to the driver with write code 243.
 * Receive (time10m_main, every third pass): one read-244 record a call,
 * forwarded as events 192 of at most 800 data bytes. */
#include <stdint.h>

#include <mutex>

#include "framerdrv/peb2256.h"

/* Commands of the main control board that drive data mode, and the event. */
#define IPS_CMD_DATA_MODE_START 190
#define IPS_CMD_DATA_MODE_STOP  191
#define IPS_CMD_DATA_XFER       192
#define IPS_EVT_DATA_XFER       192

#define BCH_PACKET_MAX     1504 /* data bytes of one packet, both ways */
#define BCH_EVENT_DATA_MAX 800  /* data bytes of one event 192 */
#define BCH_RX_BUF_SIZE    1604 /* the receive service's read-244 buffer */
#define BCH_TX_SLOTS       PEB_BCH_RING_SLOTS

/* Guards the data-mode switching (see above). */
extern std::mutex g_data_mode_mutex;

extern "C" {

extern uint8_t bch_data_buffer[BCH_PACKET_MAX]; /* the held first part */
extern uint32_t bch_tmp_len;                    /* its bytes */
extern uint32_t bch_tmp_flag;                   /* 1 while one is held */
/* Staging slots: every packet is built in the one at BchPebQRear, which
 * nothing advances. */
extern DEV_BCH_buf T_L1_PEB_Bch_tx_buf[BCH_TX_SLOTS];
extern uint8_t BchPebQFront, BchPebQRear;
extern uint8_t T_L1_PEB_Bch_rx_head, T_L1_PEB_Bch_rx_tail; /* reset, read by nothing */
extern uint8_t buf_1[BCH_PACKET_MAX], buf_2[BCH_PACKET_MAX]; /* the two events of a frame */

/* Second HDLC controller onto an E1 time slot (port + 1, or + 2 above
 * port 14) with its interrupts unmasked; off and masked. */
void PEB2256_InitDataMode(uint8_t timeslot);
void PEB2256_ClearDataMode(void);
/* Staging slots, receive indices and the driver's B-channel rings emptied. */
void PPP_ClearPEBBchTxRxBuffer(void);
/* Data mode off when port is the one in it (takes g_data_mode_mutex). */
void disable_ppp(uint8_t port);
/* Command 192 with flag 1: length counts the flag byte, data is what
 * follows it (length - 1 bytes). */
void ppp_store_data_to_tmpbuf(uint16_t length, const uint8_t *data);
/* Command 192 with any other flag: the held part, if any, then
 * length - 1 bytes of data, as one frame on the slot in data mode. */
void ppp_xferdata(uint8_t port, uint8_t length_high, uint8_t length_low, const uint8_t *data);
void GBSB_L2RxBCHDataService(void);
DEV_BCH_buf *BCH_GetAvailableBCHTxBuffer(void);

/* No caller in the system. */
void PPP_InitPEBBchTxBuffer(void);
DEV_BCH_buf *Bch_GetPEBTxBufferFront(void);
int PPP_BchHDLCCanWriteFIFO(void);
void PPP_BchHDLCWriteFIFO(const uint8_t *data, uint32_t *remaining, uint32_t *count);
void PPP_BchHDLCTxFIFO(void);
void PPP_BchHDLCLastTxFIFO(void);

}  // extern "C"

#endif
