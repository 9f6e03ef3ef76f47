#include "socket/echo_exchange.h"

#include "socket/echo_schedule.h"
#include "socket/system_random.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

EchoExchange::EchoExchange(EchoExchangeSettings settings) : m_settings(std::move(settings))
{
    if (m_settings.firstSequence) {
        m_firstSequence = *m_settings.firstSequence;
    } else if (const std::optional<uint16_t> drawn = systemRandom16()) {
        m_firstSequence = *drawn;
    } else {
        m_randomFailed = true;
    }
    if (!m_settings.target.empty())
        m_paceOffsetMs = echoPaceOffsetMs(static_cast<uint8_t>(m_settings.target.back()));
}

void EchoExchange::begin(int64_t nowMs)
{
    m_begun = true;
    m_startMs = nowMs;
}

std::optional<int64_t> EchoExchange::nextSendAt() const
{
    if (!m_begun || !m_repeating || outcome.answered)
        return std::nullopt;
    const std::optional<uint32_t> at =
        echoSendAt(static_cast<int>(m_sent.size()), m_settings.timeoutMs, m_paceOffsetMs);
    if (!at)
        return std::nullopt;
    if (m_sent.empty())
        return m_startMs + *at;
    // The repeats keep their second from the first as it left (a driver may send it a little
    // late), and still none at or after the time-out.
    const int64_t firstDue = m_startMs + *echoSendAt(0, m_settings.timeoutMs, m_paceOffsetMs);
    const int64_t late = m_sent.front().at.monotonicMs - firstDue;
    const int64_t repeat = m_startMs + *at + std::max<int64_t>(late, 0);
    if (repeat >= m_startMs + m_settings.timeoutMs)
        return std::nullopt;
    return repeat;
}

bool EchoExchange::timedOut(int64_t nowMs) const
{
    return started() && nowMs - m_startMs >= m_settings.timeoutMs;
}

int32_t EchoExchange::waitMs(int64_t nowMs) const
{
    int64_t wait = m_startMs + m_settings.timeoutMs - nowMs;
    if (const std::optional<int64_t> at = nextSendAt())
        wait = std::min(wait, *at - nowMs);
    return static_cast<int32_t>(std::clamp<int64_t>(wait, 0, INT_MAX));
}

int EchoExchange::sendNext(EchoTransport &transport)
{
    if (m_randomFailed) {
        m_repeating = false;
        return EIO;
    }
    // Header, then the data: the tick (raw requests), then the caller's.
    const size_t k = m_sent.size();
    std::string message = std::string(EchoHeader::kSize, '\0') + m_settings.data;
    EchoHeader header(message);
    header.setType(m_settings.ip6 ? kEchoRequestV6 : kEchoRequestV4);
    header.setCode(0);
    header.setChecksumLe(0);
    header.setIdentifierLe(m_settings.identifier);
    header.setSequenceLe(static_cast<uint16_t>(m_firstSequence + k));
    if (m_settings.tickInData && m_settings.data.size() >= 4)
        storeLe32(message, EchoHeader::kSize, GetTick());
    // The kernel sums ICMPv6 (and a ping socket's ICMP) itself; a raw IPv4 socket sends ours.
    if (!m_settings.ip6)
        header.setChecksumLe(internetChecksumOf(message));

    const SendMoment at = sendMomentNow();
    if (const int error = transport.send(message)) {
        m_repeating = false;
        return error;
    }
    m_sent.push_back({std::move(message), at});
    return 0;
}

EchoExchange::Verdict EchoExchange::consider(const ReceivedIcmp &message, int64_t readMs)
{
    if (m_sent.empty())
        return Verdict::Skip;
    // Time first: a message that came too late does not count, however well it matches. It came
    // when the kernel stamped it, where the stamp can be believed, else when it was read: a
    // thread kept from running past the time-out still takes an answer that came in time.
    const SendMoment &first = m_sent.front().at;
    const int64_t cameMs = first.monotonicMs + roundTripMs(first, message.arrivedNs, readMs);
    if (m_settings.timeoutMs < 0 || cameMs - m_startMs > m_settings.timeoutMs)
        return Verdict::Late;
    // An answer to any request sent so far counts, and only to one of them.
    for (size_t k = 0; k < m_sent.size(); ++k) {
        if (!answersRequest(message, m_sent[k].message, m_settings.target, m_settings.ip6))
            continue;
        if (message.localError != 0) {
            outcome.error = message.localError;
            return Verdict::Failed;
        }
        outcome.answered = true;
        outcome.request = k;
        outcome.roundTripMs = roundTripMs(m_sent[k].at, message.arrivedNs, readMs);
        return Verdict::Accept;
    }
    return Verdict::Skip;
}

EchoOutcome runEchoExchange(EchoExchange &exchange, EchoTransport &transport)
{
    const auto ended = [&exchange]() {
        exchange.outcome.requestsSent = exchange.requestsSent();
        return exchange.outcome;
    };
    exchange.begin(monotonicMs());
    for (;;) {
        const int64_t now = monotonicMs();
        if (const std::optional<int64_t> at = exchange.nextSendAt(); at && now >= *at) {
            const int error = exchange.sendNext(transport);
            // The first that does not leave ends the exchange; a repeat, the repeats.
            if (error != 0 && exchange.requestsSent() == 0) {
                exchange.outcome.error = error;
                exchange.outcome.sent = false;
                return ended();
            }
            continue;
        }
        // Past the time-out only what is already waiting is read (so a time-out of 0 still
        // takes an answer that waits, and a thread that ran late the answers that came in
        // time); the first thing that is not such an answer ends the exchange.
        const bool over = exchange.timedOut(now);
        ReceivedIcmp message;
        int error = 0;
        switch (transport.receive(over ? 0 : exchange.waitMs(now), message, error)) {
        case EchoRead::TimedOut:
        case EchoRead::Other:
            if (over)
                return ended();
            continue;
        case EchoRead::Failed:
            exchange.outcome.error = error;
            return ended();
        case EchoRead::Message:
            break;
        }
        switch (exchange.consider(message, monotonicMs())) {
        case EchoExchange::Verdict::Skip:
            continue;
        case EchoExchange::Verdict::Accept:
        case EchoExchange::Verdict::Late:
        case EchoExchange::Verdict::Failed:
            return ended();
        }
    }
}
