#ifndef TESTS_COMPONENT_NETRELAY_PATH_DOUBLES_H
#define TESTS_COMPONENT_NETRELAY_PATH_DOUBLES_H
// Doubles of the SRTP transforms (srtp_doubles.cpp, linked by the tests
// that replace the real ones) and the proxies, in place of their
// stand-ins: by default they answer "not applied"; a test sets an
// answer, or a body the media proxy runs, and reads what was asked.
struct sk_buff;
struct nf_ifh;

namespace path_double {

void reset();
// srtp_in_process answers rc (1: no session, negative: refused).
void srtp_in_answer(int rc);
// The media proxy runs fn on each received UDP packet (nullptr: -1).
using ProxyFn = int (*)(struct sk_buff *skb, struct nf_ifh *ifh);
void medin(ProxyFn fn);
// How often the hooks offered a packet to the TCP and the UDP
// signalling proxies, and the transmit side a copy to SRTP.
int tcp_offers();
int udp_offers();
int srtp_out_offers();
// what the SRTP doubles answer and count
int srtp_in_rc();
void srtp_out_offered();

}  // namespace path_double
#endif
