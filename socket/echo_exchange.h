#pragma once
// One echo exchange with one host, written once for every way of carrying it: a ping socket, a
// raw socket in the program, a raw socket in its helper. The exchange owns its requests (the
// identifier it is given, a sequence number for each request), their schedule (echo_schedule.h,
// paced by the target's share of the second), the acceptance rule (echo_packet.h), the time
// from the request that was answered, and the outcome. A transport only sends one request and reads ICMP
// messages. Platform-free: the clocks and the random source are the socket layer's interfaces.
//
// Two ways to drive it: runEchoExchange blocks on one transport (one thread per exchange, as
// the probes do); the raw-socket helper drives many from one poll loop through the same calls.

#include "socket/echo_packet.h"
#include "socket/tick.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one exchange sends and to whom.
struct EchoExchangeSettings {
    bool ip6 = false;
    std::string target;          // the target's address bytes, network order (4 or 16)
    uint16_t identifier = 0;     // as bytes 4 and 5 of every request carry it, low byte first
    // Request k carries sequence number firstSequence + k (low byte first); drawn at random
    // when not given.
    std::optional<uint16_t> firstSequence;
    // The echo data behind the 8-byte header, as every request carries them but for the tick
    // that raw requests carry in their first 4 bytes.
    std::string data;
    bool tickInData = false;
    int32_t timeoutMs = 0;       // 0 or more
};

// How a transport's read ended.
enum class EchoRead {
    Message,  // an ICMP message that may answer (the ReceivedIcmp is filled)
    Other,    // something that cannot answer any request: read on
    TimedOut, // nothing within the wait
    Failed,   // the transport failed (its error given)
};

// What carries an exchange: sends one request, reads what may answer it.
class EchoTransport {
public:
    virtual ~EchoTransport() = default;
    // Sends one request (the ICMP message, its IPv4 checksum written): 0 or the system's error.
    virtual int send(std::string_view message) = 0;
    // Waits at most waitMs (0: only what is waiting) for one message. The message's views stay
    // valid until the next read. `error` is set when the read failed.
    virtual EchoRead receive(int32_t waitMs, ReceivedIcmp &message, int &error) = 0;
};

// How an exchange ended.
struct EchoOutcome {
    bool answered = false;     // a message was accepted
    int error = 0;             // not answered: the system's error of a failure, 0 for a time-out
    bool sent = true;          // false: the first request did not leave (error is the send's)
    size_t request = 0;        // answered: which request (0 the first)
    uint32_t roundTripMs = 0;  // answered: from the send of that request to the arrival
    size_t requestsSent = 0;
};

class EchoExchange {
public:
    enum class Verdict { Skip, Accept, Late, Failed };

    explicit EchoExchange(EchoExchangeSettings settings);

    size_t requestsSent() const { return m_sent.size(); }
    bool started() const { return m_begun; }

    // The exchange begins at `nowMs` (monotonic clock): its time-out and schedule count from here.
    void begin(int64_t nowMs);
    // When the next request is due, on the monotonic clock (monotonicMs): the first at the
    // target's pace offset, the repeats a second apart while nothing has answered; nullopt when
    // none is left, or before the exchange began.
    std::optional<int64_t> nextSendAt() const;
    // Whether the time-out has passed at `nowMs` (only an exchange that began times out), and
    // when it does.
    bool timedOut(int64_t nowMs) const;
    int64_t deadlineMs() const { return m_startMs + m_settings.timeoutMs; }
    // How long a driver may wait at `nowMs` before the next send or the time-out, in ms.
    int32_t waitMs(int64_t nowMs) const;

    // Builds the next request (its sequence number, the tick) and sends it now: 0 or the send's
    // error. A repeat that does not leave ends the repeats (the exchange waits on for what was
    // sent).
    int sendNext(EchoTransport &transport);

    // One message read at `readMs` (monotonic clock): accepted when it answers any request sent
    // so far, timed from that request; late when it came after the time-out (when the kernel
    // stamped it, where the stamp is believed, else when it was read); failed when it is our
    // own stack's refusal of one of our requests.
    Verdict consider(const ReceivedIcmp &message, int64_t readMs);

    // Set once the exchange is over.
    EchoOutcome outcome;

private:
    struct Sent {
        std::string message;
        SendMoment at;
    };

    EchoExchangeSettings m_settings;
    uint16_t m_firstSequence = 0;
    uint32_t m_paceOffsetMs = 0;
    bool m_randomFailed = false;
    bool m_begun = false;
    bool m_repeating = true;
    int64_t m_startMs = 0;
    std::vector<Sent> m_sent;
};

// Begins the exchange now and runs it on one transport until it is answered, fails or times
// out. The transport is asked to wait only until the next repeat or the time-out, so unrelated
// traffic cannot stretch the exchange beyond its time-out; past it, what already waits is read
// until the first thing that is no answer in time (a time-out of 0 still takes an answer that
// waits, and a thread that ran late one that came in time).
EchoOutcome runEchoExchange(EchoExchange &exchange, EchoTransport &transport);
