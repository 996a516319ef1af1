#ifndef VAPI_DSPCMDS_DSPCMDS_LOCAL_H
#define VAPI_DSPCMDS_DSPCMDS_LOCAL_H
// What the builder families share: the command buffer, the append and the
// lone send, the boot form and the assertion.
#include <stdint.h>
#include <string.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"

namespace dspcmds {

[[noreturn]] void assert_failed(const char *what, const char *file, int line);

#define DSPCMDS_ASSERT(cond) ((cond) ? (void)0 : ::dspcmds::assert_failed(#cond, __FILE__, __LINE__))

constexpr uint32_t kHdr = 6;     // fifo command header
constexpr uint32_t kClose = 4;   // closing bytes the send stamp adds

// One command being built: its fifo slot, zeroed, with room for the
// closing bytes of a lone send.  Offsets are fifo bytes of the command.
struct Cmd {
    uint8_t b[VCORE_MULTI_FIFO + kClose] = {};

    void w16(uint32_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void be16(uint32_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    }
    void w32(uint32_t at, uint32_t v) {
        w16(at, static_cast<uint16_t>(v));
        w16(at + 2, static_cast<uint16_t>(v >> 16));
    }
    void put(uint32_t at, const void *p, uint32_t n) { memcpy(b + at, p, n); }
};

inline uint16_t hi16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
inline uint16_t lo16(uint32_t v) { return static_cast<uint16_t>(v); }

// Where a command goes.
struct Dest {
    uint16_t chnl;                    // the message's channel
    uint8_t cls;
    uint16_t fcode;
    uint8_t length;
    uint8_t type = DSP_TYPE_CONFIG;
};

// A command on the channel's own DSP channel, or on the supervisor's.
inline Dest on_chnl(const SVapiChnl *c, uint8_t cls, uint16_t fcode, uint8_t length) {
    return Dest{c->usDSPChannelId, cls, fcode, length};
}
inline Dest on_supvsr(uint16_t fcode, uint8_t length) {
    return Dest{VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR, fcode, length};
}

// Sent alone from c itself: the send's result.
int send(SVapiChnl *chnl, Cmd &c, const Dest &d);
// msg non-null: appended with its fill bytes as c holds them (SUCCESS, or
// VAPI_ERR_INVALID_PARAM when the fifo has no room); null: sent alone
// from a heap copy (VAPI_ERR_NOMEM when none), the send's result.
int emit(SVapiChnl *chnl, SGtlMsg *msg, const Cmd &c, const Dest &d);

// Boot form over fifo (size bytes, parameters from byte 6 in host order):
// writes the header words, byte-swaps the first `swapped` words, sends.
int send_boot(SVapiChnl *chnl, uint8_t *fifo, uint32_t size, uint8_t fn, uint32_t swapped);

// The device's interface type.
inline uint32_t itf_type(const SVapiChnl *c) { return c->pstDev ? c->pstDev->uiItfType : uint32_t{VCORE_ITF_DSPE}; }

}  // namespace dspcmds

#endif
