// Layer 3's indications as events for the main control board: message
// events with their payload, event 18, the SETUP checks, the 186 reasons
// with their traces, the record on L3TOMPVARQ and the service loop.
#include "tests/unit/callctl/cc_fixture.h"

namespace cc_test {
namespace {

using namespace q931;
using l3_test::Out;

Bytes Payload(uint8_t type, const Bytes &elements) { return cat({{type}, elements}); }

TEST_F(CallCtl, AlertingRecordAndEvent) {
    ours(5, L3_U1);
    peer(to_ours(5, ALERTING, {0x1E, 0x02, 0x81, 0x88}));
    const auto recs = records();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(5, recs[0].ch);
    EXPECT_EQ(9u, recs[0].len);
    EXPECT_EQ((Bytes{160, 0, 0, 0, 0x01, 0x1E, 0x02, 0x81, 0x88}), recs[0].data);

    ours(6, L3_U1);
    peer(to_ours(6, ALERTING, {0x1E, 0x02, 0x81, 0x88}));
    EXPECT_EQ((std::vector<Event>{{5, 160, {0x01, 0x1E, 0x02, 0x81, 0x88}}}), events());
}

// Event 18 ahead of CONNECT, DISCONNECT and INFORMATION.
struct Ie1aRow {
    const char *name;
    uint8_t state, type;
    Bytes elements;
    std::vector<Event> events;  // of port 4
    friend void PrintTo(const Ie1aRow &r, std::ostream *os) { *os << r.name; }
};
const Ie1aRow kIe1aRows[] = {
    {"CONNECT C2", L3_U4, CONNECT, {0x1A, 0x02, 0xC2, 0x07},
     {{4, 18, {0x07, 0x00}}, {4, 162, {0x07, 0x1A, 0x02, 0xC2, 0x07}}}},
    {"CONNECT C4 after other elements", L3_U4, CONNECT, {0x1E, 0x02, 0x81, 0x88, 0xA1, 0x1A, 0x02, 0xC4, 0x33},
     {{4, 18, {0x33, 0x00}}, {4, 162, {0x07, 0x1E, 0x02, 0x81, 0x88, 0xA1, 0x1A, 0x02, 0xC4, 0x33}}}},
    {"CONNECT C3", L3_U4, CONNECT, {0x1A, 0x02, 0xC3, 0x07}, {{4, 162, {0x07, 0x1A, 0x02, 0xC3, 0x07}}}},
    {"one content octet at the end", L3_U4, CONNECT, {0x1A, 0x01, 0xC2}, {{4, 162, {0x07, 0x1A, 0x01, 0xC2}}}},
    {"second octet past the end", L3_U4, CONNECT, {0x1A, 0x02, 0xC2}, {{4, 162, {0x07, 0x1A, 0x02, 0xC2}}}},
    {"DISCONNECT", L3_U10, DISCONNECT, {0x08, 0x02, 0x80, 0x90, 0x1A, 0x02, 0xC2, 0x01},
     {{4, 18, {0x01, 0x00}}, {4, 174, {0x45, 0x08, 0x02, 0x80, 0x90, 0x1A, 0x02, 0xC2, 0x01}}}},
    {"INFORMATION", L3_U10, INFORMATION, {0x1A, 0x02, 0xC4, 0x09},
     {{4, 18, {0x09, 0x00}}, {4, 182, {0x7B, 0x1A, 0x02, 0xC4, 0x09}}}},
    {"ALERTING carries none", L3_U1, ALERTING, {0x1A, 0x02, 0xC2, 0x07}, {{4, 160, {0x01, 0x1A, 0x02, 0xC2, 0x07}}}},
};

class Ie1a : public CallCtl, public testing::WithParamInterface<Ie1aRow> {};

TEST_P(Ie1a, AheadOfTheMessageEvent) {
    const Ie1aRow &r = GetParam();
    ours(5, r.state);
    peer(to_ours(5, r.type, r.elements));
    EXPECT_EQ(r.events, events());
}
INSTANTIATE_TEST_SUITE_P(Rows, Ie1a, testing::ValuesIn(kIe1aRows), tg_test::RowName());

// Every indication with elements: its event code and message type.
TEST_F(CallCtl, MessageIndicationsByCode) {
    struct Row {
        uint8_t indication, event, type;
    } rows[] = {
        {CC_ALERTING_IND, 160, 1},    {CC_PROCEEDING_IND, 161, 2}, {CC_SETUP_CONF, 162, 7},
        {CC_SETUP_COMP_IND, 163, 15}, {CC_PROGRESS_IND, 164, 3},   {CC_MORE_INFO_IND, 166, 13},
        {CC_USER_INFO_IND, 173, 32},  {CC_DISCONNECT_IND, 174, 69}, {CC_RELEASE_IND, 175, 77},
        {CC_RELEASE_CONF, 176, 90},   {CC_FACILITY_IND, 181, 98},  {CC_INFO_IND, 182, 123},
        {CC_NOTIFY_IND, 183, 110},
    };
    const Bytes elements = {0x1E, 0x02, 0x81, 0x88};
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.indication));
        COM_MAILBOX m{};
        m.type = r.indication;
        m.len = static_cast<uint32_t>(elements.size());
        std::copy(elements.begin(), elements.end(), m.data);
        CALL_ServL3Message(12, &m);
        EXPECT_EQ((std::vector<Event>{{11, r.event, Payload(r.type, elements)}}), events());
    }
}

// The data-less indications: events 176 with cause 16, 186 by reason,
// traces only, and those accepted and ignored.
TEST_F(CallCtl, PrimitivesByCode) {
    struct Row {
        uint8_t code;
        std::vector<Event> events;  // of port 6
        const char *trace;
    } rows[] = {
        {CC_RELEASE_CONF_ERR, {{6, 176, {0x5A, 0x08, 0x02, 0x80, 0x90}}}, "L3:7,S[U3]->DLF IND RX#\r\n"},
        {CC_DL_FAIL_IND, {{6, 176, {0x5A, 0x08, 0x02, 0x80, 0x90}}}, "L3:7,S[U3]->DLF IND RX#\r\n"},
        {CC_SETUP_CONF_ERR, {}, "L3:7,S[U3]->TM OUT RX#\r\n"},
        {CC_SETUP_COMP_IND_ERR, {}, "L3:7,S[U3]->T313 OUT,DISC TX#\r\n"},
        {CC_T302_EXPIRY, {refused(6, 3)}, "L3:7,S[U3]->UNEXP T302 OUT#\r\n"},
        {CC_REJECT_IND, {refused(6, 5)}, "L3:7,S[U3]->REJIND RX#\r\n"},
        {200, {}, "L3:7,S[U3]->WR PRIM:200#\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.code));
        isdn_test::clear_traces();
        ours(7, L3_U3);
        T_L3_TX_MB.type = r.code;
        T_L3_TX_MB.len = 0;
        CALL_ServL3Message(7, &T_L3_TX_MB);
        EXPECT_EQ(r.events, events());
        EXPECT_TRUE(traced(r.trace));
        EXPECT_TRUE(out().empty()) << "nothing on the line";
    }
    for (int code : {CC_RESUME_CONF, CC_RESUME_REJ_IND, CC_SUSPEND_CONF, CC_SUSPEND_REJ_IND, 168, CC_PH_AI_IND,
                     CC_PH_DI_IND, 177}) {
        SCOPED_TRACE(int(code));
        isdn_test::clear_traces();
        T_L3_TX_MB.type = static_cast<uint8_t>(code);
        T_L3_TX_MB.len = 0;
        CALL_ServL3Message(7, &T_L3_TX_MB);
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(isdn_test::traces().empty());
    }
}

// Every short event is traced, also with the layer-3 traces off.
TEST_F(CallCtl, ShortEventTraceAlways) {
    tr_l3_Flag.store(0);
    Sys_ticks.store(1234);
    CALL_SendMsgToMP(3, IPS_EVT_CALL_REFUSED, 255, 7);
    CALL_SendMsgToMP(30, IPS_EVT_IE1A_VALUE, 0x42, 0);
    EXPECT_EQ((std::vector<std::string>{
                  "[00001234]CALL_SendMsgToMP, id[3],0[ba],1[0],2[0], 3[0],4[ff],5[7] l[6]\r\n",
                  "[00001234]CALL_SendMsgToMP, id[30],0[12],1[0],2[0], 3[0],4[42],5[0] l[6]\r\n"}),
              isdn_test::traces());
    EXPECT_EQ((std::vector<Rec>{{3, 6, {186, 0, 0, 0, 255, 7}}, {30, 6, {18, 0, 0, 0, 0x42, 0}}}), records());
}

// An incoming SETUP: accepted as event 165, or refused on the line only.
TEST_F(CallCtl, IncomingSetupChecks) {
    struct Row {
        const char *what;
        Bytes elements;
        uint8_t ports, blocked;
        std::vector<std::string> sent;
        bool event;
    } rows[] = {
        {"accepted", cat({speech(), channel(22)}), 30, 0, {}, true},
        {"no bearer capability", channel(22), 30, 0, {"08 02 80 01 5a 08 02 80 e0"}, false},
        {"above Num_Of_Port", cat({speech(), channel(22)}), 20, 0, {"08 02 80 01 5a 08 02 80 a2"}, false},
        {"at Num_Of_Port", cat({speech(), channel(22)}), 21, 0, {}, true},
        {"blocked and released", cat({speech(), channel(22)}), 30, 2, {"08 02 80 01 5a 08 02 80 a2"}, false},
        {"blocked only", cat({speech(), channel(22)}), 30, 1, {}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Num_Of_Port.store(r.ports);
        g_oBlkChannel[20].store(r.blocked);
        peer(msg(false, 1, SETUP, r.elements));
        EXPECT_EQ(r.sent, sent(21));
        const std::vector<Event> want = {{20, 165, Payload(SETUP, r.elements)}};
        EXPECT_EQ(r.event ? want : std::vector<Event>{}, events());
        EXPECT_EQ(r.event ? L3_U6 : L3_U0, state(21));
        L3_ClearStateNCr(21);
    }
    g_oBlkChannel[20].store(0);
}

// A message whose elements do not fit the one-byte payload length: cut
// after the last whole element within 254 bytes.
TEST_F(CallCtl, LongEventIsCutAtAnElement) {
    struct Row {
        const char *what;
        Bytes elements;
        size_t kept;
    } rows[] = {
        {"254 bytes whole", cat({speech(), channel(3), {0x7E, 242}, Bytes(242, 0x55)}), 254},
        {"255 bytes", cat({speech(), channel(3), {0x7E, 243}, Bytes(243, 0x55)}), 10},
        {"single octets to the end", cat({speech(), channel(3), {0x7E, 240}, Bytes(240, 0x55), Bytes(8, 0xA1)}), 254},
        {"an element running past the message", cat({speech(), channel(3), {0x7E, 240}, Bytes(240, 0x55),
                                                     {0xA1, 0x28, 0x05, 0x41}}), 253},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        isdn_test::clear_traces();
        COM_MAILBOX m{};
        m.type = CC_SETUP_IND;
        m.len = static_cast<uint32_t>(r.elements.size());
        std::copy(r.elements.begin(), r.elements.end(), m.data);
        CALL_ServL3Message(3, &m);
        const Bytes kept(r.elements.begin(), r.elements.begin() + static_cast<long>(r.kept));
        EXPECT_EQ((std::vector<Event>{{2, 165, Payload(SETUP, kept)}}), events());
        EXPECT_EQ(r.kept < r.elements.size() ? 1 : 0, isdn_test::trace_count("event 165 cut to"));
    }
}

// Event 186 by reason, through layer 3 where it gives the reason.
class Reasons;
struct ReasonRow {
    const char *name;
    void (*act)(Reasons &t);
    std::vector<std::string> sent;  // by block 3 (port 2)
    uint8_t reason;
    std::vector<std::string> traces;  // in this order
    friend void PrintTo(const ReasonRow &r, std::ostream *os) { *os << r.name; }
};

class Reasons : public CallCtl, public testing::WithParamInterface<ReasonRow> {
public:
    void Peer(const Bytes &m) { peer(m); }
    void Up(uint8_t type) { up(type); }
    void SetupCommand() { command(2, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(1)})); }
    void Ticks(uint64_t n) { ticks(n); }
};

const ReasonRow kReasonRows[] = {
    {"1 link re-established in overlap",
     [](Reasons &t) {
         CallCtl::ours(3, L3_U2);
         t.Up(DL_EST_IND);
     },
     {"08 02 7f 03 45 08 02 80 a9"}, 1, {"L3:3,S[U2]->DLE IND RX#\r\n"}},
    {"2 T302 in U25",
     [](Reasons &t) {
         CallCtl::theirs(3, L3_U25);
         LAYER3_StartTimer(3, T302, 0);
         t.Ticks(tvalue[T302] + 1);
     },
     {"08 02 80 01 45 08 02 80 e6"}, 2,
     {"{0802800145080280E6}", "L3:3,S[U25]->DISC TX#\r\n", "CALL_SendMsgToMP, id[3],0[ba]",
      "L3:3,S[U25]->T302 OUT#\r\n"}},
    {"4 SETUP twice unanswered",
     [](Reasons &t) {
         t.SetupCommand();
         t.Ticks(2 * tvalue[T303] + 2);
     },
     {"08 02 7f 03 05 04 03 80 90 a3 18 03 a9 83 83", "08 02 7f 03 05 04 03 80 90 a3 18 03 a9 83 83",
      "08 02 7f 03 5a"},
     4, {"L3:3,S[U1]->DLR IND RX#\r\n"}},
    {"4 SETUP ACKNOWLEDGE for another channel",
     [](Reasons &t) {
         t.SetupCommand();
         t.Peer(CallCtl::to_ours(3, SETUP_ACK, channel(5)));
     },
     {"08 02 7f 03 05 04 03 80 90 a3 18 03 a9 83 83"}, 4, {"L3:3,S[U1]->DLR IND RX#\r\n"}},
    {"6 data link lost",
     [](Reasons &t) {
         CallCtl::ours(3, L3_U4);
         t.Up(DL_REL_IND);
     },
     {}, 6, {"L3:3,S[U4]->DLR IND RX#\r\n"}},
    {"6 restart",
     [](Reasons &t) {
         CallCtl::theirs(3, L3_U10);
         t.Peer(msg(false, 0, RESTART, cat({channel(3), {0x79, 0x01, 0x80}})));
     },
     {}, 6, {"L3:3,S[U0]->DLR IND RX#\r\n"}},
    {"7 STATUS",
     [](Reasons &t) {
         CallCtl::ours(3, L3_U4);
         t.Peer(CallCtl::to_ours(3, STATUS, cat({cause(30), call_state(0)})));
     },
     {}, 7, {"L3:3->STATUS ERR RX#\r\n"}},
    {"8 SETUP command for a busy block",
     [](Reasons &t) {
         CallCtl::theirs(3, L3_U10);
         t.SetupCommand();
     },
     {"08 02 80 01 5a 08 02 80 9f"}, 8,
     {"L3:3, notU0(U10)\r\n", "L3:3 Forced Idle\r\n", "CALL_SendMsgToMP, id[3],0[ba]", "L3:#0-U0# \r\n"}},
    {"9 SETUP command above Num_Of_Port",
     [](Reasons &t) {
         Num_Of_Port.store(2);
         t.SetupCommand();
     },
     {}, 9, {"This Channel isn't allowed(3). Max Port Number is (2)\r\n"}},
    {"255 SETUP command with the data link down",
     [](Reasons &t) {
         G_line_est_state.store(0);
         t.SetupCommand();
     },
     {}, 255, {"G_line_est_state != ESTABLISHED 0 \r\n"}},
};

TEST_P(Reasons, EventAndTraces) {
    const ReasonRow &r = GetParam();
    r.act(*this);
    std::vector<std::string> msgs;
    for (const Out &o : out())
        if (o.type == DL_DATA_REQ && o.ch == 3) msgs.push_back(q931::hex(o.data));
    EXPECT_EQ(r.sent, msgs);
    EXPECT_EQ((std::vector<Event>{refused(2, r.reason)}), events());
    const auto traces = isdn_test::traces();
    size_t at = 0;
    for (const std::string &t : r.traces) {
        while (at < traces.size() && traces[at].find(t) == std::string::npos) ++at;
        EXPECT_LT(at, traces.size()) << "no trace " << t << " (in this order)";
        ++at;
    }
}
INSTANTIATE_TEST_SUITE_P(Rows, Reasons, testing::ValuesIn(kReasonRows), tg_test::RowName());

TEST_F(CallCtl, DataLinkDownAsksForIt) {
    G_line_est_state.store(0);
    command(2, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(3)}));
    const auto o = out();
    ASSERT_EQ(1u, o.size());
    EXPECT_EQ(DL_EST_REQ, o[0].type);
    EXPECT_EQ(L3_U0, state(3));
}

TEST_F(CallCtl, BusyBlockIsFreedWithItsTimers) {
    theirs(3, L3_U10);
    LAYER3_StartTimer(3, T309, 0);
    RelCompWait[3] = 1;
    g_oDestroyLineValue[2] = 0;
    command(2, IPS_CC_SETUP, cat({{SETUP}, speech(), channel(3)}));
    EXPECT_EQ(L3_U0, state(3));
    EXPECT_EQ(0, l3cb[3].cr_hi | l3cb[3].cr_lo | l3cb[3].preseize);
    EXPECT_TRUE(timers(3).empty());
    EXPECT_EQ(0, RelCompWait[3]);
    EXPECT_EQ(1, g_oDestroyLineValue[2]);
}

// The service loop: one record a tick, none while a download runs, a
// blocked-and-released port's events dropped by the gateway core.
TEST_F(CallCtl, ServiceLoopForwardsOneRecordATick) {
    sched.add("main", 10'000'000, isdn_test::service_loop_pass);
    for (uint8_t reason : {1, 2, 3}) CALL_SendMsgToMP(4, IPS_EVT_CALL_REFUSED, 255, reason);
    CALL_SendMsgToMP(9, IPS_EVT_CALL_REFUSED, 255, 4);
    isdn_test::clear_events();
    sched.run_passes("main", 1);
    EXPECT_EQ((std::vector<Event>{refused(3, 1)}), isdn_test::events());
    g_bDownloading.store(1);
    sched.run_passes("main", 3);
    EXPECT_EQ(1u, isdn_test::events().size());
    g_bDownloading.store(0);
    g_oBlkChannel[8].store(2);
    sched.run_passes("main", 3);
    g_oBlkChannel[8].store(0);
    EXPECT_EQ((std::vector<Event>{refused(3, 1), refused(3, 2), refused(3, 3)}), isdn_test::events());
    EXPECT_FALSE(COM_CheckQ(&L3TOMPVARQ));
}

// Outside the call rules: what layer 3 passes with channel 255 never
// reaches the main control board; a Q.931 message for a channel does.
TEST_F(CallCtl, VariableMessages) {
    struct Row {
        const char *what;
        uint8_t channel;
        Bytes data;
        std::vector<Rec> recs;
        const char *trace;
    } rows[] = {
        {"link state", 255, {0x40}, {}, nullptr},
        {"empty", 5, {}, {}, nullptr},
        {"SETUP", 5, {0x08, 0x02, 0x00, 0x01, 0x05, 0x18}, {{5, 6, {165, 0x02, 0x00, 0x01, 0x05, 0x18}}},
         "L3_SendVarMsgToMP.....\r\n"},
        {"one-octet reference", 6, {0x08, 0x01, 0x01, 0x0F}, {{6, 4, {163, 0x01, 0x01, 0x0F}}},
         "L3_SendVarMsgToMP.....\r\n"},
        {"unknown type", 5, {0x08, 0x02, 0x00, 0x01, 0x99}, {}, "L3:5 Wrong Variable Message!! \r\n"},
        {"type past the message", 5, {0x08, 0x02}, {}, "L3:5 Wrong Variable Message!! \r\n"},
        {"not Q.931", 7, {0x40, 0x01}, {{7, 2, {0x40, 0x01}}}, "L3_SendVarMsgToMP.....\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        isdn_test::clear_traces();
        COM_MAILBOX m{};
        m.len = static_cast<uint32_t>(r.data.size());
        std::copy(r.data.begin(), r.data.end(), m.data);
        L3_SendVarMsgToMP(r.channel, &m);
        EXPECT_EQ(r.recs, records());
        if (r.trace) EXPECT_TRUE(traced(r.trace));
        else EXPECT_TRUE(isdn_test::traces().empty());
    }
}

// The element search of an indication and the routines without caller.
TEST_F(CallCtl, ElementSearchAndHelpers) {
    COM_MAILBOX m{};
    const Bytes e = {0xA1, 0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x85, 0x1E};
    m.len = static_cast<uint32_t>(e.size());
    std::copy(e.begin(), e.end(), m.data);
    EXPECT_EQ(0, CALL_FindInfoElement(&m, 0xA1));
    EXPECT_EQ(1, CALL_FindInfoElement(&m, 0x04));
    EXPECT_EQ(6, CALL_FindInfoElement(&m, 0x18));
    EXPECT_EQ(11, CALL_FindInfoElement(&m, 0x1E));  // its length octet is missing
    EXPECT_EQ(-1, CALL_FindInfoElement(&m, 0x08));
    EXPECT_EQ(0x01, CALL_NegoBch(1, &m));
    m.len = 8;  // the channel element's first content octet cut off
    EXPECT_EQ(0, CALL_NegoBch(1, &m));

    CALL_MakeRelMessage(4, &m);
    EXPECT_EQ(77, m.type);
    EXPECT_EQ(4, m.ch);
    EXPECT_EQ(4u, m.len);
    EXPECT_EQ((Bytes{0x08, 0x02, 0x80, 0x90}), Bytes(m.data, m.data + 4));
}

}  // namespace
}  // namespace cc_test
