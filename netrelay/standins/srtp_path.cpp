/* netrelay: stand-in for what the packet path calls of SRTP: no session
 * applies. */
#include "netrelay/if_path.h"

extern "C" {

int srtp_in_process(struct sk_buff *, struct if_head *, u32, u16) { return 1; }
int srtp_out_process(struct net_device *, struct sk_buff *) { return 1; }

}  /* extern "C" */
