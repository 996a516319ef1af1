// The board's private requests and option, the DSP family and system().
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pal/pal.h"

namespace {

// Makes ordinary libc calls (ioctl, getsockopt, socket, bind, system, popen, mount) and checks
// whether the platform layer hands them to a registered callback or refuses them with an errno.
// The stub callbacks copy what they receive into the shared g_seen, and the test bodies then
// compare it with what they passed in. Registrations and the log outlive a single test, so the
// fixture clears both, and g_seen, before each case. The last case works in a forked child and
// reports through its exit status.
struct Seen {
    int fd = -1;
    unsigned long req = 0;
    void *arg = nullptr;
    std::string cmd;
    int type = 0, protocol = 0;
} g_seen;

// Every case starts with no handler, factory or command registered.
class PalRequests : public testing::Test {
protected:
    void SetUp() override {
        pal_reset_registrations();
        pal_log_clear();
        g_seen = Seen{};
    }
};

// Returns 7, which is neither success nor -1, so the tests can see that a handler's own result
// comes back through ioctl() unchanged.
int priv_handler(int fd, unsigned long req, void *arg) {
    g_seen.fd = fd;
    g_seen.req = req;
    g_seen.arg = arg;
    return 7;
}

TEST_F(PalRequests, PrivateRangeGoesToHandlersAndNeverToTheHost) {
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    int rec = 0;
    // First, an inner and the last request of the private range 0x89F0 to 0x89FF; 0x8A00, tried
    // below, is the first number past it and cannot be registered.
    for (unsigned long r : {0x89F0ul, 0x89F3ul, 0x89FFul}) {
        errno = 0;
        EXPECT_EQ(-1, ioctl(s, r, &rec));
        EXPECT_EQ(EOPNOTSUPP, errno);
    }
    EXPECT_EQ(-1, pal_register_priv_ioctl(0x8A00, priv_handler));
    EXPECT_EQ(EINVAL, errno);
    ASSERT_EQ(0, pal_register_priv_ioctl(SIOCPRIV_SET_VLAN, priv_handler));
    EXPECT_EQ(7, ioctl(s, SIOCPRIV_SET_VLAN, &rec));
    EXPECT_EQ(s, g_seen.fd);
    EXPECT_EQ(static_cast<unsigned long>(SIOCPRIV_SET_VLAN), g_seen.req);
    EXPECT_EQ(&rec, g_seen.arg);
    // any descriptor: a pipe end is no socket, the request is still the board's
    int p[2];
    ASSERT_EQ(0, pipe(p));
    EXPECT_EQ(7, ioctl(p[0], SIOCPRIV_SET_VLAN, &rec));
    // A null handler takes the registration away, so the same request fails again on the next
    // line.
    ASSERT_EQ(0, pal_register_priv_ioctl(SIOCPRIV_SET_VLAN, nullptr));
    EXPECT_EQ(-1, ioctl(s, SIOCPRIV_SET_VLAN, &rec));
    close(p[0]);
    close(p[1]);
    close(s);
}

// Writes the option's name back as its value, so a caller that asks for option 3 and reads 3 knows
// that the name came through. The level decides the result.
int dsp_get(int, int level, int name, void *val, socklen_t *len) {
    memcpy(val, &name, sizeof name);
    *len = sizeof name;
    return level == SOL_DSPE ? 0 : -1;
}

TEST_F(PalRequests, DspOptionsAndFamilyStayOffTheHost) {
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    int v = 0;
    socklen_t len = sizeof v;
    EXPECT_EQ(-1, getsockopt(s, SOL_DSPE, 3, &v, &len));
    EXPECT_EQ(EOPNOTSUPP, errno);
    // One registration with PAL_SOCKOPT_ANY answers for name 3 without naming it. It serves
    // getsockopt only: setsockopt with the same level and name is still refused below.
    ASSERT_EQ(0, pal_register_priv_sockopt(SOL_DSPE, PAL_SOCKOPT_ANY, dsp_get));
    EXPECT_EQ(0, getsockopt(s, SOL_DSPE, 3, &v, &len));
    EXPECT_EQ(3, v);
    EXPECT_EQ(-1, setsockopt(s, SOL_DSPE, 3, &v, len));
    EXPECT_EQ(EOPNOTSUPP, errno);
    close(s);

    errno = 0;
    EXPECT_EQ(-1, socket(AF_DSPE, SOCK_DGRAM, 0));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    // Gives out one end of a host socket pair as the DSP socket and closes the other. The type and
    // protocol travel through g_seen because the lambda captures nothing.
    pal_set_dsp_socket_factory([](int type, int protocol) {
        g_seen.type = type;
        g_seen.protocol = protocol;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return -1;
        close(sv[1]);
        return sv[0];
    });
    int d = socket(AF_DSPE, SOCK_DGRAM, 5);
    EXPECT_GE(d, 0);
    EXPECT_EQ(SOCK_DGRAM, g_seen.type);
    EXPECT_EQ(5, g_seen.protocol);
    sockaddr sa{};
    sa.sa_family = AF_DSPE;
    // The descriptor is really an AF_UNIX socket, whose own bind would not take this family, so
    // the 0 has to come from the platform layer. An AF_INET address on the same descriptor is
    // turned down.
    EXPECT_EQ(0, bind(d, &sa, sizeof sa));
    sa.sa_family = AF_INET;
    EXPECT_EQ(-1, bind(d, &sa, sizeof sa));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    close(d);
    pal_set_dsp_socket_factory(nullptr);
}

int cmd_handler(const char *cmd) {
    g_seen.cmd = cmd;
    return 0;
}
// 1 << 8 is 256, the wait status of a command that exited with 1, which is the form system()
// returns.
int other_handler(const char *cmd) {
    g_seen.cmd = std::string("other:") + cmd;
    return 1 << 8;
}

TEST_F(PalRequests, SystemRunsOnlyRegisteredBoardCommands) {
    pal_log_clear();
    errno = 0;
    EXPECT_EQ(-1, system("ifconfig eth0 10.10.10.2 netmask 255.255.255.0"));
    EXPECT_EQ(EPERM, errno);
    ASSERT_EQ(1u, pal_log_count());
    EXPECT_NE(nullptr, strstr(pal_log_line(0), "\"ifconfig\""));
    EXPECT_EQ(nullptr, strstr(pal_log_line(0), "10.10.10.2")) << "arguments are never logged";

    ASSERT_EQ(0, pal_register_system_command("ifconfig", cmd_handler));
    // The longer registration wins for "ifconfig eth1 down", although the shorter one was made
    // first and matches too. A match must end at a word's end, so "ifconfigure" finds nothing.
    ASSERT_EQ(0, pal_register_system_command("ifconfig eth1", other_handler));
    EXPECT_EQ(0, system("  ifconfig eth0 up"));
    EXPECT_EQ("ifconfig eth0 up", g_seen.cmd);
    EXPECT_EQ(1 << 8, system("ifconfig eth1 down"));
    EXPECT_EQ("other:ifconfig eth1 down", g_seen.cmd);
    EXPECT_EQ(-1, system("ifconfigure"));
    EXPECT_EQ(-1, system("rm -rf /"));
    EXPECT_EQ(0, system(nullptr));  // no shell on this board

    errno = 0;
    EXPECT_EQ(nullptr, popen("ifconfig", "r"));
    EXPECT_EQ(EPERM, errno);
}

TEST_F(PalRequests, HostWideChangesAreRefused) {
    // in a child with namespaces of its own, so that even a fault here
    // could not rename or remount the host
    pid_t c = fork();
    ASSERT_GE(c, 0);
    // The child reports by exit code: 77 when it gets no namespaces, 1 for a failed check, 0 for
    // success. It leaves with _exit so that it runs none of the exit handlers and flushes none of
    // the buffers it inherited from the test program.
    if (c == 0) {
        if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0) _exit(77);
        int ok = sethostname("board", 5) == -1 && errno == EPERM;
        ok = ok && umount("/tg_pal_nothing_here") == -1 && errno == EPERM;  // the kernel would say ENOENT
        ok = ok && mount("none", "/tg_pal_nothing_here", "tmpfs", 0, nullptr) == -1 && errno == EPERM;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(c, waitpid(c, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "cannot make UTS and mount namespaces here";
    EXPECT_EQ(0, WEXITSTATUS(st));
}

}  // namespace
