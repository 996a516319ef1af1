/*
 * netrelay: stand-ins for the parts of the module that are not built yet.
 * Each does what the frame needs of its part and nothing more: it starts
 * and ends without error, owns no resource, and answers its part's
 * commands as unassigned (-1, crypto -501).  What the packet path calls of
 * a part is in a file of that part's own beside this one, answering "not
 * applied"; each goes when its part lands, and a test may link a double
 * of one part in place of its file.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "netrelay/crypto.h"
#include "netrelay/if_relay.h"

extern "C" {

/* proxy commands 50-99 */
int proxy_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -1; }

/* ESP associations */
void esp_head_release(int) {}

/* SRTP sessions, commands from 200 */
int srtp_init(int) { return 0; }
int srtp_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return -501; }

/* mirroring, IP filter, address-conflict watcher */
int ipdump_create(void) { return 0; }
void ipdump_destroy(void) {}
int ipblock_create(void) { return 0; }
void ipblock_destroy(void) {}
int ipwatch_setup(u32) { return 0; }

/* relay /proc files */
int if_create_file(void) { return 0; }
void if_remove_file(void) {}

/* telephone events */
void rfc2833_init(void) {}
int rfc2833_rcv_set(struct if_head *, const struct ioc_rfc2833_cfg *) { return 0; }
int rfc2833_send_set(struct if_head *, const struct ioc_rfc2833_cfg *) { return 0; }

/* task trace, command 0x11 */
int if_proc_trace(unsigned long) { return -1; }

}  /* extern "C" */
