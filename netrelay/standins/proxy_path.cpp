/* netrelay: stand-in for what the packet path and the SIP path call of
 * the H.323 proxy and the signal forwarding: none is configured, so none
 * handles a packet. */
#include "netrelay/if_path.h"
#include "netrelay/proxy.h"

extern "C" {

int proxy_signal_tcp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_forward(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_sigin_ras(struct sk_buff *, struct nf_ifh *, struct prx_sigsvr *, int) { return -200; }
int proxy_tcpcli_reg(struct sk_buff *, struct nf_ifh *, const struct prx_payload *) { return -1; }

}  /* extern "C" */
