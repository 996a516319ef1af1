// Layer-3 timers in ticks of the stack, their expiry in each state, the
// global call reference (RESTART), the element walks, the rings, and the
// fixtures of the mended faults.
#include "tests/unit/layer3/l3_fixture.h"

namespace l3_test {
namespace {

using namespace q931;

// Must give the same text as run_ticks writes for an indication, as the two are compared as
// strings.
std::string Cc(uint8_t code) { return "cc " + std::to_string(code); }

// ---- timers in ticks ----

// T303 (266 ticks): the SETUP once more, then RELEASE COMPLETE without
// elements and CC_SETUP_CONF_ERR while the block is still in U1.
TEST_F(L3Test, UnansweredSetupIsSentTwiceThenGivenUp) {
    ticks(10);
    // Read before the request, so the expected ticks are offsets from the moment T303 starts.
    const uint32_t t0 = tick();
    // Holds the "tx " prefix that run_ticks adds; substr(3) takes it off again for the comparison
    // with sent().
    const std::string setup = "tx 08 02 7f 05 05 04 03 80 90 a3 18 03 a9 83 85";
    isdn_test::cc_request(5, CC_SETUP_REQ, cat({speech(), channel(5)}));
    EXPECT_EQ(std::vector<std::string>{setup.substr(3)}, sent(5));
    // 0xFF is no call state, so the check below fails if the indication never comes. The lambda
    // writes to this local by reference, so it must stay alive while the passes run.
    uint8_t sub = 0xFF;
    isdn_test::cc_on(CC_SETUP_CONF_ERR, [&](const Indication &i) { sub = i.sub; });
    const std::vector<Stamped> seen = run_ticks(540);
    // 266 ticks to the first expiry and 266 more to the second, 532 in all. The second message is
    // a bare RELEASE COMPLETE of five octets.
    EXPECT_EQ((std::vector<Stamped>{{t0 + 266, setup}, {t0 + 532, "tx 08 02 7f 05 5a"},
                                    {t0 + 532, Cc(CC_SETUP_CONF_ERR)}}),
              seen);
    EXPECT_EQ(L3_U1, sub);  // passed while the block was still in U1
    EXPECT_TRUE(traced("L3:5, U1 T303 2x\r\n"));
    EXPECT_EQ(L3_U0, state(5));
    EXPECT_TRUE(traced("L3:5, U1 T303 1x\r\n"));
}

TEST_F(L3Test, UnansweredReleaseIsSentTwiceThenTheBlockIsFreed) {
    enter(5, L3_U12, L3_ORIGIN_LOCAL, 0x7F05);
    const uint32_t t0 = tick();
    isdn_test::cc_request(5, CC_RELEASE_REQ, cause(16));
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 05 4d 08 02 80 90"}, sent(5));
    // The first expiry repeats the RELEASE with its cause and starts T308 again; the second sends
    // nothing more, it frees the block and tells call control.
    EXPECT_EQ((std::vector<Stamped>{{t0 + 266, "tx 08 02 7f 05 4d 08 02 80 90"}, {t0 + 532, Cc(CC_RELEASE_CONF_ERR)}}),
              run_ticks(600));
    EXPECT_EQ(L3_U0, state(5));
    EXPECT_TRUE(traced("L3:5,U19 T308 1x\r\n"));
    EXPECT_TRUE(traced("L3:5, U19 T308 2x\r\n"));
}

TEST_F(L3Test, UnansweredDisconnectGoesOnToRelease) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    const uint32_t t0 = tick();
    isdn_test::cc_request(5, CC_DISCONNECT_REQ, cause(16));
    // Throws away the DISCONNECT itself, so that run_ticks notes just what the timers bring about.
    sent();
    // T305 runs 2000 ticks, then T308 twice 266: 2266 and 2532. The first RELEASE carries two
    // causes, the original 16 (0x90) and 102 (0xe6) for the expired timer; its repetition carries
    // the original alone.
    EXPECT_EQ((std::vector<Stamped>{{t0 + 2000, "tx 08 02 7f 05 4d 08 02 80 90 08 02 80 e6"},
                                    {t0 + 2266, "tx 08 02 7f 05 4d 08 02 80 90"},
                                    {t0 + 2532, Cc(CC_RELEASE_CONF_ERR)}}),
              run_ticks(2600));
    EXPECT_TRUE(traced("L3:5,U11 T305x\r\n"));
}

// T302 restarts at every INFORMATION in U25; its expiry changes no state,
// and call control's DISCONNECT from inside it goes out at once.
TEST_F(L3Test, OverlapReceivingTimesOutAfterTheLastInformation) {
    peer(setup(0x0005, 5));
    const uint32_t t0 = tick();
    // Sends SETUP ACKNOWLEDGE (0d), enters U25 and starts T302.
    isdn_test::cc_request(5, CC_MORE_INFO_REQ);
    ASSERT_EQ(std::vector<std::string>{"08 02 80 05 0d"}, sent(5));
    // Drops the CC_SETUP_IND, so that the later check finds CC_INFO_IND by itself.
    isdn_test::cc_taken();
    // Lets half of T302's 1000 ticks pass. If INFORMATION did not restart it, the expiry would
    // come around t1 + 500 and not at t1 + 1000.
    run_ticks(500);
    peer(msg(false, 0x0005, INFORMATION, {0x70, 0x02, 0x80, 0x31}));
    const uint32_t t1 = tick();
    EXPECT_EQ((std::vector<uint8_t>{CC_INFO_IND}), isdn_test::cc_codes());
    isdn_test::cc_on(CC_T302_EXPIRY, [](const Indication &i) {
        EXPECT_EQ(L3_U25, i.sub);
        isdn_test::cc_request(i.block, CC_DISCONNECT_REQ, cause(102));
    });
    // The DISCONNECT is sent from inside the indication, yet stands first: run_ticks lists what
    // was sent in a step before what was indicated in it.
    EXPECT_EQ((std::vector<Stamped>{{t1 + 1000, "tx 08 02 80 05 45 08 02 80 e6"}, {t1 + 1000, Cc(CC_T302_EXPIRY)}}),
              run_ticks(1100));
    // Makes sure the clock really moved between the two starts, as otherwise a restarted timer
    // could not be told from the first one.
    EXPECT_GT(t1, t0 + 499);
    EXPECT_EQ(L3_U11, state(5));
    EXPECT_TRUE(traced("L3:5, U25 T302x\r\n"));
}

TEST_F(L3Test, UnacknowledgedConnectIsDisconnected) {
    enter(5, L3_U7, L3_ORIGIN_PEER, 0x0005);
    const uint32_t t0 = tick();
    // The response sends a CONNECT, discarded by the sent() after it, and starts T313 for the
    // acknowledgement that does not come here.
    isdn_test::cc_request(5, CC_SETUP_RESP);
    sent();
    EXPECT_EQ((std::vector<Stamped>{{t0 + 266, "tx 08 02 80 05 45 08 02 80 e6"}, {t0 + 266, Cc(CC_SETUP_COMP_IND_ERR)}}),
              run_ticks(300));
    // The call is not dropped outright: it goes through the normal clearing, with T305 now
    // guarding the DISCONNECT.
    EXPECT_EQ(L3_U11, state(5));
    EXPECT_EQ(std::set<uint8_t>{T305}, timers(5));
}

TEST_F(L3Test, ReestablishedLinkStopsT309) {
    enter(5, L3_U10, L3_ORIGIN_PEER, 0x0005);
    up(DL_REL_IND);
    // Removes the DL_EST_REQ that the lost link caused, which run_ticks would otherwise note.
    out();
    run_ticks(100);
    up(DL_EST_CONF);
    EXPECT_TRUE(timers(5).empty());
    // Longer than the 6000 ticks of T309, so a timer that was still running would show up here as
    // CC_DL_FAIL_IND.
    EXPECT_TRUE(run_ticks(6100).empty());
    EXPECT_EQ(L3_U10, state(5));
}

TEST_F(L3Test, ExpiryWithoutHandlerIsTracedAndOneOutOfStateDropped) {
    enter(5, L3_U10, L3_ORIGIN_PEER, 0x0005);
    COM_AssignTimer(&L3_TmrBlk, 5, T306, 0);
    COM_AssignTimer(&L3_TmrBlk, 5, T303, 0);  // the block is not in U1
    EXPECT_TRUE(run_ticks(270).empty());
    // 270 ticks are enough for both timers to expire. The trace gives the timer id, 4 for T306;
    // T303 has a handler, which drops the expiry because the block is in U10.
    EXPECT_EQ(1, isdn_test::trace_count("L3:UNDEF TM OUT(4)\r\n"));
    EXPECT_EQ(L3_U10, state(5));
}

// Every handler, on a cell as the drain hands it over, in its own state
// and (last rows) in another state.
struct ExpiryRow {
    const char *name;
    uint8_t id;
    // Counts the resends already made: 0 marks a first expiry, which repeats the message, and 1 a
    // second, which gives up. The rows use it for T303 and T308.
    uint8_t user;
    uint8_t state;
    std::vector<std::string> sent;
    uint8_t indication;
    uint8_t next;
    std::set<uint8_t> after;
    friend void PrintTo(const ExpiryRow &r, std::ostream *os) { *os << r.name; }
};

// All rows run on a call of local origin, so each message has 7f, also in U8, which the other
// tables treat as the peer's. The T303 resend shows what is filled into the kept SETUP: its three
// zero octets become 7f 05 and the message type 05. T304 and T310 disconnect with cause 28 (0x9c),
// T313 with 102 (0xe6). The rows whose state does not belong to the timer expect no message, no
// indication and no change.
const ExpiryRow kExpiryRows[] = {
    {"T302 U25", T302, 0, L3_U25, {}, CC_T302_EXPIRY, L3_U25, {}},
    {"T303 U1 first", T303, 0, L3_U1, {"08 02 7f 05 05 18 03 a9 83 85"}, 0, L3_U1, {T303}},
    {"T303 U1 second", T303, 1, L3_U1, {"08 02 7f 05 5a"}, CC_SETUP_CONF_ERR, L3_U0, {}},
    {"T304 U2", T304, 0, L3_U2, {"08 02 7f 05 45 08 02 80 9c"}, CC_SETUP_CONF_ERR, L3_U11, {T305}},
    {"T305 U11", T305, 0, L3_U11, {"08 02 7f 05 4d 08 02 80 90 08 02 80 e6"}, 0, L3_U19, {T308}},
    {"T308 U19 first", T308, 0, L3_U19, {"08 02 7f 05 4d 08 02 80 90"}, 0, L3_U19, {T308}},
    {"T308 U19 second", T308, 1, L3_U19, {}, CC_RELEASE_CONF_ERR, L3_U0, {}},
    {"T309 U10", T309, 0, L3_U10, {}, CC_DL_FAIL_IND, L3_U0, {}},
    {"T310 U3", T310, 0, L3_U3, {"08 02 7f 05 45 08 02 80 9c"}, CC_SETUP_CONF_ERR, L3_U11, {T305}},
    {"T313 U8", T313, 0, L3_U8, {"08 02 7f 05 45 08 02 80 e6"}, CC_SETUP_COMP_IND_ERR, L3_U11, {T305}},
    {"T322 U3", T322, 0, L3_U3, {"08 02 7f 05 75"}, 0, L3_U3, {T322}},
    {"T302 U7", T302, 0, L3_U7, {}, 0, L3_U7, {}},
    {"T303 U3", T303, 1, L3_U3, {}, 0, L3_U3, {}},
    {"T305 U19", T305, 0, L3_U19, {}, 0, L3_U19, {}},
    {"T308 U0", T308, 1, L3_U0, {}, 0, L3_U0, {}},
    {"T309 U12", T309, 0, L3_U12, {}, 0, L3_U12, {}},
    {"T313 U10", T313, 0, L3_U10, {}, 0, L3_U10, {}},
    {"T322 U4", T322, 0, L3_U4, {}, 0, L3_U4, {}},
};

class ExpiryByState : public L3Test, public testing::WithParamInterface<ExpiryRow> {};

TEST_P(ExpiryByState, Row) {
    const ExpiryRow &r = GetParam();
    // Uses enter and not enter_row, since no timer is to be running: whatever is in the set
    // afterwards was started by the handler.
    enter(5, r.state, L3_ORIGIN_LOCAL, 0x7F05);
    L3_RET_MB[5].len = 10;  // the SETUP kept for T303's resend
    const uint8_t kept[] = {0x08, 0x02, 0x00, 0x00, 0x00, 0x18, 0x03, 0xA9, 0x83, 0x85};
    memcpy(L3_RET_MB[5].data, kept, sizeof kept);
    // A cell built by hand; owner is the block, id selects the handler, and the rest stays zero.
    COM_TIMER cell{};
    cell.owner = 5;
    cell.id = r.id;
    cell.user = r.user;
    // Called directly without the clock, so the outcome does not depend on how long the timer
    // would have run.
    L3_TimeOutProcess(&cell);
    expect_row(r.sent, dataless(r.indication, r.state), r.next, r.after);
}

INSTANTIATE_TEST_SUITE_P(Table, ExpiryByState, testing::ValuesIn(kExpiryRows), RowName());

TEST_F(L3Test, SuspendAndResumeTimersWithoutCaller) {
    enter(5, L3_U17, L3_ORIGIN_LOCAL, 0x7F05);
    COM_TIMER cell{};
    cell.owner = 5;
    LAYER3_T318Timeout(&cell);
    // The cause element is five octets long: location, cause 102 and the timer's number as the
    // characters 3, 1, 8.
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 05 4d 08 05 80 e6 33 31 38"}, sent(5));
    EXPECT_EQ(L3_U19, state(5));
    EXPECT_EQ(std::set<uint8_t>{T308}, timers(5));
    enter(6, L3_U15, L3_ORIGIN_LOCAL, 0x7F06);
    cell.owner = 6;
    // Unlike T318 this sends nothing: the suspension is given up and the call goes back to U10.
    // Call control is told with the state U15 the block was still in.
    LAYER3_T319Timeout(&cell);
    EXPECT_EQ((std::vector<Indication>{{CC_SUSPEND_REJ_IND, 6, L3_U15, {}}}), isdn_test::cc_taken());
    EXPECT_EQ(L3_U10, state(6));
}

// ---- global call reference ----

Bytes Restart(const Bytes &elements) { return msg(false, 0, RESTART, elements); }

TEST_F(L3Test, RestartOfAllChannels) {
    enter(3, L3_U10, L3_ORIGIN_PEER, 3);
    enter(20, L3_U1, L3_ORIGIN_LOCAL, 0x7F14);
    COM_AssignTimer(&L3_TmrBlk, 20, T303, 0);
    peer(Restart({0x79, 0x01, 0x87}));
    EXPECT_EQ(std::vector<std::string>{"08 02 80 00 4e 79 01 87"}, sent(0));
    const std::vector<Indication> ind = isdn_test::cc_taken();
    // One indication for each block in rising order, including the 28 that were idle.
    ASSERT_EQ(30u, ind.size());
    for (uint8_t b = 1; b <= 30; ++b) {
        // Reported with U0: each block is already freed when its indication goes out, unlike a
        // cleared single call, which is indicated with its old state.
        EXPECT_EQ((Indication{CC_RELEASE_IND_ERR, b, L3_U0, {}}), ind[b - 1]);
        EXPECT_EQ(L3_U0, state(b));
        EXPECT_EQ(1, g_oDestroyLineValue[b - 1]);
    }
    EXPECT_TRUE(timers(20).empty());
    EXPECT_TRUE(traced("L3:REST ALL(B) RX\r\n"));
}

struct RestartRow {
    const char *name;
    Bytes elements;
    // Block numbers, not channels, so channel 17 appears as 16 and channel 31 as 30.
    std::vector<uint8_t> restarted;  // blocks, in order
    std::vector<std::string> sent;
    const char *trace;
    friend void PrintTo(const RestartRow &r, std::ostream *os) { *os << r.name; }
};

// Within an element the channel octets run on until one has its top bit set: 01 91 is channel 1,
// then 17. Each element is served and acknowledged by itself. A wrong channel ends it without an
// acknowledgement, but channels before it stay restarted, as block 3 does ahead of channel 16. A
// missing octet counts as channel 0. In the row running past the end, 01 and 02 are both served
// before the message gives out.
const RestartRow kRestartRows[] = {
    {"channels 1 and 17", {0x79, 0x01, 0x80, 0x18, 0x04, 0xA9, 0x83, 0x01, 0x91}, {1, 16},
     {"08 02 80 00 4e 18 04 a9 83 01 91 79 01 80"}, "L3:17 REST CH RX\r\n"},
    {"channels 3 and 16", {0x79, 0x01, 0x80, 0x18, 0x04, 0xA9, 0x83, 0x03, 0x90}, {3}, {}, "L3:16 WR CH\r\n"},
    {"channel 32", {0x79, 0x01, 0x80, 0x18, 0x03, 0xA9, 0x83, 0xA0}, {}, {}, "L3:32 WR CH\r\n"},
    {"two elements", {0x79, 0x01, 0x80, 0x18, 0x03, 0xA9, 0x83, 0x82, 0x18, 0x03, 0xA9, 0x83, 0x9F}, {2, 30},
     {"08 02 80 00 4e 18 03 a9 83 82 79 01 80", "08 02 80 00 4e 18 03 a9 83 9f 79 01 80"}, nullptr},
    {"two elements, the second wrong", {0x18, 0x03, 0xA9, 0x83, 0x82, 0x18, 0x03, 0xA9, 0x83, 0x80}, {2},
     {"08 02 80 00 4e 18 03 a9 83 82 79 01 80"}, "L3:0 WR CH\r\n"},
    {"element of length 0", {0x79, 0x01, 0x80, 0x18, 0x00}, {}, {}, "L3:0 WR CH\r\n"},
    {"element of length 1", {0x79, 0x01, 0x80, 0x18, 0x01, 0xA9}, {}, {}, "L3:0 WR CH\r\n"},
    {"element without length", {0x79, 0x01, 0x80, 0x18}, {}, {}, "L3:0 WR CH\r\n"},
    {"element running past the end", {0x79, 0x01, 0x80, 0x18, 0x06, 0xA9, 0x83, 0x01, 0x02}, {1, 2}, {},
     "L3:0 WR CH\r\n"},
};

class RestartChannels : public L3Test, public testing::WithParamInterface<RestartRow> {};

TEST_P(RestartChannels, Row) {
    const RestartRow &r = GetParam();
    // All thirty blocks are active, so one restarted by mistake shows as U0 just as one left out
    // shows as U10.
    for (uint8_t b = 1; b <= 30; ++b) enter(b, L3_U10, L3_ORIGIN_PEER, b);
    // bytes a longer earlier message left behind the RESTART read as channel 5
    peer(msg(false, 0x7777, STATUS_ENQ, Bytes(200, 0x85)));
    out();
    isdn_test::cc_taken();
    peer(Restart(r.elements));
    EXPECT_EQ(r.sent, sent(0));
    std::vector<Indication> want;
    // The order counts: the indications must follow the order of the channels in the message.
    for (uint8_t b : r.restarted) want.push_back({CC_RELEASE_IND_ERR, b, L3_U0, {}});
    EXPECT_EQ(want, isdn_test::cc_taken());
    for (uint8_t b = 1; b <= 30; ++b) {
        const bool restarted = std::find(r.restarted.begin(), r.restarted.end(), b) != r.restarted.end();
        EXPECT_EQ(restarted ? L3_U0 : L3_U10, state(b)) << int(b);
    }
    if (r.trace) {
        EXPECT_TRUE(traced(r.trace)) << r.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RestartChannels, testing::ValuesIn(kRestartRows), RowName());

TEST_F(L3Test, OtherGlobalMessages) {
    // Block 0 holds the timer of the global reference; the RESTART ACKNOWLEDGE has to stop it.
    COM_AssignTimer(&L3_TmrBlk, 0, T316, 0);
    peer(msg(true, 0, RESTART_ACK, {0x79, 0x01, 0x87}));
    EXPECT_TRUE(timers(0).empty());
    // A global STATUS reporting state 0 is in order and gets no answer, while the SETUP
    // ACKNOWLEDGE below is refused with cause 81 (0xd1).
    peer(msg(false, 0, STATUS, cat({cause(30), call_state(0)})));
    EXPECT_TRUE(out().empty());
    // the answer's flag is the inverse of the received one
    peer(msg(true, 0, SETUP_ACK));
    EXPECT_EQ(std::vector<std::string>{"08 02 00 00 7d 08 02 80 d1 14 01 00"}, sent(0));
    // the board's own RESTART, on T316
    COM_TIMER cell{};
    cell.id = T316;
    L3_TimeOutProcess(&cell);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 00 46 79 01 80 18 03 a9 83 81"}, sent(0));
}

// The thirty RESTARTs of SendRESTARTMsg name channels 1 to 30: channel 16
// is the D-channel's, refused unacknowledged, and 17-30 restart blocks 16-29.
TEST_F(L3Test, RestartOfEachChannelAsLapdWouldHandItUp) {
    SendRESTARTMsg();
    // One pass for each of the thirty queued messages, since a pass serves one entry.
    for (int i = 0; i < 30; ++i) sched.run_passes("layer3_main", 1);
    std::vector<std::string> want;
    for (uint8_t n = 1; n <= 30; ++n) {
        if (n == 16) continue;
        char ack[64];
        // The channel octet is the number with the top bit set, so channel 17 is expected as 91.
        snprintf(ack, sizeof ack, "08 02 80 00 4e 18 03 a9 83 %02x 79 01 80", 0x80 | n);
        want.push_back(ack);
    }
    EXPECT_EQ(want, sent(0));
    // Channel 16 brings neither an acknowledgement nor an indication, which leaves 29 of each.
    EXPECT_EQ(29u, isdn_test::cc_taken().size());
    EXPECT_TRUE(traced("L3:16 WR CH\r\n"));
}

// ---- elements ----

TEST_F(L3Test, ElementWalks) {
    COM_MAILBOX m{};
    // sending complete (single octet), bearer, a locking shift (single),
    // two channel identifications, a display
    const Bytes body = msg(false, 1, SETUP,
                           cat({{0xA1}, speech(), {0x96}, channel(3), channel(4), {0x28, 0x01, 0x41}}));
    std::copy(body.begin(), body.end(), m.data);
    m.len = static_cast<uint32_t>(body.size());
    // Positions count from the first element octet, data[5]. Sending complete takes one octet, the
    // bearer five (1 to 5), the shift one (6) and each channel identification five (7 and 12), so
    // the display starts at 17. A walk that took a single-octet element for one with a length
    // would miss all that follow.
    EXPECT_EQ(0, LAYER3_FindInfoElement(&m, 0xA1));
    EXPECT_EQ(1, LAYER3_FindInfoElement(&m, 0x04));
    EXPECT_EQ(6, LAYER3_FindInfoElement(&m, 0x96));
    EXPECT_EQ(7, LAYER3_FindInfoElement(&m, 0x18));
    // The last argument counts from 0: 1 asks for the second occurrence, and 2 finds nothing as
    // there are two.
    EXPECT_EQ(12, LAYER3_FindInfoElementwithcount(&m, 0x18, 1));
    EXPECT_EQ(-1, LAYER3_FindInfoElementwithcount(&m, 0x18, 2));
    EXPECT_EQ(2, LAYER3_FindInfoElementNumber(&m, 0x18));
    EXPECT_EQ(17, LAYER3_FindInfoElement(&m, 0x28));
    EXPECT_EQ(-1, LAYER3_FindInfoElement(&m, 0x08));
    EXPECT_EQ(0, LAYER3_FindInvalidIE(&m));
    // The first channel identification decides, and its channel 3 is returned although block 9 is
    // asking.
    EXPECT_EQ(3, LAYER3_NegoBch(9, &m));
    // the walk ends with the message, also inside an element
    m.len = 20;
    // Twenty octets leave 15 for the elements, so the message now ends inside the second channel
    // identification. The display is still in the buffer but must not be found.
    EXPECT_EQ(-1, LAYER3_FindInfoElement(&m, 0x28));
    m.data[5] = 0x0A;  // an identifier of codeset 0 below 0x10
    EXPECT_EQ(-1, LAYER3_FindInvalidIE(&m));
}

TEST_F(L3Test, ChannelNegotiationTraces) {
    COM_MAILBOX m{};
    const Bytes none = msg(true, 0x7F05, SETUP_ACK);
    std::copy(none.begin(), none.end(), m.data);
    m.len = static_cast<uint32_t>(none.size());
    // 255 means no usable channel, whatever the reason; the trace tells which it was.
    EXPECT_EQ(255, LAYER3_NegoBch(5, &m));
    EXPECT_TRUE(traced("L3:5 NO CH IE2\r\n"));
    const Bytes c16 = msg(true, 0x7F05, SETUP_ACK, channel(16));
    std::copy(c16.begin(), c16.end(), m.data);
    m.len = static_cast<uint32_t>(c16.size());
    EXPECT_EQ(255, LAYER3_NegoBch(5, &m));
    EXPECT_TRUE(traced("L3:Wrong CH NO2(16)\r\n"));
    // The octet naming channel 16 is still in the buffer, but past the length it must not be read,
    // so the channel counts as 0.
    m.len -= 1;  // the channel octet missing
    EXPECT_EQ(255, LAYER3_NegoBch(5, &m));
    EXPECT_TRUE(traced("L3:Wrong CH NO2(0)\r\n"));
}

TEST_F(L3Test, ControlBoxByReference) {
    enter(4, L3_U10, L3_ORIGIN_PEER, 0x0203);
    enter(7, L3_U10, L3_ORIGIN_LOCAL, 0x0203);
    // Both blocks hold 0x0203. The first argument is the received flag, and 0 picks the block of
    // peer origin; the second is the reference length, where 1 matches nothing.
    EXPECT_EQ(4, LAYER3_GetMyControlBox(0, 2, 0x02, 0x03));
    EXPECT_EQ(-1, LAYER3_GetMyControlBox(0, 1, 0x02, 0x03));
    l3cb[4].state = L3_U0;
    // An idle block is passed over although its reference octets are still there, and the
    // remaining one is found against the flag.
    EXPECT_EQ(7, LAYER3_GetMyControlBox(0, 2, 0x02, 0x03));
    EXPECT_EQ(&l3cb[7], L3_GetControlBoxWithId(7));
}

TEST_F(L3Test, QueriesOfOtherThreads) {
    enter(1, L3_U10, L3_ORIGIN_PEER, 1);
    enter(16, L3_U25, L3_ORIGIN_PEER, 2);
    EXPECT_EQ(10, L3_GetState(1));
    EXPECT_EQ(10, g_isdn_hooks.L3_GetState(1));
    EXPECT_EQ(25, g_isdn_hooks.l3cb_state(16));
    // Takes a port counted from 0: port 0 is block 1, busy in U10, and port 1 is block 2, idle.
    EXPECT_EQ(0, CheckIdleStateToServiceFaxTone(0));
    EXPECT_EQ(1, CheckIdleStateToServiceFaxTone(1));
    char text[128] = "<P>";
    // Appends to what text already holds, so it must be a terminated string on entry. Both ends of
    // the range are included.
    LAYER3_GetState(15, 17, text);
    EXPECT_STREQ("<P>Line 15 : U0<BR>Line 16 : U25<BR>Line 17 : U0<BR>", text);
    mnt_DisplayLayer3State();
    const std::vector<std::string> t = isdn_test::traces();
    // A heading and 15 lines, each pairing block n with block n + 15.
    ASSERT_EQ(16u, t.size());
    EXPECT_EQ("Layer 3 state Display\r\n", t[0]);
    EXPECT_EQ("Line 01 : U10\t\tLine 16 : U25\r\n", t[1]);
    EXPECT_EQ("Line 15 : U00\t\tLine 30 : U00\r\n", t[15]);
    EXPECT_EQ(7, GTRB_SetLineAttributes(7, 3, nullptr));
}

// ---- rings (no caller) ----

TEST_F(L3Test, RingOfEqualSlots) {
    uint8_t slots[3 * 16];
    L3_RING ring;
    LAYER3_InitQ(&ring, slots, 16, 3);
    EXPECT_EQ(1, LAYER3_CheckQ(&ring));
    // Octets 4 and 5 hold the length of what follows the six-octet head: this record is 6 + 2 = 8
    // octets long, and the oversized one 6 + 11 = 17 against slots of 16.
    const uint8_t a[] = {1, 2, 3, 4, 0, 2, 0xAA, 0xBB};
    const uint8_t b[] = {5, 6, 7, 8, 0, 0};
    const uint8_t big[] = {9, 9, 9, 9, 0, 11};  // 17 bytes: longer than a slot
    EXPECT_EQ(0, LAYER3_AddQ(&ring, big));
    EXPECT_EQ(1, LAYER3_AddQ(&ring, a));
    EXPECT_EQ(1, LAYER3_AddQ(&ring, b));
    // Three slots hold two records: with all three filled, a full ring would look the same as an
    // empty one.
    EXPECT_EQ(0, LAYER3_AddQ(&ring, a));  // one slot stays free
    EXPECT_EQ(2, ring.peak);
    uint8_t rec[16] = {};
    EXPECT_EQ(1, LAYER3_DeleteQ(&ring, rec));
    EXPECT_EQ(0, memcmp(rec, a, sizeof a));
    // Adding after a removal uses the slot that was kept free, and the records must still come out
    // first in, first out.
    EXPECT_EQ(1, LAYER3_AddQ(&ring, a));
    EXPECT_EQ(1, LAYER3_DeleteQ(&ring, rec));
    EXPECT_EQ(0, memcmp(rec, b, sizeof b));
    EXPECT_EQ(1, LAYER3_DeleteQ(&ring, rec));
    EXPECT_EQ(0, LAYER3_DeleteQ(&ring, rec));
    EXPECT_EQ(1, LAYER3_CheckQ(&ring));
    // The peak is a high-water mark; emptying the ring does not lower it.
    EXPECT_EQ(2, ring.peak);
}

// ---- the mended faults ----

// A 260-byte SETUP whose channel identification claims more octets than
// the message holds; the bytes behind it, left by a longer message, would
// name channel 5.
TEST_F(L3Test, ChannelElementRunningPastTheSetupIsChannel0) {
    // Fills the mailbox with 0x85 beyond octet 260. Read as a channel octet, 0x85 is channel 5.
    peer(msg(false, 0x7777, STATUS_ENQ, Bytes(261, 0x85)));
    out();
    Bytes elements = speech();
    elements.push_back(0x7E);  // user-user filling the message
    elements.push_back(246);
    // 253 octets: 5 of bearer, the 2 just pushed and 246 of user-user data. With the channel
    // identification's identifier and length, and 5 octets of header, this makes 260, so the
    // message ends right behind the length octet.
    elements.resize(260 - 5 - 2, 0x33);
    elements.push_back(0x18);
    elements.push_back(0x03);
    const Bytes m = msg(false, 0x0001, SETUP, elements);
    ASSERT_EQ(260u, m.size());
    peer(m);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(isdn_test::cc_taken().empty());
    EXPECT_TRUE(traced("L3:0 Wrong CH NO\r\n"));
    for (uint8_t b = 1; b <= 30; ++b) EXPECT_EQ(L3_U0, state(b));
    // a length octet of 0xFF reaches past the mailbox itself
    elements[elements.size() - 1] = 0xFF;
    peer(msg(false, 0x0001, SETUP, elements));
    EXPECT_TRUE(out().empty());
    // The traces of both messages are still held, so the second one adds its line to the first.
    EXPECT_EQ(2, isdn_test::trace_count("L3:0 Wrong CH NO\r\n"));
}

TEST_F(L3Test, StatusElementsCutByTheMessageEndCountAsMissing) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    // The cause is whole, but the call state is cut off after its length octet. This is treated
    // like a STATUS without a state: no answer, and the call stays up.
    peer(msg(true, 0x7F05, STATUS, {0x08, 0x02, 0x80, 0x9E, 0x14, 0x01}));  // no call-state octet
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(L3_U10, state(5));
    peer(msg(true, 0x7F05, STATUS, {0x14, 0x01, 0x04, 0x08, 0x02, 0x80}));  // state 4, no cause octet
    // State 4 is complete and disagrees with U10. The cut cause counts as none, which is not one
    // of the causes that excuse the mismatch, so the call is released.
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 05 4d 08 03 80 e5 7d"}, sent(5));
    peer(msg(true, 0x1234, STATUS, {0x14}));  // an unknown call, its state missing
    EXPECT_TRUE(out().empty());
}

// LAPD as the test plays it: every DL-ESTABLISH request fails after N200 + 1
// SABMEs (4 x T200 of 66 ticks) with another DL_REL_IND.  The active call
// is cleared T309 after the first release, not restarted by each failure.
TEST_F(L3Test, DeadLinkClearsTheActiveCallWhenT309RunsOut) {
    enter(5, L3_U10, L3_ORIGIN_PEER, 0x0005);
    ticks(3);
    up(DL_REL_IND);
    const uint32_t t0 = tick();
    // The tick at which the pending link request is to fail; 0 while none is pending.
    uint32_t fails_at = 0;
    int requests = 0;
    std::vector<Stamped> cleared;
    while (tick() < t0 + 6100) {
        for (const Stamped &s : run_ticks(1)) {
            // Separates the link requests from everything else, so that cleared holds whatever
            // else layer 3 sent or indicated during the run.
            if (s.what == "dl " + std::to_string(DL_EST_REQ)) {
                ++requests;
                fails_at = s.tick + 4 * 66;
            } else {
                cleared.push_back(s);
            }
        }
        // Reset before the new REL_IND, whose own request then sets the next failure 264 ticks
        // later.
        if (fails_at && tick() >= fails_at) {
            fails_at = 0;
            up(DL_REL_IND);
        }
    }
    // Exactly one entry, 6000 ticks after the first release. Had a later REL_IND restarted T309,
    // it would not have expired within the run.
    EXPECT_EQ((std::vector<Stamped>{{t0 + 6000, Cc(CC_DL_FAIL_IND)}}), cleared);
    EXPECT_EQ(L3_U0, state(5));
    // One request about every 264 ticks gives some 22 in 6000, which shows that the link was asked
    // for again after each failure.
    EXPECT_GT(requests, 20);
}

// A RELEASE leaves RelCompWait set; a block freed otherwise must not keep
// it, or a later RELEASE COMPLETE request would go out on reference 0.
TEST_F(L3Test, FreedBlockForgetsTheReleaseItWasWaitingFor) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    peer(msg(true, 0x7F05, RELEASE, cause(16)));
    // Checked with ASSERT because without the wait being set, the silence expected at the end
    // would prove nothing.
    ASSERT_EQ(1, RelCompWait[5]);
    up(PH_DI);
    isdn_test::cc_request(5, CC_RELEASE_COMPLETE_REQ, cause(16));
    EXPECT_TRUE(out().empty());
}

}  // namespace
}  // namespace l3_test
