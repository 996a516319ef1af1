// Descriptors the boundary owns: board files (for fault injection),
// device and proc descriptors, packet-socket stand-ins.  A plain host
// descriptor costs one atomic load per call.
#include <errno.h>

#include <atomic>
#include <mutex>

#include "pal_internal.h"

namespace pal {
namespace {
std::atomic<uint8_t> g_bound[kMaxTrackedFd];
std::mutex g_lock;  // guards g_obj
// Never destroyed: a driver's release must not run from a static
// destructor at exit, after the facade it calls may be gone.
FdRef *const g_obj = new FdRef[kMaxTrackedFd];
}  // namespace

FdObj::~FdObj() {
    if (dev) kf_dev_release(dev);
    if (proc) kf_proc_release(proc);
}

bool fd_bind(int fd, FdRef obj) {
    if (fd < 0 || fd >= kMaxTrackedFd) return false;
    FdRef old;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        old = std::move(g_obj[fd]);
        g_obj[fd] = std::move(obj);
        g_bound[fd].store(g_obj[fd] ? 1 : 0, std::memory_order_release);
    }
    return true;  // old released outside the lock
}

FdRef fd_get(int fd) {
    if (fd < 0 || fd >= kMaxTrackedFd || !g_bound[fd].load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lk(g_lock);
    return g_obj[fd];
}

FdRef fd_take(int fd) {
    if (fd < 0 || fd >= kMaxTrackedFd || !g_bound[fd].load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lk(g_lock);
    g_bound[fd].store(0, std::memory_order_release);
    return std::move(g_obj[fd]);
}

}  // namespace pal
