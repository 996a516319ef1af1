// The address-conflict watcher: its configuration from every state, the
// ARP requests it records (scapy's frames), what IOCTL_GET_IPWATCH takes,
// the bound, a request arriving while the hook goes away, the listing.
#include "tests/component/netrelay/relay_fixture.h"

#include <sys/mman.h>

#include <functional>

#include <linux/netfilter_arp.h>
#undef min
#undef max
#undef current

namespace relay_test {
namespace {

using tg_test::Bytes;
using tg_test::ip4;

constexpr uint32_t kStation = ip4(192, 0, 2, 77);
constexpr uint8_t kEth1Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65};
constexpr uint8_t kClient[6] = {0x02, 0, 0, 0, 0x0c, 0x01};
constexpr uint8_t kA[6] = {0x02, 0, 0, 0, 0x0a, 0x01};
constexpr uint8_t kB[6] = {0x02, 0, 0, 0, 0x0b, 0x01};
constexpr uint8_t kC[6] = {0x02, 0, 0, 0, 0x0c, 0x0c};
constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t kZero[6] = {};
constexpr long kSec = 1700000000;

std::string text_of(const uint8_t m[6]) { return tg_test::mac_text(m); }

class RelayWatch : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        kf_netdev_set_inaddr(eth0_, kOwnIp, 0xffffff00u);
        kf_tod_set(kSec, 0);
    }
    void TearDown() override {
        kf_nf_unregister_probe(nullptr);
        RelayTest::TearDown();
        kf_tod_real();
        kf_set_soc_diff_time(0);
    }
    int set(uint32_t value) { return cmd(IOCTL_SET_IPWATCH, &value); }
    int get(ioc_ipwatch_event *ev) { return cmd(IOCTL_GET_IPWATCH, ev); }
    static int arp_hooks() { return kf_nf_hooks(NF_ARP, NF_ARP_IN); }
    static Bytes claim(const uint8_t sha[6], uint32_t tip = kStation) {
        return tg_test::ether(kBroadcast, sha, 0x0806, tg_test::arp4(1, sha, kOwnIp, kZero, tip));
    }
    int rx(net_device *dev, const Bytes &f) { return kf_net_rx(dev, f.data(), f.size()); }
    // The listing's numbers: " total arp_req=" and " total count=".
    static std::pair<unsigned, unsigned> totals() {
        std::string t = proc_read("ipwatch");
        unsigned req = 0, count = 0;
        size_t r = t.find(" total arp_req="), c = t.find(" total count=");
        if (r != std::string::npos) req = unsigned(std::stoul(t.substr(r + 15)));
        if (c != std::string::npos) count = unsigned(std::stoul(t.substr(c + 13)));
        return {req, count};
    }
    bool arp_frames() {
        return run_scapy(std::string(TG_NETRELAY_TEST_DIR) + "/arp_frames.py",
                         {"eth0=" + text_of(kEth0Mac), "eth1=" + text_of(kEth1Mac), "own=" + tg_test::ip_text(kOwnIp),
                          "far=" + tg_test::ip_text(kStation), "client=" + text_of(kClient), "a=" + text_of(kA),
                          "b=" + text_of(kB), "c=" + text_of(kC)});
    }
};

// ---- configuration ----

enum From { kOff, kOn, kHooked };

struct SetupCase {
    From from;
    const char *action;          // "ioctl N", or the text written to the file
    long write_rc;               // of the write (ioctl: unused)
    bool file, hook;             // afterwards
    unsigned detections;         // the one recorded while hooked, if kept
};

TEST_F(RelayWatch, EachConfigurationFromEachState) {
    const SetupCase cases[] = {
        {kOff, "ioctl 0", 0, false, false, 0},          {kOff, "ioctl 1", 0, false, false, 0},
        {kOff, "ioctl 2", 0, false, false, 0},          {kOff, "ioctl 3", 0, false, true, 0},
        {kOff, "op=config arp", -ENOENT, false, false, 0},
        {kOn, "ioctl 0", 0, false, false, 0},           {kOn, "ioctl 1", 0, true, false, 0},
        {kOn, "ioctl 2", 0, false, false, 0},           {kOn, "ioctl 3", 0, true, true, 0},
        {kOn, "op=config", 9, true, false, 0},          {kOn, "op=config arp", 13, true, true, 0},
        {kOn, "something else", 14, true, false, 0},
        {kHooked, "ioctl 0", 0, false, false, 0},       {kHooked, "ioctl 1", 0, true, false, 1},
        {kHooked, "ioctl 2", 0, false, false, 0},       {kHooked, "ioctl 3", 0, true, true, 1},
        {kHooked, "op=config", 9, true, false, 1},      {kHooked, "x op=config arp y", 17, true, true, 1},
        {kHooked, "something else", 14, true, true, 1},
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << ", " << c.action);
        // into the starting state: off, on as at module start, or hooked with one detection
        ASSERT_EQ(0, set(0));
        if (c.from != kOff) {
            close(fd_);
            ASSERT_EQ(0, kf_module_unload("netrelay"));
            load();
        }
        if (c.from == kHooked) {
            ASSERT_EQ(13, proc_write("ipwatch", "op=config arp"));
            rx(eth0_, claim(kA));
            ASSERT_EQ(1u, totals().second);
        }
        std::string a = c.action;
        if (a.rfind("ioctl ", 0) == 0) {
            EXPECT_EQ(0, set(uint32_t(std::stoul(a.substr(6)))));
        } else {
            EXPECT_EQ(c.write_rc, proc_write("ipwatch", a));
        }
        bool exists = false;
        std::string listing = proc_read("ipwatch", &exists);
        EXPECT_EQ(c.file, exists);
        EXPECT_EQ(c.hook ? 1 : 0, arp_hooks());
        EXPECT_EQ(c.hook ? 1 : 0, kf_netdev_notifiers()) << "the notifier goes with the hook";
        if (exists) {
            EXPECT_EQ(c.hook, listing.find(" config: arp_req\n\r") != std::string::npos) << listing;
            EXPECT_EQ(c.detections, totals().second);
        }
        // what is left shows itself: a detection to take, or none
        ioc_ipwatch_event ev = {};
        EXPECT_EQ(c.detections ? 0 : -1, get(&ev));
    }
}

TEST_F(RelayWatch, AFailedRegistrationIsTriedAgainByTheNext) {
    kf_nf_register_fail_nth(1);
    EXPECT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    EXPECT_EQ(0, arp_hooks());
    EXPECT_EQ(1, kf_netdev_notifiers());
    EXPECT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    EXPECT_EQ(1, arp_hooks());
    EXPECT_EQ(1, kf_netdev_notifiers()) << "registered once";
    ASSERT_EQ(0, set(IPWATCH_ENABLE));
    kf_netdev_notifier_fail_nth(1);
    EXPECT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    EXPECT_EQ(1, arp_hooks());
    EXPECT_EQ(0, kf_netdev_notifiers());
    EXPECT_EQ(13, proc_write("ipwatch", "op=config arp"));
    EXPECT_EQ(1, kf_netdev_notifiers());
    EXPECT_EQ(1, arp_hooks());
    EXPECT_EQ(0, kf_might_sleep_violations()) << "registration outside any masked section";
}

// ---- what is recorded ----

TEST_F(RelayWatch, RequestsForTheBoardsAddressesAreRecorded) {
    ASSERT_TRUE(arp_frames()) << "/usr/bin/python3 with scapy (python3-scapy) could not write the frames";
    rx(eth0_, claim(kA));
    EXPECT_EQ(std::make_pair(0u, 0u), totals()) << "nothing counted before the hook";
    ASSERT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    const std::string own = tg_test::ip_text(kOwnIp);
    auto entry = [&](const uint8_t *m, const char *dev, const char *pkt) {
        return " [0000] ip=" + own + " mac=" + text_of(m) + "\n\r        dev=" + dev + " pkt=" + pkt;
    };
    const std::string probe = entry(kClient, "eth0", "rfc2131"), a = entry(kA, "eth0", "arp_req"),
                      b = entry(kB, "eth0", "arp_req"), c = entry(kC, "eth1", "arp_req");
    struct Row {
        const char *name;
        bool on_eth1;
        unsigned requests, count;
        std::string newest;
    } rows[] = {
        {"probe", false, 1, 1, probe},
        {"probe", false, 2, 1, probe},   // the same again: replaced, time renewed
        {"claim_a", false, 3, 2, a},
        {"claim_b", false, 4, 3, b},     // a second station
        {"reply_a", false, 4, 3, b},
        {"target_loopback", false, 4, 3, b},
        {"target_multicast", false, 4, 3, b},
        {"probe_other", false, 5, 3, b}, // counted only
        {"claim_eth1", true, 6, 4, c},
        {"hln_8", false, 6, 4, c},       // refused before the hook
        {"pln_16", false, 6, 4, c},
        {"short", false, 6, 4, c},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kf_tod_advance(5000000);
        std::vector<Bytes> frames = tg_test::read_pcap(std::string(r.name) + ".pcap");
        ASSERT_EQ(1u, frames.size());
        rx(r.on_eth1 ? eth1_ : eth0_, frames[0]);
        EXPECT_EQ(std::make_pair(r.requests, r.count), totals());
        std::string listing = proc_read("ipwatch");
        EXPECT_NE(std::string::npos, listing.find("IPWATCH DETECTED:\n\r" + r.newest + "\n\r")) << listing;
    }
    // newest first, each record whole
    ioc_ipwatch_event ev;
    memset(&ev, 0xee, sizeof ev);
    ASSERT_EQ(0, get(&ev));
    ioc_ipwatch_event want = {};
    want.kind = IPWATCH_KIND_ARP;
    strcpy(want.dev, "eth1");
    want.sec = uint32_t(kSec + 9 * 5);
    want.addr = kOwnIp;
    want.hw_len = 6;
    memcpy(want.hw, kC, 6);
    EXPECT_EQ(0, memcmp(&want, &ev, sizeof ev)) << "all 116 bytes";
    const uint8_t *order[] = {kB, kA, kClient};
    const uint32_t when[] = {uint32_t(kSec + 4 * 5), uint32_t(kSec + 3 * 5), uint32_t(kSec + 2 * 5)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, get(&ev)) << i;
        EXPECT_EQ(0, memcmp(order[i], ev.hw, 6)) << i;
        EXPECT_EQ(when[i], ev.sec) << i << ": the probe's time is its second one's";
        EXPECT_STREQ("eth0", ev.dev);
    }
    EXPECT_EQ(-1, get(&ev));
    EXPECT_EQ(std::make_pair(6u, 0u), totals());
}

TEST_F(RelayWatch, AnUnwritableRecordLeavesTheDetectionInTheList) {
    ASSERT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    rx(eth0_, claim(kA));
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    EXPECT_EQ(-EFAULT, get(static_cast<ioc_ipwatch_event *>(page)));
    EXPECT_EQ(-EFAULT, get(nullptr));
    munmap(page, 4096);
    EXPECT_EQ(1u, totals().second);
    ioc_ipwatch_event ev = {};
    EXPECT_EQ(0, get(&ev));
    EXPECT_EQ(0, memcmp(kA, ev.hw, 6));
}

TEST_F(RelayWatch, AHundredAndFirstDetectionDropsTheOldest) {
    ASSERT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    for (unsigned i = 0; i <= 100; ++i) {
        const uint8_t m[6] = {0x02, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
        rx(eth0_, claim(m));
    }
    EXPECT_EQ(std::make_pair(101u, 100u), totals());
    ioc_ipwatch_event ev = {};
    for (unsigned i = 100; i >= 1; --i) {
        ASSERT_EQ(0, get(&ev));
        EXPECT_EQ(uint8_t(i), ev.hw[5]);
    }
    EXPECT_EQ(-1, get(&ev)) << "the first one went";
}

// A claim arriving as the watcher's hook is being unregistered.
void claim_now(int pf, int) {
    if (pf != NF_ARP) return;
    Bytes f = tg_test::ether(kBroadcast, kB, 0x0806, tg_test::arp4(1, kB, kOwnIp, kZero, kStation));
    kf_net_rx(kf_netdev_find("eth0"), f.data(), f.size());
}

TEST_F(RelayWatch, ARequestAtTheUnregistrationLeavesNothingAtUnload) {
    ASSERT_EQ(0, set(IPWATCH_ENABLE | IPWATCH_ARP));
    rx(eth0_, claim(kA));
    kf_nf_unregister_probe(claim_now);
    size_t frames = kf::net_delivered().size();
    close(fd_);
    fd_ = -1;
    EXPECT_EQ(0, kf_module_unload("netrelay")) << "nothing left behind";
    EXPECT_EQ(frames + 1, kf::net_delivered().size()) << "the claim arrived as the hook went";
    EXPECT_EQ(0, kf_leaks());
}

// ---- the listing ----

TEST_F(RelayWatch, TheListingOnALeapDay) {
    EXPECT_EQ("IPWATCH rev.0\n\r config:\n\r total arp_req=0\n\r total count=0\n\r", proc_read("ipwatch"))
        << "as the module starts";
    // 2024-02-29 23:59:58 on the board's clock, 9 hours ahead of the time of day
    kf_set_soc_diff_time(9 * 3600);
    kf_tod_set(1709251198 - 9 * 3600, 250000);
    ASSERT_EQ(13, proc_write("ipwatch", "op=config arp"));
    rx(eth0_, tg_test::ether(kBroadcast, kClient, 0x0806, tg_test::arp4(1, kClient, 0, kZero, kOwnIp)));
    kf_tod_advance(3000000);
    rx(eth1_, claim(kA));
    EXPECT_EQ("IPWATCH rev.0\n\r"
              " config: arp_req\n\r"
              " total arp_req=2\n\r"
              " total count=2\n\r"
              "IPWATCH DETECTED:\n\r"
              " [0000] ip=192.0.2.10 mac=02:00:00:00:0a:01\n\r"
              "        dev=eth1 pkt=arp_req\n\r"
              "        time=24/03/01 00:00:01\n\r"
              " [0001] ip=192.0.2.10 mac=02:00:00:00:0c:01\n\r"
              "        dev=eth0 pkt=rfc2131\n\r"
              "        time=24/02/29 23:59:58\n\r",
              proc_read("ipwatch"));
    ioc_ipwatch_event ev = {};
    ASSERT_EQ(0, get(&ev));
    EXPECT_EQ(uint32_t(1709251198 - 9 * 3600 + 3), ev.sec) << "the time of day, without the offset";
    EXPECT_EQ(250000u, ev.usec);
}

}  // namespace
}  // namespace relay_test
