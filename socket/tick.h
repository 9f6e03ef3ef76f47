#pragma once
// The process's one monotonic millisecond clock, and the 32-bit tick read from it. Linux reads
// CLOCK_MONOTONIC; Windows the performance counter, or GetTickCount where there is none.

#include <cstdint>

// Milliseconds since an arbitrary fixed point; never goes backwards.
int64_t monotonicMs();

// The millisecond tick: monotonicMs() modulo 2^32.
uint32_t GetTick();

// Forward difference that survives one wrap of the 32-bit count; a step backwards counts by its
// size.
uint32_t TickDelta(uint32_t oldTick, uint32_t newTick);

// counter * 1000 / frequency, truncated towards zero, without overflow of the product: a
// performance counter's reading in milliseconds.
int64_t millisecondsOfCounter(int64_t counter, int64_t frequency);
