#ifndef MAIN_GW_BOARD_H
#define MAIN_GW_BOARD_H
/* What the web and upgrade code uses of the gateway core: the hardware
 * watchdog switch and the board identity.  The gateway core defines these
 * with exactly these types. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GPIO request GPIO_WDT_ENABLE, then g_bWatchdog = 1; the disable is the
 * mirror.  Slow work (downloads, installs) runs between the two. */
void WatchdogEnable(void);
void WatchdogDisable(void);

extern uint8_t g_oBoardIssue;     /* board issue 0-7, read from the GPIO device by main at start */
extern uint8_t g_oMacAddress[7];  /* own MAC, then a NUL */

#ifdef __cplusplus
}
#endif
#endif
