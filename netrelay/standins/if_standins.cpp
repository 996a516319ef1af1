/*
 * netrelay: stand-ins for the parts of the module that are not built yet.
 * Each does what the frame needs of its part and nothing more: it starts
 * and ends without error, owns no resource, and answers its part's
 * commands as unassigned (-1).  What the packet path calls of a part is
 * in a file of that part's own beside this one, answering "not applied";
 * each goes when its part lands, and a test may link a double of one part
 * in place of its file.
 */
#include <linux/kernel.h>

#include "netrelay/if_relay.h"

extern "C" {

/* proxy commands 50-99 */
int proxy_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -1; }

}  /* extern "C" */
