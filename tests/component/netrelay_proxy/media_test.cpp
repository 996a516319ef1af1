// The media proxy through the board: in-band registrations of media
// clients and cache entries, what a client sends and what is sent to it,
// the refusals, the counters and their traces, the MACs it learns, the
// cache's expiry, and the relay's loop into a client's port.
#include <gtest/gtest.h>

#include "tests/component/netrelay_proxy/proxy_path_fixture.h"

#include <asm/system.h>
#undef min
#undef max

namespace proxy_path {
namespace {

constexpr u32 kOutside = ip4(198, 51, 100, 30);
constexpr u8 kOutsideMac[6] = {0x02, 0x5e, 0, 0, 0, 0x30};

// Switches the media proxy on over the common fixture and gives the outside host a resolved
// neighbour entry. Clients and cache entries are left to each test, which registers them in band
// or adds them to the table directly.
class MediaPath : public ProxyPath {
protected:
    void SetUp() override {
        ProxyPath::SetUp();
        MediaOn();
        // The answer to a write is the number of characters taken, 9 for this text. The mask of 7
        // set by the base fixture becomes 3.
        ASSERT_EQ(long(9), relay_test::proc_write("proxy_info", "trace=0x3"));
        ASSERT_EQ(0, kf_neigh_set(kOutside, KF_NEIGH_RESOLVED, kOutsideMac));
    }

    // A media registration of start..end from the client's address, to the
    // media proxy's SIP port: the path's result.
    int RegisterMedia(u32 ip, unsigned start, unsigned end, const u8 *mac = kCliMac) {
        // The range travels as two header lines and the message has no body. The address
        // registered is the sender's own, so ip selects the client.
        std::string text = Sip({"REGISTER media:registry@192.0.2.2 SIP/2.0", "Start-Port: " + std::to_string(start),
                                "End-Port: " + std::to_string(end)});
        return Signal(Udp(ip, kSip, kMediaIp, kSip, text, mac));
    }
    // The lines go in exactly as given, so a test can swap them, leave one out or spoil one. src
    // is only the sender; the address to be cached stands in the ipv4 line.
    int RegisterHw(const std::vector<std::string> &lines, u32 src = kCliIp) {
        std::vector<std::string> l = {"REGISTER hwaddr:registry@192.0.2.2 SIP/2.0"};
        l.insert(l.end(), lines.begin(), lines.end());
        return Signal(Udp(src, kSip, kMediaIp, kSip, Sip(l)));
    }
};

// Registers one client three times: new, then with another MAC, then with a larger range, to tell
// what each repeat keeps and what it resets.
TEST_F(MediaPath, ARegistrationMakesAClientWithItsRangeAndMac) {
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40009));
    prx_medcli *c = prx_medcli_target(kCliIp, 40000);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(40000, c->start);
    EXPECT_EQ(40009, c->end);
    EXPECT_EQ(0, memcmp(kCliMac, c->addr.mac, 6));
    EXPECT_EQ(1u, _proxy_medhd.ncli);
    // Counters are indexed by port minus start, so this one belongs to port 40003. The value is
    // planted to show whether the next registration leaves the counters alone.
    c->cnt[3].tx = 5;
    // again: only the MAC changes
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40009, kCli2Mac));
    // The same pointer proves that the entry was updated in place and not replaced.
    EXPECT_EQ(c, prx_medcli_target(kCliIp, 40000));
    EXPECT_EQ(0, memcmp(kCli2Mac, c->addr.mac, 6));
    EXPECT_EQ(5u, c->cnt[3].tx);
    // a larger range: zeroed counters for it
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40019));
    // The start is unchanged, so the client is found again and grows from 10 ports to 20. The
    // pointer c stays valid through this.
    EXPECT_EQ(40019, c->end);
    // Covers all 20 ports of 40000..40019, including the 5 planted at index 3, which must be gone.
    for (int i = 0; i < 20; i++) EXPECT_EQ(0u, c->cnt[i].tx + c->cnt[i].rx);
    EXPECT_EQ(1u, _proxy_medhd.ncli);
    // The trace prints addresses in hex: c000020a is 192.0.2.10.
    EXPECT_NE(std::string::npos, Trace().find(" m ->: registering new media client(c000020a, 40000..40019)\n\r"));
}

TEST_F(MediaPath, RangesThatAreNoneAreNoRegistration) {
    // In turn: an end before its start, a start of zero, an end of zero, and ports above 65535,
    // which would not fit 16 bits.
    const struct {
        unsigned start, end;
    } rows[] = {{40010, 40009}, {0, 40009}, {40000, 0}, {65536, 65537}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
        EXPECT_EQ(-100, RegisterMedia(kCliIp, r.start, r.end)) << "not taken: the normal path";
    }
    EXPECT_EQ(0u, _proxy_medhd.ncli);
    // The magic value is the proxy's on switch. With it cleared, even a good range gets the same
    // -100 as a bad one.
    _proxy_medhd.magic = 0;
    EXPECT_EQ(-100, RegisterMedia(kCliIp, 40000, 40009)) << "the proxy off";
    EXPECT_EQ(0u, _proxy_medhd.ncli);
}

// Tries a sender that is reached only through the gateway, for both kinds of registration, and
// then a local sender that names a target outside. The tables must stay empty each time.
TEST_F(MediaPath, RegistrationsComeOnlyFromTheBoardsNetworks) {
    EXPECT_EQ(-100, RegisterMedia(kFarIp, 40000, 40009));
    EXPECT_EQ(-100, RegisterHw({"ipv4: 192.0.2.40", "hwaddr: 02:00:00:00:00:40"}, kFarIp));
    EXPECT_EQ(-100, RegisterHw({"ipv4: 203.0.113.9", "hwaddr: 02:00:00:00:00:40"})) << "a target outside";
    EXPECT_EQ(0u, _proxy_medhd.ncli);
    EXPECT_TRUE(list_empty(&_proxy_medhd.hwaddrs));
    std::string t = Trace();
    EXPECT_NE(std::string::npos, t.find(" r ->: registry refused, cb007105-5060\n\r")) << t;
    EXPECT_NE(std::string::npos, t.find(" r ->: registry refused, c000020a-5060\n\r")) << t;
}

// Follows one stream both ways. Outbound the source address becomes the media address while the
// port is kept, and inbound that same port leads back to the client.
TEST_F(MediaPath, AClientsPacketsLeaveFromTheMediaAddressAndComeBack) {
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40009));
    prx_medcli *c = prx_medcli_target(kCliIp, 40000);
    // Selects other trace bits than SetUp did; the read that follows throws away what the
    // registration wrote.
    ASSERT_EQ(long(10), relay_test::proc_write("proxy_info", "trace=0x30"));
    Trace();
    // 17 packets are the fewest that show the second trace line, as the counter is traced at 1 and
    // again 16 packets later. The stolen verdict says that the module took the packet over.
    for (int i = 0; i < 17; i++) ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kCliIp, 40003, kOutside, 7000, "rtp")));
    auto sent = Sent();
    ASSERT_EQ(17u, sent.size());
    EXPECT_EQ(kMediaIp, sent[0].saddr);
    EXPECT_EQ(40003, sent[0].sport);
    EXPECT_EQ(kOutside, sent[0].daddr);
    EXPECT_EQ(7000, sent[0].dport);
    EXPECT_EQ(Mac(kOutsideMac), sent[0].dst);
    EXPECT_TRUE(sent[0].udp_sum_ok);
    // Port 40003 is index 3 of the range that starts at 40000.
    EXPECT_EQ(17u, c->cnt[3].tx);
    std::string t = Trace();
    size_t n = 0;
    // Each hit moves the search on by one character, so the same match is not counted twice and
    // the loop ends when find runs out.
    for (size_t at = 0; (at = t.find(" --- med_c: c000020a-40003, tx=", at)) != std::string::npos; at++) n++;
    EXPECT_EQ(2u, n) << "the 1st and the 17th: " << t;
    EXPECT_NE(std::string::npos, t.find(" --- med_c: c000020a-40003, tx=17\n\r"));

    // the answer, to the media address on the client's port
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kOutside, 7000, kMediaIp, 40003, "rtp", kOutsideMac)));
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kOutside, sent[0].saddr) << "its source stays";
    EXPECT_EQ(7000, sent[0].sport);
    EXPECT_EQ(kCliIp, sent[0].daddr);
    EXPECT_EQ(40003, sent[0].dport);
    EXPECT_EQ(Mac(kCliMac), sent[0].dst);
    // The answer counts as received on the same index that counted the 17 sent.
    EXPECT_EQ(1u, c->cnt[3].rx);
}

TEST_F(MediaPath, RefusalsAndPacketsNotForTheProxy) {
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40009));
    // Two different kinds of no: -3 and -1 for senders that may not use the proxy this way, and
    // -100 for packets that simply do not concern it.
    const struct {
        const char *what;
        u32 src;
        u16 sport;
        u32 dst;
        u16 dport;
        int result;
    } rows[] = {
        {"the client from a port it does not own", kCliIp, 50000, kMediaIp, 40003, -3},
        {"to a port no client owns", kOutside, 7000, kMediaIp, 41000, -100},
        {"not to the media address", kOutside, 7000, kCli2Ip, 40003, -100},
        {"from the media address", kMediaIp, 40003, kOutside, 7000, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Calls the media path directly, since the receive path would give only the facade's
        // verdict and not the reason.
        EXPECT_EQ(r.result, Media(Udp(r.src, r.sport, r.dst, r.dport, "x", kOutsideMac)));
    }
    EXPECT_TRUE(Sent().empty());
    _proxy_medhd.magic = 0;
    // The packet would have been forwarded with the proxy on, so the -99 comes from the cleared
    // magic alone.
    EXPECT_EQ(-99, Media(Udp(kCliIp, 40003, kOutside, 7000, "x")));
}

TEST_F(MediaPath, AClientWithoutMacLearnsItFromTheFirstSend) {
    prx_medcli *c = prx_medcli_alloc(40000, 40009, GFP_KERNEL);
    c->addr.ip = kCli2Ip;
    prx_medcli_add(c);
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kOutside, 7000, kMediaIp, 40001, "rtp", kOutsideMac)));
    ASSERT_EQ(1u, Sent().size());
    EXPECT_EQ(6, c->addr.mac_len) << "learned when the tasklet sent it";
    EXPECT_EQ(0, memcmp(kCli2Mac, c->addr.mac, 6));
}

// Runs the same exchange twice, first without and then with a MAC on the proxy's second address.
// Only in the second round does the learned entry get a timeout.
TEST_F(MediaPath, ALearnedCacheEntryExpiresOnlyWithASecondMac) {
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40009));
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "with a second MAC" : "without");
        MediaOn(second);
        // Without a second MAC the first round's entry never expires, so the cache is emptied for
        // the next round to learn it afresh.
        prx_medhw_release();
        ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kCliIp, 40003, kOutside, 7000, "rtp")));
        Sent();
        prx_medhw *hw = prx_medhw_target(kOutside);
        ASSERT_NE(nullptr, hw);
        EXPECT_EQ(0, memcmp(kOutsideMac, hw->addr.mac, 6));
        // At 200 ticks a second, 240200 is 1201 seconds; 0 marks an entry that does not expire.
        EXPECT_EQ(second ? 240200u : 0u, hw->timeout);
        // One tick past the timeout, so the entry is due if it has one at all.
        Advance(240201);
        ExpireCache();
        EXPECT_EQ(!second, prx_medhw_target(kOutside) != nullptr);
    }
}

// Takes registered entries through their life: default, zero and explicit timeouts, use by a
// packet, expiry, and the move to the end of the list on an update.
TEST_F(MediaPath, CacheRegistrationsAndTheirExpiry) {
    // The hwaddr line comes first here and second in the later registrations; both orders are
    // accepted.
    ASSERT_EQ(0, RegisterHw({"hwaddr: 02:00:00:00:00:40", "ipv4: 192.0.2.40"}));
    prx_medhw *hw = prx_medhw_target(ip4(192, 0, 2, 40));
    ASSERT_NE(nullptr, hw);
    // The default without a cache-to line: 1200 seconds at 200 ticks each, 240000 ticks.
    EXPECT_EQ(1200u * 200u, hw->timeout);
    const u8 want[6] = {2, 0, 0, 0, 0, 0x40};
    EXPECT_EQ(0, memcmp(want, hw->addr.mac, 6));
    ASSERT_EQ(0, RegisterHw({"ipv4: 192.0.2.41", "hwaddr: 02:00:00:00:00:41", "cache-to: 0"}));
    // the next packet to it takes the cached MAC
    ASSERT_EQ(0, RegisterMedia(kCliIp, 40000, 40009));
    // Takes away the neighbour entry, so the MAC on the frame can only have come from the cache.
    ASSERT_EQ(0, kf_neigh_set(ip4(192, 0, 2, 40), KF_NEIGH_ABSENT, nullptr));
    ASSERT_EQ(KF_RX_STOLEN, Rx(Udp(kCliIp, 40003, ip4(192, 0, 2, 40), 7000, "rtp")));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Mac(want), sent[0].dst);
    // 1200 s: kept at the second, gone by the next pass
    Advance(240000);
    ExpireCache();
    EXPECT_NE(nullptr, prx_medhw_target(ip4(192, 0, 2, 40)));
    // One more second, 200 ticks, carries it over.
    Advance(200);
    ExpireCache();
    EXPECT_EQ(nullptr, prx_medhw_target(ip4(192, 0, 2, 40)));
    EXPECT_NE(nullptr, prx_medhw_target(ip4(192, 0, 2, 41))) << "cache-to 0 never expires";
    EXPECT_NE(std::string::npos, Trace().find("k_thrd: prx_medhw_del, ip=c0000228, hw=02:00:00:00:00:40\n\r"));
    // an update moves the entry to the end
    ASSERT_EQ(0, RegisterHw({"ipv4: 192.0.2.42", "hwaddr: 02:00:00:00:00:42"}));
    ASSERT_EQ(0, RegisterHw({"ipv4: 192.0.2.41", "hwaddr: 02:00:00:00:00:43", "cache-to: 5"}));
    // The list is circular, so the entry before the head is the last one.
    prx_medhw *last = list_entry(_proxy_medhd.hwaddrs.prev, prx_medhw, link);
    EXPECT_EQ(ip4(192, 0, 2, 41), last->addr.ip);
    EXPECT_EQ(1000u, last->timeout);
    EXPECT_NE(std::string::npos, Trace().find("hwaddr: prx_medhw_update, ip=c0000229, hw=02:00:00:00:00:43\n\r"));
}

TEST_F(MediaPath, UnreadableAddressesAreNoCacheRegistration) {
    // An IPv4 address cut short, a MAC of five bytes, and then each of the two lines missing.
    const std::vector<std::vector<std::string>> rows = {
        {"ipv4: 10.0.", "hwaddr: 02:00:00:00:00:40"},
        {"ipv4: 192.0.2.40", "hwaddr: 02:00:00:00:40"},
        {"hwaddr: 02:00:00:00:00:40"},
        {"ipv4: 192.0.2.40"},
    };
    for (const auto &r : rows) EXPECT_EQ(-100, RegisterHw(r));
    // an address at the very end of the payload
    std::string text = "REGISTER hwaddr:registry@x SIP/2.0\r\nhwaddr: 02:00:00:00:00:40\r\nipv4: 10.0.";
    EXPECT_EQ(-100, Signal(Udp(kCliIp, kSip, kMediaIp, kSip, text)));
    EXPECT_TRUE(list_empty(&_proxy_medhd.hwaddrs));
}


// The relay's loop back into the board on a client's port, as the relay
// calls it for a node whose destination is the board's own address.
TEST_F(MediaPath, RelayedMediaForAClientsPortGoesToTheClient) {
    prx_medcli *c = prx_medcli_alloc(40000, 40009, GFP_KERNEL);
    c->addr.ip = kCli2Ip;
    prx_medcli_add(c);
    // The first address is the relay's own side, which the copy leaves from, and the second is
    // where it goes: the board's own address on a port of the client's range. The second has no
    // MAC.
    struct if_node node;
    memset(&node, 0, sizeof node);
    node.mode = NODE_DEV_ETH0;
    node.first = {kProxyIp, 8002, 6, {}};
    memcpy(node.first.mac, relay_test::kEth0Mac, 6);
    node.second = {kProxyIp, 40003, 0, {}};
    node.tos = 0xb8;
    node.ttl = 0x80;
    // Calls the loop with interrupts masked and frees the buffer itself whatever the result, since
    // what is sent on is a copy.
    auto loop = [&](struct if_node *n) {
        struct sk_buff *skb = tg_test::received_skb(Udp(kOutside, 7000, kProxyIp, 8002, "rtp", kOutsideMac));
        unsigned long flags;
        local_irq_save(flags);
        int r = proxy_medin_loop(skb, n);
        local_irq_restore(flags);
        kfree_skb(skb);
        return r;
    };
    // A result of 0 means that the proxy passed the media on to the client, so the relay need not
    // loop it back.
    ASSERT_EQ(0, loop(&node));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kProxyIp, sent[0].saddr);
    EXPECT_EQ(8002, sent[0].sport);
    EXPECT_EQ(kCli2Ip, sent[0].daddr);
    EXPECT_EQ(40003, sent[0].dport);
    // TOS and TTL come from the node and not from the received frame.
    EXPECT_EQ(0xb8, sent[0].tos);
    EXPECT_EQ(0x80, sent[0].ttl);
    EXPECT_EQ(Mac(kCli2Mac), sent[0].dst);
    EXPECT_TRUE(sent[0].udp_sum_ok);
    EXPECT_EQ(1u, c->cnt[3].rx);
    EXPECT_EQ(6, c->addr.mac_len) << "the client learned its MAC from the copy";
    // no client owns the port: the relay loops it back as before
    node.second.port = 41000;
    // 41000 lies outside 40000..40009, so the relay keeps the packet and nothing leaves.
    EXPECT_EQ(-1, loop(&node));
    EXPECT_TRUE(Sent().empty());
    // a copy the relay sent from a client's port counts on the client
    node.first = {kCli2Ip, 40005, 0, {}};
    proxy_medstat_loop(&node);
    EXPECT_EQ(1u, c->cnt[5].tx);
    _proxy_medhd.magic = 0;
    proxy_medstat_loop(&node);
    EXPECT_EQ(1u, c->cnt[5].tx) << "the proxy off counts nothing";
}

}  // namespace
}  // namespace proxy_path
