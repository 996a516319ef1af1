/*
 * Replaces the module's other parts with functions that do no work, so the frame can be loaded and
 * unloaded and its calls observed. Entries that matter for ordering pass their name to one log
 * function, which appends it to a shared list and answers -1 if it was told to fail that name. The
 * remaining entries return fixed values or one the test chose, or record the lock and hook state
 * they were called in. All of this state is global and lasts until reset(), so a test resets
 * first, arms a failure after that, and reads the results last.
 */
#include "tests/component/netrelay_frame/frame_double.h"

#include <stdio.h>

#include <linux/netfilter_ipv4.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <asm/system.h>

#include "netrelay/if_relay.h"
#include "platform/kernel/kf_net.h"
#undef min
#undef max
#undef current

namespace frame_double {
namespace {
std::vector<std::string> g_calls;
std::string g_fail;
int g_proxy_rc = -1;
std::vector<bool> g_rfc_locked;
// Stays -1 until if_create_file runs, which keeps "never called" apart from "called with no
// hooks".
int g_hooks_at_files = -1;

int log(const std::string &call) {
    g_calls.push_back(call);
    // Only the first word is compared: "ipwatch_setup 0x11" is cut at index 13, and a name without
    // a space is compared whole. An empty g_fail matches no entry. The call is logged before this,
    // so a failing call still shows in the list.
    return call.compare(0, call.find(' '), g_fail) == 0 ? -1 : 0;
}
}  // namespace

void reset() {
    g_calls.clear();
    g_fail.clear();
    g_proxy_rc = -1;
    g_rfc_locked.clear();
    g_hooks_at_files = -1;
}
std::vector<std::string> calls() { return g_calls; }
// One name at a time: a second call replaces the first, and the name stays armed until reset().
// "crypto_init" hits the start and the stop alike.
void fail(const std::string &name) { g_fail = name; }
void proxy_answer(int rc) { g_proxy_rc = rc; }
std::vector<bool> rfc2833_under_lock() { return g_rfc_locked; }
int hooks_at_files() { return g_hooks_at_files; }

}  // namespace frame_double

using frame_double::log;

extern "C" {

int proxy_open(void) { return log("proxy_open"); }
int proxy_close(void) { return log("proxy_close"); }
// Not logged; the answer goes back unchanged, so a test sees what the frame makes of it.
int proxy_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return frame_double::g_proxy_rc; }
/* the proxies' packet path, so that none of their objects comes in */
int proxy_medin_udp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_udp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_tcp(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_signal_forward(struct sk_buff *, struct nf_ifh *) { return -1; }
int proxy_medin_loop(struct sk_buff *, struct if_node *) { return -1; }
void proxy_medstat_loop(struct if_node *) {}

int crypto_init(int start, char *text) {
    // Written on start only, and even when the call is set to fail. The caller's buffer must take
    // 36 characters and the terminator.
    if (start) strcpy(text, "name=double, capability=DES 3DES AES");
    return log(start ? "crypto_init 1" : "crypto_init 0");
}
int crypto_close(void) { return log("crypto_close"); }
int crypto_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -501; }

int ipdump_create(void) { return log("ipdump_create"); }
// A void entry can be logged but has no way to report an armed failure.
void ipdump_destroy(void) { log("ipdump_destroy"); }
int ipblock_create(void) { return log("ipblock_create"); }
void ipblock_destroy(void) { log("ipblock_destroy"); }
int ipwatch_setup(u32 bits) {
    char text[32];
    // The mask becomes part of the entry, so switching on (0x11) and off (0x0) can be told apart.
    // The longest text, with eight hex digits, takes 25 bytes.
    snprintf(text, sizeof text, "ipwatch_setup 0x%x", bits);
    return log(text);
}
/* the rest of those parts, so their own objects stay out */
int ipdump_rx_bcr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipdump_rx_acr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipdump_tx_bcr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipdump_tx_acr(struct sk_buff *, struct nf_ifh *) { return -1; }
int ipblock_proc_rx(struct sk_buff *, struct nf_ifh *) { return 0; }
int ipwatch_ioctl(unsigned int, unsigned long) { return -1; }

int if_create_file(void) {
    // Counted at the moment of the call, before a possible armed failure; one hook at each point
    // gives 2.
    frame_double::g_hooks_at_files = kf_nf_hooks(PF_INET, NF_IP_PRE_ROUTING) + kf_nf_hooks(PF_INET, NF_IP_POST_ROUTING);
    return log("if_create_file");
}
void if_remove_file(void) { log("if_remove_file"); }

void rfc2833_init(void) { log("rfc2833_init"); }
int rfc2833_rcv_set(struct if_head *, const struct ioc_rfc2833_cfg *) {
    // One sample for each call, true only if both conditions hold. It goes to its own list and not
    // to the call log, so the log of a release shows just crypto_close.
    frame_double::g_rfc_locked.push_back(spin_is_locked(&if_relay_lock) && irqs_disabled());
    return 0;
}
int rfc2833_send_set(struct if_head *, const struct ioc_rfc2833_cfg *) { return 0; }
int rfc2833_in_process(struct if_head *, u8 *, unsigned) { return -1; }
int rfc2833_out_process(struct if_head *, struct sk_buff *) { return -1; }

void if_dump_capture(struct sk_buff *, const struct nf_ifh *, u32) {}

int if_proc_trace(unsigned long) { return -1; }

/* what the packet path calls of ESP (whose associations the double of
 * the crypto driver never keeps): nothing is ESP for the board */
int ipsec_in_process(int, struct sk_buff *) { return 1; }
int ipsec_out_process(struct net_device *, struct sk_buff *) { return -200; }
/* and of SRTP, whose sessions it never keeps either */
int srtp_in_process(struct sk_buff *, struct if_head *, u32, u16) { return 1; }
int srtp_out_process(struct net_device *, struct sk_buff *) { return 1; }

}  // extern "C"

// the telephone-event commands of the table, unassigned
int if_cmd_set_rfc2833(struct if_cmd *) { return -1; }
int if_cmd_get_rfc2833(struct if_cmd *) { return -1; }
unsigned if_rfc2833_sigs_max(void) { return 0; }
void if_prep_send_rfc2833(struct if_cmd *) {}
int if_cmd_send_rfc2833(struct if_cmd *) { return -1; }
// the mirroring and filter commands' steps: unassigned
void ipdump_prep_add(struct if_cmd *) {}
int ipdump_cmd_add(struct if_cmd *) { return -1; }
int ipdump_cmd_add_range(struct if_cmd *) { return -1; }
int ipdump_cmd_del(struct if_cmd *) { return -1; }
int ipblock_cmd_setconf(struct if_cmd *) { return -1; }
void ipblock_prep_add(struct if_cmd *) {}
int ipblock_cmd_add(struct if_cmd *) { return -1; }
int ipblock_cmd_del(struct if_cmd *) { return -1; }
int ipblock_cmd_get(struct if_cmd *) { return -1; }
