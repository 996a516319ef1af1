// The IP filter: its four commands and their codes, the verdict of every
// combination of order, deny and allow rules (hits on each table's first
// match only), the relay's own ports exempt, eth1 and lo unfiltered, one
// packet of each accepted protocol, and the fixed-column listing.
#include "tests/component/netrelay/path_fixture.h"

#include <linux/in.h>

namespace relay_test {
namespace {

using tg_test::ip4;

constexpr uint16_t kSip = 5060;
constexpr uint32_t kMask24 = 0xffffff00u;
const uint8_t kAccepted[] = {0, 1, 2, 4, 6, 8, 12, 17, 22, 41, 46, 47, 50, 51, 103, 108, 132, 255};

ioc_ipblock_rule block(uint8_t kind, uint16_t protocol, uint16_t low, uint16_t high, uint32_t src_low,
                       uint32_t src_high, uint32_t mask) {
    return ioc_ipblock_rule{kind, 0, protocol, low, high, src_low, src_high, mask};
}

class RelayFilter : public RelayPath {
protected:
    int add(const ioc_ipblock_rule &r) { return cmd(IOCTL_ADD_IPBLOCK, &r); }
    int del(const ioc_ipblock_rule &r) { return cmd(IOCTL_DEL_IPBLOCK, &r); }
    int order(uint32_t v) { return cmd(IOCTL_SET_IPBLOCK_ORDER, &v); }
    int get(uint8_t kind, int32_t index, ioc_ipblock_entry *e) {
        *e = {};
        e->index = index;
        e->kind = kind;
        return cmd(IOCTL_GET_IPBLOCK, e);
    }
    // Every rule of a table through IOCTL_GET_IPBLOCK, as a caller walks it.
    std::vector<ioc_ipblock_entry> table(uint8_t kind) {
        std::vector<ioc_ipblock_entry> out;
        ioc_ipblock_entry e;
        for (int32_t i = 0; get(kind, i, &e) == 0; ++i) out.push_back(e);
        return out;
    }
    uint32_t hits(uint8_t kind, int32_t index) {
        ioc_ipblock_entry e;
        EXPECT_EQ(0, get(kind, index, &e));
        return e.hits;
    }
    // An IPv4 packet of any protocol from src to the board on dev; whether
    // the hook let it through (delivered or relayed).
    bool passes(uint32_t src, uint8_t protocol, uint16_t dport = kSip, uint32_t dst = kOwnIp,
                net_device *dev = nullptr) {
        Bytes ip;
        if (protocol == IPPROTO_UDP)
            ip = tg_test::udp4(src, dst, 40000, dport, tg_test::pattern(16, 1));
        else if (protocol == IPPROTO_TCP)
            ip = tg_test::tcp4(src, dst, 40000, dport, 1, tg_test::pattern(16, 1));
        else
            ip = tg_test::ipv4({src, dst, protocol, 1, 0, 64, 0}, Bytes{uint8_t(dport >> 8), uint8_t(dport), 0, 0});
        dev = dev ? dev : eth0_;
        const uint8_t *to = dev == lo_ ? kZeroMac : dev == eth0_ ? kEth0Mac : kEth1Mac;
        int r = kf_net_rx(dev, tg_test::ether(to, kPeerMac, 0x0800, ip).data(), ip.size() + 14);
        return r != KF_RX_DROPPED;
    }
    static constexpr uint8_t kZeroMac[6] = {};
    static constexpr uint8_t kEth1Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65};
};

// ---- the commands ----

TEST_F(RelayFilter, CommandsAnswerTheirCodesAndTouchOnlyWhatTheySay) {
    EXPECT_EQ("order= deny-to-allow\n\r", proc_read("relay_ipblock")) << "as the module starts";
    const ioc_ipblock_rule all = block(IPBLOCK_DENY, IPBLOCK_ALL, kSip, kSip, ip4(10, 0, 0, 0), ip4(10, 0, 0, 255),
                                       kMask24);
    struct Step {
        const char *name;
        ioc_ipblock_rule rule;
        bool add;
        int rc;
        size_t deny;   // rules of the deny table afterwards
    };
    auto with = [&](auto change) {
        ioc_ipblock_rule r = all;
        change(r);
        return r;
    };
    const Step steps[] = {
        {"an all-zero record", ioc_ipblock_rule{}, true, -400, 0},
        {"source low 0", with([](ioc_ipblock_rule &r) { r.src_low = 0; }), true, -400, 0},
        {"netmask 0", with([](ioc_ipblock_rule &r) { r.netmask = 0; }), true, -400, 0},
        {"bounds differ outside the netmask", with([](ioc_ipblock_rule &r) { r.src_high = ip4(10, 0, 1, 1); }), true,
         -400, 0},
        {"port high 0 with port low 5", with([](ioc_ipblock_rule &r) { r.port_low = 5, r.port_high = 0; }), true,
         -401, 0},
        {"protocol 3", with([](ioc_ipblock_rule &r) { r.protocol = 3; }), true, -402, 0},
        {"protocol 300", with([](ioc_ipblock_rule &r) { r.protocol = 300; }), true, -402, 0},
        {"protocol 0xFFFF", with([](ioc_ipblock_rule &r) { r.protocol = 0xffff; }), true, -402, 0},
        {"every accepted protocol", all, true, 0, 18},
        {"the same again", all, true, -402, 18},
        {"one protocol of them again", with([](ioc_ipblock_rule &r) { r.protocol = IPPROTO_UDP; }), true, -402, 18},
        {"as an allow rule", with([](ioc_ipblock_rule &r) { r.kind = 7; }), true, 0, 18},
        {"no memory for all 18", with([](ioc_ipblock_rule &r) { r.port_high = kSip + 1; }), true, -404, 18},
        {"delete what is not there", with([](ioc_ipblock_rule &r) { r.port_high = kSip + 1; }), false, -403, 18},
        {"delete protocol 3", with([](ioc_ipblock_rule &r) { r.protocol = 3; }), false, -403, 18},
        {"delete every accepted protocol", all, false, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (std::string(s.name).rfind("no memory", 0) == 0) kf_kmalloc_fail_nth(18);
        EXPECT_EQ(s.rc, s.add ? add(s.rule) : del(s.rule));
        kf_kmalloc_fail_nth(0);
        EXPECT_EQ(s.deny, table(IPBLOCK_DENY).size());
    }
    EXPECT_EQ(18u, table(IPBLOCK_ALLOW).size()) << "the other table untouched";
    EXPECT_EQ(0, kf_might_sleep_violations());
}

TEST_F(RelayFilter, TheRulesOfOneCommandAndHowTheyAreRead) {
    ASSERT_EQ(0, add(block(IPBLOCK_DENY, IPBLOCK_ALL, kSip, kSip, ip4(10, 0, 0, 0), ip4(10, 0, 0, 255), kMask24)));
    auto rules = table(IPBLOCK_DENY);
    ASSERT_EQ(18u, rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(kAccepted[i], rules[i].protocol) << "ascending protocol order";
        EXPECT_EQ(kSip, rules[i].port_low);
        EXPECT_EQ(kMask24, rules[i].netmask);
    }
    ioc_ipblock_entry e;
    EXPECT_EQ(-403, get(IPBLOCK_DENY, 18, &e));
    // only TCP's and UDP's rules restrict the port
    EXPECT_FALSE(passes(ip4(10, 0, 0, 7), IPPROTO_UDP, kSip));
    EXPECT_TRUE(passes(ip4(10, 0, 0, 7), IPPROTO_UDP, kSip + 1));
    EXPECT_TRUE(passes(ip4(10, 0, 0, 7), IPPROTO_TCP, kSip + 1));
    EXPECT_FALSE(passes(ip4(10, 0, 0, 7), IPPROTO_ICMP, kSip + 1));
    EXPECT_FALSE(passes(ip4(10, 0, 0, 7), IPPROTO_GRE, 0));
    // two identical rules in one list: a delete takes the first
    ASSERT_EQ(0, add(block(IPBLOCK_ALLOW, IPPROTO_UDP, 1, 2, ip4(10, 0, 0, 1), ip4(10, 0, 0, 1), ~0u)));
    ASSERT_EQ(0, add(block(IPBLOCK_ALLOW, IPBLOCK_ALL, 1, 2, ip4(10, 0, 0, 1), ip4(10, 0, 0, 1), ~0u)));
    EXPECT_EQ(19u, table(IPBLOCK_ALLOW).size());
    ASSERT_TRUE(passes(ip4(10, 0, 0, 1), IPPROTO_UDP, 1));
    EXPECT_EQ(1u, hits(IPBLOCK_ALLOW, 7)) << "the first of UDP's two";
    EXPECT_EQ(0u, hits(IPBLOCK_ALLOW, 8));
    ASSERT_EQ(0, del(block(IPBLOCK_ALLOW, IPPROTO_UDP, 1, 2, ip4(10, 0, 0, 1), ip4(10, 0, 0, 1), ~0u)));
    EXPECT_EQ(0u, hits(IPBLOCK_ALLOW, 7)) << "the second stays, its count with it";
    // a negative index reads the order
    EXPECT_EQ(0, get(IPBLOCK_DENY, -1, &e));
    EXPECT_EQ(0u, e.order);
    EXPECT_EQ(0, order(0xfffffffdu));   // bit 0 alone counts
    EXPECT_EQ(0, get(IPBLOCK_ALLOW, -1, &e));
    EXPECT_EQ(1u, e.order);
    // read as zeros, rule 0 of the deny table: nowhere to write it, 0 all the same
    EXPECT_EQ(0, cmd(IOCTL_GET_IPBLOCK, nullptr));
}

// ---- verdicts ----

struct Verdict {
    const char *name;
    uint32_t order;
    bool deny, allow;       // rules present: deny 10.0.0.7, allow 10.0.0.0/24 (UDP 5060)
    uint32_t src;
    uint8_t protocol;
    uint16_t port;
    bool passes;
    uint32_t deny_hits, allow_hits;
};

TEST_F(RelayFilter, EveryOrderOfDenyAndAllowDecidesAsTabled) {
    const uint32_t in = ip4(10, 0, 0, 7), other = ip4(10, 1, 0, 7), beside = ip4(10, 0, 0, 8);
    const Verdict cases[] = {
        {"no rules", 0, false, false, in, IPPROTO_UDP, kSip, true, 0, 0},
        {"no rules, allow first", 1, false, false, in, IPPROTO_UDP, kSip, true, 0, 0},
        {"deny-to-allow: allowed", 0, false, true, in, IPPROTO_UDP, kSip, true, 0, 1},
        {"deny-to-allow: outside the grant", 0, false, true, other, IPPROTO_UDP, kSip, false, 0, 0},
        {"deny-to-allow: another port", 0, false, true, other, IPPROTO_UDP, kSip + 1, true, 0, 0},
        {"deny-to-allow: another protocol", 0, false, true, other, IPPROTO_TCP, kSip, true, 0, 0},
        {"deny-to-allow: from 0.0.0.0", 0, false, true, 0, IPPROTO_UDP, kSip, false, 0, 0},
        {"allow-to-deny: no deny rule", 1, false, true, other, IPPROTO_UDP, kSip, true, 0, 0},
        {"allow-to-deny: the allow rule counts", 1, false, true, in, IPPROTO_UDP, kSip, true, 0, 1},
        {"both match, deny-to-allow", 0, true, true, in, IPPROTO_UDP, kSip, true, 1, 1},
        {"both match, allow-to-deny", 1, true, true, in, IPPROTO_UDP, kSip, false, 1, 1},
        {"deny only, deny-to-allow", 0, true, false, in, IPPROTO_UDP, kSip, false, 1, 0},
        {"deny only, beside it", 0, true, false, beside, IPPROTO_UDP, kSip, true, 0, 0},
        {"deny only, allow-to-deny", 1, true, false, in, IPPROTO_UDP, kSip, false, 1, 0},
        {"deny and grant, beside both", 0, true, true, other, IPPROTO_UDP, kSip, false, 0, 0},
    };
    const ioc_ipblock_rule deny = block(IPBLOCK_DENY, IPPROTO_UDP, kSip, kSip, in, in, ~0u);
    const ioc_ipblock_rule allow =
        block(IPBLOCK_ALLOW, IPPROTO_UDP, kSip, kSip, ip4(10, 0, 0, 0), ip4(10, 0, 0, 255), kMask24);
    // a second allow rule behind the first that also matches: it never counts
    const ioc_ipblock_rule allow2 =
        block(IPBLOCK_ALLOW, IPPROTO_UDP, kSip, kSip, ip4(10, 0, 0, 0), ip4(10, 0, 255, 255), 0xffff0000u);
    for (const Verdict &v : cases) {
        SCOPED_TRACE(v.name);
        ASSERT_EQ(0, order(v.order));
        if (v.deny) {
            ASSERT_EQ(0, add(deny));
        }
        if (v.allow) {
            ASSERT_EQ(0, add(allow));
            ASSERT_EQ(0, add(allow2));
        }
        EXPECT_EQ(v.passes, passes(v.src, v.protocol, v.port));
        if (v.deny) {
            EXPECT_EQ(v.deny_hits, hits(IPBLOCK_DENY, 0));
        }
        if (v.allow) {
            EXPECT_EQ(v.allow_hits, hits(IPBLOCK_ALLOW, 0));
            EXPECT_EQ(0u, hits(IPBLOCK_ALLOW, 1)) << "only the first match of a table";
        }
        if (v.deny) {
            ASSERT_EQ(0, del(deny));
        }
        if (v.allow) {
            ASSERT_EQ(0, del(allow));
            ASSERT_EQ(0, del(allow2));
        }
    }
}

TEST_F(RelayFilter, RelayTargetsEth1AndLoAreNeverFiltered) {
    // every source of the far end's network denied, for each protocol
    ASSERT_EQ(0, add(block(IPBLOCK_DENY, IPBLOCK_ALL, 0, 0, ip4(198, 51, 100, 0), ip4(198, 51, 100, 255), kMask24)));
    const int udp = 7;   // UDP's rule: the eighth accepted protocol
    enum Outcome { kRelayed, kPassed, kFiltered };
    struct Case {
        const char *name;
        uint8_t protocol;
        uint32_t dst;
        uint16_t port;
        net_device *dev;
        Outcome outcome;
        uint32_t udp_hits;
    } cases[] = {
        {"the own range", IPPROTO_UDP, kOwnIp, own_port(0, 0, false), eth0_, kRelayed, 0},
        {"the own range's last port", IPPROTO_UDP, kOwnIp, own_port(kPorts - 1, 1, true), eth0_,
         kRelayed, 0},
        {"the DSP's range", IPPROTO_UDP, kRelayIp, dsp_port(4, 0, false), eth0_, kRelayed, 0},
        {"past the own range", IPPROTO_UDP, kOwnIp, uint16_t(own_port(kPorts - 1, 1, true) + 1), eth0_,
         kFiltered, 1},
        {"below the own range", IPPROTO_UDP, kOwnIp, 8001, eth0_, kFiltered, 2},
        {"TCP to the own range", IPPROTO_TCP, kOwnIp, own_port(0, 0, false), eth0_, kFiltered, 2},
        {"on eth1", IPPROTO_UDP, kOwnIp, kSip, eth1_, kPassed, 2},
        {"on lo", IPPROTO_UDP, kOwnIp, kSip, lo_, kPassed, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool through = passes(kFarIp, c.protocol, c.port, c.dst, c.dev);
        if (c.outcome == kRelayed)
            EXPECT_EQ(1u, stat(c.dst, c.port).rx) << "its head had it";
        else
            EXPECT_EQ(c.outcome == kPassed, through);
        EXPECT_EQ(c.udp_hits, hits(IPBLOCK_DENY, udp)) << "exempt packets are not counted";
    }
    // one packet of each accepted protocol: each dropped by its own rule
    for (size_t i = 0; i < sizeof kAccepted; ++i) {
        EXPECT_FALSE(passes(kFarIp, kAccepted[i], kSip)) << int(kAccepted[i]);
        EXPECT_EQ(i == size_t(udp) ? 3u : i == 4 ? 2u : 1u, hits(IPBLOCK_DENY, int32_t(i))) << int(kAccepted[i]);
    }
    // a TCP or UDP packet too short for its ports is filtered as port 0
    ASSERT_EQ(0, add(block(IPBLOCK_DENY, IPPROTO_UDP, 0, 0, ip4(203, 0, 113, 1), ip4(203, 0, 113, 1), ~0u)));
    Bytes cut = tg_test::ipv4({ip4(203, 0, 113, 1), kOwnIp, IPPROTO_UDP, 1, 0, 64, 0}, Bytes{0x9c, 0x40, 0x1f, 0x42});
    EXPECT_EQ(KF_RX_DROPPED, kf_net_rx(eth0_, tg_test::ether(kEth0Mac, kPeerMac, 0x0800, cut).data(), cut.size() + 14))
        << "to the own range's port 8002, yet not exempt";
}

// ---- the listing ----

TEST_F(RelayFilter, TheListingWritesEachFieldAtItsColumn) {
    ASSERT_EQ(0, order(1));
    ASSERT_EQ(0, add(block(IPBLOCK_DENY, IPPROTO_UDP, 65535, 65535, ip4(223, 255, 255, 254), ip4(223, 255, 255, 254),
                           0xffffffffu)));
    ASSERT_EQ(0, add(block(IPBLOCK_DENY, 255, 0, 0, ip4(10, 0, 0, 0), ip4(10, 0, 0, 255), kMask24)));
    ASSERT_EQ(0, add(block(IPBLOCK_ALLOW, IPPROTO_TCP, 5060, 5061, ip4(192, 168, 100, 200), ip4(192, 168, 100, 250),
                           kMask24)));
    for (int i = 0; i < 12; ++i) passes(ip4(192, 168, 100, 201), IPPROTO_TCP, 5061);
    EXPECT_EQ("order= allow-to-deny\n\r"
              "[DENY]\n\r"
              "prot target-port  source-ip                        netmask         hit-count\n\r"
              "udp  65535..65535 223.255.255.254..223.255.255.254 255.255.255.255 0\n\r"
              "255  0..0         10.0.0.0..10.0.0.255             255.255.255.0   0\n\r"
              "[ALLOW]\n\r"
              "prot target-port  source-ip                        netmask         hit-count\n\r"
              "tcp  5060..5061   192.168.100.200..192.168.100.250 255.255.255.0   12\n\r",
              proc_read("relay_ipblock"));
    // a caller walking the tables meets the rules in the listing's order
    std::vector<uint16_t> deny, allow;
    for (const ioc_ipblock_entry &e : table(IPBLOCK_DENY)) deny.push_back(e.protocol);
    for (const ioc_ipblock_entry &e : table(IPBLOCK_ALLOW)) allow.push_back(e.protocol);
    EXPECT_EQ((std::vector<uint16_t>{17, 255}), deny);
    EXPECT_EQ((std::vector<uint16_t>{6}), allow);
}

}  // namespace
}  // namespace relay_test
