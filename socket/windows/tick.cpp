/*
 * Both clocks read the performance counter, or GetTickCount when that fails.
 */
#include "socket/tick.h"

#include <windows.h>

int64_t monotonicMs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0
        && QueryPerformanceCounter(&counter))
        return millisecondsOfCounter(counter.QuadPart, frequency.QuadPart);
    return GetTickCount();
}

int64_t packetClockNs()
{
    // Whole milliseconds scaled up, so values step by 1000000 ns.
    return monotonicMs() * 1000000;
}
