// Board paths: whatever the system's code names lands under the board root.
#include <dirent.h>
#include <ftw.h>
#include <glob.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "pal/pal.h"
#include "tests/support/board_files.h"
#include "tests/support/board_root.h"
#include "tests/support/fresh_board.h"

namespace fs = std::filesystem;

// Calls ordinary file functions with absolute, relative, linked and climbing paths, then checks
// where the result really landed. The POSIX calls take board names, HostPath turns such a name
// into its place under the board root, and std::filesystem looks at the host's own tree, so the
// same name can be checked on both sides. Each test starts from a fresh board and makes the
// directories it needs. __real_chdir bypasses the mapping for the one case that needs a working
// directory outside the root.
extern "C" int __real_chdir(const char *);

namespace {

using tg_test::HostPath;
using tg_test::ReadHostFile;

using PalPaths = FreshBoardTest;

TEST_F(PalPaths, FilesTheSystemWritesStayInTheRoot) {
    ASSERT_EQ(0, mkdir("/home", 0755));
    ASSERT_EQ(0, mkdir("/etc", 0755));
    int fd = open("/home/config1", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, write(fd, "key\n", 4));
    ASSERT_EQ(0, close(fd));
    EXPECT_EQ("key\n", ReadHostFile("/home/config1"));

    FILE *fp = fopen("/etc/tg_pal_probe", "w");
    ASSERT_NE(nullptr, fp);
    fprintf(fp, "x=%d\n", 1);
    ASSERT_EQ(0, fclose(fp));
    ASSERT_EQ(0, rename("/etc/tg_pal_probe", "/etc/tg_pal_probe2"));
    EXPECT_FALSE(fs::exists("/etc/tg_pal_probe2"));  // the host's /etc is untouched
    EXPECT_EQ("x=1\n", ReadHostFile("/etc/tg_pal_probe2"));

    struct stat st;
    ASSERT_EQ(0, stat("/etc/tg_pal_probe2", &st));
    // "x=1" and its newline make 4 bytes.
    EXPECT_EQ(4, st.st_size);
    EXPECT_EQ(0, access("/etc/tg_pal_probe2", R_OK));

    DIR *d = opendir("/etc");
    ASSERT_NE(nullptr, d);
    std::set<std::string> names;
    while (dirent *e = readdir(d)) names.insert(e->d_name);
    closedir(d);
    // The match is exact, so a single name from the host's /etc would fail it.
    EXPECT_EQ((std::set<std::string>{".", "..", "tg_pal_probe2"}), names);

    ASSERT_EQ(0, unlink("/etc/tg_pal_probe2"));
    EXPECT_FALSE(fs::exists(HostPath("/etc/tg_pal_probe2")));
    ASSERT_EQ(0, remove("/home/config1"));
    // rmdir takes only an empty directory, so config1 had to go first.
    ASSERT_EQ(0, rmdir("/home"));
    EXPECT_FALSE(fs::exists(HostPath("/home")));
}

// Every creating call, with a name the host's own /tmp could take: the
// file appears in the board's /tmp and never in the host's.
TEST_F(PalPaths, NoCreatingCallLandsOutsideTheRoot) {
    using Make = std::function<int(const char *)>;
    // These two close what a call opened and reduce the outcome to 0 or -1, so that each entry in
    // the table can be judged alike.
    auto fd_ok = [](int fd) { return fd >= 0 ? close(fd) : -1; };
    auto fp_ok = [](FILE *fp) { return fp ? fclose(fp) : -1; };
    const std::pair<const char *, Make> kCalls[] = {
        {"open", [&](const char *p) { return fd_ok(open(p, O_WRONLY | O_CREAT, 0600)); }},
        {"open64", [&](const char *p) { return fd_ok(open64(p, O_WRONLY | O_CREAT, 0600)); }},
        {"openat", [&](const char *p) { return fd_ok(openat(AT_FDCWD, p, O_WRONLY | O_CREAT, 0600)); }},
        {"openat64", [&](const char *p) { return fd_ok(openat64(AT_FDCWD, p, O_WRONLY | O_CREAT, 0600)); }},
        {"creat", [&](const char *p) { return fd_ok(creat(p, 0600)); }},
        {"creat64", [&](const char *p) { return fd_ok(creat64(p, 0600)); }},
        {"fopen", [&](const char *p) { return fp_ok(fopen(p, "w")); }},
        {"fopen64", [&](const char *p) { return fp_ok(fopen64(p, "a")); }},
        {"freopen", [&](const char *p) { return fp_ok(freopen(p, "w", tmpfile())); }},
        {"mkdir", [](const char *p) { return mkdir(p, 0700); }},
        {"mkdirat", [](const char *p) { return mkdirat(AT_FDCWD, p, 0700); }},
        {"mkfifo", [](const char *p) { return mkfifo(p, 0600); }},
        {"mknod", [](const char *p) { return mknod(p, S_IFREG | 0600, 0); }},
        {"symlink", [](const char *p) { return symlink("/etc", p); }},
        {"link", [](const char *p) {
             // link needs an existing source, which is made on the board as well; the rename
             // entries do the same.
             int fd = open("/tmp/tg_pal_src", O_WRONLY | O_CREAT, 0600);
             close(fd);
             return link("/tmp/tg_pal_src", p);
         }},
        {"rename", [](const char *p) {
             int fd = open("/tmp/tg_pal_src2", O_WRONLY | O_CREAT, 0600);
             close(fd);
             return rename("/tmp/tg_pal_src2", p);
         }},
        {"renameat", [](const char *p) {
             int fd = open("/tmp/tg_pal_src3", O_WRONLY | O_CREAT, 0600);
             close(fd);
             return renameat(AT_FDCWD, "/tmp/tg_pal_src3", AT_FDCWD, p);
         }},
    };
    for (const auto &[name, make] : kCalls) {
        SCOPED_TRACE(name);
        // The process id keeps the name from clashing with a host file of another run, and the
        // call's name keeps the entries apart.
        std::string board = "/tmp/tg_pal_sweep_" + std::to_string(getpid()) + "_" + name;
        ASSERT_EQ(0, make(board.c_str())) << strerror(errno);
        // symlink_status does not follow links, so the symlink entry is judged by the link itself
        // and not by the /etc it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(HostPath(board))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(board))) << "landed on the host";
        fs::remove(board);  // in case it did
    }
    // the files that change an existing one take the board's, not the host's
    std::string board = "/tmp/tg_pal_sweep_" + std::to_string(getpid()) + "_chg";
    int fd = open(board.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "12345", 5));
    close(fd);
    EXPECT_EQ(0, truncate(board.c_str(), 2));
    EXPECT_EQ(0, chmod(board.c_str(), 0640));
    EXPECT_EQ(0, utime(board.c_str(), nullptr));
    // Read from the host side: 5 bytes were written and truncate left 2.
    EXPECT_EQ(2u, fs::file_size(HostPath(board)));
    EXPECT_EQ(fs::perms(0640), fs::status(HostPath(board)).permissions() & fs::perms::mask);
}

TEST_F(PalPaths, DotDotNeverLeavesTheRoot) {
    // The directory just above the root, where a ".." that was not stopped would lead.
    fs::path parent = fs::path(tg_test_board_root()).parent_path();
    const char *kCases[] = {"/../../tg_escape", "../../tg_escape", "/etc/../../../tg_escape",
                            "./../tg_escape", "//..//..//tg_escape"};
    // ".." at the root stays at the root, so each spelling has to end at /tg_escape on the board.
    for (const char *p : kCases) {
        SCOPED_TRACE(p);
        int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(fs::exists(HostPath("/tg_escape")));
        EXPECT_FALSE(fs::exists(parent / "tg_escape"));
        // Removing the file by the same spelling leaves nothing behind that could make the next
        // case pass.
        ASSERT_EQ(0, unlink(p));
    }
    // relative to a directory descriptor, and from a cwd outside the root
    ASSERT_EQ(0, mkdir("/etc", 0755));
    int dfd = open("/etc", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    // From /etc the first ".." reaches the root and the other two must stay there.
    int fd = openat(dfd, "../../../tg_escape_at", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    close(dfd);
    EXPECT_TRUE(fs::exists(HostPath("/tg_escape_at")));
    EXPECT_FALSE(fs::exists(parent / "tg_escape_at"));
    // (the system's chdir cannot leave the root: only the platform's can)
    ASSERT_EQ(0, __real_chdir(parent.c_str()));
    fd = open("tg_escape_rel", O_WRONLY | O_CREAT, 0600);
    // The chdir back may change errno, so it is kept for the message. The working directory is
    // restored before the result of the open is asserted.
    int saved = errno;
    ASSERT_EQ(0, chdir(tg_test_board_root()));
    ASSERT_GE(fd, 0) << strerror(saved);
    close(fd);
    EXPECT_TRUE(fs::exists(HostPath("/tg_escape_rel")));
    EXPECT_FALSE(fs::exists(parent / "tg_escape_rel"));

    char out[PATH_MAX];
    // "/a/../.." stops at the root, "./" drops out and the closing slash is kept, which gives
    // /b/c/. None of these directories exist, so the mapping does not depend on them.
    ASSERT_EQ(0, pal_map_path("/a/../../b/./c/", out, sizeof out));
    EXPECT_EQ(std::string(fs::canonical(tg_test_board_root())) + "/b/c/", out);
    // A result that does not fit must be an error, not a shortened path that names something else.
    char tiny[8];
    EXPECT_EQ(-1, pal_map_path("/home/config1", tiny, sizeof tiny));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST_F(PalPaths, SymlinksTheSystemMakesPointInsideTheRoot) {
    ASSERT_EQ(0, mkdir("/etc", 0755));
    ASSERT_EQ(0, symlink("/etc", "/cfg"));
    ASSERT_EQ(0, mkdir("/nand1", 0755));
    // The target climbs far more levels than /nand1 has, so following it must end at the board's
    // root.
    ASSERT_EQ(0, symlink("../../../../../../../..", "/nand1/up"));
    int fd = open("/cfg/tg_pal_link", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::exists(HostPath("/etc/tg_pal_link")));
    fd = open("/nand1/up/tg_pal_up", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::exists(HostPath("/tg_pal_up")));

    char buf[PATH_MAX] = {};
    // readlink does not terminate its result, so the string is built from the returned length. The
    // target must read as the board name, without the root in front.
    ssize_t n = readlink("/cfg", buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ("/etc", std::string(buf, static_cast<size_t>(n)));
    // Resolves /cfg to /etc and again answers with a board name. With a null buffer realpath
    // allocates the result, which the caller frees.
    char *rp = realpath("/cfg/tg_pal_link", nullptr);
    ASSERT_NE(nullptr, rp);
    EXPECT_STREQ("/etc/tg_pal_link", rp);
    free(rp);
}

TEST_F(PalPaths, HostPathsInsideTheRootAreNotMappedTwice) {
    // This path already starts with the root. Mapping it once more would look for the root inside
    // the root.
    std::string inside = std::string(tg_test_board_root()) + "/tg_pal_direct";
    int fd = open(inside.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::exists(HostPath("/tg_pal_direct")));
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // What getcwd returns must work as a path again when a name is appended to it.
    EXPECT_EQ(0, access((std::string(cwd) + "/tg_pal_direct").c_str(), F_OK));
}

TEST_F(PalPaths, DirectoryWalksSeeTheBoard) {
    ASSERT_EQ(0, mkdir("/nand1", 0755));
    for (const char *f : {"/nand1/a.tar", "/nand1/b.tar", "/nand1/c.txt"}) {
        int fd = open(f, O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    glob_t g{};
    ASSERT_EQ(0, glob("/nand1/*.tar", 0, nullptr, &g));
    ASSERT_EQ(2u, g.gl_pathc);
    // The matches come back as board names, in the sorted order glob gives by default.
    EXPECT_STREQ("/nand1/a.tar", g.gl_pathv[0]);
    EXPECT_STREQ("/nand1/b.tar", g.gl_pathv[1]);
    globfree(&g);
    dirent **list = nullptr;
    int n = scandir("/nand1", &list, nullptr, alphasort);
    ASSERT_EQ(5, n);  // . .. and the three files
    // scandir allocates each entry as well as the list, so both are freed.
    for (int i = 0; i < n; ++i) free(list[i]);
    free(list);
    // a walk that removes what it finds, as a cleanup would
    ASSERT_EQ(0, nftw("/nand1", [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 4,
                      FTW_DEPTH | FTW_PHYS));
    EXPECT_FALSE(fs::exists(HostPath("/nand1")));
}

TEST_F(PalPaths, TemporaryFilesAreMadeOnTheBoard) {
    // the board's /tmp is there even when a fresh root has none yet
    char tmpl[] = "/tmp/upload_XXXXXX";
    // mkstemp writes the chosen name into the array, which must come back as a board name with
    // only the X part replaced.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_STRNE("/tmp/upload_XXXXXX", tmpl);
    EXPECT_EQ(0, strncmp(tmpl, "/tmp/upload_", 12));
    EXPECT_TRUE(fs::exists(HostPath(tmpl)));
    FILE *t = tmpfile();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(3u, fwrite("abc", 1, 3, t));
    fclose(t);

    char dir[] = "/tmp/tg_pal_unpack_XXXXXX";
    // On success mkdtemp returns the pointer it was given, so the pointers themselves are
    // compared.
    ASSERT_EQ(dir, mkdtemp(dir));
    EXPECT_EQ(0, strncmp(dir, "/tmp/tg_pal_unpack_", 19));
    EXPECT_TRUE(fs::is_directory(HostPath(dir)));
    EXPECT_FALSE(fs::exists(dir)) << "landed on the host";
    fs::remove(dir);  // in case it did
}

// chdir names a board directory; relative names count from it afterwards.
TEST_F(PalPaths, WorkingDirectoryIsABoardPath) {
    ASSERT_EQ(0, mkdir("/home", 0700));
    ASSERT_EQ(0, chdir("/home"));
    int fd = open("config1", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::exists(HostPath("/home/config1")));
    EXPECT_EQ(0, access("../home/config1", F_OK));
    // This test never creates the name, yet the answer must be ENOTDIR and not ENOENT.
    EXPECT_EQ(-1, chdir("/dev/framerdrv"));
    EXPECT_EQ(ENOTDIR, errno);
    ASSERT_EQ(0, chdir("/"));
    // equivalent compares the directories themselves, so a different spelling of the root's path
    // does not matter.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), tg_test_board_root()));
}

TEST_F(PalPaths, HostExceptionsAreReachedButNeverChanged) {
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    // /dev/null accepts data without keeping it, so this write does not count as a change to the
    // host.
    EXPECT_EQ(3, write(fd, "abc", 3));
    close(fd);
    fd = open("/proc/self/status", O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    // /proc/self/root leads to the host's "/": not a host exception
    EXPECT_EQ(-1, access("/proc/self/root/etc/hostname", F_OK));
    EXPECT_EQ(-1, access("/proc/thread-self/root/etc/hostname", F_OK));
    pal_log_clear();
    EXPECT_EQ(-1, mkdir("/proc/self/tg_pal", 0700));
    EXPECT_EQ(EPERM, errno);
    // The log was emptied just before mkdir, so the count covers that refusal alone, and its line
    // must name the path.
    ASSERT_EQ(1u, pal_log_count());
    EXPECT_NE(nullptr, strstr(pal_log_line(0), "/proc/self/tg_pal"));
}

}  // namespace
