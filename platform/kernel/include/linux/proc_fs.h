#ifndef KF_LINUX_PROC_FS_H
#define KF_LINUX_PROC_FS_H
/* Kernel facade: proc files.  Entries are named by their path below
 * /proc ("driver/relay_stat", or "relay_stat" under proc_root_driver);
 * the boundary reaches those below /proc/driver. */
#include <linux/types.h>
#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (read_proc_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
typedef int (write_proc_t)(struct file *file, const char __user *buffer, unsigned long count, void *data);

struct proc_dir_entry {
    const char *name;           /* last path element */
    unsigned short namelen;
    mode_t mode;
    struct module *owner;
    struct proc_dir_entry *parent;
    const struct file_operations *proc_fops;
    read_proc_t *read_proc;
    write_proc_t *write_proc;
    void *data;
    unsigned long size;
    void *kf_node;              /* the facade's record */
};

extern struct proc_dir_entry *proc_root_driver;

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode, struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);

static inline struct proc_dir_entry *create_proc_read_entry(const char *name, mode_t mode,
                                                            struct proc_dir_entry *base,
                                                            read_proc_t *read_proc, void *data) {
    struct proc_dir_entry *res = create_proc_entry(name, mode, base);
    if (res) {
        res->read_proc = read_proc;
        res->data = data;
    }
    return res;
}

static inline struct proc_dir_entry *PDE(const struct inode *inode) {
    return (struct proc_dir_entry *)inode->i_private;
}

#ifdef __cplusplus
}
#endif
#endif
