#include "socket/tick.h"

#include <windows.h>

uint32_t TickOfCounter(int64_t counter, int64_t frequency)
{
    // Whole seconds and the rest apart, so that counter * 1000 cannot overflow.
    const int64_t seconds = counter / frequency;
    const int64_t rest = counter % frequency;
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 1000u
                                 + static_cast<uint64_t>(rest * 1000 / frequency));
}

uint32_t GetTick()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0
        && QueryPerformanceCounter(&counter))
        return TickOfCounter(counter.QuadPart, frequency.QuadPart);
    return GetTickCount();
}

uint32_t TickDelta(uint32_t oldTick, uint32_t newTick)
{
    if (newTick == oldTick)
        return 0;
    if (newTick > oldTick)
        return newTick - oldTick;
    // The count passed 2^32 in between ...
    if (oldTick >= 0x80000000u && newTick < 0x80000000u)
        return newTick - oldTick; // modulo 2^32: new - old + 2^32
    // ... or stepped backwards, which counts by its size.
    return oldTick - newTick;
}
