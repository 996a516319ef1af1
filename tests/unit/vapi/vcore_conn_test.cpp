// The connection machines against the DSP model in step mode: what each
// DSP channel got (per-channel transcripts), the results, the hand-over
// copies in both modes (ASan/LSan see every record and block), the
// pass-through and the device flags it sets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/dsp_capture.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Bytes;
using tg_test::hex;
using tg_test::MsgBuilder;
using tg_test::ReqObs;
using tg_test::unhex;
using Lines = std::vector<std::string>;

// Channel number under which supervisor commands are built and their transcripts read.
constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;

// Base of the tests below. A test changes the DSP model or the device record, runs a request, then
// compares what the channels were sent, the request's status and the queued-frame count.
class Machines : public tg_test::VcoreFixture {
protected:
    Machines() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        // What the base SetUp sent is dropped, so a test's first transcript holds its own commands
        // alone.
        dsp::model().clear_log();
    }
    void TearDown() override {
        // A write error injected by a test that stopped early would otherwise hit the writes of
        // the base TearDown or of the next test.
        pal_dsp_inject_send_error(0, 0);
        VcoreFixture::TearDown();
    }

    // An asynchronous create settled: the connection's channel.
    SVapiChnl *create(uint32_t conn, uint16_t type = eVOIP, uint16_t ts = 3) {
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        // An accepted asynchronous create returns VAPI_ERR_PENDING; its result comes through the
        // callback once settle() has run. The checks are EXPECTs, so a failed create can still
        // return null, and callers assert on the pointer.
        EXPECT_EQ(VAPI_ERR_PENDING, tg_test::create_connection(0, conn, type, ts, 1, &u));
        settle();
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(SUCCESS, obs.status);
        return DMGR_GetConnection(conn);
    }
    // id is read according to level: the device id 0 with eREQ_DEVICE, a connection id such as 40
    // with eREQ_CONN.
    int32_t pass(uint32_t id, uint8_t level, MsgBuilder &m) {
        return settled([&](SUserRequest *u) { return tg_test::pass_through(id, level, m.msg(), u); });
    }
    // Edits the library's own record of the stream and sends nothing, so a test can choose whether
    // a destroy finds the stream on. pvChnlParams must point to an SVoipParams block.
    static void stream(SVapiChnl *c, uint32_t op) { static_cast<SVoipParams *>(c->pvChnlParams)->stVopena.uVoiceOperation = op; }
    // Expected to be 0 after each finished request; any other value means a frame was left in a
    // queue.
    static uint32_t queued() { return vapi_stat.vapi_frames_queued; }
};

// The model's next channel creation answers with this channel id.
void new_channel_is(uint16_t id) {
    dsp::Rule r;
    r.fcode = SUPVSR_CREATE_CHANNEL;
    // The answer's word 1 carries the channel id, so the test decides which channel the library is
    // told it got.
    r.payload = dsp::word_bytes({0, id});
    dsp::model().inject(r);
}

TEST_F(Machines, CreatingConnectionsOnAFreshDevice) {
    // Records whole messages as written, while transcript() lists single commands by channel; both
    // are needed to see how commands are packed.
    tg_test::SentCapture cap;
    SVapiChnl *a = create(20, eVOIP, 5);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0, a->usDSPChannelId);
    EXPECT_EQ(5, a->usTimeSlot);
    // Two device set-up commands come before the channel creation, whose last word is the time
    // slot, 5 here and 6 for the second connection.
    EXPECT_EQ((Lines{"6/0 010a: 0 1 0", "6/0 0013: 0 4 0", "6/0 0010: 0 2 5"}), transcript(kSup));
    // Words are printed as 16-bit values with the padding included. The first command has Length
    // 14, which ends after the word 4; the closing 0 is its padding to 16 bytes.
    EXPECT_EQ((Lines{"2/0 8001: 0 143b 7c00 4 0", "2/0 8000: 0 1 80 0 0 0 3412 7856 0",
                     "2/0 8090: 0 14 c8 14 2710 0 1f4", "2/0 8005: 0 0 0", "2/0 805b: 0 1 0", "2/0 8002: 0 30 0",
                     "2/0 8092: 0 101 0"}),
              transcript(0));
    // the options went out as one message: seven commands, Index in the first
    std::vector<tg_test::SentMsg> sent = cap.take();
    // Three supervisor messages and one holding all of the channel's options.
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(0, sent[3].param2);
    // Commands are padded to multiples of 4: 16 + 24 + 20 + 12 + 12 + 12 + 12 = 108 bytes, and the
    // four zero bytes at the end make 112.
    EXPECT_EQ(112, sent[3].param1);
    // Each command starts with Length, Index, type and class, then the function code low byte
    // first: 01 80 is 8001 in the transcript. Length leaves out the padding, so 0e (14) takes 16
    // bytes and 16 (22) takes 24.
    EXPECT_EQ(hex(unhex("0e 01 00 02 01 80 00 00 3b 14 00 7c 04 00 00 00 |"
                        " 16 00 00 02 00 80 00 00 01 00 80 00 00 00 00 00 00 00 12 34 56 78 00 00 |"
                        " 14 00 00 02 90 80 00 00 14 00 c8 00 14 00 10 27 00 00 f4 01 |"
                        " 0c 00 00 02 05 80 00 00 00 00 00 00 | 0a 00 00 02 5b 80 00 00 01 00 00 00 |"
                        " 0a 00 00 02 02 80 00 00 30 00 00 00 | 0a 00 00 02 92 80 00 00 01 01 00 00 | 00 00 00 00")),
              hex(sent[3].fifo));
    // These two device fields are what lets the next create skip the set-up commands.
    EXPECT_EQ(1, dev_->bMultiCmd);
    EXPECT_EQ(eSPU_ENABLED, dev_->ucSpuState);

    // the second skips the device's set-up; a T.38 one sends its fax pair
    dsp::model().clear_log();
    SVapiChnl *b = create(21, eFOIP, 6);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ((Lines{"6/0 0010: 0 7 6"}), transcript(kSup));
    EXPECT_EQ((Lines{"2/0 8003: 0 2300 ff 0 0", "2/0 8026: 0 a 0"}), transcript(1));
    sent = cap.take();
    // One supervisor message for the creation and one for the fax pair: 16 + 12 + 4 = 32 bytes.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(hex(unhex("0e 01 00 02 03 80 00 00 00 23 ff 00 00 00 00 00 | 0a 00 00 02 26 80 00 00 0a 00 00 00 |"
                        " 00 00 00 00")),
              hex(sent[1].fifo));
    EXPECT_EQ(0u, queued());
}

TEST_F(Machines, CreationFailures) {
    // A refusal with DSP status 5 reaches the caller as -5, while an unusable channel id ends as
    // -1. channel_made separates failures after the channel record was built from those before it.
    struct Case {
        const char *what;
        std::function<void()> inject;
        int32_t status;
        bool channel_made;        // the library built the channel record
    } cases[] = {
        {"JBOPT's answer says 5: later answers unread", [] { refuse(JBOPT); }, -5, true},
        {"channel 400 (beyond the device)", [] { new_channel_is(400); }, -1, false},
        {"a channel in use", [] { new_channel_is(0); }, -1, false},
        {"channel creation refused", [] { refuse(SUPVSR_CREATE_CHANNEL); }, -5, false},
    };
    // Occupies channel 0, so that the injected answer naming channel 0 collides with a live one.
    ASSERT_NE(nullptr, create(1));  // channel 0 in use
    uint32_t id = 100;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        k.inject();
        // The law argument is 0 here, unlike in create(), which passes 1; the A-law check below
        // depends on it.
        EXPECT_EQ(k.status, settled([&](SUserRequest *u) { return tg_test::create_connection(0, id, eVOIP, 9, 0, u); }));
        SVapiChnl *c = DMGR_GetConnection(id);
        EXPECT_EQ(k.channel_made, c != nullptr);
        if (c) {
            // the block stays the channel's, whole (ASan sees a use of a freed one)
            const SVoipParams *p = static_cast<const SVoipParams *>(c->pvChnlParams);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(1u, p->stVopena.uVoiceOperation);
            EXPECT_EQ(0, p->stVceOpt.ucW1Bit0) << "A-law";
        }
        // A rule left over from one case must not decide the next.
        dsp::model().clear_rules();
        ++id;
    }
    EXPECT_EQ(0u, queued());
    // a device that refuses its SPU features still creates, and says so
    dev_->ucSpuState = eSPU_UNKNOWN;
    refuse(SPU_FEATURE_CONTROL);
    EXPECT_NE(nullptr, create(150));
    EXPECT_EQ(eSPU_DISABLED, dev_->ucSpuState);
    // the supervisor goes on with its next request
    EXPECT_NE(nullptr, create(200));
}

// Destroy: the stream off first when it is on, then the channel on the
// supervisor; the channel record and its block are gone.
TEST_F(Machines, DestroyingConnections) {
    // on_conn holds what the connection's channel is sent, on_sup what the supervisor is sent. The
    // blocking variants must send the same commands as the asynchronous ones.
    struct Case {
        const char *what;
        bool stream_on;
        bool blocking;
        Lines on_conn, on_sup;
    } cases[] = {
        {"stream on, asynchronous", true, false, {"2/0 8000: 0 0 0"}, {"6/0 0011: 0 0 0"}},
        {"stream off, asynchronous", false, false, {}, {"6/0 0011: 0 0 0"}},
        {"stream on, blocking", true, true, {"2/0 8000: 0 0 0"}, {"6/0 0011: 0 0 0"}},
        {"stream off, blocking", false, true, {}, {"6/0 0011: 0 0 0"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The same connection id is created in each round and lands on channel 0 again, so a
        // record left by the previous destroy would show up here.
        SVapiChnl *c = create(30);
        ASSERT_NE(nullptr, c);
        // Set in both directions because a fresh connection already has its stream on.
        stream(c, k.stream_on ? 1 : 0);
        dsp::model().clear_log();
        // A null request makes the call block until its result is there; otherwise the status
        // comes from the callback.
        const int32_t rc = k.blocking ? blocking_call([] { return tg_test::destroy_connection(30, nullptr); })
                                      : settled([](SUserRequest *u) { return tg_test::destroy_connection(30, u); });
        EXPECT_EQ(SUCCESS, rc);
        EXPECT_EQ(k.on_conn, transcript(0));
        EXPECT_EQ(k.on_sup, transcript(kSup));
        EXPECT_EQ(nullptr, DMGR_GetConnection(30));
        // Checked by channel number as well as by connection id, since the record can be found
        // through either lookup.
        EXPECT_EQ(nullptr, DMGR_GetChannel(0, 0));
        EXPECT_TRUE(dsp::model().channels().empty());
        EXPECT_EQ(0u, queued());
    }
}

// A destruction that is not written ends the destroy with the write's
// error, the connection as it was: a blocked caller returns (it used to
// wait for ever).
TEST_F(Machines, ALostDestructionRestoresTheConnection) {
    struct Case {
        const char *what;
        bool blocking;
    } cases[] = {{"blocking", true}, {"asynchronous", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        SVapiChnl *c = create(31);
        ASSERT_NE(nullptr, c);
        int32_t rc;
        if (k.blocking) {
            stream(c, 0);  // the destruction is the first write
            // The count 1 fails a single write; the destroy at the end of the round then goes
            // through without a reset.
            pal_dsp_inject_send_error(EIO, 1);
            rc = blocking_call([] { return tg_test::destroy_connection(31, nullptr); });
        } else {
            // the stream off goes out; the destruction after its answer does not
            ReqObs obs;
            SUserRequest u = tg_test::observed(&obs);
            EXPECT_EQ(VAPI_ERR_PENDING, tg_test::destroy_connection(31, &u));
            // Injected after the stream-off has been written. Set before the destroy call, it
            // would fail that command and the destruction would not be reached.
            pal_dsp_inject_send_error(EIO, 1);
            settle();
            EXPECT_EQ(1, obs.callback_count());
            rc = obs.status;
        }
        EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, rc);
        // An ASSERT, because c is read on the next line and must still be the connection's record.
        ASSERT_EQ(c, DMGR_GetConnection(31));
        EXPECT_EQ(eCHNL_NORMAL, c->eState);
        EXPECT_EQ(0u, queued());
        // usable again: this destroy goes through
        EXPECT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::destroy_connection(31, u); }));
        EXPECT_EQ(nullptr, DMGR_GetConnection(31));
    }
}

// The device closes while the destruction waits for its answer: a blocked
// caller is woken with VAPI_ERR_DEVICE_NOT_UP, an asynchronous one hears
// nothing; every record is released once.
TEST_F(Machines, ADestroyWaitingOnAClosedDevice) {
    struct Case {
        const char *what;
        bool blocking;
    } cases[] = {{"blocking", true}, {"asynchronous", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The previous round closed the device, so the second one has to open it again before it
        // can create a connection.
        if (!DMGR_GetDevice(0)) {
            ASSERT_EQ(SUCCESS, VAPI_OpenDevice(0, nullptr));
        }
        SVapiChnl *c = create(33);
        ASSERT_NE(nullptr, c);
        dsp::Rule r;
        r.fcode = SUPVSR_DESTROY_CHANNEL;
        // The model takes the destruction but holds back its answer, which keeps the destroy
        // waiting while the device closes.
        r.withhold = true;
        dsp::model().inject(r);
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        std::atomic<int32_t> rc{1};
        // The blocking call cannot return before the close, so it needs a thread of its own. rc is
        // atomic because that thread writes it.
        std::thread t([&] { rc = tg_test::destroy_connection(33, k.blocking ? nullptr : &u); });
        // The asynchronous call returns at once and is joined here; joining the blocking one here
        // would hang, as its answer is withheld.
        if (!k.blocking) t.join();
        // Closing before the destruction has reached the model would test a destroy that is still
        // queued instead of one that waits for its answer.
        EXPECT_TRUE(settle_until([] { return dsp::model().withheld() > 0; }));
        ASSERT_EQ(SUCCESS, VAPI_CloseDevice(0, 0));
        if (k.blocking) t.join();
        EXPECT_EQ(k.blocking ? VAPI_ERR_DEVICE_NOT_UP : VAPI_ERR_PENDING, rc.load());
        EXPECT_EQ(0, obs.callback_count());
        EXPECT_EQ(0u, queued());
        dsp::model().clear_rules();
        // The late answer is let go inside the round, while obs and u still exist, and finds the
        // device closed.
        dsp::model().release();
        settle();
    }
}

TEST_F(Machines, AFailedStreamOffEndsTheDestroyOnItsConnection) {
    SVapiChnl *c = create(32);
    // The stream is on after create, so the destroy begins with VOPENA; its refusal with status 3
    // comes back as -3.
    refuse(VOPENA, 3);
    dsp::model().clear_log();
    EXPECT_EQ(-3, settled([](SUserRequest *u) { return tg_test::destroy_connection(32, u); }));
    EXPECT_EQ(c, DMGR_GetConnection(32));
    EXPECT_EQ(eCHNL_NORMAL, c->eState);
    EXPECT_TRUE(transcript(kSup).empty()) << "no destruction";
    EXPECT_EQ(0u, queued());
}

// Stream on and off, and what enabling needs of the device.
TEST_F(Machines, StreamStateAndTheDevicesIpMode) {
    SVapiChnl *v = create(40);
    SVapiChnl *f = create(41, eFOIP);
    ASSERT_TRUE(v && f);
    // conn and s are captured by value, because the returned lambda is called after this one has
    // ended.
    const auto state = [](uint32_t conn, uint32_t s) {
        return [conn, s](SUserRequest *u) { return tg_test::connection_state(conn, s, u); };
    };
    dsp::model().clear_log();
    // IP mode 0: nothing sent
    EXPECT_EQ(VAPI_ERR_IP_HDR_NOT_SET, settled(state(40, eCONN_ENABLE), VAPI_ERR_IP_HDR_NOT_SET));
    EXPECT_EQ(VAPI_ERR_IP_HDR_NOT_SET, settled(state(41, eCONN_ENABLE), VAPI_ERR_IP_HDR_NOT_SET));
    EXPECT_TRUE(dsp::model().log().empty());
    // disabling an active stream sends only VCEOPT, bit 3 set
    EXPECT_EQ(SUCCESS, settled(state(40, eCONN_DISABLE)));
    // The word 143b has bit 3 set; enabling below sends 1433, which is the same value less 8.
    EXPECT_EQ((Lines{"2/0 8001: 0 143b 7c00 4 0"}), transcript(0));
    // IP mode 1 by pass-through, but no header yet
    MsgBuilder ip(kSup);
    ip.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, IP_SERVICE_CONFIG, {0, 1});
    EXPECT_EQ(SUCCESS, pass(0, eREQ_DEVICE, ip));
    // The library reads the mode from the command that passed through it; nothing in the test sets
    // the field directly.
    EXPECT_EQ(1u, dev_->uiIpMode);
    // The refusal is the same as with mode 0, so the mode alone is not enough for a voice
    // connection.
    EXPECT_EQ(VAPI_ERR_IP_HDR_NOT_SET, settled(state(40, eCONN_ENABLE), VAPI_ERR_IP_HDR_NOT_SET));
    // the header by pass-through, the stream off by pass-through: enable sends both
    MsgBuilder hdr(0), off(0);
    hdr.add(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, SET_IP_HDR_CHANNEL,
            {0, 0x0100, 0xb845, 0, 0, 0x0040, 0x1180, 0, 0x00c0, 0x0a02, 0x33c6, 0x0764, 0x421f, 0x8c13, 0, 0});
    // Puts the stream off in the connection's block as well. With the stream still recorded as on,
    // the enable would have no reason to send VOPENA.
    off.add(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VOPENA, {0, 0});
    EXPECT_EQ(SUCCESS, pass(40, eREQ_CONN, hdr));
    EXPECT_EQ(1u, v->bIPHdrSet);
    EXPECT_EQ(SUCCESS, pass(40, eREQ_CONN, off));
    dsp::model().clear_log();
    EXPECT_EQ(SUCCESS, settled(state(40, eCONN_ENABLE)));
    EXPECT_EQ((Lines{"2/0 8001: 0 1433 7c00 4 0", "2/0 8000: 0 1 80 0 0 0 3412 7856 0"}), transcript(0));
    // T.38 in IP mode 2: its stream goes to 2
    MsgBuilder alt(kSup);
    alt.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, FC_IP_MODE_ALT, {0});
    EXPECT_EQ(SUCCESS, pass(0, eREQ_DEVICE, alt));
    EXPECT_EQ(2u, dev_->uiIpMode);
    dsp::model().clear_log();
    // Connection 41 was given no header in this test, yet its enable succeeds in mode 2.
    EXPECT_EQ(SUCCESS, settled(state(41, eCONN_ENABLE)));
    EXPECT_EQ((Lines{"2/0 8001: 0 1431 3c00 4 0", "2/0 8000: 0 2 0"}), transcript(1));
    EXPECT_EQ(SUCCESS, settled(state(41, eCONN_DISABLE)));
    EXPECT_EQ(0u, queued());
}

TEST_F(Machines, StreamStateOfOtherConnectionsIsRefused) {
    // The type is a bare 4, passed where the other tests use eVOIP or eFOIP; creating it works and
    // the state change is what fails.
    ASSERT_NE(nullptr, create(42, 4));
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE,
              settled([](SUserRequest *u) { return tg_test::connection_state(42, eCONN_ENABLE, u); },
                      VAPI_ERR_UNSUPP_FEATURE));
    EXPECT_EQ(0u, queued());
}

// Pass-through: the caller's bytes go out whole, answers come back, and
// the device's flags follow the supervisor commands that succeeded.
TEST_F(Machines, PassThroughOfSupervisorCommandsSetsTheDeviceFlags) {
    // flag tells whether the device record shows the command's effect. It is asked twice: it must
    // be false after a refusal and true after the accepted repeat.
    struct Case {
        const char *what;
        uint16_t fcode;
        std::vector<uint16_t> words;
        std::function<bool(const SVapiDev &)> flag;
    } cases[] = {
        {"IP service", IP_SERVICE_CONFIG, {0, 1}, [](const SVapiDev &d) { return d.uiIpMode == 1; }},
        {"other IP mode", FC_IP_MODE_ALT, {0}, [](const SVapiDev &d) { return d.uiIpMode == 2; }},
        {"Ethernet header", FC_SUPVSR_ETH_HDR, {0, 1}, [](const SVapiDev &d) { return d.bEthHdrSet == 1; }},
        {"address list", FC_SET_IP_ADDR_LIST, {0, 1}, [](const SVapiDev &d) { return d.uiAddrMode == 1; }},
        {"SPU", SPU_FEATURE_CONTROL, {0, 4}, [](const SVapiDev &d) { return d.ucSpuState == eSPU_ENABLED; }},
        {"address", FC_SET_IP_ADDR, {0, 0x00c0, 0x0a02},
         [](const SVapiDev &d) {
             // Words go into memory low byte first: 0x00c0 becomes 192, 0 and 0x0a02 becomes 2,
             // 10. Comparing bytes checks the order in which the field holds them.
             uint8_t a[4];
             memcpy(a, &d.uiDevIpAddr, 4);
             return d.uiAddrMode == 2 && a[0] == 192 && a[1] == 0 && a[2] == 2 && a[3] == 10;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Cases share fields: the address list leaves uiAddrMode at 1 and the address sets it to
        // 2. Without a reset, an earlier case's value could pass for this one's.
        dev_->uiIpMode = dev_->uiAddrMode = dev_->bEthHdrSet = 0;
        dev_->ucSpuState = eSPU_UNKNOWN;
        dev_->uiDevIpAddr = 0;
        MsgBuilder m(kSup);
        m.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, k.fcode, k.words);
        // The refusal is used up by one command, so the second pass below succeeds without
        // clear_rules().
        refuse(k.fcode);
        EXPECT_EQ(-5, pass(0, eREQ_DEVICE, m));
        EXPECT_FALSE(k.flag(*dev_)) << "a refused command sets nothing";
        EXPECT_EQ(SUCCESS, pass(0, eREQ_DEVICE, m));
        EXPECT_TRUE(k.flag(*dev_));
    }
    // a short 0x0303 sets the mode, not an address it does not hold
    dev_->uiDevIpAddr = 0x12345678;
    MsgBuilder m(kSup);
    // One word after word 0 is half of a four-byte address, so the value preset above has to
    // survive.
    m.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, FC_SET_IP_ADDR, {0, 1});
    EXPECT_EQ(SUCCESS, pass(0, eREQ_DEVICE, m));
    EXPECT_EQ(0x12345678u, dev_->uiDevIpAddr);
}

TEST_F(Machines, PassThroughSendsTheCallersBytesWhole) {
    SVapiChnl *c = create(50);
    ASSERT_NE(nullptr, c);
    // the gateway core's ready-made start of a voice channel: Length 22 in a
    // 24-byte fifo, SSRC in words 6 and 7
    const Bytes entry6 = unhex("16 00 00 02 00 80 00 00 01 00 80 00 00 00 00 00 00 00 12 34 56 78 00 00");
    struct Case {
        const char *what;
        Bytes fifo;
        Lines sent;
    } cases[] = {
        {"ready-made entry 6", entry6, {"2/0 8000: 0 1 80 0 0 0 3412 7856 0"}},
        {"the same ending in four zero bytes", [&] {
             Bytes b = entry6;
             // Four zero bytes look like a command of Length 0. They make the message 28 bytes
             // long, and the transcript must still show a single command.
             b.insert(b.end(), 4, 0);
             return b;
         }(),
         {"2/0 8000: 0 1 80 0 0 0 3412 7856 0"}},
        {"two commands, 264 bytes (beyond the usual size)", [] {
             Bytes b(252, 0);
             // Length 252 is a multiple of 4, so the second command starts right at byte 252. The
             // first one has (252 - 6) / 2 = 123 words: the leading 0 and the 122 added below.
             b[0] = 252, b[2] = DSP_TYPE_CONFIG, b[3] = DSP_CLASS_CHANNEL, b[4] = 0x05, b[5] = 0x80;
             const Bytes two = unhex("0c 00 00 02 05 80 00 00 01 00 02 00");
             b.insert(b.end(), two.begin(), two.end());
             return b;
         }(),
         {"2/0 8005: " + [] {
              std::string w = "0";
              for (int i = 0; i < 122; ++i) w += " 0";
              return w;
          }(),
          "2/0 8005: 0 1 2"}},
    };
    SVopena &v = static_cast<SVoipParams *>(c->pvChnlParams)->stVopena;
    // Cleared so that the check after the loop proves the pass-through wrote the value, not the
    // create.
    v.uSSRC = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        // The message points at this copy, and k.fifo stays as the reference for the comparison
        // after the call.
        Bytes fifo = k.fifo;
        SGtlMsg m{GTL_MSG_PASSTHRU, 0, 0, 0, static_cast<uint32_t>(fifo.size()), fifo.data()};
        EXPECT_EQ(SUCCESS, settled([&](SUserRequest *u) { return tg_test::pass_through(50, eREQ_CONN, &m, u); }));
        EXPECT_EQ(k.sent, transcript(0));
        EXPECT_EQ(k.fifo, fifo) << "the caller's message is copied";
    }
    // the block records what was sent
    EXPECT_EQ(0x12345678u, v.uSSRC);
}

TEST_F(Machines, PassThroughRefusalsAndAnswers) {
    ASSERT_NE(nullptr, create(51));
    // Each fifo breaks one length rule: 5 bytes cannot hold a header, a Length of 16 exceeds the
    // 10 bytes given, and a Length of 0 describes no command although 12 bytes are there.
    struct Refused {
        const char *what;
        Bytes fifo;
    } refused[] = {
        {"shorter than a header", unhex("0a 00 00 02 00")},
        {"shorter than its first command", unhex("10 00 00 02 00 80 00 00 01 00")},
        {"first Length 0", unhex("00 00 00 02 00 80 00 00 01 00 00 00")},
    };
    for (const Refused &k : refused) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        Bytes fifo = k.fifo;
        SGtlMsg m{GTL_MSG_FIFO, 0, 0, 0, static_cast<uint32_t>(fifo.size()), fifo.data()};
        EXPECT_EQ(VAPI_ERR_INVALID_PARAM,
                  settled([&](SUserRequest *u) { return tg_test::pass_through(51, eREQ_CONN, &m, u); },
                          VAPI_ERR_INVALID_PARAM));
        EXPECT_TRUE(dsp::model().log().empty());
    }
    // a blocking caller gets the answer when its buffer holds it, else nothing
    MsgBuilder jb(0);
    jb.add(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, JBOPT, {0, 20, 200, 20, 10000, 0, 500});
    uint8_t out[64];
    // The filler shows whether the buffer was written: an answer would start with 0a.
    memset(out, 0xEE, sizeof out);
    uint32_t len = sizeof out;
    EXPECT_EQ(SUCCESS, blocking_call([&] { return tg_test::pass_through(51, eREQ_CONN, jb.msg(), nullptr, out, &len); }));
    // The answer has Length 10 and is handed over with its padding, so 12 bytes are needed.
    EXPECT_EQ(12u, len);
    EXPECT_EQ(hex(unhex("0a 02 02 02 90 80 00 00 00 00 00 00")), hex(Bytes(out, out + 12)));
    // One byte too few. The call still succeeds, and both the buffer and the length stay as they
    // were instead of receiving part of an answer.
    len = 11;
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(SUCCESS, blocking_call([&] { return tg_test::pass_through(51, eREQ_CONN, jb.msg(), nullptr, out, &len); }));
    EXPECT_EQ(11u, len);
    EXPECT_EQ(0xEE, out[0]);
    // The DSP's refusal is reported even though the buffer is still too small for the answer.
    refuse(JBOPT, 9);
    EXPECT_EQ(-9, blocking_call([&] { return tg_test::pass_through(51, eREQ_CONN, jb.msg(), nullptr, out, &len); }));
    // a data indication ends at once: no answer, no callback
    MsgBuilder ind(0);
    // The leading 7 is there to show the change: the channel must see 0 in its place.
    ind.add(DSP_CLASS_CHANNEL, DSP_TYPE_DATA_IND, SYNCDAT, {7, 1, 2});
    dsp::model().clear_log();
    EXPECT_EQ(SUCCESS,
              settled([&](SUserRequest *u) { return tg_test::pass_through(51, eREQ_CONN, ind.msg(), u); }, SUCCESS));
    EXPECT_EQ((Lines{"2/5 9402: 0 1 2"}), transcript(0)) << "word 0 cleared";
    EXPECT_EQ(0u, queued());
}

// Loopback of two connections: the first's command, then the second's.
TEST_F(Machines, LoopingTwoConnections) {
    SVapiChnl *a = create(60);
    SVapiChnl *b = create(61);
    ASSERT_TRUE(a && b);
    // Returns a request for the given type, always in the order 60, 61, so connection 60 carries
    // the first step and the result.
    const auto loop = [](uint32_t type) {
        return [type](SUserRequest *u) { return tg_test::loopback(60, 61, type, u); };
    };
    // The cases run on the same two connections and their order matters: type 11 comes last
    // because it turns both streams off, which the refusal after the loop relies on.
    struct Case {
        const char *what;
        uint32_t type;
        bool blocking;
        Lines first, second;
    } cases[] = {
        {"type 5", 5, false, {"2/0 8012: 0 5 1"}, {"2/0 8012: 0 5 0"}},
        {"type 6, blocking", 6, true, {"2/0 8012: 0 6 1"}, {"2/0 8012: 0 6 0"}},
        {"type 9: its second step sends nothing", 9, false, {"2/0 8012: 0 0 0"}, {}},
        {"type 10, blocking", 10, true, {"2/0 8012: 0 0 0"}, {}},
        {"type 7: THC", 7, false, {"2/0 9201: 0", "2/0 9200: 0 3 0"}, {"2/0 9201: 0"}},
        {"type 1: one connection", 1, false, {"2/0 8012: 0 1 0"}, {}},
        {"type 11: streams off", 11, true, {"2/0 8000: 0 0 0"}, {"2/0 8000: 0 0 0"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        const int32_t rc = k.blocking ? blocking_call([&] { return tg_test::loopback(60, 61, k.type, nullptr); })
                                      : settled(loop(k.type));
        EXPECT_EQ(SUCCESS, rc);
        EXPECT_EQ(k.first, transcript(0));
        EXPECT_EQ(k.second, transcript(1));
        // Neither connection may keep a request at its head, or its next one would wait behind it.
        EXPECT_EQ(nullptr, a->pstReqList->head);
        EXPECT_EQ(nullptr, b->pstReqList->head);
        EXPECT_EQ(0u, queued());
    }
    // both streams off now: THC is refused before anything is sent
    dsp::model().clear_log();
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION, settled(loop(7), VAPI_ERR_INVALID_OPERATION));
    EXPECT_TRUE(dsp::model().log().empty());
}

TEST_F(Machines, ThcNeedsG711AndOneLaw) {
    SVapiChnl *a = create(62);
    SVapiChnl *b = create(63);
    ASSERT_TRUE(a && b);
    // References into the library's own blocks: the edits below change what the THC check sees
    // without sending a command.
    SVoipParams &pa = *static_cast<SVoipParams *>(a->pvChnlParams);
    SVoipParams &pb = *static_cast<SVoipParams *>(b->pvChnlParams);
    const auto thc = [](SUserRequest *u) { return tg_test::loopback(62, 63, 7, u); };
    dsp::model().clear_log();
    pb.stVopena.uRtpHeaderPT = 18;  // G.729
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION, settled(thc, VAPI_ERR_INVALID_OPERATION));
    // Payload type 8 is G.711 A-law, so the codec no longer stands in the way and the next refusal
    // comes from the differing law bits.
    pb.stVopena.uRtpHeaderPT = 8;
    pa.stVceOpt.ucW1Bit0 = 0;
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION, settled(thc, VAPI_ERR_INVALID_OPERATION));
    EXPECT_TRUE(dsp::model().log().empty());
    // Both law bits agree again, and the same request that was refused twice now succeeds.
    pa.stVceOpt.ucW1Bit0 = 1;
    EXPECT_EQ(SUCCESS, settled(thc));
}

TEST_F(Machines, LoopbackFailuresEndOnTheFirstConnection) {
    SVapiChnl *a = create(64);
    SVapiChnl *b = create(65);
    ASSERT_TRUE(a && b);
    // the second connection refuses
    dsp::Rule r;
    r.fcode = VOIP_LOOPBACK;
    // Limited to the second channel, so the first step is accepted and the failure arises in the
    // second. It still has to end the request made on connection 64, as -4.
    r.channel = b->usDSPChannelId;
    r.status = 4;
    dsp::model().inject(r);
    EXPECT_EQ(-4, settled([](SUserRequest *u) { return tg_test::loopback(64, 65, 5, u); }));
    // the second connection's command is not written
    dsp::model().clear_rules();
    // A fresh rule drops the status 4, which would otherwise refuse the command instead of
    // delaying its answer.
    r = dsp::Rule{};
    r.fcode = VOIP_LOOPBACK;
    r.channel = a->usDSPChannelId;
    r.withhold = true;
    dsp::model().inject(r);
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    EXPECT_EQ(VAPI_ERR_PENDING, tg_test::loopback(64, 65, 5, &u));
    // Lets the first command go out and wait for its withheld answer. The order of the next steps
    // matters: an error injected before this point would hit the first command, while after it the
    // next write is the second connection's.
    settle();
    pal_dsp_inject_send_error(EIO, 1);
    // The first answer arrives, the second step tries to write and fails, and the caller must hear
    // of it exactly once.
    dsp::model().release();
    settle();
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, obs.status);
    EXPECT_EQ(nullptr, a->pstReqList->head);
    EXPECT_EQ(nullptr, b->pstReqList->head);
    EXPECT_EQ(0u, queued());
    // both usable
    EXPECT_EQ(SUCCESS, settled([](SUserRequest *u2) { return tg_test::loopback(64, 65, 5, u2); }));
}

// The copy waits behind the second connection's own request; meanwhile
// an answer nobody asked for reaches the original, which waits on.
TEST_F(Machines, AnOriginalWaitsForItsCopy) {
    SVapiChnl *a = create(66);
    SVapiChnl *b = create(67);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, settled([](SUserRequest *u) { return tg_test::loopback(66, 66, 5, u); },
                                               VAPI_ERR_INVALID_PARAM))
        << "a connection looped to itself";
    dsp::Rule r;
    r.fcode = JBOPT;
    // Holding this answer back keeps connection 67 busy for as long as the test needs.
    r.withhold = true;
    dsp::model().inject(r);
    MsgBuilder jb(b->usDSPChannelId);
    jb.add(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, JBOPT, {0, 20, 200, 20, 10000, 0, 500});
    ReqObs busy, loop;
    SUserRequest ub = tg_test::observed(&busy), ul = tg_test::observed(&loop);
    // Queued before the loopback, so the loopback's step on connection 67 has to line up behind
    // it.
    EXPECT_EQ(VAPI_ERR_PENDING, tg_test::pass_through(67, eREQ_CONN, jb.msg(), &ub));
    EXPECT_EQ(VAPI_ERR_PENDING, tg_test::loopback(66, 67, 5, &ul));
    settle();
    // A VOPENA response on the first channel, where no VOPENA is pending. Taking it for the end of
    // the second step would complete the loopback too early, which the zero callbacks below rule
    // out.
    dsp::model().indicate(dsp::kDefaultMac, a->usDSPChannelId, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, VOPENA, {0, 0});
    settle();
    EXPECT_EQ(0, loop.callback_count());
    // The JBOPT answer ends the busy request, the copy gets its turn on connection 67, and its end
    // completes the original on 66.
    dsp::model().release();
    settle();
    EXPECT_EQ(1, busy.callback_count());
    EXPECT_EQ(1, loop.callback_count());
    EXPECT_EQ(SUCCESS, loop.status);
    EXPECT_EQ(0u, queued());
}

}  // namespace
