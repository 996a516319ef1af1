#ifndef TESTS_SUPPORT_CTRLLINK_FUZZ_LINK_H
#define TESTS_SUPPORT_CTRLLINK_FUZZ_LINK_H
// The controller link as its fuzz targets run it: started once without
// threads or sockets (answers go nowhere) on the virtual clock, with no
// sleeps; after each input, what it queued is taken as its threads and the
// gateway core would take it, and due timers run.
#include <stdint.h>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"
#include "tests/support/ctrllink_kit.h"

namespace tg_test {

inline int g_fuzzLinkAppMain = -1;

inline void StartFuzzLink(uint32_t flags) {
    static const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    set_board_identity(0xC0000201u, mac);
    pal_clock_set_virtual(1, 1000ull * 1000000000ull);
    ptTmrSetMSleepHook([](uint32_t) {});
    ptKTSProtSetThreadless(1);
    ptKTSProtSetSocketless(1);
    if (ptKTSProtInitialize(flags) != 0) __builtin_trap();
    g_fuzzLinkAppMain = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0);
}

inline void DrainFuzzLink() {
    alignas(4) uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
    for (int n; (n = ptMsgQReceive(g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX], msg, sizeof msg)) > 0;)
        ptPktTxProcessRcvMsg(msg, n);
    while (ptMsgQReceive(g_fuzzLinkAppMain, msg, sizeof msg) > 0) {
    }
    ptTmrAppTimerProcess();
}

}  // namespace tg_test

#endif
