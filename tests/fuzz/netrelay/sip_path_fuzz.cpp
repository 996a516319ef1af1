// The SIP signalling path and the media proxy on the media path module's
// hooks: netrelay in the kernel facade with the signalling proxy on
// (192.0.2.1, a server 198.51.100.20:5060 with two clients) and the media
// proxy on (192.0.2.2:5060, a client owning 40000-40009); fed arbitrary
// UDP payloads both ways.  The input is a list of datagrams, each a byte
// (bits 0-2: who sends to whom, bit 3: sent by the board rather than
// received), a little-endian u16 size and that many payload bytes.  After
// each input the tables are emptied: no socket buffer is left,
// allocations are back where they were, and the facade saw no fault.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/path_board.h"
#include "tests/support/net_frames.h"

#include "netrelay/proxy.h"
#include <asm/system.h>
#include <linux/slab.h>
#undef min
#undef max

namespace {

using namespace path_board;
using tg_test::ip4;

constexpr u32 kProxy = ip4(192, 0, 2, 1), kMedia = ip4(192, 0, 2, 2), kCli = ip4(192, 0, 2, 10),
              kSrv = ip4(198, 51, 100, 20), kOut = ip4(198, 51, 100, 30);
constexpr uint8_t kCliMac[6] = {2, 0xc1, 0, 0, 0, 0x10};
constexpr uint8_t kSrvMac[6] = {2, 0x5e, 0, 0, 0, 0x20};

struct net_device *g_dev[3];
size_t g_blocks = 0;

void Fail(const char *why) {
    fprintf(stderr, "fuzz_sip_path: %s\n", why);
    __builtin_trap();
}

template <typename T> T *Zeroed() {
    T *r = static_cast<T *>(kmalloc(sizeof(T), GFP_KERNEL));
    memset(r, 0, sizeof(T));
    return r;
}

void Client(prx_sigsvr *svr, u16 port) {
    auto *cap = prx_sigcap_target(kCli);
    if (!cap) {
        cap = Zeroed<prx_sigcap>();
        cap->ip = kCli;
        cap->max = 4;
        prx_sigcap_add(cap);
    }
    auto *c = Zeroed<prx_sipcli>();
    c->c.addr.ip = kCli;
    c->c.addr.port = port;
    c->c.order = -1;
    c->c.direction = PRX_DIR_TXRX;
    c->c.cap = cap;
    prx_sipcli_add(svr, c);
}

void Configure() {
    auto *svr = Zeroed<prx_sigsvr>();
    svr->protocol = 17;
    svr->addr.ip = kSrv;
    svr->addr.port = 5060;
    INIT_LIST_HEAD(&svr->clients);
    for (auto &b : svr->buckets) INIT_LIST_HEAD(&b);
    INIT_LIST_HEAD(&svr->timers);
    prx_sigsvr_add(svr);
    Client(svr, 5060);
    Client(svr, 5062);
    prx_medcli *m = prx_medcli_alloc(40000, 40009, GFP_KERNEL);
    m->addr.ip = kCli;
    prx_medcli_add(m);
    _proxy_sighd.own = {kProxy, 0, 6, {}};
    memcpy(_proxy_sighd.own.mac, kEth0Mac, 6);
    _proxy_sighd.magic = PRX_MAGIC_SIGP;
    _proxy_medhd.addr = {kMedia, 5060, 6, {}};
    _proxy_medhd.magic = PRX_MAGIC_MEDP;
}

void Empty() {
    unsigned long flags;
    local_irq_save(flags);
    _proxy_sighd.magic = _proxy_medhd.magic = 0;
    prx_sigsvr_release(-1);
    prx_sigcap_release(-1);
    prx_medcli_release();
    prx_medhw_release();
    local_irq_restore(flags);
}

// Who sends to whom, by the datagram's first byte.
struct Leg {
    u32 src;
    u16 sport;
    u32 dst;
    u16 dport;
};
constexpr Leg kLegs[8] = {
    {kCli, 5060, kSrv, 5060},  {kCli, 5062, kSrv, 5060},   {kSrv, 5060, kProxy, 5060}, {kSrv, 5060, kCli, 5062},
    {kCli, 5060, kMedia, 5060}, {kCli, 40003, kOut, 7000}, {kOut, 7000, kMedia, 40003}, {ip4(192, 0, 2, 11), 5060, kSrv, 5060},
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
    kf_neigh_set(kOut, KF_NEIGH_RESOLVED, kSrvMac);
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    Configure();
    while (in.n > 0) {
        uint8_t how = in.u8();
        size_t len = in.u16();
        if (len > in.n) len = in.n;
        if (len > 9000) len = 9000;
        tg_test::Bytes payload;
        for (size_t i = 0; i < len; ++i) payload.push_back(in.u8());
        const Leg &l = kLegs[how & 7];
        bool out = how & 8;
        tg_test::Bytes frame = tg_test::ether(out ? kSrvMac : kEth0Mac, out ? kEth0Mac : kCliMac, 0x0800,
                                              tg_test::udp4(l.src, l.dst, l.sport, l.dport, payload));
        if (out)
            kf_net_local_out(g_dev[0], frame.data(), frame.size());
        else
            kf_net_rx(g_dev[0], frame.data(), frame.size());
    }
    if (kf_ipfrag_queues()) kf_jiffies_advance(kReassemblyTime);
    Empty();
    if (const char *fault = after_input(g_blocks)) Fail(fault);
    return 0;
}
