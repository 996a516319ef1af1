/* netrelay: stand-in for the IP filter's check of received packets: no
 * rule, nothing dropped. */
#include "netrelay/if_path.h"

extern "C" {

int ipblock_proc_rx(struct sk_buff *, struct nf_ifh *) { return 0; }

}  /* extern "C" */
