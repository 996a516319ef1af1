// Link timers on the boundary's virtual monotonic clock.
#include <string.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"

namespace {

struct Fired {
    uint32_t id, tag;
    void *ptr;
    bool operator==(const Fired &o) const { return id == o.id && tag == o.tag && ptr == o.ptr; }
};
std::vector<Fired> g_fired;

int Record(uint32_t id, uint32_t tag, void *ptr) {
    g_fired.push_back({id, tag, ptr});
    return 0;
}

// A retransmission record of the transmit side, as far as the timers read it.
struct Rec {
    alignas(PtRBufNode) unsigned char raw[sizeof(PtRBufNode) + PT_PKT_HDR_LEN];
    PtRBufNode *get() { return reinterpret_cast<PtRBufNode *>(raw); }
};
std::unique_ptr<Rec> MakeRec(uint32_t dst, uint16_t seq) {
    auto r = std::make_unique<Rec>();
    memset(r->raw, 0, sizeof r->raw);
    r->get()->usNodeSeqNo = seq;
    r->get()->usReTxCount = 4;
    r->get()->strSndInfo.ulDstIPAddr = dst;
    return r;
}

constexpr uint32_t kD = 0x0A000001, kE = 0x0A000002;
uint32_t Tag(uint16_t seq) { return PT_TMR_RETX_TAG | seq; }

class CtrlLinkTmr : public ::testing::Test {
   protected:
    void SetUp() override {
        g_fired.clear();
        g_uiTmrTmrID = 0;
        pal_clock_set_virtual(1, 5000ull * 1000000000ull);
        ptMsgQInitialize();
        ASSERT_EQ(ptTmrInitialize(), 0);
    }
    void TearDown() override {
        ptTmrTerminate();
        ptMsgQTerminate();
        pal_clock_set_virtual(0, 0);
    }
    static void Advance(uint32_t ms) {
        pal_clock_advance(uint64_t{ms} * 1000000u);
        ptTmrAppTimerProcess();
    }
    static uint32_t Plain(uint32_t ms, uint32_t tag) {
        return ptTmrRegister(ms, tag, nullptr, -1, Record, PT_TMR_INSERT_PLAIN, nullptr);
    }
    static uint32_t Retx(uint32_t ms, Rec &r, int mode, int *result) {
        return ptTmrRegister(ms, Tag(r.get()->usNodeSeqNo), r.get(), -1, Record, mode, result);
    }
    // The tags in list order.
    static std::vector<uint32_t> Tags() {
        std::vector<uint32_t> v;
        for (const PtTmrNode *n = g_pstrTmrRegHead; n; n = n->pstrNext) v.push_back(n->uiTag);
        return v;
    }
    static const PtTmrNode *Node(uint32_t tag) {
        for (const PtTmrNode *n = g_pstrTmrRegHead; n; n = n->pstrNext)
            if (n->uiTag == tag) return n;
        return nullptr;
    }
    static bool SameExpiry(const PtTmrNode *a, const PtTmrNode *b) {
        return a->tExpTime.tv_sec == b->tExpTime.tv_sec && a->tExpTime.tv_usec == b->tExpTime.tv_usec;
    }
    static int PoolFree() {
        int n = 0;
        for (const PtTmrNode *p = g_pstrTmrStcFreeList; p; p = p->pstrNext) ++n;
        return n;
    }
    static std::vector<uint32_t> FiredTags() {
        std::vector<uint32_t> v;
        for (auto &f : g_fired) v.push_back(f.tag);
        return v;
    }
};

TEST_F(CtrlLinkTmr, RegistrationFailuresLeaveTheListAlone) {
    int r = 7;
    EXPECT_EQ(ptTmrRegister(100, 1, nullptr, -1, nullptr, PT_TMR_INSERT_PLAIN, &r), PT_TMR_INVALID_ID);
    EXPECT_EQ(r, 0);
    // object 2 is no queue the service opened
    EXPECT_EQ(ptTmrRegister(100, 1, nullptr, PT_MSGQ_OBJ_APP_SUB2, nullptr, PT_TMR_INSERT_PLAIN, &r),
              PT_TMR_INVALID_ID);
    r = 7;
    EXPECT_EQ(ptTmrRegister(100, 1, nullptr, -1, Record, 3, &r), PT_TMR_INVALID_ID);  // no such mode
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
    EXPECT_EQ(PoolFree(), PT_TMR_STC_POOL_SIZE);
    ptTmrTerminate();
    EXPECT_EQ(Plain(10, 1), PT_TMR_INVALID_ID);
}

TEST_F(CtrlLinkTmr, ExpiryOrderAndTies) {
    Plain(30, 'A');
    Plain(10, 'B');
    Plain(20, 'C');
    Plain(10, 'D');  // same expiry as B, registered later
    Plain(1500, 'E');
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{'B', 'D', 'C', 'A', 'E'}));
    Advance(9);
    EXPECT_TRUE(g_fired.empty());
    Advance(1);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{'B', 'D'}));
    Advance(20);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{'B', 'D', 'C', 'A'}));
    Advance(1469);
    EXPECT_EQ(g_fired.size(), 4u);  // 1500 ms: the milliseconds carry into the seconds
    Advance(1);
    EXPECT_EQ(FiredTags().back(), uint32_t{'E'});
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
}

TEST_F(CtrlLinkTmr, TimerEventByQueue) {
    ASSERT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_RCV_NB, 1), (PT_MSGQ_OBJ_PROT_RX << 16) | 1);
    int dummy;
    uint32_t id = ptTmrRegister(20, 0xABCD, &dummy, PT_MSGQ_OBJ_PROT_RX, nullptr, PT_TMR_INSERT_PLAIN, nullptr);
    ASSERT_NE(id, PT_TMR_INVALID_ID);
    Advance(20);
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    ASSERT_EQ(ptMsgQReceive((PT_MSGQ_OBJ_PROT_RX << 16) | 1, buf, sizeof buf), 16);
    uint32_t sub, w1, w2;
    ASSERT_EQ(ptMsgQReadParamType2(buf, &sub, &w1, &w2), 0);
    EXPECT_EQ(buf[0], PT_MSGQ_OBJ_PROT_TMR);
    EXPECT_EQ(buf[1], PT_MSGQ_MSG_GEN_EVT);
    EXPECT_EQ(sub, id);
    EXPECT_EQ(w1, 0xABCDu);
    EXPECT_EQ(w2, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&dummy)));
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
}

TEST_F(CtrlLinkTmr, PoolThenHeap) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < PT_TMR_STC_POOL_SIZE + 1; ++i) ids.push_back(Plain(100 + i, i));
    EXPECT_EQ(PoolFree(), 0);
    const PtTmrNode *last = Node(PT_TMR_STC_POOL_SIZE);
    ASSERT_NE(last, nullptr);
    bool inPool = last >= &g_astrTmrStcPool[0] && last < &g_astrTmrStcPool[PT_TMR_STC_POOL_SIZE];
    EXPECT_FALSE(inPool);
    Advance(200);
    EXPECT_EQ(g_fired.size(), 61u);
    EXPECT_EQ(PoolFree(), PT_TMR_STC_POOL_SIZE);
}

TEST_F(CtrlLinkTmr, IdsWrapPastTheInvalidId) {
    EXPECT_EQ(Plain(10, 0), 1u);
    EXPECT_EQ(Plain(10, 0), 2u);
    g_uiTmrTmrID = 0xFFFFFEFE;
    EXPECT_EQ(Plain(10, 0), 0xFFFFFEFFu);
    EXPECT_EQ(Plain(10, 0), 0u);
    EXPECT_EQ(Plain(10, 0), 1u);
}

TEST_F(CtrlLinkTmr, NewReliablePacketQueuesBehindThePendingOne) {
    auto a = MakeRec(kD, 1), b = MakeRec(kD, 2), c = MakeRec(kE, 3);
    int r = 0;
    Retx(300, *a, PT_TMR_INSERT_RETX_NEW, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_NEW);
    Plain(320, 'X');
    pal_clock_advance(50 * 1000000ull);
    Retx(300, *b, PT_TMR_INSERT_RETX_NEW, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_QUEUED);  // not sent now
    EXPECT_EQ(b->get()->usReTxCount, 5);
    Retx(300, *c, PT_TMR_INSERT_RETX_NEW, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_NEW);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(1), Tag(2), 'X', Tag(3)}));
    EXPECT_TRUE(SameExpiry(Node(Tag(1)), Node(Tag(2))));
    EXPECT_EQ(a->get()->usReTxCount, 4);
}

TEST_F(CtrlLinkTmr, ReArmPullsTheDestinationBehindIt) {
    auto t1 = MakeRec(kD, 1), t2 = MakeRec(kE, 2), t3 = MakeRec(kD, 3), t4 = MakeRec(kD, 4), t5 = MakeRec(kD, 5);
    int r = 0;
    Retx(100, *t1, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(150, *t2, PT_TMR_INSERT_RETX_NEW, &r);
    Plain(200, 'P');
    // t3 and t4 simply in sorted place
    Retx(200, *t3, PT_TMR_INSERT_PLAIN, &r);
    Retx(400, *t4, PT_TMR_INSERT_PLAIN, &r);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(1), Tag(2), 'P', Tag(3), Tag(4)}));
    Retx(250, *t5, PT_TMR_INSERT_RETX_AGAIN, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_PULLED);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(2), 'P', Tag(5), Tag(1), Tag(3), Tag(4)}));
    EXPECT_TRUE(SameExpiry(Node(Tag(5)), Node(Tag(1))));
    EXPECT_TRUE(SameExpiry(Node(Tag(5)), Node(Tag(3))));
    auto lone = MakeRec(0x0A000009, 6);
    Retx(10, *lone, PT_TMR_INSERT_RETX_AGAIN, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_AGAIN);
    EXPECT_EQ(Tags().front(), Tag(6));
    // everything pulled out: the re-armed timer and its chain are the list
    ptTmrKillAllDrct();
    Retx(100, *t1, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(200, *t5, PT_TMR_INSERT_RETX_AGAIN, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_PULLED);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(5), Tag(1)}));
}

TEST_F(CtrlLinkTmr, AcknowledgedHeadReleasesOnlyTheNextOfItsDestination) {
    auto a = MakeRec(kD, 1), b = MakeRec(kD, 2);
    int r;
    Retx(300, *a, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(300, *b, PT_TMR_INSERT_RETX_NEW, &r);
    ASSERT_EQ(r, PT_TMR_INS_RETX_QUEUED);
    PtRBufNode *rec = nullptr;
    ASSERT_EQ(ptTmrKillReTx(1, kD, 1, &rec), 0);
    EXPECT_EQ(rec, a->get());
    Advance(0);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{Tag(2)}));  // sent at once

    // a head of another destination is left as it is
    auto c = MakeRec(kD, 3), d = MakeRec(kE, 4);
    Retx(300, *c, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(300, *d, PT_TMR_INSERT_RETX_NEW, &r);
    ASSERT_EQ(ptTmrKillReTx(3, kD, 1, &rec), 0);
    Advance(299);
    EXPECT_EQ(g_fired.size(), 1u);
    Advance(1);
    EXPECT_EQ(FiredTags().back(), Tag(4));
}

TEST_F(CtrlLinkTmr, AcknowledgedInsideTheListMovesItsRunToTheFront) {
    auto a = MakeRec(kD, 1), b = MakeRec(kD, 2), c = MakeRec(kD, 3), e = MakeRec(kE, 4);
    int r;
    Plain(100, 'X');
    Retx(300, *a, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(300, *b, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(300, *c, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(300, *e, PT_TMR_INSERT_RETX_NEW, &r);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{'X', Tag(1), Tag(2), Tag(3), Tag(4)}));
    pal_clock_advance(10 * 1000000ull);
    ASSERT_EQ(ptTmrKillReTx(1, kD, 1, nullptr), 0);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(2), Tag(3), 'X', Tag(4)}));
    Advance(0);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{Tag(2), Tag(3)}));

    PtRBufNode *rec = a->get();
    EXPECT_EQ(ptTmrKillReTx(77, kD, 1, &rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(ptTmrKillReTxDrct(77, kD), -1);
}

TEST_F(CtrlLinkTmr, NegativeAcknowledgementMakesTheTimerDue) {
    auto a = MakeRec(kD, 1);
    int r;
    Plain(100, 'X');
    Retx(300, *a, PT_TMR_INSERT_RETX_NEW, &r);
    pal_clock_advance(20 * 1000000ull);
    ASSERT_EQ(ptTmrPrioReTxDrct(1, kD), 0);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(1), 'X'}));
    Advance(0);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{Tag(1)}));
    EXPECT_EQ(ptTmrPrioReTx(9, kD), -1);

    // a successor already overdue lends its earlier expiry
    auto b = MakeRec(kD, 2);
    Plain(10, 'Y');
    Retx(300, *b, PT_TMR_INSERT_RETX_NEW, &r);
    pal_clock_advance(20 * 1000000ull);  // Y overdue, not yet run
    ASSERT_EQ(ptTmrPrioReTx(2, kD), 0);
    EXPECT_EQ(Tags(), (std::vector<uint32_t>{Tag(2), 'Y', 'X'}));
    EXPECT_TRUE(SameExpiry(Node(Tag(2)), Node('Y')));
}

// An answer acts only on the timer whose record is addressed to its
// source; a timer whose record was detached is no retransmission timer.
TEST_F(CtrlLinkTmr, AnswersFromAnotherAddressAreIgnored) {
    auto a = MakeRec(kD, 1), b = MakeRec(kD, 2);
    int r;
    Retx(300, *a, PT_TMR_INSERT_RETX_NEW, &r);
    PtRBufNode *rec = a->get();
    EXPECT_EQ(ptTmrKillReTx(1, kE, 1, &rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(ptTmrPrioReTx(1, kE), -1);
    EXPECT_EQ(ptTmrPrioReTxDrct(1, 0), -1);
    Advance(299);
    EXPECT_TRUE(g_fired.empty());

    ptTmrDetachRecord(a->get());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Node(Tag(1))->pUserData), ~uintptr_t{0});
    EXPECT_EQ(ptTmrKillReTx(1, kD, 1, &rec), -1);
    // a new packet for the destination no longer queues behind it
    Retx(300, *b, PT_TMR_INSERT_RETX_NEW, &r);
    EXPECT_EQ(r, PT_TMR_INS_RETX_NEW);
    EXPECT_EQ(b->get()->usReTxCount, 4);
}

// The retransmission callback re-arms in mode 2 while its own timer is
// still listed; the pass then removes exactly that expired timer.
Rec *g_copy;
int ReArm(uint32_t id, uint32_t tag, void *ptr) {
    Record(id, tag, ptr);
    if (g_fired.size() == 1) ptTmrRegister(170, tag, g_copy->get(), -1, ReArm, PT_TMR_INSERT_RETX_AGAIN, nullptr);
    return 0;
}

TEST_F(CtrlLinkTmr, CallbackReArmsAndOnlyItsTimerGoes) {
    auto a = MakeRec(kD, 1), copy = MakeRec(kD, 1), b = MakeRec(kD, 2);
    g_copy = copy.get();
    int r;
    ptTmrRegister(300, Tag(1), a->get(), -1, ReArm, PT_TMR_INSERT_RETX_NEW, &r);
    Retx(300, *b, PT_TMR_INSERT_RETX_NEW, &r);
    ASSERT_EQ(r, PT_TMR_INS_RETX_QUEUED);
    Advance(300);
    // the queued packet went along with the re-armed one; the old timer is gone
    ASSERT_EQ(Tags(), (std::vector<uint32_t>{Tag(1), Tag(2)}));
    EXPECT_EQ(g_pstrTmrRegHead->pUserData, copy->get());
    EXPECT_TRUE(SameExpiry(Node(Tag(1)), Node(Tag(2))));
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{Tag(1)}));
    Advance(170);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{Tag(1), Tag(1), Tag(2)}));
}

// Overload option: special ids may be shared; a callback killing its own
// timer by the id it was given must not take another timer with it.
uint32_t g_ownId;
int KillOwn(uint32_t id, uint32_t tag, void *ptr) {
    Record(id, tag, ptr);
    if (tag == Tag(1)) {
        EXPECT_EQ(ptTmrKill(g_ownId), 0);
    }
    return 0;
}

TEST_F(CtrlLinkTmr, OverloadIdsKeepRegistrantIdsAndIdentity) {
    EXPECT_EQ(ptTmrSetSPOpInfo(4, 0), -1);
    ASSERT_EQ(ptTmrSetSPOpInfo(1, 0), 0);
    auto a = MakeRec(kD, 1), b = MakeRec(kD, 2), c = MakeRec(kD, 3);
    int r;
    g_ownId = ptTmrRegister(300, Tag(1), a->get(), -1, KillOwn, PT_TMR_INSERT_RETX_NEW, &r);
    uint32_t idB = ptTmrRegister(300, Tag(2), b->get(), -1, KillOwn, PT_TMR_INSERT_RETX_NEW, &r);
    ptTmrRegister(300, Tag(3), c->get(), -1, KillOwn, PT_TMR_INSERT_RETX_NEW, &r);
    EXPECT_EQ(Node(Tag(1))->uiTmrID, PT_TMR_ID_SP_DROP);
    EXPECT_EQ(Node(Tag(2))->uiTmrID, PT_TMR_ID_SP_DROP);
    EXPECT_EQ(Node(Tag(3))->uiTmrID, 3u);
    EXPECT_EQ(Node(Tag(2))->uiRegTmrID, idB);
    Advance(300);
    ASSERT_EQ(g_fired.size(), 3u);
    EXPECT_EQ(g_fired[0].id, PT_TMR_ID_SP_DROP);
    EXPECT_EQ(g_fired[1].tag, Tag(2));
    EXPECT_EQ(g_fired[1].id, PT_TMR_ID_SP_DROP);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
    EXPECT_EQ(PoolFree(), PT_TMR_STC_POOL_SIZE);
}

TEST_F(CtrlLinkTmr, KillByIdAndTermination) {
    uint32_t a = Plain(10, 'A');
    Plain(10, 'B');
    EXPECT_EQ(ptTmrKillDrct(a), 0);
    EXPECT_EQ(ptTmrKill(a), -1);
    Advance(10);
    EXPECT_EQ(FiredTags(), (std::vector<uint32_t>{'B'}));
    EXPECT_EQ(ptTmrKill(a), -1);  // empty list
    Plain(10, 'C');
    ptTmrTerminate();  // nothing is delivered
    Advance(20);
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(ptTmrKill(1), -1);
}

std::vector<uint32_t> g_slept;
void RecordSleep(uint32_t ms) { g_slept.push_back(ms); }

TEST(CtrlLinkTmrSleep, HookTakesTheSleep) {
    g_slept.clear();
    ptTmrSetMSleepHook(RecordSleep);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ptTmrMSleep(60000);
    ptTmrMSleep(10);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    ptTmrSetMSleepHook(nullptr);
    EXPECT_EQ(g_slept, (std::vector<uint32_t>{60000, 10}));
    EXPECT_LT(t1.tv_sec - t0.tv_sec, 30);
}

TEST(CtrlLinkTmrSleep, SleepsSecondsAndMilliseconds) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ptTmrMSleep(1500);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double s = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_GE(s, 1.5);
    EXPECT_LT(s, 30.0);
}

}  // namespace

namespace {

std::atomic<int> g_hits{0};
int Count(uint32_t, uint32_t, void *) {
    g_hits.fetch_add(1);
    return 0;
}

// Registrations and kills from another thread while the receive thread's
// pass runs callbacks with the lock released.
TEST_F(CtrlLinkTmr, RegistrantsInOtherThreads) {
    constexpr int kN = 2000;
    g_hits = 0;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < kN; ++i) {
            uint32_t id = ptTmrRegister(1 + i % 7, i, nullptr, -1, Count, PT_TMR_INSERT_PLAIN, nullptr);
            if (i % 4 == 0) ptTmrKill(id);
        }
        done = true;
    });
    while (!done.load()) {
        pal_clock_advance(1000000);
        ptTmrAppTimerProcess();
    }
    other.join();
    pal_clock_advance(10 * 1000000ull);
    ptTmrAppTimerProcess();
    EXPECT_GE(g_hits.load(), kN * 3 / 4);
    EXPECT_LE(g_hits.load(), kN);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
}

}  // namespace
