#ifndef SERVICES_CONFIG_KEYS_H
#define SERVICES_CONFIG_KEYS_H
/* Names of the configuration keys the program itself reads or writes.
 * Use these constants, never a spelled-out key.  The web pages may keep
 * further keys of their own under any name. */

namespace cfgkey {

/* Network interface */
inline constexpr const char IF0DHCP[] = "IF0DHCP";
inline constexpr const char IF0DHCP_A[] = "IF0DHCP_A";
inline constexpr const char IF0IPADDRESS[] = "IF0IPADDRESS";
inline constexpr const char IF0IPGATEWAY[] = "IF0IPGATEWAY";
inline constexpr const char IF0IPNETMASK[] = "IF0IPNETMASK";
inline constexpr const char IF0IPADDRESS_A[] = "IF0IPADDRESS_A";
inline constexpr const char IF0IPGATEWAY_A[] = "IF0IPGATEWAY_A";
inline constexpr const char IF0IPNETMASK_A[] = "IF0IPNETMASK_A";
inline constexpr const char IF0MAC[] = "IF0MAC";
inline constexpr const char IF0ENABLED[] = "IF0ENABLED";
inline constexpr const char IF0VLANTAG[] = "IF0VLANTAG";
inline constexpr const char IF0PRIORITYTAG[] = "IF0PRIORITYTAG";

/* Main control board and registration */
inline constexpr const char IPMODE[] = "IPMODE";
inline constexpr const char SETDIRECTSENDING[] = "SETDIRECTSENDING";
inline constexpr const char DIRECTSEND[] = "DIRECTSEND";
inline constexpr const char HCUPIPADDRESS[] = "HCUPIPADDRESS";
inline constexpr const char HCUPIPNETMASK[] = "HCUPIPNETMASK";
inline constexpr const char HCUPMACADDRESS[] = "HCUPMACADDRESS";
inline constexpr const char RESETCOUNT[] = "RESETCOUNT";
inline constexpr const char RESETCAUSE[] = "RESETCAUSE";

/* Voice processor */
inline constexpr const char DUALFILTER[] = "DUALFILTER";
inline constexpr const char FAXECHOCAN[] = "FAXECHOCAN";
inline constexpr const char NETWORK_JITTER[] = "NETWORK_JITTER";
inline constexpr const char TDMSIDECODEC[] = "TDMSIDECODEC";
inline constexpr const char SETCONFIGTRACE[] = "SETCONFIGTRACE";

/* DiffServ (the IF0 forms have no reader in the program) */
inline constexpr const char DIFFSERV_RTP[] = "DIFFSERV_RTP";
inline constexpr const char PHBCLASS_RTP[] = "PHBCLASS_RTP";
inline constexpr const char PHBAF_RTP[] = "PHBAF_RTP";
inline constexpr const char DSCPUD_RTP[] = "DSCPUD_RTP";
inline constexpr const char IF0DIFFSERV[] = "IF0DIFFSERV";
inline constexpr const char IF0PHBCLASS[] = "IF0PHBCLASS";
inline constexpr const char IF0PHBAF[] = "IF0PHBAF";
inline constexpr const char IF0DSCPUD[] = "IF0DSCPUD";

/* Traces, console and history */
inline constexpr const char BTENABLE[] = "BTENABLE";
inline constexpr const char L1ENABLE[] = "L1ENABLE";
inline constexpr const char L2ENABLE[] = "L2ENABLE";
inline constexpr const char L3ENABLE[] = "L3ENABLE";
inline constexpr const char T1ENABLE[] = "T1ENABLE";
inline constexpr const char MAXCHNNUM[] = "MAXCHNNUM";
inline constexpr const char MODEM1[] = "MODEM1";
inline constexpr const char MODEM2[] = "MODEM2";
inline constexpr const char MODEM3[] = "MODEM3";
inline constexpr const char MODEM4[] = "MODEM4";
inline constexpr const char RESET_CNT[] = "RESET_CNT";
inline constexpr const char RESET_01[] = "RESET_01";
inline constexpr const char RESET_02[] = "RESET_02";
inline constexpr const char RESET_03[] = "RESET_03";
inline constexpr const char RESET_04[] = "RESET_04";
inline constexpr const char RESET_05[] = "RESET_05";
inline constexpr const char PWVAL[] = "$PWVAL";

/* Firmware upgrade */
inline constexpr const char UPGRADE[] = "UPGRADE";
inline constexpr const char UPGR_SERV[] = "UPGR_SERV";
inline constexpr const char UPGR_FILENAME[] = "UPGR_FILENAME";
inline constexpr const char UPGR_METHOD[] = "UPGR_METHOD";
inline constexpr const char UPGR_MODE[] = "UPGR_MODE";
/* boot loader's server address for fixed addressing */
inline constexpr const char BOOTSERVER_FIXED[] = "BOOTSERVER_FIXED";

/* every key above, in catalogue order */
inline constexpr const char *const kAll[] = {
    IF0DHCP, IF0DHCP_A, IF0IPADDRESS, IF0IPGATEWAY,
    IF0IPNETMASK, IF0IPADDRESS_A, IF0IPGATEWAY_A, IF0IPNETMASK_A,
    IF0MAC, IF0ENABLED, IF0VLANTAG, IF0PRIORITYTAG,
    IPMODE, SETDIRECTSENDING, DIRECTSEND, HCUPIPADDRESS,
    HCUPIPNETMASK, HCUPMACADDRESS, RESETCOUNT, RESETCAUSE,
    DUALFILTER, FAXECHOCAN, NETWORK_JITTER, TDMSIDECODEC,
    SETCONFIGTRACE, DIFFSERV_RTP, PHBCLASS_RTP, PHBAF_RTP,
    DSCPUD_RTP, IF0DIFFSERV, IF0PHBCLASS, IF0PHBAF,
    IF0DSCPUD, BTENABLE, L1ENABLE, L2ENABLE,
    L3ENABLE, T1ENABLE, MAXCHNNUM, MODEM1,
    MODEM2, MODEM3, MODEM4, RESET_CNT,
    RESET_01, RESET_02, RESET_03, RESET_04,
    RESET_05, PWVAL, UPGRADE, UPGR_SERV,
    UPGR_FILENAME, UPGR_METHOD, UPGR_MODE, BOOTSERVER_FIXED,
};
inline constexpr unsigned kCount = sizeof(kAll) / sizeof(kAll[0]);
static_assert(kCount == 56);

}  // namespace cfgkey
#endif
