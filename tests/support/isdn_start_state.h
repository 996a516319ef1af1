#ifndef TESTS_SUPPORT_ISDN_START_STATE_H
#define TESTS_SUPPORT_ISDN_START_STATE_H
// Puts the ISDN stack's globals, layer 1's, and those of the gateway core
// and the download flag that the stack reads back to their start values:
// a case that relies on them starts as a freshly started program does,
// whichever cases ran before it in the process.  (What the doubles
// recorded is theirs to clear.)
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/lapd/lapd.h"
#include "isdn/layer1/bch_data.h"
#include "isdn/layer1/pril1.h"
#include "isdn/layer3/layer3.h"
#include "web/web_globals.h"

namespace tg_test {

// The hooks as the program starts with them (constant-initialised, so
// read before any case changes them).
inline const ISDN_HOOKS kIsdnStartHooks = g_isdn_hooks;

// Call control back in layer 3's hooks, for a suite whose fixture put the
// call-control double there.
inline void isdn_call_control_hooks() {
    g_isdn_hooks.CALL_ServL3Message = kIsdnStartHooks.CALL_ServL3Message;
    g_isdn_hooks.CALL_VariableCmdProcess = kIsdnStartHooks.CALL_VariableCmdProcess;
    g_isdn_hooks.L3_SendVarMsgToMP = kIsdnStartHooks.L3_SendVarMsgToMP;
}

inline void isdn_start_state() {
    TIME_TICK_10ms = 0;
    Sys_ticks = 0;
    G_line_interface = 1;
    g_crc4_check = 1;
    g_isdn_hooks = kIsdnStartHooks;

    PRIL1_state = 0;
    PRIL1_state_bak = 0;
    T1timer[0] = T1timer[1] = 0;
    T2timer[0] = T2timer[1] = 0;
    PriInUseCount = 0;
    G_led_status = 0;
    PRIL1_error_flag = 0x3F;
    L1_LED = 1;
    L3_LED = 1;
    Service_Switch_Value = 0xFF;
    g_bpri_sync_status = 1;
    TIME_TICK_100ms = 0;
    bch_cnt = 0;
    Led_time = 0;

    // LAPD before lapd_main's LAPD_Init (which sets the rest)
    for (auto &s : T_PX_LAPD_state) s = 0;
    for (uint8_t *v : {T_PX_VS, T_PX_VA, T_PX_VR, T_PX_RC, T_PX_L3_init, T_PX_peer_rbusy, T_PX_own_rbusy,
                       T_PX_rej_except, T_PX_ack_pending, T_PX_Act_flag, T_PX_LAPD_TEI})
        v[0] = v[1] = 0;
    T_PX_Init = 1;
    IQUE_front = IQUE_rear = 0;
    T_L1_PEB_rx_head = T_L1_PEB_rx_tail = 0;

    bch_tmp_len = bch_tmp_flag = 0;
    BchPebQFront = BchPebQRear = 0;
    T_L1_PEB_Bch_rx_head = T_L1_PEB_Bch_rx_tail = 0;

    // layer 3 before layer3_main's start (LAYER3_Init sets the rest)
    for (L3CB &cb : l3cb) cb = L3CB{};
    for (uint8_t &w : RelCompWait) w = 0;
    for (COM_MAILBOX &m : L3_RET_MB) m = COM_MAILBOX{};
    G_line_est_state = 0;
    g_bpri_lapd_status = 1;

    G_link_est_start = 0;
    g_TargetSystem_Id = 5;
    g_line_id = 0xFF;
    g_oLedControl = 0;
    for (auto &b : g_oBlkChannel) b = 0;
    framerdrv = -1;
    devgpio = -1;
    g_bDownloading = 0;
}

}  // namespace tg_test

#endif
