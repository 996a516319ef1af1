// Speech recording, playing and conversion against the DSP model in step
// mode on the virtual clock: frames built here from the frame format
// (8-byte header, length word at bytes 6-7) go through the model's
// streaming and reassembly and are compared byte for byte; per-channel
// transcripts show the modes sent.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_speech.h"
#include "tests/support/bytes.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Bytes;
using tg_test::ReqObs;

constexpr uint32_t kConn = 7;
constexpr uint8_t kCodec = 2;  // coding value 9 on device type 0
constexpr uint8_t kLaw = 1;    // source type 1 then takes codec 0: coding value 4

// A frame with length word len: header bytes and data from seed.
Bytes frame(uint32_t len, uint8_t seed = 0) {
    Bytes f(len + 8);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seed + 13 * i + (i >> 8));
    f[6] = len & 0xFF;
    f[7] = static_cast<uint8_t>(len >> 8);
    return f;
}

// A frame as a recording stores it: zero bytes up to a multiple of 4,
// length word the padded length - 8.
Bytes stored(Bytes f) {
    const size_t padded = (f.size() + 3) / 4 * 4;
    f.resize(padded, 0);
    f[6] = (padded - 8) & 0xFF;
    f[7] = static_cast<uint8_t>((padded - 8) >> 8);
    return f;
}

Bytes joined(const std::vector<Bytes> &frames) {
    Bytes all;
    for (const Bytes &f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// What a completion left: status and output data.
struct Done {
    std::mutex mu;
    int calls = 0;
    int32_t status = 1;
    Bytes out;
};
Done *g_done = nullptr;
void on_done(uint32_t, uint8_t, int32_t status, void *data, uint32_t length, uint32_t) {
    std::lock_guard<std::mutex> lk(g_done->mu);
    ++g_done->calls;
    g_done->status = status;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    g_done->out.assign(d, d + (d ? length : 0));
}

// Frames a frame handler got.
std::vector<Bytes> *g_frames = nullptr;
void on_frame(uint32_t conn, uint8_t level, int32_t status, void *data, uint32_t length, uint32_t) {
    EXPECT_EQ(kConn, conn);
    EXPECT_EQ(0, level);
    EXPECT_EQ(0, status);
    const uint8_t *d = static_cast<const uint8_t *>(data);
    g_frames->emplace_back(d, d + length);
}

class Speech : public tg_test::VcoreFixture {
protected:
    Speech() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        if (HasFatalFailure()) return;
        g_done = &done_;
        g_frames = &frames_;
        user_ = SUserRequest{1, on_done};
        chnl_ = create(kConn, eVOIP);
        ASSERT_NE(nullptr, chnl_);
        ch_ = chnl_->usDSPChannelId;
        dsp::model().clear_log();
    }
    void TearDown() override {
        VcoreFixture::TearDown();
        UT_SetAllocFailHook(nullptr);
        g_done = nullptr;
        g_frames = nullptr;
    }

    SVapiChnl *create(uint32_t conn, uint16_t type) {
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        EXPECT_EQ(VAPI_ERR_PENDING, tg_test::create_connection(0, conn, type, 3, kLaw, &u));
        settle();
        EXPECT_EQ(SUCCESS, obs.status);
        return DMGR_GetConnection(conn);
    }

    int record(uint8_t *buf, uint32_t size, uint32_t seconds = 0, PFNReqCompletion handler = nullptr) {
        return VAPI_StartRecording(kConn, 0, kCodec, 1, seconds, buf, size, handler, &user_);
    }
    int play(const Bytes &data, uint32_t seconds = 0) {
        return VAPI_StartPlaying(kConn, 0, kCodec, 1, seconds, data.data(), static_cast<uint32_t>(data.size()),
                                 &user_);
    }

    // The modes of the SET_CHNL_MODE commands the channel got, in order.
    std::vector<int> modes() const {
        std::vector<int> m;
        for (const dsp::Command &c : dsp::model().log())
            if (c.channel == ch_ && c.fcode == SET_CHNL_MODE && c.words.size() > 1) m.push_back(c.words[1] & 0xFF);
        return m;
    }
    size_t sent(uint16_t fcode, uint8_t type = DSP_TYPE_CONFIG) const {
        size_t n = 0;
        for (const dsp::Command &c : dsp::model().log()) n += c.channel == ch_ && c.fcode == fcode && c.type == type;
        return n;
    }
    int calls() {
        std::lock_guard<std::mutex> lk(done_.mu);
        return done_.calls;
    }
    int32_t status() {
        std::lock_guard<std::mutex> lk(done_.mu);
        return done_.status;
    }
    void counts(uint32_t start_rec, uint32_t end_rec, uint32_t start_play, uint32_t end_play) {
        EXPECT_EQ(start_rec, chnl_->uiStartRecCount);
        EXPECT_EQ(end_rec, chnl_->uiEndRecCount);
        EXPECT_EQ(start_play, chnl_->uiStartPlayCount);
        EXPECT_EQ(end_play, chnl_->uiEndPlayCount);
    }
    // The model keeps what follows the library's next commands of this
    // function and type (answers, pieces) until release().
    static void hold(uint16_t fcode, int type = -1, int times = 1) {
        dsp::Rule r;
        r.fcode = fcode;
        r.type = type;
        r.withhold = true;
        r.times = times;
        dsp::model().inject(r);
    }

    Done done_;
    std::vector<Bytes> frames_;
    SUserRequest user_{};
    SVapiChnl *chnl_ = nullptr;
    uint16_t ch_ = 0;
};

// ---- playing ----

TEST_F(Speech, EveryFrameLengthIsPlayedWhole) {
    std::vector<Bytes> frames;
    for (uint32_t len = 1; len <= 600; ++len) frames.push_back(frame(len, static_cast<uint8_t>(len)));
    ASSERT_EQ(VAPI_ERR_PENDING, play(joined(frames)));
    settle();
    ASSERT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    const auto played = dsp::model().played(ch_);
    ASSERT_EQ(frames.size(), played.size());
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], played[i]) << "frame length word " << i + 1;
    EXPECT_EQ((std::vector<int>{2, 0}), modes());
    // a frame of up to 240 bytes is one SYNCEOF; up to 484 one SYNCDAT and a
    // SYNCEOF; beyond, two SYNCDAT: never a SYNCDAT reaching past a frame
    size_t dat = 0;
    for (const Bytes &f : frames) dat += f.size() <= 240 ? 0 : f.size() <= 484 ? 1 : 2;
    EXPECT_EQ(dat, sent(SYNCDAT));
    EXPECT_EQ(frames.size(), sent(SYNCEOF));
    counts(0, 0, 0, 0);
    EXPECT_EQ(0u, chnl_->uiRecPlayState);
}

TEST_F(Speech, TheDataEndsWhereAFrameDoesNotFit) {
    struct Case {
        const char *name;
        Bytes data;
        std::vector<Bytes> played;
    };
    const Bytes f = frame(100, 1), g = frame(250, 2);
    Bytes tail3 = joined({f, g});
    tail3.insert(tail3.end(), {0xAA, 0xBB, 0xCC});  // a header that does not fit
    Bytes longer = joined({f, frame(300, 3)});
    longer.resize(longer.size() - 1);  // the second frame is 1 byte short
    const Case cases[] = {
        {"first length word 0", joined({frame(0), f}), {}},
        {"a 3-byte tail", tail3, {f, g}},
        {"a frame longer than what is left", longer, {f}},
        {"length word 0 after a frame", joined({f, frame(0), g}), {f}},
        {"less than a header", Bytes{1, 2, 3, 4, 5}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dsp::model().clear_log();
        const int calls_before = calls();
        ASSERT_EQ(VAPI_ERR_PENDING, play(c.data));
        settle();
        EXPECT_EQ(calls_before + 1, calls());
        EXPECT_EQ(SUCCESS, status());
        EXPECT_EQ((std::vector<int>{2, 0}), modes());
        EXPECT_EQ(c.played.size(), sent(SYNCEOF));
    }
    // all of them together, in order
    std::vector<Bytes> all;
    for (const Case &c : cases) all.insert(all.end(), c.played.begin(), c.played.end());
    EXPECT_EQ(all, dsp::model().played(ch_));
}

TEST_F(Speech, ThePlayingBlockIsACopy) {
    Bytes data = joined({frame(40, 1), frame(50, 2)});
    const Bytes original = data;
    hold(SET_CHNL_MODE);
    ASSERT_EQ(VAPI_ERR_PENDING, play(data));
    settle();
    std::fill(data.begin(), data.end(), 0xEE);
    dsp::model().release();
    settle();
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<Bytes>{Bytes(original.begin(), original.begin() + 48), Bytes(original.begin() + 48,
                                                                                         original.end())}),
              dsp::model().played(ch_));
}

// ---- recording ----

TEST_F(Speech, EveryFrameLengthIsRecordedAndStoredPadded) {
    std::vector<Bytes> frames, expect;
    for (uint32_t len = 0; len <= 600; ++len) {
        frames.push_back(frame(len, static_cast<uint8_t>(len)));
        expect.push_back(stored(frames.back()));
    }
    dsp::model().script_frames(ch_, frames);
    const Bytes want = joined(expect);
    Bytes buf(want.size() + 1, 0x5A);  // a frame goes in while it is below the bytes left
    ASSERT_EQ(VAPI_ERR_PENDING, record(buf.data(), static_cast<uint32_t>(buf.size())));
    settle();
    EXPECT_TRUE(dsp::model().channel_mode(ch_).flow);
    EXPECT_EQ(1u, chnl_->uiRecPlayState);
    EXPECT_EQ(0, calls());
    ASSERT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    advance(1);  // the stop wakes the recording though nothing arrives
    settle();
    ASSERT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ(Bytes(want), Bytes(buf.begin(), buf.end() - 1));
    EXPECT_EQ(0x5A, buf.back());
    // every piece was acknowledged with its own function
    EXPECT_EQ(sent(SYNCEOF, DSP_TYPE_DATA_IND), frames.size());
    EXPECT_EQ((std::vector<int>{1, 0}), modes());
    counts(0, 0, 0, 0);
    EXPECT_EQ(0u, chnl_->uiRecPlayState);
    // codings by source type 1 (law 1: codec 0's value 4), the codec's 9
    const dsp::ChannelMode m = dsp::model().channel_mode(ch_);
    EXPECT_EQ(4, m.src_coding);
    EXPECT_EQ(1, m.rec_type);
    EXPECT_EQ(0, m.play_type);
    EXPECT_EQ(9, m.target_coding);
}

TEST_F(Speech, AHundredByteBufferTakesOneSixtyByteFrame) {
    dsp::model().script_frames(ch_, {frame(52, 1), frame(52, 2), frame(52, 3)});
    Bytes buf(100, 0x5A);
    ASSERT_EQ(VAPI_ERR_PENDING, record(buf.data(), 100, 30));
    settle();
    ASSERT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ(frame(52, 1), Bytes(buf.begin(), buf.begin() + 60));
    EXPECT_EQ(Bytes(40, 0x5A), Bytes(buf.begin() + 60, buf.end()));
    EXPECT_EQ((std::vector<int>{1, 0}), modes());
}

TEST_F(Speech, AFrameHandlerGetsEveryFrameAsItCame) {
    const std::vector<Bytes> frames{frame(10, 1), frame(237, 2), frame(238, 3), frame(480, 4), frame(481, 5)};
    dsp::model().script_frames(ch_, frames);
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    EXPECT_EQ(frames, frames_);
    ASSERT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    advance(1);
    settle();
    EXPECT_EQ(SUCCESS, status());
}

TEST_F(Speech, TheDurationEndsARecordingWhileFramesArrive) {
    std::vector<Bytes> frames(50, frame(300, 7));
    dsp::model().script_frames(ch_, frames);
    // every piece after the first waits until the test lets it go
    hold(SYNCDAT, DSP_TYPE_DATA_IND, -1);
    hold(SYNCEOF, DSP_TYPE_DATA_IND, -1);
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 2, on_frame));
    settle();
    for (int i = 0; i < 3; ++i) {
        dsp::model().release();
        settle();
    }
    EXPECT_EQ(0, calls());
    EXPECT_EQ(2u, frames_.size());
    advance(3);
    settle();
    ASSERT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<int>{1, 0}), modes());
    counts(0, 0, 0, 0);
    // the duration's end reached the gateway core's hook once
    size_t ends = 0;
    for (const auto &h : vcore_doubles::hook_calls()) ends += h.msg_id == GTL_MSG_RECPLAY_END;
    EXPECT_EQ(1u, ends);
}

TEST_F(Speech, LateDataAfterModeZeroIsAnsweredWithModeZero) {
    dsp::model().script_frames(ch_, std::vector<Bytes>(5, frame(300, 1)));
    hold(SYNCDAT, DSP_TYPE_DATA_IND, -1);
    hold(SYNCEOF, DSP_TYPE_DATA_IND, -1);
    dsp::model().pieces_after_stop(1);
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    ASSERT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    advance(1);
    settle();
    EXPECT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<int>{1, 0, 0}), modes());
    dsp::model().clear_rules();
    dsp::model().release();
    settle();
    EXPECT_EQ(0u, chnl_->uiRecPlayState);
}

// ---- ends asked for ----

TEST_F(Speech, ARecordingStoppedBeforeItIsActive) {
    struct Case {
        const char *name;
        int held;                 // the answer withheld while the stop comes; -1: queued behind a playback
        std::vector<int> modes;   // what the channel got
        size_t flow;              // SET_FLOW_CONTROL sent
    };
    const Case cases[] = {
        {"state 1", -1, {2, 0}, 0},
        {"state 2", SET_FLOW_CONTROL, {}, 1},
        {"state 3", SET_CHNL_MODE, {1, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dsp::model().clear_log();
        dsp::model().script_frames(ch_, {frame(20)});
        done_.calls = 0;
        Bytes buf(64);
        if (c.held < 0) {
            hold(SET_CHNL_MODE);
            ASSERT_EQ(VAPI_ERR_PENDING, play(joined({frame(20)})));
            settle();
            ASSERT_EQ(VAPI_ERR_PENDING, record(buf.data(), 64));
        } else {
            hold(static_cast<uint16_t>(c.held));
            ASSERT_EQ(VAPI_ERR_PENDING, record(buf.data(), 64));
            settle();
        }
        ASSERT_EQ(SUCCESS, VAPI_StopRecording(kConn));
        if (c.held < 0) {
            EXPECT_EQ(SUCCESS, VAPI_StopPlaying(kConn));
        }
        dsp::model().release();
        settle();
        EXPECT_EQ(c.held < 0 ? 2 : 1, calls());
        EXPECT_EQ(SUCCESS, status());
        EXPECT_EQ(c.modes, modes());
        EXPECT_EQ(c.flow, sent(SET_FLOW_CONTROL));
        EXPECT_EQ(Bytes(64, 0), buf);
        counts(0, 0, 0, 0);
        EXPECT_EQ(0u, chnl_->uiRecPlayState);
        advance(2);  // no timer left behind
        settle();
        EXPECT_EQ(c.held < 0 ? 2 : 1, calls());
    }
}

TEST_F(Speech, APlaybackStoppedBeforeItIsActive) {
    // state 1: queued behind a recording waiting for its flow control
    hold(SET_FLOW_CONTROL);
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    ASSERT_EQ(VAPI_ERR_PENDING, play(joined({frame(20)})));
    EXPECT_EQ(SUCCESS, VAPI_StopPlaying(kConn));
    EXPECT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    dsp::model().release();
    settle();
    EXPECT_EQ(2, calls());
    EXPECT_EQ(std::vector<int>{}, modes());
    // state 2: mode 2's answer comes after the stop
    dsp::model().clear_log();
    hold(SET_CHNL_MODE);
    ASSERT_EQ(VAPI_ERR_PENDING, play(joined({frame(20)})));
    settle();
    EXPECT_EQ(SUCCESS, VAPI_StopPlaying(kConn));
    dsp::model().release();
    settle();
    EXPECT_EQ(3, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<int>{2, 0}), modes());
    EXPECT_EQ(0u, sent(SYNCEOF));
    counts(0, 0, 0, 0);
}

TEST_F(Speech, StopsWhileActive) {
    // recording: the pieces held back, the stop alone ends it
    dsp::model().script_frames(ch_, std::vector<Bytes>(5, frame(300, 1)));
    hold(SYNCDAT, DSP_TYPE_DATA_IND, -1);
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 3600, on_frame));
    settle();
    ASSERT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    advance(1);
    settle();
    EXPECT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<int>{1, 0}), modes());
    dsp::model().clear_rules();
    dsp::model().release();
    settle();
    // playing: the answers to the pieces held back
    dsp::model().clear_log();
    hold(SYNCDAT);
    ASSERT_EQ(VAPI_ERR_PENDING, play(joined(std::vector<Bytes>(4, frame(600, 2))), 3600));
    settle();
    EXPECT_EQ(2u, chnl_->uiRecPlayState);
    ASSERT_EQ(SUCCESS, VAPI_StopPlaying(kConn));
    EXPECT_EQ(VAPI_ERR_NO_PLAYING, VAPI_StopPlaying(kConn));
    dsp::model().release();
    settle();
    EXPECT_EQ(2, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<int>{2, 0}), modes());
    EXPECT_EQ(1u, sent(SYNCDAT));
    counts(0, 0, 0, 0);
    advance(5);
    settle();
    EXPECT_EQ(2, calls());
}

TEST_F(Speech, ADestroyDuringAPlaybackRunsOnceItEnded) {
    hold(SYNCDAT);
    ASSERT_EQ(VAPI_ERR_PENDING, play(joined(std::vector<Bytes>(4, frame(600, 2))), 3600));
    settle();
    ReqObs destroyed;
    SUserRequest u = tg_test::observed(&destroyed);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyConnection(kConn, &u));  // raises the end-playing count
    dsp::model().release();
    settle();
    EXPECT_EQ(1, calls());
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ((std::vector<int>{2, 0}), modes());
    EXPECT_EQ(1, destroyed.callback_count());
    EXPECT_EQ(SUCCESS, destroyed.status);
    EXPECT_EQ(nullptr, DMGR_GetConnection(kConn));
    EXPECT_TRUE(dsp::model().channels().empty());
}

TEST_F(Speech, AStopTwiceAfterOneStart) {
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    EXPECT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    EXPECT_EQ(VAPI_ERR_NO_RECORDING, VAPI_StopRecording(kConn));
    advance(1);
    settle();
    EXPECT_EQ(SUCCESS, status());
    EXPECT_EQ(VAPI_ERR_NO_RECORDING, VAPI_StopRecording(kConn));
    EXPECT_EQ(VAPI_ERR_NO_PLAYING, VAPI_StopPlaying(kConn));
}

TEST_F(Speech, AFailedRecordingLeavesTheCountsRight) {
    dsp::Rule r;
    r.fcode = SET_FLOW_CONTROL;
    r.status = 5;
    dsp::model().inject(r);
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    EXPECT_EQ(-5, status());
    counts(0, 0, 0, 0);
    EXPECT_EQ(VAPI_ERR_NO_RECORDING, VAPI_StopRecording(kConn));
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        frames_.clear();
        dsp::model().script_frames(ch_, {frame(16, static_cast<uint8_t>(i))});
        ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
        settle();
        EXPECT_EQ(1u, frames_.size()) << "the recording runs";
        EXPECT_EQ(i, calls());
        EXPECT_EQ(SUCCESS, VAPI_StopRecording(kConn));
        advance(1);
        settle();
        EXPECT_EQ(i + 1, calls());
        EXPECT_EQ(SUCCESS, status());
        counts(0, 0, 0, 0);
    }
    // refused before it ran: no block (allocation), or the engine's refusal
    UT_SetAllocFailHook([](size_t, size_t) { return 1; });
    EXPECT_EQ(VAPI_ERR_NOMEM, record(nullptr, 0, 0, on_frame));
    UT_SetAllocFailHook(nullptr);
    counts(0, 0, 0, 0);
    chnl_->eState = eCHNL_DESTROYING;
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, record(nullptr, 0, 0, on_frame));
    chnl_->eState = eCHNL_NORMAL;
    counts(0, 0, 0, 0);
}

TEST_F(Speech, TwoStopsFromTwoThreadsAfterOneStart) {
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    for (int round = 0; round < 20; ++round) {
        chnl_->uiEndRecCount = 0;
        std::atomic<int> go{0};
        int rc[2] = {0, 0};
        std::thread t[2];
        for (int i = 0; i < 2; ++i)
            t[i] = std::thread([&, i] {
                while (go.load() == 0) {
                }
                rc[i] = VAPI_StopRecording(kConn);
            });
        go = 1;
        for (auto &x : t) x.join();
        EXPECT_EQ(VAPI_ERR_NO_RECORDING, rc[0] + rc[1] - SUCCESS) << rc[0] << " " << rc[1];
        EXPECT_EQ(1u, chnl_->uiEndRecCount);
    }
    advance(1);
    settle();
    EXPECT_EQ(SUCCESS, status());
    counts(0, 0, 0, 0);
}

// ---- conversion ----

TEST_F(Speech, ConversionReturnsTheConvertedFramesWithinTheDestination) {
    const std::vector<Bytes> frames{frame(100, 1), frame(300, 2), frame(500, 3), frame(20, 4)};
    std::vector<Bytes> want;
    for (Bytes f : frames) {
        for (size_t i = 8; i < f.size(); ++i) f[i] ^= 0xFF;  // the model's rule
        want.push_back(stored(f));
    }
    for (const uint32_t dest : {4096u, 700u, 109u, 108u}) {
        SCOPED_TRACE(dest);
        done_.calls = 0;
        ASSERT_EQ(VAPI_ERR_PENDING, VAPI_ConvertHostSpeechData(kConn, joined(frames).data(),
                                                               static_cast<uint32_t>(joined(frames).size()), 4, dest,
                                                               77, 9, &user_));
        settle();
        ASSERT_EQ(1, calls());
        EXPECT_EQ(SUCCESS, status());
        Bytes expect;
        size_t used = 0;
        for (const Bytes &f : want)
            if (used + f.size() < dest) {  // what does not fit is dropped, later frames may fit
                expect.insert(expect.end(), f.begin(), f.end());
                used += f.size();
            }
        EXPECT_EQ(expect, done_.out);
        EXPECT_EQ(0u, chnl_->uiRecPlayState);
        const dsp::ChannelMode m = dsp::model().channel_mode(ch_);
        EXPECT_EQ(0, m.mode);
        EXPECT_EQ(4, m.src_coding);
        EXPECT_EQ(9, m.target_coding);
    }
    EXPECT_TRUE(dsp::model().played(ch_).empty());
    // a blocking caller gets the status
    EXPECT_EQ(SUCCESS, blocking_call([&] {
        return VAPI_ConvertHostSpeechData(kConn, frames[0].data(), static_cast<uint32_t>(frames[0].size()), 4, 64, 0,
                                          9, nullptr);
    }));
}

// ---- refusals ----

TEST_F(Speech, ChecksInOrder) {
    create(8, eFOIP);
    dsp::model().clear_log();
    uint8_t buf[16];
    const uint8_t data[16] = {};
    struct Case {
        const char *name;
        std::function<int()> call;
        int32_t code;
        const char *line;
    };
    const Case cases[] = {
        {"no buffer, no handler", [&] { return VAPI_StartRecording(99, 5, 40, 0, 0, nullptr, 0, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_StartRecording:Pointer to buffer and frame handler function both are NULL\n"},
        {"media host", [&] { return VAPI_StartRecording(99, 2, 40, 0, 0, buf, 16, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_StartRecording:Invalid MediaHost 2\n"},
        {"source type 0", [&] { return VAPI_StartRecording(99, 1, 40, 0, 0, buf, 16, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_StartRecording:Invalid Source type 0\n"},
        {"source type 4", [&] { return VAPI_StartPlaying(99, 1, 40, 4, 0, data, 16, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_StartPlaying:Invalid Source type 4\n"},
        {"connection", [&] { return VAPI_StartPlaying(99, 1, 40, 3, 0, data, 16, nullptr); },
         VAPI_ERR_INVALID_CONNID, "VAPI_StartPlaying:Invalid connection id\n"},
        {"codec 32", [&] { return VAPI_StartRecording(kConn, 1, 32, 3, 0, buf, 16, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_StartRecording:Invalid coding scheme 32\n"},
        {"codec 3", [&] { return VAPI_StartPlaying(8, 1, 3, 3, 0, data, 16, nullptr); }, VAPI_ERR_INVALID_PARAM,
         "VAPI_StartPlaying:Invalid coding type for device\n"},
        {"no data", [&] { return VAPI_StartPlaying(99, 5, 40, 0, 0, nullptr, 16, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_StartPlaying:Pointer to buffer and frame handler function both are NULL\n"},
        {"T.38 recording", [&] { return VAPI_StartRecording(8, 0, 2, 2, 0, buf, 16, nullptr, nullptr); },
         VAPI_ERR_UNSUPP_FEATURE, "VAPI_StartRecording:Connection 8 is not a VoIP connection\n"},
        {"T.38 playing", [&] { return VAPI_StartPlaying(8, 0, 2, 1, 0, data, 16, nullptr); },
         VAPI_ERR_UNSUPP_FEATURE, "VAPI_StartPlaying:Connection 8 is not a VoIP connection\n"},
        {"stop, no connection", [&] { return VAPI_StopRecording(99); }, VAPI_ERR_INVALID_CONNID,
         "VAPI_StopRecording:Invalid connection id\n"},
        {"stop, nothing recording", [&] { return VAPI_StopRecording(kConn); }, VAPI_ERR_NO_RECORDING,
         "VAPI_StopRecording: No recording to stop on connection 7\n"},
        {"stop, nothing playing", [&] { return VAPI_StopPlaying(8); }, VAPI_ERR_NO_PLAYING,
         "VAPI_StopPlaying: No playing to stop on connection 8\n"},
        {"conversion, null data", [&] { return VAPI_ConvertHostSpeechData(kConn, nullptr, 16, 4, 64, 0, 9, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_ConvertHostSpeechData:Invalid speech data (16 bytes)\n"},
        {"conversion, length 0", [&] { return VAPI_ConvertHostSpeechData(kConn, data, 0, 4, 64, 0, 9, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_ConvertHostSpeechData:Invalid speech data (0 bytes)\n"},
        {"conversion, connection", [&] { return VAPI_ConvertHostSpeechData(99, nullptr, 0, 4, 64, 0, 9, nullptr); },
         VAPI_ERR_INVALID_CONNID, "VAPI_ConvertHostSpeechData:Invalid connection id\n"},
    };
    SVapiChnl *t38 = DMGR_GetConnection(8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const int rc = c.call();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.code, rc);
        EXPECT_NE(std::string::npos, out.find(c.line)) << out;
        counts(0, 0, 0, 0);
        EXPECT_EQ(0u, t38->uiStartRecCount + t38->uiStartPlayCount);
    }
    EXPECT_EQ(0u, dsp::model().log().size());
    // a device that is not up
    dev_->eState = eDEV_CLOSING;
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, VAPI_StartRecording(kConn, 0, 2, 1, 0, buf, 16, nullptr, nullptr));
    EXPECT_EQ(VAPI_ERR_DEVICE_NOT_UP, VAPI_StopPlaying(kConn));
    dev_->eState = eDEV_UP;
    counts(0, 0, 0, 0);
}

// ---- the duration timer and the channel's close ----

TEST_F(Speech, ClosingTheDeviceDuringARecordingLeavesNoTimer) {
    dsp::model().script_frames(ch_, {frame(40)});
    Bytes buf(256);
    ASSERT_EQ(VAPI_ERR_PENDING, record(buf.data(), 256, 5));
    ASSERT_EQ(VAPI_ERR_PENDING, record(buf.data(), 256, 5));  // queued behind it
    settle();
    ASSERT_EQ(SUCCESS, VAPI_CloseDevice(0, 0));
    advance(60);
    settle();
    EXPECT_EQ(0, calls());
    EXPECT_EQ(nullptr, DMGR_GetConnection(kConn));
}

TEST_F(Speech, ATerminatorWithoutARunningDurationDoesNothing) {
    dsp::model().script_frames(ch_, {frame(40)});
    ASSERT_EQ(VAPI_ERR_PENDING, record(nullptr, 0, 0, on_frame));
    settle();
    VCORE_RecPlayTerminator(chnl_);  // an expiry committed before the stop
    settle();
    EXPECT_EQ(0, calls());
    EXPECT_EQ((std::vector<int>{1}), modes());
    EXPECT_EQ(SUCCESS, VAPI_StopRecording(kConn));
    advance(1);
    settle();
    EXPECT_EQ(SUCCESS, status());
}

}  // namespace
