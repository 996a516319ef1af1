// stdio on board files, devices and proc files.  libc's streams write
// through its own internal calls, which no wrapper sees; so a stream the
// boundary opens on one of its descriptors is a fopencookie stream whose
// reads, writes, seeks and close go through the boundary's descriptor
// calls: path mapping, devices and fault injection hold for fopen,
// fwrite, fprintf, fputs, fflush and fclose alike.  fileno() of such a
// stream gives the descriptor.  Host paths (/proc/net/..., /dev/null)
// get libc's own streams.  freopen() maps the path but gives a plain
// stream (no fault injection on it).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "pal/pal.h"
#include "pal_internal.h"

extern "C" {
int __wrap_open(const char *, int, ...);
int __wrap_openat(int, const char *, int, ...);
int __wrap_close(int);
ssize_t __wrap_read(int, void *, size_t);
ssize_t __wrap_write(int, const void *, size_t);
off64_t __wrap_lseek64(int, off64_t, int);
FILE *__real_fopen(const char *, const char *);
FILE *__real_freopen(const char *, const char *, FILE *);
FILE *__real_fdopen(int, const char *);
int __real_fileno(FILE *);
int __real_fileno_unlocked(FILE *);
}

namespace {

std::mutex g_lock;  // guards g_streams
std::unordered_map<FILE *, int> g_streams;

struct Cookie {
    int fd;
    FILE *fp = nullptr;
};

ssize_t c_read(void *c, char *buf, size_t n) { return __wrap_read(static_cast<Cookie *>(c)->fd, buf, n); }

ssize_t c_write(void *c, const char *buf, size_t n) {
    // stdio treats a short count as an error; give it the whole buffer or -1
    size_t done = 0;
    while (done < n) {
        ssize_t w = __wrap_write(static_cast<Cookie *>(c)->fd, buf + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        if (w == 0) break;
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

int c_seek(void *c, off64_t *pos, int whence) {
    off64_t r = __wrap_lseek64(static_cast<Cookie *>(c)->fd, *pos, whence);
    if (r < 0) return -1;
    *pos = r;
    return 0;
}

int c_close(void *c) {
    auto *k = static_cast<Cookie *>(c);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_streams.erase(k->fp);
    }
    int rc = __wrap_close(k->fd);
    delete k;
    return rc;
}

FILE *cookie_stream(int fd, const char *mode) {
    auto *k = new Cookie{fd};
    cookie_io_functions_t io{c_read, c_write, c_seek, c_close};
    // fopencookie takes only the r/w/a/+ part of the mode
    char m[4] = {mode[0], 0, 0, 0};
    if (strchr(mode, '+')) m[1] = '+';
    FILE *fp = fopencookie(k, m, io);
    if (!fp) {
        delete k;
        return nullptr;
    }
    k->fp = fp;
    std::lock_guard<std::mutex> lk(g_lock);
    g_streams[fp] = fd;
    return fp;
}

// fopen's mode as open() flags; false for a mode fopen refuses.
bool mode_flags(const char *mode, int *flags) {
    if (!mode) return false;
    int f;
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': f = plus ? O_RDWR : O_RDONLY; break;
    case 'w': f = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': f = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return false;
    }
    for (const char *c = mode + 1; *c && *c != ','; ++c) {
        if (*c == 'x') f |= O_EXCL;
        if (*c == 'e') f |= O_CLOEXEC;
    }
    *flags = f;
    return true;
}

FILE *open_stream(const char *path, const char *mode) {
    int flags;
    if (!mode_flags(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, path, r) < 0) return nullptr;
    if (r.kind == pal::PathKind::Host && (flags & O_ACCMODE) == O_RDONLY) return __real_fopen(r.host, mode);
    int fd = __wrap_openat(AT_FDCWD, path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE *fp = pal::fd_get(fd) ? cookie_stream(fd, mode) : __real_fdopen(fd, mode);
    if (!fp) {
        int e = errno;
        __wrap_close(fd);
        errno = e;
    }
    return fp;
}

}  // namespace

extern "C" FILE *__wrap_fopen(const char *path, const char *mode) { return open_stream(path, mode); }
extern "C" FILE *__wrap_fopen64(const char *path, const char *mode) { return open_stream(path, mode); }

extern "C" FILE *__wrap_fdopen(int fd, const char *mode) {
    if (!pal::fd_get(fd)) return __real_fdopen(fd, mode);
    int flags;
    if (!mode_flags(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    return cookie_stream(fd, mode);
}

namespace {
FILE *reopen(const char *path, const char *mode, FILE *stream) {
    if (!path) return __real_freopen(path, mode, stream);
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, path, r) < 0) return nullptr;
    if (r.kind == pal::PathKind::Device || r.kind == pal::PathKind::Proc) {
        errno = ENODEV;
        return nullptr;
    }
    int flags;
    if (r.kind == pal::PathKind::Host && mode_flags(mode, &flags) && (flags & O_ACCMODE) != O_RDONLY &&
        pal::is_net_proc(r.board) && !pal::net_allowed(r.board))
        return nullptr;
    return __real_freopen(r.host, mode, stream);
}
}  // namespace

extern "C" FILE *__wrap_freopen(const char *path, const char *mode, FILE *stream) { return reopen(path, mode, stream); }
extern "C" FILE *__wrap_freopen64(const char *path, const char *mode, FILE *stream) { return reopen(path, mode, stream); }

namespace {
int stream_fd(FILE *fp, int (*real)(FILE *)) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto it = g_streams.find(fp);
        if (it != g_streams.end()) return it->second;
    }
    return real(fp);
}

// An unnamed temporary file in the board's /tmp (or its root).
FILE *board_tmpfile() {
    pal::Resolved r;
    struct stat st;
    if (pal::resolve(AT_FDCWD, "/tmp", r) < 0) return nullptr;
    if (__real_stat(r.host, &st) != 0 || !S_ISDIR(st.st_mode))
        if (pal::resolve(AT_FDCWD, "/", r) < 0) return nullptr;
    int fd = __real_open(r.host, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    pal::track_board_fd(fd, "/tmp/(tmpfile)");
    FILE *fp = cookie_stream(fd, "w+");
    if (!fp) __wrap_close(fd);
    return fp;
}
}  // namespace

extern "C" int __wrap_fileno(FILE *fp) { return stream_fd(fp, __real_fileno); }
extern "C" int __wrap_fileno_unlocked(FILE *fp) { return stream_fd(fp, __real_fileno_unlocked); }
extern "C" FILE *__wrap_tmpfile(void) { return board_tmpfile(); }
extern "C" FILE *__wrap_tmpfile64(void) { return board_tmpfile(); }
