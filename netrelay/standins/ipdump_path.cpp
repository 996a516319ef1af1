/* netrelay: stand-in for the mirroring points of the packet path: no rule,
 * no copy. */
#include "netrelay/if_path.h"

extern "C" {

int ipdump_rx_bcr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipdump_rx_acr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipdump_tx_bcr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipdump_tx_acr(struct sk_buff *, struct nf_ifh *) { return -1; }

}  /* extern "C" */
