// Every allocation of a relay command failing in turn: the command's own
// code, and the tables as they were (a slot array excepted: its range
// goes without slots).
#include "tests/component/netrelay/relay_fixture.h"

#include <functional>

namespace relay_test {
namespace {

class RelayAlloc : public RelayTest {
protected:
    // What the tables hold, to compare before and after.
    struct Shape {
        int ranges = 0;
        int heads = 0, descs = 0, gens = 0, nodes = 0;
        uint32_t modes = 0;
        bool operator==(const Shape &) const = default;
    };
    static Shape shape() {
        Shape s;
        s.ranges = relay_head.range_count;
        for (int i = 0; struct if_head *h = if_head_by_index(i); ++i) {
            ++s.heads;
            s.modes ^= h->mode * uint32_t(i + 1);
            struct list_head *p;
            list_for_each(p, &h->descs) ++s.descs;
            list_for_each(p, &h->gens) ++s.gens;
            list_for_each(p, &h->nodes) ++s.nodes;
        }
        return s;
    }
    // Makes the nth allocation of one command fail; its result.
    int failing(unsigned nth, const std::function<int()> &command) {
        kf_kmalloc_fail_nth(nth);
        int rc = command();
        kf_kmalloc_fail_nth(0);
        return rc;
    }
};

struct Failure {
    unsigned nth;
    int rc;
    bool unchanged;
};

TEST_F(RelayAlloc, InitRelayWithoutItsTableFailsAndWithoutASlotArrayGoesOn) {
    auto init = [this] { return init_board_ranges(); };
    EXPECT_EQ(-11, failing(1, init));
    EXPECT_EQ(0, relay_head.range_count);
    EXPECT_EQ(0, failing(2, init));
    EXPECT_EQ(nullptr, relay_head.ranges[0].slots);
    EXPECT_EQ(0u, relay_head.ranges[0].nslots);
    EXPECT_NE(nullptr, relay_head.ranges[1].slots);
    // a head of the slotless range lives on the list, where no address finds it
    ASSERT_EQ(0, add_relay(7, kRelayIp, 50000));
    EXPECT_FALSE(list_empty(&relay_head.heads));
    EXPECT_EQ(nullptr, head_at(kRelayIp, 50000));
    EXPECT_EQ(IF_MODE_TDM | IF_MODE_PLAIN, head(7)->mode);
    reopen();
    EXPECT_EQ(0, failing(3, init));
    EXPECT_NE(nullptr, relay_head.ranges[0].slots);
    EXPECT_EQ(nullptr, relay_head.ranges[1].slots);
}

TEST_F(RelayAlloc, EachAllocationOfTheHeadNodeAndMulticastCommandsFailsCleanly) {
    ASSERT_EQ(0, init_board_ranges());
    ASSERT_EQ(0, add_relay(7, kOwnIp, 8002));
    ASSERT_EQ(0, add_mc(9, kGroup, 6254));
    struct Cmd {
        const char *name;
        std::function<int()> run;
        std::vector<Failure> failures;
    };
    const Cmd cmds[] = {
        // head, descriptor
        {"IOCTL_ADD_RELAY", [this] { return add_relay(8, kOwnIp, 8004); }, {{1, -24, true}, {2, -24, true}}},
        // a new group: head, descriptor, generation entry
        {"IOCTL_ADD_RELAY_MC new", [this] { return add_mc(10, kGroup + 1, 6254, RELAY_MODE_GEN, kOwnIp, 8002); },
         {{1, -44, true}, {2, -24, true}, {3, -24, true}}},
        // the existing group with a further descriptor: the head is not needed
        {"IOCTL_ADD_RELAY_MC existing", [this] { return add_mc(11, kGroup, 6254, RELAY_MODE_GEN, kOwnIp, 8006); },
         {{1, 0, false}, {2, -44, true}, {3, -44, true}}},
        {"IOCTL_ADD_NODE", [this] { return add_node(7, kFarIp, 9000); }, {{1, -62, true}}},
    };
    for (const Cmd &c : cmds) {
        for (const Failure &f : c.failures) {
            SCOPED_TRACE(testing::Message() << c.name << ", allocation " << f.nth);
            Shape before = shape();
            size_t blocks = kf_kmalloc_live();
            EXPECT_EQ(f.rc, failing(f.nth, c.run));
            if (f.unchanged) {
                EXPECT_EQ(before, shape());
                EXPECT_EQ(blocks, kf_kmalloc_live()) << "what was allocated went again";
            }
            if (f.rc == 0) {
                // undo the success for the next failure
                ioc_relay_mc_del del = {};
                del.fd = 11;
                del.mode = RELAY_MODE_GEN;
                del.gen_ip = kOwnIp;
                del.gen_port = 8006;
                ASSERT_EQ(0, cmd(IOCTL_DEL_RELAY_MC, &del));
                EXPECT_EQ(before, shape());
            }
        }
        EXPECT_EQ(0, c.run()) << c.name << " without a failure";
    }
}

}  // namespace
}  // namespace relay_test
