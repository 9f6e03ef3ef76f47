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

PacketVerdict classifyPacket(std::string_view packet, bool ip6, uint8_t echoType,
                             uint16_t identifier, std::string_view sentHeader, uint32_t elapsed,
                             int32_t timeout)
{
    // Time first: a packet read too late does not count, however well it matches.
    if (timeout < 0 || elapsed > static_cast<uint32_t>(timeout))
        return PacketVerdict::Late;
    const std::optional<size_t> offset = icmpMessageOffset(packet, ip6);
    if (!offset)
        return PacketVerdict::Skip;
    const std::string_view message = packet.substr(*offset);
    // An echo request: ours looped back on a local target, or someone else's.
    if (static_cast<uint8_t>(message[0]) == echoType)
        return PacketVerdict::Skip;
    if (loadLe16(message, 4) == identifier)
        return PacketVerdict::Accept;
    // Error reports quote the start of the datagram that caused them, so one about our request
    // holds our sent header somewhere; search the whole packet, zero bytes included.
    if (!sentHeader.empty() && packet.find(sentHeader) != std::string_view::npos)
        return PacketVerdict::Accept;
    return PacketVerdict::Skip;
}
