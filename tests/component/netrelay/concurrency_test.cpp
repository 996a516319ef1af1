// The receive path and the relay commands at once: one thread injects
// frames while another changes the nodes and heads they meet.  The relay
// lock keeps them apart (ThreadSanitizer checks the build that runs it).
#include <thread>

#include "tests/component/netrelay/path_fixture.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 20;
constexpr int kFrames = 2000, kChanges = 300;

TEST_F(RelayPath, InjectingWhileNodesAndHeadsChange) {
    ASSERT_EQ(0, tx_leg(kP, 0, false));
    std::thread inject([this] {
        for (int i = 0; i < kFrames; ++i) {
            rx(from_dsp(kP, 0, false, rtp(1, uint16_t(i))));
            rx(from_dsp(kP, 1, false, rtp(2, uint16_t(i))));
        }
    });
    int failures = 0;
    const int32_t other = own_fd(kPorts - 1, 1, true);
    for (int i = 0; i < kChanges; ++i) {
        // the second index's leg comes and goes, and a head of the same range
        failures += tx_leg(kP, 1, false) != 0;
        failures += del_node(dsp_fd(kP, 1, false), kFarIp, kFarPort) != 0;
        failures += cmd(IOCTL_DEL_RELAY, &other) != 0;
        failures += add_relay(other, kOwnIp, own_port(kPorts - 1, 1, true), RELAY_MODE_PLAIN | RELAY_MODE_RTCP) != 0;
    }
    inject.join();
    EXPECT_EQ(0, failures);
    ioc_relay_counters steady = stat(kRelayIp, dsp_port(kP, 0, false)), changing = stat(kRelayIp, dsp_port(kP, 1, false));
    EXPECT_EQ(uint32_t(kFrames), steady.rx);
    EXPECT_EQ(uint32_t(kFrames), changing.rx);
    EXPECT_EQ(0u, steady.drop);
    // every frame of the changing head was either sent or counted as dropped
    uint32_t sent_changing = stat(kOwnIp, own_port(kP, 1, false)).tx;
    EXPECT_EQ(uint32_t(kFrames), sent_changing + changing.drop);
    EXPECT_EQ(size_t(kFrames + sent_changing), sent(eth0_).size());
}

}  // namespace
}  // namespace relay_test
