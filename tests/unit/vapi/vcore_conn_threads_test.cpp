// The connection machines with every thread real: the model's, the receive
// thread, the timer thread and three callers, each driving ten connections
// through their lives at once (ThreadSanitizer watches).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/vapi_requests.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::MsgBuilder;

class MachineThreads : public tg_test::VcoreFixture {
protected:
    // Set in the constructor, so both flags already hold when VcoreFixture::SetUp runs.
    MachineThreads() {
        frame_ = true;
        automatic_ = true;
    }
    // The doubles are cleared before the base SetUp, so hook calls made during its start stay
    // recorded.
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
    }
};

TEST_F(MachineThreads, ThirtyConnectionsLiveAtOnce) {
    constexpr int kCallers = 3, kEach = 10;
    MsgBuilder ip(VCORE_SUPVSR_CHANNEL);
    ip.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, IP_SERVICE_CONFIG, {0, 1});
    ASSERT_EQ(SUCCESS, tg_test::pass_through(0, eREQ_DEVICE, ip.msg(), nullptr));
    std::vector<std::thread> callers;
    // Sized before the first thread starts: each caller appends only to its own element, so the
    // outer vector never moves and needs no lock.
    std::vector<std::vector<int32_t>> results(kCallers);
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([t, &results] {
            std::vector<int32_t> &r = results[t];
            // Callers get disjoint ids: 100 to 109, 110 to 119 and 120 to 129. The literal 10 has
            // to match kEach, or the ranges overlap or leave gaps. Over these 30 ids c % 30 gives
            // 30 different values.
            const uint32_t first = 100 + 10 * static_cast<uint32_t>(t);
            for (uint32_t c = first; c < first + kEach; ++c)
                r.push_back(tg_test::create_connection(0, c, eVOIP, static_cast<uint16_t>(c % 30), 1, nullptr));
            for (uint32_t c = first; c < first + kEach; ++c) {
                MsgBuilder hdr(DMGR_GetConnection(c)->usDSPChannelId);
                hdr.add(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, SET_IP_HDR_CHANNEL,
                        {0, 0x0100, 0xb845, 0, 0, 0x0040, 0x1180, 0, 0x00c0, 0x0a02, 0x33c6, 0x0764, 0x421f, 0x8c13, 0,
                         0});
                r.push_back(tg_test::pass_through(c, eREQ_CONN, hdr.msg(), nullptr));
                r.push_back(tg_test::connection_state(c, eCONN_ENABLE, nullptr));
            }
            // Pairs neighbours, 100 with 101 up to 108 with 109 for the first caller. An odd kEach
            // would pair the last id with one of the next caller's.
            for (uint32_t c = first; c < first + kEach; c += 2) r.push_back(tg_test::loopback(c, c + 1, 5, nullptr));
            for (uint32_t c = first; c < first + kEach; ++c) {
                r.push_back(tg_test::connection_state(c, eCONN_DISABLE, nullptr));
                r.push_back(tg_test::destroy_connection(c, nullptr));
            }
        });
    }
    for (std::thread &c : callers) c.join();
    for (int t = 0; t < kCallers; ++t) {
        SCOPED_TRACE(t);
        // 10 creates, 20 header and enable results, 5 loopbacks and 20 disable and destroy results
        // make 55. The position of a mismatch tells which step failed.
        EXPECT_EQ(std::vector<int32_t>(kEach * 5 + kEach / 2, SUCCESS), results[t]);
    }
    EXPECT_TRUE(dsp::model().channels().empty());
    EXPECT_EQ(nullptr, DMGR_GetConnection(100));
    // The counter is shared with the library's threads, so it is read under its semaphore.
    UT_SemWait(vapi_stat.pstSem, UT_WAIT_FOREVER);
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    UT_SemPost(vapi_stat.pstSem);
}

}  // namespace
