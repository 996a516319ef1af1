#ifndef TESTS_UNIT_KFACADE_KF_TEST_H
#define TESTS_UNIT_KFACADE_KF_TEST_H
// Shared by the facade's tests: the C++ headers first, then the kernel
// headers (which define min, max and current), then the host side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <asm/io.h>
#include <asm/semaphore.h>
#include <asm/system.h>
#include <asm/uaccess.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/time.h>
#include <linux/timer.h>
#include <linux/wait.h>
#undef min
#undef max
#undef current

#include "platform/kernel/kf_host.h"
#include "tests/support/guarded_pages.h"

// Every facade test starts with clean counters and an empty log, and
// leaves no counted violation behind (the faults they provoke on purpose
// are asserted inside the test).
class Kf : public ::testing::Test {
protected:
    void SetUp() override {
        kf_checks_reset();
        kf_printk_clear();
        kf_printk_echo(0);
    }
    void TearDown() override {
        kf_checks_reset();
        kf_printk_echo(1);
    }
};

using tg_test::GuardedPages;

#endif
