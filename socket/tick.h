#pragma once
// The millisecond tick: CLOCK_MONOTONIC in whole milliseconds, modulo 2^32.

#include <cstdint>

uint32_t GetTick();

// Forward difference that survives one wrap of the 32-bit count; a step backwards counts by its
// size.
uint32_t TickDelta(uint32_t oldTick, uint32_t newTick);
