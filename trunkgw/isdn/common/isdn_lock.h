#ifndef ISDN_COMMON_ISDN_LOCK_H
#define ISDN_COMMON_ISDN_LOCK_H
/* A lock in one byte that is free when 0, for queue heads and pool heads
 * that are globals used before their init call.  Held only for a few list
 * links; a waiter yields the processor. */
#include <sched.h>
#include <stdint.h>

namespace isdn {

class ByteLock {
public:
    explicit ByteLock(uint8_t &b) : b_(b) {
        for (unsigned spins = 0; __atomic_test_and_set(&b_, __ATOMIC_ACQUIRE); ++spins)
            if (spins > 64) sched_yield();
    }
    ~ByteLock() { __atomic_clear(&b_, __ATOMIC_RELEASE); }
    ByteLock(const ByteLock &) = delete;
    ByteLock &operator=(const ByteLock &) = delete;

private:
    uint8_t &b_;
};

}  // namespace isdn

#endif
