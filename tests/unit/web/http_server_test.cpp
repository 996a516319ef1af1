// The web server's passes: GET and the file sender, idle slots, the
// login, and closing without losing what is still in flight.
#include <time.h>

#include <string>

#include "tests/unit/web/http_fixture.h"

namespace {

using http_test::RedirectPage;
using http_test::ResponseHeader;

class HttpGet : public web_test::HttpPass {
public:
    void SetUp() override {
        HttpPass::SetUp();
        Page("index.htm", "<p>index</p>");
        Page("password.htm", "<p>password</p>");
        Page("page.HTML", "<b>upper</b>");
        Page("app.Js", "var a;");
        Page("style.css", "p{}");
        Page("logo.gif", "GIF89a");
        Page("x.bmp", "BM");
        Page("README", "text");
        Page("log.htm", "<p>log</p>");
    }
    static std::string Filled(const std::string &page) { return page + std::string(HTTP_EXPANSION, '\r'); }
};

TEST_F(HttpGet, FilesAndRefusals) {
    const std::string name127 = std::string(123, 'n') + ".htm", name128 = std::string(124, 'n') + ".htm";
    Page(name127, "127");
    Page(name128, "128");
    struct Case {
        std::string path;
        const char *type;  // nullptr: closed without a status
        std::string body;
        const char *trace;
    } cases[] = {
        {"/", "text/html", Filled("<p>index</p>"), "Http GET for file index.htm on socket "},
        {"/?a=b", "text/html", Filled("<p>index</p>"), nullptr},
        {"/page.HTML", "text/html", Filled("<b>upper</b>"), nullptr},
        {"/app.Js", "application/x-javascript", Filled("var a;"), nullptr},
        {"/style.css", "text/css", "p{}", nullptr},
        {"/logo.gif", "image/gif", "GIF89a", nullptr},
        {"/logout.htm", "text/html", Filled("<p>index</p>"), nullptr},
        {"/" + name127, "text/html", Filled("127"), nullptr},
        {"/" + name128, nullptr, "", nullptr},
        {"/../index.htm", nullptr, "", nullptr},
        {"/..index.htm", nullptr, "", nullptr},
        {"/sub/index.htm", nullptr, "", nullptr},
        {"/x.bmp", nullptr, "", "Unknown file type :x.bmp\r\n"},
        {"/README", nullptr, "", "Unknown file type :README\r\n"},
        {"/missing.htm", nullptr, "", "Error! Http file not found\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        traces_.Clear();
        http_test::Reply r = Get(c.path);
        EXPECT_TRUE(r.closed);
        EXPECT_FALSE(r.reset);
        if (c.type) {
            EXPECT_EQ(ResponseHeader(c.body.size(), c.type) + c.body, r.bytes);
        } else {
            EXPECT_EQ("", r.bytes);
        }
        if (c.trace) {
            EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
        }
        EXPECT_EQ(HTTP_MAX_SOCKETS - 1, FreeSlots());
    }
}

TEST_F(HttpGet, PagesBeforeLoginAreThePasswordPage) {
    g_bAuthenticationOn.store(1);
    struct Case {
        const char *path, *type;
        std::string body;
    } cases[] = {
        {"/", "text/html", Filled("<p>password</p>")},
        {"/page.HTML", "text/html", Filled("<p>password</p>")},
        {"/logout.htm", "text/html", Filled("<p>password</p>")},
        {"/log.htm", "text/html", Filled("<p>password</p>")},
        {"/style.css", "text/css", "p{}"},
        {"/logo.gif", "image/gif", "GIF89a"},
        {"/app.Js", "application/x-javascript", Filled("var a;")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ResponseHeader(c.body.size(), c.type) + c.body, Get(c.path).bytes);
    }
}

TEST_F(HttpGet, LogPageWhoseTemplateTheBuilderRefusesIsSentAsItIs) {
    const std::string tmpl = "<p>%d log</p>" + std::string(HTTP_TEMP_FILE_SIZE, ' ');  // too big to fill
    Page("log.htm", tmpl);
    testing::internal::CaptureStdout();
    http_test::Reply r = Get("/log.htm");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ResponseHeader(Filled(tmpl).size(), "text/html") + Filled(tmpl), r.bytes);
    EXPECT_NE(std::string::npos, out.find("_HttpStartSendFile : log html file Read fail \r\n")) << out;
}

TEST_F(HttpGet, VariablesTakeTheAllowanceAndCarriageReturnsFillIt) {
    SetVar("SYSUPTIME", "12 days 03:04:05");
    const std::string page = std::string(500, 'a') + "$$SYSUPTIME$$" + std::string(487, 'b');
    ASSERT_EQ(1000u, page.size());
    Page("up.htm", page);
    const std::string shown = std::string(500, 'a') + "12 days 03:04:05" + std::string(487, 'b');
    http_test::Reply r = Get("/up.htm");
    EXPECT_EQ(ResponseHeader(1512, "text/html"), r.Header());
    EXPECT_EQ(shown + std::string(1512 - shown.size(), '\r'), r.Body());
    EXPECT_TRUE(traces_.Has("Http file size is 1000\r\n"));
    EXPECT_TRUE(traces_.Has("Sending 509 expansion filler bytes\r\n"));
}

TEST_F(HttpGet, TokensAcrossPiecesOfALargePage) {
    SetVar("A", "<value of A>");
    SetVar("GONE", "");
    // a piece of a substituted file is 2048 - 512 bytes: tokens at its seams
    std::string page, shown;
    for (size_t gap : {1531, 1533, 1534, 1535, 1537, 1529}) {
        std::string fill(gap, static_cast<char>('a' + gap % 26));
        page += fill + "$$A$$";
        shown += fill + "<value of A>";
    }
    page += "$$GONE$$ $$UNKNOWN$$ end$";
    shown += " $$UNKNOWN$$ end$";
    Page("big.js", page);
    http_test::Reply r = Get("/big.js");
    const size_t length = page.size() + HTTP_EXPANSION;
    EXPECT_EQ(ResponseHeader(length, "application/x-javascript"), r.Header());
    ASSERT_EQ(length, r.Body().size());
    EXPECT_EQ(shown, r.Body().substr(0, shown.size()));
    EXPECT_EQ(std::string(length - shown.size(), '\r'), r.Body().substr(shown.size()));
    EXPECT_TRUE(traces_.Has("No matching $$ found")) << "some token met a piece's end";
}

TEST_F(HttpGet, TheRequestIsReadToItsBlankLineFirst) {
    int c = Client();
    Send(c, "GET /index.htm HTTP/1.0\r\n");
    Pass(5);
    Send(c, "User-Agent: " + std::string(600, 'u') + "\r\n");
    Pass(5);
    EXPECT_FALSE(traces_.Has("Http GET for file")) << "no answer before the headers' end";
    Send(c, "\r\n");
    http_test::Reply r = Finish(c);
    EXPECT_EQ(ResponseHeader(Filled("<p>index</p>").size(), "text/html") + Filled("<p>index</p>"), r.bytes);
}

TEST_F(HttpGet, InputLeftAfterTheRequestNeverResetsTheResponse) {
    Page("big.css", std::string(20000, 'z'));
    int c = Client();
    Send(c, "GET /big.css HTTP/1.0\r\n\r\n" + std::string(3000, 'j'));
    // the client reads nothing until the server has closed its side
    HttpSocket &slot = srv_.axSockets[1];
    for (int i = 0; i < 100 && slot.hssState != HTTPSOCKETSTATE_CLOSING; ++i) Pass();
    ASSERT_EQ(HTTPSOCKETSTATE_CLOSING, slot.hssState);
    std::string got;
    char buf[8192];
    ssize_t n;
    while ((n = recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(0, n) << "an orderly end, no reset (errno " << errno << ")";
    EXPECT_EQ(ResponseHeader(20000, "text/css") + std::string(20000, 'z'), got);
    // the peer never closes: the slot is let go after 2 s, at a ready pass
    Advance(HTTP_LINGER_MS);
    Client();
    EXPECT_EQ(HTTPSOCKETSTATE_CLOSING, slot.hssState);
    Advance(1);
    Client();
    EXPECT_EQ(HTTPSOCKETSTATE_NOTINUSE, slot.hssState);
}

TEST_F(HttpGet, IdleSlotsCloseAfterFiveSecondsAtTheNextReadyPass) {
    int idle = Client();
    Send(idle, "GET /index.htm HTTP/1.0\r\n");
    Pass();
    Advance(HTTP_TIMEOUT_MS);
    Client();  // a ready pass, but not yet expired
    EXPECT_FALSE(traces_.Has("Http socket timeout expired\r\n"));
    Advance(60'000);
    Pass(3);  // nothing ready: time-outs are not looked at
    EXPECT_FALSE(traces_.Has("Http socket timeout expired\r\n"));
    Client();
    EXPECT_EQ(2, traces_.Count("Http socket timeout expired\r\n")) << "the idle one and the silent second";
    char b;
    EXPECT_EQ(0, recv(idle, &b, 1, MSG_DONTWAIT)) << "closed without an answer";
}

TEST_F(HttpGet, APageThatTakesLongerThanTheIdleTimeToSendIsSentWhole) {
    Page("long.css", web_test::Payload(60000, 2));
    int c = Client();
    Send(c, "GET /long.css HTTP/1.0\r\n\r\n");
    std::string got;
    char buf[8192];
    for (int i = 0; i < 200; ++i) {
        Advance(250);  // a piece every quarter of a second: 7 s in all
        Pass();
        for (ssize_t n; (n = recv(c, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_FALSE(traces_.Has("Http socket timeout expired\r\n"));
    EXPECT_EQ(ResponseHeader(60000, "text/css") + web_test::Payload(60000, 2), got);
}

class HttpLogin : public HttpGet {
public:
    void Login(const char *from) {
        http_test::g_rec.post_result = HTTP_POST_AUTHENTICATE;
        Post(".PASSWORD=pw", "", from);
        http_test::g_rec.post_result = 0;
    }
    std::string Index(const char *from) { return Get("/index.htm", from).Body().substr(0, 15); }
};

TEST_F(HttpLogin, OnePeerForThreeHundredSeconds) {
    g_bAuthenticationOn.store(1);
    Login("127.0.0.1");
    EXPECT_TRUE(traces_.Has("Http authenticated node 127.0.0.1\r\n"));
    EXPECT_EQ(0x7F000001u, g_dwAuthenticatedNode.load());
    EXPECT_EQ("<p>index</p>\r\r\r", Index("127.0.0.1"));
    EXPECT_EQ("<p>password</p>", Index("127.0.0.2"));
    Advance(300'000);
    EXPECT_EQ("<p>index</p>\r\r\r", Index("127.0.0.1")) << "at 300 s, and renewed";
    Advance(301'000);
    EXPECT_EQ("<p>password</p>", Index("127.0.0.1"));
    EXPECT_TRUE(traces_.Has("Authentication period timeout. Peer no longer authenticated.\r\n"));
    EXPECT_EQ(0u, g_dwAuthenticatedNode.load());

    // dropped by any ready pass once expired
    Login("127.0.0.2");
    traces_.Clear();
    Advance(301'000);
    Get("/style.css", "127.0.0.1");
    EXPECT_TRUE(traces_.Has("Authentication period timeout. Peer no longer authenticated.\r\n"));
    EXPECT_EQ(0u, g_dwAuthenticatedNode.load());
}

TEST_F(HttpLogin, LogoutDropsThePeer) {
    g_bAuthenticationOn.store(1);
    Login("127.0.0.1");
    EXPECT_EQ("<p>password</p>", Get("/logout.htm", "127.0.0.1").Body().substr(0, 15));
    EXPECT_EQ("<p>password</p>", Index("127.0.0.1"));
}

TEST_F(HttpLogin, PostResultsSwitchAuthentication) {
    struct Case {
        int result;
        uint8_t on_after;
        bool node_after;
        const char *trace;
    } cases[] = {
        {HTTP_POST_AUTH_OFF, 0, true, "Http authentication off\r\n"},
        {HTTP_POST_AUTH_ON, 1, true, "Http authentication on\r\n"},
        {HTTP_POST_UNAUTHENTICATE, 1, false, "Http authentication fail! (127.0.0.1 NOT authenticated)\r\n"},
        {0, 1, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        g_bAuthenticationOn.store(1);
        Login("127.0.0.1");
        traces_.Clear();
        http_test::g_rec.post_result = c.result;
        EXPECT_EQ(RedirectPage("/"), Post("a=b", "", "127.0.0.1").Body());
        EXPECT_EQ(c.on_after, g_bAuthenticationOn.load());
        EXPECT_EQ(c.node_after, g_dwAuthenticatedNode.load() != 0);
        if (c.trace) {
            EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
        }
    }
}

TEST_F(HttpLogin, WallClockJumpsTouchNeitherLoginNorSlots) {
    g_bAuthenticationOn.store(1);
    Login("127.0.0.1");
    int waiting = Client("127.0.0.1");
    for (int jump : {86400, -2 * 86400}) {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        t.tv_sec += jump;
        ASSERT_EQ(0, clock_settime(CLOCK_REALTIME, &t));
        EXPECT_EQ("<p>index</p>\r\r\r", Index("127.0.0.1")) << jump;
    }
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += 86400;
    clock_settime(CLOCK_REALTIME, &t);
    EXPECT_FALSE(traces_.Has("Http socket timeout expired\r\n"));
    EXPECT_EQ(HTTP_MAX_SOCKETS - 2, FreeSlots()) << "the waiting connection keeps its slot";
    Drop(waiting);
}

}  // namespace
