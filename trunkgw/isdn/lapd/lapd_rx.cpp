// LAPD: what a received frame does in each data-link state, by frame class
// (U frames, S frames, I frames).  The frame is in the work mailbox
// T_PX_TMP, decoded into its description; a primitive put up on L2TOL3Q
// reuses that mailbox, so a handler reads the description, not the frame,
// once it has sent one.
//
// Management errors (Q.921 5.8.2, letters A-O) are traced only.  An N(R)
// outside V(A)..V(S) re-establishes the link (5.7.1).
#include <string.h>

#include "isdn/lapd/lapd.h"
#include "isdn/lapd/lapd_internal.h"

namespace {

// The P and F bits share one field, `pf`; `cr` decides which it is. A command with it set demands
// an answer, and a response with it set is one.
bool command_p(const LAPD_FRAME_DESC *d) { return d->cr == LAPD_CMD && d->pf; }
bool final_f(const LAPD_FRAME_DESC *d) { return d->cr == LAPD_RSP && d->pf; }
// N(R) may equal either end of the window. With V(A) = 126 and V(S) = 2, the values 126, 127, 0, 1
// and 2 pass. Test before writing V(A), which is the lower bound.
bool nr_valid(uint8_t link, const LAPD_FRAME_DESC *d) {
    return LAPD_between(T_PX_VA[link], d->n_r, T_PX_VS[link]) != 0;
}

void respond(uint8_t link, uint8_t ftype, uint8_t f) {
    LAPD_TxFrame(link, LAPD_SAPI_CC, ftype, LAPD_RSP, f, nullptr);
}

// The link number is added to the primitive code, so layer 3 gets code and link in one byte.
void up(uint8_t link, uint8_t code) { LAPD_PutPrimitive(static_cast<uint8_t>(code + link)); }

// Leaves V(S) equal to V(A), that is, nothing outstanding. Callers that need to know whether
// frames were lost must compare the two before calling this.
void zero_sequence(uint8_t link) { T_PX_VS[link] = T_PX_VA[link] = T_PX_VR[link] = 0; }

// The peer's RR/REJ/RNR command with P = 1 asks for our state; a final
// response where none was asked for is error A.
void answer_poll(uint8_t link, const LAPD_FRAME_DESC *d) {
    if (command_p(d)) LAPD_EnqResp(link);
    else if (final_f(d)) LAPD_ReportErr('A');
}

// An S frame in the timer-recovery state (Q.921 5.6.7): only a final
// response ends the recovery.
void s_frame_in_recovery(uint8_t link, const LAPD_FRAME_DESC *d) {
    // Taken from any S frame, final or not, and before the N(R) check, so a frame with a bad N(R)
    // still updates the busy flag.
    T_PX_peer_rbusy[link] = d->ftype == LAPD_RNR ? 1 : 0;
    if (final_f(d)) {
        if (!nr_valid(link, d)) return lapd::nr_error(link, d, lapd::kNrAccept);
        T_PX_VA[link] = d->n_r;
        // A peer that is still busy stays supervised by T200. Otherwise the link goes back to idle
        // supervision by T203.
        if (d->ftype == LAPD_RNR) {
            LAPD_RESTART_T200(link);
        } else {
            LAPD_STOP_T200(link);
            LAPD_START_T203(link);
        }
        // With V(A) = 3, V(S) = 6 and a final N(R) of 5, frames 3 and 4 are acknowledged and
        // sending resumes at 5.
        LAPD_Retransmit(link, d->n_r);
        lapd::set_state(link, LAPD_MULT_FRAME_EST);
        return;
    }
    if (command_p(d)) LAPD_EnqResp(link);
    if (!nr_valid(link, d)) return lapd::nr_error(link, d, lapd::kNrSpaced);
    // Progress is recorded, but T200 is left alone and the state stays: our own poll is still
    // waiting for its final response.
    T_PX_VA[link] = d->n_r;
    lapd::set_state(link, LAPD_TIMER_REC);
}

// Acknowledgement by an RR, or by the N(R) of an I frame, in state 7.
void acknowledge(uint8_t link, uint8_t n_r) {
    // Expects an N(R) that nr_valid has passed. With V(A) = 3 and V(S) = 6: 6 acknowledges
    // everything and hands over from T200 to T203; 5 moves V(A) and gives the remaining frame a
    // fresh T200; 3 acknowledges nothing new, so T200 runs on and repeated RRs cannot postpone its
    // expiry.
    if (n_r == T_PX_VS[link]) {
        T_PX_VA[link] = n_r;
        LAPD_STOP_T200(link);
        LAPD_RESTART_T203(link);
    } else if (n_r != T_PX_VA[link]) {
        T_PX_VA[link] = n_r;
        LAPD_RESTART_T200(link);
    }
}

}  // namespace

extern "C" void LAPD_ServRframe(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *desc) {
    typedef void (*Serve)(uint8_t, COM_MAILBOX *, const LAPD_FRAME_DESC *);
    // Indexed by `ftype`, so the rows must stay in the numeric order of the frame kinds. Each row
    // needs a handler, since the call below does not test for null.
    static const struct {
        const char *label;
        Serve serve;
    } kServe[LAPD_FRAME_KINDS] = {
        {"I_f", LAPD_ServI},       {"RR_f", LAPD_ServRR},     {"RNR_f", LAPD_ServRNR},
        {"REJ_f", LAPD_ServREJ},   {"SABME_f", LAPD_ServSABME}, {"DM_f", LAPD_ServDM},
        {"UI_f", LAPD_ServUI},     {"DISC_f", LAPD_ServDISC}, {"UA_f", LAPD_ServUA},
        {"FRMR_f", LAPD_ServFRMR}, {"XID_f", LAPD_ServXID},   {"NIF_f", LAPD_ServNIF},
    };
    // The only check of the description: the handlers dereference it untested, and the table index
    // relies on the range test.
    if (!desc || desc->ftype >= LAPD_FRAME_KINDS) return;
    LAPD_Print("[%08d]L2#ServR, %s\r\n", lapd::ticks(), kServe[desc->ftype].label);
    kServe[desc->ftype].serve(link, mailbox, desc);
}

// ---- U frames ----

extern "C" void LAPD_ServSABME(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    switch (lapd::state(link)) {
    case LAPD_TEI_ASS:
        respond(link, LAPD_UA, d->pf);
        LAPD_ClearExcept(link);
        zero_sequence(link);
        up(link, DL_EST_IND);
        LAPD_START_T203(link);
        lapd::set_state(link, LAPD_MULT_FRAME_EST);
        break;
    // Both sides are setting up at once. The peer gets its UA, but the link comes up only when our
    // own SABME is answered, in LAPD_ServUA.
    case LAPD_WAIT_EST:
        respond(link, LAPD_UA, d->pf);
        lapd::set_state(link, LAPD_WAIT_EST);
        break;
    // We are releasing the link, so the peer's set-up is refused with DM while we go on waiting
    // for the answer to our DISC.
    case LAPD_WAIT_REL:
        respond(link, LAPD_DM, d->pf);
        lapd::set_state(link, LAPD_WAIT_REL);
        break;
    case LAPD_MULT_FRAME_EST:
    case LAPD_TIMER_REC:
        // the peer re-establishes: frames still unacknowledged are lost
        if (T_PX_VS[link] != T_PX_VA[link]) {
            // Layer 3 hears of the reset only in this case; with nothing outstanding the link
            // restarts without an indication.
            LAPD_ClearQ();
            up(link, DL_EST_IND);
        }
        respond(link, LAPD_UA, d->pf);
        LAPD_ClearExcept(link);
        LAPD_ShowFrameDebug(d);
        LAPD_Print("[%08d]L2#%d,VS = %d VA = %d NR= %d\r\n", lapd::ticks(), link, T_PX_VS[link], T_PX_VA[link],
                   d->n_r);
        LAPD_ReportErr('F');
        LAPD_STOP_T200(link);
        LAPD_RESTART_T203(link);
        // Must follow the V(S)/V(A) comparison and the trace above, which both need the old
        // values.
        zero_sequence(link);
        lapd::set_state(link, LAPD_MULT_FRAME_EST);
        break;
    default: break;
    }
}

extern "C" void LAPD_ServDISC(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    switch (lapd::state(link)) {
    // There is no established link to release, hence DM instead of UA. A set-up of our own in
    // progress is not disturbed.
    case LAPD_TEI_ASS:
    case LAPD_WAIT_EST:
        respond(link, LAPD_DM, d->pf);
        break;
    // Both sides are releasing: the DISC is confirmed, but DL_REL_CONF waits for the answer to our
    // own DISC.
    case LAPD_WAIT_REL:
        respond(link, LAPD_UA, d->pf);
        lapd::set_state(link, LAPD_WAIT_REL);
        break;
    case LAPD_MULT_FRAME_EST:
        // T203 supervises only the idle link of state 7; in timer recovery T200 is the running
        // timer, so that case enters below.
        LAPD_STOP_T203(link);
        [[fallthrough]];
    case LAPD_TIMER_REC:
        LAPD_ClearQ();
        respond(link, LAPD_UA, d->pf);
        up(link, DL_REL_IND);
        LAPD_STOP_T200(link);
        lapd::set_state(link, LAPD_TEI_ASS);
        break;
    default: break;
    }
}

extern "C" void LAPD_ServUA(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    switch (lapd::state(link)) {
    case LAPD_WAIT_EST:
        if (!d->pf) {
            LAPD_ReportErr('D');  // T200 runs on and resends the SABME
            lapd::set_state(link, LAPD_WAIT_EST);
            break;
        }
        // A set-up that layer 3 asked for is confirmed. One that it did not ask for is indicated
        // only if unacknowledged frames are dropped, and otherwise completes unnoticed by layer 3.
        // The comparison has to come before zero_sequence.
        if (T_PX_L3_init[link]) {
            up(link, DL_EST_CONF);
        } else if (T_PX_VS[link] != T_PX_VA[link]) {
            LAPD_ClearQ();
            up(link, DL_EST_IND);
        }
        LAPD_STOP_T200(link);
        LAPD_START_T203(link);
        zero_sequence(link);
        lapd::set_state(link, LAPD_MULT_FRAME_EST);
        break;
    case LAPD_WAIT_REL:
        if (!d->pf) {
            LAPD_ReportErr('D');
            lapd::set_state(link, LAPD_WAIT_REL);
            break;
        }
        up(link, DL_REL_CONF);
        LAPD_STOP_T200(link);
        lapd::set_state(link, LAPD_TEI_ASS);
        break;
    case LAPD_TEI_ASS:
    case LAPD_MULT_FRAME_EST:
    case LAPD_TIMER_REC:
        // A UA nobody waits for changes neither state nor timers; the letter only tells F = 1 from
        // F = 0.
        LAPD_ReportErr(d->pf ? 'C' : 'D');
        break;
    default: break;
    }
}

extern "C" void LAPD_ServDM(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    switch (lapd::state(link)) {
    case LAPD_TEI_ASS:
        // DM with F = 0 is unsolicited and invites us to set the link up; with F = 1 it answers a
        // command we no longer have open, and is ignored.
        if (!d->pf) LAPD_Establish(link, 0);
        break;
    case LAPD_WAIT_EST:
        // Only F = 1 answers our SABME, and it is a refusal. With F = 0 the wait goes on under
        // T200.
        if (!d->pf) break;
        LAPD_ClearQ();
        up(link, DL_REL_IND);
        LAPD_STOP_T200(link);
        lapd::set_state(link, LAPD_TEI_ASS);
        break;
    // The peer says it has no link, which completes the release just as a UA would.
    case LAPD_WAIT_REL:
        if (!d->pf) break;
        up(link, DL_REL_CONF);
        LAPD_STOP_T200(link);
        lapd::set_state(link, LAPD_TEI_ASS);
        break;
    case LAPD_MULT_FRAME_EST:
        // In state 7 a stray final DM leaves the link up, while F = 0 means the peer has dropped
        // it. In timer recovery either value leads to a new set-up.
        if (d->pf) {
            LAPD_ReportErr('B');
            lapd::set_state(link, LAPD_MULT_FRAME_EST);
        } else {
            LAPD_ReportErr('E');
            LAPD_Establish(link, 0);
        }
        break;
    case LAPD_TIMER_REC:
        LAPD_ReportErr(d->pf ? 'B' : 'E');
        LAPD_Establish(link, 0);
        break;
    default: break;
    }
}

extern "C" void LAPD_ServFRMR(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *) {
    if (!lapd::serving(link)) return;
    LAPD_ReportErr('K');
    LAPD_Establish(link, 0);
}

// Ignores the frame, but has to exist because the dispatch table calls its row unconditionally.
extern "C" void LAPD_ServXID(uint8_t, COM_MAILBOX *, const LAPD_FRAME_DESC *) {}

extern "C" void LAPD_ServUI(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *d) {
    if (!lapd::serving(link) || !mailbox || d->sapi != LAPD_SAPI_CC) return;
    const uint32_t info = mailbox->len > 3 ? mailbox->len - 3 : 0;
    mailbox->type = static_cast<uint8_t>(DL_UDATA_IND + link);
    memmove(mailbox->data, mailbox->data + 3, info);
    mailbox->len = info;
    LAPD_Print("[%08d]L2#%d, dl-udata-ind to L3\r\n", lapd::ticks(), link);
    COM_AddQ(&L2TOL3Q, mailbox, info);
}

extern "C" void LAPD_ServNIF(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    // Read before LAPD_Establish, so the decision below rests on the state in which the bad frame
    // arrived.
    const uint8_t s = lapd::state(link);
    if (!lapd::serving(link)) return;
    LAPD_ReportErr(static_cast<char>(d->err));
    if (s == LAPD_MULT_FRAME_EST || s == LAPD_TIMER_REC) {
        LAPD_Establish(link, 0);
        lapd::set_state(link, LAPD_WAIT_EST);
        return;
    }
    char name[20];
    int n;
    LAPD_StateGet(link, name, &n);
    LAPD_Print("[%08d]L2#Current State %s\r\n", lapd::ticks(), name);
}

// ---- S frames ----

namespace {

// An S frame: in state 8 the recovery rule; in state 7 the poll answered,
// N(R) checked, then the kind's own acknowledgement.
void serve_s(uint8_t link, const LAPD_FRAME_DESC *d, lapd::NrForm form, void (*ack)(uint8_t, uint8_t)) {
    const uint8_t s = lapd::state(link);
    if (s == LAPD_TIMER_REC) return s_frame_in_recovery(link, d);
    if (s != LAPD_MULT_FRAME_EST) return;
    T_PX_peer_rbusy[link] = d->ftype == LAPD_RNR ? 1 : 0;
    // Comes before the N(R) check, so a poll gets its answer even if the frame then re-establishes
    // the link.
    answer_poll(link, d);
    // The return matters: falling through would put the link back into state 7 and undo what the
    // error handling set.
    if (!nr_valid(link, d)) return lapd::nr_error(link, d, form);
    ack(link, d->n_r);
    lapd::set_state(link, LAPD_MULT_FRAME_EST);
}

// The peer is busy: wait with T200 for it to recover.
void rnr_ack(uint8_t link, uint8_t n_r) {
    T_PX_VA[link] = n_r;
    // T200 is restarted even if nothing is outstanding, unlike in acknowledge(), because it now
    // times the peer's busy condition.
    LAPD_STOP_T203(link);
    LAPD_RESTART_T200(link);
}

// Q.921 5.6.4: everything from N(R) on is sent again.
void rej_ack(uint8_t link, uint8_t n_r) {
    // With V(A) = 2, V(S) = 6 and N(R) = 4, frames 2 and 3 are acknowledged, and 4 and 5 go out
    // again.
    T_PX_VA[link] = n_r;
    LAPD_STOP_T200(link);
    LAPD_START_T203(link);
    LAPD_Retransmit(link, n_r);
}

}  // namespace

extern "C" void LAPD_ServRR(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    serve_s(link, d, lapd::kNrAccept, acknowledge);
}

extern "C" void LAPD_ServRNR(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    serve_s(link, d, lapd::kNrSpaced, rnr_ack);
}

extern "C" void LAPD_ServREJ(uint8_t link, COM_MAILBOX *, const LAPD_FRAME_DESC *d) {
    serve_s(link, d, lapd::kNrAccept, rej_ack);
}

// ---- I frames ----

// Q.921 5.6.2.  V(R) moves only once layer 3 has the message: a frame that
// could not be queued is not acknowledged, so the peer sends it again.
extern "C" void LAPD_ICMDSub(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *d) {
    const uint8_t p = d->pf;
    // While we are busy the information is discarded whatever its N(S), and V(R) stays, so the
    // peer has to repeat it. Only a poll draws an RNR. LAPD_ServI still uses the frame's N(R).
    if (T_PX_own_rbusy[link]) {
        if (p) {
            respond(link, LAPD_RNR, 1);
            T_PX_ack_pending[link] = 0;
        }
        return;
    }
    if (d->n_s == T_PX_VR[link]) {
        if (!mailbox) return;
        const uint32_t len = mailbox->len < COM_MAILBOX_DATA_MAX ? mailbox->len : COM_MAILBOX_DATA_MAX;
        // The header is two address and two control octets: 20 bytes leave 16. At 4 or fewer the
        // result is 0 instead of wrapping, and an empty message goes up.
        const uint32_t info = len > 4 ? len - 4 : 0;
        mailbox->type = static_cast<uint8_t>(DL_DATA_IND + link);
        // The information moves down within the same buffer, so the ranges may overlap and memcpy
        // would not do.
        memmove(mailbox->data, mailbox->data + 4, info);
        mailbox->len = info;
        LAPD_Print("[%08d]L2#DL-DATA-IND to L3\r\n", lapd::ticks());
        if (!COM_AddQ(&L2TOL3Q, mailbox, info)) return;
        // 127 is followed by 0. V(R) has to move before the RR goes out, since respond() is given
        // no N(R) and the RR must acknowledge this frame.
        T_PX_VR[link] = lapd::mod128(T_PX_VR[link] + 1);
        // The awaited frame has come, so the next gap may be answered with a REJ again.
        T_PX_rej_except[link] = 0;
        respond(link, LAPD_RR, p);
        if (p) T_PX_ack_pending[link] = 0;
        return;
    }
    // One REJ per gap. With V(R) = 5, frame 6 draws a REJ and frame 7 is dropped silently unless
    // it polls. Each further REJ would make the peer repeat the same frames. A duplicate, say N(S)
    // = 4, takes this path too.
    if (T_PX_rej_except[link]) {
        if (p) {
            respond(link, LAPD_RR, 1);
            T_PX_ack_pending[link] = 0;
        }
        return;
    }
    T_PX_rej_except[link] = 1;
    respond(link, LAPD_REJ, p);
    T_PX_ack_pending[link] = 0;
}

extern "C" void LAPD_ServI(uint8_t link, COM_MAILBOX *mailbox, const LAPD_FRAME_DESC *d) {
    const uint8_t s = lapd::state(link);
    if (s != LAPD_MULT_FRAME_EST && s != LAPD_TIMER_REC) return;
    // The information is handled before N(R) is checked, so a message in sequence reaches layer 3
    // even if its N(R) then re-establishes the link.
    LAPD_ICMDSub(link, mailbox, d);
    if (!nr_valid(link, d)) return lapd::nr_error(link, d, lapd::kNrIFrame);
    if (s == LAPD_TIMER_REC) {
        T_PX_VA[link] = d->n_r;
    } else if (T_PX_peer_rbusy[link]) {
        // T200 is timing the peer's busy condition (see rnr_ack), so V(A) moves without
        // acknowledge(), which could stop it.
        T_PX_VA[link] = d->n_r;
    } else {
        acknowledge(link, d->n_r);
    }
    lapd::set_state(link, s);
}
