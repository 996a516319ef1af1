// proc files through kf_proc_*, register windows and /dev/mem.
#include "tests/unit/kfacade/kf_test.h"

#include <fcntl.h>
#include <stdio.h>

namespace {

std::string read_all(kf_procfile *f, size_t chunk) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        ssize_t n = kf_proc_read(f, buf.data(), chunk);
        if (n <= 0) {
            EXPECT_EQ(0, n);
            return out;
        }
        out.append(buf.data(), static_cast<size_t>(n));
    }
}

// ---- a seq_file proc entry ----
int g_rows = 3;
int stat_show(struct seq_file *m, void *) {
    seq_printf(m, "2.0Bl, ip-filter\n\r");
    for (int i = 0; i < g_rows; ++i) seq_printf(m, "head %d: %08x\n\r", i, 0x1000u * i);
    seq_puts(m, "end\n\r");
    return 0;
}
int stat_open(struct inode *inode, struct file *file) { return single_open(file, stat_show, PDE(inode)->data); }
const struct file_operations g_stat_fops = {
    .llseek = seq_lseek, .read = seq_read, .open = stat_open, .release = single_release};

std::string expected_stat() {
    std::string s = "2.0Bl, ip-filter\n\r";
    char line[64];
    for (int i = 0; i < g_rows; ++i) {
        snprintf(line, sizeof line, "head %d: %08x\n\r", i, 0x1000u * i);
        s += line;
    }
    return s + "end\n\r";
}

TEST_F(Kf, SeqFileReadsBackWhatItsShowFunctionPrinted) {
    struct proc_dir_entry *e = create_proc_entry("relay_stat", 0444, proc_root_driver);
    ASSERT_NE(nullptr, e);
    e->proc_fops = &g_stat_fops;
    for (int rows : {3, 400}) {  // 400 rows outgrow the first buffer
        g_rows = rows;
        for (size_t chunk : {size_t(7), size_t(4096)}) {
            kf_procfile *f = nullptr;
            ASSERT_EQ(0, kf_proc_open("relay_stat", O_RDONLY, &f));
            EXPECT_EQ(expected_stat(), read_all(f, chunk)) << rows << " rows, chunk " << chunk;
            EXPECT_EQ(0, kf_proc_release(f));
        }
    }
    kf_procfile *f = nullptr;
    EXPECT_EQ(-EACCES, kf_proc_open("relay_stat", O_WRONLY, &f));
    EXPECT_EQ(-ENOENT, kf_proc_open("relay_none", O_RDONLY, &f));
    remove_proc_entry("relay_stat", proc_root_driver);
    EXPECT_EQ(-ENOENT, kf_proc_open("relay_stat", O_RDONLY, &f));
    EXPECT_EQ(0u, kf_kmalloc_live());
}

// ---- a read_proc/write_proc entry ----
char g_cmd[32];
// The simplest form: the page holds the whole file, the facade serves
// the part at the file position.
int info_read(char *page, char **, off_t, int, int *eof, void *data) {
    *eof = 1;
    return snprintf(page, 4096, "%s: command %s\n\r", static_cast<const char *>(data), g_cmd);
}
// The form that serves each piece itself, pointing *start at it.
int dump_read(char *page, char **start, off_t off, int count, int *eof, void *) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    int len = static_cast<int>(text.size());
    if (off >= len) {
        *eof = 1;
        return 0;
    }
    int n = std::min(count, len - static_cast<int>(off));
    memcpy(page, text.data() + off, static_cast<size_t>(n));
    *start = page;
    return n;
}
int info_write(struct file *, const char __user *buf, unsigned long count, void *) {
    if (count >= sizeof g_cmd) return -EINVAL;
    if (copy_from_user(g_cmd, buf, count)) return -EFAULT;
    g_cmd[count] = '\0';
    return static_cast<int>(count);
}

TEST_F(Kf, ReadProcAndWriteProcThroughTheBoundaryCalls) {
    static char name[] = "proxy";
    struct proc_dir_entry *e = create_proc_entry("driver/proxy_info", 0644, nullptr);
    ASSERT_NE(nullptr, e);
    e->read_proc = info_read;
    e->write_proc = info_write;
    e->data = name;
    kf_procfile *f = nullptr;
    ASSERT_EQ(0, kf_proc_open("proxy_info", O_RDWR, &f));
    EXPECT_EQ(4, kf_proc_write(f, "sipt", 4));
    EXPECT_EQ("proxy: command sipt\n\r", read_all(f, 5));
    EXPECT_EQ(0, kf_proc_release(f));

    struct proc_dir_entry *d = create_proc_read_entry("relay_dump", 0444, proc_root_driver, dump_read, nullptr);
    ASSERT_NE(nullptr, d);
    std::string want;
    for (int i = 0; i < 300; ++i) want += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(0, kf_proc_open("relay_dump", O_RDONLY, &f));
    EXPECT_EQ(want, read_all(f, 1000));
    EXPECT_EQ(0, kf_proc_release(f));
    remove_proc_entry("relay_dump", proc_root_driver);

    ASSERT_EQ(0, kf_proc_open("proxy_info", O_RDONLY, &f));
    remove_proc_entry("proxy_info", proc_root_driver);  // removed while open
    char buf[8];
    EXPECT_EQ(-EIO, kf_proc_read(f, buf, sizeof buf));
    EXPECT_EQ(0, kf_proc_release(f));
}

// ---- proc files pin their module ----
int ports_read(char *page, char **, off_t, int, int *eof, void *) {
    *eof = 1;
    return snprintf(page, 4096, "none\n");
}
int procmod_init(void) {
    return create_proc_read_entry("relay_ports", 0444, proc_root_driver, ports_read, nullptr) ? 0 : -ENOMEM;
}
void procmod_exit(void) { remove_proc_entry("relay_ports", proc_root_driver); }
int procmod_forgetful_init(void) { return procmod_init(); }
void procmod_forgetful_exit(void) {}

TEST_F(Kf, OpenProcFilePinsItsModule) {
    ASSERT_EQ(0, kf_module_load("procmod", procmod_init, procmod_exit));
    kf_procfile *f = nullptr;
    ASSERT_EQ(0, kf_proc_open("relay_ports", O_RDONLY, &f));
    EXPECT_EQ("none\n", read_all(f, 64));
    EXPECT_EQ(-EBUSY, kf_module_unload("procmod"));
    EXPECT_EQ(0, kf_proc_release(f));
    EXPECT_EQ(0, kf_module_unload("procmod"));
    EXPECT_EQ(-ENOENT, kf_proc_open("relay_ports", O_RDONLY, &f));

    ASSERT_EQ(0, kf_module_load("procmod2", procmod_forgetful_init, procmod_forgetful_exit));
    EXPECT_EQ(1, kf_module_unload("procmod2"));  // the entry it left is a leak, and gone
    EXPECT_EQ(-ENOENT, kf_proc_open("relay_ports", O_RDONLY, &f));
}

// ---- register windows ----
struct FakeRegs : kf::RegWindow {
    std::vector<std::string> log;
    uint8_t mem[0x100] = {};
    uint32_t read(uint32_t off, unsigned width) override {
        char b[32];
        snprintf(b, sizeof b, "r%u@%u", width, off);
        log.emplace_back(b);
        return 0x40u + off;
    }
    void write(uint32_t off, unsigned width, uint32_t value) override {
        char b[48];
        snprintf(b, sizeof b, "w%u@%u=%u", width, off, value);
        log.emplace_back(b);
    }
    uint8_t *plain() override { return mem; }
};

TEST_F(Kf, AccessorsReachTheModelOfThePhysicalWindow) {
    FakeRegs peb, gpio;
    void __iomem *base = __ioremap(0x11400000, 0x100, 0);  // mapped before the model exists
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(0xffu, readb(base));  // nobody answers yet
    ASSERT_EQ(0, kf_register_window(0x11400000, 0x100, &peb));
    ASSERT_EQ(0, kf_register_window(0x10070000, 0x100, &gpio));
    EXPECT_EQ(-EBUSY, kf_register_window(0x114000f0, 0x100, &gpio));
    void __iomem *g = __ioremap(0x10070010, 0x10, 0);  // inside a window

    EXPECT_EQ(0x40u + 0x6e, readb(static_cast<char *>(base) + 0x6e));
    writeb(0x80, static_cast<char *>(base) + 0x02);
    EXPECT_EQ(0x40u + 0x68, soc_pci_readb(static_cast<char *>(base) + 0x68));
    soc_pci_writeb(0x0a, static_cast<char *>(base) + 0x88);
    writel(0x12345678, static_cast<char *>(g) + 4);
    EXPECT_EQ(0x40u + 0x18, soc_pci_readl(static_cast<char *>(g) + 8));
    EXPECT_THAT(peb.log, ::testing::ElementsAre("r1@110", "w1@2=128", "r1@104", "w1@136=10"));
    EXPECT_THAT(gpio.log, ::testing::ElementsAre("w4@20=305419896", "r4@24"));
    iounmap(g);
    iounmap(base);
    kf_unregister_window(0x11400000);
    kf_unregister_window(0x10070000);
}

// Each thread keeps the mapping it resolved last; a window or mapping
// that changes under it must be seen at the next access.
TEST_F(Kf, AccessorsSeeWindowsAndMappingsChangeUnderThem) {
    struct Answer : kf::RegWindow {
        explicit Answer(uint32_t v) : value(v) {}
        uint32_t value;
        uint32_t read(uint32_t off, unsigned) override { return value + off; }
        void write(uint32_t, unsigned, uint32_t) override {}
    } first(0x1000), second(0x2000), next_door(0x3000);
    // One mapping over two adjacent windows: each half answers for itself.
    ASSERT_EQ(0, kf_register_window(0x10000000, 0x80, &first));
    ASSERT_EQ(0, kf_register_window(0x10000080, 0x80, &next_door));
    auto *base = static_cast<char *>(__ioremap(0x10000000, 0x100, 0));
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(0x1000u + 0x7c, readl(base + 0x7c));
    EXPECT_EQ(0x3000u + 0x04, readl(base + 0x84));
    EXPECT_EQ(0x1000u + 0x10, readl(base + 0x10));
    // The model goes: nobody answers; another takes its place: it answers.
    kf_unregister_window(0x10000000);
    EXPECT_EQ(0xffffffffu, readl(base + 0x10));
    ASSERT_EQ(0, kf_register_window(0x10000000, 0x80, &second));
    EXPECT_EQ(0x2000u + 0x10, readl(base + 0x10));
    // Another thread's cache is its own, and follows the change too.
    uint32_t seen[2] = {};
    std::thread t([&] {
        seen[0] = readl(base + 0x20);
        kf_unregister_window(0x10000000);
        kf_register_window(0x10000000, 0x80, &first);
        seen[1] = readl(base + 0x20);
    });
    t.join();
    EXPECT_EQ(0x2000u + 0x20, seen[0]);
    EXPECT_EQ(0x1000u + 0x20, seen[1]);
    EXPECT_EQ(0x1000u + 0x20, readl(base + 0x20));
    // An unmapped cookie reaches nothing, even where the thread read last.
    iounmap(base);
    auto *again = static_cast<char *>(__ioremap(0x10000040, 0x40, 0));
    EXPECT_EQ(0x1000u + 0x48, readl(again + 0x8));
    iounmap(again);
    kf_unregister_window(0x10000000);
    kf_unregister_window(0x10000080);
}

TEST_F(Kf, DevMemMapsThePlainMemoryOfAWindow) {
    FakeRegs gpio;
    ASSERT_EQ(0, kf_register_window(0x10070000, 0x100, &gpio));
    ASSERT_TRUE(kf_dev_registered(KF_DEVMEM_MAJOR));
    kf_devfile *f = nullptr;
    ASSERT_EQ(0, kf_dev_open(KF_DEVMEM_MAJOR, KF_DEVMEM_MINOR, O_RDWR, &f));
    void *p = nullptr;
    ASSERT_EQ(0, kf_dev_mmap(f, nullptr, 0x20, PROT_READ | PROT_WRITE, MAP_SHARED, 0x10070040, &p));
    EXPECT_EQ(gpio.mem + 0x40, p);
    EXPECT_EQ(-ENXIO, kf_dev_mmap(f, nullptr, 0x100, PROT_READ, MAP_SHARED, 0x10070040, &p));
    EXPECT_EQ(-ENXIO, kf_dev_mmap(f, nullptr, 0x10, PROT_READ, MAP_SHARED, 0x20000000, &p));
    EXPECT_EQ(0, kf_dev_release(f));
    kf_unregister_window(0x10070000);
}

TEST_F(Kf, TimeOfDayAndTheSocDifference) {
    struct timeval tv;
    do_gettimeofday(&tv);
    struct timeval host;
    gettimeofday(&host, nullptr);
    EXPECT_LE(std::labs(host.tv_sec - tv.tv_sec), 2);
    kf_set_soc_diff_time(3600);
    EXPECT_EQ(3600, soc_diff_time);
    kf_set_soc_diff_time(0);
}

}  // namespace
