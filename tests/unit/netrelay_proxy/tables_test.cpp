// The proxy tables' families: the shape they share (add, del, index,
// target, release), the order of a server's clients, the choice of a
// client, and the lookups of H.323 clients, port sets, signal-forward
// rows, media clients and the IP-to-MAC cache.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/proxy_tables_kit.h"
#include "tests/support/proxy_trace.h"

namespace proxy_test {
void ResetTrace() { tg_test::ProxyTraceReset(0); }
}  // namespace proxy_test

namespace {

using proxy_test::Ip;
using proxy_test::ProxyTables;
using proxy_test::Zeroed;
using tg_test::ProxyTrace;
using tg_test::ProxyTraceReset;
using tg_test::TraceLine;

// One family as the shared checks see it.
struct Family {
    const char *name;
    std::function<void *()> make;
    std::function<void *(void *)> add, del;
    std::function<void *(int)> index, release;  // release: empty when the family has none with n
    std::function<u32()> count;                 // empty when the family keeps none
    std::function<list_head *(void *)> link;
};

TEST_F(ProxyTables, EveryFamilyHasTheSameShape) {
    // The container of the clients and timers, off the server list.
    prx_sigsvr *svr = NewServer(17, Ip(198, 51, 100, 20), 5060);
    const std::vector<Family> families = {
        {"servers", [] { return (void *)NewServer(17, 0, 0); },
         [](void *r) { return (void *)prx_sigsvr_add((prx_sigsvr *)r); },
         [](void *r) { return (void *)prx_sigsvr_del((prx_sigsvr *)r); }, [](int n) { return (void *)prx_sigsvr_index(n); },
         [](int n) { return (void *)prx_sigsvr_release(n); }, [] { return _proxy_sighd.nsvr; },
         [](void *r) { return &((prx_sigsvr *)r)->link; }},
        {"capacity", [] { return (void *)Zeroed<prx_sigcap>(); },
         [](void *r) { return (void *)prx_sigcap_add((prx_sigcap *)r); },
         [](void *r) { return (void *)prx_sigcap_del((prx_sigcap *)r); }, [](int n) { return (void *)prx_sigcap_index(n); },
         [](int n) { return (void *)prx_sigcap_release(n); }, nullptr, [](void *r) { return &((prx_sigcap *)r)->link; }},
        {"clients", [] { return (void *)Zeroed<prx_sipcli>(); },
         [=](void *r) { return (void *)prx_sipcli_add(svr, (prx_sipcli *)r); },
         [=](void *r) { return (void *)prx_sipcli_del(svr, (prx_sipcli *)r); },
         [=](int n) { return (void *)prx_tcpcli_index(svr, n); }, [=](int n) { return (void *)prx_sipcli_release(svr, n); },
         [=] { return svr->ncli; }, [](void *r) { return &((prx_cli *)r)->link; }},
        {"timers", [] { return (void *)prx_sestmr_alloc(nullptr); },
         [=](void *r) { return (void *)prx_sestmr_add(svr, (prx_sestmr *)r); },
         [=](void *r) { return (void *)prx_sestmr_del(svr, (prx_sestmr *)r); },
         [=](int n) { return (void *)prx_sestmr_index(svr, n); }, [=](int n) { return (void *)prx_sestmr_release(svr, n); },
         nullptr, [](void *r) { return &((prx_sestmr *)r)->link; }},
        {"signal-forward rows", [] { return (void *)Zeroed<prx_sigfwd>(); },
         [](void *r) { return (void *)prx_sigfwd_add((prx_sigfwd *)r); },
         [](void *r) { return (void *)prx_sigfwd_del((prx_sigfwd *)r); }, [](int n) { return (void *)prx_sigfwd_index(n); },
         [](int n) { return (void *)prx_sigfwd_release(n); }, nullptr, [](void *r) { return &((prx_sigfwd *)r)->link; }},
        {"media clients", [] { return (void *)prx_medcli_alloc(5000, 5009, GFP_KERNEL); },
         [](void *r) { return (void *)prx_medcli_add((prx_medcli *)r); },
         [](void *r) { return (void *)prx_medcli_del((prx_medcli *)r); }, [](int n) { return (void *)prx_medcli_index(n); },
         nullptr, [] { return _proxy_medhd.ncli; }, [](void *r) { return &((prx_medcli *)r)->link; }},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        const size_t live = kf_kmalloc_live();
        void *a = f.make(), *b = f.make(), *c = f.make();
        EXPECT_EQ(nullptr, f.index(0));
        EXPECT_EQ(nullptr, f.del(a)) << "not listed";
        EXPECT_EQ(a, f.add(a));
        EXPECT_EQ(b, f.add(b));
        EXPECT_EQ(nullptr, f.add(a)) << "already listed";
        EXPECT_EQ(c, f.add(c));
        if (f.count) {
            EXPECT_EQ(3u, f.count());
        }
        EXPECT_EQ(a, f.index(0));
        EXPECT_EQ(c, f.index(2));
        EXPECT_EQ(nullptr, f.index(3));
        EXPECT_EQ(nullptr, f.index(-1));
        EXPECT_EQ(b, f.del(b));
        EXPECT_EQ(LIST_POISON1, f.link(b)->next);
        EXPECT_EQ(LIST_POISON2, f.link(b)->prev);
        EXPECT_EQ(nullptr, f.del(b));
        EXPECT_EQ(c, f.index(1));
        if (f.count) {
            EXPECT_EQ(2u, f.count());
        }
        if (f.release) {
            const size_t before = kf_kmalloc_live();
            EXPECT_EQ(c, f.release(1)) << "the n-th, unlinked";
            EXPECT_EQ(nullptr, f.index(1));
            EXPECT_EQ(before, kf_kmalloc_live()) << "nothing freed";
            EXPECT_EQ(c, f.add(c));
            EXPECT_EQ(b, f.add(b));
            EXPECT_EQ(nullptr, f.release(3)) << "no 4th record: all freed";
            EXPECT_EQ(nullptr, f.index(0));
            if (f.count) {
                EXPECT_EQ(0u, f.count());
            }
            EXPECT_EQ(live, kf_kmalloc_live());
            void *d = f.make();
            f.add(d);
            f.add(f.make());
            EXPECT_EQ(nullptr, f.release(-1));
            EXPECT_EQ(live, kf_kmalloc_live());
        } else {
            prx_medcli_release();
            prx_medcli_free(static_cast<prx_medcli *>(b));
            EXPECT_EQ(live, kf_kmalloc_live());
        }
    }
    kfree(svr);
}

TEST_F(ProxyTables, ServerTarget) {
    prx_sigsvr *a = Server(17, Ip(10, 0, 0, 1), 5060), *b = Server(6, Ip(10, 0, 0, 2), 1720),
               *c = Server(17, Ip(10, 0, 0, 3), 5070);
    struct Row {
        u8 protocol;
        u32 ip;
        u16 port;
        prx_sigsvr *want;
    } rows[] = {
        {17, 0, 0, a},       {6, 0, 0, b},           {17, Ip(10, 0, 0, 3), 0, c}, {17, 0, 5070, c},
        {17, Ip(10, 0, 0, 3), 5060, nullptr}, {6, Ip(10, 0, 0, 1), 5060, nullptr}, {1, 0, 0, nullptr},
        {17, Ip(10, 0, 0, 1), 5060, a},
    };
    for (const Row &r : rows) EXPECT_EQ(r.want, prx_sigsvr_target(r.protocol, r.ip, r.port)) << r.ip << ":" << r.port;
}

TEST_F(ProxyTables, ServerReleaseFreesClientsTimersAndSessions) {
    prx_sigsvr *svr = Server(17, Ip(198, 51, 100, 20), 5060);
    prx_sipcli *cli = SipCli(svr, Ip(192, 0, 2, 10), 5060);
    prx_sigsvr *h323 = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
    TcpCli(h323, Ip(192, 0, 2, 10), 1720, {30000, 30009}, {31000, 31009}, {1719, 1719});
    for (int i = 0; i < 3; i++) {
        prx_sipval cid = Val("call-" + std::to_string(i)), none{};
        prx_sipses *s = prx_sipses_alloc(&cid, &none, &none);
        s->master.cli = cli;
        prx_sipses_add(svr, s);
        s->timer = prx_sestmr_add(svr, prx_sestmr_alloc(s));
        prx_cseq cs{1, SIP_INVITE};
        prx_sipreq_add(&s->master, PRX_REQ_SENT, prx_sipreq_alloc(SIP_INVITE, &cs));
    }
    EXPECT_EQ(nullptr, prx_sigsvr_release(-1));
    EXPECT_EQ(0u, _proxy_sighd.nsvr);
    EXPECT_EQ(nullptr, prx_sigsvr_index(0));
    ASSERT_NE(nullptr, prx_sigcap_target(Ip(192, 0, 2, 10))) << "capacity records stay";
}

// Orders compare unsigned; clients without order (-1) go last in their
// order; ties keep theirs.
TEST_F(ProxyTables, ClientOrder) {
    struct Row {
        std::vector<s32> orders;
        std::vector<int> want;  // positions of the insertion order
    } rows[] = {
        {{5, -1, 2, 5}, {2, 0, 3, 1}},
        {{-1, -1, 7, -5, 0x7FFFFFFF, 0}, {5, 2, 4, 3, 0, 1}},
        {{3}, {0}},
        {{}, {}},
        {{-1, -1}, {0, 1}},
        {{1, 1, 1}, {0, 1, 2}},
    };
    for (const Row &r : rows) {
        prx_sigsvr *svr = Server(17, 0, 5060);
        std::vector<prx_sipcli *> made;
        for (size_t i = 0; i < r.orders.size(); i++)
            made.push_back(SipCli(svr, Ip(192, 0, 2, 10), u16(6000 + i), r.orders[i]));
        prx_sipcli_sort(svr);
        std::vector<int> got;
        for (int n = 0; prx_tcpcli_index(svr, n); n++) {
            auto *c = reinterpret_cast<prx_sipcli *>(prx_tcpcli_index(svr, n));
            for (size_t i = 0; i < made.size(); i++)
                if (made[i] == c) got.push_back(int(i));
        }
        EXPECT_EQ(r.want, got) << "row of " << r.orders.size();
        EXPECT_EQ(r.orders.size(), svr->ncli);
        prx_sigsvr_release(-1);
    }
}

// The choice of a client for a server's request.
TEST_F(ProxyTables, ClientChoice) {
    struct Cli {
        u32 dir;
        u16 active, max;
        bool blocked = false;
        int address = -1;  // shares the capacity record of that client
    };
    struct Row {
        const char *name;
        u32 seize;
        std::vector<Cli> clients;
        int want;  // -1: none
    } rows[] = {
        {"RR equal weights: the later", 0, {{PRX_DIR_TXRX, 1, 4}, {PRX_DIR_TXRX, 1, 4}}, 1},
        {"RR least weight", 0, {{PRX_DIR_RX, 2, 4}, {PRX_DIR_RX, 1, 4}, {PRX_DIR_RX, 3, 4}}, 1},
        {"RR weight 0 ends the search", 0, {{PRX_DIR_TXRX, 0, 4}, {PRX_DIR_TXRX, 0, 4}}, 0},
        {"FF first with free capacity", PRX_SVR_FF, {{PRX_DIR_TXRX, 3, 4}, {PRX_DIR_TXRX, 0, 4}}, 0},
        {"FF skips the full", PRX_SVR_FF, {{PRX_DIR_TXRX, 4, 4}, {PRX_DIR_TXRX, 2, 4}, {PRX_DIR_TXRX, 0, 4}}, 1},
        {"FF all full: by weight", PRX_SVR_FF, {{PRX_DIR_TXRX, 4, 4}, {PRX_DIR_TXRX, 4, 4}}, 1},
        {"tx skipped", 0, {{PRX_DIR_TX, 0, 4}, {PRX_DIR_RX, 2, 4}}, 1},
        {"blocked skipped", 0, {{PRX_DIR_TXRX, 0, 4, true}, {PRX_DIR_TXRX, 3, 4}}, 1},
        {"all tx: the first", 0, {{PRX_DIR_TX, 0, 4}, {PRX_DIR_TX, 0, 4}}, 0},
        {"all blocked: the first", PRX_SVR_FF, {{PRX_DIR_RX, 0, 4, true}, {PRX_DIR_RX, 0, 4, true}}, 0},
        {"no capacity weighs as full", 0, {{PRX_DIR_TXRX, 0, 0}, {PRX_DIR_TXRX, 3, 4}}, 1},
        {"no capacity is never free", PRX_SVR_FF, {{PRX_DIR_TXRX, 0, 0}, {PRX_DIR_TXRX, 3, 4}}, 1},
        {"no capacity, alone", 0, {{PRX_DIR_TXRX, 0, 0}}, 0},
        {"one address, one load", 0, {{PRX_DIR_TXRX, 1, 4}, {PRX_DIR_TXRX, 0, 0, false, 0}, {PRX_DIR_TXRX, 2, 4}}, 1},
        {"no client", 0, {}, -1},
    };
    for (const Row &r : rows) {
        prx_sigsvr *svr = Server(17, 0, 5060, r.seize);
        std::vector<prx_sipcli *> made;
        for (size_t i = 0; i < r.clients.size(); i++) {
            const Cli &c = r.clients[i];
            u32 ip = c.address >= 0 ? made[c.address]->c.addr.ip : Ip(192, 0, 2, int(10 + i));
            prx_sipcli *cli = SipCli(svr, ip, u16(5060 + i), -1, c.dir, c.max);
            if (c.address < 0) {
                cli->c.cap->active = c.active;
                cli->c.cap->flags = c.blocked ? PRX_CAP_BLOCKED : 0;
            }
            made.push_back(cli);
        }
        EXPECT_EQ(r.want < 0 ? nullptr : made[r.want], prx_sipcli_poll(svr)) << r.name;
        prx_sigsvr_release(-1);
        prx_sigcap_release(-1);
    }
}

TEST_F(ProxyTables, ClientChoiceTraces) {
    prx_sigsvr *svr = Server(17, 0, 5060);
    prx_sipcli *a = SipCli(svr, Ip(192, 0, 2, 10), 5060, -1, PRX_DIR_RX, 8);
    prx_sipcli *b = SipCli(svr, Ip(192, 0, 2, 11), 5060, -1, PRX_DIR_RX, 8);
    a->c.cap->active = 3;
    b->c.cap->active = 3;
    ProxyTraceReset(4);
    EXPECT_EQ(b, prx_sipcli_poll(svr));
    const std::vector<TraceLine> want = {
        {4, "   ->: cli[c000020a, weight=37500(3/8)]\n\r"},
        {4, "   ->: cli[c000020b, weight=37500(3/8)]\n\r"},
        {4, "   ->: final cli[c000020b, weight=37500(3/8)]\n\r"},
    };
    EXPECT_EQ(want, ProxyTrace());

    a->c.direction = b->c.direction = PRX_DIR_TX;
    ProxyTraceReset(1 | 2);
    EXPECT_EQ(a, prx_sipcli_poll(svr));
    EXPECT_TRUE(ProxyTrace().empty()) << "mask 4 only";
    ProxyTraceReset(4);
    EXPECT_EQ(a, prx_sipcli_poll(svr));
    const std::vector<TraceLine> none = {
        {4, "   ->: null cli[c000020a, weight=37500(3/8)]\n\r"},
        {4, "   ->: final cli[c000020a, weight=37500(3/8)]\n\r"},
    };
    EXPECT_EQ(none, ProxyTrace());
}

TEST_F(ProxyTables, H323ClientsAreOrderedAndChosenAlike) {
    prx_sigsvr *svr = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
    prx_tcpcli *a = TcpCli(svr, Ip(192, 0, 2, 10), 1720, {30000, 30009}, {31000, 31009}, {1719, 1719});
    prx_tcpcli *b = TcpCli(svr, Ip(192, 0, 2, 11), 1720, {30010, 30019}, {31010, 31019}, {1718, 1718});
    a->c.order = 9;
    b->c.order = 2;
    prx_tcpcli_sort(svr);
    EXPECT_EQ(b, prx_tcpcli_index(svr, 0));
    b->c.cap->active = 4;
    EXPECT_EQ(a, prx_tcpcli_poll(svr));
    EXPECT_EQ(b, prx_tcpcli_del(svr, b));
    EXPECT_EQ(1u, svr->ncli);
    kfree(b);
    EXPECT_EQ(nullptr, prx_tcpcli_poll(Server(17, 0, 1718, PRX_SVR_H323)));
}

TEST_F(ProxyTables, H323ClientTarget) {
    prx_sigsvr *svr = Server(17, Ip(198, 51, 100, 30), 1719, PRX_SVR_H323);
    prx_tcpcli *a = TcpCli(svr, Ip(192, 0, 2, 10), 1720, {30000, 30009}, {31000, 31009}, {1719, 1719});
    prx_tcpcli *b = TcpCli(svr, Ip(192, 0, 2, 11), 1721, {30010, 30019}, {31010, 31019}, {1718, 1718});
    struct Row {
        u8 protocol;
        u32 ip;
        u16 port;
        prx_tcpcli *want;
    } rows[] = {
        {6, Ip(192, 0, 2, 10), 1720, a},  {6, 0, 1721, b},          {6, 0, 30009, a},         {6, 0, 30010, b},
        {6, 0, 31019, b},                 {6, 0, 1719, nullptr},    {17, 0, 1718, b},         {17, 0, 30000, nullptr},
        {17, Ip(192, 0, 2, 11), 1719, nullptr}, {6, Ip(192, 0, 2, 11), 0, b}, {1, 0, 1720, nullptr}, {1, 0, 0, a},
        {6, Ip(192, 0, 2, 12), 1720, nullptr},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.want, prx_tcpcli_target(svr, r.protocol, r.ip, r.port)) << int(r.protocol) << " " << r.port;
    EXPECT_TRUE(prx_tcpcli_callport(a, 1720));
    EXPECT_TRUE(prx_tcpcli_callport(a, 30005));
    EXPECT_FALSE(prx_tcpcli_callport(a, 31000));
}

TEST_F(ProxyTables, CapacityPortSets) {
    prx_sigcap *c = Cap(Ip(192, 0, 2, 10), 4);
    c->tcp = {1720, 0, 2, {30000, 31000}, {30009, 31009}};
    c->udp = {0, 0, 1, {1719, 5000}, {1719, 5010}};  // a second range beyond the count
    struct Row {
        u8 protocol;
        u16 port;
        int want;
    } rows[] = {{6, 1720, 1}, {6, 30000, 1}, {6, 31009, 1}, {6, 31010, 0}, {6, 1719, 0},  {17, 1719, 1},
                {17, 5005, 0}, {17, 0, 1},   {6, 0, 0},     {1, 1719, 1},  {17, 1720, 0}};
    for (const Row &r : rows) {
        EXPECT_EQ(r.want, cap_sig_capport(c, r.protocol, r.port)) << int(r.protocol) << " " << r.port;
        EXPECT_EQ(r.want, cap_sig_port(r.protocol, r.port)) << int(r.protocol) << " " << r.port;
    }
    prx_sigcap *d = Cap(Ip(192, 0, 2, 11), 4);
    d->tcp = {2720, 0, 0, {3000, 0}, {3009, 0}};  // no range counted
    EXPECT_EQ(1, cap_sig_port(6, 2720));
    EXPECT_EQ(0, cap_sig_port(6, 3005));
    EXPECT_EQ(d, prx_sigcap_target(Ip(192, 0, 2, 11)));
    EXPECT_EQ(nullptr, prx_sigcap_target(Ip(192, 0, 2, 12)));
}

TEST_F(ProxyTables, SignalForwardTarget) {
    auto row = [](u8 protocol, u32 ip, u16 start, u16 end) {
        auto *r = Zeroed<prx_sigfwd>();
        r->protocol = protocol;
        r->ip = ip;
        r->start = start;
        r->end = end;
        return prx_sigfwd_add(r);
    };
    prx_sigfwd *tcp = row(6, Ip(10, 0, 0, 5), 500, 510), *udp = row(17, Ip(10, 0, 0, 5), 500, 510);
    struct Row {
        u8 protocol;
        u32 ip;
        u16 port;
        prx_sigfwd *want;
    } rows[] = {{6, Ip(10, 0, 0, 5), 505, tcp}, {17, Ip(10, 0, 0, 5), 510, udp}, {6, Ip(10, 0, 0, 5), 500, tcp},
                {6, Ip(10, 0, 0, 5), 511, nullptr}, {6, Ip(10, 0, 0, 6), 505, nullptr}, {1, Ip(10, 0, 0, 5), 505, nullptr}};
    for (const Row &r : rows) EXPECT_EQ(r.want, prx_sigfwd_target(r.protocol, r.ip, r.port)) << r.port;
}

TEST_F(ProxyTables, MediaClientsAndTheirCounters) {
    EXPECT_EQ(nullptr, prx_medcli_alloc(5010, 5009, GFP_KERNEL)) << "end below start";
    prx_medcli *a = prx_medcli_add(prx_medcli_alloc(40000, 40009, GFP_KERNEL));
    prx_medcli *b = prx_medcli_add(prx_medcli_alloc(40005, 40019, GFP_KERNEL));
    ASSERT_TRUE(a && b);
    a->addr.ip = Ip(10, 0, 0, 5);
    b->addr.ip = Ip(10, 0, 0, 6);
    EXPECT_EQ(40000, a->start);
    EXPECT_EQ(40009, a->end);
    EXPECT_EQ(&a->cnt[0], prx_medcli_slot(a, 40000));
    EXPECT_EQ(&a->cnt[9], prx_medcli_slot(a, 40009));
    EXPECT_EQ(nullptr, prx_medcli_slot(a, 40010));
    EXPECT_EQ(nullptr, prx_medcli_slot(a, 39999));
    prx_medcli_slot(b, 40019)->tx = 7;  // the last slot is there
    for (int i = 0; i < 10; i++) EXPECT_EQ(0u, a->cnt[i].rx + a->cnt[i].tx);
    EXPECT_EQ(a, prx_medcli_target(0, 40007)) << "overlap: the earlier";
    EXPECT_EQ(b, prx_medcli_target(Ip(10, 0, 0, 6), 40007));
    EXPECT_EQ(b, prx_medcli_target(0, 40015));
    EXPECT_EQ(nullptr, prx_medcli_target(Ip(10, 0, 0, 5), 40015));
    EXPECT_EQ(nullptr, prx_medcli_target(0, 40020));
    prx_medcli_release();
    EXPECT_EQ(0u, _proxy_medhd.ncli);
    EXPECT_EQ(nullptr, prx_medcli_index(0));

    prx_medhw *h = Zeroed<prx_medhw>(), *g = Zeroed<prx_medhw>();
    h->addr.ip = Ip(10, 0, 0, 7);
    g->addr.ip = Ip(10, 0, 0, 8);
    EXPECT_EQ(h, prx_medhw_add(h));
    EXPECT_EQ(nullptr, prx_medhw_add(h)) << "already listed: refused";
    EXPECT_EQ(g, prx_medhw_add(g));
    EXPECT_EQ(g, prx_medhw_target(Ip(10, 0, 0, 8)));
    EXPECT_EQ(nullptr, prx_medhw_target(Ip(10, 0, 0, 9)));
    EXPECT_EQ(h, prx_medhw_del(h));
    EXPECT_EQ(nullptr, prx_medhw_del(h));
    EXPECT_EQ(nullptr, prx_medhw_target(Ip(10, 0, 0, 7)));
    kfree(h);
}

TEST_F(ProxyTables, CreationFailsCleanly) {
    const size_t live = kf_kmalloc_live();
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(nullptr, prx_medcli_alloc(1, 10, GFP_KERNEL));
    kf_kmalloc_fail_nth(2);
    EXPECT_EQ(nullptr, prx_medcli_alloc(1, 10, GFP_KERNEL)) << "no counters";
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(nullptr, prx_sestmr_alloc(nullptr));
    prx_cseq cs{1, SIP_BYE};
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(nullptr, prx_sipreq_alloc(SIP_BYE, &cs));
    prx_sipval cid = Val("x"), none{};
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(nullptr, prx_sipses_alloc(&cid, &none, &none));
    EXPECT_EQ(0u, _sip_ses_id) << "no number taken";
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(nullptr, prx_tcpses_alloc(1, 2, 3, 4));
    EXPECT_EQ(0u, _tcp_ses_id);
    EXPECT_EQ(live, kf_kmalloc_live());
    EXPECT_EQ(nullptr, prx_sigsvr_index(0));
    EXPECT_EQ(nullptr, prx_medcli_index(0));
}

}  // namespace
