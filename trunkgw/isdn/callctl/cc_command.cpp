// Call-control commands of the main control board: queued by the main
// thread, served in layer3_main.
#include <string.h>

#include "isdn/callctl/callctl.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_sys.h"

namespace {

int ticks() { return static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)); }

}  // namespace

extern "C" int GTRB_Q931CmdProcess(uint8_t port, uint16_t n, const uint8_t *code) {
    // Call control keeps n in one byte, and an empty payload has no
    // message type to serve.
    if (n == 0 || n > CC_CMD_PAYLOAD_MAX || !code) {
        mt_printf("[%08d]GTRB_Q931CmdProcess: command refused, length %u\r\n", ticks(), n);
        return 0;
    }
    COM_MAILBOX &mb = T_TMP_MAILBOX;
    mb.type = 0;
    mb.sub = 0;
    mb.ch = static_cast<uint8_t>(port + 1);
    mb.len = n + 4u;
    memcpy(mb.data, code, n + 3u);
    mb.data[n + 3] = 0;  // counted by len, not significant
    return COM_AddQ(&DIDLTOL3Q, &mb, mb.len);
}
