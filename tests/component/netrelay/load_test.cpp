// Loading and unloading netrelay: what it logs, what it registers, and
// that a failing step leaves nothing behind.
#include "tests/component/netrelay/relay_fixture.h"

#include <algorithm>

#include <linux/netfilter_ipv4.h>
#undef min
#undef max
#undef current

namespace relay_test {
namespace {

// What the module holds of the kernel: its device, its two hooks, its
// references to the three interfaces.
struct Held {
    int device, pre, post, eth0, eth1, lo;
    bool operator==(const Held &) const = default;
};

Held held() {
    auto refs = [](const char *name) {
        net_device *d = kf_netdev_find(name);
        return d ? kf_netdev_refs(d) : -1;
    };
    return {kf_dev_registered(NETRELAY_MAJOR), kf_nf_hooks(PF_INET, NF_IP_PRE_ROUTING),
            kf_nf_hooks(PF_INET, NF_IP_POST_ROUTING), refs("eth0"), refs("eth1"), refs("lo")};
}

std::ostream &operator<<(std::ostream &os, const Held &h) {
    return os << "device " << h.device << " hooks " << h.pre << "/" << h.post << " refs " << h.eth0 << "/" << h.eth1
              << "/" << h.lo;
}

// Each test arranges its own board.
class RelayLoad : public RelayTest {
protected:
    void SetUp() override {}
};

struct LoadCase {
    const char *name;
    void (*arrange)();
    int result;
    std::vector<std::string> lines;
    Held after;
};

TEST_F(RelayLoad, EachStepThatFailsLeavesNothingBehind) {
    const LoadCase cases[] = {
        {"every device there", [] {}, 0,
         {"netrelayc:installed (crypto info: name=crypto-engine, capability=|md5|sha1|sha256|des|3des|aes)", "\trevision:2.0Bl, ip-filter", "\t======== EMAC_ARCCTRL=0badc0de"},
         {1, 1, 1, 1, 1, 1}},
        {"no eth1",
         drop_eth1,
         -EINVAL, {"netrelayc:can't get eth devices!"}, {0, 0, 0, 0, -1, 0}},
        {"POST_ROUTING registration fails", [] { kf_nf_register_fail_nth(2); }, -EINVAL,
         {"netrelayc:registering hook fail!"}, {0, 0, 0, 0, 0, 0}},
        {"major 238 taken", occupy_major, -EINVAL,
         {"netrelayc:registering fail!"}, {1, 0, 0, 0, 0, 0}},
    };
    for (const LoadCase &c : cases) {
        board();
        c.arrange();
        size_t blocks = kf_kmalloc_live();
        kf_printk_clear();
        EXPECT_EQ(c.result, KF_LOAD_MODULE(netrelay)) << c.name;
        EXPECT_EQ(c.lines, ModuleLines()) << c.name;
        const auto all = kf_printk_lines();
        EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const std::string &l) {
                      return l.rfind(" --- k_pid=", 0) == 0;
                  })) << "the proxies start first, in every case";
        EXPECT_EQ(c.after, held()) << c.name;
        EXPECT_EQ(0, kf_leaks()) << c.name;
        if (c.result == 0) {
            kf_printk_clear();
            EXPECT_EQ(0, kf_module_unload("netrelay"));
            EXPECT_EQ(std::vector<std::string>{"netrelayc:unregister..."}, ModuleLines());
            EXPECT_EQ((Held{0, 0, 0, 0, 0, 0}), held());
            EXPECT_EQ(0, kf_leaks());
        }
        EXPECT_EQ(blocks, kf_kmalloc_live()) << c.name;
        EXPECT_FALSE(kf_module_loaded("netrelay")) << c.name;
        free_major();
        kf_nf_register_fail_nth(0);
        kf_unregister_window(EMAC_BASE_PHYS);
    }
}

TEST_F(RelayLoad, TheModuleStaysWhileItsDeviceIsOpen) {
    board();
    load();
    EXPECT_EQ(-EBUSY, kf_module_unload("netrelay"));
    EXPECT_TRUE(kf_module_loaded("netrelay"));
    ASSERT_EQ(0, close(fd_));
    fd_ = -1;
    EXPECT_EQ(0, kf_module_unload("netrelay"));
}

}  // namespace
}  // namespace relay_test
