#ifndef KF_LINUX_SEQ_FILE_H
#define KF_LINUX_SEQ_FILE_H
/* Kernel facade: seq_file.  The whole text of a file is produced at the
 * first read after open or after a seek to 0, then served in pieces. */
#include <linux/types.h>
#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

struct seq_file;

struct seq_operations {
    void *(*start)(struct seq_file *m, loff_t *pos);
    void (*stop)(struct seq_file *m, void *v);
    void *(*next)(struct seq_file *m, void *v, loff_t *pos);
    int (*show)(struct seq_file *m, void *v);
};

struct seq_file {
    char *buf;
    size_t size;
    size_t from;
    size_t count;
    loff_t index;
    const struct seq_operations *op;
    void *private_data;         /* "private" in C code; a keyword in C++ */
    int kf_overflow;
    int (*kf_single_show)(struct seq_file *, void *);
};

int seq_open(struct file *file, const struct seq_operations *op);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
int seq_release(struct inode *inode, struct file *file);
int seq_printf(struct seq_file *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int seq_puts(struct seq_file *m, const char *s);
int seq_putc(struct seq_file *m, char c);
int seq_write(struct seq_file *m, const void *data, size_t len);

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_release(struct inode *inode, struct file *file);

#ifdef __cplusplus
}
#endif
#endif
