// The installer's two commands: only their fixed texts run, in a sandbox
// whose "/" is the board root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pal/pal.h"

namespace {

// Checks the two shell commands that system() runs for the installer, by placing scripts in the
// board's file tree and looking at what they leave behind. WriteBoard goes through the routed
// open() and names files as the board does, while ReadBoard adds the board root itself to reach
// the same files from the host side. Refusals are read from errno, the returned wait status and
// the log. The working directory and PATH belong to the whole process, so they are put back after
// use.
void WriteBoard(const char *path, const std::string &text) {
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
}

// A file that is missing reads as "", which is how a test shows that a script never ran.
std::string ReadBoard(const char *path) {
    std::ifstream in(std::string(pal_board_root()) + path);  // iostreams are not routed
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool LogHas(const char *text) {
    for (size_t i = 0; i < pal_log_count(); ++i)
        if (strstr(pal_log_line(i), text)) return true;
    return false;
}

class PalSandbox : public testing::Test {
protected:
    void SetUp() override {
        pal_log_clear();
        mkdir("/home", 0755);
        mkdir("/home/http", 0755);
        mkdir("/work", 0755);
        // The sandboxed script starts in the caller's working directory, so each case begins from
        // a known one.
        chdir("/");
    }
    void TearDown() override { chdir("/"); }
};

TEST_F(PalSandbox, OnlyTheFixedTextsRun) {
    WriteBoard("/home/http/execute.sh", "exit 0\n");
    errno = 0;
    // The permitted text followed by more: matching the beginning is not enough, the whole command
    // must be equal.
    EXPECT_EQ(-1, system("/bin/sh /home/http/execute.sh; rm -rf /"));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(-1, system("tar -xvf /execute.tar --to-command=sh"));
    EXPECT_EQ(-1, system("/bin/sh /home/http/other.sh"));
    EXPECT_EQ(-1, system("tar -xvf /other.tar"));
    EXPECT_FALSE(LogHas("rm -rf")) << "arguments are never logged";
}

TEST_F(PalSandbox, WithoutBwrapTheCommandIsRefused) {
    WriteBoard("/home/http/execute.sh", "echo ran > /home/ran\n");
    // Copied into a string, because setenv may invalidate the pointer that getenv returned. PATH
    // is restored before the first ASSERT, which could leave the function early.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(0, pal_sandbox_available());
    int st = system("/bin/sh /home/http/execute.sh");
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(WIFEXITED(st));
    // 127 is the status a shell gives for a command it cannot find, so the caller sees a failed
    // command rather than a -1 from system().
    EXPECT_EQ(127, WEXITSTATUS(st));
    EXPECT_TRUE(LogHas("no usable bwrap"));
    EXPECT_EQ("", ReadBoard("/home/ran"));
}

TEST_F(PalSandbox, TheScriptSeesOnlyTheBoard) {
    if (!pal_sandbox_available()) GTEST_SKIP() << "no usable bwrap on this host";
    WriteBoard("/home/http/execute.sh",
               "echo \"cwd=$(pwd)\" > /home/view\n"
               "env | sort >> /home/view\n"
               "[ -e /home/http/execute.sh ] && echo board-root >> /home/view\n"
               "[ -e /etc/passwd ] && echo host-etc >> /home/view\n"
               "cat /proc/self/status | grep -i '^CapEff' >> /home/view\n"
               "exit 3\n");
    chdir("/work");
    int st = system("/bin/sh /home/http/execute.sh");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(3, WEXITSTATUS(st)) << "the script's status, as system() gives it";
    std::string view = ReadBoard("/home/view");
    EXPECT_NE(std::string::npos, view.find("cwd=/work\n")) << view;
    EXPECT_NE(std::string::npos, view.find("PATH=/usr/bin:/bin\n")) << view;
    // HOME is normally set for the test process; its absence shows that the script does not
    // inherit the caller's environment.
    EXPECT_EQ(std::string::npos, view.find("HOME=")) << view;
    EXPECT_NE(std::string::npos, view.find("board-root")) << view;
    EXPECT_EQ(std::string::npos, view.find("host-etc")) << view;
    // An all-zero effective set means that the script holds no capabilities.
    EXPECT_NE(std::string::npos, view.find("CapEff:\t0000000000000000")) << view;
}

}  // namespace
