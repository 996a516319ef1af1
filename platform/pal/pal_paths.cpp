// Board paths: the board root is the board's "/".  Every path the system's
// code names is normalised lexically (".." stops at "/") and then lands
// under the root, except the few host paths the board takes from its own
// kernel.  Relative paths are resolved against the current directory when
// it lies inside the root, otherwise against the board's "/", so they
// cannot leave it either.  A host path that already lies inside the root
// (getcwd(), realpath() results) stays where it is.
//
// Symlinks: one made through symlink() with an absolute target, or a
// relative one that would climb out, is stored pointing at the mapped
// host path, so following it stays inside the root; readlink() gives the
// board path back.  Links made by other means are trusted.
#include <dirent.h>
#include <ftw.h>
#include <glob.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "pal/pal.h"
#include "pal_internal.h"

extern "C" {
int __real_open64(const char *, int, ...);
int __real_openat64(int, const char *, int, ...);
int __real_creat(const char *, mode_t);
int __real_creat64(const char *, mode_t);
int __real_stat64(const char *, struct stat64 *);
int __real_lstat(const char *, struct stat *);
int __real_lstat64(const char *, struct stat64 *);
int __real_fstatat(int, const char *, struct stat *, int);
int __real_fstatat64(int, const char *, struct stat64 *, int);
int __real_statx(int, const char *, int, unsigned, struct statx *);
int __real_access(const char *, int);
int __real_faccessat(int, const char *, int, int);
int __real_euidaccess(const char *, int);
int __real_eaccess(const char *, int);
int __real_unlink(const char *);
int __real_unlinkat(int, const char *, int);
int __real_rename(const char *, const char *);
int __real_renameat(int, const char *, int, const char *);
int __real_renameat2(int, const char *, int, const char *, unsigned);
int __real_remove(const char *);
int __real_mkdir(const char *, mode_t);
int __real_mkdirat(int, const char *, mode_t);
int __real_rmdir(const char *);
DIR *__real_opendir(const char *);
int __real_chmod(const char *, mode_t);
int __real_fchmodat(int, const char *, mode_t, int);
int __real_chown(const char *, uid_t, gid_t);
int __real_lchown(const char *, uid_t, gid_t);
int __real_fchownat(int, const char *, uid_t, gid_t, int);
int __real_truncate(const char *, off_t);
int __real_truncate64(const char *, off64_t);
ssize_t __real_readlink(const char *, char *, size_t);
ssize_t __real_readlinkat(int, const char *, char *, size_t);
int __real_symlink(const char *, const char *);
int __real_symlinkat(const char *, int, const char *);
int __real_link(const char *, const char *);
int __real_linkat(int, const char *, int, const char *, int);
int __real_mkfifo(const char *, mode_t);
int __real_mkfifoat(int, const char *, mode_t);
int __real_mknod(const char *, mode_t, dev_t);
int __real_mknodat(int, const char *, mode_t, dev_t);
char *__real_realpath(const char *, char *);
char *__real_canonicalize_file_name(const char *);
int __real_statfs(const char *, struct statfs *);
int __real_statfs64(const char *, struct statfs64 *);
int __real_statvfs(const char *, struct statvfs *);
int __real_statvfs64(const char *, struct statvfs64 *);
int __real_utime(const char *, const struct utimbuf *);
int __real_utimes(const char *, const struct timeval *);
int __real_lutimes(const char *, const struct timeval *);
int __real_utimensat(int, const char *, const struct timespec *, int);
int __real_mkstemp(char *);
int __real_mkostemp(char *, int);
int __real_mkstemps(char *, int);
int __real_mkostemps(char *, int, int);
int __real_mkstemp64(char *);
}

namespace {

bool starts_with_dir(const char *path, const char *dir) {
    size_t n = strlen(dir);
    return strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

// Paths the board takes from its own kernel rather than from the board root.
bool host_path(const char *p) {
    static const char *const kExact[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random", "/dev/tty"};
    for (const char *e : kExact)
        if (strcmp(p, e) == 0) return true;
    if (starts_with_dir(p, "/proc/self") || starts_with_dir(p, "/proc/thread-self")) {
        // but not the way back to the host's "/"
        const char *rest = p + (p[6] == 's' ? 10 : 17);
        if (starts_with_dir(rest, "/task")) {
            rest += 5;
            if (*rest == '/') rest = strchrnul(rest + 1, '/');
        }
        return !starts_with_dir(rest, "/root");
    }
    return starts_with_dir(p, "/proc/net") || starts_with_dir(p, "/proc/sys/net") || starts_with_dir(p, "/dev/pts");
}

int fail(int e) {
    errno = e;
    return -1;
}

// Directory a dirfd names, as a host path.
bool fd_dir(int dirfd, char *out, size_t outlen) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = __real_readlink(link, out, outlen - 1);
    if (n <= 0) return false;
    out[n] = '\0';
    return out[0] == '/';
}

template <class F>
int with(int dirfd, const char *path, F f) {
    pal::Resolved r;
    if (pal::resolve(dirfd, path, r) < 0) return -1;
    return f(r);
}

// Calls that create, change or remove a path: a host exception is never
// changed through them (the board cannot unlink the host's /dev/null).
bool mutable_target(const pal::Resolved &r, const char *what) {
    if (r.kind == pal::PathKind::Board) return true;
    if (r.kind == pal::PathKind::Host && r.board[0] == '\0') return true;  // relative to a host dir
    pal_log("%s %s: refused, not a board file", what, r.board[0] ? r.board : r.host);
    errno = EPERM;
    return false;
}

// A change of a board path: refused for host paths; after the board's
// power failed (pal_fault_inject(NULL, PAL_FAULT_CUT_AFTER, n)) it reports
// success and changes nothing, as nothing reaches the medium any more.
template <class F>
int mutate(const pal::Resolved &r, const char *what, F f) {
    if (!mutable_target(r, what)) return -1;
    if (r.kind == pal::PathKind::Board && pal::medium_frozen()) return 0;
    return f();
}

template <class St>
void fill_node_stat(St *st, mode_t mode, dev_t rdev) {
    memset(st, 0, sizeof *st);
    st->st_mode = mode;
    st->st_nlink = 1;
    st->st_rdev = rdev;
    st->st_blksize = 4096;
    st->st_uid = getuid();
    st->st_gid = getgid();
}

// stat of a path that is no host file: device nodes and facade proc files.
template <class St>
int synth_stat(const pal::Resolved &r, St *st) {
    if (!st) return fail(EFAULT);
    if (r.kind == pal::PathKind::Device) {
        fill_node_stat(st, (r.block ? S_IFBLK : S_IFCHR) | 0600, makedev(r.major, r.minor));
        return 0;
    }
    mode_t mode = 0;
    int rc = kf_proc_mode(r.proc_name, &mode);
    if (rc < 0) return fail(-rc);
    fill_node_stat(st, mode, 0);
    return 0;
}

bool synthetic(const pal::Resolved &r) {
    return r.kind == pal::PathKind::Device || r.kind == pal::PathKind::Proc;
}

// Board path of a host result (realpath, readlink): inside the root it is
// given back as the board sees it.
void to_board_in_place(char *p, size_t cap) {
    char b[PATH_MAX];
    if (pal::host_to_board(p, b, sizeof b) && strlen(b) < cap) strcpy(p, b);
}

}  // namespace

namespace pal {

bool normalise(const char *abs, char *out, size_t outlen) {
    if (outlen < 2) return false;
    size_t len = 0;
    out[len++] = '/';
    const char *p = abs;
    bool trailing = false;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char *e = p;
        while (*e && *e != '/') ++e;
        size_t n = static_cast<size_t>(e - p);
        trailing = *e == '/';
        if (n == 1 && p[0] == '.') {
            trailing = true;
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (len > 1 && out[len - 1] != '/') --len;
            if (len > 1) --len;  // drop the separator too
            trailing = true;
        } else {
            if (len > 1) {
                if (len + 1 >= outlen) return false;
                out[len++] = '/';
            }
            if (len + n >= outlen) return false;
            memcpy(out + len, p, n);
            len += n;
        }
        p = e;
    }
    if (trailing && len > 1) {
        if (len + 1 >= outlen) return false;
        out[len++] = '/';
    }
    out[len] = '\0';
    return true;
}

bool host_to_board(const char *host, char *out, size_t outlen) {
    if (!host || host[0] != '/') return false;
    std::string root = root_canonical();
    if (root == "/") return false;
    if (!starts_with_dir(host, root.c_str())) {
        std::string given = root_given();
        if (given == root || !starts_with_dir(host, given.c_str())) return false;
        root = given;
    }
    const char *rest = host + root.size();
    return normalise(*rest ? rest : "/", out, outlen);
}

int resolve(int dirfd, const char *path, Resolved &r) {
    if (!path) return fail(EFAULT);
    r = Resolved{};
    r.dirfd = AT_FDCWD;
    r.board[0] = '\0';
    if (path[0] == '\0') {  // the host answers ENOENT (or the AT_EMPTY_PATH case)
        r.dirfd = dirfd;
        r.host[0] = '\0';
        return 0;
    }
    char base[PATH_MAX];
    if (path[0] == '/') {
        if (!host_to_board(path, r.board, sizeof r.board) && !normalise(path, r.board, sizeof r.board))
            return fail(ENAMETOOLONG);
    } else {
        bool have = false;
        if (dirfd == AT_FDCWD) {
            have = getcwd(base, sizeof base) != nullptr;
        } else {
            if (!fd_dir(dirfd, base, sizeof base)) return fail(EBADF);
            have = true;
            if (strncmp(base, "/proc/", 6) == 0 || strncmp(base, "/dev/pts", 8) == 0) {
                // a host directory the board reached through an exception;
                // its full name lets the guard see /proc/sys/net below it
                if (snprintf(r.host, sizeof r.host, "%s", path) >= static_cast<int>(sizeof r.host))
                    return fail(ENAMETOOLONG);
                std::string full = std::string(base) + "/" + path;
                if (!normalise(full.c_str(), r.board, sizeof r.board)) return fail(ENAMETOOLONG);
                r.dirfd = dirfd;
                return 0;
            }
        }
        char bdir[PATH_MAX];
        if (!have || !host_to_board(base, bdir, sizeof bdir)) strcpy(bdir, "/");
        std::string joined = std::string(bdir) + "/" + path;
        if (!normalise(joined.c_str(), r.board, sizeof r.board)) return fail(ENAMETOOLONG);
    }

    const char *b = r.board;
    if (host_path(b)) {
        // /proc/net shows the namespace of the process's first thread; the
        // guard and /proc/sys/net go by the calling thread's
        if (starts_with_dir(b, "/proc/net"))
            snprintf(r.host, sizeof r.host, "/proc/thread-self/net%s", b + strlen("/proc/net"));
        else
            strcpy(r.host, b);
        r.kind = PathKind::Host;
        return 0;
    }
    if (strcmp(b, "/dev/ttyS0") == 0 && console_tty()) {
        if (snprintf(r.host, sizeof r.host, "%s", console_tty()) >= static_cast<int>(sizeof r.host))
            return fail(ENAMETOOLONG);
        r.kind = PathKind::Console;
        return 0;
    }
    if (node_lookup(b, &r.major, &r.minor, &r.block)) {
        r.kind = PathKind::Device;
        strcpy(r.host, "/dev/null");
        return 0;
    }
    if (starts_with_dir(b, "/proc/driver") && strlen(b) > strlen("/proc/driver/")) {
        r.kind = PathKind::Proc;
        r.proc_name = b + strlen("/proc/driver/");
        strcpy(r.host, "/dev/null");
        return 0;
    }
    std::string root = root_canonical();
    if (root == "/") {
        pal_log("board root is the host's /: %s refused", b);
        return fail(EACCES);
    }
    int n = snprintf(r.host, sizeof r.host, "%s%s", root.c_str(), strcmp(b, "/") == 0 ? "" : b);
    if (n < 0 || static_cast<size_t>(n) >= sizeof r.host) return fail(ENAMETOOLONG);
    if (strcmp(b, "/") == 0) strcat(r.host, "/");
    r.kind = PathKind::Board;
    return 0;
}

}  // namespace pal

extern "C" int pal_map_path(const char *path, char *out, size_t outlen) {
    if (!path || !out) return fail(EFAULT);
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, path, r) < 0) return -1;
    if (r.kind == pal::PathKind::Device || r.kind == pal::PathKind::Proc) {
        // no host file behind these: name where the root would hold them
        std::string root = pal::root_canonical();
        snprintf(r.host, sizeof r.host, "%s%s", root.c_str(), r.board);
    }
    int n = snprintf(out, outlen, "%s", r.host);
    if (n < 0 || static_cast<size_t>(n) >= outlen) return fail(ENAMETOOLONG);
    return 0;
}

// ---- stat family ----

extern "C" int __wrap_stat(const char *p, struct stat *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? synth_stat(r, st) : __real_stat(r.host, st);
    });
}
extern "C" int __wrap_stat64(const char *p, struct stat64 *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? synth_stat(r, st) : __real_stat64(r.host, st);
    });
}
extern "C" int __wrap_lstat(const char *p, struct stat *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? synth_stat(r, st) : __real_lstat(r.host, st);
    });
}
extern "C" int __wrap_lstat64(const char *p, struct stat64 *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? synth_stat(r, st) : __real_lstat64(r.host, st);
    });
}
extern "C" int __wrap_fstatat(int dfd, const char *p, struct stat *st, int fl) {
    if (p && p[0] == '\0' && (fl & AT_EMPTY_PATH)) return __real_fstatat(dfd, p, st, fl);
    return with(dfd, p, [&](pal::Resolved &r) {
        return synthetic(r) ? synth_stat(r, st) : __real_fstatat(r.dirfd, r.host, st, fl);
    });
}
extern "C" int __wrap_fstatat64(int dfd, const char *p, struct stat64 *st, int fl) {
    if (p && p[0] == '\0' && (fl & AT_EMPTY_PATH)) return __real_fstatat64(dfd, p, st, fl);
    return with(dfd, p, [&](pal::Resolved &r) {
        return synthetic(r) ? synth_stat(r, st) : __real_fstatat64(r.dirfd, r.host, st, fl);
    });
}
extern "C" int __wrap_statx(int dfd, const char *p, int fl, unsigned mask, struct statx *st) {
    if (p && p[0] == '\0' && (fl & AT_EMPTY_PATH)) return __real_statx(dfd, p, fl, mask, st);
    return with(dfd, p, [&](pal::Resolved &r) {
        if (synthetic(r)) return fail(ENOSYS);
        return __real_statx(r.dirfd, r.host, fl, mask, st);
    });
}
extern "C" int __wrap_statfs(const char *p, struct statfs *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) { return __real_statfs(synthetic(r) ? "/" : r.host, st); });
}
extern "C" int __wrap_statfs64(const char *p, struct statfs64 *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) { return __real_statfs64(synthetic(r) ? "/" : r.host, st); });
}
extern "C" int __wrap_statvfs(const char *p, struct statvfs *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) { return __real_statvfs(synthetic(r) ? "/" : r.host, st); });
}
extern "C" int __wrap_statvfs64(const char *p, struct statvfs64 *st) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) { return __real_statvfs64(synthetic(r) ? "/" : r.host, st); });
}

// ---- access ----

extern "C" int __wrap_access(const char *p, int mode) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        struct stat st;
        return synthetic(r) ? synth_stat(r, &st) : __real_access(r.host, mode);
    });
}
extern "C" int __wrap_faccessat(int dfd, const char *p, int mode, int fl) {
    return with(dfd, p, [&](pal::Resolved &r) {
        struct stat st;
        return synthetic(r) ? synth_stat(r, &st) : __real_faccessat(r.dirfd, r.host, mode, fl);
    });
}
extern "C" int __wrap_euidaccess(const char *p, int mode) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        struct stat st;
        return synthetic(r) ? synth_stat(r, &st) : __real_euidaccess(r.host, mode);
    });
}
extern "C" int __wrap_eaccess(const char *p, int mode) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        struct stat st;
        return synthetic(r) ? synth_stat(r, &st) : __real_eaccess(r.host, mode);
    });
}

// ---- remove, rename ----

namespace {
// unlink of a device node removes it from the node table.
int unlink_resolved(const pal::Resolved &r, int (*real)(const pal::Resolved &)) {
    if (r.kind == pal::PathKind::Device) return pal::node_remove(r.board) ? 0 : fail(ENOENT);
    return mutate(r, "unlink", [&] { return real(r); });
}
}  // namespace

extern "C" int __wrap_unlink(const char *p) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return unlink_resolved(r, [](const pal::Resolved &x) { return __real_unlink(x.host); });
    });
}
extern "C" int __wrap_unlinkat(int dfd, const char *p, int fl) {
    return with(dfd, p, [&](pal::Resolved &r) {
        if (r.kind == pal::PathKind::Device && !(fl & AT_REMOVEDIR))
            return pal::node_remove(r.board) ? 0 : fail(ENOENT);
        return mutate(r, (fl & AT_REMOVEDIR) ? "rmdir" : "unlink", [&] { return __real_unlinkat(r.dirfd, r.host, fl); });
    });
}
extern "C" int __wrap_remove(const char *p) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return unlink_resolved(r, [](const pal::Resolved &x) { return __real_remove(x.host); });
    });
}
extern "C" int __wrap_rmdir(const char *p) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "rmdir", [&] { return __real_rmdir(r.host); });
    });
}

namespace {
template <class F>
int two_paths(int d1, const char *a, int d2, const char *b, const char *what, F f) {
    pal::Resolved ra, rb;
    if (pal::resolve(d1, a, ra) < 0 || pal::resolve(d2, b, rb) < 0) return -1;
    if (!mutable_target(ra, what) || !mutable_target(rb, what)) return -1;
    if (pal::medium_frozen()) return 0;
    return f(ra, rb);
}
}  // namespace

extern "C" int __wrap_rename(const char *a, const char *b) {
    return two_paths(AT_FDCWD, a, AT_FDCWD, b, "rename",
                     [](pal::Resolved &x, pal::Resolved &y) { return __real_rename(x.host, y.host); });
}
extern "C" int __wrap_renameat(int d1, const char *a, int d2, const char *b) {
    return two_paths(d1, a, d2, b, "rename", [](pal::Resolved &x, pal::Resolved &y) {
        return __real_renameat(x.dirfd, x.host, y.dirfd, y.host);
    });
}
extern "C" int __wrap_renameat2(int d1, const char *a, int d2, const char *b, unsigned fl) {
    return two_paths(d1, a, d2, b, "rename", [fl](pal::Resolved &x, pal::Resolved &y) {
        return __real_renameat2(x.dirfd, x.host, y.dirfd, y.host, fl);
    });
}
extern "C" int __wrap_link(const char *a, const char *b) {
    return two_paths(AT_FDCWD, a, AT_FDCWD, b, "link",
                     [](pal::Resolved &x, pal::Resolved &y) { return __real_link(x.host, y.host); });
}
extern "C" int __wrap_linkat(int d1, const char *a, int d2, const char *b, int fl) {
    return two_paths(d1, a, d2, b, "link", [fl](pal::Resolved &x, pal::Resolved &y) {
        return __real_linkat(x.dirfd, x.host, y.dirfd, y.host, fl);
    });
}

// ---- directories, modes, owners, sizes, times ----

extern "C" int __wrap_mkdir(const char *p, mode_t m) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "mkdir", [&] { return __real_mkdir(r.host, m); });
    });
}
extern "C" int __wrap_mkdirat(int dfd, const char *p, mode_t m) {
    return with(dfd, p, [&](pal::Resolved &r) {
        return mutate(r, "mkdir", [&] { return __real_mkdirat(r.dirfd, r.host, m); });
    });
}
extern "C" DIR *__wrap_opendir(const char *p) {
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, p, r) < 0) return nullptr;
    if (synthetic(r)) {
        errno = ENOTDIR;
        return nullptr;
    }
    return __real_opendir(r.host);
}
// The board's working directory is a board path too: relative names
// count from it afterwards.
extern "C" int __real_chdir(const char *);
extern "C" int __wrap_chdir(const char *p) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        if (r.dirfd != AT_FDCWD) return fail(ENOTDIR);  // below a host directory reached by descriptor
        return synthetic(r) ? fail(ENOTDIR) : __real_chdir(r.host);
    });
}
extern "C" int __wrap_chmod(const char *p, mode_t m) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        if (r.kind == pal::PathKind::Device) return 0;
        return mutate(r, "chmod", [&] { return __real_chmod(r.host, m); });
    });
}
extern "C" int __wrap_fchmodat(int dfd, const char *p, mode_t m, int fl) {
    return with(dfd, p, [&](pal::Resolved &r) {
        if (r.kind == pal::PathKind::Device) return 0;
        return mutate(r, "chmod", [&] { return __real_fchmodat(r.dirfd, r.host, m, fl); });
    });
}
extern "C" int __wrap_chown(const char *p, uid_t u, gid_t g) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        if (r.kind == pal::PathKind::Device) return 0;
        return mutate(r, "chown", [&] { return __real_chown(r.host, u, g); });
    });
}
extern "C" int __wrap_lchown(const char *p, uid_t u, gid_t g) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        if (r.kind == pal::PathKind::Device) return 0;
        return mutate(r, "chown", [&] { return __real_lchown(r.host, u, g); });
    });
}
extern "C" int __wrap_fchownat(int dfd, const char *p, uid_t u, gid_t g, int fl) {
    if (p && p[0] == '\0' && (fl & AT_EMPTY_PATH)) return __real_fchownat(dfd, p, u, g, fl);
    return with(dfd, p, [&](pal::Resolved &r) {
        if (r.kind == pal::PathKind::Device) return 0;
        return mutate(r, "chown", [&] { return __real_fchownat(r.dirfd, r.host, u, g, fl); });
    });
}
extern "C" int __wrap_truncate(const char *p, off_t len) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "truncate", [&] { return __real_truncate(r.host, len); });
    });
}
extern "C" int __wrap_truncate64(const char *p, off64_t len) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "truncate", [&] { return __real_truncate64(r.host, len); });
    });
}
extern "C" int __wrap_utime(const char *p, const struct utimbuf *t) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "utime", [&] { return __real_utime(r.host, t); });
    });
}
extern "C" int __wrap_utimes(const char *p, const struct timeval *t) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "utime", [&] { return __real_utimes(r.host, t); });
    });
}
extern "C" int __wrap_lutimes(const char *p, const struct timeval *t) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "utime", [&] { return __real_lutimes(r.host, t); });
    });
}
extern "C" int __wrap_utimensat(int dfd, const char *p, const struct timespec *t, int fl) {
    if (!p) return __real_utimensat(dfd, p, t, fl);  // futimens form
    return with(dfd, p, [&](pal::Resolved &r) {
        return mutate(r, "utime", [&] { return __real_utimensat(r.dirfd, r.host, t, fl); });
    });
}

// ---- special files ----

namespace {
int make_node(const pal::Resolved &r, mode_t m, dev_t dev, int (*real)(const pal::Resolved &, mode_t, dev_t)) {
    if ((S_ISCHR(m) || S_ISBLK(m)) && (r.kind == pal::PathKind::Board || r.kind == pal::PathKind::Device)) {
        // a node the board's installer makes: it joins the device table
        if (r.kind == pal::PathKind::Device) return fail(EEXIST);
        return pal::node_add(r.board, major(dev), minor(dev), S_ISBLK(m)) ? 0 : fail(ENOSPC);
    }
    return mutate(r, "mknod", [&] { return real(r, m, dev); });
}
}  // namespace

extern "C" int __wrap_mknod(const char *p, mode_t m, dev_t dev) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return make_node(r, m, dev, [](const pal::Resolved &x, mode_t mm, dev_t d) {
            return __real_mknod(x.host, mm, d);
        });
    });
}
extern "C" int __wrap_mknodat(int dfd, const char *p, mode_t m, dev_t dev) {
    return with(dfd, p, [&](pal::Resolved &r) {
        return make_node(r, m, dev, [](const pal::Resolved &x, mode_t mm, dev_t d) {
            return __real_mknodat(x.dirfd, x.host, mm, d);
        });
    });
}
extern "C" int __wrap_mkfifo(const char *p, mode_t m) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return mutate(r, "mkfifo", [&] { return __real_mkfifo(r.host, m); });
    });
}
extern "C" int __wrap_mkfifoat(int dfd, const char *p, mode_t m) {
    return with(dfd, p, [&](pal::Resolved &r) {
        return mutate(r, "mkfifo", [&] { return __real_mkfifoat(r.dirfd, r.host, m); });
    });
}

// ---- symlinks ----

namespace {
// The target a link made at link_board stores on the host.
bool link_target(const char *target, const pal::Resolved &link, std::string &out) {
    if (!target) return false;
    char board[PATH_MAX];
    if (target[0] == '/') {
        if (!pal::host_to_board(target, board, sizeof board) && !pal::normalise(target, board, sizeof board))
            return false;
    } else {
        if (link.board[0] == '\0') {  // a link in a host directory: left as given
            out = target;
            return true;
        }
        // Would the relative target climb above the root from where the link is?
        std::string dir(link.board);
        dir.erase(dir.find_last_of('/') + 1);
        int depth = 0;
        for (const char *c = dir.c_str(); *c; ++c)
            if (*c == '/' && c[1] && c[1] != '/') ++depth;
        int d = depth;
        bool escapes = false;
        for (const char *p = target; *p;) {
            while (*p == '/') ++p;
            const char *e = p;
            while (*e && *e != '/') ++e;
            size_t n = static_cast<size_t>(e - p);
            if (n == 2 && p[0] == '.' && p[1] == '.') {
                if (--d < 0) escapes = true;
            } else if (n > 0 && !(n == 1 && p[0] == '.')) {
                ++d;
            }
            p = e;
        }
        if (!escapes) {
            out = target;
            return true;
        }
        std::string joined = dir + target;
        if (!pal::normalise(joined.c_str(), board, sizeof board)) return false;
    }
    pal::Resolved t;
    if (pal::resolve(AT_FDCWD, board, t) < 0) return false;
    if (t.kind == pal::PathKind::Board) out = t.host;
    else if (t.kind == pal::PathKind::Device || t.kind == pal::PathKind::Proc) out = pal::root_canonical() + board;
    else out = board;  // a host exception: the same file on the board
    return true;
}
}  // namespace

extern "C" int __wrap_symlink(const char *target, const char *p) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        std::string t;
        if (!link_target(target, r, t)) return fail(target ? ENAMETOOLONG : EFAULT);
        return mutate(r, "symlink", [&] { return __real_symlink(t.c_str(), r.host); });
    });
}
extern "C" int __wrap_symlinkat(const char *target, int dfd, const char *p) {
    return with(dfd, p, [&](pal::Resolved &r) {
        std::string t;
        if (!link_target(target, r, t)) return fail(target ? ENAMETOOLONG : EFAULT);
        return mutate(r, "symlink", [&] { return __real_symlinkat(t.c_str(), r.dirfd, r.host); });
    });
}

namespace {
ssize_t readlink_board(ssize_t n, char *buf, size_t len) {
    if (n < 0 || !buf) return n;
    char tmp[PATH_MAX];
    size_t m = static_cast<size_t>(n) < sizeof tmp - 1 ? static_cast<size_t>(n) : sizeof tmp - 1;
    memcpy(tmp, buf, m);
    tmp[m] = '\0';
    char b[PATH_MAX];
    if (!pal::host_to_board(tmp, b, sizeof b)) return n;
    size_t bl = strlen(b);
    if (bl > len) bl = len;  // readlink truncates silently
    memcpy(buf, b, bl);
    return static_cast<ssize_t>(bl);
}
}  // namespace

extern "C" ssize_t __wrap_readlinkat(int dfd, const char *p, char *buf, size_t len);
extern "C" ssize_t __wrap_readlink(const char *p, char *buf, size_t len) {
    return __wrap_readlinkat(AT_FDCWD, p, buf, len);
}
extern "C" ssize_t __wrap_readlinkat(int dfd, const char *p, char *buf, size_t len) {
    pal::Resolved r;
    if (pal::resolve(dfd, p, r) < 0) return -1;
    if (synthetic(r)) return fail(EINVAL);
    if (r.kind == pal::PathKind::Host) return __real_readlinkat(r.dirfd, r.host, buf, len);
    char full[PATH_MAX];
    ssize_t n = __real_readlinkat(r.dirfd, r.host, full, sizeof full);
    if (n < 0) return n;
    n = readlink_board(n, full, sizeof full);
    size_t m = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
    memcpy(buf, full, m);
    return static_cast<ssize_t>(m);
}

extern "C" char *__wrap_realpath(const char *p, char *resolved) {
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, p, r) < 0) return nullptr;
    if (synthetic(r)) {
        if (!resolved && !(resolved = static_cast<char *>(malloc(PATH_MAX)))) return nullptr;
        snprintf(resolved, PATH_MAX, "%s", r.board);
        return resolved;
    }
    char tmp[PATH_MAX];
    if (!__real_realpath(r.host, tmp)) return nullptr;
    if (r.kind == pal::PathKind::Board) to_board_in_place(tmp, sizeof tmp);
    if (!resolved && !(resolved = static_cast<char *>(malloc(PATH_MAX)))) return nullptr;
    snprintf(resolved, PATH_MAX, "%s", tmp);
    return resolved;
}
extern "C" char *__wrap_canonicalize_file_name(const char *p) { return __wrap_realpath(p, nullptr); }

// ---- temporary files: the template names a board path ----

namespace {
template <class F>
int temp_file(char *tmpl, int suffix, F make) {
    if (!tmpl) return fail(EFAULT);
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, tmpl, r) < 0) return -1;
    if (!mutable_target(r, "mkstemp")) return -1;
    size_t tl = strlen(tmpl), hl = strlen(r.host);
    if (tl < static_cast<size_t>(suffix) + 6 || hl < static_cast<size_t>(suffix) + 6) return fail(EINVAL);
    int fd = make(r.host);
    if (fd >= 0) pal::track_board_fd(fd, r.board, O_RDWR);
    if (fd >= 0) memcpy(tmpl + tl - suffix - 6, r.host + hl - suffix - 6, 6);  // the name chosen
    return fd;
}
}  // namespace

extern "C" int __wrap_mkstemp(char *t) {
    return temp_file(t, 0, [](char *h) { return __real_mkstemp(h); });
}
extern "C" int __wrap_mkstemp64(char *t) {
    return temp_file(t, 0, [](char *h) { return __real_mkstemp64(h); });
}
extern "C" int __wrap_mkostemp(char *t, int fl) {
    return temp_file(t, 0, [fl](char *h) { return __real_mkostemp(h, fl); });
}
extern "C" int __wrap_mkstemps(char *t, int sl) {
    if (sl < 0) return fail(EINVAL);
    return temp_file(t, sl, [sl](char *h) { return __real_mkstemps(h, sl); });
}
extern "C" int __wrap_mkostemps(char *t, int sl, int fl) {
    if (sl < 0) return fail(EINVAL);
    return temp_file(t, sl, [sl, fl](char *h) { return __real_mkostemps(h, sl, fl); });
}

extern "C" char *__real_mkdtemp(char *);
extern "C" char *__wrap_mkdtemp(char *t) {
    pal::Resolved r;
    if (!t || pal::resolve(AT_FDCWD, t, r) < 0 || !mutable_target(r, "mkdtemp")) return nullptr;
    size_t tl = strlen(t), hl = strlen(r.host);
    if (tl < 6 || hl < 6) {
        errno = EINVAL;
        return nullptr;
    }
    if (!__real_mkdtemp(r.host)) return nullptr;
    memcpy(t + tl - 6, r.host + hl - 6, 6);  // the name chosen
    return t;
}

// ---- directory walks: the walk starts on the board; the names handed to
// callbacks are host paths inside the root, which map to themselves ----

extern "C" {
int __real_scandir(const char *, struct dirent ***, int (*)(const struct dirent *),
                   int (*)(const struct dirent **, const struct dirent **));
int __real_scandir64(const char *, struct dirent64 ***, int (*)(const struct dirent64 *),
                     int (*)(const struct dirent64 **, const struct dirent64 **));
int __real_nftw(const char *, int (*)(const char *, const struct stat *, int, struct FTW *), int, int);
int __real_ftw(const char *, int (*)(const char *, const struct stat *, int), int);
int __real_glob(const char *, int, int (*)(const char *, int), glob_t *);
}

extern "C" int __wrap_scandir(const char *p, struct dirent ***list, int (*filter)(const struct dirent *),
                              int (*cmp)(const struct dirent **, const struct dirent **)) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? fail(ENOTDIR) : __real_scandir(r.host, list, filter, cmp);
    });
}
extern "C" int __wrap_scandir64(const char *p, struct dirent64 ***list, int (*filter)(const struct dirent64 *),
                                int (*cmp)(const struct dirent64 **, const struct dirent64 **)) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? fail(ENOTDIR) : __real_scandir64(r.host, list, filter, cmp);
    });
}
extern "C" int __wrap_nftw(const char *p, int (*fn)(const char *, const struct stat *, int, struct FTW *), int n,
                           int fl) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? fail(ENOTDIR) : __real_nftw(r.host, fn, n, fl);
    });
}
extern "C" int __wrap_ftw(const char *p, int (*fn)(const char *, const struct stat *, int), int n) {
    return with(AT_FDCWD, p, [&](pal::Resolved &r) {
        return synthetic(r) ? fail(ENOTDIR) : __real_ftw(r.host, fn, n);
    });
}

// glob of an absolute pattern: matched on the board, answered with board paths.
extern "C" int __wrap_glob(const char *pat, int fl, int (*err)(const char *, int), glob_t *g) {
    if (!pat || pat[0] != '/' || !g) return __real_glob(pat, fl, err, g);
    pal::Resolved r;
    if (pal::resolve(AT_FDCWD, pat, r) < 0) return GLOB_ABORTED;
    size_t first = (fl & GLOB_APPEND) ? g->gl_pathc : 0;
    int rc = __real_glob(r.host, fl, err, g);
    if (rc != 0 || r.kind != pal::PathKind::Board) return rc;
    size_t off = (fl & GLOB_DOOFFS) ? g->gl_offs : 0;
    for (size_t i = first; i < g->gl_pathc; ++i) to_board_in_place(g->gl_pathv[off + i], strlen(g->gl_pathv[off + i]) + 1);
    return rc;
}
