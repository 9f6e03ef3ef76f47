// Fuzz target: what the raw-socket receive loop does with a packet of any bytes and any length,
// read on an IPv4 or an IPv6 socket. Anyone on the network can make the host receive such a
// packet, and every raw socket of the sweep reads it.
//
// Input: 7 bytes that describe our request (flags, identifier, sequence, checksum), then the
// packet as the socket delivered it. Nothing is sent: only the pure functions of the loop run.

#include "fuzz_check.h"

#include "pingsend/echo_packet.h"
#include "pingsend/pingsend.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr size_t kParameterBytes = 7;
constexpr int32_t kTimeout = 5000;

struct Family {
    bool ip6;
    uint8_t echoRequest, echoReply, unreachable, timeExceeded;
};
constexpr Family kIPv4{false, 8, 0, 3, 11};
constexpr Family kIPv6{true, 128, 129, 1, 3};

bool isUnreachOutcome(TICMPError error)
{
    return error == IE_UnreachOther || error == IE_UnreachRoute || error == IE_UnreachAdmin ||
           error == IE_UnreachAddr || error == IE_UnreachPort;
}

// The outcome of a (type, code) pair: a known value, described, and the right group for its
// type.
void checkOutcome(const Family &family, uint8_t type, uint8_t code)
{
    const TICMPError error = replyErrorOf(family.ip6, type, code);
    FUZZ_CHECK(error >= IE_NoError && error <= IE_UnreachPort);
    FUZZ_CHECK((error == IE_NoError) == (type == family.echoReply));
    FUZZ_CHECK((error == IE_TTLExceed) == (type == family.timeExceeded));
    FUZZ_CHECK(isUnreachOutcome(error) == (type == family.unreachable));
    FUZZ_CHECK(errorDescriptionOf(error).empty() == (error == IE_NoError));
}

// The receive loop's view of one packet, then what the exchange reads of an accepted one.
void checkPacket(const Family &family, std::string_view packet, uint16_t identifier,
                 std::string_view sentHeader)
{
    const std::optional<size_t> offset = icmpMessageOffset(packet, family.ip6);
    if (offset) {
        // Type, code, checksum and identifier lie inside the packet.
        FUZZ_CHECK(*offset + 6 <= packet.size());
        if (family.ip6) {
            FUZZ_CHECK(*offset == 0);
        } else {
            const size_t headerLength = 4 * (static_cast<uint8_t>(packet[0]) & 0x0F);
            FUZZ_CHECK(*offset == headerLength);
            FUZZ_CHECK(*offset >= 20 && *offset <= 60);
        }
    } else if (!family.ip6 && !packet.empty()) {
        const size_t headerLength = 4 * (static_cast<uint8_t>(packet[0]) & 0x0F);
        // Refused only when the header length is impossible or leaves too little behind it.
        FUZZ_CHECK(headerLength < 20 || packet.size() < headerLength + 6);
    } else {
        FUZZ_CHECK(packet.size() < 6 || !family.ip6);
    }

    const PacketVerdict verdict =
        classifyPacket(packet, family.ip6, family.echoRequest, identifier, sentHeader, 0, kTimeout);
    FUZZ_CHECK(verdict != PacketVerdict::Late);
    if (!offset) {
        FUZZ_CHECK(verdict == PacketVerdict::Skip);
        return;
    }
    const std::string_view message = packet.substr(*offset);
    const uint8_t messageType = static_cast<uint8_t>(message[0]);
    if (messageType == family.echoRequest)
        FUZZ_CHECK(verdict == PacketVerdict::Skip);
    if (verdict != PacketVerdict::Accept) {
        // Anything that is no echo request and carries our identifier is ours.
        FUZZ_CHECK(messageType == family.echoRequest || loadLe16(message, 4) != identifier);
        return;
    }
    FUZZ_CHECK(loadLe16(message, 4) == identifier ||
               packet.find(sentHeader) != std::string_view::npos);

    // What the exchange does on acceptance: type and code of the message, then the outcome.
    const size_t at = icmpMessageOffset(packet, family.ip6).value_or(0);
    FUZZ_CHECK(at + 1 < packet.size());
    checkOutcome(family, static_cast<uint8_t>(packet[at]), static_cast<uint8_t>(packet[at + 1]));
}

// Time decides before the bytes do: late is late, whatever the packet holds.
void checkLateness(std::string_view packet, bool ip6, uint16_t identifier,
                   std::string_view sentHeader, uint32_t elapsed, int32_t timeout)
{
    const PacketVerdict verdict =
        classifyPacket(packet, ip6, ip6 ? 128 : 8, identifier, sentHeader, elapsed, timeout);
    const bool late = timeout < 0 || elapsed > static_cast<uint32_t>(timeout);
    FUZZ_CHECK((verdict == PacketVerdict::Late) == late);
}

// Our own request built around the packet's bytes: seen again it is skipped, and the echo
// reply to it is accepted, on IPv4 behind a header of any valid length.
void checkOwnExchange(const Family &family, std::string_view payload, uint16_t identifier,
                      uint16_t sequence, uint8_t headerWords)
{
    std::string request(kEchoRequestHead, '7');
    request.append(payload.substr(0, 64));
    stampEchoRequest(request, family.echoRequest, identifier, sequence, 0x01E240);
    EchoHeader(request).setChecksumLe(internetChecksumOf(request));
    FUZZ_CHECK(internetChecksumOf(request) == 0); // a receiver's check passes
    const std::string sent = request.substr(0, EchoHeader::kSize);

    std::string reply = request;
    EchoHeader(reply).setType(family.echoReply);
    std::string looped = request;
    if (!family.ip6) {
        const size_t headerLength = 4 * static_cast<size_t>(5 + headerWords % 11);
        std::string ipHeader(headerLength, '\0');
        ipHeader[0] = static_cast<char>(0x40 | (headerLength / 4));
        ipHeader[9] = 1;
        reply.insert(0, ipHeader);
        looped.insert(0, ipHeader);
    }
    FUZZ_CHECK(classifyPacket(looped, family.ip6, family.echoRequest, identifier, sent, 0,
                              kTimeout) == PacketVerdict::Skip);
    FUZZ_CHECK(classifyPacket(reply, family.ip6, family.echoRequest, identifier, sent, 0,
                              kTimeout) == PacketVerdict::Accept);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kParameterBytes)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const uint8_t flags = data[0];
    const uint16_t identifier = loadLe16(input, 1);
    const uint16_t sequence = loadLe16(input, 3);
    const uint16_t checksum = loadLe16(input, 5);
    // A heap copy of exactly the packet's length: ASan sees every read past its end, which a
    // std::string's terminator and small-string buffer would hide.
    const size_t packetSize = size - kParameterBytes;
    const std::unique_ptr<char[]> packetBytes(new char[packetSize]);
    std::memcpy(packetBytes.get(), data + kParameterBytes, packetSize);
    const std::string_view packet(packetBytes.get(), packetSize);

    for (const Family &family : {kIPv4, kIPv6}) {
        // The header as the exchange keeps it after the send.
        std::string sent(EchoHeader::kSize, '\0');
        EchoHeader header(sent);
        header.setType(family.echoRequest);
        header.setChecksumLe(checksum);
        header.setIdentifierLe(identifier);
        header.setSequenceLe(sequence);

        checkPacket(family, packet, identifier, sent);
        checkOutcome(family, flags, static_cast<uint8_t>(identifier));
        checkOwnExchange(family, packet, identifier, sequence, flags >> 4);
    }
    // Elapsed and time-out from the checksum and sequence bytes: both small, so that the
    // fuzzer meets the edge of equal values often; bit 0 of the flags makes the time-out
    // negative.
    const uint32_t elapsed = checksum % 1024;
    const int32_t timeout = (flags & 1) ? -1 - (sequence % 4) : sequence % 1024;
    checkLateness(packet, (flags & 2) != 0, identifier, std::string_view{}, elapsed, timeout);
    return 0;
}
