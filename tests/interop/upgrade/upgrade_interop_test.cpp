// The download clients against independent servers in the lab, in real
// time: the TFTP download thread against peers/tftpvar (RFC 1350 with the
// CRC-carrying DATA of the upgrade variant), the FTP thread against
// peers/ftpsrv (pyftpdlib).  Images are built by mkmerge; the sleep hook
// skips only the waits between attempts.  tshark on the peer's interface
// decodes what the board sent.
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
#include <vector>

#include "services/config_keys.h"
#include "services/config_store.h"
#include "tests/support/netlab.h"
#include "tests/support/web_clock.h"
#include "tests/unit/web/web_fixture.h"
#include "web/download.h"
#include "web/ftpcli/ftpcli.h"

namespace {

using tg_test::HostPath;
using tg_test::WebClock;

// Both ends of the FTP login use this text: FreshFtp gives it to the server, and to the board
// unless a test passes another. It is also searched for in the board's trace, so it must be a text
// that nothing else there would contain.
const std::string kPeerPw = "lab pw 71K";

std::vector<std::string> LogLines(const std::string &board_path) {
    std::vector<std::string> v;
    std::string text = tg_test::ReadBoardFile(board_path), line;
    for (char c : text) {
        if (c == '\n') {
            v.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last newline is dropped, so a record the running server has only half written
    // is not parsed; the next poll reads the file again and finds it whole.
    return v;
}

// The "arg" of every JSON line of the FTP server's log whose "cmd" is cmd.
std::vector<std::string> Args(const std::string &log, const std::string &cmd) {
    std::vector<std::string> v;
    for (const std::string &l : LogLines(log)) {
        if (l.find("\"cmd\": \"" + cmd + "\"") == std::string::npos) continue;
        size_t a = l.find("\"arg\": \"");
        if (a == std::string::npos) {
            // A command logged without an argument still yields an entry, so the vector's size is
            // the number of times the command came.
            v.push_back("");
            continue;
        }
        // Skips the 8 characters of the key, colon, space and opening quote; the value runs to the
        // next quote, so "arg": "TRUE" gives TRUE. An escaped quote inside a value would cut it
        // short.
        a += 8;
        v.push_back(l.substr(a, l.find('"', a) - a));
    }
    return v;
}

// Waits (at most 2 s) until the server has logged cmd: it may still be
// reading what the board sent just before it closed.
void AwaitLogged(const std::string &log, const std::string &cmd) {
    // 200 polls of 10 ms. Running out of time is not reported here; the caller's own check of the
    // log then fails.
    for (int i = 0; i < 200 && Args(log, cmd).empty(); ++i) usleep(10000);
}

// Counts the complete lines that contain each of the given texts, in whatever order they stand. An
// empty list would count all complete lines.
int CountLines(const std::string &log, const std::vector<std::string> &all_of) {
    int n = 0;
    for (const std::string &l : LogLines(log)) {
        bool ok = true;
        for (const std::string &s : all_of) ok = ok && l.find(s) != std::string::npos;
        n += ok;
    }
    return n;
}

// A test calls Fresh, Offer, Peer and Run in that order, then reads the results. Fresh has to
// precede Peer because it removes the log the peer writes. File calls in this process use board
// paths such as /srv, while programs started from here get the same paths through HostPath.
class UpgradeLab : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        ConfigParamInit();
        mkdir("/srv", 0755);
        mkdir("/peer", 0700);
    }
    void TearDown() override {
        WebClock::Stop();
        free(g_poDownloadBuffer);
        // The global outlives the fixture, so it is cleared after the free; otherwise the next
        // test would start with a dangling pointer and free it again.
        g_poDownloadBuffer = nullptr;
        WebBoard::TearDown();
    }

    // Each case of a table starts from an ordered upgrade and a quiet board.
    void Fresh(const char *method) {
        // ExpectInstalled compares the whole list of resets with a single reason, so a reset
        // recorded by an earlier case would fail the next one.
        gwcore_test::Reset();
        g_bDownloading.store(0);
        g_InvalidNandSize.store(0);
        // Also drops the mode and server an earlier case set. FreshFtp without a mode depends on
        // this to get active mode and the default server.
        ConfigClearAll();
        ConfigSetParam(cfgkey::UPGRADE, "YES");
        ConfigSetParam(cfgkey::UPGR_METHOD, method);
        ConfigCommit();
        // A file installed by the previous case must not pass for this one's result, and the log
        // must hold one case only, since the tests count its lines.
        unlink("/etc/x.conf");
        unlink("/peer/log");
        WebClock::Start(false);
    }
    // The image the server offers as "71K": one /etc entry of n bytes.
    std::string Offer(size_t n, int revision = 1) {
        std::string payload = web_test::Payload(n, static_cast<unsigned>(n));
        EXPECT_TRUE(tg_test::WriteBoardFile("/src/x.conf", payload));
        // The image is 68 bytes longer than its payload: 2000 bytes become 2068, and 300000 become
        // 300068. The block counts and the sizes expected in the traces rest on this.
        EXPECT_EQ(0, tg_test::RunTool({TG_MKMERGE, "build", "-o", HostPath("/srv/71K"), "-r", std::to_string(revision),
                                       "-w", HostPath("/src"), "etcfile=" + HostPath("/src/x.conf")}));
        // The payload is returned, not the image, because it is what /etc/x.conf must equal after
        // the installation.
        return payload;
    }
    pid_t Peer(const char *script, std::vector<std::string> flags) {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(TG_PEERS_DIR) + script, "--address",
                                         "10.10.10.1", "--root", HostPath("/srv"), "--log", HostPath("/peer/log")};
        // The caller's flags follow the common ones. The caller owns the returned process and has
        // to end it with netlab::stop.
        argv.insert(argv.end(), flags.begin(), flags.end());
        std::string why;
        pid_t pid = netlab::spawn(argv, &why);
        EXPECT_GT(pid, 0) << why;
        return pid;
    }
    // 10.10.10.3 on the peer's interface: a forged sender, an intruder.
    static void SecondPeerAddress() {
        // The switch back matters: what the test does next must run on the board's side. Call this
        // once per lab run, outside the loop over cases, because adding an address that is already
        // there fails.
        netlab::enter_peer();
        EXPECT_EQ(0, netlab::cmd({"ip", "addr", "add", "10.10.10.3/24", "dev", "peer"}));
        netlab::enter_board();
    }
    static void Run(void *(*thread)(void *)) {
        pthread_t t;
        ASSERT_EQ(0, pthread_create(&t, nullptr, thread, nullptr));
        // Joining means the download thread has finished, with all its attempts, before the test
        // looks at resets, configuration or trace.
        pthread_join(t, nullptr);
    }
    std::string Config(const char *key) {
        char buf[128];
        return ConfigGetParam(key, buf, sizeof buf) == CONFIG_OK ? buf : "<none>";
    }
    void ExpectInstalled(const std::string &payload, const char *reason, const std::string &what) {
        // Compared inside EXPECT_TRUE, so a mismatch does not print two payloads of up to 300000
        // bytes.
        EXPECT_TRUE(Read("/etc/x.conf") == payload) << what;
        EXPECT_EQ(std::vector<std::string>{reason}, gwcore_test::Resets()) << what;
        // The store is initialised again, as in SetUp, before UPGRADE is read. Fresh set it to
        // YES; NO shows that the order has been used up and will not be carried out twice.
        ConfigParamInit();
        EXPECT_EQ("NO", Config(cfgkey::UPGRADE)) << what;
    }
};

// ---------------------------------------------------------------- TFTP

TEST_F(UpgradeLab, TftpDownloadsInstallAndConfirm) {
    netlab::run([&] {
        SecondPeerAddress();
        struct Case {
            const char *what;
            size_t size;
            std::vector<std::string> flags;
            const char *trace;
        } cases[] = {
            {"plain", 3000, {}, "Tftp - received last block"},
            {"a multiple of 512", 3 * 512 - 68, {}, "Tftp - received last block"},
            {"duplicate", 3000, {"--dup", "3"}, "Tftp - duplicate block 3 rcvd"},
            {"bad CRC", 3000, {"--bad-crc", "2"}, "Tftp - bad CRC data received #2"},
            {"forged sender", 3000, {"--forge-from", "10.10.10.3"}, "Tftp - received last block"},
        };
        // A payload of 3000 makes an image of 3068 bytes, five full blocks and a sixth of 508, so
        // the disturbed blocks 2 and 3 lie in the middle of the transfer.
        for (const Case &c : cases) {
            Fresh("TFTP");  // no HCUPIPADDRESS: the default server, the peer
            const std::string payload = Offer(c.size);
            // 1468 + 68 = 1536 bytes, exactly three blocks. TFTP ends with a block shorter than
            // 512, so a fourth block without file data must close this transfer. The check keeps
            // the case on that boundary should the image's overhead change.
            if (c.size == 3 * 512 - 68) {
                EXPECT_EQ(1536u, Read("/srv/71K").size());
            }
            pid_t peer = Peer("/tftpvar/tftpvar.py", c.flags);
            Run(_RomDownFromHcup);
            ExpectInstalled(payload, "Download complete!!", c.what);
            EXPECT_GT(WebClock::Count(c.trace), 0) << c.what << ": " << c.trace;
            // five confirmations on the transfer port, 10 ms apart
            for (int i = 0; i < 200 && CountLines("/peer/log", {"\"upgrade_ok\": true"}) < 5; ++i) usleep(10000);
            EXPECT_EQ(5, CountLines("/peer/log", {"\"dir\": \"in\"", "\"upgrade_ok\": true"})) << c.what;
            EXPECT_EQ(0, CountLines("/peer/log", {"\"options\""})) << c.what;
            EXPECT_EQ(0, CountLines("/peer/log", {"Unknown transfer"})) << c.what;
            netlab::stop(peer);
        }
    });
}

TEST_F(UpgradeLab, TftpErrorOneGivesTenAttempts) {
    netlab::run([&] {
        Fresh("TFTP");
        Offer(1000);
        pid_t peer = Peer("/tftpvar/tftpvar.py", {"--error1"});
        Run(_RomDownFromHcup);
        netlab::stop(peer);
        // Opcode 1 is a read request, so ten of them are ten separate attempts. The peer is
        // stopped first, and the log no longer grows.
        EXPECT_EQ(10, CountLines("/peer/log", {"\"op\": 1", "\"mode\": \"octet\""}));
        EXPECT_EQ(10, WebClock::Count("Tftp - file not found"));
        // Unlike the FTP thread, which resets the board after its last failure, this one ends
        // without a reset. The order stays YES and the downloading flag is back at 0.
        EXPECT_TRUE(gwcore_test::Resets().empty());
        EXPECT_EQ("YES", Config(cfgkey::UPGRADE));
        EXPECT_EQ(0, g_bDownloading.load());
    });
}

TEST_F(UpgradeLab, TftpPacketsAsTsharkDecodesThem) {
    netlab::run([&] {
        netlab::Capture cap;
        std::string why;
        // Started before the peer and the thread, so that the read request is the first row of the
        // capture.
        if (!cap.start(&why)) GTEST_SKIP() << why;
        Fresh("TFTP");
        Offer(2000);  // 2068 bytes: blocks 1-4, the 5th short
        pid_t peer = Peer("/tftpvar/tftpvar.py", {});
        Run(_RomDownFromHcup);
        for (int i = 0; i < 200 && CountLines("/peer/log", {"\"upgrade_ok\": true"}) < 5; ++i) usleep(10000);
        auto rows = cap.stop("tftp && ip.src == 10.10.10.2", {"tftp.opcode", "tftp.type", "tftp.block"});
        netlab::stop(peer);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ((std::vector<std::string>{"1", "octet", ""}), rows[0]);
        std::vector<std::string> acks;
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ("4", rows[i][0]);
            acks.push_back(rows[i][2]);
        }
        // 2068 = 4 * 512 + 20, hence acknowledgements 1 to 5. The five for block 0 that follow are
        // the confirmations the peer logs as upgrade_ok; the wait above lets them arrive before
        // the capture stops.
        EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "0", "0", "0", "0", "0"}), acks);
    });
}

// ---------------------------------------------------------------- FTP

class FtpLab : public UpgradeLab {
public:
    void FreshFtp(const char *mode, const std::string &board_pw = kPeerPw) {
        Fresh("FTP");
        // Without a mode neither key is set, which gives active mode; a mode also names the server
        // explicitly.
        if (mode) {
            ConfigSetParam(cfgkey::UPGR_MODE, mode);
            ConfigSetParam(cfgkey::UPGR_SERV, "10.10.10.1");
            ConfigCommit();
        }
        // With the old file removed, O_EXCL guarantees a newly created one, so the mode 0600
        // applies and nothing of a longer earlier password remains.
        unlink(FTP_PASSWORD_FILE);
        int fd = open(FTP_PASSWORD_FILE, O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        std::string line = board_pw + "\n";
        ASSERT_EQ(static_cast<ssize_t>(line.size()), write(fd, line.data(), line.size()));
        close(fd);
        // The server gets the real password whatever board_pw is; the difference between the two
        // files is what makes a login fail.
        ASSERT_TRUE(tg_test::WriteBoardFile("/peer/pw", kPeerPw + "\n"));
    }
    pid_t Server(std::vector<std::string> flags) {
        // The file named here is written by FreshFtp, which therefore has to run before the server
        // starts.
        flags.insert(flags.begin(), {"--password-file", HostPath("/peer/pw")});
        return Peer("/ftpsrv/ftpsrv.py", flags);
    }
};

TEST_F(FtpLab, ImagesInstallActiveAndPassive) {
    netlab::run([&] {
        SecondPeerAddress();
        struct Case {
            const char *what;
            const char *mode;  // UPGR_MODE
            size_t size;
            std::vector<std::string> flags;
            const char *trace;
        } cases[] = {
            {"active", nullptr, 300000, {}, "FTP << 150 300068 bytes"},
            {"passive", "PASV", 300000, {}, "FTP >> 001fc20a0b0c"},
            {"stock replies, no size", nullptr, 200 * 1024, {"--stock"}, "FTP << 125 Data connection already open"},
            {"227 naming another host", "PASV", 5000, {"--masquerade", "10.10.10.3"},
             "FTP 227 names 10.10.10.3, data connection to the server 10.10.10.1"},
        };
        for (const Case &c : cases) {
            FreshFtp(c.mode);
            const std::string payload = Offer(c.size);
            pid_t srv = Server(c.flags);
            Run(_FtpClientThread);
            AwaitLogged("/peer/log", "QUIT");
            netlab::stop(srv);
            ExpectInstalled(payload, "FTP Upgrade Complete and Reset", c.what);
            EXPECT_EQ(1, WebClock::Count(c.trace)) << c.what << "\n" << WebClock::Text().substr(0, 3000);
            EXPECT_EQ(std::vector<std::string>{"user 001fc20a0b0c"}, Args("/peer/log", "USER")) << c.what;
            EXPECT_EQ(std::vector<std::string>{"TRUE"}, Args("/peer/log", "QUIT")) << c.what;
            // The two modes show in the commands: passive sends MAC with the board's address,
            // active sends PORT, whose last two numbers are the port, 26 * 256 + 133 = 6789.
            if (c.mode) {
                EXPECT_EQ(std::vector<std::string>{"001fc20a0b0c"}, Args("/peer/log", "MAC")) << c.what;
            } else {
                EXPECT_EQ(std::vector<std::string>{"10,10,10,2,26,133"}, Args("/peer/log", "PORT")) << c.what;
            }
            EXPECT_EQ(0, WebClock::Count("lintavor")) << c.what;
            EXPECT_EQ(0, WebClock::Count(kPeerPw)) << c.what;
        }
    });
}

TEST_F(FtpLab, AnIntruderOnTheActivePortIsTurnedAway) {
    netlab::run([&] {
        SecondPeerAddress();
        FreshFtp(nullptr);
        const std::string payload = Offer(20000);
        // The delay holds the server's own data connection back, which leaves the intruder time to
        // reach the board's port first.
        pid_t srv = Server({"--port-delay", "1.5"});
        std::atomic<bool> done{false};
        std::thread intruder([&] {
            // Up to 5 s. Once PORT is logged the board has announced its data port; an earlier
            // connect could be rejected for want of a listener.
            for (int i = 0; i < 1000 && Args("/peer/log", "PORT").empty(); ++i) usleep(5000);
            // A Linux network namespace belongs to a thread, so this one can act from the peer's
            // side while the download stays on the board's.
            netlab::enter_peer();
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from = netlab::addr(0x0A0A0A03u), to = netlab::addr(netlab::kBoardIp, FTP_DATA_LISTEN_PORT);
            EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from));
            EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to));
            while (!done.load()) usleep(10000);
            // The connection stays open until the download is over, so the board has to succeed
            // without the intruder leaving first.
            close(s);
        });
        Run(_FtpClientThread);
        // Set even when Run fails, since an ASSERT there leaves only Run. The thread must be
        // joined before its object goes away, or the program terminates.
        done = true;
        intruder.join();
        netlab::stop(srv);
        ExpectInstalled(payload, "FTP Upgrade Complete and Reset", "intruder");
        EXPECT_EQ(1, WebClock::Count("FTP data connection from 10.10.10.3 refused"));
    });
}

TEST_F(FtpLab, AWrongPasswordGivesThreeAttempts) {
    netlab::run([&] {
        FreshFtp(nullptr, "not the password");
        Offer(1000);
        pid_t srv = Server({});
        Run(_FtpClientThread);
        netlab::stop(srv);
        EXPECT_EQ(std::vector<std::string>(3, "user 001fc20a0b0c"), Args("/peer/log", "USER"));
        EXPECT_EQ(std::vector<std::string>(3, "FALSE"), Args("/peer/log", "QUIT"));
        // 230 is FTP's reply for a successful login and 530 the one for a refused login, seen once
        // in each attempt.
        EXPECT_EQ(3, WebClock::Count("FTP Control Return Value Mismatch 2[230:530]"));
        EXPECT_EQ(std::vector<std::string>{"reboot when upgrade fails"}, gwcore_test::Resets());
        EXPECT_EQ("YES", Config(cfgkey::UPGRADE));
    });
}

TEST_F(FtpLab, ARevisionRefusalEndsTheAttempts) {
    netlab::run([&] {
        FreshFtp("PASV");
        g_oBoardIssue = 3;
        Offer(1000, 0);
        pid_t srv = Server({});
        Run(_FtpClientThread);
        AwaitLogged("/peer/log", "QUIT");
        netlab::stop(srv);
        // A single QUIT, where the wrong password gave three: a refused image would be refused
        // again, so there is no second attempt. The reset for a failed upgrade still follows.
        EXPECT_EQ(std::vector<std::string>{"FALSE"}, Args("/peer/log", "QUIT"));
        EXPECT_EQ(std::vector<std::string>{"reboot when upgrade fails"}, gwcore_test::Resets());
        EXPECT_FALSE(Exists("/etc/x.conf"));
        EXPECT_FALSE(Exists(FTP_LOCAL_FILE));
    });
}

TEST_F(FtpLab, CommandsAsTsharkDecodesThem) {
    netlab::run([&] {
        netlab::Capture cap;
        std::string why;
        if (!cap.start(&why)) GTEST_SKIP() << why;
        FreshFtp(nullptr);
        Offer(3000);
        pid_t srv = Server({});
        Run(_FtpClientThread);
        auto rows = cap.stop("ftp.request.command", {"ftp.request.command", "ftp.request.arg"});
        netlab::stop(srv);
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"USER", "user 001fc20a0b0c"},
                                                          {"PASS", kPeerPw},
                                                          {"TYPE", "I"},
                                                          {"PORT", "10,10,10,2,26,133"},
                                                          {"RETR", "71K"},
                                                          {"QUIT", "TRUE"}}),
                  rows);
    });
}

}  // namespace
