// NAT discovery and the parameter service: arbitrary sub-control payloads
// from arbitrary sources through both services' handlers, on a link with
// NAT discovery on, started without threads or sockets, a procedure
// running or not, timers and give-ups taken as they come.  The slot's bytes
// past the payload are poisoned.
// Byte 0: flags (bit 0 start a procedure first, bits 1-2 its type, bit 3
// the header's multicast flag, bit 4 the parameter service's notify mode,
// bit 5 a second NAT-discovery server known, bit 6 a reply (else a
// request)), bytes 1-4 the source IPv4 address, 5-6 its port, byte 7 the
// time since the last input (16 ms steps); the rest is the payload.
#include <arpa/inet.h>
#include <sanitizer/asan_interface.h>
#include <string.h>

#include <memory>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_param.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_stun.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/support/ctrllink_fuzz_link.h"

extern "C" void tg_fuzz_init(void) { tg_test::StartFuzzLink(1); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    uint32_t src = in.u32();
    uint16_t port = in.u16();
    pal_clock_advance(uint64_t{in.u8()} * 16 * 1000000ull);
    if (flags & 1) ptPktCmnStartSTUNProc((flags >> 1) & 3, src, port);
    ptPktCmnSetParamTAReqNotifyMode(flags & 16);
    ptPktCmnSet2ndSTUNServerInfo(flags & 32 ? 0xC0000203u : 0, PT_LINK_UC_PORT);

    auto slot = std::make_unique<PtRxBuffer>();
    memset(slot.get(), 0, sizeof *slot);
    slot->strSrcAddr.sin_family = AF_INET;
    slot->strSrcAddr.sin_addr.s_addr = htonl(src);
    slot->strSrcAddr.sin_port = htons(port);
    slot->iSrcAddrLen = sizeof slot->strSrcAddr;
    size_t n = in.n < PT_PKT_MAX_PAYLOAD ? in.n : PT_PKT_MAX_PAYLOAD;
    uint8_t *d = slot->aucPkt;
    d[0] = PT_PKT_PROT_VERSION;
    d[2] = flags & 64 ? 0x54 : 0x53;
    d[3] = static_cast<uint8_t>(PT_PKT_FLAG_SUBCTL | (flags & 8 ? PT_PKT_FLAG_MC : 0));
    uint16_t len = static_cast<uint16_t>(n);
    memcpy(d + 4, &len, 2);  // host order, as after the validity test
    memcpy(d + PT_PKT_HDR_LEN, in.p, n);
    slot->iPktLen = static_cast<int32_t>(PT_PKT_HDR_LEN + n);
    ASAN_POISON_MEMORY_REGION(d + PT_PKT_HDR_LEN + n, PT_PKT_MAX_PAYLOAD - n);
    ptPktRxProcessSubCtlSTUNMsg(slot.get());
    ptPktRxProcessSubCtlParamMsg(slot.get());
    ASAN_UNPOISON_MEMORY_REGION(d + PT_PKT_HDR_LEN + n, PT_PKT_MAX_PAYLOAD - n);

    tg_test::DrainFuzzLink();
    return 0;
}
