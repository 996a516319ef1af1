// The DSP link: the socket form of family 27 (pal/dspe_link.h) carried
// over the factory's SOCK_SEQPACKET pair, one record per frame.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <mutex>
#include <vector>

#include "pal/dspe_link.h"
#include "pal/pal.h"
#include "pal_internal.h"

extern "C" {
ssize_t __real_recvmsg(int, struct msghdr *, int);
ssize_t __real_send(int, const void *, size_t, int);
}

namespace {
std::mutex g_err_lock;  // guards g_send_err, g_send_err_n
int g_send_err = 0;
// Number of sends still to fail; zero means nothing is armed, whatever g_send_err holds.
unsigned g_send_err_n = 0;

int fail(int e) {
    errno = e;
    return -1;
}

// Uses up one armed failure per call and touches errno only when it returns true.
bool injected_failure() {
    std::lock_guard<std::mutex> lk(g_err_lock);
    if (g_send_err_n == 0) return false;
    --g_send_err_n;
    errno = g_send_err;
    return true;
}

bool is_link(int fd) {
    pal::FdRef o = pal::fd_get(fd);
    return o && o->kind == pal::FdKind::Dsp;
}
}  // namespace

// Replaces any earlier setting rather than adding to it; err 0 disarms whatever n says.
extern "C" void pal_dsp_inject_send_error(int err, unsigned n) {
    std::lock_guard<std::mutex> lk(g_err_lock);
    g_send_err = err;
    g_send_err_n = err ? n : 0;
}

// Sends rec exactly as given, with no layout check, and neither sees nor uses up injected
// failures.
extern "C" long pal_dsp_send_record(int fd, const void *rec, size_t len) {
    if (!is_link(fd)) return fail(ENOTSOCK);
    return __real_send(fd, rec, len, MSG_DONTWAIT | MSG_NOSIGNAL);
}

ssize_t pal::dsp_sendmsg(int fd, const struct msghdr *m, int flags) {
    if (flags & ~(MSG_DONTWAIT | MSG_NOSIGNAL)) return fail(EOPNOTSUPP);
    if (!m || !m->msg_name || m->msg_namelen < PAL_DSPE_ADDR_LEN) return fail(EINVAL);
    uint16_t family;
    memcpy(&family, m->msg_name, sizeof family);
    if (family != AF_DSPE) return fail(EINVAL);
    if (m->msg_iovlen < 1 || m->msg_iovlen > PAL_DSPE_MAX_CMDS || !m->msg_iov) return fail(EINVAL);
    for (size_t i = 0; i < m->msg_iovlen; ++i)
        if (m->msg_iov[i].iov_len != PAL_DSPE_CMD_LEN || !m->msg_iov[i].iov_base) return fail(EINVAL);
    // Comes after the argument checks, so a malformed call fails with EINVAL without using up an
    // armed failure.
    if (injected_failure()) return -1;

    uint8_t rec[PAL_DSPE_ADDR_LEN + PAL_DSPE_MAX_CMDS * (2 + PAL_DSPE_CMD_LEN)];
    size_t used = PAL_DSPE_ADDR_LEN;
    memcpy(rec, m->msg_name, PAL_DSPE_ADDR_LEN);
    for (size_t i = 0; i < m->msg_iovlen; ++i) {
        const uint8_t *cmd = static_cast<const uint8_t *>(m->msg_iov[i].iov_base);
        uint16_t params;
        memcpy(&params, cmd + 6, sizeof params);
        // Only the header and the parameters in use travel, two bytes each: params 3 gives the
        // header plus 6. The sum is 32 bits wide because params 65535 adds 131070, which must be
        // clamped before the cast to 16 bits.
        uint32_t n = PAL_DSPE_CMD_HDR + 2u * params;
        if (n > PAL_DSPE_CMD_LEN) n = PAL_DSPE_CMD_LEN;
        pal_dspe_put_cmd(rec, sizeof rec, &used, cmd, static_cast<uint16_t>(n));
    }
    ssize_t rc = __real_send(fd, rec, used, (flags & MSG_DONTWAIT) | MSG_NOSIGNAL);
    if (rc < 0) return -1;
    // Counts the caller's full-size frames, not the shorter record sent, so a sender comparing
    // with its own total sees a complete send.
    return static_cast<ssize_t>(m->msg_iovlen * PAL_DSPE_CMD_LEN);
}

ssize_t pal::dsp_recvmsg(int fd, struct msghdr *m, int flags) {
    if (flags & ~(MSG_TRUNC | MSG_DONTWAIT)) return fail(EOPNOTSUPP);
    if (!m || (m->msg_iovlen && !m->msg_iov)) return fail(EINVAL);
    std::vector<uint8_t> rec(PAL_DSPE_RECORD_MAX);
    struct iovec v{rec.data(), rec.size()};
    struct msghdr h{};
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    // MSG_TRUNC from the caller is accepted but not passed on; only MSG_DONTWAIT is.
    ssize_t got = __real_recvmsg(fd, &h, flags & MSG_DONTWAIT);
    if (got <= 0) return got;
    m->msg_flags = 0;
    if ((h.msg_flags & MSG_TRUNC) || got < PAL_DSPE_ADDR_LEN) {
        // not a record of the link: nothing usable arrived
        m->msg_flags = MSG_TRUNC;
        return 0;
    }
    if (m->msg_name) {
        size_t n = m->msg_namelen < PAL_DSPE_ADDR_LEN ? m->msg_namelen : PAL_DSPE_ADDR_LEN;
        memcpy(m->msg_name, rec.data(), n);
        // Reports the full address length even when the copy above was cut to a smaller buffer.
        m->msg_namelen = PAL_DSPE_ADDR_LEN;
    }
    size_t off = PAL_DSPE_ADDR_LEN, total = 0;
    uint32_t count = 0;
    const uint8_t *cmd;
    uint16_t n;
    int step;
    while ((step = pal_dspe_next_cmd(rec.data(), static_cast<size_t>(got), &off, &cmd, &n)) == 1) {
        if (count < m->msg_iovlen) {
            struct iovec &dst = m->msg_iov[count];
            size_t take = n < dst.iov_len ? n : dst.iov_len;
            memcpy(dst.iov_base, cmd, take);
            // Restores the fixed-size frame: the tail that dsp_sendmsg left out reads as zeros,
            // not as old buffer contents.
            memset(static_cast<uint8_t *>(dst.iov_base) + take, 0, dst.iov_len - take);
            total += dst.iov_len;
            if (take < n) m->msg_flags |= MSG_TRUNC;
        } else {
            m->msg_flags |= MSG_TRUNC;
        }
        // Counts commands without a buffer too: three commands into two buffers give count 3, a
        // total of both buffer lengths, and MSG_TRUNC.
        ++count;
    }
    // A parse error ends the walk, but the frames already copied are still returned.
    if (step < 0) m->msg_flags |= MSG_TRUNC;
    if (m->msg_control) memcpy(m->msg_control, &count, sizeof count);
    return static_cast<ssize_t>(total);
}
