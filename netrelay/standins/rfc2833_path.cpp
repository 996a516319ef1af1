/* netrelay: stand-in for what the packet path calls of the telephone
 * events: no packet is an event packet, none leaves with events. */
#include "netrelay/if_path.h"

extern "C" {

int rfc2833_in_process(struct if_head *, u8 *, unsigned) { return -1; }
int rfc2833_out_process(struct if_head *, struct sk_buff *) { return -1; }

}  /* extern "C" */
