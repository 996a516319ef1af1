#ifndef TESTS_FUZZ_ISDN_ISDN_FUZZ_H
#define TESTS_FUZZ_ISDN_ISDN_FUZZ_H
// What the ISDN stack's fuzz targets share: emptying a queue, a layer-3
// tick, a message from LAPD, the fake framer as the stack's device, the
// check of what layer 3 hands LAPD.
#include <fcntl.h>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/layer3/layer3.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/unit/isdn/fake_framer.h"

namespace isdn_fuzz {

inline void drain(COM_Q *q) {
    COM_MAILBOX m;
    while (COM_CheckQ(q)) COM_DeleteQ(q, &m);
}

// One stack tick for layer 3's timers, then its pass.
inline void layer3_tick() {
    TIME_TICK_10ms.fetch_add(1);
    COM_CheckTimerAndMoveToTOutQ(&L3_TmrBlk);
    LAYER3_Pass();
}

// The rest of the input (up to a mailbox) as one message from LAPD,
// served by layer 3's pass.
inline void message_from_lapd(FuzzInput &in) {
    COM_MAILBOX m{};
    m.type = DL_DATA_IND;
    m.len = static_cast<uint32_t>(in.bytes(m.data, COM_MSG_LEN_MAX));
    COM_AddQ(&L2TOL3Q, &m, m.len);
    LAYER3_Pass();
}

// The fake framer registered and opened as the stack's framer device.
inline bool open_fake_framer() {
    if (fake_framer_register() != 0) return false;
    framerdrv = open("/dev/framerdrv", O_RDWR | O_NONBLOCK);
    return framerdrv >= 0;
}

// Takes everything off L3TOL2Q: what is wrong with it, or null when every
// entry is a DL_EST_REQ or a message of a block with its whole header.
inline const char *to_lapd_fault() {
    COM_MAILBOX m;
    const char *fault = nullptr;
    while (COM_CheckQ(&L3TOL2Q)) {
        if (!COM_DeleteQ(&L3TOL2Q, &m) || m.type == DL_EST_REQ || fault) continue;
        if (m.type != DL_DATA_REQ) fault = "an unknown request to LAPD";
        else if (m.len < 5 || m.data[0] != 0x08 || m.data[1] != 2) fault = "a message without its header";
        else if (m.ch > L3_LAST_BLOCK) fault = "a message of no block";
    }
    return fault;
}

}  // namespace isdn_fuzz

#endif
