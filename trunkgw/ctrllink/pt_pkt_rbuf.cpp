// Retransmission buffer of the transmit side.
//
// Reliable packets wait here, as PtRBufNode records (send information and
// datagram behind the record header), until their acknowledgement or
// their last retransmission.  Records come from a 20480-byte ring, used
// strictly in order: the fill position takes the next record, the drain
// position follows the oldest one still in use, and a released record
// behind one in use stays until a later release reaches it.  Each
// retransmission copies its record to a fresh place and releases the old
// one, so the ring turns over without fragmenting.  When the ring has no
// room the record is a heap block on a second list.
//
// Ring rules: strict comparisons keep a byte between fill and drain, so
// equal positions always mean an empty ring.  A record that does not fit
// before the ring's end goes to its begin; up to 16 zero bytes at the old
// fill position mark the tail left empty, which the drain position skips
// once it gets there.  Everything here is guarded by g_tRBufSema.
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "ctrllink/pt_link.h"
#include "ctrllink/pt_pkt_tx.h"

alignas(PtRBufNode) uint32_t g_aulTxStcRBuf[PT_TX_STC_RBUF_LEN / 4];
PtTxStcRBufInfo g_strTxStcRBufInfo;
PtTxDynRBufInfo g_strTxDynRBufInfo;

namespace {

sem_t g_tRBufSema;
std::atomic<bool> g_blRBufInited{false};

constexpr uint16_t kFreeSeq = 0xFFFF;

uint8_t *ring_end() { return g_strTxStcRBufInfo.pucLast + 1; }

bool in_ring(const PtRBufNode *r) {
    auto p = reinterpret_cast<const uint8_t *>(r);
    return p >= g_strTxStcRBufInfo.pucBegin && p < ring_end();
}

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint16_t node_size(size_t payloadLength) {
    return static_cast<uint16_t>(PT_RBUF_NODE_HDR_LEN + ptRBufRoundUp(payloadLength));
}

// The bytes of a record that carry something: its fields, the send
// information and the datagram.
size_t used_bytes(const PtRBufNode *r) {
    return offsetof(PtRBufNode, strSndInfo) + sizeof(PtPktSndInfo) + r->strSndInfo.usPktLen;
}

void append(PtRBufNode **first, PtRBufNode **last, PtRBufNode *r) {
    r->pstrNext = nullptr;
    r->pstrPrev = *last;
    if (*last) (*last)->pstrNext = r;
    else *first = r;
    *last = r;
}

// false when the record's links contradict the list's ends.
bool unlink(PtRBufNode **first, PtRBufNode **last, PtRBufNode *r) {
    if ((r->pstrPrev == nullptr) != (*first == r) || (r->pstrNext == nullptr) != (*last == r)) return false;
    if (r->pstrPrev) r->pstrPrev->pstrNext = r->pstrNext;
    else *first = r->pstrNext;
    if (r->pstrNext) r->pstrNext->pstrPrev = r->pstrPrev;
    else *last = r->pstrPrev;
    r->pstrPrev = r->pstrNext = nullptr;
    return true;
}

void mark_reserved(PtRBufNode *r, uint16_t size) {
    memset(r, 0, offsetof(PtRBufNode, strSndInfo) + sizeof(PtPktSndInfo));
    r->usNodeSeqNo = kFreeSeq;
    r->usNodeSize = size;
}

// A reserved record becomes held: its packet's sequence number, the end of
// its list.
int register_on(PtRBufNode **first, PtRBufNode **last, PtRBufNode *r) {
    r->usNodeSeqNo = be16(r->strSndInfo.aucPkt + 6);
    append(first, last, r);
    return 0;
}

// The size a copy of a held record takes, from its datagram's length.
uint16_t copy_size(const PtRBufNode *r) { return node_size(be16(r->strSndInfo.aucPkt + 4)); }

// The copy of a record for its next retransmission (its bytes, its own
// size), held at the end of its list; null without room.
PtRBufNode *copy_onto(PtRBufNode **first, PtRBufNode **last, PtRBufNode *copy, const PtRBufNode *r) {
    if (!copy) return nullptr;
    uint16_t size = copy->usNodeSize;
    memcpy(copy, r, used_bytes(r));
    copy->usNodeSize = size;
    append(first, last, copy);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------
// Ring
// ---------------------------------------------------------------------

extern "C" void ptPktTxStcResetRBufInfoVar(void) {
    PtTxStcRBufInfo &i = g_strTxStcRBufInfo;
    i.pstrFirst = i.pstrLast = nullptr;
    i.pucBegin = reinterpret_cast<uint8_t *>(g_aulTxStcRBuf);
    i.pucDrain = i.pucFill = i.pucBegin;
    i.pucLast = i.pucBegin + PT_TX_STC_RBUF_LEN - 1;
}

extern "C" void ptPktTxStcClearNodes(void) {
    memset(g_aulTxStcRBuf, 0, sizeof g_aulTxStcRBuf);
    ptPktTxStcResetRBufInfoVar();
}

extern "C" int ptPktTxStcCheckRangeClean(const uint8_t *p, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (p[k]) return 0;
    return 1;
}

extern "C" uint8_t *ptPktTxStcGetAndAdvFillPtr(uint16_t size) {
    PtTxStcRBufInfo &i = g_strTxStcRBufInfo;
    uint8_t *at = nullptr;
    if (i.pucDrain <= i.pucFill) {
        if (size < ring_end() - i.pucFill) {
            at = i.pucFill;
            i.pucFill += size;
        } else if (size < i.pucDrain - i.pucBegin) {
            if (i.pucFill != i.pucLast)
                memset(i.pucFill, 0,
                       std::min<size_t>(PT_RBUF_TAIL_MARK_BYTES, static_cast<size_t>(ring_end() - i.pucFill)));
            if (i.pucDrain == i.pucFill) i.pucDrain = i.pucBegin;
            at = i.pucBegin;
            i.pucFill = i.pucBegin + size;
        }
    } else if (size < i.pucDrain - i.pucFill) {
        at = i.pucFill;
        i.pucFill += size;
    }
    return at;
}

extern "C" void ptPktTxStcCheckAndAdvDrainPtr(PtRBufNode *record) {
    PtTxStcRBufInfo &i = g_strTxStcRBufInfo;
    if (!in_ring(record)) return;
    bool passed = false;
    while (!passed && i.pucDrain != i.pucFill) {
        auto *d = reinterpret_cast<PtRBufNode *>(i.pucDrain);
        if (d->usNodeSeqNo != kFreeSeq) break;
        bool wrapped = i.pucFill < i.pucDrain;
        passed = d == record;
        i.pucDrain += d->usNodeSize;
        if (wrapped) {
            size_t rest = static_cast<size_t>(ring_end() - i.pucDrain);
            if (rest < PT_RBUF_NODE_HDR_LEN ||
                (rest < PT_RBUF_TAIL_MARK_LEN &&
                 ptPktTxStcCheckRangeClean(i.pucDrain, std::min(rest, PT_RBUF_TAIL_MARK_BYTES))))
                i.pucDrain = i.pucBegin;
        }
    }
}

extern "C" PtRBufNode *ptPktTxStcReserveSpace(uint16_t size) {
    uint8_t *p = ptPktTxStcGetAndAdvFillPtr(size);
    if (!p) return nullptr;
    auto *r = reinterpret_cast<PtRBufNode *>(p);
    mark_reserved(r, size);
    return r;
}

extern "C" int ptPktTxStcCancelReservedSpace(PtRBufNode *record) {
    record->pstrPrev = record->pstrNext = nullptr;
    ptPktTxStcCheckAndAdvDrainPtr(record);
    return 0;
}

extern "C" int ptPktTxStcRegisterWithReservedSpace(PtRBufNode *record) {
    return register_on(&g_strTxStcRBufInfo.pstrFirst, &g_strTxStcRBufInfo.pstrLast, record);
}

extern "C" PtRBufNode *ptPktTxStcInsertNode(PtRBufNode *record) {
    return copy_onto(&g_strTxStcRBufInfo.pstrFirst, &g_strTxStcRBufInfo.pstrLast,
                     ptPktTxStcReserveSpace(copy_size(record)), record);
}

// A list that contradicts itself cannot be trusted with any record: the
// ring starts over, dropping what it held.
extern "C" int ptPktTxStcRemoveNode(PtRBufNode *record) {
    if (record->usNodeSeqNo == kFreeSeq) return 0;
    record->usNodeSeqNo = kFreeSeq;
    if (!unlink(&g_strTxStcRBufInfo.pstrFirst, &g_strTxStcRBufInfo.pstrLast, record)) {
        ptPktTxStcClearNodes();
        return -1;
    }
    ptPktTxStcCheckAndAdvDrainPtr(record);
    return 0;
}

// ---------------------------------------------------------------------
// Heap list
// ---------------------------------------------------------------------

extern "C" void ptPktTxDynResetRBufInfoVar(void) {
    g_strTxDynRBufInfo.pstrFirst = g_strTxDynRBufInfo.pstrLast = nullptr;
}

extern "C" PtRBufNode *ptPktTxDynReserveSpace(uint16_t size) {
    auto *r = static_cast<PtRBufNode *>(malloc(size));
    if (r) mark_reserved(r, size);
    return r;
}

extern "C" int ptPktTxDynCancelReservedSpace(PtRBufNode *record) {
    free(record);
    return 0;
}

extern "C" int ptPktTxDynRegisterWithReservedSpace(PtRBufNode *record) {
    return register_on(&g_strTxDynRBufInfo.pstrFirst, &g_strTxDynRBufInfo.pstrLast, record);
}

extern "C" PtRBufNode *ptPktTxDynInsertNode(PtRBufNode *record) {
    return copy_onto(&g_strTxDynRBufInfo.pstrFirst, &g_strTxDynRBufInfo.pstrLast,
                     ptPktTxDynReserveSpace(copy_size(record)), record);
}

extern "C" int ptPktTxDynRemoveNode(PtRBufNode *record) {
    if (record->usNodeSeqNo == kFreeSeq) return 0;
    record->usNodeSeqNo = kFreeSeq;
    int rc = unlink(&g_strTxDynRBufInfo.pstrFirst, &g_strTxDynRBufInfo.pstrLast, record) ? 0 : -1;
    free(record);
    return rc;
}

extern "C" void ptPktTxDynClearNodes(void) {
    for (PtRBufNode *r = g_strTxDynRBufInfo.pstrFirst; r;) {
        PtRBufNode *next = r->pstrNext;
        free(r);
        r = next;
    }
    ptPktTxDynResetRBufInfoVar();
}

// ---------------------------------------------------------------------
// The buffer as the transmit side uses it
// ---------------------------------------------------------------------

extern "C" int ptPktTxInitRBuf(void) {
    if (g_blRBufInited.load()) return 0;
    if (sem_init(&g_tRBufSema, 0, 1) != 0) return -1;
    ptPktTxStcClearNodes();
    ptPktTxDynResetRBufInfoVar();
    g_blRBufInited = true;
    return 0;
}

// Packets still held are dropped without notice.
extern "C" void ptPktTxTermRBuf(void) {
    if (!g_blRBufInited.exchange(false)) return;
    {
        PtSemLock lk(g_tRBufSema);
        ptPktTxDynClearNodes();
        ptPktTxStcClearNodes();
    }
    sem_destroy(&g_tRBufSema);
}

extern "C" PtRBufNode *ptPktTxRBufReserveSpace(uint16_t payloadLength) {
    uint16_t size = node_size(payloadLength);
    if (size > PT_RBUF_NODE_MAX_LEN || !g_blRBufInited.load()) return nullptr;
    PtSemLock lk(g_tRBufSema);
    PtRBufNode *r = ptPktTxStcReserveSpace(size);
    return r ? r : ptPktTxDynReserveSpace(size);
}

extern "C" int ptPktTxRBufCancelReservedSpace(PtRBufNode *record) {
    if (!record) return -1;
    PtSemLock lk(g_tRBufSema);
    return in_ring(record) ? ptPktTxStcCancelReservedSpace(record) : ptPktTxDynCancelReservedSpace(record);
}

extern "C" int ptPktTxRBufRegisterWithReservedSpace(PtRBufNode *record) {
    if (!record) return -1;
    PtSemLock lk(g_tRBufSema);
    return in_ring(record) ? ptPktTxStcRegisterWithReservedSpace(record)
                           : ptPktTxDynRegisterWithReservedSpace(record);
}

extern "C" PtRBufNode *ptPktTxRBufInsertNode(PtRBufNode *record) {
    if (!record) return nullptr;
    PtSemLock lk(g_tRBufSema);
    PtRBufNode *copy = ptPktTxStcInsertNode(record);
    return copy ? copy : ptPktTxDynInsertNode(record);
}

extern "C" int ptPktTxRBufRemoveNode(PtRBufNode *record) {
    if (!record || !g_blRBufInited.load()) return -1;
    PtSemLock lk(g_tRBufSema);
    return in_ring(record) ? ptPktTxStcRemoveNode(record) : ptPktTxDynRemoveNode(record);
}
