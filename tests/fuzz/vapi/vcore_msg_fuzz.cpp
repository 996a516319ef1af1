// DSP frames as received: up to 11 socket-form command buffers of
// arbitrary bytes become a host-form message (TETH_DspeToGtl), which is then
// walked command by command (VCORE_GetNextMsg), routed, dumped with every
// log level on, and turned back into the socket form.  Byte 0: the command
// count, byte 1: the socket kind, bytes 2-3: the channel.  The rest fills
// the buffers one after the other (zeros past the input).
#include <string.h>

#include <vector>

#include "VAPI/common/vapi/ut.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_msg.h"
#include "tests/fuzz/fuzz_main.h"

extern "C" void tg_fuzz_init(void) {
    for (auto &s : aucSeverity_g) s.store(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint32_t ncmds = in.u8() % (DSPE_MAX_CMDS + 2);
    uint16_t kind = in.u8() % 5;
    uint16_t chnl = in.u16();
    std::vector<SDspeCmd> cmds(ncmds ? ncmds : 1);
    memset(cmds.data(), 0, cmds.size() * sizeof(SDspeCmd));
    memcpy(cmds.data(), in.p, in.n < cmds.size() * sizeof(SDspeCmd) ? in.n : cmds.size() * sizeof(SDspeCmd));

    SGtlMsg msg;
    if (TETH_DspeToGtl(cmds.data(), ncmds, kind, chnl, &msg) != SUCCESS) return 0;
    if (!msg.fifo || msg.fifo_size != msg.param1) __builtin_trap();
    // an exact copy of the fifo, so a walk past its end is caught
    std::vector<uint8_t> fifo(static_cast<const uint8_t *>(msg.fifo),
                              static_cast<const uint8_t *>(msg.fifo) + msg.fifo_size);
    free(msg.fifo);
    msg.fifo = fifo.data();

    VCORE_MsgRoute(&msg);
    VCORE_DumpGTLMsg(&msg, 0);
    printMessage(&msg);
    std::vector<SDspeCmd> back(DSPE_MAX_CMDS);
    uint32_t nback = 0;
    int broadcast = 0;
    TETH_GtlToDspe(&msg, back.data(), &nback, &broadcast);
    if (nback > DSPE_MAX_CMDS) __builtin_trap();

    SGtlMsg walk = msg;
    // every step moves on by a whole slot of at least 8 bytes
    const size_t max_steps = fifo.size() / 8 + 1;
    for (size_t steps = 0;; ++steps) {
        const uint8_t *f = static_cast<const uint8_t *>(walk.fifo);
        // each step leaves a whole command header inside the fifo
        if (f < fifo.data() || f + 6 > fifo.data() + fifo.size() ||
            walk.fifo_size > static_cast<size_t>(fifo.data() + fifo.size() - f))
            __builtin_trap();
        VCORE_MsgRoute(&walk);
        if (!VCORE_GetNextMsg(&walk)) break;
        if (steps == max_steps) __builtin_trap();
    }
    return 0;
}
