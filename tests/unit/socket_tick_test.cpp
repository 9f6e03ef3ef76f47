#include "socket/tick.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

struct DeltaCase {
    uint32_t oldTick;
    uint32_t newTick;
    uint32_t expected;
};

constexpr uint32_t kHalf = 0x80000000u;

constexpr DeltaCase kDeltas[] = {
    {0, 0, 0},
    {1000, 1000, 0},
    {1000, 1250, 250},
    {0, 0xffffffffu, 0xffffffffu},
    {0xfffffff0u, 16, 32},             // wrapped once
    {0xffffffffu, 0, 1},               // wrapped by one
    {kHalf, kHalf - 1, 0xffffffffu},   // one back across 2^31: the rule takes it for a wrap
    {kHalf + 100, 100, 0x80000000u},   // largest wrap
    {500, 400, 100},                   // stepped back: its size
    {kHalf - 1, 5, kHalf - 6},         // old below 2^31: a step back, not a wrap
    {0xfffffff0u, 0xffffff00u, 0xf0},  // both high: a step back
};

TEST(TickTest, DeltaFollowsTheWrapRule)
{
    for (const DeltaCase &c : kDeltas) {
        SCOPED_TRACE("old " + std::to_string(c.oldTick) + " new " + std::to_string(c.newTick));
        EXPECT_EQ(TickDelta(c.oldTick, c.newTick), c.expected);
    }
}

TEST(TickTest, CountsMonotonicMilliseconds)
{
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    const uint32_t expected = uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
    const uint32_t first = GetTick();
    const uint32_t second = GetTick();
    // Read right after the clock itself: a generous bound that no slow machine reaches.
    EXPECT_LT(TickDelta(expected, first), 60000u);
    EXPECT_LT(TickDelta(first, second), 60000u);
    EXPECT_GE(int32_t(second - first), 0); // never backwards
}

} // namespace
