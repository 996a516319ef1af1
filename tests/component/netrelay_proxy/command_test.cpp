// The proxies' commands through the boundary (ioctl on /dev/netrelayc),
// their records written byte by byte at their offsets: every code, what
// the tables hold after, ending clients and servers that live sessions
// name, allocation failures, and whose registrations the allow list takes.
#include <sys/mman.h>

#include <functional>

#include "tests/component/netrelay/relay_fixture.h"
#include "tests/support/bytes.h"

#include "netrelay/proxy.h"
#include <asm/system.h>
#undef current

namespace {

using relay_test::ip4;
using Rec = tg_test::Bytes;
using tg_test::put16;
using tg_test::put32;

// One byte more than an Ethernet address. The 0x66 shows up in a table only if a length above 6
// was taken from the record.
constexpr uint8_t kMac[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// the 16-byte address block
void addr(Rec &r, size_t at, uint32_t ip, uint16_t port, uint8_t mac_len = 6) {
    put32(r, at, ip);
    put16(r, at + 4, port);
    // The length is written as given, while all seven bytes follow at offsets 9 to 15 whatever it
    // says, so a case can claim a length the block does not have.
    r[at + 8] = mac_len;
    memcpy(&r[at + 9], kMac, 7);
}

// Command 50: op 0 switches signalling on, and any other op used here switches it off. The address
// block starts at 4.
Rec signal(uint32_t op, uint32_t ip = ip4(192, 0, 2, 1)) {
    Rec r(20);
    put32(r, 0, op);
    addr(r, 4, ip, 0);
    return r;
}

// Command 51: op 0 adds and 1 deletes. The flags at 4 choose the server's kind, and the address
// block is at 12.
Rec sigsvr(uint32_t op, uint32_t flags, uint32_t ip, uint16_t port) {
    Rec r(28);
    put32(r, 0, op);
    put32(r, 4, flags);
    r[8] = 17;
    addr(r, 12, ip, port);
    return r;
}

// The defaults describe a client that is accepted once the server at port 5060 exists. Cases copy
// it and change only the fields they are about.
struct Cli {
    uint32_t op = 0;
    uint32_t svr_ip = ip4(192, 0, 2, 100);
    uint16_t svr_port = 5060;
    uint32_t ip = ip4(192, 0, 2, 20);
    uint16_t port = 5060;
    uint8_t dir = 0x11;
    int32_t order = -1;
    uint16_t max = 8;
    uint8_t mac_len = 6;
};

Rec sipcli(const Cli &c) {
    Rec r(52);
    put32(r, 0, c.op);
    r[8] = 17;
    r[9] = c.dir;
    // The cast keeps the bits of a negative order, so -1 is written as 0xFFFFFFFF and reads back
    // as -1.
    put32(r, 12, uint32_t(c.order));
    put16(r, 16, c.max);
    addr(r, 20, c.svr_ip, c.svr_port);
    addr(r, 36, c.ip, c.port, c.mac_len);
    return r;
}

Rec tcpcli(const Cli &c) {
    // The first 52 bytes are the same as a SIP client's; three port pairs follow.
    Rec r = sipcli(c);
    r.resize(64);
    // In order, the q931, h245 and ras ranges: 11000 to 11099, 12000 to 12099, and 1719 to 1720.
    const uint16_t b[6] = {11000, 11099, 12000, 12099, 1719, 1720};
    for (int i = 0; i < 6; i++) put16(r, 52 + 2 * size_t(i), b[i]);
    return r;
}

// Two address blocks: the proxy's own with port 40000, and a second one without a port.
Rec media(uint32_t op) {
    Rec r(36);
    put32(r, 0, op);
    addr(r, 4, ip4(192, 0, 2, 1), 40000);
    addr(r, 20, ip4(192, 0, 2, 2), 0);
    return r;
}

// Command 56. A delete finds its client by address and start port, which is why the deleting steps
// can pass 0 as the end.
Rec medcli(uint32_t op, uint32_t ip, uint16_t start, uint16_t end) {
    Rec r(24);
    put32(r, 0, op);
    addr(r, 4, ip, 7078);
    put16(r, 20, start);
    put16(r, 22, end);
    return r;
}

Rec hwaddr(uint32_t op, uint32_t ip, uint8_t last, uint32_t timeout) {
    Rec r(24);
    put32(r, 0, op);
    put32(r, 4, ip);
    r[12] = 99;  // the length byte is not read
    // Only the last byte varies, which is enough to tell an updated entry from the first one.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, last};
    memcpy(&r[13], mac, 6);
    put32(r, 20, timeout);
    return r;
}

// Command 60: op 0 adds a row for one protocol and port range, op 1 deletes by protocol and start
// port.
Rec sigfwd(uint32_t op, uint8_t protocol, uint16_t start, uint16_t end) {
    Rec r(24);
    put32(r, 0, op);
    r[4] = protocol;
    put32(r, 8, ip4(198, 51, 100, 9));
    put16(r, 12, start);
    put16(r, 14, end);
    memcpy(&r[16], kMac, 6);
    return r;
}

// Command 61: op 0 adds, 1 deletes the entry with the same kinds, network and mask, and 2 clears
// the list whatever the other fields hold.
Rec regacl(uint32_t op, uint32_t kinds, uint32_t net, uint32_t mask) {
    Rec r(16);
    put32(r, 0, op);
    put32(r, 4, kinds);
    put32(r, 8, net);
    put32(r, 12, mask);
    return r;
}

constexpr uint32_t kSvr = ip4(192, 0, 2, 100);
constexpr uint32_t kCli = ip4(192, 0, 2, 20);

class ProxyCommands : public relay_test::RelayTest {
protected:
    void SetUp() override {
        // Taken before the base class loads the module, so that memory allocated by the load
        // itself must also be given back by the unload.
        live_ = kf_kmalloc_live();
        RelayTest::SetUp();
        // the expiry pass the load starts has run before a case makes sessions
        if (HasFatalFailure()) return;
        // A fatal failure in the base SetUp returns only from that function, hence the check
        // above; without it this would run threads of a module that may not be loaded.
        ASSERT_EQ(0, kf_run_threads_until_blocked(5000));
    }
    void TearDown() override {
        EXPECT_EQ(0, kf_might_sleep_violations()) << "a copy or a sleeping allocation with interrupts masked";
        RelayTest::TearDown();
        // Compared only after the base teardown, once the module has had its chance to free its
        // tables.
        EXPECT_EQ(live_, kf_kmalloc_live()) << "left allocated after unload";
    }

    int run(unsigned code, const Rec &r) { return cmd(code, r.data()); }

    // what the report words print, read back whole
    std::string report(const std::string &word) {
        // The write reports the number of bytes taken. EXPECT is used because ASSERT needs a
        // function returning void.
        EXPECT_EQ(int(word.size()), proc_write("proxy_info", word));
        return proc("proxy_info");
    }

    // the tables read as the module reads them, masked
    template <typename F> static auto masked(F f) {
        unsigned long flags;
        local_irq_save(flags);
        // f must not sleep, and must return a value; callers that only check things return 0. An
        // ASSERT inside a nested void function just returns from it, so the interrupts are still
        // restored.
        auto v = f();
        local_irq_restore(flags);
        return v;
    }

    static prx_sigsvr *server(int n) { return prx_sigsvr_index(n); }
    static prx_cli *client(prx_sigsvr *s, int n) {
        return s ? &prx_tcpcli_index(s, n)->c : nullptr;  // the shared head of either kind
    }

    size_t live_ = 0;
};

struct Step {
    unsigned code;
    Rec rec;
    int rc;
};

// The steps run in order against a freshly loaded module, then after() inspects the tables with
// interrupts masked.
struct Case {
    const char *name;
    std::vector<Step> steps;
    std::function<void()> after;
};

TEST_F(ProxyCommands, EveryCodeAndWhatTheTablesHoldAfter) {
    const Step on = {50, signal(0), 0};
    const Step svr = {51, sigsvr(0, 0, kSvr, 5060), 0};
    const Step h323 = {51, sigsvr(0, PROXY_SVR_H323, kSvr, 1720), 0};
    const Step med = {55, media(0), 0};
    // Same address as the default client but another port and a smaller maximum, to show whose
    // maximum the shared record keeps.
    Cli second;
    second.port = 5062;
    second.max = 2;
    Cli del_second = second;
    del_second.op = 1;
    Cli del_first;
    del_first.op = 1;
    Cli missing_svr;
    missing_svr.op = 1;
    missing_svr.svr_port = 5070;
    Cli h323cli;
    h323cli.svr_port = 1720;
    h323cli.port = 1720;
    // Each of these three values lies outside what is stored: order -5 becomes -1, direction 0x22
    // becomes both ways, and length 255 becomes 7.
    Cli odd;
    odd.order = -5;
    odd.dir = 0x22;
    odd.mac_len = 255;
    Cli rx = second;
    rx.dir = 1;
    rx.order = 3;
    Cli tx = second;
    tx.port = 5064;
    tx.dir = 0x10;
    tx.order = 2;
    // In the rows, -1000 and -1020 mean that signalling or the media proxy is not in the state the
    // command needs: off when it must be on, or already switched as asked. For servers -1002 is a
    // duplicate and -1003 one not found; for signalling clients these are -1004 and -1005.
    std::vector<Case> cases = {
        {"signalling on twice, off twice",
         {on, {50, signal(0, ip4(10, 0, 0, 1)), -1000}, {50, signal(1), 0}, {50, signal(7), -1000}},
         [] {
             EXPECT_EQ(0xACB6B8AFu, _proxy_sighd.magic);
             EXPECT_EQ(ip4(192, 0, 2, 1), _proxy_sighd.own.ip) << "the first switch-on's address";
             EXPECT_EQ(6, _proxy_sighd.own.mac_len);
             EXPECT_EQ(0x55, _proxy_sighd.own.mac[5]);
         }},
        {"switching off and on empties the servers",
         {on, svr, h323, {50, signal(1), 0}, on},
         [] {
             // Signalling is on again here, so the list is empty because the switch-off released
             // both servers.
             EXPECT_EQ(0u, _proxy_sighd.nsvr);
             EXPECT_EQ(nullptr, server(0));
             EXPECT_NE(nullptr, _proxy_tcpunknown) << "the shared table stays until close";
         }},
        {"servers",
         {{51, sigsvr(0, 0, kSvr, 5060), -1000}, on, svr, {51, sigsvr(0, 1, kSvr, 5060), -1002},
          {51, sigsvr(1, 0, kSvr, 5070), -1003}, {51, sigsvr(0, PROXY_SVR_FF | 0x7c, kSvr, 5070), 0},
          {51, sigsvr(1, 0, kSvr, 5060), 0}},
         [] {
             ASSERT_EQ(1u, _proxy_sighd.nsvr);
             // The server at 5060 was deleted last, so the one at 5070 has moved up to index 0.
             // Its flags came with 0x7c added, which is bits 2 to 6, and none of those may be
             // kept.
             EXPECT_EQ(5070, server(0)->addr.port);
             EXPECT_EQ(u32(PRX_SVR_FF), server(0)->flags) << "only bits 0 and 1";
             EXPECT_EQ(6, server(0)->addr.mac_len);
             EXPECT_EQ(0x55, server(0)->addr.mac[5]);
             EXPECT_EQ(nullptr, _proxy_tcpunknown) << "no H.323 server yet";
         }},
        {"two clients of one address share the first one's capacity",
         {on, svr, {52, sipcli({}), 0}, {52, sipcli(second), 0}, {52, sipcli(second), -1004}, {52, sipcli(del_first), 0}},
         [] {
             prx_sigcap *cap = prx_sigcap_target(kCli);
             ASSERT_NE(nullptr, cap);
             // The first client's 8 stays although the second asked for 2, and it outlives the
             // first client because the second still uses the record.
             EXPECT_EQ(8, cap->max);
             EXPECT_EQ(nullptr, prx_sigcap_index(1));
             EXPECT_EQ(1u, server(0)->ncli);
         }},
        {"the last client of an address takes its capacity record",
         {on, svr, {52, sipcli({}), 0}, {52, sipcli(second), 0}, {52, sipcli(del_first), 0},
          {52, sipcli(del_second), 0}, {52, sipcli(del_second), -1005}},
         [] { EXPECT_EQ(nullptr, prx_sigcap_index(0)); }},
        {"order, direction and MAC length as stored; clients sorted",
         {on, svr, {52, sipcli(odd), 0}, {52, sipcli(rx), 0}, {52, sipcli(tx), 0}},
         [] {
             prx_sigsvr *s = server(0);
             // Added with orders -5, 3 and 2, the clients stand as 2, 3, -1: a negative order is
             // stored as -1 and sorts behind the numbered ones.
             ASSERT_EQ(3u, s->ncli);
             EXPECT_EQ(5064, client(s, 0)->addr.port) << "order 2 first";
             EXPECT_EQ(u32(PRX_DIR_TX), client(s, 0)->direction);
             EXPECT_EQ(5062, client(s, 1)->addr.port);
             EXPECT_EQ(u32(PRX_DIR_RX), client(s, 1)->direction);
             prx_cli *o = client(s, 2);
             EXPECT_EQ(-1, o->order);
             EXPECT_EQ(u32(PRX_DIR_TXRX), o->direction);
             EXPECT_EQ(7, o->addr.mac_len) << "what the record holds";
             EXPECT_EQ(0x66, o->addr.mac[6]);
             EXPECT_EQ(0, o->addr.mac[7]);
         }},
        {"a client of a missing server or of the other kind",
         {{52, sipcli({}), -1000}, on, svr, h323, {52, sipcli(missing_svr), -1003}, {52, sipcli(h323cli), -1003},
          {59, tcpcli({}), -1003}, {59, tcpcli(h323cli), 0}, {59, tcpcli(h323cli), -1004}},
         [] {
             // Both refused attempts to mix the kinds, a SIP client for the H.323 server and the
             // reverse, left no client behind.
             EXPECT_EQ(0u, server(0)->ncli);
             ASSERT_EQ(1u, server(1)->ncli);
             auto *t = prx_tcpcli_index(server(1), 0);
             EXPECT_EQ(11000, t->q931.start);
             EXPECT_EQ(12099, t->h245.end);
             EXPECT_EQ(1720, t->ras.end);
             // The capacity record gets its ports from the client: TCP takes port 1720 and the
             // q931 and h245 ranges, UDP takes the ras range and no single port.
             prx_sigcap *cap = t->c.cap;
             EXPECT_EQ(1720, cap->tcp.port);
             EXPECT_EQ(2, cap->tcp.nrange);
             EXPECT_EQ(12000, cap->tcp.start[1]);
             EXPECT_EQ(0, cap->udp.port);
             EXPECT_EQ(1, cap->udp.nrange);
             EXPECT_EQ(1719, cap->udp.start[0]);
             EXPECT_NE(nullptr, _proxy_tcpunknown) << "made with the first H.323 server";
         }},
        {"media proxy and its clients",
         {{56, medcli(0, kCli, 7000, 7009), -1020}, {55, media(1), -1020}, med, {55, media(0), -1020},
          {56, medcli(0, kCli, 7000, 7009), 0}, {56, medcli(0, kCli, 7000, 7003), -1022},
          {56, medcli(0, kCli, 7020, 7010), -1024}, {56, medcli(1, kCli, 7020, 0), -1023},
          {56, medcli(0, kCli, 7010, 7010), 0}, {56, medcli(1, kCli, 7000, 0), 0}},
         [] {
             EXPECT_EQ(PRX_MAGIC_MEDP, _proxy_medhd.magic);
             EXPECT_EQ(40000, _proxy_medhd.addr.port);
             EXPECT_EQ(ip4(192, 0, 2, 2), _proxy_medhd.second.ip);
             EXPECT_EQ(0, _proxy_medhd.second.port);
             // With 7000 to 7009 in place, 7000 to 7003 is refused for overlapping, and 7020 to
             // 7010 for ending before it starts. 7010 to 7010 is a valid range of one port just
             // past the first client's, and it alone is left after the delete.
             ASSERT_EQ(1u, _proxy_medhd.ncli);
             EXPECT_EQ(7010, prx_medcli_index(0)->start);
         }},
        {"media off releases clients and cache",
         {med, {56, medcli(0, kCli, 7000, 7009), 0}, {58, hwaddr(0, kCli, 1, 5), 0}, {55, media(1), 0},
          {55, media(1), -1020}, {58, hwaddr(0, kCli, 1, 5), -1020}},
         [] {
             // The value the head holds while the media proxy is off; the clients and cache
             // entries went with the switch-off, without being deleted one by one.
             EXPECT_EQ(0xB2BABBAFu, _proxy_medhd.magic);
             EXPECT_EQ(nullptr, prx_medcli_index(0));
             EXPECT_EQ(nullptr, prx_medhw_target(kCli));
         }},
        {"cache entries: add, update, delete",
         {med, {58, hwaddr(2, kCli, 1, 5), -1040}, {58, hwaddr(1, kCli, 1, 5), -1041}, {58, hwaddr(0, kCli, 1, 5), 0},
          {58, hwaddr(0, ip4(192, 0, 2, 21), 2, 0), 0}, {58, hwaddr(0, kCli, 3, 0), 0},
          {58, hwaddr(1, ip4(192, 0, 2, 21), 0, 0), 0}},
         [] {
             // Adding an address that is already cached is no error but an update: the second add
             // for this one brought MAC byte 3 and time-out 0, and both replaced the old values.
             prx_medhw *h = prx_medhw_target(kCli);
             ASSERT_NE(nullptr, h);
             EXPECT_EQ(3, h->addr.mac[5]) << "the update's MAC";
             EXPECT_EQ(6, h->addr.mac_len);
             EXPECT_EQ(0u, h->timeout) << "never expires";
             EXPECT_EQ(nullptr, prx_medhw_target(ip4(192, 0, 2, 21)));
         }},
        {"signal-forward rows",
         {{60, sigfwd(0, 1, 500, 510), -1006}, {60, sigfwd(0, 6, 500, 510), 0}, {60, sigfwd(0, 6, 505, 520), -1007},
          {60, sigfwd(0, 6, 490, 500), -1007}, {60, sigfwd(0, 17, 505, 520), 0}, {60, sigfwd(1, 6, 511, 0), -1008},
          {60, sigfwd(1, 6, 500, 0), 0}},
         [] {
             // Ranges include both ends, so 490 to 500 clashes with 500 to 510. The same ports
             // under protocol 17 do not clash with protocol 6. A delete needs the exact start
             // port: 511 finds nothing, 500 does.
             ASSERT_NE(nullptr, prx_sigfwd_index(0));
             EXPECT_EQ(17, prx_sigfwd_index(0)->protocol);
             EXPECT_EQ(0x55, prx_sigfwd_index(0)->mac[5]);
             EXPECT_EQ(nullptr, prx_sigfwd_index(1));
         }},
        {"the allow list's codes",
         {{61, regacl(3, 1, 0, 0), -1009}, {61, regacl(0, 0x30, 0, 0), -1009}, {61, regacl(1, 1, 0, 0), -1010},
          {61, regacl(0, 1, ip4(10, 0, 0, 0), ip4(255, 0, 0, 0)), 0},
          {61, regacl(0, 1, ip4(10, 0, 0, 0), ip4(255, 0, 0, 0)), 0}, {61, regacl(2, 0, 0, 0), 0},
          {61, regacl(1, 1, ip4(10, 0, 0, 0), ip4(255, 0, 0, 0)), -1010}},
         [] { EXPECT_EQ(nullptr, prx_regacl_index(0)); }},
        {"not proxy commands", {{53, Rec(64), -1}, {54, Rec(64), -1}, {62, Rec(64), -1}, {99, Rec(64), -1}}, [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Unloads and reloads for each case, so no table carries over and the leak check of
        // TearDown covers every case by itself. The last case's module is left for the test's own
        // TearDown.
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        for (size_t i = 0; i < c.steps.size(); i++)
            EXPECT_EQ(c.steps[i].rc, run(c.steps[i].code, c.steps[i].rec)) << "step " << i;
        masked([&] {
            c.after();
            return 0;
        });
    }
}

// A cache entry of command 58 lives its time-out in whole passes of the
// expiry thread: kept at age 400 (2 s), gone in the next pass; time-out 0
// never goes.
TEST_F(ProxyCommands, ACacheEntryGoesInThePassAfterItsTimeOut) {
    // what was due has passed; passes now come once a second
    kf_jiffies_advance(PRX_HZ);
    // Lets that overdue pass run before the entry is made; otherwise it could count as one of the
    // passes below.
    ASSERT_EQ(0, kf_run_threads_until_blocked(5000));
    ASSERT_EQ(0, run(55, media(0)));
    // Two seconds, against the second entry's time-out of 0.
    ASSERT_EQ(0, run(58, hwaddr(0, kCli, 1, 2)));
    ASSERT_EQ(0, run(58, hwaddr(0, ip4(192, 0, 2, 21), 2, 0)));
    const auto cached = [](uint32_t ip) { return masked([ip] { return prx_medhw_target(ip) != nullptr; }); };
    // After the second pass the entry's age equals its time-out, and it must still be there: only
    // an age beyond the time-out removes it.
    for (int pass = 1; pass <= 2; ++pass) {
        kf_jiffies_advance(PRX_HZ);
        ASSERT_EQ(0, kf_run_threads_until_blocked(5000));
        EXPECT_TRUE(cached(kCli)) << "pass " << pass;
    }
    // The third second takes the age past 400, so this pass removes the entry.
    kf_jiffies_advance(PRX_HZ);
    ASSERT_EQ(0, kf_run_threads_until_blocked(5000));
    EXPECT_FALSE(cached(kCli));
    EXPECT_TRUE(cached(ip4(192, 0, 2, 21)));
}

TEST_F(ProxyCommands, AllowListFillsUpAndReports) {
    EXPECT_EQ("[] registry allow: own networks\n\r", report("proxy_registry"));
    // The kinds run from 1 to 8 and repeat, and each entry has a network of its own, so none is a
    // repetition of another. One more entry than the maximum must get -1011.
    for (uint32_t i = 0; i < PROXY_REGACL_MAX; i++)
        ASSERT_EQ(0, run(61, regacl(0, 1 + (i & 7), ip4(10, 0, i, 0), ip4(255, 255, 255, 0))));
    EXPECT_EQ(-1011, run(61, regacl(0, 1, ip4(10, 1, 0, 0), ip4(255, 255, 0, 0))));
    // Matches the entry made with i = 0, whose kinds were 1 + 0.
    ASSERT_EQ(0, run(61, regacl(1, 1, ip4(10, 0, 0, 0), ip4(255, 255, 255, 0))));
    ASSERT_EQ(0, run(61, regacl(2, 0, 0, 0)));
    // Accepted because the clear before it emptied a list that had been full.
    ASSERT_EQ(0, run(61, regacl(0, 0xF, 0, 0)));
    ASSERT_EQ(0, run(61, regacl(0, PROXY_REG_MEDIA | PROXY_REG_HWADDR, ip4(192, 0, 2, 128), ip4(255, 255, 255, 192))));
    EXPECT_EQ("[] registry allow: 0.0.0.0/0.0.0.0, kinds=f\n\r"
              "[] registry allow: 192.0.2.128/255.255.255.192, kinds=c\n\r",
              report("proxy_registry"));
    EXPECT_EQ("[] registry allow: 0.0.0.0/0.0.0.0, kinds=f\n\r"
              "[] registry allow: 192.0.2.128/255.255.255.192, kinds=c\n\r",
              report("xx proxy_registry")) << "sought anywhere in the text";
}

TEST_F(ProxyCommands, AllowCheckByKindAndOwnNetworks) {
    kf_netdev_set_inaddr(eth0_, ip4(192, 0, 2, 1), ip4(255, 255, 255, 0));
    const uint32_t lan = ip4(192, 0, 2, 10), far = ip4(198, 51, 100, 20);
    struct Row {
        const char *name;
        std::vector<Rec> entries;   // after a clear
        uint32_t kind;
        uint32_t ip;
        int taken;
    };
    const Rec sip_far = regacl(0, PROXY_REG_SIP, ip4(198, 51, 100, 0), ip4(255, 255, 255, 0));
    const Rec all = regacl(0, 0xF, 0, 0);
    const Rec none = regacl(0, 0xF, 0, 0xFFFFFFFFu);
    const std::vector<Row> rows = {
        {"empty: the own network", {}, PROXY_REG_SIP, lan, 1},
        {"empty: the own network, hwaddr", {}, PROXY_REG_HWADDR, lan, 1},
        {"empty: another network", {}, PROXY_REG_SIP, far, 0},
        {"empty: an hwaddr for another network", {}, PROXY_REG_HWADDR, far, 0},
        {"an entry of its kind", {sip_far}, PROXY_REG_SIP, far, 1},
        {"an entry of another kind", {sip_far}, PROXY_REG_MEDIA, far, 0},
        {"an entry replaces the own networks", {sip_far}, PROXY_REG_SIP, lan, 0},
        {"0.0.0.0/0 admits anyone", {all}, PROXY_REG_H323, far, 1},
        {"a full mask refuses every real sender", {none}, PROXY_REG_SIP, lan, 0},
        {"a clear brings the own networks back", {sip_far, regacl(2, 0, 0, 0)}, PROXY_REG_SIP, lan, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The list lives on between rows, so each starts by emptying it.
        ASSERT_EQ(0, run(61, regacl(2, 0, 0, 0)));
        for (const Rec &e : r.entries) ASSERT_EQ(0, run(61, e));
        EXPECT_EQ(r.taken, masked([&] { return prx_regacl_check(r.kind, eth0_, r.ip); }));
    }
    // The last row ended with a clear, so the own-network rule applies; lan belongs to eth0's
    // network, yet neither another device nor none at all may admit it.
    EXPECT_EQ(0, prx_regacl_check(PROXY_REG_SIP, lo_, lan) || prx_regacl_check(PROXY_REG_SIP, nullptr, lan))
        << "the receiving device's networks only";
}

TEST_F(ProxyCommands, TraceQuestionAnswersBothWays) {
    // Starts as neither 0 nor 1, so the check fails if the command writes nothing.
    uint32_t answer = 7;
    EXPECT_EQ(0, cmd(57, &answer));
    EXPECT_EQ(0u, answer);
    ASSERT_EQ(7, proc_write("proxy_info", "trace=1"));
    // Needed first, as the cache commands are refused while the media proxy is off. Switching it
    // on adds no line to the trace expected below.
    ASSERT_EQ(0, run(55, media(0)));
    ASSERT_EQ(0, run(58, hwaddr(0, kCli, 1, 5)));
    ASSERT_EQ(0, run(58, hwaddr(0, kCli, 2, 5)));
    ASSERT_EQ(0, run(58, hwaddr(1, kCli, 0, 0)));
    EXPECT_EQ(0, cmd(57, &answer));
    EXPECT_EQ(1u, answer);
    EXPECT_EQ(0, cmd(57, nullptr)) << "no answer written, still 0";
    EXPECT_EQ("hwaddr-ioctl: prx_medhw_add, ip=c0000214, hw=02:00:00:00:00:01\n\r"
              "hwaddr-ioctl: prx_medhw_update, ip=c0000214, hw=02:00:00:00:00:02\n\r"
              "hwaddr-ioctl: prx_medhw_del, ip=c0000214\n\r",
              proc("proxy_trace"));
    EXPECT_EQ(0, cmd(57, &answer));
    EXPECT_EQ(0u, answer) << "drained";
}

TEST_F(ProxyCommands, AnUnreadableRecordReadsAsZeros) {
    // A page that is mapped but may not be read, so copying the record from it fails. The command
    // then works on zeros, which means op 0 with address 0.0.0.0.
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    EXPECT_EQ(0, cmd(50, page)) << "op 0: switch on";
    EXPECT_EQ(PRX_MAGIC_SIGP, masked([] { return _proxy_sighd.magic; }));
    EXPECT_EQ(0u, masked([] { return _proxy_sighd.own.ip; }));
    // Again op 0, now refused because signalling is already on.
    EXPECT_EQ(-1000, cmd(50, page));
    munmap(page, 4096);
}

// Each allocation an add makes, failing in turn: its code, the tables as
// before, nothing left allocated.
TEST_F(ProxyCommands, EachAllocationFailingChangesNothing) {
    struct Row {
        const char *name;
        unsigned code;
        Rec rec;
        // How many allocations the add makes; the loop fails the first, then the second, and so on
        // up to this number.
        unsigned allocs;
        int rc;
    };
    Cli fresh;
    fresh.ip = ip4(192, 0, 2, 30);
    Cli h323cli;
    h323cli.svr_port = 1720;
    h323cli.ip = ip4(192, 0, 2, 31);
    // The order matters, as each row's object stays in the tables after its last run. The H.323
    // client needs the server of the second row, and only the first H.323 server allocates the
    // shared table.
    const std::vector<Row> rows = {
        {"SIP server", 51, sigsvr(0, 0, kSvr, 5080), 1, -1001},
        {"first H.323 server and the shared table", 51, sigsvr(0, PROXY_SVR_H323, kSvr, 1720), 2, -1001},
        {"SIP client and a capacity record", 52, sipcli(fresh), 2, -1001},
        {"H.323 client and a capacity record", 59, tcpcli(h323cli), 2, -1001},
        {"media client and its counters", 56, medcli(0, kCli, 8000, 8099), 2, -1021},
        {"cache entry", 58, hwaddr(0, ip4(192, 0, 2, 40), 1, 0), 1, -1001},
        {"signal-forward row", 60, sigfwd(0, 17, 600, 610), 1, -1001},
    };
    ASSERT_EQ(0, run(50, signal(0)));
    ASSERT_EQ(0, run(51, sigsvr(0, 0, kSvr, 5060)));
    ASSERT_EQ(0, run(55, media(0)));
    for (const Row &r : rows) {
        for (unsigned n = 1; n <= r.allocs; n++) {
            SCOPED_TRACE(testing::Message() << r.name << ", allocation " << n);
            // The reports serve as a picture of the tables before the failure, to be compared word
            // for word afterwards.
            const std::string signal_before = report("proxy_signal detail"), media_before = report("proxy_media detail"),
                              fwd_before = report("proxy_forward");
            const size_t live = kf_kmalloc_live();
            // Compared as a pointer: a shared table made and then kept by a failed add would show
            // here.
            list_head *const table = masked([] { return _proxy_tcpunknown; });
            kf_kmalloc_fail_nth(n);
            EXPECT_EQ(r.rc, run(r.code, r.rec));
            // Disarmed at once, so that the reports and the next run allocate normally.
            kf_kmalloc_fail_nth(0);
            EXPECT_EQ(live, kf_kmalloc_live());
            EXPECT_EQ(signal_before, report("proxy_signal detail"));
            EXPECT_EQ(media_before, report("proxy_media detail"));
            EXPECT_EQ(fwd_before, report("proxy_forward"));
            EXPECT_EQ(table, masked([] { return _proxy_tcpunknown; }));
        }
        // Shows that the record itself is good, so the codes above came from the failed
        // allocations, and leaves the object for later rows.
        EXPECT_EQ(0, run(r.code, r.rec)) << r.name << " without failures";
    }
    Cli known = fresh;
    known.port = 5070;
    // The client row above left a capacity record for this address. The add therefore makes one
    // allocation, and the failure set for the second is never reached.
    kf_kmalloc_fail_nth(2);
    EXPECT_EQ(0, run(52, sipcli(known))) << "an address with a record needs no new one";
    // Still armed, since the add did not reach it.
    kf_kmalloc_fail_nth(0);
}

// Sessions the packet paths would make, named clients of the commands.
class ProxySessions : public ProxyCommands {
protected:
    static prx_sipses *SipSession(prx_sigsvr *svr, prx_sipcli *master, prx_sipcli *slave, int n) {
        prx_sipval cid = {};
        cid.len = uint32_t(snprintf(cid.text, sizeof cid.text, "call-%d", n));
        // The text and its hash must agree, as the session is made from both; n keeps the call
        // names apart.
        cid.hash = ELFHash(cid.text, cid.len);
        prx_sipval none = {};
        prx_sipses *s = prx_sipses_alloc(&cid, &none, &none);
        s->master.cli = master;
        // Each client named by a session is counted, which raises its busy count and the active
        // count of its address. Deleting must lower both again.
        prx_cli_count(&master->c);
        if (slave) {
            s->slave.cli = slave;
            prx_cli_count(&slave->c);
        }
        s->timer = prx_sestmr_alloc(s);
        s->timer->start = kf_jiffies_now();  // armed now, as the path arms it
        s->timer->duration = 1000;
        prx_sestmr_add(svr, s->timer);
        prx_sipses_add(svr, s);
        return s;
    }
    // cli NULL: a session not tied to a client yet
    static prx_tcpses *TcpSession(prx_sigsvr *svr, prx_tcpcli *cli, uint16_t lport) {
        // The far port comes from the local one, 1720 giving 40020 and 11001 giving 40001, so one
        // client's sessions do not share a port pair.
        prx_tcpses *s =
            prx_tcpses_alloc(ip4(198, 51, 100, 7), uint16_t(40000 + lport % 100), cli ? cli->c.addr.ip : 0, lport);
        s->server = svr;
        s->client = cli;
        if (cli) prx_cli_count(&cli->c);
        s->timer = prx_sestmr_alloc(s);
        prx_sestmr_add(svr, s->timer);
        prx_tcpses_add(s);
        return s;
    }
    // Goes from the shared head back to the SIP client that contains it, so it must be used on SIP
    // servers only.
    static prx_sipcli *Sip(prx_sigsvr *svr, int n) { return container_of(client(svr, n), prx_sipcli, c); }
    // Walks the index until it finds nothing, so the caller must have interrupts masked to get a
    // steady count.
    static int Sessions(prx_sigsvr *svr) {
        int n = 0;
        while (prx_sipses_index(svr, n)) n++;
        return n;
    }
    static int TcpSessions() {
        int n = 0;
        while (prx_tcpses_index(n)) n++;
        return n;
    }
};

TEST_F(ProxySessions, DeletingAClientClosesTheSessionsNamingIt) {
    Cli a, b, c;
    b.ip = ip4(192, 0, 2, 21);
    c.ip = ip4(192, 0, 2, 22);
    ASSERT_EQ(0, run(50, signal(0)));
    ASSERT_EQ(0, run(51, sigsvr(0, 0, kSvr, 5060)));
    // All three have order -1 and are expected at indexes 0, 1 and 2 in the order they were added.
    for (const Cli &x : {a, b, c}) ASSERT_EQ(0, run(52, sipcli(x)));
    masked([] {
        prx_sigsvr *s = server(0);
        SipSession(s, Sip(s, 0), Sip(s, 1), 1);  // a calls b
        SipSession(s, Sip(s, 2), nullptr, 2);    // c alone
        SipSession(s, Sip(s, 1), Sip(s, 2), 3);  // b calls c
        return 0;
    });
    Cli del = a;
    del.op = 1;
    ASSERT_EQ(0, run(52, sipcli(del)));
    masked([] {
        prx_sigsvr *s = server(0);
        // Only the first session names a; the other two must survive.
        EXPECT_EQ(2, Sessions(s));
        EXPECT_EQ(nullptr, prx_sestmr_index(s, 2)) << "its timer went with it";
        // With a gone, b has moved up to index 0. It was in two sessions and must now count one.
        prx_cli *b = client(s, 0);
        EXPECT_EQ(1, b->busy) << "the other party's count lowered once";
        EXPECT_EQ(1, b->cap->active);
        EXPECT_EQ(nullptr, prx_sigcap_target(kCli));
        return 0;
    });
    del = b;
    del.op = 1;
    ASSERT_EQ(0, run(52, sipcli(del)));
    masked([] {
        // Deleting b ended its session with c, leaving the one c has alone, so c's count falls
        // from 2 to 1.
        EXPECT_EQ(1, Sessions(server(0)));
        EXPECT_EQ(1, client(server(0), 0)->busy);
        return 0;
    });
}

TEST_F(ProxySessions, DeletingAServerGivesBackSharedCapacity) {
    Cli a;
    Cli other = a;
    // The same client address at a second server, so both clients use one capacity record.
    other.svr_port = 5070;
    ASSERT_EQ(0, run(50, signal(0)));
    ASSERT_EQ(0, run(51, sigsvr(0, 0, kSvr, 5060)));
    ASSERT_EQ(0, run(51, sigsvr(0, 0, kSvr, 5070)));
    ASSERT_EQ(0, run(52, sipcli(a)));
    ASSERT_EQ(0, run(52, sipcli(other)));
    masked([] {
        prx_sigsvr *s = server(0);
        SipSession(s, Sip(s, 0), nullptr, 1);
        SipSession(s, Sip(s, 0), nullptr, 2);
        EXPECT_EQ(2, prx_sigcap_target(kCli)->active);
        return 0;
    });
    // Ends both sessions through their server rather than their client; the count of the shared
    // record must fall from 2 to 0.
    ASSERT_EQ(0, run(51, sigsvr(1, 0, kSvr, 5060)));
    EXPECT_EQ(0, masked([] { return int(prx_sigcap_target(kCli)->active); })) << "the address is not loaded any more";
    masked([] {
        // The server at 5070 is now the first, so this session loads the same address through the
        // other client.
        prx_sigsvr *s = server(0);
        SipSession(s, Sip(s, 0), nullptr, 3);
        return 0;
    });
    ASSERT_EQ(0, run(50, signal(1)));
    EXPECT_EQ(0, masked([] { return int(prx_sigcap_target(kCli)->active); })) << "switch-off alike";
}

TEST_F(ProxySessions, H323ClientsAndServersRetireTheirTcpSessions) {
    Cli a, b;
    a.svr_port = b.svr_port = 1720;
    a.port = 1720;
    b.ip = ip4(192, 0, 2, 21);
    b.port = 1720;
    ASSERT_EQ(0, run(50, signal(0)));
    ASSERT_EQ(0, run(51, sigsvr(0, PROXY_SVR_H323, kSvr, 1720)));
    // Never given a client; it is there so that a server is left to hold the untied session after
    // 1720 is deleted.
    ASSERT_EQ(0, run(51, sigsvr(0, PROXY_SVR_H323, kSvr, 1721)));
    ASSERT_EQ(0, run(59, tcpcli(a)));
    ASSERT_EQ(0, run(59, tcpcli(b)));
    masked([] {
        prx_sigsvr *s = server(0);
        // Two sessions for a and one for b, so deleting a must retire exactly two.
        TcpSession(s, prx_tcpcli_index(s, 0), 1720);
        TcpSession(s, prx_tcpcli_index(s, 0), 11001);
        TcpSession(s, prx_tcpcli_index(s, 1), 1720);
        EXPECT_EQ(3, TcpSessions());
        return 0;
    });
    Cli del = a;
    del.op = 1;
    ASSERT_EQ(0, run(59, tcpcli(del)));
    masked([] {
        EXPECT_EQ(1, TcpSessions());
        // The client now at index 0 is b, and the session left must be the one naming it.
        EXPECT_EQ(prx_tcpcli_index(server(0), 0), prx_tcpses_index(0)->client);
        EXPECT_NE(nullptr, prx_sestmr_index(server(0), 0));
        EXPECT_EQ(nullptr, prx_sestmr_index(server(0), 1)) << "the retired sessions' timers";
        return 0;
    });
    ASSERT_EQ(0, run(51, sigsvr(1, PROXY_SVR_H323, kSvr, 1720)));
    masked([] {
        EXPECT_EQ(0, TcpSessions());
        // The address's record can still be looked up after its server is gone, with its count
        // back at 0.
        EXPECT_EQ(0, prx_sigcap_target(ip4(192, 0, 2, 21))->active);
        // With no client to find it by, this session must be retired through its server when
        // signalling is switched off.
        TcpSession(server(0), nullptr, 1);  // a session the path had not tied to a client
        return 0;
    });
    ASSERT_EQ(0, run(50, signal(1)));
    EXPECT_EQ(0, masked([] { return TcpSessions(); }));
}

}  // namespace
