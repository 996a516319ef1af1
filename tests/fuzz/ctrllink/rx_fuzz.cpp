// Controller-link receive side: arbitrary datagrams from arbitrary sources
// through ptPktRxProcessPkt, on a link started without threads or sockets
// (answers go nowhere), with what it queued handed on as the threads would.
// The slot's bytes past the datagram are poisoned, so a reader that looks
// beyond the bytes received is caught.
// Byte 0: flags (bit 0 seal checksum and code so the dispatch is reached,
// bit 1 make the header's length the datagram's, bit 2 NAT discovery on,
// bit 3 the main control board's address known, bit 4 came on the
// multicast socket), bytes 1-4 the source IPv4 address, 5-6 its port,
// byte 7 the time since the last datagram (16 ms steps); the rest is the
// datagram.
#include <arpa/inet.h>
#include <sanitizer/asan_interface.h>
#include <string.h>

#include <memory>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/support/ctrllink_fuzz_link.h"

namespace {

// The address the receiver keys its check with, for the common cases.
uint32_t KeyFor(const uint8_t *d, uint32_t src) {
    unsigned cls = PT_PKT_CLASS_OF(d[2]);
    if (cls == PT_PKT_CLASS_PPPP) return tg_test::kKeyClass3Addr;
    if (cls == PT_PKT_CLASS_MPMP) return tg_test::kKeyClass4Addr;
    if (cls == PT_PKT_CLASS_CONTROL && (d[3] & (PT_PKT_FLAG_ACK | PT_PKT_FLAG_NAK)) && (d[3] & PT_PKT_FLAG_SHORT_MAC))
        return tg_test::kKeyShortCtlAddr;
    return src;
}

}  // namespace

extern "C" void tg_fuzz_init(void) { tg_test::StartFuzzLink(0); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    uint32_t src = in.u32();
    uint16_t port = in.u16();
    pal_clock_advance(uint64_t{in.u8()} * 16 * 1000000ull);
    g_blPtSTUNEnabled = flags & 4 ? 1 : 0;
    ptKTSProtSetHCUMAddr(flags & 8 ? 0xC0000202u : 0, 0xFFFFFF00u);

    auto slot = std::make_unique<PtRxBuffer>();
    memset(slot.get(), 0, sizeof *slot);
    slot->siSocket = flags & 16 ? g_siPktRxMCSocket : g_siPktRxSocket;
    slot->strSrcAddr.sin_family = AF_INET;
    slot->strSrcAddr.sin_addr.s_addr = htonl(src);
    slot->strSrcAddr.sin_port = htons(port);
    slot->iSrcAddrLen = sizeof slot->strSrcAddr;
    size_t n = in.n < PT_PKT_MAX_LEN ? in.n : PT_PKT_MAX_LEN;
    memcpy(slot->aucPkt, in.p, n);
    slot->iPktLen = static_cast<int32_t>(in.n);  // a datagram longer than a slot is refused too
    uint8_t *d = slot->aucPkt;
    if ((flags & 2) && n >= PT_PKT_HDR_LEN) {
        d[4] = static_cast<uint8_t>((n - PT_PKT_HDR_LEN) >> 8);
        d[5] = static_cast<uint8_t>(n - PT_PKT_HDR_LEN);
    }
    if ((flags & 1) && n >= PT_PKT_HDR_LEN && ((d[4] << 8) | d[5]) + PT_PKT_HDR_LEN <= n) {
        uint16_t cs = ptPktCmnBuildChecksum(d);
        memcpy(d + 10, &cs, 2);
        uint16_t mac = ptPktCmnBuildMAC(d, htonl(KeyFor(d, src)), !(d[3] & PT_PKT_FLAG_SHORT_MAC));
        memcpy(d + 12, &mac, 2);
    }
    ASAN_POISON_MEMORY_REGION(d + n, PT_PKT_MAX_LEN - n);
    ptPktRxProcessPkt(slot.get());
    ASAN_UNPOISON_MEMORY_REGION(d + n, PT_PKT_MAX_LEN - n);

    tg_test::DrainFuzzLink();
    return 0;
}
