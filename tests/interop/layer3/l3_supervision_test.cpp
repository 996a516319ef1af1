// The board's supervision against libpri: a RESTART of an active
// channel, and the timers T303, T305 and T309 with libpri silent where
// the test makes it so.  Times are read on the peer's capture.
#include "tests/interop/layer3/l3_interop_fixture.h"

namespace l3_interop {
namespace {

using namespace q931;

// frame.time_relative (ms) of the Q.931 messages of a type on a capture.
std::vector<double> times_of(const char *pcap, uint8_t type) {
    char filter[48];
    snprintf(filter, sizeof filter, "q931.message_type == 0x%02x", type);
    return lapd_interop::times_ms(pcap, filter);
}

TEST_F(L3Interop, RestartOfAnActiveChannel) {
    link_up();
    answered_call(12);
    peer->command("reset 12");
    ASSERT_TRUE(until_event("RESTART_ACK"));
    EXPECT_EQ(12, last_event("RESTART_ACK").num("channel"));
    EXPECT_EQ(L3_U0, l3state(12));
    EXPECT_EQ((std::vector<Indication>{{CC_RELEASE_IND_ERR, 12, L3_U0, {}}}), heard);
    if (tshark_here()) {
        EXPECT_EQ("0\t0000\t0x46\t12\t0x00\n1\t0000\t0x4e\t12\t0x00\n",
                  tshark_fields(kBoardPcap, {"q931.call_ref_flag", "q931.call_ref", "q931.message_type",
                                             "q931.channel.number", "q931.restart_indicator"},
                                "q931.message_type == 0x46 || q931.message_type == 0x4e"));
    }
    expect_both_idle();
}

// T303 against a network that holds the call (`ring hold`): the SETUP
// once more after 266 ticks, RELEASE COMPLETE after 532.
TEST_F(L3Interop, SetupUnansweredByTheNetwork) {
    link_up();
    peer->command("ring hold");
    isdn_test::cc_request(2, CC_SETUP_REQ, cat({speech(), channel(2)}));
    ASSERT_TRUE(until_indication(CC_SETUP_CONF_ERR, 600 * kTickMs));
    EXPECT_EQ(L3_U1, heard.back().sub);
    EXPECT_EQ(L3_U0, l3state(2));
    run_ms(50);
    // libpri frees its ringing call on the RELEASE COMPLETE without telling
    // the application, which keeps listing it; the channel is free: a new
    // call on it is answered and cleared.
    peer->command("ring answer");
    heard.clear();
    isdn_test::cc_request(2, CC_SETUP_REQ, cat({speech(), channel(2)}));
    ASSERT_TRUE(until_state(2, L3_U10));
    isdn_test::cc_request(2, CC_DISCONNECT_REQ, cause(16));
    ASSERT_TRUE(until_indication(CC_RELEASE_IND));
    isdn_test::cc_request(2, CC_RELEASE_COMPLETE_REQ, cause(16));
    run_ms(50);
    if (tshark_here()) {
        const std::vector<double> setups = times_of(kPeerPcap, SETUP);
        const std::vector<double> ends = times_of(kPeerPcap, RELEASE_COMP);
        ASSERT_EQ(3u, setups.size());
        ASSERT_EQ(2u, ends.size());
        EXPECT_NEAR(setups[1] - setups[0], 266.0 * kTickMs, 10.0);
        EXPECT_NEAR(ends[0] - setups[0], 532.0 * kTickMs, 10.0);
    }
    expect_both_idle(1);
}

// T305: libpri ignores the DISCONNECT (`hangup_req ignore`); after 2000
// ticks the board sends RELEASE with causes 16 and 102.
TEST_F(L3Interop, DisconnectIgnoredByTheNetwork) {
    link_up();
    peer->command("hangup_req ignore");
    answered_call(4);
    isdn_test::cc_request(4, CC_DISCONNECT_REQ, cause(16));
    ASSERT_TRUE(until_state(4, L3_U19, 2100 * kTickMs));
    ASSERT_TRUE(until_indication(CC_RELEASE_CONF));  // libpri's RELEASE COMPLETE
    run_ms(50);
    if (tshark_here()) {
        const std::vector<double> disc = times_of(kPeerPcap, DISCONNECT);
        const std::vector<double> rel = times_of(kPeerPcap, RELEASE);
        ASSERT_EQ(1u, disc.size());
        ASSERT_EQ(1u, rel.size());
        EXPECT_NEAR(rel[0] - disc[0], 2000.0 * kTickMs, 10.0);
        EXPECT_EQ("16,102\n", tshark_fields(kBoardPcap, {"q931.cause_value"}, "q931.message_type == 0x4d"));
    }
    expect_both_idle();
}

// T309: with every frame lost both ways the data link goes down; the
// active call keeps its block until T309 (6000 ticks after the first
// release), then is cleared without a message.  libpri's own T309 is
// longer, so the network still holds the call when the link comes back,
// and clears it then.
TEST_F(L3Interop, ActiveCallClearedWhenT309RunsOut) {
    link_up();
    peer->command("timer T309 120000");
    const std::string call = answered_call(6);
    peer->command("filter to-board any drop all");
    peer->command("filter to-peer any drop all");
    ASSERT_TRUE(until([] { return G_line_est_state.load() == 0; }, 20000));
    const uint64_t released = now_ms();
    EXPECT_EQ(L3_U10, l3state(6));
    ASSERT_TRUE(until_indication(CC_DL_FAIL_IND, 6100 * kTickMs));
    EXPECT_NEAR(static_cast<double>(now_ms() - released), 6000.0 * kTickMs, 10.0);
    EXPECT_EQ(L3_U0, l3state(6));
    // The link back: libpri asks with STATUS for its call, which the board
    // no longer knows (RELEASE COMPLETE cause 101), and clears it.
    peer->clear_reports();
    peer->command("filter to-board any drop 0");
    peer->command("filter to-peer any drop 0");
    ASSERT_TRUE(until_event("HANGUP", 1, 20000)) << peer->last_reports();
    EXPECT_EQ(call, last_event("HANGUP").key("call"));
    EXPECT_EQ(101, last_event("HANGUP").num("cause"));
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    run_ms(50);
    expect_both_idle();
}

}  // namespace
}  // namespace l3_interop
