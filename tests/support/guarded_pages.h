#ifndef TESTS_SUPPORT_GUARDED_PAGES_H
#define TESTS_SUPPORT_GUARDED_PAGES_H
// Accessible pages followed by an inaccessible one: an area that stops at
// an unreadable page, so a read past its end faults at once.
#include <string.h>
#include <sys/mman.h>

#include <cstddef>

namespace tg_test {

struct GuardedPages {
    explicit GuardedPages(size_t pages = 1) : pages_(pages) {
        base = static_cast<char *>(mmap(nullptr, (pages + 1) * kPage, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + pages * kPage, kPage, PROT_NONE);
    }
    ~GuardedPages() { munmap(base, (pages_ + 1) * kPage); }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;
    // The last `before` bytes before the guard.
    char *edge(size_t before) { return base + pages_ * kPage - before; }
    // A copy of n bytes (at most the pages) that ends at the guard.
    const char *at_end(const void *data, size_t n) {
        char *p = edge(n);
        memcpy(p, data, n);
        return p;
    }
    static constexpr size_t kPage = 4096;
    char *base;

private:
    size_t pages_;
};

}  // namespace tg_test
#endif
