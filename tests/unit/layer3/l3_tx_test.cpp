// Call control's requests in each call state, the header and call
// reference of what is sent, the traces, and the gateway core's forced
// release (also from another thread while the passes run).
#include <atomic>
#include <thread>

#include "tests/unit/layer3/l3_fixture.h"

namespace l3_test {
namespace {

using namespace q931;

struct ReqRow {
    const char *name;
    uint8_t code;
    uint8_t state;
    Bytes elements;
    std::set<uint8_t> before;
    std::vector<std::string> sent;
    uint8_t indication;  // data-less, 0: none
    uint8_t next;
    std::set<uint8_t> after;
    uint8_t rel_comp_wait = 0;  // before
    const char *trace = nullptr;
    friend void PrintTo(const ReqRow &r, std::ostream *os) { *os << r.name; }
};

const Bytes kProgress = {0x1E, 0x02, 0x81, 0x88};
const Bytes kCause16 = cause(16);

const ReqRow kReqRows[] = {
    {"ALERTING U6", CC_ALERTING_REQ, L3_U6, kProgress, {}, {"08 02 80 05 01 1e 02 81 88"}, 0, L3_U7, {}},
    {"ALERTING U9", CC_ALERTING_REQ, L3_U9, kProgress, {}, {"08 02 80 05 01 1e 02 81 88"}, 0, L3_U7, {}},
    {"ALERTING U25", CC_ALERTING_REQ, L3_U25, {}, {T302}, {"08 02 80 05 01"}, 0, L3_U7, {}},
    {"ALERTING U10", CC_ALERTING_REQ, L3_U10, kProgress, {}, {}, 0, L3_U10, {}},
    {"CALL PROCEEDING U6", CC_PROCEEDING_REQ, L3_U6, {}, {}, {"08 02 80 05 02"}, 0, L3_U9, {}},
    {"CALL PROCEEDING U25", CC_PROCEEDING_REQ, L3_U25, {}, {T302}, {"08 02 80 05 02"}, 0, L3_U9, {}},
    {"CALL PROCEEDING U7", CC_PROCEEDING_REQ, L3_U7, {}, {}, {}, 0, L3_U7, {}},
    {"PROGRESS U7", CC_PROGRESS_REQ, L3_U7, kProgress, {}, {"08 02 80 05 03 1e 02 81 88"}, 0, L3_U7, {}},
    {"PROGRESS U9", CC_PROGRESS_REQ, L3_U9, kProgress, {}, {"08 02 80 05 03 1e 02 81 88"}, 0, L3_U9, {}},
    {"PROGRESS U25", CC_PROGRESS_REQ, L3_U25, kProgress, {T302}, {"08 02 80 05 03 1e 02 81 88"}, 0, L3_U25, {}},
    {"PROGRESS U6", CC_PROGRESS_REQ, L3_U6, kProgress, {}, {}, 0, L3_U6, {}},
    {"SETUP ACKNOWLEDGE U6", CC_MORE_INFO_REQ, L3_U6, channel(5), {}, {"08 02 80 05 0d 18 03 a9 83 85"}, 0, L3_U25,
     {T302}},
    {"SETUP ACKNOWLEDGE U7", CC_MORE_INFO_REQ, L3_U7, channel(5), {}, {}, 0, L3_U7, {}},
    {"CONNECT U6", CC_SETUP_RESP, L3_U6, {}, {}, {"08 02 80 05 07"}, 0, L3_U8, {T313}},
    {"CONNECT U7", CC_SETUP_RESP, L3_U7, {}, {}, {"08 02 80 05 07"}, 0, L3_U8, {T313}},
    {"CONNECT U9", CC_SETUP_RESP, L3_U9, {}, {}, {"08 02 80 05 07"}, 0, L3_U8, {T313}},
    {"CONNECT U25", CC_SETUP_RESP, L3_U25, {}, {T302}, {"08 02 80 05 07"}, 0, L3_U8, {T313}},
    {"CONNECT U10", CC_SETUP_RESP, L3_U10, {}, {}, {}, 0, L3_U10, {}},
    {"SETUP U0", CC_SETUP_REQ, L3_U0, cat({speech(), channel(5)}), {},
     {"08 02 7f 05 05 04 03 80 90 a3 18 03 a9 83 85"}, 0, L3_U1, {T303}},
    {"SETUP U10", CC_SETUP_REQ, L3_U10, cat({speech(), channel(5)}), {}, {}, CC_SETUP_CONF_ERR, L3_U10, {}},
    {"CONNECT ACKNOWLEDGE U10", CC_CONNECT_ACK_REQ, L3_U10, {}, {}, {"08 02 7f 05 0f"}, 0, L3_U10, {}},
    {"CONNECT ACKNOWLEDGE U8", CC_CONNECT_ACK_REQ, L3_U8, {}, {T313}, {}, 0, L3_U8, {T313}},
    {"DISCONNECT U0", CC_DISCONNECT_REQ, L3_U0, kCause16, {}, {}, CC_RELEASE_CONF_ERR, L3_U0, {}, 0,
     "L3:5 D-RELACK\r\n"},
    {"DISCONNECT U6", CC_DISCONNECT_REQ, L3_U6, kCause16, {}, {"08 02 80 05 5a 08 02 80 91"}, CC_RELEASE_CONF_ERR,
     L3_U0, {}, 0, "L3:5 DSCtoRCOMP&RACK\r\n"},
    {"DISCONNECT U11", CC_DISCONNECT_REQ, L3_U11, kCause16, {T305}, {}, 0, L3_U11, {T305}},
    {"DISCONNECT U15", CC_DISCONNECT_REQ, L3_U15, kCause16, {}, {}, 0, L3_U15, {}},
    {"DISCONNECT U17", CC_DISCONNECT_REQ, L3_U17, kCause16, {}, {}, 0, L3_U17, {}},
    {"DISCONNECT U19", CC_DISCONNECT_REQ, L3_U19, kCause16, {T308}, {}, 0, L3_U19, {T308}},
    {"DISCONNECT U1", CC_DISCONNECT_REQ, L3_U1, kCause16, {T303}, {"08 02 7f 05 45 08 02 80 90"}, 0, L3_U11,
     {T305}},
    {"DISCONNECT U8", CC_DISCONNECT_REQ, L3_U8, kCause16, {T313}, {"08 02 80 05 45 08 02 80 90"}, 0, L3_U11,
     {T305}},
    {"DISCONNECT U25", CC_DISCONNECT_REQ, L3_U25, kCause16, {T302}, {"08 02 80 05 45 08 02 80 90"}, 0, L3_U11,
     {T305}},
    {"DISCONNECT U10", CC_DISCONNECT_REQ, L3_U10, kCause16, {}, {"08 02 7f 05 45 08 02 80 90"}, 0, L3_U11, {T305}},
    {"DISCONNECT U4", CC_DISCONNECT_REQ, L3_U4, kCause16, {}, {"08 02 7f 05 45 08 02 80 90"}, 0, L3_U11, {T305}},
    {"RELEASE U0", CC_RELEASE_REQ, L3_U0, kCause16, {}, {}, CC_RELEASE_CONF_ERR, L3_U0, {}, 0, "L3:5 D-RELACK\r\n"},
    {"RELEASE U6", CC_RELEASE_REQ, L3_U6, kCause16, {}, {"08 02 80 05 5a 08 02 80 91"}, CC_RELEASE_CONF_ERR, L3_U0,
     {}, 0, "L3:5 RELtoRCOMP&RACK\r\n"},
    {"RELEASE U11", CC_RELEASE_REQ, L3_U11, kCause16, {T305}, {"08 02 7f 05 4d 08 02 80 90"}, 0, L3_U19,
     {T305, T308}},
    {"RELEASE U12", CC_RELEASE_REQ, L3_U12, kCause16, {}, {"08 02 7f 05 4d 08 02 80 90"}, 0, L3_U19, {T308}},
    {"RELEASE U10", CC_RELEASE_REQ, L3_U10, kCause16, {}, {}, 0, L3_U10, {}, 0, "L3:5 WR-Req U10\r\n"},
    {"RELEASE COMPLETE U6", CC_RELEASE_COMPLETE_REQ, L3_U6, kCause16, {}, {"08 02 80 05 5a 08 02 80 90"}, 0, L3_U0,
     {}},
    {"RELEASE COMPLETE U10", CC_RELEASE_COMPLETE_REQ, L3_U10, kCause16, {}, {}, 0, L3_U10, {}},
    {"RELEASE COMPLETE U10 after a RELEASE", CC_RELEASE_COMPLETE_REQ, L3_U10, kCause16, {},
     {"08 02 7f 05 5a 08 02 80 90"}, 0, L3_U0, {}, 1},
    {"RELEASE COMPLETE U12 after a RELEASE", CC_RELEASE_COMPLETE_REQ, L3_U12, kCause16, {T305},
     {"08 02 7f 05 5a 08 02 80 90"}, 0, L3_U0, {}, 1},
    {"REJECT U6", CC_REJECT_REQ, L3_U6, cause(34), {}, {"08 02 80 05 5a 08 02 80 a2"}, 0, L3_U0, {}},
    {"REJECT U7", CC_REJECT_REQ, L3_U7, cause(34), {}, {}, 0, L3_U7, {}},
    {"INFORMATION U1", CC_INFO_REQ, L3_U1, {0x70, 0x02, 0x80, 0x31}, {T303}, {}, 0, L3_U1, {T303}},
    {"INFORMATION U6", CC_INFO_REQ, L3_U6, {0x70, 0x02, 0x80, 0x31}, {}, {}, 0, L3_U6, {}},
    {"INFORMATION U19", CC_INFO_REQ, L3_U19, {0x70, 0x02, 0x80, 0x31}, {T308}, {}, 0, L3_U19, {T308}},
    {"INFORMATION U2", CC_INFO_REQ, L3_U2, {0x70, 0x02, 0x80, 0x31}, {}, {"08 02 7f 05 7b 70 02 80 31"}, 0, L3_U2,
     {}},
    {"INFORMATION U25", CC_INFO_REQ, L3_U25, {0x70, 0x02, 0x80, 0x31}, {T302}, {"08 02 80 05 7b 70 02 80 31"}, 0,
     L3_U25, {T302}},
    {"USER INFORMATION U10", CC_USER_INFO_REQ, L3_U10, {0x7E, 0x02, 0x04, 0x41}, {},
     {"08 02 7f 05 20 7e 02 04 41"}, 0, L3_U10, {}},
    {"NOTIFY U10", CC_NOTIFY_REQ, L3_U10, {0x27, 0x01, 0x80}, {}, {"08 02 7f 05 6e 27 01 80"}, 0, L3_U10, {}},
    {"NOTIFY U4", CC_NOTIFY_REQ, L3_U4, {0x27, 0x01, 0x80}, {}, {}, 0, L3_U4, {}},
    {"FACILITY U7", CC_FACILITY_REQ, L3_U7, {0x1C, 0x02, 0x91, 0xA1}, {}, {"08 02 80 05 62 1c 02 91 a1"}, 0, L3_U7,
     {}},
};

class RequestByState : public L3Test, public testing::WithParamInterface<ReqRow> {};

TEST_P(RequestByState, Row) {
    const ReqRow &r = GetParam();
    enter_row(r.state, r.before);
    RelCompWait[5] = r.rel_comp_wait;
    isdn_test::cc_request(5, r.code, r.elements);
    expect_row(r.sent, dataless(r.indication, r.state), r.next, r.after);
    if (r.trace) {
        EXPECT_TRUE(traced(r.trace)) << r.trace;
    }
    const bool to_idle = r.next == L3_U0 && r.state != L3_U0;
    EXPECT_EQ(to_idle ? 1 : 0, g_oDestroyLineValue[4]);
    EXPECT_EQ(to_idle ? 0 : r.rel_comp_wait, RelCompWait[5]);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestByState, testing::ValuesIn(kReqRows), RowName());

TEST_F(L3Test, OutgoingSetupTakesTheLocalReferenceAndIsKept) {
    isdn_test::cc_request(12, CC_SETUP_REQ, cat({speech(), channel(12)}));
    EXPECT_EQ(0x7F, l3cb[12].cr_hi);
    EXPECT_EQ(12, l3cb[12].cr_lo);
    EXPECT_EQ(L3_ORIGIN_LOCAL, l3cb[12].origin);
    EXPECT_EQ(15u, L3_RET_MB[12].len);
    EXPECT_EQ((Bytes{0x18, 0x03, 0xA9, 0x83, 0x8C}), Bytes(L3_RET_MB[12].data + 10, L3_RET_MB[12].data + 15));
}

TEST_F(L3Test, FacilityIsDroppedWhileSwitchedOff) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    g_Facility_Control.store(0);
    isdn_test::cc_request(5, CC_FACILITY_REQ, {0x1C, 0x02, 0x91, 0xA1});
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(isdn_test::traces().empty());
    g_Facility_Control.store(1);
    isdn_test::cc_request(5, CC_FACILITY_REQ, {0x1C, 0x02, 0x91, 0xA1});
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 05 62 1c 02 91 a1"}, sent(5));
}

TEST_F(L3Test, UnknownRequestsAndBlocksAreTraced) {
    isdn_test::cc_request(5, 200);
    isdn_test::cc_request(31, CC_ALERTING_REQ);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ((std::vector<std::string>{"[00000000]L3:5 RX->UNDEF PRIM:200", "[00000000]L3:31 no call block\r\n"}),
              isdn_test::traces());
}

TEST_F(L3Test, DataLinkRequestGoesToLapd) {
    isdn_test::cc_primitive(0, CC_DL_EST_REQ);
    const std::vector<Out> o = out();
    ASSERT_EQ(1u, o.size());
    EXPECT_EQ(DL_EST_REQ, o[0].type);
    EXPECT_EQ(0, o[0].ch);
}

// A data-less request that should carry a message sends nothing but
// changes the state all the same.
TEST_F(L3Test, EmptyRequestSendsNothingButMovesOn) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    isdn_test::cc_primitive(5, CC_DISCONNECT_REQ);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(traced("L3:5 MSG TX ERR0\r\n"));
    EXPECT_EQ(L3_U11, state(5));
    EXPECT_EQ(std::set<uint8_t>{T305}, timers(5));
}

TEST_F(L3Test, FullQueueIsTracedAndTheStateMovesOn) {
    enter(5, L3_U7, L3_ORIGIN_PEER, 0x0005);
    isdn::fail_next_addq(&L3TOL2Q, 1);
    isdn_test::cc_request(5, CC_SETUP_RESP);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(traced("L3:5 !COM_AddQ return\r\n"));
    EXPECT_EQ(L3_U8, state(5));
    EXPECT_EQ(std::set<uint8_t>{T313}, timers(5));
}

// ---- traces ----

TEST_F(L3Test, TransmitTraceShowsTheWholeMessage) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    Bytes big(261, 0x5A);  // a user-user element filling the mailbox: 266 bytes in all
    big[0] = 0x7E;
    big[1] = 0xFF;
    isdn_test::cc_request(5, CC_USER_INFO_REQ, big);
    ASSERT_EQ(1u, out().size());
    const std::vector<std::string> t = isdn_test::traces();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ("[00000000]L3:5, [U10]<<", t[0]);
    ASSERT_EQ(2u + 532 + 2, t[1].size());
    EXPECT_EQ("{08027F05207EFF5A5A", t[1].substr(0, 19));
    EXPECT_EQ("5A}\r\n", t[1].substr(t[1].size() - 5));
}

TEST_F(L3Test, NetworkSideTracesNStates) {
    G_line_interface.store(0);
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    peer(msg(true, 0x7F05, STATUS_ENQ));
    EXPECT_TRUE(traced("L3:5, [N10]>>"));
    EXPECT_TRUE(traced("L3:5, [N10]<<"));
}

TEST_F(L3Test, TracesAreWrittenOnlyWhileSwitchedOn) {
    tr_l3_Flag.store(0);
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    peer(msg(true, 0x7F05, STATUS_ENQ));
    up(DL_UDATA_IND);
    EXPECT_EQ(1u, out().size());
    EXPECT_TRUE(isdn_test::traces().empty());
    tr_l3_Flag.store(1);
    LAYER3_Print("%s", std::string(2000, 'x').c_str());  // cut at 1023, written as text
    LAYER3_Print("%s", "100%s\r\n");
    const std::vector<std::string> t = isdn_test::traces();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(std::string(1023, 'x'), t[0]);
    EXPECT_EQ("100%s\r\n", t[1]);
}

TEST_F(L3Test, EmptyMailboxTrace) {
    COM_MAILBOX m{};
    LAYER3_DisplayMB(7, &m, L3_RX);
    EXPECT_EQ(std::vector<std::string>{"[00000000]L3:7 MB EMPTY\r\n"}, isdn_test::traces());
}

// ---- forced release ----

TEST_F(L3Test, ForcedReleaseClearsTheCallWithCause16) {
    enter(5, L3_U10, L3_ORIGIN_PEER, 0x0105);
    COM_AssignTimer(&L3_TmrBlk, 5, T309, 0);
    RelCompWait[5] = 1;
    EXPECT_EQ(4, ISDN_ForcedCallRelease(4));
    EXPECT_EQ(std::vector<std::string>{"08 02 81 05 5a 08 02 80 90"}, sent(5));
    EXPECT_EQ(L3_U0, state(5));
    EXPECT_EQ(0, l3cb[5].cr_hi);
    EXPECT_EQ(0, l3cb[5].cr_lo);
    EXPECT_TRUE(timers(5).empty());
    EXPECT_EQ(0, RelCompWait[5]);
    EXPECT_EQ(1, g_oDestroyLineValue[4]);
    EXPECT_TRUE(isdn_test::cc_taken().empty());  // call control is not told
}

// An idle block holds the global reference's value 0: nothing is sent for it.
TEST_F(L3Test, ForcedReleaseOfAnIdleBlockSendsNothing) {
    EXPECT_EQ(8, ISDN_ForcedCallRelease(8));
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(1, g_oDestroyLineValue[8]);
    EXPECT_EQ(30, ISDN_ForcedCallRelease(30));  // no such port
    EXPECT_TRUE(out().empty());
}

// A T309 left running by a forced release would clear the next call on the block.
TEST_F(L3Test, CallAfterAForcedReleaseSurvivesTheOldT309) {
    enter(5, L3_U10, L3_ORIGIN_PEER, 0x0105);
    up(DL_REL_IND);
    ASSERT_EQ(std::set<uint8_t>{T309}, timers(5));
    ISDN_ForcedCallRelease(4);
    up(DL_EST_CONF);
    out();
    peer(setup(0x0044, 5));
    isdn_test::cc_request(5, CC_SETUP_RESP);
    peer(msg(false, 0x0044, CONNECT_ACK));
    ASSERT_EQ(L3_U10, state(5));
    isdn_test::cc_taken();
    ticks(6100);
    EXPECT_EQ(L3_U10, state(5));
    EXPECT_TRUE(isdn_test::cc_taken().empty());
}

// ISDN_ForcedCallRelease (and the pre-seizure) from the gateway core's
// thread while layer3_main's passes serve messages, commands and timers of
// the calls it releases.
TEST_F(L3Test, ForcedReleaseFromAnotherThreadWhileThePassesRun) {
    up(DL_EST_CONF);
    std::atomic<bool> done{false};
    std::thread main_thread([&] {
        for (int round = 0; !done.load(); ++round) {
            ISDN_ForcedCallRelease(static_cast<uint8_t>(round % 4));
            if (round % 64 == 0) GTRB_SetEnblockPreSeize(round / 64 % 4);  // refuses a SETUP now and then
        }
    });
    for (int round = 0; round < 300; ++round) {
        const uint8_t b = static_cast<uint8_t>(1 + round % 4);
        const uint16_t cref = static_cast<uint16_t>(0x100 + round);
        peer(setup(cref, b));
        isdn_test::cc_queue_request(b, CC_PROCEEDING_REQ);
        sched.run_passes("layer3_main", 1);
        isdn_test::cc_queue_request(b, CC_SETUP_RESP);
        sched.run_passes("layer3_main", 1);
        ticks(1);
        peer(msg(false, cref, CONNECT_ACK));
        peer(msg(false, cref, RELEASE_COMP, cause(16)));
    }
    done.store(true);
    main_thread.join();
    for (uint8_t b = 1; b <= 4; ++b) {
        EXPECT_EQ(L3_U0, state(b)) << int(b);
        EXPECT_TRUE(timers(b).empty()) << int(b);
    }
    // every message queued whole
    for (const Out &o : out()) {
        ASSERT_EQ(DL_DATA_REQ, o.type);
        ASSERT_GE(o.data.size(), 5u);
        EXPECT_EQ(0x08, o.data[0]);
    }
}

}  // namespace
}  // namespace l3_test
