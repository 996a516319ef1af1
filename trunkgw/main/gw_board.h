#ifndef MAIN_GW_BOARD_H
#define MAIN_GW_BOARD_H
/* What the web and upgrade code uses of the gateway core: the hardware
 * watchdog switch, the board identity (issue, MAC, address, names) and
 * the boot loader's network settings.  The gateway core defines these with
 * exactly these types. */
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
extern uint32_t g_dwLocalIpAddr;  /* own IPv4 address, network order */

/* Board identity texts (NUL-ended), fixed but for sysupstring */
extern char g_UTIL_NAME[10];          /* board model name, "GTRM" */
extern char g_ascVersion[20];         /* software version, "4.0Vq" */
extern char g_ascLastUpdateDate[20];  /* release date, "02 APR 2011" */
extern char sysupstring[50];          /* the first system time from the main control board, empty until then */
extern uint8_t ISDN_Board_ID_Type;    /* board kind: 1 PRI, 4 BRI */
extern char g_ISDN_MODE_NAME[20];     /* line mode name, "PRI(EU)" once main has set it */

/* The boot loader's address, netmask and gateway (network order) into the
 * boot environment (IOCTL_SET_IP); 0, or -1 when refused. */
int SetLocalNetwork(uint32_t dwAddress, uint32_t dwNetmask, uint32_t dwGateway);
/* The boot loader's server address (network order, IOCTL_SET_SERVERIP);
 * 0, or -1 when refused. */
int SetLocalServerIP(uint32_t dwAddress);
/* The boot loader's server address for fixed addressing (network order):
 * the setting BOOTSERVER_FIXED, "0.0.0.0" (none) when absent or no
 * address. */
uint32_t BootServerFixedAddress(void);

#ifdef __cplusplus
}
#endif
#endif
