// stdio on board files, devices and proc files.  libc's streams write
// through its own internal calls, which no wrapper sees; so a stream the
// boundary opens on one of its descriptors is a fopencookie stream whose
// reads, writes, seeks and close go through the boundary's descriptor
// calls: path mapping, devices and fault injection hold for fopen,
// fwrite, fprintf, fputs, fflush and fclose alike.  fileno() of such a
// stream gives the descriptor.  Host paths (/proc/net/..., /dev/null)
// get libc's own streams.  freopen() of a libc stream (stdout) maps the
// path but keeps a plain stream (no fault injection on it); freopen() of
// one of these streams gives it the new file.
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

struct Cookie {
    int fd;  // guarded by g_lock once the stream exists
    char rw;  // 'r', 'w' or '+': what the stream was opened for
    FILE *fp = nullptr;
};

std::mutex g_lock;  // guards g_streams and the cookies' fd
std::unordered_map<FILE *, Cookie *> g_streams;

int cookie_fd(void *c) {
    std::lock_guard<std::mutex> lk(g_lock);
    return static_cast<Cookie *>(c)->fd;
}

// A driver's read of 0 means nothing there yet, not end of file: a stream
// that took it as end of file would never ask the driver again (the end
// of file of a stream sticks).  It reads as a failure the caller may retry.
ssize_t c_read(void *c, char *buf, size_t n) {
    int fd = cookie_fd(c);
    ssize_t r = __wrap_read(fd, buf, n);
    if (r == 0 && pal_fd_is_device(fd, nullptr)) {
        errno = EAGAIN;
        return -1;
    }
    return r;
}

ssize_t c_write(void *c, const char *buf, size_t n) {
    // stdio treats a short count as an error; give it the whole buffer or -1
    size_t done = 0;
    while (done < n) {
        ssize_t w = __wrap_write(cookie_fd(c), buf + done, n - done);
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
    off64_t r = __wrap_lseek64(cookie_fd(c), *pos, whence);
    if (r < 0) return -1;
    *pos = r;
    return 0;
}

int c_close(void *c) {
    auto *k = static_cast<Cookie *>(c);
    int fd;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_streams.erase(k->fp);
        fd = k->fd;
    }
    int rc = __wrap_close(fd);
    delete k;
    return rc;
}

FILE *cookie_stream(int fd, const char *mode) {
    auto *k = new Cookie{fd, strchr(mode, '+') ? '+' : (mode[0] == 'r' ? 'r' : 'w')};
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
    g_streams[fp] = k;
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
// freopen of one of the boundary's own streams: the stream stays and gets
// the new file's descriptor (libc cannot reopen a cookie stream).  It
// keeps the direction it was opened with.
FILE *reopen_cookie(Cookie *k, const char *path, const char *mode) {
    int flags;
    char rw = 0;
    if (mode_flags(mode, &flags)) rw = strchr(mode, '+') ? '+' : (mode[0] == 'r' ? 'r' : 'w');
    fflush(k->fp);
    int fd = (path && rw && (rw == k->rw || k->rw == '+')) ? __wrap_openat(AT_FDCWD, path, flags, 0666) : -1;
    int e = path && rw ? errno : EINVAL;
    if (fd < 0) {
        fclose(k->fp);  // freopen closes the stream when it fails
        errno = e;
        return nullptr;
    }
    int old;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        old = k->fd;
        k->fd = fd;
    }
    __wrap_close(old);
    clearerr(k->fp);
    return k->fp;
}

FILE *reopen(const char *path, const char *mode, FILE *stream) {
    Cookie *k = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto it = g_streams.find(stream);
        if (it != g_streams.end()) k = it->second;
    }
    if (k) return reopen_cookie(k, path, mode);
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
        if (it != g_streams.end()) return it->second->fd;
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
    pal::track_board_fd(fd, "/tmp/(tmpfile)", O_RDWR);
    FILE *fp = cookie_stream(fd, "w+");
    if (!fp) __wrap_close(fd);
    return fp;
}
}  // namespace

extern "C" int __wrap_fileno(FILE *fp) { return stream_fd(fp, __real_fileno); }
extern "C" int __wrap_fileno_unlocked(FILE *fp) { return stream_fd(fp, __real_fileno_unlocked); }
extern "C" FILE *__wrap_tmpfile(void) { return board_tmpfile(); }
extern "C" FILE *__wrap_tmpfile64(void) { return board_tmpfile(); }
