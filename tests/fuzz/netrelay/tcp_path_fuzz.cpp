// The H.323 proxy's TCP path on the media path module's hooks: netrelay in
// the kernel facade with the signalling proxy on (192.0.2.1), an H.323
// server 198.51.100.20:1719 and one client 192.0.2.10 (call port 1720,
// Q.931 30000-30009, H.245 31000-31009), fed sequences of segments both
// ways.  Each segment is a byte (bits 0-2: who sends to whom, bit 3: sent
// by the board, bits 4-5: ticks to advance before it, 0, 1, 600 or 2001,
// with an expiry pass), the flags byte, sequence and acknowledgement
// numbers (little-endian u32), a byte of payload length and that many
// bytes.  After each input the sessions are retired and the tables
// emptied: no socket buffer is left, allocations are back where they
// were, and the facade saw no fault.
#include <stdio.h>
#include <string.h>

#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/path_board.h"
#include "tests/support/net_frames.h"

#include "netrelay/proxy.h"
#include <asm/system.h>
#include <linux/jiffies.h>
#include <linux/slab.h>
#undef min
#undef max

namespace {

using namespace path_board;
using tg_test::ip4;

constexpr u32 kProxy = ip4(192, 0, 2, 1), kCli = ip4(192, 0, 2, 10), kSrv = ip4(198, 51, 100, 20);
constexpr uint8_t kCliMac[6] = {2, 0xc1, 0, 0, 0, 0x10};
constexpr uint8_t kSrvMac[6] = {2, 0x5e, 0, 0, 0, 0x20};
constexpr u32 kTicks[4] = {0, 1, 600, 2001};

struct net_device *g_dev[3];
size_t g_blocks = 0;
prx_sigsvr *g_svr = nullptr;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_tcp_path: %s\n", why);
    __builtin_trap();
}

template <typename T> T *Zeroed(size_t n = 1) {
    T *r = static_cast<T *>(kmalloc(sizeof(T) * n, GFP_KERNEL));
    memset(r, 0, sizeof(T) * n);
    return r;
}

void Configure() {
    _proxy_tcpunknown = Zeroed<list_head>(PRX_BUCKETS);
    for (int i = 0; i < PRX_BUCKETS; i++) INIT_LIST_HEAD(&_proxy_tcpunknown[i]);
    g_svr = Zeroed<prx_sigsvr>();
    g_svr->flags = PRX_SVR_H323;
    g_svr->protocol = 17;
    g_svr->addr = {kSrv, 1719, 0, {}};
    INIT_LIST_HEAD(&g_svr->clients);
    for (auto &b : g_svr->buckets) INIT_LIST_HEAD(&b);
    INIT_LIST_HEAD(&g_svr->timers);
    prx_sigsvr_add(g_svr);
    auto *cap = Zeroed<prx_sigcap>();
    cap->ip = kCli;
    cap->max = 4;
    cap->tcp = {1720, 0, 2, {30000, 31000}, {30009, 31009}};
    cap->udp = {0, 0, 1, {1719, 0}, {1719, 0}};
    prx_sigcap_add(cap);
    auto *c = Zeroed<prx_tcpcli>();
    c->c.addr = {kCli, 1720, 6, {}};
    memcpy(c->c.addr.mac, kCliMac, 6);
    c->c.order = -1;
    c->c.direction = PRX_DIR_TXRX;
    c->c.cap = cap;
    c->q931 = {30000, 30009};
    c->h245 = {31000, 31009};
    c->ras = {1719, 1719};
    prx_tcpcli_add(g_svr, c);
    _proxy_sighd.own = {kProxy, 0, 6, {}};
    memcpy(_proxy_sighd.own.mac, kEth0Mac, 6);
    _proxy_sighd.magic = PRX_MAGIC_SIGP;
}

void Expire() {
    unsigned long flags;
    local_irq_save(flags);
    prx_close_tcpses(g_svr);
    local_irq_restore(flags);
}

void Empty() {
    unsigned long flags;
    local_irq_save(flags);
    _proxy_sighd.magic = 0;
    prx_tcpcli *c = prx_tcpcli_index(g_svr, 0);
    while (prx_tcpses *s = prx_tcpses_index(0)) prx_tcpses_retire(s);
    if (c->c.busy || c->c.cap->active) Fail("counts left after every session was retired");
    kfree(_proxy_tcpunknown);
    _proxy_tcpunknown = nullptr;
    prx_sigsvr_release(-1);
    prx_sigcap_release(-1);
    local_irq_restore(flags);
}

// Who sends to whom, by the segment's first byte.
struct Leg {
    u32 src;
    u16 sport;
    u32 dst;
    u16 dport;
};
constexpr Leg kLegs[8] = {
    {kCli, 30001, kSrv, 1720}, {kSrv, 1720, kProxy, 30001}, {kSrv, 40000, kProxy, 1720}, {kCli, 1720, kSrv, 40000},
    {kCli, 31001, kSrv, 5000}, {kSrv, 5000, kProxy, 31001}, {kSrv, 40001, kProxy, 1720}, {kProxy, 1720, kProxy, 1720},
};

}  // namespace

extern "C" void tg_fuzz_init(void) {
    if (!add_devices(g_dev)) Fail("devices");
    kf_netdev_set_inaddr(g_dev[0], kProxy, 0xffffff00);
    if (!load_module()) Fail("module");
    kf_route_add(ip4(192, 0, 2, 0), 0xffffff00, 0, g_dev[0]);
    kf_route_add(ip4(198, 51, 100, 0), 0xffffff00, 0, g_dev[0]);
    kf_neigh_set(kCli, KF_NEIGH_RESOLVED, kCliMac);
    kf_neigh_set(kSrv, KF_NEIGH_RESOLVED, kSrvMac);
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    Configure();
    while (in.n > 0) {
        uint8_t how = in.u8(), flags = in.u8();
        uint32_t seq = in.u32(), ack = in.u32();
        size_t len = in.u8();
        tg_test::Bytes payload;
        for (size_t i = 0; i < len && in.n > 0; ++i) payload.push_back(in.u8());
        if (u32 t = kTicks[how >> 4 & 3]) {
            kf_jiffies_set(u32(jiffies) + t);
            Expire();
        }
        const Leg &l = kLegs[how & 7];
        bool out = how & 8;
        tg_test::Bytes frame =
            tg_test::ether(out ? kSrvMac : kEth0Mac, out ? kEth0Mac : kCliMac, 0x0800,
                           tg_test::tcp4_seg(l.src, l.dst, l.sport, l.dport, seq, ack, flags, payload));
        if (out)
            kf_net_local_out(g_dev[0], frame.data(), frame.size());
        else
            kf_net_rx(g_dev[0], frame.data(), frame.size());
    }
    Empty();
    if (const char *fault = after_input(g_blocks)) Fail(fault);
    return 0;
}
