#pragma once
// The raw-socket path without a raw socket in this process. A user who may not use ping sockets
// runs the program with CAP_NET_RAW as a file capability; a raw socket is that right itself, and
// the window framework loads plugins from places the user chooses. So, at start-up and before any
// thread, the process forks a helper that alone holds the raw sockets and no capability, and the
// program itself keeps neither. The helper is no generic raw socket: it runs the one echo exchange
// (echo_exchange.h) with the parameters a ping socket's user has (target, TTL, data size,
// time-out), within the program's own bounds and no faster than one sweep needs, and hands back
// only the packet that the exchange accepted, with its time; it refuses everything else. It loads nothing, never
// execs, and ends with the program (PR_SET_PDEATHSIG, and the hang-up of its socket pair).
// Windows has no helper: the echo service needs no right.

#include "socket/addresses.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One exchange as the program asks for it: only what a ping socket's user chooses too. The
// helper draws the identifier (at random, distinct among its exchanges and from the ping
// sockets of the host) and the sequence numbers, and builds every request itself.
struct RawEchoRequest {
    TVarSin target{};               // AF_INET or AF_INET6: the one destination
    std::optional<TVarSin> source;  // a local address to send from, of the target's family
    std::optional<int32_t> ttl;     // 0 to 255; absent or 0: the system's default
    int32_t dataSize = 0;           // echo data bytes behind the request's 12-byte head
    int32_t timeoutMs = 0;          // 0 or more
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

// The program's own bounds, which the helper holds every request to: the program never asks
// for more than its sweep's requests, so neither may anyone who takes its place.
struct RawEchoRules {
    int32_t largestData = 0;      // data bytes behind the 12-byte head
    int32_t longestTimeoutMs = 0;
    int receiveBuffer = 0;        // SO_RCVBUF of the raw socket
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
// 'A' target address (4 or 16 bytes), 'S' source address (optional), 'H' TTL (optional), 'D'
// data size and 'W' time-out (4 bytes each, low byte first, signed). Each field at most once.
std::string encodeRawEchoRequest(const RawEchoRequest &request);
// Reads and checks a request: empty when it is one the helper serves, else the refusal in words
// (a data size or time-out beyond the rules' among them).
std::string readRawEchoRequest(std::string_view bytes, const RawEchoRules &rules,
                               RawEchoRequest &request);
std::string encodeRawEchoAnswer(const RawEchoAnswer &answer);
// False when the bytes are no answer.
bool readRawEchoAnswer(std::string_view bytes, RawEchoAnswer &answer);
