// User copies.  The "user" is this same process, so the copies go through
// process_vm_readv/process_vm_writev on ourselves: the kernel reports an
// unmapped or protected area as a short transfer instead of a signal.
// The sanitizer build also checks both sides against ASan's poisoning:
// the kernel writing into our memory is invisible to its instrumentation.
#include <asm/uaccess.h>
#include <linux/kernel.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/kernel/kf_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
void asan_check(const void *p, size_t n, bool is_write) {
    void *bad = __asan_region_is_poisoned(const_cast<void *>(p), n);
    if (bad)
        __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                            __builtin_frame_address(0), bad, is_write ? 1 : 0, n);
}
#else
void asan_check(const void *, size_t, bool) {}
#endif

// Copies n bytes between remote (user) and local (kernel); returns the
// bytes moved before the first unreachable page.
size_t transfer(void *local, const void *remote, size_t n, bool to_user) {
    size_t done = 0;
    pid_t self = getpid();
    while (done < n) {
        iovec l{static_cast<char *>(local) + done, n - done};
        iovec r{const_cast<char *>(static_cast<const char *>(remote)) + done, n - done};
        ssize_t rc = to_user ? process_vm_writev(self, &l, 1, &r, 1, 0)
                             : process_vm_readv(self, &l, 1, &r, 1, 0);
        if (rc <= 0) break;
        done += static_cast<size_t>(rc);
    }
    return done;
}

bool range_ok(const void *addr, unsigned long size) {
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    return a + size >= a;
}

}  // namespace

extern "C" int kf_access_ok(int, const void __user *addr, unsigned long size) {
    return range_ok(addr, size);
}

extern "C" unsigned long copy_from_user(void *to, const void __user *from, unsigned long n) {
    kf_might_sleep(__FILE__, __LINE__);
    if (!n) return 0;
    asan_check(to, n, true);
    size_t done = range_ok(from, n) ? transfer(to, from, n, false) : 0;
    if (done) asan_check(from, done, false);
    if (done < n) memset(static_cast<char *>(to) + done, 0, n - done);
    return n - done;
}

extern "C" unsigned long copy_to_user(void __user *to, const void *from, unsigned long n) {
    kf_might_sleep(__FILE__, __LINE__);
    if (!n) return 0;
    asan_check(from, n, false);
    size_t done = range_ok(to, n) ? transfer(const_cast<void *>(from), to, n, true) : 0;
    if (done) asan_check(to, done, true);
    return n - done;
}

extern "C" unsigned long clear_user(void __user *to, unsigned long n) {
    static const char zeros[256] = {};
    unsigned long left = n;
    char *p = static_cast<char *>(to);
    while (left) {
        unsigned long chunk = left < sizeof zeros ? left : sizeof zeros;
        unsigned long miss = copy_to_user(p, zeros, chunk);
        left -= chunk - miss;
        if (miss) break;
        p += chunk;
    }
    return left;
}

extern "C" long strncpy_from_user(char *dst, const char __user *src, long count) {
    kf_might_sleep(__FILE__, __LINE__);
    for (long i = 0; i < count; ++i) {
        char c;
        if (transfer(&c, src + i, 1, false) != 1) return -EFAULT;
        dst[i] = c;
        if (!c) return i;
    }
    return count;
}
