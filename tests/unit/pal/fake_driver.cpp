// Built against the facade's headers, as a module is.
#include <linux/fs.h>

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
ssize_t f_read(struct file *, char *buf, size_t count, kf_loff_t *) {
    fake_seen.buf = buf;
    fake_seen.count = count;
    return fake_result;
}
ssize_t f_write(struct file *, const char *buf, size_t count, kf_loff_t *) {
    fake_seen.buf = buf;
    fake_seen.count = count;
    return fake_result;
}
int f_ioctl(struct inode *, struct file *, unsigned cmd, unsigned long arg) {
    fake_seen.cmd = cmd;
    fake_seen.arg = arg;
    return static_cast<int>(fake_result);
}
kf_loff_t f_llseek(struct file *, kf_loff_t off, int whence) {
    fake_seen.seek_off = off;
    fake_seen.seek_whence = whence;
    return 4242;
}
const struct file_operations fops = {nullptr, f_llseek, f_read, f_write, f_ioctl, nullptr, f_open, f_release};
}  // namespace

extern "C" int fake_register(unsigned major) { return register_chrdev(major, "fake", &fops); }
extern "C" int fake_unregister(unsigned major) { return unregister_chrdev(major, "fake"); }
