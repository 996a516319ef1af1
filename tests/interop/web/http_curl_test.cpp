// The web server's own thread on port 80 of the lab's board namespace
// (10.10.10.2), and Debian's curl in the peer namespace as the browser.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "services/config_store.h"
#include "tests/support/host_tool.h"
#include "tests/support/http_test.h"
#include "tests/support/netlab.h"
#include "tests/unit/web/web_fixture.h"
#include "web/download.h"

namespace {

// Checks the board's replies byte for byte, with the server thread in one network namespace and
// curl in another. Each test first writes its pages, settings or images into the board root, then
// enters netlab::run, starts the thread and sends requests through Curl. The stored password has
// to be set before the start, because login is expected to be on as soon as the server is up. Page
// variables sit in a recorder shared with the callbacks, so they are set under its mutex.
constexpr char kBoard[] = "http://10.10.10.2";

class HttpCurl : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        ConfigParamInit();
        ConfigClearAll();
        cb_.Install();
        std::lock_guard<std::mutex> lk(http_test::g_rec.mu);
        http_test::g_rec.vars["A"] = "index";
    }
    void TearDown() override {
        cb_.Restore();
        WebBoard::TearDown();
    }

    // Inside the lab: the server's thread, in the board's namespace.
    void StartServer() { ASSERT_TRUE(http_test::StartServerThread(traces_)) << traces_.Text(); }
    // curl in the peer's namespace; its exit status.
    int Curl(std::vector<std::string> args, std::string *out = nullptr) {
        args.insert(args.begin(), "curl");
        // Stays -1, which no test accepts, if the command never gets to run.
        int status = -1;
        netlab::in_peer([&] { status = netlab::cmd(args, out); });
        return status;
    }

    http_test::Callbacks cb_;
};

TEST_F(HttpCurl, PagesAsCurlSeesThem) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/index.htm", "<p>$$A$$</p>"));
    netlab::run([&] {
        StartServer();
        // The file is 12 bytes and the length sent is 12 + 512 = 524. $$A$$ and index both have 5
        // characters, so the filled page is still 12 bytes and 512 carriage returns pad it to that
        // length.
        const std::string body = "<p>index</p>" + std::string(512, '\r');
        std::string out;
        EXPECT_EQ(0, Curl({"-si", "--http1.0", std::string(kBoard) + "/index.htm"}, &out));
        EXPECT_EQ(http_test::ResponseHeader(524, "text/html") + body, out);

        ASSERT_EQ(0, Curl({"-s", "--http1.0", "-o", tg_test::HostPath("/src/index.out"), std::string(kBoard) + "/"}));
        EXPECT_EQ(0, tg_test::RunTool({"od", "-c", tg_test::HostPath("/src/index.out")}, &out));
        // od counts in octal: the last row starts at 0001000 (512) and holds 12 bytes, which ends
        // the file at 0001014 (524). The star stands for the repeated rows.
        EXPECT_EQ("0000000   <   p   >   i   n   d   e   x   <   /   p   >  \\r  \\r  \\r  \\r\n"
                  "0000020  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r\n"
                  "*\n"
                  "0001000  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r  \\r\n"
                  "0001014\n",
                  out);

        // curl exits with 52 when the connection closes before a single byte of reply.
        EXPECT_EQ(52, Curl({"-s", std::string(kBoard) + "/missing.htm"})) << "an empty reply";
        EXPECT_TRUE(traces_.Has("Error! Http file not found\r\n"));
    });
}

TEST_F(HttpCurl, StartOnceWithTheStoredPassword) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/password.htm", "<p>login</p>"));
    ASSERT_EQ(CONFIG_OK, ConfigSetParam("$PWVAL", "59804"));
    netlab::run([&] {
        StartServer();
        EXPECT_EQ(1, g_bAuthenticationOn.load());
        EXPECT_TRUE(traces_.Has("Http server thread started\r\n"));
        EXPECT_EQ(1, HttpWebserverStart());
        EXPECT_TRUE(traces_.Has("Error: Webserver thread already running\r\n"));
        std::string out;
        // This test writes no index.htm: with login on, the request is answered with the login
        // page, padded by 512 even though it has no variable to fill.
        EXPECT_EQ(0, Curl({"-s", std::string(kBoard) + "/index.htm"}, &out));
        EXPECT_EQ("<p>login</p>" + std::string(512, '\r'), out);
    });
}

TEST_F(HttpCurl, FirmwareUploadWithCurlsForm) {
    const std::string conf = web_test::Payload(150000, 9);
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/web.conf", conf));
    ASSERT_EQ(0, tg_test::RunTool({TG_MKMERGE, "build", "-o", tg_test::HostPath("/src/QZ71Kweb.rom"), "-w",
                                   tg_test::HostPath("/src"), "etcfile=" + tg_test::HostPath("/src/web.conf")}));
    std::string bad = Read("/src/QZ71Kweb.rom");
    // One flipped bit leaves the size and file name as they were, so only the content can get the
    // image refused.
    bad[bad.size() / 2] ^= 0x40;
    ASSERT_EQ(0, mkdir("/src/bad", 0755));
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/bad/QZ71Kweb.rom", bad));
    netlab::run([&] {
        StartServer();
        struct Case {
            const char *image, *page;
        } cases[] = {{"/src/bad/QZ71Kweb.rom", "upfail.htm"}, {"/src/QZ71Kweb.rom", "upsuccess.htm"}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.image);
            std::string out;
            // The empty Expect: header keeps curl from announcing the body with 100-continue and
            // waiting for an answer.
            EXPECT_EQ(0, Curl({"-s", "-H", "Expect:", "-F", "file=@" + tg_test::HostPath(c.image),
                               std::string(kBoard) + "/upgrade.htm"},
                              &out));
            EXPECT_EQ(http_test::RedirectPage(c.page), out);
            EXPECT_EQ(0, g_bDownloading.load());
            EXPECT_FALSE(Exists(DOWNLOAD_WEB_FILE));
            traces_.Text();
        }
        EXPECT_TRUE(Read("/etc/web.conf") == conf) << "installed";
        EXPECT_TRUE(traces_.Has("Romfile Download Start QZ71Kweb.rom \r\n")) << traces_.Text();
    });
}

}  // namespace
