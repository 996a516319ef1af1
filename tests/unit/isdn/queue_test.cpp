// Linked queues and fixed rings of the stack's runtime.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "isdn/common/isdn_common.h"
#include "tests/support/isdn_doubles.h"

namespace {

COM_MAILBOX mailbox(uint8_t type, uint8_t ch, uint8_t sub, uint32_t len, uint8_t fill) {
    COM_MAILBOX m{};
    m.type = type;
    m.ch = ch;
    m.sub = sub;
    m.len = len;
    memset(m.data, fill, sizeof m.data);
    return m;
}

TEST(ComQueue, ZeroHeadIsAnEmptyQueueAndKeepsOrder) {
    static COM_Q q;  // never initialised: zero-filled like the stack's globals
    COM_MAILBOX out = mailbox(0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
    EXPECT_EQ(0, COM_CheckQ(&q));
    EXPECT_EQ(0, COM_DeleteQ(&q, &out));
    EXPECT_EQ(0xEE, out.type);  // untouched on empty
    EXPECT_EQ(0xEEu, out.len);

    for (uint8_t i = 1; i <= 3; ++i) {
        COM_MAILBOX m = mailbox(i, static_cast<uint8_t>(i + 10), static_cast<uint8_t>(i + 20), 200, i);
        ASSERT_EQ(1, COM_AddQ(&q, &m, i));  // the argument, not m.len, is the count
    }
    for (uint8_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(1, COM_CheckQ(&q));
        ASSERT_EQ(1, COM_DeleteQ(&q, &out));
        EXPECT_EQ(i, out.type);
        EXPECT_EQ(i + 10, out.ch);
        EXPECT_EQ(i + 20, out.sub);
        EXPECT_EQ(i, out.len);
        EXPECT_EQ(i, out.data[i - 1]);
    }
    EXPECT_EQ(0, COM_CheckQ(&q));
    // still usable after running empty
    COM_MAILBOX m = mailbox(9, 0, 0, 0, 0);
    ASSERT_EQ(1, COM_AddQ(&q, &m, 0));
    ASSERT_EQ(1, COM_DeleteQ(&q, &out));
    EXPECT_EQ(9, out.type);
    EXPECT_EQ(0u, out.len);
}

TEST(ComQueue, LengthLimits) {
    COM_Q q{};
    COM_InitQ(&q);
    struct Case {
        uint32_t len;
        int added;
        int taken;
    } cases[] = {
        {266, 1, 1},    // the longest body handed out
        {267, 1, 0},    // queued, then dropped with the trace
        {268, 1, 0},    // the whole data field
        {269, 0, 0},    // beyond the mailbox: refused, nothing read past it
        {0xFFFFFFFFu, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        isdn_test::clear_traces();
        COM_MAILBOX m = mailbox(1, 2, 3, 0, 0x5A);
        EXPECT_EQ(c.added, COM_AddQ(&q, &m, c.len));
        COM_MAILBOX out = mailbox(0, 0, 0, 0, 0);
        EXPECT_EQ(c.taken, COM_DeleteQ(&q, &out));
        EXPECT_EQ(0, COM_CheckQ(&q));
        if (c.taken) {
            EXPECT_EQ(c.len, out.len);
            EXPECT_EQ(0x5A, out.data[c.len - 1]);
        } else {
            EXPECT_EQ(0u, out.len);
        }
        const int over = isdn_test::trace_count("************* length is over than 266 *************");
        EXPECT_EQ(c.added && !c.taken ? 1 : 0, over);
    }
    COM_MAILBOX big = mailbox(1, 0, 0, 269, 0);
    EXPECT_EQ(0, COM_AddQToFront(&q, &big));
    EXPECT_EQ(0, COM_CheckQ(&q));
}

TEST(ComQueue, AddToFrontAndMessageLength) {
    COM_Q q{};
    COM_MAILBOX a = mailbox(1, 0, 0, 4, 1), b = mailbox(2, 0, 0, 0x10005, 2);
    b.len = 5;
    ASSERT_EQ(1, COM_AddQ(&q, &a, 4));
    ASSERT_EQ(1, COM_AddQToFront(&q, &b));
    COM_MAILBOX out{};
    ASSERT_EQ(1, COM_DeleteQ(&q, &out));
    EXPECT_EQ(2, out.type);
    EXPECT_EQ(5u, out.len);
    ASSERT_EQ(1, COM_DeleteQ(&q, &out));
    EXPECT_EQ(1, out.type);
    // front insertion into an empty queue keeps the tail right
    ASSERT_EQ(1, COM_AddQToFront(&q, &b));
    ASSERT_EQ(1, COM_AddQ(&q, &a, 4));
    ASSERT_EQ(1, COM_DeleteQ(&q, &out));
    EXPECT_EQ(2, out.type);
    ASSERT_EQ(1, COM_DeleteQ(&q, &out));
    EXPECT_EQ(1, out.type);
    EXPECT_EQ(0, COM_CheckQ(&q));

    COM_MAILBOX m{};
    m.len = 0x12345;
    EXPECT_EQ(0x2345, COM_GetMsgLength(&m));
}

// Two producers (layer 3 and the gateway core's forced release on L3TOL2Q)
// and one consumer: nothing lost, each producer's order kept.
TEST(ComQueue, TwoProducersOneConsumer) {
    static COM_Q q;
    constexpr int kPer = 5000;
    auto producer = [](uint8_t who) {
        for (int i = 0; i < kPer; ++i) {
            COM_MAILBOX m = mailbox(who, 0, 0, 4, 0);
            memcpy(m.data, &i, sizeof i);
            while (!COM_AddQ(&q, &m, 4)) {
            }
        }
    };
    std::thread p1(producer, 1), p2(producer, 2);
    int next[3] = {0, 0, 0};
    int got = 0;
    while (got < 2 * kPer) {
        COM_MAILBOX out{};
        if (!COM_CheckQ(&q) || !COM_DeleteQ(&q, &out)) {
            std::this_thread::yield();
            continue;
        }
        int v;
        memcpy(&v, out.data, sizeof v);
        ASSERT_TRUE(out.type == 1 || out.type == 2);
        ASSERT_EQ(next[out.type], v);
        ++next[out.type];
        ++got;
    }
    p1.join();
    p2.join();
    EXPECT_EQ(0, COM_CheckQ(&q));
}

TEST(FixedRing, HoldsSixtyThreeEntriesAndWraps) {
    FIXED_Q r;
    memset(&r, 0xAB, sizeof r);
    InitFixedQueue(&r, "A NAME LONGER THAN NINETEEN");
    EXPECT_EQ(0, r.front);
    EXPECT_EQ(0, r.rear);
    EXPECT_STREQ("A NAME LONGER THAN ", reinterpret_cast<const char *>(r.qname));
    EXPECT_EQ(0, BRI_CheckCmd(&r));

    for (int i = 0; i < 63; ++i) ASSERT_EQ(1, BRI_FixLenEnqueue(&r, 0, static_cast<uint8_t>(i), 0, 0)) << i;
    EXPECT_EQ(0, BRI_FixLenEnqueue(&r, 0, 63, 0, 0));  // the 64th: one slot stays free
    uint8_t e[4];
    BRI_Get4ByteFromHDLCQueue(&r, e);
    EXPECT_EQ(0, e[1]);
    EXPECT_EQ(1, BRI_FixLenEnqueue(&r, 0, 63, 0, 0));  // now it fits, wrapping the index
    EXPECT_EQ(0, BRI_FixLenEnqueue(&r, 0, 64, 0, 0));
    for (int i = 1; i <= 63; ++i) {
        ASSERT_EQ(1, BRI_CheckCmd(&r));
        BRI_Get4ByteFromHDLCQueue(&r, e);
        EXPECT_EQ(i, e[1]);
    }
    EXPECT_EQ(0, BRI_CheckCmd(&r));
    EXPECT_EQ(r.front, r.rear);
}

// The tick thread writes, lapd_main reads: every entry arrives whole and
// in order across many wraps.
TEST(FixedRing, SingleProducerSingleConsumer) {
    static FIXED_Q r;
    InitFixedQueue(&r, "L1 TO L2 QUEUE");
    constexpr int kN = 20000;
    std::thread writer([] {
        for (int i = 0; i < kN; ++i) {
            const uint8_t lo = static_cast<uint8_t>(i), hi = static_cast<uint8_t>(i >> 8);
            while (!BRI_FixLenEnqueue(&r, lo, hi, static_cast<uint8_t>(~lo), static_cast<uint8_t>(~hi)))
                std::this_thread::yield();
        }
    });
    for (int i = 0; i < kN;) {
        if (!BRI_CheckCmd(&r)) {
            std::this_thread::yield();
            continue;
        }
        uint8_t e[4];
        BRI_Get4ByteFromHDLCQueue(&r, e);
        ASSERT_EQ(static_cast<uint8_t>(i), e[0]);
        ASSERT_EQ(static_cast<uint8_t>(i >> 8), e[1]);
        ASSERT_EQ(static_cast<uint8_t>(~e[0]), e[2]);
        ASSERT_EQ(static_cast<uint8_t>(~e[1]), e[3]);
        ++i;
    }
    writer.join();
}

}  // namespace
