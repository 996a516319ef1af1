#ifndef PLATFORM_BOARD_BOARD_H
#define PLATFORM_BOARD_BOARD_H
/* Exit status of the board image when the board restarts (the watchdog
 * fired, or the program asked for a reset): the run command starts the
 * image again on the same board root. */
#define BOARD_RESTART_STATUS 86

#ifdef __cplusplus
namespace board {
/* Unpacks the page set into /home/http when it holds no index.htm. */
void install_web_pages();
}  // namespace board
#endif
#endif
