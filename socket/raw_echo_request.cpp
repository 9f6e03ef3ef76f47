// The bytes between the program and its raw-socket helper (raw_echo_helper.h). The reader is the
// helper's whole view of what the program asks: whoever controls the program controls these
// bytes, so it checks every field and never reads past the end.

#include "socket/raw_echo_helper.h"

#include "socket/echo_schedule.h"
#include "wire/wire.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFieldHead = 3; // tag, 16-bit length

void putField(std::string &out, char tag, std::string_view value)
{
    out += tag;
    const size_t at = out.size();
    out.append(2, '\0');
    storeLe16(out, at, static_cast<uint16_t>(value.size()));
    out.append(value);
}

std::string int32Bytes(int32_t value)
{
    std::string bytes(4, '\0');
    storeLe32(bytes, 0, static_cast<uint32_t>(value));
    return bytes;
}

// A record of 4 (IPv4) or 16 (IPv6) address bytes; false for any other length.
bool recordOf(std::string_view bytes, TVarSin &sin)
{
    sin = TVarSin{};
    if (bytes.size() == 4) {
        sin.AddressV4.sin_family = AF_INET;
        std::memcpy(&sin.AddressV4.sin_addr, bytes.data(), 4);
        return true;
    }
    if (bytes.size() == 16) {
        sin.AddressV6.sin6_family = AF_INET6;
        std::memcpy(&sin.AddressV6.sin6_addr, bytes.data(), 16);
        return true;
    }
    return false;
}

// Empty when `message` is an echo request the helper may send, else why not.
std::string echoRequestProblem(const std::string &message, bool ip6, const RawEchoRules &rules)
{
    if (message.size() < rules.shortestMessage || message.size() > rules.longestMessage
        || message.size() < EchoHeaderView::kSize)
        return "a message of " + std::to_string(message.size()) + " bytes: an echo request here has "
            + std::to_string(rules.shortestMessage) + " to " + std::to_string(rules.longestMessage);
    const auto first = static_cast<uint8_t>(message[0]);
    // The kernel writes the IP header itself; a caller's own (IP_HDRINCL's way) would let it
    // forge the source.
    if (first >> 4 == 4 || first >> 4 == 6)
        return "the message begins with an IP header; the echo request itself is wanted";
    const EchoHeaderView header(message);
    const uint8_t echoRequest = ip6 ? kEchoRequestV6 : kEchoRequestV4;
    if (header.type() != echoRequest)
        return "ICMP type " + std::to_string(header.type()) + " is not an echo request ("
            + std::to_string(echoRequest) + ")";
    if (header.code() != 0)
        return "echo request with code " + std::to_string(header.code()) + ", not 0";
    return {};
}

int32_t int32Of(std::string_view bytes)
{
    return static_cast<int32_t>(loadLe32(bytes.data()));
}

} // namespace

std::string encodeRawEchoRequest(const RawEchoRequest &request)
{
    std::string out;
    putField(out, 'A', sinAddressBytes(request.target));
    if (request.source)
        putField(out, 'S', sinAddressBytes(*request.source));
    if (request.ttl)
        putField(out, 'H', int32Bytes(*request.ttl));
    putField(out, 'W', int32Bytes(request.timeoutMs));
    putField(out, 'M', request.message);
    for (const std::string &repeat : request.repeats)
        putField(out, 'M', repeat);
    return out;
}

std::string readRawEchoRequest(std::string_view bytes, const RawEchoRules &rules,
                               RawEchoRequest &request)
{
    request = RawEchoRequest{};
    bool haveTarget = false, haveTTL = false, haveTimeout = false, haveMessage = false;
    while (!bytes.empty()) {
        if (bytes.size() < kFieldHead)
            return "a field is cut short";
        const char tag = bytes[0];
        const size_t length = loadLe16(bytes, 1);
        if (bytes.size() - kFieldHead < length)
            return "a field runs past the end of the request";
        const std::string_view value = bytes.substr(kFieldHead, length);
        bytes.remove_prefix(kFieldHead + length);
        switch (tag) {
        case 'A':
            if (haveTarget)
                return "a second target address: one echo goes to one target";
            if (!recordOf(value, request.target))
                return "the target address is neither 4 nor 16 bytes long";
            haveTarget = true;
            break;
        case 'S': {
            if (request.source)
                return "a second source address";
            TVarSin source{};
            if (!recordOf(value, source))
                return "the source address is neither 4 nor 16 bytes long";
            request.source = source;
            break;
        }
        case 'H':
        case 'W': {
            bool &have = tag == 'H' ? haveTTL : haveTimeout;
            if (have)
                return tag == 'H' ? "a second TTL" : "a second time-out";
            if (value.size() != 4)
                return tag == 'H' ? "the TTL is not 4 bytes long" : "the time-out is not 4 bytes long";
            if (tag == 'H')
                request.ttl = int32Of(value);
            else
                request.timeoutMs = int32Of(value);
            have = true;
            break;
        }
        case 'M':
            if (!haveMessage)
                request.message.assign(value);
            else if (request.repeats.size() + 1 < static_cast<size_t>(kEchoRequestsAtMost))
                request.repeats.emplace_back(value);
            else
                return "more than " + std::to_string(kEchoRequestsAtMost)
                    + " messages: an exchange sends at most that many echo requests";
            haveMessage = true;
            break;
        default:
            return "unknown field " + std::to_string(static_cast<uint8_t>(tag));
        }
    }
    if (!haveTarget || !haveTimeout || !haveMessage)
        return "the target, the time-out or the message is missing";

    const bool ip6 = sinFamily(request.target) == AF_INET6;
    if (request.source && sinFamily(*request.source) != sinFamily(request.target))
        return "the source address is not of the target's family";
    if (request.ttl && (*request.ttl < 0 || *request.ttl > 255))
        return "TTL " + std::to_string(*request.ttl) + " is not within 0 to 255";
    if (request.timeoutMs < 0)
        return "a negative time-out";

    if (std::string refusal = echoRequestProblem(request.message, ip6, rules); !refusal.empty())
        return refusal;
    // One identifier: the exchange's kernel filter passes only answers that carry it.
    const EchoHeaderView first(request.message);
    std::vector<uint16_t> sequences{first.sequenceBe()};
    for (const std::string &repeat : request.repeats) {
        if (std::string refusal = echoRequestProblem(repeat, ip6, rules); !refusal.empty())
            return "a repeat: " + refusal;
        const EchoHeaderView header(repeat);
        if (header.identifierLe() != first.identifierLe())
            return "a repeat with another identifier than the first request's";
        if (std::find(sequences.begin(), sequences.end(), header.sequenceBe()) != sequences.end())
            return "two requests with the same sequence number";
        sequences.push_back(header.sequenceBe());
    }
    return {};
}

std::string encodeRawEchoAnswer(const RawEchoAnswer &answer)
{
    std::string out(8, '\0');
    storeLe32(out, 0, static_cast<uint32_t>(answer.error));
    storeLe32(out, 4, answer.elapsed);
    out += static_cast<char>(answer.sent ? 0 : 1);
    const std::string from = sinAddressBytes(answer.from);
    out += static_cast<char>(from.size());
    out += from;
    const std::string_view refusal = std::string_view(answer.refusal).substr(0, 0xFFFF);
    const size_t at = out.size();
    out.append(2, '\0');
    storeLe16(out, at, static_cast<uint16_t>(refusal.size()));
    out.append(refusal);
    out.append(answer.packet);
    return out;
}

bool readRawEchoAnswer(std::string_view bytes, RawEchoAnswer &answer)
{
    answer = RawEchoAnswer{};
    if (bytes.size() < 10 || static_cast<uint8_t>(bytes[8]) > 1)
        return false;
    answer.error = static_cast<int>(loadLe32(bytes.data()));
    answer.elapsed = loadLe32(bytes.data() + 4);
    answer.sent = bytes[8] == 0;
    const size_t fromLength = static_cast<uint8_t>(bytes[9]);
    bytes.remove_prefix(10);
    if (bytes.size() < fromLength + 2)
        return false;
    if (fromLength != 0 && !recordOf(bytes.substr(0, fromLength), answer.from))
        return false;
    bytes.remove_prefix(fromLength);
    const size_t refusalLength = loadLe16(bytes, 0);
    bytes.remove_prefix(2);
    if (bytes.size() < refusalLength)
        return false;
    answer.refusal.assign(bytes.substr(0, refusalLength));
    answer.packet.assign(bytes.substr(refusalLength));
    return true;
}
