// LAPD procedures over time: retransmission counts, the window and the
// ring across both wraps, rejects, enquiries, the pass cadence, the
// traces of an N(R) error, and the two mends (V(R) held until layer 3 has
// the message; an errored record read as too long).
#include <errno.h>

#include <thread>

#include "isdn/common/isdn_internal.h"
#include "tests/unit/lapd/lapd_fixture.h"

namespace lapd_test {
namespace {

using namespace q921;

const Bytes kSabme = u_frame(kUser, true, SABME, true);
const Bytes kDisc = u_frame(kUser, true, DISC, true);
const Bytes kEnquiry0 = s_frame(kUser, true, RR, 0, true);
const Bytes kUaF1 = u_frame(kNetwork, false, UA, true);

class LapdProc : public LapdTest {
protected:
    struct Stamped {
        uint64_t ms;
        std::string frame;
    };
    // Runs passes for ms of virtual time, noting each frame sent with the
    // time of the pass that sent it.
    std::vector<Stamped> run_ms(uint64_t ms) {
        std::vector<Stamped> out;
        const uint64_t end = sched.now() + ms * 1'000'000;
        while (sched.now() < end) {
            sched.run_for(1'000'000);
            for (const Bytes &f : sent()) out.push_back({sched.now() / 1'000'000, hex(f)});
        }
        return out;
    }
    static std::vector<std::string> frames_of(const std::vector<Stamped> &s) {
        std::vector<std::string> f;
        for (const Stamped &x : s) f.push_back(x.frame);
        return f;
    }
    // Sends one I frame of layer 3's through the ring; the next pass takes it.
    void layer3_sends(unsigned n) { isdn_test::l3_double_request(DL_DATA_REQ, msg_bytes(n)); }
};

// T200 is 66 ticks of 8 ms.
constexpr uint64_t kT200Ms = 66 * 8;

TEST_F(LapdProc, EstablishmentGivesUpAfterN200Retransmissions) {
    fake_framer_push_prim(PH_AI);
    const auto out = run_ms(6 * kT200Ms);
    ASSERT_EQ((std::vector<std::string>(4, hex(kSabme))), frames_of(out));
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_GE(out[i].ms - out[i - 1].ms, kT200Ms - 5) << i;
        EXPECT_LE(out[i].ms - out[i - 1].ms, kT200Ms + 10) << i;
    }
    EXPECT_EQ("G", letters());
    EXPECT_EQ((std::vector<uint8_t>{PH_AI, DL_REL_IND}), up());
    EXPECT_EQ(LAPD_TEI_ASS, state());
    EXPECT_FALSE(t200());
    EXPECT_EQ(4, isdn_test::trace_count("L2#T200out"));
}

TEST_F(LapdProc, UaWithoutFinalBitOnlyReportsD) {
    fake_framer_push_prim(PH_AI);
    auto out = run_ms(20);
    ASSERT_EQ(std::vector<std::string>{hex(kSabme)}, frames_of(out));
    peer(u_frame(kNetwork, false, UA, false));
    out = run_ms(kT200Ms);
    EXPECT_EQ("D", letters());
    EXPECT_EQ(LAPD_WAIT_EST, state());
    EXPECT_EQ(std::vector<std::string>{hex(kSabme)}, frames_of(out));  // T200 ran on and resent it
    peer(kUaF1);
    run_ms(10);
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    EXPECT_EQ((std::vector<uint8_t>{PH_AI, DL_EST_CONF}), up());
}

TEST_F(LapdProc, ReleaseConfirmedAfterN200Retransmissions) {
    establish();
    isdn_test::l3_double_request(DL_REL_REQ);
    const auto out = run_ms(6 * kT200Ms);
    EXPECT_EQ((std::vector<std::string>(4, hex(kDisc))), frames_of(out));
    EXPECT_EQ("H", letters());
    EXPECT_EQ(std::vector<uint8_t>{DL_REL_CONF}, up());
    EXPECT_EQ(LAPD_TEI_ASS, state());
}

// Seven frames outstanding across the 127 -> 0 wrap: nothing more goes out
// until an acknowledgement; the ring admits 23 more messages and no more.
TEST_F(LapdProc, WindowAndRingAcrossTheWraps) {
    enter({LAPD_MULT_FRAME_EST, 3, 124});
    for (unsigned n = 100; n < 124; ++n) {
        request(DL_DATA_REQ, msg_bytes(n));
        LAPD_Pass();
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(3, T_PX_VS[0]);
    EXPECT_EQ((7 + 23) % 31, IQUE_front);  // the 24th was refused
    peer(s_frame(kNetwork, false, RR, 126, false));  // two acknowledged
    LAPD_Pass();
    LAPD_Pass();
    LAPD_Pass();
    EXPECT_EQ((std::vector<std::string>{hex(i_frame(kUser, 3, 0, false, msg_bytes(100))),
                                        hex(i_frame(kUser, 4, 0, false, msg_bytes(101)))}),
              sent_hex());
    EXPECT_EQ(5, T_PX_VS[0]);
    // two places freed in the ring: two more admitted, the third refused
    for (unsigned n = 124; n < 127; ++n) {
        request(DL_DATA_REQ, msg_bytes(n));
        LAPD_Pass();
    }
    EXPECT_EQ((7 + 25) % 31, IQUE_front);
}

// A long exchange through both wraps with acknowledgements and rejects at
// arbitrary points: the k-th message admitted always goes out with
// N(S) = 120 + k (modulo 128) and its own bytes, first time or resent.
TEST_F(LapdProc, RingNeverOverwritesAnUnacknowledgedEntry) {
    enter({LAPD_MULT_FRAME_EST, 120, 120});
    unsigned admitted = 0, acked = 0;
    unsigned seed = 7;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // One LAPD pass; what it sent is checked against V(A) after it (the
    // pass takes frames first, so V(A) does not move after its I frame).
    auto pass = [&](int round) {
        const uint8_t va = T_PX_VA[0];
        LAPD_Pass();
        acked += (T_PX_VA[0] - va) & 127;
        for (const Bytes &f : sent()) {
            ASSERT_EQ(0, f[2] & 1) << "I frames only";
            const unsigned k = acked + (((f[2] >> 1) - T_PX_VA[0]) & 127);
            ASSERT_LT(k, admitted);
            ASSERT_EQ(((120 + k) & 127) << 1, f[2]);
            ASSERT_EQ(msg_bytes(k % 90), Bytes(f.begin() + 4, f.end())) << "message " << k << " round " << round;
        }
        ASSERT_LE((T_PX_VS[0] - T_PX_VA[0]) & 127, 7u);
        ASSERT_EQ(LAPD_MULT_FRAME_EST, state());
    };
    for (int round = 0; round < 600 && !HasFatalFailure(); ++round) {
        if (rnd() % 3) {
            const uint8_t front = IQUE_front;
            request(DL_DATA_REQ, msg_bytes(admitted % 90));
            pass(round);
            if (IQUE_front != front) ++admitted;
        }
        const uint8_t va = T_PX_VA[0];
        const unsigned out = (T_PX_VS[0] - va) & 127;
        const unsigned r = rnd() % 8;
        if (out && r < 3) peer(s_frame(kNetwork, false, r == 0 ? REJ : RR, (va + 1 + rnd() % out) & 127, false));
        pass(round);
    }
    EXPECT_GT(acked, 40u);  // past 127 -> 0 and past the ring's 30 -> 0
    EXPECT_GT(admitted, 40u);
}

TEST_F(LapdProc, RejectTwoBelowVsResendsBoth) {
    enter({LAPD_MULT_FRAME_EST, 4, 0});
    peer(s_frame(kNetwork, false, REJ, 2, false));
    LAPD_Pass();
    EXPECT_EQ(2, T_PX_VA[0]);
    LAPD_Pass();
    LAPD_Pass();
    EXPECT_EQ((std::vector<std::string>{hex(i_frame(kUser, 2, 0, false, msg_bytes(2))),
                                        hex(i_frame(kUser, 3, 0, false, msg_bytes(3)))}),
              sent_hex());
    EXPECT_EQ(4, T_PX_VS[0]);
    EXPECT_EQ(0, L2_CheckIQueue());
}

TEST_F(LapdProc, OutOfSequenceIFrames) {
    establish();
    const Bytes info = {0x08, 0x02, 0x80, 0x01, 0x7D};
    peer(i_frame(kNetwork, 2, 0, false, info));
    peer(i_frame(kNetwork, 3, 0, false, info));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, REJ, 0, false))}, sent_hex());
    peer(i_frame(kNetwork, 3, 0, true, info));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, RR, 0, true))}, sent_hex());
    peer(i_frame(kNetwork, 0, 0, false, info));  // the awaited one clears the exception
    peer(i_frame(kNetwork, 2, 0, false, info));
    LAPD_Pass();
    EXPECT_EQ((std::vector<std::string>{hex(s_frame(kUser, false, RR, 1, false)),
                                        hex(s_frame(kUser, false, REJ, 1, false))}),
              sent_hex());
    isdn_test::l3_double_pass();
    const auto taken = isdn_test::l3_double_taken();
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ((isdn_test::L2Up{DL_DATA_IND, info}), taken[0]);
}

TEST_F(LapdProc, EnquiriesBeforeErrorI) {
    struct Case {
        const char *what;
        bool data;  // an unanswered I frame starts T200; otherwise T203 runs out
        size_t enquiries;
    } cases[] = {{"after T203", false, 4}, {"after T200 in 7", true, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        establish();
        if (c.data) layer3_sends(0);
        std::vector<Stamped> out;
        for (int ms = 0; ms < 12'000 && state() != LAPD_WAIT_EST; ++ms) {
            const auto more = run_ms(1);
            out.insert(out.end(), more.begin(), more.end());
        }
        std::vector<std::string> want;
        if (c.data) want.push_back(hex(i_frame(kUser, 0, 0, false, msg_bytes(0))));
        want.insert(want.end(), c.enquiries, hex(kEnquiry0));
        want.push_back(hex(kSabme));
        ASSERT_EQ(want, frames_of(out));
        EXPECT_EQ("I", letters());
        EXPECT_EQ(LAPD_WAIT_EST, state());
    }
}

TEST_F(LapdProc, ForeignSapiEndsThePass) {
    establish();
    peer({0x42, 0x01, 0x7F});  // SAPI 16
    peer(s_frame(kNetwork, true, RR, 0, true));
    sched.run_passes("lapd_main", 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(1u, fake_fr.dch_in_count);  // waits in the driver
    sched.run_passes("lapd_main", 1);
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, RR, 0, true))}, sent_hex());
}

TEST_F(LapdProc, ForeignTeiIsDropped) {
    establish();
    peer({0x02, 0x0B, 0x7F});  // TEI 5
    peer(u_frame(kNetwork, true, UI, false, {0x01}, 0, 5));
    peer(s_frame(kNetwork, true, RR, 0, true));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, RR, 0, true))}, sent_hex());
    isdn_test::l3_double_pass();
    EXPECT_TRUE(up().empty());
}

// Frames without a whole control field are dropped; the loop goes on.
TEST_F(LapdProc, ShortFramesAreDropped) {
    establish();
    record({0x00, 0x01, 0xFE, 0x02});
    peer({0x02, 0x01});
    peer({0x02, 0x01, 0x00});  // I frame of 3 bytes
    peer(s_frame(kNetwork, true, RR, 0, true));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, RR, 0, true))}, sent_hex());
    EXPECT_EQ((std::vector<std::string>{"02", "0201", "020100"}), after("L2#Too Short:"));
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    EXPECT_EQ("", letters());
}

TEST_F(LapdProc, OverlongFramesReEstablish) {
    struct Case {
        const char *what;
        Bytes rec;
    } cases[] = {
        {"270 bytes", dch_record(pattern(270, 3))},
        // 520 bytes, marked errored by the driver; the header reads 264
        {"520 bytes, status 1", dch_record(pattern(520, 5), PEB_SLOT_ERRORED)},
        {"status 1 whatever the length", {0x00, 0x04, 0x01, 0x02, 0x01, 0x01, 0x01}},
    };
    ASSERT_EQ(0x01, cases[1].rec[0]);
    ASSERT_EQ(0x08, cases[1].rec[1]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        enter({LAPD_MULT_FRAME_EST});
        record(c.rec);
        peer(s_frame(kNetwork, true, RR, 0, true));  // waits for the next pass
        LAPD_Pass();
        EXPECT_EQ(std::vector<std::string>{hex(kSabme)}, sent_hex());
        EXPECT_EQ("O", letters());
        EXPECT_EQ(LAPD_WAIT_EST, state());
        const auto t = after("]Too Long:");
        ASSERT_EQ(1u, t.size());
        EXPECT_EQ(532u, t[0].size());
        char head[2 * 4 + 1];
        ConvertBufToHex(head, c.rec.data() + 3, 4);
        EXPECT_EQ(0u, t[0].find(head));
        EXPECT_EQ(1u, fake_fr.dch_in_count);  // the pass ended there
        LAPD_Pass();
        sent();
    }
}

TEST_F(LapdProc, SabmeInMultipleFrameResetsTheLink) {
    enter({LAPD_MULT_FRAME_EST, 5, 2, 9});
    LAPD_AddQ(msg(7));  // one not yet sent
    peer(u_frame(kNetwork, true, SABME, true));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(u_frame(kUser, false, UA, true))}, sent_hex());
    EXPECT_EQ(0, T_PX_VS[0]);
    EXPECT_EQ(0, T_PX_VA[0]);
    EXPECT_EQ(0, T_PX_VR[0]);
    EXPECT_EQ(0, L2_CheckIQueue());
    EXPECT_TRUE(traced_in_order({"SFD SAPI = CC TEI = 0 C: SABME P ", "0,VS = 5 VA = 2 NR= 0", "ErrorCode F"}));
    isdn_test::l3_double_pass();
    EXPECT_EQ(std::vector<uint8_t>{DL_EST_IND}, up());
}

// The frame description and the VS/VA/NR line, in the three forms.
TEST_F(LapdProc, NrErrorTraces) {
    struct Case {
        const char *what;
        Start start;
        Bytes frame;
        const char *desc, *line;
    } cases[] = {
        {"RR in 7", {7, 2, 1}, s_frame(kNetwork, false, RR, 5, false), "SFD SAPI = CC TEI = 0 R: RR N NR = 5",
         "0,VS = 2 VA = 1 NR = 5"},
        {"REJ in 7", {7, 2, 1}, s_frame(kNetwork, true, REJ, 6, false), "SFD SAPI = CC TEI = 0 C: REJ N NR = 6",
         "0,VS = 2 VA = 1 NR = 6"},
        {"RNR in 7", {7, 2, 1}, s_frame(kNetwork, false, RNR, 4, false), "SFD SAPI = CC TEI = 0 R: RNR N NR = 4",
         "0 ,VS = 2 VA = 1 NR = 4"},
        {"final RR in 8", {8, 2, 1}, s_frame(kNetwork, false, RR, 3, true), "SFD SAPI = CC TEI = 0 R: RR F NR = 3",
         "0,VS = 2 VA = 1 NR = 3"},
        {"RR command in 8", {8, 2, 1}, s_frame(kNetwork, true, RR, 3, false), "SFD SAPI = CC TEI = 0 C: RR N NR = 3",
         "0 ,VS = 2 VA = 1 NR = 3"},
        {"I in 7", {7, 2, 1, 4}, i_frame(kNetwork, 4, 0, false, {8}), "SFD SAPI = CC TEI = 0 C: I N NR = 0 NS = 4",
         "0,VS = 2 VA = 1 NR= 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        enter(c.start);
        peer(c.frame);
        LAPD_Pass();
        EXPECT_TRUE(traced_in_order({c.desc, c.line, "ErrorCode J"}));
        EXPECT_EQ(LAPD_WAIT_EST, state());
        EXPECT_EQ(0, T_PX_L3_init[0]);
        sent();
    }
}

// Layer 3 asking while an own establishment runs gets the confirmation.
TEST_F(LapdProc, LayerThreeJoinsAnOwnEstablishment) {
    enter({LAPD_TEI_ASS});
    peer(u_frame(kNetwork, false, DM, false));
    LAPD_Pass();
    EXPECT_EQ(0, T_PX_L3_init[0]);
    request(DL_EST_REQ);
    LAPD_Pass();
    EXPECT_EQ(1, T_PX_L3_init[0]);
    peer(kUaF1);
    LAPD_Pass();
    isdn_test::l3_double_pass();
    EXPECT_EQ(std::vector<uint8_t>{DL_EST_CONF}, up());
}

// Before the first primitive, either one is taken; then only a change.
TEST_F(LapdProc, LayerOnePrimitives) {
    isdn_test::l3_double_answer_ph_ai(false);
    for (uint8_t p : {PH_DI, PH_DI, PH_AI, PH_AI, PH_DI}) BRI_FixLenEnqueue(&L1TOL2Q, 0, p, 0, 0);
    BRI_FixLenEnqueue(&L1TOL2Q, 0, MPH_EI1, 0, 0);
    L2_ServL1Primitive();
    isdn_test::l3_double_pass();
    EXPECT_EQ((std::vector<uint8_t>{PH_DI, PH_AI, PH_DI}), up());
    EXPECT_EQ(0, T_PX_Act_flag[0]);
    EXPECT_EQ((std::vector<std::string>{"PH-DI toL3", "evt. PH-DI", "PH-AI toL3", "evt. PH-AI", "PH-DI toL3",
                                        "evt. PH-DI"}),
              after("L2#"));
    // while layer 1 is down, frames are not taken
    peer(u_frame(kNetwork, true, SABME, true));
    LAPD_Pass();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(1, isdn_test::trace_count("L2#T_PX_Act_flag = off"));
    EXPECT_EQ(LAPD_TEI_ASS, state());
}

// One pass: every frame, one I frame, one request.
TEST_F(LapdProc, PassCadence) {
    establish();
    for (unsigned n = 0; n < 3; ++n) layer3_sends(n);
    sched.run_passes("layer3_main", 1);  // all three on L3TOL2Q
    std::vector<size_t> per_pass;
    for (int i = 0; i < 5; ++i) {
        sched.run_passes("lapd_main", 1);
        per_pass.push_back(sent().size());
    }
    EXPECT_EQ((std::vector<size_t>{0, 1, 1, 1, 0}), per_pass);
    EXPECT_EQ(3, T_PX_VS[0]);
}

// An RR read at the start of a pass opens the window for that pass's I frame.
TEST_F(LapdProc, AcknowledgementOpensTheWindowInTheSamePass) {
    enter({LAPD_MULT_FRAME_EST, 7, 0});
    LAPD_AddQ(msg(9));
    LAPD_Pass();
    EXPECT_TRUE(sent().empty());
    peer(s_frame(kNetwork, false, RR, 1, false));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(i_frame(kUser, 7, 0, false, msg_bytes(9)))}, sent_hex());
}

TEST_F(LapdProc, NothingMovesWhileDownloading) {
    establish();
    layer3_sends(0);
    g_bDownloading.store(1);
    peer(s_frame(kNetwork, true, RR, 0, true));
    const uint32_t tick = TIME_TICK_10ms.load();
    run_ms(12'000);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(1u, fake_fr.dch_in_count);  // the frame waits in the driver
    EXPECT_EQ(tick, TIME_TICK_10ms.load());
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    g_bDownloading.store(0);
    const auto out = run_ms(20);
    EXPECT_EQ((std::vector<std::string>{hex(s_frame(kUser, false, RR, 0, true)),
                                        hex(i_frame(kUser, 0, 0, false, msg_bytes(0)))}),
              frames_of(out));
}

// V(R) moves only once layer 3 has the message: the RR that answers the
// peer's enquiry asks for the frame again, and it arrives once.
TEST_F(LapdProc, QueueFailureHoldsVr) {
    establish();
    const Bytes info = {0x08, 0x02, 0x80, 0x01, 0x45};
    isdn::fail_next_addq(&L2TOL3Q, 1);
    peer(i_frame(kNetwork, 0, 0, false, info));
    LAPD_Pass();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(0, T_PX_VR[0]);
    peer(s_frame(kNetwork, true, RR, 0, true));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, RR, 0, true))}, sent_hex());
    peer(i_frame(kNetwork, 0, 0, true, info));
    LAPD_Pass();
    EXPECT_EQ(std::vector<std::string>{hex(s_frame(kUser, false, RR, 1, true))}, sent_hex());
    isdn_test::l3_double_pass();
    EXPECT_EQ(std::vector<isdn_test::L2Up>{(isdn_test::L2Up{DL_DATA_IND, info})}, isdn_test::l3_double_taken());
    isdn::fail_next_addq(nullptr, 0);
}

// A frame the driver refused is lost; T200 sends it again.
TEST_F(LapdProc, FailedWritesAreRecoveredByTheTimers) {
    for (long err : {-EAGAIN, -EIO}) {
        SCOPED_TRACE(err);
        restart(false);
        fake_fr.dch_write_fail = err;
        isdn_test::l3_double_request(DL_EST_REQ);
        run_ms(20);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(LAPD_WAIT_EST, state());
        fake_fr.dch_write_fail = 0;
        const auto out = run_ms(kT200Ms);
        EXPECT_EQ(std::vector<std::string>{hex(kSabme)}, frames_of(out));
        peer(kUaF1);
        run_ms(10);
        EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
    }
}

// The web server reads the state while lapd_main changes it.
TEST_F(LapdProc, StateReadFromAnotherThread) {
    std::atomic<bool> stop{false};
    std::thread web([&] {
        char text[64];
        while (!stop.load()) LAYER2_GetState(text);
    });
    for (int i = 0; i < 50; ++i) {
        request(DL_EST_REQ);
        LAPD_Pass();
        peer(kUaF1);
        LAPD_Pass();
        request(DL_REL_REQ);
        LAPD_Pass();
        peer(kUaF1);
        LAPD_Pass();
    }
    stop.store(true);
    web.join();
    EXPECT_EQ(LAPD_TEI_ASS, state());
}

}  // namespace
}  // namespace lapd_test
