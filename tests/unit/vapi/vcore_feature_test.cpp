// The feature machines' common pattern and companion requests, with a
// probe machine written against them, on the DSP model in step mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_feature.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

namespace vf = vcore_feature;
using tg_test::ReqObs;
using Lines = std::vector<std::string>;

// The supervisor's channel number, used to pick the companion's commands out of the model's log.
constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;

// The probe: TONE_OFF 7 on its connection, then a companion on the
// supervisor sends ARP enable; its answer ends the parent.
int32_t Probe(SVapiChnl *chnl, SGtlMsg *msg) {
    vf::Machine m("probe");
    if (!m.enter(chnl)) return m.status();
    // Parent and companion both run this function and are told apart by their request: the parent
    // has states 1 and 2, the companion 3 and 4. A state outside a request's own pair ends it with
    // VAPI_ERR_UNDEFINED.
    if (vf::is_companion(m.request())) {
        switch (m.state()) {
        case 3:
            return m.send(VCORE_EnableARP(chnl));
        case 4:
            return m.last(msg, DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG_RESP, FC_ENABLE_ARP);
        }
        return m.end(VAPI_ERR_UNDEFINED);
    }
    switch (m.state()) {
    case 1:
        return m.send(VCORE_ToneOff(chnl, 7));
    case 2:
        // A refused answer fails the check with the end status already in the machine: DSP status
        // 5 comes out as -5, and no companion is started.
        if (!m.check(msg, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, TONE_OFF)) return m.status();
        return vf::companion(chnl, m.request(), &chnl->pstDev->stSupvChnl, m.name());
    }
    return m.end(VAPI_ERR_UNDEFINED);
}

// Connection 5 is the parent's channel, the device's supervisor the companion's. Tests park
// further requests on both with queue_behind(): one that completes shows its channel was freed,
// one that has made no call shows it is still held.
class FeaturePattern : public tg_test::VcoreFixture {
protected:
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        // An ASSERT that fails in the base's SetUp returns from that function alone; without this
        // test the code below would go on with a fixture that is not set up.
        if (HasFatalFailure()) return;
        conn_ = open_channel(5);
        ASSERT_NE(nullptr, conn_);
        dsp::model().clear_log();
    }
    void TearDown() override {
        // The hook does not belong to the fixture, so it is cleared before the teardown and later
        // tests allocate.
        UT_SetAllocFailHook(nullptr);
        VcoreFixture::TearDown();
    }
    SVapiReq *probe(ReqObs *o, bool async = true) {
        return tg_test::new_request(new tg_test::Plan{}, o, 5, async, Probe);
    }
    // A scripted request waiting on ch: it runs only once ch is free.
    int32_t queue_behind(SVapiChnl *ch, ReqObs *o, uint16_t fcode, uint8_t cls) {
        auto *plan = new tg_test::Plan{{{cls, DSP_TYPE_CONFIG, fcode, {}}}};
        return VCORE_ProcessRequest(ch, async(plan, o, ch == supervisor() ? 0 : 5));
    }
    static void refuse(uint16_t fcode) {
        dsp::Rule r;
        r.fcode = fcode;
        r.status = 5;
        dsp::model().inject(r);
    }
    SVapiChnl *conn_ = nullptr;
};

TEST_F(FeaturePattern, TheCompanionRunsOnTheSupervisorWhileTheParentHoldsItsChannel) {
    ReqObs obs, conn_next, sup_next;
    withhold(FC_ENABLE_ARP);
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(conn_, probe(&obs)));
    ASSERT_EQ(VAPI_ERR_PENDING, queue_behind(conn_, &conn_next, TONE_OFF, DSP_CLASS_CHANNEL));
    settle();
    // the companion waits for its answer: the supervisor's next request
    // and the connection's next one both wait
    ASSERT_EQ(VAPI_ERR_PENDING, queue_behind(supervisor(), &sup_next, FC_ENABLE_ICMP, DSP_CLASS_SUPVSR));
    settle();
    EXPECT_EQ(0, obs.callback_count());
    EXPECT_EQ(0u, conn_next.calls());
    EXPECT_EQ(0u, sup_next.calls());
    // The probe, conn_next and sup_next make the three.
    EXPECT_EQ(3u, vapi_stat.vapi_frames_queued);  // the companion is not counted
    dsp::model().release();
    settle();
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(SUCCESS, obs.status);
    EXPECT_EQ(1, obs.releases);  // the shared input block, once
    EXPECT_EQ(SUCCESS, conn_next.status);
    EXPECT_EQ(SUCCESS, sup_next.status);
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    const uint16_t ch = conn_->usDSPChannelId;
    // The first TONE_OFF is the probe's, with its 7, the second conn_next's. Below, the ARP enable
    // stands before sup_next's command: the supervisor kept its order.
    EXPECT_EQ((Lines{"2/0 8014: 0 7 0", "2/0 8014: 0"}), transcript(ch));
    EXPECT_EQ((Lines{"6/0 0105: 0 1 0", "6/0 0304: 0"}), transcript(kSup));
}

TEST_F(FeaturePattern, EveryFailureEndsTheParentOnce) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        int32_t status;
        bool times_out;
    } cases[] = {
        {"parent's answer refused", [] { refuse(TONE_OFF); }, -5, false},
        {"companion's answer refused", [] { refuse(FC_ENABLE_ARP); }, -5, false},
        {"parent's answer withheld", [] { withhold(TONE_OFF); }, VAPI_ERR_TIMEOUT, true},
        {"companion's answer withheld", [] { withhold(FC_ENABLE_ARP); }, VAPI_ERR_TIMEOUT, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_rules();
        // The rule has to be spent by the first matching command: conn_next sends TONE_OFF too and
        // is expected to succeed, so a lasting rule would break the first and third cases.
        k.arrange();
        ReqObs obs, conn_next, sup_next;
        ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(conn_, probe(&obs)));
        ASSERT_EQ(VAPI_ERR_PENDING, queue_behind(conn_, &conn_next, TONE_OFF, DSP_CLASS_CHANNEL));
        settle();
        ASSERT_EQ(VAPI_ERR_PENDING, queue_behind(supervisor(), &sup_next, FC_ENABLE_ICMP, DSP_CLASS_SUPVSR));
        if (k.times_out) advance(31);
        settle();
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(k.status, obs.status);
        EXPECT_EQ(1, obs.releases);
        // both channels take their next request
        EXPECT_EQ(SUCCESS, conn_next.status);
        EXPECT_EQ(SUCCESS, sup_next.status);
        EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    }
}

TEST_F(FeaturePattern, ABlockingParentWakesWithItsCompanionsEnd) {
    ReqObs obs;
    refuse(FC_ENABLE_ARP);
    SVapiReq *req = probe(&obs, false);
    const int32_t rc = blocking_call([&] { return VCORE_ProcessRequest(conn_, req); });
    // The returned value covers the queueing and the wait; how the request ended is in iStatus,
    // readable until the caller releases the blocking request.
    EXPECT_EQ(SUCCESS, rc);
    EXPECT_EQ(-5, req->iStatus);
    VCORE_ReleaseRequest(req);
    EXPECT_EQ(1, obs.releases);
}

TEST_F(FeaturePattern, ACompanionThatCannotBeQueuedEndsTheParent) {
    ReqObs obs;
    // the copy's allocation fails: the parent ends with -68003
    ASSERT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(conn_, probe(&obs)));
    // Set once the parent is queued, so its own request is untouched; the size test lets other
    // allocations through. In the settle the parent sends TONE_OFF, takes its answer and then gets
    // no SVapiReq for the companion.
    UT_SetAllocFailHook([](size_t, size_t size) { return size == sizeof(SVapiReq) ? 1 : 0; });
    settle();
    UT_SetAllocFailHook(nullptr);
    EXPECT_EQ(1, obs.callback_count());
    EXPECT_EQ(VAPI_ERR_NOMEM, obs.status);
    EXPECT_EQ(1, obs.releases);
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    EXPECT_TRUE(transcript(kSup).empty());
}

TEST_F(FeaturePattern, EntryRefusals) {
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, Probe(nullptr, nullptr));
    EXPECT_EQ(VAPI_ERR_UNDEFINED, Probe(conn_, nullptr));  // nothing queued
}

}  // namespace
