/* netrelay: stand-in for the one-packet capture at the packet path's
 * capture points: never armed. */
#include "netrelay/if_path.h"

extern "C" {

void if_dump_capture(struct sk_buff *, const struct nf_ifh *, u32) {}

}  /* extern "C" */
