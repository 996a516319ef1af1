/*
 * netrelay: stand-ins for the parts of the module that are not built yet.
 * Each does what the frame needs of its part and nothing more: it starts
 * and ends without error, owns no resource (of the /proc files, only the
 * listings of parts that exist, ESP's and SRTP's), and answers its part's
 * commands as unassigned (-1).  What the packet path calls of a part
 * is in a file of that part's own beside this one, answering "not
 * applied"; each goes when its part lands, and a test may link a double
 * of one part in place of its file.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/string.h>

#include "netrelay/crypto.h"
#include "netrelay/esp.h"
#include "netrelay/if_relay.h"
#include "netrelay/srtp.h"

extern "C" {

/* proxy frame, commands 50-99 */
int proxy_open(void) { return 0; }
int proxy_close(void) { return 0; }
int proxy_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -1; }

/* mirroring, IP filter, address-conflict watcher */
int ipdump_create(void) { return 0; }
void ipdump_destroy(void) {}
int ipblock_create(void) { return 0; }
void ipblock_destroy(void) {}
int ipwatch_setup(u32) { return 0; }

/* relay /proc files: of the five, the ESP and SRTP listings alone */
static int if_proc_open_crypt(struct inode *, struct file *file) { return single_open(file, crypto_show, NULL); }
static int if_proc_open_srtp(struct inode *, struct file *file) { return single_open(file, srtp_show, NULL); }

static const struct file_operations if_proc_crypt_fops = {
    .llseek = seq_lseek, .read = seq_read, .open = if_proc_open_crypt, .release = single_release};
static const struct file_operations if_proc_srtp_fops = {
    .llseek = seq_lseek, .read = seq_read, .open = if_proc_open_srtp, .release = single_release};

static int if_proc_listing(const char *name, const struct file_operations *fops) {
    struct proc_dir_entry *e = create_proc_entry(name, 0444, proc_root_driver);
    if (!e) return -ENOMEM;
    e->proc_fops = fops;
    return 0;
}

int if_create_file(void) {
    int rc = if_proc_listing("relay_crypt", &if_proc_crypt_fops);
    if (!rc) {
        rc = if_proc_listing("relay_srtp", &if_proc_srtp_fops);
        if (rc) remove_proc_entry("relay_crypt", proc_root_driver);
    }
    return rc;
}
void if_remove_file(void) {
    remove_proc_entry("relay_srtp", proc_root_driver);
    remove_proc_entry("relay_crypt", proc_root_driver);
}

/* telephone events */
void rfc2833_init(void) {}
int rfc2833_rcv_set(struct if_head *, const struct ioc_rfc2833_cfg *) { return 0; }
int rfc2833_send_set(struct if_head *, const struct ioc_rfc2833_cfg *) { return 0; }

/* task trace, command 0x11 */
int if_proc_trace(unsigned long) { return -1; }

}  /* extern "C" */
