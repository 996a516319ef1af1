// The builders' common steps: the lone send, the append to a multi-command
// message, the boot form and the assertion of a broken precondition.
#include <stdio.h>
#include <stdlib.h>

#include "VAPI/common/vapi/dspcmds/dspcmds_local.h"
#include "VAPI/common/vapi/vapi_error.h"

namespace dspcmds {

void assert_failed(const char *what, const char *file, int line) {
    fprintf(stderr, "dspcmds: %s:%d: assertion '%s' failed\n", file, line, what);
    fflush(stderr);
    abort();
}

int send(SVapiChnl *chnl, Cmd &c, const Dest &d) {
    SGtlMsg m{};
    m.fifo = c.b;
    VCORE_SetupCmdMsg(&m, d.chnl, d.cls, d.type, d.fcode, d.length);
    return VCORE_SendDSPReq(chnl, &m, sizeof c.b);
}

int emit(SVapiChnl *chnl, SGtlMsg *msg, const Cmd &c, const Dest &d) {
    const uint32_t slot = VCORE_FifoSlot(d.length);
    if (msg) {
        const uint32_t at = msg->param1;
        const int rc = VCORE_AppendCmd(msg, VCORE_MULTI_FIFO, d.chnl, d.cls, d.type, d.fcode, d.length, c.b + kHdr);
        if (rc != SUCCESS) return rc;
        // what a command carries in its fill (VCEOPT's fourth word)
        memcpy(static_cast<uint8_t *>(msg->fifo) + at + d.length, c.b + d.length, slot - d.length);
        UT_SemWait(chnl->pstSemSeqIndex, UT_WAIT_FOREVER);
        VCORE_StampIndex(msg, chnl->ucSeqIndex);
        UT_SemPost(chnl->pstSemSeqIndex);
        return SUCCESS;
    }
    const uint32_t capacity = slot + kClose;
    uint8_t *f = static_cast<uint8_t *>(UT_calloc(1, capacity));
    if (!f) {
        UT_ErrorLog(UT_MOD_VCORE, "dspcmds: no memory for function 0x%04x\n", d.fcode);
        return VAPI_ERR_NOMEM;
    }
    memcpy(f, c.b, slot);
    SGtlMsg m{};
    m.fifo = f;
    VCORE_SetupCmdMsg(&m, d.chnl, d.cls, d.type, d.fcode, d.length);
    const int rc = VCORE_SendDSPReq(chnl, &m, capacity);
    free(f);
    return rc;
}

int send_boot(SVapiChnl *chnl, uint8_t *fifo, uint32_t size, uint8_t fn, uint32_t swapped) {
    const uint16_t header[3] = {0, static_cast<uint16_t>(0x0400 + fn), 0};
    memcpy(fifo, header, sizeof header);
    for (uint32_t w = 0; w < swapped && 2 * w + 1 < size; ++w) {
        uint16_t v;
        memcpy(&v, fifo + 2 * w, 2);
        v = __builtin_bswap16(v);
        memcpy(fifo + 2 * w, &v, 2);
    }
    SGtlMsg m{};
    m.msg_id = GTL_MSG_BOOT;
    m.param1 = static_cast<uint16_t>(size);
    m.param2 = chnl->usDSPChannelId;
    m.fifo_size = size;
    m.fifo = fifo;
    return VCORE_SendDSPReq(chnl, &m, size);
}

}  // namespace dspcmds
