// DSP answers to the connection and device machines, which read them: the
// new channel's id of a creation and the answers to its options, the
// answer a pass-through copies out, the memory a core-dump read copies and
// swaps, the boot loader's answers and the program's report.  The library
// runs with its frame (VAPI_Init, devices opened); the adapter's write is
// a stand-in that takes every command, so each request waits for its
// answer.  Waiting: a creation on device 0's supervisor channel, a
// pass-through on connection 100, a memory read on device 1, a boot on
// device 2, a MAC assignment on device 3; each is started again once it
// ended.  An input is one message:
//   u8 selector: bits 0-2 the request it reaches (0 creation, 1 the new
//                channel, 2 pass-through, 3 read, 4 boot, 5 MAC); bit 3
//                boot form; bit 4 the supervisor channel (devices 1-3,
//                else channel 0)
//   then the fifo bytes (all the rest)
#include <stdlib.h>
#include <string.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_gw.h"
#include "pal/pal.h"
#include "platform/dsp/dsp_model.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/vapi/vapi_fuzz.h"
#include "tests/support/vapi_requests.h"

extern "C" int vp_gtlReadCB(uint32_t, SGtlMsg *) { return 0; }
extern "C" void Check_Link_Staus(uint8_t) {}

namespace {

constexpr uint32_t kConn = 100, kNewConn = 500;
SVapiChnl *g_conn;
uint8_t g_dump[4096];
uint32_t g_read, g_end;
uint8_t g_image[48 + 3000];

void on_complete(uint32_t, uint8_t, int32_t, void *, uint32_t, uint32_t) {}
SUserRequest g_user{1, on_complete};

bool idle(uint32_t devid) {
    const SVapiDev *d = DMGR_GetDevice(devid);
    return d && !d->stSupvChnl.pstReqList->head;
}

// Every machine waits for an answer again.
void keep_waiting() {
    if (idle(0)) tg_test::create_connection(0, kNewConn, eVOIP, 1, 1, &g_user);
    if (!g_conn->pstReqList->head) {
        static uint8_t fifo[12] = {10, 0, DSP_TYPE_CONFIG, DSP_CLASS_CHANNEL, 0x90, 0x80, 0, 0, 1, 0, 0, 0};
        SGtlMsg m{GTL_MSG_FIFO, 0, 0, 0, sizeof fifo, fifo};
        tg_test::pass_through(kConn, eREQ_CONN, &m, &g_user);
    }
    if (idle(1)) {
        SVapiDev *d = DMGR_GetDevice(1);
        d->eState = eDEV_DUMP_READY;
        SApiCall call{"read", &d->stSupvChnl, 1, eREQ_DEVICE, VCORE_ReadDeviceMemory, &g_user};
        call.iNotUp = 0;
        call.uiInputSize = sizeof(SDumpInput);
        call.fill = [](SVapiReq *req) {
            *static_cast<SDumpInput *>(req->pvUserData) =
                SDumpInput{g_dump, sizeof g_dump, &g_read, 0x1000, 0x3000, 0x10, &g_end, 0, 0};
            return int32_t{SUCCESS};
        };
        VAPI_CallRun(call);
    }
    if (idle(2)) {
        DMGR_GetDevice(2)->eState = eDEV_MAC_ASSIGNED;
        VAPI_BootDevice(2, g_image, sizeof g_image, &g_user);
    }
    if (idle(3)) {
        DMGR_GetDevice(3)->eState = eDEV_OPENED;
        tg_test::assign_boot_mac(3, &g_user);
    }
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    vapi_fuzz::start_library(4);
    g_conn = tg_test::voip_channel(0, 2, kConn);
    if (!g_conn) __builtin_trap();
    // an image of one code section
    SBootRecord hdr{};
    hdr.uiImageEnd = sizeof g_image;
    hdr.iCodeBytesToLoad = 3000;
    hdr.uiCodeLoadAddr = 0x100000;
    hdr.uiCodeImageOffset = 48;
    memcpy(g_image, &hdr, sizeof hdr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t sel = in.u8();
    keep_waiting();
    const uint32_t target = sel & 7;
    uint32_t devid = 0;
    uint16_t chnl = VCORE_SUPVSR_CHANNEL;
    if (target == 1) {
        const SVapiChnl *c = DMGR_GetConnection(kNewConn);
        chnl = c ? c->usDSPChannelId : 0;
    } else if (target == 2) {
        chnl = g_conn->usDSPChannelId;
    } else if (target >= 3 && target <= 5) {
        devid = target - 2;
        chnl = sel & 16 ? VCORE_SUPVSR_CHANNEL : 0;
    }
    // the fifo in a buffer of its own size, so a read past it is caught
    uint8_t *fifo = in.n ? static_cast<uint8_t *>(malloc(in.n)) : nullptr;
    if (fifo) memcpy(fifo, in.p, in.n);
    SGtlMsg msg{};
    msg.msg_id = static_cast<uint16_t>((sel & 8 ? GTL_MSG_BOOT : GTL_MSG_FIFO) | GTL_MSG_FROM_DSP);
    msg.param1 = static_cast<uint16_t>(in.n);
    msg.param2 = chnl;
    msg.fifo_size = static_cast<uint32_t>(in.n);
    msg.fifo = fifo;
    VCORE_GTLReadCallback(devid, &msg);
    free(fifo);
    return 0;
}
