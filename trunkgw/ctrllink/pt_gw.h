#ifndef CTRLLINK_PT_GW_H
#define CTRLLINK_PT_GW_H
/* What the controller link calls and reads of the gateway core.  The
 * gateway core defines these with exactly these types. */
#include <stdint.h>

extern "C" {

/* While the gateway core sends straight to the main control board's MAC
 * and *address (IPv4, host order) is that board's: copies its MAC into
 * mac (6 bytes) and returns 1; otherwise writes nothing and returns 0. */
int GetHcum_MacSearch(const uint32_t *address, uint8_t *mac);

extern uint32_t g_dwLocalIpAddr;  /* the board's IPv4 address, network order */
extern uint8_t g_oMacAddress[7];  /* the board's MAC, then a NUL */

}  // extern "C"

#endif
