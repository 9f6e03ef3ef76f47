// Echoes that really travel, each inside a private network namespace that the test makes for
// itself in a forked child: only `lo` exists there, so nothing can leave it.

#include "socket/echo_packet.h"
#include "pingsend/pingsend.h"
#include "socket/echo_schedule.h"
#include "socket/linux/arrival_stamp.h"
#include "socket/tick.h"
#include "socket/unique_socket.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends real pings in forked children, each in its own network namespace, and checks the outcome,
// the timing and the bytes of the reply. NetnsOptions decides whether the kernel there allows ping
// sockets and whether it answers echoes. The body then chooses the path through process-wide
// state: an empty service table leads to raw sockets, the counting stub shows whether a service
// was called, and the loaded service uses ping sockets. That choice has to come before the ping.
// Where the kernel is silent, a thread on raw sockets plays the router, the target or a forger.
// Results return to the parent in a ChildReport.
struct NetnsOptions {
    bool pingSockets = false; // open net.ipv4.ping_group_range in the namespace
    bool ignoreEchoes = false; // loopback answers no echo request
};

// Runs `body` in a child inside a new network namespace with `lo` up, set as `options` say.
ChildReport runInPrivateNetwork(const NetnsOptions &options,
                                const std::function<void(ChildReport &)> &body)
{
    return runInChild([&](ChildReport &checks) {
        // Leave before the body runs if the namespace could not be made: its pings and sysctl
        // writes are meant for the private network, not the machine's own.
        if (const std::string error = enterNewNetwork(); !error.empty())
            return checks.skip(error);
        // In "1 0" the lower bound exceeds the upper one, so no group is in the range and the
        // kernel refuses ping sockets to everyone, root included.
        writeSysctl("net/ipv4/ping_group_range", options.pingSockets ? "0 2147483647" : "1 0");
        if (options.ignoreEchoes) {
            writeSysctl("net/ipv4/icmp_echo_ignore_all", "1");
            writeSysctl("net/ipv6/icmp/echo_ignore_all", "1");
        }
        body(checks);
    });
}

// Variadic because the preprocessor splits arguments at commas that are not inside parentheses,
// and the lambda bodies passed here contain such commas in braces. __VA_ARGS__ puts them together
// again.
#define RUN_IN_PRIVATE_NETWORK(options, ...)                                                    \
    EXPECT_CHILD_PASSES(runInPrivateNetwork(options, __VA_ARGS__))

// Counts calls, so that a test can tell which path an echo took.
int g_serviceCalls = 0;

IcmpHandle countingCreate()
{
    // Opening a handle counts as well as sending, so an echo that reaches the service and stops
    // before its send still shows.
    ++g_serviceCalls;
    return 1;
}
bool countingClose(IcmpHandle)
{
    return true;
}
uint32_t countingSend(IcmpHandle, void *, void *, void *, IPAddr, const void *, uint16_t,
                      IP_OPTION_INFORMATION *, void *, uint32_t, uint32_t)
{
    ++g_serviceCalls;
    // Zero is the number of replies, so an echo sent here by mistake also fails instead of passing
    // for an answered one.
    return 0;
}
uint32_t countingSend6(IcmpHandle, void *, void *, void *, sockaddr_in6 *, sockaddr_in6 *,
                       const void *, uint16_t, IP_OPTION_INFORMATION *, void *, uint32_t,
                       uint32_t)
{
    ++g_serviceCalls;
    return 0;
}

// Fills in the create and send entries for the requested families and leaves the others unset.
// With (true, false), an IPv6 echo finds no service and has to take the raw path.
IcmpServiceEntries countingService(bool v4, bool v6)
{
    IcmpServiceEntries entries;
    entries.IcmpCloseHandle = countingClose;
    if (v4) {
        entries.IcmpCreateFile = countingCreate;
        entries.IcmpSendEcho2 = countingSend;
    }
    if (v6) {
        entries.Icmp6CreateFile = countingCreate;
        entries.Icmp6SendEcho2 = countingSend6;
    }
    return entries;
}

// On false the child is already marked as skipped, so the caller has to leave without pinging.
bool rawAllowed(ChildReport &checks, int family)
{
    if (TICMPBlockSocket::rawSocketAllowed(family))
        return true;
    checks.skip("no right to open raw ICMP sockets (CAP_NET_RAW)");
    return false;
}

// Returns the ICMP message without the IP header before it: for an IPv4 header of 20 bytes,
// everything from byte 20. If no message is found, the whole packet comes back, so callers check
// the length before they read fields.
std::string message(const TPINGSend &pinger, bool ip6)
{
    return pinger.FPacket.substr(icmpMessageOffset(pinger.FPacket, ip6).value_or(0));
}

// Two echoes on one object to the loopback address of the family, on the raw path.
void loopbackRawEchoes(ChildReport &checks, const char *host, bool ip6)
{
    installIcmpService({});
    if (!rawAllowed(checks, ip6 ? AF_INET6 : AF_INET))
        return;
    TPINGSend pinger;
    pinger.Timeout = 2000;
    uint16_t firstSequence = 0;
    // The second round reuses the object to show that the first leaves nothing behind. FSequence
    // counts the object's requests, 1 and then 2, while the number on the wire starts at a random
    // point.
    for (int round = 1; round <= 2; ++round) {
        const std::string at = std::string(host) + " echo " + std::to_string(round);
        checks.check(pinger.Ping(host), at + ": Ping returned false");
        checks.checkEq(int(pinger.ReplyError()), int(IE_NoError), at + ": ReplyError");
        checks.checkEq(pinger.ReplyErrorDesc(), std::string(), at + ": ReplyErrorDesc");
        checks.checkEq(pinger.ReplyFrom(), std::string(host), at + ": ReplyFrom");
        checks.checkEq(int(pinger.ReplyType()), ip6 ? 129 : 0, at + ": ReplyType");
        checks.checkEq(int(pinger.ReplyCode()), 0, at + ": ReplyCode");
        checks.checkEq(int(pinger.FEchoType), ip6 ? 128 : 8, at + ": FEchoType");
        checks.checkEq(pinger.FSequence, round, at + ": FSequence");
        checks.check(pinger.PingTime() >= 0 && pinger.PingTime() <= pinger.Timeout,
                     at + ": PingTime out of range");
        // The reply echoes our header and payload; the sequence travels low byte first.
        std::string reply = message(pinger, ip6);
        // 12 bytes of head and 32 of payload make 44. Another length is recorded as a failure and
        // ends the round, because the reads below rely on those offsets.
        if (reply.size() != 12u + 32u) {
            checks.checkEq(reply.size(), 44u, at + ": reply length");
            continue;
        }
        // The sequence numbers start at a random point and then rise by one.
        if (round == 1)
            firstSequence = loadLe16(reply, 6);
        else
            checks.checkEq(loadLe16(reply, 6), uint16_t(firstSequence + 1),
                           at + ": sequence on the wire");
        const uint16_t identifier = loadLe16(reply, 4);
        checks.check(identifier >= 1 && identifier <= 32766, at + ": identifier out of range");
        checks.checkEq(reply.substr(kEchoRequestHead), std::string(32, '7'), at + ": payload");
        // The kernel wrote the reply's checksum; ours over the same bytes must agree.
        const uint16_t onWire = loadLe16(reply, 2);
        // The checksum is computed with its own field at zero, so the received value is saved
        // first and then cleared. ICMPv6 has a function of its own because its sum also covers a
        // pseudo-header with the addresses.
        storeLe16(reply, 2, 0);
        const uint16_t ours = ip6 ? pinger.ChecksumV6(reply) : TPINGSend::InternetChecksum(reply);
        checks.checkEq(ours, onWire, at + ": checksum of the kernel's reply");
    }
}

// The IP header of a request read on loopback as a router quotes it. ICMPv6 sockets never see
// the IPv6 header, so one is rebuilt: from ::1 to ::1, next header ICMPv6.
std::string quotedHeaderOf(const std::string &packet, bool ip6)
{
    if (!ip6)
        return packet.substr(0, icmpMessageOffset(packet, false).value_or(0));
    // Byte 0 holds version 6, byte 6 the next header (58, ICMPv6) and byte 7 the hop limit. The
    // source address fills bytes 8 to 23 and the destination bytes 24 to 39, so a 1 at 23 and at
    // 39 makes both ::1. The payload length stays zero.
    std::string header(40, '\0');
    header[0] = 0x60;
    header[6] = 58;
    header[7] = 64;
    header[23] = 1;
    header[39] = 1;
    return header;
}

TVarSin loopbackOf(bool ip6, uint8_t lastByte = 1)
{
    TVarSin address{};
    if (ip6) {
        address.AddressV6.sin6_family = AF_INET6;
        address.AddressV6.sin6_addr = in6addr_loopback;
        address.AddressV6.sin6_addr.s6_addr[15] = lastByte;
    } else {
        address.AddressV4.sin_family = AF_INET;
        address.AddressV4.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + lastByte);
    }
    return address;
}

// Waits for the first echo request on a raw socket that hears loopback; its packet as read.
std::optional<std::string> firstEchoRequest(int fd, bool ip6)
{
    // A raw socket on loopback hears other ICMP traffic too, so packets that are not echo requests
    // are passed over. The limit of 50 packets and the 5 s wait for each make sure that the thread
    // ends and can be joined even if no request comes.
    for (int packets = 0; packets < 50; ++packets) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            return std::nullopt;
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        std::string packet(buffer, static_cast<size_t>(n));
        const std::optional<size_t> offset = icmpMessageOffset(packet, ip6);
        if (offset && static_cast<uint8_t>(packet[*offset]) == (ip6 ? 128 : 8))
            return packet;
    }
    return std::nullopt;
}

// Plays a router on loopback: waits for the first echo request, then answers it with an echo
// reply that carries another identifier (to be skipped) and an error report of (type, code)
// that quotes the request (to be accepted).
std::string answerWithErrorReport(int fd, bool ip6, uint8_t type, uint8_t code)
{
    // Returns an empty string once both messages are sent, otherwise the reason. The caller runs
    // this on a thread and reports the text after joining it.
    for (int packets = 0; packets < 50; ++packets) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            return "responder saw no echo request";
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::string("responder recv: ") + std::strerror(errno);
        const std::string packet(buffer, static_cast<size_t>(n));
        const std::optional<size_t> offset = icmpMessageOffset(packet, ip6);
        if (!offset || static_cast<uint8_t>(packet[*offset]) != (ip6 ? 128 : 8))
            continue;
        const std::string request = packet.substr(*offset);

        // The decoy is the request turned into a reply whose identifier is one too high. It comes
        // from the same address as the report, so the identifier is what must rule it out. The
        // cast keeps the sum within 16 bits.
        std::string decoy = request;
        EchoHeader decoyHeader(decoy);
        decoyHeader.setType(ip6 ? 129 : 0);
        decoyHeader.setIdentifierLe(static_cast<uint16_t>(decoyHeader.identifierLe() + 1));
        decoyHeader.setChecksumLe(0);

        // An ICMP error has an 8-byte head (type, code, checksum, then four bytes left at zero
        // here) followed by the quoted IP header and the start of the request. Those quoted bytes
        // include the identifier and sequence number, by which the report can be tied to its
        // exchange.
        std::string report(8, '\0');
        report[0] = static_cast<char>(type);
        report[1] = static_cast<char>(code);
        report += quotedHeaderOf(packet, ip6) + request.substr(0, EchoHeader::kSize);

        const TVarSin to = loopbackOf(ip6);
        // The decoy goes first. After the report the exchange would be over, and the decoy would
        // test nothing.
        for (std::string *message : {&decoy, &report}) {
            // The kernel sums ICMPv6 itself; IPv4 messages need ours.
            if (!ip6)
                EchoHeader(*message).setChecksumLe(internetChecksumOf(*message));
            if (sendto(fd, message->data(), message->size(), 0,
                       reinterpret_cast<const sockaddr *>(&to), sinLength(to))
                < 0)
                return std::string("responder sendto: ") + std::strerror(errno);
        }
        return {};
    }
    return "responder saw no echo request among 50 packets";
}

} // namespace

TEST(RawEchoLoopback, ErrorReportQuotingTheRequestIsAccepted)
{
    NetnsOptions options;
    options.ignoreEchoes = true; // only our responder answers
    RUN_IN_PRIVATE_NETWORK(options, [](ChildReport &checks) {
        installIcmpService({});
        struct Case {
            const char *host;
            bool ip6;
            uint8_t type, code;
            TICMPError expected;
        };
        // The same type number means different things in the two families: IPv4 type 3 is an
        // unreachable destination, while IPv6 type 3 is an exceeded hop limit. A mapping that
        // ignored the family would therefore fail here.
        const Case cases[] = {
            {"127.0.0.1", false, 3, 13, IE_UnreachAdmin},
            {"127.0.0.1", false, 3, 1, IE_UnreachAddr},
            {"127.0.0.1", false, 11, 0, IE_TTLExceed},
            {"::1", true, 1, 4, IE_UnreachPort},
            {"::1", true, 3, 0, IE_TTLExceed},
        };
        for (const Case &c : cases) {
            const int family = c.ip6 ? AF_INET6 : AF_INET;
            if (!rawAllowed(checks, family))
                return;
            const std::string at = std::string(c.host) + " type " + std::to_string(c.type)
                + " code " + std::to_string(c.code);
            // Opened before the ping starts, so the request is queued on this socket even if the
            // router thread is slow to begin reading.
            const int responder =
                socket(family, SOCK_RAW | SOCK_CLOEXEC, c.ip6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
            if (responder < 0) {
                checks.check(false, at + ": responder socket: " + std::strerror(errno));
                continue;
            }
            std::string responderError;
            std::thread router(
                [&] { responderError = answerWithErrorReport(responder, c.ip6, c.type, c.code); });
            TPINGSend pinger;
            pinger.Timeout = 3000;
            const bool answered = pinger.Ping(c.host);
            // Join before closing the socket and before reading responderError, since the thread
            // uses both. If the ping sent nothing, the join waits until the thread's own 5 s
            // limit.
            router.join();
            close(responder);
            checks.checkEq(responderError, std::string(), at + ": responder");
            // Ping returns true for an error report as well as for an echo reply. The checks on
            // ReplyError and ReplyType below tell the two apart.
            checks.check(answered, at + ": the report was not accepted");
            checks.checkEq(int(pinger.ReplyError()), int(c.expected), at + ": ReplyError");
            checks.checkEq(pinger.ReplyErrorDesc(), errorDescriptionOf(c.expected),
                           at + ": ReplyErrorDesc");
            checks.checkEq(int(pinger.ReplyType()), int(c.type), at + ": ReplyType");
            checks.checkEq(int(pinger.ReplyCode()), int(c.code), at + ": ReplyCode");
            checks.checkEq(pinger.ReplyFrom(), std::string(c.host), at + ": ReplyFrom");
            checks.check(pinger.PingTime() >= 0, at + ": PingTime");
        }
    });
}

// What others send before the target's reply, each from another address than the target
// (127.0.0.5, ::5) except the last decoy: none of it may end the exchange, and the reply that
// follows counts.
enum class Decoy {
    ReplyFromElsewhere, // our reply, every byte right, from a forger on the LAN
    Redirect,           // a router's advice quoting our request
    SourceQuench,       // IPv4 only
    OtherSequence,      // the target's reply to another exchange with our identifier
};

// Builds one decoy from the captured request. The result still carries the request's checksum, or
// zero in an advice message, so the sender has to set it for IPv4. SourceQuench must be asked for
// with IPv4 packets only, as the type 4 it writes belongs to that family.
std::string decoyAnswer(Decoy decoy, const std::string &packet, bool ip6)
{
    const size_t offset = icmpMessageOffset(packet, ip6).value_or(0);
    const std::string request = packet.substr(offset);
    std::string reply = request;
    EchoHeader(reply).setType(ip6 ? 129 : 0);
    switch (decoy) {
    case Decoy::ReplyFromElsewhere:
        return reply;
    case Decoy::OtherSequence:
        // Only the sequence number differs from a genuine reply. The cast wraps 65535 + 1 to 0,
        // which is still a different number.
        EchoHeader(reply).setSequenceLe(static_cast<uint16_t>(loadLe16(reply.data() + 6) + 1));
        return reply;
    case Decoy::Redirect:
    case Decoy::SourceQuench: {
        std::string advice(8, '\0');
        advice[0] = static_cast<char>(decoy == Decoy::SourceQuench ? 4 : ip6 ? 137 : 5);
        // The option length counts units of 8 bytes: 1 for the option's own head plus (40 + 8) / 8
        // = 6 for the IPv6 header and 8 request bytes, so 7 units or 56 bytes. Bytes 24 to 39 of
        // the rebuilt header are its destination, used here as both target and destination.
        if (ip6) // RFC 4861: target, destination, then the request in a redirected-header option
            advice += quotedHeaderOf(packet, true).substr(24, 16)
                + quotedHeaderOf(packet, true).substr(24, 16) + std::string(1, '\4')
                + std::string(1, static_cast<char>(1 + (40 + 8) / 8)) + std::string(6, '\0')
                + quotedHeaderOf(packet, true) + request.substr(0, 8);
        else
            advice += quotedHeaderOf(packet, false) + request.substr(0, 8);
        return advice;
    }
    }
    return {};
}

TEST(RawEchoLoopback, OthersAnswersBeforeTheReplyAreSkipped)
{
    NetnsOptions options;
    options.ignoreEchoes = true; // only the responder answers
    RUN_IN_PRIVATE_NETWORK(options, [](ChildReport &checks) {
        installIcmpService({});
        if (std::system("ip -6 addr add ::5/128 dev lo nodad 2>/dev/null") != 0) {
            checks.skip("cannot add ::5 to lo with ip(8)");
            return;
        }
        struct Case {
            bool ip6;
            std::vector<Decoy> decoys;
        };
        using D = Decoy;
        const Case cases[] = {
            {false, {D::ReplyFromElsewhere, D::Redirect, D::SourceQuench, D::OtherSequence}},
            {true, {D::ReplyFromElsewhere, D::Redirect, D::OtherSequence}},
        };
        for (const Case &c : cases) {
            const int family = c.ip6 ? AF_INET6 : AF_INET;
            const int protocol = c.ip6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
            if (!rawAllowed(checks, family))
                return;
            const std::string host = c.ip6 ? "::1" : "127.0.0.1";
            // The three sockets have separate parts: the listener captures the request, the forger
            // is bound to the other address so that its messages carry that source, and the target
            // stays unbound and sends from the loopback address itself.
            UniqueSocket listener(socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol));
            UniqueSocket forger(socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol));
            UniqueSocket target(socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol));
            const TVarSin elsewhere = loopbackOf(c.ip6, 5);
            if (!listener.valid() || !forger.valid() || !target.valid()
                || bind(forger.get(), reinterpret_cast<const sockaddr *>(&elsewhere),
                        sinLength(elsewhere))
                    != 0) {
                checks.check(false, host + ": responder sockets: " + std::strerror(errno));
                continue;
            }
            std::string responderError;
            std::thread responder([&] {
                const std::optional<std::string> packet = firstEchoRequest(listener.get(), c.ip6);
                if (!packet) {
                    responderError = "no echo request seen";
                    return;
                }
                const TVarSin to = loopbackOf(c.ip6);
                // Takes the message by value because it rewrites the checksum. A failed send is
                // left in responderError, which the test reads after the join.
                auto send = [&](int fd, std::string message) {
                    if (!c.ip6) { // the kernel sums ICMPv6 itself
                        EchoHeader(message).setChecksumLe(0);
                        EchoHeader(message).setChecksumLe(internetChecksumOf(message));
                    }
                    if (sendto(fd, message.data(), message.size(), 0,
                               reinterpret_cast<const sockaddr *>(&to), sinLength(to))
                        < 0)
                        responderError = std::string("sendto: ") + std::strerror(errno);
                };
                // OtherSequence leaves from the target's own socket, so its address is right and
                // its sequence number is the one ground for skipping it. The other decoys come
                // from the forger.
                for (const Decoy decoy : c.decoys)
                    send(decoy == Decoy::OtherSequence ? target.get() : forger.get(),
                         decoyAnswer(decoy, *packet, c.ip6));
                // ReplyFromElsewhere builds an unaltered reply, and what makes it a forgery is the
                // socket it leaves from. Sent by the target, the same bytes are the genuine
                // answer. It goes last, so the exchange has to get past every decoy to reach it.
                send(target.get(), decoyAnswer(Decoy::ReplyFromElsewhere, *packet, c.ip6));
            });
            TPINGSend pinger;
            pinger.Timeout = 3000;
            const bool answered = pinger.Ping(host);
            responder.join();
            checks.checkEq(responderError, std::string(), host + ": responder");
            checks.check(answered, host + ": the target's reply was not accepted");
            checks.checkEq(int(pinger.ReplyError()), int(IE_NoError), host + ": ReplyError");
            checks.checkEq(int(pinger.ReplyType()), c.ip6 ? 129 : 0, host + ": ReplyType");
            checks.checkEq(pinger.ReplyFrom(), host, host + ": ReplyFrom");
        }
    });
}

TEST(RawEchoLoopback, UnrelatedTrafficIsSkippedAndTheTimeOutStillHolds)
{
    NetnsOptions options;
    options.ignoreEchoes = true;
    RUN_IN_PRIVATE_NETWORK(options, [](ChildReport &checks) {
        installIcmpService({});
        if (!rawAllowed(checks, AF_INET))
            return;
        const int sender = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (sender < 0) {
            checks.check(false, std::string("flood socket: ") + std::strerror(errno));
            return;
        }
        // Messages that name no exchange of ours, without pause: whether the kernel filter
        // drops them or the loop reads and skips them, the exchange still ends in time.
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread flood([&] {
            // 20 bytes with type 14 and the rest zero. The checksum is made correct so that the
            // message is not discarded merely for being damaged.
            std::string message(20, '\0');
            message[0] = 14; // timestamp reply
            EchoHeader(message).setChecksumLe(internetChecksumOf(message));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            while (!stop) {
                if (sendto(sender, message.data(), message.size(), 0,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to)
                    > 0)
                    ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        TPINGSend pinger;
        pinger.Timeout = 300;
        const auto began = std::chrono::steady_clock::now();
        const bool answered = pinger.Ping("127.0.0.1");
        const auto took = std::chrono::steady_clock::now() - began;
        // Stop the flood after the time is taken, so that it lasts for the whole exchange, and
        // join it before its socket is closed.
        stop = true;
        flood.join();
        close(sender);
        checks.check(!answered, "an unrelated message was accepted");
        // A message arrives about every 10 ms, so a wait that started afresh with each one would
        // not run out at 300 ms. The wide limit of 3 s leaves room for a loaded machine and still
        // catches that.
        checks.check(took < std::chrono::seconds(3), "300 ms time-out took 3 s or more");
        // Without this check the test would pass just as well on a quiet network and prove nothing
        // about skipping.
        checks.check(sent > 0, "the flood sent nothing");
        checks.checkEq(int(pinger.ReplyError()), int(IE_Other), "ReplyError");
    });
}

TEST(RawEchoLoopback, IPv4TwoEchoesOnOneObject)
{
    RUN_IN_PRIVATE_NETWORK(NetnsOptions{},
                           [](ChildReport &c) { loopbackRawEchoes(c, "127.0.0.1", false); });
}

TEST(RawEchoLoopback, IPv6TwoEchoesOnOneObject)
{
    RUN_IN_PRIVATE_NETWORK(NetnsOptions{}, [](ChildReport &c) { loopbackRawEchoes(c, "::1", true); });
}

TEST(RawEchoLoopback, ManyConcurrentExchangesEachGetTheirOwnReply)
{
    RUN_IN_PRIVATE_NETWORK(NetnsOptions{}, [](ChildReport &checks) {
        installIcmpService({});
        if (!rawAllowed(checks, AF_INET))
            return;
        // Every raw socket sees every reply; identifiers keep them apart. Each exchange holds an
        // identifier of its own, so an exchange that took another's reply shows up as two
        // exchanges holding the same identifier and sequence number.
        constexpr int kExchanges = 64;
        // The threads share these counters without the lock, so they are atomic; the set of
        // numbers needs the mutex. A ping that fails returns without counting, which the
        // comparison with kExchanges brings to light.
        std::atomic<int> answered{0};
        std::atomic<int> wrongOutcome{0};
        std::mutex numbersLock;
        std::set<std::string> numbers;
        std::vector<std::thread> threads;
        for (int i = 0; i < kExchanges; ++i)
            threads.emplace_back([&] {
                TPINGSend pinger;
                pinger.Timeout = 4000;
                if (!pinger.Ping("127.0.0.1"))
                    return;
                ++answered;
                const std::string reply = message(pinger, false);
                if (pinger.ReplyError() != IE_NoError
                    || reply.size() < EchoHeader::kSize) {
                    ++wrongOutcome;
                    return;
                }
                const std::lock_guard<std::mutex> hold(numbersLock);
                // Bytes 4 to 7 hold the identifier and the sequence number. Both go into the key
                // because a released identifier may be drawn again by a later exchange, so the
                // identifier alone could repeat without any mix-up.
                if (!numbers.insert(reply.substr(4, 4)).second)
                    ++wrongOutcome;
            });
        for (std::thread &t : threads)
            t.join();
        checks.checkEq(answered.load(), kExchanges, "exchanges answered");
        checks.checkEq(wrongOutcome.load(), 0, "exchanges that took another's reply");
    });
}

TEST(RawEchoLoopback, SilentTargetEndsWithinTheTimeOut)
{
    NetnsOptions options;
    options.ignoreEchoes = true;
    RUN_IN_PRIVATE_NETWORK(options, [](ChildReport &checks) {
        installIcmpService({});
        for (const char *host : {"127.0.0.1", "::1"}) {
            // A colon occurs in IPv6 literals and not in IPv4 ones, so it is enough to choose the
            // family here.
            if (!rawAllowed(checks, std::strchr(host, ':') ? AF_INET6 : AF_INET))
                return;
            TPINGSend pinger;
            pinger.Timeout = 200;
            const auto began = std::chrono::steady_clock::now();
            const bool answered = pinger.Ping(host);
            const auto took = std::chrono::steady_clock::now() - began;
            const std::string at = host;
            checks.check(!answered, at + ": a silent target answered");
            checks.check(took < std::chrono::seconds(3), at + ": 200 ms time-out took 3 s or more");
            checks.checkEq(pinger.PingTime(), -1, at + ": PingTime");
            checks.checkEq(int(pinger.ReplyError()), int(IE_Other), at + ": ReplyError");
            checks.checkEq(pinger.ReplyErrorDesc(), std::string("Unknown error"),
                           at + ": ReplyErrorDesc");
            checks.checkEq(pinger.ReplyFrom(), std::string(), at + ": ReplyFrom");
            // Silence and a failed send both give false and a time of -1. failureError separates
            // them: it is 0 here and holds the system's error when the request could not leave.
            checks.checkEq(pinger.failureError(), 0, at + ": a time-out counted as a failure");
        }
    });
}

// A request that cannot leave (this namespace has no route but loopback's) fails at once, and
// the system's reason reaches the probe's result, on the raw path and through ping sockets; the
// next exchange that only times out, or is answered, carries none.
TEST(RawEchoLoopback, SendWithoutRouteKeepsTheReason)
{
    NetnsOptions options;
    options.pingSockets = true;
    RUN_IN_PRIVATE_NETWORK(options, [](ChildReport &checks) {
        for (const bool service : {false, true}) {
            const std::string path = service ? "ping sockets: " : "raw socket: ";
            if (service) {
                installIcmpService(loadIcmpService());
            } else {
                installIcmpService({});
                if (!rawAllowed(checks, AF_INET))
                    continue;
            }
            TPINGSend pinger;
            // Far above the 10 s limit checked below, so a send that failed and then waited for an
            // answer could not pass as a quick one.
            pinger.Timeout = 20000;
            const auto began = std::chrono::steady_clock::now();
            checks.check(!pinger.Ping("192.0.2.1"), path + "an echo without a route answered");
            // Only against waiting out the time-out: the send fails at once.
            checks.check(std::chrono::steady_clock::now() - began < std::chrono::seconds(10),
                         path + "the failed send waited for an answer");
            checks.checkEq(pinger.failureError(), ENETUNREACH, path + "failureError");
            // This runs a second exchange of its own to the same address, to check that the reason
            // also reaches the result structure and not just the TPINGSend object.
            const TPingResult result = pingResultOf("192.0.2.1");
            checks.checkEq(result.time, -1, path + "time");
            checks.checkEq(result.failure, ENETUNREACH, path + "the probe's reason");
            // The same object is used again on purpose: an answered exchange has to clear the
            // error that the failed one left.
            checks.check(pinger.Ping("127.0.0.1"), path + "loopback did not answer");
            checks.checkEq(pinger.failureError(), 0, path + "the reason outlived its exchange");
        }
        installIcmpService({});
    });
}

TEST(RawEchoLoopback, EachFamilyGoesWhereItsServiceIs)
{
    RUN_IN_PRIVATE_NETWORK(NetnsOptions{}, [](ChildReport &checks) {
        if (!rawAllowed(checks, AF_INET) || !rawAllowed(checks, AF_INET6))
            return;
        // Each case offers a service for the family that the host does not use. For ::1 just the
        // IPv4 entries are present, so the echo must go raw with type 128 and leave the call count
        // at 0.
        struct Case {
            const char *host;
            bool serviceV4, serviceV6;
            uint8_t rawEchoType;
        };
        // Only the raw path sets the echo type; the counting service would answer nothing.
        const Case cases[] = {
            {"::1", true, false, 128},
            {"127.0.0.1", false, true, 8},
        };
        for (const Case &c : cases) {
            g_serviceCalls = 0;
            installIcmpService(countingService(c.serviceV4, c.serviceV6));
            TPINGSend pinger;
            pinger.Timeout = 2000;
            const std::string at = c.host;
            checks.check(pinger.Ping(c.host), at + ": raw echo failed");
            checks.checkEq(g_serviceCalls, 0, at + ": service calls");
            checks.checkEq(int(pinger.FEchoType), int(c.rawEchoType), at + ": FEchoType");
            checks.checkEq(int(pinger.ReplyError()), int(IE_NoError), at + ": ReplyError");
        }
        installIcmpService({});
    });
}

TEST(RawEchoLoopback, HostThatDoesNotResolveSendsNothing)
{
    // Inside the namespace no resolver is reachable, so the lookup fails without traffic.
    RUN_IN_PRIVATE_NETWORK(NetnsOptions{}, [](ChildReport &checks) {
        for (const bool service : {true, false}) {
            g_serviceCalls = 0;
            installIcmpService(service ? countingService(true, true) : IcmpServiceEntries{});
            // Besides a name that cannot exist and an empty one, the list has two malformed
            // addresses: 300 does not fit in one byte, and "::" may occur once in an IPv6 address.
            for (const char *host : {"no-such-host.invalid", "", "300.1.2.3", "::1::2"}) {
                const std::string at = std::string("\"") + host + "\"";
                TPINGSend pinger;
                pinger.Timeout = 200;
                checks.check(!pinger.Ping(host), at + ": Ping returned true");
                checks.checkEq(pinger.PingTime(), -1, at + ": PingTime");
                checks.checkEq(int(pinger.ReplyError()), int(IE_Other), at + ": ReplyError");
                // The raw path counts its first request as 1, so 0 shows that none was built. For
                // the rounds with a service, the call count checked after this loop gives the same
                // proof.
                checks.checkEq(pinger.FSequence, 0, at + ": a request was built");
                checks.checkEq(PingTimeOf(host), -1, at + ": PingTimeOf");
                checks.checkEq(pinger.failureError(), 0, at + ": failureError");
            }
            checks.checkEq(g_serviceCalls, 0, "service calls");
        }
        installIcmpService({});
    });
}

TEST(EchoServiceLoopback, BoundServiceEchoesBothFamilies)
{
    NetnsOptions options;
    options.pingSockets = true;
    RUN_IN_PRIVATE_NETWORK(options, [](ChildReport &checks) {
        checks.checkEq(pingSendStartup(0), std::string(), "pingSendStartup");
        checks.check(IcmpServiceReady, "IPv4 service not ready with ping sockets allowed");
        checks.check(Icmp6ServiceReady, "IPv6 service not ready with ping sockets allowed");
        checks.checkEq(pingRightsProblem(), std::string(), "pingRightsProblem");
        for (const char *host : {"127.0.0.1", "::1"}) {
            TPINGSend pinger;
            pinger.Timeout = 2000;
            const std::string at = host;
            checks.check(pinger.Ping(host), at + ": no reply through the service");
            checks.checkEq(int(pinger.ReplyError()), int(IE_NoError), at + ": ReplyError");
            checks.checkEq(pinger.ReplyFrom(), at, at + ": ReplyFrom");
            // The raw path sets FEchoType to 8 or 128. The initial 0 therefore shows that the
            // reply came through the ping-socket service.
            checks.checkEq(int(pinger.FEchoType), 0, at + ": the raw path ran");
            checks.check(PingTimeOf(host) >= 0, at + ": PingTimeOf");
        }
    });
}

TEST(EchoServiceLoopback, RightsProblemWhenNeitherWayIsAllowed)
{
    RUN_IN_PRIVATE_NETWORK(NetnsOptions{}, [](ChildReport &checks) {
        // Ping sockets refused in this namespace.
        checks.checkEq(pingSendStartup(0), std::string(), "pingSendStartup");
        checks.check(!IcmpServiceReady, "IPv4 service ready although refused");
        if (TICMPBlockSocket::rawSocketAllowed(AF_INET))
            checks.checkEq(pingRightsProblem(), std::string(), "with the raw right");
        // Dropping the capability comes after the check made with the raw right, because either
        // right alone leaves no problem to report. It affects this forked child and not the test
        // program.
        if (!dropOwnCapability(CAP_NET_RAW)) {
            checks.skip("cannot drop CAP_NET_RAW");
            return;
        }
        checks.check(!TICMPBlockSocket::rawSocketAllowed(AF_INET), "raw right still there");
        checks.checkEq(pingRightsProblem(), noRightToPingMessage(), "without either right");
        // And an echo without either right ends false at once, with nothing sent.
        TPINGSend pinger;
        // The default time-out is kept, since the ping is expected to end before any request is
        // built, which the FSequence check confirms.
        checks.check(!pinger.Ping("127.0.0.1"), "echo without any right");
        checks.checkEq(pinger.FSequence, 0, "a request was built");
    });
}
