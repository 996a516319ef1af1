#ifndef VAPI_VAPI_GW_H
#define VAPI_VAPI_GW_H
/* What the library calls of the gateway core, which defines these. */
#include <stdint.h>

#include "VAPI/common/vapi/vcore_msg.h"

extern "C" {

/* The response hook: called in the receive thread once for every message
 * the library accepts from the DSP, before the library's own processing,
 * and for the library's synthetic messages (time-out 0xFFFF, record/play
 * end 0xFFEE, no fifo) in the thread that makes them.  It neither changes,
 * keeps nor releases the message.  Non-zero when it gave the message's
 * only command to a caller waiting for it (function code, Index and class
 * matched): the library then drops the message, so an answer to the
 * gateway core's own GTL_Write never ends a library request that waits on
 * the same channel.  The two sides must not wait for one function code and
 * class with one Index at once. */
int vp_gtlReadCB(uint32_t device, SGtlMsg *msg);

/* The link-event hook: the DSP's report of its Ethernet link (1 up, 0
 * down), called in the receive thread; no result. */
void Check_Link_Staus(uint8_t state);

}  // extern "C"

#endif
