// Controller-link input: a received datagram through the validity test and
// the header conversion, and the same bytes as a queue message through
// every header and parameter reader (bytes past its length poisoned) and the packet header it selects.
// Byte 0: flags (bit 0 seal the checksum so the MAC test is reached, bit 1
// make the header's length the datagram's), bytes 1-4 the source IPv4
// address.  The
// rest is the datagram, and the message.
#include <sanitizer/asan_interface.h>
#include <string.h>

#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

void ReadMessage(const uint8_t *bytes, size_t n) {
    // a whole queue message as a receive delivers it; the bytes past its
    // usParamLen are poisoned, so a reader that looks beyond the length it
    // has checked is caught
    std::vector<uint8_t> m(PT_MSGQ_MSG_MAX_LEN, 0);
    memcpy(m.data(), bytes, n < m.size() ? n : m.size());
    uint16_t plen = 0;
    uint8_t id, code;
    ptMsgQReadHeaderAll(m.data(), &id, &code, &plen);
    size_t valid = PT_MSGQ_HDR_LEN + (plen < PT_MSGQ_PARAM_MAX_LEN ? plen : PT_MSGQ_PARAM_MAX_LEN);
    ASAN_POISON_MEMORY_REGION(m.data() + valid, m.size() - valid);
    const void *msg = m.data();
    std::vector<uint8_t> out1(PT_MSGQ_PARAM_MAX_LEN), out2(PT_MSGQ_PARAM_MAX_LEN);
    uint32_t sub, w1, w2;
    uint16_t l1, l2;
    const uint8_t *d1, *d2;
    if (plen >= 4) ptMsgQReadParamSubMsg(msg, &sub);
    ptMsgQReadParamType0(msg, out1.data(), &l1);
    ptMsgQReadParamType1(msg, &sub, out1.data(), &l1);
    ptMsgQReadParamType2(msg, &sub, &w1, &w2);
    ptMsgQReadParamType3(msg, &sub, out1.data(), &l1, out2.data(), &l2);
    ptMsgQReadParamType4(msg, &sub, &w1, out1.data(), &l1);
    const uint8_t *end = m.data() + valid;
    auto inside = [&](const uint8_t *p, uint16_t len) {
        if (p && (p < m.data() || p + len > end)) __builtin_trap();
    };
    if (ptMsgQGetParamType0(msg, &d1, &l1) == 0) inside(d1, l1);
    if (ptMsgQGetParamType1(msg, &sub, &d1, &l1) == 0) inside(d1, l1);
    ptMsgQGetParamType2(msg, &sub, &w1, &w2);
    if (ptMsgQGetParamType3(msg, &sub, &d1, &l1, &d2, &l2) == 0) {
        inside(d1, l1);
        inside(d2, l2);
    }
    if (ptMsgQGetParamType4(msg, &sub, &w1, &d1, &l1) == 0) inside(d1, l1);

    ptPktTxGetHeaderMsgType(msg);
    ptPktTxGetHeaderSndrType(msg, 0);
    uint16_t pl = 0;
    ptPktTxAdjustAckNakMsgLen(msg, &pl);
    std::vector<uint8_t> info(sizeof(PtPktSndInfo) + PT_PKT_MAX_LEN);
    ptPktTxSetPktHeader(reinterpret_cast<PtPktSndInfo *>(info.data()), msg, 0, PT_PKT_ACK_SEQ_NONE);
    ASAN_UNPOISON_MEMORY_REGION(m.data(), m.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    uint32_t src = in.u32();

    PtRxBuffer slot;
    memset(&slot, 0, sizeof slot);
    slot.siSocket = 3;
    slot.strSrcAddr.sin_family = AF_INET;
    slot.strSrcAddr.sin_addr.s_addr = src;
    slot.iSrcAddrLen = sizeof slot.strSrcAddr;
    size_t n = in.n < PT_PKT_MAX_LEN ? in.n : PT_PKT_MAX_LEN;
    memcpy(slot.aucPkt, in.p, n);
    slot.iPktLen = static_cast<int32_t>(in.n);  // a datagram longer than a slot is refused too
    if ((flags & 2) && n >= PT_PKT_HDR_LEN) {
        slot.aucPkt[4] = static_cast<uint8_t>((n - PT_PKT_HDR_LEN) >> 8);
        slot.aucPkt[5] = static_cast<uint8_t>(n - PT_PKT_HDR_LEN);
    }
    // the checksum covers what the header's length names: sealed only
    // when that lies inside the datagram
    if ((flags & 1) && n >= PT_PKT_HDR_LEN &&
        ((slot.aucPkt[4] << 8) | slot.aucPkt[5]) + PT_PKT_HDR_LEN <= n) {
        uint16_t cs = ptPktCmnBuildChecksum(slot.aucPkt);
        memcpy(slot.aucPkt + 10, &cs, 2);
    }
    if (ptPktRxCheckPktValidity(&slot)) ptPktRxConvHdrNetToHost(&slot);
    ptPktCmnGetSTUNTLVTypeIndex(in.p, static_cast<int>(in.n), PT_STUN_TLV_SRC_ADDR);
    ReadMessage(in.p, in.n);
    return 0;
}
