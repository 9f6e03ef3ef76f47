// One table of echo exchanges, run against every transport that carries one: ping sockets, a raw
// socket in the program (root), and the raw-socket helper (a user with CAP_NET_RAW, as a file
// capability gives it). Each run is a child in a private network namespace with only `lo`,
// where the kernel answers no echo: a responder on a raw socket of its own plays the target,
// answering as the case says, and notes every request it sees.

#include "pingsend/pingsend.h"
#include "socket/echo_schedule.h"
#include "socket/linux/arrival_stamp.h"
#include "socket/raw_echo_helper.h"
#include "socket/tick.h"
#include "socket/unique_socket.h"
#include "test_support.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Transport { PingSockets, RawInProgram, RawThroughHelper };

std::string nameOf(Transport transport)
{
    switch (transport) {
    case Transport::PingSockets: return "PingSockets";
    case Transport::RawInProgram: return "RawInProgram";
    case Transport::RawThroughHelper: return "RawThroughHelper";
    }
    return "?";
}

// What the target does with the requests it sees.
enum class Plan {
    AnswerTheFirst,     // at once
    AnswerTheSecond,    // the first is lost; the second is answered at once
    AnswerTheFirstLate, // the first is answered once the second has been seen
    MixedNumbers,       // after the second: its numbers with the first's data
    ErrorQuoting,       // host unreachable (3/1), from the target, quoting the first request
    Silent,
    SendFails,          // a target without a route: the request cannot leave
    // The first request answered at once, altered as devices alter it (its data), or so that it
    // answers nothing of ours.
    DataCutTo0, DataCutTo8, DataCutTo16, DataOneByteShort, DataPadded8Zero, DataPadded64Random,
    DataReplaced, DataZeroed,
    BadChecksum, FromAnotherAddress, OtherSequence,
};

struct Case {
    const char *what;
    Plan plan;
    int32_t timeoutMs;
    // The outcome: an echo reply (IE_NoError), another answer, or none (IE_Other, Ping false).
    bool pingTrue;
    TICMPError error;
    size_t requestsSeen; // by the target, until the exchange ended
};

// Silence waits the whole time-out: 5000 ms, the program's own, so that all five requests go.
const Case kCases[] = {
    {"an answer to the first request", Plan::AnswerTheFirst, 2500, true, IE_NoError, 1},
    {"an answer to a later request", Plan::AnswerTheSecond, 2500, true, IE_NoError, 2},
    {"a late answer to the first request", Plan::AnswerTheFirstLate, 2500, true, IE_NoError, 2},
    // Identifier and sequence number decide, whatever the data: an answer to the second.
    {"another request's numbers with this one's data", Plan::MixedNumbers, 2500, true, IE_NoError,
     2},
    {"an error that quotes the request", Plan::ErrorQuoting, 2500, true, IE_UnreachAddr, 1},
    {"silence", Plan::Silent, kEchoTimeoutMs, false, IE_Other, 5},
    {"a send that fails", Plan::SendFails, 2500, false, IE_Other, 0},
    // The data decide nothing: every altered echo of the request counts, timed from it.
    {"a reply without data", Plan::DataCutTo0, 2500, true, IE_NoError, 1},
    {"a reply cut to 8 data bytes", Plan::DataCutTo8, 2500, true, IE_NoError, 1},
    {"a reply cut to 16 data bytes", Plan::DataCutTo16, 2500, true, IE_NoError, 1},
    {"a reply one data byte short", Plan::DataOneByteShort, 2500, true, IE_NoError, 1},
    {"a reply with 8 zero bytes more", Plan::DataPadded8Zero, 2500, true, IE_NoError, 1},
    {"a reply with 64 random bytes more", Plan::DataPadded64Random, 2500, true, IE_NoError, 1},
    {"a reply with data of its own", Plan::DataReplaced, 2500, true, IE_NoError, 1},
    {"a reply with zeroed data", Plan::DataZeroed, 2500, true, IE_NoError, 1},
    // Still nothing: these answer no request of ours.
    {"a reply with a bad checksum", Plan::BadChecksum, 1500, false, IE_Other, 2},
    {"a reply from another address", Plan::FromAnotherAddress, 1500, false, IE_Other, 2},
    {"a reply with another sequence number", Plan::OtherSequence, 1500, false, IE_Other, 2},
};

struct SeenRequest {
    std::string packet;  // as read, with its IPv4 header
    std::string message; // the ICMP message
    int64_t arrivedNs = 0;
};

TVarSin loopback()
{
    TVarSin address{};
    address.AddressV4.sin_family = AF_INET;
    address.AddressV4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The target: sees every echo request to 127.0.0.1 on `listener` and answers on `sender` as the
// plan says, until `stop`.
class Responder {
public:
    Responder(int listener, int sender, int forger, Plan plan)
        : m_listener(listener), m_sender(sender), m_forger(forger), m_plan(plan)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Responder() { finish(); }
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<SeenRequest> seen;
    std::string error;

private:
    void send(std::string message, bool badChecksum = false, bool forged = false)
    {
        EchoHeader(message).setChecksumLe(0);
        EchoHeader(message).setChecksumLe(
            static_cast<uint16_t>(internetChecksumOf(message) ^ (badChecksum ? 0x0101 : 0)));
        const TVarSin to = loopback();
        if (sendto(forged ? m_forger : m_sender, message.data(), message.size(), 0,
                   reinterpret_cast<const sockaddr *>(&to), sinLength(to))
            < 0)
            error = std::string("sendto: ") + std::strerror(errno);
    }
    void reply(std::string message, bool badChecksum = false, bool forged = false)
    {
        EchoHeader(message).setType(kEchoReplyV4);
        send(std::move(message), badChecksum, forged);
    }

    // The first request's echo, its data altered as the plan says.
    std::string altered(const std::string &request) const
    {
        const std::string header = request.substr(0, EchoHeader::kSize);
        const std::string data = request.substr(EchoHeader::kSize);
        switch (m_plan) {
        case Plan::DataCutTo0: return header;
        case Plan::DataCutTo8: return header + data.substr(0, 8);
        case Plan::DataCutTo16: return header + data.substr(0, 16);
        case Plan::DataOneByteShort: return header + data.substr(0, data.size() - 1);
        case Plan::DataPadded8Zero: return request + std::string(8, '\0');
        case Plan::DataPadded64Random: {
            std::string padding(64, '\0');
            for (size_t i = 0; i < padding.size(); ++i)
                padding[i] = static_cast<char>(i * 73 + 19);
            return request + padding;
        }
        case Plan::DataReplaced: return header + std::string(data.size(), '\xa5');
        case Plan::DataZeroed: return header + std::string(data.size(), '\0');
        default: return request;
        }
    }

    void act()
    {
        switch (m_plan) {
        case Plan::AnswerTheFirst:
            if (seen.size() == 1)
                reply(seen[0].message);
            break;
        case Plan::AnswerTheSecond:
            if (seen.size() == 2)
                reply(seen[1].message);
            break;
        case Plan::AnswerTheFirstLate:
            if (seen.size() == 2)
                reply(seen[0].message);
            break;
        case Plan::MixedNumbers:
            if (seen.size() == 2) {
                std::string mixed = seen[0].message;
                mixed.replace(0, EchoHeader::kSize, seen[1].message, 0, EchoHeader::kSize);
                reply(mixed);
            }
            break;
        case Plan::ErrorQuoting:
            if (seen.size() == 1) {
                std::string report(8, '\0');
                report[0] = static_cast<char>(kUnreachV4);
                report[1] = 1; // host unreachable
                // The IPv4 header of the request and its first 8 bytes, as RFC 792 quotes.
                const size_t header = 4 * (static_cast<uint8_t>(seen[0].packet[0]) & 0x0F);
                report += seen[0].packet.substr(0, header + 8);
                send(report);
            }
            break;
        case Plan::Silent:
        case Plan::SendFails:
            break;
        case Plan::BadChecksum:
        case Plan::FromAnotherAddress:
            reply(seen.back().message, m_plan == Plan::BadChecksum, m_plan == Plan::FromAnotherAddress);
            break;
        case Plan::OtherSequence: {
            std::string other = seen.back().message;
            EchoHeader(other).setSequenceLe(static_cast<uint16_t>(loadLe16(other.data() + 6) + 100));
            reply(other);
            break;
        }
        default: // the data plans
            if (seen.size() == 1)
                reply(altered(seen[0].message));
            break;
        }
    }

    void run()
    {
        for (;;) {
            pollfd ready{m_listener, POLLIN, 0};
            const int n = poll(&ready, 1, 100);
            if (n == 0 && m_stop)
                return;
            if (n <= 0)
                continue;
            char buffer[2048];
            const StampedDatagram datagram =
                receiveStamped(m_listener, buffer, sizeof buffer, nullptr, 0);
            if (datagram.length <= 0)
                continue;
            const std::string packet(buffer, size_t(datagram.length));
            const size_t offset = 4 * (static_cast<uint8_t>(packet[0]) & 0x0F);
            if (offset + EchoHeader::kSize > packet.size()
                || uint8_t(packet[offset]) != kEchoRequestV4)
                continue;
            seen.push_back({packet, packet.substr(offset), datagram.arrivedNs.value_or(0)});
            act();
        }
    }

    int m_listener, m_sender, m_forger;
    Plan m_plan;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One case on the transport set up in this child.
void runCase(ChildReport &checks, Transport transport, const Case &c, int listener, int sender,
             int forger)
{
    const std::string at = nameOf(transport) + ": " + c.what;
    Responder responder(listener, sender, forger, c.plan);
    TPINGSend pinger;
    pinger.Timeout = c.timeoutMs;
    const char *host = c.plan == Plan::SendFails ? "192.0.2.1" : "127.0.0.1";
    const int64_t beganNs = packetClockNs();
    const auto began = std::chrono::steady_clock::now();
    const bool answered = pinger.Ping(host);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
    // Whatever the exchange sent has arrived by now; nothing may follow its end (waited out only
    // for the first cases: the others would repeat it).
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pingTrue && c.plan <= Plan::ErrorQuoting ? 1200 : 200));
    responder.finish();
    const std::vector<SeenRequest> &seen = responder.seen;
    checks.checkEq(responder.error, std::string(), at + ": responder");
    checks.checkEq(answered, c.pingTrue, at + ": Ping");
    checks.checkEq(int(pinger.ReplyError()), int(c.error), at + ": ReplyError");
    checks.checkEq(seen.size(), c.requestsSeen, at + ": requests the target saw");
    if (c.pingTrue)
        checks.checkEq(pinger.ReplyFrom(), std::string("127.0.0.1"), at + ": ReplyFrom");
    else
        checks.checkEq(pinger.PingTime(), -1, at + ": PingTime");
    checks.checkEq(pinger.failureError(), c.plan == Plan::SendFails ? ENETUNREACH : 0,
                   at + ": failureError");
    if (c.plan == Plan::SendFails)
        checks.check(took < 1000, at + ": a request that cannot leave waited " + std::to_string(took) + " ms");

    switch (c.plan) {
    default: // the first answered at once, its data altered
    case Plan::AnswerTheFirst:
    case Plan::ErrorQuoting:
        checks.check(pinger.PingTime() >= 0 && pinger.PingTime() < 1000,
                     at + ": time " + std::to_string(pinger.PingTime()) + " ms");
        break;
    case Plan::AnswerTheSecond:
    case Plan::MixedNumbers:
        // The second left 1000 ms or more into the call.
        checks.check(pinger.PingTime() >= 0 && pinger.PingTime() <= took - 1000 + 1,
                     at + ": time " + std::to_string(pinger.PingTime())
                         + " ms not from the second request (call " + std::to_string(took) + " ms)");
        break;
    case Plan::AnswerTheFirstLate:
        // The answer left after the second request, a second after the first (less up to 2 ms:
        // the exchange counts whole milliseconds from a start read truncated).
        checks.check(pinger.PingTime() >= 1000 - 2, at + ": time " + std::to_string(pinger.PingTime())
                                                        + " ms not from the first request");
        break;
    case Plan::Silent:
    case Plan::BadChecksum:
    case Plan::FromAnotherAddress:
    case Plan::OtherSequence:
        checks.check(took >= c.timeoutMs - 2, at + ": ended " + std::to_string(took) + " ms into a "
                                                  + std::to_string(c.timeoutMs) + " ms time-out");
        checks.check(took < c.timeoutMs + 1000, at + ": ended " + std::to_string(took) + " ms into a "
                                                    + std::to_string(c.timeoutMs) + " ms time-out");
        break;
    case Plan::SendFails:
        break;
    }

    // One identifier; each request its own sequence number; request k no sooner than k seconds
    // into the exchange. (Later is allowed: a loaded machine sends late.)
    for (size_t k = 0; k < seen.size(); ++k) {
        const std::string &message = seen[k].message;
        checks.checkEq(message.size(), size_t(transport == Transport::PingSockets ? 52 : 44),
                       at + ": request length");
        if (message.size() < EchoHeader::kSize)
            continue;
        checks.checkEq(message.substr(4, 2), seen[0].message.substr(4, 2), at + ": one identifier");
        for (size_t j = 0; j < k; ++j)
            checks.check(seen[j].message.substr(6, 2) != message.substr(6, 2),
                         at + ": a sequence number used twice");
        if (k > 0 && seen[k].arrivedNs != 0)
            checks.check(seen[k].arrivedNs - beganNs >= int64_t(k) * kEchoRepeatMs * 1000000 - 2'000'000,
                         at + ": request " + std::to_string(k) + " came "
                             + std::to_string((seen[k].arrivedNs - beganNs) / 1000000)
                             + " ms into the exchange");
    }
}

class EchoExchangeCases : public testing::TestWithParam<Transport> {};

TEST_P(EchoExchangeCases, EveryCaseOnThisTransport)
{
    const Transport transport = GetParam();
    if (transport == Transport::RawThroughHelper && geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id with CAP_NET_RAW";
    EXPECT_CHILD_PASSES(runInChild(
        [transport](ChildReport &checks) {
            if (const std::string error = enterNewNetwork(); !error.empty())
                return checks.skip(error);
            writeSysctl("net/ipv4/icmp_echo_ignore_all", "1"); // only the responder answers
            writeSysctl("net/ipv4/ping_group_range",
                        transport == Transport::PingSockets ? "0 2147483647" : "1 0");
            // The target's sockets, opened with root's right: they stay usable afterwards.
            UniqueSocket listener(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            UniqueSocket sender(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            // A forger on the LAN: our replies, from another address.
            UniqueSocket forger(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            TVarSin elsewhere = loopback();
            elsewhere.AddressV4.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 4);
            const int on = 1;
            if (!listener.valid() || !sender.valid() || !forger.valid()
                || bind(forger.get(), reinterpret_cast<const sockaddr *>(&elsewhere), sinLength(elsewhere)) != 0
                || setsockopt(listener.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
                return checks.skip(std::string("no raw ICMP sockets: ") + std::strerror(errno));
            switch (transport) {
            case Transport::PingSockets:
                installIcmpService(loadIcmpService());
                if (!IcmpServiceReady)
                    return checks.fail("no ping sockets");
                break;
            case Transport::RawInProgram:
                installIcmpService({});
                break;
            case Transport::RawThroughHelper: {
                const uint64_t netRaw = capabilityBit(CAP_NET_RAW);
                if (std::string e = becomeTestUser(netRaw, netRaw, 0, 0); !e.empty())
                    return checks.fail(e);
                if (const std::string problem = pingSendStartup(4); !problem.empty())
                    return checks.fail("pingSendStartup: " + problem);
                if (!rawEchoHelperRunning())
                    return checks.fail("no helper");
                break;
            }
            }
            for (const Case &c : kCases)
                runCase(checks, transport, c, listener.get(), sender.get(), forger.get());
        },
        std::chrono::seconds(90)));
}

INSTANTIATE_TEST_SUITE_P(Transports, EchoExchangeCases,
                         testing::Values(Transport::PingSockets, Transport::RawInProgram,
                                         Transport::RawThroughHelper),
                         [](const testing::TestParamInfo<Transport> &param) {
                             return nameOf(param.param);
                         });

} // namespace
