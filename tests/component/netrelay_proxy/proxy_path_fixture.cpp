/*
 * Builds the world that the packet tests share and gives them their ways in and out. SetUp loads
 * the module, sets clock, routes and neighbours, adds one server and switches signalling on; tests
 * then make frames with Sip, Msg and Udp, and send them through the receive path or straight to an
 * entry point through Offer. What leaves is read with Sent, which empties the log as it reads.
 * Helpers that touch the module's tables on behalf of its threads do so with interrupts masked.
 * TearDown compares the live socket buffers with the count taken before loading.
 */
#include "tests/component/netrelay_proxy/proxy_path_fixture.h"

#include <linux/netfilter_ipv4.h>
#include <asm/system.h>
#undef min
#undef max

namespace proxy_test {
void ResetTrace() {}   // the module's own trace, read through its file
}  // namespace proxy_test

namespace proxy_path {

// Each line gets its own CRLF and one more closes the headers, so a body can be appended directly
// to the result.
std::string Sip(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines) s += l + "\r\n";
    return s + "\r\n";
}

// Content-Length is worked out from the body, so a message made here is consistent. The Via branch
// is derived from cseq, so two messages with the same number share a branch.
std::string Msg(const std::string &first, const std::string &cid, const std::string &ftag, const std::string &ttag,
                unsigned cseq, const std::string &method, const std::string &body) {
    std::vector<std::string> l = {first, "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" + std::to_string(cseq),
                                  "From: <sip:alice@example.com>" + (ftag.empty() ? "" : ";tag=" + ftag),
                                  "To: <sip:bob@example.com>" + (ttag.empty() ? "" : ";tag=" + ttag),
                                  "Call-ID: " + cid, "CSeq: " + std::to_string(cseq) + " " + method,
                                  "Content-Length: " + std::to_string(body.size())};
    return Sip(l) + body;
}

void ProxyPath::SetUp() {
    // Taken before the module loads, so that buffers held by the module itself count as left
    // behind too.
    skbs_ = kf_skb_live();
    RelayTest::SetUp();
    kf_jiffies_set(1000);
    // Moves no time, but lets the module's threads run up to their first wait at the new clock.
    Advance(0);
    kf_netdev_set_inaddr(eth0_, kProxyIp, 0xffffff00u);
    ASSERT_EQ(0, kf_route_add(ip4(192, 0, 2, 0), 0xffffff00u, 0, eth0_));
    ASSERT_EQ(0, kf_route_add(ip4(198, 51, 100, 0), 0xffffff00u, 0, eth0_));
    ASSERT_EQ(0, kf_route_add(0, 0, kGateway, eth0_));
    ASSERT_EQ(0, kf_neigh_set(kCliIp, KF_NEIGH_RESOLVED, kCliMac));
    ASSERT_EQ(0, kf_neigh_set(kCli2Ip, KF_NEIGH_RESOLVED, kCli2Mac));
    ASSERT_EQ(0, kf_neigh_set(kSrvIp, KF_NEIGH_RESOLVED, kSrvMac));
    ASSERT_EQ(0, kf_neigh_set(kGateway, KF_NEIGH_RESOLVED, kGwMac));
    srv_ = Kit::Server(17, kSrvIp, kSip);
    _proxy_sighd.own = {kProxyIp, 0, 6, {}};
    memcpy(_proxy_sighd.own.mac, relay_test::kEth0Mac, 6);
    // Set after the proxy's own address is complete, as this is what switches signalling on.
    _proxy_sighd.magic = PRX_MAGIC_SIGP;
    ASSERT_EQ(long(7), relay_test::proc_write("proxy_info", "trace=7")) << "every trace line";
    // Drops the trace and the frames of the set-up, so a test's first look shows only its own
    // doing.
    Trace();
    kf::net_clear_logs();
}

void ProxyPath::TearDown() {
    RelayTest::TearDown();      // the unload releases every table
    EXPECT_EQ(skbs_, kf_skb_live()) << "socket buffers left behind";
}

// Without smac the source MAC follows from the address. Any address other than the server's or the
// second client's gets the first client's MAC, so a test with another host passes the MAC if it
// matters.
Bytes ProxyPath::Udp(u32 src, u16 sport, u32 dst, u16 dport, const std::string &payload, const u8 *smac) {
    if (!smac) smac = src == kSrvIp ? kSrvMac : src == kCli2Ip ? kCli2Mac : kCliMac;
    return tg_test::ether(relay_test::kEth0Mac, smac, 0x0800,
                          tg_test::udp4(src, dst, sport, dport, Bytes(payload.begin(), payload.end())));
}

static int Offer(struct net_device *dev, const Bytes &frame, unsigned hook, int (*entry)(sk_buff *, nf_ifh *)) {
    struct sk_buff *skb = tg_test::received_skb(frame);
    skb->dev = dev;
    struct nf_ifh h;
    h.hooknum = hook;
    // -1000 is none of the results the tests expect from the entry points, so a frame that fails
    // this preparation is not mistaken for a refusal.
    if (nf_ifhupdate(skb, &h)) {
        kfree_skb(skb);
        return -1000;
    }
    int r = entry(skb, &h);
    // On 0 the entry point has consumed the buffer and touching it again would be a double free;
    // on any other result it still belongs to this function.
    if (r != 0) kfree_skb(skb);
    return r;
}

int ProxyPath::Offer(const Bytes &frame, unsigned hook, int (*entry)(sk_buff *, nf_ifh *)) {
    return proxy_path::Offer(eth0_, frame, hook, entry);
}
int ProxyPath::Signal(const Bytes &frame, unsigned hook) { return Offer(frame, hook, proxy_signal_udp); }
int ProxyPath::Media(const Bytes &frame) { return Offer(frame, NF_IP_PRE_ROUTING, proxy_medin_udp); }

std::vector<tg_test::Frame> ProxyPath::Sent() {
    std::vector<tg_test::Frame> out;
    for (auto &s : kf::netdev_sent(eth0_)) out.push_back(tg_test::parse_udp_frame(s.bytes));
    // Clears the log once it is read, so a frame is returned by one call only.
    kf::net_clear_logs();
    return out;
}

void ProxyPath::Sync() {
    unsigned long flags;
    local_irq_save(flags);
    local_irq_restore(flags);
}

void ProxyPath::Advance(u32 ticks) {
    kf_jiffies_advance(ticks);
    // The threads must all come to rest within the limit, or the test fails here.
    EXPECT_EQ(0, kf_run_threads_until_blocked(5000));
    Sync();
}

void ProxyPath::Expire(prx_sigsvr *svr) {
    unsigned long flags;
    local_irq_save(flags);
    prx_close_sipses(svr);
    local_irq_restore(flags);
}

void ProxyPath::ExpireCache() {
    unsigned long flags;
    local_irq_save(flags);
    prx_close_hwaddr();
    local_irq_restore(flags);
}

void ProxyPath::MediaOn(bool second) {
    _proxy_medhd.magic = PRX_MAGIC_MEDP;
    _proxy_medhd.addr = {kMediaIp, kSip, 6, {}};
    memcpy(_proxy_medhd.addr.mac, relay_test::kEth0Mac, 6);
    _proxy_medhd.second = {ip4(192, 0, 2, 3), 0, u8(second ? 6 : 0), {}};
}

}  // namespace proxy_path
