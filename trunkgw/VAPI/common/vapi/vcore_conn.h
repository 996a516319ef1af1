#ifndef VAPI_VCORE_CONN_H
#define VAPI_VCORE_CONN_H
/* The connection machines: creation and destruction of a connection, the
 * start and end of its packet stream, the pass-through of caller-built
 * DSP messages and the loopback of two connections.  Handlers to the
 * engine's convention (vcore.h); the commands come from the builders
 * (dspcmds/dspcmds.h).
 *
 * Input blocks, built by the public functions (or by tests through the
 * calling pattern, vapi_call.h):
 *   create       a channel template (SVapiChnl: connection id, device,
 *                event callback, type, timeslot, parameter block); its
 *                release is VCORE_ReleaseConnTemplate.  The parameter block
 *                is the request's until VCORE_InitChannel built the new
 *                channel from it, then the channel's.
 *   destroy      the connection's state before the destroy, as a value in
 *                the input field (release VCORE_KeepInput); restored when
 *                the destroy fails.
 *   state        SConnStateInput.
 *   pass-through VCORE_NewPassThruInput's copy (release
 *                VCORE_ReleasePassThruInput): the fifo has 4 spare bytes
 *                for the closing bytes, so the caller's bytes go out whole.
 *   loopback     SLoopbackInput.
 *
 * Hand-over (destroy to the supervisor channel, loopback to the second
 * connection): vcore_local.h.  A blocking destroy's caller keeps its own
 * record; the copy writes the final status into it before waking it. */
#include <stdint.h>

#include "VAPI/common/vapi/vcore.h"

/* stream commands of VCORE_ChngConnState */
enum { eCONN_DISABLE = 1, eCONN_ENABLE = 2 };

struct SConnStateInput {
    uint32_t uiState;                 /* eCONN_ENABLE, eCONN_DISABLE */
};

/* loopback types the machine tells apart */
enum {
    eLOOP_VOIP_PAIR = 5,              /* 5 and 6: VoIP loopback on both */
    eLOOP_VOIP_PAIR2 = 6,
    eLOOP_THC = 7,                    /* THC redirect between the two */
    eLOOP_SECOND_STEP = 9,            /* 9 and 10: a second step on the second connection */
    eLOOP_SECOND_STEP2 = 10,
    eLOOP_VOPENA_OFF = 11             /* voice operation off on both */
};

struct SLoopbackInput {
    SVapiChnl *pstChnl2;              /* null for a one-connection loopback */
    uint32_t uiType;
};

extern "C" {

int32_t VCORE_CreateConnection(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_ChngConnState(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_PassThru(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_Loopback(SVapiChnl *chnl, SGtlMsg *msg);
/* VCORE_DestroyConnection: vcore.h */

void VCORE_ReleaseConnTemplate(void *input);
/* A copy of msg and of its fifo_size fifo bytes (plus 4 spare); null when
 * msg has no fifo or memory is short. */
SGtlMsg *VCORE_NewPassThruInput(const SGtlMsg *msg);
void VCORE_ReleasePassThruInput(void *input);

}  // extern "C"

#endif
