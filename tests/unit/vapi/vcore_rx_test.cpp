// The receive side against the DSP model in step mode: every indication
// as the event record it becomes (fields typed here from the event table),
// the choice of callback, the automatic switch-over's triggers, the link
// report, speech pieces, the multi-command check and the frame collector.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Plan;
using tg_test::ReqObs;
using tg_test::ScriptCmd;
using Words = std::vector<uint16_t>;

// What the event callbacks got: code, the record, and for a caller-ID
// detection the bytes its pointer showed during the call.
struct Event {
    // The template argument of the callback that stored the event, so a test can tell which of the
    // three registrations was chosen.
    int who;
    uint32_t code;
    // A raw copy of the record, large enough for every event type used here; rec_as gives it back
    // its type once the code is known.
    uint8_t rec[VAPI_EVENT_RECORD_SIZE];
    std::vector<uint8_t> cid_bytes;
};
// Held for the append in record_event and for the swap in take_events, so g_events is not touched
// without it.
std::mutex g_mu;
std::vector<Event> g_events;
// How many bytes record_event copies from a caller-ID record's pointer. A test sets it before it
// indicates; with 0 the copy is empty even if the pointer is not null.
size_t g_cid_len;

// Each value of Who instantiates a separate function, which lets a plain function pointer carry
// the identity of its registration. The record is copied inside the call, so tests do not depend
// on how long the library keeps it.
template <int Who>
int record_event(uint32_t code, void *rec) {
    Event e{Who, code, {}, {}};
    // The full record size is read whatever the code is, so the library has to hand over a buffer
    // of at least VAPI_EVENT_RECORD_SIZE bytes even for a short event.
    memcpy(e.rec, rec, sizeof e.rec);
    if (code == VAPI_CALLER_ID_DETECT_EVENT) {
        // The pointer leads outside the copied record, so its bytes are taken now and not when the
        // test looks at the event. A null pointer leaves cid_bytes empty.
        const uint8_t *p = static_cast<SCallerIdDetectEvent *>(rec)->pucMsg;
        if (p) e.cid_bytes.assign(p, p + g_cid_len);
    }
    std::lock_guard<std::mutex> lk(g_mu);
    g_events.push_back(e);
    return 0;
}
// The values start at 1 because the callback table further down uses 0 for an event that nobody
// receives.
enum { kConnCb = 1, kDevCb = 2, kGlobalCb = 3 };

// Hands over everything recorded since the last call and leaves the list empty. Tests therefore
// call it once per step, and SetUp calls it just to discard what an earlier test left.
std::vector<Event> take_events() {
    std::lock_guard<std::mutex> lk(g_mu);
    std::vector<Event> out;
    out.swap(g_events);
    return out;
}

// The reference points into the event itself, so the vector returned by take_events must stay
// alive, and must not be reassigned, while the reference is in use.
template <typename T>
const T &rec_as(const Event &e) {
    return *reinterpret_cast<const T *>(e.rec);
}

// P0, P1, ... distinct: 0x1100, 0x1201, 0x1302, ...
Words distinct(int n) {
    Words w;
    for (int k = 0; k < n; ++k) w.push_back(static_cast<uint16_t>(0x1100 + 0x0101 * k));
    return w;
}
// Word k as distinct() makes it: high byte 0x11 + k, low byte k. P(4) is 0x1504, so a wrong index,
// a swapped byte or a half taken from the wrong word each give a different number.
uint16_t P(int k) { return static_cast<uint16_t>(0x1100 + 0x0101 * k); }
// The first argument becomes the low half: P32(1, 2) is 0x13021201. Records that take the high
// word first are checked with the indices reversed, as in P32(2, 1).
uint32_t P32(int lo, int hi) { return P(lo) | static_cast<uint32_t>(P(hi)) << 16; }

// Opens one connection with a callback of its own and gives device 0 another, so the `who` of an
// event shows how it was routed. No library-wide callback is set here; the tests that need one
// register it.
class ReceiveSide : public tg_test::VcoreFixture {
protected:
    // The doubles and the event list are cleared before the base class starts the library, so that
    // whatever is recorded afterwards belongs to this test.
    void SetUp() override {
        vcore_doubles::reset();
        vcore_doubles::reset_switch();
        take_events();
        g_cid_len = 0;
        VcoreFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the channel would be opened on a library that did not start.
        if (HasFatalFailure()) return;
        conn_ = open_channel(kConn);
        ASSERT_NE(nullptr, conn_);
        ASSERT_EQ(SUCCESS, VCORE_RegisterEventCallback(kConn, eREQ_CONN, record_event<kConnCb>));
        ASSERT_EQ(SUCCESS, VCORE_RegisterEventCallback(0, eREQ_DEVICE, record_event<kDevCb>));
    }
    // Sends one indication from the DSP model, with the command class derived from the channel,
    // and settles before it returns. Callers can then read the events at once; a test that needs
    // the indication to arrive while other work is still pending has to call the model directly.
    void indicate(uint16_t ch, uint16_t fcode, const Words &words, uint8_t type = DSP_TYPE_IND) {
        const uint8_t cls = ch == VCORE_SUPVSR_CHANNEL ? DSP_CLASS_SUPVSR : DSP_CLASS_CHANNEL;
        dsp::model().indicate(dsp::kDefaultMac, ch, cls, type, fcode, words);
        settle();
    }
    // Valid only while conn_ is open, and only because the fixture's connection is a voice one.
    SVoipParams *voip() { return static_cast<SVoipParams *>(conn_->pvChnlParams); }

    static constexpr uint32_t kConn = 21;
    SVapiChnl *conn_ = nullptr;
};

TEST_F(ReceiveSide, OneIndicationPerEventCode) {
    const uint16_t ch = conn_->usDSPChannelId;
    // Eleven words, P0 to P10, reach just as far as the last word a record takes, P10 in the
    // function 0 event.
    const Words w = distinct(11);
    struct Case {
        const char *what;
        uint16_t channel, fcode;
        Words words;
        uint32_t code;
        int who;
    } cases[] = {
        {"0x9305 device", VCORE_SUPVSR_CHANNEL, FC_IND_DEVICE, w, VAPI_DEVICE_IND_EVENT, kDevCb},
        {"0x800D tone", ch, FC_IND_TONE_DETECT, w, VAPI_TONE_DETECT_EVENT, kConnCb},
        {"0x8010 tone generated", ch, FC_IND_TONE_GEN_CMPLT, w, VAPI_TONE_GEN_CMPLT_EVENT, kConnCb},
        {"0x800F", ch, FC_IND_800F, w, VAPI_IND_800F_EVENT, kConnCb},
        {"0x800E", ch, FC_IND_800E, w, VAPI_IND_800E_EVENT, kConnCb},
        {"0x8027", ch, FC_IND_8027, w, VAPI_IND_8027_EVENT, kConnCb},
        {"0x801F", ch, FC_IND_801F, w, VAPI_IND_801F_EVENT, kConnCb},
        {"0x8020", ch, FC_IND_8020, w, VAPI_IND_8020_EVENT, kConnCb},
        {"0x803D caller ID done", ch, FC_IND_CID_CMPLT, w, VAPI_CALLER_ID_CMPLT_EVENT, kConnCb},
        {"0x8017 low", ch, FC_IND_8017, {0, 68}, VAPI_IND_8017_LOW_EVENT, kConnCb},
        {"0x8017 high", ch, FC_IND_8017, {0, 71}, VAPI_IND_8017_HIGH_EVENT, kConnCb},
        {"0x8017 other", ch, FC_IND_8017, {0, 65}, VAPI_UNDEFINED_EVENT, kConnCb},
        {"0x80AD caller ID", ch, FC_IND_CNDRXMSG, w, VAPI_CALLER_ID_DETECT_EVENT, kConnCb},
        {"0x805C remote", ch, FC_IND_REMDET, w, VAPI_REMOTE_DETECT_EVENT, kConnCb},
        {"function 0, device", VCORE_SUPVSR_CHANNEL, 0, {P(0), P(1), P(2), 0xFFFE, P(4), 0, 0, 0, 0, P(9), P(10)},
         VAPI_FCODE0_IND_EVENT, kDevCb},
        {"function 0, connection", 0x0123, 0, {P(0), P(1), P(2), ch, P(4), 0, 0, 0, 0, P(9), P(10)},
         VAPI_FCODE0_IND_EVENT, kConnCb},
        {"undefined, connection", ch, 0x1234, w, VAPI_UNDEFINED_EVENT, kConnCb},
        {"undefined, supervisor", VCORE_SUPVSR_CHANNEL, 0x1234, w, VAPI_UNDEFINED_EVENT, kDevCb},
    };
    g_cid_len = 12;  // P2..P7 of the caller-ID message
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        indicate(k.channel, k.fcode, k.words);
        auto ev = take_events();
        ASSERT_EQ(1u, ev.size());
        const Event &e = ev[0];
        EXPECT_EQ(k.code, e.code);
        EXPECT_EQ(k.who, e.who);
        switch (k.fcode) {
        case FC_IND_DEVICE: {
            const auto &r = rec_as<SDeviceIndEvent>(e);
            EXPECT_EQ(0u, r.uiDevId);
            EXPECT_EQ(P32(1, 2), r.uiValue);
            break;
        }
        case FC_IND_TONE_DETECT: {
            const auto &r = rec_as<SToneDetect>(e);
            EXPECT_EQ(kConn, r.uiConnId);
            EXPECT_EQ(P(1), r.usDetectedTone);
            EXPECT_EQ(P(4), r.usPowerLevel);
            EXPECT_EQ(P32(2, 3), r.uiTimeStamp);
            break;
        }
        case FC_IND_TONE_GEN_CMPLT:
        case FC_IND_CID_CMPLT:
        case FC_IND_8017:
            // For this function P1 selects the event: 68 gives the low one, 71 the high one, and
            // 65 falls through to the undefined event, which has another record layout and so is
            // read through another type.
            if (k.code != VAPI_UNDEFINED_EVENT) {
                EXPECT_EQ(kConn, rec_as<SConnWordEvent>(e).uiConnId);
                EXPECT_EQ(k.words[1], rec_as<SConnWordEvent>(e).usValue);
            } else {
                EXPECT_EQ(FC_IND_8017, rec_as<SUndefinedEvent>(e).fcode);
            }
            break;
        case FC_IND_800F:
            EXPECT_EQ(kConn, rec_as<SConnDwordEvent>(e).uiConnId);
            // Only P1 is taken and widened to 32 bits, so the result is 0x1201. The two functions
            // below fill the same record from P1 and P2.
            EXPECT_EQ(P(1), rec_as<SConnDwordEvent>(e).uiValue);
            break;
        case FC_IND_800E:
        case FC_IND_8027:
            EXPECT_EQ(kConn, rec_as<SConnDwordEvent>(e).uiConnId);
            EXPECT_EQ(P32(1, 2), rec_as<SConnDwordEvent>(e).uiValue);
            break;
        case FC_IND_801F:
            EXPECT_EQ(kConn, rec_as<SConnEvent>(e).uiConnId);
            break;
        case FC_IND_8020: {
            const auto &r = rec_as<SInd8020Event>(e);
            EXPECT_EQ(kConn, r.uiConnId);
            // The high half comes first in this indication: P1 is the upper word and P2 the lower,
            // giving 0x12011302. P5 and P6 are combined the same way for uiValue3.
            EXPECT_EQ(P32(2, 1), r.uiValue1);
            EXPECT_EQ(P(3), r.usValue2);
            EXPECT_EQ(P32(6, 5), r.uiValue3);
            EXPECT_EQ(P(4), r.usValue4);
            break;
        }
        case FC_IND_CNDRXMSG: {
            const auto &r = rec_as<SCallerIdDetectEvent>(e);
            EXPECT_EQ(kConn, r.uiConnId);
            EXPECT_EQ(P(1), r.usValue);
            // The high byte of P2 is delivered twice: in this field, and as the second byte behind
            // the message pointer.
            EXPECT_EQ(P(2) >> 8, r.ucP2High);
            // The message is the words from P2 on seen as bytes, low byte first. P2 is 0x1302, so
            // the sequence starts 0x02, 0x13, followed by 0x03, 0x14 from P3.
            std::vector<uint8_t> want;
            for (int k2 = 2; k2 < 8; ++k2) {
                want.push_back(static_cast<uint8_t>(P(k2)));
                want.push_back(static_cast<uint8_t>(P(k2) >> 8));
            }
            EXPECT_EQ(want, e.cid_bytes);
            break;
        }
        case FC_IND_REMDET: {
            const auto &r = rec_as<SRemoteDetectEvent>(e);
            EXPECT_EQ(kConn, r.uiConnId);
            // P1 is split into two byte fields: 0x1201 gives 0x12 here and 0x01 in ucP1Low.
            EXPECT_EQ(P(1) >> 8, r.ucP1High);
            EXPECT_EQ(P(1) & 0xFF, r.ucP1Low);
            EXPECT_EQ(P(2), r.usValue);
            break;
        }
        case 0: {
            const auto &r = rec_as<SFcode0IndEvent>(e);
            // Function 0 names its subject in P3, not by the channel it arrives on. The connection
            // row comes in on channel 0x0123 with the real channel in P3 and still reaches the
            // connection's callback; the device row has 0xFFFE there.
            const bool dev = k.channel == VCORE_SUPVSR_CHANNEL;
            EXPECT_EQ(dev ? 1 : 0, r.ucLevel);
            // For a connection this is the DSP channel number from P3, unlike the other records,
            // which hold the connection id.
            EXPECT_EQ(dev ? 0u : ch, r.uiId);
            EXPECT_EQ(P(1), r.usP1);
            EXPECT_EQ(P(2) & 0xFF, r.ucP2Low);
            EXPECT_EQ(P(4), r.usP4);
            EXPECT_EQ(P32(9, 10), r.uiValue);
            break;
        }
        // Both 0x1234 rows end here. The undefined record keeps the command head and the raw words
        // from P0 on, and its id is the connection id, or 0 at device level.
        default: {
            const auto &r = rec_as<SUndefinedEvent>(e);
            const bool sup = k.channel == VCORE_SUPVSR_CHANNEL;
            EXPECT_EQ(sup ? 1 : 0, r.ucLevel);
            EXPECT_EQ(sup ? 0u : kConn, r.uiId);
            EXPECT_EQ(0, r.Index);
            EXPECT_EQ(sup ? DSP_CLASS_SUPVSR : DSP_CLASS_CHANNEL, r.cmdclass);
            EXPECT_EQ(DSP_TYPE_IND, r.cmdtype);
            EXPECT_EQ(0x1234, r.fcode);
            ASSERT_EQ(11, r.usNumParams);
            for (int i = 0; i < 11; ++i) EXPECT_EQ(P(i), r.ausParams[i]) << i;
        }
        }
    }
}

// Each indication is cut short at a different place. Fields whose words did arrive keep their
// values, and fields past the end must be 0, not bytes that happen to follow in the buffer.
TEST_F(ReceiveSide, WordsBeyondTheCommandReadAsZero) {
    const uint16_t ch = conn_->usDSPChannelId;
    // P1 and P2 are present, so uiValue1 is complete, while the other three fields lie wholly
    // beyond the last word.
    indicate(ch, FC_IND_8020, {P(0), P(1), P(2)});  // P3-P6 missing
    auto ev = take_events();
    ASSERT_EQ(1u, ev.size());
    const auto &r = rec_as<SInd8020Event>(ev[0]);
    EXPECT_EQ(P32(2, 1), r.uiValue1);
    EXPECT_EQ(0, r.usValue2);
    EXPECT_EQ(0u, r.uiValue3);
    EXPECT_EQ(0, r.usValue4);

    // P3 is still needed here: 0xFFFE is what makes this a device event. P4 is the last word sent
    // and must survive.
    indicate(VCORE_SUPVSR_CHANNEL, 0, {P(0), P(1), P(2), 0xFFFE, P(4)});  // P9, P10 missing
    ev = take_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(P(4), rec_as<SFcode0IndEvent>(ev[0]).usP4);
    EXPECT_EQ(0u, rec_as<SFcode0IndEvent>(ev[0]).uiValue);

    // With no message words the record holds a null pointer instead of one to an empty message, so
    // a callback has to test it before reading.
    indicate(ch, FC_IND_CNDRXMSG, {P(0), P(1)});  // nothing from P2 on
    ev = take_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(nullptr, rec_as<SCallerIdDetectEvent>(ev[0]).pucMsg);
    EXPECT_EQ(0, rec_as<SCallerIdDetectEvent>(ev[0]).ucP2High);

    indicate(ch, FC_IND_TONE_DETECT, {P(0)});
    ev = take_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0, rec_as<SToneDetect>(ev[0]).usDetectedTone);
}

// Two large indications in one frame give a single event. Its record is filled up to the word
// limit by reading on through the frame, across the end of the first command and into the second.
TEST_F(ReceiveSide, UndefinedIndicationOfMoreThan128Words) {
    const uint16_t ch = conn_->usDSPChannelId;
    // 124 words are 248 bytes; with the 6 bytes of length, index, type, class and function the
    // command's Length is 254, which leaves a 2-byte fill up to 256.
    Words a(124), b(124);
    for (int i = 0; i < 124; ++i) {
        a[i] = static_cast<uint16_t>(0xA000 + i);
        b[i] = static_cast<uint16_t>(0xB000 + i);
    }
    dsp::Frame f;
    f.channel = ch;
    f.cmds = {dsp::socket_cmd(DSP_CLASS_CHANNEL, DSP_TYPE_IND, 0x1234, a),
              dsp::socket_cmd(DSP_CLASS_CHANNEL, DSP_TYPE_IND, 0x1235, b)};
    ASSERT_TRUE(dsp::model().send_frame(f));
    settle();
    auto ev = take_events();
    // The second command raises no event of its own; it shows only as the last words of the first
    // one's record.
    ASSERT_EQ(1u, ev.size());
    const auto &r = rec_as<SUndefinedEvent>(ev[0]);
    EXPECT_EQ(VAPI_UNDEFINED_EVENT, ev[0].code);
    EXPECT_EQ(0x1234, r.fcode);
    // The count is the limit of 128, although the first command has only 124 words. The 4 extra
    // are one fill word and the three words of the second head.
    ASSERT_EQ(VAPI_EVENT_MAX_WORDS, r.usNumParams);
    for (int i = 0; i < 124; ++i) EXPECT_EQ(a[i], r.ausParams[i]) << i;
    // then the first command's fill to 256 bytes, the second command's head
    // (Length 254, Index 0; type 3, class 2; its function)
    EXPECT_EQ(0, r.ausParams[124]);
    EXPECT_EQ(0x00FE, r.ausParams[125]);
    EXPECT_EQ(0x0203, r.ausParams[126]);
    EXPECT_EQ(0x1235, r.ausParams[127]);
}

// Frames of socket kinds 2 and 3 are counted and reach nothing.
TEST_F(ReceiveSide, ErrorFramesReachNeitherAnswersNorEvents) {
    ReqObs obs;
    ScriptCmd cmd{DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, 0x0100, {0, 0}};
    // Keeps the real answer back, so a request is waiting for exactly the class, type and function
    // that the error frames imitate. If one got through, the request would take it.
    withhold(0x0100);
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(supervisor(), async(new Plan{{cmd}}, &obs, 0)));
    settle();
    // Counted after the request has settled, so that hook calls caused by sending it are not
    // blamed on the error frames.
    const size_t hooked = vcore_doubles::hook_calls().size();
    // Two frames for each of the two kinds, which makes the 4 that the statistics counter has to
    // show.
    for (uint16_t kind : {2, 3}) {
        dsp::Frame answer, ind;
        answer.kind = ind.kind = kind;
        answer.cmds = {dsp::socket_cmd(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, 0x0100, {0, 0})};
        ind.channel = conn_->usDSPChannelId;
        ind.cmds = {dsp::socket_cmd(DSP_CLASS_CHANNEL, DSP_TYPE_IND, FC_IND_TONE_DETECT, {0, 5})};
        ASSERT_TRUE(dsp::model().send_frame(answer));
        ASSERT_TRUE(dsp::model().send_frame(ind));
    }
    settle();
    EXPECT_EQ(4u, vapi_stat.api_error_frames_received);
    // The one call is the start of the request; an accepted answer would have made a second.
    EXPECT_EQ(1u, obs.calls());
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(hooked, vcore_doubles::hook_calls().size());
    // Letting the real answer through shows that the request was still waiting undisturbed and
    // completes normally, exactly once.
    dsp::model().release();
    settle();
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(SUCCESS, obs.status);
}

TEST_F(ReceiveSide, LinkReportsReachTheGatewayCoreAndNoCallback) {
    indicate(VCORE_SUPVSR_CHANNEL, FC_IND_LINK_STATE, {0, 1});
    indicate(VCORE_SUPVSR_CHANNEL, FC_IND_LINK_STATE, {0, 0});
    // The state is taken from the whole word: 0x0100 has a zero low byte and still has to be
    // reported as 1.
    indicate(VCORE_SUPVSR_CHANNEL, FC_IND_LINK_STATE, {0, 0x0100});
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1}), vcore_doubles::link_states());
    EXPECT_TRUE(take_events().empty());
}

// The rows remove one callback at a time from the most specific end, so each row shows the next
// fallback. A device indication on the supervisor channel is used, since there the channel and the
// device can both have a callback.
TEST_F(ReceiveSide, CallbackOfTheChannelThenTheDeviceThenTheLibrary) {
    SVapiDev *dev = DMGR_GetDevice(0);
    struct Case {
        PFNEventCallback chnl, device, global;
        int who;  // 0: dropped
    } cases[] = {
        {record_event<kConnCb>, record_event<kDevCb>, record_event<kGlobalCb>, kConnCb},
        {nullptr, record_event<kDevCb>, record_event<kGlobalCb>, kDevCb},
        {nullptr, nullptr, record_event<kGlobalCb>, kGlobalCb},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const Case &k : cases) {
        // The fields are set directly because registering at device level also changes the
        // supervisor channel's callback, and the second and third rows need the two to differ or
        // both be null.
        supervisor()->pfnEventCallback = k.chnl;
        dev->pfnEventCallback = k.device;
        // Level eREQ_CONF sets the library-wide callback, and passing null clears it, as the last
        // row needs.
        ASSERT_EQ(SUCCESS, VCORE_RegisterEventCallback(0, eREQ_CONF, k.global));
        indicate(VCORE_SUPVSR_CHANNEL, FC_IND_DEVICE, {0, 1, 2});
        auto ev = take_events();
        if (!k.who) {
            EXPECT_TRUE(ev.empty());
            continue;
        }
        ASSERT_EQ(1u, ev.size()) << k.who;
        EXPECT_EQ(k.who, ev[0].who);
    }
}

TEST_F(ReceiveSide, RegisteringCallbacksByLevel) {
    // An unknown connection or device id is refused with an error that names which of the two was
    // wrong.
    EXPECT_EQ(VAPI_ERR_INVALID_CONNID, VCORE_RegisterEventCallback(99, eREQ_CONN, record_event<kConnCb>));
    EXPECT_EQ(VAPI_ERR_INVALID_DEVID, VCORE_RegisterEventCallback(5, eREQ_DEVICE, record_event<kDevCb>));
    // Level 3 is answered with SUCCESS but stores nothing: the library-wide callback is still null
    // afterwards.
    EXPECT_EQ(SUCCESS, VCORE_RegisterEventCallback(0, 3, record_event<kGlobalCb>));
    EXPECT_EQ(nullptr, pfnEventCallback_g.load());
    ASSERT_EQ(SUCCESS, VCORE_RegisterEventCallback(0, eREQ_DEVICE, record_event<kGlobalCb>));
    // Events on the supervisor channel look at that channel's callback first, so device
    // registration has to update both places.
    EXPECT_EQ(DMGR_GetDevice(0)->pfnEventCallback, supervisor()->pfnEventCallback);
    ASSERT_EQ(SUCCESS, VCORE_RegisterEventCallback(0, eREQ_CONF, record_event<kGlobalCb>));
    // Initialising again drops the library-wide callback, so an application has to register it
    // after VCORE_Init, not before.
    VCORE_Init();
    EXPECT_EQ(nullptr, pfnEventCallback_g.load());
}

// A detected tone has exactly one outcome: a switch-over request and no event, or the ordinary
// event and no request. Both sides are checked in each row, so a tone that was reported twice or
// lost would show.
TEST_F(ReceiveSide, FaxTonesStartTheSwitchOverInsteadOfAnEvent) {
    const uint16_t ch = conn_->usDSPChannelId;
    struct Case {
        const char *what;
        uint32_t enable;
        uint16_t flags;
        uint16_t fcode, p1;
        uint32_t fax;     // the switch-over started, or 0
        uint32_t event;   // delivered otherwise
    } cases[] = {
        {"CNG, flags 3", 1, 3, FC_IND_TONE_DETECT, TONE_CNG, eLOCAL_CNG, 0},
        {"CNG, switch-over off", 0, 3, FC_IND_TONE_DETECT, TONE_CNG, 0, VAPI_TONE_DETECT_EVENT},
        {"CNG, no flags", 1, 0, FC_IND_TONE_DETECT, TONE_CNG, 0, VAPI_TONE_DETECT_EVENT},
        {"V.21", 1, eLOCAL_V21, FC_IND_TONE_DETECT, TONE_V21, eLOCAL_V21, 0},
        {"ANS", 1, eLOCAL_ANS, FC_IND_TONE_DETECT, TONE_ANS, eLOCAL_ANS, 0},
        {"ANS without its flag", 1, 3, FC_IND_TONE_DETECT, TONE_ANS, 0, VAPI_TONE_DETECT_EVENT},
        {"remote CNG", 1, eREM_CNG, FC_IND_REMDET, REMDET_CNG, eREM_CNG, 0},
        {"remote ANS, flags 0x0A: flag 2 alone", 1, 0x0A, FC_IND_REMDET, REMDET_ANS, 0, VAPI_REMOTE_DETECT_EVENT},
        {"remote ANS", 1, eREM_ANS, FC_IND_REMDET, REMDET_ANS, eREM_ANS, 0},
        {"remote UDPTL reports 8", 1, eREM_UDPTL, FC_IND_REMDET, REMDET_UDPTL, eREM_ANS, 0},
        {"remote UDPTL under flag 8", 1, eREM_UDPTL | eREM_ANS, FC_IND_REMDET, REMDET_UDPTL, 0,
         VAPI_REMOTE_DETECT_EVENT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Both doubles are cleared in each row, so that the single switch call expected below can
        // only come from this row's tone.
        vcore_doubles::reset();
        vcore_doubles::reset_switch();
        voip()->stFaxSwitch.uiEnable = k.enable;
        voip()->stFaxSwitch.usTriggers = k.flags;
        indicate(ch, k.fcode, {0, k.p1, 0, 0, 0});
        auto ev = take_events();
        auto sw = vcore_doubles::switch_calls();
        if (k.fax) {
            EXPECT_TRUE(ev.empty());
            ASSERT_EQ(1u, sw.size());
            EXPECT_EQ(kConn, sw[0].conn_id);
            EXPECT_EQ(k.fax, sw[0].fax_event);
            EXPECT_EQ(eREQ_CONN, sw[0].level);
            // The automatic request differs from one made by an application: it asks for
            // notification and brings no input of its own.
            EXPECT_TRUE(sw[0].notifies);
            EXPECT_FALSE(sw[0].has_input);
        } else {
            EXPECT_TRUE(sw.empty());
            ASSERT_EQ(1u, ev.size());
            EXPECT_EQ(k.event, ev[0].code);
        }
        EXPECT_TRUE(conn_->pstReqList->head == nullptr);  // refused at once: released, no event
    }
    // not on a T.38 connection
    SVapiChnl *fax = open_channel(22, eFOIP);
    ASSERT_EQ(SUCCESS, VCORE_RegisterEventCallback(22, eREQ_CONN, record_event<kConnCb>));
    vcore_doubles::reset();
    vcore_doubles::reset_switch();
    indicate(fax->usDSPChannelId, FC_IND_TONE_DETECT, {0, TONE_CNG});
    EXPECT_TRUE(vcore_doubles::switch_calls().empty());
    EXPECT_EQ(1u, take_events().size());
}

TEST_F(ReceiveSide, SwitchOverEndIsReportedAsEvent13) {
    const uint16_t ch = conn_->usDSPChannelId;
    // Only the enable switch is set. The trigger flags stay as opening the channel left them, so
    // this also relies on local CNG being among the defaults.
    voip()->stFaxSwitch.uiEnable = 1;
    // Success and refusal at the end of the switch-over must both be reported, with the status
    // passed on unchanged in the record.
    for (int32_t status : {SUCCESS, VAPI_ERR_T38_SWITCH_REFUSED}) {
        SCOPED_TRACE(status);
        vcore_doubles::reset();
        vcore_doubles::reset_switch();
        vcore_doubles::set_switch({true, status});
        // behind a running request: the switch-over waits for its turn
        ReqObs obs;
        ScriptCmd cmd{DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, VCEOPT, {0, 1}};
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(conn_, async(new Plan{{cmd}}, &obs, kConn)));
        // Sent through the model and not through indicate(), which would settle first. The tone
        // has to arrive while the request is still running, so that the switch-over queues behind
        // it.
        dsp::model().indicate(dsp::kDefaultMac, ch, DSP_CLASS_CHANNEL, DSP_TYPE_IND, FC_IND_TONE_DETECT,
                              {0, TONE_CNG});
        settle();
        EXPECT_EQ(1, obs.callback_count());
        ASSERT_EQ(1u, vcore_doubles::switch_calls().size());
        auto ev = take_events();
        // The tone itself gives no event; the only one is the report of the finished switch-over.
        ASSERT_EQ(1u, ev.size());
        EXPECT_EQ(VAPI_T38_SWITCHOVER_EVENT, ev[0].code);
        const auto &r = rec_as<ST38SwitchoverEvent>(ev[0]);
        EXPECT_EQ(kConn, r.uiConnId);
        EXPECT_EQ(status, r.iStatus);
        EXPECT_EQ(static_cast<uint32_t>(eLOCAL_CNG), r.uiFaxEvent);
        EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    }
}

// Pieces of a recording: handed to the running request while the
// record/play flag is set; dropped otherwise; never an event.
TEST_F(ReceiveSide, SpeechPiecesGoToTheRecordingRequest) {
    const uint16_t ch = conn_->usDSPChannelId;
    ReqObs obs;
    ScriptCmd cmd{DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, 0x9404, {0, 1, 0}};
    auto *plan = new Plan{{cmd, cmd}};
    // With its first answer held back the request stays in its waiting state, so any further call
    // of the handler must come from a speech piece.
    withhold(0x9404);
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(conn_, async(plan, &obs, kConn)));
    settle();  // the first answer is withheld: state 1 waits
    indicate(ch, SYNCDAT, {0, 1, 2, 3});
    // The flag is still 0, so the piece is dropped and the count stays at the one call that
    // started the request.
    EXPECT_EQ(1u, obs.calls());
    // Set directly to act as a recording in progress; from here on a piece is passed to the
    // handler of the running request.
    conn_->uiRecPlayState = 1;
    indicate(ch, SYNCEOF, {0, 1, 2});
    EXPECT_EQ(2u, obs.calls());  // the piece reached the handler (which found it unexpected)
    EXPECT_EQ(VAPI_ERR_UNEXPECTED_DSP_RESPONSE, obs.status);
    // Cleared before the withheld answer is released, so that the channel is back in its ordinary
    // state for the rest of the test and the teardown.
    conn_->uiRecPlayState = 0;
    EXPECT_TRUE(take_events().empty());
    dsp::model().release();
    settle();
}

// The caller-ID-complete indication is an event; only a caller-ID
// generation waiting for it takes it as its answer (vcore_media_test), so
// a late or stray one leaves any other running request alone.
TEST_F(ReceiveSide, CallerIdCompleteReachesOnlyAGenerationWaitingForIt) {
    ReqObs obs;
    ScriptCmd cmd{DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, 0x803A, {0, 1}};
    withhold(0x803A);
    ASSERT_EQ(VAPI_ERR_PENDING,
              VCORE_ProcessRequest(conn_, async(new Plan{{cmd}}, &obs, kConn)));
    settle();
    // The state index is remembered because a handler that took the indication as its answer would
    // have moved on to its next state.
    const uint8_t index = conn_->ucSeqIndex;
    indicate(conn_->usDSPChannelId, FC_IND_CID_CMPLT, {0, 7});
    EXPECT_EQ(1u, obs.calls());  // the running request did not get it
    EXPECT_EQ(0, obs.callback_count());
    EXPECT_EQ(index, conn_->ucSeqIndex);
    auto ev = take_events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(VAPI_CALLER_ID_CMPLT_EVENT, ev[0].code);
    EXPECT_EQ(7, rec_as<SConnWordEvent>(ev[0]).usValue);
    // The request then ends on its own answer, which shows that the stray indication neither
    // completed nor failed it.
    dsp::model().release();
    settle();
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(SUCCESS, obs.status);
}

// Answers on channel 0 reach the supervisor channel while the device is not
// up (its boot loader answers there); once it is up they need channel 0.
TEST_F(ReceiveSide, BootAnswersOnChannelZeroBeforeTheDeviceIsUp) {
    // The same frame on channel 0 could otherwise be delivered to a connection, and the test could
    // not tell whether the supervisor rule or a plain channel match had applied.
    VCORE_CloseChnl(conn_);  // the library has no channel 0 now
    conn_ = nullptr;
    for (uint32_t state : {eDEV_OPENED, eDEV_UP}) {
        SCOPED_TRACE(state);
        // Written directly, so the two passes differ in nothing but the device state.
        dev_->eState = state;
        ReqObs obs;
        ScriptCmd cmd{DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, 0x0100, {0, 0}};
        dsp::Rule r;
        r.fcode = 0x0100;
        // The model's own answer is dropped, so the hand-made frame on channel 0 is the only thing
        // that can move the request on before its time-out.
        r.drop = true;
        dsp::model().inject(r);
        ASSERT_EQ(VAPI_ERR_PENDING,
                  VCORE_ProcessRequest(supervisor(), async(new Plan{{cmd}}, &obs, 0)));
        settle();
        dsp::Frame f;
        f.channel = 0;
        f.cmds = {dsp::socket_cmd(DSP_CLASS_BOOT, 20, 0, {0x1400, 0})};
        ASSERT_TRUE(dsp::model().send_frame(f));
        settle();
        // One call starts the request. The second is the boot answer, and it comes only while the
        // device is merely opened.
        EXPECT_EQ(state == eDEV_OPENED ? 2u : 1u, obs.calls());
        if (state == eDEV_OPENED) {
            std::lock_guard<std::mutex> lk(obs.mu);
            EXPECT_EQ(GTL_MSG_BOOT, obs.msg_ids[1]);
        } else {
            // Lets the time-out expire, so the request also finishes in this pass; obs must not go
            // out of scope while a request still refers to it.
            advance(30);  // its own answer never comes
        }
        EXPECT_EQ(1, obs.callback_count());
    }
    // The last pass already leaves this state; setting it again keeps the teardown independent of
    // the order of the loop.
    dev_->eState = eDEV_UP;
}

// ---- the status checks ----

TEST(CheckStatus, OneCommand) {
    // Builds one message per situation, all for channel 5, and varies one expectation at a time
    // against the same good answer. The mismatch rows therefore fail for the one reason they name.
    SGtlMsg timeout, end;
    VCORE_SetupTimeoutMsg(&timeout, 5);
    VCORE_SetupRecPlayEndMsg(&end, 5);
    tg_test::MsgBuilder ok(5), refused(5), query(5), short_answer(5);
    ok.add(2, 2, 0x8000, {0, 0});
    // P1 is the result word of a configuration answer. The DSP's 5 comes back negated, as -5,
    // which keeps it apart from success.
    refused.add(2, 2, 0x8000, {0, 5});
    // Same words as the refused answer, but type 4: here P1 is data, so the 5 must not be read as
    // a failure.
    query.add(2, 4, 0x8000, {0, 5});
    // Only P0 is present. A missing result word must count as unexpected, not as a 0 that would
    // mean success.
    short_answer.add(2, 2, 0x8000, {0});
    // Copies the message structure alone; everything matches except the fifo pointer, which is
    // cleared next.
    SGtlMsg no_fifo = *ok.msg();
    no_fifo.fifo = nullptr;
    struct Case {
        const char *what;
        const SGtlMsg *msg;
        uint16_t ch;
        uint8_t cls, type;
        uint16_t fcode;
        int want;
    } cases[] = {
        {"null", nullptr, 5, 2, 2, 0x8000, -1},
        {"time-out", &timeout, 5, 2, 2, 0x8000, VAPI_ERR_TIMEOUT},
        {"record/play end", &end, 5, 2, 2, 0x8000, 0xEEEE},
        {"answer", ok.msg(), 5, 2, 2, 0x8000, SUCCESS},
        {"refused by the DSP", refused.msg(), 5, 2, 2, 0x8000, -5},
        {"a query answer carries no result", query.msg(), 5, 2, 4, 0x8000, SUCCESS},
        {"too short for its result word", short_answer.msg(), 5, 2, 2, 0x8000, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
        {"other channel", ok.msg(), 6, 2, 2, 0x8000, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
        {"no fifo", &no_fifo, 5, 2, 2, 0x8000, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
        {"other class", ok.msg(), 5, 6, 2, 0x8000, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
        {"other type", ok.msg(), 5, 2, 4, 0x8000, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
        {"other function", ok.msg(), 5, 2, 2, 0x8001, VAPI_ERR_UNEXPECTED_DSP_RESPONSE},
    };
    for (const Case &k : cases) EXPECT_EQ(k.want, VCORE_CheckStatus(k.msg, k.ch, k.cls, k.type, k.fcode)) << k.what;
}

TEST(CheckStatus, MultiCommandAnswers) {
    // Zeroed channels with nothing but the DSP channel number set are enough for the check; no
    // library has to be running.
    SVapiChnl conn{}, supvsr{};
    conn.usDSPChannelId = 5;
    supvsr.usDSPChannelId = VCORE_SUPVSR_CHANNEL;
    tg_test::MsgBuilder sent(5);
    // Two commands of type 0 and one of type 1. Their answers are expected with types 2 and 4, so
    // the check has to derive the answer type from each command sent.
    sent.add(2, 0, 0x8001, {0, 1}).add(2, 0, 0x8000, {0, 1, 2}).add(2, 1, 0x8090, {0});
    sent.stamp(3);
    // the second answer refuses with 5, the third is not even an answer
    tg_test::MsgBuilder got(5);
    // The check stops at the first failure: the result is the second answer's -5, although the
    // third matches neither class nor function.
    got.add(2, 2, 0x8001, {0, 0}).add(2, 2, 0x8000, {0, 5}).add(9, 9, 0x9999, {});
    got.stamp(3);
    const SGtlMsg sent_before = *sent.msg(), got_before = *got.msg();
    EXPECT_EQ(-5, VCORE_CheckStatusMulti(&conn, sent.msg(), got.msg()));
    // both messages stay as they were
    EXPECT_EQ(0, memcmp(&sent_before, sent.msg(), sizeof sent_before));
    EXPECT_EQ(0, memcmp(&got_before, got.msg(), sizeof got_before));

    tg_test::MsgBuilder good(5);
    // The third answer is of the query kind, so its P1 of 9 is data and the whole message still
    // passes.
    good.add(2, 2, 0x8001, {0, 0}).add(2, 2, 0x8000, {0, 0}).add(2, 4, 0x8090, {0, 9});
    good.stamp(3);
    EXPECT_EQ(SUCCESS, VCORE_CheckStatusMulti(&conn, sent.msg(), good.msg()));

    // statistics keep their type; other classes are not tested
    tg_test::MsgBuilder stats(5), stats_got(5);
    // The first command is sent and answered with type 16, where the type must be equal. The
    // second goes out as 0x74 and comes back as 0x79 with a nonzero P1, and neither matters for
    // its class.
    stats.add(5, 16, 0x0000, {0}).add(0xC2, 0x74, 0x9200, {0, 3});
    stats.stamp(1);
    stats_got.add(5, 16, 0x0000, {0, 7}).add(0xC2, 0x79, 0x9200, {0, 1});
    stats_got.stamp(1);
    EXPECT_EQ(SUCCESS, VCORE_CheckStatusMulti(&conn, stats.msg(), stats_got.msg()));
    tg_test::MsgBuilder stats_bad(5);
    // Type 4 would suit an ordinary query, but for this class it is not the type that was sent, so
    // the message is rejected.
    stats_bad.add(5, 4, 0x0000, {0, 7}).add(0xC2, 0x79, 0x9200, {0, 1});
    stats_bad.stamp(1);
    EXPECT_EQ(VAPI_ERR_UNEXPECTED_DSP_RESPONSE, VCORE_CheckStatusMulti(&conn, stats.msg(), stats_bad.msg()));

    // the supervisor channel tests the first command only
    tg_test::MsgBuilder ssent(0xFFFF), sgot(0xFFFF);
    ssent.add(6, 0, 0x0100, {0}).add(6, 0, 0x0105, {0});
    ssent.stamp(2);
    // The second answer carries a nonzero result of 9, and the check still returns SUCCESS because
    // it is not looked at.
    sgot.add(6, 2, 0x0100, {0, 0}).add(6, 2, 0x0105, {0, 9});
    sgot.stamp(2);
    EXPECT_EQ(SUCCESS, VCORE_CheckStatusMulti(&supvsr, ssent.msg(), sgot.msg()));

    SGtlMsg timeout;
    VCORE_SetupTimeoutMsg(&timeout, 5);
    // A time-out message has no commands to compare, so it has to be recognised before the
    // pairwise check begins.
    EXPECT_EQ(VAPI_ERR_TIMEOUT, VCORE_CheckStatusMulti(&conn, sent.msg(), &timeout));
}

// ---- recorded speech frames ----

// A received piece: Length = header + data bytes
SGtlMsg piece(std::vector<uint8_t> &fifo, uint16_t fcode, uint32_t header, const std::vector<uint8_t> &data,
              uint16_t length_word = 0) {
    // Three bytes more than Length covers, standing for fill. The amount of data must be worked
    // out from Length, since the fifo size would give 3 bytes too many.
    fifo.assign(header + data.size() + 3, 0);
    // Only the low byte of Length is written, so header and data together must stay below 256
    // bytes.
    fifo[0] = static_cast<uint8_t>(header + data.size());
    fifo[2] = DSP_TYPE_IND;
    fifo[3] = DSP_CLASS_CHANNEL;
    fifo[4] = static_cast<uint8_t>(fcode);
    fifo[5] = static_cast<uint8_t>(fcode >> 8);
    if (!data.empty()) memcpy(fifo.data() + header, data.data(), data.size());
    // A 12-byte header marks a first piece, and its data starts with the frame's own header. Byte
    // 18 is 12 + 6, which is also P6 counted from byte 6. This overwrites data bytes 6 and 7, so
    // such a piece needs at least 8 bytes of data.
    if (header == 12) {  // the frame's own length word, at the frame's bytes 6-7: P6
        fifo[18] = static_cast<uint8_t>(length_word);
        fifo[19] = static_cast<uint8_t>(length_word >> 8);
    }
    SGtlMsg m{};
    m.msg_id = GTL_MSG_FIFO | GTL_MSG_FROM_DSP;
    m.param1 = static_cast<uint16_t>(fifo.size());
    m.fifo_size = fifo.size();
    // The message points into the caller's vector. The vector has to outlive the message, and each
    // message that is still in use needs its own.
    m.fifo = fifo.data();
    return m;
}

// Consecutive values from `from` on, wrapping at 256, so that the value at a position tells which
// source byte was copied there.
std::vector<uint8_t> ramp(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

TEST(SpeechFrames, PiecesMakeAFrame) {
    // An empty collector: no frame allocated, no bytes collected, and bHeader set, so the next
    // piece is taken as the start of a frame.
    SSpeechFrameCtx ctx{0, 1, nullptr, 0};
    std::vector<uint8_t> f1, f2;
    std::vector<uint8_t> d1 = ramp(20, 0);  // frame bytes 0-19: header (length word 12 at 6-7) and data
    // Makes the expected bytes agree with the length word that piece() writes over positions 6 and
    // 7; otherwise the comparison of the whole frame below would fail.
    d1[6] = 12;
    d1[7] = 0;
    SGtlMsg m1 = piece(f1, SYNCDAT, 12, d1, 12);
    // -1 means that the piece was accepted and more are needed. Even a frame with all its bytes is
    // not complete until the SYNCEOF piece comes.
    EXPECT_EQ(-1, VCORE_HandleFrame(&m1, &ctx));
    EXPECT_EQ(20u, ctx.uiFrameSize);  // the length word + 8
    EXPECT_EQ(20u, ctx.uiBytesCollected);
    EXPECT_EQ(0, ctx.bHeader);
    EXPECT_EQ(d1, std::vector<uint8_t>(ctx.pucFrame, ctx.pucFrame + 20));
    // An end piece may be empty: its Length is just the 8-byte header, so nothing is appended and
    // the frame is only closed.
    SGtlMsg m2 = piece(f2, SYNCEOF, 8, {});
    EXPECT_EQ(0, VCORE_HandleFrame(&m2, &ctx));
    // Ready for the next frame's first piece, while the finished frame is still in pucFrame; the
    // user of the collector takes it from there and frees it.
    EXPECT_EQ(1, ctx.bHeader);
    free(ctx.pucFrame);
}

TEST(SpeechFrames, AppendsStayInsideTheFrame) {
    SSpeechFrameCtx ctx{0, 1, nullptr, 0};
    std::vector<uint8_t> f1, f2, f3;
    // Length word 20 plus 8 gives the 28 bytes. 16 of them come with this piece, which leaves room
    // for 12.
    SGtlMsg m1 = piece(f1, SYNCDAT, 12, ramp(16, 0), 20);  // a 28-byte frame
    EXPECT_EQ(-1, VCORE_HandleFrame(&m1, &ctx));
    EXPECT_EQ(28u, ctx.uiFrameSize);
    // Of the 40 bytes only the first 12 fit. Values 100 to 111 land in positions 16 to 27, and the
    // other 28 are dropped without an error.
    SGtlMsg m2 = piece(f2, SYNCDAT, 8, ramp(40, 100));  // more than is left
    EXPECT_EQ(-1, VCORE_HandleFrame(&m2, &ctx));
    EXPECT_EQ(28u, ctx.uiBytesCollected);
    EXPECT_EQ(100, ctx.pucFrame[16]);
    EXPECT_EQ(111, ctx.pucFrame[27]);
    // Data in the end piece meets a full frame: none of the 4 bytes is stored, and the piece still
    // completes the frame.
    SGtlMsg m3 = piece(f3, SYNCEOF, 8, ramp(4, 200));
    EXPECT_EQ(0, VCORE_HandleFrame(&m3, &ctx));
    EXPECT_EQ(28u, ctx.uiBytesCollected);
    free(ctx.pucFrame);
}

TEST(SpeechFrames, APieceShorterThanItsHeaderResetsTheFrame) {
    SSpeechFrameCtx ctx{0, 1, nullptr, 0};
    std::vector<uint8_t> f1, f2, f3;
    SGtlMsg m1 = piece(f1, SYNCDAT, 12, ramp(10, 0), 40);
    ASSERT_EQ(-1, VCORE_HandleFrame(&m1, &ctx));
    SGtlMsg m2 = piece(f2, SYNCDAT, 8, {});
    // The message already points at f2, so changing the vector changes what the collector reads.
    // Subtracting the 8-byte header from 7 in unsigned arithmetic would give a huge count, which
    // is why the length must be tested first.
    f2[0] = 7;  // Length 7: less than the 8-byte header
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_HandleFrame(&m2, &ctx));
    // The error releases the partial frame and clears the pointer, so this test has nothing to
    // free, and the next piece starts afresh instead of being appended.
    EXPECT_EQ(nullptr, ctx.pucFrame);
    EXPECT_EQ(0u, ctx.uiBytesCollected);
    EXPECT_EQ(1, ctx.bHeader);
    // a first piece with only 10 bytes: shorter than its 12-byte header
    SGtlMsg m3 = piece(f3, SYNCDAT, 8, ramp(2, 0));
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_HandleFrame(&m3, &ctx));
    EXPECT_EQ(nullptr, ctx.pucFrame);
}

}  // namespace
