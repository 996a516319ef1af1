// Retransmission buffer: the ring against a model of its rules, the wrap
// and the drain that follows it, the heap list, a list that contradicts
// itself.
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "ctrllink/pt_pkt_tx.h"

namespace {

// Record header with the datagram header: 52 bytes on the board's 32-bit
// layout; 64 here, raised to the 8-byte alignment of the host's pointers.
constexpr size_t kH = sizeof(void *) == 8 ? 64 : 52;
constexpr size_t kAlign = sizeof(void *) == 8 ? 8 : 4;
constexpr size_t kRing = 20480;

size_t SizeFor(size_t payload) { return kH + (payload + kAlign - 1) / kAlign * kAlign; }

// The ring's rules, read plainly: records in order from drain to fill;
// a record goes at fill if strictly less than the room to the ring's end
// (or, wrapped, to the drain position), else at the begin if strictly less
// than the room before drain; the drain position steps over released
// records up to and including the one being released, and jumps from a
// marked tail (or from fewer than H bytes) back to the begin.
struct RingModel {
    size_t drain = 0, fill = 0;
    std::map<size_t, std::pair<size_t, bool>> recs;  // offset -> size, in use
    std::vector<size_t> tails;                        // fill positions a wrap left behind
    int wraps = 0, jumps = 0;

    long reserve(size_t s) {
        if (drain <= fill) {
            if (s < kRing - fill) return take(fill, s);
            if (s < drain) {
                if (fill != kRing - 1) tails.push_back(fill);
                ++wraps;
                if (drain == fill) drain = 0;
                fill = 0;
                return take(0, s);
            }
            return -1;
        }
        if (s < drain - fill) return take(fill, s);
        return -1;
    }
    long take(size_t at, size_t s) {
        std::erase_if(tails, [&](size_t t) { return t >= at && t < at + s; });  // overwritten
        recs[at] = {s, true};
        fill = at + s;
        return static_cast<long>(at);
    }
    void release(size_t at) {
        recs[at].second = false;
        bool passed = false;
        while (!passed && drain != fill) {
            auto it = recs.find(drain);
            if (it == recs.end() || it->second.second) break;
            bool wrapped = fill < drain;
            passed = drain == at;
            size_t size = it->second.first;
            recs.erase(it);
            drain += size;
            if (wrapped) {
                size_t rest = kRing - drain;
                bool tail = false;
                for (size_t t : tails) tail |= t == drain;
                if (rest < kH || (rest < kH + 1025 && tail)) {
                    drain = 0;
                    ++jumps;
                }
            }
        }
    }
};

uint8_t *Begin() { return g_strTxStcRBufInfo.pucBegin; }
size_t Off(const uint8_t *p) { return static_cast<size_t>(p - Begin()); }
bool InRing(const PtRBufNode *r) {
    auto p = reinterpret_cast<const uint8_t *>(r);
    return p >= Begin() && p < Begin() + kRing;
}

// A held packet: the datagram header says its length and sequence number,
// the payload a pattern of its own.
void Fill(PtRBufNode *r, size_t payload, uint16_t seq) {
    uint8_t *d = r->strSndInfo.aucPkt;
    memset(d, 0, PT_PKT_HDR_LEN);
    d[4] = static_cast<uint8_t>(payload >> 8);
    d[5] = static_cast<uint8_t>(payload);
    d[6] = static_cast<uint8_t>(seq >> 8);
    d[7] = static_cast<uint8_t>(seq);
    for (size_t i = 0; i < payload; ++i) d[PT_PKT_HDR_LEN + i] = static_cast<uint8_t>(seq * 7 + i);
    r->strSndInfo.usPktLen = static_cast<uint16_t>(payload + PT_PKT_HDR_LEN);
    r->strSndInfo.ulDstIPAddr = 0xC0000202u;
}
bool Intact(const PtRBufNode *r, size_t payload, uint16_t seq) {
    const uint8_t *d = r->strSndInfo.aucPkt;
    if (r->usNodeSeqNo != seq || r->strSndInfo.usPktLen != payload + PT_PKT_HDR_LEN) return false;
    for (size_t i = 0; i < payload; ++i)
        if (d[PT_PKT_HDR_LEN + i] != static_cast<uint8_t>(seq * 7 + i)) return false;
    return true;
}

class CtrlLinkRBuf : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_EQ(ptPktTxInitRBuf(), 0); }
    void TearDown() override { ptPktTxTermRBuf(); }

    struct Held {
        PtRBufNode *r;
        size_t payload;
        uint16_t seq;
    };
    PtRBufNode *Hold(size_t payload, uint16_t seq) {
        PtRBufNode *r = ptPktTxRBufReserveSpace(static_cast<uint16_t>(payload));
        if (!r) return nullptr;
        Fill(r, payload, seq);
        EXPECT_EQ(ptPktTxRBufRegisterWithReservedSpace(r), 0);
        return r;
    }
    static size_t ListLen(PtRBufNode *first) {
        size_t n = 0;
        for (PtRBufNode *r = first; r; r = r->pstrNext) ++n;
        return n;
    }
};

TEST_F(CtrlLinkRBuf, RecordSizes) {
    EXPECT_EQ(PT_RBUF_NODE_HDR_LEN, kH);
    const size_t payloads[] = {0, 1, 4, 5, 1006};
    for (size_t n : payloads) {
        PtRBufNode *r = Hold(n, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->usNodeSize, SizeFor(n)) << n;
        EXPECT_EQ(r->usNodeSize % kAlign, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(PtRBufNode), 0u);
    }
    EXPECT_EQ(ptPktTxRBufReserveSpace(1025), nullptr);  // past H + 1024
}

TEST_F(CtrlLinkRBuf, RingFollowsItsModel) {
    std::mt19937 rng(16);
    RingModel model;
    std::vector<Held> held;
    uint16_t seq = 0;
    int heapUsed = 0;
    for (int step = 0; step < 20000; ++step) {
        int op = static_cast<int>(rng() % 10);
        if (held.empty() || (op < 4 && held.size() < 30)) {  // a new packet
            size_t payload = rng() % 4 == 0 ? rng() % 1007 : rng() % 120;
            long at = model.reserve(SizeFor(payload));
            PtRBufNode *r = Hold(payload, ++seq);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(InRing(r), at >= 0) << "step " << step;
            if (at < 0) {
                ++heapUsed;
            } else {
                ASSERT_EQ(Off(reinterpret_cast<uint8_t *>(r)), static_cast<size_t>(at)) << "step " << step;
            }
            held.push_back({r, payload, seq});
        } else if (op < 6) {  // a retransmission: copy, then release the old one
            size_t i = rng() % held.size();
            Held h = held[i];
            long at = model.reserve(SizeFor(h.payload));
            PtRBufNode *copy = ptPktTxRBufInsertNode(h.r);
            ASSERT_NE(copy, nullptr);
            ASSERT_EQ(InRing(copy), at >= 0) << "step " << step;
            if (at >= 0) {
                ASSERT_EQ(Off(reinterpret_cast<uint8_t *>(copy)), static_cast<size_t>(at));
            }
            ASSERT_TRUE(Intact(copy, h.payload, h.seq));
            if (InRing(h.r)) model.release(Off(reinterpret_cast<uint8_t *>(h.r)));
            ASSERT_EQ(ptPktTxRBufRemoveNode(h.r), 0);
            held[i].r = copy;
        } else {  // an acknowledgement; mostly of the oldest
            size_t i = rng() % 3 == 0 ? rng() % held.size() : 0;
            bool ring = InRing(held[i].r);
            if (ring) model.release(Off(reinterpret_cast<uint8_t *>(held[i].r)));
            ASSERT_EQ(ptPktTxRBufRemoveNode(held[i].r), 0);
            if (ring) {
                EXPECT_EQ(ptPktTxRBufRemoveNode(held[i].r), 0);  // already free: nothing happens
            }
            held.erase(held.begin() + static_cast<long>(i));
        }
        ASSERT_EQ(Off(g_strTxStcRBufInfo.pucDrain), model.drain) << "step " << step;
        ASSERT_EQ(Off(g_strTxStcRBufInfo.pucFill), model.fill) << "step " << step;
        for (const Held &h : held) ASSERT_TRUE(Intact(h.r, h.payload, h.seq)) << "step " << step;
        ASSERT_EQ(ListLen(g_strTxStcRBufInfo.pstrFirst) + ListLen(g_strTxDynRBufInfo.pstrFirst), held.size());
    }
    EXPECT_GT(heapUsed, 0);
    EXPECT_GT(model.wraps, 50);
    EXPECT_GT(model.jumps, 50);
    for (const Held &h : held) ptPktTxRBufRemoveNode(h.r);
    EXPECT_EQ(g_strTxDynRBufInfo.pstrFirst, nullptr);
    EXPECT_EQ(g_strTxStcRBufInfo.pstrFirst, nullptr);
}

// A record that does not fit before the ring's end goes to its begin; the
// drain position follows once every record before the wrap is released.
TEST_F(CtrlLinkRBuf, WrapAndTheDrainFollowingIt) {
    const size_t big = 1006, s = SizeFor(big);
    std::vector<PtRBufNode *> before;
    while (Off(g_strTxStcRBufInfo.pucFill) + s < kRing)
        before.push_back(Hold(big, static_cast<uint16_t>(before.size() + 1)));
    size_t tail = Off(g_strTxStcRBufInfo.pucFill);
    ASSERT_LT(kRing - tail, s + 1);
    // no room at the end, and none at the begin while the first is held
    PtRBufNode *heap = Hold(big, 100);
    EXPECT_FALSE(InRing(heap));
    ASSERT_EQ(ptPktTxRBufRemoveNode(before[0]), 0);
    EXPECT_FALSE(InRing(Hold(big, 101)));  // strictly less than the room before drain
    ASSERT_EQ(ptPktTxRBufRemoveNode(before[1]), 0);
    PtRBufNode *wrapped = Hold(big, 102);
    ASSERT_TRUE(InRing(wrapped));
    EXPECT_EQ(Off(reinterpret_cast<uint8_t *>(wrapped)), 0u);
    EXPECT_TRUE(ptPktTxStcCheckRangeClean(Begin() + tail, std::min<size_t>(16, kRing - tail)));
    for (size_t i = 2; i < before.size(); ++i) {
        EXPECT_GT(Off(g_strTxStcRBufInfo.pucDrain), 0u);
        ASSERT_EQ(ptPktTxRBufRemoveNode(before[i]), 0);
    }
    EXPECT_EQ(Off(g_strTxStcRBufInfo.pucDrain), 0u);  // at the wrapped record
    ASSERT_EQ(ptPktTxRBufRemoveNode(wrapped), 0);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, g_strTxStcRBufInfo.pucFill);
    ASSERT_EQ(ptPktTxRBufRemoveNode(heap), 0);
    EXPECT_EQ(ListLen(g_strTxDynRBufInfo.pstrFirst), 1u);  // the other heap record stays held
}

// Released out of order: a record behind one still in use stays until a
// later release reaches it.
TEST_F(CtrlLinkRBuf, ReleasedRecordsLeaveInOrder) {
    PtRBufNode *a = Hold(10, 1), *b = Hold(10, 2), *c = Hold(10, 3);
    ASSERT_EQ(ptPktTxRBufRemoveNode(b), 0);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, reinterpret_cast<uint8_t *>(a));
    ASSERT_EQ(ptPktTxRBufRemoveNode(a), 0);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, reinterpret_cast<uint8_t *>(b));  // stops after the released one
    ASSERT_EQ(ptPktTxRBufRemoveNode(c), 0);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, g_strTxStcRBufInfo.pucFill);
    // a reservation given back without being registered
    PtRBufNode *r = ptPktTxRBufReserveSpace(30);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->usNodeSeqNo, 0xFFFF);
    ASSERT_EQ(ptPktTxRBufCancelReservedSpace(r), 0);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, g_strTxStcRBufInfo.pucFill);
}

TEST_F(CtrlLinkRBuf, HeapTakesOverWhenTheRingIsFull) {
    std::vector<PtRBufNode *> all;
    for (uint16_t i = 1; i <= 40; ++i) all.push_back(Hold(1006, i));
    size_t inRing = 0;
    for (PtRBufNode *r : all) inRing += InRing(r);
    EXPECT_EQ(inRing, (kRing - 1) / SizeFor(1006));
    EXPECT_EQ(ListLen(g_strTxDynRBufInfo.pstrFirst), all.size() - inRing);
    // a copy of a held record goes to the heap as well
    PtRBufNode *copy = ptPktTxRBufInsertNode(all[0]);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(InRing(copy));
    EXPECT_TRUE(Intact(copy, 1006, 1));
    // termination drops everything, heap records included
}

TEST_F(CtrlLinkRBuf, ContradictoryListResetsTheRing) {
    PtRBufNode *a = Hold(10, 1), *b = Hold(10, 2);
    ASSERT_EQ(g_strTxStcRBufInfo.pstrFirst, a);
    b->pstrPrev = nullptr;  // b claims to be first
    EXPECT_EQ(ptPktTxRBufRemoveNode(b), -1);
    EXPECT_EQ(g_strTxStcRBufInfo.pstrFirst, nullptr);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, Begin());
    EXPECT_EQ(g_strTxStcRBufInfo.pucFill, Begin());
    EXPECT_TRUE(ptPktTxStcCheckRangeClean(Begin(), kRing));
}

}  // namespace
