// Form posts and multipart uploads through the server's passes: the
// fields before login, the redirect page, the origin check, the upload's
// pieces and its abort.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tests/unit/web/http_fixture.h"

namespace {

using http_test::Fields;
using http_test::Part;
using http_test::RedirectPage;

class HttpPost : public web_test::HttpPass {
public:
    std::string Host() { return "127.0.0.1:" + std::to_string(port_); }
    std::string MultipartRequest(const std::vector<Part> &parts, const std::string &boundary = "XyZ0123") {
        const std::string body = http_test::MultipartBody(boundary, parts);
        return "POST /upload HTTP/1.0\r\nHost: " + Host() + "\r\nContent-Type: multipart/form-data; boundary=" +
               boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The pieces of one upload put together, checking their flags and id.
    std::string Joined(const std::vector<http_test::Upload> &ups) {
        std::string all;
        for (size_t i = 0; i < ups.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i));
            const int expect = (i == 0 ? HTTP_UPLOAD_FIRST : 0) | (i + 1 == ups.size() ? HTTP_UPLOAD_LAST : 0);
            EXPECT_EQ(expect, ups[i].flags);
            EXPECT_NE(0u, ups[i].id);
            EXPECT_EQ(ups[0].id, ups[i].id);
            all += ups[i].data;
        }
        EXPECT_EQ(0u, HttpCurrentUploadId()) << "set around each call only";
        return all;
    }
};

TEST_F(HttpPost, OnlyLoginFieldsPassBeforeLogin) {
    std::string body = ".PASSWORD=p%40ss+word&.x=1&NEWPASSWORD=secret&RESET=1&.REDIRECT=ip.htm";
    for (int i = 0; i < 25; ++i) body += "&k" + std::to_string(i) + "=v";
    const Fields login = {{".PASSWORD", "p@ss word"}, {".REDIRECT", "ip.htm"}};
    struct Case {
        uint8_t auth_on;
        size_t fields;
    } cases[] = {{1, 2}, {0, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.auth_on));
        g_bAuthenticationOn.store(c.auth_on);
        cb_.Install();
        traces_.Clear();
        EXPECT_EQ(RedirectPage("ip.htm"), Post(body).Body());
        auto posts = cb_.Posts();
        ASSERT_EQ(1u, posts.size());
        ASSERT_EQ(c.fields, posts[0].size());
        EXPECT_EQ(login[0], posts[0][0]);
        if (c.auth_on) {
            EXPECT_EQ(login[1], posts[0][1]);
            EXPECT_TRUE(traces_.Has("Http POST var [.x]=[1] skipped - not authenticated\r\n"));
            EXPECT_TRUE(traces_.Has("Http POST var [NEWPASSWORD]=[********] skipped - not authenticated\r\n"));
            EXPECT_TRUE(traces_.Has("Http POST var [k24]=[v] skipped - not authenticated\r\n"));
            EXPECT_FALSE(traces_.Has("secret"));
        }
    }
}

TEST_F(HttpPost, FileAndFieldsBeforeLoginInAMultipartPost) {
    g_bAuthenticationOn.store(1);
    const std::string image = web_test::Payload(3000, 1);
    http_test::Reply r = Exchange(MultipartRequest({{".PASSWORD", "pw"},
                                                    {".f", image, "QZ71Kweb.rom"},
                                                    {"IF0IPADDRESS", "1.2.3.4"},
                                                    {".REDIRECT", "ip.htm"}}));
    EXPECT_EQ(RedirectPage("ip.htm"), r.Body());
    EXPECT_TRUE(cb_.Uploads().empty()) << "no piece of a refused file part";
    auto posts = cb_.Posts();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ((Fields{{".PASSWORD", "pw"}, {".REDIRECT", "ip.htm"}}), posts[0]);
    EXPECT_TRUE(traces_.Has("Http POST var [.f]=[QZ71Kweb.rom] skipped - not authenticated\r\n"));
    EXPECT_TRUE(traces_.Has("Http POST var [IF0IPADDRESS]=[1.2.3.4] skipped - not authenticated\r\n"));
}

TEST_F(HttpPost, RedirectPageNamesOnlyAPageOfThisServer) {
    SetVar("$PWVAL", "41235");
    SetVar("PWVAL", "41235");
    struct Case {
        const char *value;  // url-encoded
        const char *target;
    } cases[] = {
        {"%24%24%24PWVAL%24%24", "/"},
        {"%22%3E%3Cscript%3E", "/"},
        {"http%3A%2F%2Fx%2F", "/"},
        {"%2F%2Fx", "/"},
        {"..%2Fa.htm", "/"},
        {"a..htm", "/"},
        {"ip.htm", "ip.htm"},
        {"%2Fip.htm", "/ip.htm"},
        {"style.css", "style.css"},
        {"x.bmp", "/"},
        {"ip.htm%3Fa%3D1", "/"},
        {"", "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        http_test::Reply r = Post(std::string(".REDIRECT=") + c.value);
        EXPECT_EQ(RedirectPage(c.target), r.Body());
        EXPECT_EQ(http_test::ResponseHeader(RedirectPage(c.target).size(), "text/html"), r.Header());
    }
    EXPECT_EQ(RedirectPage("/"), Post("a=b").Body()) << "no page named";
}

TEST_F(HttpPost, OriginMustNameThisServer) {
    const std::string here = "http://127.0.0.1:" + std::to_string(port_);
    struct Case {
        std::string host, headers;
        bool answered;
    } cases[] = {
        {Host(), "Origin: " + here + "\r\n", true},
        {Host(), "origin:   HTTP://127.0.0.1:" + std::to_string(port_) + "  \r\n", true},
        {Host(), "", true},
        {Host(), "Referer: " + here + "/index.htm?a\r\n", true},
        {Host(), "Origin: http://evil.example\r\n", false},
        {Host(), "Origin: http://127.0.0.1\r\n", false},
        {Host(), "Origin: null\r\n", false},
        {Host(), "Referer: http://10.9.9.9/index.htm\r\n", false},
        {Host(), "Origin: http://evil.example\r\nReferer: " + here + "/\r\n", false},
        {"127.0.0.1", "Origin: http://127.0.0.1\r\n", true},
        {"127.0.0.1", "Origin: http://127.0.0.1:80\r\n", true},
        {"127.0.0.1", "Origin: https://127.0.0.1\r\n", false},
        {"", "Origin: " + here + "\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host + " | " + c.headers);
        cb_.Install();
        traces_.Clear();
        const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        http_test::Reply r = Exchange("POST /f HTTP/1.0\r\n" + host + c.headers +
                                      "Content-Length: 5\r\n\r\nRESET");
        EXPECT_EQ(c.answered ? RedirectPage("/") : "", r.Body());
        EXPECT_EQ(c.answered ? 1u : 0u, cb_.Posts().size());
        EXPECT_EQ(!c.answered, traces_.Has("Error! Http cross-site POST refused on socket "));
    }
}

TEST_F(HttpPost, CallbackFileIsSentAsItIs) {
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/logview.tmp", "<p>$$A$$ records</p>"));
    SetVar("A", "value");
    http_test::g_rec.send_file = "/home/http/logview.tmp";
    http_test::Reply r = Post("LOGVIEW=1");
    EXPECT_EQ(http_test::ResponseHeader(20, "text/html") + "<p>$$A$$ records</p>", r.bytes);
}

TEST_F(HttpPost, UploadInPiecesOf1024Bytes) {
    const std::string file = web_test::Payload(5000, 7);
    for (int result : {1, 0}) {
        SCOPED_TRACE(result);
        cb_.Install();
        http_test::g_rec.upload_result = result;
        http_test::Reply r = Exchange(MultipartRequest({{"note", "a b"}, {"file", file, "C:\\fw\\QZ71Kweb.rom"}}));
        EXPECT_EQ(RedirectPage(result == 1 ? "upsuccess.htm" : "upfail.htm"), r.Body());
        auto ups = cb_.Uploads();
        // 1024-byte pieces while the window fills; the rest (and the closing
        // boundary) then fits a window
        ASSERT_GE(ups.size(), 4u);
        for (size_t i = 0; i + 1 < ups.size(); ++i) EXPECT_EQ(1024u, ups[i].data.size()) << i;
        EXPECT_GT(ups.back().data.size(), 1024u);
        EXPECT_LT(ups.back().data.size(), 2000u);
        EXPECT_EQ(file, Joined(ups));
        EXPECT_EQ("C:\\fw\\QZ71Kweb.rom", ups[0].name);
        EXPECT_EQ(0, ups[0].type);
        EXPECT_TRUE(cb_.Posts().empty()) << "a result page, no POST callback";
        EXPECT_TRUE(traces_.Has(result == 1 ? "File Upload Success\r\n" : "File Upload Fail\r\n"));
    }
}

TEST_F(HttpPost, SmallUploadsAndFieldsThatArriveWhole) {
    struct Case {
        const char *what;
        std::vector<Part> parts;
        std::string boundary, page;
        Fields fields;
        size_t pieces;
        int type, number;
    } cases[] = {
        {"a prompt pack", {{"VSFPT_UPLOAD", "3"}, {"f", "tiny", "pack.bin"}}, "b", "upsuccess.htm", {}, 1, 1, 3},
        {"an empty file", {{"f", "", "QZ71K.rom"}}, std::string(70, 'B'), "upsuccess.htm", {}, 1, 0, 0},
        {"fields only", {{"IF0IPADDRESS", "10.1.1.5"}, {"REDIRECT", "ip.htm"}}, "--b--", "ip.htm",
         {{"IF0IPADDRESS", "10.1.1.5"}, {"REDIRECT", "ip.htm"}}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cb_.Install();
        EXPECT_EQ(RedirectPage(c.page), Exchange(MultipartRequest(c.parts, c.boundary)).Body());
        auto ups = cb_.Uploads();
        ASSERT_EQ(c.pieces, ups.size());
        if (c.pieces) {
            EXPECT_EQ(HTTP_UPLOAD_FIRST | HTTP_UPLOAD_LAST, ups[0].flags);
            EXPECT_EQ(c.parts.back().data, ups[0].data);
            EXPECT_EQ(c.type, ups[0].type);
            EXPECT_EQ(c.number, ups[0].number);
        } else {
            ASSERT_EQ(1u, cb_.Posts().size());
            EXPECT_EQ(c.fields, cb_.Posts()[0]);
        }
    }
}

TEST_F(HttpPost, AbandonedUploadIsAbortedOnce) {
    const std::string file = web_test::Payload(8000, 3);
    const std::string request = MultipartRequest({{"file", file, "QZ71Kweb.rom"}});
    for (bool timeout : {false, true}) {
        SCOPED_TRACE(timeout ? "time-out" : "peer gone");
        cb_.Install();
        int c = Client();
        Send(c, request.substr(0, 5000));
        Pass(20);
        ASSERT_FALSE(cb_.Uploads().empty());
        if (timeout) {
            Advance(HTTP_TIMEOUT_MS + 1);
            Client();
        } else {
            shutdown(c, SHUT_WR);
            Pass(3);
        }
        auto ups = cb_.Uploads();
        ASSERT_GE(ups.size(), 2u);
        EXPECT_EQ(HTTP_UPLOAD_ABORT, ups.back().flags);
        EXPECT_EQ("", ups.back().data);
        EXPECT_EQ(ups[0].id, ups.back().id);
        for (size_t i = 0; i + 1 < ups.size(); ++i) EXPECT_FALSE(ups[i].flags & HTTP_UPLOAD_ABORT);
        EXPECT_TRUE(traces_.Has(timeout ? "Http socket timeout expired\r\n" : "Socket closed by peer\r\n"));
        Pass(3);
        EXPECT_EQ(ups.size(), cb_.Uploads().size()) << "only once";
        HttpServerEnd(&srv_);
        for (int fd : clients_) close(fd);
        clients_.clear();
    }
}

TEST_F(HttpPost, UploadIdsNameTheConnection) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        cb_.Install();
        Exchange(MultipartRequest({{"f", "x", "a.rom"}}));
        ASSERT_EQ(1u, cb_.Uploads().size());
        ids.push_back(cb_.Uploads()[0].id);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
}

}  // namespace
