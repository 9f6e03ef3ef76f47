/*
 * Reads the kernel's steady clock in milliseconds and its wall clock in nanoseconds.
 */
#include "socket/tick.h"

#include <time.h>

int64_t monotonicMs()
{
    timespec now{};
    // CLOCK_MONOTONIC cannot fail with a valid pointer.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t packetClockNs()
{
    timespec now{};
    // Wall time can jump when the clock is set.
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
