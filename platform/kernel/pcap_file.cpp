// Capture files.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "platform/kernel/pcap_file.h"

namespace kf {
namespace {

// Appends timestamped records to a capture file through one descriptor, whose mutex keeps records
// of concurrent writers whole. An empty file first gets a header in open; write then gathers
// record header, pseudo-header and frame into one list for write_all. A failed write closes the
// descriptor, and later writes return at once until open succeeds again.
constexpr uint32_t kSnapLen = 65535;

// Resumes after a short writev, changing the caller's array: with pieces of 16, 0 and 60 bytes and
// 20 written, the first two are passed and the third goes on 4 bytes in, with 56 left.
bool write_all(int fd, iovec *iov, int n) {
    while (n > 0) {
        ssize_t w = ::writev(fd, iov, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        size_t left = size_t(w);
        while (n > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --n;
        }
        if (n > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

PcapFile::~PcapFile() { close(); }

int PcapFile::open(const char *path, uint32_t linktype) {
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return -errno;
    struct stat st;
    if (fstat(fd_, &st) == 0 && st.st_size == 0) {
        struct {
            uint32_t magic;
            uint16_t major, minor;
            int32_t zone;
            uint32_t sigfigs, snaplen, linktype;
        } h = {0xa1b2c3d4u, 2, 4, 0, 0, kSnapLen, linktype};
        iovec iov = {&h, sizeof h};
        if (!write_all(fd_, &iov, 1)) {
            // EIO keeps a failure from returning 0, which means success, if errno is 0.
            int e = errno ? errno : EIO;
            ::close(fd_);
            fd_ = -1;
            return -e;
        }
    }
    return 0;
}

void PcapFile::close() {
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool PcapFile::is_open() const {
    std::lock_guard<std::mutex> lk(mu_);
    return fd_ >= 0;
}

void PcapFile::write(const void *pseudo, size_t pseudo_len, const void *frame, size_t len) {
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ < 0) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    size_t total = pseudo_len + len;
    uint32_t incl = uint32_t(total > kSnapLen ? kSnapLen : total);
    uint32_t hdr[4] = {uint32_t(ts.tv_sec), uint32_t(ts.tv_nsec / 1000), incl, uint32_t(total)};
    // The limit covers both parts: a 16-byte pseudo-header and a 65535-byte frame total 65551, so
    // 65519 frame bytes are stored.
    size_t frame_part = incl - pseudo_len;
    iovec iov[3] = {{hdr, sizeof hdr},
                    {const_cast<void *>(pseudo), pseudo_len},
                    {const_cast<void *>(frame), frame_part}};
    if (!write_all(fd_, iov, 3)) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace kf
