#include "icmpservice/icmp_service.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/ip6.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <set>
#include <vector>

// Echoes through the ping-socket service, each test inside a private network namespace where the
// only peer is the kernel on `lo` (and, for ICMP errors, a raw socket of the test itself).

namespace {

constexpr uint32_t kGenerousMs = 5000; // only reached when something is broken
constexpr uint32_t kShortMs = 300;     // for echoes that must stay unanswered
const std::string kData(44, '7');

bool allowPingSockets()
{
    return writeSysctl("net/ipv4/ping_group_range", "0 2147483647");
}

bool silenceEchoReplies()
{
    return writeSysctl("net/ipv4/icmp_echo_ignore_all", "1") &&
           writeSysctl("net/ipv6/icmp/echo_ignore_all", "1");
}

IPAddr ipv4(const char *text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

sockaddr_in6 ipv6(const char *text)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
}

TVarSin addressOf(const char *text)
{
    TVarSin address{};
    if (std::strchr(text, ':')) {
        address.AddressV6 = ipv6(text);
    } else {
        address.AddressV4.sin_family = AF_INET;
        address.AddressV4.sin_addr.s_addr = ipv4(text);
    }
    return address;
}

// One echo on a handle, as the echo client asks for it.
struct Echo {
    uint32_t count = 0; // 1: answered
    int error = 0;
    uint32_t status = 0;
    std::string from;
    uint32_t roundTrip = 0;
    std::string data;
};

Echo echoOn(const IcmpServiceEntries &entries, IcmpHandle handle, const char *target,
            uint32_t timeout, uint8_t ttl = 128, std::string_view data = kData)
{
    IcmpEchoCall call;
    call.target = addressOf(target);
    call.ttl = ttl;
    call.data = data;
    call.timeoutMs = timeout;
    errno = 0;
    const IcmpEchoResult result = entries.IcmpEcho(handle, call);
    Echo echo;
    echo.error = errno;
    echo.count = result.answered ? 1 : 0;
    echo.status = result.status;
    echo.from = result.answered ? GetSinIP(result.from) : std::string();
    echo.roundTrip = result.roundTripMs;
    echo.data = result.data;
    return echo;
}

Echo failedEcho(int error)
{
    Echo echo;
    echo.error = error;
    return echo;
}

// Echoes on a fresh handle of the family and closes it again, as the echo client does.
Echo echoV4(const IcmpServiceEntries &entries, const char *target, uint32_t timeout,
            uint8_t ttl = 128)
{
    const IcmpHandle handle = entries.IcmpCreateFile();
    if (handle == kInvalidIcmpHandle)
        return failedEcho(errno);
    const Echo echo = echoOn(entries, handle, target, timeout, ttl);
    EXPECT_TRUE(entries.IcmpCloseHandle(handle));
    return echo;
}

Echo echoV6(const IcmpServiceEntries &entries, const char *target, uint32_t timeout)
{
    const IcmpHandle handle = entries.Icmp6CreateFile();
    if (handle == kInvalidIcmpHandle)
        return failedEcho(errno);
    const Echo echo = echoOn(entries, handle, target, timeout);
    EXPECT_TRUE(entries.IcmpCloseHandle(handle));
    return echo;
}

TEST(IcmpServiceEchoTest, LoadFollowsPingGroupRange)
{
    ENTER_PRIVATE_NETWORK();

    // A new namespace starts with "1 0": nobody, root included, gets ping sockets.
    ASSERT_TRUE(writeSysctl("net/ipv4/ping_group_range", "1 0"));
    IcmpServiceEntries refused = loadIcmpService();
    EXPECT_EQ(refused.IcmpCreateFile, nullptr);
    EXPECT_EQ(refused.Icmp6CreateFile, nullptr);
    // The rest stays, so that readiness rests on the create entries alone.
    EXPECT_NE(refused.IcmpCloseHandle, nullptr);
    EXPECT_NE(refused.IcmpEcho, nullptr);

    ASSERT_TRUE(allowPingSockets());
    const IcmpServiceEntries allowed = loadIcmpService();
    ASSERT_NE(allowed.IcmpCreateFile, nullptr);
    ASSERT_NE(allowed.Icmp6CreateFile, nullptr);
    EXPECT_NE(allowed.IcmpCloseHandle, nullptr);
    for (IcmpCreateFileFn create : {allowed.IcmpCreateFile, allowed.Icmp6CreateFile}) {
        const IcmpHandle handle = create();
        ASSERT_NE(handle, kInvalidIcmpHandle);
        EXPECT_TRUE(allowed.IcmpCloseHandle(handle));
        EXPECT_FALSE(allowed.IcmpCloseHandle(handle)) << "closed already";
    }

    // A handle opened before the range closes keeps working; a new one is refused with EACCES.
    ASSERT_TRUE(writeSysctl("net/ipv4/ping_group_range", "1 0"));
    errno = 0;
    EXPECT_EQ(allowed.IcmpCreateFile(), kInvalidIcmpHandle);
    EXPECT_EQ(errno, EACCES);
}

TEST(IcmpServiceEchoTest, LoopbackRepliesOnBothFamilies)
{
    ENTER_PRIVATE_NETWORK();
    ASSERT_TRUE(allowPingSockets());
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.IcmpCreateFile, nullptr);
    ASSERT_NE(entries.Icmp6CreateFile, nullptr);

    for (const char *target : {"127.0.0.1", "127.0.0.9"}) {
        SCOPED_TRACE(target);
        const Echo echo = echoV4(entries, target, kGenerousMs);
        ASSERT_EQ(echo.count, 1u) << std::strerror(echo.error);
        EXPECT_EQ(echo.status, IcmpStatus::Success);
        EXPECT_EQ(echo.from, target);
        EXPECT_LT(echo.roundTrip, kGenerousMs);
        ASSERT_EQ(echo.data.size(), kData.size());
        EXPECT_EQ(echo.data, kData);
    }

    const Echo echo = echoV6(entries, "::1", kGenerousMs);
    ASSERT_EQ(echo.count, 1u) << std::strerror(echo.error);
    EXPECT_EQ(echo.status, IcmpStatus::Success);
    EXPECT_EQ(echo.from, "::1");
    EXPECT_LT(echo.roundTrip, kGenerousMs);
}

// Left to the kernel, ping sockets get identifiers from a counter: one seen request tells all
// the others. Ours are random, and distinct among the process's open handles.
TEST(IcmpServiceEchoTest, HandlesTakeRandomDistinctIdentifiers)
{
    ENTER_PRIVATE_NETWORK();
    ASSERT_TRUE(allowPingSockets());
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.IcmpCreateFile, nullptr);
    ASSERT_NE(entries.Icmp6CreateFile, nullptr);
    constexpr int kHandles = 32;
    for (const bool ip6 : {false, true}) {
        SCOPED_TRACE(ip6 ? "IPv6" : "IPv4");
        std::vector<IcmpHandle> handles;
        std::set<uint16_t> identifiers;
        int steps = 0;
        uint16_t previous = 0;
        for (int i = 0; i < kHandles; ++i) {
            const IcmpHandle handle = ip6 ? entries.Icmp6CreateFile() : entries.IcmpCreateFile();
            ASSERT_NE(handle, kInvalidIcmpHandle);
            handles.push_back(handle);
            const Echo echo = echoOn(entries, handle, ip6 ? "::1" : "127.0.0.1", kGenerousMs);
            EXPECT_EQ(echo.count, 1u) << std::strerror(echo.error);
            sockaddr_in6 local{}; // large enough for either family; the port lies alike
            socklen_t length = sizeof local;
            ASSERT_EQ(getsockname(int(handle), reinterpret_cast<sockaddr *>(&local), &length), 0);
            const uint16_t identifier = ntohs(local.sin6_port);
            identifiers.insert(identifier);
            if (i > 0 && uint16_t(identifier - previous) == 1)
                ++steps;
            previous = identifier;
        }
        EXPECT_EQ(identifiers.size(), size_t(kHandles)) << "identifiers repeat";
        EXPECT_LT(steps, kHandles / 2) << "identifiers count up";
        for (const IcmpHandle handle : handles)
            EXPECT_TRUE(entries.IcmpCloseHandle(handle));
    }
}

TEST(IcmpServiceEchoTest, SilenceIsATimeOut)
{
    ENTER_PRIVATE_NETWORK();
    ASSERT_TRUE(allowPingSockets());
    ASSERT_TRUE(silenceEchoReplies());
    const IcmpServiceEntries entries = loadIcmpService();

    for (uint32_t timeout : {0u, kShortMs}) {
        SCOPED_TRACE("time-out " + std::to_string(timeout));
        const Echo echo = echoV4(entries, "127.0.0.1", timeout);
        EXPECT_EQ(echo.count, 0u);
        EXPECT_EQ(echo.error, ETIMEDOUT);
        const Echo echo6 = echoV6(entries, "::1", timeout);
        EXPECT_EQ(echo6.count, 0u);
        EXPECT_EQ(echo6.error, ETIMEDOUT);
    }
}

TEST(IcmpServiceEchoTest, RefusedSendKeepsItsErrno)
{
    ENTER_PRIVATE_NETWORK();
    ASSERT_TRUE(allowPingSockets());
    const IcmpServiceEntries entries = loadIcmpService();
    const IcmpHandle handle = entries.IcmpCreateFile();
    ASSERT_NE(handle, kInvalidIcmpHandle);
    // 8 header bytes and 65535 data bytes do not fit into one datagram.
    const std::string huge(65535, '7');
    const Echo echo = echoOn(entries, handle, "127.0.0.1", kGenerousMs, 0, huge);
    EXPECT_EQ(echo.count, 0u);
    EXPECT_EQ(echo.error, EMSGSIZE);
    EXPECT_TRUE(entries.IcmpCloseHandle(handle));
}

// How an answer names the request it concerns.
enum class Quote {
    Ours,          // the request as sent
    OtherSequence, // another echo of this handle
    AsReply,       // the request's numbers, but as an echo reply: no request of ours
    OtherDestination, // the request's numbers, towards another node: guessed numbers
    OtherData,     // the request with its first data byte changed
    NoData,        // the request's header alone, as some stacks answer
    ZeroedData,    // the request with its data zeroed, as some stacks answer
};

// One message that the test sends in answer to the request: an ICMP error, redirect or source
// quench quoting the request, or an echo reply; sent from `from`, so the reply record must name
// that address when it is taken as the answer.
struct Step {
    uint8_t type;
    uint8_t code;
    const char *from;
};

// Raw sockets of the test that answer the first echo request they see with the steps, in order.
class Responder {
public:
    Responder(bool ip6, const char *target, std::vector<Step> steps, Quote quote)
        : m_ip6(ip6), m_steps(std::move(steps)), m_quote(quote)
    {
        const int family = ip6 ? AF_INET6 : AF_INET;
        const int protocol = ip6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
        if (ip6)
            m_target = m_quotedTarget = ipv6(target).sin6_addr;
        // A raw socket bound to an address only hears what is sent to that address: one socket
        // listens, one more for each step sends, bound to the step's sender.
        m_listener.reset(socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol));
        if (!m_listener.valid())
            return;
        for (const Step &step : m_steps) {
            UniqueSocket sender(socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol));
            if (!sender.valid() || !bindTo(sender.get(), step.from))
                return;
            if (ip6 && step.type == kRedirectV6) {
                // Neighbour discovery takes only what no router can have forwarded.
                const int hops = 255;
                if (setsockopt(sender.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops)
                    != 0)
                    return;
            }
            m_senders.push_back(std::move(sender));
        }
        m_thread = std::thread([this] { answerFirstRequest(); });
    }

    ~Responder()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool ready() const { return m_thread.joinable(); }

private:
    static constexpr uint8_t kRedirectV6 = 137;

    bool bindTo(int fd, const char *from) const
    {
        if (m_ip6) {
            sockaddr_in6 address = ipv6(from);
            if (IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr))
                address.sin6_scope_id = if_nametoindex("lo");
            return bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        }
        const sockaddr_in address{AF_INET, 0, {ipv4(from)}, {}};
        return bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    void answerFirstRequest()
    {
        const uint8_t requestType = m_ip6 ? 128 : 8;
        std::vector<uint8_t> packet(65536);
        for (;;) {
            pollfd entry{m_listener.get(), POLLIN, 0};
            if (poll(&entry, 1, int(kGenerousMs)) <= 0)
                return;
            sockaddr_storage source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t length = recvfrom(m_listener.get(), packet.data(), packet.size(), 0,
                                            reinterpret_cast<sockaddr *>(&source), &sourceLength);
            if (length <= 0)
                return;
            const size_t headerLength = m_ip6 ? 0 : 4 * (packet[0] & 0x0f);
            if (size_t(length) < headerLength + 8 || packet[headerLength] != requestType)
                continue;
            std::vector<uint8_t> request(packet.begin(), packet.begin() + length);
            if (m_quote == Quote::OtherSequence)
                request[headerLength + 7] ^= 0x55;
            if (m_quote == Quote::AsReply)
                request[headerLength] = m_ip6 ? 129 : 0;
            if (m_quote == Quote::OtherDestination) {
                if (m_ip6)
                    m_quotedTarget.s6_addr[15] ^= 0x08;
                else
                    request[19] ^= 0x08; // 127.0.0.1 becomes 127.0.0.9
            }
            if (m_quote == Quote::OtherData)
                request[headerLength + 8] ^= 0x55;
            if (m_quote == Quote::NoData)
                request.resize(headerLength + 8);
            if (m_quote == Quote::ZeroedData)
                std::fill(request.begin() + long(headerLength) + 8, request.end(), 0);
            for (size_t i = 0; i < m_steps.size(); ++i) {
                const std::vector<uint8_t> answer =
                    answerTo(m_steps[i], request, headerLength, source);
                // The test sees the outcome through the service; a failed send shows as a
                // time-out.
                (void)sendto(m_senders[i].get(), answer.data(), answer.size(), 0,
                             reinterpret_cast<const sockaddr *>(&source), sourceLength);
            }
            return;
        }
    }

    // A raw ICMPv6 socket sees no IP header: quote one rebuilt from what we know.
    std::vector<uint8_t> quotedIPv6Header(const std::vector<uint8_t> &request,
                                          const sockaddr_storage &source) const
    {
        ip6_hdr header{};
        header.ip6_flow = htonl(6u << 28);
        header.ip6_plen = htons(uint16_t(request.size()));
        header.ip6_nxt = IPPROTO_ICMPV6;
        header.ip6_hlim = 64;
        header.ip6_src = reinterpret_cast<const sockaddr_in6 &>(source).sin6_addr;
        header.ip6_dst = m_quotedTarget;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&header);
        return {bytes, bytes + sizeof header};
    }

    std::vector<uint8_t> answerTo(const Step &step, const std::vector<uint8_t> &request,
                                  size_t headerLength, const sockaddr_storage &source) const
    {
        const uint8_t replyType = m_ip6 ? 129 : 0;
        std::vector<uint8_t> answer(8, 0);
        answer[0] = step.type;
        answer[1] = step.code;
        if (step.type == replyType) {
            // A reply carries identifier, sequence and data of the request.
            answer.assign(request.begin() + long(headerLength), request.end());
            answer[0] = step.type;
            answer[1] = step.code;
            answer[2] = answer[3] = 0;
        } else if (m_ip6 && step.type == kRedirectV6) {
            // RFC 4861, 4.5: target and destination, then the redirected header option with
            // as much of the request as fits into whole 8-byte units.
            const auto *target = reinterpret_cast<const uint8_t *>(&m_target);
            answer.insert(answer.end(), target, target + 16);
            answer.insert(answer.end(), target, target + 16);
            std::vector<uint8_t> quoted = quotedIPv6Header(request, source);
            quoted.insert(quoted.end(), request.begin(), request.end());
            quoted.resize(quoted.size() / 8 * 8);
            answer.push_back(4);
            answer.push_back(uint8_t(quoted.size() / 8 + 1));
            answer.insert(answer.end(), 6, 0);
            answer.insert(answer.end(), quoted.begin(), quoted.end());
        } else {
            if ((!m_ip6 && step.type == 3 && step.code == 4) || (m_ip6 && step.type == 2)) {
                const uint32_t mtu = m_ip6 ? 1280 : 576;
                for (size_t i = 0; i < 4; ++i)
                    answer[4 + i] = uint8_t(mtu >> (24 - 8 * i));
            }
            if (m_ip6) {
                const std::vector<uint8_t> header = quotedIPv6Header(request, source);
                answer.insert(answer.end(), header.begin(), header.end());
                answer.insert(answer.end(), request.begin(), request.end());
            } else {
                answer.insert(answer.end(), request.begin(),
                              request.begin() + long(headerLength) + 8);
            }
        }
        if (!m_ip6) {
            uint32_t sum = 0;
            for (size_t i = 0; i + 1 < answer.size(); i += 2)
                sum += uint32_t(answer[i] << 8 | answer[i + 1]);
            if (answer.size() % 2)
                sum += uint32_t(answer.back()) << 8;
            sum = (sum >> 16) + (sum & 0xffff);
            sum += sum >> 16;
            answer[2] = uint8_t(~sum >> 8);
            answer[3] = uint8_t(~sum);
        }
        return answer;
    }

    bool m_ip6;
    std::vector<Step> m_steps;
    Quote m_quote;
    in6_addr m_target{};
    in6_addr m_quotedTarget{}; // what a report quotes as the request's destination
    UniqueSocket m_listener;
    std::vector<UniqueSocket> m_senders;
    std::thread m_thread;
};

struct AnswerRow {
    const char *what;
    std::vector<Step> steps;
    Quote quote;
    bool answered;        // false: nothing of it concerns our echo, which times out
    uint32_t status;      // when answered
    const char *answerer; // when answered: the node the record names
};

void expectAnswers(const IcmpServiceEntries &entries, bool ip6, const char *target,
                   const std::vector<AnswerRow> &rows)
{
    for (const AnswerRow &row : rows) {
        SCOPED_TRACE(row.what);
        Responder responder(ip6, target, row.steps, row.quote);
        ASSERT_TRUE(responder.ready()) << std::strerror(errno);
        const uint32_t timeout = row.answered ? kGenerousMs : kShortMs;
        const Echo echo = ip6 ? echoV6(entries, target, timeout) : echoV4(entries, target, timeout);
        if (!row.answered) {
            EXPECT_EQ(echo.count, 0u);
            EXPECT_EQ(echo.error, ETIMEDOUT);
            continue;
        }
        ASSERT_EQ(echo.count, 1u) << std::strerror(echo.error);
        EXPECT_EQ(echo.status, row.status);
        EXPECT_EQ(echo.from, row.answerer);
    }
}

TEST(IcmpServiceEchoTest, ErrorsAndRepliesFromAnotherNodeIPv4)
{
    ENTER_PRIVATE_NETWORK();
    ASSERT_TRUE(allowPingSockets());
    ASSERT_TRUE(silenceEchoReplies());
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.IcmpCreateFile, nullptr);
    // 127.0.0.5 is as local as 127.0.0.1 but a different sender: a router, or a forger.
    const char *target = "127.0.0.1";
    const char *router = "127.0.0.5";
    const Quote ours = Quote::Ours;
    expectAnswers(entries, false, target,
                  {
                      {"time exceeded", {{11, 0, router}}, ours, true, 11013, router},
                      {"host unreachable", {{3, 1, router}}, ours, true, 11003, router},
                      {"administratively prohibited", {{3, 13, router}}, ours, true, 11004, router},
                      {"port unreachable", {{3, 3, router}}, ours, true, 11005, router},
                      {"fragmentation needed", {{3, 4, router}}, ours, true, 11009, router},
                      {"parameter problem", {{12, 0, router}}, ours, true, 11015, router},
                      {"the target's reply", {{0, 0, target}}, ours, true, 0, target},
                      {"a reply from another address", {{0, 0, router}}, ours, false, 0, ""},
                      {"a reply from another address, then the target's",
                       {{0, 0, router}, {0, 0, target}}, ours, true, 0, target},
                      {"a redirect", {{5, 1, router}}, ours, false, 0, ""},
                      {"a redirect, then the target's reply", {{5, 1, router}, {0, 0, target}},
                       ours, true, 0, target},
                      {"a source quench, then the target's reply",
                       {{4, 0, router}, {0, 0, target}}, ours, true, 0, target},
                      {"a redirect, then an unreachable", {{5, 0, router}, {3, 1, router}}, ours,
                       true, 11003, router},
                      {"an unreachable about another echo", {{3, 1, router}},
                       Quote::OtherSequence, false, 0, ""},
                      {"an unreachable quoting an echo reply", {{3, 1, router}}, Quote::AsReply,
                       false, 0, ""},
                      {"a reply with another sequence", {{0, 0, target}}, Quote::OtherSequence,
                       false, 0, ""},
                      {"an unreachable quoting our numbers towards another node",
                       {{3, 1, router}}, Quote::OtherDestination, false, 0, ""},
                      {"a reply with other data", {{0, 0, target}}, Quote::OtherData, true, 0,
                       target},
                      {"a reply without data", {{0, 0, target}}, Quote::NoData, true, 0, target},
                      {"a reply with zeroed data", {{0, 0, target}}, Quote::ZeroedData, true, 0,
                       target},
                  });
}

TEST(IcmpServiceEchoTest, ErrorsAndRepliesFromAnotherNodeIPv6)
{
    ENTER_PRIVATE_NETWORK();
    ASSERT_TRUE(allowPingSockets());
    ASSERT_TRUE(silenceEchoReplies());
    // A second address on lo, so that the sender differs from the target, and a link-local
    // one, the only kind of sender whose redirects neighbour discovery takes. (Linux hands no
    // ICMPv6 redirect to a ping socket at all, as it is an informational message; the rows
    // keep the outcome that counts whatever the kernel does.) Only inside the private
    // namespace.
    if (std::system("ip -6 addr add fd00:5::5/128 dev lo nodad 2>/dev/null") != 0 ||
        std::system("ip -6 addr add fe80::5/64 dev lo nodad 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot add IPv6 addresses to lo with ip(8)";
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.Icmp6CreateFile, nullptr);
    const char *target = "::1";
    const char *router = "fd00:5::5";
    const char *neighbour = "fe80::5";
    const Quote ours = Quote::Ours;
    expectAnswers(entries, true, target,
                  {
                      {"hop limit exceeded", {{3, 0, router}}, ours, true, 11013, router},
                      {"port unreachable", {{1, 4, router}}, ours, true, 11005, router},
                      {"administratively prohibited", {{1, 1, router}}, ours, true, 11004, router},
                      {"address unreachable", {{1, 3, router}}, ours, true, 11003, router},
                      {"packet too big", {{2, 0, router}}, ours, true, 11009, router},
                      {"parameter problem", {{4, 0, router}}, ours, true, 11015, router},
                      {"the target's reply", {{129, 0, target}}, ours, true, 0, target},
                      {"a reply from another address", {{129, 0, router}}, ours, false, 0, ""},
                      {"a reply from another address, then the target's",
                       {{129, 0, router}, {129, 0, target}}, ours, true, 0, target},
                      {"a redirect", {{137, 0, neighbour}}, ours, false, 0, ""},
                      {"a redirect, then the target's reply",
                       {{137, 0, neighbour}, {129, 0, target}}, ours, true, 0, target},
                      {"an unreachable about another echo", {{1, 4, router}},
                       Quote::OtherSequence, false, 0, ""},
                      {"an unreachable quoting an echo reply", {{1, 4, router}}, Quote::AsReply,
                       false, 0, ""},
                      {"a reply with another sequence", {{129, 0, target}}, Quote::OtherSequence,
                       false, 0, ""},
                      {"an unreachable quoting our numbers towards another node",
                       {{1, 4, router}}, Quote::OtherDestination, false, 0, ""},
                      {"a reply with other data", {{129, 0, target}}, Quote::OtherData, true, 0,
                       target},
                      {"a reply without data", {{129, 0, target}}, Quote::NoData, true, 0,
                       target},
                      {"a reply with zeroed data", {{129, 0, target}}, Quote::ZeroedData, true, 0,
                       target},
                  });
}

} // namespace
