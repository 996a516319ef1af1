#ifndef TESTS_SUPPORT_HTTP_TEST_H
#define TESTS_SUPPORT_HTTP_TEST_H
// For tests of the web server: sockets on the host's loopback, and
// recording callbacks in place of the web application's (page variables
// from a table, posts and upload pieces recorded).  The callbacks run on
// whatever thread serves; the records are guarded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/trace_capture.h"
#include "web/http/http.h"
#include "web/web_sleep.h"

namespace http_test {

// The server's own thread on port 80 (real sleeps), as the gateway core
// starts it; true once it listens (within 5 s), as its traces say.
inline bool StartServerThread(tg_test::TraceCapture &traces) {
    web_set_sleep_hook(nullptr);
    if (HttpWebserverStart() != 1) return false;
    for (int i = 0; i < 500 && !traces.Has("Http listen socket "); ++i) {
        struct timespec ts = {0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
    return traces.Has("Http listen socket ");
}

// A non-blocking listening socket on ip and a free port (in *port).
inline int Listen(const char *ip, uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 3) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    *port = ntohs(a.sin_port);
    return fd;
}

// A client connected to ip:port, from the address `from` when given.
inline int Connect(const char *ip, uint16_t port, const char *from = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from) {
        inet_pton(AF_INET, from, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Upload {
    int type, number;
    std::string name;
    int flags;
    std::string data;
    uint32_t id;  // HttpCurrentUploadId() during the call
};
using Fields = std::vector<std::pair<std::string, std::string>>;

// The recording callbacks' state; Install() resets it.
struct Recorder {
    std::mutex mu;
    std::map<std::string, std::string> vars;  // page variables known
    std::vector<Upload> uploads;
    int upload_result = 1;                         // of a last piece (others: the length)
    HttpFileUploadCallback upload_forward = nullptr;  // also hands each piece on
    std::vector<Fields> posts;
    int post_result = 0;
    std::string send_file;  // when set, a post is answered with this board file (HTTP_POST_SEND_DATA)
};
inline Recorder g_rec;

inline int RecordSubst(HttpSubstVar *v) {
    std::lock_guard<std::mutex> lk(g_rec.mu);
    auto it = g_rec.vars.find(v->pchVarName);
    if (it == g_rec.vars.end()) return -1;
    snprintf(v->achValue, sizeof v->achValue, "%s", it->second.c_str());
    return 1;
}

// Records the fields; a REDIRECT or .REDIRECT field names the next page.
inline int RecordPost(HttpSocket *s, HttpPostVars *vars) {
    std::lock_guard<std::mutex> lk(g_rec.mu);
    Fields f;
    for (int i = 0; i < vars->iNumVars; ++i) {
        f.emplace_back(vars->axVars[i].pchName, vars->axVars[i].pchValue);
        if (f.back().first == "REDIRECT" || f.back().first == ".REDIRECT")
            snprintf(vars->achRedirectPage, sizeof vars->achRedirectPage, "%s", vars->axVars[i].pchValue);
    }
    g_rec.posts.push_back(std::move(f));
    if (!g_rec.send_file.empty()) {
        s->iFile = open(g_rec.send_file.c_str(), O_RDONLY);
        return HTTP_POST_SEND_DATA;
    }
    return g_rec.post_result;
}

inline int RecordUpload(int type, int number, const char *name, int flags, const uint8_t *data, int len) {
    HttpFileUploadCallback forward;
    int result;
    {
        std::lock_guard<std::mutex> lk(g_rec.mu);
        g_rec.uploads.push_back({type, number, name ? name : "<null>", flags,
                                 std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(len)),
                                 HttpCurrentUploadId()});
        forward = g_rec.upload_forward;
        result = flags & HTTP_UPLOAD_LAST ? g_rec.upload_result : len;
    }
    return forward ? forward(type, number, name, flags, data, len) : result;
}

// Registers the recording callbacks with empty records; the previous
// ones come back with Restore().
class Callbacks {
public:
    void Install() {
        {
            std::lock_guard<std::mutex> lk(g_rec.mu);
            g_rec.vars.clear();
            g_rec.uploads.clear();
            g_rec.posts.clear();
            g_rec.upload_result = 1;
            g_rec.upload_forward = nullptr;
            g_rec.post_result = 0;
            g_rec.send_file.clear();
        }
        subst_ = HttpSubstRegister(RecordSubst);
        post_ = HttpPostRegister(RecordPost);
        upload_ = HttpFileUploadRegister(RecordUpload);
    }
    void Restore() {
        if (subst_) HttpSubstRegister(subst_);
        if (post_) HttpPostRegister(post_);
        if (upload_) HttpFileUploadRegister(upload_);
        subst_ = nullptr;
        post_ = nullptr;
        upload_ = nullptr;
    }
    std::vector<Upload> Uploads() {
        std::lock_guard<std::mutex> lk(g_rec.mu);
        return g_rec.uploads;
    }
    std::vector<Fields> Posts() {
        std::lock_guard<std::mutex> lk(g_rec.mu);
        return g_rec.posts;
    }

private:
    HttpSubstCallback subst_ = nullptr;
    HttpPostCallback post_ = nullptr;
    HttpFileUploadCallback upload_ = nullptr;
};

// A response split at its blank line.
struct Reply {
    std::string bytes;
    bool closed = false;  // the server's end was seen
    bool reset = false;
    std::string Header() const {
        size_t e = bytes.find("\r\n\r\n");
        return e == std::string::npos ? bytes : bytes.substr(0, e + 4);
    }
    std::string Body() const {
        size_t e = bytes.find("\r\n\r\n");
        return e == std::string::npos ? "" : bytes.substr(e + 4);
    }
};

// The response header the server sends for a body of n bytes.
inline std::string ResponseHeader(size_t n, const char *type) {
    return "HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\n"
           "Expires: \"Mon, 06 Jan 1990 00:00:01 GMT\"\r\nContent-length: " +
           std::to_string(n) + "\r\nContent-type: " + type + "\r\n\r\n";
}

// The redirect page to `page`.
inline std::string RedirectPage(const std::string &page) {
    return "<html><head>\r\n<meta http-equiv=\"refresh\" content=\"0; URL=" + page +
           "\">\r\n<title></title></head><body></body></html>\r\n";
}

// A multipart/form-data body (RFC 7578): plain fields, or file parts
// when a file name is given.
struct Part {
    std::string name, data, filename = "";
};
inline std::string MultipartBody(const std::string &boundary, const std::vector<Part> &parts) {
    std::string b;
    for (const Part &p : parts) {
        b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
        b += "\r\n\r\n" + p.data + "\r\n";
    }
    return b + "--" + boundary + "--\r\n";
}

}  // namespace http_test
#endif
