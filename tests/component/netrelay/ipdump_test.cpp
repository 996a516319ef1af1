// Packet mirroring: the three commands and their codes, the copies each
// capture point sends (read from eth0's log and taken apart by offset),
// the relay's own copies and the board's output, a masked caller's busy
// driver, the listing, and what is never mirrored: datagrams too short
// for their transport header and fragments met before reassembly.
#include "tests/component/netrelay/path_fixture.h"

#include <linux/in.h>

#include <functional>

#include <net/ip.h>

namespace relay_test {
namespace {

using tg_test::ip4;

constexpr uint32_t kCapIp = ip4(10, 0, 0, 9);
constexpr uint8_t kCapMac[6] = {0x02, 0xca, 0xfe, 0x00, 0x00, 0x09};
constexpr uint16_t kLocalPort = 6000;   // no relay range: the local stack's
constexpr unsigned kP = 3, kI = 0;

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

ioc_ipdump_rule dump_rule(uint8_t protocol, uint32_t flags, uint16_t low, uint16_t high, uint32_t addr = 0,
                          uint16_t base = 0, bool range = false) {
    return tg_test::mirror_record(protocol, flags, low, high, addr, kCapIp, kCapMac, range, base);
}

// A copy as the capture host gets it: IPv4 and the transport header by
// offset, both checksums verified independently.
struct Copy {
    std::array<uint8_t, 6> dst{}, src{};
    uint8_t protocol = 0;
    uint16_t id = 0, frag = 0;
    uint32_t saddr = 0, daddr = 0;
    uint16_t sport = 0, dport = 0;
    bool ip_sum_ok = false, sum_ok = false;
    uint16_t ip_sum = 0, sum = 0;
    Bytes segment;   // behind the IP header
};

Copy read_copy(const Bytes &f) {
    Copy c;
    memcpy(c.dst.data(), &f[0], 6);
    memcpy(c.src.data(), &f[6], 6);
    const uint8_t *ip = &f[14];
    unsigned ihl = (ip[0] & 0xf) * 4u, tot = be16(ip + 2);
    c.protocol = ip[9];
    c.id = be16(ip + 4);
    c.frag = be16(ip + 6);
    c.saddr = uint32_t(be16(ip + 12)) << 16 | be16(ip + 14);
    c.daddr = uint32_t(be16(ip + 16)) << 16 | be16(ip + 18);
    c.ip_sum = be16(ip + 10);
    c.ip_sum_ok = tg_test::inet_checksum(ip, ihl) == 0;
    c.segment.assign(ip + ihl, ip + tot);
    if (c.segment.size() >= 4) {
        c.sport = be16(&c.segment[0]);
        c.dport = be16(&c.segment[2]);
    }
    unsigned at = c.protocol == IPPROTO_UDP ? 6 : 16;
    if (!(c.frag & 0x3fff) && c.segment.size() >= at + 2) {
        c.sum = be16(&c.segment[at]);
        c.sum_ok = tg_test::pseudo_checksum(c.saddr, c.daddr, c.protocol, c.segment.data(), c.segment.size()) == 0;
    }
    return c;
}

// The checksum a header should carry: the field zeroed, then summed.
uint16_t correct_ip_sum(const Bytes &f) {
    Bytes h(f.begin() + 14, f.begin() + 14 + (f[14] & 0xf) * 4);
    h[10] = h[11] = 0;
    return tg_test::inet_checksum(h.data(), h.size());
}

class RelayMirror : public RelayPath {
protected:
    int add_plain(const ioc_ipdump_rule &r) { return cmd(IOCTL_ADD_IPDUMP, &r); }
    int add_range(const ioc_ipdump_rule &r) { return cmd(IOCTL_ADD_IPDUMP_RANGE, &r); }
    int del(uint8_t protocol, uint32_t flags, uint16_t port = 0, uint32_t addr = 0) {
        ioc_ipdump_rule r = {};
        r.protocol = protocol;
        r.flags = flags;
        r.port_low = port;
        r.port_high = 0xffff;   // not read
        r.addr = addr;
        return cmd(IOCTL_DEL_IPDUMP, &r);
    }
    void clear_rules() {
        ASSERT_EQ(0, del(IPPROTO_UDP, 0));
        ASSERT_EQ(0, del(IPPROTO_TCP, 0));
    }
    // What eth0 sent to the capture host's MAC.
    std::vector<Bytes> copies() const {
        std::vector<Bytes> out;
        for (const Bytes &f : sent(eth0_))
            if (f.size() > 14 + 20 && memcmp(&f[0], kCapMac, 6) == 0) out.push_back(f);
        return out;
    }
    static Bytes udp_in(uint16_t sport, uint16_t dport, uint16_t id = 0x1357, size_t body = 40) {
        return tg_test::ether(kEth0Mac, kPeerMac, 0x0800,
                              tg_test::udp4(kFarIp, kOwnIp, sport, dport, tg_test::pattern(body, 5), id));
    }
    static Bytes tcp_in(uint16_t sport, uint16_t dport, uint16_t id = 0x2468) {
        return tg_test::ether(kEth0Mac, kPeerMac, 0x0800,
                              tg_test::tcp4(kFarIp, kOwnIp, sport, dport, 0x01020304, tg_test::pattern(30, 6), id));
    }
};

// ---- the commands ----

TEST_F(RelayMirror, CommandsAnswerTheirCodesAndChangeTheListAsSaid) {
    const ioc_ipdump_rule udp = dump_rule(IPPROTO_UDP, 0x15, 5004, 5010);
    struct Step {
        const char *name;
        std::function<int()> run;
        int rc;
        size_t rules;   // in the listing afterwards
    };
    ioc_ipdump_rule proto1 = udp, nothing = {}, nosides = udp, tcp = udp;
    proto1.protocol = 1;
    nosides.flags = IPDUMP_RX | IPDUMP_BEFORE_CR;
    tcp.protocol = IPPROTO_TCP;
    ioc_ipdump_rule specific = udp, any_after = udp;
    specific.port_low = specific.port_high = 6004;
    specific.addr = kFarIp;
    any_after.port_low = any_after.port_high = 6004;
    ioc_ipdump_rule any = udp, specific_after = udp;
    any.port_low = any.port_high = 7004;
    specific_after.port_low = specific_after.port_high = 7004;
    specific_after.addr = kFarIp;
    const Step steps[] = {
        {"protocol 1", [&] { return add_plain(proto1); }, -300, 0},
        {"an all-zero record", [&] { return add_plain(nothing); }, -300, 0},
        {"neither src nor dest", [&] { return add_plain(nosides); }, -301, 0},
        {"added", [&] { return add_plain(udp); }, 0, 1},
        {"the same again", [&] { return add_plain(udp); }, -302, 1},
        {"the same in the range form", [&] { return add_range(udp); }, -302, 1},
        {"the same for TCP", [&] { return add_range(tcp); }, 0, 2},
        // a rule for one address does not cover every address...
        {"a specific address", [&] { return add_plain(specific); }, 0, 3},
        {"then address 0", [&] { return add_plain(any_after); }, 0, 4},
        // ... but address 0 covers a specific one
        {"address 0", [&] { return add_plain(any); }, 0, 5},
        {"then a specific address", [&] { return add_plain(specific_after); }, -302, 5},
        {"no memory", [&] {
             kf_kmalloc_fail_nth(1);
             ioc_ipdump_rule r = udp;
             r.port_low = r.port_high = 9000;
             return add_plain(r);
         }, -303, 5},
        {"delete protocol 3", [&] { return del(3, 0); }, -300, 5},
        {"delete with flags, no such rule", [&] { return del(IPPROTO_UDP, 0x15, 4000); }, -300, 5},
        {"delete one by a packet's port", [&] { return del(IPPROTO_UDP, 0x15, 5007); }, 0, 4},
        {"delete every UDP rule", [&] { return del(IPPROTO_UDP, 0); }, 0, 1},
        {"delete every UDP rule of none", [&] { return del(IPPROTO_UDP, 0); }, 0, 1},
        {"delete every TCP rule", [&] { return del(IPPROTO_TCP, 0); }, 0, 0},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.rc, s.run()) << s.name;
        std::string text = proc_read("relay_ipdump");
        size_t n = 0;
        for (size_t at = text.find("[protocol="); at != std::string::npos; at = text.find("[protocol=", at + 1)) ++n;
        EXPECT_EQ(s.rules, n) << s.name;
    }
    EXPECT_EQ(0, kf_might_sleep_violations());
}

// ---- the copies ----

struct CopyCase {
    const char *name;
    ioc_ipdump_rule rule;
    bool range;
    Bytes frame;
    size_t copies;
    uint32_t daddr;     // of each copy
    uint16_t dport;
    bool macsend;
};

TEST_F(RelayMirror, EachCapturePointSendsACopyForTheFirstRuleFound) {
    const Bytes from_5004 = udp_in(5004, kLocalPort);
    ioc_ipdump_rule addressed = dump_rule(IPPROTO_UDP, 0x15, 5004, 5004, kFarIp);
    ioc_ipdump_rule elsewhere = dump_rule(IPPROTO_UDP, 0x15, 5004, 5004, kFarIp + 1);
    const CopyCase cases[] = {
        {"0x35: before and after decryption", dump_rule(IPPROTO_UDP, 0x35, 5004, 5004), false, from_5004, 2, kCapIp,
         kLocalPort, false},
        {"range: source port L+2 to B+2", dump_rule(IPPROTO_UDP, 0x15, 7000, 7010, 0, 9000, true), true,
         udp_in(7002, kLocalPort), 1, kCapIp, 9002, false},
        {"dest rule: the base is not used", dump_rule(IPPROTO_UDP, 0x19, 6100, 6110, 0, 9000, true), true,
         udp_in(40000, 6104), 1, kCapIp, 6104, false},
        {"macsend", dump_rule(IPPROTO_UDP, 0x55, 5004, 5004), false, from_5004, 1, kOwnIp, kLocalPort, true},
        {"the rule's address", addressed, false, from_5004, 1, kCapIp, kLocalPort, false},
        {"another address", elsewhere, false, from_5004, 0, 0, 0, false},
        {"a port outside the range", dump_rule(IPPROTO_UDP, 0x15, 5004, 5004), false, udp_in(5005, kLocalPort), 0,
         0, 0, false},
        {"no direction bit", dump_rule(IPPROTO_UDP, 0x34, 5004, 5004), false, from_5004, 0, 0, 0, false},
        {"no phase bit", dump_rule(IPPROTO_UDP, 0x05, 5004, 5004), false, from_5004, 0, 0, 0, false},
        {"a send rule", dump_rule(IPPROTO_UDP, 0x36, 5004, 5004), false, from_5004, 0, 0, 0, false},
        {"TCP", dump_rule(IPPROTO_TCP, 0x15, 5004, 5004), false, tcp_in(5004, kLocalPort), 1, kCapIp, kLocalPort,
         false},
        {"TCP, macsend", dump_rule(IPPROTO_TCP, 0x59, kLocalPort, kLocalPort), false, tcp_in(5004, kLocalPort), 1,
         kOwnIp, kLocalPort, true},
        {"a UDP rule for a TCP packet", dump_rule(IPPROTO_UDP, 0x15, 5004, 5004), false, tcp_in(5004, kLocalPort), 0,
         0, 0, false},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        clear_rules();
        ASSERT_EQ(0, c.range ? add_range(c.rule) : add_plain(c.rule));
        clear_logs();
        rx(c.frame);
        auto out = copies();
        ASSERT_EQ(c.copies, out.size());
        ASSERT_EQ(1u, delivered().size()) << "the packet itself goes on unchanged";
        EXPECT_EQ(Bytes(c.frame.begin() + 14, c.frame.end()), delivered()[0]);
        for (const Bytes &f : out) {
            Copy k = read_copy(f);
            Copy in = read_copy(c.frame);
            EXPECT_EQ(mac(kCapMac), k.dst);
            EXPECT_EQ(mac(kEth0Mac), k.src) << "eth0's MAC as the rule kept it";
            EXPECT_EQ(kFarIp, k.saddr);
            EXPECT_EQ(in.sport, k.sport);
            EXPECT_EQ(c.daddr, k.daddr);
            EXPECT_EQ(c.dport, k.dport);
            EXPECT_EQ(in.protocol == IPPROTO_UDP ? uint16_t(~in.id) : in.id, k.id)
                << "UDP: the identification complemented; TCP: kept";
            EXPECT_EQ(in.segment.size(), k.segment.size());
            size_t skip = in.protocol == IPPROTO_UDP ? 8 : 20;   // the payload behind the header stays
            EXPECT_EQ(Bytes(in.segment.begin() + long(skip), in.segment.end()),
                      Bytes(k.segment.begin() + long(skip), k.segment.end()));
            if (c.macsend) {
                EXPECT_EQ(uint16_t(~correct_ip_sum(f)), k.ip_sum) << "the complement of the correct value";
                EXPECT_FALSE(k.ip_sum_ok);
                EXPECT_FALSE(k.sum_ok);
                Bytes fixed = k.segment;
                size_t at = in.protocol == IPPROTO_UDP ? 6 : 16;
                fixed[at] = uint8_t(~fixed[at]);
                fixed[at + 1] = uint8_t(~fixed[at + 1]);
                EXPECT_EQ(0, tg_test::pseudo_checksum(k.saddr, k.daddr, k.protocol, fixed.data(), fixed.size()));
            } else {
                EXPECT_TRUE(k.ip_sum_ok);
                EXPECT_TRUE(k.sum_ok);
            }
        }
        std::string listing = proc_read("relay_ipdump");
        EXPECT_NE(std::string::npos, listing.find("dump count=" + std::to_string(c.copies) + "\n\r")) << listing;
    }
}

TEST_F(RelayMirror, APacketTheFilterDropsIsStillMirroredBeforeDecryption) {
    ASSERT_EQ(0, add_plain(dump_rule(IPPROTO_UDP, 0x35, 5004, 5004)));
    ioc_ipblock_rule deny = {IPBLOCK_DENY, 0, IPPROTO_UDP, 0, 0, kFarIp, kFarIp, 0xffffffffu};
    ASSERT_EQ(0, cmd(IOCTL_ADD_IPBLOCK, &deny));
    rx(udp_in(5004, kLocalPort));
    EXPECT_TRUE(delivered().empty()) << "dropped by the filter";
    EXPECT_EQ(1u, copies().size()) << "before the filter, not after it";
}

TEST_F(RelayMirror, TheBoardsOutputAndTheRelaysCopiesMeetTheSendPoints) {
    // the board's own output: POST_ROUTING, before the proxies
    ASSERT_EQ(0, add_plain(dump_rule(IPPROTO_UDP, 0x1a, kFarPort, kFarPort)));
    Bytes out = tg_test::ether(kPeerMac, kEth0Mac, 0x0800,
                               tg_test::udp4(kOwnIp, kFarIp, 5060, kFarPort, tg_test::pattern(20, 1), 0x1111));
    ASSERT_EQ(KF_RX_DELIVERED, kf_net_local_out(eth0_, out.data(), out.size()));
    auto got = copies();
    ASSERT_EQ(1u, got.size());
    Copy k = read_copy(got[0]);
    EXPECT_EQ(kOwnIp, k.saddr);
    EXPECT_EQ(kCapIp, k.daddr);
    EXPECT_EQ(kFarPort, k.dport);
    EXPECT_EQ(uint16_t(~0x1111), k.id);
    EXPECT_EQ(2u, sent(eth0_).size()) << "the packet and its copy";

    // the relay's copy to the far end, before and after encryption
    clear_rules();
    ASSERT_EQ(0, add_plain(dump_rule(IPPROTO_UDP, 0x3a, kFarPort, kFarPort)));
    ASSERT_EQ(0, tx_leg(kP, kI, false));
    clear_logs();
    rx(from_dsp(kP, kI, false, rtp(0x42, 7)));
    got = copies();
    ASSERT_EQ(2u, got.size());
    for (const Bytes &f : got) {
        Copy c = read_copy(f);
        EXPECT_EQ(own_ip_, c.saddr) << "the relay copy's own source";
        EXPECT_EQ(own_port(kP, kI, false), c.sport);
        EXPECT_EQ(kFarPort, c.dport);
        EXPECT_TRUE(c.ip_sum_ok);
        EXPECT_TRUE(c.sum_ok);
    }
    // the relay copy itself went to the far end
    size_t to_far = 0;
    for (const Bytes &f : sent(eth0_)) to_far += memcmp(&f[0], kPeerMac, 6) == 0;
    EXPECT_EQ(1u, to_far);
}

TEST_F(RelayMirror, AMaskedCallersCopyTheDriverRefusesIsFreedAndLogged) {
    ASSERT_EQ(0, add_plain(dump_rule(IPPROTO_UDP, 0x16, 5060, 5060)));
    struct if_node n = transient_node(kFarIp, 5060);
    const Bytes in = from_far(kP, kI, false, tg_test::pattern(40, 2));
    EXPECT_EQ(0, masked_send(in, &n));
    auto log = kf::netdev_sent(eth0_);
    ASSERT_EQ(2u, log.size()) << "the copy of the proxy's copy, then the proxy's copy";
    EXPECT_TRUE(log[0].direct) << "straight to the driver";
    EXPECT_EQ(mac(kCapMac), parse(log[0].bytes).dst);

    clear_logs();
    kf_printk_clear();
    kf_netdev_set_busy(eth0_, 1);
    size_t skbs = kf_skb_live();
    EXPECT_EQ(-3, masked_send(in, &n));
    EXPECT_EQ(skbs, kf_skb_live()) << "both refused copies freed";
    kf_netdev_set_busy(eth0_, 0);
    EXPECT_TRUE(sent(eth0_).empty());
    EXPECT_EQ((std::vector<std::string>{" -ipdump_send: err=-3"}), kf_printk_lines());
    EXPECT_NE(std::string::npos, proc_read("relay_ipdump").find("dump count=1\n\r")) << "the refused copy not counted";
    EXPECT_EQ(0, kf_lock_violations());
}

// ---- the listing ----

TEST_F(RelayMirror, TheListingNamesEveryRuleInTheOrderAdded) {
    EXPECT_EQ("", proc_read("relay_ipdump")) << "an empty list, an empty file";
    ioc_ipdump_rule all = dump_rule(IPPROTO_TCP, 0x7f, 0, 65535, ip4(203, 0, 113, 255));
    all.remote = ip4(255, 255, 255, 254);
    const uint8_t wide[6] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54};
    memcpy(all.to.plain.mac, wide, 6);
    ASSERT_EQ(0, add_plain(all));
    ASSERT_EQ(0, add_range(dump_rule(IPPROTO_UDP, 0x29, 7000, 7010, 0, 9000, true)));
    ASSERT_EQ(0, add_plain(dump_rule(IPPROTO_UDP, 0x15, 5004, 5004)));
    rx(udp_in(5004, kLocalPort));
    rx(udp_in(5004, kLocalPort));
    EXPECT_EQ(" [protocol=tcp]\n\r"
              "   mode: rx tx src dest before_cr after_cr macsend\n\r"
              "   ip=203.0.113.255, port=0..65535\n\r"
              "   remote=255.255.255.254:0, mac=fe:dc:ba:98:76:54\n\r"
              "   dump count=0\n\r"
              " [protocol=udp]\n\r"
              "   mode: rx dest after_cr\n\r"
              "   ip=0.0.0.0, port=7000..7010\n\r"
              "   remote=10.0.0.9:9000, mac=02:ca:fe:00:00:09\n\r"
              "   dump count=0\n\r"
              " [protocol=udp]\n\r"
              "   mode: rx src before_cr\n\r"
              "   ip=0.0.0.0, port=5004..5004\n\r"
              "   remote=10.0.0.9:0, mac=02:ca:fe:00:00:09\n\r"
              "   dump count=2\n\r",
              proc_read("relay_ipdump"));
}

// ---- what is never mirrored ----

TEST_F(RelayMirror, ShortTransportHeadersAndUnreassembledFragmentsAreNotMirrored) {
    ASSERT_TRUE(write_malformed_frames(own_port(kP, 0, false), own_port(kP, 1, false), 0xfeed))
        << "/usr/bin/python3 with scapy (python3-scapy) could not write the frames";
    // every readable port of both protocols, both directions and phases
    for (uint8_t p : {IPPROTO_UDP, IPPROTO_TCP}) ASSERT_EQ(0, add_plain(dump_rule(p, 0x3f, 0, 65535)));
    struct Case {
        std::string name;
        bool out;        // sent by the board (POST_ROUTING), else received
        size_t copies;
    };
    std::vector<Case> cases;
    for (int n = 0; n < 8; ++n) cases.push_back({"udp_" + std::to_string(n) + "_bytes", false, 0});
    cases.insert(cases.end(), {{"udp_length_plus_one", false, 0},
                               {"udp_length_minus_one", false, 0},
                               {"tcp_offset_4", false, 0},
                               {"tcp_offset_15", false, 0},
                               {"tcp_cut_short", false, 0},
                               {"ihl_15_udp_of_4", false, 0},
                               {"fragments_out", true, 0},
                               {"tcp_well_formed", false, 2}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames = tg_test::read_pcap(c.name + ".pcap");
        ASSERT_FALSE(frames.empty());
        clear_logs();
        for (const Bytes &f : frames) {
            if (c.out)
                kf_net_local_out(eth0_, f.data(), f.size());
            else
                rx(f);
        }
        EXPECT_EQ(c.copies, copies().size());
    }
    EXPECT_EQ(skbs_, kf_skb_live());
}

TEST_F(RelayMirror, AReassembledDatagramLeavesAsFragmentsWhoseChecksumsHoldOverTheWhole) {
    ASSERT_EQ(0, add_range(dump_rule(IPPROTO_UDP, 0x15, 5000, 5010, 0, 9000, true)));
    const Bytes payload = tg_test::pattern(3000 - 28, 9);
    const Bytes dgram = tg_test::udp4(kFarIp, kOwnIp, 5003, kLocalPort, payload, 0x5151);
    for (const Bytes &f : tg_test::ip_fragments(dgram, 1480)) rx(tg_test::ether(kEth0Mac, kPeerMac, 0x0800, f));
    auto out = copies();
    ASSERT_EQ(3u, out.size());
    // joined by offset, as a receiver would
    Bytes joined;
    for (const Bytes &f : out) {
        Copy c = read_copy(f);
        EXPECT_TRUE(c.ip_sum_ok);
        EXPECT_EQ(kCapIp, c.daddr);
        EXPECT_EQ(kFarIp, c.saddr);
        EXPECT_EQ(uint16_t(~0x5151), c.id);
        size_t off = (c.frag & 0x1fff) * 8u;
        ASSERT_EQ(joined.size(), off);
        joined.insert(joined.end(), c.segment.begin(), c.segment.end());
    }
    EXPECT_EQ(0, read_copy(out.back()).frag & IP_MF);
    ASSERT_EQ(dgram.size() - 20, joined.size());
    EXPECT_EQ(5003, be16(&joined[0]));
    EXPECT_EQ(9003, be16(&joined[2]));
    EXPECT_EQ(0, tg_test::pseudo_checksum(kFarIp, kCapIp, IPPROTO_UDP, joined.data(), joined.size()));
    EXPECT_EQ(payload, Bytes(joined.begin() + 8, joined.end()));
    EXPECT_EQ(1u, delivered().size()) << "the datagram itself goes on";
}

}  // namespace
}  // namespace relay_test
