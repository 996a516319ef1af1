// The anti-replay window the ESP and SRTP receivers share.
#include <gtest/gtest.h>

#include <stdint.h>

#include "netrelay/replay.h"

namespace {

// Check, mark and empty, each bit's place worked out by hand: bit i is bit
// 31 - i % 32 of word i / 32, bit size - 1 the newest.
TEST(ReplayWindow, CheckMarkAndEmpty) {
    struct rp_window w;
    rp_init(&w, 64);
    EXPECT_EQ(2u, w.words);
    EXPECT_EQ(RP_PASS, rp_check(&w, 0)) << "an empty window";
    rp_mark(&w, 5);
    EXPECT_EQ(0x00000000u, w.bitmap[0]);
    EXPECT_EQ(0x00000001u, w.bitmap[1]) << "bit 63 is the newest";
    EXPECT_EQ(RP_SEEN, rp_check(&w, 0));
    EXPECT_EQ(RP_PASS, rp_check(&w, -1));
    EXPECT_EQ(RP_PASS, rp_check(&w, 1));
    rp_mark(&w, -2);
    EXPECT_EQ(0x00000005u, w.bitmap[1]) << "two behind: bit 61";
    rp_mark(&w, 33);  // each bit 33 toward bit 0
    EXPECT_EQ(0x0000000au, w.bitmap[0]);
    EXPECT_EQ(0x00000001u, w.bitmap[1]);
    EXPECT_EQ(RP_SEEN, rp_check(&w, -33));
    EXPECT_EQ(RP_SEEN, rp_check(&w, -35));
    EXPECT_EQ(RP_PASS, rp_check(&w, -34));
    EXPECT_EQ(RP_PASS, rp_check(&w, -63));
    EXPECT_EQ(RP_OLD, rp_check(&w, -64));
    EXPECT_EQ(RP_OLD, rp_check(&w, INT32_MIN));
    rp_mark(&w, 64);
    EXPECT_EQ(0u, w.bitmap[0]);
    EXPECT_EQ(1u, w.bitmap[1]) << "64 ahead leaves only the newest";
    rp_empty(&w);
    EXPECT_EQ(0u, w.bitmap[0] | w.bitmap[1]);
    rp_init(&w, 1000);
    EXPECT_EQ(256u, w.size) << "at most 256 bits";
    EXPECT_EQ(8u, w.words);
    rp_mark(&w, 1);
    rp_mark(&w, 200);
    EXPECT_EQ(RP_SEEN, rp_check(&w, -200));
    EXPECT_EQ(0x00000100u, w.bitmap[1]) << "bit 255 - 200 = 55";
    struct rp_window none;
    rp_init(&none, 0);
    EXPECT_EQ(RP_PASS, rp_check(&none, -1000)) << "a window of size 0 lets everything pass";
}

}  // namespace
