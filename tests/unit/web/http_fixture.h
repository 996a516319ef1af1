#ifndef TESTS_UNIT_WEB_HTTP_FIXTURE_H
#define TESTS_UNIT_WEB_HTTP_FIXTURE_H
// The web server's passes on a listening socket of the test's own
// (127.0.0.1), on the virtual clock, with the recording callbacks: the
// test plays the browser between passes.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/http_test.h"
#include "tests/unit/web/web_fixture.h"
#include "web/http/http.h"

namespace web_test {

class HttpPass : public WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        pal_clock_set_virtual(1, 1'000'000'000ull);
        g_bAuthenticationOn.store(0);
        g_dwAuthenticatedNode.store(0);
        g_dwAuthenticationExpirationTime.store(0);
        HttpSetCurrentUploadId(0);
        cb_.Install();
        listen_ = http_test::Listen("127.0.0.1", &port_);
        ASSERT_GE(listen_, 0);
        HttpServerInit(&srv_, listen_);
    }
    void TearDown() override {
        HttpServerEnd(&srv_);
        for (int c : clients_) close(c);
        clients_.clear();
        if (listen_ >= 0) close(listen_);
        cb_.Restore();
        g_bAuthenticationOn.store(0);
        g_dwAuthenticatedNode.store(0);
        pal_clock_set_virtual(0, 0);
        WebBoard::TearDown();
    }

    void Pass(int n = 1) {
        for (int i = 0; i < n; ++i) HttpServerPass(&srv_, 0);
        traces_.Text();  // drained often: the print line holds 16 KiB
    }
    void Advance(uint64_t ms) { pal_clock_advance(ms * 1'000'000ull); }

    // A connection the server has accepted.
    int Client(const char *from = nullptr) {
        int c = http_test::Connect("127.0.0.1", port_, from);
        EXPECT_GE(c, 0) << (from ? from : "127.0.0.1");
        if (c >= 0) clients_.push_back(c);
        Pass();
        return c;
    }
    void Send(int c, const std::string &bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // Passes until the server ends the response (at most max passes); the
    // client then closes and the server lets the slot go.
    http_test::Reply Finish(int c, int max = 2000) {
        http_test::Reply r;
        char buf[8192];
        for (int i = 0; i < max && !r.closed; ++i) {
            Pass();
            for (;;) {
                ssize_t n = recv(c, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    r.bytes.append(buf, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0) r.closed = true;
                if (n < 0 && errno == ECONNRESET) r.closed = r.reset = true;
                break;
            }
        }
        Drop(c);
        Pass(2);
        return r;
    }
    http_test::Reply Exchange(const std::string &request, const char *from = nullptr) {
        int c = Client(from);
        Send(c, request);
        return Finish(c);
    }
    http_test::Reply Get(const std::string &path, const char *from = nullptr) {
        return Exchange("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", from);
    }
    // A url-encoded form post.
    http_test::Reply Post(const std::string &body, const std::string &headers = "", const char *from = nullptr) {
        return Exchange("POST /form HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body,
                        from);
    }
    void Drop(int c) {
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if (*it == c) {
                close(c);
                clients_.erase(it);
                return;
            }
    }
    void Page(const std::string &name, const std::string &content) {
        ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/" + name, content));
    }
    int FreeSlots() const {
        int n = 0;
        for (int i = 1; i < HTTP_MAX_SOCKETS; ++i) n += srv_.axSockets[i].hssState == HTTPSOCKETSTATE_NOTINUSE;
        return n;
    }
    void SetVar(const std::string &name, const std::string &value) {
        std::lock_guard<std::mutex> lk(http_test::g_rec.mu);
        http_test::g_rec.vars[name] = value;
    }

    HttpServer srv_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
    http_test::Callbacks cb_;
};

}  // namespace web_test
#endif
