#ifndef TESTS_SUPPORT_PROXY_TABLES_KIT_H
#define TESTS_SUPPORT_PROXY_TABLES_KIT_H
// Empty proxy tables and trace for each test, records made as the proxy commands
// make them, and a check that everything allocated is given back.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/proxy_scan_kit.h"

#include "netrelay/proxy.h"
#include "platform/kernel/kf_host.h"

#include <linux/slab.h>
#undef min
#undef max

namespace proxy_test {

// Empties the trace: the recording double's in unit tests, the module's
// own in the reports' tests (each suite defines it).
void ResetTrace();

// A zeroed kmalloc record.
template <typename T> T *Zeroed() {
    T *r = static_cast<T *>(kmalloc(sizeof(T), GFP_KERNEL));
    memset(r, 0, sizeof(T));
    return r;
}

inline u32 Ip(int a, int b, int c, int d) { return u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | u32(d); }

class ProxyTables : public ::testing::Test {
protected:
    void SetUp() override {
        prx_tables_init();
        _proxy_tcpunknown = nullptr;
        _tcp_ses_id = 0;
        ResetTrace();
        kf_tod_set(1700000000, 0);  // 2023-11-14 22:13:20 UTC
        live_ = kf_kmalloc_live();
    }

    void TearDown() override {
        kf_kmalloc_fail_nth(0);
        if (_proxy_tcpunknown) {
            while (prx_tcpses *s = prx_tcpses_index(0)) prx_tcpses_retire(s);
            kfree(_proxy_tcpunknown);
            _proxy_tcpunknown = nullptr;
        }
        prx_sigsvr_release(-1);
        prx_sigcap_release(-1);
        prx_sigfwd_release(-1);
        prx_medcli_release();
        prx_medhw_release();
        EXPECT_EQ(live_, kf_kmalloc_live()) << "records left allocated";
        kf_tod_real();
        ResetTrace();
    }

    // A server as command 51 makes it, not yet listed.
    static prx_sigsvr *NewServer(u8 protocol, u32 ip, u16 port, u32 flags = 0) {
        auto *s = Zeroed<prx_sigsvr>();
        s->flags = flags;
        s->protocol = protocol;
        s->addr.ip = ip;
        s->addr.port = port;
        INIT_LIST_HEAD(&s->clients);
        for (auto &b : s->buckets) INIT_LIST_HEAD(&b);
        INIT_LIST_HEAD(&s->timers);
        return s;
    }

    static prx_sigsvr *Server(u8 protocol, u32 ip, u16 port, u32 flags = 0) {
        prx_sigsvr *s = NewServer(protocol, ip, port, flags);
        EXPECT_EQ(s, prx_sigsvr_add(s));
        return s;
    }

    // The capacity record of an address: the listed one, or a new one.
    static prx_sigcap *Cap(u32 ip, u16 max) {
        if (prx_sigcap *c = prx_sigcap_target(ip)) return c;
        auto *c = Zeroed<prx_sigcap>();
        c->ip = ip;
        c->max = max;
        EXPECT_EQ(c, prx_sigcap_add(c));
        return c;
    }

    template <typename T> static T *NewClient(u32 ip, u16 port, s32 order, u32 dir, u16 max) {
        auto *c = Zeroed<T>();
        c->c.addr.ip = ip;
        c->c.addr.port = port;
        c->c.order = order;
        c->c.direction = dir;
        c->c.cap = Cap(ip, max);
        return c;
    }

    static prx_sipcli *SipCli(prx_sigsvr *svr, u32 ip, u16 port, s32 order = -1, u32 dir = PRX_DIR_TXRX,
                              u16 max = 4) {
        auto *c = NewClient<prx_sipcli>(ip, port, order, dir, max);
        EXPECT_EQ(c, prx_sipcli_add(svr, c));
        return c;
    }

    // An H.323 client: call port, Q.931, H.245 and RAS ranges.
    static prx_tcpcli *TcpCli(prx_sigsvr *svr, u32 ip, u16 call, prx_range q931, prx_range h245, prx_range ras,
                              u32 dir = PRX_DIR_TXRX, u16 max = 4) {
        auto *c = NewClient<prx_tcpcli>(ip, call, -1, dir, max);
        c->q931 = q931;
        c->h245 = h245;
        c->ras = ras;
        EXPECT_EQ(c, prx_tcpcli_add(svr, c));
        return c;
    }

    static void TcpTable() {
        _proxy_tcpunknown = static_cast<list_head *>(kmalloc(sizeof(list_head) * PRX_BUCKETS, GFP_KERNEL));
        for (int i = 0; i < PRX_BUCKETS; i++) INIT_LIST_HEAD(&_proxy_tcpunknown[i]);
    }

    // A SIP text value with its hash (texts a session can keep).
    static prx_sipval Val(const std::string &text, u32 hash = 0) {
        prx_sipval v{};
        EXPECT_LE(text.size(), size_t(PRX_SIPVAL_MAX));
        const size_t n = text.size() < PRX_SIPVAL_MAX ? text.size() : PRX_SIPVAL_MAX;
        v.len = u32(n);
        memcpy(v.text, text.data(), n);
        v.hash = hash ? hash : Elf(text);
        return v;
    }

    size_t live_ = 0;
};

}  // namespace proxy_test
#endif
