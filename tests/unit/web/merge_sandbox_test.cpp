// Script and tar entries: they run through the platform's sandbox on the
// board root (the tests skip where bwrap cannot run).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/unit/web/web_fixture.h"

namespace {

using tg_test::HostPath;
using web_test::Ent;

class SandboxedEntry : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        if (!pal_sandbox_available()) GTEST_SKIP() << "no usable bwrap on this host";
    }
    // A tar archive built by python's tarfile: members (name, data) and
    // symbolic links (name, "->target").
    std::string Tar(const std::vector<std::pair<std::string, std::string>> &members) {
        std::string py =
            "import io, sys, tarfile\n"
            "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
            "a = sys.argv[2:]\n"
            "for n, d in zip(a[::2], a[1::2]):\n"
            "    i = tarfile.TarInfo(n)\n"
            "    if d.startswith('->'):\n"
            "        i.type, i.linkname = tarfile.SYMTYPE, d[2:]\n"
            "        t.addfile(i)\n"
            "    else:\n"
            "        i.size = len(d.encode())\n"
            "        t.addfile(i, io.BytesIO(d.encode()))\n"
            "t.close()\n";
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", py, HostPath("/src/a.tar")};
        for (const auto &[n, d] : members) {
            argv.push_back(n);
            argv.push_back(d);
        }
        EXPECT_EQ(0, tg_test::RunTool(argv));
        return Read("/src/a.tar");
    }
};

TEST_F(SandboxedEntry, ScriptWritesTheBoardAndReachesNoNetwork) {
    // a listener of the test, on the host's loopback: the script must not reach it
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, listen(ls, 4));
    socklen_t al = sizeof a;
    ASSERT_EQ(0, getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al));
    std::string script =
        "stat -c %a /home/http/execute.sh > /home/mode\n"
        "echo from-script > /home/out.txt\n"
        "/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
        std::to_string(ntohs(a.sin_port)) +
        "), 2)' 2>/dev/null && echo reached > /home/net || echo unreachable > /home/net\n"
        "exit 5\n";
    std::string img = Image({{9, "script", script}, {6, "after.conf", "after"}});
    EXPECT_EQ(1, DeMergeFile("/home/http", img.c_str(), 1)) << "the script's status is not examined";
    EXPECT_EQ("from-script\n", Read("/home/out.txt"));
    EXPECT_EQ("755\n", Read("/home/mode"));
    EXPECT_EQ("unreachable\n", Read("/home/net"));
    EXPECT_EQ(-1, accept(ls, nullptr, nullptr)) << "a connection came in";
    close(ls);
    EXPECT_FALSE(Exists("/home/http/execute.sh"));
    EXPECT_TRUE(traces_.Has("DeMerge:: Shell Script [/home/http/execute.sh] Write success  \r\n"));
    EXPECT_EQ("after", Read("/etc/after.conf"));
}

TEST_F(SandboxedEntry, TarUnpacksOnlyInsideTheBoard) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> members;
        int result;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"plain members", {{"w/a.txt", "a"}, {"w/b.txt", "b"}}, 1, {"/w/a.txt", "/w/b.txt"}, {}},
        {"a member that climbs", {{"../x", "x"}}, 0, {}, {"/x"}},
        {"a member through a link", {{"l", "->/etc"}, {"l/evil", "e"}}, 0, {}, {"/etc/evil"}},
        {"a member through a relative link", {{"r", "->../.."}, {"r/evil", "e"}}, 0, {}, {"/evil"}},
        {"an absolute member, stripped", {{"/abs", "abs"}}, 1, {"/abs"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        traces_.Clear();
        std::string img = Image({{10, "tar", Tar(c.members)}});
        EXPECT_EQ(c.result, DeMergeFile("/home/http", img.c_str(), 1));
        const char *t = c.result ? "DeMerge:: TAR [/execute.tar] Write success  \r\n"
                                 : "DeMerge:: TAR [/execute.tar] Write Fail!!!!  \r\n";
        EXPECT_TRUE(traces_.Has(t)) << traces_.Text();
        EXPECT_FALSE(Exists("/execute.tar"));
        for (const std::string &f : c.present) EXPECT_TRUE(Exists(f)) << f;
        for (const std::string &f : c.absent) EXPECT_FALSE(Exists(f)) << f;
    }
    EXPECT_EQ("a", Read("/w/a.txt"));
    EXPECT_EQ("abs", Read("/abs"));
}

}  // namespace
