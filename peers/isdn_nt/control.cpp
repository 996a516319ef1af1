#include "peers/isdn_nt/control.h"

#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

extern "C" int __real_gettimeofday(struct timeval *tv, void *tz);
extern "C" time_t __real_time(time_t *t);

namespace {
bool g_virtual = false;
uint64_t g_now_us = 0;
}  // namespace

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *tz) {
    if (!g_virtual) return __real_gettimeofday(tv, tz);
    if (tv) {
        tv->tv_sec = static_cast<time_t>(g_now_us / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(g_now_us % 1000000);
    }
    return 0;
}

extern "C" time_t __wrap_time(time_t *t) {
    if (!g_virtual) return __real_time(t);
    const time_t now = static_cast<time_t>(g_now_us / 1000000);
    if (t) *t = now;
    return now;
}

namespace isdn_nt {

void clock_use_virtual() { g_virtual = true; }
void clock_set_us(uint64_t us) { g_now_us = us; }

uint64_t clock_now_us() {
    struct timeval tv;
    __wrap_gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000000 + uint64_t(tv.tv_usec);
}

Control::Control(int fd) : fd_(fd) {
    int type = 0;
    socklen_t len = sizeof type;
    packets_ = fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
    if (fd < 0) setvbuf(stdout, nullptr, _IOLBF, 0);
}

Control::~Control() {
    if (fd_ >= 0) close(fd_);
}

bool Control::fill(bool block) {
    if (fd_ < 0) return false;
    char buf[65536];
    do {
        ssize_t n = packets_ ? recv(fd_, buf, sizeof buf, block ? 0 : MSG_DONTWAIT)
                             : read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        std::string chunk(buf, size_t(n));
        if (packets_) {
            while (!chunk.empty() && (chunk.back() == '\n' || chunk.back() == '\r')) chunk.pop_back();
            lines_.push_back(chunk);
        } else {
            partial_ += chunk;
            size_t at;
            while ((at = partial_.find('\n')) != std::string::npos) {
                std::string line = partial_.substr(0, at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines_.push_back(line);
                partial_.erase(0, at + 1);
            }
        }
        // A stream is read once a call: what came may end mid-line.
    } while (block && lines_.empty());
    return true;
}

bool Control::next_line(std::string *line) {
    if (lines_.empty()) return false;
    *line = lines_.front();
    lines_.pop_front();
    return true;
}

void Control::send(const std::string &line) {
    if (fd_ < 0) {
        printf("%s\n", line.c_str());
        return;
    }
    std::string rec = packets_ ? line : line + "\n";
    const char *p = rec.data();
    size_t left = rec.size();
    while (left) {
        ssize_t n = packets_ ? ::send(fd_, p, left, MSG_NOSIGNAL) : write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the other end is gone; the next read tells
        p += n;
        left -= size_t(n);
    }
}

}  // namespace isdn_nt
