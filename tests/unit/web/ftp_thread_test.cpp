// The FTP download thread in virtual time, in a lab of the case's own: the
// waits of the thread move the platform's clock, so three attempts of
// 30-s limits and 60-s pauses take moments.  Also the password setting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "services/config_keys.h"
#include "services/config_store.h"
#include "tests/support/netlab.h"
#include "tests/support/web_clock.h"
#include "tests/unit/web/web_fixture.h"
#include "web/download.h"
#include "web/ftpcli/ftpcli.h"

namespace {

using tg_test::WebClock;

class FtpThread : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        ConfigParamInit();
        ConfigClearAll();
        ConfigSetParam(cfgkey::UPGRADE, "YES");
        ConfigSetParam(cfgkey::UPGR_METHOD, "FTP");
        ConfigCommit();
    }
    void TearDown() override {
        WebClock::Stop();
        free(g_poDownloadBuffer);  // the thread keeps it until the restart
        g_poDownloadBuffer = nullptr;
        WebBoard::TearDown();
    }
    static void RunThread() {
        pthread_t t;
        ASSERT_EQ(0, pthread_create(&t, nullptr, _FtpClientThread, nullptr));
        pthread_join(t, nullptr);
    }
};

TEST_F(FtpThread, NoServerGivesThreeConnectLimits60sApart) {
    netlab::run([] {
        ConfigSetParam(cfgkey::HCUPIPADDRESS, "10.10.10.9");  // nobody answers ARP there
        WebClock::Start(true);
        RunThread();
        EXPECT_EQ(std::vector<std::string>{"reboot when upgrade fails"}, gwcore_test::Resets());
        EXPECT_EQ(3, WebClock::Count("Connected fail ! [S:"));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(90.0 * i, WebClock::At("My IP Addr 10.10.10.2", i + 1), 0.05) << i;
            EXPECT_NEAR(90.0 * i + 30.0, WebClock::At("Connected fail !", i + 1), 0.05) << i;
        }
        EXPECT_EQ(1, g_bDownloading.load());  // held until the restart
        EXPECT_TRUE(gwcore_test::WatchdogEnabled());
    });
}

TEST_F(FtpThread, ASilentServerAfter150FailsAt30s) {
    netlab::run([] {
        ConfigSetParam(cfgkey::HCUPIPADDRESS, "10.10.10.1");
        netlab::enter_peer();
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = netlab::addr(netlab::kPeerIp, 21);
        ASSERT_EQ(0, bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a));
        ASSERT_EQ(0, listen(ls, 4));
        netlab::enter_board();
        std::string heard;
        std::thread server([&] {
            int c = accept(ls, nullptr, nullptr);
            const std::string replies = "220 hi\r\n331 pw\r\n230 in\r\n200 type\r\n200 port\r\n150 1000 bytes\r\n";
            EXPECT_EQ(static_cast<ssize_t>(replies.size()), write(c, replies.data(), replies.size()));
            WebClock::Gate(true);
            timeval tv{20, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char b[512];
            for (ssize_t n; (n = read(c, b, sizeof b)) > 0;) heard.append(b, static_cast<size_t>(n));
            close(c);
        });
        WebClock::Start(true);
        WebClock::Gate(false);
        RunThread();
        server.join();
        close(ls);
        const double t150 = WebClock::At("FTP << 150 1000 bytes");
        ASSERT_GE(t150, 0);
        // the data connection never comes: 30 s, waited for in steps of 1 s
        const double failed = WebClock::At("FTP Timeout [err");
        EXPECT_GT(failed - t150, 30.0);
        EXPECT_LT(failed - t150, 31.1);
        EXPECT_NE(std::string::npos, heard.find("PORT 10,10,10,2,26,133\r\nRETR 71K\r\nQUIT FALSE\r\n")) << heard;
        EXPECT_EQ(std::vector<std::string>{"reboot when upgrade fails"}, gwcore_test::Resets());
    });
}

TEST_F(FtpThread, ARunningDownloadKeepsTheClientOut) {
    g_bDownloading.store(1);
    WebClock::Start(true);
    RunThread();
    EXPECT_TRUE(gwcore_test::Resets().empty());
    EXPECT_EQ(1, WebClock::Count("Downloader is Working"));
    EXPECT_EQ(1, g_bDownloading.load());
}

class FtpPassword : public web_test::WebBoard {};

TEST_F(FtpPassword, OneLineOfARegular0600File) {
    struct Case {
        const char *what;
        std::string content;
        mode_t mode;
        int result;
        const char *password;
    } cases[] = {
        {"absent", "", 0, 0, FTP_DEFAULT_PASSWORD},
        {"one line", "s3cret word\n", 0600, 1, "s3cret word"},
        {"CRLF", "pw\r\n", 0600, 1, "pw"},
        {"no line end", "pw", 0600, 1, "pw"},
        {"empty", "", 0600, 1, ""},
        {"mode 0644", "pw\n", 0644, -1, ""},
        {"two lines", "pw\nUSER x\n", 0600, -1, ""},
        {"a CR inside", "pw\rPASS x", 0600, -1, ""},
        {"too long", std::string(FTP_PASSWORD_MAX + 1, 'p'), 0600, -1, ""},
        {"longest", std::string(FTP_PASSWORD_MAX, 'p'), 0600, 1, nullptr},
    };
    for (const Case &c : cases) {
        unlink(FTP_PASSWORD_FILE);
        if (c.mode) {
            int fd = open(FTP_PASSWORD_FILE, O_CREAT | O_WRONLY | O_EXCL, c.mode);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(static_cast<ssize_t>(c.content.size()), write(fd, c.content.data(), c.content.size()));
            fchmod(fd, c.mode);
            close(fd);
        }
        traces_.Clear();
        char pw[FTP_PASSWORD_MAX + 1];
        EXPECT_EQ(c.result, _FTPGetPassword(pw)) << c.what;
        EXPECT_EQ(c.password ? std::string(c.password) : c.content, std::string(pw)) << c.what;
        const std::string t = traces_.Text();
        EXPECT_EQ(c.result == 0, t.find("the default FTP password is in use") != std::string::npos) << c.what;
        EXPECT_EQ(std::string::npos, t.find(FTP_DEFAULT_PASSWORD)) << c.what;
        if (c.result == 1 && !c.content.empty()) {
            EXPECT_EQ(std::string::npos, t.find(pw)) << c.what;
        }
    }
}

TEST_F(FtpPassword, LinksAndOtherKindsAreRefused) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/real_pw", "pw\n"));
    chmod("/home/real_pw", 0600);
    ASSERT_EQ(0, symlink("/home/real_pw", FTP_PASSWORD_FILE));
    char pw[FTP_PASSWORD_MAX + 1];
    EXPECT_EQ(-1, _FTPGetPassword(pw));
    EXPECT_STREQ("", pw);
    unlink(FTP_PASSWORD_FILE);
    ASSERT_EQ(0, mkfifo(FTP_PASSWORD_FILE, 0600));  // opened without blocking, then refused
    EXPECT_EQ(-1, _FTPGetPassword(pw));
    unlink(FTP_PASSWORD_FILE);
    ASSERT_EQ(0, mkdir(FTP_PASSWORD_FILE, 0700));
    EXPECT_EQ(-1, _FTPGetPassword(pw));
    rmdir(FTP_PASSWORD_FILE);
}

TEST(FtpSend, ThePasswordLineIsTracedMasked) {
    tg_test::TraceCapture traces;
    traces.Open();
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    const std::string line = "PASS s3cret\r\n";
    EXPECT_EQ(1, _SendData_NonBlock(sv[0], line.data(), static_cast<int>(line.size())));
    char b[64] = {};
    EXPECT_EQ(static_cast<ssize_t>(line.size()), read(sv[1], b, sizeof b));
    EXPECT_EQ(line, std::string(b));
    EXPECT_TRUE(traces.Has("FTP >> PASS ******** \r\n"));
    EXPECT_FALSE(traces.Has("s3cret"));
    close(sv[1]);
    // the peer gone: a failure, not a success
    EXPECT_EQ(0, _SendData_NonBlock(sv[0], "TYPE I\r\n", 8));
    close(sv[0]);
}

}  // namespace
