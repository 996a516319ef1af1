// Linked message queues and fixed 4-byte rings of the ISDN stack.
//
// A queue node is one heap block (header and body).  Nodes are allocated
// and freed outside the queue's lock; only the links are changed under it.
// The body limit is the mailbox's data field (268 bytes): a longer count
// would read past the caller's mailbox, so COM_AddQ refuses it.  Bodies of
// 267 and 268 bytes are still queued and dropped by COM_DeleteQ, whose
// callers take at most 266.
#include <stdlib.h>
#include <string.h>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_internal.h"
#include "isdn/common/isdn_lock.h"
#include "isdn/common/isdn_sys.h"

using isdn::ByteLock;

COM_Q L2TOL3Q, L3TOL2Q, L3TOMPVARQ, DIDLTOL3Q;
COM_Q CCTOL3Q, L3TOCCQ, L2TOSVCQ, SVCTOL2Q;
FIXED_Q L1TOL2Q, L2TOL1Q;
COM_MAILBOX T_PX_TMP, T_PX_retx_buf, T_L3_RX_MB, T_L3_TX_MB, T_CC_DIDL_MB, T_TMP_MAILBOX;

namespace {

// fail_next_addq: the queue whose next insertions fail, and how many more.
std::atomic<COM_Q *> g_fail_queue{nullptr};
std::atomic<int> g_fail_left{0};

bool heap_refuses(const COM_Q *queue) {
    if (g_fail_queue.load() != queue) return false;
    for (int left = g_fail_left.load(); left > 0;)
        if (g_fail_left.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

COM_QNODE *make_node(const COM_Q *queue, const COM_MAILBOX *mb, uint32_t len) {
    if (!mb || len > COM_MAILBOX_DATA_MAX || heap_refuses(queue)) return nullptr;
    intLock();
    auto *n = static_cast<COM_QNODE *>(malloc(sizeof(COM_QNODE) + len));
    intUnlock(0);
    if (!n) return nullptr;
    n->next = nullptr;
    n->type = mb->type;
    n->ch = mb->ch;
    n->sub = mb->sub;
    n->len = static_cast<uint16_t>(len);
    if (len) memcpy(n->data, mb->data, len);
    return n;
}

}  // namespace

void isdn::fail_next_addq(COM_Q *queue, int n) {
    g_fail_left.store(0);
    g_fail_queue.store(n > 0 ? queue : nullptr);
    g_fail_left.store(n > 0 ? n : 0);
}

extern "C" void COM_InitQ(COM_Q *queue) {
    if (!queue) return;
    ByteLock lk(queue->lock);
    queue->first = nullptr;
    queue->last = nullptr;
    queue->status = 0;
}

extern "C" int COM_AddQ(COM_Q *queue, const COM_MAILBOX *mailbox, uint32_t len) {
    if (!queue) return 0;
    COM_QNODE *n = make_node(queue, mailbox, len);
    if (!n) return 0;
    ByteLock lk(queue->lock);
    if (queue->first) queue->last->next = n;
    else queue->first = n;
    queue->last = n;
    return 1;
}

extern "C" int COM_AddQToFront(COM_Q *queue, const COM_MAILBOX *mailbox) {
    if (!queue || !mailbox) return 0;
    COM_QNODE *n = make_node(queue, mailbox, mailbox->len);
    if (!n) return 0;
    ByteLock lk(queue->lock);
    n->next = queue->first;
    queue->first = n;
    if (!queue->last) queue->last = n;
    return 1;
}

extern "C" int COM_DeleteQ(COM_Q *queue, COM_MAILBOX *mailbox) {
    if (!queue || !mailbox) return 0;
    COM_QNODE *n;
    {
        ByteLock lk(queue->lock);
        n = queue->first;
        if (!n) return 0;
        queue->first = n->next;
        if (!queue->first) queue->last = nullptr;
    }
    int taken = 0;
    if (n->len > COM_MSG_LEN_MAX) {
        mt_printf("[%08d] ************* length is over than 266 *************",
                  static_cast<int>(Sys_ticks.load(std::memory_order_relaxed)));
    } else {
        mailbox->type = n->type;
        mailbox->ch = n->ch;
        mailbox->sub = n->sub;
        mailbox->len = n->len;
        if (n->len) memcpy(mailbox->data, n->data, n->len);
        taken = 1;
    }
    intLock();
    free(n);
    intUnlock(0);
    return taken;
}

extern "C" int COM_CheckQ(COM_Q *queue) {
    if (!queue) return 0;
    ByteLock lk(queue->lock);
    return queue->first != nullptr;
}

extern "C" uint16_t COM_GetMsgLength(const COM_MAILBOX *mailbox) {
    return mailbox ? static_cast<uint16_t>(mailbox->len & 0xFFFF) : 0;
}

// ---- fixed rings ----
// The writer owns `front`, the reader `rear`; each stores its own index
// with release after touching the bytes and loads the other's with acquire.

namespace {
inline uint16_t load_acq(const uint16_t &i) { return __atomic_load_n(&i, __ATOMIC_ACQUIRE); }
inline void store_rel(uint16_t &i, unsigned v) {
    __atomic_store_n(&i, static_cast<uint16_t>(v & 0xFF), __ATOMIC_RELEASE);
}
}  // namespace

extern "C" void InitFixedQueue(FIXED_Q *ring, const char *name) {
    if (!ring) return;
    store_rel(ring->front, 0);
    store_rel(ring->rear, 0);
    memset(ring->data, 0, sizeof ring->data);
    memset(ring->qname, 0, sizeof ring->qname);
    if (name) strncpy(reinterpret_cast<char *>(ring->qname), name, sizeof ring->qname - 1);
}

extern "C" int BRI_PossibleFixedEnqueue(FIXED_Q *ring, int n) {
    if (!ring || n < 0) return 0;
    unsigned front = load_acq(ring->front) & 0xFF;
    unsigned rear = load_acq(ring->rear) & 0xFF;
    if (front == rear) return 1;
    unsigned next = front + static_cast<unsigned>(n);
    if ((next & 0xFF) == rear) return 0;
    if (next > 255) return (next & 0xFF) < rear;
    if (front > rear) return 1;
    return next < rear;
}

extern "C" int BRI_FixLenEnqueue(FIXED_Q *ring, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    if (!BRI_PossibleFixedEnqueue(ring, 4)) return 0;
    unsigned f = ring->front & 0xFF;  // only this writer changes it
    ring->data[f] = b0;
    ring->data[(f + 1) & 0xFF] = b1;
    ring->data[(f + 2) & 0xFF] = b2;
    ring->data[(f + 3) & 0xFF] = b3;
    store_rel(ring->front, f + 4);
    return 1;
}

extern "C" int BRI_CheckCmd(FIXED_Q *ring) {
    if (!ring) return 0;
    unsigned front = load_acq(ring->front);
    unsigned rear = load_acq(ring->rear);
    return ((front - rear) & 0xFF) > 3;
}

extern "C" void BRI_Get4ByteFromHDLCQueue(FIXED_Q *ring, uint8_t *out) {
    if (!ring || !out) return;
    (void)load_acq(ring->front);  // pairs with the writer's release of the entry
    unsigned r = ring->rear & 0xFF;  // only this reader changes it
    for (unsigned i = 0; i < 4; ++i) out[i] = ring->data[(r + i) & 0xFF];
    store_rel(ring->rear, r + 4);
}
