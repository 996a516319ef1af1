#ifndef PLATFORM_BOARD_BOARD_H
#define PLATFORM_BOARD_BOARD_H
/* Exit status of the board image when the board restarts (the watchdog
 * fired, or the program asked for a reset): the run command starts the
 * image again on the same board root. */
#define BOARD_RESTART_STATUS 86
#endif
