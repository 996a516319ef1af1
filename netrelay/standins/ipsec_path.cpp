/* netrelay: stand-in for what the packet path calls of ESP: no
 * association exists, so nothing is ESP for the board. */
#include "netrelay/if_path.h"

extern "C" {

int ipsec_in_process(int, struct sk_buff *) { return 1; }
int ipsec_out_process(struct net_device *, struct sk_buff *) { return -200; }

}  /* extern "C" */
