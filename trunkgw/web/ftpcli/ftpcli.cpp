// The FTP download thread: the sockets, the local file and the waits
// around the dialogue (ftp_engine.cpp).  It holds g_bDownloading from its
// start to the restart it always ends in.
//
// Every wait is a poll or a pause of the web code's sleep hook, and every
// limit counts 10-ms ticks of the monotonic clock, so a test runs the
// thread in virtual time.
//
// The data connection is the control connection's peer's: in passive mode
// the client connects to that address (the 227 reply gives only the port),
// in active mode the listen socket takes a connection from that address
// alone.
#include "web/ftpcli/ftpcli.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "console/console_reset.h"
#include "main/gw_board.h"
#include "services/config_keys.h"
#include "services/print_lines.h"
#include "services/threadname.h"
#include "web/download.h"
#include "web/ftpcli/ftp_engine.h"
#include "web/http/http.h"
#include "web/merge/merge.h"
#include "web/upgrade_order.h"
#include "web/web_globals.h"
#include "web/web_sleep.h"

namespace {

constexpr size_t kThreadStack = 0x80000;
constexpr int kConnectTries = 5;
constexpr int kRetryTicks = 6000;  // 60 s between attempts
constexpr int kDataWaitMs = 1000;
constexpr int kCtrlWaitMs = 10;

// The client record: one for the process, cleared at the thread's start.
struct FtpCliSocket {
    int iCtrlSocket = -1;
    uint8_t bConnected = 0;
    int iListenSocket = -1;
    int iDataSocket = -1;
    int iLocalFile = -1;
    struct sockaddr_in stServerAddr{};
    uint8_t abRecvBuf[FTP_DATA_RECV_MAX];
    uint8_t abReplyBuf[ftpcli::kReplyMax + 1];
    char acPassword[FTP_PASSWORD_MAX + 1];
};
FtpCliSocket strFTPCliSocket;

const uint8_t *octets(const uint32_t &network_order) { return reinterpret_cast<const uint8_t *>(&network_order); }

void close_socket(int *s) {
    if (*s < 0) return;
    shutdown(*s, SHUT_RDWR);
    close(*s);
    *s = -1;
}

bool reuse_nonblock(int s) {
    int one = 1, fl = fcntl(s, F_GETFL);
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 && fl >= 0 &&
           fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
}

bool bind_own(int s, uint16_t port) {
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = _FTPGetIPAddress();
    a.sin_port = htons(port);
    return bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
}

uint64_t now_ticks() {
    uint64_t t;
    _SetCurrnetTime(&t);
    return t;
}

int _MakeDataListenSocket();
int _FTPCliDataSocketProcess();

// The dialogue's side effects, on the record.
class ThreadHost final : public ftpcli::Host {
public:
    bool SendControl(const char *line) override {
        return _SendData_NonBlock(strFTPCliSocket.iCtrlSocket, line, static_cast<int>(strlen(line))) == 1;
    }
    bool OpenListen() override { return _MakeDataListenSocket() == 1; }
    int ServeData() override { return _FTPCliDataSocketProcess(); }
    bool SendData(const char *bytes, size_t n) override {
        return _SendData_NonBlock(strFTPCliSocket.iDataSocket, bytes, static_cast<int>(n)) == 1;
    }
    bool PrepareFile() override {
        char mask[16];
        snprintf(mask, sizeof mask, "??%s*", FTP_ROM_FILENAME);
        _HttpMaskFileDelete(mask);
        struct stat st;
        if (lstat(FTP_LOCAL_FILE, &st) == 0) MergeFileRemove(FTP_LOCAL_FILE);
        strFTPCliSocket.iLocalFile = MergeFileOpen(FTP_LOCAL_FILE, O_CREAT | O_RDWR | O_TRUNC);
        return strFTPCliSocket.iLocalFile >= 0;
    }
    int WriteFile(const uint8_t *p, uint32_t n) override {
        return strFTPCliSocket.iLocalFile < 0 ? -1 : MergeFileWrite(strFTPCliSocket.iLocalFile, static_cast<int>(n), p);
    }
    bool FileOpen() override { return strFTPCliSocket.iLocalFile >= 0; }
    void CloseFile() override {
        if (strFTPCliSocket.iLocalFile < 0) return;
        fsync(strFTPCliSocket.iLocalFile);
        MergeFileClose(strFTPCliSocket.iLocalFile);
        strFTPCliSocket.iLocalFile = -1;
    }
    int Install() override {
        snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%s", FTP_LOCAL_FILE);
        int r = _IsValidAppImage();
        acUpgradeFileName[0] = '\0';
        if (r == 1) upgrade::ClearOrder();
        return r;
    }
    void Pause(uint32_t ms) override { web_sleep_us(ms * 1000u); }
};

ThreadHost g_host;
ftpcli::Dialogue *g_dialogue;  // the attempt's, while it runs

// A connection on the listen socket: 1 taken, -1 refused (not the
// server's) or none after all, 0 failure.
int _FTPCliDataSocketAccept() {
    struct sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = accept(strFTPCliSocket.iListenSocket, reinterpret_cast<struct sockaddr *>(&peer), &len);
    if (s < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return -1;
        mt_printf("FTP DataSock Accept Fail \r\n");
        return 0;
    }
    if (peer.sin_addr.s_addr != strFTPCliSocket.stServerAddr.sin_addr.s_addr) {
        const uint8_t *a = octets(peer.sin_addr.s_addr);
        mt_printf("FTP data connection from %d.%d.%d.%d refused \r\n", a[0], a[1], a[2], a[3]);
        close(s);
        return -1;
    }
    int fl = fcntl(s, F_GETFL), size = FTP_DATA_RCVBUF;
    if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        mt_printf("FTP DataSock Accept Fail \r\n");
        close(s);
        return 0;
    }
    strFTPCliSocket.iDataSocket = s;
    return 1;
}

int _MakeDataListenSocket() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || !reuse_nonblock(s) || !bind_own(s, FTP_DATA_LISTEN_PORT) || listen(s, 1) != 0) {
        if (s >= 0) close(s);
        mt_printf("Make Linsten Socket Fail! \r\n");
        return 0;
    }
    strFTPCliSocket.iListenSocket = s;
    mt_printf("Make Linsten Socket Complete! \r\n");
    return 1;
}

// Opens the pending data connection: 1 open, 0 failure.
int open_data() {
    ftpcli::Dialogue &d = *g_dialogue;
    if (!d.Passive()) {
        uint64_t start = now_ticks();
        for (;;) {
            struct pollfd pfd = {strFTPCliSocket.iListenSocket, POLLIN, 0};
            if (web_poll(&pfd, 1, kDataWaitMs) > 0) {
                mt_printf("FTP Data Socket Selected \r\n");
                int r = _FTPCliDataSocketAccept();
                if (r == 1) break;
                if (r == 0) return 0;
            }
            if (_CheckTimeOut(start, ftpcli::kTimeLimit)) {
                mt_printf("FTP Timeout [err = %d]\r\n", errno);
                return 0;
            }
        }
    } else {
        for (int i = 0; i < kConnectTries && strFTPCliSocket.iDataSocket < 0; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0), size = FTP_DATA_RCVBUF;
            if (s < 0) return 0;
            if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 &&
                _FTPNonBlockConnect(s, d.DataServAddr(), d.DataServPort()))
                strFTPCliSocket.iDataSocket = s;
            else
                close(s);
        }
        if (strFTPCliSocket.iDataSocket < 0) return 0;
    }
    return d.DataOpened(now_ticks());
}

// One step of the data connection: 1 progress or still waiting, 0 failure.
int _FTPCliDataSocketProcess() {
    ftpcli::Dialogue &d = *g_dialogue;
    if (d.DataPending()) return open_data();
    if (strFTPCliSocket.iDataSocket < 0) {
        // the server has closed it: only the control reply is awaited
        web_sleep_us(kCtrlWaitMs * 1000u);
        return d.DataIdle(now_ticks(), true);
    }
    struct pollfd pfd = {strFTPCliSocket.iDataSocket, POLLIN, 0};
    int n = web_poll(&pfd, 1, kDataWaitMs);
    if (n == 0 || (n < 0 && errno == EINTR)) return d.DataIdle(now_ticks(), false);
    if (n < 0 || (pfd.revents & POLLNVAL)) {
        mt_printf("FTP DataSocketProcess Err 3 \r\n");
        return 0;
    }
    ssize_t r = recv(strFTPCliSocket.iDataSocket, strFTPCliSocket.abRecvBuf, sizeof strFTPCliSocket.abRecvBuf,
                     MSG_DONTWAIT);
    if (r > 0) return d.TakeData(strFTPCliSocket.abRecvBuf, static_cast<size_t>(r), now_ticks());
    if (r == 0) {
        close_socket(&strFTPCliSocket.iDataSocket);
        return d.DataIdle(now_ticks(), true);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return d.DataWouldBlock(now_ticks());
    mt_printf("FTP DataSocketProcess Err 2 [%d] \r\n", errno);
    return 0;
}

void _FTPSetServerAddr(const char *text, uint16_t port) {
    strFTPCliSocket.stServerAddr.sin_family = AF_INET;
    strFTPCliSocket.stServerAddr.sin_addr.s_addr = inet_addr(text);
    strFTPCliSocket.stServerAddr.sin_port = htons(port);
}

void _FTPCliSocketClose() {
    if (strFTPCliSocket.iDataSocket >= 0) {
        mt_printf("FTP data socket [%d] close \r\n", strFTPCliSocket.iDataSocket);
        close_socket(&strFTPCliSocket.iDataSocket);
    }
    g_host.CloseFile();
    if (strFTPCliSocket.iListenSocket >= 0) {
        mt_printf("FTP datalisten socket [%d] close \r\n", strFTPCliSocket.iListenSocket);
        close_socket(&strFTPCliSocket.iListenSocket);
    }
    if (strFTPCliSocket.iCtrlSocket >= 0) {
        mt_printf("FTP control socket close [%d] \r\n", strFTPCliSocket.iCtrlSocket);
        close_socket(&strFTPCliSocket.iCtrlSocket);
    }
    strFTPCliSocket.bConnected = 0;
}

// The control dialogue of one attempt.
void _FTPCLI_ProcessCMD(ftpcli::Dialogue &d, const ftpcli::Params &p) {
    g_dialogue = &d;
    d.Begin(p, now_ticks());
    while (!d.Ended()) {
        // while the data connection is served, its own wait paces the loop
        struct pollfd pfd = {strFTPCliSocket.iCtrlSocket, POLLIN, 0};
        int n = web_poll(&pfd, 1, d.State() == 8 ? 0 : kCtrlWaitMs);
        if (n > 0) {
            ssize_t r = recv(strFTPCliSocket.iCtrlSocket, strFTPCliSocket.abReplyBuf, ftpcli::kReplyMax, MSG_DONTWAIT);
            if (r > 0) {
                d.OnControl(strFTPCliSocket.abReplyBuf, static_cast<size_t>(r), now_ticks());
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                d.OnControlClosed(now_ticks());
                break;
            }
        }
        d.OnIdle(now_ticks());
    }
    g_dialogue = nullptr;
}

// One attempt; the dialogue's success flag tells the outcome.
bool attempt(ftpcli::Dialogue &d, bool passive) {
    if (_FTPGetPassword(strFTPCliSocket.acPassword) < 0) return false;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    const uint32_t own = _FTPGetIPAddress();
    const uint8_t *a = octets(own);
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 || !bind_own(s, FTP_CTRL_LOCAL_PORT)) {
        mt_printf("Make Control Socket [err = %d]\r\n", errno);
        if (s >= 0) close(s);
        return false;
    }
    strFTPCliSocket.iCtrlSocket = s;
    mt_printf("My IP Addr %d.%d.%d.%d \r\n", a[0], a[1], a[2], a[3]);
    if (!_FTPNonBlockConnect(s, strFTPCliSocket.stServerAddr.sin_addr.s_addr, FTP_SERVER_PORT)) return false;
    strFTPCliSocket.bConnected = 1;
    ftpcli::Params p;
    p.passive = passive;
    memcpy(p.mac, _FTPGetMACAddress(), sizeof p.mac);
    p.password = strFTPCliSocket.acPassword;
    p.own_addr = own;
    p.server_addr = strFTPCliSocket.stServerAddr.sin_addr.s_addr;
    _FTPCLI_ProcessCMD(d, p);
    explicit_bzero(strFTPCliSocket.acPassword, sizeof strFTPCliSocket.acPassword);
    return d.Success();
}

void clear_record() {
    _FTPCliSocketClose();
    explicit_bzero(&strFTPCliSocket, sizeof strFTPCliSocket);
    strFTPCliSocket.iCtrlSocket = strFTPCliSocket.iListenSocket = strFTPCliSocket.iDataSocket = -1;
    strFTPCliSocket.iLocalFile = -1;
}

}  // namespace

extern "C" uint32_t _FTPGetIPAddress(void) { return g_dwLocalIpAddr; }
extern "C" const uint8_t *_FTPGetMACAddress(void) { return g_oMacAddress; }

extern "C" void _SetCurrnetTime(uint64_t *t) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *t = static_cast<uint64_t>(ts.tv_sec) * 100u + static_cast<uint64_t>(ts.tv_nsec) / 10000000u;
}

extern "C" int _CheckTimeOut(uint64_t start, uint32_t ticks) {
    uint64_t now;
    _SetCurrnetTime(&now);
    return now > start + ticks ? 1 : 0;
}

extern "C" void _FTPSleep10msBase(int n) {
    if (n > 0) web_sleep_us(static_cast<uint32_t>(n) * 10000u);  // one pause (see Secsleep)
}

extern "C" int _SendData_NonBlock(int s, const char *data, int len) {
    // the trace shows the line without its end, and never a password
    char shown[ftpcli::kReplyMax + 1];
    int sl = 0;
    while (sl < len && sl < static_cast<int>(ftpcli::kReplyMax) && data[sl] != '\r' && data[sl] != '\n') ++sl;
    if (sl >= 5 && strncmp(data, "PASS ", 5) == 0)
        snprintf(shown, sizeof shown, "PASS ********");
    else
        snprintf(shown, sizeof shown, "%.*s", sl, data);
    mt_printf("FTP >> %s \r\n", shown);
    uint64_t start;
    _SetCurrnetTime(&start);
    int sent = 0;
    while (sent < len) {
        ssize_t n = _HttpSafeSend(s, data + sent, static_cast<size_t>(len - sent), MSG_DONTWAIT);
        mt_printf("_HttpSafeSend [%d] >> [%d] \r\n", len - sent, static_cast<int>(n));
        if (n > 0) {
            sent += static_cast<int>(n);
            _SetCurrnetTime(&start);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            mt_printf("Connection closed [_SendData_NonBlock] \r\n");
            return 0;
        }
        if (_CheckTimeOut(start, ftpcli::kTimeLimit)) {
            mt_printf("FTP timeout 2 \r\n");
            return 0;
        }
        _FTPSleep10msBase(1);
    }
    return 1;
}

extern "C" int _FTPNonBlockConnect(int s, uint32_t addr, uint16_t port) {
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    to.sin_port = htons(port);
    const uint8_t *a = octets(addr);
    bool ok = reuse_nonblock(s);
    if (ok && connect(s, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            mt_printf("connected fail [err = %d]\r\n", errno);
            ok = false;
        } else {
            uint64_t start;
            _SetCurrnetTime(&start);
            while (Is_Connected(s) != 1) {
                mt_printf(" FTP connect error [Is_Connected]\r\n");
                if (_CheckTimeOut(start, ftpcli::kTimeLimit)) {
                    mt_printf("connected fail [err = %d]\r\n", errno);
                    shutdown(s, SHUT_RDWR);
                    ok = false;
                    break;
                }
                _FTPSleep10msBase(1);
            }
        }
    }
    mt_printf(ok ? "Connected Server [S:%d][%d.%d.%d.%d][%d]\r\n" : "Connected fail ! [S:%d][%d.%d.%d.%d][%d]\r\n", s,
              a[0], a[1], a[2], a[3], port);
    return ok ? 1 : 0;
}

extern "C" void *_FtpClientThread(void *) {
    setthreadname("_FtpClientThread");
    mt_printf("FTP Clinet Task Start\r\n");
    clear_record();
    g_InvalidNandSize.store(0);  // a refusal of an earlier upload must not stop these attempts
    const bool passive = upgrade::Config(cfgkey::UPGR_MODE) == "PASV";
    std::string server = passive ? upgrade::Config(cfgkey::UPGR_SERV) : std::string();
    if (server.empty()) server = upgrade::HcupServer();
    if (!passive) mt_printf("_RomdDownFromHcup start \r\n");
    _FTPSetServerAddr(server.c_str(), FTP_SERVER_PORT);

    if (g_bDownloading.exchange(1) != 0) {
        mt_printf("Downloader is Working\r\n");
        delthreadname(0);
        return nullptr;
    }
    free(g_poDownloadBuffer);
    g_poDownloadBuffer = static_cast<uint8_t *>(malloc(FTP_DOWNLOAD_BUFFER));
    if (g_poDownloadBuffer) {
        ftpcli::Dialogue d(g_host, g_poDownloadBuffer, FTP_DOWNLOAD_BUFFER);
        for (int i = 1; i <= FTP_ATTEMPTS; ++i) {
            bool ok = attempt(d, passive);
            _FTPCliSocketClose();
            if (ok) {
                mt_printf("FTP Upgrade Complete and Reset \r\n");
                WatchdogEnable();
                reset_gw("FTP Upgrade Complete and Reset");
            }
            if (g_InvalidNandSize.load()) break;
            if (i < FTP_ATTEMPTS) _FTPSleep10msBase(kRetryTicks);
        }
    }
    WatchdogEnable();
    reset_gw("reboot when upgrade fails");
}

extern "C" int FTPClientStart(void) {
    pthread_attr_t attr;
    pthread_t tid;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&tid, &attr, _FtpClientThread, nullptr);
    pthread_attr_destroy(&attr);
    mt_printf("FTP Client Create!\r\n");
    return rc == 0 ? 0 : -1;
}
