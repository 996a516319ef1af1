// Socket buffers: headroom and layers in place, clones, copies, ownership.
#include "tests/unit/kfacade/kf_test.h"

#include <linux/skbuff.h>

namespace {

TEST_F(Kf, SkbLayersPushAndPullInPlace) {
    size_t live = kf_skb_live();
    struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
    ASSERT_NE(nullptr, skb);
    EXPECT_TRUE(kf_kmalloc_owns(skb->head));
    // Reserving shifts the data and tail pointers together, which is permitted only while the
    // buffer is still empty.
    skb_reserve(skb, 64);
    EXPECT_EQ(64, skb_headroom(skb));
    memcpy(skb_put(skb, 12), "rtp payload", 12);
    // The header goes into the headroom without moving the payload: 64 - 8 leaves 56 bytes in
    // front, and the length grows from 12 to 20.
    unsigned char *udp = skb_push(skb, 8);
    memset(udp, 0xee, 8);
    skb->h.raw = udp;
    EXPECT_EQ(20u, skb->len);
    EXPECT_EQ(56, skb_headroom(skb));
    EXPECT_EQ(nullptr, skb_pull(skb, 21));  // more than is there: nothing moves
    EXPECT_EQ(20u, skb->len);
    EXPECT_EQ(udp + 8, skb_pull(skb, 8));
    // The 12 bytes copied include the terminating zero, so the payload can be compared as a
    // string.
    EXPECT_STREQ("rtp payload", reinterpret_cast<char *>(skb->data));
    EXPECT_TRUE(pskb_may_pull(skb, 12));
    EXPECT_FALSE(pskb_may_pull(skb, 13));
    EXPECT_EQ(live + 1, kf_skb_live());
    kfree_skb(skb);
    EXPECT_EQ(live, kf_skb_live());
    EXPECT_EQ(0, kf_memory_errors());
}

TEST_F(Kf, SkbClonesShareDataCopiesDoNot) {
    size_t blocks = kf_kmalloc_live();
    struct sk_buff *skb = dev_alloc_skb(100);
    ASSERT_NE(nullptr, skb);
    EXPECT_EQ(16, skb_headroom(skb));
    memcpy(skb_put(skb, 4), "abcd", 4);
    skb->nh.raw = skb->data;
    struct sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
    // The second argument is the copy's new headroom, 40 bytes instead of the original's 16.
    struct sk_buff *copy = skb_copy_expand(skb, 40, 0, GFP_ATOMIC);
    ASSERT_NE(nullptr, clone);
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(skb_cloned(skb));
    EXPECT_EQ(skb->data, clone->data);
    EXPECT_NE(skb->data, copy->data);
    EXPECT_EQ(40, skb_headroom(copy));
    EXPECT_EQ(copy->data, copy->nh.raw);  // layer pointers follow the data
    // The write goes through one buffer and shows in the clone, while the copy keeps its own 'a'.
    skb->data[0] = 'X';
    EXPECT_EQ('X', clone->data[0]);
    EXPECT_EQ('a', copy->data[0]);
    kfree_skb(skb);
    EXPECT_EQ('X', clone->data[0]);  // the data lives while a clone holds it
    kfree_skb(clone);
    kfree_skb(copy);
    // The shared block is freed with its last holder, so after all three frees the count is back
    // where it started.
    EXPECT_EQ(blocks, kf_kmalloc_live());
}

TEST_F(Kf, SkbFreedTwiceIsAMemoryError) {
    struct sk_buff *skb = alloc_skb(32, GFP_ATOMIC);
    ASSERT_NE(nullptr, skb);
    skb_get(skb);
    kfree_skb(skb);  // one of two users
    EXPECT_EQ(0, kf_memory_errors());
    kfree_skb(skb);
    // There were two users, from the allocation and skb_get, so the third free is the one counted.
    kfree_skb(skb);
    EXPECT_EQ(1, kf_memory_errors());
}

TEST_F(Kf, SkbPutPastTheEndIsABug) {
    struct sk_buff *skb = alloc_skb(32, GFP_ATOMIC);
    ASSERT_NE(nullptr, skb);
    // The statement runs in a child process. The parent's buffer is untouched and still has to be
    // freed below, and echoing printk puts the message on stderr, where the death test looks for
    // it.
    EXPECT_DEATH({
        kf_printk_echo(1);
        skb_put(skb, 33);
    }, "skb_put: overflow by 33");
    kfree_skb(skb);
}

}  // namespace
