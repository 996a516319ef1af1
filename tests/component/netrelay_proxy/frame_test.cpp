// The proxies' frame: open and close with their files, scan buffers,
// thread and timer; the expiry pass once after open, once a second on
// the virtual clock and once during close; and what close releases.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/kf_host.h"
#include "tests/support/proxy_tables_kit.h"

namespace {

// The expiry passes the frame made: what each visited.
std::vector<std::string> g_passes;

bool Printed(const std::string &line) {
    auto lines = kf_printk_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The parts' expiry passes, counted in place of their stand-ins.
extern "C" {
void prx_close_hwaddr(void) { g_passes.push_back("hwaddr"); }
void prx_close_sipses(struct prx_sigsvr *svr) { g_passes.push_back("sip " + std::to_string(svr->addr.port)); }
void prx_close_tcpses(struct prx_sigsvr *svr) { g_passes.push_back("h323 " + std::to_string(svr->addr.port)); }
}

namespace {

using proxy_test::Ip;

class ProxyFrame : public proxy_test::ProxyTables {
protected:
    void SetUp() override {
        ProxyTables::SetUp();
        g_passes.clear();
        kf_printk_clear();
        kf_checks_reset();
        threads_ = kf_threads_live();
    }
    void TearDown() override {
        Run();
        EXPECT_EQ(threads_, kf_threads_live());
        EXPECT_EQ(0, kf_might_sleep_violations());
        ProxyTables::TearDown();
    }

    static void Run() { ASSERT_EQ(0, kf_run_threads_until_blocked(5000)); }

    static int Passes() { return int(std::count(g_passes.begin(), g_passes.end(), "hwaddr")); }

    static bool FileThere(const char *name) {
        kf_procfile *f = nullptr;
        if (kf_proc_open(name, O_RDONLY, &f)) return false;
        kf_proc_release(f);
        return true;
    }

    int threads_ = 0;
};

TEST_F(ProxyFrame, OpenPassesOnceASecondAndClose) {
    kf_jiffies_set(0xFFFFFF00u);  // across the wrap
    ASSERT_EQ(0, proxy_open());
    Run();
    EXPECT_TRUE(Printed(" :: kernel thread, entry"));
    EXPECT_EQ(1, Passes()) << "one pass right after open";
    EXPECT_TRUE(FileThere("proxy_info"));
    EXPECT_TRUE(FileThere("proxy_trace"));
    ASSERT_TRUE(_cid && _ftag && _ttag && _cseq);
    EXPECT_EQ(threads_ + 1, kf_threads_live());
    for (int s = 1; s <= 3; s++) {
        kf_jiffies_advance(PRX_HZ - 1);
        Run();
        EXPECT_EQ(s, Passes()) << "not before the second is over";
        kf_jiffies_advance(1);
        Run();
        EXPECT_EQ(s + 1, Passes());
    }
    EXPECT_FALSE(Printed(" ---- mod_timer: error"));

    ASSERT_EQ(0, proxy_close());
    EXPECT_EQ(5, Passes()) << "and one more during close";
    EXPECT_TRUE(Printed(" :: kernel thread, exit"));
    EXPECT_FALSE(FileThere("proxy_info"));
    EXPECT_FALSE(FileThere("proxy_trace"));
    EXPECT_EQ(nullptr, _cid);
    kf_jiffies_advance(2 * PRX_HZ);
    Run();
    EXPECT_EQ(5, Passes()) << "no timer left";
}

TEST_F(ProxyFrame, EachServerHasItsSessionsExpired) {
    ASSERT_EQ(0, proxy_open());
    Run();
    Server(17, Ip(198, 51, 100, 20), 5060);
    Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
    Server(17, Ip(198, 51, 100, 21), 5070);
    g_passes.clear();
    kf_jiffies_advance(PRX_HZ);
    Run();
    EXPECT_EQ((std::vector<std::string>{"hwaddr", "sip 5060", "h323 1719", "sip 5070"}), g_passes);
    proxy_close();
}

// Close takes everything with it: servers with clients, sessions and
// timers, TCP sessions, media clients, the cache, capacity records,
// signal-forward rows, pending text.
TEST_F(ProxyFrame, CloseReleasesEveryTable) {
    ASSERT_EQ(0, proxy_open());
    Run();
    prx_sigsvr *sip = Server(17, Ip(198, 51, 100, 20), 5060);
    prx_sipcli *a = SipCli(sip, Ip(192, 0, 2, 10), 5060);
    prx_sipval cid = Val("c"), none{};
    prx_sipses *s = prx_sipses_add(sip, prx_sipses_alloc(&cid, &none, &none));
    s->master.cli = a;
    s->timer = prx_sestmr_add(sip, prx_sestmr_alloc(s));
    prx_sigsvr *h323 = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
    prx_tcpcli *b = TcpCli(h323, Ip(192, 0, 2, 11), 1720, {30000, 30009}, {31000, 31009}, {1719, 1719});
    TcpTable();
    prx_tcpses *t = prx_tcpses_alloc(Ip(203, 0, 113, 5), 1720, b->c.addr.ip, 1720);
    t->server = h323;
    t->client = b;
    t->timer = prx_sestmr_add(h323, prx_sestmr_alloc(t));
    prx_tcpses_add(t);
    prx_medcli_add(prx_medcli_alloc(40000, 40009, GFP_KERNEL));
    prx_medhw_add(proxy_test::Zeroed<prx_medhw>());
    prx_sigfwd_add(proxy_test::Zeroed<prx_sigfwd>());
    _trace_bit = 1;
    trc_printf(1, "pending\n\r");
    info_printf("pending\n\r");
    ASSERT_EQ(0, proxy_close());
    EXPECT_EQ(nullptr, _proxy_tcpunknown);
    EXPECT_EQ(nullptr, prx_sigsvr_index(0));
    EXPECT_EQ(nullptr, prx_sigcap_index(0));
    EXPECT_FALSE(trc_count());
    EXPECT_EQ(live_, kf_kmalloc_live());
}

TEST_F(ProxyFrame, OpenFailsCleanly) {
    for (unsigned n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        kf_kmalloc_fail_nth(n);
        EXPECT_EQ(-1, proxy_open()) << "scan buffer " << n;
        kf_kmalloc_fail_nth(0);
        EXPECT_EQ(live_, kf_kmalloc_live());
        Run();
        EXPECT_EQ(threads_, kf_threads_live());
    }
    kf_kthread_fail_next();
    EXPECT_EQ(-1, proxy_open()) << "no thread";
    EXPECT_EQ(live_, kf_kmalloc_live());
    Run();
    EXPECT_EQ(threads_, kf_threads_live());
    EXPECT_FALSE(FileThere("proxy_info"));
    // and a later open works
    ASSERT_EQ(0, proxy_open());
    Run();
    EXPECT_EQ(1, Passes());
    proxy_close();
}

}  // namespace
