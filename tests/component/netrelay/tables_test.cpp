// The relay tables and the commands that build and read them.
#include "tests/component/netrelay/relay_fixture.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace relay_test {
namespace {

// Sends the relay's commands one at a time and checks both the code they return and the heads,
// nodes and tables they leave behind. A port table comes first; a head whose address falls in one
// of its ranges sits in a slot, and another head goes on a list. Nodes, SSRC entries, filters and
// learned addresses then hang on a head found by descriptor or address. Some tests write head
// fields directly, in place of packets or to prove that a command resets them. The last test
// releases the tables while another thread walks them under the relay lock.
class RelayTables : public RelayTest {
protected:
    // Each test starts with the port table made, so a test of making the table has to reopen the
    // device first.
    void SetUp() override {
        RelayTest::SetUp();
        ASSERT_EQ(0, init_board_ranges());
    }
    // Looks a head up by address alone: 0 when a slot holds it, -30 otherwise.
    int test_relay(uint32_t ip, uint16_t port) {
        ioc_relay_target t = {};
        t.ip = ip;
        t.port = port;
        return cmd(IOCTL_TEST_RELAY, &t);
    }
    // Returns the code instead of asserting it, so that tests can check refusals as well.
    int set_relay(int fd, uint32_t mode) {
        ioc_relay_mode m = {fd, mode};
        return cmd(IOCTL_SET_RELAY, &m);
    }
    int ssrc_table(int fd, uint32_t op, uint32_t ssrc) {
        ioc_ssrc_table t = {fd, op, ssrc};
        return cmd(IOCTL_SET_SSRC_TABLE, &t);
    }
    // Address 0 with port 0 stands for all heads.
    int clear_nodes(uint32_t ip, uint16_t port) {
        ioc_relay_target t = {};
        t.ip = ip;
        t.port = port;
        return cmd(IOCTL_CLEAR_NODES, &t);
    }
    // n starts at 99, so a command that returned 0 without writing its answer would not pass for a
    // count of none.
    uint32_t nat_count() {
        uint32_t n = 99;
        EXPECT_EQ(0, cmd(IOCTL_GET_NAT_COUNT, &n));
        return n;
    }
    // What the packet path does when a head learns a source address.
    static void learn(struct if_head *h, uint32_t ip, uint16_t port) {
        h->learned_ip = ip;
        h->learned_port = port;
        // This state marks the address as not yet reported. The NAT commands count and return it
        // while it stands.
        h->learn_state = IF_LEARN_NEW;
    }
};

TEST_F(RelayTables, ThePortTableIsMadeOnceFromOneToSixteenRanges) {
    EXPECT_EQ(-10, init_board_ranges()) << "a table exists";
    // Closing the device drops the table SetUp made, so the refusals below come from the count and
    // not from an existing table.
    reopen();
    ioc_port_table t = {};
    for (int32_t count : {0, -1, 17}) {
        t.count = count;
        EXPECT_EQ(-10, cmd(IOCTL_INIT_RELAY, &t)) << count;
    }
    // This succeeds without another reopen, which shows that the refused counts left no table
    // behind.
    t.count = 16;
    // Sixteen ranges, each on an address of its own with ports 1000 to 1009, so that none overlap.
    for (int i = 0; i < 16; ++i) t.range[i] = {0, kOwnIp + uint32_t(i), 1000, 1009};
    EXPECT_EQ(0, cmd(IOCTL_INIT_RELAY, &t));
    EXPECT_EQ(16, relay_head.range_count);
}

TEST_F(RelayTables, TrunkgwsStartMakesEightHeadsAPortAndOnlyTheDspSideIsTdm) {
    // what the gateway core sends at start for 30 ports
    int fd = 100;
    // Four heads a port, RTP at even i and RTCP at odd i. This side takes descriptors 100 to 219
    // and ports 50000 to 50119.
    for (uint16_t port = 0; port < 30; ++port)
        for (uint16_t i = 0; i < 4; ++i)
            ASSERT_EQ(0, add_relay(fd++, kRelayIp, uint16_t(50000 + 4 * port + i),
                                   i % 2 ? RELAY_MODE_PLAIN | RELAY_MODE_RTCP : RELAY_MODE_PLAIN));
    // The other side continues with descriptors 220 to 339 on ports 8002 to 8121, which makes 240
    // heads in all.
    for (uint16_t port = 0; port < 30; ++port)
        for (uint16_t i = 0; i < 4; ++i)
            ASSERT_EQ(0, add_relay(fd++, kOwnIp, uint16_t(8002 + 4 * port + i),
                                   i % 2 ? RELAY_MODE_PLAIN | RELAY_MODE_RTCP : RELAY_MODE_PLAIN));
    // The list takes heads that no range covers, so an empty list means that each of the 240 found
    // a slot.
    EXPECT_TRUE(list_empty(&relay_head.heads)) << "every head in its slot";
    // port 29, connect index 1, RTCP: the last port of each range
    struct if_head *dsp = head_at(kRelayIp, 50119), *own = head_at(kOwnIp, 8121);
    ASSERT_NE(nullptr, dsp);
    ASSERT_NE(nullptr, own);
    // The caller passed no TDM bit; the module sets it from the address and port.
    EXPECT_EQ(IF_MODE_TDM | IF_MODE_PLAIN | IF_MODE_RTCP, dsp->mode);
    EXPECT_EQ(IF_MODE_PLAIN | IF_MODE_RTCP, own->mode);
    EXPECT_TRUE(if_is_tdm(kRelayIp, 50000));
    EXPECT_FALSE(if_is_tdm(kOwnIp, 8002)) << "a range not at 50000";
    EXPECT_FALSE(if_is_tdm(kRelayIp, 50120)) << "past the range";
    // the user form shows no bit for TDM
    int rc;
    // Descriptor -1 asks for the lookup by address.
    EXPECT_EQ(RELAY_MODE_PLAIN | RELAY_MODE_RTCP, get_relay(-1, kRelayIp, 50119, &rc).mode);
    EXPECT_EQ(0, rc);
    // The index runs through the ranges in order: descriptor 100 is index 0 and 339 is index 239.
    // The null at 240 is what ends a walk by index.
    EXPECT_EQ(head(100), if_head_by_index(0));
    EXPECT_EQ(head(339), if_head_by_index(239));
    EXPECT_EQ(nullptr, if_head_by_index(240));
}

TEST_F(RelayTables, AHeadOutsideEveryRangeIsFoundByFdIndexAndPortButNeverByAddress) {
    ASSERT_EQ(0, add_relay(5, kFarIp, 6000));
    // Address lookups search the ranges and not the list, so this head is missed although it
    // exists.
    EXPECT_EQ(-30, test_relay(kFarIp, 6000));
    int rc;
    get_relay(-1, kFarIp, 6000, &rc);
    EXPECT_EQ(-80, rc);
    EXPECT_EQ(kFarIp, get_relay(5, 0, 0, &rc).ip);
    EXPECT_EQ(head(5), if_head_by_port(6000));
    // Index 0 although the port table comes first: empty slots take up no index.
    EXPECT_EQ(head(5), if_head_by_index(0));
    ioc_relay_stat_port sp = {};
    sp.port = 6000;
    EXPECT_EQ(0, cmd(IOCTL_GET_STAT_PORT, &sp));
    // inside a range: by address; an empty slot of a range: nothing
    ASSERT_EQ(0, add_relay(6, kOwnIp, 8002));
    EXPECT_EQ(0, test_relay(kOwnIp, 8002));
    // 8003 lies in a range but no head was added there, which gives the same code as an address
    // outside.
    EXPECT_EQ(-30, test_relay(kOwnIp, 8003));
    EXPECT_EQ(head(6), if_head_by_port(8002));
}

TEST_F(RelayTables, AddingARelayRefusesInTheOrderOfItsChecks) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    // The address is taken too, yet the code is -20 and not -23, so the descriptor is checked
    // first.
    EXPECT_EQ(-20, add_relay(-1, kOwnIp, 8002));
    EXPECT_EQ(-21, add_relay(8, 0, 8003));
    EXPECT_EQ(-21, add_relay(8, kOwnIp, 0));
    // Descriptor 7 already has a head, so even a free address is refused.
    EXPECT_EQ(-22, add_relay(7, kOwnIp, 8003));
    EXPECT_EQ(-23, add_relay(8, kOwnIp, 8002)) << "the same in-range address, another fd";
    // A head can be deleted only once its nodes are gone, so the deletion below is tried with a
    // node and again without.
    ASSERT_EQ(0, add_node(7, kFarIp, 9000));
    int32_t fd = 7;
    EXPECT_EQ(-31, cmd(IOCTL_DEL_RELAY, &fd)) << "a head with a node stays";
    EXPECT_NE(nullptr, head(7));
    fd = 8;
    EXPECT_EQ(-30, cmd(IOCTL_DEL_RELAY, &fd));
    ASSERT_EQ(0, del_node(7, kFarIp, 9000));
    fd = 7;
    EXPECT_EQ(0, cmd(IOCTL_DEL_RELAY, &fd));
    // Deleting has to empty the slot as well as the descriptor, or the address could not be used
    // again.
    EXPECT_EQ(nullptr, head_at(kOwnIp, 8002));
    EXPECT_EQ(0, add_relay(8, kOwnIp, 8002)) << "the slot is free again";
}

// A user mode bit and the internal bit it maps to.
struct ModeBit {
    // An internal value of 0 marks a user bit that leaves no trace in the head's mode.
    uint32_t user, internal;
};

TEST_F(RelayTables, ModeBitsMapBothWaysAndBitsWithoutAUserFormAreNotShown) {
    const ModeBit bits[] = {{RELAY_MODE_LEARN, 0x04}, {RELAY_MODE_SSRC, 0x10},  {RELAY_MODE_MC_LOOP, 0x02},
                            {RELAY_MODE_RTCP, 0x08},  {RELAY_MODE_PLAIN, 0x40}, {RELAY_MODE_LOCKIN, 0x200},
                            {RELAY_MODE_TRACE, 0x800}, {RELAY_MODE_GEN, 0},     {0x100, 0}};
    int fd = 10;
    for (const ModeBit &b : bits) {
        // One head for each bit, at 8012, 8013 and so on. These addresses are not TDM, so the
        // internal mode can be compared exactly.
        ASSERT_EQ(0, add_relay(fd, kOwnIp, uint16_t(8002 + fd), b.user)) << b.user;
        EXPECT_EQ(b.internal, head(fd)->mode) << b.user;
        // A bit that was not stored reads back as 0, which also shows that unknown bits such as
        // 0x100 are dropped without an error.
        EXPECT_EQ(b.internal ? b.user : 0u, get_relay(fd).mode) << b.user;
        ++fd;
    }
}

TEST_F(RelayTables, TheSsrcParameterFiltersOrArmsTheLockIn) {
    // The last argument is an SSRC to compare with when the filter bit is set, but a step count
    // with lock-in.
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_SSRC, 0x1234));
    EXPECT_EQ(0x1234u, head(7)->ssrc_param);
    ASSERT_EQ(0, add_relay(8, kOwnIp, 8004, RELAY_MODE_LOCKIN, 0));
    EXPECT_EQ(1u, head(8)->lockin_step) << "0 counts as 1";
    // In lock-in mode the parameter is left at 0, since no source is locked yet.
    EXPECT_EQ(0u, head(8)->ssrc_param);
    ASSERT_EQ(0, add_relay(9, kOwnIp, 8006, RELAY_MODE_LOCKIN, 3));
    EXPECT_EQ(3u, head(9)->lockin_step);
    // IOCTL_SET_SSRC sets the parameter; SET_RELAY with lock-in re-arms from it
    head(9)->lockin_count = 3;
    ioc_ssrc s = {9, 4};
    ASSERT_EQ(0, cmd(IOCTL_SET_SSRC, &s));
    ASSERT_EQ(0, set_relay(9, RELAY_MODE_LOCKIN));
    // Setting the parameter alone does not arm; the step changes from 3 to 4 through SET_RELAY,
    // which also restarts the count.
    EXPECT_EQ(4u, head(9)->lockin_step);
    EXPECT_EQ(0u, head(9)->lockin_count);
    s = {9, 0};
    ASSERT_EQ(0, cmd(IOCTL_SET_SSRC, &s));
    ASSERT_EQ(0, set_relay(9, RELAY_MODE_LOCKIN));
    // The rule that 0 counts as 1 holds on this way in too.
    EXPECT_EQ(1u, head(9)->lockin_step);
    s = {77, 1};
    EXPECT_EQ(-250, cmd(IOCTL_SET_SSRC, &s));
}

TEST_F(RelayTables, SetRelayReplacesTheUserBitsAndKeepsTheModulesOwn) {
    // An address in the TDM range, so the head has a module bit from the start; the table and the
    // remote filter add two more.
    ASSERT_EQ(0, add_relay(7, kRelayIp, 50000, RELAY_MODE_PLAIN | RELAY_MODE_SSRC));
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, 5));
    ioc_remote_filter rf = {};
    rf.fd = 7;
    rf.ip = kFarIp;
    ASSERT_EQ(0, cmd(IOCTL_SET_REMOTE_FILTER, &rf));
    ASSERT_EQ(IF_MODE_TDM | IF_MODE_SSRC_TABLE | IF_MODE_REMOTE | IF_MODE_PLAIN | IF_MODE_SSRC, head(7)->mode);
    ASSERT_EQ(0, set_relay(7, RELAY_MODE_RTCP));
    // PLAIN and SSRC are replaced by RTCP, while the three bits owned by the module stay. Losing
    // them would turn off the discard table and the filter behind the caller's back.
    EXPECT_EQ(IF_MODE_TDM | IF_MODE_SSRC_TABLE | IF_MODE_REMOTE | IF_MODE_RTCP, head(7)->mode);
    EXPECT_EQ(-90, set_relay(8, 0));
}

TEST_F(RelayTables, SetRelayKeepsAHeadMulticastSoItsDescriptorCanBeLentAgain) {
    // the gateway core's SSRC step on a multicast head: GET_RELAY, SET_RELAY | 0x02
    ASSERT_EQ(0, add_mc(9, kGroup, 6254));
    // The caller writes back the mode it has read with one bit added, so the multicast bit has to
    // survive this round trip in the head itself.
    ioc_relay_info info = get_relay(9);
    ASSERT_EQ(0, set_relay(info.fd, info.mode | RELAY_MODE_SSRC));
    EXPECT_EQ(IF_MODE_MC | IF_MODE_SSRC, head(9)->mode);
    // the next port joining the group lends the same descriptor
    EXPECT_EQ(0, add_mc(9, kGroup, 6254));
    EXPECT_EQ(0, add_mc(10, kGroup, 6254));
    EXPECT_EQ(head(9), head(10));
}

// What counts is the change of the bit from off to on, not its value: a head that goes on learning
// keeps its address, and so does one that stops.
TEST_F(RelayTables, LearningSwitchedOnClearsTheLearnedAddress) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_LEARN));
    learn(head(7), kFarIp, 7078);
    ASSERT_EQ(0, set_relay(7, RELAY_MODE_LEARN | RELAY_MODE_PLAIN));  // still learning: kept
    EXPECT_EQ(kFarIp, head(7)->learned_ip);
    ASSERT_EQ(0, set_relay(7, RELAY_MODE_PLAIN));
    EXPECT_EQ(kFarIp, head(7)->learned_ip);
    // The old address would otherwise stand as the result of the new learning.
    ASSERT_EQ(0, set_relay(7, RELAY_MODE_LEARN));  // switched on: cleared
    EXPECT_EQ(0u, head(7)->learned_ip);
    EXPECT_EQ(0, head(7)->learned_port);
    EXPECT_EQ(0u, head(7)->learn_state);
}

TEST_F(RelayTables, MulticastHeadsShareAGroupAndOutliveTheirDescriptors) {
    // A group address and a port are both required, and either one wrong gives -41; a bad
    // descriptor has its own code.
    EXPECT_EQ(-41, add_mc(9, ip4(192, 168, 1, 1), 6254));
    EXPECT_EQ(-41, add_mc(9, kGroup, 0));
    EXPECT_EQ(-40, add_mc(-1, kGroup, 6254));
    // The first join makes the head and, with the GEN bit, one generation entry for the address
    // given.
    ASSERT_EQ(0, add_mc(9, kGroup, 6254, RELAY_MODE_GEN | RELAY_MODE_MC_LOOP, kOwnIp, 8002));
    EXPECT_EQ(-43, add_mc(10, kGroup, 6254, RELAY_MODE_GEN, kOwnIp, 8006)) << "a generation entry exists";
    EXPECT_EQ(nullptr, head(10)) << "a refusal adds no descriptor";
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    EXPECT_EQ(-42, add_mc(7, kGroup, 6254)) << "a unicast head's descriptor";
    // A descriptor stays with one head, so it cannot join a second group even though that group
    // has no head yet.
    EXPECT_EQ(-42, add_mc(9, kGroup + 1, 6254)) << "another group's head";
    // Without the GEN bit a second descriptor joins the head that is there.
    ASSERT_EQ(0, add_mc(10, kGroup, 6254));
    struct if_head *h = head(9);
    ASSERT_EQ(h, head(10));
    EXPECT_EQ(h, head_at(kGroup, 6254));
    ioc_relay_mc_del del = {};
    del.fd = 9;
    // With the GEN bit and its address the command removes the generation entry along with
    // descriptor 9.
    del.mode = RELAY_MODE_GEN;
    del.gen_ip = kOwnIp;
    del.gen_port = 8002;
    ASSERT_EQ(0, cmd(IOCTL_DEL_RELAY_MC, &del));
    // Descriptor 9 is gone, so the head now answers with the one that is left.
    EXPECT_EQ(10, get_relay(-1, kGroup, 6254).fd);
    EXPECT_TRUE(list_empty(&h->gens));
    del = {};
    del.fd = 10;
    ASSERT_EQ(0, cmd(IOCTL_DEL_RELAY_MC, &del));
    // The head still exists, but descriptor 10 no longer leads to it, so a second removal finds
    // nothing.
    EXPECT_EQ(-50, cmd(IOCTL_DEL_RELAY_MC, &del));
    // the empty head stays, answers by address with fd -1, and takes the group again
    int rc;
    ioc_relay_info info = get_relay(-1, kGroup, 6254, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(-1, info.fd);
    ASSERT_EQ(0, add_mc(11, kGroup, 6254));
    // Descriptor 11 gets the same head back and not a new one.
    EXPECT_EQ(h, head(11));
}

TEST_F(RelayTables, NodesAreKeyedByTheirSecondAddressAndTheLastOneTakesTheTraceWithIt) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_TRACE));
    EXPECT_EQ(-60, add_node(8, kFarIp, 9000));
    ASSERT_EQ(0, add_node(7, kFarIp, 9000));
    // A node is told apart by its second address, so the same address twice on one head is a
    // duplicate.
    EXPECT_EQ(-61, add_node(7, kFarIp, 9000));
    ASSERT_EQ(0, add_node(7, kFarIp, 9002, NODE_MODE_LOOP, 9));
    EXPECT_EQ(2, head(7)->node_count);
    EXPECT_EQ(IF_NODE_LOOP, if_node_by_second(head(7), kFarIp, 9002)->mode) << "device 9 is no device";
    EXPECT_EQ(-70, del_node(8, kFarIp, 9000));
    EXPECT_EQ(-71, del_node(7, kFarIp, 9004));
    // The filter is set so that the end of the test can show it going away with the last node.
    ioc_remote_filter rf = {};
    rf.fd = 7;
    rf.ip = kFarIp;
    ASSERT_EQ(0, cmd(IOCTL_SET_REMOTE_FILTER, &rf));
    struct if_head *h = head(7);
    // The mode bit allows the trace, and having a node switches it on.
    EXPECT_EQ(1u, h->trace_on);
    // Planted values, as if three packets had been traced, so that the reset below can be seen.
    h->trace_count = 3;
    h->trace_index = 3;
    ASSERT_EQ(0, del_node(7, kFarIp, 9000));
    EXPECT_EQ(1u, h->trace_on) << "a node is left";
    ASSERT_EQ(0, del_node(7, kFarIp, 9002));
    EXPECT_EQ(0, h->node_count);
    EXPECT_EQ(0u, h->trace_on);
    EXPECT_EQ(0, h->trace_index);
    // Removing the last node turns the remote filter off as well.
    EXPECT_FALSE(h->mode & IF_MODE_REMOTE);
    ioc_rtp_trace t[2] = {};
    t[0].ip = kOwnIp;
    t[0].port = 8002;
    t[0].count = 5;
    ASSERT_EQ(0, cmd(IOCTL_GET_RTP_TRACE, t));
    // Five records were asked for, but an emptied ring answers with 0 and no error.
    EXPECT_EQ(0, t[0].count);
}

TEST_F(RelayTables, TheRtpTraceComesBackNewestFirst) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_TRACE));
    struct if_head *h = head(7);
    // what the packet path's trace keeps: the ring of 5 after n packets
    auto packets = [h](int n) {
        h->trace_count = 0;
        h->trace_index = 0;
        for (int i = 0; i < n; ++i) {
            h->trace[h->trace_index] = {uint32_t(1000 + i), uint32_t(i), kFarIp, uint16_t(i)};
            // The index points at the next slot to write. After 7 packets the slots hold SSRCs 5,
            // 6, 2, 3, 4 and the index is 2, so reading backwards from slot 1 gives 6, 5, 4, 3, 2.
            h->trace_index = (h->trace_index + 1) % 5;
            if (h->trace_count < 5) ++h->trace_count;
        }
    };
    struct {
        ioc_rtp_trace head;
        ioc_rtp_trace_rec rec[10];
    } q;
    auto ask = [&](int32_t want) {
        // The whole area is filled with 0xee so that a record the command did not write can be
        // recognized.
        memset(&q, 0xee, sizeof q);
        q.head.ip = kOwnIp;
        q.head.port = 8002;
        q.head.count = want;
        EXPECT_EQ(0, cmd(IOCTL_GET_RTP_TRACE, &q));
        return q.head.count;
    };
    packets(3);
    EXPECT_EQ(3, ask(10));
    EXPECT_EQ(2u, q.rec[0].ssrc);
    EXPECT_EQ(0u, q.rec[2].ssrc);
    EXPECT_EQ(0xeeeeeeeeu, q.rec[3].ssrc) << "exactly 3 records";
    packets(7);
    EXPECT_EQ(5, ask(10));
    // Reading has to wrap from slot 0 to slot 4 here, which the case of 3 packets does not reach.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(uint32_t(6 - i), q.rec[i].ssrc);
    EXPECT_EQ(2, ask(2));
    // A count of 0 or less returns no records and is not an error.
    EXPECT_EQ(0, ask(0));
    EXPECT_EQ(0, ask(-3));
    // ring is the size of the ring and does not depend on how many records were asked for.
    EXPECT_EQ(5u, q.head.ring);
    ioc_rtp_trace none = {};
    none.ip = kFarIp;
    none.port = 1;
    EXPECT_EQ(-270, cmd(IOCTL_GET_RTP_TRACE, &none));
}

TEST_F(RelayTables, TheSsrcDiscardTableHoldsThirtyTwoAndAFullOneReusesSlotZero) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    EXPECT_EQ(-280, ssrc_table(8, SSRC_TABLE_ADD, 1));
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, 100));
    EXPECT_EQ(-281, ssrc_table(7, SSRC_TABLE_ADD, 100));
    EXPECT_EQ(-282, ssrc_table(7, SSRC_TABLE_DEL, 101));
    struct if_head *h = head(7);
    EXPECT_TRUE(h->mode & IF_MODE_SSRC_TABLE);
    // Together with 100 these 31 entries fill the table of 32, one bit of ssrc_used for each slot.
    for (uint32_t s = 101; s < 132; ++s) ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, s));
    EXPECT_EQ(0xffffffffu, h->ssrc_used);
    // A count from the old entry, planted to show that the slot starts anew when it is reused.
    h->ssrc_tbl[0].discards = 9;
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, 500));
    EXPECT_EQ(500u, h->ssrc_tbl[0].ssrc);
    EXPECT_EQ(0u, h->ssrc_tbl[0].discards);
    // A result of 0 and not -281 proves that 100 was gone. The table is still full, so this add
    // takes slot 0 again and puts 500 out.
    EXPECT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, 100)) << "100 went with slot 0";
    EXPECT_EQ(0, ssrc_table(7, 7, 1)) << "another operation does nothing";
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_CLEAR, 0));
    EXPECT_EQ(0u, h->ssrc_used);
    // The mode bit follows the table: it goes when the table is cleared and, as shown below, when
    // its last entry is deleted.
    EXPECT_FALSE(h->mode & IF_MODE_SSRC_TABLE);
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, 1));
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_DEL, 1));
    EXPECT_FALSE(h->mode & IF_MODE_SSRC_TABLE) << "the last slot in use went";
}

TEST_F(RelayTables, ClearingNodesEmptiesOneHeadOrEvery) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_TRACE));
    ASSERT_EQ(0, add_relay(8, kOwnIp, 8004));
    ASSERT_EQ(0, add_node(7, kFarIp, 9000));
    ASSERT_EQ(0, add_node(7, kFarIp, 9002));
    ASSERT_EQ(0, add_node(8, kFarIp, 9004));
    ASSERT_EQ(0, ssrc_table(7, SSRC_TABLE_ADD, 5));
    // No head has this address. An address that is given has to be found; it does not fall back to
    // clearing all heads.
    EXPECT_EQ(-110, clear_nodes(kOwnIp, 8006));
    ASSERT_EQ(0, clear_nodes(kOwnIp, 8002));
    struct if_head *h = head(7);
    EXPECT_EQ(0, h->node_count);
    EXPECT_TRUE(list_empty(&h->nodes));
    // The SSRC entries go with the nodes, in contrast to SSRC_TABLE_CLEAR, which drops the mode
    // bit too.
    EXPECT_EQ(0u, h->ssrc_used);
    EXPECT_TRUE(h->mode & IF_MODE_SSRC_TABLE) << "the table bit stays";
    EXPECT_EQ(0u, h->trace_on);
    // Clearing by address leaves the other head alone.
    EXPECT_EQ(1, head(8)->node_count);
    ASSERT_EQ(0, clear_nodes(0, 0));
    EXPECT_EQ(0, head(8)->node_count);
}

TEST_F(RelayTables, LearnedAddressesAreReportedOnceInIndexOrder) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_LEARN));
    ASSERT_EQ(0, add_relay(8, kFarIp, 6000, RELAY_MODE_LEARN));  // on the list: after the slots
    ASSERT_EQ(0, add_relay(9, kOwnIp, 8004));                      // learns nothing
    // Head 8 learns first but is reported second, because the order follows the index and not the
    // time.
    learn(head(8), ip4(203, 0, 113, 8), 8);
    learn(head(7), ip4(203, 0, 113, 7), 7);
    learn(head(9), ip4(203, 0, 113, 9), 9);
    // Head 9 has a new address as well but lacks the learn bit, so it is not counted.
    EXPECT_EQ(2u, nat_count());
    struct {
        uint32_t count;
        ioc_nat_info rec[4];
    } q = {};
    // count goes in as the room for records and comes back as the number written. With room for
    // one, the second address stays for the next call.
    q.count = 1;
    ASSERT_EQ(0, cmd(IOCTL_GET_NAT_INFO, &q));
    ASSERT_EQ(1u, q.count);
    EXPECT_EQ(7, q.rec[0].fd);
    EXPECT_EQ(ip4(203, 0, 113, 7), q.rec[0].src_ip);
    // Being returned is what changes the state, so the count falls from 2 to 1.
    EXPECT_EQ(IF_LEARN_REPORTED, head(7)->learn_state);
    EXPECT_EQ(1u, nat_count());
    q.count = 1000;  // the buffer is bounded by what there is
    ASSERT_EQ(0, cmd(IOCTL_GET_NAT_INFO, &q));
    ASSERT_EQ(1u, q.count);
    EXPECT_EQ(8, q.rec[0].fd);
    // The request still holds the 1 from the last answer; with nothing left to report it comes
    // back as 0.
    EXPECT_EQ(0, cmd(IOCTL_GET_NAT_INFO, &q));
    EXPECT_EQ(0u, q.count);
    EXPECT_EQ(0u, nat_count());
    // the learned address stays readable
    ioc_ssrc_state s = {};
    s.fd = 7;
    // Reporting an address does not erase it from the head.
    ASSERT_EQ(0, cmd(IOCTL_GET_SSRC, &s));
    EXPECT_EQ(ip4(203, 0, 113, 7), s.src_ip);
    s.fd = 9;
    ASSERT_EQ(0, cmd(IOCTL_GET_SSRC, &s));
    EXPECT_EQ(0u, s.src_ip) << "a head that does not learn shows none";
}

TEST_F(RelayTables, AnUnwritableAnswerAreaLosesNoLearnedAddress) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_LEARN));
    learn(head(7), kFarIp, 7078);
    // the count readable, the records not
    char *pages = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, pages);
    // The second page cannot be written from here on.
    ASSERT_EQ(0, mprotect(pages + 4096, 4096, PROT_NONE));
    // The count takes the last 4 bytes of the first page, so the records would begin exactly at
    // the closed page.
    uint32_t *count = reinterpret_cast<uint32_t *>(pages + 4096 - 4);
    *count = 1;
    EXPECT_EQ(-EFAULT, cmd(IOCTL_GET_NAT_INFO, count));
    // The state may change only after the record has been copied out. If it changed before, the
    // failed call would use up the address and no later call would return it.
    EXPECT_EQ(1u, nat_count());
    EXPECT_EQ(IF_LEARN_NEW, head(7)->learn_state);
    munmap(pages, 8192);
}

TEST_F(RelayTables, CountersAreReadByPortInIndexOrderOrByAddress) {
    // This head is added first and shares the port number, yet the lookup by port below finds
    // descriptor 7, because slots come before the list.
    ASSERT_EQ(0, add_relay(8, kFarIp, 8002));  // the list: after the port table
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    head(7)->stat.rx = 1;
    head(8)->stat.rx = 2;
    ioc_relay_stat_port sp = {};
    sp.port = 8002;
    ASSERT_EQ(0, cmd(IOCTL_GET_STAT_PORT, &sp));
    EXPECT_EQ(1u, sp.stat.rx);
    sp.port = 8004;
    // No head uses port 8004.
    EXPECT_EQ(-270, cmd(IOCTL_GET_STAT_PORT, &sp));
    ioc_relay_stat st = {};
    st.ip = kOwnIp;
    st.port = 8002;
    ASSERT_EQ(0, cmd(IOCTL_GET_STAT, &st));
    EXPECT_EQ(1u, st.stat.rx);
    st.ip = kFarIp;
    // The head on the list can be read by port, but not by address.
    EXPECT_EQ(-270, cmd(IOCTL_GET_STAT, &st)) << "outside every range";
}

TEST_F(RelayTables, TheRemoteFilterIsOnWithAnAddressAndOffWithout) {
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    // Planted so that setting the filter can be seen to reset it.
    head(7)->rf_byte = 5;
    ioc_remote_filter rf = {};
    rf.fd = 7;
    rf.ip = kFarIp;
    rf.port = 7078;
    ASSERT_EQ(0, cmd(IOCTL_SET_REMOTE_FILTER, &rf));
    EXPECT_TRUE(head(7)->mode & IF_MODE_REMOTE);
    EXPECT_EQ(kFarIp, head(7)->rf_ip);
    EXPECT_EQ(7078, head(7)->rf_port);
    EXPECT_EQ(0, head(7)->rf_byte);
    // The port in the request is still 7078, so it is the address alone that turns the filter off.
    rf.ip = 0;
    ASSERT_EQ(0, cmd(IOCTL_SET_REMOTE_FILTER, &rf));
    EXPECT_FALSE(head(7)->mode & IF_MODE_REMOTE);
    rf.fd = 8;
    EXPECT_EQ(-280, cmd(IOCTL_SET_REMOTE_FILTER, &rf));
}

TEST_F(RelayTables, ClosingTheDeviceFreesEverythingAndATableCanBeMadeAgain) {
    // Taken after SetUp, so it includes the port table and its two slot arrays; that is why the
    // end value is 3 lower and not equal.
    size_t before = kf_kmalloc_live();
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(0, add_relay(10 + i, kOwnIp, uint16_t(8002 + i)));
        ASSERT_EQ(0, add_node(10 + i, kFarIp, uint16_t(9000 + i)));
    }
    // The heads cover the different ways to be stored: in a slot, on the list, and multicast with
    // a generation entry and two descriptors. Each has to be freed on closing.
    ASSERT_EQ(0, add_relay(20, kFarIp, 6000));
    ASSERT_EQ(0, add_mc(21, kGroup, 6254, RELAY_MODE_GEN, kOwnIp, 8002));
    ASSERT_EQ(0, add_mc(22, kGroup, 6254));
    EXPECT_GT(kf_kmalloc_live(), before);
    reopen();
    EXPECT_EQ(0, relay_head.range_count);
    EXPECT_EQ(nullptr, relay_head.ranges);
    EXPECT_TRUE(list_empty(&relay_head.heads));
    EXPECT_EQ(before - 3, kf_kmalloc_live()) << "the port table and its two slot arrays went too";
    EXPECT_EQ(nullptr, head(10));
    // Nothing of the old table may be left, or this would be refused as a second one.
    EXPECT_EQ(0, init_board_ranges());
}

// A hook that walks the tables as the packet path does, under the lock.
std::atomic<unsigned> g_walks{0};
unsigned int walking_hook(unsigned int, struct sk_buff **, const struct net_device *, const struct net_device *,
                          int (*)(struct sk_buff *)) {
    unsigned long flags;
    // The lock is held for the whole walk, because a release between two steps would free the head
    // or node the loop stands on.
    spin_lock_irqsave(&if_relay_lock, flags);
    for (int i = 0; struct if_head *h = if_head_by_index(i); ++i) {
        struct if_node *n;
        // Reads from each node and writes to its head, so the walk really touches the memory a
        // release would free.
        list_for_each_entry(n, &h->nodes, list) h->stat.tx += n->sent;
    }
    spin_unlock_irqrestore(&if_relay_lock, flags);
    // Counted after the unlock, so the test sees a walk once it has finished.
    ++g_walks;
    return NF_ACCEPT;
}

TEST_F(RelayTables, ReleasingTheTablesNeverMeetsAHookWalkingThem) {
    nf_hook_ops walker = {{nullptr, nullptr}, walking_hook, nullptr, PF_INET, 0, -10};
    // Registered before the thread starts, so that each packet meets the hook.
    ASSERT_EQ(0, nf_register_hook(&walker));
    g_walks = 0;
    std::atomic<bool> stop{false};
    std::thread packets([&] {
        // The frame is addressed to port 8002, where each round builds a head.
        tg_test::Bytes f =
            tg_test::ether(kEth0Mac, kEth0Mac, 0x0800, tg_test::udp4(kFarIp, kOwnIp, 7078, 8002, {1, 2, 3}));
        while (!stop) kf_net_rx(eth0_, f.data(), f.size());
    });
    // Each round waits for a packet to walk the tables it built, so the
    // releases meet walking packets however the threads are scheduled (the
    // host-time bound only guards against a packet path that never runs).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 60; ++round) {
        // Frees what the last round built while the other thread goes on injecting packets.
        reopen();
        ASSERT_EQ(0, init_board_ranges(2));
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(0, add_relay(10 + i, kOwnIp, uint16_t(8002 + i)));
            ASSERT_EQ(0, add_node(10 + i, kFarIp, uint16_t(9000 + i)));
        }
        // Leaves the loop as soon as one more walk has finished than when the tables were
        // complete.
        for (unsigned seen = g_walks; g_walks == seen;) {
            if (std::chrono::steady_clock::now() > guard) {
                // The thread is stopped and joined before FAIL returns, since destroying a
                // std::thread that is still joinable ends the program.
                stop = true;
                packets.join();
                FAIL() << "no packet came through in round " << round;
            }
            std::this_thread::yield();
        }
    }
    stop = true;
    // After the join no packet can be inside the hook when it is unregistered.
    packets.join();
    nf_unregister_hook(&walker);
}

}  // namespace
}  // namespace relay_test
