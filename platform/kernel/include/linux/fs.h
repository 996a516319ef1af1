#ifndef KF_LINUX_FS_H
#define KF_LINUX_FS_H
/* Kernel facade: character devices with the 2.6.11 file operations. */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct module;
struct vm_area_struct;

struct inode {
    unsigned int i_rdev;        /* MKDEV(major, minor) */
    void *i_private;
};

struct file {
    unsigned int f_flags;       /* O_RDONLY, O_NONBLOCK, ... as opened */
    loff_t f_pos;
    void *private_data;
    const struct file_operations *f_op;
    struct inode *f_inode;
};

/* A driver's designated initialiser names only the operations it has;
 * the others are none. */
#ifdef __cplusplus
#define __fop_none = nullptr
#else
#define __fop_none
#endif
struct file_operations {
    struct module *owner __fop_none;
    loff_t (*llseek)(struct file *, loff_t, int) __fop_none;
    ssize_t (*read)(struct file *, char __user *, size_t, loff_t *) __fop_none;
    ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *) __fop_none;
    int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long) __fop_none;
    int (*mmap)(struct file *, struct vm_area_struct *) __fop_none;
    int (*open)(struct inode *, struct file *) __fop_none;
    int (*release)(struct inode *, struct file *) __fop_none;
};
#undef __fop_none

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

static inline unsigned iminor(const struct inode *inode) { return MINOR(inode->i_rdev); }
static inline unsigned imajor(const struct inode *inode) { return MAJOR(inode->i_rdev); }

/* 2.6.11: a major of 0 asks for a free one, which is returned. */
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);

#ifdef __cplusplus
}
#endif
#endif
