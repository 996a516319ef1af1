// Fault injection on board files, through write() and through stdio.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pal/pal.h"
#include "tests/support/board_files.h"
#include "tests/support/board_root.h"
#include "tests/support/fresh_board.h"

namespace {

using tg_test::ReadHostFile;

// Arms faults through pal_fault_inject, makes ordinary POSIX or stdio calls on board paths, then
// compares what each call reported with what reached the backing file. ReadHostFile supplies the
// bytes that landed, so a silently lost write shows as a difference between the two. The fixture
// starts each test on a fresh board with a /home directory and clears the faults afterwards, so an
// armed fault cannot leak into the next test.
class PalFaults : public testing::Test {
protected:
    void SetUp() override {
        tg_test_fresh_board();
        ASSERT_EQ(0, mkdir("/home", 0700));
    }
    // Runs after a failed ASSERT too, so a test may return early with a fault still armed.
    void TearDown() override { pal_fault_clear(); }
};

TEST_F(PalFaults, PowerCutLosesTheRestButReportsSuccess) {
    ASSERT_EQ(0, pal_fault_inject("/home/config1", PAL_FAULT_CUT_AFTER, 5));
    int fd = open("/home/config1", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The 5 bytes are counted across calls: "abc" uses 3, "defg" gets only "de" through and "hi"
    // nothing, yet each call returns its full length.
    EXPECT_EQ(3, write(fd, "abc", 3));
    EXPECT_EQ(4, write(fd, "defg", 4));
    EXPECT_EQ(2, write(fd, "hi", 2));
    EXPECT_EQ(0, close(fd));
    EXPECT_EQ("abcde", ReadHostFile("/home/config1"));

    // a write in place counts towards the cut as well
    ASSERT_EQ(0, pal_fault_inject("/home/flash", PAL_FAULT_CUT_AFTER, 10));
    fd = open("/home/flash", O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(8, write(fd, "........", 8));
    // 8 of the 10 bytes are spent already, so only "AB" lands, at offsets 4 and 5.
    EXPECT_EQ(4, pwrite(fd, "ABCD", 4, 4));
    EXPECT_EQ(2, pwrite(fd, "xy", 2, 0));  // past the cut: reported, lost
    EXPECT_EQ(0, close(fd));
    EXPECT_EQ("....AB..", ReadHostFile("/home/flash"));

    // another file is not affected
    fd = open("/home/config2", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(6, write(fd, "intact", 6));
    close(fd);
    EXPECT_EQ("intact", ReadHostFile("/home/config2"));
}

TEST_F(PalFaults, PowerFailureFreezesEveryBoardFile) {
    int fd = open("/home/config1", O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(3, write(fd, "old", 3));
    close(fd);
    // a save through a temporary file, with the power failing inside it
    ASSERT_EQ(0, pal_fault_inject(nullptr, PAL_FAULT_CUT_AFTER, 4));
    // With a null path the cut covers the whole board: "new-" uses up the 4 bytes, and the changes
    // that follow report success without taking effect.
    fd = open("/home/config1.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(11, write(fd, "new-content", 11));
    close(fd);
    EXPECT_EQ(0, rename("/home/config1.tmp", "/home/config1"));
    EXPECT_EQ(0, unlink("/home/config1"));
    // Even O_TRUNC must leave the content alone while the board is frozen.
    fd = open("/home/config1", O_WRONLY | O_TRUNC);
    EXPECT_EQ(3, write(fd, "xyz", 3));
    EXPECT_EQ(0, ftruncate(fd, 1));
    EXPECT_EQ(0, truncate("/home/config1", 1));
    close(fd);
    pal_fault_clear();
    // Clearing the fault ends the freeze but brings nothing back: the old file is whole and the
    // temporary one stays cut.
    EXPECT_EQ("old", ReadHostFile("/home/config1"));
    EXPECT_EQ("new-", ReadHostFile("/home/config1.tmp"));
}

TEST_F(PalFaults, StdioWritesSeeTheFaultsToo) {
    ASSERT_EQ(0, pal_fault_inject("/home/config1", PAL_FAULT_CUT_AFTER, 8));
    FILE *fp = fopen("/home/config1", "w");
    ASSERT_NE(nullptr, fp);
    // The two lines make 40 bytes, of which the cut keeps the first 8, and fclose still reports
    // success.
    EXPECT_GT(fputs("ipaddr=10.10.10.2\n", fp), 0);
    EXPECT_GT(fprintf(fp, "netmask=%s\n", "255.255.255.0"), 0);
    EXPECT_EQ(0, fclose(fp));
    EXPECT_EQ("ipaddr=1", ReadHostFile("/home/config1"));

    ASSERT_EQ(0, pal_fault_inject("/home/config2", PAL_FAULT_ENOSPC, 0));
    fp = fopen("/home/config2", "w");
    ASSERT_NE(nullptr, fp);
    fputs("x", fp);
    // fputs only fills the stream's buffer, so the full disk shows when fflush pushes the byte
    // out. Zeroing errno keeps a stale value from satisfying the check.
    errno = 0;
    EXPECT_EQ(EOF, fflush(fp));
    EXPECT_EQ(ENOSPC, errno);
    fclose(fp);

    // fileno of a board stream is a real descriptor of the file
    fp = fopen("/home/config2", "a+");
    ASSERT_NE(nullptr, fp);
    fputs("tail", fp);
    fflush(fp);
    struct stat st;
    ASSERT_EQ(0, fstat(fileno(fp), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, fsync(fileno(fp)));
    // An update stream needs a flush or a positioning call between writing and reading, and the
    // read has to start at the first byte.
    rewind(fp);
    char buf[16] = {};
    ASSERT_NE(nullptr, fgets(buf, sizeof buf, fp));
    EXPECT_STREQ("tail", buf);
    fclose(fp);
}

TEST_F(PalFaults, OneShotFaultsHitOnlyTheNextCall) {
    // n is handed to pal_fault_inject, first is what the faulted call must return, and err is the
    // errno expected with it, where 0 means errno is not checked.
    struct Case {
        pal_fault_kind kind;
        size_t n;
        ssize_t first;
        int err;
    } kCases[] = {
        {PAL_FAULT_EIO, 0, -1, EIO},
        {PAL_FAULT_ENOSPC, 0, -1, ENOSPC},
        {PAL_FAULT_SHORT_WRITE, 3, 3, 0},
    };
    // the flash model and the config store write in place with pwrite()
    ssize_t (*const writers[])(int, const void *, size_t) = {
        write,
        [](int fd, const void *b, size_t n) { return pwrite(fd, b, n, 4); },
    };
    for (const Case &c : kCases) {
        for (auto *put : writers) {
            SCOPED_TRACE(testing::Message() << "fault " << c.kind << (put == writers[0] ? ", write" : ", pwrite"));
            int fd = open("/home/f", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            // Armed after the open, so that the transfer is the first call to meet the fault.
            ASSERT_EQ(0, pal_fault_inject(nullptr, c.kind, c.n));  // any board file
            errno = 0;
            EXPECT_EQ(c.first, put(fd, "0123456789", 10));
            if (c.err) {
                EXPECT_EQ(c.err, errno);
            }
            // The same call now takes all 10 bytes, which shows that the first one used the fault
            // up.
            EXPECT_EQ(10, put(fd, "0123456789", 10));
            close(fd);
        }
    }
    ASSERT_EQ(0, pal_fault_inject("/home/f", PAL_FAULT_EMFILE, 0));
    EXPECT_EQ(-1, open("/home/f", O_RDONLY));
    EXPECT_EQ(EMFILE, errno);
    FILE *fp = fopen("/home/g", "w");  // only /home/f was faulted, once
    EXPECT_NE(nullptr, fp);
    if (fp) fclose(fp);
    int fd = open("/home/f", O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

// A write-back that fails shows at fsync/fdatasync or at close: each fault
// hits the next such call once, a close only where something was written,
// and the descriptor is closed all the same.
TEST_F(PalFaults, SyncAndCloseFaultsReportAFailedWriteBack) {
    int fd = open("/home/f", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, pal_fault_inject("/home/f", PAL_FAULT_SYNC_EIO, 0));
    errno = 0;
    EXPECT_EQ(-1, fdatasync(fd));
    EXPECT_EQ(EIO, errno);
    // fdatasync has consumed the fault. The next round swaps the two calls, so each is seen both
    // failing and passing.
    EXPECT_EQ(0, fsync(fd));
    ASSERT_EQ(0, pal_fault_inject(nullptr, PAL_FAULT_SYNC_EIO, 0));
    EXPECT_EQ(-1, fsync(fd));
    EXPECT_EQ(0, fdatasync(fd));

    ASSERT_EQ(0, pal_fault_inject("/home/f", PAL_FAULT_CLOSE_EIO, 0));
    // This second descriptor is closed while the fault is armed, and must leave it for fd.
    int rd = open("/home/f", O_RDONLY);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(0, close(rd));  // nothing written through it: nothing to report
    errno = 0;
    EXPECT_EQ(-1, close(fd));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "closed all the same";
    fd = open("/home/f", O_WRONLY);
    EXPECT_EQ(0, close(fd));

    ASSERT_EQ(0, pal_fault_inject("/home/f", PAL_FAULT_CLOSE_EIO, 0));
    FILE *fp = fopen("/home/f", "w");
    ASSERT_NE(nullptr, fp);
    fputs("x", fp);
    // The failure comes from the close inside fclose, which passes it on as EOF.
    EXPECT_EQ(EOF, fclose(fp));
}

TEST_F(PalFaults, HostFilesTakeNoFaults) {
    EXPECT_EQ(-1, pal_fault_inject("/dev/null", PAL_FAULT_EIO, 0));
    // Naming a host path is refused, while a null path is accepted but reaches board files only,
    // so the write below succeeds.
    ASSERT_EQ(0, pal_fault_inject(nullptr, PAL_FAULT_EIO, 0));
    int fd = open("/dev/null", O_WRONLY);
    EXPECT_EQ(2, write(fd, "ok", 2));
    close(fd);
}

}  // namespace
