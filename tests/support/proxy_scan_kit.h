#ifndef TESTS_SUPPORT_PROXY_SCAN_KIT_H
#define TESTS_SUPPORT_PROXY_SCAN_KIT_H
// What the scanner takes out of a payload, run on buffers that each end
// at an inaccessible page, and the SIP fixtures of RFC 3665 and RFC 4475.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/support/guarded_pages.h"

#include "netrelay/proxy.h"
#undef min
#undef max

namespace proxy_test {

// The CSeq number the scanner must leave as it was when it reads none.
constexpr u32 kUntouched = 0xDEADBEEF;

struct Scanned {
    u32 code = 0;
    std::string cid;            // "" = absent (length 0)
    std::string ftag, ttag;
    u32 cseq = kUntouched;
    u32 method = 0;
    u32 hash = 0;
    bool operator==(const Scanned &o) const {
        return code == o.code && cid == o.cid && ftag == o.ftag && ttag == o.ttag && cseq == o.cseq &&
               method == o.method && hash == o.hash;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Scanned &s) {
    return os << "{code " << s.code << ", cid \"" << s.cid << "\", ftag \"" << s.ftag << "\", ttag \"" << s.ttag
              << "\", cseq " << s.cseq << " " << s.method << ", hash " << s.hash << "}";
}

// The ELF hash as the System V ABI gives it, written here again.
inline u32 Elf(const std::string &s) {
    uint32_t h = 0;
    for (unsigned char c : s) {
        h = (h << 4) + c;
        if (uint32_t g = h & 0xF0000000u) h ^= g >> 24, h &= ~g;
    }
    return h;
}

// The expected result: the hash is the Call-ID's.
inline Scanned Expect(u32 code, std::string cid, std::string ftag, std::string ttag, u32 cseq, u32 method) {
    Scanned s{code, cid, std::move(ftag), std::move(ttag), cseq, method, Elf(cid)};
    return s;
}

inline std::string text_of(const prx_sipval *v) {
    EXPECT_LE(v->len, u32(PRX_SIPVAL_MAX));
    if (v->len > PRX_SIPVAL_MAX) return "<too long>";
    EXPECT_EQ(0, v->text[v->len]) << "value not terminated";
    return std::string(v->text, v->len);
}

// Scans payload with the payload and each value ending at a guard page.
inline Scanned Scan(const std::string &payload) {
    tg_test::GuardedPages text(payload.size() / tg_test::GuardedPages::kPage + 1);
    tg_test::GuardedPages vals[4];
    prx_sipval *v[3];
    for (int i = 0; i < 3; i++) {
        v[i] = reinterpret_cast<prx_sipval *>(vals[i].edge(sizeof(prx_sipval)));
        memset(v[i], 0xA5, sizeof(prx_sipval));
    }
    auto *cseq = reinterpret_cast<prx_cseq *>(vals[3].edge(sizeof(prx_cseq)));
    cseq->number = kUntouched;
    cseq->method = 0xA5A5A5A5;
    prx_payload p{text.at_end(payload.data(), payload.size()), u16(payload.size())};
    Scanned s;
    s.code = _sip_scan_code(&p, v[0], v[1], v[2], cseq);
    s.cid = text_of(v[0]);
    s.ftag = text_of(v[1]);
    s.ttag = text_of(v[2]);
    s.cseq = cseq->number;
    s.method = cseq->method;
    s.hash = v[0]->hash;
    return s;
}

inline std::string Fixture(const std::string &name) {
    std::ifstream in(std::string(TG_PROXY_DATA) + "/" + name + ".sip", std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line-ended text of lines joined by "\r\n".
inline std::string Crlf(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto &l : lines) s += l + "\r\n";
    return s;
}

}  // namespace proxy_test
#endif
