// The relay's files under /proc/driver through the boundary, against
// texts written here from their formats: the totals, every head with its
// nodes, the capture's "empty"; a table as large as trunkgw's; what an
// open or the capture does without memory.
#include <sys/stat.h>

#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

using tg_test::strf;

// Each line in these files ends in "\n\r", line feed first, and the expected texts must keep that
// order. The column widths match the "%5u: %10u ..." row used for a head: "P_NUM:" takes the six
// characters of "%5u:", and each name is right-aligned in ten after one space.
const char *const kHeader =
    "P_NUM:         RX         TX       DROP  DROP_SSRC    DROP_CR    DROP_IP     MC_GEN\n\r";

using RelayProc = RelayTest;

TEST_F(RelayProc, AnIdleModuleShowsItsRevisionNoTimeAndFiveZeros) {
    EXPECT_EQ("VERSION=2.0Bl, ip-filter\n\rCPU: 0 0\n\rTOTAL PACKETS: 0 0 0 0 0\n\r", proc("relay_stat"));
    EXPECT_EQ("empty", proc("relay_dump"));
    EXPECT_EQ(kHeader, proc("relay_ports"));
    // no ESP association in either direction, no SRTP session
    EXPECT_EQ(" [RX INFO(end)]\n\r [TX INFO(end)]\n\r", proc("relay_crypt"));
    // Unlike relay_crypt, this file opens with a replay-protection line even when it has no
    // session to show.
    EXPECT_EQ("-replay-protection: disabled\n\r [RX INFO(end)]\n\r [TX INFO(end)]\n\r", proc("relay_srtp"));
}

TEST_F(RelayProc, TheFilesHaveTheirModesAndOnlyRelayDumpTakesWrites) {
    struct stat st;
    // The mode bits do not tell the whole story. relay_srtp is 0644, yet a write to it comes back
    // as -EINVAL, while the read-only relay_stat gives -EACCES.
    const std::pair<const char *, unsigned> modes[] = {
        {"relay_stat", 0444}, {"relay_ports", 0444}, {"relay_dump", 0600}, {"relay_crypt", 0444}, {"relay_srtp", 0644}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.first);
        ASSERT_EQ(0, stat((std::string("/proc/driver/") + m.first).c_str(), &st)) << strerror(errno);
        // st_mode also carries the file type, so the mask leaves only the permission bits to
        // compare.
        EXPECT_EQ(m.second, st.st_mode & 0777);
    }
    EXPECT_EQ(-EINVAL, proc_write("relay_srtp", "x"));
    EXPECT_EQ(-EACCES, proc_write("relay_stat", "x"));
}

// Each ioctl before the read adds one kind of line to the head's text: the group, the remote
// filter, the SSRC, the lock-in state, the two table entries and the three nodes. The expected
// type is the sum of the mode bits, 0x01 + 0x10 + 0x200 + 0x400 + 0x1000, printed as 1611.
TEST_F(RelayProc, AHeadShowsEveryLineItsModeAndNodesHave) {
    ASSERT_EQ(0, add_mc(9, kGroup, 5000));
    ioc_ssrc ssrc = {9, 0x1234abcd};
    ASSERT_EQ(0, cmd(IOCTL_SET_SSRC, &ssrc));
    ioc_relay_mode mode = {9, RELAY_MODE_SSRC | RELAY_MODE_LOCKIN};
    ASSERT_EQ(0, cmd(IOCTL_SET_RELAY, &mode));
    for (uint32_t s : {0xdead0001u, 0xdead0002u}) {
        ioc_ssrc_table t = {9, SSRC_TABLE_ADD, s};
        ASSERT_EQ(0, cmd(IOCTL_SET_SSRC_TABLE, &t));
    }
    ioc_remote_filter rf = {9, kFarIp, 7000, {}};
    ASSERT_EQ(0, cmd(IOCTL_SET_REMOTE_FILTER, &rf));
    const uint8_t long_mac[7] = {1, 2, 3, 4, 5, 6, 7};
    ioc_node net = tg_test::node_record(9, NODE_MODE_SSRC, {kOwnIp, 8002, kEth0Mac}, {kFarIp, 7000, kRelayMac},
                                        NODE_DEV_ETH0, 0, 0, 0xfeedf00d);
    ioc_node dsp = tg_test::node_record(9, 0, {kRelayIp, 50000, kRelayMac}, {kOwnIp, 8004, kEth0Mac}, NODE_DEV_ETH1);
    // This node covers two corner cases. Device 5 is shown as "lo", and a MAC length of 32 is
    // printed as "(len=32)" although the line still shows just six bytes of the seven stored.
    ioc_node none = tg_test::node_record(9, 0, {kOwnIp, 8006, kEth0Mac}, {kFarIp, 7002, kRelayMac}, 5);
    none.mac2_len = 32;
    memcpy(none.mac2, long_mac, 7);
    for (ioc_node *n : {&net, &dsp, &none}) ASSERT_EQ(0, cmd(IOCTL_ADD_NODE, n));
    // lockin_step and lockin_count are taken from the live head, so the expected text does not
    // depend on the module's own values for them. No packet arrives between here and the read, so
    // they cannot change in between.
    const struct if_head *h = head(9);
    ASSERT_NE(nullptr, h);
    // Nodes appear in the order they were added, numbered from 01. Only the first has
    // NODE_MODE_SSRC, so only its line ends in ssrc_cnv.
    std::string want = std::string(kHeader) +
                       strf("%5u: %10u %10u %10u %10u %10u %10u %10u type: %x\n\r", 5000u, 0u, 0u, 0u, 0u, 0u, 0u, 0u,
                           0x01u | 0x10u | 0x200u | 0x400u | 0x1000u) +
                       "      mc: 239.20.19.50\n\r" + "      ipf: 198.51.100.7:7000\n\r" + "      f_ssrc: 1234abcd\n\r" +
                       strf("      nf_ssrc: 1234abcd, s_cnt=%u, r_cnt=%u\n\r", h->lockin_step, h->lockin_count) +
                       "      d_ssrc: dead0001, discard=0\n\r" + "      d_ssrc: dead0002, discard=0\n\r" +
                       "\t[01]          0     out_dev: net  ssrc_cnv: feedf00d\n\r" +
                       "\t     src 192.0.2.10:8002 02:10:10:10:00:64\n\r" +
                       "\t     dst 198.51.100.7:7000 00:00:00:00:00:01 (len=6)\n\r" +
                       "\t[02]          0     out_dev: dsp\n\r" + "\t     src 16.0.0.1:50000 00:00:00:00:00:01\n\r" +
                       "\t     dst 192.0.2.10:8004 02:10:10:10:00:64 (len=6)\n\r" +
                       "\t[03]          0     out_dev: lo\n\r" + "\t     src 192.0.2.10:8006 02:10:10:10:00:64\n\r" +
                       "\t     dst 198.51.100.7:7002 01:02:03:04:05:06 (len=32)\n\r";
    EXPECT_EQ(want, proc("relay_ports"));
    // read in small pieces, the text is the same
    EXPECT_EQ(want, proc("relay_ports", 7));
}

TEST_F(RelayProc, AnOpenWithoutMemoryFails) {
    // An open needs at least two allocations, and failing either one must give ENOMEM.
    for (unsigned nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        kf_kmalloc_fail_nth(nth);
        int f = open("/proc/driver/relay_stat", O_RDONLY);
        EXPECT_EQ(-1, f);
        EXPECT_EQ(ENOMEM, errno);
        // Zero switches the injected failure off again. It comes after the errno check and before
        // any further open, which could otherwise be hit by it.
        kf_kmalloc_fail_nth(0);
        if (f >= 0) close(f);
    }
    EXPECT_EQ("empty", proc("relay_dump"));
}

// The load whose capture buffer cannot be allocated: the five files are
// there, a write that would arm the capture is refused, "stop" is not.
TEST_F(RelayProc, WithoutACaptureBufferTheFilesStayAndArmingIsRefused) {
    bool found = false;
    for (unsigned nth = 1; nth < 40 && !found; ++nth) {
        // The descriptor belongs to the module about to be unloaded, so it is closed first.
        // Setting fd_ to -1 keeps TearDown from closing a stale number if an assertion below ends
        // the test early.
        close(fd_);
        fd_ = -1;
        ASSERT_EQ(0, kf_module_unload("netrelay"));
        kf_kmalloc_fail_nth(nth);
        int rc = KF_LOAD_MODULE(netrelay);
        // The injection is cleared before anything is written. If the load made fewer than nth
        // allocations, the pending failure would otherwise strike a later one, and the -ENOMEM
        // below would not prove that the load lacked its buffer.
        kf_kmalloc_fail_nth(0);
        if (rc == 0 && proc_write("relay_dump", "port=5004") == -ENOMEM) {
            found = true;
            for (const char *f : {"relay_stat", "relay_ports", "relay_dump", "relay_crypt", "relay_srtp"})
                EXPECT_EQ(0, access((std::string("/proc/driver/") + f).c_str(), F_OK)) << f;
            // A return of 4 is the length of "stop", so the whole write was accepted.
            EXPECT_EQ(4, proc_write("relay_dump", "stop"));
            EXPECT_EQ("empty", proc("relay_dump"));
        }
        // A load that failed outright is repeated without injection, so the next round's unload,
        // or TearDown, finds a module to remove.
        if (rc != 0) {
            ASSERT_EQ(0, KF_LOAD_MODULE(netrelay));
        }
        fd_ = open("/dev/netrelayc", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    EXPECT_TRUE(found) << "no load ran without its capture buffer";
}

// trunkgw's table: 240 heads, each with a receive and a transmit node.
TEST_F(RelayPath, TheWholeTableReadsWhole) {
    for (unsigned p = 0; p < kPorts; ++p)
        for (unsigned i = 0; i < 2; ++i)
            for (bool c : {false, true}) {
                ASSERT_EQ(0, rx_leg(p, i, c));
                ASSERT_EQ(0, tx_leg(p, i, c));
                ASSERT_EQ(0, node(own_fd(p, i, c), own_ip_, own_port(p, i, c), kFarIp, uint16_t(41000 + p), NODE_DEV_ETH0));
                ASSERT_EQ(0, node(dsp_fd(p, i, c), kRelayIp, dsp_port(p, i, c), own_ip_, uint16_t(9000 + p),
                                  NODE_DEV_ETH1));
            }
    std::string text = proc("relay_ports");
    EXPECT_GT(text.size(), 4096u * 16) << "the text outgrew the page it started in";
    // 1000 does not divide 4096, so these reads stop and resume at places that do not line up with
    // pages.
    EXPECT_EQ(text, proc("relay_ports", 1000));
    size_t heads = 0, nodes = 0, pos = 0;
    // Splits the text at each "\n\r". When the loop ends, pos stands just past the last
    // terminator, so it equals the text's size only if nothing follows that terminator.
    for (size_t next; (next = text.find("\n\r", pos)) != std::string::npos; pos = next + 2) {
        std::string line = text.substr(pos, next - pos);
        heads += line.find(" type: ") != std::string::npos;
        // rfind with position 0 is a starts-with test. A node's src and dst lines begin with a tab
        // and a space, so each node counts once.
        nodes += line.rfind("\t[", 0) == 0;
    }
    EXPECT_EQ(text.size(), pos) << "every line ends in \\n\\r";
    EXPECT_EQ(240u, heads);
    EXPECT_EQ(480u, nodes);
    EXPECT_EQ(0u, text.find(kHeader));
    // index order: the DSP's range first, then the own range
    EXPECT_LT(text.find("50000: "), text.find(" 8002: "));
    // Port 41029 belongs to p = 29, as the nodes were given 41000 + p.
    EXPECT_NE(std::string::npos, text.find("\t     dst 198.51.100.7:41029 02:aa:bb:cc:dd:01 (len=6)\n\r"));
}

TEST_F(RelayPath, TotalsSumEveryHead) {
    ASSERT_EQ(0, rx_leg(3, 0, false));
    ASSERT_EQ(0, rx_leg(4, 1, false));
    for (int n = 0; n < 3; ++n) rx(from_far(3, 0, false, rtp(1, uint16_t(n))));
    rx(from_far(4, 1, false, rtp(1, 9)));
    rx(from_far(5, 0, false, rtp(1, 9)));   // a head without nodes: rx and drop
    // Three packets on port 3, one on port 4 and one on port 5 make 5 received. The first four
    // have a node to go to and are sent, the last is dropped, which gives 5 4 1.
    EXPECT_EQ("VERSION=2.0Bl, ip-filter\n\rCPU: 0 0\n\rTOTAL PACKETS: 5 4 1 0 0\n\r", proc("relay_stat"));
}

}  // namespace
}  // namespace relay_test
