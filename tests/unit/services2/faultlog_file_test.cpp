// getfaultlog and resizefaultlog on the board's /fault_log.txt.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/faultlog.h"
#include "tests/support/board_files.h"
#include "tests/support/fresh_board.h"

namespace {

using tg_test::ReadBoardText;
using tg_test::WriteBoardFile;
using GetFaultLog = FreshBoardTest;
using ResizeFaultLog = FreshBoardTest;
using GetSymbol = FreshBoardTest;

std::string record(int i) {
    char text[256];
    snprintf(text, sizeof text,
             "=== Fault Time : 2026-12-01 10:%02d:00 ===\nOops %d\nPC is at %08x\n\rSP-dump Start:\n"
             "  0000: %08x\n\rSP-dump End:\nend %d\n",
             i % 60, i, 0xC0000000u + static_cast<unsigned>(i), static_cast<unsigned>(i), i);
    return text;
}

TEST_F(GetFaultLog, Requests) {
    char buf[2048];
    EXPECT_EQ(getfaultlog(FLT_COUNT, 0, buf, 0, sizeof buf), -1);  // no log yet
    std::string all;
    for (int i = 0; i < 3; ++i) all += record(i);
    WriteBoardFile("/fault_log.txt", all);
    EXPECT_EQ(getfaultlog(FLT_COUNT, 0, nullptr, 0, 0), 3);
    EXPECT_EQ(getfaultlog(FLT_MAXSIZE, 0, nullptr, 0, 0), static_cast<int>(record(0).size()) + 80);

    ASSERT_EQ(getfaultlog(FLT_GETPC, 2, buf, 0, sizeof buf), 8);
    EXPECT_STREQ(buf, "c0000002");
    EXPECT_EQ(getfaultlog(FLT_GETPC, -1, buf, 0, sizeof buf), -2);
    EXPECT_EQ(getfaultlog(FLT_GETPC, 3, buf, 0, sizeof buf), -3);
    EXPECT_EQ(getfaultlog(FLT_GETPC, 0, buf, 0, 8), -2);  // 8 characters and the NUL need 9

    int n = getfaultlog(1, 1, buf, 1, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(record(1).size()));
    EXPECT_EQ(std::string(buf), record(1));
    n = getfaultlog(1, 1, buf, 0, sizeof buf);
    EXPECT_EQ(std::string(buf).find("SP-dump"), std::string::npos);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    EXPECT_EQ(getfaultlog(0, 0, buf, 0, sizeof buf), -2);
    EXPECT_EQ(getfaultlog(5, 1, buf, 0, sizeof buf), -3);
    EXPECT_EQ(getfaultlog(-5, 1, buf, 0, sizeof buf), -2);
    EXPECT_EQ(getfaultlog(0, 1, buf, 0, 0), -2);

    // a caller's buffer is never overrun
    char small[32];
    memset(small, '#', sizeof small);
    EXPECT_EQ(getfaultlog(0, 3, small, 1, 16), 15);
    EXPECT_EQ(small[15], '\0');
    EXPECT_EQ(small[16], '#');

    std::string nopc = "=== Fault Time : x\nno program counter here\n";
    WriteBoardFile("/fault_log.txt", nopc);
    EXPECT_EQ(getfaultlog(FLT_GETPC, 0, buf, 0, sizeof buf), -4);

    EXPECT_EQ(getfaultlog(FLT_CLEAR, 0, nullptr, 0, 0), -1);
    EXPECT_EQ(access("/fault_log.txt", F_OK), -1);
    EXPECT_EQ(getfaultlog(FLT_MAXSIZE, 0, nullptr, 0, 0), -1);
}

TEST_F(ResizeFaultLog, KeepsTheLastRecordsWithTheirDumps) {
    EXPECT_EQ(resizefaultlog(20), -2);
    EXPECT_EQ(resizefaultlog(0), -1);
    std::string all, last20;
    for (int i = 0; i < 25; ++i) {
        all += record(i);
        if (i >= 5) last20 += record(i);
    }
    WriteBoardFile("/fault_log.txt", "crash recorder v1\n" + all);
    // a temporary left by a trim cut short does not block the next one
    FILE *stale = fopen("/_fault_log.txt", "w");
    ASSERT_NE(stale, nullptr);
    fclose(stale);
    EXPECT_EQ(resizefaultlog(20), 0);
    EXPECT_EQ(ReadBoardText("/fault_log.txt"), last20);
    EXPECT_EQ(access("/_fault_log.txt", F_OK), -1);
    struct stat st;
    ASSERT_EQ(stat("/fault_log.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(resizefaultlog(20), 20);  // nothing more to cut
    EXPECT_EQ(ReadBoardText("/fault_log.txt"), last20);
    WriteBoardFile("/fault_log.txt", "");
    EXPECT_EQ(resizefaultlog(20), -2);
}

TEST_F(GetSymbol, MapFile) {
    char line[SYM_LINE_MAX];
    EXPECT_EQ(getsymbol("00008000", line), -1);
    mkdir("/etc", 0700);
    FILE *f = fopen("/etc/_app.map", "w");
    ASSERT_NE(f, nullptr);
    fputs("00008000 T _start\n00008100 T main\n00009000 A _end\n", f);
    fclose(f);
    EXPECT_EQ(getsymbol("00008120", line), 15);
    EXPECT_STREQ(line, "00008100 T main");
    EXPECT_EQ(getsymbol("00009001", line), -3);
    EXPECT_EQ(getsymbol("00007000", line), -4);
}

}  // namespace
