/* netrelay: stand-in for what the packet path calls of the SIP, media and
 * H.323 proxies: none is configured, so none handles a packet. */
#include "netrelay/if_path.h"

extern "C" {

int proxy_medin_udp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_udp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_tcp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_forward(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_medin_loop(struct sk_buff *, struct if_node *) { return -1; }
void proxy_medstat_loop(struct if_node *) {}

}  /* extern "C" */
