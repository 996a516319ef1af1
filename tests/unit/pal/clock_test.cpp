#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include "pal/pal.h"

namespace {

TEST(PalClock, VirtualMonotonicMovesOnlyWhenAdvanced) {
    pal_clock_set_virtual(1, 5'000'000'000ull);
    timespec a{}, b{};
    ASSERT_EQ(0, clock_gettime(CLOCK_MONOTONIC, &a));
    ASSERT_EQ(0, clock_gettime(CLOCK_MONOTONIC, &b));
    EXPECT_EQ(a.tv_sec, 5);
    EXPECT_EQ(a.tv_nsec, b.tv_nsec);
    pal_clock_advance(1'500'000'000ull);
    ASSERT_EQ(0, clock_gettime(CLOCK_MONOTONIC, &b));
    EXPECT_EQ(b.tv_sec, 6);
    EXPECT_EQ(b.tv_nsec, 500'000'000);
    pal_clock_set_virtual(0, 0);
}

TEST(PalClock, SettingTheTimeMovesAnOffsetNotTheHostClock) {
    timeval want{};
    want.tv_sec = 1'000'000'000;  // 2001-09-09
    ASSERT_EQ(0, settimeofday(&want, nullptr));
    EXPECT_NEAR(static_cast<double>(time(nullptr)), 1e9, 5);
    timeval now{};
    gettimeofday(&now, nullptr);
    EXPECT_NEAR(static_cast<double>(now.tv_sec), 1e9, 5);
    EXPECT_GT(std::abs(pal_clock_realtime_offset_ns()), 1'000'000'000ll);
    timespec host{};
    ASSERT_EQ(0, clock_gettime(CLOCK_TAI, &host));  // not mapped: the host's own
    EXPECT_GT(host.tv_sec, 1'700'000'000);
}

}  // namespace
