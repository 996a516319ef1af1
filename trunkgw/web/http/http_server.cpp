// The web server's thread and slots: the loop pass, accepting, closing,
// the login and the callback registry.
//
// One thread serves everything, uploads and their installs included.  A
// pass waits for a ready socket, serves the ready slots in order, then
// closes those whose time has run out; time-outs and the login's expiry are
// only looked at in passes where a socket was ready.  A closed connection
// keeps its slot until the peer's input has been read to its end (or for
// HTTP_LINGER_MS): closing with unread input would make the kernel reset
// the connection and drop response bytes still in flight.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "services/config_keys.h"
#include "services/config_store.h"
#include "services/print_lines.h"
#include "services/threadname.h"
#include "web/download.h"
#include "web/http/http_internal.h"
#include "web/app/web_pages.h"
#include "web/web_sleep.h"

// Request code calls both pointers without a null test, so neither may ever hold null; the
// defaults serve until a register call replaces them.
HttpSubstCallback g_pfnSubst = DefaultWebSubstCallback;
HttpPostCallback g_pfnPost = DefaultWebPostCallback;
const char g_chDefaultPage[] = "index.htm";
const char g_chPasswordPage[] = "password.htm";
const HttpUploadType gastrUploadType[2] = {{0, "Normal"}, {1, "VSFPT_UPLOAD"}};

// The login is one peer address for the whole server, 0 meaning nobody, so a new login replaces
// the one before it. While g_bAuthenticationOn is 0 the other two values are not looked at.
std::atomic<uint8_t> g_bAuthenticationOn{0};
std::atomic<uint32_t> g_dwAuthenticatedNode{0};
std::atomic<uint32_t> g_dwAuthenticationExpirationTime{0};

namespace {

constexpr uint32_t kPassPauseUs = 20000;
// Slept after every step of a file on the one serving thread, so it delays all other slots too.
constexpr uint32_t kFilePauseUs = 50000;
// 128 KB, which must hold the HttpServer object, a local of _HttpThread, besides the buffers of
// the request and response code.
constexpr size_t kThreadStack = 0x20000;

std::atomic<bool> g_running{false};

void SetNonBlocking(int fd, bool on) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
}

const char *Dotted(uint32_t host_order, char (&text)[INET_ADDRSTRLEN]) {
    struct in_addr a = {htonl(host_order)};
    return inet_ntop(AF_INET, &a, text, sizeof text);
}

void DropLogin() {
    g_dwAuthenticatedNode.store(0);
    mt_printf("Authentication period timeout. Peer no longer authenticated.\r\n");
}

// Reads and drops what the peer still sends; true once its end (or an
// error) is seen.
bool Drain(HttpSocket *s) {
    char scratch[2048];
    // At most 8 * 2048 = 16384 bytes are dropped per call, so a peer that keeps sending cannot
    // hold the thread; the next pass goes on.
    for (int i = 0; i < 8; ++i) {
        ssize_t n = recv(s->iSocket, scratch, sizeof scratch, 0);
        if (n > 0) continue;
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }
    return false;
}

// The null pointer and the -1 let this run again on a closing slot, as HttpServerEnd does, without
// a second free or close.
void FreeSlotState(HttpSocket *s) {
    http::FreeMultipart(s);
    free(s->pucData);
    s->pucData = nullptr;
    s->iDataLength = 0;
    if (s->iFile >= 0) close(s->iFile);
    s->iFile = -1;
}

// Needs FreeSlotState first, because the memset forgets the buffer and the file. iFile goes back
// to -1 since 0 is a valid descriptor.
void FinalClose(HttpSocket *s) {
    SetNonBlocking(s->iSocket, false);
    close(s->iSocket);
    memset(s, 0, sizeof *s);
    s->iFile = -1;
    s->hssState = HTTPSOCKETSTATE_NOTINUSE;
}

void _HttpAcceptSocket(HttpServer *srv, HttpSocket *listening) {
    // Slot 0 holds the listening socket.
    int slot = 1;
    while (slot < HTTP_MAX_SOCKETS && srv->axSockets[slot].hssState != HTTPSOCKETSTATE_NOTINUSE) ++slot;
    if (slot == HTTP_MAX_SOCKETS) return;  // waits in the backlog
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    int fd = accept(listening->iSocket, reinterpret_cast<struct sockaddr *>(&peer), &len);
    if (fd < 0) return;
    mt_printf("Http connection on socket %d\r\n", fd);
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, and a
    // blocking call here would stall every slot.
    SetNonBlocking(fd, true);
    HttpSocket *s = &srv->axSockets[slot];
    memset(s, 0, sizeof *s);
    s->iSocket = fd;
    s->iFile = -1;
    s->hssState = HTTPSOCKETSTATE_RECEIVING;
    http::Renew(s);
    // A peer without an IPv4 address gets 0, which IsAuthenticated never accepts as a logged-in
    // node.
    s->dwPeerAddress = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    // The accept count sits above the slot's two bits: the fifth accept, into slot 2, gives 5 * 4
    // + 2 = 22. A slot number above 3 would run into the count. As the slot is at least 1, no id
    // equals the 0 that CallUpload sets after each upload.
    s->dwUploadId = ++srv->dwAccepts << 2 | static_cast<uint32_t>(slot);
}

void _HttpProcessSocket(HttpSocket *s) {
    switch (s->hssState) {
    case HTTPSOCKETSTATE_SENDING:
        if (s->bRawDataSend) {
            http::_HttpSendRawDataChunk(s);
        } else {
            http::_HttpSendFileChunk(s);
            web_sleep_us(kFilePauseUs);
        }
        break;
    case HTTPSOCKETSTATE_RECEIVING:
        // With pxMultipartInfo set the input must bypass ReceiveRequest, which would append it to
        // pucData and parse the request from its start again.
        if (s->pxMultipartInfo)
            http::_HttpProcessMultipartPost(s, true);
        else
            http::ReceiveRequest(s);
        break;
    case HTTPSOCKETSTATE_CLOSING:
        if (Drain(s)) FinalClose(s);
        break;
    default:
        break;
    }
}

int OpenListenSocket() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    struct sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(HTTP_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // SO_REUSEADDR has to be set before bind; it lets a restarted server take the port while old
    // connections are still in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr *>(&any), sizeof any) != 0 || listen(fd, 3) != 0) {
        mt_printf("Error! Http listen socket failed (errno %d)\r\n", errno);
        close(fd);
        return -1;
    }
    // A connection that poll reported may be gone by the time of accept, which would then block
    // the whole server.
    SetNonBlocking(fd, true);
    return fd;
}

}  // namespace

namespace http {

// The monotonic clock keeps slot time-outs unaffected when the system time is set.
uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Not a pure query: each success restarts the login period, and a late check ends the login. The
// address is compared first, so requests from other peers neither prolong nor end it.
bool IsAuthenticated(HttpSocket *s) {
    if (!g_bAuthenticationOn.load()) return true;
    const uint32_t node = g_dwAuthenticatedNode.load();
    if (node == 0 || node != s->dwPeerAddress) return false;
    const uint32_t now = NowSeconds();
    if (now > g_dwAuthenticationExpirationTime.load()) {
        DropLogin();
        return false;
    }
    g_dwAuthenticationExpirationTime.store(now + HTTP_AUTH_PERIOD_S);
    return true;
}

// ParseUrlEncoded drops all other variables of a peer that is not logged in. The name is compared
// as sent, case included, because only values are url-decoded.
bool PassesBeforeLogin(const char *name) { return !strcmp(name, ".PASSWORD") || !strcmp(name, ".REDIRECT"); }

void TraceSkipped(const char *name, const char *value) {
    // An empty value is printed as it is, so the trace still shows that nothing was entered.
    const bool secret = !strcmp(name, "NEWPASSWORD") && value[0];
    mt_printf("Http POST var [%s]=[%s] skipped - not authenticated\r\n", name, secret ? "********" : value);
}

void ApplyPostResult(HttpSocket *s, int result) {
    char peer[INET_ADDRSTRLEN];
    switch (result) {
    case HTTP_POST_AUTHENTICATE:
        g_dwAuthenticatedNode.store(s->dwPeerAddress);
        g_dwAuthenticationExpirationTime.store(NowSeconds() + HTTP_AUTH_PERIOD_S);
        mt_printf("Http authenticated node %s\r\n", Dotted(s->dwPeerAddress, peer));
        break;
    case HTTP_POST_UNAUTHENTICATE:
        g_dwAuthenticatedNode.store(0);
        mt_printf("Http authentication fail! (%s NOT authenticated)\r\n", Dotted(s->dwPeerAddress, peer));
        break;
    case HTTP_POST_AUTH_ON:
        g_bAuthenticationOn.store(1);
        mt_printf("Http authentication on\r\n");
        break;
    case HTTP_POST_AUTH_OFF:
        g_bAuthenticationOn.store(0);
        mt_printf("Http authentication off\r\n");
        break;
    default:
        break;
    }
}

// The upload callback takes no slot, so the id is set around the call for code that runs inside
// it.
int CallUpload(HttpSocket *s, int type, int number, const char *name, int flags, const uint8_t *data, int len) {
    HttpSetCurrentUploadId(s->dwUploadId);
    int r = g_pfnFileUpload(type, number, name, flags, data, len);
    HttpSetCurrentUploadId(0);
    return r;
}

// On return the slot may already be zeroed and free, or lingering without its buffer and file, so
// callers return at once and do not use it further.
void _HttpCloseSocket(HttpSocket *s) {
    // A free slot has iSocket 0, which could be an unrelated descriptor, and a closing one would
    // have its linger time restarted.
    if (s->hssState == HTTPSOCKETSTATE_NOTINUSE || s->hssState == HTTPSOCKETSTATE_CLOSING) {
        mt_printf("Warning : closing a http socket (phsSkt=%lx) that is already closed ! \r\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)));
        return;
    }
    mt_printf("Http socket %d closed (phsSkt=%lx)\r\n", s->iSocket,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)));
    FreeSlotState(s);
    // Ends only the sending side: queued response bytes still go out, and Drain can go on reading.
    shutdown(s->iSocket, SHUT_WR);
    s->hssState = HTTPSOCKETSTATE_CLOSING;
    s->qwTimeout = NowMs() + HTTP_LINGER_MS;
    if (Drain(s)) FinalClose(s);
}

}  // namespace http

extern "C" HttpSubstCallback HttpSubstRegister(HttpSubstCallback pfn) { return http::ReplaceCallback(g_pfnSubst, pfn); }

extern "C" HttpPostCallback HttpPostRegister(HttpPostCallback pfn) { return http::ReplaceCallback(g_pfnPost, pfn); }

// Releases nothing, so it must not run on a server with open slots. The memset leaves slots 1 and
// up in state 0, and accepting relies on that being HTTPSOCKETSTATE_NOTINUSE.
extern "C" void HttpServerInit(HttpServer *srv, int listen_socket) {
    memset(srv, 0, sizeof *srv);
    for (HttpSocket &s : srv->axSockets) s.iFile = -1;
    srv->axSockets[0].iSocket = listen_socket;
    srv->axSockets[0].hssState = HTTPSOCKETSTATE_LISTENING;
}

extern "C" void HttpServerPass(HttpServer *srv, int wait_ms) {
    struct pollfd fds[HTTP_MAX_SOCKETS];
    // Free slots are left out of fds, so the indexes differ: with slots 0 and 2 in use, fds[1]
    // belongs to slot 2.
    int slot_of[HTTP_MAX_SOCKETS];
    nfds_t n = 0;
    for (int i = 0; i < HTTP_MAX_SOCKETS; ++i) {
        const HttpSocket &s = srv->axSockets[i];
        short events = 0;
        if (s.hssState == HTTPSOCKETSTATE_LISTENING || s.hssState == HTTPSOCKETSTATE_RECEIVING ||
            s.hssState == HTTPSOCKETSTATE_CLOSING)
            events = POLLIN;
        else if (s.hssState == HTTPSOCKETSTATE_SENDING)
            events = POLLOUT;
        if (!events) continue;
        fds[n] = {s.iSocket, events, 0};
        slot_of[n++] = i;
    }
    if (poll(fds, n, wait_ms) > 0) {
        bool ready[HTTP_MAX_SOCKETS] = {};
        // Any event counts, including errors and hang-ups that poll reports unasked; the slot's
        // next recv or send then meets the failure. A connection accepted in this pass is not
        // marked ready and is first read in a later one.
        for (nfds_t k = 0; k < n; ++k) ready[slot_of[k]] = fds[k].revents != 0;
        // Taken once before serving, so time spent on one slot is not charged to those after it,
        // and a deadline renewed during the pass lies ahead of it.
        const uint64_t now = http::NowMs();
        for (int i = 0; i < HTTP_MAX_SOCKETS; ++i) {
            HttpSocket *s = &srv->axSockets[i];
            if (ready[i]) {
                if (s->hssState == HTTPSOCKETSTATE_LISTENING)
                    _HttpAcceptSocket(srv, s);
                else
                    _HttpProcessSocket(s);
            }
            // The listener's deadline stays 0 and always counts as passed, but its state matches
            // neither branch below.
            if (now <= s->qwTimeout) continue;
            if (s->hssState == HTTPSOCKETSTATE_RECEIVING || s->hssState == HTTPSOCKETSTATE_SENDING) {
                mt_printf("Http socket timeout expired\r\n");
                http::_HttpCloseSocket(s);
            } else if (s->hssState == HTTPSOCKETSTATE_CLOSING) {
                // The linger time is over; _HttpCloseSocket has already freed the slot's buffer
                // and file.
                FinalClose(s);
            }
        }
        if (g_bAuthenticationOn.load() && g_dwAuthenticatedNode.load() &&
            http::NowSeconds() > g_dwAuthenticationExpirationTime.load())
            DropLogin();
    }
    // Also paces passes in which poll returns at once, as it does while a connection waits for a
    // free slot.
    web_sleep_us(kPassPauseUs);
}

// Closes without draining or lingering. Slot 0 is skipped, so the listening socket stays open for
// the caller that supplied it.
extern "C" void HttpServerEnd(HttpServer *srv) {
    for (int i = 1; i < HTTP_MAX_SOCKETS; ++i) {
        HttpSocket *s = &srv->axSockets[i];
        if (s->hssState == HTTPSOCKETSTATE_NOTINUSE) continue;
        FreeSlotState(s);
        FinalClose(s);
    }
}

extern "C" void *_HttpThread(void *) {
    setthreadname("_HttpThread");
    mt_printf("Http server thread started\r\n");
    HttpServer srv;
    HttpServerInit(&srv, -1);
    int fd = OpenListenSocket();
    if (fd < 0) {
        // Lets a later HttpWebserverStart try again; the call that created this thread may already
        // have returned 1.
        g_running.store(false);
        return nullptr;
    }
    mt_printf("Http listen socket %d opened\r\n", fd);
    HttpServerInit(&srv, fd);
    for (;;) HttpServerPass(&srv, 1000);
}

// Returns 1 when the thread was created or the server is already marked running, which does not
// mean the port is open, and 0 when thread creation failed.
extern "C" int HttpWebserverStart(void) {
    // Test and claim are one atomic step, so two callers at once cannot both create a thread.
    if (g_running.exchange(true)) {
        mt_printf("Error: Webserver thread already running\r\n");
        return 1;
    }
    _UpgradeInit();
    char pw[CONFIG_TEXT_MAX + 1];
    // Done before the thread exists, so the first request already needs the login. A failed read
    // or an empty password leaves authentication as it is, initially off.
    if (ConfigGetParam(cfgkey::PWVAL, pw, sizeof pw) == CONFIG_OK && pw[0]) g_bAuthenticationOn.store(1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Without this the new thread inherits the creator's scheduling, and the policy and priority
    // set below are ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    struct sched_param sp = {};
    sp.sched_priority = sched_get_priority_max(SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &sp);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, _HttpThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        g_running.store(false);
        return 0;
    }
    return 1;
}
