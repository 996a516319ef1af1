#ifndef PAL_INTERNAL_H
#define PAL_INTERNAL_H
// Seams between the boundary's own files.  Nothing outside platform/pal
// includes this.
#include <limits.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/kernel/kf_host.h"

namespace pal {

// ---- board root (pal_core.cpp) ----
// The root as the host resolves it (no symlinks, no trailing slash), so a
// host path can be recognised as lying inside it.
std::string root_canonical();
std::string root_given();

// ---- clocks (pal_core.cpp) ----
// True while a test keeps CLOCK_MONOTONIC on virtual time.
bool clock_virtual();

// ---- paths (pal_paths.cpp) ----
enum class PathKind {
    Host,     // a host path the board takes from its own kernel (or a passed-through relative one)
    Board,    // a file under the board root
    Device,   // a node of the board's device table
    Proc,     // a facade proc file under /proc/driver
    Console,  // /dev/ttyS0: the launcher's pty
};
struct Resolved {
    PathKind kind = PathKind::Host;
    int dirfd = -100;          // AT_FDCWD unless a relative host path keeps its directory
    char host[PATH_MAX];       // what the host call is given
    char board[PATH_MAX];      // normalised board path ("/home/config1"), or "" for Host relatives
    unsigned major = 0, minor = 0;
    bool block = false;               // a Device that is a block node
    const char *proc_name = nullptr;  // into board, below "/proc/driver/"
};
// 0, or -1 with errno.
int resolve(int dirfd, const char *path, Resolved &r);
// Lexically normalised absolute board path: no ".", "..", "//"; ".."
// stops at "/".  Returns false when it does not fit.
bool normalise(const char *abs, char *out, size_t outlen);
// A host path inside the root -> its board path; false otherwise.
bool host_to_board(const char *host, char *out, size_t outlen);

// ---- device nodes (pal_dev.cpp) ----
bool node_lookup(const char *board, unsigned *major, unsigned *minor, bool *block);
bool node_add(const char *board, unsigned major, unsigned minor, bool block);
bool node_remove(const char *board);
const char *console_tty();  // nullptr when none is set

// ---- descriptor table (pal_fd.cpp) ----
enum class FdKind { File, Device, Proc, PacketStub, NetlinkRoute, Dsp };
struct FdObj {
    FdKind kind;
    std::string board;  // board path of a File / Device / Proc
    unsigned major = 0, minor = 0;
    unsigned flags = 0;  // the open's flags (File, Device, Proc)
    kf_devfile *dev = nullptr;
    kf_procfile *proc = nullptr;
    ~FdObj();
};
using FdRef = std::shared_ptr<FdObj>;
constexpr int kMaxTrackedFd = 4096;
// Binds fd to obj (replacing whatever was bound); false when fd is beyond the table.
bool fd_bind(int fd, FdRef obj);
FdRef fd_get(int fd);             // nullptr for plain host descriptors
FdRef fd_take(int fd);            // unbinds
// A descriptor opened on a board file with flags: bound for fault injection.
void track_board_fd(int fd, const char *board, int flags);

// ---- fault injection (pal_fault.cpp) ----
// Called by open, fsync/fdatasync and close of board files: true (errno
// set) when the call must fail.
bool fault_on_open(const char *board);
bool fault_on_sync(const FdObj &obj);
bool fault_on_close(const FdObj &obj);
// True once the board's power failed: nothing reaches its files any more.
bool medium_frozen();
// write() of a board file with the faults applied; pwrite() at off >= 0.
ssize_t fault_write(int fd, const FdObj &obj, const void *buf, size_t count, off64_t off = -1);

// ---- board commands (pal_system.cpp) ----
void system_commands_clear();

// ---- system() (pal_sandbox.cpp) ----
// The installer's fixed commands, which pal_system.cpp registers first.
struct BuiltinCommand {
    const char *text;
    int (*fn)(const char *command);
};
extern const BuiltinCommand kBuiltinCommands[2];

// ---- network guard (pal_net.cpp) ----
bool net_allowed(const char *what);  // logs and sets EPERM when not
bool is_net_proc(const char *board);
// write() on a socket descriptor the boundary tracks.
ssize_t sock_write(int fd, const FdObj &obj, const void *buf, size_t count);

// ---- DSP link (pal_dsp.cpp) ----
// sendmsg() on a DSP link descriptor: the frame becomes one link record.
ssize_t dsp_sendmsg(int fd, const struct msghdr *m, int flags);
// recvmsg() on a DSP link descriptor: one link record, its frames.
ssize_t dsp_recvmsg(int fd, struct msghdr *m, int flags);
}  // namespace pal

extern "C" {
int __real_open(const char *, int, ...);
int __real_openat(int, const char *, int, ...);
int __real_close(int);
ssize_t __real_read(int, void *, size_t);
ssize_t __real_write(int, const void *, size_t);
ssize_t __real_pwrite64(int, const void *, size_t, off64_t);
int __real_ioctl(int, unsigned long, ...);
int __real_stat(const char *, struct stat *);
int __real_socket(int, int, int);
}

#endif
