// The SRTP entries as doubles: no session, unless a test sets another
// answer (path_doubles.h).
#include "tests/component/netrelay/path_doubles.h"

#include "netrelay/if_path.h"

extern "C" {

int srtp_in_process(struct sk_buff *, struct if_head *, u32, u16) { return path_double::srtp_in_rc(); }
int srtp_out_process(struct net_device *, struct sk_buff *) {
    path_double::srtp_out_offered();
    return 1;
}

}  // extern "C"
