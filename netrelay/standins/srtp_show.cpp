/* netrelay: stand-in for the text of /proc/driver/relay_srtp: no SRTP
 * session exists. */
#include "netrelay/if_relay.h"

extern "C" {

int srtp_show(struct seq_file *) { return 0; }

}  /* extern "C" */
