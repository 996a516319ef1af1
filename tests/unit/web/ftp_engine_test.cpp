// The FTP dialogue engine as a table: replies in (whole, split, shared,
// byte by byte), command lines and the host's actions out.  The host here
// stands for the thread: a data connection that yields the scripted image
// in receives of 1024 bytes, then its end; a local file in memory; an
// installer answering as the case says.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/trace_capture.h"
#include "web/ftpcli/ftp_engine.h"
#include "web/ftpcli/ftpcli.h"

namespace {

std::string Image(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) >> 3);
    return s;
}

class FakeHost final : public ftpcli::Host {
public:
    ftpcli::Dialogue *d = nullptr;
    uint64_t now = 0;
    std::string data;        // what the data connection carries
    size_t pos = 0;
    bool listen_ok = true;
    int install_result = 1;
    std::vector<std::string> log;  // lines and actions, in order
    std::string file;               // the local file
    bool open = false;
    int installs = 0;
    uint32_t paused_ms = 0;

    bool SendControl(const char *line) override {
        std::string l(line);
        EXPECT_EQ("\r\n", l.substr(l.size() - 2));
        log.push_back(l.substr(0, l.size() - 2));
        return true;
    }
    bool OpenListen() override {
        log.push_back("listen");
        return listen_ok;
    }
    int ServeData() override {
        if (d->DataPending()) {
            if (d->Passive()) {
                in_addr a{d->DataServAddr()};
                log.push_back(std::string("connect ") + inet_ntoa(a) + ":" + std::to_string(d->DataServPort()));
            } else {
                log.push_back("accept");
            }
            return d->DataOpened(now);
        }
        if (pos < data.size()) {
            size_t n = std::min<size_t>(1024, data.size() - pos);
            pos += n;
            return d->TakeData(reinterpret_cast<const uint8_t *>(data.data()) + pos - n, n, now);
        }
        return d->DataIdle(now, true);
    }
    bool SendData(const char *b, size_t n) override {
        log.push_back("data> " + std::string(b, n));
        return true;
    }
    bool PrepareFile() override {
        log.push_back("file");
        file.clear();
        open = true;
        return true;
    }
    int WriteFile(const uint8_t *p, uint32_t n) override {
        EXPECT_TRUE(open);
        file.append(reinterpret_cast<const char *>(p), n);
        return static_cast<int>(n);
    }
    bool FileOpen() override { return open; }
    void CloseFile() override { open = false; }
    int Install() override {
        log.push_back("install");
        ++installs;
        return install_result;
    }
    void Pause(uint32_t ms) override { paused_ms += ms; }
};

// A step of a case: control text, a number of idle rounds, the server's close.
struct In {
    enum Kind { Ctrl, Idle, Close, ByteByByte } kind;
    std::string text;
    int rounds = 0;
};
In C(std::string t) { return {In::Ctrl, std::move(t), 0}; }
In B(std::string t) { return {In::ByteByByte, std::move(t), 0}; }
In I(int n = 2000) { return {In::Idle, "", n}; }

const char *kActive = "220 ready\r\n331 pw\r\n230 in\r\n200 type\r\n200 port\r\n";

class FtpEngine : public ::testing::Test {
public:
    void SetUp() override {
        traces_.Open();
        host_ = FakeHost{};
        buffer_.assign(FTP_DOWNLOAD_BUFFER, 0);
    }
    // Runs the steps; idle rounds stop once the dialogue ends.
    void Run(const std::vector<In> &steps, bool passive = false, uint32_t server = inet_addr("10.10.10.1")) {
        ftpcli::Dialogue d(host_, buffer_.data(), buffer_.size());
        host_.d = &d;
        ftpcli::Params p;
        p.passive = passive;
        const uint8_t mac[6] = {0x00, 0x1f, 0xc2, 0x0a, 0x0b, 0x0c};
        memcpy(p.mac, mac, 6);
        p.password = "lintavor";
        p.own_addr = inet_addr("10.10.10.2");
        p.server_addr = server;
        d.Begin(p, host_.now);
        for (const In &s : steps) {
            if (d.Ended()) break;
            switch (s.kind) {
            case In::Ctrl:
                d.OnControl(reinterpret_cast<const uint8_t *>(s.text.data()), s.text.size(), host_.now);
                break;
            case In::ByteByByte:
                for (char c : s.text) d.OnControl(reinterpret_cast<const uint8_t *>(&c), 1, host_.now);
                break;
            case In::Idle:
                for (int i = 0; i < s.rounds && !d.Ended(); ++i) d.OnIdle(host_.now);
                break;
            case In::Close:
                d.OnControlClosed(host_.now);
                break;
            }
        }
        ended_ = d.Ended();
        success_ = d.Success();
        state_ = d.State();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> v;
        for (const std::string &l : host_.log)
            if (isupper(static_cast<unsigned char>(l[0]))) v.push_back(l);
        return v;
    }

    tg_test::TraceCapture traces_;
    FakeHost host_;
    std::vector<uint8_t> buffer_;
    bool ended_ = false, success_ = false;
    int state_ = -1;
};

TEST_F(FtpEngine, ActiveDialogueInstallsAtTheAnnouncedSize) {
    host_.data = Image(1048576);
    Run({C(kActive), C("150 1048576 bytes\r\n"), I(), C("226 done\r\n")});
    EXPECT_EQ((std::vector<std::string>{"USER user 001fc20a0b0c", "PASS lintavor", "TYPE I", "listen",
                                        "PORT 10,10,10,2,26,133", "RETR 71K", "accept", "file", "install", "QUIT TRUE"}),
              host_.log);
    EXPECT_TRUE(ended_);
    EXPECT_TRUE(success_);
    EXPECT_EQ(host_.data, host_.file);
    EXPECT_EQ(16u * 20u, host_.paused_ms);  // 20 ms after each full block
    EXPECT_TRUE(traces_.Has("FTP Total Receive [1048576] \r\n"));
}

TEST_F(FtpEngine, TheSameDialogueInAnyFraming) {
    // the whole exchange through 150: split, shared, byte by byte, and with a multi-line banner
    const std::string all = std::string(kActive) + "150 3000 bytes\r\n";
    struct Case {
        const char *name;
        std::vector<In> in;
    } cases[] = {
        {"one receive", {C(all)}},
        {"byte by byte", {B(all)}},
        {"split mid-line", {C(all.substr(0, 7)), C(all.substr(7, 30)), C(all.substr(37))}},
        {"LF only", {C("220 a\n331 b\n230 c\n200 d\n200 e\n150 3000 x\n")}},
        {"220- banner", {C("220-Welcome\r\n220-second line\r\n 220 inner\r\n220 ready\r\n"),
                         C(all.substr(all.find("331")))}},
    };
    for (Case &c : cases) {
        SetUp();
        host_.data = Image(3000);
        c.in.push_back(I());
        Run(c.in);
        EXPECT_EQ((std::vector<std::string>{"USER user 001fc20a0b0c", "PASS lintavor", "TYPE I",
                                            "PORT 10,10,10,2,26,133", "RETR 71K", "QUIT TRUE"}),
                  Lines())
            << c.name;
        EXPECT_EQ(host_.data, host_.file) << c.name;
    }
}

TEST_F(FtpEngine, PassiveSendsTheMacFirstOnTheDataConnection) {
    host_.data = Image(5000);
    Run({C("220 r\r\n331 p\r\n230 i\r\n200 t\r\n227 Entering Passive Mode (10,1,1,2,2,10)\r\n150 5000 bytes\r\n"), I()},
        true, inet_addr("10.1.1.2"));
    EXPECT_EQ((std::vector<std::string>{"USER user 001fc20a0b0c", "PASS lintavor", "TYPE I", "PASV", "RETR 71K",
                                        "connect 10.1.1.2:522", "data> 001fc20a0b0c", "file", "install", "QUIT TRUE"}),
              host_.log);
    EXPECT_FALSE(traces_.Has("FTP 227 names"));
}

TEST_F(FtpEngine, PassiveConnectsToTheServerWhateverThe227Names) {
    host_.data = Image(100);
    Run({C("220 r\r\n331 p\r\n230 i\r\n200 t\r\n227 Entering Passive Mode (10,10,10,3,4,1)\r\n150 100 bytes\r\n"), I()},
        true, inet_addr("10.10.10.1"));
    ASSERT_GE(host_.log.size(), 6u);
    EXPECT_EQ("connect 10.10.10.1:1025", host_.log[5]);
    EXPECT_TRUE(traces_.Has("FTP 227 names 10.10.10.3, data connection to the server 10.10.10.1 \r\n"));
    EXPECT_TRUE(success_);
}

TEST_F(FtpEngine, UnexpectedRepliesEndWithQuitFalse) {
    struct Case {
        std::vector<In> in;
        std::vector<std::string> lines;
        const char *trace;
    } cases[] = {
        {{C("220 r\r\n530 no\r\n221 bye\r\n")}, {"USER user 001fc20a0b0c", "QUIT FALSE"},
         "FTP Control Return Value Mismatch 1[331:530] \r\n"},
        {{C("421 busy\r\n221 bye\r\n")}, {"QUIT FALSE"}, "FTP Control Return Value Mismatch 0[220:421] \r\n"},
        {{C(std::string(kActive) + "550 no file\r\n221 bye\r\n")},
         {"USER user 001fc20a0b0c", "PASS lintavor", "TYPE I", "PORT 10,10,10,2,26,133", "RETR 71K", "QUIT FALSE"},
         "FTP Control Return Value Mismatch 7[150:550] \r\n"},
    };
    for (const Case &c : cases) {
        SetUp();
        Run(c.in);
        EXPECT_EQ(c.lines, Lines());
        EXPECT_TRUE(traces_.Has(c.trace)) << c.trace;
        EXPECT_TRUE(ended_);
        EXPECT_FALSE(success_);
        EXPECT_EQ(0, host_.installs);
    }
}

TEST_F(FtpEngine, WithoutASizeTheImageIsInstalledAtThe226AfterTheDataEnds) {
    struct Case {
        const char *reply;
        size_t size;
    } cases[] = {
        {"150 Opening BINARY mode data connection\r\n", 100 * 1024},
        {"125 Data connection already open. Transfer starting.\r\n", 200 * 1024},
        {"150 0 bytes\r\n", 70000},
        {"150 12x bytes\r\n", 3000},
    };
    for (const Case &c : cases) {
        SetUp();
        host_.data = Image(c.size);
        Run({C(std::string(kActive) + c.reply), I(400), C("226 done\r\n")});
        EXPECT_EQ("QUIT TRUE", Lines().back()) << c.reply;
        EXPECT_EQ(host_.data, host_.file) << c.reply;
        EXPECT_FALSE(traces_.Has("image too large")) << c.reply;
        EXPECT_TRUE(success_);
    }
}

TEST_F(FtpEngine, The226SharingAReceiveWithThe150IsNotLost) {
    for (const char *size : {"150 5000 bytes\r\n", "150 no size\r\n"}) {
        SetUp();
        host_.data = Image(5000);
        Run({C(std::string(kActive) + size + "226 done\r\n")});
        EXPECT_EQ("QUIT TRUE", Lines().back()) << size;
        EXPECT_EQ(host_.data, host_.file);
        EXPECT_TRUE(ended_);
    }
}

TEST_F(FtpEngine, ARefusedOrDamagedImageGivesQuitFalse) {
    for (int result : {-2, 0}) {
        SetUp();
        host_.data = Image(2000);
        host_.install_result = result;
        Run({C(std::string(kActive) + "150 2000 bytes\r\n"), I(), C("226 done\r\n221 bye\r\n")});
        EXPECT_EQ("QUIT FALSE", Lines().back());
        EXPECT_EQ(1, host_.installs);  // not again at the 226
        EXPECT_FALSE(success_);
        EXPECT_TRUE(ended_);
        EXPECT_TRUE(traces_.Has("FTP Rom Image is not Valid \r\n"));
    }
}

TEST_F(FtpEngine, MoreThanTheAnnouncedSizeIsTooLarge) {
    host_.data = Image(200000);
    Run({C(std::string(kActive) + "150 70000 bytes\r\n"), I()});
    EXPECT_TRUE(traces_.Has("FTP !!Failed - image too large\r\n"));
    EXPECT_TRUE(traces_.Has("FTP Receive Fail [Err 2] \r\n"));
    EXPECT_EQ("QUIT FALSE", Lines().back());
    EXPECT_EQ(0, host_.installs);
}

TEST_F(FtpEngine, AShortTransferFailsAtThe226) {
    host_.data = Image(1000);
    Run({C(std::string(kActive) + "150 4000 bytes\r\n226 done\r\n")});
    EXPECT_TRUE(traces_.Has("FTP Receive Fail [Err 3] \r\n"));
    EXPECT_EQ("QUIT FALSE", Lines().back());
    EXPECT_EQ(0, host_.installs);
}

TEST_F(FtpEngine, AListenSocketThatCannotBeMadeFailsTheStep) {
    host_.listen_ok = false;
    Run({C(kActive)});
    EXPECT_TRUE(traces_.Has("FTP Make Listen Socket Fail \r\n"));
    EXPECT_TRUE(traces_.Has("FTP Receive Fail [Err 1] \r\n"));
    EXPECT_EQ((std::vector<std::string>{"USER user 001fc20a0b0c", "PASS lintavor", "TYPE I", "QUIT FALSE"}), Lines());
    EXPECT_EQ(9, state_);
}

TEST_F(FtpEngine, ThirtySecondsOfSilenceEndTheDialogue) {
    ftpcli::Dialogue d(host_, buffer_.data(), buffer_.size());
    host_.d = &d;
    ftpcli::Params p;
    d.Begin(p, 500);
    EXPECT_EQ(3500u, d.Deadline());
    const std::string r = "220 r\r\n";
    d.OnControl(reinterpret_cast<const uint8_t *>(r.data()), r.size(), 1000);
    EXPECT_EQ(4000u, d.Deadline());
    d.OnIdle(4000);
    EXPECT_FALSE(d.Ended());
    d.OnIdle(4001);
    EXPECT_TRUE(d.Ended());
    EXPECT_FALSE(d.Success());
    EXPECT_TRUE(traces_.Has("FTP timeout 1 \r\n"));
}

TEST_F(FtpEngine, OverlongReplyLinesAreCut) {
    Run({C("220 " + std::string(2000, 'x') + "\r\n331 ok\r\n")});
    EXPECT_EQ((std::vector<std::string>{"USER user 001fc20a0b0c", "PASS lintavor"}), Lines());
}

TEST(FtpPasv, ReplyParser) {
    struct Case {
        const char *reply;
        bool ok;
        const char *addr;
        uint16_t port;
    } cases[] = {
        {"227 Entering Passive Mode (10,1,1,2,2,10)", true, "10.1.1.2", 522},
        {"227 Entering Passive Mode (192,168,0,1,255,255).", true, "192.168.0.1", 65535},
        {"227 =(010,001,0,0,0,21)", true, "10.1.0.0", 21},
        {"227 Entering Passive Mode 10,1,1,2,2,10", false, "", 0},
        {"227 (10,1,1,2,2)", false, "", 0},
        {"227 (10,1,1,2,2,10,5)", false, "", 0},
        {"227 (10,1,1,256,2,10)", false, "", 0},
        {"227 (10,1,1,2,2,1000)", false, "", 0},
        {"227 (10, 1,1,2,2,10)", false, "", 0},
        {"227 (10,1,1,2,2,10", false, "", 0},
        {"227 (,,,,,)", false, "", 0},
        {"227 (-1,1,1,2,2,10)", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        uint32_t a = 0;
        uint16_t p = 0;
        EXPECT_EQ(c.ok ? 1 : 0, _FTPGetDataServInfo(c.reply, &a, &p)) << c.reply;
        if (!c.ok) continue;
        EXPECT_EQ(inet_addr(c.addr), a) << c.reply;
        EXPECT_EQ(c.port, p) << c.reply;
    }
}

}  // namespace
