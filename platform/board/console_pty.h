#ifndef PLATFORM_BOARD_CONSOLE_PTY_H
#define PLATFORM_BOARD_CONSOLE_PTY_H
// The board's serial console on the host: a pty whose slave is the
// board's /dev/ttyS0 and whose master is relayed to the launcher's
// terminal (standard input and output).
namespace board {
// Unless the launcher named a console (TG_CONSOLE_TTY), opens the pty,
// points /dev/ttyS0 at it and starts the relay.  0, or -1 with errno.
int console_pty_start();
void console_pty_stop();
}  // namespace board
#endif
