#pragma once
// Bytes of the raw-socket echo: the request we build and the rule that picks our answer out of
// every ICMP message the host receives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Byte-order helpers; the name says the order. Callers keep offset + width within the string.
inline uint16_t loadLe16(std::string_view bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset])
                                 | static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

inline void storeLe16(std::string &bytes, size_t offset, uint16_t value)
{
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

inline void storeLe32(std::string &bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void storeBe32(std::string &bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
}

// ICMP (RFC 792) and ICMPv6 (RFC 4443) message types the echo client writes or reads, and the
// protocol numbers that mark an ICMP datagram inside an IPv4 or IPv6 header.
inline constexpr uint8_t kEchoReplyV4 = 0, kUnreachV4 = 3, kEchoRequestV4 = 8,
                         kTimeExceededV4 = 11, kParamProblemV4 = 12;
inline constexpr uint8_t kUnreachV6 = 1, kPacketTooBigV6 = 2, kTimeExceededV6 = 3,
                         kParamProblemV6 = 4, kEchoRequestV6 = 128, kEchoReplyV6 = 129;
inline constexpr uint8_t kIPProtocolIcmp = 1, kIPv6NextHeaderIcmp = 58;

// The 8-byte echo header at the start of a request:
//
//    0        1        2        3
//   +--------+--------+--------+--------+
//   |  type  |  code  | checksum (LE16) |
//   +--------+--------+--------+--------+
//   | identifier LE16 | sequence LE16   |
//   +--------+--------+--------+--------+
//   | tick LE32 (first 4 bytes of the echo data)
//
// The peer echoes identifier, sequence and tick untouched, so their order need only agree with
// our reader. The checksum is the field the peer checks: stored low byte first, our sum of
// little-endian words lands on the wire in network order.
class EchoHeader {
public:
    static constexpr size_t kSize = 8;

    // `bytes` must hold at least kSize bytes and outlive the header.
    explicit EchoHeader(std::string &bytes) : m_bytes(bytes) {}

    uint8_t type() const { return static_cast<uint8_t>(m_bytes[0]); }
    void setType(uint8_t type) { m_bytes[0] = static_cast<char>(type); }
    uint8_t code() const { return static_cast<uint8_t>(m_bytes[1]); }
    void setCode(uint8_t code) { m_bytes[1] = static_cast<char>(code); }
    uint16_t checksumLe() const { return loadLe16(m_bytes, 2); }
    void setChecksumLe(uint16_t sum) { storeLe16(m_bytes, 2, sum); }
    uint16_t identifierLe() const { return loadLe16(m_bytes, 4); }
    void setIdentifierLe(uint16_t identifier) { storeLe16(m_bytes, 4, identifier); }
    uint16_t sequenceLe() const { return loadLe16(m_bytes, 6); }
    void setSequenceLe(uint16_t sequence) { storeLe16(m_bytes, 6, sequence); }

private:
    std::string &m_bytes;
};

// Room for the header and the 4-byte send tick in front of the echo data.
inline constexpr size_t kEchoRequestHead = EchoHeader::kSize + 4;

// Writes header (checksum 0) and tick into the first 12 bytes of `packet`, which must be at least
// that long; the rest, the payload, is left as it is.
void stampEchoRequest(std::string &packet, uint8_t echoType, uint16_t identifier,
                      uint16_t sequence, uint32_t tick);

// RFC 1071 sum over pairs read low byte first; an odd last byte counts as a low byte. Store the
// result with storeLe16.
uint16_t internetChecksumOf(std::string_view data);

// Where the ICMP message starts in a packet read from a raw socket, or nullopt when the packet
// cannot hold the type and identifier bytes. IPv4 packets carry their IP header (header length
// from 20 to 60 bytes, within the packet); IPv6 packets start with the message.
std::optional<size_t> icmpMessageOffset(std::string_view packet, bool ip6);

enum class PacketVerdict {
    Skip,   // not ours: read on
    Accept, // the answer to our request
    Late,   // read after the time-out: the exchange has failed
};

// What an answer has to match: the request as it was sent and the address it was sent to.
struct SentEcho {
    bool ip6 = false;
    // The request as sent, at least kEchoRequestHead bytes: type, identifier, sequence, tick.
    std::string_view request;
    // The target's address in network order: 4 bytes (IPv4) or 16 (IPv6).
    std::string_view target;
};

// What the receive loop does with one packet. `source` is the packet's sender (the address that
// recvfrom reported, in network order: 4 or 16 bytes). `elapsed` is the time from the send to
// the read, in ms; equal to `timeout` is still in time, and a negative `timeout` accepts nothing.
//
// Accepted are only
//   - an echo reply from the target that carries the request's identifier, sequence number and
//     tick;
//   - an error report (IPv4 destination unreachable, time exceeded, parameter problem; ICMPv6
//     destination unreachable, packet too big, time exceeded, parameter problem) from any
//     sender, that quotes the request: an ICMP datagram to the target whose header has the
//     request's type, identifier and sequence number.
// Everything else is skipped, redirects (IPv4 5, ICMPv6 137) and source quench (IPv4 4)
// included: they quote the request too, but they are advice about the route, not an answer,
// and the echo reply may still follow.
PacketVerdict classifyPacket(std::string_view packet, std::string_view source,
                             const SentEcho &sent, uint32_t elapsed, int32_t timeout);
