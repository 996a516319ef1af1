// The web server against the clients of http_clients.py (Debian's
// python3), on a listening socket of the test's own (127.0.0.1) and the
// real clock: the test runs the server's passes while a client runs.
#include <string>

#include "tests/support/host_tool.h"
#include "tests/unit/web/http_fixture.h"
#include "web/download.h"

namespace {

// Runs the server without a thread of its own: Run starts a Python client and keeps calling
// HttpServerPass until that client exits, so server state can be read between cases without
// locking. The client's exit status tells whether it saw the right behaviour, while the traces,
// the recorded callbacks and the free slots show the server's side. The derived fixture feeds
// uploads on to the real download code, so its tests can also check which files end up on the
// board.
class HttpClients : public web_test::HttpPass {
public:
    void SetUp() override {
        HttpPass::SetUp();
        pal_clock_set_virtual(0, 0);
        Page("index.htm", "<p>index</p>");
        Page("big.htm", std::string(20 * 1024, 'h'));
    }
    // Runs a client case; its status (0: the server behaved) and output.
    int Run(const std::string &name, std::string *out, const std::string &image = "") {
        std::vector<std::string> argv = {"/usr/bin/python3", TG_HTTP_CLIENTS, std::to_string(port_), name};
        if (!image.empty()) argv.push_back(tg_test::HostPath(image));
        int status = tg_test::RunToolWhile(argv, [&] {
            HttpServerPass(&srv_, 20);
            traces_.Text();
        }, out);
        for (int i = 0; i < 10; ++i) HttpServerPass(&srv_, 20);  // the client's end reaches the slots
        return status;
    }
};

TEST_F(HttpClients, MalformedRequestsCloseTheirConnectionOnly) {
    struct Case {
        const char *name, *trace;
    } cases[] = {
        {"no_request_line", "Error! Http unable to decode request\r\n"},
        {"get_without_name", "Error! Http get without a filename\r\n"},
        {"unknown_method", "Error! Http unknown request PUT\r\n"},
        {"headers_past_nine_receives", "Error! Http max buffer size reached\r\n"},
        {"content_length_minus1", "Error! Http bad Content-Length [-1] on socket "},
        {"content_length_huge", "Error! Http POST of 99999999 bytes does not fit on socket "},
        {"content_length_abc", "Error! Http bad Content-Length [abc] on socket "},
        {"multipart_no_boundary", "does not contain a boundary value\r\n"},
        {"multipart_boundary_71", "does not contain a boundary value\r\n"},
        {"multipart_full_window", "Error! Http multipart window full on socket "},
        {"slow_reader", "Http sent "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases expect the same message, so text left from the one before could make the next
        // pass wrongly.
        traces_.Clear();
        std::string out;
        EXPECT_EQ(0, Run(c.name, &out)) << out;
        EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
        // One slot fewer than the maximum is the idle count; a lower number means the case left
        // its connection open.
        EXPECT_EQ(HTTP_MAX_SOCKETS - 1, FreeSlots());
        EXPECT_TRUE(cb_.Posts().empty());
    }
}

// Uploads are still recorded by the callbacks and also forwarded to _UploadCallback, so a test
// sees both the flags passed and their effect on the board's files.
class HttpClientUploads : public HttpClients {
public:
    void SetUp() override {
        HttpClients::SetUp();
        http_test::g_rec.upload_forward = _UploadCallback;
        payload_ = web_test::Payload(12000, 5);
        image_ = Image({{6, "up.conf", payload_}});
    }
    std::string payload_, image_;
};

TEST_F(HttpClientUploads, AResetMidUploadAbortsTheDownload) {
    std::string out;
    EXPECT_EQ(0, Run("reset_mid_upload", &out, image_)) << out;
    auto ups = cb_.Uploads();
    ASSERT_GE(ups.size(), 2u);
    EXPECT_EQ(HTTP_UPLOAD_FIRST, ups.front().flags);
    // The reset has to arrive as a last call with the abort flag: the checks below expect it to
    // clear the downloading flag and remove the partial file, with nothing installed.
    EXPECT_EQ(HTTP_UPLOAD_ABORT, ups.back().flags);
    EXPECT_EQ(0, g_bDownloading.load());
    EXPECT_FALSE(Exists(DOWNLOAD_WEB_FILE));
    EXPECT_FALSE(Exists("/etc/up.conf"));
    EXPECT_EQ(HTTP_MAX_SOCKETS - 1, FreeSlots());
}

TEST_F(HttpClientUploads, ASecondUploadDuringOneIsRefused) {
    std::string out;
    EXPECT_EQ(0, Run("second_upload", &out, image_)) << out;
    EXPECT_EQ(payload_, Read("/etc/up.conf"));
    EXPECT_EQ(0, g_bDownloading.load());
    // Exact counts, since one success and one failure together show that the refused upload did
    // not end the running one.
    EXPECT_EQ(1, traces_.Count("File Upload Success\r\n"));
    EXPECT_EQ(1, traces_.Count("File Upload Fail\r\n"));
}

}  // namespace
