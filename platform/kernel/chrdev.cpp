// Character-device registry of the kernel facade and the entry points the
// platform boundary uses to reach a driver's file operations.  Each device
// belongs to the module that registered it; an open file pins the module.
#include <errno.h>

#include <mutex>
#include <new>

#include <linux/fs.h>
#include <linux/kernel.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

struct kf_devfile {
    struct inode inode;
    struct file file;
    unsigned major;
    int module;
};

namespace {
constexpr unsigned kMaxMajor = 256;
struct ChrDev {
    const file_operations *fops = nullptr;
    const char *name = nullptr;
    int open_count = 0;
    int module = -1;
};
std::mutex g_lock;  // guards g_dev
ChrDev g_dev[kMaxMajor];

// /dev/mem is the facade's own device.
void ensure_builtin() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> lk(g_lock);
        g_dev[KF_DEVMEM_MAJOR] = ChrDev{kf::devmem_fops(), "mem", 0, -1};
    });
}
}  // namespace

namespace kf {
int chrdev_drop_module(int module) {
    std::lock_guard<std::mutex> lk(g_lock);
    int n = 0;
    for (unsigned m = 0; m < kMaxMajor; ++m) {
        if (g_dev[m].fops && g_dev[m].module == module) {
            printk_line("unload: character device %u \"%s\" left registered", m, g_dev[m].name ? g_dev[m].name : "");
            g_dev[m] = ChrDev{};
            ++n;
        }
    }
    return n;
}
}  // namespace kf

extern "C" int register_chrdev(unsigned int major, const char *name, const file_operations *fops) {
    kf_might_sleep(__FILE__, __LINE__);
    ensure_builtin();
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
    g_dev[major] = ChrDev{fops, name, 0, kf::current_module()};
    return static_cast<int>(major);
}

extern "C" int unregister_chrdev(unsigned int major, const char *) {
    kf_might_sleep(__FILE__, __LINE__);
    ensure_builtin();
    std::lock_guard<std::mutex> lk(g_lock);
    if (major == 0 || major >= kMaxMajor || !g_dev[major].fops) return -EINVAL;
    if (g_dev[major].open_count > 0) return -EBUSY;
    g_dev[major] = ChrDev{};
    return 0;
}

extern "C" int kf_dev_registered(unsigned major) {
    ensure_builtin();
    std::lock_guard<std::mutex> lk(g_lock);
    return major < kMaxMajor && g_dev[major].fops != nullptr;
}

extern "C" int kf_dev_open(unsigned major, unsigned minor, unsigned flags, kf_devfile **out) {
    ensure_builtin();
    const file_operations *fops;
    int module;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (major >= kMaxMajor || !g_dev[major].fops) return -ENODEV;
        fops = g_dev[major].fops;
        module = g_dev[major].module;
        ++g_dev[major].open_count;
    }
    kf::module_open(module, 1);
    auto *f = new (std::nothrow) kf_devfile{};
    int rc = -ENOMEM;
    if (f) {
        f->major = major;
        f->module = module;
        f->inode.i_rdev = MKDEV(major, minor);
        f->file.f_flags = flags;
        f->file.f_op = fops;
        f->file.f_inode = &f->inode;
        kf::ModuleScope ms(module);
        rc = fops->open ? fops->open(&f->inode, &f->file) : 0;
    }
    if (rc < 0) {
        {
            std::lock_guard<std::mutex> lk(g_lock);
            --g_dev[major].open_count;
        }
        kf::module_open(module, -1);
        delete f;
        return rc;
    }
    *out = f;
    return 0;
}

extern "C" int kf_dev_release(kf_devfile *f) {
    int rc;
    {
        kf::ModuleScope ms(f->module);
        rc = f->file.f_op->release ? f->file.f_op->release(&f->inode, &f->file) : 0;
    }
    {
        std::lock_guard<std::mutex> lk(g_lock);
        --g_dev[f->major].open_count;
    }
    kf::module_open(f->module, -1);
    delete f;
    return rc;
}

extern "C" ssize_t kf_dev_read(kf_devfile *f, void *buf, size_t count) {
    if (!f->file.f_op->read) return -EINVAL;
    kf::ModuleScope ms(f->module);
    return f->file.f_op->read(&f->file, static_cast<char *>(buf), count, &f->file.f_pos);
}

extern "C" ssize_t kf_dev_write(kf_devfile *f, const void *buf, size_t count) {
    if (!f->file.f_op->write) return -EINVAL;
    kf::ModuleScope ms(f->module);
    return f->file.f_op->write(&f->file, static_cast<const char *>(buf), count, &f->file.f_pos);
}

extern "C" long kf_dev_ioctl(kf_devfile *f, unsigned int cmd, unsigned long arg) {
    if (!f->file.f_op->ioctl) return -ENOTTY;
    kf::ModuleScope ms(f->module);
    return f->file.f_op->ioctl(&f->inode, &f->file, cmd, arg);
}

extern "C" int64_t kf_dev_llseek(kf_devfile *f, int64_t off, int whence) {
    if (f->file.f_op->llseek) {
        kf::ModuleScope ms(f->module);
        return f->file.f_op->llseek(&f->file, off, whence);
    }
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

extern "C" int kf_dev_mmap(kf_devfile *f, void *, size_t len, int, int, int64_t off, void **addr) {
    if (f->major == KF_DEVMEM_MAJOR && f->file.f_op == kf::devmem_fops()) return kf::devmem_map(off, len, addr);
    return -ENODEV;  // driver mappings (vm_area_struct) are not modelled
}
