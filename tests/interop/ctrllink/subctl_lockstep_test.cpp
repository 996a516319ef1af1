// NAT discovery and the parameter service against the main control board
// simulator in lock-step (tests/support/link_lockstep.h): its server
// answers the board's procedures, its client gets the board's server's
// answers, presence and sessions by group and by unicast, and replies to
// the board's own requests reach the gateway core.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrllink/pt_param.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_stun.h"
#include "tests/support/link_lockstep.h"

namespace {

using tg_test::Json;
using tg_test::LinkLockStep;

// Both discovery tests pass this as the second argument of LinkLockStep; the parameter service
// test leaves that argument out.
constexpr uint32_t kNatOn = 1;
// Bound on board time for one procedure, well above the latest fixed end in the table, 4000 ms.
constexpr uint64_t kLimitMs = 60000;
constexpr uint8_t kSimMac[6] = {0x02, 0, 0, 0, 0, 0x21};  // the simulator's own, as it says

// The next multiple of 10 strictly after now: 1499 gives 1500, but 1500 gives 1510. A scenario
// that returns it therefore moves time forward on every call.
uint64_t NextTick(uint64_t now) { return now / 10 * 10 + 10; }

class SubCtlVsSimulator : public ::testing::Test {
   protected:
    void SetUp() override { TG_ENTER_LINK_NETNS(); }
};

// The board's client against the simulator's server and its switches.
TEST_F(SubCtlVsSimulator, ServerAnswersTheBoardsProcedures) {
    // One procedure: the simulator switches set beforehand, the states expected once it is over
    // and, where fixed, the time it ends.
    struct Row {
        const char *what;
        uint32_t type;
        Json nat;
        // The overall state follows step 0: a port test whose step 4 fails still counts as a
        // success. Step 0 ends as FAILED when no usable reply came in time, and as ERROR when a
        // reply came but lacked an element or reported an error.
        uint32_t overall, step0, step4;
        // Measured at the first 10 ms tick that finds the procedure over, so a reply delayed by
        // 1500 ms gives 1510. Without an acknowledgement it ends when the request is given up:
        // sendings at 0, 300, 470, 660 and 870, then 230 ms more, makes 1100. An acknowledged
        // request waits for its reply until 4000.
        uint64_t endsAt;  // 0: whenever the exchange allows
    } rows[] = {
        {"bind", 0, Json::object(), PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SKIPPED, 0},
        {"port test", 1, Json::object(), PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SUCCESS, 0},
        {"delayed reply", 0, {{"delay", 1500}}, PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SKIPPED, 1510},
        {"no acknowledgement", 0, {{"mode", "no-ack"}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_FAILED,
         PT_STUN_STATE_SKIPPED, 1100},
        {"acknowledged, no reply", 0, {{"mode", "ack-only"}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_FAILED,
         PT_STUN_STATE_SKIPPED, 4000},
        {"port test, second unanswered", 1, {{"change_port_mode", "ack-only"}}, PT_STUN_STATE_SUCCESS, PT_STUN_STATE_SUCCESS,
         PT_STUN_STATE_FAILED, 0},
        {"reply without 129", 0, {{"mode", "no129"}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_ERROR, PT_STUN_STATE_SKIPPED,
         0},
        {"reply without 130", 0, {{"mode", "no130"}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_ERROR, PT_STUN_STATE_SKIPPED,
         0},
        {"error reply", 0, {{"mode", "error"}, {"code", 4}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_ERROR,
         PT_STUN_STATE_SKIPPED, 0},
        {"error reply without its code", 0, {{"mode", "error-nocode"}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_ERROR,
         PT_STUN_STATE_SKIPPED, 0},
        {"reply from a third address", 0, {{"third", true}}, PT_STUN_STATE_FAILED, PT_STUN_STATE_FAILED,
         PT_STUN_STATE_SKIPPED, 4000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new link for each row starts board time at 0 again, which the fixed end times rely on,
        // and keeps one row's switches out of the next. The third address serves only the last
        // row.
        LinkLockStep ls({.seed = 5, .third_ip = "192.0.2.3"}, kNatOn);
        ASSERT_EQ(ls.why(), "");
        if (!r.nat.empty()) {
            ASSERT_TRUE(ls.SimOp({{"op", "nat"}, {"set", r.nat}}).value("ok", false));
        }
        bool started = false;
        uint64_t endedAt = 0;
        // Run calls this with the board time and calls again at the time returned. The first call
        // starts the procedure, and later ones only poll, since starting it again would disturb
        // the times measured.
        auto scenario = [&](uint64_t now) -> uint64_t {
            if (!started) {
                started = true;
                EXPECT_EQ(ptPktCmnStartSTUNProc(r.type, tg_test::kLinkHcumIp, PT_LINK_UC_PORT), 0);
            }
            if (ptPktCmnGetSTUNProcState() == PT_STUN_STATE_RUNNING) return NextTick(now);
            if (!endedAt) endedAt = now;
            return LinkLockStep::kNever;
        };
        ASSERT_TRUE(ls.Run(scenario, kLimitMs)) << ls.why();
        EXPECT_EQ(ptPktCmnGetSTUNProcState(), r.overall);
        EXPECT_EQ(ptPktCmnGetSTUNStepState(0), r.step0);
        EXPECT_EQ(ptPktCmnGetSTUNStepState(4), r.step4);
        if (r.endsAt) {
            EXPECT_EQ(endedAt, r.endsAt);
        }
        // Cleared first because the getter's result is not checked: after a failed procedure the
        // address must still read 0.
        uint32_t ip = 0;
        uint16_t port = 0;
        ptPktCmnGetSTUNCurMappedAddr(&ip, &port);
        if (r.overall == PT_STUN_STATE_SUCCESS) {
            // what the simulator saw as the datagram's source
            EXPECT_EQ(ip, tg_test::kLinkBoardIp);
            EXPECT_EQ(port, PT_LINK_UC_PORT);
        } else {
            EXPECT_EQ(ip, 0u);
        }
    }
}

// The simulator's client against the board's server.
TEST_F(SubCtlVsSimulator, ClientGetsTheServersAnswers) {
    // One link serves all rows, so board time and the list of answers carry on from row to row.
    LinkLockStep ls({.seed = 6}, kNatOn);
    ASSERT_EQ(ls.why(), "");
    struct Row {
        const char *what;
        Json request;
        int type;  // 2 reply, 3 error reply
        // Compared only for error replies; the 0 in the reply rows is a filler. With element 1
        // missing the code is 2, but a change value of 5 in the same request turns it into 6, so
        // the change value takes precedence.
        int code;
    } rows[] = {
        {"plain", Json::object(), 2, 0},
        {"change-port", {{"change", 2}}, 2, 0},
        {"no element 1", {{"src", false}}, 3, 2},
        {"change 5, no element 1", {{"src", false}, {"change", 5}}, 3, 6},
        {"change-IP", {{"change", 1}}, 3, 8},
        {"element 1 behind a NAT", {{"src_addr", "172.16.0.5:5588"}}, 2, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Json req = r.request;
        req["op"] = "stun";
        size_t before = ls.subctl.size();
        ASSERT_TRUE(ls.SimOp(req).value("ok", false));
        // The limit is a point in board time, not a duration, hence the current time plus 5000.
        ASSERT_TRUE(ls.Run([&](uint64_t now) { return ls.subctl.size() > before ? LinkLockStep::kNever : NextTick(now); },
                           ls.Now() + 5000))
            << ls.why();
        // Exactly one answer per request; a second one recorded by now would fail here.
        ASSERT_EQ(ls.subctl.size(), before + 1);
        const Json &e = ls.subctl.back();
        EXPECT_EQ(e["kind"], "stun");
        EXPECT_EQ(e["type"], r.type);
        EXPECT_EQ(e["flags"], PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ);
        EXPECT_EQ(e["problems"], Json::array()) << e.dump();
        if (r.type == 3) {
            EXPECT_EQ(e["elements"]["132"], r.code);
        }
    }
    EXPECT_EQ(ptPktCmnCheckSTUNReqPeerNATEnv(), 1);
}

// Presence and sessions asked by the simulator, by group and by unicast;
// the board's own presence request answered to it by unicast and by group.
TEST_F(SubCtlVsSimulator, ParameterServiceBothWays) {
    LinkLockStep ls({.seed = 7});
    ASSERT_EQ(ls.why(), "");
    // Sends one request and runs the link until one more answer is recorded. If none comes it
    // returns a null Json, so the caller's field checks fail. EXPECT is used because ASSERT cannot
    // return from a lambda that yields a value.
    auto ask = [&](Json req) -> Json {
        req["op"] = "param";
        size_t before = ls.subctl.size();
        EXPECT_TRUE(ls.SimOp(req).value("ok", false));
        EXPECT_TRUE(ls.Run([&](uint64_t now) { return ls.subctl.size() > before ? LinkLockStep::kNever : NextTick(now); },
                           ls.Now() + 5000))
            << ls.why();
        return ls.subctl.size() > before ? ls.subctl.back() : Json();
    };
    // A target of zeros is answered too; the session requests below name the board itself.
    const Json anyBoard = {{"type", 0}, {"mac", "000000000000"}, {"ip", "0.0.0.0"}};
    const Json board = {{"type", 0x0526}, {"mac", "001a2b3c4d5e"}, {"ip", "192.0.2.1"}};
    Json a = ask({{"msg", 17}, {"group", true}, {"to", anyBoard}});
    EXPECT_EQ(a["type"], 20);
    EXPECT_EQ(a["sock"], "group");
    // An answer to the group carries no request for an acknowledgement, while the unicast one
    // below does.
    EXPECT_EQ(a["flags"], PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC);
    EXPECT_EQ(a["from_type"], 0x0526);
    EXPECT_EQ(a["result"], 0);
    a = ask({{"msg", 17}, {"unicast", 1}, {"to", anyBoard}});
    EXPECT_EQ(a["sock"], "uc5588");
    EXPECT_EQ(a["flags"], PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ);
    // Must come before message 34: this one sets the board's session number to 7, and 34 with the
    // same number brings it back to 0.
    a = ask({{"msg", 33}, {"session", 7}, {"unicast", 1}, {"reliable", true}, {"to", board}});
    EXPECT_EQ(a["type"], 36);
    EXPECT_EQ(a["session"], 7);
    EXPECT_EQ(a["result"], 0);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 7);
    a = ask({{"msg", 34}, {"session", 7}, {"unicast", 1}, {"to", board}});
    EXPECT_EQ(a["type"], 40);
    EXPECT_EQ(a["result"], 0);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 0);

    // the gateway core's own presence request; the answer comes up as 28
    // by unicast, 29 by group
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        uint8_t b[64];
        // Both requests go out to the same unicast address; only this last argument decides
        // whether the answer comes by unicast or by group.
        int n = ptPktCmnMakeParamGeneralMsg(b, 1, PT_PARAM_MSG_PRESENCE_REQ, 0, 0x0521, kSimMac, tg_test::kLinkHcumIp,
                                            flag);
        bool sent = false;
        std::vector<uint8_t> app;
        uint32_t sub = 0;
        ASSERT_TRUE(ls.Run(
            [&](uint64_t now) {
                if (!sent) {
                    sent = true;
                    EXPECT_EQ(ptPktTxSendParamFormatedMsg(b, n, tg_test::kLinkHcumIp, PT_LINK_UC_PORT, 1), 0);
                }
                // Each tick tries to read one message, and the first one read ends the run,
                // leaving its bytes in app and its sub-message number in sub.
                return ls.ReadAppMain(&app, &sub) ? LinkLockStep::kNever : NextTick(now);
            },
            ls.Now() + 5000))
            << ls.why();
        // Stops here on a short or absent message, before the two bytes are indexed.
        ASSERT_GE(app.size(), 2u);
        EXPECT_EQ(app[0], 2);
        EXPECT_EQ(app[1], PT_PARAM_MSG_PRESENCE_REP);
        EXPECT_EQ(sub, flag ? 29u : 28u);
    }
}

}  // namespace
