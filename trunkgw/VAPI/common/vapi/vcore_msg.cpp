// The DSP message format: building, stamping and walking fifo messages,
// the conversions between the host form and the socket form, the dumps
// and the library's synthetic messages.
//
// One rounding everywhere: a command occupies its Length rounded up to 4
// in the fifo (odd Lengths are real: caller-ID and SYNCEOF carry bytes).
// Received frames come from outside the library: every count and Length is
// checked against the buffer before a byte is copied.
#include <string.h>

#include "VAPI/common/vapi/ut.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_msg.h"

namespace {

// Fifo parameters start at this offset in both message forms, so a command shorter than this has
// no complete header and is refused or ends a walk.
constexpr uint32_t kHdr = 6;        // fifo command header
constexpr uint32_t kTrailer = 4;    // zero bytes closing a multi-command fifo

// Assembles the word from single bytes, low byte first, so the pointer needs no alignment.
uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool fifo_form(uint16_t msg_id) { return (msg_id & GTL_MSG_FIFO_FORM) != 0; }

bool key_carrying(uint16_t fcode) {
    return fcode == FC_SRTP_PARAMS || fcode == FC_SRTP_KEY || fcode == FC_KEY_PATTERN;
}

// Marks the parameter bytes of every key-carrying command among the first
// `limit` bytes of a fifo-form message; mask[i] != 0 hides byte i.
void key_mask(const SGtlMsg *msg, uint8_t *mask, uint32_t limit) {
    memset(mask, 0, limit);
    if (!msg->fifo || !fifo_form(msg->msg_id)) return;
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    uint32_t off = 0;
    while (off + kHdr <= msg->fifo_size && off < limit) {
        const uint32_t len = f[off];
        // The zero bytes that close a message read as Length 0 and end the walk here; without this
        // test a zero Length would never advance off.
        if (len < kHdr) break;
        const uint32_t end = off + VCORE_FifoSlot(len);
        if (key_carrying(rd16(f + off + 4)))
            for (uint32_t i = off + kHdr; i < end && i < limit; ++i) mask[i] = 1;
        off = end;
    }
}

void drop(const char *why) {
    if (UT_LogOn(UT_MOD_GTL, UT_SEV_WARNING)) UT_VxLog(UT_MOD_GTL, UT_SEV_WARNING, "TETH_RcvHandler : %s\n", why);
}

}  // namespace

// ---- building ----

extern "C" void VCORE_SetupCmdMsg(SGtlMsg *msg, uint16_t chnl, uint8_t cmdclass, uint8_t cmdtype, uint16_t fcode,
                                  uint8_t length) {
    // Writes the six header bytes and leaves the parameters alone, so they may be filled in before
    // or after. It also resets param1 to a single slot (Length 9 gives 12), discarding any earlier
    // count.
    msg->msg_id = GTL_MSG_FIFO;
    msg->param1 = static_cast<uint16_t>(VCORE_FifoSlot(length));
    msg->param2 = chnl;
    msg->param3 = 0;
    msg->fifo_size = msg->param1;
    uint8_t *f = static_cast<uint8_t *>(msg->fifo);
    f[0] = length;
    // The sequence Index stays zero until VCORE_StampIndex writes it just before sending.
    f[1] = 0;
    f[2] = cmdtype;
    f[3] = cmdclass;
    memcpy(f + 4, &fcode, 2);
}

extern "C" int VCORE_AppendCmd(SGtlMsg *target, uint32_t capacity, uint16_t chnl, uint8_t cmdclass, uint8_t cmdtype,
                               uint16_t fcode, uint8_t length, const void *params) {
    if (!target || !target->fifo || (length > kHdr && !params)) return VAPI_ERR_NULL_POINTER_PASSED;
    // param1 is the append position and must be 0 for the first command. Appending has to finish
    // before VCORE_StampForSend, whose closing zeros would otherwise sit between two commands and
    // stop a walk there.
    const uint32_t at = target->param1;
    const uint32_t slot = VCORE_FifoSlot(length);
    // Both checks come before the first write, so a refused command leaves target as it was. The
    // whole slot has to fit: Length 9 at offset 12 needs a capacity of 24.
    if (length < kHdr || at + slot > capacity) return VAPI_ERR_INVALID_PARAM;
    uint8_t *cmd = static_cast<uint8_t *>(target->fifo) + at;
    memset(cmd, 0, slot);
    if (length > kHdr) memcpy(cmd + kHdr, params, length - kHdr);
    // VCORE_SetupCmdMsg writes at the start of a fifo and overwrites param1, so it runs on a
    // scratch message that points at the new slot; the running total is then put together below.
    SGtlMsg scratch{};
    scratch.fifo = cmd;
    VCORE_SetupCmdMsg(&scratch, chnl, cmdclass, cmdtype, fcode, length);
    target->msg_id = scratch.msg_id;
    target->param1 = static_cast<uint16_t>(at + scratch.param1);
    target->param2 = scratch.param2;
    target->param3 = scratch.param3;
    target->fifo_size = target->param1;
    return SUCCESS;
}

extern "C" void VCORE_StampIndex(SGtlMsg *msg, uint8_t index) {
    if (!msg || !msg->fifo) return;
    // The Index sits in byte 1 of the fifo form and byte 0 of the boot form. Writing the wrong one
    // in the fifo form would overwrite the Length.
    static_cast<uint8_t *>(msg->fifo)[fifo_form(msg->msg_id) ? 1 : 0] = index;
}

// Each call on a fifo-form message lengthens it by another 4 bytes, so a built message should pass
// through here once. A later change of Index alone can use VCORE_StampIndex.
extern "C" int VCORE_StampForSend(SGtlMsg *msg, uint8_t index, uint32_t capacity) {
    if (!msg || !msg->fifo) return VAPI_ERR_NULL_POINTER_PASSED;
    if (fifo_form(msg->msg_id)) {
        // The second test keeps the sum within param1, which is 16 bits wide. On failure neither
        // the zeros nor the Index are written.
        if (msg->param1 + kTrailer > capacity || msg->param1 + kTrailer > 0xFFFFu) return VAPI_ERR_INVALID_PARAM;
        memset(static_cast<uint8_t *>(msg->fifo) + msg->param1, 0, kTrailer);
        msg->param1 = static_cast<uint16_t>(msg->param1 + kTrailer);
        msg->fifo_size = msg->param1;
    }
    VCORE_StampIndex(msg, index);
    return SUCCESS;
}

// Walks in place: it moves msg->fifo and shrinks fifo_size, so whoever frees the fifo must keep
// its start address. With Lengths 10 and 8 plus the trailer, fifo_size is 24; the first call moves
// 12 bytes on and leaves 12, the second leaves 4 and returns null.
extern "C" SGtlMsg *VCORE_GetNextMsg(SGtlMsg *msg) {
    if (!msg || !msg->fifo) return nullptr;
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    const uint32_t len = f[0];
    if (len < kHdr) return nullptr;  // a broken command would never advance
    const uint32_t step = VCORE_FifoSlot(len);
    const uint32_t left = msg->fifo_size;
    if (step >= left) {
        msg->fifo_size = 0;
        return nullptr;
    }
    msg->fifo_size = left - step;
    // A remainder of up to 4 bytes is the closing zeros, not a command. param1 keeps the full size
    // during the walk, so a remainder that is not below it means the two sizes disagree, and the
    // walk stops.
    if (msg->fifo_size <= kTrailer || msg->fifo_size >= msg->param1) return nullptr;
    // the next command's header must lie inside what is left
    if (msg->fifo_size < kHdr) return nullptr;
    msg->fifo = static_cast<uint8_t *>(msg->fifo) + step;
    return msg;
}

extern "C" int VCORE_ReadCmdHead(const SGtlMsg *msg, SCmdHead *head) {
    // fifo_size is the count of bytes left, so during a walk this tests the current command and
    // not the whole message.
    if (!msg || !msg->fifo || !head || msg->fifo_size < kHdr) return 0;
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    const bool ff = fifo_form(msg->msg_id);
    head->Index = ff ? f[1] : f[0];
    head->cmdclass = ff ? f[3] : f[2];
    head->cmdtype = ff ? f[2] : f[3];
    head->fcode = rd16(f + 4);
    return 1;
}

// ---- synthetic messages ----

extern "C" void VCORE_SetupTimeoutMsg(SGtlMsg *msg, uint16_t chnl) {
    // The id has the from-DSP bit set and there is no fifo, so VCORE_MsgRoute sends this message
    // down the response path, where a waiting request can recognise it.
    msg->msg_id = GTL_MSG_TIMEOUT;
    msg->param1 = 0xFFFF;
    msg->param2 = chnl;
    msg->param3 = 0xFFFF;
    msg->fifo_size = 0;
    msg->fifo = nullptr;
}

extern "C" void VCORE_SetupRecPlayEndMsg(SGtlMsg *msg, uint16_t chnl) {
    msg->msg_id = GTL_MSG_RECPLAY_END;
    msg->param1 = 0xFFFF;
    msg->param2 = chnl;
    // param3 repeats the id because VCORE_IsRecPlayTerminatorMsg compares the two; changing one
    // without the other makes the message unrecognisable.
    msg->param3 = GTL_MSG_RECPLAY_END;
    msg->fifo_size = 0;
    msg->fifo = nullptr;
}

extern "C" int VCORE_IsTimeoutMessage(const SGtlMsg *msg) {
    return msg && msg->msg_id == GTL_MSG_TIMEOUT && !msg->fifo;
}

extern "C" int VCORE_IsRecPlayTerminatorMsg(const SGtlMsg *msg) {
    return msg && msg->msg_id == GTL_MSG_RECPLAY_END && !msg->fifo && msg->param3 == msg->msg_id;
}

extern "C" int VCORE_MsgRoute(const SGtlMsg *msg) {
    // Ids 0 and 1, given to frames of socket kinds 3 and 2, have the from-DSP bit clear and are
    // turned away here.
    if (!msg || !(msg->msg_id & GTL_MSG_FROM_DSP)) return VCORE_ROUTE_REJECT;
    // Four bytes reach as far as the class and type in either form. Messages without a fifo, such
    // as the timeout and the record/play end, also leave here as responses.
    if (!msg->fifo || msg->fifo_size < 4) return VCORE_ROUTE_RESPONSE;
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    const bool ff = fifo_form(msg->msg_id);
    const uint8_t cls = ff ? f[3] : f[2];
    const uint8_t type = ff ? f[2] : f[3];
    // Tested before the type, because these classes go to the response side even when their type
    // byte equals an indication's value.
    if (cls == DSP_CLASS_BOOT || cls == DSP_CLASS_SUPVSR_READY) return VCORE_ROUTE_RESPONSE;
    if (type == DSP_TYPE_IND || type == DSP_TYPE_ALERT_IND) return VCORE_ROUTE_EVENT;
    return VCORE_ROUTE_RESPONSE;
}

// ---- socket form ----

extern "C" int TETH_GtlToDspe(const SGtlMsg *msg, SDspeCmd *cmds, uint32_t *ncmds, int *broadcast) {
    if (!msg || !msg->fifo || !cmds || !ncmds || !broadcast) return TETH_ERR_NULL_POINTER;
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    const uint32_t size = msg->fifo_size;
    *ncmds = 0;
    *broadcast = 0;
    if (!fifo_form(msg->msg_id)) {
        // The upper limit is 750 parameter words, a fifo of 1506 bytes; a larger boot message
        // would overrun the params array of its single buffer.
        if (size < kHdr || (size - kHdr) / 2 > DSPE_MAX_PARAMS) return VAPI_ERR_INVALID_PARAM;
        SDspeCmd *c = &cmds[0];
        c->Index = f[0];
        c->Length = 0;
        c->cmdclass = f[2];
        c->cmdtype = f[3];
        memcpy(&c->fcode, f + 4, 2);
        c->NumParams = static_cast<uint16_t>((size - kHdr) / 2);
        // Boot parameters are byte-swapped on the way to the socket buffer, while fifo-form
        // parameters further down are copied unchanged.
        for (uint32_t i = 0; i < c->NumParams; ++i) c->params[i] = __builtin_bswap16(rd16(f + kHdr + 2 * i));
        if (c->cmdtype == DSP_BOOT_FN_MASS_ASSIGN) {
            if (UT_LogOn(UT_MOD_GTL, UT_SEV_INFO)) UT_VxLog(UT_MOD_GTL, UT_SEV_INFO, "Mass Assign Command \n");
            *broadcast = 1;
        }
        *ncmds = 1;
        return SUCCESS;
    }
    if (size == 0 || f[0] == 0) return VAPI_ERR_INVALID_PARAM;
    uint32_t off = 0, n = 0;
    while (off < size) {
        const uint32_t len = f[off];
        // Length 0 is the closing zeros and ends the loop normally, so a stamped message yields no
        // extra command for its trailer.
        if (len == 0 || off + len > size) break;
        // The count is tested before cmds[n++] is touched, so a twelfth command is refused and not
        // written past the array.
        if (len < kHdr || n == DSPE_MAX_CMDS) return VAPI_ERR_INVALID_PARAM;
        const uint32_t slot = VCORE_FifoSlot(len);
        SDspeCmd *c = &cmds[n++];
        c->Index = f[off + 1];
        c->Length = static_cast<uint8_t>(len);
        c->cmdclass = f[off + 3];
        c->cmdtype = f[off + 2];
        memcpy(&c->fcode, f + off + 4, 2);
        c->NumParams = static_cast<uint16_t>((slot - kHdr) / 2);
        // A pass-through fifo may end without the fill of its last command.
        const uint32_t avail = (size - off < slot ? size - off : slot) - kHdr;
        // NumParams covers the whole slot, so fill that the fifo lacks must read as zero. With
        // Length 9 and 9 bytes left, the slot is 12: NumParams is 3, six bytes are cleared and
        // three copied.
        memset(c->params, 0, slot - kHdr);
        memcpy(c->params, f + off + kHdr, avail);
        off += slot;
    }
    if (n == 0) return VAPI_ERR_INVALID_PARAM;
    *ncmds = n;
    return SUCCESS;
}

extern "C" int TETH_DspeToGtl(const SDspeCmd *cmds, uint32_t ncmds, uint16_t kind, uint16_t chnl, SGtlMsg *msg) {
    if (!cmds || !msg) return TETH_ERR_NULL_POINTER;
    // Cleared first, so each failure below leaves msg with a null fifo and nothing to free.
    memset(msg, 0, sizeof *msg);
    if (ncmds < 1 || ncmds > DSPE_MAX_CMDS) {
        drop("Invalid command count, frame dropped");
        return VAPI_ERR_INVALID_PARAM;
    }
    // The first command's class picks the size rule. A boot command has Length 0, so its size
    // comes from NumParams and is not rounded to 4; other commands are sized by Length.
    const bool boot = cmds[0].cmdclass == DSP_CLASS_BOOT;
    uint32_t total = 0;
    if (boot) {
        if (ncmds != 1 || cmds[0].NumParams > DSPE_MAX_PARAMS) {
            drop("Invalid boot frame, dropped");
            return VAPI_ERR_INVALID_PARAM;
        }
        total = kHdr + 2u * cmds[0].NumParams;
    } else {
        for (uint32_t i = 0; i < ncmds; ++i) {
            const uint32_t len = cmds[i].Length;
            // Parameters may use the fill of the slot but not go beyond it: Length 9 has a slot of
            // 12 and allows 3 words. As Length is at most 255, this also keeps NumParams at 125 or
            // less, well inside the params array.
            if (len < kHdr || kHdr + 2u * cmds[i].NumParams > VCORE_FifoSlot(len)) {
                drop("Invalid command length, frame dropped");
                return VAPI_ERR_INVALID_PARAM;
            }
            total += VCORE_FifoSlot(len);
        }
        // A single command needs no trailer, since VCORE_GetNextMsg stops when one slot uses up
        // the size. The largest total, 11 slots of 256 plus 4, is 2820 and fits the 16-bit param1.
        if (ncmds > 1) total += kTrailer;
    }
    uint16_t msg_id;
    switch (kind) {
    case DSPE_KIND_CMD: msg_id = boot ? GTL_MSG_BOOT : GTL_MSG_FIFO; break;
    case DSPE_KIND_2: msg_id = GTL_MSG_RX_KIND2; break;
    case DSPE_KIND_3: msg_id = GTL_MSG_RX_KIND3; break;
    default:
        UT_ErrorLog(UT_MOD_GTL, "Invalid Message from DSP\n");
        return VAPI_ERR_INVALID_PARAM;
    }
    // Allocated after the checks on count, length and kind, so those paths have nothing to
    // release. The zeroed block also supplies the fill bytes and the trailer, which the loop below
    // does not write.
    uint8_t *f = static_cast<uint8_t *>(UT_calloc(1, total));
    if (!f) return TETH_ERR_NOMEM;
    msg->msg_id = msg_id;
    msg->param1 = static_cast<uint16_t>(total);
    msg->param2 = chnl;
    msg->param3 = 0;
    msg->fifo_size = total;
    msg->fifo = f;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < ncmds; ++i) {
        const SDspeCmd &c = cmds[i];
        if (fifo_form(msg_id)) {
            f[pos] = c.Length;
            f[pos + 1] = c.Index;
            f[pos + 2] = c.cmdtype;
            f[pos + 3] = c.cmdclass;
        } else {
            // The first four bytes of SDspeCmd (Index, Length, class, type) already lie in
            // boot-form order, so they are copied as they stand; the fifo form orders them
            // differently.
            memcpy(f + pos, &c, 4);
        }
        memcpy(f + pos + 4, &c.fcode, 2);
        memcpy(f + pos + kHdr, c.params, 2u * c.NumParams);
        pos += boot ? total : VCORE_FifoSlot(c.Length);
    }
    return SUCCESS;
}

// ---- dumps ----

extern "C" void VCORE_DumpGTLMsg(const SGtlMsg *msg, int dir) {
    if (!msg) return;
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    // The function code is at byte 4 in both forms, so this test needs no look at msg_id. It skips
    // the message entirely, header line included.
    if (f && msg->fifo_size >= kHdr && rd16(f + 4) == FC_NO_DUMP) return;
    if (!UT_LogOn(UT_MOD_VCORE, UT_SEV_DUMP)) return;
    UT_VxLog(UT_MOD_VCORE, UT_SEV_DUMP, "%s", dir == 1 ? "TX :" : "RX :");
    UT_VxLog(UT_MOD_VCORE, UT_SEV_DUMP, "0x%04x,0x%04x,0x%04x\n", msg->msg_id, msg->param1, msg->param2);
    UT_VxLog(UT_MOD_VCORE, UT_SEV_DUMP, "Fifo(%d) ", static_cast<int>(msg->fifo_size));
    if (f) {
        uint32_t words = msg->fifo_size / 2;
        if (words > 100) words = 100;
        uint8_t mask[200];
        key_mask(msg, mask, 2 * words);
        char line[UT_LOG_LINE_MAX + 1];
        size_t used = 0;
        for (uint32_t w = 0; w < words; ++w) {
            // A word is hidden if either of its bytes is marked. Both branches write seven
            // characters and a terminating zero, which the next word overwrites.
            if (mask[2 * w] || mask[2 * w + 1])
                memcpy(line + used, "0x**** ", 8);
            else
                snprintf(line + used, sizeof line - used, "0x%04x ", rd16(f + 2 * w));
            used += 7;
            // Flushes after 16 words, when used reaches 112, or after the last word, so a partly
            // filled line is printed too.
            if (used + 7 > 16 * 7 || w + 1 == words) {
                UT_VxLog(UT_MOD_VCORE, UT_SEV_DUMP, "%s", line);
                used = 0;
            }
        }
    }
    UT_VxLog(UT_MOD_VCORE, UT_SEV_DUMP, "\n");
}

extern "C" void printMessage(const SGtlMsg *msg) {
    if (!msg || !fifo_form(msg->msg_id) || !UT_LogOn(UT_MOD_GTL, UT_SEV_DEBUG)) return;
    UT_VxLog(UT_MOD_GTL, UT_SEV_DEBUG, "msg_id:%04x, param1:%04x, param2:%04x, param3:%04x\n", msg->msg_id,
             msg->param1, msg->param2, msg->param3);
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    uint32_t n = f ? msg->fifo_size : 0;
    if (n > 30) n = 30;
    uint8_t mask[30];
    key_mask(msg, mask, n);
    // Three characters per byte plus the terminating zero; the 30th entry starts at 87 and its
    // four bytes end exactly at the end of the array.
    char line[3 * 30 + 1];
    for (uint32_t i = 0; i < n; ++i) {
        if (mask[i])
            memcpy(line + 3 * i, "** ", 4);
        else
            snprintf(line + 3 * i, sizeof line - 3 * i, "%02x ", f[i]);
    }
    // Needed when n is 0, as the loop has then written nothing and line would be printed
    // uninitialised.
    line[3 * n] = 0;
    UT_VxLog(UT_MOD_GTL, UT_SEV_DEBUG, "%s\n\n", line);
}

extern "C" void TETH_PrintDspeMsg(const SDspeCmd *cmd) {
    // Prints the header fields and no parameter words, so it needs no key mask.
    if (!cmd || !UT_LogOn(UT_MOD_GTL, UT_SEV_DEBUG)) return;
    UT_VxLog(UT_MOD_GTL, UT_SEV_DEBUG, "Index:%02x Length:%02x\n", cmd->Index, cmd->Length);
    UT_VxLog(UT_MOD_GTL, UT_SEV_DEBUG, "cmdclass:%02x cmdtype:%02x\n", cmd->cmdclass, cmd->cmdtype);
    UT_VxLog(UT_MOD_GTL, UT_SEV_DEBUG, "fcode:%04x\n", cmd->fcode);
}
