// Print and input lines: the cut rule, routing, the drain and input feeding.
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/console_globals.h"
#include "services/print_lines.h"
#include "tests/support/capture.h"
#include "tests/unit/services/line_fixture.h"

namespace {

using tg_test::DrainPrintLine;

class PrintLines : public ::testing::Test {
protected:
    void SetUp() override {
        LI_PrnInitialize();
        LI_InpInitialize();
    }
};

TEST_F(PrintLines, TextBeforeOpenIsDiscarded) {
    // With driver 0 closed, the formatted writer answers 0, the character writer -1 and the reader
    // -2. The empty drain after the open shows that the early text was not kept anywhere.
    EXPECT_EQ(mt_printf("early %d\r\n", 1), 0);
    EXPECT_EQ(LI_PutCharPrn(0, 'x'), -1);
    char c;
    EXPECT_EQ(mt_getchar(&c), -2);
    ASSERT_EQ(LI_OpenPrint(0, 2, 16384, 1), 0);
    EXPECT_TRUE(DrainPrintLine(0).empty());
    EXPECT_EQ(mt_printf("now\r\n"), 5);
    EXPECT_EQ(DrainPrintLine(0), std::vector<std::string>{"now\r\n"});
}

// A 10-byte text against a queue with a given room left.
TEST_F(PrintLines, CutRuleAtTheRoomBoundary) {
    // A text that does not fit is cut to the room left, and the three-byte mark counts towards it:
    // room 9 takes six characters and the mark. Room 2 cannot hold even the mark, so nothing is
    // queued and the answer is 0.
    struct Case {
        int room;
        int answer;
        const char *queued;
    } cases[] = {
        {2, 0, nullptr},
        {3, 3, "~\n\r"},
        {4, 4, "0~\n\r"},
        {9, 9, "012345~\n\r"},
        {10, 10, "0123456789"},
        {11, 10, "0123456789"},
    };
    const int kSize = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        LI_PrnInitialize();
        ASSERT_EQ(LI_OpenPrint(5, 2, kSize, 0), 0);
        // One message fills the queue up to the wanted room; for room 3 it is 37 bytes of the 40.
        std::string filler(static_cast<size_t>(kSize - c.room), 'f');
        ASSERT_EQ(LI_PutStringPrn(5, filler.data(), static_cast<int>(filler.size())), kSize - c.room);
        EXPECT_EQ(LI_PutStringPrn(5, "0123456789", 10), c.answer);
        std::vector<std::string> want{filler};
        if (c.queued) want.emplace_back(c.queued);
        EXPECT_EQ(DrainPrintLine(5), want);
        LI_ClosePrint(5);
    }
}

TEST_F(PrintLines, OverlongTextIsCutToOneMessage) {
    ASSERT_EQ(LI_OpenPrint(0, 2, 16384, 1), 0);
    std::string big(3000, 'a');
    // The queue has room for all 3000 bytes here, so it is the message limit that cuts the text.
    // The mark lies inside LI_MSG_TEXT_MAX, so the last four bytes are one kept letter and the
    // mark.
    EXPECT_EQ(LI_PutStringPrn(0, big.data(), 3000), LI_MSG_TEXT_MAX);
    auto got = DrainPrintLine(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), static_cast<size_t>(LI_MSG_TEXT_MAX));
    EXPECT_EQ(got[0].substr(LI_MSG_TEXT_MAX - 4), "a~\n\r");
    // the formatting front-end keeps below one message
    std::string fmt(5000, 'b');
    EXPECT_EQ(mt_printf("%s", fmt.c_str()), LI_FMT_BUF - 1);
}

TEST_F(PrintLines, SixteenWritersNeverBlockWhileNobodyDrains) {
    static const char kLine[] = "[%08d] writer %2d line %4d .........................\r\n";
    // The field widths keep this length the same for every writer and loop number used below, so a
    // message of another size must be a cut one or a single character.
    const size_t kLen = 58;
    ASSERT_EQ(LI_OpenPrint(0, 2, 16384, 1), 0);
    std::atomic<long> queued{0};
    std::vector<std::thread> writers;
    // Together the threads offer 16 * 500 * 58 = 464000 bytes to a queue of 16384, so nearly all
    // calls meet a full queue.
    for (int t = 0; t < 16; ++t)
        writers.emplace_back([&queued, t] {
            for (int i = 0; i < 500; ++i) queued += mt_printf(kLine, i, t, i);
        });
    for (auto &w : writers) w.join();   // a writer that waited for room would never get here
    // the character writer waits only with the blocking flag
    LI_ChangePrintState(0, 1, 1, 0, 1);
    int chars = 0;
    while (LI_PutCharPrn(0, 'x') == 1) ++chars;
    // With three or more bytes free, a later line would have been cut to fit and queued, so the
    // writers leave room for two single characters at most.
    EXPECT_LE(chars, 2);
    long total = 0;
    for (const std::string &m : DrainPrintLine(0)) {
        total += static_cast<long>(m.size());
        if (m.size() != kLen && m != "x") {
            EXPECT_EQ(m.substr(m.size() - 3), "~\n\r");
        }
    }
    // The bytes drained must equal the sum of the answers the writers got; a wrong count or a lost
    // message under contention would break this.
    EXPECT_EQ(total, queued.load() + chars);
    EXPECT_LE(total, 16384);
    EXPECT_GT(total, 16384 - static_cast<long>(kLen));
}

TEST_F(PrintLines, HeldBackDriverKeepsItsOrderSevenPerPass) {
    FakeLine line;
    ASSERT_EQ(line.Install(), 2);
    ASSERT_EQ(LI_OpenPrint(0, 2, 16384, 1), 0);
    ASSERT_EQ(LI_OpenPrint(1, 2, 16384, 1), 0);
    LI_DisablePrintLine(2, 0);   // driver 1 held back, driver 0 kept
    for (int i = 0; i < 10; ++i) vm_printf("%d,", i);
    mt_printf("main;");
    EXPECT_EQ(LI_PrintAll(0), 1);
    EXPECT_EQ(line.out, "main;");
    // The answer is 0 although ten messages wait on driver 1: a pass reports what it printed, not
    // what is pending.
    EXPECT_EQ(LI_PrintAll(0), 0);
    LI_EnablePrintLine(2, 0);
    EXPECT_EQ(LI_PrintAll(0), 1);
    EXPECT_EQ(line.out, "main;0,1,2,3,4,5,6,");
    EXPECT_EQ(LI_PrintAll(0), 1);
    EXPECT_EQ(line.out, "main;0,1,2,3,4,5,6,7,8,9,");
    COMM_Close_Line_IF(2);
}

TEST_F(PrintLines, RoutingAndBackups) {
    EXPECT_EQ(LI_ChangePrintLine(3, 2), -1);
    EXPECT_EQ(LI_GetPrintLine(3), -1);
    ASSERT_EQ(UL_OpenLineDefault(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LI_GetPrintLine(i), 0);
    EXPECT_EQ(LI_GetPrintLine(4), -1);
    EXPECT_EQ(LI_GetIputLine(0), 0);
    EXPECT_EQ(LI_ChangePrintLine(1, 3), 0);
    EXPECT_EQ(LI_GetPrintLine(1), 3);
    LI_RecoverBackupPrintLine();
    EXPECT_EQ(LI_GetPrintLine(1), 0);
    LI_ChangeAllPrintLine(10);   // refused
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LI_GetPrintLine(i), 0);
    LI_ChangeAllPrintLine(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LI_GetPrintLine(i), 4);
    EXPECT_EQ(LI_GetPrintLine(5), -1);
    LI_RecoverBackupPrintLine();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LI_GetPrintLine(i), 0);
    EXPECT_EQ(LI_GetPrintLine(10), -1);
    EXPECT_EQ(LI_OpenPrint(0, 0, 100, 0), -1) << "already open";
}

TEST_F(PrintLines, LogPrintIsSilentInMaintenanceMode) {
    ASSERT_EQ(LI_OpenPrint(0, 2, 16384, 1), 0);
    g_InMntMode = 1;
    // The answer 1 does not mean that text was queued; the drain of driver 0 at the end finds only
    // the second message.
    EXPECT_EQ(lm_printf("hidden\r\n"), 1);
    g_InMntMode = 0;
    EXPECT_EQ(lm_printf("shown\r\n"), 7);
    EXPECT_EQ(vm_printf_raw("x"), 0) << "driver 1 closed";
    ASSERT_EQ(LI_OpenPrint(1, 2, 16384, 1), 0);
    ASSERT_EQ(LI_OpenPrint(2, 2, 16384, 1), 0);
    // The answers count the prefix the front-end adds: "RAW-x" is 5 bytes and "[HTTP] y" is 8.
    EXPECT_EQ(vm_printf_raw("x"), 5);
    EXPECT_EQ(ht_printf("y"), 8);
    EXPECT_EQ(DrainPrintLine(0), std::vector<std::string>{"shown\r\n"});
    EXPECT_EQ(DrainPrintLine(1), std::vector<std::string>{"RAW-x"});
    EXPECT_EQ(DrainPrintLine(2), std::vector<std::string>{"[HTTP] y"});
}

TEST(SeedGenerator, KeysWrapAfter65535) {
    g_seedMsgId = g_seedMsgType = 1;  // as at start, whatever opened queues before
    EXPECT_EQ(seed_genMsgKey(), 0x33550001);
    // The first call gave 1 and this loop uses up 2 to 65535, one number per step, so the next key
    // has 0 in its low half. The type counter runs apart from it and still starts at 1.
    for (int i = 2; i < 65536; ++i) seed_genMsgKey();
    EXPECT_EQ(seed_genMsgKey(), 0x33550000);
    EXPECT_EQ(seed_genMsgType(), 1);
    EXPECT_EQ(seed_genMsgType(), 2);
}

TEST_F(PrintLines, InputConflictsLocksAndBackups) {
    ASSERT_EQ(LI_OpenInput(0, 0, 1024, 1), 0);
    EXPECT_EQ(LI_OpenInput(1, 0, 1024, 1), -1) << "line 0 taken by input 0";
    LI_ChangeInputState(0, 1, 0, 1, 1);   // AND: put-enable off
    ASSERT_EQ(LI_OpenInput(1, 0, 1024, 1), 0);
    EXPECT_EQ(LI_LockInputLine(1), 0);
    EXPECT_EQ(LI_LockInputLine(0), -1);
    EXPECT_EQ(LI_GetInputMode(1), 1);
    EXPECT_EQ(LI_UnlockInputLine(1), 0);
    EXPECT_EQ(LI_LockInputLine(0), 0);
    EXPECT_EQ(LI_LockInputLine(5), -1) << "closed";
    EXPECT_EQ(LI_UnlockInputLine(5), -1);

    ASSERT_EQ(LI_OpenInput(2, 3, 1024, 1), 0);
    EXPECT_EQ(LI_ChangeIputLine(1, 3), -1) << "input 2 reads line 3";
    EXPECT_EQ(LI_ChangeIputLine(1, 4), 0);
    EXPECT_EQ(LI_GetIputLine(1), 4);
    EXPECT_EQ(LI_ChangeIputLine(7, 5), -2) << "closed";
    EXPECT_EQ(LI_ChangeIputLine(7, 4), -1) << "the conflict test comes first";
    EXPECT_EQ(LI_ChangeIputLine(10, 4), -2);
    EXPECT_EQ(LI_GetIputLine(7), -2);

    char c;
    // For an open driver -1 means that no character is waiting, while a closed one answers -2.
    EXPECT_EQ(LI_GetCharInput(1, &c), -1);
    EXPECT_EQ(LI_GetCharInput(7, &c), -2);
    EXPECT_EQ(LI_GetCharInput(11, &c), -1);
}

TEST_F(PrintLines, InputFeedingOneCharPerPass) {
    FakeLine line;
    ASSERT_EQ(line.Install(), 2);
    ASSERT_EQ(LI_OpenInput(0, 2, 1024, 1), 0);
    line.Feed("ab");
    EXPECT_EQ(LI_PutCharAll(0), 1);
    EXPECT_EQ(LI_PutCharAll(0), 1);
    EXPECT_EQ(LI_PutCharAll(0), 0);
    char c;
    ASSERT_EQ(mt_getchar(&c), 0);
    EXPECT_EQ(c, 'a');
    line.Feed("xyz");
    LI_PutCharAll(0);
    // The flush drops both the "b" left from the first feed and the "x" just taken from the line.
    mt_flush();
    EXPECT_EQ(mt_getchar(&c), -1);
    // put-enable off: what is taken from the line is lost
    LI_ChangeInputState(0, 1, 0, 1, 1);
    LI_PutCharAll(0);
    // The "y" was taken off the line and thrown away, which leaves only the "z" to arrive once
    // put-enable is back.
    EXPECT_EQ(line.in.size(), 1u);
    LI_ChangeInputState(0, 0, 1, 0, 0);
    LI_PutCharAll(0);
    ASSERT_EQ(mt_getchar(&c), 0);
    EXPECT_EQ(c, 'z');
    // With a driver open the answer tells whether a character moved; with none open the argument
    // comes straight back.
    EXPECT_EQ(LI_PutCharAll(42), 0);
    LI_InpInitialize();
    EXPECT_EQ(LI_PutCharAll(42), 42) << "no open driver";
    COMM_Close_Line_IF(2);
}

TEST_F(PrintLines, LockedLineIsLeftToItsHolder) {
    FakeLine line;
    ASSERT_EQ(line.Install(), 2);
    ASSERT_EQ(LI_OpenInput(0, 2, 1024, 1), 0);
    // Put-enable must be off while driver 1 opens on the same line, or the open would be refused.
    // It is set again only after driver 1 holds the lock, so that both drivers want the input.
    LI_ChangeInputState(0, 1, 0, 1, 1);
    ASSERT_EQ(LI_OpenInput(1, 2, 1024, 1), 0);
    ASSERT_EQ(LI_LockInputLine(1), 0);
    LI_ChangeInputState(0, 0, 1, 0, 0);   // driver 0 takes input again
    line.Feed("pw");
    LI_PutCharAll(0);
    LI_PutCharAll(0);
    char c;
    EXPECT_EQ(LI_GetCharInput(0, &c), -1) << "locked line read by another driver";
    std::string got;
    while (LI_GetCharInput(1, &c) == 0) got += c;
    EXPECT_EQ(got, "pw");
    COMM_Close_Line_IF(2);
}

// The line monitor drains every print line and feeds input driver 0 on one
// thread: a full input queue must not stop it.
TEST_F(PrintLines, FullInputQueueDoesNotStallTheLineMonitor) {
    FakeLine line;
    ASSERT_EQ(line.Install(), 2);
    // The input queue holds four characters, so from the fifth pass on it is full while printing
    // must continue.
    ASSERT_EQ(LI_OpenInput(0, 2, 4, 1), 0);
    ASSERT_EQ(LI_OpenPrint(0, 2, 16384, 1), 0);
    line.Feed("0123456789");
    for (int pass = 0; pass < 10; ++pass) {
        mt_printf("%d", pass);
        LI_PrintAll(0);
        LI_PutCharAll(0);
    }
    EXPECT_EQ(line.out, "0123456789");
    EXPECT_EQ(line.in.size(), 6u) << "characters beyond the queue stay on the line";
    char c;
    std::string got;
    while (mt_getchar(&c) == 0) got += c;
    EXPECT_EQ(got, "0123");
    // The reads above emptied the queue, so four of the six waiting characters follow and "89"
    // stays on the line.
    for (int pass = 0; pass < 10; ++pass) LI_PutCharAll(0);
    while (mt_getchar(&c) == 0) got += c;
    EXPECT_EQ(got, "01234567");

    // without the blocking flag a character that does not fit is dropped
    LI_ChangeInputState(0, 1, 1, 0, 1);
    line.Feed("abcdef");
    // The line holds "89abcdef". Six passes take six characters: "89ab" fills the queue, "c" and
    // "d" are lost, and "ef" is not reached.
    for (int pass = 0; pass < 6; ++pass) LI_PutCharAll(0);
    EXPECT_EQ(std::string(line.in.begin(), line.in.end()), "ef");
    got.clear();
    while (mt_getchar(&c) == 0) got += c;
    EXPECT_EQ(got, "89ab");
    COMM_Close_Line_IF(2);
}

}  // namespace

namespace {
TEST(ConsoleGlobals, StartValuesTheStackReliesOn) {
    EXPECT_EQ(Num_Of_Port.load(), 30);
    EXPECT_EQ(g_Facility_Control.load(), 1);
    EXPECT_EQ(tr_l2_Flag.load(), 0);
    EXPECT_EQ(tr_l3_Flag.load(), 0);
    EXPECT_EQ(mnt_IsLogState(), 0);
    g_InMntMode = 2;
    // The function hands back the mode value itself, not just 0 or 1.
    EXPECT_EQ(mnt_IsLogState(), 2);
    g_InMntMode = 0;  // the start value again, for the cases after this one
}
}  // namespace

namespace {
// With no queue to be had (the queue table of a fresh IPC namespace used
// up), an open answers -1 and leaves the driver closed and holding
// nothing; once a queue can be made again, the same open succeeds.
TEST(PrintLinesQueueFailure, OpenThatGetsNoQueueLeavesTheDriverClosed) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The queue table is used up in a child process, so the test process keeps its own IPC
    // namespace and queues. The child reports through the pipe, because a failed gtest check there
    // would not reach the parent's results.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        // Does not return: the first report ends the child, and an empty one means success. _exit
        // keeps the child from running the exit handlers and flushing the stdio buffers it
        // inherited from the parent.
        auto out = [&](const std::string &s) {
            if (write(p[1], s.data(), s.size()) < 0) _exit(2);
            _exit(0);
        };
        // Creating the namespace needs a privilege the test may not have, and then the case is
        // skipped. The queues made below vanish with the namespace when the child ends.
        if (unshare(CLONE_NEWIPC) != 0) out("SKIP: no IPC namespace");
        LI_PrnInitialize();
        LI_InpInitialize();
        std::vector<int> hog;
        // The size limit is tested first, so the loop ends even where the system keeps granting
        // queues; reaching it counts as a failed setup.
        for (int q; hog.size() < 100000 && (q = msgget(IPC_PRIVATE, IPC_CREAT | 0600)) >= 0;) hog.push_back(q);
        if (hog.empty() || hog.size() == 100000) out("queue table not exhausted");
        if (LI_OpenPrint(4, 2, 1024, 0) != -1) out("print open without a queue");
        if (LI_GetPrintLine(4) != -1 || mt_printf("x") != 0 || LI_PutCharPrn(4, 'x') != -1) out("print driver not closed");
        if (LI_OpenInput(4, 2, 1024, 0) != -1) out("input open without a queue");
        if (LI_GetIputLine(4) != -2) out("input driver not closed");
        // Gives back exactly one queue. The print open uses it up, so a second one has to be freed
        // before the input open can succeed.
        msgctl(hog.back(), IPC_RMID, nullptr);
        hog.pop_back();
        if (LI_OpenPrint(4, 2, 1024, 0) != 0) out("print retry failed");
        if (LI_PutStringPrn(4, "ok", 2) != 2) out("print retry cannot queue");
        msgctl(hog.back(), IPC_RMID, nullptr);
        hog.pop_back();
        if (LI_OpenInput(4, 2, 1024, 0) != 0) out("input retry failed");
        out("");
    }
    // The parent must close its own write end, or the read loop would never see end of file after
    // the child exits.
    close(p[1]);
    std::string r;
    char buf[256];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (r.rfind("SKIP:", 0) == 0) GTEST_SKIP() << r;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(r, "");
}
}  // namespace
