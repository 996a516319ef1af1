// The records as bytes: written at the offsets the protocol gives, not
// through the shared header, and read back the same way.
#include "tests/component/netrelay/relay_fixture.h"
#include "tests/support/bytes.h"

namespace relay_test {
namespace {

using Rec = tg_test::Bytes;
using tg_test::get16;
using tg_test::get32;
using tg_test::put16;
using tg_test::put32;

// Builds every record by hand, so a change to a struct's layout in the shared header shows up as a
// failing offset rather than moving both sides together.
class RelayRecords : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        // IOCTL_INIT_RELAY: count, then {ignored, ip, low, high}
        Rec t(4 + 2 * 12, 0xee);
        // The 0xee filler stays in the first word of each 12-byte range, which shows that the
        // module does not depend on it. The ranges start at bytes 4 and 16.
        put32(t, 0, 2);
        put32(t, 4 + 4, kRelayIp);
        put16(t, 4 + 8, 50000);
        put16(t, 4 + 10, 50119);
        put32(t, 16 + 4, kOwnIp);
        put16(t, 16 + 8, 8002);
        put16(t, 16 + 10, 8121);
        ASSERT_EQ(0, cmd(IOCTL_INIT_RELAY, t.data()));
        ASSERT_EQ(2, relay_head.range_count);
        // Both ends of a range count: 8121 - 8002 + 1 = 120.
        EXPECT_EQ(120u, relay_head.ranges[1].nslots);
    }
    // IOCTL_ADD_RELAY, 28 bytes
    Rec relay(int32_t fd, uint32_t mode, uint32_t ip, uint16_t port, uint8_t mac_len, uint32_t ssrc) {
        // The length sits at byte 16 and the seven MAC bytes fill 17 to 23, right up to the SSRC
        // at 24. The MAC runs a0 to a6, so each stored byte tells which position it came from.
        Rec r(28, 0);
        put32(r, 0, uint32_t(fd));
        put32(r, 4, mode);
        put32(r, 8, ip);
        put16(r, 12, port);
        r[16] = mac_len;
        for (int i = 0; i < 7; ++i) r[17 + size_t(i)] = uint8_t(0xa0 + i);
        put32(r, 24, ssrc);
        return r;
    }
};

TEST_F(RelayRecords, AHeadWrittenByteByByteReadsBackAtItsOffsets) {
    Rec add = relay(31, RELAY_MODE_PLAIN | RELAY_MODE_RTCP, kOwnIp, 8003, 6, 0);
    ASSERT_EQ(0, cmd(IOCTL_ADD_RELAY, add.data()));
    // IOCTL_GET_RELAY, 24 bytes in/out: bytes 12-19 come back as given
    Rec get(24, 0x5a);
    put32(get, 0, 31);
    ASSERT_EQ(0, cmd(IOCTL_GET_RELAY, get.data()));
    EXPECT_EQ(31u, get32(get, 0));
    EXPECT_EQ(kOwnIp, get32(get, 4));
    EXPECT_EQ(8003, get16(get, 8));
    EXPECT_EQ(RELAY_MODE_PLAIN | RELAY_MODE_RTCP, get32(get, 20));
    for (size_t i = 12; i < 20; ++i) EXPECT_EQ(0x5a, get[i]) << i;
    // by address, with a negative descriptor
    Rec by_addr(24, 0);
    // The descriptor goes in as 0xffffffff, so the head is found by address and port, and the
    // module writes the real descriptor, 31, over it.
    put32(by_addr, 0, uint32_t(-1));
    put32(by_addr, 4, kOwnIp);
    put16(by_addr, 8, 8003);
    ASSERT_EQ(0, cmd(IOCTL_GET_RELAY, by_addr.data()));
    EXPECT_EQ(31u, get32(by_addr, 0));
    struct if_head *h = head(31);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(6, h->addr.mac_len);
    EXPECT_EQ(0xa5, h->addr.mac[5]);
}

TEST_F(RelayRecords, AMacLengthAbove32IsCutAndOnlyTheFieldsSevenBytesAreTaken) {
    // The temporary record lives until the end of the full expression, so the pointer stays valid
    // throughout the ioctl.
    ASSERT_EQ(0, cmd(IOCTL_ADD_RELAY, relay(32, 0, kOwnIp, 8004, 40, 0).data()));
    struct if_head *h = head(32);
    ASSERT_NE(nullptr, h);
    // The length is capped at 32, more than the seven bytes the record can carry. The remaining 25
    // are zero, so code that goes by mac_len finds defined bytes.
    EXPECT_EQ(32, h->addr.mac_len);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(0xa0 + i, h->addr.mac[i]);
    for (int i = 7; i < 32; ++i) EXPECT_EQ(0, h->addr.mac[i]) << i;
}

TEST_F(RelayRecords, ANodeWrittenByteByByte) {
    ASSERT_EQ(0, cmd(IOCTL_ADD_RELAY, relay(33, RELAY_MODE_TRACE, kOwnIp, 8006, 6, 0).data()));
    // IOCTL_ADD_NODE, 52 bytes
    Rec n(52, 0);
    // The layout holds two addresses of the same shape, the first from byte 8 and the second from
    // 24, each with IP, port, MAC length and MAC. TOS and TTL are single bytes at 40 and 41, and
    // device and SSRC are words at 44 and 48.
    put32(n, 0, 33);
    put32(n, 4, NODE_MODE_RTCP | NODE_MODE_SSRC | NODE_MODE_TIMESTAMP);
    put32(n, 8, kRelayIp);
    put16(n, 12, 50001);
    n[16] = 6;
    memcpy(&n[17], kRelayMac, 6);
    put32(n, 24, kFarIp);
    put16(n, 28, 9001);
    n[32] = 6;
    memcpy(&n[33], kEth0Mac, 6);
    n[40] = 0xb8;
    n[41] = 0x80;
    put32(n, 44, NODE_DEV_ETH1);
    put32(n, 48, 0x11223344);
    ASSERT_EQ(0, cmd(IOCTL_ADD_NODE, n.data()));
    struct if_head *h = head(33);
    ASSERT_EQ(1, h->node_count);
    // Nodes are looked up by their second address, which is also all that the delete record below
    // gives besides the descriptor.
    struct if_node *node = if_node_by_second(h, kFarIp, 9001);
    ASSERT_NE(nullptr, node);
    // The bits add up to 0x5a and are compared as one number, so an extra or missing bit fails.
    EXPECT_EQ(0x08u | 0x10u | 0x40u | 2u, node->mode);
    EXPECT_EQ(kRelayIp, node->first.ip);
    EXPECT_EQ(50001, node->first.port);
    EXPECT_EQ(0, memcmp(kEth0Mac, node->second.mac, 6));
    EXPECT_EQ(0xb8, node->tos);
    EXPECT_EQ(0x80, node->ttl);
    EXPECT_EQ(0x11223344u, node->ssrc);
    EXPECT_EQ(1u, h->trace_on) << "a trace head's trace starts with a node";
    // IOCTL_DEL_NODE, 20 bytes: the second address
    Rec d(20, 0);
    put32(d, 0, 33);
    put32(d, 4, kFarIp);
    put16(d, 8, 9001);
    ASSERT_EQ(0, cmd(IOCTL_DEL_NODE, d.data()));
    // The head pointer is still good here, because the ioctl removed the node and not the head.
    EXPECT_EQ(0, h->node_count);
}

TEST_F(RelayRecords, AMulticastHeadAndItsGenerationEntryByteByByte) {
    // IOCTL_ADD_RELAY_MC, 40 bytes
    Rec mc(40, 0);
    // One record sets up two things: the group address from byte 8 becomes the head, and the
    // address from byte 24 becomes an entry in the head's gens list.
    put32(mc, 0, 34);
    put32(mc, 4, RELAY_MODE_GEN | RELAY_MODE_MC_LOOP);
    put32(mc, 8, kGroup);
    put16(mc, 12, 6254);
    mc[16] = 6;
    put32(mc, 24, kOwnIp);
    put16(mc, 28, 8002);
    mc[32] = 6;
    memcpy(&mc[33], kEth0Mac, 6);
    ASSERT_EQ(0, cmd(IOCTL_ADD_RELAY_MC, mc.data()));
    struct if_head *h = head(34);
    ASSERT_NE(nullptr, h);
    // Nothing in the head's mode stands for RELAY_MODE_GEN; what it caused is visible as the list
    // entry checked next.
    EXPECT_EQ(IF_MODE_MC | IF_MODE_MC_LOOP, h->mode);
    // This has to hold before list_entry is used: on an empty list, next points back at the list
    // head, and the result would not be a real if_gen.
    ASSERT_FALSE(list_empty(&h->gens));
    struct if_gen *g = list_entry(h->gens.next, struct if_gen, list);
    EXPECT_EQ(kOwnIp, g->addr.ip);
    EXPECT_EQ(8002, g->addr.port);
    EXPECT_EQ(0, memcmp(kEth0Mac, g->addr.mac, 6));
    // IOCTL_DEL_RELAY_MC, 24 bytes
    Rec del(24, 0);
    put32(del, 0, 34);
    // With RELAY_MODE_GEN the address at byte 8 is that of the generation entry, not the group,
    // and only this entry goes.
    put32(del, 4, RELAY_MODE_GEN);
    put32(del, 8, kOwnIp);
    put16(del, 12, 8002);
    ASSERT_EQ(0, cmd(IOCTL_DEL_RELAY_MC, del.data()));
    EXPECT_TRUE(list_empty(&h->gens));
    EXPECT_EQ(h, head_at(kGroup, 6254)) << "the empty head stays";
}

TEST_F(RelayRecords, CountersLearnedAddressesAndTheTraceByteByByte) {
    ASSERT_EQ(0, cmd(IOCTL_ADD_RELAY, relay(35, RELAY_MODE_LEARN, kOwnIp, 8010, 6, 0).data()));
    struct if_head *h = head(35);
    // The state is written straight into the head instead of being produced by traffic. All seven
    // counters differ, so a swapped or shifted field shows: the replies below carry 11, 12, 13, 14
    // and 16, and leave out 15 and 17.
    h->stat = {11, 12, 13, 14, 15, 16, 17};
    h->learn_state = IF_LEARN_NEW;
    h->learned_ip = kFarIp;
    h->learned_port = 7078;
    h->trace[0] = {100, 0xcafe, kFarIp, 7078};
    // Index and count must agree with the one entry just put in slot 0.
    h->trace_index = 1;
    h->trace_count = 1;
    // IOCTL_GET_STAT, 28 bytes: rx tx drop drop_ssrc mc_gen from +8
    Rec st(28, 0);
    put32(st, 0, kOwnIp);
    put16(st, 4, 8010);
    ASSERT_EQ(0, cmd(IOCTL_GET_STAT, st.data()));
    EXPECT_EQ(11u, get32(st, 8));
    EXPECT_EQ(12u, get32(st, 12));
    EXPECT_EQ(13u, get32(st, 16));
    EXPECT_EQ(14u, get32(st, 20));
    EXPECT_EQ(16u, get32(st, 24));
    // IOCTL_GET_STAT_PORT, 24 bytes: from +4
    Rec sp(24, 0);
    // This record is keyed by port alone, without an IP, so its counters start four bytes earlier
    // than in the previous one.
    put16(sp, 0, 8010);
    ASSERT_EQ(0, cmd(IOCTL_GET_STAT_PORT, sp.data()));
    EXPECT_EQ(11u, get32(sp, 4));
    EXPECT_EQ(16u, get32(sp, 20));
    // IOCTL_GET_SSRC, 36 bytes
    Rec ss(36, 0x77);
    put32(ss, 0, 35);
    ASSERT_EQ(0, cmd(IOCTL_GET_SSRC, ss.data()));
    EXPECT_EQ(kOwnIp, get32(ss, 4));
    EXPECT_EQ(8010, get16(ss, 8));
    EXPECT_EQ(kFarIp, get32(ss, 20));
    EXPECT_EQ(7078, get16(ss, 24));
    EXPECT_EQ(0x77, ss[12]) << "other bytes come back as given";
    // IOCTL_GET_NAT_INFO: count, then 36-byte records
    Rec nat(4 + 36, 0x99);
    // The count says how many records the buffer has room for. The first starts at byte 4, so the
    // learned address at record offset 20 is at byte 24.
    put32(nat, 0, 1);
    ASSERT_EQ(0, cmd(IOCTL_GET_NAT_INFO, nat.data()));
    EXPECT_EQ(1u, get32(nat, 0));
    EXPECT_EQ(35u, get32(nat, 4));
    EXPECT_EQ(kOwnIp, get32(nat, 8));
    EXPECT_EQ(8010, get16(nat, 12));
    EXPECT_EQ(kFarIp, get32(nat, 4 + 20));
    EXPECT_EQ(7078, get16(nat, 4 + 24));
    // These bytes lie outside the fields checked above, and 39 is the last of the buffer. They
    // come back as zero despite the 0x99 filler, so this ioctl writes whole records, unlike
    // IOCTL_GET_SSRC.
    for (size_t i : {14u, 20u, 30u, 39u}) EXPECT_EQ(0, nat[i]) << i;
    // IOCTL_GET_RTP_TRACE: 20-byte head, then 24-byte records
    kf_jiffies_set(123456);
    Rec tr(20 + 2 * 24, 0x44);
    put32(tr, 0, kOwnIp);
    put16(tr, 4, 8010);
    // On the way in this word is the room, two records; on the way out it is the number returned,
    // one. Record one takes bytes 20 to 43, so byte 44 must keep its filler.
    put32(tr, 8, 2);
    ASSERT_EQ(0, cmd(IOCTL_GET_RTP_TRACE, tr.data()));
    EXPECT_EQ(1u, get32(tr, 8));
    EXPECT_EQ(5u, get32(tr, 12));
    EXPECT_EQ(123456u, get32(tr, 16));
    EXPECT_EQ(100u, get32(tr, 20));
    EXPECT_EQ(0xcafeu, get32(tr, 24));
    EXPECT_EQ(kFarIp, get32(tr, 28));
    EXPECT_EQ(7078, get16(tr, 32));
    EXPECT_EQ(0, tr[34]);
    EXPECT_EQ(0x44, tr[44]) << "past the records returned nothing is written";
}

TEST_F(RelayRecords, MirrorFilterAndWatcherRecordsAtTheirOffsets) {
    // IOCTL_ADD_IPDUMP_RANGE, 32 bytes: the port base at 24, the MAC from 26
    Rec range(32, 0xee);
    // The protocol is one byte, 17 for UDP and 6 for TCP; the 0xee left in the three bytes after
    // it must not matter.
    range[0] = 17;
    put32(range, 4, 0x15);
    put16(range, 8, 7000);
    put16(range, 12, 7010);
    put32(range, 16, 0);
    put32(range, 20, kFarIp);
    put16(range, 24, 9000);
    for (int i = 0; i < 6; ++i) range[26 + size_t(i)] = uint8_t(0xb0 + i);
    ASSERT_EQ(0, cmd(IOCTL_ADD_IPDUMP_RANGE, range.data()));
    // IOCTL_ADD_IPDUMP: the MAC from 24, two bytes of padding
    Rec plain(32, 0xee);
    plain[0] = 6;
    put32(plain, 4, 0x0a);
    put16(plain, 8, 1720);
    put16(plain, 12, 1721);
    put32(plain, 16, kOwnIp);
    put32(plain, 20, kFarIp);
    for (int i = 0; i < 6; ++i) plain[24 + size_t(i)] = uint8_t(0xc0 + i);
    ASSERT_EQ(0, cmd(IOCTL_ADD_IPDUMP, plain.data()));
    // The two layouts differ in where the MAC starts, and the text shows that they are kept apart:
    // the range entry prints remote port 9000, while the plain entry prints 0 and not a number
    // made from its MAC bytes.
    EXPECT_EQ(" [protocol=udp]\n\r   mode: rx src before_cr\n\r   ip=0.0.0.0, port=7000..7010\n\r"
              "   remote=198.51.100.7:9000, mac=b0:b1:b2:b3:b4:b5\n\r   dump count=0\n\r"
              " [protocol=tcp]\n\r   mode: tx dest\n\r   ip=192.0.2.10, port=1720..1721\n\r"
              "   remote=198.51.100.7:0, mac=c0:c1:c2:c3:c4:c5\n\r   dump count=0\n\r",
              proc_read("relay_ipdump"));
    // IOCTL_DEL_IPDUMP reads 20 bytes: the port at 8 is one port
    Rec del(20, 0);
    del[0] = 6;
    put32(del, 4, 0x0a);
    // 1721 is the upper end of the entry's 1720..1721, so the entry is found by a port inside its
    // range and not just by its first.
    put16(del, 8, 1721);
    put32(del, 16, kOwnIp);
    ASSERT_EQ(0, cmd(IOCTL_DEL_IPDUMP, del.data()));

    // IOCTL_ADD_IPBLOCK, 20 bytes
    Rec block(20, 0);
    block[0] = 1;
    block[1] = 0xee;
    put16(block, 2, 17);
    put16(block, 4, 5060);
    put16(block, 6, 5061);
    put32(block, 8, 0x0a000000);
    put32(block, 12, 0x0a0000ff);
    put32(block, 16, 0xffffff00);
    ASSERT_EQ(0, cmd(IOCTL_ADD_IPBLOCK, block.data()));
    // IOCTL_GET_IPBLOCK, 32 bytes in/out: index at 4, kind at 8
    Rec entry(32, 0x77);
    put32(entry, 4, 0);
    entry[8] = 1;
    ASSERT_EQ(0, cmd(IOCTL_GET_IPBLOCK, entry.data()));
    EXPECT_EQ(0x77777777u, get32(entry, 0)) << "the order word only for a negative index";
    // The reply repeats the block record's fields eight bytes further on: the protocol moves from
    // 2 to 10, the ports from 4 and 6 to 12 and 14, and the mask from 16 to 24.
    EXPECT_EQ(17, get16(entry, 10));
    EXPECT_EQ(5060, get16(entry, 12));
    EXPECT_EQ(5061, get16(entry, 14));
    EXPECT_EQ(0x0a000000u, get32(entry, 16));
    EXPECT_EQ(0x0a0000ffu, get32(entry, 20));
    EXPECT_EQ(0xffffff00u, get32(entry, 24));
    EXPECT_EQ(0u, get32(entry, 28));
    // Index -1 goes in as 0xffffffff, and now the word at byte 0 is written: it changes from the
    // 0x77 filler to 0.
    put32(entry, 4, uint32_t(-1));
    ASSERT_EQ(0, cmd(IOCTL_GET_IPBLOCK, entry.data()));
    EXPECT_EQ(0u, get32(entry, 0));

    // IOCTL_GET_IPWATCH, 116 bytes out
    kf_netdev_set_inaddr(eth0_, kOwnIp, 0xffffff00u);
    kf_tod_set(1700000000, 4321);
    uint32_t on = 3;
    ASSERT_EQ(0, cmd(IOCTL_SET_IPWATCH, &on));
    const uint8_t sha[6] = {0x02, 1, 2, 3, 4, 5}, bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, none[6] = {};
    // An ARP request whose sender claims kOwnIp, the address just given to eth0, with a different
    // MAC.
    tg_test::Bytes f = tg_test::ether(bcast, sha, 0x0806, tg_test::arp4(1, sha, kOwnIp, none, kFarIp));
    kf_net_rx(eth0_, f.data(), f.size());
    Rec ev(116, 0x55);
    ASSERT_EQ(0, cmd(IOCTL_GET_IPWATCH, ev.data()));
    kf_tod_real();
    // All 116 bytes are compared at once. The reply buffer was filled with 0x55, so the tail of
    // the name and every gap must have been cleared by the module.
    Rec want(116, 0);
    put32(want, 0, 2);
    memcpy(&want[4], "eth0", 4);
    put32(want, 36, 1700000000);
    put32(want, 40, 4321);
    put32(want, 44, kOwnIp);
    want[48] = 6;
    memcpy(&want[49], sha, 6);
    EXPECT_EQ(want, ev);
}

}  // namespace
}  // namespace relay_test
