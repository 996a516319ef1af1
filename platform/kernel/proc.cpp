// proc files and seq_file.  Entries are kept by their path below /proc;
// the boundary opens those below /proc/driver through kf_proc_*.  An
// entry removed while open stays until its last file is closed; reads and
// writes of such a file then fail with -EIO.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <stdarg.h>

#include <map>
#include <mutex>
#include <new>
#include <string>

#include <linux/kernel.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <asm/uaccess.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace kf {
namespace {

// Keeps the table of proc entries that modules create and runs the host's opens, reads and writes
// against them. An entry goes into one map; kf_proc_open finds it there, counts the open and hands
// back a kf_procfile, through which later calls reach the entry's proc_fops or, without those, its
// read_proc and write_proc. File operations can in turn use the seq_file half: seq_open attaches
// it, seq_read has the whole text produced into a buffer and copies slices of it, and seq_release
// frees it. Module callbacks run outside g_lock.
constexpr size_t kPage = 4096;
constexpr size_t kProcBlock = kPage - 1024;  // what one read_proc call may produce

// The map owns a Node while it is listed; after removal its open files do, and the close that
// brings opens to zero deletes it. Modules hold a pointer to the embedded pde, whose kf_node leads
// back here, so a Node must stay at one address.
struct Node {
    proc_dir_entry pde{};
    std::string path;       // below /proc, e.g. "driver/relay_stat"
    std::string leaf;
    bool dir = false;
    bool removed = false;
    int opens = 0;
    int module = -1;
};

std::mutex g_lock;  // guards g_nodes and every Node's removed/opens
// Built at the first call and never freed, so the initialiser of proc_root_driver can create an
// entry during static initialisation.
std::map<std::string, Node *> &nodes() {
    static auto *m = new std::map<std::string, Node *>;
    return *m;
}

// Leading slashes go, so "/driver/x" and "driver/x" give the same key. With a parent its path
// comes first: "x" below "driver" gives "driver/x".
std::string path_of(const char *name, proc_dir_entry *parent) {
    std::string p;
    if (parent && parent->kf_node) p = static_cast<Node *>(parent->kf_node)->path + "/";
    p += name;
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    return p;
}

Node *create(const char *name, mode_t mode, proc_dir_entry *parent, bool dir) {
    if (!name || !*name) return nullptr;
    std::string path = path_of(name, parent);
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = nodes().find(path);
    // A directory asked for twice gives the one that exists, with its first mode and owner. Any
    // other clash of paths gives null, so a listed Node is not replaced.
    if (it != nodes().end()) {
        if (dir && it->second->dir) return it->second;
        return nullptr;
    }
    Node *n = new (std::nothrow) Node;
    if (!n) return nullptr;
    n->path = path;
    size_t slash = path.rfind('/');
    n->leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    n->dir = dir;
    n->module = current_module();
    // Points into leaf's own storage, so leaf must not change once this is set.
    n->pde.name = n->leaf.c_str();
    n->pde.namelen = static_cast<unsigned short>(n->leaf.size());
    n->pde.mode = mode;
    n->pde.parent = parent;
    n->pde.kf_node = n;
    nodes()[path] = n;
    return n;
}

// Drops the entry from the tree; frees it now or at its last close.
// Called with g_lock held.
void detach(std::map<std::string, Node *>::iterator it) {
    Node *n = it->second;
    nodes().erase(it);
    n->removed = true;
    if (n->opens == 0) delete n;
}

}  // namespace

int proc_drop_module(int module) {
    std::lock_guard<std::mutex> lk(g_lock);
    int count = 0;
    for (auto it = nodes().begin(); it != nodes().end();) {
        // Step on before detaching, since erasing cur invalidates that iterator. The message comes
        // first because detach frees the key it prints.
        auto cur = it++;
        if (cur->second->module == module) {
            printk_line("unload: proc entry /proc/%s left behind", cur->first.c_str());
            detach(cur);
            ++count;
        }
    }
    return count;
}

}  // namespace kf

using namespace kf;

// One open file. It holds one count in node->opens until kf_proc_release. file.f_inode points at
// the inode beside it, so the struct must not be copied.
struct kf_procfile {
    Node *node;
    struct inode inode;
    struct file file;
};

namespace {
proc_dir_entry *driver_dir() {
    static proc_dir_entry *d = [] {
        ModuleScope ms(-1);
        Node *n = create("driver", S_IFDIR | 0555, nullptr, true);
        return n ? &n->pde : nullptr;
    }();
    return d;
}
}  // namespace

extern "C" struct proc_dir_entry *proc_root_driver;
struct proc_dir_entry *proc_root_driver = driver_dir();

extern "C" struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode, struct proc_dir_entry *parent) {
    kf_might_sleep(__FILE__, __LINE__);
    Node *n = create(name, (mode & S_IFMT) ? mode : (mode | S_IFREG), parent, S_ISDIR(mode));
    return n ? &n->pde : nullptr;
}

extern "C" struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent) {
    kf_might_sleep(__FILE__, __LINE__);
    Node *n = create(name, S_IFDIR | 0555, parent, true);
    return n ? &n->pde : nullptr;
}

extern "C" void remove_proc_entry(const char *name, struct proc_dir_entry *parent) {
    kf_might_sleep(__FILE__, __LINE__);
    if (!name) return;
    std::string path = path_of(name, parent);
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = nodes().find(path);
    if (it != nodes().end()) detach(it);
}

extern "C" int kf_proc_open(const char *name, unsigned flags, kf_procfile **out) {
    if (!name || !out) return -EINVAL;
    std::string path = std::string("driver/") + name;
    Node *n;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto it = nodes().find(path);
        if (it == nodes().end()) return -ENOENT;
        n = it->second;
        if (n->dir) return -EISDIR;
        unsigned acc = flags & O_ACCMODE;
        // Bits of user, group and other count alike; no identity is compared. Read-write needs
        // both kinds: mode 0444 opened O_RDWR passes the first half and fails the second, as no
        // bit of 0222 is set.
        if ((acc != O_WRONLY && !(n->pde.mode & 0444)) || (acc != O_RDONLY && !(n->pde.mode & 0222)))
            return -EACCES;
        // Counted under the same lock as the lookup, so a removal from here on leaves the Node in
        // place for this file.
        ++n->opens;
    }
    module_open(n->module, 1);
    auto *f = new (std::nothrow) kf_procfile{};
    if (!f) {
        {
            std::lock_guard<std::mutex> lk(g_lock);
            if (--n->opens == 0 && n->removed) delete n;
        }
        module_open(n->module, -1);
        return -ENOMEM;
    }
    f->node = n;
    f->inode.i_private = &n->pde;
    f->file.f_flags = flags;
    f->file.f_inode = &f->inode;
    // The table is taken at open, so a later change of proc_fops affects later opens only. Null
    // sends reads and writes to read_proc and write_proc.
    f->file.f_op = n->pde.proc_fops;
    if (f->file.f_op && f->file.f_op->open) {
        ModuleScope ms(n->module);
        int rc = f->file.f_op->open(&f->inode, &f->file);
        if (rc < 0) {
            f->file.f_op = nullptr;  // no release for a failed open
            // Undoes the open count and the module's count and frees f; *out stays untouched.
            kf_proc_release(f);
            return rc;
        }
    }
    *out = f;
    return 0;
}

extern "C" int kf_proc_mode(const char *name, mode_t *mode) {
    if (!name || !mode) return -EINVAL;
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = nodes().find(std::string("driver/") + name);
    if (it == nodes().end()) return -ENOENT;
    *mode = it->second->pde.mode;
    return 0;
}

namespace {
// The 2.6 read_proc protocol: the callback fills a page from offset off and
// either leaves *start NULL (the page holds the file from 0), points *start
// into the page (n bytes from there are the data at off), or sets *start
// to a small number (the data is at the page's start and off moves by it).
ssize_t read_proc_file(kf_procfile *f, char *ubuf, size_t count) {
    proc_dir_entry &pde = f->node->pde;
    if (!pde.read_proc) return -EIO;
    char *page = static_cast<char *>(kmalloc(kPage, GFP_KERNEL));
    if (!page) return -ENOMEM;
    ssize_t total = 0;
    int eof = 0;
    loff_t &pos = f->file.f_pos;
    while (count > 0 && !eof) {
        // The callback is told of at most 3072 bytes though the page has 4096, which leaves 1024
        // for one that runs somewhat over.
        int want = static_cast<int>(count < kProcBlock ? count : kProcBlock);
        char *start = nullptr;
        int n;
        {
            ModuleScope ms(f->node->module);
            n = pde.read_proc(page, &start, static_cast<off_t>(pos), want, &eof, pde.data);
        }
        if (n < 0) {
            // An error after some bytes were copied ends the read with those bytes; the code
            // itself is returned only when there are none.
            if (total == 0) total = n;
            break;
        }
        if (n == 0) break;
        loff_t step;
        if (!start) {
            if (n > static_cast<int>(kPage)) n = static_cast<int>(kPage);
            // The page holds the file from byte 0, so the part before pos is cut off. With n 100,
            // pos 40 and want 30, 60 bytes remain, 30 are copied from page + 40 and pos becomes
            // 70. Once pos reaches 100 nothing remains and the loop ends.
            n -= static_cast<int>(pos);
            if (n <= 0) break;
            if (n > want) n = want;
            start = page + pos;
            step = n;
        } else if (start < page) {
            // Here start is a number and not an address. With start 1, n 50 and want at least 50,
            // the first 50 bytes of the page are copied and pos moves by 1, so a callback can
            // count records in off.
            if (n > want) n = want;
            step = reinterpret_cast<uintptr_t>(start);
            start = page;
        } else {
            if (start + n > page + kPage || n > want) n = want;
            step = n;
        }
        if (copy_to_user(ubuf, start, static_cast<unsigned long>(n))) {
            if (total == 0) total = -EFAULT;
            break;
        }
        pos += step;
        ubuf += n;
        count -= static_cast<size_t>(n);
        total += n;
    }
    kfree(page);
    return total;
}
}  // namespace

extern "C" ssize_t kf_proc_read(kf_procfile *f, void *buf, size_t count) {
    if (!f) return -EBADF;
    if (f->node->removed) return -EIO;
    if ((f->file.f_flags & O_ACCMODE) == O_WRONLY) return -EBADF;
    if (f->file.f_op) {
        if (!f->file.f_op->read) return -EINVAL;
        ModuleScope ms(f->node->module);
        return f->file.f_op->read(&f->file, static_cast<char *>(buf), count, &f->file.f_pos);
    }
    return read_proc_file(f, static_cast<char *>(buf), count);
}

extern "C" ssize_t kf_proc_write(kf_procfile *f, const void *buf, size_t count) {
    if (!f) return -EBADF;
    if (f->node->removed) return -EIO;
    if ((f->file.f_flags & O_ACCMODE) == O_RDONLY) return -EBADF;
    ModuleScope ms(f->node->module);
    if (f->file.f_op) {
        if (!f->file.f_op->write) return -EINVAL;
        return f->file.f_op->write(&f->file, static_cast<const char *>(buf), count, &f->file.f_pos);
    }
    if (!f->node->pde.write_proc) return -EIO;
    return f->node->pde.write_proc(&f->file, static_cast<const char *>(buf), count, f->node->pde.data);
}

extern "C" int kf_proc_release(kf_procfile *f) {
    if (!f) return -EBADF;
    int rc = 0;
    Node *n = f->node;
    // The callback runs before the open count drops, so the entry still exists for it. Its result
    // is returned, but the file is closed whatever it says.
    if (f->file.f_op && f->file.f_op->release) {
        ModuleScope ms(n->module);
        rc = f->file.f_op->release(&f->inode, &f->file);
    }
    // Copied now because the block below can delete n.
    int module = n->module;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        if (--n->opens == 0 && n->removed) delete n;
    }
    module_open(module, -1);
    delete f;
    return rc;
}

// ---- seq_file ----

namespace {
// The single record: a non-null token at position 0, null elsewhere. As single_next returns null,
// fill calls show once per pass.
void *single_start(struct seq_file *, loff_t *pos) { return *pos == 0 ? reinterpret_cast<void *>(1) : nullptr; }
void *single_next(struct seq_file *, void *, loff_t *pos) {
    ++*pos;
    return nullptr;
}
void single_stop(struct seq_file *, void *) {}
int single_show(struct seq_file *m, void *v) { return m->kf_single_show(m, v); }
const seq_operations kSingleOps = {single_start, single_stop, single_next, single_show};

// Produces the whole text into m->buf, growing it until it fits.
int fill(seq_file *m) {
    size_t size = m->size ? m->size : kPage;
    for (;;) {
        if (!m->buf || m->size < size) {
            kfree(m->buf);
            m->buf = static_cast<char *>(kmalloc(size, GFP_KERNEL));
            if (!m->buf) {
                m->size = 0;
                return -ENOMEM;
            }
            m->size = size;
        }
        // Each pass starts over from the first record, because text cut off by an overflow cannot
        // be continued. show may thus run several times for one read and must not have effects
        // that add up.
        m->count = 0;
        m->from = 0;
        m->kf_overflow = 0;
        loff_t pos = 0;
        void *v = m->op->start(m, &pos);
        int err = 0;
        while (v) {
            err = m->op->show(m, v);
            if (err < 0 || m->kf_overflow) break;
            v = m->op->next(m, v, &pos);
        }
        m->op->stop(m, v);
        if (err < 0) return err;
        if (!m->kf_overflow) return 0;
        // From 4096 the passes go on with 8192, 16384 and so on up to 131072 bytes; a text that
        // does not fit there fails with -ENOMEM.
        size *= 2;
        if (size > (64u << 10) * 2) return -ENOMEM;  // kmalloc's largest block
    }
}
}  // namespace

extern "C" int seq_open(struct file *file, const struct seq_operations *op) {
    auto *m = static_cast<seq_file *>(kmalloc(sizeof(seq_file), GFP_KERNEL));
    if (!m) return -ENOMEM;
    memset(m, 0, sizeof *m);
    m->op = op;
    m->index = -1;  // no text produced yet
    file->private_data = m;
    return 0;
}

extern "C" ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos) {
    auto *m = static_cast<seq_file *>(file->private_data);
    if (!m) return -EINVAL;
    // Text is produced at the first read and again when reading starts from 0. Other offsets take
    // slices of the kept buffer, so one pass through the file sees one text. With count 5000, a
    // read of 4096 at offset 4096 gives the last 904 bytes.
    if (m->index < 0 || *ppos == 0) {
        int rc = fill(m);
        if (rc < 0) return rc;
        m->index = 0;
    }
    if (*ppos < 0) return -EINVAL;
    size_t pos = static_cast<size_t>(*ppos);
    if (pos >= m->count) return 0;
    size_t n = m->count - pos < size ? m->count - pos : size;
    unsigned long miss = copy_to_user(buf, m->buf + pos, n);
    if (miss == n) return -EFAULT;
    n -= miss;
    *ppos += static_cast<loff_t>(n);
    return static_cast<ssize_t>(n);
}

extern "C" loff_t seq_lseek(struct file *file, loff_t offset, int whence) {
    loff_t pos;
    switch (whence) {
    case 0: pos = offset; break;
    case 1: pos = file->f_pos + offset; break;
    default: return -EINVAL;
    }
    if (pos < 0) return -EINVAL;
    file->f_pos = pos;
    return pos;
}

extern "C" int seq_release(struct inode *, struct file *file) {
    auto *m = static_cast<seq_file *>(file->private_data);
    if (m) {
        kfree(m->buf);
        kfree(m);
    }
    file->private_data = nullptr;
    return 0;
}

// Appends all of data or nothing. The overflow flag stays set until fill's next pass, so later
// writes of the same pass fail at once.
extern "C" int seq_write(struct seq_file *m, const void *data, size_t len) {
    if (m->kf_overflow || m->count + len > m->size) {
        m->kf_overflow = 1;
        return -1;
    }
    memcpy(m->buf + m->count, data, len);
    m->count += len;
    return 0;
}

extern "C" int seq_printf(struct seq_file *m, const char *fmt, ...) {
    if (m->kf_overflow) return -1;
    va_list ap;
    va_start(ap, fmt);
    size_t room = m->size - m->count;
    int n = vsnprintf(m->buf + m->count, room, fmt, ap);
    va_end(ap);
    // vsnprintf needs a byte for the terminating null, so a text of exactly room bytes counts as
    // an overflow, whereas seq_write may use the last byte. count leaves the null out, and the
    // next text overwrites it.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        m->kf_overflow = 1;
        return -1;
    }
    m->count += static_cast<size_t>(n);
    return 0;
}

extern "C" int seq_puts(struct seq_file *m, const char *s) { return seq_write(m, s, strlen(s)); }
extern "C" int seq_putc(struct seq_file *m, char c) { return seq_write(m, &c, 1); }

extern "C" int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data) {
    int rc = seq_open(file, &kSingleOps);
    if (rc) return rc;
    auto *m = static_cast<seq_file *>(file->private_data);
    m->kf_single_show = show;
    m->private_data = data;
    return 0;
}

extern "C" int single_release(struct inode *inode, struct file *file) { return seq_release(inode, file); }
