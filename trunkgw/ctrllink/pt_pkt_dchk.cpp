// Duplicate check of reliable packets, run by the receive thread only.
//
// A sender retransmits a packet until it sees the acknowledgement, so the
// same packet may arrive more than once, and a resend may overtake its
// original.  Each source (address and port as received) has one record
// holding the (sequence number, checksum) pairs of its recent packets in
// order of last sighting; a pair lives 3000 ms from its last sighting and
// a source keeps at most 256 (the longest unseen goes first).  A packet
// whose pair is still there is a duplicate; every sighting restarts the
// pair's time.  Times are monotonic: a change of the wall clock neither
// expires nor revives a pair.
//
// Records hang in two buckets by the sum of the address bytes: each
// bucket has a first record of its own and a chain of further records
// from a pool of three, then the heap.  Every 6th check sweeps the other
// bucket's chain of empty and expired records.
#include <stdlib.h>
#include <string.h>

#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_tmr.h"

PtDChkNode g_astrDChkHashTab[PT_DCHK_BUCKETS];

namespace {

PtDChkNode g_astrDChkStcPool[PT_DCHK_STC_POOL];
PtDChkNode *g_pstrDChkStcFreeList = nullptr;
short g_ssDChkExpCheckInterval = 0;
short g_ssDChkExpCheckIdx = 0;

uint32_t ms_of(const struct timeval &tv) {
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

bool same_source(const PtDChkNode *n, uint32_t address, uint16_t port) {
    return n->ulSrcIPAddr == address && n->usSrcPort == port;
}

bool live(const PtDChkNode *n, const struct timeval *now) {
    return n->ulSrcIPAddr != 0 && !ptPktRxCheckDChkNodeExpired(n, now);
}

void clear(PtDChkNode *n) {
    PtDChkNode *next = n->pstrNext;
    memset(n, 0, offsetof(PtDChkNode, astrPair));
    n->pstrNext = next;
}

PtDChkPair &pair_at(PtDChkNode *n, unsigned i) { return n->astrPair[static_cast<uint8_t>(n->ucPairHead + i)]; }

void drop_pair(PtDChkNode *n, unsigned i) {
    for (; i + 1 < n->usPairNum; ++i) pair_at(n, i) = pair_at(n, i + 1);
    --n->usPairNum;
}

void drop_front(PtDChkNode *n) {
    ++n->ucPairHead;
    --n->usPairNum;
}

// Expired pairs leave from the front (they are the longest unseen).
void expire_pairs(PtDChkNode *n, uint32_t nowMs) {
    while (n->usPairNum && nowMs - pair_at(n, 0).uiTimeMs >= PT_DCHK_EXPIRE_MS) drop_front(n);
}

// Index of the pair, or -1.
int find_pair(PtDChkNode *n, uint16_t seq, uint16_t cs) {
    for (unsigned i = n->usPairNum; i-- > 0;) {
        const PtDChkPair &p = pair_at(n, i);
        if (p.usSeqNo == seq && p.usChecksum == cs) return static_cast<int>(i);
    }
    return -1;
}

// Records the sighting; true when the pair was there already.
bool sight(PtDChkNode *n, uint16_t seq, uint16_t cs, uint32_t nowMs) {
    expire_pairs(n, nowMs);
    int i = find_pair(n, seq, cs);
    if (i >= 0) drop_pair(n, static_cast<unsigned>(i));
    else if (n->usPairNum == PT_DCHK_PAIRS) drop_front(n);
    pair_at(n, n->usPairNum++) = {seq, cs, nowMs};
    return i >= 0;
}

bool in_pool(const PtDChkNode *n) { return n >= g_astrDChkStcPool && n < g_astrDChkStcPool + PT_DCHK_STC_POOL; }

// Frees every chain record that fails keep(); the first records stay.
template <typename Keep>
void sweep_chain(PtDChkNode *head, Keep keep) {
    for (PtDChkNode *prev = head, *cur = head->pstrNext; cur; cur = prev->pstrNext) {
        if (keep(cur)) {
            prev = cur;
            continue;
        }
        prev->pstrNext = cur->pstrNext;
        ptPktRxFreeDChkNode(cur);
    }
}

void release_chains() {
    for (PtDChkNode &head : g_astrDChkHashTab) sweep_chain(&head, [](PtDChkNode *) { return false; });
}

PtDChkNode *find_source(int bucket, uint32_t address, uint16_t port) {
    for (PtDChkNode *n = &g_astrDChkHashTab[bucket]; n; n = n->pstrNext)
        if (same_source(n, address, port)) return n;
    return nullptr;
}

}  // namespace

extern "C" int ptPktRxGetHashIndex(uint32_t address) {
    uint8_t b[4];
    memcpy(b, &address, 4);
    return (b[0] + b[1] + b[2] + b[3]) % PT_DCHK_BUCKETS;
}

extern "C" int ptPktRxCheckDChkNodeExpired(const PtDChkNode *node, const struct timeval *now) {
    int64_t ms = (static_cast<int64_t>(now->tv_sec) - node->tLastTime.tv_sec) * 1000 +
                 (static_cast<int64_t>(now->tv_usec) - node->tLastTime.tv_usec) / 1000;
    return ms >= PT_DCHK_EXPIRE_MS ? 1 : 0;
}

// Reusable for this source: empty, expired, or the source's own.
extern "C" int ptPktRxCheckDChkNodeAvailable(const PtDChkNode *node, uint32_t address, uint16_t port,
                                             const struct timeval *now) {
    return node->ulSrcIPAddr == 0 || ptPktRxCheckDChkNodeExpired(node, now) || same_source(node, address, port);
}

extern "C" PtDChkNode *ptPktRxGetNewStcDChkNode(void) {
    PtDChkNode *n = g_pstrDChkStcFreeList;
    if (n) g_pstrDChkStcFreeList = n->pstrNext;
    return n;
}

extern "C" PtDChkNode *ptPktRxGetNewDynDChkNode(void) {
    return static_cast<PtDChkNode *>(malloc(sizeof(PtDChkNode)));
}

extern "C" PtDChkNode *ptPktRxGetNewDChkNode(void) {
    PtDChkNode *n = ptPktRxGetNewStcDChkNode();
    if (!n) n = ptPktRxGetNewDynDChkNode();
    if (n) {
        n->pstrNext = nullptr;
        clear(n);
    }
    return n;
}

extern "C" void ptPktRxFreeStcDChkNode(PtDChkNode *node) {
    node->pstrNext = g_pstrDChkStcFreeList;
    g_pstrDChkStcFreeList = node;
}

extern "C" void ptPktRxFreeDynDChkNode(PtDChkNode *node) { free(node); }

extern "C" void ptPktRxFreeDChkNode(PtDChkNode *node) {
    if (!node) return;
    if (in_pool(node)) ptPktRxFreeStcDChkNode(node);
    else ptPktRxFreeDynDChkNode(node);
}

// Every 6th check sweeps one bucket, the buckets in turn (bucket 1
// first), but not the bucket being checked.
extern "C" void ptPktRxDChkSupCleaningProc(int bucket, const struct timeval *now) {
    if (++g_ssDChkExpCheckInterval < PT_DCHK_CLEAN_EVERY) return;
    g_ssDChkExpCheckInterval = 0;
    g_ssDChkExpCheckIdx = static_cast<short>((g_ssDChkExpCheckIdx + 1) % PT_DCHK_BUCKETS);
    if (g_ssDChkExpCheckIdx == bucket) return;
    sweep_chain(&g_astrDChkHashTab[g_ssDChkExpCheckIdx], [now](PtDChkNode *n) { return live(n, now); });
}

// The source's record: its own, else the bucket's first record when that
// is reusable, else a new one at the chain's end.  Empty and expired chain
// records met on the way leave the chain.  NULL when no memory is left.
extern "C" PtDChkNode *ptPktRxGetFreeDChkNodeWithCheck(int bucket, uint32_t address, uint16_t port,
                                                       const struct timeval *now) {
    PtDChkNode *head = &g_astrDChkHashTab[bucket];
    PtDChkNode *own = nullptr;
    bool headFree = false;
    if (ptPktRxCheckDChkNodeAvailable(head, address, port, now)) {
        if (live(head, now) && same_source(head, address, port)) {
            own = head;
        } else {
            clear(head);
            headFree = true;
        }
    }
    sweep_chain(head, [&](PtDChkNode *n) {
        if (!live(n, now)) return false;
        if (!own && same_source(n, address, port)) own = n;
        return true;
    });
    if (own) return own;
    PtDChkNode *n = head;
    if (!headFree) {
        n = ptPktRxGetNewDChkNode();
        if (!n) return nullptr;
        PtDChkNode *last = head;
        while (last->pstrNext) last = last->pstrNext;
        last->pstrNext = n;
    }
    n->ulSrcIPAddr = address;
    n->usSrcPort = port;
    return n;
}

extern "C" int ptPktRxCheckDupMsg(uint32_t address, uint16_t port, uint16_t sequence, uint16_t checksum) {
    struct timeval now;
    ptTmrGetMonoTime(&now);
    int bucket = ptPktRxGetHashIndex(address);
    ptPktRxDChkSupCleaningProc(bucket, &now);
    PtDChkNode *n = ptPktRxGetFreeDChkNodeWithCheck(bucket, address, port, &now);
    if (!n) return 0;  // without a record the packet counts as new
    bool dup = sight(n, sequence, checksum, ms_of(now));
    n->usLastSeqNo = sequence;
    n->usLastChecksum = checksum;
    n->tLastTime = now;
    return dup ? 1 : 0;
}

extern "C" void ptPktRxForgetDupMsg(uint32_t address, uint16_t port, uint16_t sequence, uint16_t checksum) {
    PtDChkNode *n = find_source(ptPktRxGetHashIndex(address), address, port);
    if (!n) return;
    int i = find_pair(n, sequence, checksum);
    if (i >= 0) drop_pair(n, static_cast<unsigned>(i));
}

extern "C" void ptPktRxInitDChk(void) {
    release_chains();
    memset(g_astrDChkHashTab, 0, sizeof g_astrDChkHashTab);
    g_pstrDChkStcFreeList = nullptr;
    for (int i = PT_DCHK_STC_POOL - 1; i >= 0; --i) ptPktRxFreeStcDChkNode(&g_astrDChkStcPool[i]);
    g_ssDChkExpCheckInterval = 0;
    g_ssDChkExpCheckIdx = 0;
}

// Heap records would outlive the link otherwise.
extern "C" void ptPktRxTermDChk(void) { release_chains(); }
