// Character-device registry of the kernel facade and the entry points the
// platform boundary uses to reach a driver's file operations.
#include <linux/fs.h>
#include <errno.h>
#include <mutex>
#include <new>

#include "platform/kernel/kf_host.h"

struct kf_devfile {
    struct inode inode;
    struct file file;
    unsigned major;
};

namespace {
constexpr unsigned kMaxMajor = 256;
struct ChrDev {
    const file_operations *fops = nullptr;
    const char *name = nullptr;
    int open_count = 0;
};
std::mutex g_lock;  // guards g_dev
ChrDev g_dev[kMaxMajor];
}  // namespace

extern "C" int register_chrdev(unsigned int major, const char *name, const file_operations *fops) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!fops) return -EINVAL;
    if (major == 0) {
        for (unsigned m = kMaxMajor - 1; m > 0; --m)
            if (!g_dev[m].fops) { major = m; break; }
        if (major == 0) return -EBUSY;
    } else if (major >= kMaxMajor) {
        return -EINVAL;
    } else if (g_dev[major].fops) {
        return -EBUSY;
    }
    g_dev[major].fops = fops;
    g_dev[major].name = name;
    return static_cast<int>(major);
}

extern "C" int unregister_chrdev(unsigned int major, const char *) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (major == 0 || major >= kMaxMajor || !g_dev[major].fops) return -EINVAL;
    g_dev[major] = ChrDev{};
    return 0;
}

extern "C" int kf_dev_registered(unsigned major) {
    std::lock_guard<std::mutex> lk(g_lock);
    return major < kMaxMajor && g_dev[major].fops != nullptr;
}

extern "C" int kf_dev_open(unsigned major, unsigned minor, unsigned flags, kf_devfile **out) {
    const file_operations *fops;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (major >= kMaxMajor || !g_dev[major].fops) return -ENODEV;
        fops = g_dev[major].fops;
        ++g_dev[major].open_count;
    }
    auto *f = new (std::nothrow) kf_devfile{};
    if (!f) return -ENOMEM;
    f->major = major;
    f->inode.i_rdev = MKDEV(major, minor);
    f->file.f_flags = flags;
    f->file.f_op = fops;
    f->file.f_inode = &f->inode;
    int rc = fops->open ? fops->open(&f->inode, &f->file) : 0;
    if (rc < 0) {
        std::lock_guard<std::mutex> lk(g_lock);
        --g_dev[major].open_count;
        delete f;
        return rc;
    }
    *out = f;
    return 0;
}

extern "C" int kf_dev_release(kf_devfile *f) {
    int rc = f->file.f_op->release ? f->file.f_op->release(&f->inode, &f->file) : 0;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        --g_dev[f->major].open_count;
    }
    delete f;
    return rc;
}

extern "C" ssize_t kf_dev_read(kf_devfile *f, void *buf, size_t count) {
    if (!f->file.f_op->read) return -EINVAL;
    return f->file.f_op->read(&f->file, static_cast<char *>(buf), count, &f->file.f_pos);
}

extern "C" ssize_t kf_dev_write(kf_devfile *f, const void *buf, size_t count) {
    if (!f->file.f_op->write) return -EINVAL;
    return f->file.f_op->write(&f->file, static_cast<const char *>(buf), count, &f->file.f_pos);
}

extern "C" long kf_dev_ioctl(kf_devfile *f, unsigned int cmd, unsigned long arg) {
    if (!f->file.f_op->ioctl) return -ENOTTY;
    return f->file.f_op->ioctl(&f->inode, &f->file, cmd, arg);
}

extern "C" int64_t kf_dev_llseek(kf_devfile *f, int64_t off, int whence) {
    if (f->file.f_op->llseek) return f->file.f_op->llseek(&f->file, off, whence);
    // default_llseek
    int64_t pos;
    switch (whence) {
    case 0: pos = off; break;
    case 1: pos = f->file.f_pos + off; break;
    default: return -EINVAL;
    }
    if (pos < 0) return -EINVAL;
    f->file.f_pos = pos;
    return pos;
}

extern "C" int kf_dev_mmap(kf_devfile *, void *, size_t, int, int, int64_t, void **) {
    return -ENODEV;  // mappings come with the facade's memory layer
}
