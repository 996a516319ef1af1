#ifndef ISDN_COMMON_ISDN_GW_H
#define ISDN_COMMON_ISDN_GW_H
/* What the ISDN stack calls and reads of the gateway core.  The gateway
 * core defines these with exactly these types. */
#include <stdint.h>

#include <atomic>

extern "C" {

/* Sends one event (length bytes of data, copied) for port (0-based);
 * 2 when the port is blocked and released (the event is dropped). */
int GTRB_SendEventToHCUP(uint8_t port, uint8_t code, uint16_t length, const uint8_t *data);
/* Event 136 with the data-link state (up not 0 = established). */
int GTRB_SendLapdStateToHCUP(uint8_t up);
/* Flags the port's DSP connection for destruction; returns the port. */
uint8_t Gateway_Destroy_Channel(uint8_t port);

extern std::atomic<uint8_t> G_link_est_start;   /* line started (board attributes served) */
extern std::atomic<uint8_t> g_TargetSystem_Id;  /* main control system edition, 5 or 7 */
extern std::atomic<uint8_t> g_line_id;          /* port in B-channel data mode, 0xFF none */
extern std::atomic<uint8_t> g_oLedControl;      /* LED test blink on (not 0) */
extern std::atomic<uint8_t> g_oBlkChannel[32];  /* by port: 0 free, 1 blocked, 2 blocked and released */
extern int32_t framerdrv;                       /* /dev/framerdrv, opened once by main */
extern int32_t devgpio;                         /* /dev/devgpio, opened once by main */

}  // extern "C"

#endif
