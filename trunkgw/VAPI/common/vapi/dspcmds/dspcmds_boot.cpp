// The boot loader's commands: MAC assignment, clock, chip-select and SDRAM
// set-up, download, fills, reads and word writes, checksum and program
// start, and the POS loader's forms of them.
//
// Words are built in host order; on the Ethernet encapsulation the header
// and parameter words are byte-swapped here (the download data not), and
// the adapter swaps them again into its socket form.  The MAC assignment
// swaps all its words on every interface.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "VAPI/common/vapi/dspcmds/dspcmds_local.h"
#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/vapi_error.h"

using dspcmds::hi16;
using dspcmds::kHdr;
using dspcmds::lo16;

namespace {

constexpr uint32_t kHeaderWords = 3;
constexpr uint16_t kEtherTypeDspe = 0x889B;
constexpr uint32_t kMaxPosPhyId = 30;

bool on_dspe(const SVapiChnl *c) { return dspcmds::itf_type(c) == VCORE_ITF_DSPE; }

// A boot command of parameter words, on the stack; swapped as the
// interface wants (or always).
int boot_words(SVapiChnl *chnl, uint8_t fn, std::initializer_list<uint16_t> params, bool always_swap = false) {
    uint8_t f[kHdr + 2 * 8] = {};
    uint32_t n = 0;
    for (uint16_t w : params) {
        memcpy(f + kHdr + 2 * n, &w, 2);
        ++n;
    }
    const bool swap = always_swap || on_dspe(chnl);
    return dspcmds::send_boot(chnl, f, kHdr + 2 * n, fn, swap ? kHeaderWords + n : 0);
}

// The loader of the device's interface type serves this step (types 0 and 1).
bool served(const SVapiChnl *chnl, const char *name) {
    if (dspcmds::itf_type(chnl) <= VCORE_ITF_PCI) return true;
    UT_ErrorLog(UT_MOD_VCORE, "%s: Invalid Interface type\n", name);
    return false;
}

// ---- POS: u32 values from byte 8, never swapped ----

bool pos_device(const SVapiChnl *chnl, const char *name) {
    if (dspcmds::itf_type(chnl) == VCORE_ITF_POS) return true;
    UT_ErrorLog(UT_MOD_VCORE, "%s: Invalid Interface type\n", name);
    return false;
}

int pos_values(SVapiChnl *chnl, std::initializer_list<uint32_t> values) {
    uint8_t f[8 + 4 * 8] = {};
    uint32_t n = 0;
    for (uint32_t v : values) memcpy(f + 8 + 4 * n++, &v, 4);
    return dspcmds::send_boot(chnl, f, 8 + 4 * n, BOOT_FN_POS, 0);
}

// A boot command with data after its words, in a heap buffer.
int boot_data(SVapiChnl *chnl, uint8_t fn, const uint8_t *head, uint32_t head_len, const uint8_t *data,
              uint32_t count, uint32_t swapped, const char *name) {
    // an odd last byte gets a zero partner: the socket form carries words
    const uint32_t size = head_len + count + (count & 1);
    uint8_t *f = static_cast<uint8_t *>(UT_calloc(1, size));
    if (!f) {
        UT_ErrorLog(UT_MOD_VCORE, "%s: No memory avilable\n", name);
        return VAPI_ERR_NOMEM;
    }
    memcpy(f, head, head_len);
    if (count) memcpy(f + head_len, data, count);
    const int rc = dspcmds::send_boot(chnl, f, size, fn, swapped);
    free(f);
    return rc;
}

uint32_t program_start(const SBootRecord &r) { return r.uiCodeLoadAddr + r.uiEntryOffset; }

}  // namespace

extern "C" int VCORE_MassAssign(SVapiChnl *chnl) {
    if (!chnl || !chnl->pstDev || !chnl->pstDev->pvItfParams) return VAPI_ERR_INVALID_PARAM;
    const SGtlDspeItf *itf = static_cast<const SGtlDspeItf *>(chnl->pstDev->pvItfParams);
    auto pair = [](const uint8_t *m, int i) { return static_cast<uint16_t>(m[2 * i] << 8 | m[2 * i + 1]); };
    const uint8_t *d = itf->aucDevMac, *h = itf->aucHostMac;
    return boot_words(chnl, BOOT_FN_MASS_ASSIGN,
                      {pair(d, 0), pair(d, 1), pair(d, 2), pair(h, 0), pair(h, 1), pair(h, 2), kEtherTypeDspe}, true);
}

extern "C" int VCORE_BRMSetClock(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_BRMSetClock")) return VAPI_ERR_UNDEFINED;
    return boot_words(chnl, BOOT_FN_SET_CLOCK, {static_cast<uint16_t>(on_dspe(chnl) ? 0x1400 : 20)});
}

extern "C" int VCORE_BRMArmSetClkMode(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_BRMArmSetClkMode")) return VAPI_ERR_UNDEFINED;
    return boot_words(chnl, BOOT_FN_CLK_MODE, {3});
}

extern "C" int VCORE_BRMSetCSParam(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_BRMSetCSParam")) return VAPI_ERR_UNDEFINED;
    return boot_words(chnl, BOOT_FN_CS_PARAM, {0, 0, 12});
}

extern "C" int VCORE_BRMSetSdramParam(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_BRMSetSdramParam")) return VAPI_ERR_UNDEFINED;
    if (on_dspe(chnl)) return boot_words(chnl, BOOT_FN_SDRAM, {0xD2DB, 0x00EA, 0x079E, 10, 0});
    return boot_words(chnl, BOOT_FN_SDRAM, {0xD2DB, 0x00EA, 0x079E});
}

extern "C" int VCORE_BRMSetSdramParam2(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (dspcmds::itf_type(chnl) != VCORE_ITF_PCI) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_BRMSetSdramParam2: Invalid Interface type\n");
        return VAPI_ERR_UNDEFINED;
    }
    return boot_words(chnl, BOOT_FN_SDRAM2, {10, 0, 0});
}

extern "C" int VCORE_CsmDownload(SVapiChnl *chnl, const uint8_t *data, uint16_t count, uint32_t address) {
    if (!chnl || (count && !data)) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_CsmDownload")) return VAPI_ERR_UNDEFINED;
    uint8_t head[kHdr + 6] = {};
    const uint16_t w[3] = {hi16(address), lo16(address), count};
    memcpy(head + kHdr, w, sizeof w);
    return boot_data(chnl, BOOT_FN_DOWNLOAD, head, sizeof head, data, count, on_dspe(chnl) ? kHeaderWords + 3 : 0,
                     "VCORE_CsmDownload");
}

extern "C" int VCORE_SendBRMZeroFill(SVapiChnl *chnl, uint16_t words, uint32_t address) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    return boot_words(chnl, BOOT_FN_ZERO_FILL, {lo16(address), hi16(address), words});
}

extern "C" int VCORE_BRMFifoRead(SVapiChnl *chnl, uint32_t address, uint16_t count) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_BRMFifoRead")) return VAPI_ERR_UNDEFINED;
    return boot_words(chnl, BOOT_FN_FIFO_READ, {hi16(address), lo16(address), count});
}

extern "C" int VCORE_DwordWrite(SVapiChnl *chnl, uint32_t address, uint32_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    return boot_words(chnl, BOOT_FN_DWORD_WRITE, {hi16(address), lo16(address), hi16(value), lo16(value), 0});
}

extern "C" int VCORE_BRMDwordWriteAddr(SVapiChnl *chnl, uint32_t address) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    return boot_words(chnl, BOOT_FN_DWORD_WRITE, {hi16(address), lo16(address), 0});
}

extern "C" int VCORE_BRMDwordWriteData(SVapiChnl *chnl, uint32_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    return boot_words(chnl, BOOT_FN_DWORD_DATA, {hi16(value), lo16(value), 0});
}

extern "C" int VCORE_RunDsp(SVapiChnl *chnl, const SBootRecord *rec) {
    if (!chnl || !rec) return VAPI_ERR_INVALID_PARAM;
    if (!served(chnl, "VCORE_RunDsp")) return VAPI_ERR_UNDEFINED;
    const uint32_t start = program_start(*rec);
    return boot_words(chnl, BOOT_FN_RUN, {hi16(start), lo16(start)});
}

extern "C" int VCORE_RunCheckSum(SVapiChnl *chnl, uint32_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    uint8_t head[kHdr + 4] = {};
    const uint16_t w[2] = {hi16(value), lo16(value)};
    memcpy(head + kHdr, w, sizeof w);
    return boot_data(chnl, BOOT_FN_CHECKSUM, head, sizeof head, nullptr, 0, on_dspe(chnl) ? kHeaderWords + 2 : 0,
                     "VCORE_RunCheckSum");
}

extern "C" int VCORE_WordWrite(SVapiChnl *chnl, uint32_t address, uint16_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    return boot_words(chnl, BOOT_FN_WORD_WRITE, {hi16(address), lo16(address), value});
}

extern "C" int VCORE_WordRead(SVapiChnl *chnl, uint32_t address) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    return boot_words(chnl, BOOT_FN_WORD_READ, {hi16(address), lo16(address), 0});
}

// ---- POS ----

extern "C" int VCORE_POSPhyIdAssign(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSPhyIdAssign")) return VAPI_ERR_UNDEFINED;
    const void *itf = chnl->pstDev ? chnl->pstDev->pvItfParams : nullptr;
    const unsigned long phy = itf ? *static_cast<const uint8_t *>(itf) : 0;
    if (phy > kMaxPosPhyId) {
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_POSPhyIdAssign: Invalid Phy Id(%lu). Valid range is 0 to 30\n", phy);
        return VAPI_ERR_UNDEFINED;
    }
    return pos_values(chnl, {1, static_cast<uint32_t>(phy)});
}

extern "C" int VCORE_POSSetPLL(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSSetPLL")) return VAPI_ERR_UNDEFINED;
    return pos_values(chnl, {2, 25});
}

extern "C" int VCORE_POSSetSDRAM(SVapiChnl *chnl) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSSetSDRAM")) return VAPI_ERR_UNDEFINED;
    return pos_values(chnl, {3, 0xD2DB, 42, 1950, 0, 0, 12});
}

extern "C" int VCORE_POSMemFill(SVapiChnl *chnl, uint32_t a, uint32_t b, uint32_t c) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSMemFill")) return VAPI_ERR_UNDEFINED;
    return pos_values(chnl, {8, a, b, c});
}

extern "C" int VCORE_POSChksum(SVapiChnl *chnl, uint32_t value) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSChksum")) return VAPI_ERR_UNDEFINED;
    return pos_values(chnl, {7, value});
}

extern "C" int VCORE_POSProgStart(SVapiChnl *chnl, const SBootRecord *rec) {
    if (!chnl || !rec) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSProgStart")) return VAPI_ERR_UNDEFINED;
    return pos_values(chnl, {6, program_start(*rec)});
}

extern "C" int VCORE_POSDownload(SVapiChnl *chnl, const uint8_t *data, uint16_t count, uint32_t address) {
    if (!chnl || (count && !data)) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSDownload")) return VAPI_ERR_UNDEFINED;
    uint8_t head[20] = {};
    const uint32_t v[3] = {9, address, count};
    memcpy(head + 8, v, sizeof v);
    return boot_data(chnl, BOOT_FN_POS, head, sizeof head, data, count, 0, "VCORE_POSDownload");
}

extern "C" int VCORE_POSMemRead(SVapiChnl *chnl, uint32_t address, uint16_t count) {
    if (!chnl) return VAPI_ERR_INVALID_PARAM;
    if (!pos_device(chnl, "VCORE_POSMemRead")) return VAPI_ERR_UNDEFINED;
    return pos_values(chnl, {10, address, count});
}
