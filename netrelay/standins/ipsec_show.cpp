/* netrelay: stand-in for the text of /proc/driver/relay_crypt: no ESP
 * association exists. */
#include "netrelay/if_relay.h"

extern "C" {

int crypto_show(struct seq_file *) { return 0; }

}  /* extern "C" */
