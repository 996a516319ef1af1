// Fault-log records, stack dumps and the size bound; the symbol map.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "services/faultlog.h"
#include "tests/support/board_files.h"
#include "tests/support/fresh_board.h"

namespace {

using tg_test::WriteBoardFile;
using FaultLogReaders = FreshBoardTest;
using SymbolMap = FreshBoardTest;

std::string record(int i, bool with_dump, bool cr_dump = false) {
    char head[96];
    snprintf(head, sizeof head, "=== Fault Time : 2026-12-%02d 10:00:%02d ===\n", 1 + i % 28, i % 60);
    std::string r = head;
    r += "Unable to handle kernel paging request\n";
    char pc[48];
    snprintf(pc, sizeof pc, "PC is at %08x\n", 0xC0010000u + static_cast<unsigned>(i));
    r += pc;
    if (with_dump) {
        r += cr_dump ? "\rSP-dump Start:\n" : "SP-dump Start:\n";
        r += "  bec0: 00000001 c0123456\n";
        r += cr_dump ? "\rSP-dump End:\n" : "SP-dump End:\n";
    }
    r += "Process trunkgw\n";
    return r;
}


struct Log {
    FILE *f;
    explicit Log(const std::string &text) {
        WriteBoardFile("log.txt", text);
        f = fopen("log.txt", "r");
    }
    ~Log() { fclose(f); }
};

TEST_F(FaultLogReaders, CountSizeMoveAndPc) {
    std::string r0 = record(0, true), r1 = record(1, false), r2 = record(2, true, true);
    Log log("boot banner before any record\n" + r0 + r1 + r2);
    EXPECT_EQ(flt_getmax(log.f), 3);
    rewind(log.f);
    EXPECT_EQ(flt_getsize(log.f), static_cast<int>(std::max(r0.size(), r2.size())));

    char pc[FLT_PC_SIZE];
    for (int n = 0; n < 3; ++n) {
        rewind(log.f);
        ASSERT_EQ(flt_move(log.f, n), 0);
        ASSERT_EQ(flt_getpc(log.f, pc), 8);
        char want[9];
        snprintf(want, sizeof want, "%08x", 0xC0010000u + static_cast<unsigned>(n));
        EXPECT_STREQ(pc, want);
    }
    rewind(log.f);
    EXPECT_EQ(flt_move(log.f, 3), -1);
}

TEST_F(FaultLogReaders, ReadWithAndWithoutDump) {
    std::string r0 = record(0, true), r1 = record(1, true, true), r2 = record(2, false);
    Log log(r0 + r1 + r2);
    char buf[1024];

    ASSERT_EQ(flt_move(log.f, 0), 0);  // the very first line is a header
    EXPECT_EQ(flt_read(log.f, 1, buf, 1, sizeof buf), static_cast<int>(r0.size()));
    EXPECT_EQ(std::string(buf), r0);

    rewind(log.f);
    ASSERT_EQ(flt_move(log.f, 1), 0);
    int n = flt_read(log.f, 2, buf, 0, sizeof buf);
    std::string got(buf);
    EXPECT_EQ(n, static_cast<int>(got.size()));
    EXPECT_EQ(got.find("SP-dump"), std::string::npos) << got;
    EXPECT_EQ(got.find("bec0"), std::string::npos);
    EXPECT_NE(got.find("PC is at c0010001"), std::string::npos);
    EXPECT_NE(got.find("PC is at c0010002"), std::string::npos);
    EXPECT_EQ(got.find("c0010000"), std::string::npos);
}

TEST_F(FaultLogReaders, DumpWithoutEndStopsAtNextHeader) {
    std::string cut = "=== Fault Time : a\nPC is at 00000001\nSP-dump Start:\n  dead\n";
    std::string next = record(1, false);
    Log log(cut + next);
    char buf[1024];
    ASSERT_EQ(flt_move(log.f, 0), 0);
    flt_read(log.f, 2, buf, 0, sizeof buf);
    EXPECT_NE(std::string(buf).find(next), std::string::npos) << buf;
}

TEST_F(FaultLogReaders, CopyNeverPassesTheGivenSize) {
    std::string r0 = record(0, true);
    Log log(r0);
    char buf[64];
    memset(buf, '#', sizeof buf);
    ASSERT_EQ(flt_move(log.f, 0), 0);
    EXPECT_EQ(flt_read(log.f, 1, buf, 1, 20), 19);
    EXPECT_EQ(buf[19], '\0');
    EXPECT_EQ(buf[20], '#');
    EXPECT_EQ(std::string(buf), r0.substr(0, 19));
}

TEST_F(SymbolMap, NearestLowerLineAndEnd) {
    std::string map =
        "00008000 T _start\n"
        "00008100 T main\n"
        "00008200 t helper\n"
        "00009000 A _end\n";
    WriteBoardFile("map.txt", map);
    FILE *f = fopen("map.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sym_getend(f), 0x9000u);
    char line[SYM_LINE_MAX];
    EXPECT_EQ(sym_getsymbol(f, 0x8100, line), 15);
    EXPECT_STREQ(line, "00008100 T main");
    EXPECT_GT(sym_getsymbol(f, 0x8150, line), 0);
    EXPECT_STREQ(line, "00008100 T main");
    EXPECT_EQ(sym_getsymbol(f, 0x7000, line), -4);
    fclose(f);

    WriteBoardFile("map2.txt", "00008000 T _start\n00009000 T last\n");
    f = fopen("map2.txt", "r");
    EXPECT_EQ(sym_getend(f), 0u);
    fclose(f);

    // a line longer than the room is cut, not overrun
    std::string longname(400, 'x');
    WriteBoardFile("map3.txt", "00008000 T " + longname + "\n00009000 A _end\n");
    f = fopen("map3.txt", "r");
    char big[SYM_LINE_MAX + 16];
    memset(big, '#', sizeof big);
    EXPECT_EQ(sym_getsymbol(f, 0x8001, big), SYM_LINE_MAX - 1);
    EXPECT_EQ(big[SYM_LINE_MAX], '#');
    fclose(f);
}

}  // namespace
