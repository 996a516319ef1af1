// The proxies' SIP scanner and the bounded address readers on arbitrary
// bytes.  The input is a byte, then the payload: bits 0-1 of the byte cut
// the payload (none, to its first half, to a quarter, to one byte less),
// so that every length of a seed is reached.  The payload is a heap copy
// of exactly that length, so any read past it is an ASan report.  The
// scanner must answer a line code it knows and hand back values that fit
// a session and are terminated; the readers, on a copy cut at the line
// end as their caller makes it, must stay inside it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/fuzz/fuzz_main.h"

#include "netrelay/proxy.h"

namespace {

void Fail(const char *why, unsigned long v = 0) {
    fprintf(stderr, "fuzz_sip_scan: %s (%lu)\n", why, v);
    __builtin_trap();
}

void CheckValue(const prx_sipval *v) {
    if (v->len > PRX_SIPVAL_MAX) Fail("value longer than a session keeps", v->len);
    if (v->text[v->len] != 0) Fail("value not terminated", v->len);
}

bool KnownLine(u32 code) {
    return code == 0 || (code >= SIP_STATUS_MIN && code <= SIP_STATUS_MAX) ||
           (code >= SIP_ACK && code < SIP_ACK + SIP_METHODS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const unsigned cut = in.u8() & 3;
    size_t n = in.n > 0xFFFF ? 0xFFFF : in.n;
    if (cut == 1) n /= 2;
    if (cut == 2) n /= 4;
    if (cut == 3 && n) n -= 1;
    char *text = static_cast<char *>(malloc(n ? n : 1));
    if (n) memcpy(text, in.p, n);

    auto *vals = static_cast<prx_sipval *>(malloc(3 * PRX_SCANBUF_SIZE));
    memset(vals, 0xA5, 3 * PRX_SCANBUF_SIZE);
    prx_sipval *cid = vals, *ftag = (prx_sipval *)((char *)vals + PRX_SCANBUF_SIZE),
               *ttag = (prx_sipval *)((char *)vals + 2 * PRX_SCANBUF_SIZE);
    prx_cseq cseq{0, 0};
    prx_payload p{text, u16(n)};
    const u32 code = _sip_scan_code(&p, cid, ftag, ttag, &cseq);
    if (!KnownLine(code)) Fail("unknown line code", code);
    CheckValue(cid);
    CheckValue(ftag);
    CheckValue(ttag);
    if (cid->hash != ELFHash(cid->text, cid->len)) Fail("Call-ID hash", cid->hash);
    if (cseq.method && (cseq.method < SIP_ACK || cseq.method >= SIP_ACK + SIP_METHODS))
        Fail("CSeq method", cseq.method);
    if (code >= SIP_ACK && !_sip_string_req(code)) Fail("method without a name", code);
    free(vals);

    // The readers see a terminated copy of at most 15 or 17 characters.
    char addr[18];
    u32 ip = 0;
    u8 mac[6];
    prx_linecpy(addr, 16, text, unsigned(n));
    prx_inet_addr(addr, &ip);
    prx_linecpy(addr, sizeof(addr), text, unsigned(n));
    prx_inethw_addr(addr, mac);
    free(text);
    return 0;
}
