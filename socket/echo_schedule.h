#pragma once
// When an echo exchange sends its requests. An address that has not answered gets its echo
// again every kEchoRepeatMs until it answers or the time-out ends, so one lost request or a
// router's rate limit does not make a live host silent; at most kEchoRequestsAtMost in all. A
// reply to any of them counts. Both echo paths on Linux (ping sockets, raw sockets, in the
// program or in its helper) follow this one schedule.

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

// When request `index` (0 the first) leaves, in ms after the first; nullopt when there is no
// such request in an exchange of `timeoutMs`: beyond the last one, or at or after the time-out
// (an answer could not come in time). The first always leaves.
constexpr std::optional<uint32_t> echoSendAt(int index, int32_t timeoutMs)
{
    if (index < 0 || index >= kEchoRequestsAtMost)
        return std::nullopt;
    const uint32_t at = static_cast<uint32_t>(index) * kEchoRepeatMs;
    if (index > 0 && (timeoutMs < 0 || at >= static_cast<uint32_t>(timeoutMs)))
        return std::nullopt;
    return at;
}

// How many requests an exchange of `timeoutMs` sends when nothing answers.
constexpr int echoRequestsWithin(int32_t timeoutMs)
{
    int count = 0;
    while (echoSendAt(count, timeoutMs))
        ++count;
    return count;
}
