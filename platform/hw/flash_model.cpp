// File-backed flash image.  Writes program the bytes as given (the board's
// driver erases a sector before programming it, so a whole-sector write
// reads back as written).
#include "platform/hw/flash_model.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace hw {

FlashModel::~FlashModel() { close(); }

int FlashModel::open(const std::string &path) {
    std::lock_guard<std::mutex> lk(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return -errno;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        return -e;
    }
    if (st.st_size < static_cast<off_t>(kSize)) {
        // a new or short image reads as erased flash
        std::vector<uint8_t> ff(kBigSector, 0xFF);
        for (off_t off = st.st_size; off < static_cast<off_t>(kSize);) {
            size_t n = static_cast<size_t>(std::min<off_t>(kBigSector, kSize - off));
            if (pwrite(fd_, ff.data(), n, off) != static_cast<ssize_t>(n)) {
                int e = errno ? errno : EIO;
                ::close(fd_);
                fd_ = -1;
                return -e;
            }
            off += static_cast<off_t>(n);
        }
    }
    return 0;
}

void FlashModel::close() {
    std::lock_guard<std::mutex> lk(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int32_t FlashModel::sector_size(int64_t offset) {
    if (offset < 0 || offset >= kSize) return -EINVAL;
    return offset >= kTopBase ? static_cast<int32_t>(kTopSector) : static_cast<int32_t>(kBigSector);
}

int FlashModel::set_env_sector(uint32_t offset) {
    int32_t size = sector_size(offset);
    // a sector start: the sector before it ends just below
    if (size < 0 || (offset >= kTopBase ? (offset - kTopBase) % kTopSector : offset % kBigSector) != 0)
        return -EINVAL;
    env_sector_.store(offset);
    return 0;
}

namespace {
// Clips [offset, offset+size) to the flash; -EINVAL when it cannot start.
int64_t clip(int64_t offset, int64_t size) {
    if (offset < 0 || size < 0) return -EINVAL;
    if (offset >= FlashModel::kSize) return 0;
    return std::min<int64_t>(size, FlashModel::kSize - offset);
}
}  // namespace

int32_t FlashModel::read(int64_t offset, int64_t size, void *buf) {
    int64_t n = clip(offset, size);
    if (n <= 0) return static_cast<int32_t>(n);
    std::lock_guard<std::mutex> lk(lock_);
    if (fd_ < 0) return -EIO;
    ssize_t r = pread(fd_, buf, static_cast<size_t>(n), static_cast<off_t>(offset));
    return r == n ? static_cast<int32_t>(r) : -EIO;
}

int32_t FlashModel::write(int64_t offset, int64_t size, const void *buf) {
    int64_t n = clip(offset, size);
    if (n <= 0) return static_cast<int32_t>(n);
    std::lock_guard<std::mutex> lk(lock_);
    if (fd_ < 0) return -EIO;
    ssize_t r = pwrite(fd_, buf, static_cast<size_t>(n), static_cast<off_t>(offset));
    return r == n ? static_cast<int32_t>(r) : -EIO;
}

}  // namespace hw
