// Built against the facade's headers, as a module is.
#include <asm/uaccess.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/proc_fs.h>

#include "fake_driver.h"

extern "C" {
struct fake_calls fake_seen;
long fake_result;
}

namespace {
int f_open(struct inode *i, struct file *f) {
    ++fake_seen.opens;
    fake_seen.open_flags = f->f_flags;
    fake_seen.minor = iminor(i);
    return 0;
}
int f_release(struct inode *, struct file *) {
    ++fake_seen.releases;
    return 0;
}
ssize_t f_read(struct file *, char *buf, size_t count, loff_t *) {
    fake_seen.buf = buf;
    fake_seen.count = count;
    return fake_result;
}
ssize_t f_write(struct file *, const char *buf, size_t count, loff_t *) {
    fake_seen.buf = buf;
    fake_seen.count = count;
    return fake_result;
}
int f_ioctl(struct inode *, struct file *, unsigned cmd, unsigned long arg) {
    fake_seen.cmd = cmd;
    fake_seen.arg = arg;
    return static_cast<int>(fake_result);
}
loff_t f_llseek(struct file *, loff_t off, int whence) {
    fake_seen.seek_off = off;
    fake_seen.seek_whence = whence;
    return 4242;
}
const struct file_operations fops = {.llseek = f_llseek, .read = f_read, .write = f_write, .ioctl = f_ioctl,
                                     .open = f_open, .release = f_release};
}  // namespace

extern "C" int fake_register(unsigned major) { return register_chrdev(major, "fake", &fops); }
extern "C" int fake_unregister(unsigned major) { return unregister_chrdev(major, "fake"); }

// A proc file: reads "hits N", a write sets N.
namespace {
int g_hits;
int p_read(char *page, char **, off_t off, int count, int *eof, void *) {
    int n = snprintf(page, static_cast<size_t>(count), "hits %d\n", g_hits);
    if (off >= n) {
        *eof = 1;
        return 0;
    }
    *eof = 1;
    return n - static_cast<int>(off);
}
int p_write(struct file *, const char *buf, unsigned long count, void *) {
    char tmp[16] = {};
    if (count >= sizeof tmp) return -EINVAL;
    if (copy_from_user(tmp, buf, count)) return -EFAULT;
    g_hits = static_cast<int>(simple_strtol(tmp, nullptr, 10));
    return static_cast<int>(count);
}
}  // namespace

extern "C" int fake_proc_create(void) {
    struct proc_dir_entry *e = create_proc_entry("driver/fake_stat", 0644, nullptr);
    if (!e) return -1;
    g_hits = 0;
    e->read_proc = p_read;
    e->write_proc = p_write;
    return 0;
}
extern "C" void fake_proc_remove(void) { remove_proc_entry("driver/fake_stat", nullptr); }
