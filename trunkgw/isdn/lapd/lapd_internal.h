#ifndef ISDN_LAPD_LAPD_INTERNAL_H
#define ISDN_LAPD_LAPD_INTERNAL_H
/* Shared by the LAPD sources only. */
#include <stdint.h>

#include "isdn/lapd/lapd.h"

namespace lapd {

int ticks();    /* the trace stamp */
bool tracing(); /* tr_l2_Flag */
/* A trace line whatever the switch (the over-long frame). */
void print_always(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The link's state; 0 (every event ignored) for a link out of range. */
uint8_t state(uint8_t link);
/* True in states 4-8, the only ones that serve events. */
bool serving(uint8_t link);
/* The one place a state is assigned: traced "old->new", equal or not. */
void set_state(uint8_t link, uint8_t next);

inline uint8_t mod128(int v) { return static_cast<uint8_t>(v & (LAPD_MOD - 1)); }

/* The three forms of the VS/VA/NR line before an N(R) error recovery. */
enum NrForm {
    kNrAccept, /* S frames in 7, a final response in 8: "%d,VS = ... NR = %d" */
    kNrSpaced, /* RNR in 7, S frames in 8 without a final response: "%d ,VS ..." */
    kNrIFrame, /* I frames: "... NR= %d" */
};
/* Traces the frame and the line, recovers (error J, establish) and assigns
 * state 5 once more, as the N(R)-error rows do. */
void nr_error(uint8_t link, const LAPD_FRAME_DESC *desc, NrForm form);

}  // namespace lapd

#endif
