#ifndef TESTS_SUPPORT_RECEIVED_SKB_H
#define TESTS_SUPPORT_RECEIVED_SKB_H
// A received frame as the receive path hands it on, for tests that call
// module code with a packet: data at the IP header, the link header in
// front.  (Tests that see the facade's headers only.)
#include <string.h>

#include <linux/skbuff.h>

#include "tests/support/bytes.h"

namespace tg_test {

inline struct sk_buff *received_skb(const Bytes &frame) {
    struct sk_buff *skb = alloc_skb(unsigned(frame.size()) + 64, GFP_ATOMIC);
    skb_reserve(skb, 18);
    memcpy(skb_put(skb, unsigned(frame.size())), frame.data(), frame.size());
    skb->mac.raw = skb->data;
    skb_pull(skb, 14);
    skb->nh.raw = skb->data;
    return skb;
}

}  // namespace tg_test
#endif
