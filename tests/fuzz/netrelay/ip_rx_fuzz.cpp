// The kernel facade's IPv4 receive path: frames for eth0 (its address and
// an IP EtherType in front of the input's bytes) through the link layer,
// IP's header checks and a PRE_ROUTING hook that reassembles fragments as
// the relay does.  The input is a list of frames, each a little-endian
// u16 size and that many bytes after the Ethernet header.  After each
// input the queues are dropped: no socket buffer is left, and the facade
// sees no memory error or lock fault.
#include <stdio.h>
#include <string.h>

#include <vector>

#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <net/ip.h>
#include <asm/byteorder.h>
#undef min
#undef max
#undef current

#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

const uint8_t kEth0[6] = {2, 0x10, 0x10, 0x10, 0, 0x64};

unsigned int defrag(unsigned int, struct sk_buff **pskb, const struct net_device *, const struct net_device *,
                    int (*)(struct sk_buff *)) {
    if (!((*pskb)->nh.iph->frag_off & htons(IP_MF | IP_OFFSET))) return NF_ACCEPT;
    struct sk_buff *whole = ip_defrag(*pskb, IP_DEFRAG_CONNTRACK_IN);
    if (!whole) return NF_STOLEN;
    *pskb = whole;
    return NF_ACCEPT;
}

nf_hook_ops g_defrag = {{nullptr, nullptr}, defrag, nullptr, PF_INET, NF_IP_PRE_ROUTING, 0};

void Fail(const char *why) {
    fprintf(stderr, "fuzz_ip_rx: %s\n", why);
    __builtin_trap();
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    kf_printk_echo(0);
    if (nf_register_hook(&g_defrag) != 0) Fail("hook");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kf_netdev_config c{"eth0", 0, {}, 0, 0, nullptr};
    memcpy(c.mac, kEth0, 6);
    struct net_device *eth0 = kf_netdev_add(&c);
    if (!eth0) Fail("device");
    FuzzInput in{data, size};
    std::vector<uint8_t> frame;
    while (in.n > 0) {
        size_t len = in.u16();
        if (len > in.n) len = in.n;
        frame.assign(kEth0, kEth0 + 6);
        frame.resize(12, 0);
        frame.push_back(0x08);
        frame.push_back(0x00);
        for (size_t i = 0; i < len; ++i) frame.push_back(in.u8());
        kf_net_rx(eth0, frame.data(), frame.size());
        kf_jiffies_advance(in.u8());  // time for the reassembly's expiry
    }
    kf::net_clear_logs();
    kf_net_reset();
    if (kf_skb_live() != 0) Fail("socket buffers left behind");
    if (kf_memory_errors() || kf_lock_violations() || kf_might_sleep_violations()) Fail("kernel fault");
    return 0;
}
