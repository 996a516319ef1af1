// The one processor: interrupt mask, interrupt lines, spin locks; and the
// module registry with its devices.
#include "tests/unit/kfacade/kf_test.h"

namespace {

constexpr int kIrq = 33;

struct IrqLog {
    std::atomic<int> runs{0};
    std::atomic<int> masked_inside{0};
    std::atomic<int> in_interrupt_inside{0};
};
IrqLog g_a, g_b;

irqreturn_t handler(int irq, void *dev, struct pt_regs *) {
    auto *log = static_cast<IrqLog *>(dev);
    EXPECT_EQ(kIrq, irq);
    ++log->runs;
    log->masked_inside += irqs_disabled();
    log->in_interrupt_inside += in_interrupt();
    return IRQ_HANDLED;
}

class KfIrq : public Kf {
protected:
    void SetUp() override {
        Kf::SetUp();
        g_a.runs = g_b.runs = 0;
        g_a.masked_inside = g_a.in_interrupt_inside = 0;
    }
    void TearDown() override {
        while (kf_irq_handlers(kIrq)) {
            free_irq(kIrq, &g_a);
            free_irq(kIrq, &g_b);
        }
        Kf::TearDown();
    }
};

TEST_F(KfIrq, RaisedWhileMaskedRunsOnceAtUnmask) {
    ASSERT_EQ(0, request_irq(kIrq, handler, SA_INTERRUPT, "test", &g_a));
    kf_raise_irq(kIrq);
    EXPECT_EQ(1, g_a.runs);  // unmasked: at once
    EXPECT_EQ(1, g_a.masked_inside);
    EXPECT_EQ(1, g_a.in_interrupt_inside);

    unsigned long flags;
    local_irq_save(flags);
    EXPECT_TRUE(irqs_disabled());
    kf_raise_irq(kIrq);
    kf_raise_irq(kIrq);
    EXPECT_EQ(1, g_a.runs);
    local_irq_restore(flags);
    EXPECT_FALSE(irqs_disabled());
    EXPECT_EQ(2, g_a.runs);  // once for both raises
    EXPECT_FALSE(in_interrupt());
}

TEST_F(KfIrq, RaisedFromAnotherThreadWhileMaskedRunsAtTheUnmaskPoint) {
    ASSERT_EQ(0, request_irq(kIrq, handler, 0, "test", &g_a));
    unsigned long flags;
    spinlock_t lock = SPIN_LOCK_UNLOCKED;
    spin_lock_irqsave(&lock, flags);
    std::thread model([] { kf_raise_irq(kIrq); });  // a raise never blocks
    model.join();
    EXPECT_EQ(0, g_a.runs);
    spin_unlock_irqrestore(&lock, flags);
    EXPECT_EQ(1, g_a.runs);
}

TEST_F(KfIrq, NestedMasksUnmaskAtTheOutermostRestore) {
    ASSERT_EQ(0, request_irq(kIrq, handler, 0, "test", &g_a));
    unsigned long outer, inner;
    local_irq_save(outer);
    local_irq_save(inner);
    kf_raise_irq(kIrq);
    local_irq_restore(inner);
    EXPECT_EQ(0, g_a.runs);
    EXPECT_TRUE(irqs_disabled());
    local_irq_restore(outer);
    EXPECT_EQ(1, g_a.runs);
}

TEST_F(KfIrq, SharedLineRunsEveryHandlerAndRefusesAnExclusiveOne) {
    ASSERT_EQ(0, request_irq(kIrq, handler, SA_SHIRQ, "Soc peb0", &g_a));
    EXPECT_EQ(-EBUSY, request_irq(kIrq, handler, 0, "other", &g_b));
    EXPECT_EQ(-EINVAL, request_irq(kIrq, handler, SA_SHIRQ, "no id", nullptr));
    ASSERT_EQ(0, request_irq(kIrq, handler, SA_SHIRQ, "second", &g_b));
    EXPECT_EQ(2, kf_irq_handlers(kIrq));
    kf_raise_irq(kIrq);
    EXPECT_EQ(1, g_a.runs);
    EXPECT_EQ(1, g_b.runs);
    free_irq(kIrq, &g_a);
    kf_raise_irq(kIrq);
    EXPECT_EQ(1, g_a.runs);
    EXPECT_EQ(2, g_b.runs);
}

TEST_F(KfIrq, DisabledLineRunsAtEnable) {
    ASSERT_EQ(0, request_irq(kIrq, handler, 0, "test", &g_a));
    disable_irq(kIrq);
    disable_irq(kIrq);
    kf_raise_irq(kIrq);
    enable_irq(kIrq);
    EXPECT_EQ(0, g_a.runs);
    enable_irq(kIrq);
    EXPECT_EQ(1, g_a.runs);
    EXPECT_EQ(0, kf_lock_violations());
}

TEST_F(Kf, SpinLockRecursionIsAViolationNotAHang) {
    spinlock_t lock;
    spin_lock_init(&lock);
    spin_lock(&lock);
    EXPECT_TRUE(spin_is_locked(&lock));
    spin_lock(&lock);
    spin_unlock(&lock);
    spin_unlock(&lock);
    EXPECT_EQ(2, kf_lock_violations());  // the recursion and the unbalanced unlock
    EXPECT_FALSE(spin_is_locked(&lock));
    // the processor is free again: another thread can take the lock
    std::thread other([&] {
        spin_lock_bh(&lock);
        EXPECT_TRUE(in_softirq());
        spin_unlock_bh(&lock);
    });
    other.join();
}

TEST_F(Kf, MaskedSectionsExcludeEachOtherAcrossThreads) {
    long counter = 0;  // guarded by the mask
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            unsigned long flags;
            local_irq_save(flags);
            long v = counter;
            std::this_thread::yield();
            counter = v + 1;
            local_irq_restore(flags);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(4000, counter);
}

TEST_F(Kf, SleepingCallsInAtomicContextAreFlagged) {
    spinlock_t lock = SPIN_LOCK_UNLOCKED;
    spin_lock(&lock);
    void *p = kmalloc(8, GFP_KERNEL);
    spin_unlock(&lock);
    EXPECT_EQ(1, kf_might_sleep_violations());
    kfree(p);
    local_bh_disable();
    EXPECT_TRUE(in_interrupt());
    might_sleep();
    local_bh_enable();
    EXPECT_EQ(2, kf_might_sleep_violations());
    EXPECT_THAT(kf_printk_lines(), ::testing::Contains(::testing::HasSubstr("sleeping function called from invalid context")));
}

irqreturn_t quiet(int, void *, struct pt_regs *) { return IRQ_NONE; }
const struct file_operations g_nofops = {};

TEST_F(Kf, RegistrationsWithInterruptsMaskedAreFlagged) {
    int dev;
    unsigned long flags;
    local_irq_save(flags);
    int major = register_chrdev(0, "masked", &g_nofops);
    int irq_rc = request_irq(40, quiet, 0, "masked", &dev);
    struct proc_dir_entry *e = create_proc_entry("masked", 0444, proc_root_driver);
    local_irq_restore(flags);
    EXPECT_EQ(3, kf_might_sleep_violations());
    EXPECT_GT(major, 0);
    EXPECT_EQ(0, irq_rc);
    EXPECT_NE(nullptr, e);
    unregister_chrdev(static_cast<unsigned>(major), "masked");
    free_irq(40, &dev);
    remove_proc_entry("masked", proc_root_driver);
    EXPECT_EQ(3, kf_might_sleep_violations());
}

// ---- a module with a character device ----
constexpr unsigned kMajor = 247;
struct DevLog {
    int opens = 0, releases = 0;
    size_t last_count = 0;
    const char *last_buf = nullptr;
    unsigned last_cmd = 0;
    unsigned long last_arg = 0;
} g_dev;

int dev_open(struct inode *, struct file *) { return ++g_dev.opens, 0; }
int dev_release(struct inode *, struct file *) { return ++g_dev.releases, 0; }
ssize_t dev_read(struct file *, char __user *buf, size_t count, loff_t *) {
    g_dev.last_buf = buf;
    g_dev.last_count = count;
    return 0;
}
int dev_ioctl(struct inode *, struct file *, unsigned int cmd, unsigned long arg) {
    g_dev.last_cmd = cmd;
    g_dev.last_arg = arg;
    return 3;
}
const struct file_operations g_fops = {.read = dev_read, .ioctl = dev_ioctl, .open = dev_open, .release = dev_release};

int g_init_result;
int dev_init(void) {
    if (g_init_result) return g_init_result;
    int rc = register_chrdev(kMajor, "framerdrv", &g_fops);
    return rc < 0 ? rc : 0;
}
void dev_exit(void) { unregister_chrdev(kMajor, "framerdrv"); }
void forgetful_exit(void) {}

TEST_F(Kf, ModuleLoadReturnsTheInitResult) {
    struct Case { int init; int expect; bool loaded; } cases[] = {
        {0, 0, true}, {-ENODEV, -ENODEV, false}, {-EIO, -EIO, false},
    };
    for (const Case &c : cases) {
        g_init_result = c.init;
        EXPECT_EQ(c.expect, kf_module_load("devmod", dev_init, dev_exit)) << c.init;
        EXPECT_EQ(c.loaded, kf_module_loaded("devmod") != 0);
        EXPECT_EQ(c.loaded, kf_dev_registered(kMajor) != 0);
        if (c.loaded) {
            EXPECT_EQ(-EEXIST, kf_module_load("devmod", dev_init, dev_exit));
            EXPECT_EQ(0, kf_module_unload("devmod"));
        }
    }
    EXPECT_EQ(-ENOENT, kf_module_unload("devmod"));
    g_init_result = 0;
}

TEST_F(Kf, UnloadRefusedWhileADeviceIsOpen) {
    g_init_result = 0;
    ASSERT_EQ(0, kf_module_load("devmod", dev_init, dev_exit));
    kf_devfile *f = nullptr;
    ASSERT_EQ(0, kf_dev_open(kMajor, 0, 2, &f));
    // the caller's count and pointer reach the driver unchanged
    char buf[4];
    EXPECT_EQ(0, kf_dev_read(f, buf, 241));
    EXPECT_EQ(buf, g_dev.last_buf);
    EXPECT_EQ(241u, g_dev.last_count);
    EXPECT_EQ(3, kf_dev_ioctl(f, 0x5401, 0xdeadbeef));
    EXPECT_EQ(0xdeadbeefUL, g_dev.last_arg);
    EXPECT_EQ(-EBUSY, kf_module_unload("devmod"));
    EXPECT_TRUE(kf_module_loaded("devmod"));
    EXPECT_EQ(0, kf_dev_release(f));
    EXPECT_EQ(0, kf_module_unload("devmod"));
    EXPECT_FALSE(kf_dev_registered(kMajor));
}

TEST_F(Kf, DeviceLeftRegisteredAtUnloadIsALeak) {
    g_init_result = 0;
    ASSERT_EQ(0, kf_module_load("forgetful", dev_init, forgetful_exit));
    EXPECT_EQ(1, kf_module_unload("forgetful"));
    EXPECT_EQ(1, kf_leaks());
    EXPECT_FALSE(kf_dev_registered(kMajor));  // its file operations are gone with it
}

}  // namespace
