// The proxies' SIP scan of a message: RFC 3665's first INVITE with its
// SDP, and a 1,400-byte INVITE whose To header comes last.  The floor, in
// the same run, is what any one-pass scan must do: find each line end of
// the same bytes up to the last of the four headers (memchr) and hash the
// Call-ID.  libosip2's parse plus reading the same values is printed
// beside them as the cost of a full parse.  Goal: scan/floor at most 3.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench/support/ratios.h"
#include "tests/support/osip_peer.h"

#include "netrelay/proxy.h"
#undef min
#undef max

namespace {

std::string Rfc3665Invite() {
    std::ifstream in(TG_PROXY_DATA "/rfc3665/call_f1_invite.sip", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string LongInvite() {
    std::string s =
        "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
        "Max-Forwards: 70\r\n"
        "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Contact: <sip:alice@pc33.atlanta.example.com>\r\n";
    const std::string to = "To: Bob <sip:bob@biloxi.example.com>\r\n\r\n";
    for (int i = 0; s.size() + to.size() < 1400; i++) {
        std::string h = "X-Route-" + std::to_string(i) + ": <sip:p" + std::to_string(i) + ".example.net;lr>\r\n";
        if (s.size() + h.size() + to.size() > 1400) h = "X-Pad: " + std::string(1400 - s.size() - to.size() - 9, 'x') + "\r\n";
        s += h;
    }
    return s + to;
}

const std::string &Message(int which) {
    static const std::string m[2] = {Rfc3665Invite(), LongInvite()};
    if (m[1].size() != 1400 || m[0].empty()) abort();
    return m[which];
}

void BM_Scan(benchmark::State &state) {
    const std::string &msg = Message(int(state.range(0)));
    prx_payload p{msg.data(), u16(msg.size())};
    alignas(8) char bufs[3][PRX_SCANBUF_SIZE];
    prx_cseq cseq{};
    if (_sip_scan_code(&p, (prx_sipval *)bufs[0], (prx_sipval *)bufs[1], (prx_sipval *)bufs[2], &cseq) != SIP_INVITE ||
        cseq.method != SIP_INVITE || ((prx_sipval *)bufs[0])->len == 0)
        state.SkipWithError("the message does not scan as an INVITE with a Call-ID");
    for (auto _ : state) {
        u32 code = _sip_scan_code(&p, (prx_sipval *)bufs[0], (prx_sipval *)bufs[1], (prx_sipval *)bufs[2], &cseq);
        benchmark::DoNotOptimize(code);
        benchmark::ClobberMemory();
    }
}

// The end of the last of the four headers, and the Call-ID's value.
struct FloorInput {
    size_t last_end;
    size_t cid_at, cid_len;
};

FloorInput Locate(const std::string &msg) {
    FloorInput f{0, 0, 0};
    for (const char *name : {"\r\nCall-ID: ", "\r\nFrom: ", "\r\nTo: ", "\r\nCSeq: "}) {
        size_t at = msg.find(name);
        size_t end = msg.find("\r\n", at + 2);
        if (end > f.last_end) f.last_end = end;
        if (name[2] == 'C' && name[3] == 'a') {
            f.cid_at = at + strlen(name);
            f.cid_len = end - f.cid_at;
        }
    }
    return f;
}

void BM_Floor(benchmark::State &state) {
    const std::string &msg = Message(int(state.range(0)));
    const FloorInput f = Locate(msg);
    for (auto _ : state) {
        const char *p = msg.data(), *end = msg.data() + f.last_end;
        unsigned lines = 0;
        while (p < end) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
            if (!nl) break;
            lines++;
            p = nl + 1;
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(ELFHash(msg.data() + f.cid_at, unsigned(f.cid_len)));
        benchmark::ClobberMemory();
    }
}

void BM_Osip(benchmark::State &state) {
    const std::string &msg = Message(int(state.range(0)));
    tg_test::SipFields f;
    if (!tg_test::OsipParse(msg, &f) || f.call_id.empty()) state.SkipWithError("libosip2 refuses the message");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tg_test::OsipParse(msg, &f));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(BM_Osip)->Arg(0)->Arg(1)->MinTime(0.5);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter report({
        {"BM_Scan/0", "BM_Floor/0", "scan/floor, RFC 3665 INVITE", 3},
        {"BM_Scan/1", "BM_Floor/1", "scan/floor, 1,400-byte INVITE, To last", 3},
        {"BM_Osip/0", "BM_Scan/0", "libosip2/scan, RFC 3665 INVITE", 0},
        {"BM_Osip/1", "BM_Scan/1", "libosip2/scan, 1,400-byte INVITE", 0},
    });
    benchmark::RunSpecifiedBenchmarks(&report);
    return report.Print();
}
