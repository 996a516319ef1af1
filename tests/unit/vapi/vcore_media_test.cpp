// The media-option and caller-ID machines and their public functions
// against the DSP model in step mode, on the virtual clock: the checks in
// order, what each DSP channel got, the mends, time-outs, the caller-ID
// end report and the alert-tone copy (ASan/LSan), and tshark reading the
// headers the calls give the DSP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vapi_media.h"
#include "VAPI/common/vapi/vcore_media.h"
#include "tests/support/capture.h"
#include "tests/support/dsp_capture.h"
#include "tests/support/dsp_pcap.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Bytes;
using tg_test::CapturedStdout;
using tg_test::ReqObs;
using Lines = std::vector<std::string>;

// Connection id the tests create first. Where a second connection is needed it is 2, created as
// eFOIP, and 9 stands for one that does not exist.
constexpr uint32_t kConn = 1;
constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;
constexpr dsp::Mac kDev1Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x56};

// Events the connections' callback got.
struct Events {
    // Guards codes, so that record() and take() may run on different threads.
    std::mutex mu;
    std::vector<uint32_t> codes;
    // One recorder for the whole process, built on first use. record() is passed as a bare
    // function, so it finds the list through this instance and not through a fixture member.
    static Events &get() {
        static Events e;
        return e;
    }
    static int record(uint32_t code, void *) {
        std::lock_guard<std::mutex> lk(get().mu);
        get().codes.push_back(code);
        return 0;
    }
    // Swaps the list out under the lock, so a second call returns what came after the first. Tests
    // rely on this to check one stage at a time, and SetUp uses it to throw away what the previous
    // test left.
    static std::vector<uint32_t> take() {
        std::lock_guard<std::mutex> lk(get().mu);
        std::vector<uint32_t> c;
        c.swap(get().codes);
        return c;
    }
};

// The tests create connections, start calls on them and compare three things: the status the
// caller gets, the commands the DSP model logged, and the parameter block kept in the channel. The
// work moves on in settle() and advance(), so a test can set a DSP rule between two steps of one
// machine.
class Media : public tg_test::VcoreFixture {
protected:
    // Set in the constructor so that it already holds when the base's SetUp runs.
    Media() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        if (HasFatalFailure()) return;
        // The country table is global, and AlertToneCopyLivesWithItsBlock switches the alert tone
        // on in it. TearDown puts this copy back so that later tests still see a set-up command
        // without the alert block.
        saved_cid_ = astCountryInfoList_g[0].stCidGen;
        Events::take();
    }
    void TearDown() override {
        VcoreFixture::TearDown();
        astCountryInfoList_g[0].stCidGen = saved_cid_;
    }

    // A connection (asynchronous create, settled), log cleared after it.
    SVapiChnl *create(uint32_t conn, uint16_t type = eVOIP) {
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        EXPECT_EQ(VAPI_ERR_PENDING, tg_test::create_connection(0, conn, type, 3, 1, &u, Events::record));
        settle();
        EXPECT_EQ(SUCCESS, obs.status);
        dsp::model().clear_log();
        return DMGR_GetConnection(conn);
    }
    // What an asynchronous call ended with: its callback's status, or the
    // call's own result when no callback follows.
    template <class F>
    int32_t outcome(F start) {
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        const int32_t rc = start(&u);
        // The request has to end within this settle: it reports into obs, which lives in this
        // stack frame. A call whose answer stays withheld or dropped cannot go through outcome();
        // such tests keep their own ReqObs.
        settle();
        if (rc != VAPI_ERR_PENDING) {
            // A call refused at once must not call back as well, or the application would handle
            // one failure twice.
            EXPECT_EQ(0, obs.callback_count());
            return rc;
        }
        EXPECT_EQ(1, obs.callback_count());
        return obs.status;
    }
    // Valid for connections created as eVOIP; those created as eFOIP keep an SFoipParams behind
    // the same pointer.
    static SVoipParams *voip(SVapiChnl *c) { return static_cast<SVoipParams *>(c->pvChnlParams); }
    // Changes the stored flag without sending anything. The codec and interval machines go by it
    // when they decide whether to send VOPENA off and on, so tests choose the path here.
    static void stream(SVapiChnl *c, uint32_t on) { voip(c)->stVopena.uVoiceOperation = on; }
    // Function codes one channel got, in the order logged, as four lower-case hex digits; b holds
    // those plus the terminator.
    static Lines fcodes(uint16_t channel) {
        Lines l;
        for (const dsp::Command &c : dsp::model().log()) {
            if (c.channel != channel) continue;
            char b[8];
            snprintf(b, sizeof b, "%04x", c.fcode);
            l.push_back(b);
        }
        return l;
    }
    static std::vector<dsp::Command> commands(uint16_t channel, uint16_t fcode) {
        std::vector<dsp::Command> out;
        for (const dsp::Command &c : dsp::model().log())
            if (c.channel == channel && c.fcode == fcode) out.push_back(c);
        return out;
    }
    // The device's IP service and address as VAPI_SetDeviceIPAddr leaves them.
    void device_ip(uint32_t addr = inet_addr("192.0.2.10")) {
        dev_->uiIpMode = 1;
        dev_->uiDevIpAddr = addr;
    }
    // Starts from a default DeviceConfig, so a call replaces the whole configuration: a setting
    // made by an earlier call falls back to its default unless f sets it again.
    void configure_dsp(const std::function<void(dsp::DeviceConfig &)> &f) {
        dsp::DeviceConfig cfg;
        f(cfg);
        dsp::model().reconfigure(dsp::kDefaultMac, cfg);
    }

    SCallerIdGen saved_cid_{};
};

// ---- the public functions' checks ----

struct CheckCase {
    const char *what;
    // Takes the request block from outcome(), which makes the call asynchronous; with a null block
    // it would wait for its end.
    std::function<int(SUserRequest *)> call;
    int32_t code;       // what the call ends with
    const char *line;   // its error line; null: none expected
};

// The cases pair an argument with the code and the printed line of the check that must catch it.
// Where two checks could object, the expected one shows which runs first: codec 3 on connection 9
// ends as an invalid connection, not as an unsupported codec.
TEST_F(Media, ChecksRunInOrder) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, create(2, eFOIP));
    // The longest accepted text and the shortest refused one: 246 and 247 bytes with the type
    // byte, 247 and 248 without. TextsFillTheLengthByteAtMost shows where the limit comes from.
    const std::string t246(246, 'a'), t247(247, 'b'), t248(248, 'c');
    const CheckCase cases[] = {
        {"codec 3 is not one of device type 0", [](SUserRequest *u) { return VAPI_SetCodecType(kConn, 3, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetCodecType: Codec 3 not supported on device 0 of type 0\n"},
        {"codec 32", [](SUserRequest *u) { return VAPI_SetCodecType(kConn, 32, u); }, VAPI_ERR_INVALID_PARAM,
         "VAPI_SetCodecType: Invalid codec vlue\n"},
        {"codec of a connection that does not exist", [](SUserRequest *u) { return VAPI_SetCodecType(9, 3, u); },
         VAPI_ERR_INVALID_CONNID, "VAPI_SetCodecType: Invalid connection id\n"},
        {"interval 20 on codec 0 (20-30)", [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 20, u); },
         SUCCESS, nullptr},
        {"interval 40 on codec 0", [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 40, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetPacketInterval: Conn 1 - Invalid Pkt. interval: 40\n"},
        {"interval 15", [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 15, u); }, VAPI_ERR_INVALID_PARAM,
         "VAPI_SetPacketInterval: Conn 1 - Invalid Pkt. interval: 15\n"},
        {"interval 5 on codec 0", [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 5, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetPacketInterval: Conn 1 - Invalid Pkt. interval: 5\n"},
        {"interval 0 on codec 0", [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 0, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetPacketInterval: Conn 1 - Invalid Pkt. interval: 0\n"},
        {"interval of a connection that does not exist", [](SUserRequest *u) { return VAPI_SetPacketInterval(9, 20, u); },
         VAPI_ERR_INVALID_CONNID, "VAPI_SetPacketInterval:Invalid connection id 9\n"},
        {"interval on a T.38 connection", [](SUserRequest *u) { return VAPI_SetPacketInterval(2, 20, u); },
         VAPI_ERR_UNSUPP_FEATURE, "VAPI_SetPacketInterval: Conn 2 is not a VoIP connection\n"},
        {"payload type, direction 3", [](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 3, 100, 3, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetPayloadType: Invalid Dir,eDir = 3\n"},
        {"payload type, codec 32", [](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 32, 100, 3, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetPayloadType: Invalid Codec type,Codec = 32\n"},
        {"payload type, codec 3", [](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 3, 100, 0, u); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetPayloadType: Codec 3 not supported on device 0 of type 0\n"},
        {"destination of a connection that does not exist",
         [](SUserRequest *u) { return VAPI_SetConnDestIpUdp(9, 1, 2, u); }, VAPI_ERR_INVALID_CONNID,
         "VAPI_SetConnDestIpUdp:Invalid connection id:9\n"},
        {"caller-ID text null", [](SUserRequest *u) { return VAPI_StartCallerId(kConn, nullptr, 1, 0, u); },
         VAPI_ERR_INVALID_PARAM, "Invalid Caller Id Message String \n"},
        {"caller-ID country 2", [](SUserRequest *u) { return VAPI_StartCallerId(kConn, "12", 1, 2, u); },
         VAPI_ERR_INVALID_PARAM, "Invalid Country Code \n"},
        {"246 bytes with the type byte", [&](SUserRequest *u) { return VAPI_StartCallerId(kConn, t246.c_str(), 1, 0, u); },
         SUCCESS, nullptr},
        {"247 bytes with the type byte", [&](SUserRequest *u) { return VAPI_StartCallerId(kConn, t247.c_str(), 1, 0, u); },
         VAPI_ERR_INVALID_PARAM, "Invalid Caller Id Message String \n"},
        {"247 bytes without", [&](SUserRequest *u) { return VAPI_StartCallerId(kConn, t247.c_str(), 0, 0, u); },
         SUCCESS, nullptr},
        {"248 bytes without", [&](SUserRequest *u) { return VAPI_StartCallerId(kConn, t248.c_str(), 0, 0, u); },
         VAPI_ERR_INVALID_PARAM, "Invalid Caller Id Message String \n"},
        {"detection, country 2", [](SUserRequest *u) { return VAPI_EnableCIDDetection(kConn, 2, 1, u); },
         VAPI_ERR_INVALID_PARAM, "Invalid Country Code \n"},
        {"source port of a connection that does not exist",
         [](SUserRequest *u) { return VAPI_SetConnSrcUdp(9, 1, 0, u); }, VAPI_ERR_INVALID_CONNID,
         "VAPI_SetConnSrcUdp: Invalid connection id\n"},
    };
    for (const CheckCase &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        int32_t rc = 1;
        // The capture spans the settle inside outcome(), so a line printed while the machine runs
        // is caught as well as one printed by the public function.
        const std::string out = CapturedStdout([&] { rc = outcome(k.call); });
        EXPECT_EQ(k.code, rc);
        if (k.line) {
            EXPECT_NE(std::string::npos, out.find(k.line)) << out;
        }
        // Accepted calls may send, so the empty log is demanded of refusals alone.
        if (k.code != SUCCESS) {
            EXPECT_TRUE(dsp::model().log().empty()) << "a refused call sent nothing";
        }
    }
    // a codec without interval ranges takes 0 at the API; the machine refuses it
    voip(c)->uiCurrentCodec = 1;
    dsp::model().clear_log();
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, outcome([](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 0, u); }));
    EXPECT_TRUE(dsp::model().log().empty());

    // without a configuration of the device type: the value checks that come
    // first still answer, the table's do not
    dev_->ucDevType = 7;
    // 15 is neither 5 nor a multiple of ten, which is known without the table. 20 passes that
    // test, then needs the ranges of a device type that has no configuration, and ends as
    // VAPI_ERR_INVALID_CONNID.
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, outcome([](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 15, u); }));
    EXPECT_EQ(VAPI_ERR_INVALID_CONNID, outcome([](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 20, u); }));
    // A null request makes a call wait for its answer. These calls can pass one because they are
    // refused before anything is queued.
    std::string out = CapturedStdout([&] { EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VAPI_SetCodecType(kConn, 32, nullptr)); });
    EXPECT_NE(std::string::npos, out.find("Invalid codec vlue")) << out;
    dev_->ucDevType = 0;

    // a device that is not up
    dev_->eState = eDEV_OPENED;
    // Interval 15 is wrong in itself, and so is the null text further down; both end as
    // VAPI_ERR_DEVICE_NOT_UP, so the device's state is looked at before the arguments.
    out = CapturedStdout([&] { EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, VAPI_SetPacketInterval(kConn, 15, nullptr)); });
    EXPECT_NE(std::string::npos, out.find("VAPI_SetPacketInterval: Device 0 not up\n")) << out;
    out = CapturedStdout([&] { EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, VAPI_SetConnSrcUdp(kConn, 5, 0, nullptr)); });
    EXPECT_NE(std::string::npos, out.find("VAPI_SetSrcUdp: Device not up\n")) << out;
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, VAPI_StartCallerId(kConn, nullptr, 1, 0, nullptr));
    dev_->eState = eDEV_UP;
}

TEST_F(Media, TextsFillTheLengthByteAtMost) {
    ASSERT_NE(nullptr, create(kConn));
    const std::string t246(246, 'a'), t247(247, 'b');
    ASSERT_EQ(SUCCESS, outcome([&](SUserRequest *u) { return VAPI_StartCallerId(kConn, t246.c_str(), 1, 0, u); }));
    ASSERT_EQ(SUCCESS, outcome([&](SUserRequest *u) { return VAPI_StartCallerId(kConn, t247.c_str(), 0, 0, u); }));
    const auto typed = commands(0, FC_CND_ONOFF_TYPED), plain = commands(0, FC_CND_ONOFF);
    ASSERT_EQ(1u, typed.size());
    ASSERT_EQ(1u, plain.size());
    // The command has 8 bytes before the message, then the type byte if there is one, then the
    // text: 8 + 1 + 246 and 8 + 247 both give 255. One more would be 256, which a length byte
    // cannot hold.
    EXPECT_EQ(255, typed[0].length);
    EXPECT_EQ(255, plain[0].length);
}

TEST_F(Media, TheSpuFeaturesMustBeOnForDetection) {
    // Has to come before create(), because the SPU command goes out with the device's first
    // connection. create() still expects success: the refusal costs the device its SPU state and
    // not the connection.
    refuse(SPU_FEATURE_CONTROL);  // at the device's first creation
    ASSERT_NE(nullptr, create(kConn));
    ASSERT_EQ(eSPU_DISABLED, dev_->ucSpuState);
    int32_t rc = 0;
    const std::string out = CapturedStdout([&] { rc = VAPI_EnableCIDDetection(kConn, 0, 1, nullptr); });
    EXPECT_EQ(VAPI_ERR_SPU_FEATURE_DISABLED, rc);
    EXPECT_NE(std::string::npos, out.find("VAPI_EnableCIDDetection: SPU Feature not Enabled\n")) << out;
    EXPECT_TRUE(dsp::model().log().empty());
}

TEST_F(Media, DebugLevelPresets) {
    // Reads the levels in module order, the order in which the expected vectors are built: API,
    // VCORE, GTL, UT, the reserved module, the application.
    auto levels = [] {
        std::vector<int> v;
        for (int m = 0; m < UT_MOD_COUNT; ++m) v.push_back(aucSeverity_g[m].load());
        return v;
    };
    // rows of presets 0-6: API, VCORE, GTL, UT; the reserved module takes the level
    const std::vector<std::vector<int>> rows = {{6, 6, 6, 6}, {1, 6, 6, 6}, {1, 3, 6, 6}, {1, 1, 6, 6},
                                                {1, 1, 1, 6}, {1, 6, 6, 1}, {1, 1, 1, 1}};
    const std::vector<int> start = levels();
    for (uint32_t p = 0; p <= 6; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(SUCCESS, VAPI_SetDebugLevel(p, 4));
        std::vector<int> want = rows[p];
        // The second argument goes to the reserved module and the application's own level stays.
        // Preset 2 with level 4 thus gives 1, 3, 6, 6, 4 and the starting application level.
        want.push_back(4);
        want.push_back(start[UT_MOD_APP]);
        EXPECT_EQ(want, levels());
    }
    const std::vector<int> before = levels();
    EXPECT_EQ(SUCCESS, VAPI_SetDebugLevel(7, 3));  // neither of the application's two levels
    EXPECT_EQ(SUCCESS, VAPI_SetDebugLevel(8, 1));
    // 258 is 256 + 2 and 257 is 256 + 1: cut down to eight bits before the range check, they would
    // pass as preset 2 and level 1.
    EXPECT_EQ(SUCCESS, VAPI_SetDebugLevel(258, 1));  // not preset 2
    EXPECT_EQ(SUCCESS, VAPI_SetDebugLevel(2, 257));  // not level 1
    EXPECT_EQ(before, levels());
    // The levels are global, so the ones found at the start are put back for the tests that
    // follow.
    for (int m = 0; m < UT_MOD_COUNT; ++m) aucSeverity_g[m] = static_cast<uint8_t>(start[m]);
}

TEST_F(Media, BootMacAssignment) {
    int32_t rc = 0;
    // Device 0 is already up from the fixture, past the point where a MAC can be assigned.
    std::string out = CapturedStdout([&] { rc = VAPI_AssignBootMAC(0, nullptr); });
    EXPECT_EQ(VAPI_ERR_BOOT_STATE, rc);
    EXPECT_NE(std::string::npos, out.find("VAPI_AssignMAC: Device already booted\n")) << out;
    EXPECT_EQ(VAPI_ERR_INVALID_DEVID, VAPI_AssignBootMAC(5, nullptr));

    // A second DSP that has not booted yet, since device 0 cannot show the successful path.
    dsp::model().configure(kDev1Mac, {false, 400, false, 0xFFFF});  // in its boot loader
    ASSERT_EQ(SUCCESS, VAPI_OpenDevice(1, nullptr));
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_AssignBootMAC(1, u); }));
    // The successful call moves the state on, and the repeat below is refused with
    // VAPI_ERR_MAAS_STATE because of it.
    EXPECT_EQ(uint32_t{eDEV_MAC_ASSIGNED}, DMGR_GetDevice(1)->eState);
    out = CapturedStdout([&] { rc = VAPI_AssignBootMAC(1, nullptr); });
    EXPECT_EQ(VAPI_ERR_MAAS_STATE, rc);
    EXPECT_NE(std::string::npos, out.find("VAPI_AssignMAC: MAAS already done \n")) << out;

    VAPI_CloseDevice(1, 1);  // leaves it closing
    out = CapturedStdout([&] { rc = VAPI_AssignBootMAC(1, nullptr); });
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, rc);
    EXPECT_NE(std::string::npos, out.find("VAPI_AssignMAC: Device is not up\n")) << out;
}

// ---- the machines ----

TEST_F(Media, UdpEndpointsGoOutWhenBothHalvesAreThere) {
    // The header command needs three things: the device's IP service with an address, the
    // destination's address and port, and the source port. The test adds them step by step and
    // expects a different error for each gap.
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    // no IP service yet
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION,
              outcome([](SUserRequest *u) { return VAPI_SetConnDestIpUdp(kConn, inet_addr("198.51.100.7"), htons(4000), u); }));
    // Refused for want of the IP service before the destination is stored, unlike the later
    // refusals, which keep their half.
    EXPECT_EQ(0u, c->uiDestIpAddr);
    device_ip(0);
    EXPECT_EQ(VAPI_ERR_DEVICE_IP_NOT_SET,
              outcome([](SUserRequest *u) { return VAPI_SetConnSrcUdp(kConn, htons(8002), 0, u); }));
    EXPECT_EQ(htons(8002), c->usSrcUdpPort);  // kept whatever follows
    c->usSrcUdpPort = 0;
    device_ip();
    EXPECT_EQ(VAPI_ERR_DEST_IP_UDP_MISSING,
              outcome([](SUserRequest *u) { return VAPI_SetConnSrcUdp(kConn, htons(8002), 0, u); }));
    // Without this the source port stored above would complete the pair, and the next call would
    // send the header instead of reporting the source missing.
    c->usSrcUdpPort = 0;
    // destination first: the source is missing, the destination stays
    EXPECT_EQ(VAPI_ERR_SRC_UDP_MISSING,
              outcome([](SUserRequest *u) { return VAPI_SetConnDestIpUdp(kConn, inet_addr("198.51.100.7"), htons(4000), u); }));
    EXPECT_EQ(inet_addr("198.51.100.7"), c->uiDestIpAddr);
    EXPECT_EQ(htons(4000), c->usDestUdpPort);
    EXPECT_TRUE(dsp::model().log().empty());
    // The flag records an accepted header, so stored halves alone do not set it.
    EXPECT_EQ(0u, c->bIPHdrSet);
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetConnSrcUdp(kConn, htons(8002), 0, u); }));
    EXPECT_EQ((Lines{"9000"}), fcodes(0));
    EXPECT_EQ(1u, c->bIPHdrSet);
    // a T.38 connection takes them too; a refused header leaves the flag
    SVapiChnl *f = create(2, eFOIP);
    // Armed here but spent by the second call: the destination alone sends nothing, so the source
    // port's call is the first to send the header and meets the refusal, status 5 turned into -5.
    refuse(SET_IP_HDR_CHANNEL);
    EXPECT_EQ(VAPI_ERR_SRC_UDP_MISSING,
              outcome([](SUserRequest *u) { return VAPI_SetConnDestIpUdp(2, inet_addr("198.51.100.8"), 9, u); }));
    EXPECT_EQ(-5, outcome([](SUserRequest *u) { return VAPI_SetConnSrcUdp(2, 7, 0, u); }));
    EXPECT_EQ(0u, f->bIPHdrSet);
}

// Changing the codec of a running stream takes VOPENA off, then VOPENA on with the new codec's
// payload type; a refused restart adds one more with the old type. Codec and payload type in the
// block must change together or not at all.
TEST_F(Media, CodecChanges) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    // stream off: nothing sent, the codec recorded with its payload type
    stream(c, 0);
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetCodecType(kConn, 8, u); }));
    EXPECT_TRUE(dsp::model().log().empty());
    EXPECT_EQ(8u, voip(c)->uiCurrentCodec);
    EXPECT_EQ(8u, voip(c)->stVopena.uRtpHeaderPT);

    // stream on: off, then on with the new payload type (bits 15-8 of word 2)
    stream(c, 1);
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetCodecType(kConn, 2, u); }));
    auto v = commands(0, VOPENA);
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(0, v[0].words[1]);
    EXPECT_EQ(1, v[1].words[1]);
    // The shift binds tighter than the mask, so this takes seven bits of the high byte: a word 2
    // of 0x0280 would give 2.
    EXPECT_EQ(2, v[1].words[2] >> 8 & 0x7F);
    EXPECT_EQ(2u, voip(c)->uiCurrentCodec);

    // a refused restart: VOPENA once more with the old payload type, the first error
    dsp::model().clear_log();
    withhold(VOPENA);  // the stream-off answer kept until the restart's refusal is set
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_SetCodecType(kConn, 0, &u));
    settle();
    // A rule acts on the next matching command. Armed before the call, the refusal would hit the
    // stream-off step; armed while the machine waits for that step's held answer, it meets the
    // restart that the release sets going.
    refuse(VOPENA);
    dsp::model().release();
    settle();
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(-5, obs.status);
    v = commands(0, VOPENA);
    // Off, then on with payload type 0, which is refused, then on again with type 2, which is
    // accepted. The caller still gets -5: the repair does not hide the failure.
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ(0, v[1].words[2] >> 8 & 0x7F);
    EXPECT_EQ(2, v[2].words[2] >> 8 & 0x7F);
    EXPECT_EQ(2u, voip(c)->uiCurrentCodec);
    EXPECT_EQ(2u, voip(c)->stVopena.uRtpHeaderPT);

    // a codec without a payload type is refused before anything changes
    dsp::model().clear_log();
    // These have no payload type until VAPI_SetPayloadType gives them one. They are refused up
    // front, because finding it out after VOPENA off would leave the stream stopped.
    for (uint32_t codec : {7u, 10u, 11u, 12u, 13u, 14u, 17u, 23u, 26u}) {
        SCOPED_TRACE(codec);
        EXPECT_EQ(VAPI_ERR_INVALID_PARAM, outcome([&](SUserRequest *u) { return VAPI_SetCodecType(kConn, codec, u); }));
    }
    EXPECT_TRUE(dsp::model().log().empty());
    EXPECT_EQ(2u, voip(c)->uiCurrentCodec);
    EXPECT_EQ(2u, voip(c)->stVopena.uRtpHeaderPT);
    EXPECT_EQ(1u, voip(c)->stVopena.uVoiceOperation);
    // given one, it streams
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 7, 110, 0, u); }));
    // The same codec 7 that was refused above now passes; what has changed is its payload-type
    // entry, now 110.
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetCodecType(kConn, 7, u); }));
    EXPECT_EQ(110u, voip(c)->stVopena.uRtpHeaderPT);
    EXPECT_EQ(7u, voip(c)->uiCurrentCodec);

    // a TDM-side participant and a T.38 connection
    c->uiChnlKind = 0;
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION, outcome([](SUserRequest *u) { return VAPI_SetCodecType(kConn, 8, u); }));
    c->uiChnlKind = eCHNL_KIND_CONN;
    ASSERT_NE(nullptr, create(2, eFOIP));
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, outcome([](SUserRequest *u) { return VAPI_SetCodecType(2, 8, u); }));
}

TEST_F(Media, PayloadTypesByDirection) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    struct Case {
        // 0 sends 0x802B, 1 sends 0x802D and 2 sends both. The table follows 0x802B: direction 1
        // leaves codec 5's entry at 96.
        uint32_t dir;
        Lines sent;
        uint32_t table;     // codec 5's entry after
    } cases[] = {{1, {"802d"}, 96}, {0, {"802b"}, 101}, {2, {"802b", "802d"}, 102}};
    uint8_t pt = 100;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dir);
        dsp::model().clear_log();
        // pt counts the values that reach the table. Direction 1 gives 120 instead and takes the
        // step back, so the runs are direction 1 with 120 (entry stays 96), 0 with 101 and 2 with
        // 102, matching the expected entries.
        ++pt;
        const uint8_t given = k.dir == 1 ? 120 : pt;
        EXPECT_EQ(SUCCESS, outcome([&](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 5, given, k.dir, u); }));
        EXPECT_EQ(k.sent, fcodes(0));
        // The high byte is the coding and the low byte the payload type: 101 gives 0x0165. With
        // direction 2 both commands must carry the same word.
        for (const dsp::Command &cmd : dsp::model().log()) EXPECT_EQ((1 << 8) | given, cmd.words[1]);  // coding 1
        EXPECT_EQ(k.table, voip(c)->auiPayloadType[5]);
        if (k.dir == 1) --pt;
    }
    // a refusal leaves the table
    refuse(FC_PLTYP_SET_ALT);
    EXPECT_EQ(-5, outcome([](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 5, 99, 2, u); }));
    // Direction 2 sends 0x802B first, and that one was not refused; the entry is still 102 and not
    // 99, so it is not written before 0x802D is accepted too.
    EXPECT_EQ(102u, voip(c)->auiPayloadType[5]);
}

TEST_F(Media, EchoCancellerNamedEventsAndSsrc) {
    SVapiChnl *c = create(kConn);
    SVapiChnl *f = create(2, eFOIP);
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_EchoCancellorReset(kConn, u); }));
    // The third argument picks the form. With 0 the short command goes out without the values
    // after it; with 1 they follow the event in the command.
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SendNteEvent(kConn, 0x11223344, 0, 0x5566, 0x778899AA, 0xBBCC, u); }));
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SendNteEvent(kConn, 0x11223344, 1, 0x5566, 0x778899AA, 0xBBCC, u); }));
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetRtpSsrcHeader(kConn, 0xCAFEF00D, u); }));
    EXPECT_EQ((Lines{"8006", "801e", "801e", "8000"}), fcodes(0));
    const auto nte = commands(0, FC_NTE);
    ASSERT_EQ(2u, nte.size());
    // The length counts 8 bytes up to and including word 0, then the payload: two words make 12,
    // and the long form's seven make 22. The final 0 in the long form's list lies past that
    // length.
    EXPECT_EQ(12, nte[0].length);
    EXPECT_EQ((std::vector<uint16_t>{0, 0x1122, 0x3344}), nte[0].words);
    EXPECT_EQ(22, nte[1].length);
    EXPECT_EQ((std::vector<uint16_t>{0, 0x1122, 0x3344, 1, 0x5566, 0x7788, 0x99AA, 0xBBCC, 0}), nte[1].words);
    EXPECT_EQ(0xCAFEF00Du, voip(c)->stVopena.uSSRC);
    const auto v = commands(0, VOPENA);
    ASSERT_EQ(1u, v.size());
    // Word n sits at bytes 6 + 2n, so words 6 and 7 are bytes 18-21. The bytes CA FE F0 0D read
    // back as 0xFECA and 0x0DF0 in little-endian words.
    ASSERT_GE(v[0].words.size(), 8u);
    // the SSRC is big-endian in bytes 18-21 (RTP header bytes 8-11)
    EXPECT_EQ(0xFECA, v[0].words[6]);
    EXPECT_EQ(0x0DF0, v[0].words[7]);

    // on a connection that is not VoIP: refused, nothing stored or sent
    dsp::model().clear_log();
    // The T.38 block has an stVopena of its own, so a wrongly accepted call could change it; its
    // SSRC is kept to compare after the refusals.
    const uint32_t ssrc = static_cast<SFoipParams *>(f->pvChnlParams)->stVopena.uSSRC;
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, outcome([](SUserRequest *u) { return VAPI_SetRtpSsrcHeader(2, 1, u); }));
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, outcome([](SUserRequest *u) { return VAPI_EchoCancellorReset(2, u); }));
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, outcome([](SUserRequest *u) { return VAPI_SendNteEvent(2, 1, 0, 0, 0, 0, u); }));
    EXPECT_EQ(ssrc, static_cast<SFoipParams *>(f->pvChnlParams)->stVopena.uSSRC);
    EXPECT_TRUE(dsp::model().log().empty());
}

TEST_F(Media, PacketIntervalAroundTheStream) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    struct Case {
        const char *what;
        // Starting value of the stored stream flag and also its value afterwards: a successful
        // change puts the stream back as it was.
        uint32_t on;
        // Bit 3 of VCEOPT's word 1. When set, the interval goes out in one command with the stream
        // left running; when clear, a running stream is stopped and restarted around it.
        uint8_t bit3;
        Lines sent;
    } cases[] = {
        {"stream on", 1, 0, {"8000", "8001", "8000"}},
        {"stream on under VCEOPT's control", 1, 1, {"8001"}},
        {"stream off", 0, 0, {"8001"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        stream(c, k.on);
        voip(c)->stVceOpt.ucW1Bit3 = k.bit3;
        EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 30, u); }));
        EXPECT_EQ(k.sent, fcodes(0));
        EXPECT_EQ(30, voip(c)->stVceOpt.ucW1Bits15_8);
        EXPECT_EQ(k.on, voip(c)->stVopena.uVoiceOperation);
    }
    // a refused VCEOPT leaves the stream off
    stream(c, 1);
    voip(c)->stVceOpt.ucW1Bit3 = 0;
    refuse(VCEOPT);
    EXPECT_EQ(-5, outcome([](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 20, u); }));
    // The stream was on when the call began. VOPENA off had gone through before VCEOPT was
    // refused, and the machine ends on the error without a restart, so the block has to say off as
    // well.
    EXPECT_EQ(0u, voip(c)->stVopena.uVoiceOperation);
}

// Every supported codec of device type 0 made current, every interval:
// refused with nothing sent, or exactly one VCEOPT carrying it (between
// VOPENA off and on while streaming); the block never keeps a refused one.
TEST_F(Media, PropertyIntervalsOfEveryCodec) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    const SCodecEntry *table = DMGR_GetVAPIDeviceConfig(0)->astCodec;
    unsigned accepted = 0;
    for (uint32_t codec = 0; codec < DMGR_NUM_CODECS; ++codec) {
        if (!table[codec].bSupported) continue;
        SCOPED_TRACE("codec " + std::to_string(codec));
        // An RTP payload type has seven bits, so an entry of 128 or more is none. Such a codec
        // would be refused by the change below, hence the 111 first.
        if (voip(c)->auiPayloadType[codec] >= 128) {
            ASSERT_EQ(SUCCESS, outcome([&](SUserRequest *u) { return VAPI_SetPayloadType(kConn, codec, 111, 0, u); }));
        }
        ASSERT_EQ(SUCCESS, outcome([&](SUserRequest *u) { return VAPI_SetCodecType(kConn, codec, u); }));
        // Even codecs are tested streaming and odd ones stopped, so both command sequences are
        // covered without running the 256 values twice for a codec.
        const bool streaming = codec % 2 == 0;
        // Set directly in the block and after the codec change, which goes by the flag the
        // previous codec left and may send VOPENAs of its own; the log is cleared before each
        // interval.
        stream(c, streaming ? 1 : 0);
        voip(c)->stVceOpt.ucW1Bit3 = 0;
        // ms is wider than the function's eight-bit argument so that the loop can end: a uint8_t
        // would wrap from 255 to 0.
        for (unsigned ms = 0; ms <= 255; ++ms) {
            const uint8_t before = voip(c)->stVceOpt.ucW1Bits15_8;
            dsp::model().clear_log();
            const int32_t rc =
                outcome([&](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, static_cast<uint8_t>(ms), u); });
            const Lines sent = fcodes(0);
            // the plain reading: 5 or tens, inside a range when the codec has any, and 5-200
            bool ok = (ms == 5 || ms % 10 == 0) && ms >= 5 && ms <= 200;
            // Codec 0's range of 20-30 leaves 20 and 30: 10 and 40 are outside it and 25 is not a
            // ten. A codec without ranges takes 5 and the tens from 10 to 200.
            if (ok && table[codec].ucNumRanges) {
                bool in = false;
                for (int i = 0; i < table[codec].ucNumRanges; ++i)
                    in = in || (table[codec].astRange[i].ucMin <= ms && ms <= table[codec].astRange[i].ucMax);
                ok = in;
            }
            if (!ok) {
                ASSERT_NE(SUCCESS, rc) << ms;
                ASSERT_TRUE(sent.empty()) << ms;
                ASSERT_EQ(before, voip(c)->stVceOpt.ucW1Bits15_8) << ms;
                continue;
            }
            ++accepted;
            ASSERT_EQ(SUCCESS, rc) << ms;
            ASSERT_EQ(streaming ? (Lines{"8000", "8001", "8000"}) : (Lines{"8001"}), sent) << ms;
            const auto vce = commands(0, VCEOPT);
            ASSERT_EQ(ms, static_cast<unsigned>(vce[0].words[1] >> 8));
            ASSERT_EQ(ms, voip(c)->stVceOpt.ucW1Bits15_8);
        }
    }
    // Keeps the test from passing on nothing: with no supported codec, or with ranges that admit
    // no value, the loop would find little or nothing to accept and still agree with itself.
    EXPECT_GT(accepted, 100u);
}

// Each waiting state without its answer: -68006 after 30 virtual seconds,
// and the connection takes its next request.
TEST_F(Media, WaitingStatesTimeOut) {
    // Sends the interval machine through all three of its waiting states; with bit 3 set or the
    // stream off it would go straight to VCEOPT.
    const auto streaming = [](SVapiChnl *c) {
        stream(c, 1);
        voip(c)->stVceOpt.ucW1Bit3 = 0;
    };
    struct Case {
        const char *what;
        // Function code whose answer never comes. A machine that sends the code twice has two
        // rows, told apart by skip.
        uint16_t withheld;
        bool skip;          // the function's first answer is let through
        std::function<void(SVapiChnl *)> prepare;
        std::function<int(SUserRequest *)> call;
    } cases[] = {
        {"caller-ID set-up", FC_CND_SETUP, false, nullptr, [](SUserRequest *u) { return VAPI_StartCallerId(kConn, "12", 1, 0, u); }},
        {"caller-ID message", FC_CND_ONOFF_TYPED, false, nullptr, [](SUserRequest *u) { return VAPI_StartCallerId(kConn, "12", 1, 0, u); }},
        {"caller-ID stop", FC_CND_STOP, false, nullptr, [](SUserRequest *u) { return VAPI_StopCallerId(kConn, u); }},
        {"detection off", CNDDET_CTRL, false, nullptr, [](SUserRequest *u) { return VAPI_EnableCIDDetection(kConn, 0, 5, u); }},
        {"detection on again", CNDDET_CTRL, true, nullptr, [](SUserRequest *u) { return VAPI_EnableCIDDetection(kConn, 0, 5, u); }},
        {"detection set-up", FC_CID_DETECT_SETUP, false, nullptr, [](SUserRequest *u) { return VAPI_EnableCIDDetection(kConn, 0, 1, u); }},
        {"UDP header", SET_IP_HDR_CHANNEL, false, nullptr, [](SUserRequest *u) { return VAPI_SetConnSrcUdp(kConn, 9, 0, u); }},
        {"codec: stream off", VOPENA, false, [](SVapiChnl *c) { stream(c, 1); }, [](SUserRequest *u) { return VAPI_SetCodecType(kConn, 8, u); }},
        {"codec: stream on", VOPENA, true, [](SVapiChnl *c) { stream(c, 1); }, [](SUserRequest *u) { return VAPI_SetCodecType(kConn, 8, u); }},
        {"interval: stream off", VOPENA, false, streaming, [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 20, u); }},
        {"interval: VCEOPT", VCEOPT, false, streaming, [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 20, u); }},
        {"interval: stream on", VOPENA, true, streaming, [](SUserRequest *u) { return VAPI_SetPacketInterval(kConn, 20, u); }},
        {"payload type 0x802B", FC_PLTYP_SET, false, nullptr, [](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 5, 99, 2, u); }},
        {"payload type 0x802D", FC_PLTYP_SET_ALT, false, nullptr, [](SUserRequest *u) { return VAPI_SetPayloadType(kConn, 5, 99, 2, u); }},
        {"echo canceller", ECHOCAN, false, nullptr, [](SUserRequest *u) { return VAPI_EchoCancellorReset(kConn, u); }},
        {"named event", FC_NTE, false, nullptr, [](SUserRequest *u) { return VAPI_SendNteEvent(kConn, 1, 0, 0, 0, 0, u); }},
        {"SSRC", VOPENA, false, nullptr, [](SUserRequest *u) { return VAPI_SetRtpSsrcHeader(kConn, 7, u); }},
    };
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    device_ip();
    // The destination half, stored directly, so that the UDP header case sends its command and
    // waits instead of ending with a missing half.
    c->uiDestIpAddr = inet_addr("198.51.100.7");
    c->usDestUdpPort = htons(4000);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_rules();
        // Run again for each case that has one, since a time-out in an earlier case may leave the
        // stream flag changed.
        if (k.prepare) k.prepare(c);
        dsp::Rule r;
        r.fcode = k.withheld;
        // With skip, this rule holds the first answer. Once the machine waits there, a drop rule
        // is armed and the held answer released, so the second command with the same code is the
        // one left without an answer.
        r.withhold = k.skip;  // the first answered once the drop is set
        r.drop = !k.skip;
        dsp::model().inject(r);
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        ASSERT_EQ(VAPI_ERR_PENDING, k.call(&u));
        settle();
        if (k.skip) {
            r.withhold = false;
            r.drop = true;
            dsp::model().inject(r);
            dsp::model().release();
            settle();
        }
        // 29 and then 2 more seconds straddle the 30-second limit. With skip the wait counts from
        // the second command, and no virtual time was advanced before it.
        advance(29);
        EXPECT_EQ(0, obs.callback_count());
        advance(2);
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(VAPI_ERR_TIMEOUT, obs.status);
        // A rule left over could also hit the check below: the echo-canceller case drops ECHOCAN,
        // the very command that must now succeed.
        dsp::model().clear_rules();
        EXPECT_EQ(SUCCESS, outcome([](SUserRequest *v) { return VAPI_EchoCancellorReset(kConn, v); }));
    }
}

// ---- caller ID ----

TEST_F(Media, CallerIdGeneration) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_StartCallerId(kConn, "42", 0, 0, u); }));
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_StartCallerId(kConn, "42", 1, 0, u); }));
    // The set-up 0x803A goes before each message; 0x803B carries the plain text and 0x8039 the one
    // with a type byte.
    EXPECT_EQ((Lines{"803a", "803b", "803a", "8039"}), fcodes(0));
    const auto plain = commands(0, FC_CND_ONOFF), typed = commands(0, FC_CND_ONOFF_TYPED);
    ASSERT_EQ(1u, plain.size());
    ASSERT_EQ(1u, typed.size());
    EXPECT_EQ(10, plain[0].length);
    EXPECT_EQ(11, typed[0].length);
    // Characters are packed low byte first: '4' is 0x34 and '2' is 0x32, giving 0x3234. The length
    // of 10 ends there; the last 0 lies beyond it.
    EXPECT_EQ((std::vector<uint16_t>{0, '4' | '2' << 8, 0}), plain[0].words);
    EXPECT_EQ(50, commands(0, FC_CND_SETUP)[0].length);  // no alert block
    // each end report reached the connection's callback too
    EXPECT_EQ((std::vector<uint32_t>{VAPI_CALLER_ID_CMPLT_EVENT, VAPI_CALLER_ID_CMPLT_EVENT}), Events::take());
}

// With an alert tone the set-up command grows from 50 to 86 bytes by a block built from tone 25.
// The copy behind it has to be released however the request ends, so the test takes several ways
// out: success, asynchronous and blocking, a refusal, and a close while one request runs and
// another is queued.
TEST_F(Media, AlertToneCopyLivesWithItsBlock) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    astCountryInfoList_g[0].stCidGen.stB5.uiAlertTone = 1;
    const SToneGenParams &t25 = astCountryInfoList_g[0].astTones[25];
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_StartCallerId(kConn, "42", 1, 0, u); }));
    const auto setup = commands(0, FC_CND_SETUP);
    ASSERT_EQ(1u, setup.size());
    EXPECT_EQ(86, setup[0].length);
    // block 5 (bytes 50-85): its step at bytes 68-79 is tone 25's first
    ASSERT_GE(setup[0].words.size(), 40u);
    // With word n at bytes 6 + 2n, word 31 starts at byte 68 and word 36 ends at byte 79: six
    // words, the two frequencies each with its level, then the on and off times.
    const std::vector<uint16_t> step(setup[0].words.begin() + 31, setup[0].words.begin() + 37);
    EXPECT_EQ((std::vector<uint16_t>{t25.astStep[0].usFreq1, t25.astStep[0].usLevel1, t25.astStep[0].usFreq2,
                                     t25.astStep[0].usLevel2, t25.astStep[0].usOnTime, t25.astStep[0].usOffTime}),
              step);
    // blocking, refused by the DSP, and discarded by the close with a request queued
    EXPECT_EQ(SUCCESS, blocking_call([] { return VAPI_StartCallerId(kConn, "42", 1, 0, nullptr); }));
    // The lambda arms the refusal just before the call it is meant for. Set any earlier, it would
    // meet the FC_CND_SETUP of the blocking call above.
    EXPECT_EQ(-5, [&] {
        refuse(FC_CND_SETUP);
        return outcome([](SUserRequest *u) { return VAPI_StartCallerId(kConn, "42", 1, 0, u); });
    }());
    // Holds back the end report, so that the first generation is still running and the second
    // request still queued when the close comes.
    configure_dsp([](dsp::DeviceConfig &d) { d.cid_complete_withheld = true; });
    ReqObs a, b;
    SUserRequest ua = tg_test::observed(&a), ub = tg_test::observed(&b);
    EXPECT_EQ(VAPI_ERR_PENDING, VAPI_StartCallerId(kConn, "1", 1, 0, &ua));
    EXPECT_EQ(VAPI_ERR_PENDING, VAPI_StartCallerId(kConn, "2", 1, 0, &ub));
    settle();
    EXPECT_EQ(0, a.callback_count());
    EXPECT_EQ(SUCCESS, VAPI_CloseDevice(0, 0));
    // Discarded means no callback at all, neither for the running request nor for the queued one.
    EXPECT_EQ(0, a.callback_count() + b.callback_count());
    // The held report goes out now, when its request is already gone, so its arrival must not lead
    // back to the released block or its tone copy.
    dsp::model().release();
    settle();
}

TEST_F(Media, TheEndReportWaitedFor) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    // withheld: the generation ends with a time-out and the connection goes on
    configure_dsp([](dsp::DeviceConfig &d) { d.cid_complete_withheld = true; });
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_StartCallerId(kConn, "42", 1, 0, &u));
    settle();
    advance(29);
    EXPECT_EQ(0, obs.callback_count());
    advance(2);
    EXPECT_EQ(VAPI_ERR_TIMEOUT, obs.status);
    // The report is still held at this point: after the time-out the connection no longer waits
    // for it and takes another request.
    EXPECT_EQ(SUCCESS, outcome([](SUserRequest *v) { return VAPI_EchoCancellorReset(kConn, v); }));
    // The list is empty here, so the single event expected further down can only come from the
    // late report.
    EXPECT_TRUE(Events::take().empty());

    // arriving late, during a codec change that waits for VOPENA: the
    // callback gets event 8, the codec change goes on
    stream(c, 1);
    withhold(VOPENA);
    ReqObs codec;
    SUserRequest uc = tg_test::observed(&codec);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_SetCodecType(kConn, 8, &uc));
    settle();
    // The end report of the timed-out generation and the answer to VOPENA off. The rule held that
    // one answer; the VOPENA that restarts the stream is answered normally.
    ASSERT_EQ(2u, dsp::model().withheld());
    dsp::model().release();  // the report first, then VOPENA's answer
    settle();
    EXPECT_EQ(1, codec.callback_count());
    EXPECT_EQ(SUCCESS, codec.status);
    EXPECT_EQ(8u, voip(c)->uiCurrentCodec);
    // The codec machine must not take the report for the answer it waits for. The event reaches
    // the callback once, while the request goes on to its own VOPENA answers.
    EXPECT_EQ((std::vector<uint32_t>{VAPI_CALLER_ID_CMPLT_EVENT}), Events::take());

    // a stray one with nothing running: event 8 only
    dsp::model().indicate(dsp::kDefaultMac, c->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_IND, FC_IND_CID_CMPLT, {0, 0});
    settle();
    EXPECT_EQ((std::vector<uint32_t>{VAPI_CALLER_ID_CMPLT_EVENT}), Events::take());
}

TEST_F(Media, StopQueuesBehindARunningGeneration) {
    ASSERT_NE(nullptr, create(kConn));
    // Five seconds keep the generation running across the first settle and still end it inside the
    // 30-second wait, so the stop is seen first held back and then sent.
    configure_dsp([](dsp::DeviceConfig &d) { d.cid_complete_delay_ms = 5000; });
    ReqObs gen, stop;
    SUserRequest ug = tg_test::observed(&gen), us = tg_test::observed(&stop);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_StartCallerId(kConn, "42", 1, 0, &ug));
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_StopCallerId(kConn, &us));
    settle();
    // No 0x803C yet: the stop was accepted with VAPI_ERR_PENDING but stays queued, since the
    // generation holds the channel until its end report.
    EXPECT_EQ((Lines{"803a", "8039"}), fcodes(0));
    advance(6);
    EXPECT_EQ(SUCCESS, gen.status);
    EXPECT_EQ(SUCCESS, stop.status);
    EXPECT_EQ((Lines{"803a", "8039", "803c"}), fcodes(0));
}

// The mode becomes CNDDET_CTRL words: mode 0 sends 1, mode 1 sends 3, and modes 2 and 5 send 1
// then 3, which turns detection off and on again. The detection set-up 0x80AE follows in all four.
TEST_F(Media, DetectionModesAsCommands) {
    ASSERT_NE(nullptr, create(kConn));
    struct Case {
        uint8_t mode;
        Lines sent;   // function and CNDDET_CTRL's word
    } cases[] = {
        {0, {"80b1 1", "80ae"}},
        {1, {"80b1 3", "80ae"}},
        {2, {"80b1 1", "80b1 3", "80ae"}},
        {5, {"80b1 1", "80b1 3", "80ae"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(static_cast<int>(k.mode));
        dsp::model().clear_log();
        EXPECT_EQ(SUCCESS, outcome([&](SUserRequest *u) { return VAPI_EnableCIDDetection(kConn, 1, k.mode, u); }));
        Lines got;
        for (const dsp::Command &c : dsp::model().log()) {
            char b[16];
            // A command too short to have word 1 prints as ffff and fails the comparison, instead
            // of the test reading past the end of words.
            if (c.fcode == CNDDET_CTRL)
                snprintf(b, sizeof b, "%04x %x", c.fcode, c.words.size() > 1 ? c.words[1] : 0xFFFF);
            else
                snprintf(b, sizeof b, "%04x", c.fcode);
            got.push_back(b);
        }
        EXPECT_EQ(k.sent, got);
    }
    refuse(CNDDET_CTRL);
    // Mode 1 sends CNDDET_CTRL once, with 3, so the refusal meets that command and its status ends
    // the request.
    EXPECT_EQ(-5, outcome([](SUserRequest *u) { return VAPI_EnableCIDDetection(kConn, 0, 1, u); }));
}

// ---- tshark reads the headers ----

using tg_test::ip_udp;
using tg_test::one_packet;
using tg_test::tshark_fields;

// Lets tshark read the headers out of the captured commands, as a check that does not depend on
// the layout these tests assume. The IP and UDP headers come from the SET_IP_HDR_CHANNEL command
// and the RTP header from the VOPENAs; the second half joins them into one packet.
TEST_F(Media, TsharkReadsTheEndpointsAndTheRtpHeader) {
    SVapiChnl *c = create(kConn);
    ASSERT_NE(nullptr, c);
    device_ip(inet_addr("192.0.2.10"));
    tg_test::SentCapture cap;
    ASSERT_EQ(VAPI_ERR_SRC_UDP_MISSING,
              outcome([](SUserRequest *u) { return VAPI_SetConnDestIpUdp(kConn, inet_addr("198.51.100.7"), htons(4000), u); }));
    ASSERT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetConnSrcUdp(kConn, htons(8002), 0, u); }));
    std::vector<tg_test::SentMsg> sent = cap.take();
    // One message from two calls: the destination alone sends nothing, and the source port
    // completes the pair.
    ASSERT_EQ(1u, sent.size());
    ASSERT_GE(sent[0].fifo.size(), 38u);
    const Bytes ip_cmd = sent[0].fifo;
    const std::string ip = one_packet("media_ip.pcap", 101, ip_udp(ip_cmd, 0));
    // Comes after the capture checks, so those still count on a machine without tshark; the rest
    // of the test, the RTP half included, is skipped there.
    if (!tg_test::tshark_usable(ip)) GTEST_SKIP() << "tshark is not installed (or cannot run)";
    EXPECT_EQ("198.51.100.7\t4000\t8002\t192.0.2.10\n",
              tshark_fields(ip, {"-e", "ip.dst", "-e", "udp.dstport", "-e", "udp.srcport", "-e", "ip.src"}));

    stream(c, 1);
    ASSERT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetRtpSsrcHeader(kConn, 0x01020304, u); }));
    ASSERT_EQ(SUCCESS, outcome([](SUserRequest *u) { return VAPI_SetCodecType(kConn, 8, u); }));
    sent = cap.take();
    // the VOPENAs that turn the stream on (word 1 = 1): the SSRC's and the codec's restart
    std::vector<Bytes> on;
    // Bytes 4 and 5 are the function code, low byte first, and byte 8 is the low byte of word 1.
    // The size test makes sure that bytes 10-21 exist before they are cut out below.
    for (const tg_test::SentMsg &m : sent)
        if (m.fifo.size() >= 22 && (m.fifo[4] | m.fifo[5] << 8) == VOPENA && m.fifo[8] == 1) on.push_back(m.fifo);
    ASSERT_EQ(2u, on.size());
    // The SSRC's VOPENA still carries payload type 0, the one in force before the codec change.
    // The change itself sends VOPENA off, which the filter above drops, and then on with 8.
    const uint8_t want_pt[] = {0, 8};
    for (size_t i = 0; i < on.size(); ++i) {
        SCOPED_TRACE(i);
        // Words 2 to 7 of VOPENA: the 12 bytes of a fixed RTP header, with the version in the
        // first byte and the SSRC in the last four.
        const Bytes rtp(on[i].begin() + 10, on[i].begin() + 22);
        Bytes pkt = ip_udp(ip_cmd, rtp.size());
        // Behind a 20-byte IP header, bytes 22 and 23 are the UDP destination port, high byte
        // first: 5004 is 0x138C. The -d option below tells tshark to decode that port as RTP, so
        // the two must name the same number.
        pkt[22] = 5004 >> 8, pkt[23] = 5004 & 0xFF;  // the datagram's destination port
        pkt.insert(pkt.end(), rtp.begin(), rtp.end());
        const std::string rtpcap = one_packet("media_rtp.pcap", 101, pkt);
        EXPECT_EQ("2\t0x01020304\t" + std::to_string(want_pt[i]) + "\n",
                  tshark_fields(rtpcap, {"-d", "udp.port==5004,rtp", "-e", "rtp.version", "-e", "rtp.ssrc", "-e",
                                         "rtp.p_type"}));
    }
}

}  // namespace
