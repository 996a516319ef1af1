// The device machines (vcore_boot.h): boot, boot MAC assignment, core-dump
// preparation and memory read.  Each is a list of boot-loader steps for
// the device's interface type; every answer is checked before the next
// step is sent, and the first failure ends the request.
#include "VAPI/common/vapi/vcore_boot.h"

#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_local.h"

namespace vl = vcore_local;

namespace {

// Where the MAC assignment proves the loader took the device's MAC: a
// word written and read back.
constexpr uint32_t kMacProbeAddr = 0x100DE344;
constexpr uint16_t kMacProbeValue = 16;

enum class Step { PhyId, MacAssign, Clock, ClkMode, Sdram, Sdram2, CsParam, ZeroFill, Download, MemFill, Checksum,
                  Start, Ready };

// The boot's and the dump preparation's steps by interface type.
constexpr Step kBootDspe[] = {Step::Clock, Step::ClkMode, Step::Sdram, Step::CsParam, Step::Download,
                              Step::Checksum, Step::Start, Step::Ready};
constexpr Step kBootPci[] = {Step::Clock, Step::ClkMode, Step::Sdram, Step::Sdram2, Step::CsParam,
                             Step::ZeroFill, Step::Download, Step::Checksum, Step::Start, Step::Ready};
constexpr Step kBootPos[] = {Step::PhyId, Step::Clock, Step::Sdram, Step::Download, Step::MemFill,
                             Step::Checksum, Step::Start, Step::Ready};
constexpr Step kDumpDspe[] = {Step::MacAssign, Step::Clock, Step::ClkMode, Step::Sdram, Step::CsParam};
constexpr Step kDumpPci[] = {Step::Clock, Step::ClkMode, Step::Sdram, Step::Sdram2, Step::CsParam};
constexpr Step kDumpPos[] = {Step::PhyId, Step::Clock, Step::Sdram};

struct Steps {
    const Step *step;
    uint32_t count;
};

template <size_t N>
constexpr Steps steps_of(const Step (&s)[N]) {
    return Steps{s, static_cast<uint32_t>(N)};
}

Steps boot_steps(uint32_t itf) {
    if (itf == VCORE_ITF_PCI) return steps_of(kBootPci);
    if (itf == VCORE_ITF_POS) return steps_of(kBootPos);
    return steps_of(kBootDspe);
}

Steps dump_steps(uint32_t itf) {
    if (itf == VCORE_ITF_PCI) return steps_of(kDumpPci);
    if (itf == VCORE_ITF_POS) return steps_of(kDumpPos);
    return steps_of(kDumpDspe);
}

bool is_pos(const SVapiChnl *c) { return c->pstDev->uiItfType == VCORE_ITF_POS; }

uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ---- answers ----

// The loader's answer: the form of the device's interface, then its
// status word; the status (0 done), or the check's code when the answer
// is no boot answer at all (*form_ok false).
int boot_answer(const SVapiChnl *c, const SGtlMsg *msg, bool *form_ok) {
    const bool dspe = c->pstDev->uiItfType == VCORE_ITF_DSPE;
    const uint8_t cls = dspe ? DSP_CLASS_BOOT : VCORE_BOOT_ANS_TYPE;
    const uint8_t type = dspe ? VCORE_BOOT_ANS_TYPE : DSP_CLASS_BOOT;
    *form_ok = false;
    const int rc = VCORE_CheckStatus(msg, 0, cls, type, 0);
    if (rc != SUCCESS) return rc;
    if (msg->fifo_size < 10) return VAPI_ERR_UNEXPECTED_DSP_RESPONSE;
    *form_ok = true;
    return rd16(static_cast<const uint8_t *>(msg->fifo) + 8);
}

// The result of a step's answer: SUCCESS or the request's error.
int step_result(const SVapiChnl *c, Step s, const SGtlMsg *msg) {
    if (s == Step::Ready) {
        const int rc = VCORE_CheckStatus(msg, VCORE_SUPVSR_CHANNEL, DSP_CLASS_SUPVSR_READY, VCORE_SUPVSR_READY_TYPE, 0);
        if (rc != SUCCESS) return rc;
        const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
        const int word1 = msg->fifo_size >= 10 && f[0] >= 10 ? rd16(f + 8) : -1;
        if (word1 == VCORE_SUPVSR_READY_OK) return SUCCESS;
        UT_ErrorLog(UT_MOD_VCORE, "Supervisor Ready returned an error %d\n", word1);
        return VAPI_ERR_SUPVSR_READY_FAILED;
    }
    bool form_ok;
    const int status = boot_answer(c, msg, &form_ok);
    if (status == SUCCESS) return SUCCESS;
    switch (s) {
    case Step::MacAssign: return VAPI_ERR_MAC_ASSIGN_FAILED;
    case Step::PhyId: return VAPI_ERR_PHYID_ASSIGN_FAILED;
    case Step::Checksum:
        UT_ErrorLog(UT_MOD_VCORE, "VCORE_BootDevice: FRM Checksum Failed Status -> %d\n", status);
        return VAPI_ERR_CHECKSUM_FAILED;
    case Step::Start: return VAPI_ERR_PROGRAM_START_FAILED;
    default: return form_ok ? -status : status;
    }
}

// ---- the image ----

struct Section {
    int32_t bytes;
    uint32_t load, offset;
};

Section section(const SBootRecord &r, uint32_t i) {
    if (i == 0) return {r.iCodeBytesToLoad, r.uiCodeLoadAddr, r.uiCodeImageOffset};
    if (i == 1) return {r.iDataBytesToLoad, r.uiDataLoadAddr, r.uiDataImageOffset};
    return {r.iFatBytesToLoad, r.uiFatLoadAddr, r.uiFatImageOffset};
}
constexpr uint32_t kSections = 3;

// The download record from the image's header; false when the image does
// not hold what its header names.
bool prepare(SBootInput *in) {
    if (!in->pucImage || in->uiImageSize < sizeof(SBootRecord)) return false;
    memcpy(&in->stRecord, in->pucImage, sizeof in->stRecord);
    VCORE_ProcessAifHeader(&in->stRecord);
    const SBootRecord &r = in->stRecord;
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiImageEnd = %d\n", static_cast<int>(r.uiImageEnd));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "iCodeBytesToLoad = %d\n", static_cast<int>(r.iCodeBytesToLoad));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiCodeLoadAddr = %d\n", static_cast<int>(r.uiCodeLoadAddr));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiCodeImageOffset = %d\n", static_cast<int>(r.uiCodeImageOffset));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "iDataBytesToLoad = %d\n", static_cast<int>(r.iDataBytesToLoad));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiDataLoadAddr = %d\n", static_cast<int>(r.uiDataLoadAddr));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiDataImageOffset = %d\n", static_cast<int>(r.uiDataImageOffset));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "iFatBytesToLoad = %d\n", static_cast<int>(r.iFatBytesToLoad));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiFatLoadAddr = %d\n", static_cast<int>(r.uiFatLoadAddr));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiFatImageOffset = %d\n", static_cast<int>(r.uiFatImageOffset));
    UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "uiFatOffset = %d\n", static_cast<int>(r.uiFatOffset));
    if (r.uiImageEnd > in->uiImageSize) return false;
    for (uint32_t i = 0; i < kSections; ++i) {
        const Section s = section(r, i);
        if (s.bytes < 0 || uint64_t{s.offset} + static_cast<uint32_t>(s.bytes) > r.uiImageEnd) {
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_BootDevice: section %u lies beyond the image\n", i);
            return false;
        }
    }
    return true;
}

// The next piece of the download, or false when every section is sent.
bool send_piece(SVapiChnl *chnl, SBootInput *in, int *rc) {
    const uint16_t chunk = chnl->pstDev->usMaxChunk ? chnl->pstDev->usMaxChunk : VCORE_DUMP_PIECE_OTHER;
    for (; in->uiSection < kSections; ++in->uiSection, in->uiSent = 0) {
        const Section s = section(in->stRecord, in->uiSection);
        const uint32_t left = static_cast<uint32_t>(s.bytes) - in->uiSent;
        if (left == 0) continue;
        const uint16_t n = static_cast<uint16_t>(left < chunk ? left : chunk);
        const uint8_t *data = in->pucImage + s.offset + in->uiSent;
        const uint32_t at = s.load + in->uiSent;
        for (uint16_t i = 0; i < n; ++i) in->uiChecksum += data[i];
        in->uiSent += n;
        *rc = is_pos(chnl) ? VCORE_POSDownload(chnl, data, n, at) : VCORE_CsmDownload(chnl, data, n, at);
        return true;
    }
    return false;
}

// The zero-initialised area after the data section.
uint32_t bss_start(const SBootRecord &r) { return r.uiDataLoadAddr + static_cast<uint32_t>(r.iDataBytesToLoad); }

// Sends a set-up step, which needs no image; SUCCESS or the send's result.
int send_setup(SVapiChnl *chnl, Step s) {
    const bool pos = is_pos(chnl);
    switch (s) {
    case Step::PhyId: return VCORE_POSPhyIdAssign(chnl);
    case Step::MacAssign: return VCORE_MassAssign(chnl);
    case Step::Clock: return pos ? VCORE_POSSetPLL(chnl) : VCORE_BRMSetClock(chnl);
    case Step::ClkMode: return VCORE_BRMArmSetClkMode(chnl);
    case Step::Sdram: return pos ? VCORE_POSSetSDRAM(chnl) : VCORE_BRMSetSdramParam(chnl);
    case Step::Sdram2: return VCORE_BRMSetSdramParam2(chnl);
    case Step::CsParam: return VCORE_BRMSetCSParam(chnl);
    default: return VAPI_ERR_UNDEFINED;
    }
}

// Sends step s of a boot (the download's next piece); SUCCESS or the
// send's result.  *none: the step had nothing to send (a download of empty
// sections).
int send_step(SVapiChnl *chnl, Step s, SBootInput *in, bool *none) {
    *none = false;
    const bool pos = is_pos(chnl);
    switch (s) {
    case Step::ZeroFill:
        return VCORE_SendBRMZeroFill(chnl, static_cast<uint16_t>(in->stRecord.uiFatOffset / 2),
                                     bss_start(in->stRecord));
    case Step::Download: {
        int rc = SUCCESS;
        if (!send_piece(chnl, in, &rc)) *none = true;
        return rc;
    }
    case Step::MemFill: return VCORE_POSMemFill(chnl, bss_start(in->stRecord), in->stRecord.uiFatOffset, 0);
    case Step::Checksum: return pos ? VCORE_POSChksum(chnl, in->uiChecksum) : VCORE_RunCheckSum(chnl, in->uiChecksum);
    case Step::Start: return pos ? VCORE_POSProgStart(chnl, &in->stRecord) : VCORE_RunDsp(chnl, &in->stRecord);
    case Step::Ready: return SUCCESS;
    default: return send_setup(chnl, s);
    }
}

int32_t device_end(SVapiChnl *chnl, SVapiReq *req, int32_t status, uint32_t on_success) {
    chnl->pstDev->eState = status == SUCCESS ? on_success : static_cast<uint32_t>(eDEV_OPENED);
    return vl::end(chnl, req, status);
}

// From step in->uiStep on: sends the first step that sends something, or
// arms the wait for the ready report.
int32_t boot_go_on(SVapiChnl *chnl, SVapiReq *req, SBootInput *in) {
    const Steps list = boot_steps(chnl->pstDev->uiItfType);
    for (; in->uiStep < list.count; ++in->uiStep) {
        const Step s = list.step[in->uiStep];
        if (s == Step::Ready) {
            VCORE_StartRespTimer(chnl);  // the program reports when it runs
            return SUCCESS;
        }
        bool none;
        const int rc = send_step(chnl, s, in, &none);
        if (none) continue;
        return rc == SUCCESS ? SUCCESS : device_end(chnl, req, rc, eDEV_UP);
    }
    return device_end(chnl, req, SUCCESS, eDEV_UP);
}

// Dump preparation and MAC assignment: state k sends step k - 1.
int32_t dump_go_on(SVapiChnl *chnl, SVapiReq *req, const Steps &list, uint32_t next, uint32_t on_success) {
    if (next >= list.count) return device_end(chnl, req, SUCCESS, on_success);
    const int rc = send_setup(chnl, list.step[next]);
    return rc == SUCCESS ? SUCCESS : device_end(chnl, req, rc, on_success);
}

// ---- memory read ----

int send_read(SVapiChnl *chnl, SDumpInput *in, uint32_t total) {
    const uint32_t piece = chnl->pstDev->uiItfType == VCORE_ITF_DSPE ? VCORE_DUMP_PIECE_DSPE : VCORE_DUMP_PIECE_OTHER;
    const uint32_t left = total - in->uiDone;
    in->uiAsked = left < piece ? left : piece;
    const uint32_t at = in->uiAreaBase + in->uiOffset + in->uiDone;
    const uint16_t n = static_cast<uint16_t>(in->uiAsked);
    return is_pos(chnl) ? VCORE_POSMemRead(chnl, at, n) : VCORE_BRMFifoRead(chnl, at, n);
}

uint32_t read_total(const SDumpInput *in) {
    const uint32_t room = in->uiAreaSize > in->uiOffset ? in->uiAreaSize - in->uiOffset : 0;
    return in->uiBufferLen < room ? in->uiBufferLen : room;
}

// Copies the answer's data (from word 2, only the piece asked) into the
// caller's buffer; the bytes copied.
uint32_t take_data(const SVapiChnl *chnl, SDumpInput *in, const SGtlMsg *msg) {
    const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
    const uint32_t carried = msg->fifo_size > 10 ? msg->fifo_size - 10 : 0;
    const uint32_t n = carried < in->uiAsked ? carried : in->uiAsked;
    const bool swap = chnl->pstDev->uiItfType == VCORE_ITF_DSPE;  // the loader's words are in network order
    uint8_t *dst = in->pucBuffer + in->uiDone;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t from = swap ? (i ^ 1u) : i;
        dst[i] = from < carried ? f[10 + from] : 0;
    }
    return n;
}

}  // namespace

extern "C" void VCORE_ProcessAifHeader(SBootRecord *hdr) {
    if (!hdr || UT_IsLittleEndian()) return;
    uint32_t *w = reinterpret_cast<uint32_t *>(hdr);
    for (size_t i = 0; i < sizeof *hdr / 4; ++i) w[i] = __builtin_bswap32(w[i]);
}

extern "C" void VCORE_ReleaseBootInput(void *input) {
    SBootInput *in = static_cast<SBootInput *>(input);
    if (!in) return;
    free(in->pucImage);
    free(in);
}

extern "C" int32_t VCORE_BootDevice(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl || !chnl->pstDev) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    SBootInput *in = static_cast<SBootInput *>(req->pvUserData);
    if (!in) return device_end(chnl, req, VAPI_ERR_INVALID_PARAM, eDEV_UP);
    if (req->usReqState == 1) {
        if (!prepare(in)) return device_end(chnl, req, VAPI_ERR_INVALID_IMAGE, eDEV_UP);
        chnl->pstDev->eState = eDEV_BOOTING;
        in->uiStep = in->uiSection = in->uiSent = in->uiChecksum = 0;
        return boot_go_on(chnl, req, in);
    }
    const Steps list = boot_steps(chnl->pstDev->uiItfType);
    if (in->uiStep >= list.count) return device_end(chnl, req, VAPI_ERR_UNDEFINED, eDEV_UP);
    const Step s = list.step[in->uiStep];
    const int rc = step_result(chnl, s, msg);
    if (rc != SUCCESS) return device_end(chnl, req, rc, eDEV_UP);
    if (s == Step::Ready) return device_end(chnl, req, SUCCESS, eDEV_UP);
    if (s != Step::Download) ++in->uiStep;  // a download step ends once every piece is sent
    return boot_go_on(chnl, req, in);
}

extern "C" int32_t VCORE_AssignBootMAC(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl || !chnl->pstDev) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const unsigned state = req->usReqState;
    int rc = SUCCESS;
    if (state > 1) {
        bool form_ok;
        if (boot_answer(chnl, msg, &form_ok) != SUCCESS) return device_end(chnl, req, VAPI_ERR_MAC_ASSIGN_FAILED, 0);
    }
    switch (state) {
    case 1:
        if (GTL_Reset(chnl->pstDev->uiDevId) != SUCCESS)
            UT_ErrorLog(UT_MOD_VCORE, "VCORE_Boot: device %u not reset\n", chnl->pstDev->uiDevId);
        UT_LOG(UT_MOD_VCORE, UT_SEV_INFO, "VCORE_Boot: Sending MASS assign\n");
        rc = VCORE_MassAssign(chnl);
        break;
    case 2: rc = VCORE_WordWrite(chnl, kMacProbeAddr, kMacProbeValue); break;
    case 3: rc = VCORE_WordRead(chnl, kMacProbeAddr); break;
    default: {
        const uint8_t *f = static_cast<const uint8_t *>(msg->fifo);
        const bool read_back = msg->fifo_size >= 12 && rd16(f + 10) == kMacProbeValue;
        return device_end(chnl, req, read_back ? SUCCESS : VAPI_ERR_MAC_ASSIGN_FAILED, eDEV_MAC_ASSIGNED);
    }
    }
    return rc == SUCCESS ? SUCCESS : device_end(chnl, req, rc, eDEV_MAC_ASSIGNED);
}

extern "C" int32_t VCORE_SetDeviceForDump(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl || !chnl->pstDev) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    const Steps list = dump_steps(chnl->pstDev->uiItfType);
    const uint32_t next = req->usReqState - 1u;
    if (next > 0) {
        const int rc = step_result(chnl, list.step[next - 1], msg);
        if (rc != SUCCESS) return device_end(chnl, req, rc, eDEV_DUMP_READY);
    }
    return dump_go_on(chnl, req, list, next, eDEV_DUMP_READY);
}

extern "C" int32_t VCORE_ReadDeviceMemory(SVapiChnl *chnl, SGtlMsg *msg) {
    if (!chnl || !chnl->pstDev) return VAPI_ERR_INVALID_PARAM;
    SVapiReq *req = vl::enter(chnl);
    if (!req) return VAPI_ERR_UNDEFINED;
    SDumpInput *in = static_cast<SDumpInput *>(req->pvUserData);
    if (!in || !in->pucBuffer || !in->puiBytesRead || !in->puiEnd) return vl::end(chnl, req, VAPI_ERR_INVALID_PARAM);
    const uint32_t total = read_total(in);
    if (req->usReqState == 1) {
        in->uiDone = 0;
    } else {
        bool form_ok;
        const int status = boot_answer(chnl, msg, &form_ok);
        if (status != SUCCESS) return vl::end(chnl, req, form_ok ? -status : status);
        const uint32_t n = take_data(chnl, in, msg);
        if (n == 0) return vl::end(chnl, req, VAPI_ERR_UNEXPECTED_DSP_RESPONSE);
        in->uiDone += n;
        *in->puiBytesRead += n;
        if (in->uiOffset + in->uiDone >= in->uiAreaSize) *in->puiEnd = 1;
    }
    if (in->uiDone >= total) {
        if (in->uiOffset + in->uiDone >= in->uiAreaSize) *in->puiEnd = 1;
        return vl::end(chnl, req, SUCCESS);
    }
    const int rc = send_read(chnl, in, total);
    return rc == SUCCESS ? SUCCESS : vl::end(chnl, req, rc);
}
