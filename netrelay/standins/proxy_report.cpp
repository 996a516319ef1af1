/* netrelay: stand-in for the proxy trace of the proxy reports.  The trace
 * mask works; with no trace buffer yet, no line is kept. */
#include "netrelay/proxy.h"

extern "C" {

u32 _trace_bit;

int trc_log(u32 mask) { return (mask & _trace_bit) != 0; }

int trc_printf(u32, const char *, ...) { return 0; }

}  /* extern "C" */
