#ifndef NETRELAY_IF_PROC_H
#define NETRELAY_IF_PROC_H
/* netrelay: the listings under /proc/driver, each one seq_file show over
 * a state that a masked section reads whole. */
#include <linux/types.h>
#include <linux/fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>

/* single_open with an output buffer of size bytes to start from (a
 * listing that outgrows it gets a bigger one). */
static inline int if_single_open(struct file *file, int (*show)(struct seq_file *, void *), size_t size) {
    int rc = single_open(file, show, NULL);
    if (rc) return rc;
    struct seq_file *m = (struct seq_file *)file->private_data;
    m->buf = (char *)kmalloc(size, GFP_KERNEL);
    if (m->buf) m->size = size;
    return 0;
}

#endif
