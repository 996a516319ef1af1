// Internal message queues: priorities, refusals, byte limits, codecs, and
// the boundary's private queues.
#include <errno.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt.h"
#include "pal/pal.h"
#include "tests/support/capture.h"
#include "tests/support/child.h"

namespace {

// Tests the queue layer on the System V queues beneath it: messages are built by the writers or
// the one-call senders, queued, taken off and compared by length, field and byte. A handle holds
// the object number in the upper 16 bits and the mode in the lower ones, so H(4, 2) is 0x40002;
// modes 0 and 1 receive, 2 sends. The cases share g_astrMsgQMngInfo, the table of descriptors by
// object and mode, which ptMsgQInitialize sets up and ptMsgQTerminate ends around each case. An
// object needs an open receiver before a send to it is accepted. Cases about creation limits,
// privileges and privacy use a forked child, so that the test process keeps its own state.
int H(int obj, int mode) { return (obj << 16) | mode; }

// A forked child ends without the exit handlers, so it removes the queues
// it made itself.
[[noreturn]] void ChildExit(int status) {
    // System V queues outlive the process that made them. Two modes of one object can name the
    // same queue; the second removal then fails, which does no harm.
    for (auto &obj : g_astrMsgQMngInfo)
        for (auto &e : obj)
            if (e.siDesc != -1) msgctl(e.siDesc, IPC_RMID, nullptr);
    _exit(status);
}

// Returns the kernel's byte limit for the queue, or 0 if it cannot be asked, for instance because
// the entry is closed and its descriptor is -1.
unsigned long QBytes(int obj, int mode) {
    struct msqid_ds ds;
    if (msgctl(g_astrMsgQMngInfo[obj][mode].siDesc, IPC_STAT, &ds) != 0) return 0;
    return ds.msg_qbytes;
}

// Version 3 of the call fills two 32-bit words; capability n is bit n % 32 of word n / 32.
// CAP_SYS_RESOURCE is 24, so it is bit 24 of word 0. A failed call counts as not having it.
bool HasCapSysResource() {
    struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    return data[CAP_SYS_RESOURCE / 32].effective & (1u << (CAP_SYS_RESOURCE % 32));
}

// Starts each case with an initialised table and no queue open; a case opens just the objects and
// modes it needs.
class CtrlLinkMsgQ : public ::testing::Test {
   protected:
    void SetUp() override {
        mkdir("/tmp", 0700);  // the board root's, for captured output
        pal_queues_remove_all();  // no message an earlier case left behind
        ptMsgQInitialize();
    }
    void TearDown() override { ptMsgQTerminate(); }

    // Opens object 0 for sending and receiving; returns the send handle.
    int OpenAppMain() {
        // The send side may be opened first, but a send is refused until the object has a
        // receiver, so both are opened here.
        EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0), H(0, 2));
        EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0), H(0, 1));
        return H(0, 2);
    }
    // Builds a message from sender 0: a 4-byte header and the text without its terminator, so
    // "first" gives 4 + 5 = 9 bytes. The buffer has the full message size, whatever the text
    // needs.
    static std::vector<uint8_t> Type0(uint8_t code, const std::string &text) {
        std::vector<uint8_t> m(PT_MSGQ_MSG_MAX_LEN);
        EXPECT_EQ(ptMsgQWriteHeaderAll(m.data(), 0, code, text.size()), 0);
        EXPECT_NE(ptMsgQWriteParamType0(m.data(), text.data(), text.size()), 0);
        return m;
    }
};

// Codes 1, 2 and 3 go in with priorities 16, 16 and 20. Code 3 overtakes the other two, and these
// keep the order in which they were sent.
TEST_F(CtrlLinkMsgQ, HigherPriorityFirstThenFifo) {
    int snd = OpenAppMain();
    auto a = Type0(1, "first"), b = Type0(2, "second"), c = Type0(3, "urgent");
    ASSERT_EQ(ptMsgQSendPrio(snd, a.data(), 16), 0);
    ASSERT_EQ(ptMsgQSend(snd, b.data()), 0);  // priority 16
    ASSERT_EQ(ptMsgQSendPrio(snd, c.data(), 20), 0);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    unsigned prio = 0;
    const struct {
        uint8_t code;
        unsigned prio;
        int len;
    } want[] = {{3, 20, 4 + 6}, {1, 16, 4 + 5}, {2, 16, 4 + 6}};
    for (auto &w : want) {
        ASSERT_EQ(ptMsgQReceivePrio(H(0, 1), buf, sizeof buf, &prio), w.len);
        EXPECT_EQ(buf[1], w.code);
        EXPECT_EQ(prio, w.prio);
    }
    // Successful calls leave errno as it was, so it is cleared first; an old value could otherwise
    // pass for the expected one. ENOMSG is what a System V receive that may not wait gives on an
    // empty queue.
    errno = 0;
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), -1);  // empty: at once
    EXPECT_EQ(errno, ENOMSG);
}

TEST_F(CtrlLinkMsgQ, OpenRules) {
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RCV, 1), H(4, 0));
    // a receive mode opens once; a send mode gives its handle again
    errno = 0;
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RCV, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0), H(4, 2));
    // The handle follows from object and mode alone, so it would be equal even if the second open
    // had made another queue. Comparing the descriptor rules that out.
    int desc = g_astrMsgQMngInfo[4][2].siDesc;
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0), H(4, 2));
    EXPECT_EQ(g_astrMsgQMngInfo[4][2].siDesc, desc);
    // the refusals released the semaphore: further opens still go through
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_SND, 0), H(5, 2));

    // errno is copied inside the lambda, because putting stdout back afterwards may change it.
    int err = 0;
    EXPECT_EQ(tg_test::CapturedStdout([&] {
                  errno = 0;
                  EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB3, PT_MSGQ_MODE_SND, 0), -1);
                  err = errno;
              }),
              "Error1 : mq_open(invalid key or name)\n");
    EXPECT_EQ(err, EINVAL);

    // In each pair one value is out of range and the other is valid, so the object check and the
    // mode check are each tested alone.
    for (auto [obj, mode] : {std::pair{7, 0}, {-1, 2}, {0, 4}, {0, -1}}) {
        errno = 0;
        EXPECT_EQ(ptMsgQOpen(obj, mode, 0), -1) << obj << "," << mode;
        EXPECT_EQ(errno, EINVAL);
    }
    // After this even a valid pair is refused. TearDown calls ptMsgQTerminate once more, so ending
    // twice has to be harmless.
    ptMsgQTerminate();
    errno = 0;
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0), -1);  // not initialised
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CtrlLinkMsgQ, SendAndReceiveRefusals) {
    int snd = OpenAppMain();
    // Object 1 gets a sender but no receiver. Its send handle is valid, yet sending through it is
    // refused, and ptMsgQCheckRcvMsgQOpened returns 0 for it.
    ASSERT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SND, 0), H(1, 2));
    auto m = Type0(1, "x");
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    struct Case {
        const char *what;
        int handle;
        const void *msg;
        unsigned prio;
    } sends[] = {
        {"object 7", H(7, 2), m.data(), 16},
        {"mode 4", H(0, 4), m.data(), 16},
        {"negative handle", -1, m.data(), 16},
        {"null message", snd, nullptr, 16},
        {"priority 32", snd, m.data(), 32},
        {"nobody receives object 1", H(1, 2), m.data(), 16},
    };
    for (auto &c : sends) {
        errno = 0;
        EXPECT_EQ(ptMsgQSendPrio(c.handle, c.msg, c.prio), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
    // 31 is the highest priority accepted. This is the one message that gets queued here, so the
    // receive further down must return its 4 + 1 = 5 bytes.
    EXPECT_EQ(ptMsgQSendPrio(snd, m.data(), 31), 0);
    EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN), 1);
    EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_SUB1), 0);
    EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(7), 0);
    struct RCase {
        const char *what;
        int handle;
        void *buf;
        int size;
    } rcvs[] = {
        {"object 9", H(9, 1), buf, sizeof buf},
        {"null buffer", H(0, 1), nullptr, sizeof buf},
        {"size 3", H(0, 1), buf, 3},
    };
    // A size below the 4-byte header is a bad argument and gives EINVAL, unlike a buffer that is
    // only too small for the waiting message, which gives EMSGSIZE. The refused calls leave the
    // queued message where it is.
    for (auto &c : rcvs) {
        errno = 0;
        EXPECT_EQ(ptMsgQReceive(c.handle, c.buf, c.size), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 5);

    // a mode never opened reaches the queue layer with descriptor -1
    EXPECT_EQ(tg_test::CapturedStdout([&] { EXPECT_EQ(ptMsgQSend(H(0, 3), m.data()), -1); }),
              "Error0 : mq_send(-1)\n");
    EXPECT_EQ(tg_test::CapturedStdout([&] { EXPECT_EQ(ptMsgQReceive(H(0, 0), buf, sizeof buf), -1); }),
              "Error0 : mq_receive(-1)\n");

    ptMsgQTerminate();
    errno = 0;
    EXPECT_EQ(ptMsgQSend(snd, m.data()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), -1);
}

// The room a writer sees: the byte limit less the bytes held (header and
// parameter part of each message), 0 when full; -1 for a closed entry.
TEST_F(CtrlLinkMsgQ, FreeBytesFollowWhatTheQueueHolds) {
    int snd = OpenAppMain();
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    while (ptMsgQReceive(H(0, 1), buf, sizeof buf) > 0) {  // what an earlier case left
    }
    // Read from the kernel instead of written as a number, because the limit depends on the host's
    // settings and on the privileges of the process.
    unsigned long limit = QBytes(0, 2);
    ASSERT_GT(limit, 2048u);
    EXPECT_EQ(ptMsgQGetFreeBytes(snd), static_cast<int>(limit));
    EXPECT_EQ(ptMsgQGetFreeBytes(H(0, 1)), static_cast<int>(limit));  // either handle names the queue
    auto small = Type0(1, "abc");
    std::vector<uint8_t> big(PT_MSGQ_MSG_MAX_LEN);
    ASSERT_EQ(ptMsgQWriteHeaderAll(big.data(), 0, 1, PT_MSGQ_PARAM_MAX_LEN), 0);
    ASSERT_EQ(ptMsgQSend(snd, small.data()), 0);
    ASSERT_EQ(ptMsgQSend(snd, big.data()), 0);
    // The small message holds 4 + 3 = 7 bytes, the big one 4 + 1020 = 1024. With a limit of 16384,
    // for example, 15353 bytes are left.
    EXPECT_EQ(ptMsgQGetFreeBytes(snd), static_cast<int>(limit - 7 - 1024));
    while (ptMsgQSend(snd, big.data()) == 0) {
    }
    // Sending stopped because another full message did not fit, so less than its 1024 bytes can be
    // free.
    EXPECT_LT(ptMsgQGetFreeBytes(snd), 1024);
    while (ptMsgQReceive(H(0, 1), buf, sizeof buf) > 0) {
    }
    EXPECT_EQ(ptMsgQGetFreeBytes(snd), static_cast<int>(limit));

    errno = 0;
    EXPECT_EQ(ptMsgQGetFreeBytes(H(0, 3)), -1);  // never opened
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ptMsgQGetFreeBytes(H(8, 2)), -1);
}

TEST_F(CtrlLinkMsgQ, CloseKeepsTheEntryOpen) {
    int snd = OpenAppMain();
    // The result is -1 for an open handle as well as for a bad one, and the entry goes on working:
    // the send that follows succeeds. The result therefore does not tell a caller whether the
    // handle was valid.
    EXPECT_EQ(ptMsgQClose(snd), -1);
    auto m = Type0(1, "still");
    EXPECT_EQ(ptMsgQSend(snd, m.data()), 0);
    EXPECT_EQ(ptMsgQClose(H(0, 3)), -1);  // closed entry
    EXPECT_EQ(ptMsgQClose(H(8, 0)), -1);  // no such handle
}

// Runs fn in a forked child and returns what it printed; the child ends
// with the status fn returns.
template <typename Fn>
std::string InChild(Fn fn, int *status) {
    return tg_test::RunInChild(
        [&](int fd) {
            // Sends everything the child prints to descriptor 1 into fd, the notes of the queue
            // layer as well as the case's own printf.
            dup2(fd, 1);
            int rc = fn();
            // ChildExit ends with _exit, which does not write out stdio buffers, so text still
            // held there would be lost.
            fflush(stdout);
            ChildExit(rc);
        },
        status);
}

// The creating open sizes the queue for its message count.  Raising it
// above msgmnb needs CAP_SYS_RESOURCE (of the host's user namespace).
TEST_F(CtrlLinkMsgQ, ByteLimitsOfCreatingOpens) {
    if (!HasCapSysResource()) GTEST_SKIP() << "needs CAP_SYS_RESOURCE to raise msg_qbytes above msgmnb";
    int st = 0;
    std::string out = InChild(
        [] {
            ptMsgQInitialize();
            ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0);
            ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_SND, 0);
            ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SND, 0);
            ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 1);  // reopening keeps the limit
            // Each limit is the message count times 1024 bytes: 80 give 81920, 20 give 20480 and
            // 40 give 40960. The fourth value repeats the first, because the receive entry names
            // the queue the send entry created.
            for (auto [o, m] : {std::pair{0, 2}, {5, 2}, {1, 2}, {0, 1}}) printf("%lu ", QBytes(o, m));
            std::vector<uint8_t> big(PT_MSGQ_MSG_MAX_LEN, 0x5A);
            ptMsgQWriteHeaderAll(big.data(), 0, 1, PT_MSGQ_PARAM_MAX_LEN);
            // 81920 / 1024 is exactly 80, so the 81st message finds no room. The bound of 100 ends
            // the loop even if the queue should take more.
            int sent = 0;
            while (sent < 100 && ptMsgQSend(H(0, 2), big.data()) == 0) ++sent;
            printf("sent %d errno %d\n", sent, errno);
            return 0;
        },
        &st);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    // 80 full-size messages fit, the 81st is refused at once
    EXPECT_EQ(out, "81920 20480 40960 81920 sent 80 errno " + std::to_string(EAGAIN) + "\n");
}

// Without the privilege the open goes on with the limit the queue has.
TEST_F(CtrlLinkMsgQ, ByteLimitRefusedKeepsTheQueueUsable) {
    int st = 0;
    std::string out = InChild(
        [] {
            struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
            struct __user_cap_data_struct data[2];
            syscall(SYS_capget, &hdr, data);
            // Clears the bit in the child only, so the test process keeps the privilege. It must
            // happen before the opens, since the kernel checks it when a limit is raised.
            data[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
            syscall(SYS_capset, &hdr, data);
            ptMsgQInitialize();
            int h = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0);
            ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_SND, 0);
            ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SND, 0);
            int r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 1);  // no attributes: no note
            printf("handles %d %d qbytes %lu\n", h, r, QBytes(0, 2));
            return 0;
        },
        &st);
    // The limit the queue keeps differs from host to host, so it is taken from the output. The
    // searched text is 19 characters long, hence the number starts at at + 19. Handles 2 and 1 are
    // H(0, 2) and H(0, 1).
    size_t at = out.find("handles 2 1 qbytes ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string have = std::to_string(strtoul(out.c_str() + at + 19, nullptr, 10));
    EXPECT_EQ(out, "Note : mq_open(/msg/appmain) keeps byte limit " + have + " (81920 refused)\n" +
                       "Note : mq_open(/msg/protrx) keeps byte limit " + have + " (20480 refused)\n" +
                       "Note : mq_open(/msg/appsub1) keeps byte limit " + have + " (40960 refused)\n" +
                       "handles 2 1 qbytes " + have + "\n");
}

TEST_F(CtrlLinkMsgQ, QueuesArePrivateAndOwnerOnly) {
    int st = 0;
    InChild(
        [] {
            ptMsgQInitialize();
            ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0);
            ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0);
            auto m = Type0(1, "child");
            // The exit status tells whether the message was really queued; without it, the empty
            // receive in the parent could simply come from a failed send.
            return ptMsgQSend(H(0, 2), m.data()) == 0 ? 0 : 1;
        },
        &st);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    OpenAppMain();
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), -1);  // the child's message stayed its own
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(g_astrMsgQMngInfo[0][1].siDesc, IPC_STAT, &ds), 0);
    // The mask leaves the nine permission bits; 0600 lets only the owner read and write.
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
}

TEST_F(CtrlLinkMsgQ, TwoOpenersShareOneQueue) {
    // the transmit thread receives on object 4; the gateway core and the
    // receive thread both send to it, through the same handle
    ASSERT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RCV, 1), H(4, 0));
    int core = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
    int rx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
    ASSERT_EQ(core, rx);
    uint8_t d[2] = {1, 2};
    // Both sends use the same priority, so they arrive in order. Type1 takes 4 header bytes, 4 of
    // sub-message and 2 of data; Type2 takes 4 and three 32-bit words, 16 in all. Since both
    // senders hold the same handle, only the sender byte at the front tells them apart.
    ASSERT_EQ(ptMsgQSendType1Msg(core, 0, PT_MSGQ_MSG_GEN_CMD, 10, d, 2), 0);
    ASSERT_EQ(ptMsgQSendType2Msg(rx, 5, PT_MSGQ_MSG_GEN_EVT, 14, 7, 8), 0);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    ASSERT_EQ(ptMsgQReceive(H(4, 0), buf, sizeof buf), 4 + 4 + 2);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(ptMsgQReceive(H(4, 0), buf, sizeof buf), 16);
    uint32_t sub, w1, w2;
    ASSERT_EQ(ptMsgQReadParamType2(buf, &sub, &w1, &w2), 0);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(sub, 14u);
    EXPECT_EQ(w1, 7u);
    EXPECT_EQ(w2, 8u);
}

TEST_F(CtrlLinkMsgQ, Type3ByteLayout) {
    // Filled with 0xEE so that a reserved byte the writer failed to set to 0 would show in the
    // comparison.
    std::vector<uint8_t> m(PT_MSGQ_MSG_MAX_LEN, 0xEE);
    const uint8_t d1[3] = {0xA1, 0xA2, 0xA3}, d2[2] = {0xB1, 0xB2};
    ASSERT_EQ(ptMsgQWriteHeaderAll(m.data(), 5, PT_MSGQ_MSG_MPPP_CMD, 12 + 3 + 2), 0);
    ASSERT_EQ(ptMsgQWriteParamType3(m.data(), 0x01020304, d1, 3, d2, 2), 4 + 12 + 5);
    uint32_t sub = 0x01020304;
    uint16_t l1 = 3, l2 = 2;
    std::vector<uint8_t> want = {5, PT_MSGQ_MSG_MPPP_CMD, 0, 17};
    want.resize(4 + 17);
    // The header's length is stored high byte first (0, 17), but the sub-message and both data
    // lengths are in host order, so the expected bytes are copied from variables.
    memcpy(&want[4], &sub, 4);
    want[8] = want[9] = 0;
    memcpy(&want[10], &l1, 2);
    memcpy(&want[12], d1, 3);
    // The second group follows data1 without padding: 12 + 3 = 15, then 2 reserved bytes, so
    // usLen2 lies at the odd offset 17 and data2 at 19.
    want[15] = want[16] = 0;
    memcpy(&want[17], &l2, 2);
    memcpy(&want[19], d2, 2);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 21), want);

    // an empty data1 gives no pointer, data2 starts 16 bytes in
    ASSERT_EQ(ptMsgQWriteHeaderParamLen(m.data(), 12 + 2), 0);
    ASSERT_NE(ptMsgQWriteParamType3(m.data(), 9, nullptr, 0, d2, 2), 0);
    // p1 and g1 start with values that are not the expected ones, so null and 0 must have been
    // written by the call.
    const uint8_t *p1 = m.data(), *p2 = nullptr;
    uint16_t g1 = 99, g2 = 0;
    ASSERT_EQ(ptMsgQGetParamType3(m.data(), &sub, &p1, &g1, &p2, &g2), 0);
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(g1, 0);
    EXPECT_EQ(p2, m.data() + 16);
    EXPECT_EQ(g2, 2);
    EXPECT_EQ(sub, 9u);
}

TEST_F(CtrlLinkMsgQ, LayoutsRoundTrip) {
    int snd = OpenAppMain();
    uint8_t data[40];
    // Multiples of 7 taken modulo 256 are all different for these 40 positions, so a shifted or
    // mixed-up copy cannot compare equal.
    for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i * 7);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN], out[PT_MSGQ_PARAM_MAX_LEN];
    uint32_t sub = 0, w1 = 0;
    uint16_t len = 0, len2 = 0;

    ASSERT_EQ(ptMsgQSendType0Msg(snd, 1, 2, data, 40), 0);
    ASSERT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 44);
    ASSERT_EQ(ptMsgQReadParamType0(buf, out, &len), 0);
    EXPECT_EQ(len, 40);
    EXPECT_EQ(memcmp(out, data, 40), 0);

    ASSERT_EQ(ptMsgQSendType1Msg(snd, 2, 3, 77, data, 1), 0);
    ASSERT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 9);
    const uint8_t *p = nullptr;
    ASSERT_EQ(ptMsgQGetParamType1(buf, &sub, &p, &len), 0);
    EXPECT_EQ(sub, 77u);
    EXPECT_EQ(len, 1);
    // The Get functions return pointers into the received buffer, here behind 4 header and 4
    // sub-message bytes, so they hold good only as long as buf is not reused. The Read functions
    // copy the data out.
    EXPECT_EQ(p, buf + 8);
    ASSERT_EQ(ptMsgQSendType1Msg(snd, 2, 3, 78, nullptr, 0), 0);
    ASSERT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 8);
    ASSERT_EQ(ptMsgQGetParamType1(buf, &sub, &p, &len), 0);
    EXPECT_EQ(p, nullptr);  // usParamLen 4

    ASSERT_EQ(ptMsgQSendType4Msg(snd, 3, 4, 5, 0xDEADBEEF, data, 10), 0);
    ASSERT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 4 + 12 + 10);
    ASSERT_EQ(ptMsgQReadParamType4(buf, &sub, &w1, out, &len), 0);
    EXPECT_EQ(sub, 5u);
    EXPECT_EQ(w1, 0xDEADBEEFu);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(memcmp(out, data, 10), 0);

    ASSERT_EQ(ptMsgQSendType3Msg(snd, 0, PT_MSGQ_MSG_MPPP_EVT, 1, data, 10, data + 10, 30), 0);
    ASSERT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 4 + 12 + 40);
    uint8_t o1[16];
    ASSERT_EQ(ptMsgQReadParamType3(buf, &sub, o1, &len, out, &len2), 0);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(len2, 30);
    EXPECT_EQ(memcmp(o1, data, 10), 0);
    EXPECT_EQ(memcmp(out, data + 10, 30), 0);
}

TEST_F(CtrlLinkMsgQ, SenderAndLengthLimits) {
    int snd = OpenAppMain();
    uint8_t m[PT_MSGQ_MSG_MAX_LEN];
    // Sender 7 is refused whichever way it is given: alone, with the whole header, or through a
    // one-call sender.
    EXPECT_EQ(ptMsgQWriteHeaderSenderID(m, 7), -1);
    EXPECT_EQ(ptMsgQWriteHeaderAll(m, 7, 0, 0), -1);
    // The parameter part may have 1020 bytes, the 1024 of a message less the 4 of the header; 1021
    // is the first length refused.
    EXPECT_EQ(ptMsgQWriteHeaderParamLen(m, 1021), -1);
    EXPECT_EQ(ptMsgQWriteHeaderParamLen(nullptr, 1), -1);
    EXPECT_EQ(ptMsgQSendType2Msg(snd, 7, 0, 0, 0, 0), -1);

    static uint8_t big[2048];
    errno = 0;
    // Type3 adds 12 fixed bytes to its data: 12 + 9 + 1000 = 1021 is one too many, while 12 + 8 +
    // 1000 = 1020 just fits and arrives as 1024 bytes with the header.
    EXPECT_EQ(ptMsgQSendType3Msg(snd, 0, 5, 1, big, 9, big, 1000), -1);  // 1021 bytes of parameters
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(ptMsgQSendType3Msg(snd, 0, 5, 1, big, 8, big, 1000), 0);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 1024);

    // lengths whose sum wraps in 16 or 32 bits are refused, not copied
    struct {
        unsigned l1, l2;
    } wraps[] = {{65530, 20}, {0xFFFFFFF8u, 20}, {20, 0xFFFFFFF4u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    // 65530 + 20 is 14 when cut to 16 bits, and 0xFFFFFFF8 + 20 is 12 in 32 bits. A check of the
    // wrapped sum alone would let such lengths through to the copy.
    for (auto w : wraps) {
        errno = 0;
        EXPECT_EQ(ptMsgQSendType3Msg(snd, 0, 5, 1, big, w.l1, big, w.l2), -1) << w.l1 << "+" << w.l2;
        EXPECT_EQ(errno, EINVAL);
    }
    // The fixed part can cause the wrap as well: for Type1, 4 + 0xFFFFFFFD becomes 1, and for
    // Type4, 12 + 0xFFFFFFF5 becomes 1. The 1017 bytes are too long without wrapping (4 + 1017 =
    // 1021), and a null pointer is refused when its length is not 0.
    EXPECT_EQ(ptMsgQSendType0Msg(snd, 0, 5, big, 0xFFFFFFFFu), -1);
    EXPECT_EQ(ptMsgQSendType1Msg(snd, 0, 5, 1, big, 0xFFFFFFFDu), -1);
    EXPECT_EQ(ptMsgQSendType4Msg(snd, 0, 5, 1, 2, big, 0xFFFFFFF5u), -1);
    EXPECT_EQ(ptMsgQSendType1Msg(snd, 0, 5, 1, big, 1017), -1);
    EXPECT_EQ(ptMsgQSendType1Msg(snd, 0, 5, 1, nullptr, 3), -1);
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), -1);  // nothing got through
    // The result is the offset behind the part written, or 0 for a refusal. 1000 + 25 passes the
    // 1024 bytes of a message, offset 3 lies inside the header, and 1000 + 24 ends exactly at the
    // limit.
    EXPECT_EQ(ptMsgQWriteParamPart(m, 1000, big, 25), 0);   // past the message
    EXPECT_EQ(ptMsgQWriteParamPart(m, 3, big, 1), 0);
    EXPECT_EQ(ptMsgQWriteParamPart(m, 1000, big, 24), 1024);
}

// The view a reader chooses by: header, sub-message and Type3 data, each
// only where the parameter part holds it.
TEST_F(CtrlLinkMsgQ, ViewOfTheFields) {
    uint8_t m[PT_MSGQ_MSG_MAX_LEN] = {};
    const uint8_t d1[3] = {1, 2, 3}, d2[2] = {4, 5};
    PtMsgQView v;
    ASSERT_EQ(ptMsgQWriteHeaderAll(m, 5, PT_MSGQ_MSG_GEN_EVT, 12 + 3 + 2), 0);
    ASSERT_NE(ptMsgQWriteParamType3(m, 14, d1, 3, d2, 2), 0);
    ASSERT_EQ(ptMsgQViewMsg(m, &v), 0);
    EXPECT_EQ(v.ucSenderID, 5);
    EXPECT_EQ(v.ucMessage, PT_MSGQ_MSG_GEN_EVT);
    EXPECT_EQ(v.usParamLen, 17);
    EXPECT_EQ(v.ucHasSubMsg, 1);
    EXPECT_EQ(v.uiSubMsg, 14u);
    EXPECT_EQ(v.ucIsType3, 1);
    // The view copies no data: both pointers lead into m and are good only while m stays
    // unchanged.
    EXPECT_EQ(v.pucData1, m + 12);
    EXPECT_EQ(v.usLen1, 3);
    EXPECT_EQ(v.pucData2, m + 19);  // behind data1 and its 2 reserved bytes and usLen2
    EXPECT_EQ(v.usLen2, 2);

    // a Type1 message: a sub-message, no Type3 data
    ASSERT_EQ(ptMsgQWriteHeaderAll(m, 0, PT_MSGQ_MSG_GEN_CMD, 4 + 2), 0);
    ASSERT_NE(ptMsgQWriteParamType1(m, 7, d2, 2), 0);
    ASSERT_EQ(ptMsgQViewMsg(m, &v), 0);
    EXPECT_EQ(v.ucHasSubMsg, 1);
    EXPECT_EQ(v.uiSubMsg, 7u);
    EXPECT_EQ(v.ucIsType3, 0);
    EXPECT_EQ(v.pucData2, nullptr);

    // too short for a sub-message: the header only
    ASSERT_EQ(ptMsgQWriteHeaderParamLen(m, 3), 0);
    ASSERT_EQ(ptMsgQViewMsg(m, &v), 0);
    EXPECT_EQ(v.ucSenderID, 0);
    EXPECT_EQ(v.usParamLen, 3);
    EXPECT_EQ(v.ucHasSubMsg, 0);
    EXPECT_EQ(v.ucIsType3, 0);
    EXPECT_EQ(ptMsgQViewMsg(nullptr, &v), -1);
}

TEST_F(CtrlLinkMsgQ, ReadersCheckLengths) {
    uint8_t m[PT_MSGQ_MSG_MAX_LEN] = {};
    uint8_t out[PT_MSGQ_PARAM_MAX_LEN];
    uint16_t l1, l2;
    uint32_t sub;
    const uint8_t *p1, *p2;
    // usLen1 claims more than the parameter part holds
    ptMsgQWriteHeaderAll(m, 0, 5, 12 + 4);
    ptMsgQWriteParamType3(m, 1, out, 4, nullptr, 0);
    // The intact message is read successfully first, so the failures that follow come from the
    // changed length alone.
    EXPECT_EQ(ptMsgQGetParamType3(m, &sub, &p1, &l1, &p2, &l2), 0);
    // With usLen1 at 5 the layout needs 12 + 5 = 17 bytes, but the parameter part has 16.
    uint16_t bad = 5;
    memcpy(m + 10, &bad, 2);
    EXPECT_EQ(ptMsgQGetParamType3(m, &sub, &p1, &l1, &p2, &l2), -1);
    EXPECT_EQ(ptMsgQReadParamType3(m, &sub, out, &l1, out, &l2), -1);
    // usLen2 past the end
    ptMsgQWriteParamType3(m, 1, out, 4, nullptr, 0);
    // Writing the parameters again has put usLen1 back to 4. Now usLen2, at offset 18 behind the 4
    // data bytes, claims one byte where none is left.
    bad = 1;
    memcpy(m + 18, &bad, 2);
    EXPECT_EQ(ptMsgQGetParamType3(m, &sub, &p1, &l1, &p2, &l2), -1);
    // too short for the layout, or longer than a message
    ptMsgQWriteHeaderParamLen(m, 3);
    EXPECT_EQ(ptMsgQReadParamSubMsg(m, &sub), -1);
    EXPECT_EQ(ptMsgQGetParamType1(m, &sub, &p1, &l1), -1);
    EXPECT_EQ(ptMsgQReadParamType2(m, &sub, nullptr, nullptr), -1);
    ptMsgQWriteHeaderParamLen(m, 11);
    EXPECT_EQ(ptMsgQGetParamType4(m, &sub, nullptr, &p1, &l1), -1);
    // Set directly in the header, because ptMsgQWriteHeaderParamLen refuses lengths over 1020.
    m[2] = 0x04;  // 1024 + ...
    m[3] = 0x00;
    EXPECT_EQ(ptMsgQReadParamType0(m, out, &l1), -1);
    EXPECT_EQ(ptMsgQReadParamType0(nullptr, out, &l1), -1);
    EXPECT_EQ(ptMsgQReadHeaderAll(nullptr, nullptr, nullptr, nullptr), 0);
    // Returns the header's 4 bytes, or 0 for a null message, and each output may be null. It does
    // not judge the length: m still claims 1024 here.
    EXPECT_EQ(ptMsgQReadHeaderAll(m, nullptr, nullptr, nullptr), 4);
}

TEST_F(CtrlLinkMsgQ, ReceiveBoundsCopyAndDropsInconsistentMessages) {
    int snd = OpenAppMain();
    uint8_t d[20] = {};
    ASSERT_EQ(ptMsgQSendType0Msg(snd, 0, 1, d, 20), 0);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    memset(buf, 0xCC, sizeof buf);
    errno = 0;
    // The message has 24 bytes. buf[8] is the first byte past the size given and must keep its
    // fill value; the next receive, with enough room, still gets the whole message.
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, 8), -1);  // does not fit: stays queued
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(buf[8], 0xCC);
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), 24);

    // a message whose header claims more than was queued is not handed on
    struct {
        long mtype;
        uint8_t text[8];
    } raw = {16, {0, 1, 0, 40, 1, 2, 3, 4}};
    // Goes straight to the kernel, past the checks of the send functions. The header claims 40
    // parameter bytes, but only 4 follow it; the size 8 counts the text without the type field.
    ASSERT_EQ(msgsnd(g_astrMsgQMngInfo[0][2].siDesc, &raw, 8, IPC_NOWAIT), 0);
    errno = 0;
    EXPECT_EQ(ptMsgQReceive(H(0, 1), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADMSG);
}

TEST_F(CtrlLinkMsgQ, MulticastEventCarriesTheGroupAddress) {
    ASSERT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RCV, 1), H(4, 0));
    int snd = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
    const uint8_t app[5] = {1, 2, 3, 4, 5};
    // The caller gives no address; the function puts the group's address and port into data1
    // itself and the application bytes into data2.
    ASSERT_EQ(ptMsgQSendMPPPEvtMC(snd, 0, app, 5), 0);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    ASSERT_EQ(ptMsgQReceive(H(4, 0), buf, sizeof buf), 4 + 12 + 10 + 5);
    EXPECT_EQ(buf[1], PT_MSGQ_MSG_MPPP_EVT);
    uint32_t sub;
    const uint8_t *e, *p;
    uint16_t el, pl;
    ASSERT_EQ(ptMsgQGetParamType3(buf, &sub, &e, &el, &p, &pl), 0);
    EXPECT_EQ(sub, static_cast<uint32_t>(PT_SUBMSG_SND_MC));
    // Two elements, each a type byte, a length byte and a value: 2 + 4 for the address and 2 + 2
    // for the port. So the address value is at offset 2 and the port value at 8, both in host
    // order.
    ASSERT_EQ(el, 10);
    uint32_t ip;
    uint16_t port;
    memcpy(&ip, e + 2, 4);
    memcpy(&port, e + 8, 2);
    EXPECT_EQ(e[0], PT_ADDR_IE_IP);
    EXPECT_EQ(e[1], 4);
    EXPECT_EQ(ip, 0xEF141332u);  // 239.20.19.50, host order
    EXPECT_EQ(e[6], PT_ADDR_IE_PORT);
    EXPECT_EQ(e[7], 2);
    EXPECT_EQ(port, 6254);
    EXPECT_EQ(pl, 5);
    EXPECT_EQ(memcmp(p, app, 5), 0);
}

}  // namespace

namespace {

// Any thread may send; each queue has one receiving thread.
TEST_F(CtrlLinkMsgQ, SendersInSeveralThreads) {
    int snd = OpenAppMain();
    constexpr int kPerThread = 300;
    std::atomic<int> refused{0};
    // The data carries the sender and then a running number in two bytes, high byte first, since
    // 300 numbers do not fit in one: 299 is sent as 1, 43.
    auto send = [&](uint8_t who) {
        for (int i = 0; i < kPerThread; ++i) {
            uint8_t d[4] = {who, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0};
            while (ptMsgQSendType0Msg(snd, who, 1, d, 4) != 0) refused.fetch_add(1);  // full: retry
        }
    };
    std::thread a(send, 1), b(send, 2);
    // Indexed by sender 1 or 2, so element 0 is not used. last starts at -1 so that the first
    // number expected is 0.
    int got[3] = {0, 0, 0}, last[3] = {-1, -1, -1};
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    bool ordered = true;
    while (got[1] + got[2] < 2 * kPerThread) {
        // An empty queue returns -1 at once, so this loop polls until the senders have put
        // something in; a good message has 4 + 4 = 8 bytes.
        if (ptMsgQReceive(H(0, 1), buf, sizeof buf) != 8) continue;
        int who = buf[4], seq = buf[5] << 8 | buf[6];
        // The two threads mix freely, so order is checked for each sender alone. Each number must
        // be one above the last, which also exposes a lost or repeated message.
        ordered = ordered && seq == last[who] + 1;
        last[who] = seq;
        ++got[who];
    }
    a.join();
    b.join();
    EXPECT_EQ(got[1], kPerThread);
    EXPECT_EQ(got[2], kPerThread);
    EXPECT_TRUE(ordered);  // first in, first out for each sender
}

}  // namespace
