// Conference teardowns racing the destroys of their participants, the
// model, the receive thread and the timer thread real.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

// Handed unchanged to each VAPI_CreateConference below.
constexpr uint32_t kParams[2] = {0, 0};
// Function code counted in the model's log; word 1 of such a command is matched against the
// participant's DSP channel id.
constexpr uint16_t kPartDestroy = 0x9313;

class ConfThreads : public tg_test::VcoreFixture {
protected:
    // Both flags are set in the constructor because gtest runs SetUp after it, so the base SetUp
    // already finds them.
    ConfThreads() {
        frame_ = true;
        automatic_ = true;
    }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
    }
};

TEST_F(ConfThreads, ATeardownRacingTheDestroysOfItsParticipantsRemovesEachOnce) {
    constexpr uint32_t kRounds = 12, kParts = 4;
    // The interleaving differs from run to run, so the race is repeated; round % 2 alternates the
    // conference's fourth argument.
    for (uint32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const uint32_t conf = 100 + round;
        ASSERT_EQ(SUCCESS, VAPI_CreateConference(0, conf, kParams, round % 2, nullptr, nullptr));
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < kParts; ++i) {
            // Conferences 100 to 111 give participants 1000 to 1113, so no id recurs between
            // rounds.
            const uint32_t id = conf * 10 + i;
            ASSERT_EQ(SUCCESS, i % 2 ? VAPI_CreateIpSideParticipant(conf, id, nullptr, nullptr)
                                     : VAPI_CreateTdmSideParticipant(conf, id, static_cast<uint16_t>(i), 0, nullptr,
                                                                     nullptr));
            ids.push_back(id);
        }
        // Channel ids are read now, since the records are gone once the destroys have run.
        std::map<uint32_t, uint16_t> dsp_ids;
        for (uint32_t id : ids) dsp_ids[id] = DMGR_GetConnection(id)->usDSPChannelId;
        dsp::model().clear_log();

        // Written by tearer alone and read after its join, so a plain int is enough.
        int32_t teardown = 0;
        std::thread tearer([&] {
            // a participant being destroyed ends the teardown: it is retried
            while ((teardown = VAPI_DestroyConference(conf, nullptr)) == VAPI_ERR_CONN_DESTROYING) {
            }
        });
        std::thread destroyer([&] {
            // the last ones first: the teardown starts at the lowest slot
            for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
                // The teardown may hold or have removed this participant already, hence three
                // accepted results.
                const int32_t rc = VAPI_DestroyParticipant(*it, nullptr);
                EXPECT_TRUE(rc == SUCCESS || rc == VAPI_ERR_CONN_DESTROYING || rc == VAPI_ERR_INVALID_CONNID)
                    << *it << ": " << rc;
            }
        });
        tearer.join();
        destroyer.join();
        EXPECT_EQ(SUCCESS, teardown);
        for (uint32_t id : ids) EXPECT_EQ(nullptr, DMGR_GetConnection(id)) << id;
        EXPECT_EQ(nullptr, DMGR_GetConfById(conf));
        EXPECT_TRUE(dsp::model().conferences().empty());
        EXPECT_TRUE(dsp::model().channels().empty());
        std::map<uint16_t, int> destroyed;
        for (const dsp::Command &c : dsp::model().log())
            if (c.fcode == kPartDestroy && c.words.size() > 1) ++destroyed[c.words[1]];
        // operator[] yields 0 for a channel without a destroy, so a skipped destroy fails here
        // just like a doubled one.
        for (const auto &[id, chnl] : dsp_ids) EXPECT_EQ(1, destroyed[chnl]) << "participant " << id;
    }
}

}  // namespace
