#ifndef ISDN_COMMON_ISDN_INTERNAL_H
#define ISDN_COMMON_ISDN_INTERNAL_H
/* Inside the stack (and its tests): the threads' sleep, a way to end the
 * threads and the trace tick, which on the board run for the life of the
 * program, and a stand-in for an exhausted heap. */
#include <stdint.h>
#include <time.h>

struct COM_Q;

namespace isdn {

/* Sleeps the whole interval: a signal (the 10 ms trace tick) only makes it
 * resume with the time that was left. */
void sleep_ns(long ns);

/* False once stop_threads() asked the loops to end. */
bool threads_run();

/* Ends the three threads after their current pass and joins them. */
void stop_threads();

/* The trace tick's POSIX timer, once Timer_1_HISR_install created it. */
bool timer1_created(timer_t *id);

/* Deletes the trace tick, which on the board runs for the life of the
 * program, so that a later install creates it anew. */
void stop_timer1();

/* The next n COM_AddQ calls on queue fail as they do when the heap is
 * exhausted (nothing queued, 0 returned); n 0 ends it.  One queue at a time. */
void fail_next_addq(COM_Q *queue, int n);

}  // namespace isdn

#endif
