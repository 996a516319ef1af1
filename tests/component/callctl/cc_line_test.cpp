// Call control on the real line against the scripted peer: the board's
// own LAPD and layer 3 (tests/component/layer3/l3_line_fixture.h) with
// call control in its hooks instead of the double, the gateway core's
// service loop and dispatch as doubles.  The frames libpri never sends.
#include "isdn/callctl/callctl.h"
#include "tests/component/layer3/l3_line_fixture.h"
#include "tests/support/isdn_start_state.h"

namespace cc_line {
namespace {

using isdn_test::Event;
using namespace q931;

class CcLine : public l3_line::L3Line {
protected:
    void SetUp() override {
        L3Line::SetUp();
        tg_test::isdn_call_control_hooks();
        sched.add("main", 10'000'000, isdn_test::service_loop_pass);
    }
    static std::vector<Event> events() {
        std::vector<Event> e = isdn_test::events();
        isdn_test::clear_events();
        return e;
    }
};

TEST_F(CcLine, SetupWithoutBearerCapabilityIsRefusedOnTheLineOnly) {
    link_up();
    events();
    send(msg(false, 0x0041, SETUP, channel(7)));
    run_ms(40);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 41 5a 08 02 80 e0"}, got());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(L3_U0, l3state(7));
    EXPECT_EQ("0,0041,0x05,\n1,0041,0x5a,96\n",
              q931_fields({"q931.call_ref_flag", "q931.call_ref", "q931.message_type", "q931.cause_value"}));
}

// A SETUP of 260 bytes, its elements filling the frame: the event keeps
// the whole elements that fit its one-byte length, and the cut is traced.
TEST_F(CcLine, SetupFillingTheFrameGivesACutEvent) {
    link_up();
    events();
    const Bytes display = cat({{0x28, 100}, Bytes(100, 'a')});
    const Bytes uui = cat({{0x7E, 141, 0x04}, Bytes(140, 0x5A)});
    const Bytes m = msg(false, 0x0042, SETUP, cat({speech(), channel(9), display, uui}));
    ASSERT_EQ(260u, m.size());
    send(m);
    run_ms(40);
    EXPECT_EQ((std::vector<Event>{{8, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(9), display})}}), events());
    EXPECT_EQ(1, isdn_test::trace_count("9, event 165 cut to 112 of 255 element bytes"));
    EXPECT_EQ(L3_U6, l3state(9));
    // the board answers on the channel of the port whatever the command names
    isdn_test::dispatch_command(8, IPS_CC_CALL_PROCEEDING, cat({{CALL_PROCEEDING}, channel(1)}));
    run_ms(40);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 42 02 18 03 a9 83 89"}, got());
}

}  // namespace
}  // namespace cc_line
