// The proxies' two files as the boundary reaches them: the command words
// of /proc/driver/proxy_info and the reports they select (against golden
// texts written by hand), the trace of /proc/driver/proxy_trace and its
// cap, and the text buffer's reads.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/kf_host.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/proxy_tables_kit.h"

namespace proxy_test {
// Puts back both things that outlive a test, the mask and the buffered text, so the next test
// starts with tracing off and nothing to read.
void ResetTrace() {
    _trace_bit = 0;
    prx_text_release();
}
}  // namespace proxy_test

namespace {

using proxy_test::Ip;
using proxy_test::Zeroed;

// A golden text: its lines end in "\n\r" on the board, "\n" in the file.
std::string Golden(const std::string &name) {
    std::ifstream in(std::string(TG_REPORT_DATA) + "/" + name + ".txt", std::ios::binary);
    // A missing file fails the check but does not stop the test; the text is then empty and the
    // comparison reports it as well.
    EXPECT_TRUE(in.good()) << name;
    std::string s, out;
    s.assign(std::istreambuf_iterator<char>(in), {});
    for (char c : s) {
        out += c;
        // Turns "a\n" into "a\n\r", the order the board writes, which is the reverse of the usual
        // CRLF.
        if (c == '\n') out += '\r';
    }
    return out;
}

// Works on tables filled by hand, without loading the module: commands are written to proxy_info
// and the text is read back through the same file operations a user's read would reach.
class ProxyReports : public proxy_test::ProxyTables {
protected:
    void SetUp() override {
        ProxyTables::SetUp();
        ASSERT_EQ(0, proc_create_file());
    }
    void TearDown() override {
        // Undone in reverse order: the files go first, so nothing can ask for a report while the
        // tables are being released.
        proc_remove_file();
        proxy_test::ResetTrace();
        ProxyTables::TearDown();
    }

    // A write to proxy_info; its answer.
    static ssize_t Command(const std::string &text) {
        // Opens and closes the file for each command; the report stays in the text buffer and is
        // read through a later open.
        kf_procfile *f = nullptr;
        EXPECT_EQ(0, kf_proc_open("proxy_info", O_WRONLY, &f));
        ssize_t n = kf_proc_write(f, text.data(), text.size());
        kf_proc_release(f);
        return n;
    }

    // One read of at most count bytes of a file.
    static std::string ReadOnce(const char *file, size_t count) {
        kf_procfile *f = nullptr;
        EXPECT_EQ(0, kf_proc_open(file, O_RDONLY, &f));
        std::string buf(count, '\0');
        ssize_t n = kf_proc_read(f, &buf[0], count);
        kf_proc_release(f);
        EXPECT_GE(n, 0);
        // A failed read is reported by the check above and returned as empty, so the size never
        // comes from a negative number.
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }

    // Reads until a read returns 0, as a reader of the file does.
    static std::string Drain(const char *file) {
        std::string all;
        // The bound turns a file that never reports its end into a failed comparison instead of a
        // hang.
        for (int i = 0; i < 100000; i++) {
            std::string part = ReadOnce(file, 3000);
            if (part.empty()) break;
            all += part;
        }
        return all;
    }

    // A command is answered with its full length, whatever it selects. Draining afterwards leaves
    // the buffer empty for the next report.
    static std::string Report(const std::string &command) {
        EXPECT_EQ(ssize_t(command.size()), Command(command));
        return Drain("proxy_info");
    }

    // The tables of the golden reports.
    void Fixture() {
        // Two servers of different kinds, each with sessions, followed by media clients and
        // forwarding entries. The golden texts depend on these numbers, so a change here needs the
        // same change there.
        prx_sigsvr *sip = Server(17, Ip(198, 51, 100, 20), 5060, PRX_SVR_FF);
        const u8 svr_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        memcpy(sip->addr.mac, svr_mac, 6);
        sip->addr.mac_len = 6;
        prx_sipcli *a = SipCli(sip, Ip(192, 0, 2, 10), 5060, 1, PRX_DIR_TXRX, 8);
        a->c.addr.mac[0] = 0x02;
        a->c.addr.mac[5] = 0x0a;
        a->c.busy = 1;
        a->c.peak = 2;
        a->c.served = 5;
        a->c.answered = 3;
        a->stat.first[prx_msgstat_index(SIP_INVITE)] = 5;
        a->stat.repeat[prx_msgstat_index(SIP_INVITE)] = 1;
        // Responses are counted at their code minus 100, so 200 is index 100; methods have their
        // places elsewhere, found by prx_msgstat_index.
        a->stat.first[200 - 100] = 3;
        a->stat.repeat[PRX_MSGSTAT_OTHER] = 4;
        sip->stat.first[PRX_MSGSTAT_METHOD + 1] = 1;  // BYE
        sip->stat.first[180 - 100] = 2;

        prx_sipval cid = Val("a84b4c76e66710@pc33", 5), ftag = Val("1928301774"), none{};
        // This session has no To tag and only its master side filled, while the second has both
        // tags and a client on each side.
        prx_sipses *s0 = prx_sipses_alloc(&cid, &ftag, &none);
        s0->master.cli = a;
        prx_sipses_add(sip, s0);
        s0->timer = prx_sestmr_add(sip, prx_sestmr_alloc(s0));
        s0->timer->duration = 6600;
        s0->timer->cause = 6;
        prx_cseq one{1, SIP_INVITE}, seven{7, SIP_BYE};
        prx_sipreq_add(&s0->master, PRX_REQ_SENT, prx_sipreq_alloc(SIP_INVITE, &one));
        prx_sipreq_add(&s0->master, PRX_REQ_RCVD, prx_sipreq_alloc(100, &one));
        prx_sipreq_add(&s0->master, PRX_REQ_RCVD, prx_sipreq_alloc(180, &one))->repeat = 2;
        prx_sipval cid2 = Val("b2", 300), f2 = Val("f2"), t2 = Val("t2");
        prx_sipses *s1 = prx_sipses_alloc(&cid2, &f2, &t2);
        s1->master.cli = a;
        // Added to no server's list, so it appears only through the session that points to it, and
        // the test has to free it.
        slave_ = Zeroed<prx_sipcli>();
        slave_->c.addr.ip = Ip(192, 0, 2, 12);
        slave_->c.addr.port = 5062;
        s1->slave.cli = slave_;
        prx_sipses_add(sip, s1);
        // Hangs on the slave side with CSeq 7, so the two sides of a session can be told apart in
        // the report.
        prx_sipreq_add(&s1->slave, PRX_REQ_RCVD, prx_sipreq_alloc(SIP_BYE, &seven));

        prx_sigsvr *h323 = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
        prx_tcpcli *b = TcpCli(h323, Ip(192, 0, 2, 11), 1720, {30000, 30009}, {31000, 31009}, {1719, 1719},
                               PRX_DIR_RX, 4);
        b->c.addr.mac[0] = 0x02;
        b->c.addr.mac[5] = 0x0b;
        b->c.peak = 1;
        b->c.served = 2;
        b->c.answered = 1;
        b->c.cap->flags = PRX_CAP_BLOCKED;
        // The table has to exist before the first session is added to it.
        TcpTable();
        prx_tcpses *t0 = prx_tcpses_alloc(Ip(203, 0, 113, 5), 1720, b->c.addr.ip, 30001);
        t0->bucket = 1;
        t0->server = h323;
        t0->client = b;
        // Each half points to an address inside its own session. Here the first half is the remote
        // end and in the next session it is the local one, so both arrangements are reported.
        t0->second = {&t0->local, 0x80000012, 0x1000, 0, 0, 0, 0x1100, 0x2100, 5};
        t0->first = {&t0->remote, 0xC4000012, 0x2000, 0, 0, 0, 0x2100, 0x1100, 6};
        prx_tcpses_add(t0);
        prx_tcpses *t1 = prx_tcpses_alloc(Ip(203, 0, 113, 5), 40000, b->c.addr.ip, 31005);
        t1->bucket = 2;
        t1->server = h323;
        t1->client = b;
        t1->flags = PRX_TCP_REMOTE;
        t1->first = {&t1->local, 0x2, 0, 0, 0, 0, 0, 0, 2};
        t1->second = {&t1->remote, 0, 0xabc, 0, 0, 0, 0, 0, 0};
        prx_tcpses_add(t1);
        prx_tcpses *other = prx_tcpses_alloc(Ip(203, 0, 113, 6), 1720, Ip(192, 0, 2, 99), 1720);
        other->bucket = 0;  // of no server listed: in no report
        prx_tcpses_add(other);

        // Three ports, of which the middle one keeps zero counters, and below it a client with a
        // range of a single port.
        prx_medcli *m = prx_medcli_add(prx_medcli_alloc(40000, 40002, GFP_KERNEL));
        m->addr.ip = Ip(10, 0, 0, 5);
        m->addr.mac[0] = 0x02;
        m->addr.mac[5] = 0x05;
        m->cnt[0] = {3, 4};
        m->cnt[2] = {0, 7};
        prx_medcli_add(prx_medcli_alloc(40010, 40010, GFP_KERNEL))->addr.ip = Ip(10, 0, 0, 6);
        // One entry each for TCP (6) and UDP (17); the first has a range of ports, the second
        // starts and ends on the same one.
        Forward(6, Ip(10, 0, 0, 5), 500, 510, {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e});
        Forward(17, Ip(10, 0, 0, 7), 5060, 5060, {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01});
    }

    static void Forward(u8 protocol, u32 ip, u16 start, u16 end, std::vector<u8> mac) {
        auto *r = Zeroed<prx_sigfwd>();
        r->protocol = protocol;
        r->ip = ip;
        r->start = start;
        r->end = end;
        // Copies six bytes whatever the vector holds, so mac must have at least six.
        memcpy(r->mac, mac.data(), 6);
        prx_sigfwd_add(r);
    }

    void FreeSlave() {
        kfree(slave_);
        slave_ = nullptr;
    }

    prx_sipcli *slave_ = nullptr;
};

// Checks which words of a command choose the report. Text around the words is ignored, so "please
// proxy_signal, in detail" gives the same as the plain order.
TEST_F(ProxyReports, GoldenReports) {
    Fixture();
    struct Row {
        const char *command, *golden;
    } rows[] = {
        {"proxy_signal", "signal_plain"},
        {"proxy_signal detail\n", "signal_detail"},
        {"please proxy_signal, in detail", "signal_detail"},
        {"detail proxy_signal", "signal_plain"},  // "detail" only counts after the word
        {"proxy_media", "media_plain"},
        {"proxy_media detail", "media_detail"},
        {"proxy_forward", "forward"},
        {"proxy_forward proxy_signal", "signal_plain"},  // the first word of the order decides
    };
    // Report drains the buffer, so each row is compared with its own text and not with the
    // leftovers of the one before.
    for (const Row &r : rows) EXPECT_EQ(Golden(r.golden), Report(r.command)) << r.command;
    FreeSlave();
}

TEST_F(ProxyReports, EmptyTables) {
    EXPECT_EQ("", Report("proxy_signal detail"));
    // Reports and trace are pending separately: the command above has left nothing in the trace.
    EXPECT_FALSE(trc_count());
    EXPECT_EQ("", Report("proxy_media"));
    EXPECT_EQ("[] no signal forward info!\n\r", Report("proxy_forward"));
    // An unknown word is taken whole, all 7 characters, and produces no text.
    EXPECT_EQ(7, Command("nothing"));
    EXPECT_EQ("", Drain("proxy_info"));
}

TEST_F(ProxyReports, TraceMaskWords) {
    // Numbers follow the C prefixes: 0x4 is hex and 010 is octal, giving 8. The padded rows find
    // the limit of what is looked at: 92 spaces and "trace=5" make 99 characters and count, while
    // with 93 the digit is the 100th and is lost.
    struct Row {
        std::string command;
        u32 mask;
    } rows[] = {
        {"trace=7", 7},     {"trace=0x4", 4},       {"trace=010", 8},        {"trace=0", 0},
        {"x trace=0x37\n", 0x37}, {std::string(100, ' ') + "trace=5", 0}, {std::string(92, ' ') + "trace=5", 5}, {std::string(93, ' ') + "trace=5", 0},
    };
    for (const Row &r : rows) {
        // Cleared for each row, so a mask set by an earlier row cannot pass for this one's.
        _trace_bit = 0;
        EXPECT_EQ(ssize_t(r.command.size()), Command(r.command));
        EXPECT_EQ(r.mask, _trace_bit) << r.command;
    }
    _trace_bit = 4;
    // A line is kept if its bits share any with the mask. 1 | 2 shares none with 4 and gives 0; 5
    // contains 4 and gives the 7 characters written.
    EXPECT_EQ(0, trc_printf(1 | 2, "not this\n\r"));
    EXPECT_EQ(7, trc_printf(4, "line%d\n\r", 1));
    EXPECT_EQ(7, trc_printf(5, "line%d\n\r", 2));
    EXPECT_EQ("line1\n\rline2\n\r", Drain("proxy_trace"));
}

TEST_F(ProxyReports, InaccessibleCommandReadsAsZeroes) {
    // The address passed below lies on the guard page, so reading the command faults.
    tg_test::GuardedPages page(1);
    kf_procfile *f = nullptr;
    ASSERT_EQ(0, kf_proc_open("proxy_info", O_WRONLY, &f));
    // The write still answers its full length, but the command counts as empty and selects no
    // report.
    EXPECT_EQ(12, kf_proc_write(f, page.edge(0), 12)) << "the guard page behind it";
    kf_proc_release(f);
    EXPECT_EQ("", Drain("proxy_info"));
}

TEST_F(ProxyReports, ReadsInOrderNeverSpanningChunks) {
    // Nine digits and a newline make 10 bytes a line, so the offsets below fall on line starts.
    for (int i = 0; i < 30; i++) info_printf("%09d\n", i);  // 300 bytes
    std::string first = ReadOnce("proxy_info", 10);
    EXPECT_EQ("000000000\n", first);
    std::string rest = Drain("proxy_info");
    ASSERT_EQ(290u, rest.size());
    EXPECT_EQ("000000001\n", rest.substr(0, 10));
    EXPECT_EQ("000000029\n", rest.substr(280));
    EXPECT_EQ("", ReadOnce("proxy_info", 10));

    // A line leaving one byte of a chunk, one filling it, one starting the next.
    _trace_bit = 1;
    // A chunk holds 4095 characters: these 4094 leave room for the "b", and "cc" then has to begin
    // a new chunk.
    const std::string a(4094, 'a');
    EXPECT_EQ(4094, trc_printf(1, "%s", a.c_str()));
    EXPECT_EQ(1, trc_printf(1, "b"));
    EXPECT_EQ(2, trc_printf(1, "cc"));
    EXPECT_EQ(std::string(3000, 'a'), ReadOnce("proxy_trace", 3000));
    // Of 4095 characters 3000 are gone, so 1095 remain. The read stops there although "cc" is
    // waiting and 3000 were asked for.
    EXPECT_EQ(std::string(1094, 'a') + "b", ReadOnce("proxy_trace", 3000)) << "the rest of the chunk only";
    EXPECT_EQ(2, trc_printf(1, "dd")) << "traced between reads";
    // The line traced between the reads was added to the chunk that "cc" had begun, so one read
    // returns both.
    EXPECT_EQ("ccdd", ReadOnce("proxy_trace", 3000));
    EXPECT_EQ(3, trc_printf(1, "eee"));
    EXPECT_EQ("eee", ReadOnce("proxy_trace", 3000)) << "a drained chunk is not written again";
    EXPECT_EQ(1, trc_printf(1, "f"));
    EXPECT_EQ("f", Drain("proxy_trace"));

    // A longer line is cut to 4094 characters.
    const std::string big(5000, 'z');
    EXPECT_EQ(4094, trc_printf(1, "%s", big.c_str()));
    EXPECT_EQ(std::string(4094, 'z'), Drain("proxy_trace"));
}

TEST_F(ProxyReports, TraceCountAnswersWhetherTextIsPending) {
    _trace_bit = 2;
    EXPECT_FALSE(trc_count());
    trc_printf(2, "%s\n\r", "one");
    EXPECT_TRUE(trc_count());
    // Takes two of the five characters; the rest must still be there for the next read, and the
    // count must still say so.
    EXPECT_EQ("on", ReadOnce("proxy_trace", 2));
    EXPECT_TRUE(trc_count());
    EXPECT_EQ("e\n\r", ReadOnce("proxy_trace", 100));
    // All text has been handed out by now, but only the empty read that follows clears the pending
    // state.
    EXPECT_TRUE(trc_count()) << "until a read returns 0";
    EXPECT_EQ("", ReadOnce("proxy_trace", 100));
    EXPECT_FALSE(trc_count());
}

// A second command before any read does not replace the first report; its text is added behind it.
TEST_F(ProxyReports, ReportsQueueBehindUnreadText) {
    Forward(6, Ip(10, 0, 0, 5), 500, 510, {1, 2, 3, 4, 5, 6});
    Command("proxy_forward");
    Command("proxy_forward");
    const std::string one = "[] signal forward info\n\r  prot=tcp, ip=10.0.0.5, start_port=500, end_port=510 -> "
                            "01:02:03:04:05:06\n\r";
    EXPECT_EQ(one + one, Drain("proxy_info"));
}

// Traced without a reader, the buffer stops at its cap; the count of the
// lines dropped comes back in the text, where they would have been.
TEST_F(ProxyReports, TraceWithoutAReaderIsCapped) {
    _trace_bit = 1;
    // Measured before the first line, so the checks can tell what the trace buffer alone has
    // allocated.
    const size_t live = kf_kmalloc_live();
    const std::string line(98, 'x');
    // 40 lines of 100 bytes a chunk: 10,240 fit in 256 chunks; 2 MB traced.
    for (int i = 0; i < 20480; i++) trc_printf(1, "%s\n\r", line.c_str());
    EXPECT_LE(kf_kmalloc_live(), live + 257) << "the head and 256 chunks";
    // Still full, so this line is dropped as well and brings the count to 10,241.
    EXPECT_EQ(0, trc_printf(1, "%s\n\r", line.c_str()));
    std::string text = ReadOnce("proxy_trace", 3000);
    // The first read returned 3000 bytes and this one the 1000 left in the chunk. Emptying a chunk
    // is what makes room for new lines.
    text += ReadOnce("proxy_trace", 3000);
    EXPECT_EQ(4000u, text.size()) << "the first chunk";
    EXPECT_EQ(100, trc_printf(1, "%s\n\r", line.c_str())) << "room again, behind the count";
    std::string all = text + Drain("proxy_trace");
    const std::string mark = "[lost 10241 lines]\n\r";
    // The kept lines, the mark and the one line traced after room was made.
    ASSERT_EQ(10240u * 100 + mark.size() + 100, all.size());
    EXPECT_EQ(mark, all.substr(10240u * 100, mark.size()));
    // A full drain gives back every chunk and the head too.
    EXPECT_EQ(live, kf_kmalloc_live());
}

// A server with a call in progress keeps the counts of all its clients, even of those with no call
// themselves, while servers without calls are reset.
TEST_F(ProxyReports, ResetKeepsABusyServer) {
    prx_sigsvr *busy = Server(17, Ip(198, 51, 100, 20), 5060);
    prx_sigsvr *idle = Server(17, Ip(198, 51, 100, 21), 5060);
    prx_sigsvr *h323 = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
    prx_sipcli *a = SipCli(busy, Ip(192, 0, 2, 10), 5060), *b = SipCli(busy, Ip(192, 0, 2, 11), 5060);
    prx_sipcli *c = SipCli(idle, Ip(192, 0, 2, 12), 5060);
    prx_tcpcli *t = TcpCli(h323, Ip(192, 0, 2, 13), 1720, {1, 2}, {3, 4}, {5, 6});
    for (prx_cli *x : {&a->c, &b->c, &c->c, &t->c}) {
        // One finished call for each client, so each has something to lose in the reset.
        prx_cli_count(x);
        prx_cli_uncount(x);  // busy 0, peak 1, served 1
        x->answered = 1;
        x->cap->served = 9;
    }
    // Brings this client to busy 1 and served 2. It also protects the other client of the same
    // server, whose own busy count is 0.
    prx_cli_count(&b->c);  // a call in progress on the busy server
    c->stat.first[0] = 5;
    prx_medcli *m = prx_medcli_add(prx_medcli_alloc(100, 101, GFP_KERNEL));
    m->cnt[1] = {3, 4};
    // The answer is the length of the word, 10, and not a number of servers reset.
    EXPECT_EQ(10, Command("reset_stat"));
    EXPECT_EQ(1u, a->c.served);
    EXPECT_EQ(1u, a->c.answered);
    EXPECT_EQ(2u, b->c.served);
    EXPECT_EQ(1, b->c.busy);
    // The clients of the idle SIP server and of the H.323 server: calls and the counts of their
    // caps go to zero, peaks do not.
    for (prx_cli *x : {&c->c, &t->c}) {
        EXPECT_EQ(0, x->busy);
        EXPECT_EQ(0u, x->served);
        EXPECT_EQ(0u, x->answered);
        EXPECT_EQ(1, x->peak) << "peaks stay";
        EXPECT_EQ(0, x->cap->active);
        EXPECT_EQ(0u, x->cap->served);
    }
    EXPECT_EQ(5u, c->stat.first[0]) << "message counters stay";
    // Media counters are cleared by the same command, whatever the signalling servers are doing.
    EXPECT_EQ(0u, m->cnt[1].rx + m->cnt[1].tx);
}

// Fails the allocation at two places, at the first line ever and at the start of a new chunk. Each
// time only that line is lost and the next one is accepted.
TEST_F(ProxyReports, NoMemoryDropsTheLine) {
    _trace_bit = 1;
    // Makes the next allocation fail, which is the one the first line needs.
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(0, trc_printf(1, "x"));
    EXPECT_FALSE(trc_count());
    EXPECT_EQ(1, trc_printf(1, "y"));
    // Together with the "y" this fills the chunk to its 4095 characters, so the next line cannot
    // avoid an allocation.
    EXPECT_EQ(4094, trc_printf(1, "%s", std::string(4094, 'z').c_str()));
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(0, trc_printf(1, "ww")) << "no chunk";
    EXPECT_EQ(2, trc_printf(1, "vv"));
    // Lines lost for want of memory leave no mark in the text, unlike those dropped at the cap.
    EXPECT_EQ("y" + std::string(4094, 'z') + "vv", Drain("proxy_trace"));
}

}  // namespace
