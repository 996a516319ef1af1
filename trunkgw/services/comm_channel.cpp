// Console channel layer: lines 0 and 1 are serial channels, 2..6 user
// lines whose operations are callbacks installed at run time (the remote
// TCP console).  The serial console is opened non-blocking; a one-byte
// look-ahead, taken under the channel's recursive mutex, turns it into a
// line that can be polled from the line monitor and the power-supply
// monitor alike.
#include "services/comm_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <netinet/in.h>

#include <atomic>
#include <mutex>

#include "include/board_priv.h"

struct SdcDev {
    int fd = -1;
    std::recursive_mutex mtx;           // guards the look-ahead
    std::atomic<uint8_t> flags{0};      // kLookAhead, kOff
    uint8_t look = 0;
    struct termios found {};
    struct termios active {};
    bool owned = false;                 // we opened it: we may set it up
};

namespace {

constexpr uint8_t kLookAhead = 0x01;
constexpr uint8_t kOff = 0x02;
constexpr int kResetMax = 4096;   // bound on a reset against a streaming line

std::mutex smComm;

SdcDev *Serial(int line) {
    if (line == COMM_LINE_SDC0) return &devSDC_0;
    if (line == COMM_LINE_SDC1) return &devSDC_1;
    return nullptr;
}

bool UserId(int line) { return line >= COMM_LINE_USER && line < COMM_LINE_MAX; }

CommLineIf *User(int line) { return UserId(line) ? g_pLineFunc[line - COMM_LINE_USER] : nullptr; }

bool IsOff(const SdcDev *dev) { return dev->flags.load() & kOff; }

void WriteAll(int fd, const char *p, int len) {
    while (len > 0) {
        ssize_t n = write(fd, p, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // full terminal: the rest is lost, as on the board
        p += n;
        len -= static_cast<int>(n);
    }
}

// One byte if one waits, under the channel's mutex.
int SerialGet(SdcDev *dev, char *ch) {
    std::lock_guard<std::recursive_mutex> g(dev->mtx);
    if (!tty_kbhit(dev)) return -1;
    int c = tty_readch(dev);
    if (c < 0) return -1;
    *ch = static_cast<char>(c);
    return 1;
}

int SockOf(void *data) {
    int s = -1;
    if (data) memcpy(&s, data, sizeof s);
    return s;
}

}  // namespace

SdcDev devSDC_0;
SdcDev devSDC_1;
CommLineIf *g_pLineFunc[COMM_LINE_USER_MAX];

extern "C" {

int COMM_Initialize(void) {
    SdcDev &d = devSDC_0;
    std::lock_guard<std::recursive_mutex> g(d.mtx);
    if (d.owned && d.fd >= 0) close(d.fd);
    d.fd = open("/dev/ttyS0", O_RDWR | O_NONBLOCK | O_NOCTTY);
    d.owned = d.fd >= 0;
    if (!d.owned) d.fd = 0;   // a terminal we did not open is used as it is
    (void)tcgetattr(d.fd, &d.found);
    memset(&d.active, 0, sizeof d.active);
    d.active.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
    d.active.c_iflag = ICRNL | IXOFF;
    d.active.c_oflag = OPOST | ONLCR;
    d.active.c_lflag = 0;
    d.active.c_cc[VMIN] = 1;
    d.active.c_cc[VTIME] = 0;
    cfsetispeed(&d.active, B115200);
    cfsetospeed(&d.active, B115200);
    if (d.owned) {
        tcflush(d.fd, TCIFLUSH);
        tcsetattr(d.fd, TCSANOW, &d.active);
    }
    d.flags = 0;
    d.look = 0;
    {
        std::lock_guard<std::mutex> s(smComm);
        for (CommLineIf *&p : g_pLineFunc) p = nullptr;
    }
    return 0;
}

void COMM_Uart_OnOff(int line, int on) {
    SdcDev *dev = Serial(line);
    if (!dev) return;
    if (on == 0) dev->flags.fetch_or(kOff);
    else dev->flags.fetch_and(static_cast<uint8_t>(~kOff));
}

int COMM_Get_PsuChar(char *ch) { return ch ? SerialGet(&devSDC_0, ch) : -1; }

int COMM_Put_PsuChar(int ch) {
    tty_writech(&devSDC_0, ch);
    return 0;
}

int COMM_Get_Char(int line, char *ch) {
    if (!ch) return 0;
    if (SdcDev *dev = Serial(line)) return IsOff(dev) ? -1 : SerialGet(dev, ch);
    CommLineIf *u = User(line);
    if (!u || !u->getc_fn) return 0;
    return u->getc_fn(ch, u->data);
}

int COMM_Get_Char_Echo(int line, char *ch, int crlf) {
    int r = COMM_Get_Char(line, ch);
    if (r != 1) return r;
    COMM_Put_Char(line, static_cast<unsigned char>(*ch));
    if (*ch == '\r' && crlf) COMM_Put_Char(line, '\n');
    return r;
}

int COMM_Put_Char(int line, int ch) {
    if (SdcDev *dev = Serial(line)) {
        if (!IsOff(dev)) tty_writech(dev, ch);
        return 0;
    }
    CommLineIf *u = User(line);
    if (!u || !u->putc_fn) return COMM_ERR_NOLINE;
    return u->putc_fn(ch & 0xFF, u->data);
}

int COMM_Get_String(int line, char *buf, int size) {
    if (!buf || size <= 0) return 0;
    if (SdcDev *dev = Serial(line)) {
        if (IsOff(dev)) return 0;
        int n = 0;
        while (n < size && SerialGet(dev, &buf[n]) == 1) ++n;
        return n;
    }
    CommLineIf *u = User(line);
    if (!u || !u->gets_fn) return 0;
    return u->gets_fn(buf, size, u->data);
}

int COMM_Put_String(int line, const char *bytes, int len) {
    if (SdcDev *dev = Serial(line)) {
        if (!IsOff(dev) && bytes && len > 0) WriteAll(dev->fd, bytes, len);
        return len;
    }
    CommLineIf *u = User(line);
    if (!u || !u->puts_fn) return 0;
    return u->puts_fn(bytes, len, u->data);
}

int COMM_printf(int line, const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
    if (Serial(line)) return COMM_Put_String(line, buf, n);
    CommLineIf *u = User(line);
    if (!u) return 0;
    if (u->puts_fn) return u->puts_fn(buf, n, u->data);
    int r = 0;
    if (u->putc_fn)
        for (int i = 0; i < n; ++i) r = u->putc_fn(static_cast<unsigned char>(buf[i]), u->data);
    return r;
}

int COMM_Recv_Bytes(int line) {
    if (SdcDev *dev = Serial(line)) {
        if (IsOff(dev)) return 0;
        return tty_kbhit(dev) ? 1 : -1;
    }
    CommLineIf *u = User(line);
    if (!u || !u->rxcheck_fn) return -1;
    return u->rxcheck_fn(u->data);
}

int COMM_Reset_Receiver(int line) {
    char ch;
    if (SdcDev *dev = Serial(line)) {
        if (IsOff(dev)) return 0;
        for (int i = 0; i < kResetMax && SerialGet(dev, &ch) == 1; ++i) {
        }
        return 0;
    }
    for (int i = 0; i < kResetMax && COMM_Get_Char(line, &ch) == 1; ++i) {
    }
    return 0;
}

CommLineIf *COMM_Open_Line_IF(int line, CommGetCharFn getc_fn, CommPutCharFn putc_fn,
                              CommGetStringFn gets_fn, CommPutStringFn puts_fn,
                              CommRxCheckFn rxcheck_fn, CommCloseFn close_fn,
                              const void *data, int size) {
    if (!UserId(line) || size < 0 || (size > 0 && !data)) return nullptr;
    if (g_pLineFunc[line - COMM_LINE_USER]) return nullptr;   // would leak the installed line
    auto *rec = static_cast<CommLineIf *>(calloc(1, sizeof(CommLineIf)));
    void *copy = malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (!rec || !copy) {
        free(rec);
        free(copy);
        return nullptr;
    }
    if (size > 0) memcpy(copy, data, static_cast<size_t>(size));
    rec->getc_fn = getc_fn;
    rec->putc_fn = putc_fn;
    rec->gets_fn = gets_fn;
    rec->puts_fn = puts_fn;
    rec->rxcheck_fn = rxcheck_fn;
    rec->close_fn = close_fn;
    rec->data = copy;
    g_pLineFunc[line - COMM_LINE_USER] = rec;
    return rec;
}

int COMM_Close_Line_IF(int line) {
    if (!UserId(line)) return 0;
    CommLineIf *rec;
    {
        std::lock_guard<std::mutex> s(smComm);
        rec = g_pLineFunc[line - COMM_LINE_USER];
        g_pLineFunc[line - COMM_LINE_USER] = nullptr;
    }
    if (!rec) return 1;
    if (rec->close_fn) rec->close_fn(rec->data);
    free(rec->data);
    free(rec);
    return 0;
}

int COMM_Reset_Line_IF(int line) {
    if (!UserId(line)) return 0;
    std::lock_guard<std::mutex> s(smComm);
    g_pLineFunc[line - COMM_LINE_USER] = nullptr;
    return 1;
}

int COMM_Get_Line_Free(void) {
    std::lock_guard<std::mutex> s(smComm);
    for (int i = 0; i < COMM_LINE_USER_MAX; ++i)
        if (!g_pLineFunc[i]) return COMM_LINE_USER + i;
    return COMM_ERR_NOFREE;
}

int COMM_Get_Baud_Rate(int) { return 0; }
static int SerialParam(int line) { return Serial(line) ? 0 : COMM_ERR_NOLINE; }
int COMM_Set_Baud_Rate(int line) { return SerialParam(line); }
int COMM_Get_Parity(int line) { return SerialParam(line); }
int COMM_Get_Data_Bits(int line) { return SerialParam(line); }
int COMM_Get_Stop_Bits(int line) { return SerialParam(line); }
int COMM_Get_Flow_Control(int line) { return SerialParam(line); }

// ---------------------------------------------------------------- serial

int tty_kbhit(SdcDev *dev) {
    if (dev->flags.load() & kLookAhead) return 1;
    std::lock_guard<std::recursive_mutex> g(dev->mtx);
    if (dev->flags.load() & kLookAhead) return 1;
    if (dev->fd < 0) return 0;
    uint8_t b;
    ssize_t n;
    if (dev->owned) {
        dev->active.c_cc[VMIN] = 0;
        tcsetattr(dev->fd, TCSANOW, &dev->active);
        n = read(dev->fd, &b, 1);
        dev->active.c_cc[VMIN] = 1;
        tcsetattr(dev->fd, TCSANOW, &dev->active);
    } else {
        struct pollfd p = {dev->fd, POLLIN, 0};
        n = (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) ? read(dev->fd, &b, 1) : 0;
    }
    if (n != 1) return 0;
    dev->look = b;
    dev->flags.fetch_or(kLookAhead);
    return 1;
}

int tty_readch(SdcDev *dev) {
    std::lock_guard<std::recursive_mutex> g(dev->mtx);
    if (dev->flags.load() & kLookAhead) {
        dev->flags.fetch_and(static_cast<uint8_t>(~kLookAhead));
        return dev->look;
    }
    if (dev->fd < 0) return -1;
    for (;;) {
        uint8_t b;
        ssize_t n = read(dev->fd, &b, 1);
        if (n == 1) return b;
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
        struct pollfd p = {dev->fd, POLLIN, 0};
        poll(&p, 1, -1);
    }
}

void tty_writech(SdcDev *dev, int ch) {
    if (dev->fd < 0) return;
    char c = static_cast<char>(ch);
    WriteAll(dev->fd, &c, 1);
}

// ---------------------------------------------------------------- TCP lines
// The line monitor polls these on every pass: reads never wait, and a
// write to a peer that has gone must not raise SIGPIPE.

int ETHER_Recv_Char(char *ch, void *data) { return vm_DataRecv(SockOf(data), ch, 1, MSG_DONTWAIT); }

int ETHER_Send_Char(int ch, void *data) {
    char c = static_cast<char>(ch);
    return vm_DataSend(SockOf(data), &c, 1, MSG_NOSIGNAL);
}

int ETHER_Recv_Packet(char *buf, int size, void *data) {
    return vm_DataRecv(SockOf(data), buf, size, MSG_DONTWAIT);
}

int ETHER_Send_Packet(const char *bytes, int len, void *data) {
    return vm_DataSend(SockOf(data), bytes, len, MSG_NOSIGNAL);
}

// 1 readable, 0 nothing; a peer that has closed (end of stream) or a
// failed socket answers -1 so that the line monitor frees the line.
int ETHER_Check_Rx_Bytes(void *data) {
    int s = SockOf(data);
    if (s < 0 || s >= FD_SETSIZE) return -1;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(s, &rd);
    if (vm_DataSelect(s + 1, &rd, nullptr, nullptr, 0) <= 0 || !FD_ISSET(s, &rd)) return 0;
    char c;
    ssize_t n = recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    return 1;
}

void ETHER_Close(void *data) { vm_DataCloseSocket(SockOf(data)); }

// ---------------------------------------------------------------- sockets

int vm_DataSocket(void) { return socket(AF_INET, SOCK_STREAM, 0); }

int vm_DataBind(int sock, const VmDataAddr *addr) {
    if (!addr) return -1;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = addr->family;
    sa.sin_port = htons(addr->port);
    sa.sin_addr.s_addr = htonl(addr->addr);
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) return -1;
    return sock;
}

int vm_DataListen(int sock, int backlog) { return listen(sock, backlog); }
int vm_DataAccept(int sock, struct sockaddr *addr, socklen_t *len) { return accept(sock, addr, len); }
int vm_DataFcntl(int fd, int cmd, long arg) { return fcntl(fd, cmd, arg); }
int vm_DataCloseSocket(int fd) { return close(fd); }

int vm_DataSend(int sock, const void *data, int len, int flags) {
    return static_cast<int>(send(sock, data, static_cast<size_t>(len < 0 ? 0 : len), flags));
}

int vm_DataRecv(int sock, void *buf, int size, int flags) {
    ssize_t n = recv(sock, buf, static_cast<size_t>(size < 0 ? 0 : size), flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return static_cast<int>(n);
}

int vm_DataGetpeername(int sock, struct sockaddr *addr, socklen_t *len) {
    return getpeername(sock, addr, len);
}

int vm_DataSelect(int n, fd_set *rd, fd_set *wr, fd_set *ex, int ticks) {
    struct timeval tv;
    tv.tv_sec = ticks / 100;
    tv.tv_usec = (ticks % 100) * 10000;
    return select(n, rd, wr, ex, ticks < 0 ? nullptr : &tv);
}

void vm_DataSleep(int ms) {
    if (ms <= 0) return;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The board kernel's SO_PRIV_CONNSTATE has its two low bits set once the
// TCP peer is gone; a kernel without the option fails the read, and then
// the peer name alone decides.
int vm_DataIsConnected(int sock) {
    struct sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (getpeername(sock, reinterpret_cast<struct sockaddr *>(&ss), &sl) != 0) return 0;
    int state = 0;
    socklen_t len = sizeof state;
    if (getsockopt(sock, SOL_SOCKET, SO_PRIV_CONNSTATE, &state, &len) == 0 && (state & 3) != 0) return 0;
    return 1;
}

int vm_DataRecvFrom(int sock, void *buf, int size, int flags) {
    return static_cast<int>(recvfrom(sock, buf, static_cast<size_t>(size < 0 ? 0 : size), flags,
                                     nullptr, nullptr));
}

int vm_DataSendTo(int sock, const void *data, int len, int flags, const struct sockaddr *addr) {
    return static_cast<int>(sendto(sock, data, static_cast<size_t>(len < 0 ? 0 : len), flags, addr,
                                   sizeof(struct sockaddr_in)));
}

int vm_DataAddrCopy(void *dst, const void *src) {
    memcpy(dst, src, sizeof(struct sockaddr_in));
    return sizeof(struct sockaddr_in);
}

int vm_DataSetkeepalive(int sock, int on) {
    int v = on ? 1 : 0;
    return setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
}

}  // extern "C"
