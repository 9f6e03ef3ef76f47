#include "tick.h"

#include <time.h>

uint32_t GetTick()
{
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid pointer; the zero fallback is unreachable.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

uint32_t TickDelta(uint32_t oldTick, uint32_t newTick)
{
    constexpr uint32_t kHalf = 0x80000000u;
    if (newTick == oldTick)
        return 0;
    if (newTick > oldTick)
        return newTick - oldTick;
    // The count passed 2^32 between the two readings: unsigned subtraction adds the 2^32 back.
    if (oldTick >= kHalf && newTick < kHalf)
        return newTick - oldTick;
    return oldTick - newTick;
}
