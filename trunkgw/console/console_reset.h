#ifndef CONSOLE_CONSOLE_RESET_H
#define CONSOLE_CONSOLE_RESET_H
/* The board's restart with a reason: the console defines it. */

#ifdef __cplusplus
extern "C" {
#endif

/* Records the time and reason in the reset history, commits the
 * configuration and restarts the board through the watchdog; never
 * returns. */
void reset_gw(const char *reason) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
#endif
