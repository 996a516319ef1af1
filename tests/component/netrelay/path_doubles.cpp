#include "tests/component/netrelay/path_doubles.h"

#include "netrelay/if_path.h"

namespace path_double {
namespace {
int g_srtp_in = 1;
ProxyFn g_medin = nullptr;
int g_tcp = 0, g_udp = 0, g_srtp_out = 0;
}  // namespace

void reset() {
    g_srtp_in = 1;
    g_medin = nullptr;
    g_tcp = g_udp = g_srtp_out = 0;
}
void srtp_in_answer(int rc) { g_srtp_in = rc; }
void medin(ProxyFn fn) { g_medin = fn; }
int tcp_offers() { return g_tcp; }
int udp_offers() { return g_udp; }
int srtp_out_offers() { return g_srtp_out; }
int srtp_in_rc() { return g_srtp_in; }
void srtp_out_offered() { ++g_srtp_out; }

}  // namespace path_double

extern "C" {

int proxy_medin_udp(struct sk_buff *skb, struct nf_ifh *ifh) {
    return path_double::g_medin ? path_double::g_medin(skb, ifh) : -1;
}
int proxy_signal_udp(struct sk_buff *, struct nf_ifh *) {
    ++path_double::g_udp;
    return -1;
}
int proxy_signal_tcp(struct sk_buff *, struct nf_ifh *) {
    ++path_double::g_tcp;
    return -1;
}
int proxy_signal_forward(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_medin_loop(struct sk_buff *, struct if_node *) { return -1; }
void proxy_medstat_loop(struct if_node *) {}

}  // extern "C"
