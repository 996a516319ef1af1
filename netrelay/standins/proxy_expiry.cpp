/* netrelay: stand-in for the proxies' expiry passes (the IP-to-MAC cache,
 * the SIP and the H.323 sessions): with no packet path making sessions or
 * cache entries yet, none ever expires. */
#include "netrelay/proxy.h"

extern "C" {

void prx_close_hwaddr(void) {}
void prx_close_sipses(struct prx_sigsvr *) {}
void prx_close_tcpses(struct prx_sigsvr *) {}

}  /* extern "C" */
