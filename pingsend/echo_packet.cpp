#include "pingsend/echo_packet.h"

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

// The ICMP error messages (RFC 792, RFC 4443) that answer a request: they say why no echo reply
// will come. Redirect and source quench are left out on purpose: see classifyPacket.
bool isErrorReport(bool ip6, uint8_t type)
{
    if (ip6)
        return type == kUnreachV6 || type == kPacketTooBigV6 || type == kTimeExceededV6
            || type == kParamProblemV6;
    return type == kUnreachV4 || type == kTimeExceededV4 || type == kParamProblemV4;
}

// An echo reply answers us when it comes from the target, carries the request's identifier and
// sequence number, and echoes its data.
bool isOurReply(std::string_view message, std::string_view source, const SentEcho &sent)
{
    if (sent.target.empty() || source != sent.target || message.size() < EchoHeader::kSize
        || sent.request.size() < kEchoRequestHead)
        return false;
    return EchoHeaderView(message).numbers() == EchoHeaderView(sent.request).numbers()
        && echoDataAnswer(message.substr(EchoHeader::kSize),
                          sent.request.substr(EchoHeader::kSize));
}

// The datagram quoted by an error report is our request: an ICMP datagram to the target whose
// first 8 bytes carry the request's type, identifier and sequence number. Checksum and code are
// not compared: a router on the way may have rewritten them.
bool quotesOurRequest(std::string_view message, const SentEcho &sent)
{
    if (message.size() < kErrorHeaderSize)
        return false;
    const std::string_view quoted = message.substr(kErrorHeaderSize);
    std::string_view quotedTarget, quotedMessage;
    if (sent.ip6) {
        const IPv6HeaderView header(quoted);
        if (quoted.size() < kIPv6HeaderSize || header.version() != 6
            || header.nextHeader() != kIPv6NextHeaderIcmp)
            return false;
        quotedTarget = header.destination();
        quotedMessage = quoted.substr(kIPv6HeaderSize);
    } else {
        if (quoted.empty())
            return false;
        const IPv4HeaderView header(quoted);
        if (header.version() != 4)
            return false;
        const size_t headerLength = header.headerLength();
        if (headerLength < kMinIPv4HeaderSize || quoted.size() < headerLength
            || header.protocol() != kIPProtocolIcmp)
            return false;
        quotedTarget = header.destination();
        quotedMessage = quoted.substr(headerLength);
    }
    if (quotedTarget != sent.target || quotedMessage.size() < EchoHeader::kSize
        || sent.request.size() < EchoHeader::kSize)
        return false;
    const EchoHeaderView quotedHeader(quotedMessage), request(sent.request);
    return quotedHeader.type() == request.type() && quotedHeader.numbers() == request.numbers();
}

} // namespace

// Who sees our traffic and what they could make us believe, and what stops them:
//   - Every other process on this host with a raw ICMP socket or ping sockets, among them
//     other sweeps of this program: their requests carry identifiers of their own, which are
//     unique only inside their process, and their replies reach our socket too. The sequence
//     number and the data in the reply, and the target as its sender, tell theirs from ours.
//   - A host on the LAN that sees the requests to its own addresses and forges replies for
//     the others, from their addresses: identifier, sequence number and secret are random
//     and fresh for each request, so what it saw tells it nothing about ours; a reply without
//     data needs identifier and sequence number, 2^31 guesses. Forged error reports need
//     them as well, and must quote a request towards the target.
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
    const std::optional<size_t> offset = icmpMessageOffset(packet, sent.ip6);
    if (!offset)
        return PacketVerdict::Skip;
    const std::string_view message = packet.substr(*offset);
    // A valid message sums to 0 with its checksum in place.
    if (!sent.ip6 && internetChecksumOf(message) != 0)
        return PacketVerdict::Skip;
    const uint8_t type = EchoHeaderView(message).type();
    if (type == (sent.ip6 ? kEchoReplyV6 : kEchoReplyV4))
        return isOurReply(message, source, sent) ? PacketVerdict::Accept : PacketVerdict::Skip;
    if (isErrorReport(sent.ip6, type) && quotesOurRequest(message, sent))
        return PacketVerdict::Accept;
    // Echo requests (ours looped back, or anyone's), redirects, source quench, and everything
    // that names another exchange.
    return PacketVerdict::Skip;
}
