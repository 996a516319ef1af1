// Thread-name registry and the other private requests of the board's
// Ethernet driver, each issued on a packet socket opened for the call.
//
// Interface request layout of SIOCPRIV_TASKINFO: bytes 0-15 "eth0",
// 16 the sub-command, 17-20 the data block's address and 21-24 its length,
// big-endian.  A 64-bit build also puts the address's upper 32 bits,
// big-endian, in bytes 25-28 (0 on the board), so the driver reaches the
// block wherever it lies.
#include <errno.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "include/board_priv.h"
#include "services/threadname.h"

namespace {

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t kernel_tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

struct PrivRequest {
    struct ifreq ifr{};
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(&ifr); }
    PrivRequest() { strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1); }
};
static_assert(sizeof(struct ifreq) >= 29, "room for the data block's full address");

// 0, -1 no socket, -2 refused.
int issue(unsigned long request, PrivRequest &req) {
    int fd = socket(AF_PACKET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int rc = ioctl(fd, request, &req.ifr);
    close(fd);
    return rc == 0 ? 0 : -2;
}

int taskinfo(uint8_t sub, const void *block, uint32_t len, PrivRequest &req) {
    unsigned char *b = req.bytes();
    b[16] = sub;
    uint64_t addr = reinterpret_cast<uintptr_t>(block);
    put_be32(b + 17, static_cast<uint32_t>(addr));
    put_be32(b + 21, len);
    put_be32(b + 25, static_cast<uint32_t>(addr >> 32));
    return issue(SIOCPRIV_TASKINFO, req);
}

}  // namespace

extern "C" int setthreadname(const char *name) {
    ThreadNameEntry e{};
    uint32_t self = kernel_tid();
    e.pid = self;
    e.tid = self;
    size_t n = name ? strnlen(name, TASKINFO_NAME_MAX - 1) : 0;
    if (n) memcpy(e.name, name, n);
    PrivRequest req;
    return taskinfo(TASKINFO_SET_NAME, &e, static_cast<uint32_t>(8 + n), req);
}

extern "C" int delthreadname(uint32_t tid) {
    ThreadNameEntry e{};
    if (tid == 0) {
        e.pid = kernel_tid();
        e.tid = e.pid;
    } else {
        e.pid = 0;
        e.tid = tid;
    }
    PrivRequest req;
    return taskinfo(TASKINFO_DEL_NAME, &e, 8, req);
}

extern "C" int getthreadname(uint32_t *id, char *name, uint32_t *len) {
    if (!name || !id || !len) return -1;
    ThreadNameEntry e{};
    e.pid = *id;
    e.tid = 0xFFFFFFFFu;
    uint32_t room = std::min<uint32_t>(*len, TASKINFO_NAME_MAX);
    if (room == 0) return -1;
    PrivRequest req;
    int rc = taskinfo(TASKINFO_GET_NAME, &e, 8 + room, req);
    if (rc == -1) return -2;
    if (rc != 0) return -3;
    uint32_t got = get_be32(req.bytes() + 21);
    uint32_t n = got >= 8 ? std::min(got - 8, room - 1) : 0;
    memcpy(name, e.name, n);
    name[n] = '\0';
    *id = e.pid;
    *len = n;
    return 0;
}

extern "C" int setrevision(const char *text) {
    if (!text) return -2;
    PrivRequest req;
    return taskinfo(TASKINFO_SET_REVISION, text, static_cast<uint32_t>(strlen(text)), req);
}

extern "C" int settimedifference(int32_t value) {
    PrivRequest req;
    put_be32(req.bytes() + 16, static_cast<uint32_t>(value));
    return issue(SIOCPRIV_SET_TIMEDIFF, req);
}
