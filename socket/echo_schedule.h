#pragma once
// When an echo exchange sends its requests. An address that has not answered gets its echo
// again every kEchoRepeatMs until it answers or the time-out ends, so one lost request or a
// router's rate limit does not make a live host silent; at most kEchoRequestsAtMost in all. A
// reply to any of them counts. Every echo path follows this one schedule: on Linux ping sockets
// and raw sockets (in the program or in its helper), on Windows the echo service.

#include <cstdint>
#include <optional>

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
