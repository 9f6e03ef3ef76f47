#include "echo_packet.h"

namespace {

constexpr size_t kMinIPv4HeaderSize = 20; // RFC 791: header length field of at least 5 words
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

uint16_t internetChecksumOf(std::string_view data)
{
    // 64 bits and folding until nothing carries: the same result as RFC 1071's 32-bit sum for
    // every datagram, and still right for longer strings.
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < data.size(); i += 2)
        sum += loadLe16(data, i);
    if (i < data.size())
        sum += static_cast<uint8_t>(data[i]);
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum & 0xFFFF);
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
    const size_t headerLength = 4 * (static_cast<uint8_t>(packet[0]) & 0x0F);
    if (headerLength < kMinIPv4HeaderSize || packet.size() < headerLength + kMatchedBytes)
        return std::nullopt;
    return headerLength;
}

namespace {

constexpr size_t kIPv6HeaderSize = 40;
// The error header in front of the quoted datagram: type, code, checksum, 4 more bytes.
constexpr size_t kErrorHeaderSize = 8;

// The ICMP error messages (RFC 792, RFC 4443) that answer a request: they say why no echo reply
// will come. Redirect and source quench are left out on purpose: see classifyPacket.
bool isErrorReport(bool ip6, uint8_t type)
{
    if (ip6)
        return type == kUnreachV6 || type == kPacketTooBigV6 || type == kTimeExceededV6
            || type == kParamProblemV6;
    return type == kUnreachV4 || type == kTimeExceededV4 || type == kParamProblemV4;
}

// The request's bytes from `from` to `to` (exclusive) equal `other`'s, both long enough.
bool sameBytes(std::string_view request, std::string_view other, size_t from, size_t to)
{
    return request.size() >= to && other.size() >= to
        && request.substr(from, to - from) == other.substr(from, to - from);
}

// An echo reply answers us when it comes from the target and echoes identifier, sequence and
// tick (bytes 4 to 11) of the request.
bool isOurReply(std::string_view message, std::string_view source, const SentEcho &sent)
{
    return !sent.target.empty() && source == sent.target
        && sameBytes(sent.request, message, 4, kEchoRequestHead);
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
        if (quoted.size() < kIPv6HeaderSize || (static_cast<uint8_t>(quoted[0]) >> 4) != 6
            || static_cast<uint8_t>(quoted[6]) != kIPv6NextHeaderIcmp)
            return false;
        quotedTarget = quoted.substr(24, 16);
        quotedMessage = quoted.substr(kIPv6HeaderSize);
    } else {
        if (quoted.empty() || (static_cast<uint8_t>(quoted[0]) >> 4) != 4)
            return false;
        const size_t headerLength = 4 * (static_cast<uint8_t>(quoted[0]) & 0x0F);
        if (headerLength < kMinIPv4HeaderSize || quoted.size() < headerLength
            || static_cast<uint8_t>(quoted[9]) != kIPProtocolIcmp)
            return false;
        quotedTarget = quoted.substr(16, 4);
        quotedMessage = quoted.substr(headerLength);
    }
    return quotedTarget == sent.target && quotedMessage.size() >= EchoHeader::kSize
        && !sent.request.empty() && quotedMessage[0] == sent.request[0]
        && sameBytes(sent.request, quotedMessage, 4, EchoHeader::kSize);
}

} // namespace

// Who sees our traffic and what they could make us believe, and what stops them:
//   - Every other process on this host with a raw ICMP socket or ping sockets, among them
//     other sweeps of this program: their requests carry identifiers of their own, which are
//     unique only inside their process, and their replies reach our socket too. The sequence
//     number and the tick in the reply, and the target as its sender, tell theirs from ours.
//   - A host on the path or on the LAN that answers for silent addresses from its own address,
//     even with every identifier, sequence number and tick copied from our request: the sender
//     is not the target, so it is skipped.
//   - The same host, or a router, sending redirects or source quench that quote our request:
//     skipped, so they cannot end an exchange before the reply that follows them. An error
//     report must quote our request towards our target to end the exchange.
//   - What no echo client can tell from a real answer: a forger on the path that sees our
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
    const auto type = static_cast<uint8_t>(message[0]);
    if (type == (sent.ip6 ? kEchoReplyV6 : kEchoReplyV4))
        return isOurReply(message, source, sent) ? PacketVerdict::Accept : PacketVerdict::Skip;
    if (isErrorReport(sent.ip6, type) && quotesOurRequest(message, sent))
        return PacketVerdict::Accept;
    // Echo requests (ours looped back, or anyone's), redirects, source quench, and everything
    // that names another exchange.
    return PacketVerdict::Skip;
}
