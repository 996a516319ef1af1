/*
 * netrelay: stand-ins for the parts of the module that are not built yet.
 * Each does what the frame needs of its part and nothing more: it starts
 * and ends without error, owns no resource (of the /proc files, only the
 * listing of a part that exists, ESP's), and answers its part's commands
 * as unassigned (-501).  What the packet path calls of a part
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

extern "C" {

/* SRTP sessions, commands from 200 */
int srtp_init(int) { return 0; }
int srtp_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -501; }


}  /* extern "C" */
