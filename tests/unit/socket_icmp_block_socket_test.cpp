#include "icmp_block_socket.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <vector>

// Every test here runs in a private network namespace: the only peer is the kernel on `lo`.

namespace {

constexpr int kGenerousMs = 5000; // only reached when something is broken

uint16_t checksumOf(const std::string &message)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < message.size(); i += 2)
        sum += uint32_t(uint8_t(message[i]) << 8 | uint8_t(message[i + 1]));
    if (message.size() % 2)
        sum += uint32_t(uint8_t(message.back())) << 8;
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return uint16_t(~sum);
}

// An ICMP message whose bytes 4 and 5 carry `identifier` low byte first. The kernel writes the
// checksum of ICMPv6 itself; for ICMP we do it here.
std::string messageOf(uint8_t type, uint8_t code, uint16_t identifier, bool ip6,
                      const std::string &payload = "trelvano")
{
    std::string message(8, '\0');
    message[0] = char(type);
    message[1] = char(code);
    message[4] = char(identifier & 0xff);
    message[5] = char(identifier >> 8);
    message[6] = 1;
    message += payload;
    if (!ip6) {
        const uint16_t sum = checksumOf(message);
        message[2] = char(sum >> 8);
        message[3] = char(sum & 0xff);
    }
    return message;
}

// The ICMP message inside a packet read from a raw socket: IPv4 packets start with the IP header.
std::string icmpPart(const std::string &packet, bool ip6)
{
    if (ip6 || packet.empty())
        return packet;
    const size_t headerLength = 4 * (uint8_t(packet[0]) & 0x0f);
    return headerLength <= packet.size() ? packet.substr(headerLength) : std::string();
}

struct Seen {
    int type;
    int identifier; // bytes 4 and 5, low byte first
    bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Seen &seen)
{
    return out << "{type " << seen.type << ", id " << seen.identifier << "}";
}

Seen seenOf(const std::string &message)
{
    if (message.size() < 6)
        return {message.empty() ? -1 : uint8_t(message[0]), -1};
    return {uint8_t(message[0]), uint8_t(message[4]) | uint8_t(message[5]) << 8};
}

TEST(ICMPBlockSocketTest, LoopbackExchangeOnBothFamilies)
{
    ENTER_PRIVATE_NETWORK();
    struct Family {
        const char *target;
        bool ip6;
        uint8_t request;
        uint8_t reply;
    };
    constexpr Family kFamilies[] = {{"127.0.0.1", false, 8, 0}, {"::1", true, 128, 129}};
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.target);
        TICMPBlockSocket sock;
        sock.SetTTL(42); // queued: no socket yet
        sock.Bind("0.0.0.0", "0");
        EXPECT_EQ(sock.Handle(), -1) << "binding to the any-address alone opens nothing";
        sock.SetTarget(f.target, "0");
        ASSERT_EQ(sock.LastError(), 0);
        ASSERT_GE(sock.Handle(), 0);
        EXPECT_EQ(sock.IsIP6(), f.ip6);
        EXPECT_EQ(sock.GetRemoteSinIP(), f.target);
        sock.SetRecvBuffer(61440);

        const std::string request = messageOf(f.request, 0, 0x1234, f.ip6);
        sock.SendString(request);
        ASSERT_EQ(sock.LastError(), 0);

        // The request to a local address comes back to every raw socket, then the reply.
        const std::string own = sock.RecvPacket(kGenerousMs);
        ASSERT_EQ(sock.LastError(), 0);
        EXPECT_EQ(icmpPart(own, f.ip6).substr(4), request.substr(4));
        EXPECT_EQ(seenOf(icmpPart(own, f.ip6)), (Seen{f.request, 0x1234}));
        if (!f.ip6) {
            EXPECT_EQ(uint8_t(own[8]), 42) << "the queued time to live was applied";
        }
        EXPECT_EQ(sock.GetRemoteSinIP(), f.target);

        const std::string reply = icmpPart(sock.RecvPacket(kGenerousMs), f.ip6);
        ASSERT_EQ(sock.LastError(), 0);
        EXPECT_EQ(seenOf(reply), (Seen{f.reply, 0x1234}));
        EXPECT_EQ(reply.substr(6), request.substr(6));
        EXPECT_EQ(sock.GetRemoteSinIP(), f.target);

        // Nothing more comes: the quiet namespace gives the time-out at once.
        EXPECT_EQ(sock.RecvPacket(0), "");
        EXPECT_EQ(sock.LastError(), ETIMEDOUT);
    }
}

TEST(ICMPBlockSocketTest, ImmediateTTLAndHopLimit)
{
    ENTER_PRIVATE_NETWORK();
    for (const char *target : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(target);
        TICMPBlockSocket sock;
        sock.SetTarget(target, "0");
        ASSERT_EQ(sock.LastError(), 0);
        sock.SetTTL(7);
        const int level = sock.IsIP6() ? IPPROTO_IPV6 : IPPROTO_IP;
        const int option = sock.IsIP6() ? IPV6_UNICAST_HOPS : IP_TTL;
        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(sock.Handle(), level, option, &value, &length), 0);
        EXPECT_EQ(value, 7);
    }
}

TEST(ICMPBlockSocketTest, FailuresLeaveTheirErrorCode)
{
    ENTER_PRIVATE_NETWORK();

    // Without a socket there is nothing to wait for: in a child, so that a wait for ever fails.
    EXPECT_CHILD_PASSES(runInChild(
        [](ChildReport &report) {
            TICMPBlockSocket idle;
            report.checkEq(idle.RecvPacket(-1), std::string(), "RecvPacket without a socket");
            report.checkEq(idle.LastError(), EBADF, "its error");
        },
        std::chrono::seconds(10), "RecvPacket(-1) without a socket waits for ever"));

    TICMPBlockSocket sock;
    sock.SendString("x");
    EXPECT_EQ(sock.LastError(), EBADF);
    EXPECT_FALSE(sock.setEchoFilter(8, 0, 1));
    EXPECT_EQ(sock.LastError(), EBADF);

    // A name that resolves nowhere: the resolver's code, and still no socket.
    sock.SetTarget("no-such-host.invalid", "0");
    EXPECT_NE(sock.LastError(), 0);
    EXPECT_EQ(sock.Handle(), -1);
    EXPECT_EQ(sock.GetRemoteSinIP(), "");

    // A bind to a foreign address fails, and setting the target clears the failure.
    sock.Bind("192.0.2.1", "0");
    EXPECT_EQ(sock.LastError(), EADDRNOTAVAIL);
    ASSERT_GE(sock.Handle(), 0);
    sock.SetTarget("127.0.0.1", "0");
    EXPECT_EQ(sock.LastError(), 0);

    // A target of the other family cannot be reached through this socket.
    sock.SetTarget("::1", "0");
    EXPECT_EQ(sock.LastError(), 0);
    sock.SendString(messageOf(8, 0, 1, false));
    EXPECT_NE(sock.LastError(), 0);
}

TEST(ICMPBlockSocketTest, BindFillsTheLocalAddress)
{
    ENTER_PRIVATE_NETWORK();
    TICMPBlockSocket sock;
    sock.Bind("127.0.0.7", "0");
    ASSERT_EQ(sock.LastError(), 0);
    EXPECT_FALSE(sock.IsIP6());
    EXPECT_EQ(GetSinIP(sock.LocalSin()), "127.0.0.7");
}

TEST(ICMPBlockSocketTest, ReadableWithNothingWaitingIsAReset)
{
    ENTER_PRIVATE_NETWORK();
    TICMPBlockSocket sock;
    sock.SetTarget("127.0.0.1", "0");
    ASSERT_EQ(sock.LastError(), 0);
    // Shutting down the receive side makes the socket readable for good with no datagram to
    // read. The call itself reports ENOTCONN for an unconnected socket but still takes effect.
    (void)shutdown(sock.Handle(), SHUT_RD);
    EXPECT_EQ(sock.RecvPacket(kGenerousMs), "");
    EXPECT_EQ(sock.LastError(), ECONNRESET);
}

TEST(ICMPBlockSocketTest, SourceAddressTowardsTheTarget)
{
    ENTER_PRIVATE_NETWORK();
    struct Row {
        const char *target;
        const char *source;
    };
    // Towards any 127/8 address the kernel sends from lo's own 127.0.0.1.
    constexpr Row kRows[] = {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.3", "127.0.0.1"}, {"::1", "::1"}};
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.target);
        TICMPBlockSocket sock;
        EXPECT_EQ(sock.sourceAddressTowardsRemote(), std::nullopt) << "no target yet";
        sock.SetTarget(row.target, "0");
        ASSERT_EQ(sock.LastError(), 0);
        const std::optional<TVarSin> source = sock.sourceAddressTowardsRemote();
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(GetSinIP(*source), row.source);
    }
}

TEST(ICMPBlockSocketTest, RawSocketRight)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as root only";
    EXPECT_TRUE(TICMPBlockSocket::rawSocketAllowed(AF_INET));
    EXPECT_TRUE(TICMPBlockSocket::rawSocketAllowed(AF_INET6));
    EXPECT_FALSE(TICMPBlockSocket::rawSocketAllowed(AF_UNIX));
}

// One message that a second raw socket sends to the loopback address, and what the filtered
// socket must receive because of it (the kernel answers an echo request with a reply).
struct FilterRow {
    const char *what;
    uint8_t type;
    uint8_t code;
    uint16_t identifier;
    std::vector<Seen> passed;
};

constexpr uint16_t kOurs = 0x1234;
constexpr uint16_t kTheirs = 0x4321;
constexpr uint16_t kOursSwapped = 0x3412; // our identifier written high byte first
constexpr uint8_t kMarkerCode = 15;        // a code nobody else sends here

struct FilterFamily {
    const char *target;
    bool ip6;
    uint8_t request;
    uint8_t reply;
    uint8_t unreachable;
    uint8_t timeExceeded;
};

std::vector<FilterRow> filterRows(const FilterFamily &f)
{
    return {
        {"our request: only the loopback reply passes", f.request, 0, kOurs, {{f.reply, kOurs}}},
        {"their request and its reply", f.request, 0, kTheirs, {}},
        {"their reply", f.reply, 0, kTheirs, {}},
        {"our identifier in the wrong byte order", f.reply, 0, kOursSwapped, {}},
        {"our reply", f.reply, 0, kOurs, {{f.reply, kOurs}}},
        {"an unreachable", f.unreachable, 1, 0, {{f.unreachable, 0}}},
        {"a time exceeded", f.timeExceeded, 0, kTheirs, {{f.timeExceeded, kTheirs}}},
    };
}

TEST(ICMPBlockSocketTest, EchoFilterPassesOnlyWhatCanAnswerUs)
{
    ENTER_PRIVATE_NETWORK();
    constexpr FilterFamily kFamilies[] = {{"127.0.0.1", false, 8, 0, 3, 11},
                                          {"::1", true, 128, 129, 1, 3}};
    for (const FilterFamily &f : kFamilies) {
        SCOPED_TRACE(f.target);
        TICMPBlockSocket filtered;
        filtered.SetTarget(f.target, "0");
        ASSERT_EQ(filtered.LastError(), 0);
        ASSERT_TRUE(filtered.setEchoFilter(f.request, f.reply, kOurs)) << filtered.LastError();
        // A second filter replaces the first rather than adding to it.
        ASSERT_TRUE(filtered.setEchoFilter(f.request, f.reply, kOurs));

        TICMPBlockSocket unfiltered; // proves the traffic really happened
        unfiltered.SetTarget(f.target, "0");
        TICMPBlockSocket sender;
        sender.SetTarget(f.target, "0");
        ASSERT_EQ(unfiltered.LastError(), 0);
        ASSERT_EQ(sender.LastError(), 0);

        for (const FilterRow &row : filterRows(f)) {
            SCOPED_TRACE(row.what);
            sender.SendString(messageOf(row.type, row.code, row.identifier, f.ip6));
            ASSERT_EQ(sender.LastError(), 0);
            // A marker that passes every filter closes the row.
            sender.SendString(messageOf(f.unreachable, kMarkerCode, 0, f.ip6));
            ASSERT_EQ(sender.LastError(), 0);

            std::vector<Seen> passed;
            int unfilteredCount = 0;
            for (TICMPBlockSocket *sock : {&filtered, &unfiltered}) {
                for (;;) {
                    const std::string message = icmpPart(sock->RecvPacket(kGenerousMs), f.ip6);
                    ASSERT_EQ(sock->LastError(), 0);
                    if (uint8_t(message[0]) == f.unreachable && uint8_t(message[1]) == kMarkerCode)
                        break;
                    if (sock == &filtered)
                        passed.push_back(seenOf(message));
                    else
                        ++unfilteredCount;
                }
            }
            EXPECT_EQ(passed, row.passed);
            // The request itself and the kernel's reply to it, or the one message sent.
            EXPECT_EQ(unfilteredCount, row.type == f.request ? 2 : 1) << "all of it did arrive";
        }
    }
}

} // namespace

namespace {

// With IP options the ICMP message starts later than byte 20; the filter must follow the
// header length, not assume it.
TEST(ICMPBlockSocketTest, EchoFilterFollowsTheIPv4HeaderLength)
{
    ENTER_PRIVATE_NETWORK();
    TICMPBlockSocket filtered;
    filtered.SetTarget("127.0.0.1", "0");
    ASSERT_EQ(filtered.LastError(), 0);
    ASSERT_TRUE(filtered.setEchoFilter(8, 0, kOurs));

    TICMPBlockSocket sender;
    sender.SetTarget("127.0.0.1", "0");
    ASSERT_EQ(sender.LastError(), 0);
    const uint8_t options[] = {1, 1, 1, 0}; // three no-ops and the end: a 24-byte header
    ASSERT_EQ(setsockopt(sender.Handle(), IPPROTO_IP, IP_OPTIONS, options, sizeof options), 0);

    sender.SendString(messageOf(0, 0, kTheirs, false));
    sender.SendString(messageOf(0, 0, kOurs, false));
    const std::string packet = filtered.RecvPacket(kGenerousMs);
    ASSERT_EQ(filtered.LastError(), 0);
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(uint8_t(packet[0]) & 0x0f, 6) << "the header carries the options";
    EXPECT_EQ(seenOf(icmpPart(packet, false)), (Seen{0, kOurs}));
}

} // namespace
