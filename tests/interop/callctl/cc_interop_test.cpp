// Call control against libpri's network side: the board's LAPD, layer 3
// and call control on the real line (layer 3's interop fixture, with call
// control in the hooks instead of the double), the gateway core's service
// loop and dispatch as doubles.  The main control board's side is the
// test: commands go in between the passes, events come out of the service
// loop, one a tick.
#include "isdn/callctl/callctl.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/layer1/bch_data.h"
#include "isdn/layer1/pril1.h"
#include "platform/hw/peb2256_model.h"
#include "tests/interop/layer3/l3_interop_fixture.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"

namespace cc_interop {
namespace {

using isdn_test::Event;
using namespace q931;
using lapd_interop::kBoardPcap;
using lapd_interop::kPeerPcap;

class CcInterop : public l3_interop::L3Interop {
protected:
    void SetUp() override {
        L3Interop::SetUp();
        tg_test::isdn_call_control_hooks();
        Num_Of_Port.store(30);
        sched.add("main", 10'000'000, isdn_test::service_loop_pass);
    }
    void TearDown() override {
        Num_Of_Port.store(30);
        for (auto &b : g_oBlkChannel) b.store(0);
        L3Interop::TearDown();
    }

    void link_up() {
        L3Interop::link_up();
        isdn_test::clear_events();
    }
    static void command(uint8_t port, uint8_t code, const Bytes &payload) {
        isdn_test::dispatch_command(port, code, payload);
    }
    // Until the main control board got an event with this code; call
    // control's events are kept in `got` (layer 1's are not).
    bool until_sent(uint8_t code, uint64_t max_ms = 2000) {
        return until(
            [&] {
                for (const Event &e : isdn_test::events())
                    if (e.code != IPS_EVT_SERVICE_SWITCH && e.code != IPS_EVT_L1_DOWN && e.code != IPS_EVT_L1_UP)
                        got.push_back(e);
                isdn_test::clear_events();
                for (const Event &e : got)
                    if (e.code == code) return true;
                return false;
            },
            max_ms);
    }
    std::vector<uint8_t> got_codes() const {
        std::vector<uint8_t> c;
        for (const Event &e : got) c.push_back(e.code);
        return c;
    }
    const Event *got_event(uint8_t code) const {
        for (const Event &e : got)
            if (e.code == code) return &e;
        return nullptr;
    }
    static Event refused(uint8_t port, uint8_t reason) { return {port, IPS_EVT_CALL_REFUSED, {255, reason}}; }

    std::vector<Event> got;
};

// libpri's call: event 165 carries exactly the elements libpri sent; the
// answers name another channel and reach libpri with the port's; the
// network clears, the board releases.
TEST_F(CcInterop, IncomingCallThroughEventsAndCommands) {
    link_up();
    peer->command("setup 3 4711");
    ASSERT_TRUE(until_sent(IPS_CC_SETUP));
    const std::vector<Bytes> sent = peer_messages();
    ASSERT_EQ(1u, sent.size());
    ASSERT_GT(sent[0].size(), 5u);
    const Event *setup = got_event(IPS_CC_SETUP);
    EXPECT_EQ(2, setup->port);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), setup->data) << "05, then libpri's elements";
    const std::string call = last_event("SETUP").key("call");

    command(2, IPS_CC_CALL_PROCEEDING, cat({{CALL_PROCEEDING}, channel(17)}));
    ASSERT_TRUE(until_event("PROCEEDING"));
    command(2, IPS_CC_ALERTING, cat({{ALERTING}, channel(17)}));
    ASSERT_TRUE(until_event("RINGING"));
    command(2, IPS_CC_CONNECT, cat({{CONNECT}, channel(17)}));
    ASSERT_TRUE(until_event("ANSWER"));
    EXPECT_EQ(3, last_event("ANSWER").num("channel"));
    ASSERT_TRUE(until_sent(IPS_CC_CONNECT_ACK));  // libpri's CONNECT ACKNOWLEDGE
    EXPECT_EQ((Bytes{CONNECT_ACK}), got_event(IPS_CC_CONNECT_ACK)->data);

    peer->command("hangup " + call + " 16");
    ASSERT_TRUE(until_sent(IPS_CC_DISCONNECT));
    command(2, IPS_CC_RELEASE, cat({{RELEASE}, cause(16)}));
    ASSERT_TRUE(until_sent(IPS_CC_RELEASE_COMPLETE));
    EXPECT_EQ((std::vector<uint8_t>{IPS_CC_SETUP, IPS_CC_CONNECT_ACK, IPS_CC_DISCONNECT, IPS_CC_RELEASE_COMPLETE}),
              got_codes());
    for (const Event &e : got) EXPECT_EQ(2, e.port);
    if (tshark_here()) {
        // libpri's reading of the board's answers: channel 3 in each
        EXPECT_EQ("0,0x05,,3\n1,0x02,,3\n1,0x01,,3\n1,0x07,,3\n0,0x0f,,\n0,0x45,16,\n1,0x4d,16,\n0,0x5a,16,\n",
                  tg_test::q931_fields(kPeerPcap, {"q931.call_ref_flag", "q931.message_type", "q931.cause_value",
                                                   "q931.channel.number"}));
    }
    expect_both_idle();
}

// The board's call from command 165: libpri rings on the block's channel
// with reference 0x7F00 + block; each answer an event; the board clears
// with 174, libpri releases (175), the board completes (176).
TEST_F(CcInterop, OutgoingCallThroughCommandsAndEvents) {
    link_up();
    command(5, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(1), {0x70, 0x03, 0x81, 0x31, 0x32}}));
    ASSERT_TRUE(until_event("RING"));
    const tg_test::NtReport ring = last_event("RING");
    EXPECT_EQ(6, ring.num("channel"));
    EXPECT_EQ(0x7F06, ring.num("cref"));
    EXPECT_EQ("12", ring.key("called"));
    const std::string call = ring.key("call");
    peer->command("proceeding " + call);
    ASSERT_TRUE(until_sent(IPS_CC_CALL_PROCEEDING));
    peer->command("alerting " + call);
    ASSERT_TRUE(until_sent(IPS_CC_ALERTING));
    peer->command("answer " + call);
    ASSERT_TRUE(until_sent(IPS_CC_CONNECT));
    command(5, IPS_CC_CONNECT_ACK, {CONNECT_ACK});
    ASSERT_TRUE(until_event("CONNECT_ACK") || until_state(6, L3_U10));
    command(5, IPS_CC_DISCONNECT, cat({{DISCONNECT}, cause(16)}));
    ASSERT_TRUE(until_sent(IPS_CC_RELEASE));
    EXPECT_EQ(16, last_event("HANGUP_REQ").num("cause"));
    command(5, IPS_CC_RELEASE_COMPLETE, {RELEASE_COMP});
    ASSERT_TRUE(until_state(6, L3_U0));
    run_ms(50);
    EXPECT_EQ((std::vector<uint8_t>{IPS_CC_CALL_PROCEEDING, IPS_CC_ALERTING, IPS_CC_CONNECT, IPS_CC_RELEASE}),
              got_codes());
    if (tshark_here()) {
        EXPECT_EQ("0,7f06,0x05,6\n1,7f06,0x02,6\n1,7f06,0x01,\n1,7f06,0x07,6\n0,7f06,0x0f,\n0,7f06,0x45,\n"
                  "1,7f06,0x4d,\n0,7f06,0x5a,\n",
                  tg_test::q931_fields(kPeerPcap, {"q931.call_ref_flag", "q931.call_ref", "q931.message_type",
                                                   "q931.channel.number"}));
    }
    expect_both_idle();
}

// A SETUP command while the data link is down (released by a DISC the
// test puts on the line as libpri's): event 186 (255, 255), and the board
// asks for the data link again with a SABME.
TEST_F(CcInterop, SetupCommandWithTheDataLinkDown) {
    link_up();
    peer->command("insert to-board 020153");  // DISC, P 1, as the network sends it
    ASSERT_TRUE(until([] { return G_line_est_state.load() != L3_LINE_EST; }, 200));
    peer->clear_reports();
    command(7, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(8)}));
    ASSERT_TRUE(until_sent(IPS_EVT_CALL_REFUSED));
    EXPECT_EQ((std::vector<Event>{refused(7, 255)}), got);
    ASSERT_TRUE(until([this] {
        for (const Bytes &f : peer->frames("to-peer"))
            if (f.size() == 3 && (f[2] & ~0x10) == 0x6F) return true;
        return false;
    }, 200)) << peer->last_reports();
    ASSERT_TRUE(until([] { return G_line_est_state.load() == L3_LINE_EST; }, 500));
    EXPECT_EQ(L3_U0, l3state(8));
    expect_both_idle();
}

// A SETUP command for a busy block: RELEASE COMPLETE cause 31 for the old
// call (libpri hangs up with 31) and event 186 (255, 8).
TEST_F(CcInterop, SetupCommandForABusyBlock) {
    link_up();
    peer->command("setup 4");
    ASSERT_TRUE(until_sent(IPS_CC_SETUP));
    command(3, IPS_CC_CONNECT, cat({{CONNECT}, channel(4)}));
    ASSERT_TRUE(until_state(4, L3_U10));
    got.clear();
    command(3, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(4)}));
    ASSERT_TRUE(until_sent(IPS_EVT_CALL_REFUSED));
    EXPECT_EQ(refused(3, 8), got.back());
    ASSERT_TRUE(until_event("HANGUP"));
    EXPECT_EQ(31, last_event("HANGUP").num("cause"));
    EXPECT_EQ(L3_U0, l3state(4));
    EXPECT_TRUE(peer->events("RING").empty()) << "no new call reached libpri";
    expect_both_idle();
}

// Num_Of_Port 20: the board's SETUP for port 20 is refused (255, 9), and
// libpri's SETUP on channel 22 (block 21) with cause 34; so is a SETUP for
// a port blocked and released, without an event.
TEST_F(CcInterop, PortsOutOfService) {
    link_up();
    Num_Of_Port.store(20);
    command(20, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(22)}));
    ASSERT_TRUE(until_sent(IPS_EVT_CALL_REFUSED));
    EXPECT_EQ((std::vector<Event>{refused(20, 9)}), got);
    peer->command("setup 22");
    ASSERT_TRUE(until_event("HANGUP"));
    EXPECT_EQ(34, last_event("HANGUP").num("cause"));

    g_oBlkChannel[4].store(2);
    peer->command("setup 5");
    ASSERT_TRUE(until_event("HANGUP", 2));
    EXPECT_EQ(34, last_event("HANGUP").num("cause"));
    run_ms(50);
    EXPECT_EQ((std::vector<Event>{refused(20, 9)}), got) << "no event for the refused SETUPs";
    EXPECT_TRUE(peer->events("RING").empty());
    if (tshark_here()) {
        EXPECT_EQ("0,0x05,22\n1,0x5a,\n0,0x05,5\n1,0x5a,\n",
                  tg_test::q931_fields(kBoardPcap, {"q931.call_ref_flag", "q931.message_type", "q931.channel.number"}));
    }
    expect_both_idle();
}

// The clearing commands end data mode on their port before the message
// leaves: the network's call on port 9 in data mode, cleared by the board.
TEST_F(CcInterop, ClearingCommandEndsDataMode) {
    link_up();
    peer->command("setup 10");
    ASSERT_TRUE(until_sent(IPS_CC_SETUP));
    command(9, IPS_CC_CONNECT, cat({{CONNECT}, channel(10)}));
    ASSERT_TRUE(until_state(10, L3_U10));
    command(9, IPS_CMD_DATA_MODE_START, {});
    EXPECT_EQ(9, g_line_id.load());
    EXPECT_EQ(10, hw::models()->framer->bch_timeslot());
    command(9, IPS_CC_DISCONNECT, cat({{DISCONNECT}, cause(16)}));
    ASSERT_TRUE(until_sent(IPS_CC_RELEASE));
    EXPECT_EQ(0xFF, g_line_id.load());
    EXPECT_EQ(0, hw::models()->framer->bch_timeslot());
    command(9, IPS_CC_RELEASE_COMPLETE, {RELEASE_COMP});
    ASSERT_TRUE(until_state(10, L3_U0));
    run_ms(50);
    expect_both_idle();
}

}  // namespace
}  // namespace cc_interop
