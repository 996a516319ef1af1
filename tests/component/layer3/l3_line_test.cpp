// Layer 3 over LAPD on the real line against the scripted peer: the
// messages libpri never sends, the timers that need a silent peer, and
// STATUS ENQUIRY and STATUS in the call states.  tshark reads the capture.
#include "tests/component/layer3/l3_line_fixture.h"

namespace l3_line {
namespace {

using namespace q931;

// Converts timer lengths in ticks to scheduler milliseconds: 266 ticks are 2128 ms, 532 ticks are
// 4256 ms.
constexpr uint64_t kTickMs = 8;

TEST_F(L3Line, SetupAcknowledgeForAnotherChannelFreesTheBlockSilently) {
    link_up();
    isdn_test::cc_request(5, CC_SETUP_REQ, cat({speech(), channel(5)}));
    run_ms(30);
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 05 05 04 03 80 90 a3 18 03 a9 83 85"}, got());
    // The reference flag is set here because the board allocated 7f05: its own SETUP carries the
    // flag clear, and an answer from the other side carries it set.
    send(msg(true, 0x7F05, SETUP_ACK, channel(6)));
    run_ms(30);
    EXPECT_EQ(L3_U0, l3state(5));
    EXPECT_EQ((std::vector<Indication>{{CC_SETUP_CONF_ERR, 5, L3_U1, {}}}), isdn_test::cc_taken());
    // 4356 ms covers two spans of 266 ticks with 100 ms to spare, so a timer still running would
    // show up as a repeated message or a further indication.
    run_ms(266 * 2 * kTickMs + 100);  // T303 went with the block
    EXPECT_TRUE(got().empty());
    EXPECT_TRUE(isdn_test::cc_taken().empty());
    EXPECT_EQ("0,7f05,0x05\n1,7f05,0x0d\n",
              q931_fields({"q931.call_ref_flag", "q931.call_ref", "q931.message_type"}));
}

TEST_F(L3Line, UnansweredReleaseIsRepeatedOnceThenGivenUp) {
    link_up();
    connecting_call(0x0021);
    send(msg(false, 0x0021, CONNECT_ACK));
    run_ms(30);
    ASSERT_EQ(L3_U10, l3state(3));
    send(msg(false, 0x0021, DISCONNECT, cause(16)));
    run_ms(30);
    ASSERT_EQ(L3_U12, l3state(3));
    // Drops the CALL PROCEEDING and CONNECT kept since the link came up, so that what is read
    // below holds the RELEASEs alone.
    got();
    isdn_test::cc_taken();
    const uint64_t t0 = now_ms();
    isdn_test::cc_request(3, CC_RELEASE_REQ, cause(16));
    // Two timer periods: the first expiry repeats the RELEASE, the second ends in the error
    // indication and U0.
    run_ms(532 * kTickMs + 100);
    const std::vector<Got> g = got_stamped();
    ASSERT_EQ(2u, g.size());
    // Octet by octet: 08 is the protocol discriminator, 02 the reference length, 80 21 reference
    // 0x0021 with the flag set, 4d RELEASE, and 08 02 80 90 the cause element, where 0x90 is 0x80
    // plus 16.
    EXPECT_EQ("08 02 80 21 4d 08 02 80 90", g[0].msg);
    EXPECT_EQ("08 02 80 21 4d 08 02 80 90", g[1].msg);
    // T308: 266 ticks of 8 ms, within a tick and the passes
    EXPECT_NEAR(static_cast<double>(g[1].ms - g[0].ms), 266.0 * kTickMs, 12.0);
    EXPECT_LE(g[0].ms - t0, 20u);  // LAPD's next pass, then the line
    EXPECT_EQ((std::vector<uint8_t>{CC_RELEASE_CONF_ERR}), isdn_test::cc_codes());
    EXPECT_EQ(L3_U0, l3state(3));
    // The capture holds both directions, so the peer's messages appear with flag 0; a message
    // without a cause leaves its last column empty.
    EXPECT_EQ("0,0021,0x05,\n1,0021,0x02,\n1,0021,0x07,\n0,0021,0x0f,\n0,0021,0x45,16\n1,0021,0x4d,16\n1,0021,0x4d,16\n",
              q931_fields({"q931.call_ref_flag", "q931.call_ref", "q931.message_type", "q931.cause_value"}));
}

TEST_F(L3Line, UnacknowledgedConnectIsDisconnectedWithCause102) {
    link_up();
    connecting_call(0x0022);
    ASSERT_EQ((std::vector<std::string>{"08 02 80 22 02", "08 02 80 22 07"}), got());
    isdn_test::cc_taken();
    // No CONNECT ACKNOWLEDGE is sent, so one period of 266 ticks has to run out; the last octet of
    // the DISCONNECT, 0xe6, is 0x80 plus 102.
    run_ms(266 * kTickMs + 30);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 22 45 08 02 80 e6"}, got());
    EXPECT_EQ((std::vector<uint8_t>{CC_SETUP_COMP_IND_ERR}), isdn_test::cc_codes());
    EXPECT_EQ(L3_U11, l3state(3));
    // the peer clears: both sides idle
    send(msg(false, 0x0022, RELEASE, cause(16)));
    run_ms(30);
    // The block answers the peer's RELEASE only on call control's request, which then brings it to
    // U0.
    isdn_test::cc_request(3, CC_RELEASE_COMPLETE_REQ, cause(16));
    run_ms(30);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 22 5a 08 02 80 90"}, got());
    EXPECT_EQ(L3_U0, l3state(3));
    EXPECT_EQ((std::vector<uint8_t>{CC_RELEASE_IND}), isdn_test::cc_codes());
}

// STATUS ENQUIRY in every call state (Q.931 5.8.10): STATUS with cause 30
// and the state; on an idle block the reference is unknown (cause 81).
TEST_F(L3Line, StatusEnquiryInEachState) {
    link_up();
    const uint8_t states[] = {L3_U1, L3_U2, L3_U3, L3_U4, L3_U6, L3_U7, L3_U8, L3_U9,
                              L3_U10, L3_U11, L3_U12, L3_U15, L3_U17, L3_U19, L3_U25};
    std::string transcript;  // message type, call state: as tshark reads them
    for (uint8_t s : states) {
        // The state is written straight into block 9 instead of being reached by a call. Origin
        // and reference must be set with it, because the peer's message, reference 0x0030 with the
        // flag clear, has to find this block.
        l3cb[9].state = s;
        l3cb[9].origin = L3_ORIGIN_PEER;
        l3cb[9].cr_hi = 0;
        l3cb[9].cr_lo = 0x30;
        send(msg(false, 0x0030, STATUS_ENQ));
        run_ms(20);
        char want[64];
        snprintf(want, sizeof want, "08 02 80 30 7d 08 02 80 9e 14 01 %02x", s);
        EXPECT_EQ(std::vector<std::string>{want}, got()) << int(s);
        // The enquiry has no call state element, so its row ends at the comma; the STATUS row
        // carries the state.
        snprintf(want, sizeof want, "0x75,\n0x7d,0x%02x\n", s);
        transcript += want;
    }
    L3_ClearStateNCr(9);
    send(msg(false, 0x0030, STATUS_ENQ));
    run_ms(20);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 30 5a 08 02 80 d1"}, got());
    EXPECT_EQ(transcript + "0x75,\n0x5a,\n", q931_fields({"q931.message_type", "q931.call_state"}));
}

// One STATUS message received in a given state: the elements it carries, then the messages the
// board must send, the indications call control must get and the state that must follow.
struct StatusRow {
    const char *name;
    uint8_t state;
    q931::Bytes elements;
    std::vector<std::string> sent;
    std::vector<uint8_t> indications;
    uint8_t next;
    friend void PrintTo(const StatusRow &r, std::ostream *os) { *os << r.name; }
};

const StatusRow kStatusRows[] = {
    {"U10 reports 0", L3_U10, cat({cause(30), call_state(0)}), {}, {CC_STATUS_IND_ERR}, L3_U0},
    {"U10 reports 10", L3_U10, cat({cause(30), call_state(10)}), {}, {}, L3_U10},
    {"U4 reports 10 with cause 97", L3_U4, cat({cause(97), call_state(10)}), {}, {}, L3_U4},
    {"U4 reports 10 with cause 98", L3_U4, cat({cause(98), call_state(10)}), {"08 02 80 30 4d 08 03 80 e5 7d"},
     {CC_STATUS_IND_ERR}, L3_U19},
    {"U19 reports 0", L3_U19, cat({cause(30), call_state(0)}), {}, {CC_STATUS_IND_ERR}, L3_U0},
    {"U3 reports 7", L3_U3, cat({cause(30), call_state(7)}), {}, {}, L3_U3},
    {"U7 without call state", L3_U7, cause(30), {}, {}, L3_U7},
};

class L3LineStatus : public L3Line, public testing::WithParamInterface<StatusRow> {};

TEST_P(L3LineStatus, Row) {
    const StatusRow &r = GetParam();
    link_up();
    l3cb[9].state = r.state;
    l3cb[9].origin = L3_ORIGIN_PEER;
    l3cb[9].cr_hi = 0;
    l3cb[9].cr_lo = 0x30;
    send(msg(false, 0x0030, STATUS, r.elements));
    run_ms(20);
    EXPECT_EQ(r.sent, got());
    EXPECT_EQ(r.indications, isdn_test::cc_codes());
    EXPECT_EQ(r.next, l3state(9));
    // Called for its check that the capture has no malformed frame; the returned fields are not
    // compared.
    q931_fields({"q931.message_type"});
}

INSTANTIATE_TEST_SUITE_P(Rows, L3LineStatus, testing::ValuesIn(kStatusRows), tg_test::RowName());

// "Any channel" (octet 3 0xA3, no channel number): its last octet reads
// as channel 35, which no block serves.
TEST_F(L3Line, SetupForAnyChannelIsTracedAndDropped) {
    link_up();
    send(msg(false, 0x0040, SETUP, cat({speech(), {0x18, 0x01, 0xA3}})));
    run_ms(30);
    EXPECT_TRUE(got().empty());
    EXPECT_TRUE(isdn_test::cc_taken().empty());
    // 0xA3 without its top bit is 0x23, which is 35.
    EXPECT_EQ(1, isdn_test::trace_count("L3:35 Wrong CH NO\r\n"));
    for (uint8_t b = 1; b <= L3_LAST_BLOCK; ++b) EXPECT_EQ(L3_U0, l3state(b));
}

}  // namespace
}  // namespace l3_line
