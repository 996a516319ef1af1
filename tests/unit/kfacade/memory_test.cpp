// User copies and the kmalloc arena.
#include "tests/unit/kfacade/kf_test.h"
#include <linux/random.h>

#include <algorithm>

namespace {

// The count returned is what was left uncopied, here 32 - 8 = 24, and the kernel buffer's uncopied
// tail must be zeroed so that no stale stack bytes pass for user data. The 'k' fill makes a
// missing clear visible.
TEST_F(Kf, CopyFromUnreadableAreaReportsBytesNotCopiedAndReadsZeros) {
    GuardedPages pages;
    memset(pages.base, 'u', GuardedPages::kPage);
    char kbuf[32];
    memset(kbuf, 'k', sizeof kbuf);
    // 8 readable bytes, then the protected page
    EXPECT_EQ(24u, copy_from_user(kbuf, pages.edge(8), sizeof kbuf));
    EXPECT_EQ(std::string(8, 'u'), std::string(kbuf, 8));
    EXPECT_EQ(std::string(24, '\0'), std::string(kbuf + 8, 24));
    // wholly unreadable
    memset(kbuf, 'k', sizeof kbuf);
    EXPECT_EQ(sizeof kbuf, copy_from_user(kbuf, pages.base + GuardedPages::kPage, sizeof kbuf));
    EXPECT_EQ(std::string(32, '\0'), std::string(kbuf, 32));
    // A null user pointer faults like a protected page: the whole length comes back and the
    // process survives.
    EXPECT_EQ(sizeof kbuf, copy_from_user(kbuf, nullptr, sizeof kbuf));
}

// The array is 16 bytes with its terminating NUL, so 6 writable bytes leave 10 uncopied. The bytes
// ahead of the fault must still have arrived.
TEST_F(Kf, CopyToUnwritableAreaReportsBytesNotCopied) {
    GuardedPages pages;
    const char data[16] = "abcdefghijklmno";
    EXPECT_EQ(10u, copy_to_user(pages.edge(6), data, sizeof data));
    EXPECT_EQ(std::string("abcdef"), std::string(pages.edge(6), 6));
    // a read-only page is no more writable than an unmapped one
    mprotect(pages.base, GuardedPages::kPage, PROT_READ);
    EXPECT_EQ(sizeof data, copy_to_user(pages.base, data, sizeof data));
    // A length of zero touches no memory, so it succeeds even on the read-only page.
    EXPECT_EQ(0u, copy_to_user(pages.base, data, 0));
}

// get_user assigns to the variable itself, so v is passed by name and not by address. Starting it
// at 7 shows that the failed read overwrote it.
TEST_F(Kf, GetAndPutUserFaultOnBadAddresses) {
    GuardedPages pages;
    int *bad = reinterpret_cast<int *>(pages.base + GuardedPages::kPage);
    int *good = reinterpret_cast<int *>(pages.base);
    int v = 7;
    EXPECT_EQ(-EFAULT, get_user(v, bad));
    EXPECT_EQ(0, v);  // a failed get_user leaves 0
    EXPECT_EQ(-EFAULT, put_user(5, bad));
    EXPECT_EQ(0, put_user(0x1234, good));
    EXPECT_EQ(0, get_user(v, good));
    EXPECT_EQ(0x1234, v);
    EXPECT_TRUE(access_ok(VERIFY_READ, good, 4));
    // The range starts 3 bytes below the top of the address space, so adding 8 wraps round to a
    // small address. A check that only compared the wrapped end with a limit would let it through.
    EXPECT_FALSE(access_ok(VERIFY_WRITE, reinterpret_cast<void *>(~0UL - 2), 8));
    EXPECT_EQ(0, kf_might_sleep_violations());
}

// The violation is only counted: the copy itself still completes and returns 0. The second copy
// runs with interrupts restored and must leave the count at 1.
TEST_F(Kf, UserCopyWithInterruptsMaskedIsFlagged) {
    char src[8] = "1234567", dst[8];
    unsigned long flags;
    local_irq_save(flags);
    EXPECT_EQ(0u, copy_from_user(dst, src, sizeof dst));
    local_irq_restore(flags);
    EXPECT_EQ(1, kf_might_sleep_violations());
    EXPECT_EQ(0u, copy_to_user(dst, src, sizeof dst));
    EXPECT_EQ(1, kf_might_sleep_violations());
}

#if defined(__SANITIZE_ADDRESS__)
// EXPECT_DEATH runs the copy in a child process, so the parent's 16-byte object is untouched and
// still has to be freed here.
TEST_F(Kf, OverCopyIntoNeighbouringObjectIsCaught) {
    char user[64] = {};
    auto *small = static_cast<char *>(kmalloc(16, GFP_KERNEL));
    ASSERT_NE(nullptr, small);
    EXPECT_DEATH(copy_from_user(small, user, 32), "AddressSanitizer");
    kfree(small);
}

// Both directions run past the same 16-byte heap buffer: the first copy reads 32 bytes from it,
// the second writes 32 bytes to it. The kernel-side buffers hold 64, so only the user side can set
// off the report.
TEST_F(Kf, OverReadPastUserBufferEndIsCaught) {
    auto *user = new char[16]();
    char kbuf[64];
    EXPECT_DEATH(copy_from_user(kbuf, user, 32), "AddressSanitizer");
    char out[64] = {};
    EXPECT_DEATH(copy_to_user(user, out, 32), "AddressSanitizer");
    delete[] user;
}
#endif

TEST_F(Kf, KmallocComesFromTheArenaBelow4GiB) {
    // Live objects are compared with this starting count, so allocations made before the test do
    // not matter.
    size_t live = kf_kmalloc_live();
    std::vector<void *> ps;
    for (size_t size : {1u, 16u, 100u, 4096u, 128u << 10}) {
        void *p = kmalloc(size, GFP_KERNEL);
        ASSERT_NE(nullptr, p) << size;
        // The end of the block is tested as well as its start, since a block beginning just under
        // 4 GiB could reach across it. The comparison is made in 64 bits because the limit itself
        // does not fit in 32.
        EXPECT_LT(reinterpret_cast<uintptr_t>(p) + size, uint64_t(1) << 32);
        EXPECT_TRUE(kf_kmalloc_owns(p));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
        memset(p, 0xab, size);
        ps.push_back(p);
    }
    // 128 KiB is the largest request served; one byte more gives null and must not change the live
    // count checked next.
    EXPECT_EQ(nullptr, kmalloc((128u << 10) + 1, GFP_KERNEL));
    EXPECT_EQ(live + ps.size(), kf_kmalloc_live());
    for (void *p : ps) kfree(p);
    EXPECT_EQ(live, kf_kmalloc_live());
    // freed space is reused after coalescing
    void *big = kmalloc(128u << 10, GFP_ATOMIC);
    EXPECT_NE(nullptr, big);
    kfree(big);
    EXPECT_EQ(0, kf_memory_errors());
}

// The count starts with the next allocation and the failure happens once: the third call returns
// null, the fourth succeeds again. Nothing was allocated for c, so it is not freed.
TEST_F(Kf, KmallocFailsTheNthAllocation) {
    kf_kmalloc_fail_nth(3);
    void *a = kmalloc(8, GFP_KERNEL), *b = kmalloc(8, GFP_KERNEL), *c = kmalloc(8, GFP_KERNEL),
         *d = kmalloc(8, GFP_KERNEL);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    EXPECT_EQ(nullptr, c);
    EXPECT_NE(nullptr, d);
    kfree(a);
    kfree(b);
    kfree(d);
}

// The repeated free and the stack address count one error each. Freeing null is allowed and adds
// nothing, which keeps the total at 2.
TEST_F(Kf, DoubleFreeAndForeignPointerAreMemoryErrors) {
    void *p = kmalloc(24, GFP_KERNEL);
    kfree(p);
    kfree(p);
    int local;
    kfree(&local);
    kfree(nullptr);
    EXPECT_EQ(2, kf_memory_errors());
}

// An offset of 16 keeps the pointer aligned as a real object would be, so alignment alone cannot
// expose it. The bad free has to leave the object live, with its requested size of 100 still
// reported by ksize.
TEST_F(Kf, FreeingInsideAnObjectIsAMemoryErrorAndKeepsTheObject) {
    auto *p = static_cast<char *>(kmalloc(100, GFP_ATOMIC));
    ASSERT_NE(nullptr, p);
    size_t live = kf_kmalloc_live();
    kfree(p + 16);
    EXPECT_EQ(1, kf_memory_errors());
    EXPECT_EQ(live, kf_kmalloc_live());
    EXPECT_EQ(100u, ksize(p));
    kfree(p);
    // Asking for the size of a freed object yields 0 and is not itself counted as an error.
    EXPECT_EQ(0u, ksize(p));
    EXPECT_EQ(1, kf_memory_errors());
}

// Four threads make 2000 objects each, in seven sizes from 16 to 16 + 6 * 60 = 376 bytes, so that
// blocks of unlike size are split and merged under contention.
TEST_F(Kf, ObjectsFreedOnOneThreadServeAnother) {
    size_t live = kf_kmalloc_live();
    constexpr int kPerThread = 2000;
    std::vector<void *> made(4 * kPerThread);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Each thread writes its own slice of the vector, thread 1 the slots 2000 to 3999, so
            // the vector needs no lock.
            for (int i = 0; i < kPerThread; ++i) made[size_t(t * kPerThread + i)] = kmalloc(size_t(16 + (i % 7) * 60), GFP_ATOMIC);
        });
    for (auto &t : ts) t.join();
    // The joined threads must leave the vector, since the second round joins everything in it and
    // joining a thread twice throws.
    ts.clear();
    EXPECT_EQ(live + made.size(), kf_kmalloc_live());
    std::vector<void *> sorted(made);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));  // all distinct
    EXPECT_EQ(sorted.end(), std::find(sorted.begin(), sorted.end(), nullptr));
    // freed crosswise, by threads that never made them
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Each thread frees the slice of the one after it, and thread 3 wraps round to slice
            // 0, so every object is freed exactly once.
            for (int i = 0; i < kPerThread; ++i) kfree(made[size_t(((t + 1) % 4) * kPerThread + i)]);
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(live, kf_kmalloc_live());
    EXPECT_EQ(0, kf_memory_errors());
}

// GFP_KERNEL may sleep, which is forbidden with interrupts masked; GFP_ATOMIC never does. The last
// allocation shows that the same flag adds nothing once interrupts are back.
TEST_F(Kf, GfpKernelWithInterruptsMaskedIsFlaggedGfpAtomicIsNot) {
    unsigned long flags;
    local_irq_save(flags);
    void *atomic = kmalloc(32, GFP_ATOMIC);
    EXPECT_EQ(0, kf_might_sleep_violations());
    void *kernel = kmalloc(32, GFP_KERNEL);
    local_irq_restore(flags);
    EXPECT_EQ(1, kf_might_sleep_violations());
    kfree(atomic);
    kfree(kernel);
    void *fine = kmalloc(32, GFP_KERNEL);
    EXPECT_EQ(1, kf_might_sleep_violations());
    kfree(fine);
}

// ---- a module that leaks ----
void *g_kept;
// Each load overwrites g_kept, so a block leaked by an earlier load must be saved elsewhere before
// the next one.
int leaky_init(void) {
    g_kept = kmalloc(40, GFP_KERNEL);
    return g_kept ? 0 : -ENOMEM;
}
void leaky_exit(void) {}
void tidy_exit(void) { kfree(g_kept); }

// Unloading returns the number of leaks found for that load, while kf_leaks keeps a running total.
// That is why the later clean unloads return 0 and the total stays at 1.
TEST_F(Kf, LeakedKmallocIsReportedAtUnload) {
    ASSERT_EQ(0, kf_module_load("leaky", leaky_init, leaky_exit));
    EXPECT_EQ(1, kf_module_unload("leaky"));
    EXPECT_EQ(1, kf_leaks());
    EXPECT_THAT(kf_printk_lines(), ::testing::Contains(::testing::HasSubstr("leaky: 1 kmalloc allocation(s) not freed")));
    // reported once: a clean second life of the module is clean
    void *first = g_kept;
    ASSERT_EQ(0, kf_module_load("leaky", leaky_init, tidy_exit));
    EXPECT_EQ(0, kf_module_unload("leaky"));
    EXPECT_EQ(1, kf_leaks());
    // The block leaked by the first load outlives the module, so it is released here through the
    // saved pointer.
    kfree(first);

    ASSERT_EQ(0, kf_module_load("tidy", leaky_init, tidy_exit));
    EXPECT_EQ(0, kf_module_unload("tidy"));
    EXPECT_EQ(1, kf_leaks());
}

}  // namespace

// The random pool writes the bytes asked for and nothing around them.
TEST_F(Kf, RandomBytesFillExactlyTheLengthAskedFor) {
    // Lengths of zero and below must write nothing. The longest, 33, starts at offset 2 and ends
    // at 35, which leaves five guard bytes behind it in the 40-byte buffer.
    for (int n : {0, -4, 1, 7, 16, 33}) {
        std::vector<uint8_t> buf(40, 0xA5);
        get_random_bytes(buf.data() + 2, n);
        int len = n > 0 ? n : 0;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(0xA5, buf[size_t(i)]) << n;
        for (size_t i = size_t(len) + 2; i < buf.size(); ++i) EXPECT_EQ(0xA5, buf[i]) << n << " at " << i;
    }
    // two draws of 32 bytes meet by chance once in 2^256
    std::vector<uint8_t> a(32), b(32);
    get_random_bytes(a.data(), 32);
    get_random_bytes(b.data(), 32);
    EXPECT_NE(a, b);
}
