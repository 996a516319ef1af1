// The console relay.  The launcher's own terminal is never reconfigured:
// the program sets up the pty slave as it would the board's UART, and the
// relay copies bytes both ways as they come.
#include "platform/board/console_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "pal/pal.h"

namespace board {
namespace {
int g_master = -1;
int g_slave = -1;   // held open so the master never sees a hang-up
int g_stop[2] = {-1, -1};
std::thread g_relay;

bool copy(int from, int to) {
    char buf[512];
    ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
    for (ssize_t off = 0; off < n;) {
        ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += w;
    }
    return true;
}

void relay() {
    bool input = true;  // standard input may be closed (CI): then output only
    for (;;) {
        struct pollfd p[3] = {{g_master, POLLIN, 0}, {g_stop[0], POLLIN, 0}, {0, POLLIN, 0}};
        int n = poll(p, input ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) {
            // Let what the program wrote last reach the terminal.
            struct pollfd m = {g_master, POLLIN, 0};
            while (poll(&m, 1, 20) > 0 && (m.revents & POLLIN) && copy(g_master, 1)) {
            }
            return;
        }
        if (p[0].revents & POLLIN) copy(g_master, 1);
        if (input && p[2].revents) input = copy(0, g_master);
    }
}
}  // namespace

int console_pty_start() {
    if (getenv("TG_CONSOLE_TTY")) return 0;  // the launcher brought its own
    char name[128];
    if (openpty(&g_master, &g_slave, name, nullptr, nullptr) != 0) return -1;
    if (pipe(g_stop) != 0) {
        close(g_master);
        close(g_slave);
        g_master = g_slave = -1;
        return -1;
    }
    pal_set_console_tty(name);
    g_relay = std::thread(relay);
    return 0;
}

void console_pty_stop() {
    if (!g_relay.joinable()) return;
    if (write(g_stop[1], "x", 1) < 0) {
    }
    g_relay.join();
    for (int *fd : {&g_master, &g_slave, &g_stop[0], &g_stop[1]}) {
        close(*fd);
        *fd = -1;
    }
}
}  // namespace board
