// Conferences and their participants against the DSP model in step mode:
// the public functions' checks, the commands each machine sends, and what
// stays in the library and in the DSP when a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_conf.h"
#include "tests/support/capture.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::CapturedStdout;
using tg_test::ReqObs;
using Lines = std::vector<std::string>;

// Channel the tests expect the conference, hold, mute and destroy commands on. VCEOPT, VOPENA and
// FC_PART_AGC are expected on the participant's own channel instead.
constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;
// The two option flags handed to each conference creation that supplies parameters. With the first
// set and the second clear, CONF_CREATE is expected to carry 1 in word 1.
constexpr uint32_t kParams[2] = {1, 0};

// Fixture for tests that drive the public functions and then compare three views: the commands in
// the model's log, the library's own entries found through the DMGR_ lookups, and the conferences
// the model still holds. Tests either run a request to its end with settled(), or hold back one
// function code with withhold(), look at the state in between, and let the machine continue with
// release() and settle().
class Conf : public tg_test::VcoreFixture {
protected:
    // Set in the constructor, since gtest constructs the fixture before it calls SetUp() and the
    // base's SetUp() must already find the flag.
    Conf() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        // Saved before the base's SetUp(), because gtest calls TearDown() even after a fatal
        // failure in SetUp(). Saved later, agc_ could still be all zeros when TearDown() writes it
        // back to the global.
        agc_ = stConfParams_g.stAgc;
        VcoreFixture::SetUp();
        // A fatal assertion in the base only returns from the base's function, so the failure has
        // to be asked for here before the model is used.
        if (HasFatalFailure()) return;
        // Drops what the base's start-up sent, so a test's expected list begins with its own first
        // command.
        dsp::model().clear_log();
    }
    void TearDown() override {
        // stConfParams_g is global and outlives the fixture; a test that turns AGC on would
        // otherwise change the commands of participants created in later tests.
        stConfParams_g.stAgc = agc_;
        VcoreFixture::TearDown();
    }

    // Returns the final status of the request, not VAPI_ERR_PENDING: a creation the model refuses
    // with status 5 comes back from here as -5.
    int32_t create_conf(uint32_t id, uint32_t dts_flag = 0) {
        return settled([&](SUserRequest *u) { return VAPI_CreateConference(0, id, kParams, dts_flag, nullptr, u); });
    }
    // The defaults show up in the commands: timeslot 3 in word 2 of CONF_CREATE_PART, law 1 in the
    // lowest bit of word 1 of VCEOPT.
    int32_t add_tdm(uint32_t conf, uint32_t part, uint16_t timeslot = 3, uint8_t law = 1) {
        return settled(
            [&](SUserRequest *u) { return VAPI_CreateTdmSideParticipant(conf, part, timeslot, law, u, nullptr); });
    }
    int32_t add_ip(uint32_t conf, uint32_t part) {
        return settled([&](SUserRequest *u) { return VAPI_CreateIpSideParticipant(conf, part, u, nullptr); });
    }
    int32_t teardown(uint32_t conf) {
        return settled([&](SUserRequest *u) { return VAPI_DestroyConference(conf, u); });
    }
    // conference 10 with TDM-side participant 20 and IP-side 21
    void two_parts() {
        ASSERT_EQ(SUCCESS, create_conf(10));
        ASSERT_EQ(SUCCESS, add_tdm(10, 20));
        ASSERT_EQ(SUCCESS, add_ip(10, 21));
        // The three creations are cleared from the log, so callers count only what they send
        // themselves. Channel ids are still to be read through chnl_of().
        dsp::model().clear_log();
    }
    // Finds participants and plain connections alike, as both are looked up by connection id; null
    // once the entry is gone.
    static SVapiChnl *part(uint32_t id) { return DMGR_GetConnection(id); }
    // Dereferences the entry without a check, so the id must exist. Tests that destroy a
    // participant read its channel beforehand, as it can't be looked up afterwards.
    static uint16_t chnl_of(uint32_t id) { return part(id)->usDSPChannelId; }
    // Changes only the library's stored parameters and sends nothing. A later destroy then finds
    // no stream to turn off and goes straight to FC_PART_DESTROY, without a VOPENA before it. The
    // participant must already have its parameter block.
    static void stream_off(uint32_t id) {
        static_cast<SVoipParams *>(part(id)->pvChnlParams)->stVopena.uVoiceOperation = 0;
    }
    // every command the model got, "channel fcode" in hex, in order
    static Lines sent() {
        Lines v;
        for (const dsp::Command &c : dsp::model().log()) {
            char b[32];
            snprintf(b, sizeof b, "%x %04x", c.channel, c.fcode);
            v.push_back(b);
        }
        return v;
    }
    // Counts on all channels together. The log is kept in a local so that both iterators belong to
    // the same container.
    static size_t count_of(uint16_t fcode) {
        const auto log = dsp::model().log();
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const dsp::Command &c) { return c.fcode == fcode; }));
    }
    // Makes the model answer this function code with status 5, which the caller sees as -5. The
    // tests that retry or clean up after a refusal rely on the rule being used up by one command.
    static void refuse(uint16_t fcode) {
        dsp::Rule r;
        r.fcode = fcode;
        r.status = 5;
        dsp::model().inject(r);
    }
    // Must keep the same format string as sent(), since the expected lists are compared as text.
    // Channel 0x1f with code 0x9313, for example, gives "1f 9313" in both.
    static std::string hex(uint16_t channel, uint16_t fcode) {
        char b[32];
        snprintf(b, sizeof b, "%x %04x", channel, fcode);
        return b;
    }
    // The AGC parameters as they stood before the test.
    SAgcParams agc_{};
};

// ---- the public functions' checks ----

TEST_F(Conf, ChecksInOrderRefuseWithTheirLineAndSendNothing) {
    // Supplies the valid ids the cases need: conference 10 for "in use", participant 20 for the
    // hold checks.
    two_parts();
    // Connection 30 exists but belongs to no conference. It separates "unknown id" from "known,
    // but not a participant", and also serves as an id already taken.
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::create_connection(0, 30, eVOIP, 5, 0, u); }));
    dsp::model().clear_log();
    const uint32_t p20 = 20;
    // One refused call. The lines are joined in order and must appear as one unbroken piece of the
    // output, so a case with two lines also fixes their order.
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t code;
        Lines lines;
    };
    SVapiDev *dev = dev_;
    // Several cases carry two errors at once, and the code returned shows which check comes first.
    // Device 7 with null parameters gives VAPI_ERR_INVALID_PARAM, while device 7 with good
    // parameters gives VAPI_ERR_INVALID_DEVID, so the parameters are checked before the device.
    const std::vector<Case> cases = {
        {"conference on a device not up",
         [dev] {
             // The state is changed only around the call and put back at once, because the cases
             // after this one share the device and need it up.
             dev->eState = eDEV_OPENED;
             const int32_t rc = VAPI_CreateConference(0, 11, kParams, 0, nullptr, nullptr);
             dev->eState = eDEV_UP;
             return rc;
         },
         VAPI_ERR_BOOT_STATE, {"VAPI_CreateConference: Device is not up.\n"}},
        {"null parameters before the device id",
         [] { return VAPI_CreateConference(7, 11, nullptr, 0, nullptr, nullptr); }, VAPI_ERR_INVALID_PARAM,
         {"Conference parameters not provided\n"}},
        {"wrong device id", [] { return VAPI_CreateConference(7, 11, kParams, 0, nullptr, nullptr); },
         VAPI_ERR_INVALID_DEVID, {"Invalid device id\n"}},
        {"conference id in use", [] { return VAPI_CreateConference(0, 10, kParams, 0, nullptr, nullptr); },
         VAPI_ERR_INVALID_CONFID, {"Conference already exists.\n"}},
        {"teardown of an unknown conference", [] { return VAPI_DestroyConference(99, nullptr); },
         VAPI_ERR_INVALID_CONNID, {"Invalid conference id\n"}},
        {"pass-through at level 2 of an unknown conference",
         [] {
             static uint8_t fifo[12] = {10, 0, DSP_TYPE_CONFIG, DSP_CLASS_SUPVSR, 0x16, 0x93};
             SGtlMsg m{GTL_MSG_FIFO, 0, 0, 0, sizeof fifo, fifo};
             return VAPI_PassThru(99, eREQ_CONF, &m, nullptr, nullptr, nullptr);
         },
         VAPI_ERR_INVALID_CONFID, {"Invalid Conf id 99\n"}},
        {"participant of an unknown conference", [] { return VAPI_CreateIpSideParticipant(99, 22, nullptr, nullptr); },
         VAPI_ERR_INVALID_CONFID, {"Invalid Conference id :99\n"}},
        {"participant id in use as a connection",
         [] { return VAPI_CreateTdmSideParticipant(10, 30, 4, 0, nullptr, nullptr); }, VAPI_ERR_INVALID_CONNID,
         {"Connection 30 already exists\n"}},
        {"law 2", [] { return VAPI_CreateTdmSideParticipant(10, 22, 4, 2, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, {"APPITF_CreateParticipant: Invalid ucAU_Law. \n"}},
        {"participant on a device not up",
         [dev] {
             // The law is 2 here as well, yet the expected code is VAPI_ERR_DEVICE_NOT_UP: the
             // device state is checked before the law.
             dev->eState = eDEV_OPENED;
             const int32_t rc = VAPI_CreateTdmSideParticipant(10, 22, 4, 2, nullptr, nullptr);
             dev->eState = eDEV_UP;
             return rc;
         },
         VAPI_ERR_DEVICE_NOT_UP, {"APPITF_CreateParticipant: Device is not up\n"}},
        {"hold state 3", [] { return VAPI_PutParticipantOnHold(20, 3, 0, nullptr); }, VAPI_ERR_INVALID_PARAM,
         {"VAPI_PutParticipantOnHold:Invalid Hold State\n"}},
        {"hold of an unknown id", [] { return VAPI_PutParticipantOnHold(99, 0, 0, nullptr); },
         VAPI_ERR_INVALID_CONNID, {"VAPI_PutParticipantOnHold: Invalid connection id\n"}},
        {"hold state 2 from an unknown source", [] { return VAPI_PutParticipantOnHold(20, 2, 99, nullptr); },
         VAPI_ERR_INVALID_CONNID, {"Invalid source participant id\n"}},
        {"hold state 2 from itself", [p20] { return VAPI_PutParticipantOnHold(p20, 2, p20, nullptr); },
         VAPI_ERR_INVALID_CONNID,
         {"VAPI_PutParticipantOnHold:Invalid source participant id\n",
          "VAPI_PutParticipantOnHold:ParticipantId to be hold is same as Src Part id \n"}},
        {"hold state 2 from a plain connection", [] { return VAPI_PutParticipantOnHold(20, 2, 30, nullptr); },
         VAPI_ERR_INVALID_CONNID, {"VAPI_PutParticipantOnHold:Invalid source participant id\n"}},
        {"hold of a plain connection", [] { return VAPI_PutParticipantOnHold(30, 1, 0, nullptr); },
         VAPI_ERR_INVALID_CONNID, {"Invalid participant id: Not a Participant\n"}},
        {"mute of a plain connection", [] { return VAPI_MuteParticipant(30, 1, nullptr); }, VAPI_ERR_INVALID_CONNID,
         {"Invalid participant id: Not a Participant\n"}},
        {"mute of an unknown id", [] { return VAPI_MuteParticipant(99, 1, nullptr); }, VAPI_ERR_INVALID_CONNID,
         {"VAPI_MuteParticipant: Invalid connection id\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t rc = 0;
        const std::string out = CapturedStdout([&] { rc = c.call(); });
        EXPECT_EQ(c.code, rc);
        std::string expected;
        for (const std::string &l : c.lines) expected += l;
        // A search rather than an equality, so other output around the expected lines doesn't fail
        // the case; the whole output is printed when it does fail.
        EXPECT_NE(std::string::npos, out.find(expected)) << out;
        // Gives a command that was queued despite the refusal the chance to reach the model before
        // the log is compared with an empty list.
        settle();
        EXPECT_EQ(Lines{}, sent());
    }
    // The ids used by the refused creations must not be left behind as half-made entries.
    EXPECT_EQ(nullptr, DMGR_GetConfById(11));
    EXPECT_EQ(nullptr, part(22));
}

// Both participant wrappers reach the same function, so before initialization they must print the
// same single line, named after that function and not after the wrapper.
TEST_F(Conf, AWrapperBeforeTheLibraryStartsPrintsOnlyTheLineOfTheFunctionItCalls) {
    ASSERT_EQ(SUCCESS, VAPI_Close());
    const std::string ip = CapturedStdout([] {
        EXPECT_EQ(VAPI_ERR_LIB_NOT_INITIALIZED, VAPI_CreateIpSideParticipant(1, 2, nullptr, nullptr));
    });
    const std::string tdm = CapturedStdout([] {
        EXPECT_EQ(VAPI_ERR_LIB_NOT_INITIALIZED, VAPI_CreateTdmSideParticipant(1, 2, 3, 0, nullptr, nullptr));
    });
    EXPECT_EQ("APPITF_CreateParticipant: VAPI library not initialized.\n", ip);
    // Compared as whole strings, unlike the table above, so an additional line from either wrapper
    // would fail here.
    EXPECT_EQ(ip, tdm);
}

// ---- the machines ----

TEST_F(Conf, CreationSendsTheDtsParametersOnlyWithTheFlag) {
    ASSERT_EQ(SUCCESS, create_conf(10, 0));
    EXPECT_EQ((Lines{hex(kSup, CONF_CREATE)}), sent());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0}), dsp::model().log()[0].words);  // option flags 1 and 0 in word 1
    // The log isn't cleared between the two creations, so the next list starts with the command of
    // conference 10 and the DTS command is at index 2.
    ASSERT_EQ(SUCCESS, create_conf(11, 1));
    EXPECT_EQ((Lines{hex(kSup, CONF_CREATE), hex(kSup, CONF_CREATE), hex(kSup, FC_CONF_DTS)}), sent());
    // conference 1, enable 1, then the defaults 60, -440, -320, 1000, 2, 0, 2, 100, 2, 200
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 1, 60, 0xFE48, 0xFEC0, 1000, 2, 0, 2, 100, 2, 200}),
              dsp::model().log()[2].words);
    const SVapiConf *c10 = DMGR_GetConfById(10), *c11 = DMGR_GetConfById(11);
    ASSERT_NE(nullptr, c10);
    ASSERT_NE(nullptr, c11);
    // The number is a separate value from the caller's id: ids 10 and 11 have numbers 0 and 1.
    // Commands carry the number, the public functions take the id.
    EXPECT_EQ(0, c10->usConfNo);
    EXPECT_EQ(1, c11->usConfNo);
    // The DTS block exists even without the flag, with uiEnable 0, so it's the value and not the
    // pointer that tells whether DTS was asked for.
    EXPECT_EQ(0u, c10->pstDtsParams->uiEnable);
    EXPECT_EQ(1u, c11->pstDtsParams->uiEnable);
    EXPECT_EQ(c11, DMGR_GetConfByNo(0, 1));
    EXPECT_EQ(2u, dsp::model().conferences().size());
}

TEST_F(Conf, ParticipantCreationSendsItsCommandsOnItsOwnChannel) {
    ASSERT_EQ(SUCCESS, create_conf(10));
    dsp::model().clear_log();
    ASSERT_EQ(SUCCESS, add_tdm(10, 20, 3, 1));
    // Known only after the creation is done, since the id comes with the model's answer to
    // CONF_CREATE_PART. That's why the first command goes out on the supervisor channel and the
    // others on this one.
    const uint16_t tdm = chnl_of(20);
    EXPECT_EQ((Lines{hex(kSup, CONF_CREATE_PART), hex(tdm, VCEOPT), hex(tdm, VOPENA)}), sent());
    auto log = dsp::model().log();
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 3, 0, 0}), log[0].words);  // TDM side, timeslot 3, conference 0
    EXPECT_EQ(10, log[2].length);
    EXPECT_EQ(10, log[2].words[1]);                                 // uVoiceOperation 10
    EXPECT_EQ(1, log[1].words[1] & 1);                              // the law
    const SVapiChnl *p = part(20);
    EXPECT_EQ(uint32_t{ePART_TDM_SIDE}, p->uiChnlKind);
    EXPECT_EQ(DMGR_GetConfById(10), p->pstConf);
    // The slots are indexed by the DSP channel id, not by the participant id 20 the caller chose.
    EXPECT_EQ(p, p->pstConf->apstParticipants[tdm]);
    EXPECT_NE(nullptr, p->pvChnlParams);

    // AGC on: 0x80D1 before VCEOPT; the IP side's VOPENA carries the RTP header
    stConfParams_g.stAgc.uiFlag1 = 1;
    // Clearing here lets the indexes below start again at 0; log is a copy and is read again after
    // the second creation.
    dsp::model().clear_log();
    ASSERT_EQ(SUCCESS, add_ip(10, 21));
    const uint16_t ip = chnl_of(21);
    EXPECT_EQ((Lines{hex(kSup, CONF_CREATE_PART), hex(ip, FC_PART_AGC), hex(ip, VCEOPT), hex(ip, VOPENA)}), sent());
    log = dsp::model().log();
    // Word 1 is 1 for the IP side where the TDM side had 0, and the timeslot word is 0.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 0, 0}), log[0].words);
    // Shifts bind tighter than |, so word 1 is 1 + 8 + 32 = 41. 0xFFB0 is -80 as a signed 16-bit
    // value.
    EXPECT_EQ((std::vector<uint16_t>{0, 1 | 2 << 2 | 2 << 4, 176, 176, 80, 0xFFB0, 80, 0xFFB0, 0}), log[1].words);
    EXPECT_EQ(1, log[3].words[1]);
    EXPECT_EQ(0x0080, log[3].words[2]);  // V 2, PT 0: bytes 80 00 in network order
    // The model is expected to list a conference's participants by ascending id, so the pair is
    // sorted here rather than relying on the order of creation.
    EXPECT_EQ((std::map<uint16_t, std::vector<uint16_t>>{{0, {std::min(tdm, ip), std::max(tdm, ip)}}}),
              dsp::model().conferences());
}

// A participant creation begins on the supervisor channel and goes on to the new participant's
// channel. The supervisor must be free for its next request from that move on, not only when the
// creation has ended.
TEST_F(Conf, ASupervisorRequestQueuedBehindAParticipantCreationRunsAtTheMove) {
    ASSERT_EQ(SUCCESS, create_conf(10));
    dsp::model().clear_log();
    ReqObs created, next;
    SUserRequest u = tg_test::observed(&created);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_CreateIpSideParticipant(10, 21, &u, nullptr));
    auto *plan = new tg_test::Plan{{{DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, FC_ENABLE_ARP, {}}}};
    // Queued while the creation is still pending, so it can't run before the creation has let go
    // of the supervisor.
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(supervisor(), async(plan, &next, 0)));
    settle();
    EXPECT_EQ(SUCCESS, created.status);
    EXPECT_EQ(SUCCESS, next.status);
    const Lines s = sent();
    ASSERT_EQ(4u, s.size());
    EXPECT_EQ(hex(kSup, CONF_CREATE_PART), s[0]);
    // This place between CONF_CREATE_PART and VCEOPT is the point of the test. If the supervisor
    // were held until the end, the ARP command would come last.
    EXPECT_EQ(hex(kSup, FC_ENABLE_ARP), s[1]);
    EXPECT_EQ(hex(chnl_of(21), VCEOPT), s[2]);
}

TEST_F(Conf, HoldAndMuteGoOutOnTheSupervisorChannel) {
    two_parts();
    const uint16_t a = chnl_of(20), b = chnl_of(21);
    // State 2 names a source: word 3 is the state and word 4 the source's DSP channel, translated
    // from the participant id 21.
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return VAPI_PutParticipantOnHold(20, 2, 21, u); }));
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return VAPI_PutParticipantOnHold(21, 1, 20, u); }));
    // A value other than 0 or 1 shows that the mute argument reaches word 3 unchanged instead of
    // being reduced to a flag.
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return VAPI_MuteParticipant(21, 0x1234, u); }));
    EXPECT_EQ((Lines{hex(kSup, FC_PART_HOLD), hex(kSup, FC_PART_HOLD), hex(kSup, FC_PART_MUTE)}), sent());
    const auto log = dsp::model().log();
    EXPECT_EQ((std::vector<uint16_t>{0, a, 0, 2, b}), log[0].words);
    EXPECT_EQ((std::vector<uint16_t>{0, b, 0, 1, 0}), log[1].words);  // the source only for state 2
    EXPECT_EQ((std::vector<uint16_t>{0, b, 0, 0x1234, 0}), log[2].words);
    refuse(FC_PART_MUTE);
    EXPECT_EQ(-5, settled([](SUserRequest *u) { return VAPI_MuteParticipant(21, 1, u); }));
}

// A participant whose stream is still on gets a VOPENA with operation 0 on its own channel before
// it's destroyed; the others are destroyed directly. With one of three streaming, that makes one
// VOPENA, three FC_PART_DESTROY and one FC_CONF_DESTROY.
TEST_F(Conf, TeardownOfThreeParticipantsOneStreaming) {
    ASSERT_EQ(SUCCESS, create_conf(10));
    ASSERT_EQ(SUCCESS, add_tdm(10, 20));
    ASSERT_EQ(SUCCESS, add_ip(10, 21));
    ASSERT_EQ(SUCCESS, add_ip(10, 22));
    const uint16_t streaming = chnl_of(21);
    stream_off(20);
    stream_off(22);
    dsp::model().clear_log();
    ASSERT_EQ(SUCCESS, teardown(10));
    EXPECT_EQ(3u, count_of(FC_PART_DESTROY));
    EXPECT_EQ(1u, count_of(FC_CONF_DESTROY));
    EXPECT_EQ(1u, count_of(VOPENA));  // the one companion
    const auto log = dsp::model().log();
    const auto off = std::find_if(log.begin(), log.end(), [](const dsp::Command &c) { return c.fcode == VOPENA; });
    EXPECT_EQ(streaming, off->channel);
    EXPECT_EQ(0, off->words[1]);
    // The conference goes last, after its participants.
    EXPECT_EQ(hex(kSup, FC_CONF_DESTROY), sent().back());
    EXPECT_TRUE(dsp::model().conferences().empty());
    EXPECT_EQ(nullptr, DMGR_GetConfById(10));
    for (uint32_t id : {20u, 21u, 22u}) EXPECT_EQ(nullptr, part(id)) << id;
    EXPECT_EQ(std::vector<uint16_t>{}, dsp::model().channels());
    EXPECT_EQ(SUCCESS, create_conf(10));  // the id and the number are free again
}

// The two removals differ only in the stream: participant 20, set to off, needs one command, while
// 21 first gets a VOPENA on its own channel.
TEST_F(Conf, TheRemovalOfOneParticipant) {
    two_parts();
    const uint16_t a = chnl_of(20), b = chnl_of(21);
    stream_off(20);
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::remove_participant(20, u); }));
    EXPECT_EQ((Lines{hex(kSup, FC_PART_DESTROY)}), sent());
    dsp::model().clear_log();
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::remove_participant(21, u); }));
    EXPECT_EQ((Lines{hex(b, VOPENA), hex(kSup, FC_PART_DESTROY)}), sent());
    EXPECT_EQ(nullptr, part(20));
    EXPECT_EQ(nullptr, part(21));
    const SVapiConf *conf = DMGR_GetConfById(10);
    ASSERT_NE(nullptr, conf);
    // Checked with the channel ids saved at the start, as the participants are gone. A slot left
    // set would point to a removed participant.
    EXPECT_EQ(nullptr, conf->apstParticipants[a]);
    EXPECT_EQ(nullptr, conf->apstParticipants[b]);
    // Conference 0 is still there with an empty list: removing the last participant doesn't end
    // the conference.
    EXPECT_EQ((std::map<uint16_t, std::vector<uint16_t>>{{0, {}}}), dsp::model().conferences());
}

// ---- failures: what stays ----

TEST_F(Conf, ARefusedDtsLeavesTheConferenceWithItsCopies) {
    refuse(FC_CONF_DTS);
    EXPECT_EQ(-5, create_conf(10, 1));
    const SVapiConf *conf = DMGR_GetConfById(10);
    ASSERT_NE(nullptr, conf);
    EXPECT_NE(nullptr, conf->puiConfParams);
    EXPECT_NE(nullptr, conf->pstDtsParams);
    EXPECT_EQ(1u, dsp::model().conferences().size());
    EXPECT_EQ(SUCCESS, teardown(10));  // frees the copies once (ASan, LSan)
    EXPECT_TRUE(dsp::model().conferences().empty());
}

// The refusal comes after CONF_CREATE_PART, so the participant exists in the DSP. It stays
// registered in its slot with its parameters, and the caller removes it with an ordinary destroy.
TEST_F(Conf, ARefusedVceoptLeavesTheParticipantWithItsBlock) {
    ASSERT_EQ(SUCCESS, create_conf(10));
    refuse(VCEOPT);
    EXPECT_EQ(-5, add_ip(10, 21));
    const SVapiChnl *p = part(21);
    ASSERT_NE(nullptr, p);
    EXPECT_NE(nullptr, p->pvChnlParams);
    EXPECT_EQ(p, p->pstConf->apstParticipants[p->usDSPChannelId]);
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return VAPI_DestroyParticipant(21, u); }));
    EXPECT_EQ(nullptr, part(21));
    EXPECT_EQ((std::map<uint16_t, std::vector<uint16_t>>{{0, {}}}), dsp::model().conferences());
    EXPECT_EQ(SUCCESS, teardown(10));
}

TEST_F(Conf, TheTeardownClosesTheParticipantItsCommandNamed) {
    two_parts();
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::create_connection(0, 30, eVOIP, 5, 0, u); }));
    // Leaves 20 as the only participant, so the teardown sends a single FC_PART_DESTROY and the
    // forced answer can belong to no other.
    ASSERT_EQ(SUCCESS, settled([](SUserRequest *u) { return tg_test::remove_participant(21, u); }));
    const uint16_t named = chnl_of(20), other = chnl_of(30);
    stream_off(20);
    // Leaves creation answers alone and makes destroy answers name the channel of connection 30. A
    // teardown that went by the answer would close 30 and keep 20; it must go by the id it sent
    // and only print the mismatch.
    dsp::model().force_part_ids(std::nullopt, other);
    dsp::model().clear_log();
    int32_t rc = 0;
    const std::string out = CapturedStdout([&] { rc = teardown(10); });
    EXPECT_EQ(SUCCESS, rc);
    EXPECT_NE(std::string::npos, out.find("VCORE_DestroyConference: Participant " + std::to_string(named) +
                                          " destroyed, the answer names " + std::to_string(other) + "\n"))
        << out;
    EXPECT_EQ(nullptr, part(20));
    ASSERT_NE(nullptr, part(30));
    EXPECT_EQ(uint32_t{eCHNL_NORMAL}, part(30)->eState);
    EXPECT_EQ(1u, count_of(FC_PART_DESTROY));
    EXPECT_EQ(nullptr, DMGR_GetConfById(10));
}

TEST_F(Conf, AParticipantBeingDestroyedEndsTheTeardownUntilItsDestroyIsDone) {
    two_parts();
    withhold(VOPENA);  // the destroy of 21 waits on its channel, 21 destroying
    ReqObs destroy;
    SUserRequest u = tg_test::observed(&destroy);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyParticipant(21, &u));
    settle();
    ASSERT_EQ(uint32_t{eCHNL_DESTROYING}, part(21)->eState);
    // 20 first: its stream goes off through a companion, then 21 refuses
    stream_off(20);
    // The teardown doesn't wait for a destroy already under way on a participant; it stops with
    // this code, and what it had removed by then stays removed.
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, teardown(10));
    EXPECT_EQ(1u, count_of(FC_PART_DESTROY));  // for 20 only
    EXPECT_EQ(nullptr, part(20));
    ASSERT_NE(nullptr, DMGR_GetConfById(10));  // kept: 21 remains
    dsp::model().release();
    settle();
    EXPECT_EQ(SUCCESS, destroy.status);
    EXPECT_EQ(nullptr, part(21));
    // With 21 gone, the same call on the kept conference now succeeds.
    EXPECT_EQ(SUCCESS, teardown(10));
    EXPECT_TRUE(dsp::model().conferences().empty());
}

TEST_F(Conf, AParticipantTheTeardownClaimedRefusesEveryLaterRequest) {
    two_parts();
    // The teardown is expected to take the participants by ascending channel, so the lower channel
    // is the one claimed and waiting first.
    const uint32_t first = chnl_of(20) < chnl_of(21) ? 20 : 21;
    withhold(VOPENA);  // the companion turning the first one's stream off
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyConference(10, &u));
    settle();
    ASSERT_EQ(uint32_t{eCHNL_DESTROYING}, part(first)->eState);
    // Both calls return the refusal directly. They're made while the teardown still waits, so the
    // claim, not the finished destroy, is what stops them.
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, VAPI_DestroyParticipant(first, nullptr));
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, VAPI_DisableParticipant(first, nullptr));
    dsp::model().release();
    settle();
    EXPECT_EQ(SUCCESS, obs.status);
    // One for each participant; the refused destroy added none.
    EXPECT_EQ(2u, count_of(FC_PART_DESTROY));
    EXPECT_EQ(nullptr, part(first));
}

TEST_F(Conf, AParticipantCreationQueuedBehindItsConferencesTeardownIsRefused) {
    two_parts();
    ReqObs down, created;
    SUserRequest d = tg_test::observed(&down), c = tg_test::observed(&created);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyConference(10, &d));
    // Accepted as pending because conference 10 still exists at the time of the call. The
    // conference must be looked up again when the request runs, by which time the teardown has
    // removed it; a pointer kept from the call would be stale.
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_CreateIpSideParticipant(10, 22, &c, nullptr));
    settle();
    EXPECT_EQ(SUCCESS, down.status);
    EXPECT_EQ(VAPI_ERR_INVALID_CONFID, created.status);
    EXPECT_EQ(0u, count_of(CONF_CREATE_PART));
    EXPECT_EQ(nullptr, part(22));
}

TEST_F(Conf, AParticipantIdBeyondTheSlotsIsDestroyedAgain) {
    ASSERT_EQ(SUCCESS, create_conf(10));
    // Makes the creation answer carry an id for which apstParticipants has no slot; storing it
    // would write past the array.
    dsp::model().force_part_ids(128, std::nullopt);
    dsp::model().clear_log();
    EXPECT_EQ(VAPI_ERR_UNEXPECTED_DSP_RESPONSE, add_ip(10, 21));
    // The DSP has made the participant by the time its id turns out to be unusable, so the library
    // destroys it again. Otherwise it would stay in the DSP with nothing in the library to remove
    // it by.
    EXPECT_EQ((Lines{hex(kSup, CONF_CREATE_PART), hex(kSup, FC_PART_DESTROY)}), sent());
    EXPECT_EQ((std::vector<uint16_t>{0, 128, 0}), dsp::model().log()[1].words);
    EXPECT_EQ(nullptr, part(21));
    const SVapiConf *conf = DMGR_GetConfById(10);
    for (const SVapiChnl *p : conf->apstParticipants) EXPECT_EQ(nullptr, p);
    EXPECT_EQ((std::map<uint16_t, std::vector<uint16_t>>{{0, {}}}), dsp::model().conferences());
}

TEST_F(Conf, ATeardownFailingAtItsSecondParticipantCanBeRetried) {
    two_parts();
    // With both streams off, no VOPENA comes in between, and the FC_PART_DESTROY commands follow
    // one another directly.
    stream_off(20);
    stream_off(21);
    const uint16_t first = std::min(chnl_of(20), chnl_of(21));
    const uint32_t second_id = first == chnl_of(20) ? 21 : 20;
    withhold(FC_PART_DESTROY);
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyConference(10, &u));
    settle();
    // Set only after the first destroy has reached the model and is being held, so the rule meets
    // the second one. Set before the teardown started, it would refuse the first.
    refuse(FC_PART_DESTROY);
    dsp::model().release();
    settle();
    EXPECT_EQ(-5, obs.status);
    ASSERT_NE(nullptr, part(second_id));
    // A participant left in eCHNL_DESTROYING would make the retry below end with
    // VAPI_ERR_CONN_DESTROYING.
    EXPECT_EQ(uint32_t{eCHNL_NORMAL}, part(second_id)->eState);  // given back
    const SVapiConf *conf = DMGR_GetConfById(10);
    ASSERT_NE(nullptr, conf);
    EXPECT_EQ(nullptr, conf->apstParticipants[first]);
    EXPECT_EQ(SUCCESS, teardown(10));
    EXPECT_EQ(nullptr, part(second_id));
    EXPECT_TRUE(dsp::model().conferences().empty());
}

TEST_F(Conf, EachWaitingStateTimesOutAndTheSupervisorGoesOn) {
    // One waiting state: fcode is the command whose answer is held back, start the request that
    // runs into it, and prepare any change needed to get there.
    struct Case {
        const char *name;
        uint16_t fcode;
        std::function<void()> prepare;
        std::function<int32_t(SUserRequest *)> start;
    };
    const std::vector<Case> cases = {
        {"conference", CONF_CREATE, [] {},
         [](SUserRequest *u) { return VAPI_CreateConference(0, 12, kParams, 0, nullptr, u); }},
        {"DTS", FC_CONF_DTS, [] {}, [](SUserRequest *u) { return VAPI_CreateConference(0, 12, kParams, 1, nullptr, u); }},
        {"participant", CONF_CREATE_PART, [] {}, [](SUserRequest *u) { return VAPI_CreateIpSideParticipant(10, 22, u, nullptr); }},
        {"AGC", FC_PART_AGC, [] { stConfParams_g.stAgc.uiFlag2 = 1; },
         [](SUserRequest *u) { return VAPI_CreateIpSideParticipant(10, 22, u, nullptr); }},
        {"VCEOPT", VCEOPT, [] {}, [](SUserRequest *u) { return VAPI_CreateIpSideParticipant(10, 22, u, nullptr); }},
        {"VOPENA", VOPENA, [] {}, [](SUserRequest *u) { return VAPI_CreateIpSideParticipant(10, 22, u, nullptr); }},
        {"hold", FC_PART_HOLD, [] {}, [](SUserRequest *u) { return VAPI_PutParticipantOnHold(20, 1, 0, u); }},
        {"mute", FC_PART_MUTE, [] {}, [](SUserRequest *u) { return VAPI_MuteParticipant(20, 1, u); }},
        {"companion", VOPENA, [] {}, [](SUserRequest *u) { return VAPI_DestroyConference(10, u); }},
        {"0x9313", FC_PART_DESTROY, [] { stream_off(20); stream_off(21); },
         [](SUserRequest *u) { return VAPI_DestroyConference(10, u); }},
        {"0x9311", FC_CONF_DESTROY, [] {}, [](SUserRequest *u) { return VAPI_DestroyConference(11, u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new library and model, as a timeout leaves unfinished state behind. The
        // calls still pair up: this TearDown() closes gtest's own SetUp() or that of the previous
        // case, and gtest's final TearDown() closes the last one.
        TearDown();
        SetUp();
        two_parts();
        // Conference 11 has no participants, so its teardown reaches FC_CONF_DESTROY with no other
        // command before it.
        ASSERT_EQ(SUCCESS, create_conf(11));
        // Must come after SetUp(), which would otherwise save the changed AGC values as the ones
        // to restore, and after two_parts(), whose participants it changes.
        c.prepare();
        // Held back only now, because the creations above need their answers.
        withhold(c.fcode);
        ReqObs obs, next;
        SUserRequest u = tg_test::observed(&obs);
        ASSERT_EQ(VAPI_ERR_PENDING, c.start(&u));
        auto *plan = new tg_test::Plan{{{DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, FC_ENABLE_ARP, {}}}};
        // Waits behind the request under test on the supervisor, to show that the timeout doesn't
        // block the channel for later requests.
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(supervisor(), async(plan, &next, 0)));
        // Brackets the limit: no callback after 29, the timeout at 29 + 1 = 30.
        advance(29);
        EXPECT_EQ(0, obs.callback_count());
        advance(1);
        settle();
        // Exactly one callback, so the timeout and the end of the request don't both report to the
        // caller.
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(VAPI_ERR_TIMEOUT, obs.status);
        EXPECT_EQ(SUCCESS, next.status);
        stConfParams_g.stAgc = agc_;
    }
}

}  // namespace
