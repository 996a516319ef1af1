/* netrelay: stand-in for the H.323 proxy's expiry pass: with no packet
 * path making TCP sessions yet, none ever expires. */
#include "netrelay/proxy.h"

extern "C" {

void prx_close_tcpses(struct prx_sigsvr *) {}

}  /* extern "C" */
