// Sessions made and cleared while packets arrive for them: one thread
// adds and clears a receive session (201, 211), another injects a bounded
// run that libsrtp2 protected.  The relay lock keeps them apart
// (ThreadSanitizer checks the build that runs it): each packet reaches the
// DSP deciphered or, with no session, as it came, or is counted dropped.
#include <atomic>
#include <thread>

#include "tests/component/netrelay/srtp_fixture.h"
#include "peers/mediafar/mediafar.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 11, kI = 0;
constexpr uint32_t kSsrc = 0x7eadbeef;
constexpr int kPackets = 1500, kChanges = 100;

TEST_F(RelaySrtp, SessionsComeAndGoWhilePacketsArrive) {
    ASSERT_EQ(0, rx_leg(kP, kI, false));
    const uint16_t port = own_port(kP, kI, false);
    SrtpKeys k;
    mediafar::Policy p;
    p.key = k.key;
    p.salt = k.salt;
    p.inbound = false;
    mediafar::Session far(p);
    ASSERT_TRUE(far.ok());
    std::vector<Bytes> plain, frames;
    for (int i = 0; i < kPackets; ++i) {
        plain.push_back(rtp(kSsrc, uint16_t(i)));
        Bytes s = plain.back();
        ASSERT_EQ(0, far.protect(s));
        frames.push_back(from_far(kP, kI, false, s));
    }
    clear_logs();
    std::atomic<bool> done{false};
    std::thread inject([&] {
        for (const Bytes &f : frames) rx(f);
        done = true;
    });
    // at least kChanges, and on until the last packet is in
    int failures = 0;
    for (int i = 0; i < kChanges || !done; ++i) {
        failures += add(0, own_ip_, port, k) != 0;
        failures += clear(0, own_ip_, port) != 0;
    }
    inject.join();
    EXPECT_EQ(0, failures);
    EXPECT_EQ(0u, count(SRTP_HEAD_RX));
    std::vector<Bytes> to_dsp = sent(eth1_);
    ioc_relay_counters c = stat(own_ip_, port);
    EXPECT_EQ(uint32_t(kPackets), c.rx);
    EXPECT_EQ(size_t(kPackets), to_dsp.size() + c.drop) << "every packet reached the DSP or was counted dropped";
    // in order, each either deciphered or untouched: nothing torn
    size_t at = 0;
    for (const Bytes &f : to_dsp) {
        Bytes got = parse(f).payload;
        while (at < plain.size() && got != plain[at] && got != parse(frames[at]).payload) ++at;
        ASSERT_LT(at, plain.size()) << "a packet the far end never sent";
        ++at;
    }
}

}  // namespace
}  // namespace relay_test
