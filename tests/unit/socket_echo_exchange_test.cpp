// The exchange driven by a scripted transport, for what no real socket shows on demand: a thread
// that runs late, past its time-out, with answers that came in time waiting for it; and what
// waits behind them.

#include "socket/echo_exchange.h"
#include "socket/tick.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kTarget("\x7f\x00\x00\x02", 4);
constexpr int32_t kTimeoutMs = 300;

// What the transport hands over at one read.
enum class Next {
    Answer,        // the echo reply to the first request
    OtherSequence, // an echo reply to no request of ours
    Other,         // something that cannot answer at all
};

struct Queued {
    Next what;
    // The kernel's stamp, in ms after the first send; none when negative.
    int64_t stampedAfterSendMs;
};

struct LateCase {
    const char *what;
    std::vector<Queued> waiting; // what is read once the thread runs again
    bool answered;
};

// Sends nothing anywhere. After its first send the thread does not run until the time-out has
// passed by `lateMs`; then its reads hand over what was queued meanwhile, and nothing more.
class ScriptedTransport : public EchoTransport {
public:
    ScriptedTransport(std::vector<Queued> waiting, int64_t lateMs)
        : m_waiting(waiting.begin(), waiting.end()), m_lateMs(lateMs)
    {
    }

    int send(std::string_view message) override
    {
        if (m_sent.empty())
            m_firstSentNs = packetClockNs();
        m_sent.emplace_back(message);
        if (m_sent.size() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs + m_lateMs));
        return 0;
    }

    EchoRead receive(int32_t, ReceivedIcmp &message, int &) override
    {
        ++reads;
        if (m_waiting.empty())
            return EchoRead::TimedOut;
        const Queued next = m_waiting.front();
        m_waiting.pop_front();
        if (next.what == Next::Other)
            return EchoRead::Other;
        m_reply = m_sent.front();
        EchoHeader reply(m_reply);
        reply.setType(kEchoReplyV4);
        if (next.what == Next::OtherSequence)
            reply.setSequenceLe(static_cast<uint16_t>(loadLe16(m_reply.data() + 6) + 7));
        message = ReceivedIcmp{};
        message.type = kEchoReplyV4;
        message.source = kTarget;
        message.echo = m_reply;
        if (next.stampedAfterSendMs >= 0)
            message.arrivedNs = m_firstSentNs + next.stampedAfterSendMs * 1'000'000;
        return EchoRead::Message;
    }

    int reads = 0;

private:
    std::deque<Queued> m_waiting;
    int64_t m_lateMs;
    std::vector<std::string> m_sent;
    std::string m_reply;
    int64_t m_firstSentNs = 0;
};

EchoExchangeSettings settings()
{
    EchoExchangeSettings s;
    s.target = kTarget;
    s.identifier = 0x1234;
    s.data = std::string(32, 'x');
    s.timeoutMs = kTimeoutMs;
    return s;
}

const LateCase kLateCases[] = {
    {"an answer stamped in time", {{Next::Answer, 5}}, true},
    {"an answer stamped at the time-out", {{Next::Answer, kTimeoutMs}}, true},
    {"an answer stamped after the time-out", {{Next::Answer, kTimeoutMs + 40}}, false},
    // Without a stamp the read decides, and the read came late.
    {"an answer without a stamp", {{Next::Answer, -1}}, false},
    {"an answer behind another's reply in time",
     {{Next::OtherSequence, 2}, {Next::OtherSequence, 3}, {Next::Answer, 5}}, true},
    // What came after the time-out ends the reading: nothing behind it is looked at.
    {"an answer behind a reply stamped late",
     {{Next::OtherSequence, kTimeoutMs + 20}, {Next::Answer, 5}}, false},
    {"an answer behind something that answers nothing", {{Next::Other, -1}, {Next::Answer, 5}},
     false},
};

TEST(EchoExchangeRunLate, AnswersThatCameInTimeCount)
{
    for (const LateCase &c : kLateCases) {
        SCOPED_TRACE(c.what);
        // Past the time-out by more than any stamp here, so that only the stamps decide.
        ScriptedTransport transport(c.waiting, 100);
        EchoExchange exchange(settings());
        const EchoOutcome outcome = runEchoExchange(exchange, transport);
        EXPECT_EQ(outcome.answered, c.answered);
        EXPECT_EQ(outcome.requestsSent, 1u);
        if (c.answered) {
            EXPECT_EQ(outcome.request, 0u);
            // From the request it answers to the kernel's stamp, not to the late read.
            EXPECT_LE(outcome.roundTripMs, uint32_t(c.waiting.back().stampedAfterSendMs));
        }
    }
}

TEST(EchoExchangeRunLate, EndsWhenNothingMoreWaits)
{
    // Replies to others, all stamped in time, then nothing: read through once, then over.
    std::vector<Queued> waiting(50, Queued{Next::OtherSequence, 10});
    ScriptedTransport transport(waiting, 100);
    EchoExchange exchange(settings());
    EXPECT_FALSE(runEchoExchange(exchange, transport).answered);
    EXPECT_EQ(transport.reads, 51);
}

} // namespace
