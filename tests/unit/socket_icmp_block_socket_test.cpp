#include "socket/icmp_block_socket.h"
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
    std::string message;
    std::vector<Seen> passed;
    bool isRequest = false; // the kernel answers it: two messages arrive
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
    uint8_t redirect;
};

// An error report of (type, code) that quotes a datagram to the loopback address: an IP header
// (IPv4: `words` words, protocol 1 unless given; IPv6: next header 58 unless given) and the
// 8-byte header (quotedType, identifier) of the datagram's message.
std::string reportQuoting(uint8_t type, uint8_t code, uint8_t quotedType, uint16_t identifier,
                          bool ip6, int protocol = -1, int words = 5)
{
    std::string quoted;
    if (ip6) {
        quoted.assign(40, '\0');
        quoted[0] = 0x60;
        quoted[6] = char(protocol < 0 ? 58 : protocol);
        quoted[7] = 64;
        quoted[23] = 1; // ::1 to ::1
        quoted[39] = 1;
    } else {
        quoted.assign(size_t(4 * words), '\0');
        quoted[0] = char(0x40 | words);
        quoted[8] = 64;
        quoted[9] = char(protocol < 0 ? 1 : protocol);
        quoted.replace(12, 4, "\x7f\x00\x00\x01", 4);
        quoted.replace(16, 4, "\x7f\x00\x00\x01", 4);
    }
    quoted += messageOf(quotedType, 0, identifier, ip6, "");
    return messageOf(type, code, 0, ip6, quoted);
}

std::vector<FilterRow> filterRows(const FilterFamily &f)
{
    const bool v6 = f.ip6;
    std::vector<FilterRow> rows = {
        {"our request: only the loopback reply passes", messageOf(f.request, 0, kOurs, v6),
         {{f.reply, kOurs}}, true},
        {"their request and its reply", messageOf(f.request, 0, kTheirs, v6), {}, true},
        {"their reply", messageOf(f.reply, 0, kTheirs, v6), {}},
        {"our identifier in the wrong byte order", messageOf(f.reply, 0, kOursSwapped, v6), {}},
        {"our reply", messageOf(f.reply, 0, kOurs, v6), {{f.reply, kOurs}}},
        {"an unreachable quoting our request",
         reportQuoting(f.unreachable, 1, f.request, kOurs, v6), {{f.unreachable, 0}}},
        {"a time exceeded quoting our request",
         reportQuoting(f.timeExceeded, 0, f.request, kOurs, v6), {{f.timeExceeded, 0}}},
        {"an unreachable quoting their request",
         reportQuoting(f.unreachable, 1, f.request, kTheirs, v6), {}},
        {"an unreachable quoting a reply with our identifier",
         reportQuoting(f.unreachable, 1, f.reply, kOurs, v6), {}},
        {"an unreachable quoting a UDP datagram with our bytes",
         reportQuoting(f.unreachable, 3, f.request, kOurs, v6, 17), {}},
        {"a redirect quoting our request", reportQuoting(f.redirect, 1, f.request, kOurs, v6),
         {}},
        {"an unreachable quoting nothing", messageOf(f.unreachable, 1, 0, v6, ""), {}},
        {"an unreachable cut inside the quoted identifier",
         messageOf(f.unreachable, 1, 0, v6,
                   reportQuoting(f.unreachable, 1, f.request, kOurs, v6)
                       .substr(8, (v6 ? 40 : 20) + 5)),
         {}},
    };
    if (!v6) {
        // The quoted header's own length, read through the index register.
        rows.push_back({"an unreachable quoting our request behind a 24-byte header",
                        reportQuoting(f.unreachable, 1, f.request, kOurs, v6, -1, 6),
                        {{f.unreachable, 0}}});
        rows.push_back({"an unreachable quoting their request behind a 24-byte header",
                        reportQuoting(f.unreachable, 1, f.request, kTheirs, v6, -1, 6), {}});
    } else {
        rows.push_back({"a packet too big quoting our request",
                        reportQuoting(2, 0, f.request, kOurs, v6), {{2, 0}}});
    }
    return rows;
}

TEST(ICMPBlockSocketTest, EchoFilterPassesOnlyWhatCanAnswerUs)
{
    ENTER_PRIVATE_NETWORK();
    constexpr FilterFamily kFamilies[] = {{"127.0.0.1", false, 8, 0, 3, 11, 5},
                                          {"::1", true, 128, 129, 1, 3, 137}};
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
            sender.SendString(row.message);
            ASSERT_EQ(sender.LastError(), 0);
            // A marker that passes the filter closes the row: our reply with a code of its own.
            sender.SendString(messageOf(f.reply, kMarkerCode, kOurs, f.ip6));
            ASSERT_EQ(sender.LastError(), 0);

            std::vector<Seen> passed;
            int unfilteredCount = 0;
            for (TICMPBlockSocket *sock : {&filtered, &unfiltered}) {
                for (;;) {
                    const std::string message = icmpPart(sock->RecvPacket(kGenerousMs), f.ip6);
                    ASSERT_EQ(sock->LastError(), 0);
                    if (uint8_t(message[0]) == f.reply && uint8_t(message[1]) == kMarkerCode)
                        break;
                    if (sock == &filtered)
                        passed.push_back(seenOf(message));
                    else
                        ++unfilteredCount;
                }
            }
            EXPECT_EQ(passed, row.passed);
            // The request itself and the kernel's reply to it, or the one message sent.
            EXPECT_EQ(unfilteredCount, row.isRequest ? 2 : 1) << "all of it did arrive";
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

namespace {

// The echo exchange verifies the checksum of IPv4 messages itself, because IPv4 raw sockets
// hand over whatever arrives; for ICMPv6 it relies on the kernel, which drops a message with a
// wrong checksum before any raw socket sees it. Both proved here: two echo replies, the first
// with a wrong checksum, each sent as a whole IP datagram (IPv6 sockets would sum it right).
TEST(ICMPBlockSocketTest, WrongChecksumsReachIPv4RawSocketsOnlyNotICMPv6)
{
    ENTER_PRIVATE_NETWORK();
    constexpr uint16_t kBroken = 0x0bad, kSound = 0x5afe;
    struct Family {
        const char *target;
        bool ip6;
        bool brokenArrives;
    };
    for (const Family &f : {Family{"127.0.0.1", false, true}, Family{"::1", true, false}}) {
        SCOPED_TRACE(f.target);
        TICMPBlockSocket receiver;
        receiver.SetTarget(f.target, "0");
        ASSERT_EQ(receiver.LastError(), 0);
        const int family = f.ip6 ? AF_INET6 : AF_INET;
        UniqueSocket sender(socket(family, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
        ASSERT_TRUE(sender.valid()) << std::strerror(errno);

        for (const uint16_t identifier : {kBroken, kSound}) {
            std::string message = messageOf(f.ip6 ? 129 : 0, 0, identifier, f.ip6);
            std::string datagram;
            if (f.ip6) {
                // Header and pseudo-header share source, destination (::1) and next header.
                std::string pseudo(40, '\0');
                pseudo[15] = 1;
                pseudo[31] = 1;
                pseudo[35] = char(message.size());
                pseudo[39] = 58;
                const uint16_t sum = checksumOf(pseudo + message);
                message[2] = char(sum >> 8);
                message[3] = char(sum & 0xff);
                datagram.assign(40, '\0');
                datagram[0] = 0x60;
                datagram[5] = char(message.size());
                datagram[6] = 58;
                datagram[7] = 64;
                datagram[23] = 1;
                datagram[39] = 1;
            } else {
                datagram.assign(20, '\0');
                datagram[0] = 0x45;
                datagram[3] = char(20 + message.size());
                datagram[8] = 64;
                datagram[9] = 1;
                datagram.replace(12, 4, "\x7f\x00\x00\x01", 4);
                datagram.replace(16, 4, "\x7f\x00\x00\x01", 4);
            }
            if (identifier == kBroken)
                message[3] = char(message[3] ^ 0x01);
            datagram += message;
            TVarSin to{};
            ASSERT_EQ(resolveToVarSin(f.target, "0", family, SOCK_DGRAM, IPPROTO_UDP, true, to), 0);
            ASSERT_EQ(sendto(sender.get(), datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr *>(&to), sinLength(to)),
                      ssize_t(datagram.size()))
                << std::strerror(errno);
        }
        std::vector<Seen> seen;
        for (;;) {
            const std::string message = icmpPart(receiver.RecvPacket(kGenerousMs), f.ip6);
            ASSERT_EQ(receiver.LastError(), 0);
            seen.push_back(seenOf(message));
            if (seen.back().identifier == kSound)
                break;
        }
        const std::vector<Seen> expected =
            f.brokenArrives ? std::vector<Seen>{{0, kBroken}, {0, kSound}}
                            : std::vector<Seen>{{129, kSound}};
        EXPECT_EQ(seen, expected);
    }
}

} // namespace
