#ifndef ISDN_CALLCTL_CALLCTL_INTERNAL_H
#define ISDN_CALLCTL_CALLCTL_INTERNAL_H
/* Shared by the call-control sources only. */
#include <stdint.h>

#include "isdn/common/isdn_common.h"

namespace callctl {

constexpr uint8_t kNormalClearing = 16;

inline int ticks() { return static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)); }

/* A cause element: CCITT coding, location user (08 02 80 cause|0x80). */
inline void put_cause_element(uint8_t *at, uint8_t cause) {
    at[0] = 0x08;
    at[1] = 0x02;
    at[2] = 0x80;
    at[3] = static_cast<uint8_t>(cause | 0x80);
}

/* The cause element as a request's only element (from data byte 5; len 9). */
inline void put_cause(COM_MAILBOX *m, uint8_t cause) {
    put_cause_element(m->data + 5, cause);
    m->len = 9;
}

}  // namespace callctl

#endif
