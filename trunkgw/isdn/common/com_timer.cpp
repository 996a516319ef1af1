// Timer pools of the ISDN stack.
//
// Each pool has 100 cells on three singly linked lists (index 100 ends a
// list): idle, running (sorted by expiry as counted from the current tick,
// so the order survives the 16-bit wrap), and the time-out queue of cells
// that expired and wait for their owner.  The tick thread moves cells from
// running to the time-out queue; the owner thread starts, stops and drains.
// Every call holds the pool's lock.
//
// Stopping a timer also takes its cell out of the time-out queue: an owner
// that stopped (or stopped and restarted) a timer must never see the old
// expiry, even when the tick moved the cell there just before the stop.
#include <string.h>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_lock.h"

using isdn::ByteLock;

COM_TIMER L1_Timer[COM_TIMER_COUNT], L2_Timer[COM_TIMER_COUNT], L3_Timer[COM_TIMER_COUNT];
COM_TMRBLK L1_TmrBlk, L2_TmrBlk, L3_TmrBlk;
std::atomic<uint32_t> TIME_TICK_10ms{0};

// Ticks of 15 ms (66.6 a second).
const uint16_t tvalue[COM_TIMER_IDS] = {
    1000, 266, 1000, 2000, 200, 266, 6000, 2666, 400, 266,
    8000, 266, 266, 266, 66, 66, 133, 666, 0,
};
const char TCONST_NAME[COM_TIMER_IDS][5] = {
    "T302", "T303", "T304", "T305", "T306", "T308", "T309", "T310", "T312", "T313",
    "T316", "T318", "T319", "T322", "T200", "T201", "T202", "T203", "",
};
const uint16_t T_PX_200_value = 1000, T_PX_201_value = 1000, T_PX_202_value = 2000,
               T_PX_203_value = 10000;

namespace {

constexpr uint8_t kNone = COM_TIMER_NONE;

inline uint16_t now16() { return static_cast<uint16_t>(TIME_TICK_10ms.load() & 0xFFFF); }

inline bool usable(const COM_TMRBLK *p) { return p && p->cells; }

uint8_t take_idle(COM_TMRBLK *p) {
    uint8_t i = p->idle;
    if (i >= COM_TIMER_COUNT) return kNone;
    p->idle = p->cells[i].next;
    p->cells[i].next = kNone;
    return i;
}

void put_idle(COM_TMRBLK *p, uint8_t i) {
    p->cells[i].next = p->idle;
    p->idle = i;
}

// Unlinks cell i, whose predecessor on the list starting at *head is prev.
void unlink_after(COM_TMRBLK *p, uint8_t *head, uint8_t prev, uint8_t i) {
    if (prev == kNone) *head = p->cells[i].next;
    else p->cells[prev].next = p->cells[i].next;
}

// Unlinks the first cell of owner (and id, unless any_id) from the list at
// *head (whose last cell is *tail, when the list keeps one); its index or kNone.
uint8_t unlink_first(COM_TMRBLK *p, uint8_t *head, uint8_t *tail, uint8_t owner, uint8_t id, bool any_id) {
    uint8_t prev = kNone;
    for (uint8_t i = *head; i < COM_TIMER_COUNT; prev = i, i = p->cells[i].next) {
        const COM_TIMER &c = p->cells[i];
        if (c.owner != owner || (!any_id && c.id != id)) continue;
        unlink_after(p, head, prev, i);
        if (tail && *tail == i) *tail = prev;
        return i;
    }
    return kNone;
}

uint8_t unlink_tout(COM_TMRBLK *p, uint8_t owner, uint8_t id, bool any_id) {
    return unlink_first(p, &p->tout_head, &p->tout_tail, owner, id, any_id);
}

uint8_t unlink_running(COM_TMRBLK *p, uint8_t owner, uint8_t id, bool any_id) {
    return unlink_first(p, &p->running, nullptr, owner, id, any_id);
}

// Stops one timer of owner and id; the stopped cell (still holding its
// values) or null.  A cell that already expired is the earliest instance.
COM_TIMER *delete_locked(COM_TMRBLK *p, uint8_t owner, uint8_t id) {
    uint8_t i = unlink_tout(p, owner, id, false);
    if (i == kNone) i = unlink_running(p, owner, id, false);
    if (i == kNone) return nullptr;
    put_idle(p, i);
    return &p->cells[i];
}

// A zero duration is due in the tick of its start, whose check has already
// run, so it leaves only after the counter has wrapped: it is placed, and
// counted when later timers are placed, a whole round away.  Counted as due
// now it would stand at the head of the list, where only the head is
// compared, and hold every other timer of the pool back for that round.
uint32_t whole_round_if_zero(uint16_t ticks) { return ticks ? ticks : 65536u; }

int assign_locked(COM_TMRBLK *p, uint8_t owner, uint8_t id, uint8_t user) {
    if (id >= COM_TIMER_IDS) return 0;
    uint8_t n = take_idle(p);
    if (n == kNone) return 0;
    const uint32_t t = now16();
    const uint32_t e = t + whole_round_if_zero(tvalue[id]);
    COM_TIMER &c = p->cells[n];
    c.owner = owner;
    c.id = id;
    c.user = user;
    c.expiry = static_cast<uint16_t>(e & 0xFFFF);
    uint8_t prev = kNone;
    uint8_t i = p->running;
    for (; i < COM_TIMER_COUNT; prev = i, i = p->cells[i].next) {
        const COM_TIMER &r = p->cells[i];
        uint32_t g = r.expiry;
        if (g < t || (g == t && tvalue[r.id] == 0)) g += 65536;
        if (g >= e) break;
    }
    c.next = i;
    if (prev == kNone) p->running = n;
    else p->cells[prev].next = n;
    return 1;
}

}  // namespace

extern "C" void COM_InitTimers(COM_TMRBLK *pool, COM_TIMER *cells, int count) {
    if (!pool || !cells || count <= 0) return;
    if (count > COM_TIMER_COUNT) count = COM_TIMER_COUNT;
    ByteLock lk(pool->lock);
    pool->cells = cells;
    for (int i = 0; i < count; ++i) {
        cells[i] = COM_TIMER{};
        cells[i].owner = COM_TIMER_OWNER_IDLE;
        cells[i].next = static_cast<uint8_t>(i + 1 < count ? i + 1 : kNone);
    }
    pool->idle = 0;
    pool->running = kNone;
    pool->tout_head = kNone;
    pool->tout_tail = kNone;
}

extern "C" uint8_t COM_GetIdleTimer(COM_TMRBLK *pool) {
    if (!usable(pool)) return kNone;
    ByteLock lk(pool->lock);
    return take_idle(pool);
}

extern "C" int COM_AssignTimer(COM_TMRBLK *pool, uint8_t owner, uint8_t id, uint8_t user) {
    if (!usable(pool)) return 0;
    ByteLock lk(pool->lock);
    return assign_locked(pool, owner, id, user);
}

extern "C" COM_TIMER *COM_DeleteTimer(COM_TMRBLK *pool, uint8_t owner, uint8_t id) {
    if (!usable(pool)) return nullptr;
    ByteLock lk(pool->lock);
    return delete_locked(pool, owner, id);
}

extern "C" void COM_DeleteAllTimer(COM_TMRBLK *pool, uint8_t owner) {
    if (!usable(pool)) return;
    ByteLock lk(pool->lock);
    for (uint8_t i; (i = unlink_running(pool, owner, 0, true)) != kNone;) put_idle(pool, i);
    for (uint8_t i; (i = unlink_tout(pool, owner, 0, true)) != kNone;) put_idle(pool, i);
}

extern "C" int COM_RestartTimer(COM_TMRBLK *pool, uint8_t owner, uint8_t id) {
    if (!usable(pool)) return 0;
    ByteLock lk(pool->lock);
    const COM_TIMER *old = delete_locked(pool, owner, id);
    uint8_t user = old ? old->user : 0;
    return assign_locked(pool, owner, id, user);
}

extern "C" int COM_IsTimerRunning(COM_TMRBLK *pool, uint8_t owner, uint8_t id) {
    if (!usable(pool)) return 0;
    ByteLock lk(pool->lock);
    for (uint8_t i = pool->running; i < COM_TIMER_COUNT; i = pool->cells[i].next)
        if (pool->cells[i].owner == owner && pool->cells[i].id == id) return 1;
    return 0;
}

extern "C" int COM_CheckTimerAndMoveToTOutQ(COM_TMRBLK *pool) {
    if (!usable(pool)) return 0;
    ByteLock lk(pool->lock);
    const uint16_t t = now16();
    int moved = 0;
    // The list is sorted, so every cell due now stands at its front; only
    // an exact match expires (the tick never skips a value).
    while (pool->running < COM_TIMER_COUNT && pool->cells[pool->running].expiry == t) {
        uint8_t i = pool->running;
        pool->running = pool->cells[i].next;
        pool->cells[i].next = kNone;
        if (pool->tout_head == kNone) pool->tout_head = i;
        else pool->cells[pool->tout_tail].next = i;
        pool->tout_tail = i;
        moved = 1;
    }
    return moved;
}

extern "C" int COM_GetTimerBlock(COM_TMRBLK *pool, COM_TIMER *out) {
    if (!usable(pool) || !out) return 0;
    ByteLock lk(pool->lock);
    if (pool->tout_head >= COM_TIMER_COUNT) return 0;
    *out = pool->cells[pool->tout_head];
    return 1;
}

extern "C" void COM_MoveToTimerPoolFromTOutQ(COM_TMRBLK *pool) {
    if (!usable(pool)) return;
    ByteLock lk(pool->lock);
    uint8_t i = pool->tout_head;
    if (i >= COM_TIMER_COUNT) return;
    pool->tout_head = pool->cells[i].next;
    if (pool->tout_head == kNone) pool->tout_tail = kNone;
    put_idle(pool, i);
}
