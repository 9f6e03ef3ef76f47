#pragma once
// The raw-socket path without a raw socket in this process. A user who may not use ping sockets
// runs the program with CAP_NET_RAW as a file capability; a raw socket is that right itself, and
// the window framework loads plugins from places the user chooses. So, at start-up and before any
// thread, the process forks a helper that alone holds the raw sockets and no capability, and the
// program itself keeps neither. The helper is no generic raw socket: it sends one checked ICMP or
// ICMPv6 echo request per exchange and hands back only the packet that the echo client's own
// acceptance rule picks, with its time; it refuses everything else. It loads nothing, never
// execs, and ends with the program (PR_SET_PDEATHSIG, and the hang-up of its socket pair).
// Windows has no helper: the echo service needs no right.

#include "socket/addresses.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One exchange as the program asks for it.
struct RawEchoRequest {
    std::optional<int32_t> ttl;      // 0 to 255 (one the kernel refuses leaves its default)
    TVarSin target{};                // AF_INET or AF_INET6: the one destination
    std::optional<TVarSin> source;   // a local address to send from, of the target's family
    int32_t timeoutMs = 0;           // 0 or more
    std::string message;             // the ICMP or ICMPv6 echo request, without any IP header
    // Its repeats, sent on the schedule of echo_schedule.h while nothing answers: each an echo
    // request with the first one's identifier and a sequence number of its own. The helper keeps
    // the schedule itself, so no caller can make it send faster.
    std::vector<std::string> repeats;
};

// What came of it.
struct RawEchoAnswer {
    int error = 0;          // 0: accepted; else errno (ETIMEDOUT: nothing in time; EINVAL: refused)
    bool sent = true;       // false: the request did not leave (error is the send's)
    std::string refusal;    // why the request was refused, when it was
    uint32_t elapsed = 0;   // ms from the send of the request it answers to its arrival
    TVarSin from{};         // the accepted packet's sender
    std::string packet;     // the accepted packet as read (IPv4: with its IP header)
};

// The echo client's part, run inside the helper: its bounds of a request and its acceptance rule.
enum class RawEchoVerdict { Skip, Accept, Late };
struct RawEchoRules {
    size_t shortestMessage = 8;
    size_t longestMessage = 65535;
    int receiveBuffer = 0; // SO_RCVBUF of the raw socket
    // packet as read, its sender's address bytes, the request as sent, the target's address bytes.
    RawEchoVerdict (*classify)(std::string_view packet, std::string_view source, bool ip6,
                               std::string_view request, std::string_view target,
                               uint32_t elapsed, int32_t timeoutMs) = nullptr;
};

// Starts the helper, which opens `ipv4Sockets` raw ICMP sockets (and a few ICMPv6 ones) with the
// CAP_NET_RAW of this process and then gives up every capability. Call only from a process
// without threads that holds CAP_NET_RAW in its permitted set. Empty when the helper serves, else
// what failed. This process still holds its capabilities afterwards: limitCapabilities drops them.
[[nodiscard]] std::string startRawEchoHelper(size_t ipv4Sockets, const RawEchoRules &rules);

// Whether this process's raw-socket echoes go through the helper.
bool rawEchoHelperRunning();

// One exchange through the helper; thread-safe, blocks until the helper answers (at the latest
// shortly after the time-out). Without a helper, or when it is gone: an error.
RawEchoAnswer echoThroughHelper(const RawEchoRequest &request);
// The same with the request's bytes as they are, for tests that play a hostile program: waits
// for the answer as for a request with time-out timeoutMs.
RawEchoAnswer requestThroughHelper(std::string_view requestBytes, int32_t timeoutMs);

// --- The bytes between the program and the helper (raw_echo_request.cpp) ---
// A request is a row of fields, each a tag byte, a 16-bit length (low byte first) and the value:
// 'A' target address (4 or 16 bytes), 'S' source address (optional), 'H' TTL (optional) and 'W'
// time-out (4 bytes each, low byte first, signed), 'M' the echo message: the first, then its
// repeats, kEchoRequestsAtMost in all at most. The other fields at most once each.
std::string encodeRawEchoRequest(const RawEchoRequest &request);
// Reads and checks a request: empty when it is one echo request the helper may send, else the
// refusal in words. Each message must be an echo request of the target's family (type 8 or 128,
// code 0) without an IP header, of a length within the rules' bounds; the repeats carry the
// first one's identifier and no two the same sequence number.
std::string readRawEchoRequest(std::string_view bytes, const RawEchoRules &rules,
                               RawEchoRequest &request);
std::string encodeRawEchoAnswer(const RawEchoAnswer &answer);
// False when the bytes are no answer.
bool readRawEchoAnswer(std::string_view bytes, RawEchoAnswer &answer);
