// The bytes between the program and its raw-socket helper (raw_echo_helper.h). The reader is the
// helper's whole view of what the program asks: whoever controls the program controls these
// bytes, so it checks every field and never reads past the end.

#include "socket/raw_echo_helper.h"

#include "wire/wire.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFieldHead = 3; // tag, 16-bit length

// Writes the tag, the value's length and the value, so that 'D' with 32 becomes seven bytes: 'D',
// 4, 0, 32, 0, 0, 0. Only the low 16 bits of the size are stored; the values passed here have at
// most 16 bytes.
void putField(std::string &out, char tag, std::string_view value)
{
    out += tag;
    const size_t at = out.size();
    // The two bytes must exist before storeLe16 overwrites them in place.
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
    // Clearing first leaves the port zero, and the record without a family when the length is
    // refused.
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

int32_t int32Of(std::string_view bytes)
{
    // Reads four bytes without looking at the size, so the caller checks it first.
    return static_cast<int32_t>(loadLe32(bytes.data()));
}

} // namespace

// The optional source and TTL are left out when unset, and their absence tells the reader so. A
// target without a family is written as an empty value, which the reader refuses.
std::string encodeRawEchoRequest(const RawEchoRequest &request)
{
    std::string out;
    putField(out, 'A', sinAddressBytes(request.target));
    if (request.source)
        putField(out, 'S', sinAddressBytes(*request.source));
    if (request.ttl)
        putField(out, 'H', int32Bytes(*request.ttl));
    putField(out, 'D', int32Bytes(request.dataSize));
    putField(out, 'W', int32Bytes(request.timeoutMs));
    return out;
}

// An empty string means accepted; any other text is the reason for refusal, and `request` may then
// be partly filled.
std::string readRawEchoRequest(std::string_view bytes, const RawEchoRules &rules,
                               RawEchoRequest &request)
{
    request = RawEchoRequest{};
    bool haveTarget = false, haveTTL = false, haveData = false, haveTimeout = false;
    while (!bytes.empty()) {
        if (bytes.size() < kFieldHead)
            return "a field is cut short";
        const char tag = bytes[0];
        const size_t length = loadLe16(bytes, 1);
        // Subtracting from the size cannot wrap, as at least three bytes are known to be there.
        // With 5 bytes left and a length of 4, 2 < 4 refuses the field.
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
            // The optional doubles as the "seen" mark, which works because the request was reset
            // at the start.
            if (request.source)
                return "a second source address";
            TVarSin source{};
            if (!recordOf(value, source))
                return "the source address is neither 4 nor 16 bytes long";
            request.source = source;
            break;
        }
        case 'H':
        case 'D':
        case 'W': {
            // The three numbers share their checks for repetition and size; `have` refers to the
            // flag of the tag at hand, so setting it below marks the right one.
            bool &have = tag == 'H' ? haveTTL : tag == 'D' ? haveData : haveTimeout;
            const char *name = tag == 'H' ? "TTL" : tag == 'D' ? "data size" : "time-out";
            if (have)
                return std::string("a second ") + name;
            if (value.size() != 4)
                return std::string("the ") + name + " is not 4 bytes long";
            (tag == 'H' ? request.ttl.emplace() : tag == 'D' ? request.dataSize : request.timeoutMs) =
                int32Of(value);
            have = true;
            break;
        }
        case 'M':
            return "a message: the helper builds its echo requests itself";
        default:
            // Through uint8_t a byte of 0xFF is reported as 255, not as a negative number where
            // char is signed.
            return "unknown field " + std::to_string(static_cast<uint8_t>(tag));
        }
    }
    // haveTTL is not asked for here: the TTL may be missing and only must not come twice.
    if (!haveTarget || !haveData || !haveTimeout)
        return "the target, the data size or the time-out is missing";
    // Compared only after the loop, since the fields may arrive in any order.
    if (request.source && sinFamily(*request.source) != sinFamily(request.target))
        return "the source address is not of the target's family";
    if (request.ttl && (*request.ttl < 0 || *request.ttl > 255))
        return "TTL " + std::to_string(*request.ttl) + " is not within 0 to 255";
    if (request.dataSize < 0 || request.dataSize > rules.largestData)
        return "a data size of " + std::to_string(request.dataSize) + " bytes: the program sends "
            + std::to_string(rules.largestData) + " at most";
    if (request.timeoutMs < 0 || request.timeoutMs > rules.longestTimeoutMs)
        return "a time-out of " + std::to_string(request.timeoutMs) + " ms: the program waits 0 to "
            + std::to_string(rules.longestTimeoutMs) + " ms";
    return {};
}

// Ten fixed bytes (error, elapsed, sent mark, address length), then the address, the refusal with
// its 16-bit length, and the packet. The packet has no length of its own and takes whatever
// remains, so it must stay last.
std::string encodeRawEchoAnswer(const RawEchoAnswer &answer)
{
    std::string out(8, '\0');
    storeLe32(out, 0, static_cast<uint32_t>(answer.error));
    storeLe32(out, 4, answer.elapsed);
    // The mark is inverted: 0 says sent, 1 says not sent.
    out += static_cast<char>(answer.sent ? 0 : 1);
    const std::string from = sinAddressBytes(answer.from);
    out += static_cast<char>(from.size());
    out += from;
    // Cut to what the 16-bit length can express. A text of 65536 bytes would otherwise be
    // announced as 0 and be read back as the start of the packet.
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
    // Covers each fixed offset read below, and refuses a sent mark other than 0 or 1.
    if (bytes.size() < 10 || static_cast<uint8_t>(bytes[8]) > 1)
        return false;
    answer.error = static_cast<int>(loadLe32(bytes.data()));
    answer.elapsed = loadLe32(bytes.data() + 4);
    answer.sent = bytes[8] == 0;
    const size_t fromLength = static_cast<uint8_t>(bytes[9]);
    bytes.remove_prefix(10);
    // The two extra bytes are the refusal's length, read right after the address; a 4-byte address
    // thus needs 6 bytes here.
    if (bytes.size() < fromLength + 2)
        return false;
    // Length 0 means no address and leaves `from` cleared; apart from that only 4 and 16 pass.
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
