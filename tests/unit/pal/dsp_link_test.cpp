// The DSP link: the socket form of family 27 over the factory's pair, read
// and written at the far end as raw records; and the board interface
// table that answers eth0/eth1 outside a board namespace.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "tests/support/ns_child.h"
#include "pal/dspe_link.h"
#include "pal/pal.h"

extern "C" unsigned __real_if_nametoindex(const char *);

namespace {

int g_far = -1;  // the far end of the last link the factory made

int pair_factory(int, int) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -1;
    g_far = sv[1];
    return sv[0];
}

using Cmd = std::array<uint8_t, PAL_DSPE_CMD_LEN>;

// A socket-form command: Index, Length, class, type, function code, then
// the parameter count and the words (little-endian).
Cmd command(uint8_t index, uint8_t length, uint16_t fcode, std::vector<uint16_t> words) {
    Cmd c{};
    c[0] = index;
    c[1] = length;
    c[2] = 2;
    c[3] = 0;
    c[4] = fcode & 0xFF;
    c[5] = fcode >> 8;
    c[6] = words.size() & 0xFF;
    c[7] = words.size() >> 8;
    for (size_t i = 0; i < words.size(); ++i) {
        c[8 + 2 * i] = words[i] & 0xFF;
        c[9 + 2 * i] = words[i] >> 8;
    }
    return c;
}

std::array<uint8_t, PAL_DSPE_ADDR_LEN> address(uint16_t family = AF_DSPE, uint16_t channel = 0x0102) {
    std::array<uint8_t, PAL_DSPE_ADDR_LEN> a{};
    memcpy(&a[0], &family, 2);
    a[2] = 0x88;
    a[3] = 0x9B;
    a[4] = 3;                                     // interface index
    for (int i = 0; i < 6; ++i) a[8 + i] = 0x10 + i;   // destination
    for (int i = 0; i < 6; ++i) a[14 + i] = 0x20 + i;  // source
    a[20] = 1;                                    // kind
    memcpy(&a[22], &channel, 2);
    return a;
}

class DspLink : public testing::Test {
protected:
    void SetUp() override {
        pal_dsp_inject_send_error(0, 0);
        pal_set_dsp_socket_factory(pair_factory);
        fd_ = socket(AF_DSPE, SOCK_RAW, ETH_P_DSPE);
        ASSERT_GE(fd_, 0);
        far_ = g_far;
    }
    void TearDown() override {
        close(fd_);
        close(far_);
        pal_set_dsp_socket_factory(nullptr);
        pal_dsp_inject_send_error(0, 0);
    }

    ssize_t send_frame(std::vector<Cmd> &cmds, const void *addr, socklen_t alen, int flags = MSG_DONTWAIT) {
        std::vector<iovec> iov;
        for (Cmd &c : cmds) iov.push_back({c.data(), c.size()});
        msghdr m{};
        m.msg_name = const_cast<void *>(addr);
        m.msg_namelen = alen;
        m.msg_iov = iov.data();
        m.msg_iovlen = iov.size();
        return sendmsg(fd_, &m, flags);
    }

    std::vector<uint8_t> far_record() {
        std::vector<uint8_t> r(PAL_DSPE_RECORD_MAX);
        ssize_t n = recv(far_, r.data(), r.size(), MSG_DONTWAIT);
        r.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return r;
    }

    // The far end writes a frame of the given command byte strings.
    void far_frame(const std::vector<std::vector<uint8_t>> &cmds) {
        std::vector<uint8_t> rec(PAL_DSPE_RECORD_MAX);
        auto a = address(AF_DSPE, 0x0304);
        memcpy(rec.data(), a.data(), a.size());
        size_t used = a.size();
        for (const auto &c : cmds)
            ASSERT_EQ(0, pal_dspe_put_cmd(rec.data(), rec.size(), &used, c.data(), static_cast<uint16_t>(c.size())));
        ASSERT_EQ(static_cast<ssize_t>(used), send(far_, rec.data(), used, 0));
    }

    int fd_ = -1, far_ = -1;
};

TEST_F(DspLink, SendMakesOneRecordOfTheCommandsUsedBytes) {
    std::vector<Cmd> cmds{command(7, 10, 0x8000, {0, 1, 0}), command(0, 12, 0x8001, {0, 2, 3})};
    // a parameter count that overruns the buffer is cut at its end
    cmds.push_back(command(0, 20, 0x8090, {}));
    cmds[2][6] = 0xFF;
    cmds[2][7] = 0xFF;
    auto a = address();
    ASSERT_EQ(3 * PAL_DSPE_CMD_LEN, send_frame(cmds, a.data(), a.size()));
    std::vector<uint8_t> r = far_record();
    // 24 address bytes, then u16 14 + 14 bytes, u16 14 + 14, u16 1508 + 1508
    ASSERT_EQ(24u + 16 + 16 + 1510, r.size());
    EXPECT_EQ(0, memcmp(r.data(), a.data(), 24));
    const uint8_t first[] = {14, 0, 7, 10, 2, 0, 0x00, 0x80, 3, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, memcmp(r.data() + 24, first, sizeof first));
    EXPECT_EQ(14, r[40]);
    EXPECT_EQ(0x01, r[46]);  // 0x8001 low byte
    EXPECT_EQ(PAL_DSPE_CMD_LEN & 0xFF, r[56]);
    EXPECT_EQ(PAL_DSPE_CMD_LEN >> 8, r[57]);
}

TEST_F(DspLink, SendRefusesWhatIsNotTheSocketForm) {
    struct Case {
        const char *what;
        size_t ncmds;
        size_t veclen;
        socklen_t alen;
        uint16_t family;
        int flags;
        int err;
    } cases[] = {
        {"23-byte address", 1, PAL_DSPE_CMD_LEN, 23, AF_DSPE, MSG_DONTWAIT, EINVAL},
        {"another family", 1, PAL_DSPE_CMD_LEN, 24, AF_INET, MSG_DONTWAIT, EINVAL},
        {"no vector", 0, PAL_DSPE_CMD_LEN, 24, AF_DSPE, MSG_DONTWAIT, EINVAL},
        {"12 vectors", 12, PAL_DSPE_CMD_LEN, 24, AF_DSPE, MSG_DONTWAIT, EINVAL},
        {"1,000-byte vector", 1, 1000, 24, AF_DSPE, MSG_DONTWAIT, EINVAL},
        {"out-of-band flag", 1, PAL_DSPE_CMD_LEN, 24, AF_DSPE, MSG_OOB, EOPNOTSUPP},
    };
    std::vector<uint8_t> buf(12 * PAL_DSPE_CMD_LEN);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto a = address(c.family);
        std::vector<iovec> iov;
        for (size_t i = 0; i < c.ncmds; ++i) iov.push_back({buf.data() + i * PAL_DSPE_CMD_LEN, c.veclen});
        msghdr m{};
        m.msg_name = a.data();
        m.msg_namelen = c.alen;
        m.msg_iov = iov.data();
        m.msg_iovlen = iov.size();
        errno = 0;
        EXPECT_EQ(-1, sendmsg(fd_, &m, c.flags));
        EXPECT_EQ(c.err, errno);
    }
    // the other calls never reach the pair
    char b[8] = {};
    sockaddr sa{};
    errno = 0;
    EXPECT_EQ(-1, write(fd_, b, sizeof b));
    EXPECT_EQ(EOPNOTSUPP, errno);
    errno = 0;
    EXPECT_EQ(-1, send(fd_, b, sizeof b, 0));
    EXPECT_EQ(EOPNOTSUPP, errno);
    errno = 0;
    EXPECT_EQ(-1, sendto(fd_, b, sizeof b, 0, &sa, sizeof sa));
    EXPECT_EQ(EOPNOTSUPP, errno);
    errno = 0;
    EXPECT_EQ(-1, read(fd_, b, sizeof b));
    EXPECT_EQ(EOPNOTSUPP, errno);
    EXPECT_TRUE(far_record().empty());
}

TEST_F(DspLink, InjectedErrorsFailTheNextSendsThenEagainOnlyWhenFull) {
    std::vector<Cmd> cmds{command(1, 10, 0x8000, {0, 0, 0})};
    auto a = address();
    pal_dsp_inject_send_error(ENOBUFS, 2);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(-1, send_frame(cmds, a.data(), a.size()));
        EXPECT_EQ(ENOBUFS, errno);
    }
    int sent = 0;
    while (send_frame(cmds, a.data(), a.size()) > 0) ++sent;
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_GT(sent, 100) << "small records: many frames fit the pair";
    EXPECT_FALSE(far_record().empty());
    EXPECT_GT(send_frame(cmds, a.data(), a.size()), 0);
}

TEST_F(DspLink, ReceiveFillsOneVectorPerCommandAndCountsThroughTheControlPointer) {
    far_frame({{9, 10, 2, 2, 0x00, 0x80, 3, 0, 0, 0, 5, 0, 0, 0}, {0, 12, 2, 2, 0x01, 0x80, 1, 0, 0, 0}});
    std::vector<Cmd> bufs(PAL_DSPE_MAX_CMDS);
    for (Cmd &b : bufs) b.fill(0xAA);
    std::vector<iovec> iov;
    for (Cmd &b : bufs) iov.push_back({b.data(), b.size()});
    uint8_t src[PAL_DSPE_ADDR_LEN] = {};
    uint32_t count = 0;
    msghdr m{};
    m.msg_name = src;
    m.msg_namelen = sizeof src;
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    m.msg_control = &count;
    m.msg_controllen = 0;  // the board kernel writes the count all the same
    ASSERT_EQ(2 * PAL_DSPE_CMD_LEN, recvmsg(fd_, &m, MSG_TRUNC));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0, m.msg_flags);
    EXPECT_EQ(static_cast<socklen_t>(PAL_DSPE_ADDR_LEN), m.msg_namelen);
    auto a = address(AF_DSPE, 0x0304);
    EXPECT_EQ(0, memcmp(src, a.data(), sizeof src));
    EXPECT_EQ(9, bufs[0][0]);
    EXPECT_EQ(5, bufs[0][10]);
    EXPECT_EQ(1, bufs[1][6]);
    for (size_t i = 14; i < PAL_DSPE_CMD_LEN; ++i) ASSERT_EQ(0, bufs[0][i]) << "rest of vector 0 at " << i;
    for (size_t i = 10; i < PAL_DSPE_CMD_LEN; ++i) ASSERT_EQ(0, bufs[1][i]) << "rest of vector 1 at " << i;
    EXPECT_EQ(0xAA, bufs[2][0]) << "an unused vector is left alone";
}

TEST_F(DspLink, ReceiveFlagsTruncationAndCountsTheWholeFrame) {
    std::vector<std::vector<uint8_t>> twelve(12, std::vector<uint8_t>{0, 10, 2, 2, 0x00, 0x80, 1, 0, 0, 0});
    far_frame(twelve);
    far_frame({std::vector<uint8_t>(200, 1)});
    std::vector<Cmd> bufs(PAL_DSPE_MAX_CMDS);
    std::vector<iovec> iov;
    for (Cmd &b : bufs) iov.push_back({b.data(), b.size()});
    uint32_t count = 0;
    msghdr m{};
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    m.msg_control = &count;
    EXPECT_EQ(11 * PAL_DSPE_CMD_LEN, recvmsg(fd_, &m, MSG_TRUNC | MSG_DONTWAIT));
    EXPECT_EQ(12u, count);
    EXPECT_EQ(MSG_TRUNC, m.msg_flags);
    // a vector too short for its command
    iov[0].iov_len = 100;
    m.msg_iovlen = 1;
    EXPECT_EQ(100, recvmsg(fd_, &m, 0));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(MSG_TRUNC, m.msg_flags);

    errno = 0;
    EXPECT_EQ(-1, recvmsg(fd_, &m, MSG_DONTWAIT));
    EXPECT_EQ(EAGAIN, errno);
    errno = 0;
    EXPECT_EQ(-1, recvmsg(fd_, &m, MSG_PEEK));
    EXPECT_EQ(EOPNOTSUPP, errno);
}

TEST_F(DspLink, RawRecordsReachTheFarEndUnchecked) {
    const uint8_t rec[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(5, pal_dsp_send_record(fd_, rec, sizeof rec));
    std::vector<uint8_t> r = far_record();
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 5), r);
    int plain = socket(AF_UNIX, SOCK_DGRAM, 0);
    errno = 0;
    EXPECT_EQ(-1, pal_dsp_send_record(plain, rec, sizeof rec));
    EXPECT_EQ(ENOTSOCK, errno);
    close(plain);
}

// ---- the board interface table ----

struct IfQuery {
    int index = -1;
    std::array<uint8_t, 6> mac{};
};

IfQuery query(const char *name) {
    IfQuery q;
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s < 0) return q;
    ifreq ifr{};
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFINDEX, &ifr) == 0) q.index = ifr.ifr_ifindex;
    if (ioctl(s, SIOCGIFHWADDR, &ifr) == 0) memcpy(q.mac.data(), ifr.ifr_hwaddr.sa_data, 6);
    close(s);
    return q;
}

class BoardNetif : public testing::Test {
protected:
    void SetUp() override { pal_set_board_netif(nullptr, 0, nullptr); }
    void TearDown() override { pal_set_board_netif(nullptr, 0, nullptr); }
};

TEST_F(BoardNetif, AnswersItsNamesOutsideABoardNamespaceAndLeavesOthersAlone) {
    const uint8_t eth0[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x64};
    const uint8_t eth1[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65};
    ASSERT_EQ(0, pal_set_board_netif("eth0", 2, eth0));
    ASSERT_EQ(0, pal_set_board_netif("eth1", 3, eth1));
    IfQuery q0 = query("eth0"), q1 = query("eth1");
    EXPECT_EQ(2, q0.index);
    EXPECT_EQ(0, memcmp(q0.mac.data(), eth0, 6));
    EXPECT_EQ(3, q1.index);
    EXPECT_EQ(0, memcmp(q1.mac.data(), eth1, 6));
    EXPECT_EQ(2u, if_nametoindex("eth0"));
    EXPECT_EQ(3u, if_nametoindex("eth1"));
    EXPECT_EQ(__real_if_nametoindex("lo"), if_nametoindex("lo"));
    EXPECT_EQ(static_cast<int>(__real_if_nametoindex("lo")), query("lo").index);

    // replaced, then removed
    ASSERT_EQ(0, pal_set_board_netif("tgbrd9", 9, eth0));
    ASSERT_EQ(0, pal_set_board_netif("tgbrd9", 19, eth1));
    EXPECT_EQ(19u, if_nametoindex("tgbrd9"));
    ASSERT_EQ(0, pal_set_board_netif("tgbrd9", 0, nullptr));
    EXPECT_EQ(0u, if_nametoindex("tgbrd9"));
    EXPECT_EQ(-1, query("tgbrd9").index);

    errno = 0;
    EXPECT_EQ(-1, pal_set_board_netif("a-name-of-16char", 4, eth0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, pal_set_board_netif("eth2", 0, eth0));
}

TEST_F(BoardNetif, ABoardNamespaceSeesItsOwnInterfaces) {
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
    ASSERT_EQ(0, pal_set_board_netif("eth1", 3, mac));
    NS_RUN([] {
        NS_CHECK(pal_mark_board_netns() == 0);
        NS_CHECK(if_nametoindex("eth1") == 0);  // a fresh namespace has only lo
        NS_CHECK(query("eth1").index == -1);
        NS_CHECK(if_nametoindex("lo") == 1);
        return std::string();
    });
}

}  // namespace
