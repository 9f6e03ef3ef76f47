#include "socket/echo_packet.h"

namespace {

constexpr size_t kMinIPv4HeaderSize = IPv4HeaderView::kMinSize; // header length of 5 words or more
// Type, code, checksum and identifier: the bytes the acceptance rule reads.
constexpr size_t kMatchedBytes = 6;

} // namespace

void stampEchoRequest(std::string &packet, uint8_t echoType, uint16_t identifier,
                      uint16_t sequence, uint32_t tick)
{
    EchoHeader header(packet);
    header.setType(echoType);
    header.setCode(0);
    header.setChecksumLe(0);
    header.setIdentifierLe(identifier);
    header.setSequenceLe(sequence);
    storeLe32(packet, EchoHeader::kSize, tick);
}

std::optional<size_t> icmpMessageOffset(std::string_view packet, bool ip6)
{
    if (ip6) {
        if (packet.size() < kMatchedBytes)
            return std::nullopt;
        return 0;
    }
    if (packet.empty())
        return std::nullopt;
    const size_t headerLength = IPv4HeaderView(packet).headerLength();
    if (headerLength < kMinIPv4HeaderSize || packet.size() < headerLength + kMatchedBytes)
        return std::nullopt;
    return headerLength;
}

namespace {

constexpr size_t kIPv6HeaderSize = IPv6HeaderView::kSize;
// The error header in front of the quoted datagram: type, code, checksum, 4 more bytes.
constexpr size_t kErrorHeaderSize = kIcmpHeaderSize;

bool isErrorReport(bool ip6, uint8_t type)
{
    for (const uint8_t listed : echoErrorTypes(ip6))
        if (type == listed)
            return true;
    return false;
}

} // namespace

std::optional<ReceivedIcmp> readRawIcmp(std::string_view packet, bool ip6, std::string_view source)
{
    const std::optional<size_t> offset = icmpMessageOffset(packet, ip6);
    if (!offset)
        return std::nullopt;
    const std::string_view message = packet.substr(*offset);
    // A valid message sums to 0 with its checksum in place (the kernel checks ICMPv6 itself).
    if (!ip6 && internetChecksumOf(message) != 0)
        return std::nullopt;
    ReceivedIcmp read;
    read.type = EchoHeaderView(message).type();
    read.code = EchoHeaderView(message).code();
    read.source = source;
    if (read.type == (ip6 ? kEchoReplyV6 : kEchoReplyV4)) {
        read.echo = message;
        return read;
    }
    if (!isErrorReport(ip6, read.type) || message.size() < kErrorHeaderSize)
        return std::nullopt;
    // The quoted datagram: an ICMP datagram, its destination and its ICMP header.
    const std::string_view quoted = message.substr(kErrorHeaderSize);
    if (ip6) {
        const IPv6HeaderView header(quoted);
        if (quoted.size() < kIPv6HeaderSize || header.version() != 6
            || header.nextHeader() != kIPv6NextHeaderIcmp)
            return std::nullopt;
        read.quotedDestination = header.destination();
        read.echo = quoted.substr(kIPv6HeaderSize);
        return read;
    }
    if (quoted.empty())
        return std::nullopt;
    const IPv4HeaderView header(quoted);
    const size_t headerLength = header.headerLength();
    if (header.version() != 4 || headerLength < kMinIPv4HeaderSize || quoted.size() < headerLength
        || header.protocol() != kIPProtocolIcmp)
        return std::nullopt;
    read.quotedDestination = header.destination();
    read.echo = quoted.substr(headerLength);
    return read;
}

bool answersRequest(const ReceivedIcmp &message, std::string_view request, std::string_view target,
                    bool ip6)
{
    if (target.empty() || request.size() < EchoHeader::kSize || message.echo.size() < EchoHeader::kSize)
        return false;
    const EchoHeaderView echo(message.echo), sent(request);
    if (echo.numbers() != sent.numbers())
        return false;
    // An echo reply: from the target, whatever its data.
    if (message.localError == 0 && message.type == (ip6 ? kEchoReplyV6 : kEchoReplyV4))
        return message.source == target;
    // An error report (or our own stack's refusal) quoting the request: a datagram to the
    // target with the request's type. Checksum and code are not compared: a router on the way
    // may have rewritten them.
    return (message.localError != 0 || isErrorReport(ip6, message.type))
        && message.quotedDestination == target && echo.type() == sent.type();
}

// Who sees our traffic and what they could make us believe, and what stops them:
//   - Every other process on this host with a raw ICMP socket or ping sockets, among them
//     other sweeps of this program: their requests carry identifiers of their own, which are
//     unique only inside their process, and their replies reach our socket too. The sequence
//     number and the data in the reply, and the target as its sender, tell theirs from ours.
//   - A host on the LAN that sees the requests to its own addresses and forges replies for
//     the others, from their addresses: identifier and sequence numbers are random for each
//     exchange, so what it saw tells it nothing about ours. Blind, it must guess identifier
//     and sequence number together: 31 random bits on the raw paths (identifier 1 to 32766),
//     32 on ping sockets, against at most five requests in flight. Forged error reports need
//     them as well, and must quote a request towards the target. The data are not compared:
//     devices cut, pad or replace them, and a forger would send none.
//   - Damaged or forged messages with a wrong checksum: skipped before they are read.
//   - The same host, or a router, sending redirects or source quench that quote our request:
//     skipped, so they cannot end an exchange before the reply that follows them.
//   - What no echo client can tell from a real answer: a host on the path that sees our
//     request and answers with the target's own address. Only cryptography would tell.
PacketVerdict classifyPacket(std::string_view packet, std::string_view source,
                             const SentEcho &sent, uint32_t elapsed, int32_t timeout)
{
    // Time first: a packet read too late does not count, however well it matches.
    if (timeout < 0 || elapsed > static_cast<uint32_t>(timeout))
        return PacketVerdict::Late;
    const std::optional<ReceivedIcmp> message = readRawIcmp(packet, sent.ip6, source);
    if (message && answersRequest(*message, sent.request, sent.target, sent.ip6))
        return PacketVerdict::Accept;
    // Echo requests (ours looped back, or anyone's), redirects, source quench, and everything
    // that names another exchange.
    return PacketVerdict::Skip;
}
