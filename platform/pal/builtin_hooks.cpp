// The platform's own handlers of the board's private requests and options.
// One line per handler; the dispatchers call this once, lazily.
#include "pal/pal.h"
#include "pal/taskinfo.h"

extern "C" void pal_install_builtin_hooks(void) {
    pal_register_priv_sockopt(SOL_SOCKET, SO_PRIV_CONNSTATE, pal_connstate_sockopt);
    pal_taskinfo_install();
}
