// Opening board paths, and the descriptors of board devices and facade
// proc files.
//
// A device open reserves a real descriptor (/dev/null, read-write) so that
// close, descriptor limits and select/poll behave; the descriptor is bound
// to the driver's file operations through the facade.  read, write,
// ioctl, lseek and mmap reach the driver with the caller's count, pointer
// and argument unchanged (the framer's count is a register address or a
// command, never a size to bounce through), and a negative kernel result
// becomes -1/errno.  select/poll see the reservation: a device descriptor
// is always readable and writable.  dup/dup2/dup3/fcntl(F_DUPFD) share
// the open file as the kernel does (released at the last close); a forked
// child has its own copy of the facade and of the table.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pal/pal.h"
#include "pal_internal.h"

extern "C" {
int __real_open64(const char *, int, ...);
int __real_openat64(int, const char *, int, ...);
int __real_creat(const char *, mode_t);
int __real_creat64(const char *, mode_t);
off_t __real_lseek(int, off_t, int);
off64_t __real_lseek64(int, off64_t, int);
int __real_fstat(int, struct stat *);
int __real_fstat64(int, struct stat64 *);
void *__real_mmap(void *, size_t, int, int, int, off_t);
void *__real_mmap64(void *, size_t, int, int, int, off64_t);
int __real_dup(int);
int __real_dup2(int, int);
int __real_dup3(int, int, int);
}

namespace {

struct Node {
    std::string path;
    unsigned major, minor;
    bool block = false;  // a block node: listed, but no driver answers its open
};
std::mutex g_node_lock;  // guards g_nodes, g_console
std::vector<Node> g_nodes = {
    {"/dev/framerdrv", PAL_MAJOR_FRAMERDRV, 0}, {"/dev/devgpio", PAL_MAJOR_DEVGPIO, 0},
    {"/dev/netrelayc", PAL_MAJOR_NETRELAYC, 0}, {"/dev/bootenv", PAL_MAJOR_BOOTENV, 0},
    {"/dev/mem", PAL_MAJOR_MEM, PAL_MINOR_MEM},
};
std::string g_console;
thread_local std::string t_console;  // the copy console_tty() hands out

int fail(int e) {
    errno = e;
    return -1;
}

template <class T>
T kresult(T rc) {
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return rc;
}

bool readable(unsigned flags) { return (flags & O_ACCMODE) != O_WRONLY; }
bool writable(unsigned flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// A descriptor number for an open file the boundary serves itself.
int reserve_fd(int flags) {
    int fd = __real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) return -1;
    if (fd >= pal::kMaxTrackedFd) {
        __real_close(fd);
        return fail(EMFILE);
    }
    return fd;
}

int open_device(const pal::Resolved &r, int flags) {
    int fd = reserve_fd(flags);
    if (fd < 0) return -1;
    kf_devfile *f = nullptr;
    int rc = kf_dev_open(r.major, r.minor, static_cast<unsigned>(flags), &f);
    if (rc < 0) {
        __real_close(fd);
        return fail(-rc);
    }
    auto o = std::make_shared<pal::FdObj>();
    o->kind = pal::FdKind::Device;
    o->board = r.board;
    o->major = r.major;
    o->minor = r.minor;
    o->flags = static_cast<unsigned>(flags);
    o->dev = f;
    pal::fd_bind(fd, std::move(o));
    return fd;
}

int open_proc(const char *name, const char *board, int flags) {
    int fd = reserve_fd(flags);
    if (fd < 0) return -1;
    kf_procfile *f = nullptr;
    int rc = kf_proc_open(name, static_cast<unsigned>(flags), &f);
    if (rc < 0) {
        __real_close(fd);
        return fail(-rc);
    }
    auto o = std::make_shared<pal::FdObj>();
    o->kind = pal::FdKind::Proc;
    o->board = board;
    o->flags = static_cast<unsigned>(flags);
    o->proc = f;
    pal::fd_bind(fd, std::move(o));
    return fd;
}

// A plain host descriptor: drops a binding left by a close the boundary
// did not see.
int untracked(int fd) {
    if (fd >= 0) pal::fd_take(fd);
    return fd;
}

int open_resolved(const pal::Resolved &r, int flags, mode_t mode) {
    switch (r.kind) {
    case pal::PathKind::Device:
        if (pal::fault_on_open(r.board)) return -1;
        if (r.block) return fail(ENXIO);  // the board has no block driver behind its nodes
        return open_device(r, flags);
    case pal::PathKind::Proc:
        if (pal::fault_on_open(r.board)) return -1;
        return open_proc(r.proc_name, r.board, flags);
    case pal::PathKind::Console:
        // never the board image's controlling terminal: a hang-up must not kill it
        return untracked(__real_open(r.host, flags | O_NOCTTY, mode));
    case pal::PathKind::Host:
        if ((flags & O_ACCMODE) != O_RDONLY && pal::is_net_proc(r.board) && !pal::net_allowed(r.board))
            return -1;
        return untracked(__real_openat(r.dirfd, r.host, flags, mode));
    case pal::PathKind::Board:
        break;
    }
    if (pal::fault_on_open(r.board)) return -1;
    if (pal::medium_frozen()) flags &= ~O_TRUNC;  // the power is gone: the old content stays
    int fd = __real_open(r.host, flags, mode);
    if (fd >= 0) pal::track_board_fd(fd, r.board, flags);
    return fd;
}

mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

namespace pal {

bool node_lookup(const char *board, unsigned *major, unsigned *minor, bool *block) {
    std::lock_guard<std::mutex> lk(g_node_lock);
    for (const Node &n : g_nodes)
        if (n.path == board) {
            *major = n.major;
            *minor = n.minor;
            *block = n.block;
            return true;
        }
    return false;
}

bool node_add(const char *board, unsigned major, unsigned minor, bool block) {
    std::lock_guard<std::mutex> lk(g_node_lock);
    for (Node &n : g_nodes)
        if (n.path == board) {
            n.major = major;
            n.minor = minor;
            n.block = block;
            return true;
        }
    g_nodes.push_back({board, major, minor, block});
    return true;
}

bool node_remove(const char *board) {
    std::lock_guard<std::mutex> lk(g_node_lock);
    for (auto it = g_nodes.begin(); it != g_nodes.end(); ++it)
        if (it->path == board) {
            g_nodes.erase(it);
            return true;
        }
    return false;
}

const char *console_tty() {
    std::lock_guard<std::mutex> lk(g_node_lock);
    if (g_console.empty()) {
        // a launcher that cannot call pal_set_console_tty names it here
        const char *env = getenv("TG_CONSOLE_TTY");
        if (!env || !*env) return nullptr;
        g_console = env;
    }
    t_console = g_console;
    return t_console.c_str();
}

void track_board_fd(int fd, const char *board, int flags) {
    auto o = std::make_shared<FdObj>();
    o->kind = FdKind::File;
    o->board = board;
    o->flags = static_cast<unsigned>(flags);
    fd_bind(fd, std::move(o));
}

}  // namespace pal

extern "C" int pal_add_device_node(const char *path, unsigned major, unsigned minor) {
    char b[PATH_MAX];
    if (!path || path[0] != '/' || !pal::normalise(path, b, sizeof b)) return fail(EINVAL);
    pal::node_add(b, major, minor, false);
    return 0;
}

extern "C" int pal_remove_device_node(const char *path) {
    char b[PATH_MAX];
    if (!path || path[0] != '/' || !pal::normalise(path, b, sizeof b)) return fail(EINVAL);
    return pal::node_remove(b) ? 0 : fail(ENOENT);
}

extern "C" void pal_set_console_tty(const char *host_path) {
    std::lock_guard<std::mutex> lk(g_node_lock);
    g_console = host_path ? host_path : "";
}

extern "C" int pal_fd_is_device(int fd, unsigned *major) {
    pal::FdRef o = pal::fd_get(fd);
    if (!o || o->kind != pal::FdKind::Device) return 0;
    if (major) *major = o->major;
    return 1;
}

// ---- open family ----

namespace {
int open_at(int dfd, const char *p, int flags, mode_t mode) {
    pal::Resolved r;
    if (pal::resolve(dfd, p, r) < 0) return -1;
    return open_resolved(r, flags, mode);
}
}  // namespace

// The mode argument is there only when the flags create a file.
#define PAL_TAKE_MODE(flags)               \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode_t mode = mode_arg(flags, ap);     \
    va_end(ap)

extern "C" int __wrap_open(const char *p, int flags, ...) {
    PAL_TAKE_MODE(flags);
    return open_at(AT_FDCWD, p, flags, mode);
}
extern "C" int __wrap_open64(const char *p, int flags, ...) {
    PAL_TAKE_MODE(flags);
    return open_at(AT_FDCWD, p, flags | O_LARGEFILE, mode);
}
extern "C" int __wrap_openat(int dfd, const char *p, int flags, ...) {
    PAL_TAKE_MODE(flags);
    return open_at(dfd, p, flags, mode);
}
extern "C" int __wrap_openat64(int dfd, const char *p, int flags, ...) {
    PAL_TAKE_MODE(flags);
    return open_at(dfd, p, flags | O_LARGEFILE, mode);
}
extern "C" int __wrap_creat(const char *p, mode_t mode) { return open_at(AT_FDCWD, p, O_WRONLY | O_CREAT | O_TRUNC, mode); }
extern "C" int __wrap_creat64(const char *p, mode_t mode) {
    return open_at(AT_FDCWD, p, O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, mode);
}

// ---- descriptor calls ----

extern "C" int __wrap_close(int fd) {
    pal::FdRef o = pal::fd_take(fd);
    bool fault = o && pal::fault_on_close(*o);
    int rc = __real_close(fd);
    o.reset();  // the driver's release runs at the last close of the open file
    if (fault && rc == 0) return fail(EIO);
    return rc;
}

namespace {
template <class Sync>
int sync_fd(int fd, Sync real) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && pal::fault_on_sync(*o)) return -1;
    return real(fd);
}
}  // namespace

extern "C" int __real_fsync(int);
extern "C" int __real_fdatasync(int);
extern "C" int __wrap_fsync(int fd) { return sync_fd(fd, __real_fsync); }
extern "C" int __wrap_fdatasync(int fd) { return sync_fd(fd, __real_fdatasync); }

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count) {
    pal::FdRef o = pal::fd_get(fd);
    if (!o) return __real_read(fd, buf, count);
    switch (o->kind) {
    case pal::FdKind::Device:
        if (!readable(o->flags)) return fail(EBADF);
        return kresult(kf_dev_read(o->dev, buf, count));
    case pal::FdKind::Proc:
        if (!readable(o->flags)) return fail(EBADF);
        return kresult(kf_proc_read(o->proc, buf, count));
    case pal::FdKind::Dsp:
        return fail(EOPNOTSUPP);  // frames come only through recvmsg
    default:
        return __real_read(fd, buf, count);
    }
}

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count) {
    pal::FdRef o = pal::fd_get(fd);
    if (!o) return __real_write(fd, buf, count);
    switch (o->kind) {
    case pal::FdKind::Device:
        if (!writable(o->flags)) return fail(EBADF);
        return kresult(kf_dev_write(o->dev, buf, count));
    case pal::FdKind::Proc:
        if (!writable(o->flags)) return fail(EBADF);
        return kresult(kf_proc_write(o->proc, buf, count));
    case pal::FdKind::File:
        return pal::fault_write(fd, *o, buf, count);
    default:
        return pal::sock_write(fd, *o, buf, count);
    }
}

namespace {
// A proc file is read again from its start by seeking to 0 (what the
// readers of statistics files do); other positions cannot be reached.
int64_t proc_seek(pal::FdObj &o, int64_t off, int whence) {
    if (off != 0 || whence != SEEK_SET) return fail(ESPIPE);
    kf_procfile *f = nullptr;
    const char *name = o.board.c_str() + strlen("/proc/driver/");
    int rc = kf_proc_open(name, o.flags, &f);
    if (rc < 0) return fail(-rc);
    kf_proc_release(o.proc);
    o.proc = f;
    return 0;
}
}  // namespace

namespace {
template <class Off>
Off seek(int fd, Off off, int whence, Off (*real)(int, Off, int)) {
    pal::FdRef o = pal::fd_get(fd);
    if (!o || o->kind == pal::FdKind::File) return real(fd, off, whence);
    if (o->kind == pal::FdKind::Device) return static_cast<Off>(kresult(kf_dev_llseek(o->dev, off, whence)));
    if (o->kind == pal::FdKind::Proc) return static_cast<Off>(proc_seek(*o, off, whence));
    return fail(ESPIPE);
}
}  // namespace

extern "C" off_t __wrap_lseek(int fd, off_t off, int whence) { return seek<off_t>(fd, off, whence, __real_lseek); }
extern "C" off64_t __wrap_lseek64(int fd, off64_t off, int whence) {
    return seek<off64_t>(fd, off, whence, __real_lseek64);
}

namespace {
template <class St>
bool synth_fstat(const pal::FdObj &o, St *st) {
    if (o.kind != pal::FdKind::Device && o.kind != pal::FdKind::Proc) return false;
    memset(st, 0, sizeof *st);
    st->st_nlink = 1;
    st->st_blksize = 4096;
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (o.kind == pal::FdKind::Device) {
        st->st_mode = S_IFCHR | 0600;
        st->st_rdev = makedev(o.major, o.minor);
    } else {
        st->st_mode = S_IFREG | 0444;
    }
    return true;
}
}  // namespace

namespace {
template <class St>
int fstat_any(int fd, St *st, int (*real)(int, St *)) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && st && synth_fstat(*o, st)) return 0;
    return real(fd, st);
}
}  // namespace

extern "C" int __wrap_fstat(int fd, struct stat *st) { return fstat_any(fd, st, __real_fstat); }
extern "C" int __wrap_fstat64(int fd, struct stat64 *st) { return fstat_any(fd, st, __real_fstat64); }

namespace {
// Mappings a driver handed out are its memory (the models' registers), not
// pages of ours: munmap of one only forgets it.
std::mutex g_map_lock;  // guards g_dev_maps
std::vector<void *> g_dev_maps;

void *dev_mmap(pal::FdObj &o, void *addr, size_t len, int prot, int flags, int64_t off) {
    if (o.kind != pal::FdKind::Device) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    void *out = nullptr;
    int rc = kf_dev_mmap(o.dev, addr, len, prot, flags, off, &out);
    if (rc < 0) {
        errno = -rc;
        return MAP_FAILED;
    }
    std::lock_guard<std::mutex> lk(g_map_lock);
    g_dev_maps.push_back(out);
    return out;
}
}  // namespace

namespace {
template <class Off>
void *map_any(void *addr, size_t len, int prot, int flags, int fd, Off off,
              void *(*real)(void *, size_t, int, int, int, Off)) {
    pal::FdRef o = (flags & MAP_ANONYMOUS) ? nullptr : pal::fd_get(fd);
    if (!o || o->kind == pal::FdKind::File) return real(addr, len, prot, flags, fd, off);
    return dev_mmap(*o, addr, len, prot, flags, off);
}
}  // namespace

extern "C" void *__wrap_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    return map_any<off_t>(addr, len, prot, flags, fd, off, __real_mmap);
}
extern "C" void *__wrap_mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t off) {
    return map_any<off64_t>(addr, len, prot, flags, fd, off, __real_mmap64);
}

extern "C" int __real_munmap(void *, size_t);
extern "C" int __wrap_munmap(void *addr, size_t len) {
    {
        std::lock_guard<std::mutex> lk(g_map_lock);
        auto it = std::find(g_dev_maps.begin(), g_dev_maps.end(), addr);
        if (it != g_dev_maps.end()) {
            g_dev_maps.erase(it);
            return 0;
        }
    }
    return __real_munmap(addr, len);
}

extern "C" int __wrap_dup(int fd) {
    int n = __real_dup(fd);
    if (n >= 0) {
        pal::FdRef o = pal::fd_get(fd);
        if (o && !pal::fd_bind(n, o)) {
            __real_close(n);
            return fail(EMFILE);
        }
        if (!o) pal::fd_take(n);
    }
    return n;
}

namespace {
int after_dup2(int fd, int n) {
    if (n < 0 || n == fd) return n;
    pal::FdRef o = pal::fd_get(fd);
    pal::FdRef old = pal::fd_take(n);  // the descriptor dup2 closed
    if (o && !pal::fd_bind(n, o)) {
        __real_close(n);
        return fail(EMFILE);
    }
    return n;
}
}  // namespace

extern "C" int __wrap_dup2(int fd, int n) { return after_dup2(fd, __real_dup2(fd, n)); }
extern "C" int __wrap_dup3(int fd, int n, int fl) { return after_dup2(fd, __real_dup3(fd, n, fl)); }

// ---- positioned and vectored forms ----
// A board driver has no positioned read or write (ESPIPE, as the kernel
// answers); the vectored forms call it once per piece, as the kernel does
// for a driver without vector operations.

extern "C" {
ssize_t __real_pread(int, void *, size_t, off_t);
ssize_t __real_pread64(int, void *, size_t, off64_t);
ssize_t __real_readv(int, const struct iovec *, int);
ssize_t __real_writev(int, const struct iovec *, int);
ssize_t __wrap_read(int, void *, size_t);
ssize_t __wrap_write(int, const void *, size_t);
}

namespace {
bool served(int fd) {
    pal::FdRef o = pal::fd_get(fd);
    return o && o->kind != pal::FdKind::File;
}

template <class Io>
ssize_t vectored(int fd, const struct iovec *iov, int n, Io io) {
    if (n < 0 || (n > 0 && !iov)) return fail(EINVAL);
    ssize_t total = 0;
    for (int i = 0; i < n; ++i) {
        ssize_t r = io(fd, iov[i].iov_base, iov[i].iov_len);
        if (r < 0) return total ? total : -1;
        total += r;
        if (static_cast<size_t>(r) < iov[i].iov_len) break;
    }
    return total;
}
}  // namespace

extern "C" ssize_t __wrap_pread(int fd, void *b, size_t n, off_t off) {
    return served(fd) ? fail(ESPIPE) : __real_pread(fd, b, n, off);
}
extern "C" ssize_t __wrap_pread64(int fd, void *b, size_t n, off64_t off) {
    return served(fd) ? fail(ESPIPE) : __real_pread64(fd, b, n, off);
}
namespace {
// A board file's positioned write takes the faults as write() does.
ssize_t positioned_write(int fd, const void *b, size_t n, off64_t off) {
    pal::FdRef o = pal::fd_get(fd);
    if (!o) return __real_pwrite64(fd, b, n, off);
    if (o->kind != pal::FdKind::File) return fail(ESPIPE);
    if (off < 0) return fail(EINVAL);
    return pal::fault_write(fd, *o, b, n, off);
}

// After the board's power failed, a truncation changes nothing either.
template <class Off>
int truncate_fd(int fd, Off len, int (*real)(int, Off)) {
    pal::FdRef o = pal::fd_get(fd);
    if (o && o->kind == pal::FdKind::File && pal::medium_frozen()) return 0;
    return real(fd, len);
}
}  // namespace

extern "C" ssize_t __wrap_pwrite(int fd, const void *b, size_t n, off_t off) { return positioned_write(fd, b, n, off); }
extern "C" ssize_t __wrap_pwrite64(int fd, const void *b, size_t n, off64_t off) {
    return positioned_write(fd, b, n, off);
}
extern "C" int __real_ftruncate(int, off_t);
extern "C" int __real_ftruncate64(int, off64_t);
extern "C" int __wrap_ftruncate(int fd, off_t len) { return truncate_fd<off_t>(fd, len, __real_ftruncate); }
extern "C" int __wrap_ftruncate64(int fd, off64_t len) { return truncate_fd<off64_t>(fd, len, __real_ftruncate64); }
extern "C" ssize_t __wrap_readv(int fd, const struct iovec *iov, int n) {
    if (!served(fd)) return __real_readv(fd, iov, n);
    return vectored(fd, iov, n, [](int f, void *b, size_t l) { return __wrap_read(f, b, l); });
}
extern "C" ssize_t __wrap_writev(int fd, const struct iovec *iov, int n) {
    pal::FdRef o = pal::fd_get(fd);
    if (!o) return __real_writev(fd, iov, n);  // board files too take the faults
    return vectored(fd, iov, n, [](int f, void *b, size_t l) { return __wrap_write(f, b, l); });
}

// fcntl: a duplicate shares the open file as dup() does; F_GETFL of a
// device gives the flags it was opened with.  F_SETFL reaches only the
// reserved descriptor (a driver sees its open flags).
extern "C" int __real_fcntl(int, int, ...);
extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (cmd == F_GETFL) {
        pal::FdRef o = pal::fd_get(fd);
        if (o && (o->kind == pal::FdKind::Device || o->kind == pal::FdKind::Proc))
            return static_cast<int>(o->flags & ~static_cast<unsigned>(O_CLOEXEC | O_CREAT | O_EXCL | O_TRUNC | O_NOCTTY));
    }
    int rc = __real_fcntl(fd, cmd, arg);
    if (rc >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
        pal::FdRef o = pal::fd_get(fd);
        if (!o) {
            pal::fd_take(rc);
        } else if (!pal::fd_bind(rc, o)) {
            __real_close(rc);
            return fail(EMFILE);
        }
    }
    return rc;
}
