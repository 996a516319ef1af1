// Layer 1: line conditions on the far end -> states, alarm byte, primitives.
#include "tests/component/framerdrv/framer_fixture.h"

namespace {

constexpr uint8_t LOS = E1_COND_LOS, AIS = E1_COND_AIS, LFA = E1_COND_LFA, LMFA = E1_COND_LMFA, RAI = E1_COND_RAI;

struct L1Step {
    // The full set of conditions now on the line, not a change to the last set; 0 is a clean line.
    uint8_t conditions;
    uint16_t crc4_errors;
    uint8_t state;                 // after the step
    uint8_t leds;                  // DEV_G_led_status after the step (0 bit = alarm)
    // Compared exactly and in order; empty means the step must queue nothing.
    std::vector<uint8_t> queued;   // primitives the step queued
};

struct L1Case {
    const char *name;
    bool crc4;
    std::vector<L1Step> steps;
};

// gtest finds this by argument type, so it must stay in the namespace of L1Case; failures then
// show the name instead of raw bytes.
void PrintTo(const L1Case &c, std::ostream *os) { *os << c.name; }

class FramerL1 : public FramerTest, public ::testing::WithParamInterface<L1Case> {};

// Steps build on each other within a case. PH_DI marks leaving F1 and PH_AI the return to it,
// while moves between the other states queue nothing. Earlier CRC4 errors decide where a remote
// alarm leads: three errors keep F1 and only light the LED, but RAI then gives F5 instead of F2.
const L1Case kCases[] = {
    {"LossOfSignalAndBack", true,
     {{LOS, 0, F3, 0xFF & ~(LED_LOS | LED_LFA), {PH_DI}},
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"LossOfSignalWhileAisStays", true,
     {{LOS, 0, F3, 0xFA, {PH_DI}},
      {AIS, 0, F4, 0xFF & ~(LED_AIS | LED_LFA), {}},   // signal back, but all ones
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"FrameAlignmentWithoutCrc4IsNotAnAlarm", false,
     {{LFA, 0, F1, 0xFF, {PH_DI, PH_AI}},
      {0, 0, F1, 0xFF, {}}}},
    {"FrameAlignmentWithCrc4WaitsForMultiframe", true,
     {{LFA, 0, F3, 0xFF & ~LED_LFA, {PH_DI}},
      {LMFA, 0, F3, 0xFF & ~LED_LFA, {}},             // FAR alone clears nothing
      {0, 0, F1, 0xFF, {PH_AI}}}},                    // MFAR does
    {"AlarmIndicationSignal", true,
     {{AIS, 0, F4, 0xFF & ~(LED_AIS | LED_LFA), {PH_DI}},
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"RemoteAlarm", true,
     {{RAI, 0, F2, 0xFF & ~LED_RAI, {PH_DI}},
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"RemoteAlarmEndsDuringLossOfSignal", true,
     {{RAI, 0, F2, 0xFF & ~LED_RAI, {PH_DI}},
      {LOS, 0, F3, 0xFF & ~(LED_LOS | LED_LFA), {}},  // no frame: no remote alarm either
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"RemoteAlarmWithCrc4Errors", true,
     {{0, 3, F1, 0xFF & ~LED_CRC4, {}},               // CRC4 error: alarm, no state change
      {RAI, 0, F5, 0xFF & ~(LED_CRC4 | LED_RAI), {PH_DI}},
      {0, 0, F1, 0xFF & ~LED_CRC4, {PH_AI}}}},         // the CRC4 alarm stays
    {"RemoteAlarmThenAis", true,                      // F2 -> F3 -> F4 in one interrupt
     {{RAI, 0, F2, 0xFF & ~LED_RAI, {PH_DI}},
      {AIS, 0, F4, 0xFF & ~(LED_AIS | LED_LFA), {}},
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"AisThenRemoteAlarm", true,
     {{AIS, 0, F4, 0xFF & ~(LED_AIS | LED_LFA), {PH_DI}},
      {RAI, 0, F2, 0xFF & ~LED_RAI, {}},
      {0, 0, F1, 0xFF, {PH_AI}}}},
    {"RemoteAlarmWithCrc4ThenLossOfSignal", true,
     {{0, 3, F1, 0xFF & ~LED_CRC4, {}},
      {RAI, 0, F5, 0xFF & ~(LED_CRC4 | LED_RAI), {PH_DI}},
      {LOS, 0, F3, 0xFF & ~(LED_LOS | LED_LFA | LED_CRC4), {}},
      {0, 0, F1, 0xFF & ~LED_CRC4, {PH_AI}}}},
    {"RemoteAlarmAfterLossOfSignalKeepsTheOldCrc4Cause", true,   // ISR0 of an earlier interrupt
     {{0, 3, F1, 0xFF & ~LED_CRC4, {}},
      {LOS, 0, F3, 0xFF & ~(LED_LOS | LED_LFA | LED_CRC4), {PH_DI}},
      {RAI, 0, F5, 0xFF & ~(LED_RAI | LED_CRC4), {}},
      {0, 0, F1, 0xFF & ~LED_CRC4, {PH_AI}}}},
    {"Crc4ErrorsIgnoredWithCheckingOff", false,
     {{0, 5, F1, 0xFF, {}}}},
    {"CleanLineTwiceQueuesOnce", true,
     {{LMFA, 0, F1, 0xFF, {}},
      {0, 0, F1, 0xFF, {}}}},
};

TEST_P(FramerL1, Transitions) {
    const L1Case &c = GetParam();
    program(c.crc4);
    ASSERT_EQ(state(), F1) << "first clean line";
    // Reading the queue here also empties it, so the first step sees only its own primitives.
    ASSERT_EQ(primitives(), std::vector<uint8_t>{PH_AI});
    ASSERT_EQ(leds(), 0xFF);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const L1Step &s = c.steps[i];
        ASSERT_TRUE(peer_->line(s.conditions, s.crc4_errors));
        // The peer's change takes effect on the driver only once the models are polled.
        pump();
        EXPECT_EQ(state(), s.state) << "step " << i;
        EXPECT_EQ(leds(), s.leds) << "step " << i;
        EXPECT_EQ(primitives(), s.queued) << "step " << i;
    }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Line, FramerL1, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<L1Case> &i) { return std::string(i.param.name); });

TEST_F(FramerTest, LineDownAtProgrammingStaysOutOfF1) {
    peer_->line(LOS);
    // The model must know of the lost signal before program() starts, or the driver would see a
    // clean line first and queue PH_AI.
    pump();
    program();
    EXPECT_EQ(state(), F3);
    // F1 was not reached yet, so there is no activation to take back and no PH_DI.
    EXPECT_TRUE(primitives().empty());
    peer_->line(0);
    pump();
    EXPECT_EQ(state(), F1);
    EXPECT_EQ(primitives(), std::vector<uint8_t>{PH_AI});
}

TEST_F(FramerTest, PrimitiveQueueHoldsSixtyThree) {
    program();  // PH_AI queued, left unread
    // Each round offers PH_DI and then PH_AI, which with the first PH_AI makes 81 primitives for a
    // queue that keeps 63.
    for (int i = 0; i < 40; ++i) {
        peer_->line(RAI);
        peer_->line(0);
    }
    pump();
    auto q = primitives();
    ASSERT_EQ(q.size(), 63u);
    // Even positions hold PH_AI and odd ones PH_DI, so the full queue both begins and ends with
    // PH_AI.
    for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i], i % 2 ? PH_DI : PH_AI) << i;
}

}  // namespace
