// The main control board's commands: the record GTRB_Q931CmdProcess
// queues, cmd_buf, each command's request, the channel fitting, the
// refusals, and data mode ended by the clearing commands and indications.
#include "tests/support/bytes.h"
#include "tests/unit/callctl/cc_fixture.h"

namespace cc_test {
namespace {

using namespace q931;

// The command record as queued: ch, len and data, or none.
TEST_F(CallCtl, CommandRecordByLength) {
    struct Row {
        uint16_t n;
        int result;
    } rows[] = {{0, 0}, {1, 1}, {255, 1}, {256, 0}, {300, 0}, {65535, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n);
        isdn_test::clear_traces();
        const Bytes payload = tg_test::pattern(r.n < 300 ? r.n : 300, 3);
        Bytes msg(3 + payload.size());  // sized once: no growth
        msg[0] = IPS_CC_INFORMATION;
        msg[1] = static_cast<uint8_t>(r.n >> 8);
        msg[2] = static_cast<uint8_t>(r.n);
        std::copy(payload.begin(), payload.end(), msg.begin() + 3);
        EXPECT_EQ(r.result, GTRB_Q931CmdProcess(6, r.n, msg.data()));
        COM_MAILBOX m{};
        if (r.result) {
            ASSERT_EQ(1, COM_DeleteQ(&DIDLTOL3Q, &m));
            EXPECT_EQ(7, m.ch);
            EXPECT_EQ(0, m.type | m.sub);
            EXPECT_EQ(r.n + 4u, m.len);
            EXPECT_EQ(msg, Bytes(m.data, m.data + r.n + 3));
        } else {
            EXPECT_EQ(1, isdn_test::trace_count("GTRB_Q931CmdProcess: command refused, length " + std::to_string(r.n)));
        }
        EXPECT_FALSE(COM_CheckQ(&DIDLTOL3Q));
    }
    isdn::fail_next_addq(&DIDLTOL3Q, 1);
    const uint8_t msg[] = {IPS_CC_INFORMATION, 0, 1, INFORMATION};
    EXPECT_EQ(0, GTRB_Q931CmdProcess(6, 1, msg));
}

// cmd_buf as the record is served: block, 0, n, 0, 0, the payload.
TEST_F(CallCtl, CommandBuffer) {
    const Bytes payload = {PROGRESS, 0x1E, 0x02, 0x81, 0x88};
    isdn_test::dispatch_command(8, IPS_CC_PROGRESS, payload);
    COM_MAILBOX m{};
    ASSERT_EQ(1, COM_DeleteQ(&DIDLTOL3Q, &m));
    CALL_VariableCmdProcess(m.ch, &m);
    EXPECT_EQ(cat({{9, 0, 5, 0, 0}, payload}), Bytes(cmd_buf, cmd_buf + 10));
    EXPECT_EQ(6, CALL_FindInfoElementFromCmd(0x1E));
    EXPECT_EQ(-1, CALL_FindInfoElementFromCmd(PROGRESS)) << "the search starts after the type";
}

// Each command's request, with the channel fitted where it is: the
// message layer 3 sends for a block in the state that allows it.
TEST_F(CallCtl, CommandsBecomeRequests) {
    struct Row {
        uint8_t code, state, block;
        Bytes payload;
        std::string sent;
    } rows[] = {
        {IPS_CC_ALERTING, L3_U6, 4, cat({{ALERTING}, channel(1)}), "08 02 80 01 01 18 03 a9 83 84"},
        {IPS_CC_CALL_PROCEEDING, L3_U6, 16, cat({{CALL_PROCEEDING}, channel(1)}), "08 02 80 01 02 18 03 a9 83 91"},
        {IPS_CC_CONNECT, L3_U6, 30, cat({{CONNECT}, channel(1)}), "08 02 80 01 07 18 03 a9 83 9f"},
        {IPS_CC_SETUP_ACK, L3_U6, 15, cat({{SETUP_ACK}, channel(1)}), "08 02 80 01 0d 18 03 a9 83 8f"},
        {IPS_CC_PROGRESS, L3_U9, 4, cat({{PROGRESS}, channel(1), {0x1E, 0x02, 0x81, 0x88}}),
         "08 02 80 01 03 18 03 a9 83 81 1e 02 81 88"},
        {IPS_CC_CONNECT_ACK, L3_U10, 4, {CONNECT_ACK}, "08 02 80 01 0f"},
        {IPS_CC_USER_INFO, L3_U10, 4, {USER_INFO, 0x7E, 0x02, 0x01, 0x02}, "08 02 80 01 20 7e 02 01 02"},
        {IPS_CC_DISCONNECT, L3_U10, 4, cat({{DISCONNECT}, cause(16)}), "08 02 80 01 45 08 02 80 90"},
        {IPS_CC_RELEASE, L3_U12, 4, cat({{RELEASE}, cause(16)}), "08 02 80 01 4d 08 02 80 90"},
        {IPS_CC_FACILITY, L3_U10, 4, {FACILITY, 0x1C, 0x01, 0x91}, "08 02 80 01 62 1c 01 91"},
        {IPS_CC_INFORMATION, L3_U10, 4, {INFORMATION, 0x70, 0x02, 0x81, 0x35}, "08 02 80 01 7b 70 02 81 35"},
        // the channel element of length 0 stays as it is
        {IPS_CC_ALERTING, L3_U6, 4, {ALERTING, 0x18, 0x00, 0x1E, 0x02, 0x81, 0x88}, "08 02 80 01 01 18 00 1e 02 81 88"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.code) << " " << hex(r.payload));
        theirs(r.block, r.state);
        command(static_cast<uint8_t>(r.block - 1), r.code, r.payload);
        EXPECT_EQ(std::vector<std::string>{r.sent}, sent(r.block));
        L3_ClearStateNCr(r.block);
    }
}

TEST_F(CallCtl, OutgoingSetupOnTheBlocksChannel) {
    command(20, IPS_CC_SETUP, cat({{SETUP}, speech(), {0x18, 0x03, 0xA9, 0x83, 0x81}}));
    EXPECT_EQ(std::vector<std::string>{"08 02 7f 15 05 04 03 80 90 a3 18 03 a9 83 96"}, sent(21));
    EXPECT_EQ(L3_U1, state(21));
    EXPECT_TRUE(events().empty());
}

TEST_F(CallCtl, AlertingWithoutChannelIsTracedAndSent) {
    tr_l3_Flag.store(0);
    theirs(4, L3_U6);
    command(3, IPS_CC_ALERTING, {ALERTING, 0x1E, 0x02, 0x81, 0x88});
    EXPECT_EQ(std::vector<std::string>{"08 02 80 01 01 1e 02 81 88"}, sent(4));
    EXPECT_EQ(1, isdn_test::trace_count("L3:CALL_AlertProcess\r\n"));
}

// A channel element that does not lie wholly inside the payload: the
// command is dropped (traced); a SETUP gets no event 186 either.
TEST_F(CallCtl, ChannelElementPastThePayloadDropsTheCommand) {
    struct Row {
        const char *what;
        uint8_t code, state;
        Bytes payload;
    } rows[] = {
        {"length past the end", IPS_CC_CALL_PROCEEDING, L3_U6, {CALL_PROCEEDING, 0x18, 0x05, 0xA9, 0x83}},
        {"length 0xFF at the end", IPS_CC_ALERTING, L3_U6, {ALERTING, 0x1E, 0x02, 0x81, 0x88, 0x18, 0xFF}},
        {"identifier as the last byte", IPS_CC_CONNECT, L3_U6, {CONNECT, 0x18}},
        {"SETUP", IPS_CC_SETUP, L3_U0, cat({{SETUP}, speech(), {0x18, 0x04, 0xA9, 0x83, 0x81}})},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        isdn_test::clear_traces();
        theirs(4, r.state);
        command(3, r.code, r.payload);
        EXPECT_TRUE(out().empty());
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(r.state, state(4));
        EXPECT_EQ(1, isdn_test::trace_count("4, channel identification past the command, dropped"));
        L3_ClearStateNCr(4);
    }
}

// Codes outside the table are copied and ignored; a record without
// payload (never queued by GTRB_Q931CmdProcess) is not served.
TEST_F(CallCtl, OtherCommandsAreIgnored) {
    theirs(4, L3_U10);
    for (uint8_t code : {0, 159, 167, 170, 177, 180, 183, 190, 255}) {
        SCOPED_TRACE(int(code));
        command(3, code, {DISCONNECT, 0x08, 0x02, 0x80, 0x90});
        EXPECT_EQ((Bytes{4, 0, 5, 0, 0, DISCONNECT}), Bytes(cmd_buf, cmd_buf + 6));
        EXPECT_TRUE(out().empty());
    }
    COM_MAILBOX m{};
    m.ch = 4;
    m.len = 4;
    m.data[0] = IPS_CC_DISCONNECT;
    CALL_VariableCmdProcess(4, &m);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(L3_U10, state(4));
}

TEST_F(CallCtl, RejectCauses) {
    for (int cause = 0; cause < 128; ++cause) {
        theirs(4, L3_U6);
        CALL_SendReject(4, static_cast<uint8_t>(cause));
        const bool sends = cause == 17 || cause == 21 || cause == 26 || cause == 34 || cause == 44 || cause == 65 ||
                           cause == 81 || cause == 88 || cause == 96;
        const auto s = sent(4);
        if (sends) EXPECT_EQ(std::vector<std::string>{hex(msg(true, 1, RELEASE_COMP, q931::cause(static_cast<uint8_t>(cause))))}, s) << cause;
        else EXPECT_TRUE(s.empty()) << cause;
        L3_ClearStateNCr(4);
    }
}

// Data mode ends on the clearing indications and commands of the port in
// it, and only of that port.
TEST_F(CallCtl, ClearingEndsDataModeOfItsPort) {
    struct Row {
        const char *what;
        uint8_t state;
        bool command;
        uint8_t code;  // message type, or command code
    } rows[] = {
        {"DISCONNECT received", L3_U10, false, DISCONNECT},
        {"RELEASE received", L3_U12, false, RELEASE},
        {"RELEASE COMPLETE received", L3_U19, false, RELEASE_COMP},
        {"DISCONNECT command", L3_U10, true, IPS_CC_DISCONNECT},
        {"RELEASE command", L3_U12, true, IPS_CC_RELEASE},
        {"RELEASE COMPLETE command", L3_U12, true, IPS_CC_RELEASE_COMPLETE},
    };
    const uint8_t types[] = {DISCONNECT, RELEASE, RELEASE_COMP};
    for (const Row &r : rows) {
        for (uint8_t in_mode : {3, 5}) {
            SCOPED_TRACE(testing::Message() << r.what << ", port " << int(in_mode) << " in data mode");
            theirs(4, r.state);
            g_line_id.store(in_mode);
            if (r.command) command(3, r.code, {types[r.code - IPS_CC_DISCONNECT], 0x08, 0x02, 0x80, 0x90});
            else peer(msg(false, 1, r.code, cause(16)));
            EXPECT_EQ(in_mode == 3 ? 0xFF : in_mode, g_line_id.load());
            out();
            events();
            L3_ClearStateNCr(4);
        }
    }
    // a clearing command for a port not in data mode leaves it
    g_line_id.store(0xFF);
    theirs(4, L3_U10);
    command(3, IPS_CC_DISCONNECT, cat({{DISCONNECT}, cause(16)}));
    EXPECT_EQ(0xFF, g_line_id.load());
}

// The DISCONNECT command's data mode is over before layer 3 puts the
// DISCONNECT on L3TOL2Q (traced just before it is queued).
TEST_F(CallCtl, DataModeEndsBeforeTheDisconnectIsQueued) {
    theirs(4, L3_U10);
    g_line_id.store(3);
    int seen = -1;
    isdn_test::on_trace([&seen](const std::string &t) {
        if (t.rfind("{0802800145", 0) == 0) seen = g_line_id.load();
    });
    command(3, IPS_CC_DISCONNECT, cat({{DISCONNECT}, cause(16)}));
    isdn_test::on_trace({});
    EXPECT_EQ(0xFF, seen);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 01 45 08 02 80 90"}, sent(4));
}

TEST_F(CallCtl, RoutinesWithoutCaller) {
    theirs(4, L3_U10);
    CALL_MakeLineToIdle(4);
    EXPECT_EQ(std::vector<std::string>{"08 02 80 01 45 08 02 80 9f"}, sent(4));

    isdn_test::dispatch_command(3, IPS_CC_PROGRESS, {PROGRESS, 0xAB});
    COM_MAILBOX m{};
    ASSERT_EQ(1, COM_DeleteQ(&DIDLTOL3Q, &m));
    CALL_VariableCmdProcess(4, &m);
    out();
    isdn_test::clear_traces();
    CALL_DispVarCmdEvt(1, 7);
    CALL_DispVarCmdEvt(0, 3);
    CALL_DispVarCmdEvt(1, 9999);  // at most the buffer
    const auto t = isdn_test::traces();
    ASSERT_EQ(6u, t.size());
    EXPECT_EQ("[00000000]#C:", t[0]);
    EXPECT_EQ("04000200000" "3AB#\r\n", t[1]);
    EXPECT_EQ("[00000000]#E:", t[2]);
    EXPECT_EQ(2u * CC_BUF_SIZE + 3, t[5].size());
}

}  // namespace
}  // namespace cc_test
