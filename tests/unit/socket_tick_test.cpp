#include "socket/echo_schedule.h"
#include "socket/tick.h"

#include <gtest/gtest.h>

#include <time.h>

#include <optional>
#include <string>
#include <vector>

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

// The repeats of an exchange that nothing answers: every second while the time-out lasts, never
// at or after it (no answer could come in time), five requests at most.
TEST(EchoSchedule, RepeatsEverySecondWithinTheTimeOut)
{
    struct Case {
        int32_t timeoutMs;
        std::vector<uint32_t> sends; // ms after the first
    };
    const Case cases[] = {
        {5000, {0, 1000, 2000, 3000, 4000}}, // the sweep's time-out
        {60000, {0, 1000, 2000, 3000, 4000}}, // never more than five
        {4001, {0, 1000, 2000, 3000, 4000}},
        {4000, {0, 1000, 2000, 3000}},
        {2000, {0, 1000}},
        {1001, {0, 1000}},
        {1000, {0}},
        {999, {0}},
        {0, {0}},  // the first always leaves
        {-1, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("time-out " + std::to_string(c.timeoutMs));
        std::vector<uint32_t> sends;
        for (int k = -1; k <= kEchoRequestsAtMost + 1; ++k)
            if (const std::optional<uint32_t> at = echoSendAt(k, c.timeoutMs))
                sends.push_back(*at);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(echoRequestsWithin(c.timeoutMs), int(c.sends.size()));
    }
}

// Paced: an address's requests at its share of the second, a second apart, five at most, none at
// or after the time-out; where the time-out leaves no whole second after the offset, at once.
TEST(EchoSchedule, EachAddressAtItsShareOfTheSecond)
{
    // 36 slots of 25 ms, 7 or 8 addresses of a /24 each.
    EXPECT_EQ(echoPaceOffsetMs(0), 0u);
    EXPECT_EQ(echoPaceOffsetMs(7), 0u);
    EXPECT_EQ(echoPaceOffsetMs(8), 25u);
    EXPECT_EQ(echoPaceOffsetMs(128), 450u);
    EXPECT_EQ(echoPaceOffsetMs(254), 875u);
    EXPECT_EQ(echoPaceOffsetMs(255), 875u);
    struct Case {
        int32_t timeoutMs;
        uint32_t offsetMs;
        std::vector<uint32_t> sends;
    };
    const Case cases[] = {
        {5000, 892, {892, 1892, 2892, 3892, 4892}}, // host 254 of a sweep
        {5000, 450, {450, 1450, 2450, 3450, 4450}},
        {4450, 450, {450, 1450, 2450, 3450}},       // none at or after the time-out
        {4451, 450, {450, 1450, 2450, 3450, 4450}},
        {2500, 892, {892, 1892}},
        {1892, 892, {892}},
        {1891, 892, {0, 1000}},                     // no whole second left after the offset
        {0, 892, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("time-out " + std::to_string(c.timeoutMs) + ", offset " + std::to_string(c.offsetMs));
        std::vector<uint32_t> sends;
        for (int k = 0; k <= kEchoRequestsAtMost; ++k)
            if (const std::optional<uint32_t> at = echoSendAt(k, c.timeoutMs, c.offsetMs))
                sends.push_back(*at);
        EXPECT_EQ(sends, c.sends);
        EXPECT_EQ(echoRequestsWithin(c.timeoutMs, c.offsetMs), int(c.sends.size()));
    }
}

// The round trip from the kernel's arrival stamp, and what happens when the stamp cannot be
// believed (the wall clock was set while we waited) or is missing: the time to the read.
TEST(TickTest, RoundTripFromTheKernelsStamp)
{
    constexpr int64_t kMs = 1000000;
    const SendMoment sent{1'700'000'000'000 * kMs, 50'000};
    struct Case {
        const char *what;
        std::optional<int64_t> arrivedNs;
        int64_t readMs; // on the monotonic clock
        uint32_t expected;
    };
    const Case cases[] = {
        {"stamped at once, read 9 ms later", sent.packetNs + 300'000, 50'009, 0},
        {"stamped 0.999 ms later", sent.packetNs + 999'999, 50'009, 0},
        {"stamped 50.7 ms later, read late", sent.packetNs + 50 * kMs + 700'000, 50'080, 50},
        {"stamped 4500 ms later", sent.packetNs + 4500 * kMs, 54'500, 4500},
        {"within the clocks' slack", sent.packetNs + 11 * kMs, 50'009, 11},
        {"no stamp", std::nullopt, 50'007, 7},
        {"stamp before the send (clock set back)", sent.packetNs - 5 * kMs, 50'007, 7},
        {"stamp far after the read (clock set forward)", sent.packetNs + 3600'000 * kMs, 50'007, 7},
        {"read before the send cannot be", sent.packetNs, 49'000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(roundTripMs(sent, c.arrivedNs, c.readMs), c.expected);
    }
}

TEST(TickTest, SendMomentReadsBothClocks)
{
    const SendMoment moment = sendMomentNow();
    const int64_t packetAfter = packetClockNs();
    EXPECT_LE(moment.packetNs, packetAfter + 1000 * 1000000LL); // a clock set back is possible
    EXPECT_LE(moment.monotonicMs, monotonicMs());
    // Now, with no stamp: a round trip of next to nothing.
    EXPECT_LT(roundTripMs(moment, packetAfter, monotonicMs()), 60000u);
}

} // namespace
