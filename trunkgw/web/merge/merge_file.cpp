// The installer's traces and file wrappers, and the file sums it checks
// an image with.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "services/print_lines.h"
#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"
#include "web/web_sleep.h"

namespace {
constexpr int kReadRetries = 50;
constexpr int kWriteCalls = 51;
constexpr int kEmptyReads = 51;  // reads in a row that give nothing before a sum gives up
}  // namespace

extern "C" int MergeFile_printf(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return 0;
    // the text goes as it is: never as a format again
    mt_printf("%s", buf);
    return n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1;
}

extern "C" int MergeFileOpen(const char *path, int flags) {
    if (!path) return -1;
    if ((flags & O_CREAT) && (flags & O_ACCMODE) == O_RDWR) {
        // a new file in every case: never one that was there (or a link)
        struct stat st;
        if (lstat(path, &st) == 0) unlink(path);
        flags |= O_EXCL;
    }
    return open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
}

extern "C" int MergeFileRead(int fd, int size, void *buf) {
    if (size < 0) return -1;
    ssize_t n = read(fd, buf, static_cast<size_t>(size));
    for (int retry = 0; n < 0 && retry < kReadRetries; ++retry) {
        MergeFile_printf("DeMerge:: MergeFileRead - Read Error \r\n");
        web_sleep_us(merge::kRetryPause);
        n = read(fd, buf, static_cast<size_t>(size));
    }
    return static_cast<int>(n);
}

extern "C" int MergeFileWrite(int fd, int count, const void *data) {
    if (count < 0) return -1;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t done = 0, want = static_cast<size_t>(count);
    int last = -1;
    for (int call = 0; done < want && call < kWriteCalls; ++call) {
        ssize_t w = write(fd, p + done, want - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        last = w < 0 && errno > 0 ? -errno : -1;
        web_sleep_us(merge::kRetryPause);
    }
    return done == want ? count : last;
}

extern "C" off_t MergeFileSeek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

extern "C" int MergeFileClose(int fd) { return close(fd); }

extern "C" int MergeFileRemove(const char *path) {
    if (!path) return -1;
    if (unlink(path) == 0) return 0;
    MergeFile_printf(" MergeFileRemove error [%d]!\r\n", errno);
    return -1;
}

extern "C" uint32_t GetFileCRC32(int fd, uint32_t start, int32_t *length) {
    struct stat st;
    int64_t len = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) - start : -1;
    uLong crc = crc32(0L, Z_NULL, 0);
    if (len < 0 || len > INT32_MAX || lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
        len = -1;
    } else {
        std::vector<uint8_t> buf(MERGE_PIECE);
        int64_t left = len;
        for (int empty = 0; left > 0;) {
            ssize_t n = read(fd, buf.data(), static_cast<size_t>(left < MERGE_PIECE ? left : MERGE_PIECE));
            if (n > 0) {
                crc = crc32(crc, buf.data(), static_cast<uInt>(n));
                left -= n;
                empty = 0;
                continue;
            }
            if (++empty >= kEmptyReads) {
                len = -1;
                break;
            }
            web_sleep_us(merge::kPiecePause);
        }
    }
    lseek(fd, 0, SEEK_SET);
    if (length) *length = static_cast<int32_t>(len);
    return static_cast<uint32_t>(crc);
}

extern "C" uint32_t MergeGetDirFreeSize(const char *dir) {
    if (!dir) return 0;
    DIR *d = opendir(dir);
    if (!d) return 0;
    closedir(d);
    struct statvfs sv;
    if (statvfs(dir, &sv) != 0) return 0;
    // a large file system would wrap 32 bits: the count stops at their top
    uint64_t bytes;
    if (__builtin_mul_overflow(static_cast<uint64_t>(sv.f_bfree), static_cast<uint64_t>(sv.f_frsize), &bytes) ||
        bytes > 0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(bytes);
}

namespace merge {

bool plain_name(const char *name, size_t len) {
    if (len == 0 || len > 255 || memchr(name, '/', len) || memchr(name, '\0', len)) return false;
    return !(len == 1 && name[0] == '.') && !(len == 2 && name[0] == '.' && name[1] == '.');
}

bool read_full(int fd, void *buf, size_t n) {
    return MergeFileRead(fd, static_cast<int>(n), buf) == static_cast<int>(n);
}

void sync_dir(const char *dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace merge

namespace merge {

bool read_at(int fd, off_t off, void *buf, size_t n) {
    return MergeFileSeek(fd, off, SEEK_SET) == off && read_full(fd, buf, n);
}

bool read_small_file(const char *path, size_t max, std::string &out) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    out.assign(max, '\0');
    ssize_t n = read(fd, out.data(), max);
    close(fd);
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

bool walk_entries(int fd, const MergeFileHeader &hdr, std::vector<Entry> &out) {
    out.clear();
    const uint16_t count = be16(hdr.abCount);
    const off_t end = MERGE_HEADER_SIZE + static_cast<off_t>(be32(hdr.abLength));
    off_t off = MERGE_HEADER_SIZE;
    for (uint16_t i = 0; i < count; ++i) {
        Entry e{};
        e.header = off;
        if (off + MERGE_ENTRY_SIZE > end || !read_at(fd, off, &e.h, MERGE_ENTRY_SIZE)) {
            MergeFile_printf("DeMerge:: Merged File [%s] Header read error \r\n", "");
            return false;
        }
        e.type = be16(e.h.abType);
        e.compress = be16(e.h.abCompress);
        e.length = be32(e.h.abLength);
        if (memcmp(e.h.acMagic, MERGE_ENTRY_MAGIC, 4) != 0) {
            MergeFile_printf("DeMerge:: Merged File [%d] MAGIC mismatch error \r\n", e.type);
            return false;
        }
        if (e.type > MERGE_TYPE_MAX || e.end() > end || (e.type == MERGE_TYPE_SIGNATURE && i + 1 != count)) {
            MergeFile_printf("DeMerge:: Merged File [%d] entry error \r\n", e.type);
            return false;
        }
        out.push_back(e);
        off = e.end();
    }
    return true;
}

}  // namespace merge
