// Received messages: the choice of the call block, each message type in
// each call state, the data link's events per block and the primitives
// LAPD hands up.
#include "tests/unit/layer3/l3_fixture.h"

namespace l3_test {
namespace {

using namespace q931;

// ---- the choice of the block ----

struct Choice {
    const char *name;
    // Called after SetUp has reset the blocks, so what it writes is what the message meets. A
    // plain function pointer takes only lambdas without captures, which is why the rows spell out
    // their blocks as constants.
    void (*before)();  // blocks put in place first, or null
    Bytes message;
    // The whole content of L3TOL2Q in sending order, as lower-case octets with blanks between. The
    // table calls sent() without a block, so the block an answer goes out on is not checked here.
    std::vector<std::string> sent;
    std::vector<Indication> indications;
    const char *trace;     // a trace line holding this, or null
    // With 0 the state check is skipped and block_state means nothing, so a row cannot check block
    // 0 itself.
    uint8_t block;         // a block whose state is checked, or 0
    uint8_t block_state;
    // Google Test finds this by argument-dependent lookup and prints the row's name; without it a
    // failing row would be shown as raw bytes.
    friend void PrintTo(const Choice &r, std::ostream *os) { *os << r.name; }
};

// Does what L3Test::enter does, but as a free function, since the captureless lambdas of the table
// have no access to the fixture's protected members. Mind the argument order: here the reference
// comes before the origin, in enter after it.
void PutCall(uint8_t block, uint8_t s, uint16_t cref, uint8_t origin = L3_ORIGIN_PEER) {
    l3cb[block].state = s;
    l3cb[block].origin = origin;
    l3cb[block].cr_len = 2;
    // The shift binds tighter than the mask, so 0x7F03 gives cr_hi 0x7F and cr_lo 0x03. The top
    // bit is masked off because the flag is not part of the stored reference; which side set the
    // call up is told by origin.
    l3cb[block].cr_hi = static_cast<uint8_t>(cref >> 8 & 0x7F);
    l3cb[block].cr_lo = static_cast<uint8_t>(cref & 0xFF);
}

// Has to match octet for octet the elements setup() puts in its message, because the indication's
// data is compared with them.
Bytes SetupElements(uint8_t c) { return cat({speech(), channel(c)}); }
// Block and channel are separate arguments because they part above 16: channel 17 belongs to block
// 16 and channel 31 to block 30. The state is U6 since the block has already left U0 when call
// control hears of the call.
Indication SetupInd(uint8_t block, uint8_t c) { return {CC_SETUP_IND, block, L3_U6, SetupElements(c)}; }

// A SETUP finds its block by the channel element: 1 to 15 name the block of the same number, 17 to
// 31 the block one lower, and 16 is refused. Other messages are looked up by call reference.
// Answers turn the received flag round, so 00 01 comes back as 80 01, and 7F-style references stay
// in seven bits. The last octet of a cause is the value with the top bit set: 0xAC is 44. Rows
// without an answer and without an indication show that the message is dropped.
const Choice kChoices[] = {
    {"PD 9", nullptr, {0x09, 0x02, 0x00, 0x01, SETUP, 0x18, 0x01, 0x81}, {}, {}, nullptr, 1, L3_U0},
    {"CR length 1", nullptr, {0x08, 0x01, 0x01, SETUP, 0x18, 0x01, 0x81}, {}, {}, "L3:Wrong CR LEN->1\r\n", 0, 0},
    {"SETUP with the flag set", nullptr, msg(true, 1, SETUP, SetupElements(1)), {}, {}, "L3:Wrong CR FLAG\r\n", 1, L3_U0},
    {"element 0x00", nullptr, msg(false, 1, SETUP, cat({speech(), {0x00, 0x01, 0x00}, channel(1)})),
     {"08 02 80 01 5a 08 02 80 e0"}, {}, "L3:0 INV IE RX\r\n", 1, L3_U0},
    {"no channel element", nullptr, msg(false, 1, SETUP, speech()), {}, {}, "L3:NO CH IE\r\n", 0, 0},
    {"channel 1", nullptr, setup(1, 1), {}, {SetupInd(1, 1)}, nullptr, 1, L3_U6},
    {"channel 15", nullptr, setup(1, 15), {}, {SetupInd(15, 15)}, nullptr, 15, L3_U6},
    {"channel 16", nullptr, setup(1, 16), {"08 02 80 01 5a 08 02 80 86"}, {}, "L3:16 Wrong CH NO\r\n", 16, L3_U0},
    {"channel 17", nullptr, setup(1, 17), {}, {SetupInd(16, 17)}, nullptr, 16, L3_U6},
    {"channel 31", nullptr, setup(1, 31), {}, {SetupInd(30, 31)}, nullptr, 30, L3_U6},
    {"channel 0", nullptr, setup(1, 0), {}, {}, "L3:0 Wrong CH NO\r\n", 0, 0},
    {"channel 32", nullptr, setup(1, 32), {}, {}, "L3:32 Wrong CH NO\r\n", 0, 0},
    {"U6, the same reference", [] { PutCall(3, L3_U6, 0x0001); }, setup(1, 3), {}, {},
     "L3:3 same call (0, 1, U6)\r\n", 3, L3_U6},
    {"U6, a new reference", [] { PutCall(3, L3_U6, 0x0002); }, setup(1, 3), {}, {SetupInd(3, 3)},
     "L3:3 in use2 (0, 1, U6)\r\n", 3, L3_U6},
    {"pre-seized", [] { l3cb[3].preseize = 1; }, setup(0x0102, 3), {"08 02 81 02 5a 08 02 80 91"}, {},
     "L_3]RELCOMP(PRESEIZE)TX (3,1,2)\r\n", 3, L3_U0},
    {"busy, a new reference", [] { PutCall(3, L3_U10, 0x7F03, L3_ORIGIN_LOCAL); }, setup(1, 3),
     {"08 02 80 01 5a 08 02 80 ac"}, {}, "L3:3 RELCOMP TX (0, 1, U10)\r\n", 3, L3_U10},
    {"busy, the same reference", [] { PutCall(3, L3_U10, 0x0001); }, setup(1, 3), {}, {}, "L3:3 in use U10", 3,
     L3_U10},
    {"unknown reference: DISCONNECT", nullptr, msg(false, 5, DISCONNECT, cause(16)),
     {"08 02 80 05 5a 08 02 80 d1"}, {}, nullptr, 0, 0},
    {"unknown reference: DISCONNECT, flag set", nullptr, msg(true, 5, DISCONNECT, cause(16)),
     {"08 02 00 05 5a 08 02 80 d1"}, {}, nullptr, 0, 0},
    {"unknown reference: RELEASE COMPLETE", nullptr, msg(false, 5, RELEASE_COMP, cause(16)), {}, {}, nullptr, 0, 0},
    {"unknown reference: STATUS without state", nullptr, msg(false, 5, STATUS, cause(30)), {}, {}, nullptr, 0, 0},
    {"unknown reference: STATUS, state 0", nullptr, msg(false, 5, STATUS, cat({cause(30), call_state(0)})), {}, {},
     nullptr, 0, 0},
    {"unknown reference: STATUS, state 10", nullptr, msg(false, 5, STATUS, cat({cause(30), call_state(10)})),
     {"08 02 80 05 5a 08 03 80 e5 7d"}, {}, nullptr, 0, 0},
    {"global reference", nullptr, msg(false, 0, SETUP_ACK, channel(1)), {"08 02 80 00 7d 08 02 80 d1 14 01 00"}, {},
     "LAYER3_GlobalCall STATUS 1\r\n", 1, L3_U0},
};

// Each row is a test of its own with a new fixture, so SetUp runs before it and no row sees the
// blocks another one left.
class BlockChoice : public L3Test, public testing::WithParamInterface<Choice> {};

TEST_P(BlockChoice, AnswersAndBlocks) {
    const Choice &c = GetParam();
    if (c.before) c.before();
    // Queues the message and runs a single layer3_main pass, so answer, indication and new state
    // must all come out of that one pass.
    peer(c.message);
    EXPECT_EQ(c.sent, sent());
    EXPECT_EQ(c.indications, isdn_test::cc_taken());
    // A null trace leaves the traces unchecked; it does not claim that nothing was traced.
    if (c.trace) {
        EXPECT_TRUE(traced(c.trace)) << c.trace;
    }
    if (c.block) {
        EXPECT_EQ(c.block_state, state(c.block));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlockChoice, testing::ValuesIn(kChoices), RowName());

TEST_F(L3Test, NewCallTakesTheReferenceAndEveryLaterMessageFindsIt) {
    // Channel 17 puts the call on block 16. The two reference octets differ, so swapping high and
    // low would show in the checks below.
    peer(setup(0x0102, 17));
    ASSERT_EQ(L3_U6, state(16));
    EXPECT_EQ(0x01, l3cb[16].cr_hi);
    EXPECT_EQ(0x02, l3cb[16].cr_lo);
    EXPECT_EQ(L3_ORIGIN_PEER, l3cb[16].origin);
    isdn_test::cc_taken();
    // STATUS ENQUIRY carries no channel element, so the reference alone can lead to block 16.
    peer(msg(false, 0x0102, STATUS_ENQ));
    // The answer is a STATUS (7d) with the flag turned round, 01 becoming 81, then cause 30 (0x80
    // + 30 = 0x9e) and call state 6, the U6 the SETUP led to.
    EXPECT_EQ(std::vector<std::string>{"08 02 81 02 7d 08 02 80 9e 14 01 06"}, sent(16));
}

TEST_F(L3Test, PreSeizedChannelRefusesEachSetupUntilFreed) {
    // The port argument counts from 0, the blocks from 1: port 2 is block 3, which the check after
    // the loop confirms.
    GTRB_SetEnblockPreSeize(2);  // block 3
    // Two rounds, because the first refusal must not use up the pre-seizure: the second SETUP has
    // to meet the same answer.
    for (int i = 0; i < 2; ++i) {
        peer(setup(0x0007, 3));
        EXPECT_EQ(std::vector<std::string>{"08 02 80 07 5a 08 02 80 91"}, sent()) << i;
        // Block 0 stands for the global call reference, whose messages carry a zero reference.
        // Refusing a call must not leave that call's 0x0007 behind in it.
        EXPECT_EQ(0, l3cb[0].cr_hi);
        EXPECT_EQ(0, l3cb[0].cr_lo);
    }
    EXPECT_EQ(1, l3cb[3].preseize);
    isdn_test::cc_request(3, CC_DISCONNECT_REQ, cause(16));  // U0: clears the pre-seizure
    // The same SETUP as in the loop is now accepted, so nothing but the pre-seizure had been
    // holding it back.
    peer(setup(0x0007, 3));
    EXPECT_EQ(L3_U6, state(3));
}

// A network call and a call set up here on block 5 hold 0x7F05 at once:
// the flag of the received message picks the call.
TEST_F(L3Test, SameReferenceBothWaysIsToldApartByTheFlag) {
    // Equal references are possible because each side numbers its own calls. The two blocks differ
    // in origin, and both are in U10, so a DISCONNECT that reaches the wrong one shows as a wrong
    // U12.
    PutCall(5, L3_U10, 0x7F05, L3_ORIGIN_LOCAL);
    PutCall(9, L3_U10, 0x7F05, L3_ORIGIN_PEER);
    // The side that set a call up sends with the flag clear, the other side with it set. A clear
    // flag from the peer therefore means the peer's call, block 9.
    peer(msg(false, 0x7F05, DISCONNECT, cause(16)));  // from the network's own call
    EXPECT_EQ(L3_U10, state(5));
    EXPECT_EQ(L3_U12, state(9));
    peer(msg(true, 0x7F05, DISCONNECT, cause(16)));  // towards the call set up here
    EXPECT_EQ(L3_U12, state(5));
    // only one call with the reference: it is found whatever the flag says
    PutCall(12, L3_U4, 0x0203, L3_ORIGIN_LOCAL);
    // The clear flag does not fit a call of local origin, yet block 12 is the single holder of
    // 0x0203 and takes the CONNECT from U4 to U10. The flag decides between several matches; it
    // does not rule out a lone one.
    peer(msg(false, 0x0203, CONNECT));
    EXPECT_EQ(L3_U10, state(12));
}

// ---- received messages by call state ----

struct MsgRow {
    const char *name;
    uint8_t state;
    uint8_t type;
    // Serves twice: as the elements of the message sent in, and as the data expected in the
    // indication unless its code is one of the two that carry none.
    Bytes elements;
    std::set<uint8_t> before;  // timers running before
    std::vector<std::string> sent;
    // The indication is expected with the state the block had before the message, not with next:
    // CONNECT in U1 is reported with U1 although the block ends in U10.
    uint8_t indication;  // 0: none
    uint8_t next;
    // The full set of block 5's running timers afterwards, not just the changes. A timer that
    // should run on has to be listed again, as T322 is in the ALERTING U3 row.
    std::set<uint8_t> after;
    // The expected RelCompWait[5]. The default lets most rows leave it out; a 1 stands where a
    // RELEASE was passed up and its RELEASE COMPLETE is still owed by call control.
    uint8_t rel_comp_wait = 0;
    friend void PrintTo(const MsgRow &r, std::ostream *os) { *os << r.name; }
};

// Whole elements, identifier and length octet included. The tests look at whether they reach call
// control unchanged, not at what they mean.
const Bytes kProgress = {0x1E, 0x02, 0x81, 0x88};
const Bytes kDisplay = {0x28, 0x02, 0x41, 0x42};
// STATUS with cause 98 and the state: the message is not allowed there.
std::string Unexpected(uint8_t s) {
    // The text has 12 octets, 35 characters and the terminator. The flag octet follows from who
    // set the call up: a local call sends 7f, one of the peer's 80. For U10 this gives "08 02 7f
    // 05 7d 08 02 80 e2 14 01 0a", where e2 is 98 with the top bit set and 0a is the state in
    // hexadecimal. It relies on the L3_U constants having the values of their state numbers.
    char t[64];
    snprintf(t, sizeof t, "08 02 %s 05 7d 08 02 80 e2 14 01 %02x", local_call(s) ? "7f" : "80", s);
    return t;
}

// A message that does not fit the state gets Unexpected() and changes neither state nor timers.
// RELEASE leaves the state alone and waits for call control, except in U19, where both sides are
// releasing and the block is freed at once. A STATUS reporting state 0 frees the block. One
// reporting a different state is passed over in U3 and U19, and in U4 with cause 96, 97, 99 or
// 100; with 98 or no cause at all it starts a RELEASE with cause 101 and T308.
const MsgRow kMsgRows[] = {
    {"ALERTING U1", L3_U1, ALERTING, kProgress, {T303}, {}, CC_ALERTING_IND, L3_U4, {}},
    {"ALERTING U2", L3_U2, ALERTING, kProgress, {}, {}, CC_ALERTING_IND, L3_U4, {}},
    {"ALERTING U3", L3_U3, ALERTING, kProgress, {T322}, {}, CC_ALERTING_IND, L3_U4, {T322}},
    {"ALERTING U10", L3_U10, ALERTING, kProgress, {}, {Unexpected(10)}, 0, L3_U10, {}},
    {"CALL PROCEEDING U1", L3_U1, CALL_PROCEEDING, {}, {T303}, {}, CC_PROCEEDING_IND, L3_U3, {}},
    {"CALL PROCEEDING U2", L3_U2, CALL_PROCEEDING, {}, {}, {}, CC_PROCEEDING_IND, L3_U3, {}},
    {"CALL PROCEEDING U4", L3_U4, CALL_PROCEEDING, {}, {}, {Unexpected(4)}, 0, L3_U4, {}},
    {"PROGRESS U2", L3_U2, PROGRESS, kProgress, {}, {}, CC_PROGRESS_IND, L3_U2, {}},
    {"PROGRESS U4", L3_U4, PROGRESS, kProgress, {}, {}, CC_PROGRESS_IND, L3_U4, {}},
    {"PROGRESS U1", L3_U1, PROGRESS, kProgress, {T303}, {Unexpected(1)}, 0, L3_U1, {T303}},
    {"CONNECT U1", L3_U1, CONNECT, {}, {T303}, {}, CC_SETUP_CONF, L3_U10, {}},
    {"CONNECT U4", L3_U4, CONNECT, kDisplay, {}, {}, CC_SETUP_CONF, L3_U10, {}},
    {"CONNECT U8", L3_U8, CONNECT, {}, {T313}, {Unexpected(8)}, 0, L3_U8, {T313}},
    {"SETUP ACKNOWLEDGE U1", L3_U1, SETUP_ACK, channel(5), {T303}, {}, CC_MORE_INFO_IND, L3_U2, {}},
    {"SETUP ACKNOWLEDGE U1, another channel", L3_U1, SETUP_ACK, channel(6), {T303}, {}, CC_SETUP_CONF_ERR, L3_U0, {}},
    {"SETUP ACKNOWLEDGE U1, no channel", L3_U1, SETUP_ACK, kProgress, {T303}, {}, CC_SETUP_CONF_ERR, L3_U0, {}},
    {"SETUP ACKNOWLEDGE U3", L3_U3, SETUP_ACK, channel(5), {}, {Unexpected(3)}, 0, L3_U3, {}},
    {"CONNECT ACKNOWLEDGE U8", L3_U8, CONNECT_ACK, {}, {T313}, {}, CC_SETUP_COMP_IND, L3_U10, {}},
    {"CONNECT ACKNOWLEDGE U10", L3_U10, CONNECT_ACK, {}, {}, {Unexpected(10)}, 0, L3_U10, {}},
    {"USER INFORMATION U6", L3_U6, USER_INFO, kDisplay, {}, {}, CC_USER_INFO_IND, L3_U6, {}},
    {"DISCONNECT U1", L3_U1, DISCONNECT, cause(16), {T303}, {Unexpected(1)}, 0, L3_U1, {T303}},
    {"DISCONNECT U12", L3_U12, DISCONNECT, cause(16), {}, {Unexpected(12)}, 0, L3_U12, {}},
    {"DISCONNECT U15", L3_U15, DISCONNECT, cause(16), {}, {Unexpected(15)}, 0, L3_U15, {}},
    {"DISCONNECT U11", L3_U11, DISCONNECT, cause(16), {T305}, {}, CC_DISCONNECT_IND, L3_U11, {}},
    {"DISCONNECT U17", L3_U17, DISCONNECT, cause(16), {}, {}, 0, L3_U17, {}},
    {"DISCONNECT U19", L3_U19, DISCONNECT, cause(16), {T308}, {}, 0, L3_U19, {T308}},
    {"DISCONNECT U3", L3_U3, DISCONNECT, cause(16), {T322}, {}, CC_DISCONNECT_IND, L3_U12, {}},
    {"DISCONNECT U8", L3_U8, DISCONNECT, cause(16), {T313}, {}, CC_DISCONNECT_IND, L3_U12, {}},
    {"DISCONNECT U25", L3_U25, DISCONNECT, cause(16), {T302}, {}, CC_DISCONNECT_IND, L3_U12, {}},
    {"DISCONNECT U10", L3_U10, DISCONNECT, cause(16), {}, {}, CC_DISCONNECT_IND, L3_U12, {}},
    {"DISCONNECT U4", L3_U4, DISCONNECT, cause(17), {}, {}, CC_DISCONNECT_IND, L3_U12, {}},
    {"RELEASE U15", L3_U15, RELEASE, cause(16), {}, {}, 0, L3_U15, {}},
    {"RELEASE U19", L3_U19, RELEASE, cause(16), {T308}, {}, CC_RELEASE_CONF, L3_U0, {}},
    {"RELEASE U17", L3_U17, RELEASE, cause(16), {}, {}, CC_RELEASE_IND, L3_U17, {}},
    {"RELEASE U1", L3_U1, RELEASE, cause(16), {T303}, {}, CC_RELEASE_IND, L3_U1, {}, 1},
    {"RELEASE U3", L3_U3, RELEASE, cause(16), {T322}, {}, CC_RELEASE_IND, L3_U3, {}, 1},
    {"RELEASE U8", L3_U8, RELEASE, cause(16), {T313}, {}, CC_RELEASE_IND, L3_U8, {}, 1},
    {"RELEASE U11", L3_U11, RELEASE, cause(16), {T305}, {}, CC_RELEASE_IND, L3_U11, {}, 1},
    {"RELEASE U25", L3_U25, RELEASE, cause(16), {T302}, {}, CC_RELEASE_IND, L3_U25, {}, 1},
    {"RELEASE U10", L3_U10, RELEASE, cause(16), {}, {}, CC_RELEASE_IND, L3_U10, {}, 1},
    {"RELEASE COMPLETE U15", L3_U15, RELEASE_COMP, cause(16), {}, {Unexpected(15)}, 0, L3_U15, {}},
    {"RELEASE COMPLETE U17", L3_U17, RELEASE_COMP, cause(16), {}, {Unexpected(17)}, 0, L3_U17, {}},
    {"RELEASE COMPLETE U1", L3_U1, RELEASE_COMP, cause(16), {T303}, {}, CC_RELEASE_CONF, L3_U0, {}},
    {"RELEASE COMPLETE U19", L3_U19, RELEASE_COMP, cause(16), {T308}, {}, CC_RELEASE_CONF, L3_U0, {}},
    {"RELEASE COMPLETE U25", L3_U25, RELEASE_COMP, cause(16), {T302}, {}, CC_RELEASE_CONF, L3_U0, {}},
    {"RELEASE COMPLETE U10", L3_U10, RELEASE_COMP, cause(16), {}, {}, CC_RELEASE_CONF, L3_U0, {}},
    {"FACILITY U10", L3_U10, FACILITY, kDisplay, {}, {}, CC_FACILITY_IND, L3_U10, {}},
    {"NOTIFY U4", L3_U4, NOTIFY, {0x27, 0x01, 0x80}, {}, {}, CC_NOTIFY_IND, L3_U4, {}},
    {"STATUS ENQUIRY U10", L3_U10, STATUS_ENQ, {}, {}, {"08 02 7f 05 7d 08 02 80 9e 14 01 0a"}, 0, L3_U10, {}},
    {"STATUS ENQUIRY U25", L3_U25, STATUS_ENQ, {}, {T302}, {"08 02 80 05 7d 08 02 80 9e 14 01 19"}, 0, L3_U25, {T302}},
    {"INFORMATION U1", L3_U1, INFORMATION, kDisplay, {T303}, {Unexpected(1)}, 0, L3_U1, {T303}},
    {"INFORMATION U6", L3_U6, INFORMATION, kDisplay, {}, {Unexpected(6)}, 0, L3_U6, {}},
    {"INFORMATION U17", L3_U17, INFORMATION, kDisplay, {}, {Unexpected(17)}, 0, L3_U17, {}},
    {"INFORMATION U25", L3_U25, INFORMATION, kDisplay, {T302}, {}, CC_INFO_IND, L3_U25, {T302}},
    {"INFORMATION U10", L3_U10, INFORMATION, kDisplay, {}, {}, CC_INFO_IND, L3_U10, {}},
    {"STATUS U10, no call state", L3_U10, STATUS, cause(30), {}, {}, 0, L3_U10, {}},
    {"STATUS U3, state 0", L3_U3, STATUS, cat({cause(30), call_state(0)}), {T322}, {}, CC_STATUS_IND_ERR, L3_U0, {}},
    {"STATUS U19, state 0", L3_U19, STATUS, cat({cause(30), call_state(0)}), {T308}, {}, CC_STATUS_IND_ERR, L3_U0,
     {}},
    {"STATUS U3, state 4", L3_U3, STATUS, cat({cause(30), call_state(4)}), {T322}, {}, 0, L3_U3, {T322}},
    {"STATUS U19, state 10", L3_U19, STATUS, cat({cause(30), call_state(10)}), {T308}, {}, 0, L3_U19, {T308}},
    {"STATUS U10, state 0", L3_U10, STATUS, cat({cause(30), call_state(0)}), {}, {}, CC_STATUS_IND_ERR, L3_U0, {}},
    {"STATUS U10, state 10", L3_U10, STATUS, cat({cause(30), call_state(10)}), {}, {}, 0, L3_U10, {}},
    {"STATUS U4, state 10, cause 96", L3_U4, STATUS, cat({cause(96), call_state(10)}), {}, {}, 0, L3_U4, {}},
    {"STATUS U4, state 10, cause 97", L3_U4, STATUS, cat({cause(97), call_state(10)}), {}, {}, 0, L3_U4, {}},
    {"STATUS U4, state 10, cause 99", L3_U4, STATUS, cat({cause(99), call_state(10)}), {}, {}, 0, L3_U4, {}},
    {"STATUS U4, state 10, cause 100", L3_U4, STATUS, cat({cause(100), call_state(10)}), {}, {}, 0, L3_U4, {}},
    {"STATUS U4, state 10, cause 98", L3_U4, STATUS, cat({cause(98), call_state(10)}), {},
     {"08 02 7f 05 4d 08 03 80 e5 7d"}, CC_STATUS_IND_ERR, L3_U19, {T308}},
    {"STATUS U4, state 10, no cause", L3_U4, STATUS, call_state(0x4A), {}, {"08 02 7f 05 4d 08 03 80 e5 7d"},
     CC_STATUS_IND_ERR, L3_U19, {T308}},
    {"RESUME U10", L3_U10, RESUME, {}, {}, {Unexpected(10)}, 0, L3_U10, {}},
    {"SUSPEND REJECT U15", L3_U15, SUSPEND_REJ, cause(16), {}, {Unexpected(15)}, 0, L3_U15, {}},
};

class MessageByState : public L3Test, public testing::WithParamInterface<MsgRow> {};

TEST_P(MessageByState, Row) {
    const MsgRow &r = GetParam();
    // Starts the listed timers for real on L3_TmrBlk, so a handler that forgets to stop one leaves
    // it in the set compared at the end.
    enter_row(r.state, r.before);
    // The peer sets the flag on a call set up here and clears it on its own: in U10 the message
    // begins 08 02 ff 05, in U6 08 02 00 05.
    peer(msg(local_call(r.state), row_cref(r.state), r.type, r.elements));
    // These two codes report a failure and come without data even though the message had elements;
    // the other indications hand the elements on.
    const bool dataless_code = r.indication == CC_SETUP_CONF_ERR || r.indication == CC_STATUS_IND_ERR;
    std::vector<Indication> want = dataless(r.indication, r.state);
    // The empty case comes first because rows with indication 0 have no want[0] to fill in.
    if (!want.empty() && !dataless_code) want[0].data = r.elements;
    expect_row(r.sent, want, r.next, r.after);
    // Checked in every row, so the rows expecting 0 also show that their message does not set the
    // wait by mistake.
    EXPECT_EQ(r.rel_comp_wait, RelCompWait[5]);
    // only a road back to U0 flags the port for destruction and clears the reference
    EXPECT_EQ(r.next == L3_U0 ? 1 : 0, g_oDestroyLineValue[4]);
    if (r.next == L3_U0) {
        EXPECT_EQ(0, l3cb[5].cr_lo);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MessageByState, testing::ValuesIn(kMsgRows), RowName());

TEST_F(L3Test, UndefinedMessageTypeIsAnsweredAndTraced) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    // 0x60 is 96 in decimal, the form the trace shows it in. The answer is the same STATUS with
    // cause 98 that a known but unfitting type gets.
    peer(msg(true, 0x7F05, 0x60));
    EXPECT_EQ(std::vector<std::string>{Unexpected(10)}, sent());
    EXPECT_TRUE(traced("L3:5 UNDEF L3MSG:96\r\n"));
    EXPECT_TRUE(traced("LAYER3_UnexpectedMsg STATUS 2\r\n"));
}

TEST_F(L3Test, StatusTraceShowsOwnAndReportedState) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    peer(msg(true, 0x7F05, STATUS, cat({cause(30), call_state(10)})));
    EXPECT_TRUE(traced("LAYER3_L2StatusMsg id = 5 10 10 \r\n"));
    // The first STATUS agreed with the block's state and left it in U10, so the same call can take
    // a second one. Without a call-state element the trace shows -1 in place of the reported
    // state.
    peer(msg(true, 0x7F05, STATUS, cause(30)));
    EXPECT_TRUE(traced("LAYER3_L2StatusMsg id = 5 10 -1 \r\n"));
}

// The peer's SETUP enters U6 before CC_SETUP_IND: a refusal call control
// makes inside the indication stands.
TEST_F(L3Test, SetupRefusedFromInsideTheIndication) {
    // The handler runs inside the layer-3 pass and calls back into layer 3 before the SETUP's
    // processing has returned. If U6 were entered after the indication, it would overwrite the U0
    // left by the rejection.
    isdn_test::cc_on(CC_SETUP_IND, [](const Indication &i) { isdn_test::cc_request(i.block, CC_REJECT_REQ, cause(34)); });
    peer(setup(0x0042, 7));
    // Cause 34 with the top bit set is a2. One pass has both taken the SETUP and sent the refusal.
    EXPECT_EQ(std::vector<std::string>{"08 02 80 42 5a 08 02 80 a2"}, sent(7));
    EXPECT_EQ(L3_U0, state(7));
    EXPECT_EQ(1, g_oDestroyLineValue[6]);
    EXPECT_EQ(0x42, l3cb[7].cr_lo);  // a rejection keeps the reference bytes
}

// The suspend and resume answers have no caller (the dispatch takes them
// as unexpected); called directly, each acts in its own state only.
TEST_F(L3Test, SuspendAndResumeAnswersWithoutCaller) {
    COM_MAILBOX m{};
    // The handlers are called with the block as an argument. The mailbox keeps this message with
    // reference 0x7F05 for blocks 6 to 8 as well, so the block number passed in picks the call,
    // not the reference.
    const Bytes ack = msg(true, 0x7F05, 0x2D, cause(16));
    std::copy(ack.begin(), ack.end(), m.data);
    m.len = static_cast<uint32_t>(ack.size());
    enter(5, L3_U15, L3_ORIGIN_LOCAL, 0x7F05);
    COM_AssignTimer(&L3_TmrBlk, 5, T319, 0);
    LAYER3_L2SuspendAckMsg(5, &m);
    // The indication holds the cause element alone; the five octets of header in front of it are
    // not handed up.
    EXPECT_EQ((std::vector<Indication>{{CC_SUSPEND_CONF, 5, L3_U15, cause(16)}}), isdn_test::cc_taken());
    EXPECT_EQ(L3_U0, state(5));
    EXPECT_TRUE(timers(5).empty());
    EXPECT_EQ(1, g_oDestroyLineValue[4]);

    enter(6, L3_U15, L3_ORIGIN_LOCAL, 0x7F06);
    // Five octets are protocol discriminator, reference length, two reference octets and message
    // type, that is, a message without elements. The length is set again before each call so that
    // none depends on what the one before left in the mailbox.
    m.len = 5;
    LAYER3_L2SuspendRejMsg(6, &m);
    EXPECT_EQ(L3_U10, state(6));
    enter(7, L3_U17, L3_ORIGIN_LOCAL, 0x7F07);
    m.len = 5;
    LAYER3_L2ResumeAckMsg(7, &m);
    EXPECT_EQ(L3_U10, state(7));
    enter(8, L3_U17, L3_ORIGIN_LOCAL, 0x7F08);
    m.len = 5;
    LAYER3_L2ResumeRejMsg(8, &m);
    EXPECT_EQ(L3_U0, state(8));
    // The calls since the last cc_taken, in order: both suspend reject and resume confirm return
    // to the active state U10, while the resume reject frees its block.
    EXPECT_EQ((std::vector<uint8_t>{CC_SUSPEND_REJ_IND, CC_RESUME_CONF, CC_RESUME_REJ_IND}), isdn_test::cc_codes());
    EXPECT_TRUE(out().empty());
    // in other states: unexpected (STATUS 98), except a RESUME REJECT
    m.len = 5;
    LAYER3_L2ResumeRejMsg(6, &m);
    m.len = 5;
    LAYER3_L2SuspendAckMsg(6, &m);
    // Block 6 is in U10 by now. A single STATUS for two calls shows that the RESUME REJECT was
    // passed over in silence and the SUSPEND ACKNOWLEDGE answered.
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 06 7d 08 02 80 e2 14 01 0a"}, sent(6));
}

// ---- the data link's events ----

struct LinkRow {
    const char *name;
    uint8_t event;
    uint8_t state;
    std::set<uint8_t> before;
    std::vector<std::string> sent;
    // Link events bring no message, so each expected indication is built without data.
    uint8_t indication;
    uint8_t next;
    std::set<uint8_t> after;
    friend void PrintTo(const LinkRow &r, std::ostream *os) { *os << r.name; }
};

// A link that comes up anew ends calls in the overlap states U2 and U25 with a DISCONNECT (0xa9 is
// cause 41) and T305, while an active call stays. EST_IND leaves T309 running and EST_CONF stops
// it. A lost link frees the blocks listed here without a message. REL_IND in U10 has no row,
// because it puts a DL_EST_REQ on the queue and sent() accepts DL_DATA_REQ only.
const LinkRow kLinkRows[] = {
    {"EST_IND U2", DL_EST_IND, L3_U2, {}, {"08 02 7f 05 45 08 02 80 a9"}, CC_DL_EST_ERR, L3_U11, {T305}},
    {"EST_IND U25", DL_EST_IND, L3_U25, {T302}, {"08 02 80 05 45 08 02 80 a9"}, CC_DL_EST_ERR, L3_U11, {T305}},
    {"EST_IND U10", DL_EST_IND, L3_U10, {T309}, {}, 0, L3_U10, {T309}},
    {"EST_CONF U10", DL_EST_CONF, L3_U10, {T309}, {}, 0, L3_U10, {}},
    {"EST_CONF U2", DL_EST_CONF, L3_U2, {}, {}, 0, L3_U2, {}},
    {"REL_IND U2", DL_REL_IND, L3_U2, {}, {}, CC_SETUP_CONF_ERR, L3_U0, {}},
    {"REL_IND U25", DL_REL_IND, L3_U25, {T302}, {}, CC_RELEASE_IND_ERR, L3_U0, {}},
    {"REL_IND U4", DL_REL_IND, L3_U4, {T310}, {}, CC_RELEASE_IND_ERR, L3_U0, {}},
    {"REL_IND U19", DL_REL_IND, L3_U19, {T308}, {}, CC_RELEASE_IND_ERR, L3_U0, {}},
};

class LinkByState : public L3Test, public testing::WithParamInterface<LinkRow> {};

TEST_P(LinkByState, Row) {
    const LinkRow &r = GetParam();
    enter_row(r.state, r.before);
    up(r.event);
    expect_row(r.sent, dataless(r.indication, r.state), r.next, r.after);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkByState, testing::ValuesIn(kLinkRows), RowName());

// Q.931 5.8.9: one DL-ESTABLISH request for the link, however many calls
// it carried; only the active calls keep their blocks, for T309.
TEST_F(L3Test, ReleaseWithActiveCallsAsksForTheLinkOnce) {
    // The blocks lie apart and on both sides of 16, so a request made per active call would show
    // up as three entries.
    for (uint8_t b : {2, 9, 24}) enter(b, L3_U10, L3_ORIGIN_PEER, b);
    enter(4, L3_U7, L3_ORIGIN_PEER, 4);
    // Brings the link up first, so that the REL_IND is a real change; whatever this put on the
    // queue is thrown away by the out() after it.
    up(DL_EST_CONF);
    out();
    up(DL_REL_IND);
    const std::vector<Out> o = out();
    ASSERT_EQ(1u, o.size());
    EXPECT_EQ(DL_EST_REQ, o[0].type);
    EXPECT_TRUE(o[0].data.empty());
    for (uint8_t b : {2, 9, 24}) {
        EXPECT_EQ(L3_U10, state(b));
        EXPECT_EQ(std::set<uint8_t>{T309}, timers(b));
    }
    // U7 is not yet active, so this block is freed at once and gets no T309.
    EXPECT_EQ(L3_U0, state(4));
    // T309 is running by now, and that must not keep layer 3 from asking for the link again.
    up(DL_REL_IND);  // the next failure asks once more
    EXPECT_EQ(1u, out().size());
}

TEST_F(L3Test, ReleaseWithoutActiveCallAsksForNothing) {
    // The counterpart of the test above: with no call in U10 there is nothing to bring the link
    // back for.
    enter(4, L3_U7, L3_ORIGIN_PEER, 4);
    up(DL_REL_IND);
    EXPECT_TRUE(out().empty());
}

// ---- primitives from LAPD ----

TEST_F(L3Test, ActivationBeforeTheBoardAttributesIsOnlyTraced) {
    up(PH_AI);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(isdn_test::cc_taken().empty());
    // The whole trace list is compared, so a second line would fail the test too.
    EXPECT_EQ(std::vector<std::string>{"[00000000]L3:MP not ready!\n\r"}, isdn_test::traces());
    // Opens the way for the same primitive: the second PH_AI asks for the data link and is
    // reported to call control on block 0.
    G_link_est_start.store(1);
    up(PH_AI);
    const std::vector<Out> o = out();
    ASSERT_EQ(1u, o.size());
    EXPECT_EQ(DL_EST_REQ, o[0].type);
    EXPECT_EQ(0, o[0].ch);
    EXPECT_EQ((std::vector<Indication>{{CC_PH_AI_IND, 0, 0, {}}}), isdn_test::cc_taken());
    EXPECT_TRUE(traced("L3:PH-AI\r\n"));
}

TEST_F(L3Test, DeactivationFreesEveryBlock) {
    enter(1, L3_U10, L3_ORIGIN_PEER, 1);
    enter(30, L3_U1, L3_ORIGIN_LOCAL, 0x7F1E);
    COM_AssignTimer(&L3_TmrBlk, 30, T303, 0);
    // Set by hand, as a RELEASE would have left it, to see that deactivation clears it together
    // with the state.
    RelCompWait[1] = 1;
    up(PH_DI);
    EXPECT_EQ(L3_U0, state(1));
    EXPECT_EQ(L3_U0, state(30));
    EXPECT_TRUE(timers(30).empty());
    EXPECT_EQ(0, RelCompWait[1]);
    // One indication for the board and none per call; call control learns of the freed ports from
    // the flags checked below.
    EXPECT_EQ((std::vector<Indication>{{CC_PH_DI_IND, 0, 0, {}}}), isdn_test::cc_taken());
    EXPECT_TRUE(out().empty());
    // All thirty ports are flagged, not just the two that held calls.
    for (int p = 0; p < 30; ++p) EXPECT_EQ(1, g_oDestroyLineValue[p]) << p;
}

// The data link's state for the LED, the B-channel query, the main
// control board (event 136 with edition 7 only) and call control's var messages.
TEST_F(L3Test, LinkStateIsReportedOnEachChange) {
    g_TargetSystem_Id.store(7);
    // The bit is set while the link is down and cleared when it comes up; g_bpri_lapd_status
    // likewise reads 1 for down and 0 for up.
    EXPECT_EQ(LED_LAPD, G_led_status.load() & LED_LAPD);  // set at the start
    up(DL_EST_IND);
    EXPECT_EQ(0, G_led_status.load() & LED_LAPD);
    EXPECT_EQ(1, GTRB_BchannelIsAvailable());
    EXPECT_EQ(L3_LINE_EST, G_line_est_state.load());
    EXPECT_EQ(0, g_bpri_lapd_status.load());
    up(DL_EST_CONF);  // already reported: no second event, no var message
    up(DL_REL_IND);
    EXPECT_EQ(LED_LAPD, G_led_status.load() & LED_LAPD);
    EXPECT_EQ(0, GTRB_BchannelIsAvailable());
    EXPECT_EQ(1, g_bpri_lapd_status.load());
    const std::vector<isdn_test::Event> ev = isdn_test::events();
    // Three primitives but two events, as EST_CONF repeated a state already reported. The event
    // octets differ in the fifth: 05 for the link up, 04 for it down.
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ((Bytes{0x01, 0x04, 0x00, 0x83, 0x05, 0x00, 0x0E}), ev[0].data);
    EXPECT_EQ((Bytes{0x01, 0x04, 0x00, 0x83, 0x04, 0x00, 0x0E}), ev[1].data);
    EXPECT_EQ((std::vector<isdn_test::Record>{{255, {0x40}}, {255, {0x41}}}), isdn_test::cc_var_msgs());
    EXPECT_TRUE(traced("L3:G_led_status: 40\n"));
    EXPECT_TRUE(traced("L3:EST_IND\n\r"));
    EXPECT_TRUE(traced("L3:EST_CONF\r\n"));
    EXPECT_TRUE(traced("G_line_est_state = RELEASED\r\n"));
    EXPECT_TRUE(traced("L3:REL_IND\r\n"));
}

TEST_F(L3Test, EditionFiveHearsNoLinkEvent) {
    // The edition is left as the start state sets it. The event to the control board depends on
    // it, the status variable does not.
    up(DL_EST_CONF);
    up(DL_REL_IND);
    EXPECT_TRUE(isdn_test::events().empty());
    EXPECT_EQ(1, g_bpri_lapd_status.load());
}

TEST_F(L3Test, OtherPrimitivesAndShortMessagesAreOnlyTraced) {
    enter(5, L3_U10, L3_ORIGIN_LOCAL, 0x7F05);
    up(DL_DATA_IND, {0x08, 0x02, 0xFF, 0x05});  // 4 bytes: dropped silently
    up(DL_UDATA_IND, {0x08, 0x02, 0x00, 0x00, 0x75});
    up(DL_REL_CONF);
    up(DL_EST_IND + 1);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(isdn_test::cc_taken().empty());
    // Comparing the complete list proves that the four-octet message left no trace. The unknown
    // primitives appear by their code in hexadecimal.
    EXPECT_EQ((std::vector<std::string>{"[00000000]L3:UDATA-IND\n\r", "[00000000]L3:L3ServL2msg : UNDEF e\n\r",
                                        "[00000000]L3:L3ServL2msg : UNDEF 5\n\r"}),
              isdn_test::traces());
}

// An outgoing call on block 16 (port 15) uses 0x7F 0x10; the network's
// answer carries 0xFF 0x10.
TEST_F(L3Test, OutgoingCallOnBlock16) {
    // Block 16 uses channel 17, so the reference ends in 10, the block in hexadecimal, while the
    // channel octet is 0x80 + 17 = 0x91.
    isdn_test::cc_request(16, CC_SETUP_REQ, cat({speech(), channel(17)}));
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 10 05 04 03 80 90 a3 18 03 a9 83 91"}, sent(16));
    // Written out by hand to show the flag on the wire: 0xFF is the 0x7F of the reference with the
    // top bit set, since the call is not the network's own.
    peer({0x08, 0x02, 0xFF, 0x10, CALL_PROCEEDING, 0x18, 0x03, 0xA9, 0x83, 0x91});
    EXPECT_EQ(L3_U3, state(16));
    EXPECT_EQ(CC_PROCEEDING_IND, isdn_test::cc_taken().at(0).code);
}

TEST_F(L3Test, ReceivedMessagesAreTracedWithTheirBlock) {
    peer(setup(0x0102, 2));
    // the block is still idle when the message is traced
    EXPECT_TRUE(traced("L3:2, [U00]>>"));
    EXPECT_TRUE(traced("{080201020504038090A31803A98382}\r\n"));
}

}  // namespace
}  // namespace l3_test
