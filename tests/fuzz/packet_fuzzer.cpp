// Fuzz target: what the raw-socket receive loop does with a packet of any bytes and any length,
// read on an IPv4 or an IPv6 socket, from the target or from another sender. Anyone on the
// network can make the host receive such a packet, and every raw socket of the sweep reads it.
//
// Input: 7 bytes that describe our request (flags, identifier, sequence, checksum), then the
// packet as the socket delivered it. Bit 2 of the flags: the packet comes from another address
// than the target. Nothing is sent: only the pure functions of the loop run.

#include "fuzz_check.h"

#include "socket/echo_packet.h"
#include "pingsend/pingsend.h"
#include "wire/wire.h"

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
constexpr Family kIPv4{false, kEchoRequestV4, kEchoReplyV4, kUnreachV4, kTimeExceededV4};
constexpr Family kIPv6{true, kEchoRequestV6, kEchoReplyV6, kUnreachV6, kTimeExceededV6};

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

// What an answer is compared with: the request (header, tick, data, fill) and the target's
// address.
constexpr uint32_t kTick = 123456; // the seeds' tick
const std::string kSecret("\x5e\xc2\xe7\x00\x01\xff\x80\x3c", 8); // the seeds' secret

// Our request around the identifier, sequence number and checksum of the input, with the seeds'
// tick and secret and `fill` behind them.
std::string requestOf(const Family &family, uint16_t identifier, uint16_t sequence,
                      std::string_view fill)
{
    std::string request(kEchoRequestHead, '\0');
    stampEchoRequest(request, family.echoRequest, identifier, sequence, kTick);
    request += kSecret;
    request += fill;
    return request;
}

// An IPv4 message's checksum made right (ICMPv6 sockets get theirs checked by the kernel).
void sum(const Family &family, std::string &message)
{
    if (family.ip6)
        return;
    EchoHeader(message).setChecksumLe(0);
    EchoHeader(message).setChecksumLe(internetChecksumOf(message));
}
const std::string kTargetV4("\x0a\x00\x00\x07", 4);           // 10.0.0.7
const std::string kOtherV4("\x0a\x00\x00\x08", 4);            // 10.0.0.8
const std::string kTargetV6 = std::string(15, '\0') + '\x02'; // ::2
const std::string kOtherV6 = std::string(15, '\0') + '\x03';  // ::3

bool isErrorType(const Family &family, uint8_t type)
{
    return family.ip6 ? (type >= kUnreachV6 && type <= kParamProblemV6)
                      : (type == kUnreachV4 || type == kTimeExceededV4 || type == kParamProblemV4);
}

// The receive loop's view of one packet, then what the exchange reads of an accepted one.
void checkPacket(const Family &family, std::string_view packet, const SentEcho &sent,
                 std::string_view source)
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

    const PacketVerdict verdict = classifyPacket(packet, source, sent, 0, kTimeout);
    FUZZ_CHECK(verdict != PacketVerdict::Late);
    if (!offset) {
        FUZZ_CHECK(verdict == PacketVerdict::Skip);
        return;
    }
    if (verdict != PacketVerdict::Accept)
        return;

    // Only an echo reply from the target or an error report is ever ours, and either carries
    // the request's identifier and sequence number after its own header (a reply's data decide
    // nothing). An IPv4 message only with a valid checksum.
    const std::string_view message = packet.substr(*offset);
    const auto messageType = static_cast<uint8_t>(message[0]);
    const std::string_view numbers = sent.request.substr(4, 4);
    if (!family.ip6)
        FUZZ_CHECK(internetChecksumOf(message) == 0);
    if (messageType == family.echoReply) {
        FUZZ_CHECK(source == sent.target);
        FUZZ_CHECK(message.size() >= EchoHeaderView::kSize);
        FUZZ_CHECK(message.substr(4, 4) == sent.request.substr(4, 4));
    } else {
        FUZZ_CHECK(isErrorType(family, messageType));
        FUZZ_CHECK(message.find(numbers, 8) != std::string_view::npos);
        FUZZ_CHECK(message.find(sent.target, 8) != std::string_view::npos);
    }

    // What the exchange does on acceptance: type and code of the message, then the outcome.
    FUZZ_CHECK(*offset + 1 < packet.size());
    checkOutcome(family, messageType, static_cast<uint8_t>(message[1]));
}

// Time decides before the bytes do: late is late, whatever the packet holds.
void checkLateness(std::string_view packet, std::string_view source, const SentEcho &sent,
                   uint32_t elapsed, int32_t timeout)
{
    const PacketVerdict verdict = classifyPacket(packet, source, sent, elapsed, timeout);
    const bool late = timeout < 0 || elapsed > static_cast<uint32_t>(timeout);
    FUZZ_CHECK((verdict == PacketVerdict::Late) == late);
}

std::string ipHeaderFor(const Family &family, uint8_t headerWords, std::string_view destination)
{
    if (family.ip6) {
        std::string header(40, '\0');
        header[0] = 0x60;
        header[6] = static_cast<char>(kIPv6NextHeaderIcmp);
        header.replace(24, 16, destination);
        return header;
    }
    const size_t headerLength = 4 * static_cast<size_t>(5 + headerWords % 11);
    std::string header(headerLength, '\0');
    header[0] = static_cast<char>(0x40 | (headerLength / 4));
    header[9] = static_cast<char>(kIPProtocolIcmp);
    header.replace(16, 4, destination);
    return header;
}

// Our own request built around the packet's bytes: seen again it is skipped; the echo reply to
// it is accepted from the target only; a report quoting it is accepted, a redirect quoting it
// is not; on IPv4 behind headers of any valid length.
void checkOwnExchange(const Family &family, std::string_view payload, uint16_t identifier,
                      uint16_t sequence, uint8_t headerWords)
{
    std::string request = requestOf(family, identifier, sequence, payload.substr(0, 64));
    EchoHeader(request).setChecksumLe(internetChecksumOf(request));
    FUZZ_CHECK(internetChecksumOf(request) == 0); // a receiver's check passes
    const std::string &target = family.ip6 ? kTargetV6 : kTargetV4;
    const std::string &other = family.ip6 ? kOtherV6 : kOtherV4;
    const SentEcho sent{family.ip6, request, target};

    std::string reply = request;
    EchoHeader(reply).setType(family.echoReply);
    sum(family, reply);
    // Some stacks answer with no data, or zeroed data: identifier and sequence number decide.
    std::string bare = reply.substr(0, EchoHeaderView::kSize);
    sum(family, bare);
    std::string zeroed = bare + std::string(request.size() - EchoHeaderView::kSize, '\0');
    sum(family, zeroed);
    // Our numbers with other data: it counts, the data decide nothing.
    std::string guessed = reply;
    guessed[kEchoRequestHead] = static_cast<char>(guessed[kEchoRequestHead] ^ 0x01);
    sum(family, guessed);
    std::string looped = request;
    const std::string quote = ipHeaderFor(family, headerWords, target) + request.substr(0, 8);
    std::string report = std::string(8, '\0') + quote;
    report[0] = static_cast<char>(family.timeExceeded);
    std::string redirect = report;
    redirect[0] = static_cast<char>(family.ip6 ? kRedirectV6 : kRedirectV4);
    std::string elsewhere = std::string(8, '\0')
        + ipHeaderFor(family, headerWords, other) + request.substr(0, 8);
    elsewhere[0] = static_cast<char>(family.unreachable);
    for (std::string *message : {&report, &redirect, &elsewhere})
        sum(family, *message);
    // On IPv4 a wrong checksum alone makes our reply and a report about our request no answer.
    std::string brokenReply = reply, brokenReport = report;
    for (std::string *message : {&brokenReply, &brokenReport})
        (*message)[2] = static_cast<char>((*message)[2] ^ 0x01);
    if (!family.ip6) {
        const std::string outer = ipHeaderFor(family, headerWords, target);
        for (std::string *packet : {&reply, &bare, &zeroed, &guessed, &looped, &report,
                                    &redirect, &elsewhere, &brokenReply, &brokenReport})
            packet->insert(0, outer);
        FUZZ_CHECK(classifyPacket(brokenReply, target, sent, 0, kTimeout) == PacketVerdict::Skip);
        FUZZ_CHECK(classifyPacket(brokenReport, other, sent, 0, kTimeout) == PacketVerdict::Skip);
    }
    const auto verdict = [&](const std::string &packet, const std::string &source) {
        return classifyPacket(packet, source, sent, 0, kTimeout);
    };
    FUZZ_CHECK(verdict(looped, target) == PacketVerdict::Skip);
    FUZZ_CHECK(verdict(reply, target) == PacketVerdict::Accept);
    FUZZ_CHECK(verdict(reply, other) == PacketVerdict::Skip);
    FUZZ_CHECK(verdict(bare, target) == PacketVerdict::Accept);
    FUZZ_CHECK(verdict(zeroed, target) == PacketVerdict::Accept);
    FUZZ_CHECK(verdict(bare, other) == PacketVerdict::Skip);
    FUZZ_CHECK(verdict(guessed, target) == PacketVerdict::Accept);
    FUZZ_CHECK(verdict(report, other) == PacketVerdict::Accept);
    FUZZ_CHECK(verdict(redirect, other) == PacketVerdict::Skip);
    FUZZ_CHECK(verdict(elsewhere, other) == PacketVerdict::Skip);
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

    const bool fromOther = (flags & 4) != 0;
    for (const Family &family : {kIPv4, kIPv6}) {
        // The request as the exchange keeps it after the send: the seeds' request.
        std::string request = requestOf(family, identifier, sequence, std::string(24, '7'));
        EchoHeader(request).setChecksumLe(checksum);
        const std::string &target = family.ip6 ? kTargetV6 : kTargetV4;
        const SentEcho sent{family.ip6, request, target};
        const std::string &source = fromOther ? (family.ip6 ? kOtherV6 : kOtherV4) : target;

        checkPacket(family, packet, sent, source);
        checkOutcome(family, flags, static_cast<uint8_t>(identifier));
        checkOwnExchange(family, packet, identifier, sequence, flags >> 4);
    }
    // Elapsed and time-out from the checksum and sequence bytes: both small, so that the
    // fuzzer meets the edge of equal values often; bit 0 of the flags makes the time-out
    // negative.
    const uint32_t elapsed = checksum % 1024;
    const int32_t timeout = (flags & 1) ? -1 - (sequence % 4) : sequence % 1024;
    const bool ip6 = (flags & 2) != 0;
    const std::string request =
        requestOf(ip6 ? kIPv6 : kIPv4, identifier, sequence, std::string(24, '7'));
    checkLateness(packet, ip6 ? kTargetV6 : kTargetV4,
                  SentEcho{ip6, request, ip6 ? kTargetV6 : kTargetV4}, elapsed, timeout);
    return 0;
}
