// The scanner against libosip2, a full RFC 3261 parser.  They agree only
// where the scanner's rules meet RFC 3261's: messages that write the four
// headers by their full names, in exact case, with one space after the
// colon, and start with a method of the table or a status line.  That is
// every message of RFC 3665's call flows and the valid RFC 4475 messages
// below; a value longer than a session keeps is expected as none.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/osip_peer.h"
#include "tests/support/proxy_scan_kit.h"

namespace {

using proxy_test::Fixture;
using proxy_test::Scan;
using proxy_test::Scanned;

// The method codes, as this test names them.
const std::map<std::string, u32> kMethods = {
    {"ACK", 10000},     {"BYE", 10001},      {"CANCEL", 10002},   {"INVITE", 10003}, {"INFO", 10004},
    {"MESSAGE", 10005}, {"NOTIFY", 10006},   {"OPTIONS", 10007},  {"PRACK", 10008},  {"REGISTER", 10009},
    {"REFER", 10010},   {"SUBSCRIBE", 10011}, {"UPDATE", 10012},
};

u32 code_of(const std::string &method) {
    auto it = kMethods.find(method);
    return it == kMethods.end() ? 0 : it->second;
}

// What the scanner must find, read from libosip2's fields.
Scanned Expected(const tg_test::SipFields &f) {
    Scanned s;
    s.code = f.status ? u32(f.status) : code_of(f.method);
    const bool too_long = f.call_id.size() > PRX_SIPVAL_MAX || f.from_tag.size() > PRX_SIPVAL_MAX ||
                          f.to_tag.size() > PRX_SIPVAL_MAX;
    if (too_long) return proxy_test::Expect(s.code, "", "", "", proxy_test::kUntouched, 0);
    if (f.has_cseq) {
        s.cseq = u32(std::stoul(f.cseq_number));
        s.method = code_of(f.cseq_method);
    }
    return proxy_test::Expect(s.code, f.call_id, f.from_tag, f.to_tag, s.cseq, s.method);
}

void Agree(const std::string &name, const std::string &msg) {
    tg_test::SipFields f;
    ASSERT_TRUE(tg_test::OsipParse(msg, &f)) << name << ": libosip2 refused it";
    ASSERT_NE(0u, Expected(f).code) << name << ": not a message of the set";
    EXPECT_EQ(Expected(f), Scan(msg)) << name;
}

TEST(SipScanOracle, Rfc3665CallFlows) {
    const char *flows[] = {"reg_f1_register", "reg_f2_401",      "reg_f3_register",   "reg_f4_200",
                           "reg_query_f1",    "call_f1_invite",  "call_f2_180",       "call_f3_200",
                           "call_f4_ack",     "call_f5_bye",     "call_f6_200",       "proxy_f1_invite",
                           "proxy_f2_407",    "proxy_f3_ack",    "proxy_f4_invite",   "proxy_f5_100",
                           "proxy_f6_invite", "proxy_f11_180",   "proxy_f14_200",     "proxy_f15_ack",
                           "proxy_f18_bye",   "noanswer_cancel", "noanswer_cancel_200", "noanswer_487",
                           "busy_486",        "svc_503"};
    for (const char *f : flows) Agree(f, Fixture(std::string("rfc3665/") + f));
}

TEST(SipScanOracle, Rfc4475ValidMessages) {
    for (const char *f : {"escnull", "lwsdisp", "semiuri", "mimebodies01", "unreason", "noreason"})
        Agree(f, Fixture(std::string("rfc4475/") + f));
}

// RFC 3665's first INVITE with a Call-ID or tag of 259 characters and
// one more: kept by both, then dropped by the scanner alone.
TEST(SipScanOracle, ValuesAtTheSessionsLimit) {
    const std::string invite = Fixture("rfc3665/call_f1_invite");
    for (size_t len : {258u, 259u, 260u, 600u}) {
        std::string a = invite, b = invite;
        a.replace(a.find("3848276298220188511@"), 19, std::string(len - 20, '7'));  // + "@atlanta.example.com"
        b.replace(b.find("9fxced76sl"), 10, std::string(len, 't'));
        Agree("Call-ID of " + std::to_string(len), a);
        Agree("From tag of " + std::to_string(len), b);
    }
}

}  // namespace
