// SIP sessions with their requests and timers, TCP sessions and their
// bucket, and the two ends of a session's life the packet paths, the
// expiry pass and the commands share.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_tool.h"
#include "tests/support/proxy_tables_kit.h"

namespace {

using proxy_test::Ip;
using proxy_test::ProxyTables;

// Sessions left in the server's list are freed at teardown. A test that unlinks a session with
// prx_sipses_del, or never lists it, has to free it itself.
class ProxySessions : public ProxyTables {
protected:
    // The base SetUp comes first, since the server is made in the tables it prepares.
    void SetUp() override {
        ProxyTables::SetUp();
        svr_ = Server(17, Ip(198, 51, 100, 20), 5060);
    }

    // Makes a session from the three texts and lists it with the server. Passing a hash lets a
    // test choose the bucket, or give two different Call-IDs the same one.
    prx_sipses *Session(const std::string &cid, const std::string &ftag, const std::string &ttag, u32 hash = 0) {
        prx_sipval c = Val(cid, hash), f = Val(ftag), t = Val(ttag);
        if (cid.empty()) c.len = 0;
        prx_sipses *s = prx_sipses_alloc(&c, &f, &t);
        // prx_sipses_add returns the session it listed; null would mean it was refused, as happens
        // to one already in the list.
        EXPECT_EQ(s, prx_sipses_add(svr_, s));
        return s;
    }

    // Points to the server of the current test. It dangles once prx_sigsvr_release(-1) has run, so
    // a test that goes on after that must make a new one.
    prx_sigsvr *svr_ = nullptr;
};

TEST_F(ProxySessions, MadeWithCopiesNumberAndStart) {
    prx_sipval cid = Val("a84b4c76e66710@pc33.atlanta.example.com"), ftag = Val("9fxced76sl"), none{};
    prx_sipses *a = prx_sipses_alloc(&cid, &ftag, &none);
    // Values of length 0 count as absent: none of the three flags is set, and the session is still
    // made and numbered.
    prx_sipses *b = prx_sipses_alloc(&none, &none, &none);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(0u, a->number);
    EXPECT_EQ(1u, b->number);
    // The counter holds the next number to give out, so after sessions 0 and 1 it stands at 2.
    EXPECT_EQ(2u, _sip_ses_id);
    EXPECT_EQ(u32(PRX_SES_CID | PRX_SES_FTAG), a->flags);
    EXPECT_EQ(0u, b->flags);
    EXPECT_STREQ("a84b4c76e66710@pc33.atlanta.example.com", a->cid.text);
    EXPECT_EQ(cid.hash, a->cid.hash);
    EXPECT_STREQ("9fxced76sl", a->ftag.text);
    EXPECT_EQ(0u, a->ttag.len);
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    EXPECT_EQ(123, a->start.tm_year);
    // struct tm counts years from 1900 and months from 0: 123 is 2023 and 10 is November.
    EXPECT_EQ(10, a->start.tm_mon);
    EXPECT_EQ(14, a->start.tm_mday);
    EXPECT_EQ(22, a->start.tm_hour);
    EXPECT_TRUE(list_empty(&a->master.sent) && list_empty(&a->slave.rcvd));
    EXPECT_EQ(nullptr, a->timer);
    // The update supplies the To tag of a session made without one. The From tag's text merely
    // serves as a value here; what matters is that it lands in ttag and sets that flag alone.
    prx_sipses_update(b, &ftag);
    EXPECT_EQ(u32(PRX_SES_TTAG), b->flags);
    EXPECT_STREQ("9fxced76sl", b->ttag.text);
    // Neither session was ever listed, so teardown would not find them.
    prx_sipses_free(a);
    prx_sipses_free(b);
}

TEST_F(ProxySessions, BucketsIndexAndSearch) {
    // Hashes 7, 519 and 7 + 1024 share bucket 7; 3 comes first in the index.
    prx_sipses *a = Session("one", "", "", 7), *b = Session("two", "", "", 519), *c = Session("three", "", "", 3),
               *d = Session("four", "", "", 7 + 1024);
    EXPECT_EQ(4u, svr_->nses);
    EXPECT_EQ(nullptr, prx_sipses_add(svr_, a)) << "already listed";
    // The index runs through the buckets in ascending order and, inside one, in order of adding.
    // Bucket 3 therefore comes before bucket 7, which yields a, b and d.
    EXPECT_EQ(c, prx_sipses_index(svr_, 0));
    EXPECT_EQ(a, prx_sipses_index(svr_, 1));
    EXPECT_EQ(b, prx_sipses_index(svr_, 2));
    EXPECT_EQ(d, prx_sipses_index(svr_, 3));
    EXPECT_EQ(nullptr, prx_sipses_index(svr_, 4));
    EXPECT_EQ(nullptr, prx_sipses_index(svr_, -1));
    EXPECT_EQ(b, prx_sipses_del(svr_, b));
    // Unlinking poisons the link, and that mark lets the second prx_sipses_del recognise that b is
    // no longer listed and return null.
    EXPECT_EQ(LIST_POISON1, b->link.next);
    EXPECT_EQ(nullptr, prx_sipses_del(svr_, b));
    EXPECT_EQ(nullptr, prx_sipses_search(svr_, b));
    EXPECT_EQ(a, prx_sipses_search(svr_, a));
    // With b gone, d moves up from index 3 to 2, so an index is a position and no lasting name for
    // a session.
    EXPECT_EQ(d, prx_sipses_index(svr_, 2));
    // Four were added and one removed; the refused add and the repeated removal must not have
    // changed the count.
    EXPECT_EQ(3u, svr_->nses);
    prx_sipses_free(b);
}

TEST_F(ProxySessions, FoundByCallIdAndTags) {
    // The order of adding matters: full and early share Call-ID and From tag, and where both would
    // match, the first one listed is the answer.
    prx_sipses *full = Session("c1", "from-a", "to-b");
    prx_sipses *early = Session("c1", "from-a", "");
    prx_sipses *other = Session("c2", "from-x", "to-y");
    // Same hash and bucket as c1, other text: matched by text too.
    prx_sipses *clash = Session("c1-other", "from-a", "to-b", Val("c1").hash);
    // a_given and b_given separate a null pointer from an empty value. Both mean that the tag is
    // not compared, and the row with the empty tag B shows it for the second form.
    struct Row {
        const char *name;
        std::string cid, taga, tagb;
        bool a_given, b_given;
        prx_sipses *want;
    } rows[] = {
        {"Call-ID alone: the first", "c1", "", "", false, false, full},
        {"both tags", "c1", "from-a", "to-b", true, true, full},
        {"From tag alone", "c1", "from-a", "", true, false, full},
        {"To tag wanted: the early dialog lacks it", "c1", "", "to-b", false, true, full},
        {"empty tag B is not wanted", "c1", "from-a", "", true, true, full},
        {"wrong From tag", "c1", "from-z", "", true, false, nullptr},
        {"wrong To tag", "c1", "from-a", "to-z", true, true, nullptr},
        {"other call", "c2", "from-x", "to-y", true, true, other},
        {"tags of another call", "c2", "from-a", "", true, false, nullptr},
        {"unknown Call-ID", "c3", "", "", false, false, nullptr},
    };
    for (const Row &r : rows) {
        prx_sipval cid = Val(r.cid), a = Val(r.taga), b = Val(r.tagb);
        EXPECT_EQ(r.want, prx_sipses_cid(svr_, &cid, r.a_given ? &a : nullptr, r.b_given ? &b : nullptr)) << r.name;
    }
    // The full session gone, the early dialog answers the Call-ID and From tag.
    prx_sipses_del(svr_, full);
    // All that is left under this hash is early, which lacks a To tag, and clash, whose tags fit
    // but whose Call-ID differs. Asking for both tags must therefore find nothing, which it would
    // not if the hash alone decided.
    prx_sipval cid = Val("c1"), a = Val("from-a"), b = Val("to-b");
    EXPECT_EQ(early, prx_sipses_cid(svr_, &cid, &a, nullptr));
    EXPECT_EQ(nullptr, prx_sipses_cid(svr_, &cid, &a, &b)) << "the same hash, another Call-ID";
    prx_sipval other_cid = Val("c1-other", cid.hash);
    EXPECT_EQ(clash, prx_sipses_cid(svr_, &other_cid, &a, &b));
    // prx_sipses_del took it out of the list without freeing it.
    prx_sipses_free(full);
}

TEST_F(ProxySessions, Requests) {
    prx_sipses *s = Session("c1", "f", "");
    // A CSeq is the number and the method. invite and ack share number 1, so telling them apart
    // takes the method.
    prx_cseq invite{1, SIP_INVITE}, ack{1, SIP_ACK}, bye{2, SIP_BYE};
    prx_sipreq *r1 = prx_sipreq_alloc(SIP_INVITE, &invite), *r2 = prx_sipreq_alloc(180, &invite),
               *r3 = prx_sipreq_alloc(180, &ack), *r4 = prx_sipreq_alloc(SIP_BYE, &bye);
    EXPECT_EQ(1, r1->repeat);
    EXPECT_EQ(1u, r1->cseq);
    EXPECT_EQ(u32(SIP_INVITE), r1->method);
    EXPECT_EQ(r1, prx_sipreq_add(&s->master, PRX_REQ_SENT, r1));
    // A request already in a list is refused, which keeps it from being linked twice and later
    // freed twice.
    EXPECT_EQ(nullptr, prx_sipreq_add(&s->master, PRX_REQ_SENT, r1));
    prx_sipreq_add(&s->master, PRX_REQ_RCVD, r2);
    prx_sipreq_add(&s->master, PRX_REQ_RCVD, r3);
    prx_sipreq_add(&s->slave, 7, r4);  // any direction but 1 is the sent list
    EXPECT_EQ(r4, prx_sipreq_get(&s->slave, PRX_REQ_SENT, SIP_BYE, nullptr));
    EXPECT_EQ(nullptr, prx_sipreq_get(&s->slave, PRX_REQ_RCVD, SIP_BYE, nullptr));
    // Without a CSeq the first request with the code wins, here r2. With one, number and method
    // must both fit, which skips r2 and finds r3.
    EXPECT_EQ(r2, prx_sipreq_get(&s->master, PRX_REQ_RCVD, 180, nullptr));
    EXPECT_EQ(r3, prx_sipreq_get(&s->master, PRX_REQ_RCVD, 180, &ack));
    prx_cseq other{2, SIP_INVITE};
    EXPECT_EQ(nullptr, prx_sipreq_get(&s->master, PRX_REQ_RCVD, 180, &other)) << "number differs";
    // This lookup compares the CSeq method and takes no number.
    EXPECT_EQ(r3, prx_sipreq_getmethod(&s->master, PRX_REQ_RCVD, 180, SIP_ACK));
    EXPECT_EQ(nullptr, prx_sipreq_getmethod(&s->master, PRX_REQ_RCVD, 180, SIP_BYE));
    EXPECT_EQ(2, prx_sipreq_count(&s->master, PRX_REQ_RCVD, 180));
    EXPECT_EQ(0, prx_sipreq_count(&s->master, PRX_REQ_SENT, 180));
    // Direction 0x10 reads the sent list: the rule that anything but 1 means sent holds for
    // reading as well as for adding.
    EXPECT_EQ(1, prx_sipreq_count(&s->master, 0x10, SIP_INVITE));
    // TearDown finds all four freed with the session.
}

TEST_F(ProxySessions, ReleaseFreesEveryTimerAndSession) {
    // Several sessions in one bucket, an orphan timer, requests in all four lists.
    for (int i = 0; i < 5; i++) {
        // With 512 buckets the hashes 42, 554, 1066, 1578 and 2090 all land in bucket 42, so the
        // release has to walk a chain while freeing its members.
        prx_sipses *s = Session("same-bucket-" + std::to_string(i), "f", "", 42 + 512 * i);
        s->timer = prx_sestmr_add(svr_, prx_sestmr_alloc(s));
        prx_cseq cs{u32(i), SIP_INVITE};
        prx_sipreq_add(&s->master, PRX_REQ_SENT, prx_sipreq_alloc(SIP_INVITE, &cs));
        prx_sipreq_add(&s->master, PRX_REQ_RCVD, prx_sipreq_alloc(100, &cs));
        prx_sipreq_add(&s->slave, PRX_REQ_SENT, prx_sipreq_alloc(200, &cs));
        prx_sipreq_add(&s->slave, PRX_REQ_RCVD, prx_sipreq_alloc(SIP_ACK, &cs));
    }
    // This timer belongs to no session. A release that reached timers through their sessions would
    // miss it, and the count of live allocations at the end would show it.
    prx_sestmr_add(svr_, prx_sestmr_alloc(nullptr));
    prx_sipcli *cli = SipCli(svr_, Ip(192, 0, 2, 10), 5060);
    // No session here names this client, so its one count must outlast the release of the
    // sessions.
    prx_cli_count(&cli->c);
    prx_sipses_release(svr_);
    EXPECT_EQ(0u, svr_->nses);
    EXPECT_EQ(nullptr, prx_sipses_index(svr_, 0));
    EXPECT_EQ(nullptr, prx_sestmr_index(svr_, 0));
    EXPECT_TRUE(list_empty(&svr_->buckets[42]));
    // This has to be read before the servers are released below, as the client is freed along with
    // them.
    EXPECT_EQ(1, cli->c.busy) << "counts on no client";
    prx_sigsvr_release(-1);
    prx_sigcap_release(-1);
    // With sessions, servers and capacity records gone, the number of live allocations must be
    // back at live_; one forgotten request or timer would leave it higher.
    EXPECT_EQ(live_, kf_kmalloc_live());
}

TEST_F(ProxySessions, CountsOfACall) {
    prx_sipcli *a = SipCli(svr_, Ip(192, 0, 2, 10), 5060);
    prx_sipcli *b = SipCli(svr_, Ip(192, 0, 2, 10), 5070);  // the same address: one capacity record
    prx_cli_count(&a->c);
    prx_cli_count(&a->c);
    prx_cli_count(&b->c);
    EXPECT_EQ(2, a->c.busy);
    EXPECT_EQ(2, a->c.peak);
    EXPECT_EQ(2u, a->c.served);
    // The capacity record sums over the address: two calls of a and one of b make 3, while a
    // itself shows 2.
    EXPECT_EQ(3, a->c.cap->active);
    EXPECT_EQ(3, a->c.cap->peak);
    EXPECT_EQ(3u, a->c.cap->served);
    // Four give-backs meet two counts. The client goes 2, 1, 0 and stays at 0; the shared record
    // goes 3, 2, 1, 0. Each stops at 0 by itself, where an unsigned count would otherwise wrap to
    // a huge value.
    for (int i = 0; i < 4; i++) prx_cli_uncount(&a->c);
    EXPECT_EQ(0, a->c.busy);
    EXPECT_EQ(0, a->c.cap->active);
    // Peak and served record history, so giving back leaves them alone.
    EXPECT_EQ(2, a->c.peak);
    EXPECT_EQ(2u, a->c.served);
}

// Closing one session: a flag-8 session releases nothing; counts never go
// below 0; the freed session and timer are never touched again (ASan).
TEST_F(ProxySessions, CloseOneSession) {
    // The rows set the starting count and say what must be left on each side. In the second row
    // the session has no slave, so the master falls from 2 to 1 while the other client keeps its
    // 2.
    struct Row {
        const char *name;
        u32 flags;
        bool slave, timer;
        u16 busy;                    // of each client before
        u16 master_after, slave_after, active_after;
    } rows[] = {
        {"call with both clients", 0, true, true, 1, 0, 0, 0},
        {"master only, no timer", 0, false, false, 2, 1, 2, 1},
        {"registration releases nothing", PRX_SES_REGISTER, true, true, 1, 1, 1, 1},
        {"counts already 0 stay 0", 0, true, true, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        prx_sipcli *m = SipCli(svr_, Ip(192, 0, 2, 10), 5060), *sl = SipCli(svr_, Ip(192, 0, 2, 11), 5060);
        // The counts are written directly so that a row can start from 0 with a session that still
        // names its clients. The two addresses differ, so each client has its own capacity record.
        m->c.busy = sl->c.busy = r.busy;
        m->c.cap->active = sl->c.cap->active = r.busy;
        prx_sipses *keep = Session("other", "f", "", 9);
        prx_sestmr *keep_t = prx_sestmr_add(svr_, prx_sestmr_alloc(keep));
        // Sharing bucket 9 with "other" and lying between two timers of that session, the closing
        // one must be cut out of the middle of its lists without harm to its neighbours.
        prx_sipses *s = Session("closing", "f", "t", 9);  // the same bucket
        s->flags |= r.flags;
        s->master.cli = m;
        // Without a slave or a timer the pointers stay null, and closing has to cope with that.
        if (r.slave) s->slave.cli = sl;
        if (r.timer) s->timer = prx_sestmr_add(svr_, prx_sestmr_alloc(s));
        prx_cseq cs{1, SIP_INVITE};
        // One request on each side, so the final allocation count also proves that closing frees
        // the request lists.
        prx_sipreq_add(&s->master, PRX_REQ_SENT, prx_sipreq_alloc(SIP_INVITE, &cs));
        prx_sipreq_add(&s->slave, PRX_REQ_RCVD, prx_sipreq_alloc(SIP_INVITE, &cs));
        keep->timer = keep_t;
        prx_sestmr *tail = prx_sestmr_add(svr_, prx_sestmr_alloc(keep));  // after the closing one's

        prx_sipses_close(svr_, s);
        EXPECT_EQ(1u, svr_->nses);
        EXPECT_EQ(keep, prx_sipses_index(svr_, 0));
        EXPECT_EQ(keep_t, prx_sestmr_index(svr_, 0));
        EXPECT_EQ(tail, prx_sestmr_index(svr_, 1));
        EXPECT_EQ(nullptr, prx_sestmr_index(svr_, 2));
        EXPECT_EQ(r.master_after, m->c.busy);
        EXPECT_EQ(r.slave_after, sl->c.busy);
        EXPECT_EQ(r.active_after, m->c.cap->active);
        prx_sigsvr_release(-1);
        prx_sigcap_release(-1);
        // Nothing of this row may survive, which also keeps a leak from being blamed on the next
        // row.
        EXPECT_EQ(live_, kf_kmalloc_live());
        // The release above freed the old server, and the next row starts by adding clients to
        // svr_.
        svr_ = Server(17, Ip(198, 51, 100, 20), 5060);
    }
}

// The bucket against a python reading of the same mix steps.
TEST(ProxyTcpBucket, AgreesWithAnIndependentReading) {
    std::string out;
    ASSERT_EQ(0, tg_test::RunTool({"python3", TG_PROXY_TEST_DIR "/tcp_bucket.py", "1000", "33"}, &out));
    std::istringstream in(out);
    unsigned long a, p, l, bucket;
    int n = 0;
    // Each output line holds the address, two ports and the expected bucket. They are read as
    // unsigned long and cut to the widths the function takes.
    while (in >> a >> p >> l >> bucket) {
        ASSERT_EQ(bucket, prx_tcpses_hash(u32(a), u16(p), u16(l))) << a << " " << p << " " << l;
        n++;
    }
    // Counting the lines keeps the test from passing on empty or truncated output, where the loop
    // would compare little or nothing.
    EXPECT_EQ(1000, n);
    // The largest inputs must still give a bucket inside the 512 of the table.
    EXPECT_LT(prx_tcpses_hash(0xFFFFFFFF, 0xFFFF, 0xFFFF), 512u);
}

class ProxyTcpSessions : public ProxyTables {
protected:
    void SetUp() override {
        ProxyTables::SetUp();
        // The session table must exist before any session is added, because prx_tcpses_add returns
        // null without it.
        TcpTable();
        h323_ = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
        // The port ranges of the two clients do not overlap: a_ has 30000-30009 for Q.931 and
        // 31000-31009 for H.245, b_ the ten ports after each. A port thus tells whose it is.
        a_ = TcpCli(h323_, Ip(192, 0, 2, 10), 1720, {30000, 30009}, {31000, 31009}, {1719, 1719});
        b_ = TcpCli(h323_, Ip(192, 0, 2, 11), 1720, {30010, 30019}, {31010, 31019}, {1718, 1718});
    }

    // A session of client a toward rip:rport, from a's port lport.
    prx_tcpses *Session(u32 rip, u16 rport, u16 lport) {
        prx_tcpses *s = prx_tcpses_alloc(rip, rport, a_->c.addr.ip, lport);
        // prx_tcpses_alloc takes neither server nor client, so the caller sets them. Retiring
        // relies on both: the server holds the timer list and the client holds the counts.
        s->server = h323_;
        s->client = a_;
        EXPECT_EQ(s, prx_tcpses_add(s));
        return s;
    }

    prx_sigsvr *h323_ = nullptr;
    prx_tcpcli *a_ = nullptr, *b_ = nullptr;
};

TEST_F(ProxyTcpSessions, TableFamily) {
    prx_tcpses *s = Session(Ip(203, 0, 113, 5), 1720, 30001);
    // This session differs from s in its local port alone, so the lookups below prove that the
    // port is compared.
    prx_tcpses *t = Session(Ip(203, 0, 113, 5), 1720, 30002);
    EXPECT_EQ(0u, s->number);
    EXPECT_EQ(1u, t->number);
    EXPECT_EQ(2u, _tcp_ses_id);
    EXPECT_EQ(0u, _sip_ses_id) << "SIP sessions count apart";
    // The bucket comes from the remote address, remote port and local port. The client's address
    // is left out, which is why a lookup can pass 0 for it and still search the right bucket.
    EXPECT_EQ(prx_tcpses_hash(Ip(203, 0, 113, 5), 1720, 30001), s->bucket);
    EXPECT_EQ(nullptr, prx_tcpses_add(s)) << "already listed";
    EXPECT_EQ(s, prx_tcpses_target(Ip(203, 0, 113, 5), 1720, 0, 30001));
    EXPECT_EQ(s, prx_tcpses_target(Ip(203, 0, 113, 5), 1720, a_->c.addr.ip, 30001));
    EXPECT_EQ(nullptr, prx_tcpses_target(Ip(203, 0, 113, 5), 1720, Ip(192, 0, 2, 99), 30001));
    EXPECT_EQ(nullptr, prx_tcpses_target(Ip(203, 0, 113, 5), 1721, 0, 30001));
    EXPECT_EQ(t, prx_tcpses_target(Ip(203, 0, 113, 5), 1720, 0, 30002));
    // Which of the two stands at index 1 depends on their buckets, so the test asks only that one
    // is there.
    EXPECT_NE(nullptr, prx_tcpses_index(1));
    EXPECT_EQ(nullptr, prx_tcpses_index(2));
    EXPECT_EQ(s, prx_tcpses_del(s));
    EXPECT_EQ(LIST_POISON1, s->link.next);
    EXPECT_EQ(nullptr, prx_tcpses_del(s));
    EXPECT_EQ(t, prx_tcpses_index(0));
    // Removal unlinks without freeing. t is still listed and is left to teardown.
    kfree(s);
}

TEST_F(ProxyTcpSessions, NoTableNoSessions) {
    prx_tcpses *s = prx_tcpses_alloc(1, 2, 3, 4);
    kfree(_proxy_tcpunknown);
    // The functions recognise a missing table by the null pointer; left as it was, it would lead
    // them into freed memory.
    _proxy_tcpunknown = nullptr;
    EXPECT_EQ(nullptr, prx_tcpses_add(s));
    EXPECT_EQ(nullptr, prx_tcpses_target(1, 2, 3, 4));
    EXPECT_EQ(nullptr, prx_tcpses_index(0));
    // The refused session still belongs to the caller.
    kfree(s);
}

// Retiring one session: out of the table, its timer out of the server's
// list, the counts of a call session given back once, itself freed.
TEST_F(ProxyTcpSessions, RetireOne) {
    prx_sigcap *cap = a_->c.cap;
    // Both clients start at 2, and a 1 means that the session gave one count back. a_ is judged by
    // the local port: 30005 lies in its Q.931 range, while 31000 is an H.245 port and gives
    // nothing back. b_ is found by the remote address together with a port it owns, so 30012 and
    // 31012 count and 40000 does not.
    struct Row {
        const char *name;
        u32 rip;
        u16 rport, lport;
        bool released_before;
        u16 a_after, b_after;
    } rows[] = {
        {"call port: a call session", Ip(203, 0, 113, 5), 1720, 1720, false, 1, 2},
        {"Q.931 range: a call session", Ip(203, 0, 113, 5), 1720, 30005, false, 1, 2},
        {"H.245 port: no call", Ip(203, 0, 113, 5), 1720, 31000, false, 2, 2},
        {"between two clients: both given back", Ip(192, 0, 2, 11), 30012, 30005, false, 1, 1},
        {"the other found by its H.245 port", Ip(192, 0, 2, 11), 31012, 30005, false, 1, 1},
        {"a remote port the other does not own", Ip(192, 0, 2, 11), 40000, 30005, false, 1, 2},
        {"given back already", Ip(192, 0, 2, 11), 1720, 1720, true, 2, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The counts are set anew because the previous row lowered them.
        a_->c.busy = b_->c.busy = 2;
        cap->active = 2;
        b_->c.cap->active = 2;
        prx_tcpses *keep = Session(Ip(203, 0, 113, 9), 1720, 30009);
        prx_tcpses *s = Session(r.rip, r.rport, r.lport);
        if (r.released_before) s->flags |= PRX_TCP_RELEASED;
        prx_sestmr *kt = keep->timer = prx_sestmr_add(h323_, prx_sestmr_alloc(keep));
        s->timer = prx_sestmr_add(h323_, prx_sestmr_alloc(s));
        // This frees s, so everything checked afterwards is read from the tables and the clients.
        prx_tcpses_retire(s);
        EXPECT_EQ(keep, prx_tcpses_index(0));
        EXPECT_EQ(nullptr, prx_tcpses_index(1));
        EXPECT_EQ(kt, prx_sestmr_index(h323_, 0));
        EXPECT_EQ(nullptr, prx_sestmr_index(h323_, 1));
        EXPECT_EQ(r.a_after, a_->c.busy);
        EXPECT_EQ(r.a_after, cap->active);
        EXPECT_EQ(r.b_after, b_->c.busy);
        // keep uses local port 30009, a call port of a_, so retiring it lowers a_'s count once
        // more. That is why it comes after the count checks.
        prx_tcpses_retire(keep);
        EXPECT_EQ(nullptr, prx_sestmr_index(h323_, 0));
    }
    // Counts at 0 stay there.
    a_->c.busy = 0;
    cap->active = 0;
    prx_tcpses *s = Session(Ip(203, 0, 113, 5), 1720, 1720);
    prx_tcpses_uncount(s);
    // The first call sets PRX_TCP_RELEASED even though the counts were already 0. The flag then
    // turns the second call, and the one that retiring makes, into no-ops.
    prx_tcpses_uncount(s);
    EXPECT_EQ(0, a_->c.busy);
    EXPECT_EQ(0, cap->active);
    EXPECT_TRUE(s->flags & PRX_TCP_RELEASED);
    prx_tcpses_retire(s);
}

TEST_F(ProxyTcpSessions, CreationFailsCleanly) {
    const size_t live = kf_kmalloc_live();
    // Makes the next allocation fail. No session number may be used up by the attempt, so
    // _tcp_ses_id stays 0, and nothing may remain allocated or listed.
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(nullptr, prx_tcpses_alloc(1, 2, 3, 4));
    EXPECT_EQ(0u, _tcp_ses_id);
    EXPECT_EQ(nullptr, prx_tcpses_index(0));
    EXPECT_EQ(live, kf_kmalloc_live());
}

}  // namespace
