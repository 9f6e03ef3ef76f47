#pragma once
// When an echo exchange sends its requests. An address that has not answered gets its echo
// again every kEchoRepeatMs until it answers or the time-out ends, so one lost request or a
// router's rate limit does not make a live host silent; at most kEchoRequestsAtMost in all. A
// reply to any of them counts. Every echo path follows this one schedule: on Linux ping sockets
// and raw sockets (in the program or in its helper), on Windows the echo service.

#include <cstdint>
#include <optional>

// The sweep's times, each in the header of the layer whose policy it is, and how they add up:
//   kEchoTimeoutMs (here)     how long an echo waits for its answer: TNetClient's Timeout by
//                             default; the raw-socket helper waits no longer for anyone.
//   kEchoRepeatMs (here)      repeats a second apart: kEchoTimeoutMs / kEchoRepeatMs = 5
//                             requests at most, the last one a second before the time-out.
//   kLookupBound (probe/utils.h)  the longest wait for an answering host's name.
//   kPollIntervalMs (app/Varkesh_f.h)  how often the window asks whether every probe reported.
// A probe reports at the latest kEchoTimeoutMs + kLookupBound after its start (13 s), and the
// sweep ends at the first poll after the last report, so within 14 s of the first probe.
inline constexpr int32_t kEchoTimeoutMs = 5000;
inline constexpr uint32_t kEchoRepeatMs = 1000;
inline constexpr int kEchoRequestsAtMost = 5;

// Pacing. A sweep's requests of one round would otherwise leave within a few milliseconds, and a
// router that limits echo requests (100 a second, burst 20, as firewalls and control planes are
// set) lets only its burst through: so each address's requests leave at its share of the second,
// its address's last byte (the host number of a /24) of kEchoPaceSpanMs, and every round spreads
// over the second. The span ends short of the second so that an all-alive /24 is answered by the
// window's first poll (kPollIntervalMs).
inline constexpr uint32_t kEchoPaceSpanMs = 900;
// The shares come in slots of kEchoPaceSlotMs, a few addresses each: threads whose sends fall due
// together wake together, where 254 wake-ups a second, each from an idle processor, cost a sweep
// half as much CPU again.
inline constexpr uint32_t kEchoPaceSlotMs = 25;

// The pace offset of an address whose last byte is `lastByte`: 0 to 875 ms, in whole slots.
constexpr uint32_t echoPaceOffsetMs(uint8_t lastByte)
{
    return lastByte * (kEchoPaceSpanMs / kEchoPaceSlotMs) / 256 * kEchoPaceSlotMs;
}

// When request `index` (0 the first) leaves, in ms after the exchange began; nullopt when there
// is no such request in an exchange of `timeoutMs`: beyond the last one, or at or after the
// time-out (an answer could not come in time). The first always leaves: at `offsetMs`, the
// address's pace offset, where a whole repeat interval is left after it before the time-out
// (else at once, as a short time-out has no room to spread), the others a second apart.
constexpr std::optional<uint32_t> echoSendAt(int index, int32_t timeoutMs, uint32_t offsetMs = 0)
{
    if (index < 0 || index >= kEchoRequestsAtMost)
        return std::nullopt;
    if (timeoutMs < 0 || offsetMs + kEchoRepeatMs > static_cast<uint32_t>(timeoutMs))
        offsetMs = 0;
    const uint32_t at = offsetMs + static_cast<uint32_t>(index) * kEchoRepeatMs;
    if (index > 0 && (timeoutMs < 0 || at >= static_cast<uint32_t>(timeoutMs)))
        return std::nullopt;
    return at;
}

// How many requests an exchange of `timeoutMs` sends when nothing answers.
constexpr int echoRequestsWithin(int32_t timeoutMs, uint32_t offsetMs = 0)
{
    int count = 0;
    while (echoSendAt(count, timeoutMs, offsetMs))
        ++count;
    return count;
}
