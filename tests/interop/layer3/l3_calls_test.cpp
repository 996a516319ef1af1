// Calls between the board's layer 3 and libpri's network side: incoming
// and outgoing, overlap both ways, clearing from each side.
#include "tests/interop/layer3/l3_interop_fixture.h"

namespace l3_interop {
namespace {

using namespace q931;

// An incoming call (libpri's `setup`) answered by call control: CALL
// PROCEEDING, ALERTING and CONNECT with the channel, then CONNECT
// ACKNOWLEDGE from libpri, and the network clears.
TEST_F(L3Interop, IncomingCallAnsweredAndClearedByTheNetwork) {
    link_up();
    peer->command("setup 3 4711");
    ASSERT_TRUE(until_indication(CC_SETUP_IND));
    ASSERT_EQ(1u, heard.size());
    const Indication setup_ind = heard[0];
    EXPECT_EQ(3, setup_ind.block);
    EXPECT_EQ(L3_U6, setup_ind.sub);
    // exactly the elements of the SETUP libpri sent
    const std::vector<Bytes> sent = peer_messages();
    ASSERT_EQ(1u, sent.size());
    ASSERT_GT(sent[0].size(), 5u);
    EXPECT_EQ(SETUP, sent[0][4]);
    EXPECT_EQ(Bytes(sent[0].begin() + 5, sent[0].end()), setup_ind.data);
    const long call = last_event("SETUP").num("call");

    isdn_test::cc_request(3, CC_PROCEEDING_REQ, channel(3));
    ASSERT_TRUE(until_event("PROCEEDING"));
    isdn_test::cc_request(3, CC_ALERTING_REQ);
    ASSERT_TRUE(until_event("RINGING"));
    isdn_test::cc_request(3, CC_SETUP_RESP);
    ASSERT_TRUE(until_event("ANSWER"));
    ASSERT_TRUE(until_state(3, L3_U10));
    EXPECT_EQ(call, last_event("ANSWER").num("call"));
    EXPECT_TRUE(until_indication(CC_SETUP_COMP_IND));  // libpri's CONNECT ACKNOWLEDGE

    peer->command("hangup " + std::to_string(call) + " 16");
    ASSERT_TRUE(until_indication(CC_DISCONNECT_IND));
    EXPECT_EQ(L3_U12, l3state(3));
    isdn_test::cc_request(3, CC_RELEASE_REQ, cause(16));
    ASSERT_TRUE(until_indication(CC_RELEASE_CONF));
    EXPECT_EQ((std::vector<uint8_t>{CC_SETUP_IND, CC_SETUP_COMP_IND, CC_DISCONNECT_IND, CC_RELEASE_CONF}),
              heard_codes());
    if (tshark_here()) {
        EXPECT_EQ("0,0x05,,3\n1,0x02,,3\n1,0x01,,\n1,0x07,,\n0,0x0f,,\n0,0x45,16,\n1,0x4d,16,\n0,0x5a,16,\n",
                  tg_test::q931_fields(kBoardPcap, {"q931.call_ref_flag", "q931.message_type", "q931.cause_value",
                                                    "q931.channel.number"}));
    }
    expect_both_idle();
}

// Overlap receiving: SETUP without "sending complete", SETUP ACKNOWLEDGE
// from call control, T302 restarted by each INFORMATION, its expiry, and
// call control's DISCONNECT with cause 102.
TEST_F(L3Interop, OverlapReceivingEndsWithT302) {
    link_up();
    peer->command("setup 5 1 overlap");
    ASSERT_TRUE(until_indication(CC_SETUP_IND));
    const long call = last_event("SETUP").num("call");
    isdn_test::cc_on(CC_T302_EXPIRY, [](const Indication &i) {
        isdn_test::cc_request(i.block, CC_DISCONNECT_REQ, cause(102));
    });
    isdn_test::cc_request(5, CC_MORE_INFO_REQ, channel(5));
    ASSERT_TRUE(until_event("SETUP_ACK"));
    ASSERT_EQ(L3_U25, l3state(5));
    uint64_t last_info = 0;
    for (int digit = 2; digit <= 4; ++digit) {
        run_ms(500 * kTickMs);  // half of T302
        peer->command("information " + std::to_string(call) + " " + std::to_string(digit));
        ASSERT_TRUE(until_indication(CC_INFO_IND));
        last_info = now_ms();
        heard.clear();
        ASSERT_EQ(L3_U25, l3state(5)) << "T302 ran out before the digit " << digit;
    }
    ASSERT_TRUE(until_indication(CC_T302_EXPIRY, 1100 * kTickMs));
    EXPECT_NEAR(static_cast<double>(now_ms() - last_info), 1000.0 * kTickMs, 20.0);
    ASSERT_TRUE(until_event("HANGUP_REQ"));
    EXPECT_EQ(102, last_event("HANGUP_REQ").num("cause"));
    ASSERT_TRUE(until_indication(CC_RELEASE_IND));  // libpri releases
    isdn_test::cc_request(5, CC_RELEASE_COMPLETE_REQ);
    run_ms(50);
    if (tshark_here()) {
        EXPECT_EQ("0x05,\n0x0d,\n0x7b,\n0x7b,\n0x7b,\n0x45,102\n0x4d,102\n0x5a,\n",
                  tg_test::q931_fields(kBoardPcap, {"q931.message_type", "q931.cause_value"}));
    }
    expect_both_idle();
}

// An outgoing call on block n carries the reference 0x7F00 + n with the
// flag clear; libpri's answers move it through U3, U4 to U10.
TEST_F(L3Interop, OutgoingCallThroughEachAnswer) {
    link_up();
    isdn_test::cc_request(1, CC_SETUP_REQ, cat({speech(), channel(1), {0x70, 0x03, 0x81, 0x31, 0x32}}));
    ASSERT_TRUE(until_event("RING"));
    const tg_test::NtReport ring = last_event("RING");
    EXPECT_EQ(32513, ring.num("cref"));
    EXPECT_EQ(1, ring.num("channel"));
    const std::string call = ring.key("call");
    peer->command("proceeding " + call);
    ASSERT_TRUE(until_state(1, L3_U3));
    peer->command("progress " + call);
    ASSERT_TRUE(until_indication(CC_PROGRESS_IND));
    EXPECT_EQ(L3_U3, l3state(1));
    peer->command("alerting " + call);
    ASSERT_TRUE(until_state(1, L3_U4));
    peer->command("answer " + call);
    ASSERT_TRUE(until_state(1, L3_U10));
    isdn_test::cc_request(1, CC_CONNECT_ACK_REQ);
    run_ms(50);
    const std::vector<Bytes> to_peer = peer_i_info("to-peer");
    ASSERT_FALSE(to_peer.empty());
    EXPECT_EQ(CONNECT_ACK, to_peer.back().at(4));
    EXPECT_EQ((std::vector<uint8_t>{CC_PROCEEDING_IND, CC_PROGRESS_IND, CC_ALERTING_IND, CC_SETUP_CONF}),
              heard_codes());
    // cleared here: DISCONNECT, libpri's RELEASE, RELEASE COMPLETE
    heard.clear();
    isdn_test::cc_request(1, CC_DISCONNECT_REQ, cause(16));
    ASSERT_TRUE(until_indication(CC_RELEASE_IND));
    EXPECT_EQ(L3_U11, l3state(1));
    EXPECT_EQ(16, last_event("HANGUP_REQ").num("cause"));
    isdn_test::cc_request(1, CC_RELEASE_COMPLETE_REQ, cause(16));
    run_ms(50);
    if (tshark_here()) {
        EXPECT_EQ("0,7f01,0x05\n1,7f01,0x02\n1,7f01,0x03\n1,7f01,0x01\n1,7f01,0x07\n0,7f01,0x0f\n"
                  "0,7f01,0x45\n1,7f01,0x4d\n0,7f01,0x5a\n",
                  tg_test::q931_fields(kPeerPcap, {"q931.call_ref_flag", "q931.call_ref", "q931.message_type"}));
    }
    expect_both_idle();
}

TEST_F(L3Interop, OutgoingCallInOverlapSending) {
    link_up();
    isdn_test::cc_request(20, CC_SETUP_REQ, cat({speech(), channel(21)}));
    ASSERT_TRUE(until_event("RING"));
    const std::string call = last_event("RING").key("call");
    EXPECT_EQ(21, last_event("RING").num("channel"));
    peer->command("setup_ack " + call);
    ASSERT_TRUE(until_indication(CC_MORE_INFO_IND));
    EXPECT_EQ(L3_U2, l3state(20));
    isdn_test::cc_request(20, CC_INFO_REQ, {0x70, 0x02, 0x81, 0x35});
    ASSERT_TRUE(until_event("INFO_RECEIVED"));
    EXPECT_EQ("5", last_event("INFO_RECEIVED").key("digits"));
    peer->command("hangup " + call + " 16");
    ASSERT_TRUE(until_indication(CC_DISCONNECT_IND));
    isdn_test::cc_request(20, CC_RELEASE_REQ, cause(16));
    ASSERT_TRUE(until_indication(CC_RELEASE_CONF));
    expect_both_idle();
}

// Both sides send DISCONNECT at once; then each its RELEASE.
TEST_F(L3Interop, DisconnectCollision) {
    link_up();
    const std::string call = answered_call(7);
    peer->command("hangup " + call + " 16");
    isdn_test::cc_request(7, CC_DISCONNECT_REQ, cause(16));
    ASSERT_TRUE(until_indication(CC_DISCONNECT_IND));
    EXPECT_EQ(L3_U11, l3state(7));
    isdn_test::cc_request(7, CC_RELEASE_REQ, cause(16));
    ASSERT_TRUE(until_state(7, L3_U0));
    ASSERT_TRUE(until_event("HANGUP"));
    run_ms(50);
    expect_both_idle();
}

// The board's RELEASE crosses libpri's answer to its DISCONNECT.
TEST_F(L3Interop, ReleaseCollision) {
    link_up();
    answered_call(8);
    isdn_test::cc_request(8, CC_DISCONNECT_REQ, cause(16));
    isdn_test::cc_request(8, CC_RELEASE_REQ, cause(16));
    ASSERT_EQ(L3_U19, l3state(8));
    ASSERT_TRUE(until_indication(CC_RELEASE_CONF));
    EXPECT_EQ(L3_U0, l3state(8));
    ASSERT_TRUE(until_event("HANGUP"));
    run_ms(50);
    if (tshark_here()) {
        EXPECT_EQ("0x05\n0x07\n0x0f\n0x45\n0x4d\n0x4d\n",
                  tg_test::q931_fields(kBoardPcap, {"q931.message_type"}));
    }
    expect_both_idle();
}

// Glare: both sides seize channel 9 at once.  libpri refuses the board's
// SETUP with cause 44 (`ring refuse 44`); the board refuses libpri's with
// cause 44, its block being busy with its own call.
TEST_F(L3Interop, GlareOnAChannel) {
    link_up();
    peer->command("ring refuse 44");
    peer->command("setup 9");
    isdn_test::cc_request(9, CC_SETUP_REQ, cat({speech(), channel(9)}));
    ASSERT_TRUE(until_event("HANGUP"));
    EXPECT_EQ(44, last_event("HANGUP").num("cause"));
    ASSERT_TRUE(until_indication(CC_RELEASE_CONF));
    EXPECT_EQ(L3_U0, l3state(9));
    run_ms(50);
    if (tshark_here()) {
        EXPECT_EQ("0,0x05,,9\n0,0x05,,9\n1,0x5a,44,\n1,0x5a,44,\n",
                  tg_test::q931_fields(kBoardPcap, {"q931.call_ref_flag", "q931.message_type", "q931.cause_value",
                                                    "q931.channel.number"}));
    }
    expect_both_idle();
}

}  // namespace
}  // namespace l3_interop
