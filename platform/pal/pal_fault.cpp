// Fault injection on board files: what a power failure or a full or
// failing flash does to the system's writes.  write(), writev(), pwrite()
// and stdio on board files (their streams write through the boundary) see
// the faults; open, fsync/fdatasync and close see theirs.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pal/pal.h"
#include "pal_internal.h"

namespace {
struct Fault {
    std::string board;  // "" = every board file
    pal_fault_kind kind;
    size_t n;
    size_t written = 0;  // PAL_FAULT_CUT_AFTER: bytes let through so far
};
std::mutex g_lock;  // guards g_faults
std::vector<Fault> g_faults;
// A cut of every board file (path NULL) is the board's power failing:
// once it is reached, nothing more reaches the medium.
std::atomic<bool> g_frozen{false};
std::atomic<bool> g_armed{false};  // any fault at all: a write without one takes no lock

void rearm_locked() { g_armed.store(!g_faults.empty()); }

bool matches(const Fault &f, const std::string &board) { return f.board.empty() || f.board == board; }
}  // namespace

extern "C" int pal_fault_inject(const char *path, enum pal_fault_kind kind, size_t n) {
    if (kind < PAL_FAULT_NONE || kind > PAL_FAULT_CLOSE_EIO) {
        errno = EINVAL;
        return -1;
    }
    Fault f{"", kind, n};
    if (path) {
        pal::Resolved r;
        if (pal::resolve(AT_FDCWD, path, r) < 0) return -1;
        if (r.board[0] == '\0' || r.kind == pal::PathKind::Host) {
            errno = EINVAL;  // only board files take faults
            return -1;
        }
        f.board = r.board;
    }
    std::lock_guard<std::mutex> lk(g_lock);
    if (kind == PAL_FAULT_NONE) {
        std::erase_if(g_faults, [&](const Fault &x) { return x.board == f.board; });
        rearm_locked();
        return 0;
    }
    g_faults.push_back(f);
    rearm_locked();
    return 0;
}

extern "C" void pal_fault_clear(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_faults.clear();
    rearm_locked();
    g_frozen.store(false);
}

namespace pal {

bool medium_frozen() { return g_frozen.load(); }

namespace {
// Takes the first armed one-shot fault of kind for board: true with errno
// set to err when there was one.
bool take_one_shot(pal_fault_kind kind, const std::string &board, int err) {
    if (!g_armed.load()) return false;
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto it = g_faults.begin(); it != g_faults.end(); ++it)
        if (it->kind == kind && matches(*it, board)) {
            g_faults.erase(it);
            rearm_locked();
            errno = err;
            return true;
        }
    return false;
}
}  // namespace

bool fault_on_open(const char *board) { return take_one_shot(PAL_FAULT_EMFILE, board, EMFILE); }

bool fault_on_sync(const FdObj &obj) {
    return obj.kind == FdKind::File && take_one_shot(PAL_FAULT_SYNC_EIO, obj.board, EIO);
}

// A close reports the write-back of what was written: only a descriptor
// open for writing can fail it.
bool fault_on_close(const FdObj &obj) {
    return obj.kind == FdKind::File && (obj.flags & O_ACCMODE) != O_RDONLY &&
           take_one_shot(PAL_FAULT_CLOSE_EIO, obj.board, EIO);
}

namespace {
// A plain write, or a positioned one at off >= 0.
ssize_t put(int fd, const void *buf, size_t count, off64_t off) {
    return off < 0 ? __real_write(fd, buf, count) : __real_pwrite64(fd, buf, count, off);
}
}  // namespace

ssize_t fault_write(int fd, const FdObj &obj, const void *buf, size_t count, off64_t off) {
    if (!g_armed.load()) return put(fd, buf, count, off);
    std::unique_lock<std::mutex> lk(g_lock);
    for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
        if (!matches(*it, obj.board)) continue;
        switch (it->kind) {
        case PAL_FAULT_EIO:
        case PAL_FAULT_ENOSPC: {
            int e = it->kind == PAL_FAULT_EIO ? EIO : ENOSPC;
            g_faults.erase(it);
            rearm_locked();
            errno = e;
            return -1;
        }
        case PAL_FAULT_SHORT_WRITE: {
            size_t n = it->n < count ? it->n : count;
            g_faults.erase(it);
            rearm_locked();
            lk.unlock();
            return put(fd, buf, n, off);
        }
        case PAL_FAULT_CUT_AFTER: {
            // the power fails after n bytes: the rest never reaches the
            // medium, and the writer is told all went well
            size_t room = it->n > it->written ? it->n - it->written : 0;
            size_t n = room < count ? room : count;
            if (n < count && it->board.empty()) g_frozen.store(true);
            if (n == 0) return static_cast<ssize_t>(count);
            ssize_t w = put(fd, buf, n, off);
            if (w < 0) return -1;
            it->written += static_cast<size_t>(w);
            return static_cast<size_t>(w) < n ? w : static_cast<ssize_t>(count);
        }
        default:
            break;
        }
    }
    lk.unlock();
    return put(fd, buf, count, off);
}

}  // namespace pal
