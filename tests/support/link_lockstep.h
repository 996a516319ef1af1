#ifndef TESTS_SUPPORT_LINK_LOCKSTEP_H
#define TESTS_SUPPORT_LINK_LOCKSTEP_H
// The board's controller link and the main control board simulator in
// lock-step.  The link runs without its threads in the case's network
// namespace (link_netns.h) on the boundary's virtual clock; datagrams
// travel on real UDP sockets over lo; the test owns both clocks.  One step:
//  1. board: transmit passes until "/msg/prottx" is empty, then receive
//     passes until it has read every datagram the simulator sent (counted
//     by the platform's datagram tap; 2 s of real time without the next
//     one fails), then transmit passes again;
//  2. time moves to the earliest of the board's first timer, the
//     simulator's next deadline and the scenario's next action (not at all
//     while datagrams of the board wait for the simulator), and expired
//     timers run; ptTmrMSleep pauses move the clock too;
//  3. the simulator steps to that time with the number of datagrams the
//     board sent since its last step.
// Arrival is counted, never timed: one seed gives one run.
//
//   void SetUp() override { TG_ENTER_LINK_NETNS(); }
//   LinkLockStep ls({.seed = 3, .faults_in = "loss=0.05"});
//   ASSERT_EQ(ls.why(), "");
//   ASSERT_TRUE(ls.Run([&](uint64_t now) { ...; return next; }, 60000)) << ls.why();
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ctrlsim_proc.h"
#include "tests/support/link_netns.h"

namespace tg_test {

// One datagram of the board's link, seen by the datagram tap.
struct Tapped {
    bool out;                // sent by the board, else received
    uint64_t ms;             // board time since the start
    uint32_t peer;           // host order
    uint16_t peerPort, localPort;
    std::vector<uint8_t> d;
};

// The gateway core's application message with marker element 0x7F last
// (the simulator reports markers of what it takes in).
std::vector<uint8_t> MarkedAppMsg(uint8_t code, uint32_t marker, const std::vector<uint8_t> &elements = {});
std::optional<uint32_t> MarkerOf(const std::vector<uint8_t> &app);

class LinkLockStep {
   public:
    static constexpr uint64_t kNever = UINT64_MAX;
    // Called at the times it names, with the board time (ms); returns its
    // next time, or kNever once it has nothing more to do.
    using Scenario = std::function<uint64_t(uint64_t now)>;

    // The simulator (lock-step, at kLinkHcumIp, sending to kLinkBoardIp),
    // then the link (started with linkFlags: bit 0 NAT discovery) with the
    // simulator's key, the gateway core's queue handles, the tap and the
    // sleep hook.  why() tells what failed.
    explicit LinkLockStep(CtrlSimOptions sim = {}, uint32_t linkFlags = 0);
    ~LinkLockStep();
    LinkLockStep(const LinkLockStep &) = delete;
    LinkLockStep &operator=(const LinkLockStep &) = delete;

    const std::string &why() const { return why_; }
    CtrlSim &sim() { return *sim_; }
    uint64_t Now() const;

    // Steps until the scenario is done and nothing is left to send,
    // retransmit or deliver; false (why() says) at limitMs of board time or
    // on a failure.
    bool Run(const Scenario &scenario, uint64_t limitMs);

    // The gateway core's side: a reliable event to the simulator through
    // "/msg/prottx" (the send's result), and one message of "/msg/appmain"
    // (its application message).
    int PostEvent(const std::vector<uint8_t> &app);
    // A "send" request to the simulator at the board's time; the message
    // goes out with its next step.
    Json SimSend(Json message);
    // Any other request of the simulator ("stun", "param", "nat") at the
    // board's time; what it reports goes into the lists below.
    Json SimOp(Json request);
    bool ReadAppMain(std::vector<uint8_t> *app, uint32_t *sub = nullptr);
    int AppMainFreeBytes() const;
    unsigned long AppMainWaiting() const;

    std::vector<Tapped> Taps() const;
    // What the simulator reported: its messages acknowledged and given up,
    // and the board's messages it took in.
    std::vector<Json> acked, gaveUp, delivered;
    // The board's NAT-discovery and parameter replies it took in.
    std::vector<Json> subctl;

   private:
    bool BoardPasses();
    uint64_t BoardFirstTimer() const;
    bool Fail(const std::string &why);
    void Gather(const Json &answer);

    struct Tap;
    std::unique_ptr<Tap> tap_;
    std::unique_ptr<CtrlSim> sim_;
    std::string why_;
    int prottx_ = -1, appmain_ = -1;
    uint64_t simSent_ = 0, outStepped_ = 0, simNext_ = kNever;
    bool started_ = false, simDirty_ = false;
};

}  // namespace tg_test

#endif
