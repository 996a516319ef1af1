#ifndef VAPI_VCORE_LOCAL_H
#define VAPI_VCORE_LOCAL_H
/* What the request engine and the receive side share inside the library. */
#include <stdint.h>

#include "VAPI/common/vapi/vcore.h"

namespace vcore_local {

/* Changes one of vapi_stat's counters under its semaphore. */
void count(uint32_t SVapiStat::*counter, int delta);

/* A receive-side call inside a channel holds it: a close meanwhile (the
 * request it ended woke a caller who closes the channel) frees the record
 * only after the call let go. */
void hold(SVapiChnl *chnl);
void let_go(SVapiChnl *chnl);

/* A pointer in a trace, as the board (32 bits) prints it. */
inline unsigned ptr32(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace vcore_local

#endif
