// The frame's calls of the module's other parts: their order at load and
// unload, what a failing step undoes, the lock around a release, and the
// parts' answers reaching the caller.
#include "tests/component/netrelay_frame/frame_double.h"
#include "tests/component/netrelay/relay_fixture.h"

namespace relay_test {
namespace {

using Calls = std::vector<std::string>;

// The whole log of a load that succeeds. The failure case that gets furthest, the device's, starts
// with it too.
const Calls kLoad = {"proxy_open",         "crypto_init 1",  "ipdump_create", "ipblock_create",
                     "ipwatch_setup 0x11", "if_create_file", "rfc2833_init"};

Calls join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class RelayFrame : public RelayTest {
protected:
    // The base class's SetUp is not called: only the board is set up, and each test loads the
    // module itself or makes the load fail.
    void SetUp() override {
        frame_double::reset();
        board();
    }
};

TEST_F(RelayFrame, LoadCallsThePartsInOrderAndUnloadMirrorsIt) {
    load();
    EXPECT_EQ(kLoad, frame_double::calls());
    EXPECT_EQ(2, frame_double::hooks_at_files()) << "the /proc files come after both hooks";
    EXPECT_EQ("netrelayc:installed (crypto info: name=double, capability=DES 3DES AES)", kf_printk_lines().at(0));
    // Clears the load's entries, so the next comparison sees the release alone; the same is done
    // again before the unload.
    frame_double::reset();
    ASSERT_EQ(0, close(fd_));
    fd_ = -1;
    EXPECT_EQ(Calls{"crypto_close"}, frame_double::calls()) << "a release deletes the ESP associations";
    frame_double::reset();
    ASSERT_EQ(0, kf_module_unload("netrelay"));
    // Here proxy_close comes before "crypto_init 0"; a load that fails undoes these two in the
    // opposite order.
    EXPECT_EQ((Calls{"proxy_close", "crypto_init 0", "if_remove_file", "ipblock_destroy", "ipdump_destroy",
                     "ipwatch_setup 0x0"}),
              frame_double::calls());
}

// arrange is a plain function pointer, so its lambdas can capture nothing; calls is the complete
// expected log, the failing call included.
struct Failing {
    const char *name;
    void (*arrange)();
    Calls calls;
};

TEST_F(RelayFrame, AFailingStepUndoesWhatWasDoneAndNothingElse) {
    const Calls tail = {"crypto_init 0", "proxy_close"};
    const Calls started = {"proxy_open", "crypto_init 1"};
    const Calls filters = {"ipdump_create", "ipblock_create", "ipwatch_setup 0x11"};
    // The order when a load fails before the /proc files exist. Once they exist, as in the device
    // case, ipwatch_setup 0x0 comes last.
    const Calls unfilter = {"ipwatch_setup 0x0", "ipblock_destroy", "ipdump_destroy"};
    // A step that fails is logged but not undone itself: when ipblock_create fails, only
    // ipdump_destroy follows, then the tail. The two hook cases expect equal logs, because
    // registering a hook is not a logged call.
    const Failing cases[] = {
        {"proxy frame", [] { frame_double::fail("proxy_open"); }, {"proxy_open"}},
        {"crypto engine", [] { frame_double::fail("crypto_init"); }, {"proxy_open", "crypto_init 1", "proxy_close"}},
        {"no eth1",
         drop_eth1,
         join({started, tail})},
        {"mirroring", [] { frame_double::fail("ipdump_create"); }, join({started, {"ipdump_create"}, tail})},
        {"IP filter", [] { frame_double::fail("ipblock_create"); },
         join({started, {"ipdump_create", "ipblock_create", "ipdump_destroy"}, tail})},
        {"PRE_ROUTING hook", [] { kf_nf_register_fail_nth(1); }, join({started, filters, unfilter, tail})},
        {"POST_ROUTING hook", [] { kf_nf_register_fail_nth(2); }, join({started, filters, unfilter, tail})},
        {"/proc files", [] { frame_double::fail("if_create_file"); },
         join({started, filters, {"if_create_file"}, unfilter, tail})},
        {"device", occupy_major,
         join({kLoad,
               {"if_remove_file", "ipblock_destroy", "ipdump_destroy", "ipwatch_setup 0x0"},
               tail})},
    };
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already set up a board, so its register window is taken away before board()
        // runs again.
        kf_unregister_window(EMAC_BASE_PHYS);
        board();
        // Must come before arrange(), as it would clear the failure armed there.
        frame_double::reset();
        c.arrange();
        EXPECT_EQ(-EINVAL, KF_LOAD_MODULE(netrelay));
        EXPECT_EQ(c.calls, frame_double::calls());
        // 0 and 4 are PRE_ROUTING and POST_ROUTING. When the second registration fails, this shows
        // that the first was taken back.
        EXPECT_EQ(0, kf_nf_hooks(PF_INET, 0) + kf_nf_hooks(PF_INET, 4));
        for (const char *dev : {"eth0", "eth1", "lo"}) {
            // In the case without eth1 the lookup may find nothing, which counts as no references
            // held.
            net_device *d = kf_netdev_find(dev);
            EXPECT_EQ(0, d ? kf_netdev_refs(d) : 0) << dev;
        }
        EXPECT_EQ(0, kf_leaks());
        // These two settings live outside the double, where reset() does not reach them, and would
        // spoil the next case.
        kf_nf_register_fail_nth(0);
        free_major();
    }
}

TEST_F(RelayFrame, ReleasingTheDeviceHoldsTheRelayLock) {
    load();
    ASSERT_EQ(0, init_board_ranges());
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    // A second end on head 7, not a head of its own: four additions make the three heads 7, 8 and
    // 9.
    ASSERT_EQ(0, add_node(7, kFarIp, 9000));
    ASSERT_EQ(0, add_relay(8, kFarIp, 6000));
    ASSERT_EQ(0, add_mc(9, kGroup, 6254));
    ASSERT_EQ(0, close(fd_));
    fd_ = -1;
    auto locked = frame_double::rfc2833_under_lock();
    EXPECT_EQ(3u, locked.size()) << "one release per head";
    for (bool l : locked) EXPECT_TRUE(l);
}

TEST_F(RelayFrame, APartsCodeReachesTheCallerAsItsMagnitude) {
    load();
    for (int rc : {-1041, -1000, 0}) {
        frame_double::proxy_answer(rc);
        // Cleared so that a value left by an earlier call cannot pass for this one's. An answer of
        // -1041 must arrive as a return of -1 with errno 1041, and 0 as plain success.
        errno = 0;
        int r = ioctl(fd_, IOCTL_SET_PROXY_SIGFWD, nullptr);
        EXPECT_EQ(rc ? -1 : 0, r);
        EXPECT_EQ(-rc, rc ? errno : 0);
    }
}

}  // namespace
}  // namespace relay_test
