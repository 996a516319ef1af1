// LAPD frames: the decoder on both line sides, the records of read code
// 241, the encoder with its device record, and the traces.
#include <errno.h>

#include <algorithm>

#include "tests/unit/lapd/lapd_fixture.h"

namespace lapd_test {
namespace {

class LapdFrames : public LapdTest {};

COM_MAILBOX frame_mailbox(const Bytes &f) {
    COM_MAILBOX m{};
    m.len = static_cast<uint32_t>(f.size());
    std::copy(f.begin(), f.end(), m.data);
    return m;
}

// Every field written out by hand from Q.921 and the side's C/R rule.
TEST_F(LapdFrames, DecoderTable) {
    struct Case {
        const char *what;
        uint8_t user_side;
        Bytes frame;
        LAPD_FRAME_DESC want;  // sapi, tei, ftype, cr, pf, n_r, n_s, err
    } cases[] = {
        {"SABME P 1 to the user", 1, {0x02, 0x01, 0x7F}, {0, 0, LAPD_SABME, LAPD_CMD, 1, 0, 0, 0}},
        {"same bytes to the network: a response", 0, {0x02, 0x01, 0x7F}, {0, 0, LAPD_NIF, LAPD_RSP, 1, 0, 0, 'L'}},
        {"RR of 5 bytes", 1, {0x02, 0x01, 0x01, 0x0A, 0x00}, {0, 0, LAPD_NIF, LAPD_CMD, 0, 5, 0, 'N'}},
        {"DISC with information", 1, {0x02, 0x01, 0x53, 0x99}, {0, 0, LAPD_NIF, LAPD_CMD, 1, 0, 0, 'M'}},
        {"control 0x13: UI P 1", 1, {0x02, 0x01, 0x13, 0x44}, {0, 0, LAPD_UI, LAPD_CMD, 1, 0, 0, 0}},
        {"I response", 1, {0x00, 0x01, 0x0A, 0x05, 0x08}, {0, 0, LAPD_NIF, LAPD_RSP, 1, 2, 5, 'L'}},
        {"I command", 1, {0x02, 0x01, 0xFE, 0xFF, 0x08}, {0, 0, LAPD_I, LAPD_CMD, 1, 127, 127, 0}},
        {"UI to TEI 127 on SAPI 63", 1, {0xFE, 0xFF, 0x03, 0x0F}, {63, 127, LAPD_UI, LAPD_CMD, 0, 0, 0, 0}},
        {"DM command with information: L stands", 1, {0x02, 0x01, 0x1F, 0x00}, {0, 0, LAPD_NIF, LAPD_CMD, 1, 0, 0, 'L'}},
        {"DM response", 1, {0x00, 0x01, 0x1F}, {0, 0, LAPD_DM, LAPD_RSP, 1, 0, 0, 0}},
        {"UA command", 1, {0x02, 0x01, 0x73}, {0, 0, LAPD_NIF, LAPD_CMD, 1, 0, 0, 'L'}},
        {"UA response to the network", 0, {0x02, 0x01, 0x63}, {0, 0, LAPD_UA, LAPD_RSP, 0, 0, 0, 0}},
        {"FRMR command", 1, {0x02, 0x01, 0x87, 0x01, 0x02, 0x03}, {0, 0, LAPD_NIF, LAPD_CMD, 0, 0, 0, 'L'}},
        {"FRMR response", 1, {0x00, 0x01, 0x97, 0x01, 0x02, 0x03}, {0, 0, LAPD_FRMR, LAPD_RSP, 1, 0, 0, 0}},
        {"unknown U code", 1, {0x02, 0x01, 0xE3}, {0, 0, LAPD_NIF, LAPD_CMD, 0, 0, 0, 'L'}},
        {"unknown S code", 1, {0x02, 0x01, 0x0D, 0x02}, {0, 0, LAPD_NIF, LAPD_CMD, 0, 1, 0, 'L'}},
        {"XID", 1, {0x00, 0x01, 0xBF, 0x82}, {0, 0, LAPD_XID, LAPD_RSP, 1, 0, 0, 0}},
        {"RR of 3 bytes", 1, {0x02, 0x01, 0x01}, {0, 0, LAPD_NIF, LAPD_CMD, 0, 0, 0, 'N'}},
        {"REJ response F 1", 1, {0x00, 0x01, 0x09, 0x0F}, {0, 0, LAPD_REJ, LAPD_RSP, 1, 7, 0, 0}},
        {"RNR command to the network", 0, {0x00, 0x01, 0x05, 0x10}, {0, 0, LAPD_RNR, LAPD_CMD, 0, 8, 0, 0}},
        {"SAPI 16, TEI 5", 1, {0x42, 0x0B, 0x7F}, {16, 5, LAPD_SABME, LAPD_CMD, 1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        G_line_interface.store(c.user_side);
        COM_MAILBOX m = frame_mailbox(c.frame);
        if (c.frame.size() == 3) m.data[3] = 0xFF;  // left by an earlier frame
        LAPD_FRAME_DESC d;
        memset(&d, 0xEE, sizeof d);
        LAPD_RxFrame(0, &m, &d);
        EXPECT_EQ(c.want.sapi, d.sapi);
        EXPECT_EQ(c.want.tei, d.tei);
        EXPECT_EQ(c.want.ftype, d.ftype);
        EXPECT_EQ(c.want.cr, d.cr);
        EXPECT_EQ(c.want.pf, d.pf);
        EXPECT_EQ(c.want.n_r, d.n_r);
        EXPECT_EQ(c.want.n_s, d.n_s);
        EXPECT_EQ(c.want.err, d.err);
    }
}

TEST_F(LapdFrames, ReceivedFrameTraces) {
    struct Case {
        Bytes frame;
        const char *rx, *desc;
    } cases[] = {
        {{0x02, 0x01, 0x7F}, "Rx:02017F", "SF SAPI = CC TEI = 0 C: SABME P "},
        {{0xFE, 0xFF, 0x03, 0x0F}, "Rx:FEFF030F", "SF SAPI = ME TEI = 127 C: UI N "},
        {{0x00, 0x01, 0x01, 0x0B}, "Rx:0001010B", "SF SAPI = CC TEI = 0 R: RR F NR = 5"},
        {{0x02, 0x01, 0x06, 0x08, 0x08}, "Rx:0201060808", "SF SAPI = CC TEI = 0 C: I N NR = 4 NS = 3"},
        {{0x42, 0x0B, 0x13}, "Rx:420B13", "SF SAPI = Unknown TEI = 5 C: UI P "},
        {{0x02, 0x01, 0x01, 0x0A, 0x00}, "Rx:0201010A00", "SF SAPI = CC TEI = 0 C: NIF N "},
    };
    for (const Case &c : cases) {
        isdn_test::clear_traces();
        COM_MAILBOX m = frame_mailbox(c.frame);
        LAPD_FRAME_DESC d;
        LAPD_RxFrame(0, &m, &d);
        EXPECT_EQ((std::vector<std::string>{c.rx, c.desc}), after("L2#"));
    }
    isdn_test::clear_traces();
    LAPD_FRAME_DESC d{0, 0, LAPD_RR, LAPD_CMD, 1, 9, 0, 0};
    LAPD_ShowFrameDebug(&d);
    EXPECT_EQ((std::vector<std::string>{"SFD SAPI = CC TEI = 0 C: RR P NR = 9"}), after("L2#"));
}

// Read code 241: length from the two header bytes, at most 264 bytes kept,
// the slot status in `type`; 0xFF, a zero length and a failed read are
// "nothing".
TEST_F(LapdFrames, DeviceRecords) {
    const Bytes frame300 = pattern(300, 7);
    struct Case {
        const char *what;
        Bytes rec;
        int got;
        uint32_t len;
        uint8_t type;
        size_t stored;
    } cases[] = {
        {"short frame", {0x00, 0x03, 0xFE, 0x02, 0x01, 0x7F}, 1, 3, 0xFE, 3},
        {"empty ring", {0xFF}, 0, 0, 0, 0},
        {"zero length", {0x00, 0x00, 0xFE}, 0, 0, 0, 0},
        {"258 bytes", q921::dch_record(pattern(258, 1)), 1, 258, 0xFE, 258},
        {"300-byte record", q921::dch_record(frame300), 1, 300, 0xFE, 264},
        {"errored, length as read", {0x01, 0x08, 0x01, 0x55}, 1, 264, 0x01, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        record(c.rec);
        COM_MAILBOX m;
        memset(&m, 0xCC, sizeof m);
        ASSERT_EQ(c.got, L2_DequeuePEBRxQueue(0, &m));
        if (!c.got) continue;
        EXPECT_EQ(c.len, m.len);
        EXPECT_EQ(c.type, m.type);
        for (size_t i = 0; i < c.stored; ++i) {
            ASSERT_EQ(c.rec[3 + i], m.data[i]) << i;
        }
        if (c.stored == 264) {
            EXPECT_EQ(0xCC, m.data[264]);  // nothing past the 264th byte
        }
    }
    for (long err : {-EFAULT, -EIO}) {
        fake_fr.fail = err;
        COM_MAILBOX m{};
        EXPECT_EQ(0, L2_DequeuePEBRxQueue(0, &m));
    }
    fake_fr.fail = 0;
    close(framerdrv);
    framerdrv = -1;
    COM_MAILBOX m{};
    EXPECT_EQ(0, L2_DequeuePEBRxQueue(0, &m));
}

// The record written with code 241 for each kind, side and sequence state.
TEST_F(LapdFrames, EncoderTable) {
    const Bytes info = {0x08, 0x02, 0x00, 0x01, 0x05};
    struct Case {
        const char *what;
        uint8_t user_side, vs, vr, sapi, ftype, cr, pf;
        Bytes data;
        Bytes record;  // header and frame
    } cases[] = {
        {"RR response F 1, V(R) 5", 1, 0, 5, 0, LAPD_RR, LAPD_RSP, 1, {}, {0x00, 0x04, 0x02, 0x01, 0x01, 0x0B}},
        {"UI on SAPI 63, user", 1, 0, 0, 63, LAPD_UI, LAPD_CMD, 0, {0x0F}, {0x00, 0x04, 0xFC, 0xFF, 0x03, 0x0F}},
        {"UI on SAPI 63, network", 0, 0, 0, 63, LAPD_UI, LAPD_CMD, 0, {0x0F}, {0x00, 0x04, 0xFE, 0xFF, 0x03, 0x0F}},
        {"UI on SAPI 0 goes to TEI 127", 1, 0, 0, 0, LAPD_UI, LAPD_CMD, 0, {}, {0x00, 0x03, 0x00, 0xFF, 0x03}},
        {"SABME, user", 1, 0, 0, 0, LAPD_SABME, LAPD_CMD, 1, {}, {0x00, 0x03, 0x00, 0x01, 0x7F}},
        {"SABME, network", 0, 0, 0, 0, LAPD_SABME, LAPD_CMD, 1, {}, {0x00, 0x03, 0x02, 0x01, 0x7F}},
        {"UA, user", 1, 0, 0, 0, LAPD_UA, LAPD_RSP, 1, {}, {0x00, 0x03, 0x02, 0x01, 0x73}},
        {"UA F 0, network", 0, 0, 0, 0, LAPD_UA, LAPD_RSP, 0, {}, {0x00, 0x03, 0x00, 0x01, 0x63}},
        {"DM F 1, user", 1, 0, 0, 0, LAPD_DM, LAPD_RSP, 1, {}, {0x00, 0x03, 0x02, 0x01, 0x1F}},
        {"DISC, user", 1, 0, 0, 0, LAPD_DISC, LAPD_CMD, 1, {}, {0x00, 0x03, 0x00, 0x01, 0x53}},
        {"REJ response F 0, network", 0, 9, 3, 0, LAPD_REJ, LAPD_RSP, 0, {}, {0x00, 0x04, 0x00, 0x01, 0x09, 0x06}},
        {"RR command P 1 on the network side", 0, 0, 0, 0, LAPD_RR, LAPD_CMD, 1, {}, {0x00, 0x04, 0x02, 0x01, 0x01, 0x01}},
        {"I with N(S) and N(R) 127", 1, 127, 127, 0, LAPD_I, LAPD_CMD, 0, info,
         {0x00, 0x09, 0x00, 0x01, 0xFE, 0xFE, 0x08, 0x02, 0x00, 0x01, 0x05}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        G_line_interface.store(c.user_side);
        T_PX_VS[0] = c.vs;
        T_PX_VR[0] = c.vr;
        COM_MAILBOX m{};
        m.len = static_cast<uint32_t>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), m.data);
        fake_fr.ndch_out = 0;
        EXPECT_EQ(0, LAPD_TxFrame(0, c.sapi, c.ftype, c.cr, c.pf, &m));
        ASSERT_EQ(1u, fake_fr.ndch_out);
        const fake_dch_rec &r = fake_fr.dch_out[0];
        EXPECT_EQ(hex(c.record), hex(Bytes(r.bytes, r.bytes + r.size)));
        EXPECT_EQ(c.vs, T_PX_VS[0]);  // read, never moved here
        EXPECT_EQ(c.vr, T_PX_VR[0]);
    }
}

TEST_F(LapdFrames, SentFrameTraces) {
    T_PX_VS[0] = 3;
    T_PX_VR[0] = 4;
    COM_MAILBOX m{};
    m.len = 2;
    m.data[0] = 0x08;
    m.data[1] = 0x02;
    LAPD_TxFrame(0, 0, LAPD_I, LAPD_CMD, 0, &m);
    LAPD_TxFrame(0, 63, LAPD_UI, LAPD_CMD, 0, &m);
    LAPD_TxFrame(0, 0, LAPD_UA, LAPD_RSP, 1, nullptr);
    EXPECT_EQ((std::vector<std::string>{"Tx:000106080802", "SF SAPI = CC TEI = 0 C: I N NR = 4 NS = 3",
                                        "Tx:FCFF030802", "SF SAPI = ME TEI = 127 C: UI N ", "Tx:020173",
                                        "SF SAPI = CC TEI = 0 R: UA F "}),
              after("L2#"));
}

// The high header byte says only "above 255".
TEST_F(LapdFrames, LongFrameHeaders) {
    T_PX_LAPD_state[0].store(LAPD_MULT_FRAME_EST);
    for (size_t info : {251u, 252u, 260u}) {
        SCOPED_TRACE(info);
        LAPD_ClearQ();
        LAPD_DlDataReqSvc(0, msg(0, info));
        LAPD_IQUEUPSvc();
        const std::vector<Bytes> f = sent();
        ASSERT_EQ(1u, f.size());
        ASSERT_EQ(4 + info, f[0].size());
        EXPECT_EQ(msg_bytes(0, info), Bytes(f[0].begin() + 4, f[0].end()));
    }
    const Bytes head255 = {0x00, 0xFF}, head256 = {0x01, 0x00};
    fake_fr.ndch_out = 0;
    T_PX_VS[0] = 0;
    LAPD_DlDataReqSvc(0, msg(0, 251));
    LAPD_DlDataReqSvc(0, msg(1, 252));
    LAPD_IQUEUPSvc();
    LAPD_IQUEUPSvc();
    ASSERT_EQ(2u, fake_fr.ndch_out);
    EXPECT_EQ(head255, Bytes(fake_fr.dch_out[0].bytes, fake_fr.dch_out[0].bytes + 2));
    EXPECT_EQ(head256, Bytes(fake_fr.dch_out[1].bytes, fake_fr.dch_out[1].bytes + 2));
}

// More than N201 bytes never enters the ring nor takes an N(S); N201 does.
TEST_F(LapdFrames, InformationAboveN201IsRefused) {
    T_PX_LAPD_state[0].store(LAPD_MULT_FRAME_EST);
    LAPD_DlDataReqSvc(0, msg(0, 261));
    EXPECT_EQ(0, L2_CheckIQueue());
    EXPECT_EQ(1, isdn_test::trace_count("L2#dl-data-req refused, 261 bytes"));
    LAPD_DlUdataReqSvc(0, msg(0, 261));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(1, isdn_test::trace_count("L2#dl-udata-req refused, 261 bytes"));
    LAPD_DlUdataReqSvc(0, msg(0, 260));
    EXPECT_EQ(1u, sent().size());
    LAPD_DlDataReqSvc(0, msg(0, 260));
    EXPECT_EQ(1, L2_CheckIQueue());
    EXPECT_EQ(0, T_PX_VS[0]);
}

TEST_F(LapdFrames, NoTraceWithoutTheSwitchButTooLong) {
    tr_l2_Flag.store(0);
    enter({LAPD_MULT_FRAME_EST});
    peer(pattern(270, 1));
    peer(q921::s_frame(kNetwork, true, q921::RR, 0, true));
    sched.run_passes("lapd_main", 3);
    LAPD_Print("[%08d]L2#%s\r\n", 0, "never");
    LAPD_ReportErr('J');
    const auto t = isdn_test::traces();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(0u, t[0].find("[00000000]Too Long:"));
    EXPECT_EQ(LAPD_WAIT_EST, state());  // the frame still did its work
}

TEST_F(LapdFrames, PrintCutsAt1023AndPassesText) {
    const std::string long_text(1100, 'x');
    LAPD_Print("%s", long_text.c_str());
    LAPD_Print("%s", "100%d sure");
    const auto t = isdn_test::traces();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(std::string(1023, 'x'), t[0]);
    EXPECT_EQ("100%d sure", t[1]);  // handed on as text, never as a format
}

TEST_F(LapdFrames, StateTexts) {
    struct Case {
        uint8_t state;
        const char *brief, *full;
    } cases[] = {
        {1, "", "State : TEI Unassigned"},
        {2, "", "State : Assign Awaiting TEI"},
        {3, "[EST-WAIT-TEI]", "State : Establish Awaiting TEI"},
        {4, "[TEI_ASS]", "State : TEI Assigned"},
        {5, "[WAIT-EST]", "State : Awaiting Establishment"},
        {6, "[WAIT-REL]", "State : Awaiting Release"},
        {7, "[MULT-FRAME-EST]", "State : Multiple Frame Established"},
        {8, "[TIMER-REC]", "State : Timer Recovery"},
        {0, "", "State : Invalid State"},
        {9, "", "State : Invalid State"},
    };
    for (const Case &c : cases) {
        T_PX_LAPD_state[0].store(c.state);
        char text[64];
        int n = -1;
        LAPD_StateGet(0, text, &n);
        EXPECT_STREQ(c.brief, text);
        EXPECT_EQ(static_cast<int>(strlen(c.brief)), n);
        LAYER2_GetState(text);
        EXPECT_STREQ(c.full, text);
    }
    char text[64];
    int n;
    LAPD_StateGet(1, text, &n);  // data link 1 stays in state 0
    EXPECT_STREQ("unknown", text);
    EXPECT_EQ(7, n);
    T_PX_LAPD_state[1].store(LAPD_TEI_ASS);
    LAPD_StateGet(1, text, &n);
    EXPECT_STREQ("[TEI_ASS]", text);
}

// The ring's indices wrap at 31 (30 is followed by 0); stepping back from
// 0 lands on 30.
TEST_F(LapdFrames, RingIndices) {
    for (unsigned i = 0; i < 30; ++i) LAPD_AddQ(msg(i));
    EXPECT_EQ(30, IQUE_front);
    COM_MAILBOX out;
    for (unsigned i = 0; i < 30; ++i) {
        ASSERT_EQ(1, L2_CheckIQueue());
        EXPECT_EQ(0, LAPD_CheckQ());
        LAPD_DeleteQ(&out);
        EXPECT_EQ(msg_bytes(i), Bytes(out.data, out.data + out.len));
    }
    EXPECT_EQ(1, LAPD_CheckQ());
    LAPD_AddQ(msg(30));
    EXPECT_EQ(0, IQUE_front);
    LAPD_DeleteQ(&out);
    EXPECT_EQ(0, IQUE_rear);
    EXPECT_EQ(msg_bytes(30), Bytes(out.data, out.data + out.len));
    LAPD_MovQHeadOnePrev();
    EXPECT_EQ(30, IQUE_rear);
    LAPD_DeleteQ(&out);
    EXPECT_EQ(msg_bytes(30), Bytes(out.data, out.data + out.len));
    LAPD_ClearQ();
    EXPECT_EQ(0, IQUE_front);
    EXPECT_EQ(0, IQUE_rear);
}

}  // namespace
}  // namespace lapd_test
