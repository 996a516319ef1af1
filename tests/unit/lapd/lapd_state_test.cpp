// The data-link state table, a row per row: from a state (with the timers
// that run there), one event through one LAPD pass, then the frames sent,
// the primitives to layer 3, the timers running, the error letters, the
// state transitions traced and the state reached.  The board is the user
// side; every frame is written from Q.921 (tests/support/q921.h).
#include "tests/unit/lapd/lapd_fixture.h"

namespace lapd_test {
namespace {

using namespace q921;

// One event of any of the four kinds. The bytes in frame are a whole received frame for Frame but
// the data of the primitive for Request, and stay empty for the other two. The code is a primitive
// number or a timer id, and keeps its 0 for Frame, where nothing reads it.
struct Input {
    enum Kind { Frame, Request, Layer1, Timer } kind;
    Bytes frame;
    uint8_t code = 0;
};
Input in_frame(const Bytes &f) { return {Input::Frame, f}; }
// The rows address data link 1 by adding 1 to the primitive, as in DL_REL_REQ + 1, so the plain
// code stands for data link 0.
Input in_req(uint8_t code, const Bytes &data = {}) { return {Input::Request, data, code}; }
Input in_l1(uint8_t code) { return {Input::Layer1, {}, code}; }
Input in_timer(uint8_t id) { return {Input::Timer, {}, id}; }

// Short names as the traces show them, by state.
std::string tr(int from, int to) {
    // Indexed by the state number, so from and to must lie in 0..8; there is no range check.
    // States 0 to 2 have blank names because no row expects a transition from or to them. The
    // spelling, with its mix of dashes and underscores, must match the trace text exactly, as the
    // rows compare whole strings.
    static const char *const kName[] = {"", "", "", "[EST-WAIT-TEI]", "[TEI_ASS]", "[WAIT-EST]",
                                        "[WAIT-REL]", "[MULT-FRAME-EST]", "[TIMER-REC]"};
    // The first name is made a std::string because two char pointers cannot be joined with +.
    // tr(7, 5) gives "[MULT-FRAME-EST]->[WAIT-EST]".
    return std::string(kName[from]) + "->" + kName[to];
}

// The board's frames.
const Bytes kSabme = u_frame(kUser, true, SABME, true);
const Bytes kDisc = u_frame(kUser, true, DISC, true);
// The F bit has to repeat the P bit of the command being answered: SABME with P 1 in state 4
// expects ua(true), with P 0 ua(false).
Bytes ua(bool f) { return u_frame(kUser, false, UA, f); }
Bytes dm(bool f) { return u_frame(kUser, false, DM, f); }
Bytes rr(uint8_t nr, bool f) { return s_frame(kUser, false, RR, nr, f); }
// N(R) names the frame wanted again: when N(S) 3 arrives while 0 is due, the row expects rej(0,
// false).
Bytes rej(uint8_t nr, bool f) { return s_frame(kUser, false, REJ, nr, f); }
// A command with P 1, where rr() builds a response. It is what the board sends on a timer expiry
// in states 7 and 8 to ask the peer for its state, so the two helpers cannot stand in for each
// other.
Bytes enquiry(uint8_t nr) { return s_frame(kUser, true, RR, nr, true); }

// The peer's frames.
Bytes p_u(uint8_t code, bool cmd, bool pf, const Bytes &info = {}) { return u_frame(kNetwork, cmd, code, pf, info); }
// The cmd argument matters as much as the code: in state 7 an RR with the bit set to 1 is answered
// with rr(0, true) when it is a command, but gives error letter A when it is a response.
Bytes p_s(uint8_t code, bool cmd, uint8_t nr, bool pf) { return s_frame(kNetwork, cmd, code, nr, pf); }
Bytes p_i(uint8_t ns, uint8_t nr, bool p) { return i_frame(kNetwork, ns, nr, p, {0x08, 0x02, 0x80, 0x01, 0x02}); }
// Only the SAPI varies, since it decides the result: SAPI 0 expects DL_UDATA_IND, SAPI 63 expects
// no primitive at all.
Bytes p_ui(uint8_t sapi) { return u_frame(kNetwork, true, UI, false, {0x0F, 0x01}, sapi, 127); }
// A complete RR has two address and two control bytes; the fifth byte makes the length wrong.
const Bytes kBadRr = {0x02, 0x01, 0x01, 0x00, 0x00};  // RR of 5 bytes: letter N

// The fields after in are all expectations. frames, up and trans are ordered lists, so a row fixes
// the sequence as well as the content, and an empty list or string demands that nothing was seen.
// what serves only to name the row in a failure message.
struct Row {
    const char *what;
    Start start;
    Input in;
    std::vector<Bytes> frames;
    std::vector<uint8_t> up;
    bool t200, t203;
    std::string letters;
    std::vector<std::string> trans;
    uint8_t next;
};

class LapdStateTable : public LapdTest {
protected:
    // Queued events get exactly one LAPD_Pass, which is why DL_DATA_REQ in state 7 expects no
    // frame yet. A timer expiry goes straight to its handler, with no pass after it.
    void apply(const Input &in) {
        switch (in.kind) {
        case Input::Frame:
            peer(in.frame);
            LAPD_Pass();
            break;
        case Input::Request:
            request(in.code, in.frame);
            LAPD_Pass();
            break;
        case Input::Layer1:
            // A failing ASSERT leaves only apply(), not the test that called it, so the caller's
            // checks still run, on an event that was never queued.
            ASSERT_EQ(1, BRI_FixLenEnqueue(&L1TOL2Q, 0, in.code, 0, 0));
            LAPD_Pass();
            break;
        case Input::Timer: {
            // as the tick hands an expiry over: the cell no longer runs
            COM_DeleteTimer(&L2_TmrBlk, 0, in.code);
            COM_TIMER t{};
            t.id = in.code;
            // Since the timer was deleted above, a T200 seen running afterwards was started by
            // this handler. "T200 in 5" relies on that: it expects a new SABME and T200 on again.
            LAPD_TimeOutProcess(&t);
            break;
        }
        }
    }
};

// All rows run in one test and one fixture object, so SetUp does not run between them; enter() has
// to bring each row to its start. The checks are EXPECT, so one bad row does not hide those after
// it.
TEST_F(LapdStateTable, EveryRow) {
    const Bytes ui_info = {0x0F};
    // Message 0 as first sent, with N(S) 0. Both rows that use it start with V(S) 2 and V(A) 0 and
    // get N(R) 0, so two messages are due again, yet only this one is expected: one pass repeats
    // one frame.
    const Bytes resend0 = i_frame(kUser, 0, 0, false, msg_bytes(0));
    // A start lists, in this order, the state, V(S), V(A), a fourth value, whether layer 3 asked
    // for the link, the retry count and whether layer 1 is up; omitted values keep their defaults.
    // {7, 2, 1} thus has one frame outstanding, and N(R) 5 lies outside 1..2: letter J, a SABME,
    // and two transitions, 7 to 5 and then 5 to 5. With N(R) 2 from {7, 2, 0} everything is
    // acknowledged, so T200 gives way to T203; with N(R) 1 T200 stays on.
    const Row rows[] = {
        // layer-3 requests
        {"DL_EST_REQ in 4", {4}, in_req(DL_EST_REQ), {kSabme}, {}, 1, 0, "", {tr(4, 5)}, 5},
        {"DL_EST_REQ in 5", {5, 0, 0, 0, 0}, in_req(DL_EST_REQ), {}, {}, 1, 0, "", {tr(5, 5)}, 5},
        {"DL_EST_REQ in 6: ignored", {6}, in_req(DL_EST_REQ), {}, {}, 1, 0, "", {}, 6},
        {"DL_EST_REQ in 7", {7}, in_req(DL_EST_REQ), {kSabme}, {}, 1, 0, "", {tr(7, 5)}, 5},
        {"DL_EST_REQ in 8", {8}, in_req(DL_EST_REQ), {kSabme}, {}, 1, 0, "", {tr(8, 5)}, 5},
        {"DL_REL_REQ in 4", {4}, in_req(DL_REL_REQ), {}, {DL_REL_CONF}, 0, 0, "", {tr(4, 4)}, 4},
        {"DL_REL_REQ in 5: ignored", {5}, in_req(DL_REL_REQ), {}, {}, 1, 0, "", {}, 5},
        {"DL_REL_REQ in 7", {7}, in_req(DL_REL_REQ), {kDisc}, {}, 1, 0, "", {tr(7, 6)}, 6},
        {"DL_REL_REQ in 8", {8}, in_req(DL_REL_REQ), {kDisc}, {}, 1, 0, "", {tr(8, 6)}, 6},
        {"DL_REL_REQ for data link 1", {7}, in_req(DL_REL_REQ + 1), {}, {}, 0, 1, "", {}, 7},
        {"DL_DATA_REQ in 7: sent by the next pass", {7}, in_req(DL_DATA_REQ, {1, 2}), {}, {}, 0, 1, "", {}, 7},
        {"DL_DATA_REQ in 4: dropped", {4}, in_req(DL_DATA_REQ, {1, 2}), {}, {}, 0, 0, "", {}, 4},
        {"DL_UDATA_REQ in 4", {4}, in_req(DL_UDATA_REQ, ui_info), {u_frame(kUser, true, UI, false, ui_info, 63, 127)},
         {}, 0, 0, "", {}, 4},
        {"DL_UDATA_REQ in 8", {8}, in_req(DL_UDATA_REQ, ui_info), {u_frame(kUser, true, UI, false, ui_info, 63, 127)},
         {}, 1, 0, "", {}, 8},
        {"DL_UDATA_REQ for data link 1", {7}, in_req(DL_UDATA_REQ + 1, ui_info), {}, {}, 0, 1, "", {}, 7},
        {"unknown request", {7}, in_req(30), {}, {}, 0, 1, "", {}, 7},
        // layer 1
        {"PH_AI, layer 1 was down", {7, 0, 0, 0, 1, 0, 0}, in_l1(PH_AI), {}, {PH_AI}, 0, 1, "", {}, 7},
        {"PH_AI, layer 1 already up", {7}, in_l1(PH_AI), {}, {}, 0, 1, "", {}, 7},
        {"PH_DI in 4: not traced", {4}, in_l1(PH_DI), {}, {PH_DI}, 0, 0, "", {}, 4},
        {"PH_DI in 5", {5}, in_l1(PH_DI), {}, {PH_DI, DL_REL_IND}, 0, 0, "", {tr(5, 4)}, 4},
        {"PH_DI in 6", {6}, in_l1(PH_DI), {}, {PH_DI, DL_REL_CONF}, 0, 0, "", {tr(6, 4)}, 4},
        {"PH_DI in 7", {7}, in_l1(PH_DI), {}, {PH_DI, DL_REL_IND}, 0, 0, "", {tr(7, 4)}, 4},
        {"PH_DI in 8", {8}, in_l1(PH_DI), {}, {PH_DI, DL_REL_IND}, 0, 0, "", {tr(8, 4)}, 4},
        {"PH_DI, layer 1 already down", {7, 0, 0, 0, 1, 0, 0}, in_l1(PH_DI), {}, {}, 0, 1, "", {}, 7},
        // SABME
        {"SABME P 1 in 4", {4}, in_frame(p_u(SABME, true, true)), {ua(true)}, {DL_EST_IND}, 0, 1, "", {tr(4, 7)}, 7},
        {"SABME P 0 in 4", {4}, in_frame(p_u(SABME, true, false)), {ua(false)}, {DL_EST_IND}, 0, 1, "", {tr(4, 7)}, 7},
        {"SABME in 5", {5}, in_frame(p_u(SABME, true, true)), {ua(true)}, {}, 1, 0, "", {tr(5, 5)}, 5},
        {"SABME in 6", {6}, in_frame(p_u(SABME, true, true)), {dm(true)}, {}, 1, 0, "", {tr(6, 6)}, 6},
        {"SABME in 7, all acknowledged", {7, 2, 2, 3}, in_frame(p_u(SABME, true, true)), {ua(true)}, {}, 0, 1, "F",
         {tr(7, 7)}, 7},
        {"SABME in 7, frames outstanding", {7, 3, 1}, in_frame(p_u(SABME, true, true)), {ua(true)}, {DL_EST_IND}, 0, 1,
         "F", {tr(7, 7)}, 7},
        {"SABME in 8", {8}, in_frame(p_u(SABME, true, true)), {ua(true)}, {}, 0, 1, "F", {tr(8, 7)}, 7},
        // DISC
        {"DISC in 4", {4}, in_frame(p_u(DISC, true, true)), {dm(true)}, {}, 0, 0, "", {}, 4},
        {"DISC P 0 in 5", {5}, in_frame(p_u(DISC, true, false)), {dm(false)}, {}, 1, 0, "", {}, 5},
        {"DISC in 6", {6}, in_frame(p_u(DISC, true, true)), {ua(true)}, {}, 1, 0, "", {tr(6, 6)}, 6},
        {"DISC in 7", {7}, in_frame(p_u(DISC, true, true)), {ua(true)}, {DL_REL_IND}, 0, 0, "", {tr(7, 4)}, 4},
        {"DISC in 8", {8}, in_frame(p_u(DISC, true, true)), {ua(true)}, {DL_REL_IND}, 0, 0, "", {tr(8, 4)}, 4},
        // UA
        {"UA F 1 in 5, layer 3 asked", {5}, in_frame(p_u(UA, false, true)), {}, {DL_EST_CONF}, 0, 1, "", {tr(5, 7)}, 7},
        {"UA F 1 in 5, own, frames outstanding", {5, 2, 0, 0, 0}, in_frame(p_u(UA, false, true)), {}, {DL_EST_IND}, 0,
         1, "", {tr(5, 7)}, 7},
        {"UA F 1 in 5, own, nothing outstanding", {5, 0, 0, 0, 0}, in_frame(p_u(UA, false, true)), {}, {}, 0, 1, "",
         {tr(5, 7)}, 7},
        {"UA F 0 in 5", {5}, in_frame(p_u(UA, false, false)), {}, {}, 1, 0, "D", {tr(5, 5)}, 5},
        {"UA F 1 in 6", {6}, in_frame(p_u(UA, false, true)), {}, {DL_REL_CONF}, 0, 0, "", {tr(6, 4)}, 4},
        {"UA F 0 in 6", {6}, in_frame(p_u(UA, false, false)), {}, {}, 1, 0, "D", {tr(6, 6)}, 6},
        {"UA F 1 in 4", {4}, in_frame(p_u(UA, false, true)), {}, {}, 0, 0, "C", {}, 4},
        {"UA F 0 in 7", {7}, in_frame(p_u(UA, false, false)), {}, {}, 0, 1, "D", {}, 7},
        {"UA F 1 in 8", {8}, in_frame(p_u(UA, false, true)), {}, {}, 1, 0, "C", {}, 8},
        // DM
        {"DM F 0 in 4", {4}, in_frame(p_u(DM, false, false)), {kSabme}, {}, 1, 0, "", {tr(4, 5)}, 5},
        {"DM F 1 in 4", {4}, in_frame(p_u(DM, false, true)), {}, {}, 0, 0, "", {}, 4},
        {"DM F 1 in 5", {5}, in_frame(p_u(DM, false, true)), {}, {DL_REL_IND}, 0, 0, "", {tr(5, 4)}, 4},
        {"DM F 0 in 5", {5}, in_frame(p_u(DM, false, false)), {}, {}, 1, 0, "", {}, 5},
        {"DM F 1 in 6", {6}, in_frame(p_u(DM, false, true)), {}, {DL_REL_CONF}, 0, 0, "", {tr(6, 4)}, 4},
        {"DM F 0 in 6", {6}, in_frame(p_u(DM, false, false)), {}, {}, 1, 0, "", {}, 6},
        {"DM F 1 in 7", {7}, in_frame(p_u(DM, false, true)), {}, {}, 0, 1, "B", {tr(7, 7)}, 7},
        {"DM F 0 in 7", {7}, in_frame(p_u(DM, false, false)), {kSabme}, {}, 1, 0, "E", {tr(7, 5)}, 5},
        {"DM F 1 in 8", {8}, in_frame(p_u(DM, false, true)), {kSabme}, {}, 1, 0, "B", {tr(8, 5)}, 5},
        {"DM F 0 in 8", {8}, in_frame(p_u(DM, false, false)), {kSabme}, {}, 1, 0, "E", {tr(8, 5)}, 5},
        // FRMR, XID, UI
        {"FRMR in 4", {4}, in_frame(p_u(FRMR, false, false, {1, 2, 3})), {kSabme}, {}, 1, 0, "K", {tr(4, 5)}, 5},
        {"FRMR in 6", {6}, in_frame(p_u(FRMR, false, false, {1, 2, 3})), {kSabme}, {}, 1, 0, "K", {tr(6, 5)}, 5},
        {"FRMR in 7", {7}, in_frame(p_u(FRMR, false, false, {1, 2, 3})), {kSabme}, {}, 1, 0, "K", {tr(7, 5)}, 5},
        {"XID in 7", {7}, in_frame(p_u(XID, true, false)), {}, {}, 0, 1, "", {}, 7},
        {"UI on SAPI 0 in 7", {7}, in_frame(p_ui(0)), {}, {DL_UDATA_IND}, 0, 1, "", {}, 7},
        {"UI on SAPI 0 in 4", {4}, in_frame(p_ui(0)), {}, {DL_UDATA_IND}, 0, 0, "", {}, 4},
        {"UI on SAPI 63", {7}, in_frame(p_ui(63)), {}, {}, 0, 1, "", {}, 7},
        // invalid frames
        {"invalid frame in 4", {4}, in_frame(kBadRr), {}, {}, 0, 0, "N", {}, 4},
        {"invalid frame in 5", {5}, in_frame(kBadRr), {}, {}, 1, 0, "N", {}, 5},
        {"invalid frame in 6", {6}, in_frame(kBadRr), {}, {}, 1, 0, "N", {}, 6},
        {"invalid frame in 7", {7}, in_frame(kBadRr), {kSabme}, {}, 1, 0, "N", {tr(7, 5), tr(5, 5)}, 5},
        {"invalid frame in 8", {8}, in_frame(kBadRr), {kSabme}, {}, 1, 0, "N", {tr(8, 5), tr(5, 5)}, 5},
        // I frames
        {"I in sequence in 7", {7}, in_frame(p_i(0, 0, false)), {rr(1, false)}, {DL_DATA_IND}, 0, 1, "", {tr(7, 7)}, 7},
        {"I P 1 in 7", {7}, in_frame(p_i(0, 0, true)), {rr(1, true)}, {DL_DATA_IND}, 0, 1, "", {tr(7, 7)}, 7},
        {"I acknowledging all in 7", {7, 2, 0}, in_frame(p_i(0, 2, false)), {rr(1, false)}, {DL_DATA_IND}, 0, 1, "",
         {tr(7, 7)}, 7},
        {"I acknowledging one in 7", {7, 2, 0}, in_frame(p_i(0, 1, false)), {rr(1, false)}, {DL_DATA_IND}, 1, 0, "",
         {tr(7, 7)}, 7},
        {"I with N(R) = V(A) in 7", {7, 2, 1}, in_frame(p_i(0, 1, false)), {rr(1, false)}, {DL_DATA_IND}, 1, 0, "",
         {tr(7, 7)}, 7},
        {"I with a bad N(R) in 7", {7}, in_frame(p_i(0, 5, false)), {rr(1, false), kSabme}, {DL_DATA_IND}, 1, 0, "J",
         {tr(7, 5), tr(5, 5)}, 5},
        {"I out of sequence in 7", {7}, in_frame(p_i(3, 0, false)), {rej(0, false)}, {}, 0, 1, "", {tr(7, 7)}, 7},
        {"I in 8", {8, 1, 0}, in_frame(p_i(0, 1, false)), {rr(1, false)}, {DL_DATA_IND}, 1, 0, "", {tr(8, 8)}, 8},
        {"I with a bad N(R) in 8", {8}, in_frame(p_i(0, 2, false)), {rr(1, false), kSabme}, {DL_DATA_IND}, 1, 0, "J",
         {tr(8, 5), tr(5, 5)}, 5},
        {"I in 4: ignored", {4}, in_frame(p_i(0, 0, false)), {}, {}, 0, 0, "", {}, 4},
        {"I in 5: ignored", {5}, in_frame(p_i(0, 0, true)), {}, {}, 1, 0, "", {}, 5},
        // S frames in 7
        {"RR command P 1 in 7", {7}, in_frame(p_s(RR, true, 0, true)), {rr(0, true)}, {}, 0, 1, "", {tr(7, 7)}, 7},
        {"RR response F 1 in 7", {7}, in_frame(p_s(RR, false, 0, true)), {}, {}, 0, 1, "A", {tr(7, 7)}, 7},
        {"RR acknowledging all", {7, 2, 0}, in_frame(p_s(RR, false, 2, false)), {}, {}, 0, 1, "", {tr(7, 7)}, 7},
        {"RR acknowledging one", {7, 2, 0}, in_frame(p_s(RR, false, 1, false)), {}, {}, 1, 0, "", {tr(7, 7)}, 7},
        {"RR with N(R) = V(A)", {7, 2, 1}, in_frame(p_s(RR, false, 1, false)), {}, {}, 1, 0, "", {tr(7, 7)}, 7},
        {"RR outside V(A)..V(S)", {7, 2, 1}, in_frame(p_s(RR, false, 5, false)), {kSabme}, {}, 1, 0, "J",
         {tr(7, 5), tr(5, 5)}, 5},
        {"RNR in 7", {7}, in_frame(p_s(RNR, false, 0, false)), {}, {}, 1, 0, "", {tr(7, 7)}, 7},
        {"RNR command P 1 with a bad N(R)", {7}, in_frame(p_s(RNR, true, 4, true)), {rr(0, true), kSabme}, {}, 1, 0,
         "J", {tr(7, 5), tr(5, 5)}, 5},
        {"REJ in 7", {7, 2, 0}, in_frame(p_s(REJ, false, 0, false)), {resend0}, {}, 1, 0, "", {tr(7, 7)}, 7},
        {"REJ with a bad N(R)", {7, 2, 0}, in_frame(p_s(REJ, false, 3, false)), {kSabme}, {}, 1, 0, "J",
         {tr(7, 5), tr(5, 5)}, 5},
        {"RR in 5: ignored", {5}, in_frame(p_s(RR, true, 0, true)), {}, {}, 1, 0, "", {}, 5},
        // S frames in 8
        {"RR response F 1 in 8", {8, 1, 0}, in_frame(p_s(RR, false, 1, true)), {}, {}, 0, 1, "", {tr(8, 7)}, 7},
        {"RR response F 1 in 8, one to resend", {8, 2, 0}, in_frame(p_s(RR, false, 0, true)), {resend0}, {}, 1, 0, "",
         {tr(8, 7)}, 7},
        {"REJ response F 1 in 8", {8, 1, 0}, in_frame(p_s(REJ, false, 1, true)), {}, {}, 0, 1, "", {tr(8, 7)}, 7},
        {"RNR response F 1 in 8", {8, 1, 0}, in_frame(p_s(RNR, false, 1, true)), {}, {}, 1, 0, "", {tr(8, 7)}, 7},
        {"RR command P 1 in 8", {8}, in_frame(p_s(RR, true, 0, true)), {rr(0, true)}, {}, 1, 0, "", {tr(8, 8)}, 8},
        {"REJ response F 0 in 8", {8, 2, 0}, in_frame(p_s(REJ, false, 1, false)), {}, {}, 1, 0, "", {tr(8, 8)}, 8},
        {"RR response F 1 in 8 with a bad N(R)", {8}, in_frame(p_s(RR, false, 3, true)), {kSabme}, {}, 1, 0, "J",
         {tr(8, 5), tr(5, 5)}, 5},
        {"RR command in 8 with a bad N(R)", {8}, in_frame(p_s(RR, true, 3, false)), {kSabme}, {}, 1, 0, "J",
         {tr(8, 5), tr(5, 5)}, 5},
        // timers
        {"T200 in 5", {5}, in_timer(T200), {kSabme}, {}, 1, 0, "", {tr(5, 5)}, 5},
        {"T200 in 5, N200 reached", {5, 0, 0, 0, 1, 3}, in_timer(T200), {}, {DL_REL_IND}, 0, 0, "G", {tr(5, 4)}, 4},
        {"T200 in 6", {6}, in_timer(T200), {kDisc}, {}, 1, 0, "", {tr(6, 6)}, 6},
        {"T200 in 6, N200 reached", {6, 0, 0, 0, 1, 3}, in_timer(T200), {}, {DL_REL_CONF}, 0, 0, "H", {tr(6, 4)}, 4},
        {"T200 in 7", {7, 1, 0}, in_timer(T200), {enquiry(0)}, {}, 1, 0, "", {tr(7, 8)}, 8},
        {"T200 in 8", {8, 0, 0, 0, 1, 1}, in_timer(T200), {enquiry(0)}, {}, 1, 0, "", {tr(8, 8)}, 8},
        {"T200 in 8, N200 reached", {8, 0, 0, 0, 1, 3}, in_timer(T200), {kSabme}, {}, 1, 0, "I", {tr(8, 5)}, 5},
        {"T200 in 4: ignored", {4}, in_timer(T200), {}, {}, 0, 0, "", {}, 4},
        {"T203 in 7", {7}, in_timer(T203), {enquiry(0)}, {}, 1, 0, "", {tr(7, 8)}, 8},
        {"T203 in 8: ignored", {8}, in_timer(T203), {}, {}, 1, 0, "", {}, 8},
    };
    // Set once, ahead of the loop, so it holds for every row. The PH_AI rows expect the primitive
    // alone, with no frame and no transition following from it.
    isdn_test::l3_double_answer_ph_ai(false);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        enter(r.start);
        apply(r.in);
        // The layer 3 double takes its turn after the event and before the results are read.
        isdn_test::l3_double_pass();
        EXPECT_EQ(hex(r.frames), sent_hex());
        EXPECT_EQ(r.up, up());
        EXPECT_EQ(r.t200, t200());
        EXPECT_EQ(r.t203, t203());
        EXPECT_EQ(r.letters, letters());
        // A transition into the same state is traced for some events and not for others: SABME in
        // 5 expects 5 to 5, DISC in 5 expects none. An empty list is therefore a check of its own.
        EXPECT_EQ(r.trans, transitions());
        // Needed beside the trace, because PH_DI in 4 and the ignored events leave no transition
        // to read the state from.
        EXPECT_EQ(r.next, state());
    }
}

// States 1-3, data link 1 (state 0) and any unknown state ignore every
// event.
TEST_F(LapdStateTable, StatesWithoutServiceIgnoreEverything) {
    // Several of these act at once in state 4, such as SABME, FRMR and DM with F 0, so silence
    // here comes from the state and not from a harmless event.
    const Input inputs[] = {
        in_frame(p_u(SABME, true, true)), in_frame(p_u(DISC, true, true)), in_frame(p_u(FRMR, false, false)),
        in_frame(p_u(DM, false, false)),  in_frame(p_i(0, 0, true)),       in_frame(p_s(RR, true, 0, true)),
        in_frame(p_ui(0)),                in_frame(kBadRr),                in_req(DL_EST_REQ),
        in_req(DL_REL_REQ),               in_req(DL_DATA_REQ, {1}),        in_req(DL_UDATA_REQ, {1}),
        in_l1(PH_DI),                     in_timer(T200),                  in_timer(T203),
    };
    isdn_test::l3_double_answer_ph_ai(false);
    // 9 plays the unknown state.
    for (uint8_t s : {1, 2, 3, 9}) {
        for (const Input &in : inputs) {
            // Without the cast the uint8_t state would print as a character.
            SCOPED_TRACE(testing::Message() << "state " << int(s) << " input " << int(in.kind));
            enter({s});
            apply(in);
            isdn_test::l3_double_pass();
            EXPECT_TRUE(sent().empty());
            const std::vector<uint8_t> prims = up();
            // PH_DI may still be passed up, since it reports layer 1 and not this data link; a
            // release primitive beside it would fail the check.
            EXPECT_TRUE(prims.empty() || prims == std::vector<uint8_t>{PH_DI});
            EXPECT_TRUE(transitions().empty());
            EXPECT_EQ(s, state());
            // A DL_DATA_REQ must not leave its message queued, where it could go out once the link
            // is established.
            EXPECT_EQ(0, L2_CheckIQueue());
        }
    }
    // Data link 0 is established first so that a service acting on the wrong link would show: a
    // release in this state sends a DISC and leaves it.
    enter({LAPD_MULT_FRAME_EST});
    // Called directly, with no queue or pass between, and with data link 1 as the argument.
    for (void (*svc)(uint8_t) : {LAPD_DlEstSvc, LAPD_DlRelSvc, LAPD_PHDactSvc}) svc(1);
    EXPECT_TRUE(sent().empty());
    // Data link 1 must keep state 0, while the next check covers data link 0.
    EXPECT_EQ(0, T_PX_LAPD_state[1].load());
    EXPECT_EQ(LAPD_MULT_FRAME_EST, state());
}

}  // namespace
}  // namespace lapd_test
