// The SIP scanner: tables of payloads and what it takes out of them, each
// scanned from a buffer that ends at an inaccessible page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/proxy_scan_kit.h"

namespace {

using proxy_test::Crlf;
using proxy_test::Expect;
using proxy_test::Fixture;
using proxy_test::kUntouched;
using proxy_test::Scan;
using proxy_test::Scanned;

// The arguments of Expect are the line code, Call-ID, From tag, To tag, CSeq number and CSeq
// method. kUntouched is the number expected when no CSeq value was taken, as distinct from the 0
// that an empty CSeq line gives.
const Scanned kNone = Expect(0, "", "", "", kUntouched, 0);

// One row of a table: the payload goes through Scan and the whole result is compared with want, so
// a row also fixes the values that must stay empty.
struct Case {
    const char *name;
    std::string payload;
    Scanned want;
};

// A request with the four headers, the rest given.
std::string Invite(const std::string &from, const std::string &to, const std::string &cid = "a84b4c76e66710",
                   const std::string &cseq = "314159 INVITE") {
    // Via comes before the four headers, so the scanner has to pass over a line it does not want
    // before it reaches From. The CSeq method is a separate argument and may differ from the
    // INVITE of the request line.
    return Crlf({"INVITE sip:bob@biloxi.com SIP/2.0", "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds",
                 "From: " + from, "To: " + to, "Call-ID: " + cid, "CSeq: " + cseq, "Content-Length: 0", ""});
}

// The rows fix where values end and what a bad part costs. A tag or Call-ID stops at ';'. An
// unknown CSeq method gives 0 but keeps the number, and "12a INVITE" reads as 12 and still finds
// INVITE. A first line that yields no code leaves the headers unread, which is why several rows
// carry a Call-ID and still want kNone.
TEST(SipScan, LinesAndValues) {
    const std::string alice = "Alice <sip:alice@atlanta.com>;tag=1928301774";
    // Two rows show how repeats work. A second header replaces the first while one of the four is
    // still missing, so Call-ID goes from "first" to "second"; once To completes the set, "third"
    // is ignored. A repeated From without a tag clears the earlier tag "1". Among the status
    // lines, 10003 equals the code of INVITE and must not pass for it, and 4294967396 would become
    // 100 if it were cut to 32 bits.
    const std::vector<Case> cases = {
        {"rfc3665 invite", Fixture("rfc3665/call_f1_invite"),
         Expect(SIP_INVITE, "3848276298220188511@atlanta.example.com", "9fxced76sl", "", 1, SIP_INVITE)},
        {"180 Ringing", Fixture("rfc3665/call_f2_180"),
         Expect(180, "3848276298220188511@atlanta.example.com", "9fxced76sl", "8321234356", 1, SIP_INVITE)},
        {"HELLO", "HELLO sip:x SIP/2.0\r\nCall-ID: a\r\nCSeq: 1 INVITE\r\nFrom: x;tag=1\r\n", kNone},
        {"tag then params", Invite("<sip:alice>;tag=1234;x=y", "<sip:bob>"),
         Expect(SIP_INVITE, "a84b4c76e66710", "1234", "", 314159, SIP_INVITE)},
        {"compact f and t", Crlf({"BYE sip:a SIP/2.0", "f: <sip:a>;tag=88", "t: <sip:b>;tag=99", "Call-ID: c1",
                                  "CSeq: 2 BYE"}),
         Expect(SIP_BYE, "c1", "88", "99", 2, SIP_BYE)},
        {"CSeq 12 INVITE", Invite(alice, "<sip:b>", "c", "12 INVITE"),
         Expect(SIP_INVITE, "c", "1928301774", "", 12, SIP_INVITE)},
        {"CSeq 7 FOO", Invite(alice, "<sip:b>", "c", "7 FOO"), Expect(SIP_INVITE, "c", "1928301774", "", 7, 0)},
        {"CSeq 12a INVITE", Invite(alice, "<sip:b>", "c", "12a INVITE"),
         Expect(SIP_INVITE, "c", "1928301774", "", 12, SIP_INVITE)},
        {"CSeq spaces", Invite(alice, "<sip:b>", "c", "  7   ACK"), Expect(SIP_INVITE, "c", "1928301774", "", 7, SIP_ACK)},
        {"Cache-Control first", Crlf({"OPTIONS sip:a SIP/2.0", "Cache-Control: no-cache", "Call-ID: abc@h", "CSeq: 3 OPTIONS"}),
         Expect(SIP_OPTIONS, "abc@h", "", "", 3, SIP_OPTIONS)},
        {"Call-ID at the end", "INVITE sip:a SIP/2.0\r\nCSeq: 4 INVITE\r\nCall-ID: tail-of-payload",
         Expect(SIP_INVITE, "tail-of-payload", "", "", 4, SIP_INVITE)},
        {"Call-ID up to ;", Invite(alice, "<sip:b>", "abc;x=1"), Expect(SIP_INVITE, "abc", "1928301774", "", 314159, SIP_INVITE)},
        {"no header line", "INVITE sip:a SIP/2.0", Expect(SIP_INVITE, "", "", "", kUntouched, 0)},
        {"nothing", "", kNone},
        {"leading spaces", "   ACK sip:a SIP/2.0\r\nCSeq: 1 ACK\r\n", Expect(SIP_ACK, "", "", "", 1, SIP_ACK)},
        {"method in lower case", "invite sip:a SIP/2.0\r\nCall-ID: a\r\n", kNone},
        {"bare line feeds", "INVITE sip:a SIP/2.0\nCall-ID: a\nCSeq: 1 INVITE\n", Expect(SIP_INVITE, "", "", "", kUntouched, 0)},
        {"a repeated header replaces", Crlf({"ACK sip:a SIP/2.0", "Call-ID: first", "From: a;tag=1", "Call-ID: second",
                                             "CSeq: 9 ACK", "To: b;tag=2", "Call-ID: third"}),
         Expect(SIP_ACK, "second", "1", "2", 9, SIP_ACK)},
        {"a repeated From without tag", Crlf({"ACK sip:a SIP/2.0", "From: a;tag=1", "From: b", "Call-ID: c",
                                              "CSeq: 9 ACK", "To: b"}),
         Expect(SIP_ACK, "c", "", "", 9, SIP_ACK)},
        // Status codes: only 100-699; the number is read on the first line.
        {"SIP/2.0 100", "SIP/2.0 100 Trying\r\nCSeq: 1 INVITE\r\n", Expect(100, "", "", "", 1, SIP_INVITE)},
        {"SIP/2.0 699", "SIP/2.0 699 x\r\n", Expect(699, "", "", "", kUntouched, 0)},
        {"SIP/2.0 99", "SIP/2.0 99 x\r\nCall-ID: a\r\n", kNone},
        {"SIP/2.0 700", "SIP/2.0 700 x\r\nCall-ID: a\r\n", kNone},
        {"SIP/2.0 10003", "SIP/2.0 10003 x\r\nCall-ID: a\r\nCSeq: 1 INVITE\r\n", kNone},
        {"code 2^32 + 100", "SIP/2.0 4294967396 x\r\nCall-ID: a\r\n", kNone},
        {"code on a later line", "SIP/2.0\r\nX: 200 OK\r\nCall-ID: a\r\n", kNone},
        {"two spaces before the code", "SIP/2.0  200 OK\r\nCall-ID: a\r\n", kNone},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // tells which payload failed.
    for (const Case &c : cases) EXPECT_EQ(c.want, Scan(c.payload)) << c.name;
}

// Header names count only at the start of a line: the ends of Contact,
// Accept, Subject, User-Agent, Reply-To and Refer-To are no To header,
// wherever they stand.
TEST(SipScan, HeaderNamesOnlyAtTheStartOfALine) {
    // Each line holds something that a search without regard to line starts would take for a
    // header: "Contact:" ends in "t:", "Reply-To:" in "To:" and "X-From:" in "From:". The
    // "tag=bad" in some of them would then turn up in the result.
    const std::vector<std::string> before = {"Contact: <sip:a@h>", "Accept: application/sdp", "Subject: t: x",
                                             "User-Agent: t: 1.0", "Reply-To: <sip:r@h>;tag=bad",
                                             "Refer-To: <sip:r@h>;tag=bad", "X-From: a;tag=bad"};
    for (const std::string &h : before) {
        // The extra line stands after three of the four headers and before To, while the scanner
        // is still looking. Were Contact taken as To, the set would be complete without a tag and
        // the real "t1" would never be read. X-From would replace "f1" with "bad".
        std::string msg = Crlf({"INVITE sip:b SIP/2.0", "From: <sip:a>;tag=f1", "Call-ID: id1", "CSeq: 5 INVITE", h,
                                "To: <sip:b>;tag=t1", ""});
        EXPECT_EQ(Expect(SIP_INVITE, "id1", "f1", "t1", 5, SIP_INVITE), Scan(msg)) << h;
    }
}

// A value longer than a session keeps makes the message carry none of
// the four; 259 characters are kept.
TEST(SipScan, ValuesLongerThanASessionKeeps) {
    // 259 and 260 are the last length kept and the first one dropped. The longer ones check that
    // the outcome stays the same however far a value runs past the limit.
    for (size_t len : {259u, 260u, 495u, 496u, 4000u}) {
        const std::string v(len, 'x');
        // The expectation follows the constant, but the lengths above are literals. If
        // PRX_SIPVAL_MAX changes, they need to move with it to stay on both sides of the limit.
        const bool kept = len <= PRX_SIPVAL_MAX;
        // In each row a single value has the tested length and the others are short. Over the
        // limit the short ones must vanish too, so one long value is enough to empty the whole
        // result. The From tag ends at the line end and the To tag at ';', which covers both ways
        // a long tag can stop.
        struct {
            const char *which;
            std::string msg;
            Scanned want;
        } rows[] = {
            {"Call-ID", Invite("<sip:a>;tag=f", "<sip:b>", v), Expect(SIP_INVITE, v, "f", "", 314159, SIP_INVITE)},
            {"From tag", Invite("<sip:a>;tag=" + v, "<sip:b>"),
             Expect(SIP_INVITE, "a84b4c76e66710", v, "", 314159, SIP_INVITE)},
            {"To tag", Invite("<sip:a>;tag=f", "<sip:b>;tag=" + v + ";x"),
             Expect(SIP_INVITE, "a84b4c76e66710", "f", v, 314159, SIP_INVITE)},
        };
        for (auto &r : rows) {
            // The line code survives an overlong value, since it comes from the first line. The
            // CSeq number reverts to kUntouched although its own line is well formed.
            Scanned want = kept ? r.want : Expect(SIP_INVITE, "", "", "", kUntouched, 0);
            EXPECT_EQ(want, Scan(r.msg)) << r.which << " of " << len;
        }
    }
    // Up to ';' the value is short: the rest of the line does not count.
    EXPECT_EQ(Expect(SIP_INVITE, "a84b4c76e66710", "f", "", 314159, SIP_INVITE),
              Scan(Invite("<sip:a>;tag=f;" + std::string(4000, 'p'), "<sip:b>")));
}

// These payloads stop in the middle of a name, a value or a line end, where a scanner that looked
// one byte ahead without checking the length would touch the page behind the buffer.
TEST(SipScan, TagAndNamesAtTheVeryEnd) {
    // The head supplies the Call-ID and CSeq, so the rows built on it differ in their tail alone.
    const std::string head = "INVITE sip:b SIP/2.0\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n";
    // An empty tag must stop at its own line end: "tag=" followed by CRLF leaves the To tag empty
    // and does not run on to the "2" of the next line. A CSeq line with nothing after the name
    // gives number 0, not kUntouched, because the header was found. A Call-ID followed by a lone
    // CR still ends before the CR.
    const std::vector<Case> cases = {
        {"From tag= last", head + "From: <sip:a>;tag=", Expect(SIP_INVITE, "c", "", "", 1, SIP_INVITE)},
        {"To tag= last", head + "To: <sip:a>;tag=", Expect(SIP_INVITE, "c", "", "", 1, SIP_INVITE)},
        {"one tag character", head + "To: <sip:a>;tag=7", Expect(SIP_INVITE, "c", "", "7", 1, SIP_INVITE)},
        {"tag= before the line end", head + "To: <sip:a>;tag=\r\nFrom: x;tag=2\r\n",
         Expect(SIP_INVITE, "c", "2", "", 1, SIP_INVITE)},
        {"name cut", head + "To:", Expect(SIP_INVITE, "c", "", "", 1, SIP_INVITE)},
        {"last byte C", "INVITE sip:b SIP/2.0\r\nC", Expect(SIP_INVITE, "", "", "", kUntouched, 0)},
        {"last byte CR", "INVITE sip:b SIP/2.0\r\nCall-ID: a\r", Expect(SIP_INVITE, "a", "", "", kUntouched, 0)},
        {"Call-ID: last", "INVITE sip:b SIP/2.0\r\nCall-ID: ", Expect(SIP_INVITE, "", "", "", kUntouched, 0)},
        {"CSeq: last", "INVITE sip:b SIP/2.0\r\nCSeq: ", Expect(SIP_INVITE, "", "", "", 0, 0)},
        {"CSeq number last", "INVITE sip:b SIP/2.0\r\nCSeq: 77", Expect(SIP_INVITE, "", "", "", 77, 0)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, Scan(c.payload)) << c.name;
}

// A valid INVITE cut after every byte: each value is absent until its
// line begins, a prefix of the whole one while it is cut, and the whole
// one once its line is complete; the first line decides the line code.
TEST(SipScan, CutAtEveryByte) {
    const std::string msg = Fixture("rfc3665/call_f1_invite");
    // The member pointer lets one loop check both fields, each against its own header name and
    // full text.
    struct Value {
        std::string name, whole;
        std::string Scanned::*field;
    } values[] = {
        {"From: ", "9fxced76sl", &Scanned::ftag},
        {"Call-ID: ", "3848276298220188511@atlanta.example.com", &Scanned::cid},
    };
    const size_t first_eol = msg.find("\r\n");
    // The loop includes msg.size(), so the last round scans the whole message.
    for (size_t n = 0; n <= msg.size(); n++) {
        const std::string cut = msg.substr(0, n);
        const Scanned s = Scan(cut);
        SCOPED_TRACE("cut at " + std::to_string(n));
        // "INVITE" has six letters, and the method counts as soon as the sixth is there, even with
        // no space behind it. From then on no cut may change the code.
        ASSERT_EQ(n < 6 ? 0u : u32(SIP_INVITE), s.code);
        // Headers begin after the first CRLF. Until both of its bytes are present there is no
        // header line to look at, and the checks below would not apply.
        if (n < first_eol + 2) {
            EXPECT_EQ("", s.cid);
            continue;
        }
        for (const Value &v : values) {
            // Searching with the CRLF in front finds the name at a line start alone; adding 2
            // steps over it. eol is the offset of the CR that ends the line, so a cut of n >= eol
            // holds the complete value.
            const size_t line = msg.find("\r\n" + v.name) + 2, eol = msg.find("\r\n", line);
            // The From value of interest starts behind "tag=", well after the header name, while
            // the Call-ID starts directly behind "Call-ID: ".
            const size_t start = v.name == "From: " ? msg.find("tag=", line) + 4 : line + v.name.size();
            const std::string &got = s.*v.field;
            if (n < start) {
                EXPECT_EQ("", got) << v.name;
            } else if (n >= eol) {
                EXPECT_EQ(v.whole, got) << v.name;
            } else {
                // The length comes from the result itself. After 4 bytes of the tag, "9fxc" is
                // compared with the first 4 of "9fxced76sl". A result that ran past the whole
                // value would be longer than the substring and fail.
                EXPECT_EQ(v.whole.substr(0, got.size()), got) << v.name;
            }
        }
        // The first INVITE of a call has no To tag yet, so any text here would have come from
        // another header.
        EXPECT_EQ("", s.ttag);
        const size_t cseq_eol = msg.find("\r\n", msg.find("CSeq: "));
        // The method is the last word of the CSeq line. Cut one letter short, "INVIT" matches no
        // method and gives 0, so the code appears exactly when the line's text is complete.
        EXPECT_EQ(n >= cseq_eol ? u32(SIP_INVITE) : 0u, s.method);
        // The hash must belong to the Call-ID as scanned, cut or whole, because sessions are later
        // looked up by hash and text together.
        EXPECT_EQ(proxy_test::Elf(s.cid), s.hash);
    }
}

// RFC 4475's torture messages: what the scanner's own rules take from
// each (names in exact case, "f: " and "t: " the only compact forms, the
// value right after "Name: ", numbers saturating).
TEST(SipScan, Rfc4475Torture) {
    // The value a CSeq number sticks at when its digits exceed 32 bits; scalar02 and scalarlg
    // reach it. Wrapping would give a small, plausible number instead.
    const u32 big = 0xFFFFFFFF;
    // Some rows look odd but follow from the rules. In transports the Call-ID keeps a leading
    // space, because exactly one space after the colon belongs to the name and the second is
    // already value. In mismatch01 the line code is OPTIONS and the CSeq method INVITE: the two
    // are read separately and not compared. In wsinv no CSeq is recognised, so the number stays
    // kUntouched while From and To have no tag.
    const std::vector<std::pair<const char *, Scanned>> cases = {
        {"wsinv", Expect(SIP_INVITE, "wsinv.ndaksdj@192.0.2.1", "", "", kUntouched, 0)},
        {"intmeth", kNone},
        {"esc01", Expect(SIP_INVITE, "", "938", "", 234234, SIP_INVITE)},
        {"escnull", Expect(SIP_REGISTER, "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", "839923423", "", 14398234,
                           SIP_REGISTER)},
        {"esc02", kNone},
        {"lwsdisp", Expect(SIP_OPTIONS, "lwsdisp.1234abcd@funky.example.com", "323", "", 60, SIP_OPTIONS)},
        {"longreq", Expect(SIP_INVITE, "", "", "", kUntouched, 0)},
        {"dblreq", Expect(SIP_REGISTER, "dblreq.0ha0isnda977644900765@192.0.2.15", "141334", "", 8, SIP_REGISTER)},
        {"semiuri", Expect(SIP_OPTIONS, "semiuri.0ha0isndaksdj", "33242", "", 8, SIP_OPTIONS)},
        {"transports", Expect(SIP_OPTIONS, " transports.kijh4akdnaqjkwendsasfdj", "323", "", 60, SIP_OPTIONS)},
        {"mimebodies01", Expect(SIP_MESSAGE, "3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..", "2fb0dcc9", "", 1, SIP_MESSAGE)},
        {"unreason", Expect(200, "unreason.1234ksdfak3j2erwedfsASdf", "11141343", "2229", 35, SIP_INVITE)},
        {"noreason", Expect(100, "noreason.asndj203insdf99223ndf", "39ansfi3", "902jndnke3", 35, SIP_INVITE)},
        {"badinv01", Expect(SIP_INVITE, "badinv01.0ha0isndaksdjasdf3234nas", "134161461246", "", 8, SIP_INVITE)},
        {"clerr", Expect(SIP_INVITE, "clerr.0ha0isndaksdjweiafasdk3", "93942939o2", "", 8, SIP_INVITE)},
        {"ncl", Expect(SIP_INVITE, "ncl.0ha0isndaksdj2193423r542w35", "32394234", "", 0, SIP_INVITE)},
        {"scalar02", Expect(SIP_REGISTER, "scalar02.23o0pd9vanlq3wnrlnewofjas9ui32", "239232jh3", "", big, SIP_REGISTER)},
        {"scalarlg", Expect(503, "scalarlg.noase0of0234hn2qofoaf0232aewf2394r", "2easdjfejw", "", big, SIP_OPTIONS)},
        {"quotbal", Expect(SIP_INVITE, "quotbal.aksdj", "93334", "", 8, SIP_INVITE)},
        {"ltgtruri", Expect(SIP_INVITE, "ltgtruri.1@192.0.2.5", "39291", "", 1, SIP_INVITE)},
        {"lwsruri", Expect(SIP_INVITE, "lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423", "231413434", "3xfe-9921883-z9f",
                           2130706432, SIP_INVITE)},
        {"lwsstart", Expect(SIP_INVITE, "lwsstart.dfknq234oi243099adsdfnawe3@example.com", "8814", "", 1893884, SIP_INVITE)},
        {"trws", Expect(SIP_OPTIONS, "trws.oicu34958239neffasdhr2345r", "329429089", "", 238923, SIP_OPTIONS)},
        {"escruri", Expect(SIP_INVITE, "escruri.23940-asdfhj-aje3br-234q098w-fawerh2q-h4n5", "341518", "", 149209342,
                           SIP_INVITE)},
        {"baddate", Expect(SIP_INVITE, "baddate.239423mnsadf3j23lj42--sedfnm234", "2234923", "", 1392934, SIP_INVITE)},
        {"regbadct", Expect(SIP_REGISTER, "regbadct.k345asrl3fdbv@10.0.0.1", "998332", "", 1, SIP_REGISTER)},
        {"badaddr", Expect(SIP_OPTIONS, "badaspec.sdf0234n2nds0a099u23h3hnnw009cdkne3", "433423", "", 3923239, SIP_OPTIONS)},
        {"baddn", Expect(SIP_OPTIONS, "baddn.31415@c.example.com", "43", "", 3923239, SIP_OPTIONS)},
        {"badvers", Expect(SIP_OPTIONS, "badvers.31417@c.example.com", "qweoiqpe", "", 1, SIP_OPTIONS)},
        {"mismatch01", Expect(SIP_OPTIONS, "mismatch01.dj0234sxdfl3", "34525", "", 8, SIP_INVITE)},
        {"mismatch02", kNone},
        {"bigcode", kNone},
        {"insuf", Expect(SIP_INVITE, "", "", "", 193942, SIP_INVITE)},
        {"multi01", Expect(SIP_INVITE, "multi01.98asdh@192.0.2.2", "3413415", "", 59, SIP_INVITE)},
        {"inv2543", Expect(SIP_INVITE, "inv2543.1717@ift.client.example.com", "", "", 56, SIP_INVITE)},
    };
    // The name is both the fixture's file name and the label printed on a mismatch.
    for (const auto &[name, want] : cases) EXPECT_EQ(want, Scan(Fixture(std::string("rfc4475/") + name))) << name;
}

}  // namespace
