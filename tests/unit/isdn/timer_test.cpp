// Timer pools: ordering across the 16-bit wrap, equality-only expiry,
// stopping before and after expiry, exhaustion, and a randomised check
// against a model of what should run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "isdn/common/isdn_common.h"

namespace {

class TimerPool : public testing::Test {
protected:
    void SetUp() override {
        COM_InitTimers(&pool, cells, COM_TIMER_COUNT);
        TIME_TICK_10ms.store(1000);
    }

    // One tick as the tick thread does it; returns the cells that expired
    // now, drained as an owner drains them.
    std::vector<COM_TIMER> tick() {
        TIME_TICK_10ms.fetch_add(1);
        COM_CheckTimerAndMoveToTOutQ(&pool);
        return drain();
    }

    std::vector<COM_TIMER> drain() {
        std::vector<COM_TIMER> out;
        COM_TIMER c;
        while (COM_GetTimerBlock(&pool, &c)) {
            COM_MoveToTimerPoolFromTOutQ(&pool);
            out.push_back(c);
        }
        return out;
    }

    // Ticks until something expires (at most `limit` ticks); the number of
    // ticks taken and what expired.
    std::pair<int, std::vector<COM_TIMER>> run_until_expiry(int limit) {
        for (int n = 1; n <= limit; ++n) {
            auto e = tick();
            if (!e.empty()) return {n, e};
        }
        return {-1, {}};
    }

    int list_len(uint8_t head) {
        int n = 0;
        for (uint8_t i = head; i < COM_TIMER_COUNT && n <= COM_TIMER_COUNT; i = cells[i].next) ++n;
        return n;
    }

    void expect_conserved() {
        EXPECT_EQ(COM_TIMER_COUNT, list_len(pool.idle) + list_len(pool.running) + list_len(pool.tout_head));
    }

    COM_TMRBLK pool{};
    COM_TIMER cells[COM_TIMER_COUNT];
};

TEST_F(TimerPool, InitChainsEveryCellIdle) {
    for (int i = 0; i < COM_TIMER_COUNT; ++i) {
        EXPECT_EQ(COM_TIMER_OWNER_IDLE, cells[i].owner);
        EXPECT_EQ(i + 1 < COM_TIMER_COUNT ? i + 1 : 100, cells[i].next);
    }
    EXPECT_EQ(0, pool.idle);
    EXPECT_EQ(100, pool.running);
    EXPECT_EQ(100, pool.tout_head);
    EXPECT_EQ(100, pool.tout_tail);
}

TEST_F(TimerPool, ExpiresAfterItsDurationWithItsValues) {
    ASSERT_EQ(1, COM_AssignTimer(&pool, 3, T200, 0x77));
    EXPECT_EQ(1, COM_IsTimerRunning(&pool, 3, T200));
    EXPECT_EQ(0, COM_IsTimerRunning(&pool, 3, T203));
    auto [n, e] = run_until_expiry(1000);
    EXPECT_EQ(66, n);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(3, e[0].owner);
    EXPECT_EQ(T200, e[0].id);
    EXPECT_EQ(0x77, e[0].user);
    EXPECT_EQ(0, COM_IsTimerRunning(&pool, 3, T200));
    expect_conserved();
}

TEST_F(TimerPool, SameTickSameDurationExpireInReverseOrder) {
    ASSERT_EQ(1, COM_AssignTimer(&pool, 1, T303, 0));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 2, T303, 0));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 3, T303, 0));
    auto [n, e] = run_until_expiry(1000);
    EXPECT_EQ(266, n);
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(3, e[0].owner);
    EXPECT_EQ(2, e[1].owner);
    EXPECT_EQ(1, e[2].owner);
}

// A timer started 6 ticks before the wrap lands behind one that expires
// just before the wrap, though its 16-bit expiry (60) is the smaller number.
TEST_F(TimerPool, OrderSurvivesTheSixteenBitWrap) {
    TIME_TICK_10ms.store(65469);
    ASSERT_EQ(1, COM_AssignTimer(&pool, 1, T200, 0));  // due at 65535
    TIME_TICK_10ms.store(65530);
    ASSERT_EQ(1, COM_AssignTimer(&pool, 2, T200, 0));  // due at 65596 (60 after the wrap)
    ASSERT_EQ(1, COM_AssignTimer(&pool, 3, T203, 0));  // due at 66196
    std::vector<std::pair<uint32_t, uint8_t>> fired;
    for (int i = 0; i < 800; ++i)
        for (const COM_TIMER &c : tick()) fired.emplace_back(TIME_TICK_10ms.load(), c.owner);
    ASSERT_EQ(3u, fired.size());
    EXPECT_EQ(std::make_pair(65535u, uint8_t{1}), fired[0]);
    EXPECT_EQ(std::make_pair(65596u, uint8_t{2}), fired[1]);
    EXPECT_EQ(std::make_pair(66196u, uint8_t{3}), fired[2]);
}

// Expiry on equality only: a zero duration is due in the tick of its start,
// whose check already ran, so it leaves after a whole 16-bit round.
TEST_F(TimerPool, ZeroDurationWaitsForTheWholeRound) {
    ASSERT_EQ(1, COM_AssignTimer(&pool, 9, TNONE, 0));
    auto [n, e] = run_until_expiry(70000);
    EXPECT_EQ(65536, n);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(9, e[0].owner);
}

// ...but it never holds back the others: T200 started before it, in its
// tick after it, and later, each expires 66 ticks after its start, and a
// second zero timer leaves a whole round after its own start.
TEST_F(TimerPool, ZeroDurationNeverHoldsBackTheOthers) {
    ASSERT_EQ(1, COM_AssignTimer(&pool, 1, T200, 0));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 9, TNONE, 0));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 2, T200, 0));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(tick().empty());
    ASSERT_EQ(1, COM_AssignTimer(&pool, 3, T200, 0));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 10, TNONE, 0));
    std::vector<std::pair<uint32_t, uint8_t>> fired;
    while (TIME_TICK_10ms.load() < 1000 + 65536 + 100)
        for (const COM_TIMER &c : tick()) fired.emplace_back(TIME_TICK_10ms.load(), c.owner);
    const std::vector<std::pair<uint32_t, uint8_t>> want = {
        {1066, 2}, {1066, 1}, {1076, 3}, {1000 + 65536, 9}, {1010 + 65536, 10}};
    EXPECT_EQ(want, fired);
    expect_conserved();
}

TEST_F(TimerPool, StopBeforeExpiry) {
    ASSERT_EQ(1, COM_AssignTimer(&pool, 4, T200, 5));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 4, T203, 6));
    ASSERT_EQ(1, COM_AssignTimer(&pool, 5, T200, 7));
    COM_TIMER *c = COM_DeleteTimer(&pool, 4, T200);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(5, c->user);
    EXPECT_EQ(nullptr, COM_DeleteTimer(&pool, 4, T200));
    COM_DeleteAllTimer(&pool, 4);
    EXPECT_EQ(0, COM_IsTimerRunning(&pool, 4, T203));
    std::vector<uint8_t> owners;
    for (int i = 0; i < 1000; ++i)
        for (const COM_TIMER &x : tick()) owners.push_back(x.owner);
    EXPECT_EQ(std::vector<uint8_t>{5}, owners);
    expect_conserved();
}

// The tick moved the cell to the time-out queue, then the owner stopped the
// timer: the old expiry must not reach the owner (nor a reused block).
TEST_F(TimerPool, StoppedAfterTheTickMovedItNeverFires) {
    struct Case {
        const char *name;
        void (*stop)(COM_TMRBLK *);
        int expiries_after;  // of owner 7, T200 within 200 more ticks
    } cases[] = {
        {"delete", [](COM_TMRBLK *p) { ASSERT_NE(nullptr, COM_DeleteTimer(p, 7, T200)); }, 0},
        {"delete all", [](COM_TMRBLK *p) { COM_DeleteAllTimer(p, 7); }, 0},
        {"restart", [](COM_TMRBLK *p) { ASSERT_EQ(1, COM_RestartTimer(p, 7, T200)); }, 1},
        {"delete then assign",
         [](COM_TMRBLK *p) {
             ASSERT_NE(nullptr, COM_DeleteTimer(p, 7, T200));
             ASSERT_EQ(1, COM_AssignTimer(p, 7, T200, 0x42));
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(1, COM_AssignTimer(&pool, 7, T200, 0x42));
        for (int i = 0; i < 66; ++i) {
            TIME_TICK_10ms.fetch_add(1);
            COM_CheckTimerAndMoveToTOutQ(&pool);
        }
        ASSERT_EQ(100, pool.running);  // waiting in the time-out queue, undrained
        const uint32_t stopped_at = TIME_TICK_10ms.load();
        c.stop(&pool);
        EXPECT_TRUE(drain().empty());
        std::vector<uint32_t> when;
        for (int i = 0; i < 200; ++i)
            for (const COM_TIMER &x : tick()) {
                EXPECT_EQ(0x42, x.user);  // a restart keeps the user value
                when.push_back(TIME_TICK_10ms.load() - stopped_at);
            }
        ASSERT_EQ(static_cast<size_t>(c.expiries_after), when.size());
        if (!when.empty()) {
            EXPECT_EQ(66u, when[0]);  // a full new duration
        }
        expect_conserved();
    }
}

TEST_F(TimerPool, ExhaustionAndRecovery) {
    for (int i = 0; i < COM_TIMER_COUNT; ++i)
        ASSERT_EQ(1, COM_AssignTimer(&pool, static_cast<uint8_t>(i), i < 50 ? T200 : T203, 0));
    EXPECT_EQ(0, COM_AssignTimer(&pool, 200, T200, 0));
    EXPECT_EQ(100, COM_GetIdleTimer(&pool));
    for (int i = 0; i < 66; ++i) {
        TIME_TICK_10ms.fetch_add(1);
        COM_CheckTimerAndMoveToTOutQ(&pool);
    }
    EXPECT_EQ(0, COM_AssignTimer(&pool, 200, T200, 0));  // expired but not yet drained
    COM_TIMER c;
    ASSERT_EQ(1, COM_GetTimerBlock(&pool, &c));
    COM_MoveToTimerPoolFromTOutQ(&pool);
    EXPECT_EQ(1, COM_AssignTimer(&pool, 200, T200, 0));
    EXPECT_EQ(0, COM_AssignTimer(&pool, 201, T200, 0));
    EXPECT_EQ(0, COM_AssignTimer(&pool, 201, COM_TIMER_IDS, 0));  // unknown id
}

TEST(TimerPoolHead, ZeroHeadRefusesEverything) {
    COM_TMRBLK p{};
    COM_TIMER c;
    EXPECT_EQ(0, COM_AssignTimer(&p, 1, T200, 0));
    EXPECT_EQ(nullptr, COM_DeleteTimer(&p, 1, T200));
    EXPECT_EQ(0, COM_CheckTimerAndMoveToTOutQ(&p));
    EXPECT_EQ(0, COM_GetTimerBlock(&p, &c));
    COM_MoveToTimerPoolFromTOutQ(&p);
    COM_DeleteAllTimer(&p, 1);
}

// Random starts, stops, restarts and ticks against a model: every delivered
// expiry belongs to a timer that still runs, arrives exactly at its due
// tick, and no cell is ever lost or duplicated.
TEST_F(TimerPool, RandomisedAgainstModel) {
    std::mt19937 rng(12345);
    TIME_TICK_10ms.store(65000);  // cross the wrap during the run
    std::map<std::pair<int, int>, std::vector<uint32_t>> live;  // (owner, id) -> due ticks
    const uint8_t ids[] = {T200, T202, T306, T303};
    for (int step = 0; step < 30000; ++step) {
        const uint8_t owner = static_cast<uint8_t>(rng() % 6);
        const uint8_t id = ids[rng() % 4];
        auto &v = live[{owner, id}];
        switch (rng() % 8) {
        case 0:
        case 1:
            if (COM_AssignTimer(&pool, owner, id, 0)) v.push_back(TIME_TICK_10ms.load() + tvalue[id]);
            break;
        case 2:
            if (COM_DeleteTimer(&pool, owner, id)) {
                ASSERT_FALSE(v.empty());
                v.erase(std::min_element(v.begin(), v.end()));
            } else {
                ASSERT_TRUE(v.empty());
            }
            break;
        case 3:
            COM_DeleteAllTimer(&pool, owner);
            for (auto &[k, due] : live) {
                if (k.first == owner) due.clear();
            }
            break;
        default:
            for (const COM_TIMER &c : tick()) {
                auto &dues = live[{c.owner, c.id}];
                auto it = std::find(dues.begin(), dues.end(), TIME_TICK_10ms.load());
                ASSERT_NE(dues.end(), it) << "expiry of a stopped or unknown timer";
                dues.erase(it);
            }
        }
        if (step % 1000 == 0) expect_conserved();
    }
    expect_conserved();
}

}  // namespace
