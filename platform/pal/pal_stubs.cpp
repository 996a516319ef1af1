// Boundary services not built yet: each refuses until it is.
#include <errno.h>

#include "pal/pal.h"

extern "C" int pal_register_priv_ioctl(unsigned long, pal_priv_ioctl_fn) { errno = EOPNOTSUPP; return -1; }
extern "C" int pal_register_priv_sockopt(int, int, pal_priv_sockopt_fn) { errno = EOPNOTSUPP; return -1; }
extern "C" void pal_set_dsp_socket_factory(pal_dsp_socket_fn) {}
extern "C" int pal_register_system_command(const char *, pal_system_fn) { errno = EOPNOTSUPP; return -1; }
extern "C" int pal_mark_board_netns(void) { errno = EOPNOTSUPP; return -1; }
extern "C" int pal_in_board_netns(void) { return 0; }
extern "C" int pal_fault_inject(const char *, enum pal_fault_kind, size_t) { errno = EOPNOTSUPP; return -1; }
extern "C" void pal_fault_clear(void) {}
