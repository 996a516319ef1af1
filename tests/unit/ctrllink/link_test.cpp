// Start and end of the controller link: the sockets it makes, a start that
// fails and leaves nothing behind, the threads' terminate commands, and
// the real threads from start to end.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/ctrllink_fixture.h"
#include "tests/support/threadname_double.h"

namespace {

using namespace tg_test;

// Drives the link's start and end and checks them through the process-wide state they set and
// clear: socket descriptors, queue table entries, held packets, the timer list and the
// thread-active flags. Where a case needs a thread's work it puts a message or datagram in place
// and calls the thread's pass function itself, so the order of steps is fixed. Leaks show as a
// difference between two counts of open descriptors. The last case lets both threads run and
// therefore waits with limits instead of calling passes.
constexpr uint16_t kUc = PT_LINK_UC_PORT, kMc = PT_LINK_MC_PORT;

// The count includes ".", ".." and the descriptor opendir itself holds, so it only means something
// against another count taken the same way.
size_t OpenDescriptors() {
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

// Address and port come back in network byte order. If the call fails the structure stays zero,
// which looks like INADDR_ANY with port 0, so the port check tells the two apart.
sockaddr_in Bound(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a;
}

// The -1 stays when getsockopt fails, so a failed call cannot pass for an option that is 0.
int IntOpt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

using CtrlLinkStart = LinkFixture;

TEST_F(CtrlLinkStart, SocketsAndASecondStart) {
    Start();
    int uc = g_siPktRxSocket, mc = g_siPktRxMCSocket;
    EXPECT_EQ(Bound(uc).sin_addr.s_addr, htonl(kLinkBoardIp));
    EXPECT_EQ(ntohs(Bound(uc).sin_port), kUc);
    EXPECT_EQ(Bound(mc).sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(Bound(mc).sin_port), kMc);
    for (int s : {uc, mc}) {
        EXPECT_EQ(IntOpt(s, SOL_SOCKET, SO_REUSEADDR), 1);
        EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    }
    EXPECT_EQ(IntOpt(mc, IPPROTO_IP, IP_MULTICAST_LOOP), 0);
    EXPECT_EQ(g_siPktTxSocket, uc);
    EXPECT_EQ(g_siPktTxMCSocket, mc);
    EXPECT_EQ(g_ulPtLocalIPAddr, kLinkBoardIp);
    EXPECT_EQ(memcmp(g_aucPtLocalMacAddr, kBoardMac, 6), 0);

    // a second start returns at once and changes nothing
    EXPECT_EQ(ptKTSProtInitialize(1), 0);
    EXPECT_EQ(g_siPktRxSocket, uc);
    EXPECT_EQ(g_blPtSTUNEnabled, 0);
}

TEST_F(CtrlLinkStart, UnknownBoardAddressBindsAny) {
    // Has to come before Start(), because the sockets are bound there.
    set_board_identity(0, kBoardMac);
    Start();
    EXPECT_EQ(Bound(g_siPktRxSocket).sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(Bound(g_siPktRxSocket).sin_port), kUc);
}

TEST_F(CtrlLinkStart, MembershipCanBeDroppedAndAdded) {
    Start();
    const auto app = app_msg(0x40);
    // Sends one datagram to the group, runs one receive pass and returns how many messages came
    // up. Delivered() takes them away, so each result counts its own call: the third expects 1,
    // not 2.
    auto toGroup = [&](uint16_t seq) {
        hcum->send_to(link_datagram({0x21, PT_PKT_FLAG_MC, app, seq}, kLinkHcumIp), 0xEF141332u, kMc);
        ptPktRxThreadPass();
        return Delivered().size();
    };
    EXPECT_EQ(toGroup(1), 1u);
    ASSERT_EQ(ptPktRxMCSocketDropMembership(), 0);
    EXPECT_EQ(toGroup(2), 0u);
    ASSERT_EQ(ptPktRxMCSocketAddMembership(), 0);
    EXPECT_EQ(toGroup(3), 1u);
}

// A start that fails undoes everything it did: no descriptor, queue
// handle, timer service or lock stays.
TEST_F(CtrlLinkStart, FailedStartLeavesNothing) {
    // fds must be counted right before the failing start, so that descriptors the case itself
    // holds are part of the number.
    auto nothingLeft = [](const char *why, size_t fds) {
        SCOPED_TRACE(why);
        EXPECT_EQ(g_blKTSProtInited.load(), 0);
        EXPECT_EQ(OpenDescriptors(), fds);
        EXPECT_EQ(g_siPktRxSocket, -1);
        EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0), -1);  // queue objects ended
        EXPECT_EQ(ptTmrRegister(10, 1, nullptr, PT_MSGQ_OBJ_PROT_RX, nullptr, PT_TMR_INSERT_PLAIN, nullptr),
                  PT_TMR_INVALID_ID);
        uint8_t msg[64];
        // A whole Type3 message with both data parts empty: 4 bytes of sub-message and twice 2
        // reserved and 2 length bytes make the 12.
        ptMsgQWriteHeaderAll(msg, 0, PT_MSGQ_MSG_MPPP_REQ, 12);
        ptMsgQWriteParamType3(msg, PT_SUBMSG_SND_UC, nullptr, 0, nullptr, 0);
        EXPECT_EQ(ptPktTxMakeAndSendPkt(msg, 0, 0), -1);
        for (auto &obj : g_astrMsgQMngInfo)
            for (auto &e : obj) EXPECT_EQ(e.siDesc, -1);
    };
    // port 5588 held on any address, without SO_REUSEADDR
    hcum.reset();
    other.reset();
    // Linux shares a UDP port only if both sockets set SO_REUSEADDR, so the link's own option does
    // not help it here, and a bind to any address collides with one to the board's address.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kUc);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    size_t fds = OpenDescriptors();
    EXPECT_EQ(ptKTSProtInitialize(0), -1);
    nothingLeft("port taken", fds);
    // Closed only after the check, since fds includes it, and before the next start, which would
    // otherwise fail at the port again.
    close(holder);

    // no interface has the board's address: the group cannot be joined
    set_board_identity(0xC6336409u, kBoardMac);
    fds = OpenDescriptors();
    EXPECT_EQ(ptKTSProtInitialize(0), -1);
    nothingLeft("group not joined", fds);

    // a link key file that is refused
    set_board_identity(kLinkBoardIp, kBoardMac);
    mkdir("/home", 0700);
    int fd = open(PT_LINK_KEY_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // open applies its mode only to a new file and through the umask; fchmod sets the exact bits
    // in either case.
    fchmod(fd, 0644);
    close(fd);
    fds = OpenDescriptors();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ptKTSProtInitialize(0), -1);
    testing::internal::GetCapturedStdout();
    nothingLeft("key refused", fds);
    // The file has to go before the last start, which would be refused for it too.
    unlink(PT_LINK_KEY_FILE);

    Start();  // and then it starts
}

TEST_F(CtrlLinkStart, TerminateCommandsNeedTheGuardWords) {
    Start();
    int protrx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_SND, 0);
    // Each entry differs in one value from the command accepted below: the second guard word, the
    // first, the sub-message, the sender.
    struct Cmd {
        unsigned sender;
        uint32_t sub, w1, w2;
    } ignored[] = {
        {5, 0, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD1},
        {5, 0, 0, PT_PKT_GUARD_WORD2},
        {5, 1, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2},
        {4, 0, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2},
    };
    for (const Cmd &c : ignored) {
        ASSERT_EQ(ptMsgQSendType2Msg(protrx, c.sender, PT_MSGQ_MSG_GEN_CMD, c.sub, c.w1, c.w2), 0);
        EXPECT_EQ(ptPktRxThreadPass(), 0);
        EXPECT_EQ(g_blPktRxThreadActive.load(), 1);
    }
    ASSERT_EQ(ptMsgQSendType2Msg(protrx, 5, PT_MSGQ_MSG_GEN_CMD, 0, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2), 0);
    // A pass returns 1 when the thread has to end. The flag was still 1 after the last ignored
    // command, so this pass cleared it.
    EXPECT_EQ(ptPktRxThreadPass(), 1);
    EXPECT_EQ(g_blPktRxThreadActive.load(), 0);
}

// The end frees everything: sockets, held packets, timers; a second end
// does nothing.
TEST_F(CtrlLinkStart, TerminateFreesEverything) {
    size_t fds = OpenDescriptors();
    Start();
    ASSERT_EQ(Post(PT_MSGQ_MSG_MPPP_EVT, 0, PT_SUBMSG_SND_UC, Dest(kLinkHcumIp, kUc), app_msg(64)), 0);
    ptPktTxThreadPass();
    // Nobody acknowledges the event, so it stays held. These two checks make sure the end has
    // something to free; otherwise the null checks below would prove nothing.
    ASSERT_NE(g_strTxStcRBufInfo.pstrFirst, nullptr);
    ASSERT_NE(g_pstrTmrRegHead, nullptr);
    // Copied because the end resets the globals; fcntl then fails on the old numbers if they are
    // closed.
    int uc = g_siPktRxSocket, mc = g_siPktRxMCSocket;
    EXPECT_EQ(ptKTSProtTerminate(), 0);
    EXPECT_EQ(fcntl(uc, F_GETFD), -1);
    EXPECT_EQ(fcntl(mc, F_GETFD), -1);
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_EQ(g_strTxStcRBufInfo.pstrFirst, nullptr);
    EXPECT_EQ(g_strTxDynRBufInfo.pstrFirst, nullptr);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
    EXPECT_EQ(g_siPktTxSocket, -1);
    EXPECT_EQ(g_siPktTxMCSocket, -1);
    EXPECT_EQ(ptKTSProtTerminate(), 0);
    Start();  // and it starts again
    std::vector<uint8_t> d;
    ToBoard(*hcum, link_datagram({0x21, 0, app_msg(0x40), 1}, kLinkHcumIp));
    EXPECT_EQ(Delivered().size(), 1u);
}

// The two threads from start to end, on the host's clock.
TEST_F(CtrlLinkStart, RealThreads) {
    // Virtual clock, sleep hook and threadless mode go off before Start(), so that it creates real
    // threads that wait in real time.
    pal_clock_set_virtual(0, 0);
    ptTmrSetMSleepHook(nullptr);
    ptKTSProtSetThreadless(0);
    Start();
    auto names = threadname_double_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "ptPktRxThread"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "ptPktTxThread"), names.end());

    // an event out, acknowledged; a command in, acknowledged and delivered
    ASSERT_EQ(Post(PT_MSGQ_MSG_MPPP_EVT, 0, PT_SUBMSG_SND_UC, Dest(kLinkHcumIp, kUc), app_msg(64)), 0);
    std::vector<uint8_t> d;
    ASSERT_TRUE(hcum->recv(&d, nullptr, 5000));
    // The acknowledgement must name the number the board chose, so it is read from the datagram
    // just received. The peer's own numbers are 9 and then 10, and the board's reply has to
    // acknowledge 10.
    PeerPkt ack{0x12, PT_PKT_FLAG_ACK, {}, 9, peer_header(d).seq};
    hcum->send_to(link_datagram(ack, kLinkHcumIp), kLinkBoardIp, kUc);
    hcum->send_to(link_datagram({0x21, PT_PKT_FLAG_ACK_REQ, app_msg(0x40), 10}, kLinkHcumIp), kLinkBoardIp, kUc);
    ASSERT_TRUE(hcum->recv(&d, nullptr, 5000));
    EXPECT_EQ(peer_header(d).ack, 10);
    std::vector<UpMsg> up;
    // Polls for at most about 5 seconds (500 times 10 ms), because the receive thread delivers in
    // its own time.
    for (int i = 0; i < 500 && up.empty(); ++i) {
        up = Delivered();
        if (up.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].data2, app_msg(0x40));
    for (int i = 0; i < 200 && g_strTxStcRBufInfo.pstrFirst; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 0u);

    EXPECT_EQ(ptKTSProtTerminate(), 0);
    // Both flags are read without a wait, so the call has to see the threads out before it
    // returns.
    EXPECT_EQ(g_blPktRxThreadActive.load(), 0);
    EXPECT_EQ(g_blPktTxThreadActive.load(), 0);
    EXPECT_EQ(g_siPktRxSocket, -1);
}

}  // namespace
