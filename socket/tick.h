#pragma once
// The process's clocks. The monotonic millisecond clock and the 32-bit tick read from it: Linux
// reads CLOCK_MONOTONIC; Windows the performance counter, or GetTickCount where there is none.
// And the packet clock, the one the kernel stamps arriving packets with, so that a round trip is
// the kernel's arrival time less the time taken just before the send.

#include <cstdint>
#include <optional>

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

// The clock of the kernel's receive time stamps, in ns: on Linux CLOCK_REALTIME, the only clock
// SO_TIMESTAMPNS and SO_TIMESTAMPING's software stamps use; on Windows, where packets carry no
// stamp, the monotonic clock.
int64_t packetClockNs();

// The moment of one send on both clocks, read just before it.
struct SendMoment {
    int64_t packetNs = 0;
    int64_t monotonicMs = 0;
};
SendMoment sendMomentNow();

// The round trip in whole ms (truncated) of a request sent at `sent` whose answer the kernel
// stamped `arrivedNs` (packet clock) and this process read at `readMonotonicMs`. The packet
// clock can be set while we wait: a stamp before the send, or later than the read (allowing
// 1 ms for the two clocks' different reading), is not believed, and so is no stamp; then the
// time from the send to the read counts.
uint32_t roundTripMs(const SendMoment &sent, std::optional<int64_t> arrivedNs,
                     int64_t readMonotonicMs);
