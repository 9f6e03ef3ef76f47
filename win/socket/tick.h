#pragma once
// The millisecond tick: the performance counter in whole milliseconds, modulo 2^32, or
// GetTickCount where the system has no such counter.

#include <cstdint>

uint32_t GetTick();

// Forward difference that survives one wrap of the 32-bit count; a step backwards counts by its
// size.
uint32_t TickDelta(uint32_t oldTick, uint32_t newTick);

// counter * 1000 / frequency, truncated towards zero, modulo 2^32; exact for every counter value
// (no overflow of the product).
uint32_t TickOfCounter(int64_t counter, int64_t frequency);
