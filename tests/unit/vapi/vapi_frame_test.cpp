// The library's frame against the DSP model: start and close, the
// banner and the counters, devices opened and closed, event callbacks,
// the calling pattern's modes, and the device machines: boot MAC
// assignment, boot and core dump of a device that needs them.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Bytes;
using tg_test::CapturedStdout;
using tg_test::ReqObs;
using Lines = std::vector<std::string>;

constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;
// row 1 of the device table: device 1 on eth0, boot needed
constexpr dsp::Mac kDev1Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x56};

class Frame : public tg_test::VcoreFixture {
protected:
    Frame() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
    }
    void TearDown() override {
        pal_dsp_inject_send_error(0, 0);
        VcoreFixture::TearDown();
    }
    static uint32_t state_of(uint32_t devid) {
        const SVapiDev *d = DMGR_GetDevice(devid);
        return d ? d->eState : 99;
    }
    // device 1 opened, its DSP waiting in its boot loader
    void open_dev1(dsp::DeviceConfig cfg = {false, 400, false, 0xFFFF}) {
        dsp::model().configure(kDev1Mac, cfg);
        ASSERT_EQ(SUCCESS, VAPI_OpenDevice(1, nullptr));
        ASSERT_EQ(uint32_t{eDEV_OPENED}, state_of(1));
    }
    void assign_dev1() {
        ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::assign_boot_mac(1, u); }));
        ASSERT_EQ(uint32_t{eDEV_MAC_ASSIGNED}, state_of(1));
    }
};

// A boot image: the header's twelve words, then the sections.
struct Image {
    SBootRecord hdr{};
    Bytes code, data, fat;
    Bytes bytes() const {
        Bytes b(sizeof hdr + code.size() + data.size() + fat.size());
        memcpy(b.data(), &hdr, sizeof hdr);  // little-endian words on this host
        std::copy(code.begin(), code.end(), b.begin() + sizeof hdr);
        std::copy(data.begin(), data.end(), b.begin() + sizeof hdr + code.size());
        std::copy(fat.begin(), fat.end(), b.begin() + sizeof hdr + code.size() + data.size());
        return b;
    }
};

Image sample_image() {
    Image im;
    im.code = tg_test::pattern(3000, 1);
    im.data = tg_test::pattern(7, 200, 3);
    im.fat = tg_test::pattern(2, 90);
    im.hdr.uiImageEnd = 48 + 3000 + 7 + 2;
    im.hdr.iCodeBytesToLoad = 3000;
    im.hdr.uiCodeLoadAddr = 0x00100000;
    im.hdr.uiCodeImageOffset = 48;
    im.hdr.iDataBytesToLoad = 7;
    im.hdr.uiDataLoadAddr = 0x00200000;
    im.hdr.uiDataImageOffset = 48 + 3000;
    im.hdr.iFatBytesToLoad = 2;
    im.hdr.uiFatLoadAddr = 0x00300000;
    im.hdr.uiFatImageOffset = 48 + 3007;
    im.hdr.uiEntryOffset = 0x40;
    return im;
}

uint32_t byte_sum(const Image &im) {
    uint32_t s = 0;
    for (const Bytes *b : {&im.code, &im.data, &im.fat})
        for (uint8_t x : *b) s += x;
    return s;
}

TEST_F(Frame, EveryCallOfAClosedLibraryIsRefusedWithOneLine) {
    ASSERT_EQ(SUCCESS, VAPI_Close());
    uint8_t buf[4];
    uint32_t n = 0, end = 0;
    const struct {
        const char *name;
        std::function<int()> call;
    } calls[] = {
        {"VAPI_Close", [] { return VAPI_Close(); }},
        {"VAPI_OpenDevice", [] { return VAPI_OpenDevice(0, nullptr); }},
        {"VAPI_CloseDevice", [] { return VAPI_CloseDevice(0, 0); }},
        {"VAPI_RegisterEventCallback", [] { return VAPI_RegisterEventCallback(0, 2, nullptr); }},
        {"VAPI_BootDevice", [&] { return VAPI_BootDevice(1, buf, sizeof buf, nullptr); }},
        {"VAPI_GetCoreDump", [&] { return VAPI_GetCoreDump(0, 0, buf, sizeof buf, &n, 0, &end); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        const std::string out = CapturedStdout([&] { rc = c.call(); });
        EXPECT_EQ(VAPI_ERR_LIB_NOT_INITIALIZED, rc);
        EXPECT_EQ(std::string(c.name) + ": VAPI library not initialized.\n", out);
    }
    EXPECT_STREQ("VAPI Library Release 2.3.2, API Version 3.1", VAPI_GetVersion());
    EXPECT_NE(nullptr, VAPI_InitStatisticsCounters());
    EXPECT_EQ(
        "vapi_frames_completed=0\nvapi_frames_queued=0\napi_frames_received=0\napi_error_frames_received=0\n"
        "api_frames_sent=0\n",
        CapturedStdout([] { VAPI_PrintStatistics(); }));
}

TEST_F(Frame, StartTwiceAndTheBanner) {
    int rc = 0;
    EXPECT_EQ("VAPI_Init: VAPI library already initialized.\n", CapturedStdout([&] { rc = VAPI_Init(); }));
    EXPECT_EQ(VAPI_ERR_UNDEFINED, rc);
    ASSERT_EQ(SUCCESS, VAPI_Close());
    const std::string out = CapturedStdout([&] { rc = VAPI_Init(); });
    ASSERT_EQ(SUCCESS, rc);
    const std::string stars(61, '*');
    const std::string banner = "\n" + stars + "\nVAPI Library Release 2.3.2, API Version 3.1\n" + stars + "\n";
    ASSERT_GE(out.size(), banner.size());
    EXPECT_EQ(banner, out.substr(out.size() - banner.size())) << out;
    EXPECT_EQ(1u, bVapiInitialized_g.load());
}

TEST_F(Frame, CountersOfAConnectionsCreation) {
    EXPECT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::create_connection(0, 5, eVOIP, 1, 0, u); }));
    // 0x010A, 0x0013, 0x0010 and the options' message; an answer each
    EXPECT_EQ(
        "vapi_frames_completed=1\nvapi_frames_queued=0\napi_frames_received=4\napi_error_frames_received=0\n"
        "api_frames_sent=4\n",
        CapturedStdout([] { VAPI_PrintStatistics(); }));
    // zeroed, the same lock
    SSem *lock = vapi_stat.pstSem;
    EXPECT_EQ(lock, VAPI_InitStatisticsCounters());
    EXPECT_EQ(0u, vapi_stat.api_frames_sent);
}

TEST_F(Frame, OpeningDevices) {
    EXPECT_EQ(uint32_t{eDEV_UP}, state_of(0)) << "no boot needed";
    EXPECT_EQ(VAPI_ERR_DEVICE_ALREADY_OPEN, VAPI_OpenDevice(0, nullptr)) << "the device manager knows it";
    ASSERT_EQ(SUCCESS, GTL_Open(2));
    EXPECT_EQ(VAPI_ERR_DEVICE_ALREADY_OPEN, VAPI_OpenDevice(2, nullptr)) << "the transport knows it";
    EXPECT_EQ(GTL_ERR_INVALID_DEVID, VAPI_OpenDevice(42, nullptr));
    const SVapiDev *d = DMGR_GetDevice(0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0u, d->uiItfType);
    EXPECT_EQ(400, d->usMaxChnls);
    EXPECT_EQ(1360, d->usMaxChunk);
    EXPECT_EQ(3u, d->stMem.uiCount);
    EXPECT_EQ(0x09000000u, d->stMem.auiStart[1]);
    EXPECT_EQ(kSup, d->stSupvChnl.usDSPChannelId);
    EXPECT_EQ(d, d->stSupvChnl.pstDev) << "the supervisor channel points into its slot";
    const SGtlDspeItf *itf = static_cast<const SGtlDspeItf *>(d->pvItfParams);
    EXPECT_EQ(0, memcmp(itf->aucDevMac, dsp::kDefaultMac.data(), 6));
    // open, close, open again
    ASSERT_EQ(SUCCESS, VAPI_CloseDevice(0, 0));
    EXPECT_EQ(nullptr, DMGR_GetDevice(0));
    EXPECT_EQ(VAPI_ERR_INVALID_DEVID, VAPI_CloseDevice(0, 0));
    ASSERT_EQ(SUCCESS, VAPI_OpenDevice(0, nullptr));
    EXPECT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::create_connection(0, 5, eVOIP, 1, 0, u); }));
}

TEST_F(Frame, AClosingDeviceTakesNoRequest) {
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, VAPI_CloseDevice(0, 1));
    EXPECT_EQ(uint32_t{eDEV_CLOSING}, state_of(0));
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP,
              settled([](SUserRequest *u) { return tg_test::create_connection(0, 5, eVOIP, 1, 0, u); },
                      VAPI_ERR_DEVICE_NOT_UP));
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, VAPI_BootDevice(0, "x", 1, nullptr));
}

TEST_F(Frame, EventCallbacksByLevel) {
    auto cb = [](uint32_t, void *) { return 0; };
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::create_connection(0, 5, eVOIP, 1, 0, u); }));
    EXPECT_EQ(SUCCESS, VAPI_RegisterEventCallback(5, 0, cb));
    EXPECT_EQ(PFNEventCallback(cb), DMGR_GetConnection(5)->pfnEventCallback);
    EXPECT_EQ(VAPI_ERR_INVALID_CONNID, VAPI_RegisterEventCallback(6, 0, cb));
    EXPECT_EQ(SUCCESS, VAPI_RegisterEventCallback(0, 1, cb));
    EXPECT_EQ(PFNEventCallback(cb), dev_->pfnEventCallback);
    EXPECT_EQ(PFNEventCallback(cb), dev_->stSupvChnl.pfnEventCallback);
    EXPECT_EQ(VAPI_ERR_INVALID_DEVID, VAPI_RegisterEventCallback(3, 1, cb));
    EXPECT_EQ(SUCCESS, VAPI_RegisterEventCallback(0, 2, cb));
    EXPECT_EQ(PFNEventCallback(cb), pfnEventCallback_g.load());
    EXPECT_EQ(SUCCESS, VAPI_RegisterEventCallback(0, 3, nullptr));
    EXPECT_EQ(PFNEventCallback(cb), pfnEventCallback_g.load()) << "level 3 changes nothing";
}

// The calling pattern's asynchronous ends: a first write that fails, and
// requests queued behind each other.
std::mutex g_order_mu;
std::vector<uint32_t> g_order;
void record_order(uint32_t, uint8_t, int32_t, void *, uint32_t, uint32_t user_id) {
    std::lock_guard<std::mutex> lk(g_order_mu);
    g_order.push_back(user_id);
}

TEST_F(Frame, AsynchronousRefusalsAndQueueing) {
    pal_dsp_inject_send_error(EIO, 1);
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, tg_test::create_connection(0, 5, eVOIP, 1, 0, &u));
    settle();
    EXPECT_EQ(0, obs.callback_count());
    EXPECT_EQ(nullptr, DMGR_GetConnection(5));
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);

    g_order.clear();
    SUserRequest first{1, record_order}, second{2, record_order};
    EXPECT_EQ(VAPI_ERR_PENDING, tg_test::create_connection(0, 5, eVOIP, 1, 0, &first));
    EXPECT_EQ(VAPI_ERR_PENDING, tg_test::create_connection(0, 6, eVOIP, 2, 0, &second));
    settle();
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), g_order);
}

// A caller blocked in a request of a device another thread closes.
TEST_F(Frame, ABlockedCallerOfAClosedDeviceIsWoken) {
    dsp::Rule r;
    r.fcode = SUPVSR_CREATE_CHANNEL;
    r.withhold = true;
    dsp::model().inject(r);
    std::atomic<int32_t> rc{1};
    std::thread t([&] { rc = tg_test::create_connection(0, 5, eVOIP, 1, 0, nullptr); });
    EXPECT_TRUE(settle_until([] { return dsp::model().withheld() > 0; }));
    EXPECT_EQ(SUCCESS, VAPI_CloseDevice(0, 0));
    t.join();
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, rc.load());
}

TEST_F(Frame, CloseWithDevicesOpen) {
    open_dev1();
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::create_connection(0, 5, eVOIP, 1, 0, u); }));
    EXPECT_EQ(SUCCESS, VAPI_Close());
    EXPECT_EQ(0u, bVapiInitialized_g.load());
    EXPECT_EQ(nullptr, DMGR_GetDevice(0));
    EXPECT_FALSE(bGtlInit.load());
    // and it starts again
    ASSERT_EQ(SUCCESS, VAPI_Init());
    EXPECT_EQ(SUCCESS, VAPI_OpenDevice(0, nullptr));
}

// Device 1 of the table needs a boot: its MAC first, then the image, up to
// the program's supervisor-ready report.
TEST_F(Frame, BootingADeviceOfTheTable) {
    open_dev1();
    assign_dev1();
    const auto log = dsp::model().log(kDev1Mac);
    ASSERT_EQ(3u, log.size());
    EXPECT_TRUE(log[0].broadcast);
    EXPECT_EQ(27, log[0].type);
    EXPECT_EQ((std::vector<uint16_t>{0x0011, 0x2233, 0x4456, 0x0210, 0x1010, 0x0064, 0x889B}), log[0].words)
        << "device MAC, then eth0's";
    EXPECT_EQ((std::vector<uint16_t>{0x100D, 0xE344, 16}), log[1].words);
    EXPECT_EQ(10, log[2].type);

    const Image im = sample_image();
    const Bytes image = im.bytes();
    dsp::model().clear_log();
    EXPECT_EQ(SUCCESS, settled([&](SUserRequest *u) {
                  return VAPI_BootDevice(1, image.data(), static_cast<uint32_t>(image.size()), u);
              }));
    EXPECT_EQ(uint32_t{eDEV_UP}, state_of(1));
    std::vector<std::string> steps;
    for (const dsp::Command &c : dsp::model().log(kDev1Mac)) steps.push_back(std::to_string(c.type));
    EXPECT_EQ((std::vector<std::string>{"12", "21", "13", "15", "5", "5", "5", "5", "5", "16", "6"}), steps)
        << "clock, mode, SDRAM, chip select, three code pieces, data, FAT, checksum, start";
    const auto boot_log = dsp::model().log(kDev1Mac);
    EXPECT_EQ((std::vector<uint16_t>{0x0010, 0x0000, 1360}), std::vector<uint16_t>(boot_log[4].words.begin(),
                                                                                    boot_log[4].words.begin() + 3));
    EXPECT_EQ((std::vector<uint16_t>{0x0010, 0x0550, 1360}), std::vector<uint16_t>(boot_log[5].words.begin(),
                                                                                    boot_log[5].words.begin() + 3));
    EXPECT_EQ((std::vector<uint16_t>{0x0010, 0x0AA0, 280}), std::vector<uint16_t>(boot_log[6].words.begin(),
                                                                                   boot_log[6].words.begin() + 3));
    const uint32_t sum = byte_sum(im);
    EXPECT_EQ((std::vector<uint16_t>{uint16_t(sum >> 16), uint16_t(sum)}), boot_log[9].words);
    EXPECT_EQ(im.code, dsp::model().memory(kDev1Mac, 0x00100000, 3000));
    EXPECT_EQ(im.data, dsp::model().memory(kDev1Mac, 0x00200000, 7));
    EXPECT_EQ(im.fat, dsp::model().memory(kDev1Mac, 0x00300000, 2));
    EXPECT_EQ(0x00100040u, dsp::model().program_start(kDev1Mac).value_or(0));
    // booted: a second boot is refused
    EXPECT_EQ(VAPI_ERR_BOOT_STATE, VAPI_BootDevice(1, image.data(), static_cast<uint32_t>(image.size()), nullptr));
}

TEST_F(Frame, BootRefusals) {
    const Bytes image = sample_image().bytes();
    const uint32_t size = static_cast<uint32_t>(image.size());
    open_dev1();
    EXPECT_EQ(VAPI_ERR_NULL_POINTER_PASSED, VAPI_BootDevice(1, nullptr, size, nullptr));
    EXPECT_EQ(VAPI_ERR_NULL_POINTER_PASSED, VAPI_BootDevice(1, image.data(), 0, nullptr));
    EXPECT_EQ(VAPI_ERR_INVALID_DEVID, VAPI_BootDevice(9, image.data(), size, nullptr));
    EXPECT_EQ(VAPI_ERR_MAAS_STATE, VAPI_BootDevice(1, image.data(), size, nullptr));
    EXPECT_EQ(VAPI_ERR_BOOT_STATE, VAPI_BootDevice(0, image.data(), size, nullptr)) << "device 0 runs";

    struct Case {
        const char *what;
        std::function<Bytes()> image;
        std::function<void()> inject;
        dsp::DeviceConfig cfg;
        int32_t status;
        bool sends;
    } cases[] = {
        {"a section beyond the image",
         [] {
             Image im = sample_image();
             im.hdr.uiFatImageOffset = im.hdr.uiImageEnd - 1;
             return im.bytes();
         },
         [] {}, {false, 400, false, 0xFFFF}, VAPI_ERR_INVALID_IMAGE, false},
        {"an image end beyond the image",
         [] {
             Image im = sample_image();
             im.hdr.uiImageEnd += 1;
             return im.bytes();
         },
         [] {}, {false, 400, false, 0xFFFF}, VAPI_ERR_INVALID_IMAGE, false},
        {"shorter than its header", [] { return Bytes(47, 0); }, [] {}, {false, 400, false, 0xFFFF},
         VAPI_ERR_INVALID_IMAGE, false},
        {"checksum refused", [] { return sample_image().bytes(); },
         [] {
             dsp::Rule r;
             r.cls = DSP_CLASS_BOOT;
             r.type = BOOT_FN_CHECKSUM;
             r.status = 1;
             dsp::model().inject(r);
         },
         {false, 400, false, 0xFFFF}, VAPI_ERR_CHECKSUM_FAILED, true},
        {"start refused", [] { return sample_image().bytes(); },
         [] {
             dsp::Rule r;
             r.cls = DSP_CLASS_BOOT;
             r.type = BOOT_FN_RUN;
             r.status = 1;
             dsp::model().inject(r);
         },
         {false, 400, false, 0xFFFF}, VAPI_ERR_PROGRAM_START_FAILED, true},
        {"the program reports an error", [] { return sample_image().bytes(); }, [] {}, {false, 400, false, 1},
         VAPI_ERR_SUPVSR_READY_FAILED, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(SUCCESS, VAPI_CloseDevice(1, 0));
        open_dev1(k.cfg);
        assign_dev1();
        dsp::model().clear_log();
        k.inject();
        const Bytes img = k.image();
        EXPECT_EQ(k.status, settled([&](SUserRequest *u) {
                      return VAPI_BootDevice(1, img.data(), static_cast<uint32_t>(img.size()), u);
                  }, k.sends ? VAPI_ERR_PENDING : k.status));
        EXPECT_EQ(uint32_t{eDEV_OPENED}, state_of(1));
        EXPECT_EQ(k.sends, !dsp::model().log(kDev1Mac).empty());
        dsp::model().clear_rules();
    }
}

TEST_F(Frame, AMacAssignmentNobodyAnswersTimesOut) {
    open_dev1();
    dsp::model().configure(kDev1Mac, {true, 400, false, 0xFFFF});  // a running DSP answers no boot command
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    EXPECT_EQ(VAPI_ERR_PENDING, tg_test::assign_boot_mac(1, &u));
    advance(31);
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(VAPI_ERR_MAC_ASSIGN_FAILED, obs.status);
    EXPECT_EQ(uint32_t{eDEV_OPENED}, state_of(1));
}

// A core dump of a running device: into its boot loader, prepared, read
// in pieces; then the area's tail.
TEST_F(Frame, CoreDumpOfTheRunningDevice) {
    const Bytes mem = tg_test::pattern(0x2000, 3, 5);
    dsp::model().configure(dsp::kDefaultMac, {false, 400, false, 0xFFFF});  // crashed: its loader waits
    dsp::model().write_memory(dsp::kDefaultMac, 0x09000000, mem);
    dsp::model().clear_log();
    Bytes buf(3000, 0xEE);
    uint32_t n = 0, end = 7;
    EXPECT_EQ(SUCCESS, blocking_call([&] { return VAPI_GetCoreDump(0, 1, buf.data(), 3000, &n, 0x10, &end); }));
    EXPECT_EQ(Bytes(mem.begin() + 0x10, mem.begin() + 0x10 + 3000), buf);
    EXPECT_EQ(3000u, n);
    EXPECT_EQ(7u, end) << "not at the area's end";
    EXPECT_EQ(uint32_t{eDEV_DUMP_READY}, state_of(0));
    std::vector<std::string> steps;
    for (const dsp::Command &c : dsp::model().log()) steps.push_back(std::to_string(c.type));
    EXPECT_EQ((std::vector<std::string>{"27", "12", "21", "13", "15", "4", "4", "4"}), steps);
    const auto log = dsp::model().log();
    EXPECT_EQ((std::vector<uint16_t>{0x0900, 0x0010, 1400}), log[5].words);
    EXPECT_EQ((std::vector<uint16_t>{0x0900, 0x0B00, 200}), log[7].words);

    Bytes tail(500, 0xEE);
    EXPECT_EQ(SUCCESS, blocking_call([&] { return VAPI_GetCoreDump(0, 1, tail.data(), 500, &n, 0x2000 - 101, &end); }));
    EXPECT_EQ(3101u, n);
    EXPECT_EQ(1u, end);
    EXPECT_EQ(Bytes(mem.end() - 101, mem.end()), Bytes(tail.begin(), tail.begin() + 101));
    EXPECT_EQ(Bytes(399, 0xEE), Bytes(tail.begin() + 101, tail.end()));
}

TEST_F(Frame, CoreDumpRefusals) {
    uint8_t buf[16];
    uint32_t n = 0, end = 0;
    EXPECT_EQ(VAPI_ERR_NULL_POINTER_PASSED, VAPI_GetCoreDump(0, 0, nullptr, 16, &n, 0, &end));
    EXPECT_EQ(VAPI_ERR_NULL_POINTER_PASSED, VAPI_GetCoreDump(0, 0, buf, 16, nullptr, 0, &end));
    EXPECT_EQ(VAPI_ERR_NULL_POINTER_PASSED, VAPI_GetCoreDump(0, 0, buf, 16, &n, 0, nullptr));
    EXPECT_EQ(VAPI_ERR_INVALID_DEVID, VAPI_GetCoreDump(5, 0, buf, 16, &n, 0, &end));
    EXPECT_EQ(VAPI_ERR_INVALID_MEM_INDEX, VAPI_GetCoreDump(0, 3, buf, 16, &n, 0, &end));
    EXPECT_EQ(VAPI_ERR_INVALID_MEM_OFFSET, VAPI_GetCoreDump(0, 1, buf, 16, &n, 0x2000, &end));
    dev_->eState = eDEV_BOOTING;
    EXPECT_EQ(VAPI_ERR_INVALID_DEVICE_STATE, VAPI_GetCoreDump(0, 1, buf, 16, &n, 0, &end));
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, VAPI_CloseDevice(0, 1));
    EXPECT_EQ(VAPI_ERR_INVALID_DEVICE_STATE, VAPI_GetCoreDump(0, 1, buf, 16, &n, 0, &end));
    EXPECT_EQ(0u, n);
}

}  // namespace
