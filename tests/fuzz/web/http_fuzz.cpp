// The web server's receivers (requests, url-encoded posts, multipart
// uploads) over arbitrary bytes cut into arbitrary receives, through the
// server's passes on a loopback connection.
//
// Input: one byte of settings (bit 0 authentication on, bit 1 the client
// is the authenticated peer, bits 2-3 page-variable length, bits 4-6 the
// POST result), then chunks: a byte n and n bytes, each sent alone and
// followed by a pass; n = 255 instead moves the clock 6 s on and lets a
// second client in (idle slots expire).  Checked on every input: the
// upload pieces form well-bracketed files of window-sized pieces, a post
// has at most 50 fields, every response that ended is exactly as long as
// it announced, and no slot is left once the client has gone.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pal/pal.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/support/gwcore_doubles.h"
#include "tests/support/http_test.h"
#include "web/http/http.h"
#include "web/web_sleep.h"

namespace {

void NoSleep(uint32_t) {}

int g_listen = -1;
uint16_t g_port;
int g_value_len;
int g_post_result;
bool g_in_file;  // an upload's file is open between FIRST and LAST/ABORT

int Subst(HttpSubstVar *v) {
    if (v->pchVarName[0] == 'X') return -1;
    std::string value(static_cast<size_t>(g_value_len), 'v');
    snprintf(v->achValue, sizeof v->achValue, "%s", value.c_str());
    return 1;
}

int Post(HttpSocket *, HttpPostVars *vars) {
    if (vars->iNumVars < 1 || vars->iNumVars > HTTP_MAX_POST_VARS) __builtin_trap();
    for (int i = 0; i < vars->iNumVars; ++i)
        if (!vars->axVars[i].pchName || !vars->axVars[i].pchValue) __builtin_trap();
    snprintf(vars->achRedirectPage, sizeof vars->achRedirectPage, "%s", vars->axVars[0].pchValue);
    return g_post_result;
}

int Upload(int, int, const char *name, int flags, const uint8_t *data, int len) {
    if (!name || !data || HttpCurrentUploadId() == 0 || len < 0 || len > HTTP_REQUEST_MAX) __builtin_trap();
    if (flags & HTTP_UPLOAD_ABORT) {  // also for a file part none of whose bytes were handed on yet
        if (len != 0 || (flags & ~HTTP_UPLOAD_ABORT)) __builtin_trap();
        g_in_file = false;
        return 0;
    }
    if (bool(flags & HTTP_UPLOAD_FIRST) == g_in_file) __builtin_trap();  // FIRST opens, once
    if (!(flags & HTTP_UPLOAD_LAST) && len != HTTP_MULTIPART_PIECE) __builtin_trap();
    g_in_file = !(flags & HTTP_UPLOAD_LAST);
    return flags & HTTP_UPLOAD_LAST ? (len & 1) : len;
}

// The response so far; traps when an ended one is not its announced length.
void CheckReply(const std::string &reply) {
    size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return;
    const char *cl = strstr(reply.c_str(), "Content-length: ");
    if (!cl || static_cast<size_t>(cl - reply.c_str()) > end) __builtin_trap();
    if (reply.size() - end - 4 != strtoul(cl + 16, nullptr, 10)) __builtin_trap();
}

void Read(int c, std::string *reply, bool *ended) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(c, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            reply->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) *ended = true;
        return;
    }
}

int Connect() {
    int c = http_test::Connect("127.0.0.1", g_port);
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return c;
}

void Abort(int c) {
    struct linger l = {1, 0};  // a reset: no TIME_WAIT left behind
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    gwcore_test::Reset();
    web_set_sleep_hook(NoSleep);
    pal_clock_set_virtual(1, 1'000'000'000ull);
    HttpSubstRegister(Subst);
    HttpPostRegister(Post);
    HttpFileUploadRegister(Upload);
    mkdir("/home", 0755);
    mkdir("/home/http", 0755);
    const std::string page = "<p>$$A$$ $$X$$ $$B</p>$" + std::string(3000, 'p') + "$$A$$";
    tg_fuzz_write_file("/home/http/index.htm", reinterpret_cast<const uint8_t *>(page.data()), page.size());
    tg_fuzz_write_file("/home/http/s.css", reinterpret_cast<const uint8_t *>("p{}"), 3);
    g_listen = http_test::Listen("127.0.0.1", &g_port);
    if (g_listen < 0) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t settings = in.u8();
    g_bAuthenticationOn.store(settings & 1);
    g_dwAuthenticatedNode.store(settings & 2 ? INADDR_LOOPBACK : 0);
    g_dwAuthenticationExpirationTime.store(static_cast<uint32_t>(pal_clock_monotonic_ns() / 1000000000u) + 300);
    g_value_len = (settings >> 2 & 3) * 66;
    g_post_result = settings >> 4 & 7;
    g_in_file = false;

    HttpServer srv;
    HttpServerInit(&srv, g_listen);
    int c = Connect();
    int other = -1;
    std::string reply;
    bool ended = false;
    bool expired = false;  // after a jump a response may be cut by its slot's time-out
    HttpServerPass(&srv, 0);
    while (in.n && !ended) {
        const uint8_t n = in.u8();
        if (n == 255) {
            expired = true;
            pal_clock_advance(6'000'000'000ull);
            if (other < 0) other = Connect();
        } else {
            const size_t len = n < in.n ? n : in.n;
            send(c, in.p, len, MSG_NOSIGNAL);
            in.p += len;
            in.n -= len;
        }
        HttpServerPass(&srv, 0);
        Read(c, &reply, &ended);
    }
    // the rest of the answer, then the client's end
    for (int i = 0; i < 200 && !ended; ++i) {
        HttpServerPass(&srv, 0);
        Read(c, &reply, &ended);
    }
    if (ended && !expired) CheckReply(reply);
    Abort(c);
    if (other >= 0) Abort(other);
    for (int i = 0; i < 4; ++i) HttpServerPass(&srv, 0);
    HttpServerEnd(&srv);
    if (g_in_file) __builtin_trap();  // a file left open without its end or abort
    for (int i = 1; i < HTTP_MAX_SOCKETS; ++i)
        if (srv.axSockets[i].hssState != HTTPSOCKETSTATE_NOTINUSE) __builtin_trap();
    return 0;
}
