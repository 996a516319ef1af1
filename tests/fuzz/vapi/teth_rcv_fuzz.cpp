// Received DSP frames as the board kernel delivers them: arbitrary bytes
// are one record of the DSP link (address, then per command a byte count
// and its bytes), taken by TETH_RcvHandler through recvmsg; whatever
// reaches the receive callback is walked and routed as the library will.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vcore_msg.h"
#include "pal/pal.h"
#include "tests/fuzz/fuzz_main.h"

namespace {
int g_far = -1;

int pair_factory(int, int) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -1;
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    g_far = sv[1];
    return sv[0];
}

void walk(uint32_t, SGtlMsg *msg) {
    VCORE_MsgRoute(msg);
    SGtlMsg m = *msg;
    const size_t max_steps = msg->fifo_size / 8 + 1;
    size_t steps = 0;
    while (VCORE_GetNextMsg(&m))
        if (++steps > max_steps) __builtin_trap();
}
}  // namespace

extern "C" void tg_fuzz_init(void) {
    pal_set_dsp_socket_factory(pair_factory);
    TETH_SetManualRcv(1);
    static SGtlItfOps ops;
    if (TETH_Init(walk, &ops, nullptr, 0) != 0) __builtin_trap();
    // the seeds' source: the board's DSP
    SGtlDspeItf dev{};
    const uint8_t mac[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
    memcpy(dev.aucDevMac, mac, 6);
    add_eth_deviceId(&dev, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (send(g_far, data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) return 0;
    TETH_RcvHandler(iSockFd_g);
    return 0;
}
