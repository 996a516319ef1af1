#include "tests/support/lapd_board.h"

#include <gtest/gtest.h>

#include "console/console_globals.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/layer1/pril1.h"
#include "platform/hw/hw_models.h"
#include "platform/kernel/kf_host.h"
#include "tests/support/framer_devices.h"
#include "tests/support/isdn_start_state.h"
#include "tests/support/l3_double.h"

KF_DECLARE_MODULE(framerdrv);

namespace tg_test {

bool lapd_board_start(const LapdBoardOptions &o) {
    isdn_start_state();
    kf_printk_echo(0);
    hw_config cfg{};
    cfg.pcap_path = o.pcap;
    cfg.network_side = o.network_side ? 1 : 0;
    cfg.service_thread = o.service_thread ? 1 : 0;
    cfg.line_path = o.line_path;
    if (hw_models_start(&cfg) != 0) {
        ADD_FAILURE() << "the models did not start";
        return false;
    }
    if (KF_LOAD_MODULE(framerdrv) != 0 || !open_framer_devices()) {
        ADD_FAILURE() << "framerdrv did not load or open";
        return false;
    }
    start_board_gpio();
    G_line_interface.store(o.network_side ? 0 : 1);
    tr_l2_Flag.store(1);
    isdn_test::lapd_start_afresh(o.answer_ph_ai);
    return true;
}

void lapd_board_stop() {
    close_framer_devices();
    kf_module_unload("framerdrv");
    hw_models_stop();
    tr_l2_Flag.store(0);
}

void lapd_board_line_start() {
    G_link_est_start.store(1);
    PRIL1_InitPeb2256();
}

}  // namespace tg_test
