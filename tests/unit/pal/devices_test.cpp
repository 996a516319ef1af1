// Board devices: descriptors bound to a driver's file operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_driver.h"
#include "pal/pal.h"
#include "platform/kernel/kf_host.h"

namespace {

// A count the compiler cannot see through: the framer's register addresses
// are not buffer sizes, and the buffer-size checks must not object.
size_t count_of(size_t v) {
    volatile size_t c = v;
    return c;
}

class PalDevices : public testing::Test {
protected:
    void SetUp() override {
        fake_seen = {};
        fake_result = 0;
        ASSERT_EQ(static_cast<int>(PAL_MAJOR_FRAMERDRV), fake_register(PAL_MAJOR_FRAMERDRV));
    }
    void TearDown() override { fake_unregister(PAL_MAJOR_FRAMERDRV); }
};

TEST_F(PalDevices, CallsReachTheDriverWithTheCallersCountAndPointer) {
    int fd = open("/dev/framerdrv", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, fake_seen.opens);
    EXPECT_EQ(static_cast<unsigned>(O_RDWR), fake_seen.open_flags & O_ACCMODE);

    // the framer's count is a register address: far beyond the buffer
    char small[4];
    EXPECT_EQ(0, read(fd, small, count_of(0x5a5a)));
    EXPECT_EQ(small, fake_seen.buf);
    EXPECT_EQ(0x5a5au, fake_seen.count);

    fake_result = 3;
    static const char cmd[] = "xyz";
    EXPECT_EQ(3, write(fd, cmd, count_of(0x1001)));
    EXPECT_EQ(cmd, fake_seen.buf);
    EXPECT_EQ(0x1001u, fake_seen.count);

    fake_result = 0;
    int rec = 0;
    EXPECT_EQ(0, ioctl(fd, 96, &rec));
    EXPECT_EQ(96u, fake_seen.cmd);
    EXPECT_EQ(reinterpret_cast<unsigned long>(&rec), fake_seen.arg);
    EXPECT_EQ(0, ioctl(fd, 121, 7UL));  // a plain value passes as is
    EXPECT_EQ(7u, fake_seen.arg);

    EXPECT_EQ(4242, lseek(fd, 17, SEEK_CUR));
    EXPECT_EQ(17, fake_seen.seek_off);
    EXPECT_EQ(SEEK_CUR, fake_seen.seek_whence);

    // the vectored form calls the driver per piece; no positioned form
    fake_result = 2;
    char v1[2], v2[5];
    iovec iov[2] = {{v1, sizeof v1}, {v2, sizeof v2}};
    EXPECT_EQ(4, writev(fd, iov, 2));  // the second piece came back short
    EXPECT_EQ(v2, fake_seen.buf);
    EXPECT_EQ(sizeof v2, fake_seen.count);
    EXPECT_EQ(-1, pread(fd, v1, sizeof v1, 0));
    EXPECT_EQ(ESPIPE, errno);
    fake_result = 0;

    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(PAL_MAJOR_FRAMERDRV, major(st.st_rdev));

    // the system may poll the framer: a device descriptor is always ready
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(1, poll(&p, 1, 0));
    EXPECT_TRUE(p.revents & POLLIN);

    EXPECT_EQ(0, close(fd));
    EXPECT_EQ(1, fake_seen.releases);
}

TEST_F(PalDevices, KernelErrorsBecomeMinusOneAndErrno) {
    int fd = open("/dev/framerdrv", O_RDWR);
    ASSERT_GE(fd, 0);
    struct { long rc; int err; } kCases[] = {{-EFAULT, EFAULT}, {-EINVAL, EINVAL}, {-EAGAIN, EAGAIN}};
    char b[8];
    for (auto c : kCases) {
        fake_result = c.rc;
        errno = 0;
        EXPECT_EQ(-1, read(fd, b, sizeof b));
        EXPECT_EQ(c.err, errno);
        errno = 0;
        EXPECT_EQ(-1, write(fd, b, sizeof b));
        EXPECT_EQ(c.err, errno);
        errno = 0;
        EXPECT_EQ(-1, ioctl(fd, 5, b));
        EXPECT_EQ(c.err, errno);
    }
    close(fd);
}

TEST_F(PalDevices, AccessModeAndMissingDriversAreRefused) {
    int fd = open("/dev/framerdrv", O_WRONLY);
    ASSERT_GE(fd, 0);
    char b[4];
    EXPECT_EQ(-1, read(fd, b, sizeof b));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, fake_seen.count);
    close(fd);
    EXPECT_EQ(-1, open("/dev/devgpio", O_RDWR));  // no module registered 245
    EXPECT_EQ(ENODEV, errno);
}

TEST_F(PalDevices, DupSharesTheOpenFileUntilTheLastClose) {
    int fd = open("/dev/framerdrv", O_RDWR);
    ASSERT_GE(fd, 0);
    int d = dup(fd);
    ASSERT_GE(d, 0);
    int d2 = dup2(fd, 200);
    ASSERT_EQ(200, d2);
    int d3 = fcntl(fd, F_DUPFD_CLOEXEC, 300);
    ASSERT_GE(d3, 300);
    EXPECT_EQ(O_RDWR, fcntl(d3, F_GETFL) & O_ACCMODE);
    int one = 1;
    EXPECT_EQ(0, ioctl(d3, FIONBIO, &one));  // the kernel's own request
    EXPECT_EQ(0u, fake_seen.cmd);
    close(d3);
    close(fd);
    close(d);
    EXPECT_EQ(0, fake_seen.releases);
    char b[2];
    EXPECT_EQ(0, read(d2, b, count_of(0x77)));
    EXPECT_EQ(0x77u, fake_seen.count);
    close(d2);
    EXPECT_EQ(1, fake_seen.releases);
    EXPECT_EQ(1, fake_seen.opens);
}

TEST_F(PalDevices, NodesAreStatableAndMadeByMknod) {
    struct stat st;
    ASSERT_EQ(0, stat("/dev/framerdrv", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(makedev(PAL_MAJOR_FRAMERDRV, 0), st.st_rdev);
    EXPECT_EQ(0, access("/dev/bootenv", F_OK));

    ASSERT_EQ(0, mknod("/dev/peb1", S_IFCHR | 0600, makedev(PAL_MAJOR_FRAMERDRV, 3)));
    int fd = open("/dev/peb1", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(3u, fake_seen.minor);
    close(fd);
    ASSERT_EQ(0, unlink("/dev/peb1"));
    EXPECT_EQ(-1, open("/dev/peb1", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(PalDevices, BlockNodesAreListedButNoDriverOpensThem) {
    ASSERT_EQ(0, mknod("/dev/flashb", S_IFBLK | 0600, makedev(31, 2)));
    struct stat st;
    ASSERT_EQ(0, stat("/dev/flashb", &st));
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(makedev(31, 2), st.st_rdev);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(-1, open("/dev/flashb", O_RDONLY));
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(-1, mknod("/dev/flashb", S_IFBLK | 0600, makedev(31, 3)));
    EXPECT_EQ(EEXIST, errno);
    // nothing of it on the host's file system (std::filesystem is not routed)
    EXPECT_FALSE(std::filesystem::exists(std::string(pal_board_root()) + "/dev/flashb"));
    ASSERT_EQ(0, unlink("/dev/flashb"));
    EXPECT_NE(0, stat("/dev/flashb", &st));
}

TEST_F(PalDevices, ConsoleIsThePtyTheLauncherGives) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m, 0);
    ASSERT_EQ(0, grantpt(m));
    ASSERT_EQ(0, unlockpt(m));
    pal_set_console_tty(ptsname(m));
    int fd = open("/dev/ttyS0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, write(fd, "ok\n", 3));
    char buf[16] = {};
    ssize_t n = read(m, buf, sizeof buf);
    EXPECT_GE(n, 2);
    EXPECT_EQ(0, strncmp(buf, "ok", 2));
    close(fd);
    close(m);
    pal_set_console_tty(nullptr);
}

TEST_F(PalDevices, StdioOnADeviceReachesTheDriver) {
    FILE *fp = fopen("/dev/framerdrv", "r+");
    ASSERT_NE(nullptr, fp);
    int fd = fileno(fp);
    unsigned maj = 0;
    EXPECT_TRUE(pal_fd_is_device(fd, &maj));
    EXPECT_EQ(PAL_MAJOR_FRAMERDRV, maj);
    // nothing there yet is no end of file: the next read asks the driver again
    char b[2];
    fake_result = 0;
    EXPECT_EQ(0u, fread(b, 1, sizeof b, fp));
    EXPECT_FALSE(feof(fp));
    clearerr(fp);
    fake_result = 2;
    EXPECT_EQ(2u, fread(b, 1, sizeof b, fp));
    fclose(fp);
    EXPECT_EQ(1, fake_seen.releases);
}

TEST(PalProc, DriverProcFilesReadAndWriteThroughTheBoundary) {
    EXPECT_EQ(-1, open("/proc/driver/fake_stat", O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    ASSERT_EQ(0, fake_proc_create());
    FILE *fp = fopen("/proc/driver/fake_stat", "r");
    ASSERT_NE(nullptr, fp);
    char line[32] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, fp));
    EXPECT_STREQ("hits 0\n", line);
    fclose(fp);

    int fd = open("/proc/driver/fake_stat", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, write(fd, "42", 2));
    ASSERT_EQ(0, lseek(fd, 0, SEEK_SET));  // read again from the start
    char buf[32] = {};
    ASSERT_EQ(8, read(fd, buf, sizeof buf));
    EXPECT_STREQ("hits 42\n", buf);
    EXPECT_EQ(0, read(fd, buf, sizeof buf));
    EXPECT_EQ(-1, ioctl(fd, 1, 0));
    close(fd);
    struct stat st;
    EXPECT_EQ(0, stat("/proc/driver/fake_stat", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    fake_proc_remove();
}

struct PlainWindow : kf::RegWindow {
    uint8_t mem[4096] = {};
    uint32_t read(uint32_t off, unsigned) override { return mem[off]; }
    void write(uint32_t off, unsigned, uint32_t v) override { mem[off] = static_cast<uint8_t>(v); }
    uint8_t *plain() override { return mem; }
};

TEST(PalDevMem, MappingReachesTheModelsMemory) {
    static PlainWindow win;
    constexpr uint32_t kPhys = 0x48000000;
    ASSERT_EQ(0, kf_register_window(kPhys, sizeof win.mem, &win));
    int fd = open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    auto *p = static_cast<volatile uint8_t *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kPhys));
    ASSERT_NE(MAP_FAILED, static_cast<void *>(const_cast<uint8_t *>(p)));
    p[4] = 0xab;
    EXPECT_EQ(0xab, win.mem[4]);
    win.mem[5] = 0x5c;
    EXPECT_EQ(0x5c, p[5]);
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0x1000));  // no window there
    EXPECT_EQ(0, munmap(const_cast<uint8_t *>(p), 4096));
    win.mem[6] = 1;  // still the model's memory
    close(fd);
    kf_unregister_window(kPhys);
}

}  // namespace
