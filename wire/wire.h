#pragma once
// The bytes on the wire, in one place: byte order, the ICMP and ICMPv6 numbers, the 8-byte echo
// header (a view to read it and one to write it), the IPv6 pseudo-header and the RFC 1071 sum.
// Nothing here knows the operating system; every layer that reads or writes packet bytes, or a
// field in network order, goes through these helpers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Byte order: the name says the order. Loads and stores by shifts, so the host's own order never
// matters. Callers keep offset + width within the bytes.
inline const unsigned char *wireBytes(const void *bytes)
{
    return static_cast<const unsigned char *>(bytes);
}

inline uint16_t loadLe16(const void *at)
{
    const unsigned char *b = wireBytes(at);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline uint16_t loadBe16(const void *at)
{
    const unsigned char *b = wireBytes(at);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

inline uint32_t loadLe32(const void *at)
{
    const unsigned char *b = wireBytes(at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void storeLe16(void *at, uint16_t value)
{
    auto *b = static_cast<unsigned char *>(at);
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
}

inline void storeBe16(void *at, uint16_t value)
{
    auto *b = static_cast<unsigned char *>(at);
    b[0] = static_cast<unsigned char>(value >> 8);
    b[1] = static_cast<unsigned char>(value);
}

inline void storeLe32(void *at, uint32_t value)
{
    auto *b = static_cast<unsigned char *>(at);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void storeBe32(void *at, uint32_t value)
{
    auto *b = static_cast<unsigned char *>(at);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

// A 16-bit number that the wire carries high byte first (a port, a ping socket's identifier), as
// a reader of the same two bytes low byte first sees it.
inline uint16_t beFieldAsLe16(uint16_t value)
{
    unsigned char bytes[2];
    storeBe16(bytes, value);
    return loadLe16(bytes);
}

// The same on a byte string at an offset.
inline uint16_t loadLe16(std::string_view bytes, size_t offset)
{
    return loadLe16(bytes.data() + offset);
}

inline uint16_t loadBe16(std::string_view bytes, size_t offset)
{
    return loadBe16(bytes.data() + offset);
}

inline void storeLe16(std::string &bytes, size_t offset, uint16_t value)
{
    storeLe16(bytes.data() + offset, value);
}

inline void storeLe32(std::string &bytes, size_t offset, uint32_t value)
{
    storeLe32(bytes.data() + offset, value);
}

inline void storeBe32(std::string &bytes, size_t offset, uint32_t value)
{
    storeBe32(bytes.data() + offset, value);
}

// Dotted decimal text of an IPv4 address given as its 4 bytes in network order.
inline std::string dottedText(const void *address)
{
    const unsigned char *b = wireBytes(address);
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.'
        + std::to_string(b[3]);
}

// ICMP (RFC 792) and ICMPv6 (RFC 4443) message types that this system writes or reads, and the
// protocol numbers that mark an ICMP datagram inside an IPv4 or IPv6 header.
inline constexpr uint8_t kEchoReplyV4 = 0, kUnreachV4 = 3, kSourceQuenchV4 = 4, kRedirectV4 = 5,
                         kEchoRequestV4 = 8, kTimeExceededV4 = 11, kParamProblemV4 = 12;
inline constexpr uint8_t kUnreachV6 = 1, kPacketTooBigV6 = 2, kTimeExceededV6 = 3,
                         kParamProblemV6 = 4, kEchoRequestV6 = 128, kEchoReplyV6 = 129,
                         kRedirectV6 = 137;
inline constexpr uint8_t kIPProtocolIcmp = 1, kIPv6NextHeaderIcmp = 58;

// The 8-byte echo header (RFC 792, RFC 4443 4.1):
//
//    0        1        2        3
//   +--------+--------+--------+--------+
//   |  type  |  code  |    checksum     |
//   +--------+--------+--------+--------+
//   |   identifier    |    sequence     |
//   +--------+--------+--------+--------+
//
// The peer echoes identifier and sequence untouched, so their order need only agree with the
// reader: the raw-socket path writes both low byte first, the ping-socket service writes the
// sequence in network order (the kernel writes the identifier). The checksum is the field the
// peer checks: stored low byte first, a sum of little-endian words lands in network order.
class EchoHeaderView {
public:
    static constexpr size_t kSize = 8;

    // `bytes` must outlive the view; each accessor reads only its own field, whose bytes the
    // caller keeps within the message (all of them when it holds kSize bytes).
    explicit EchoHeaderView(const void *bytes) : m_bytes(wireBytes(bytes)) {}
    explicit EchoHeaderView(std::string_view bytes) : EchoHeaderView(bytes.data()) {}

    uint8_t type() const { return m_bytes[0]; }
    uint8_t code() const { return m_bytes[1]; }
    uint16_t identifierLe() const { return loadLe16(m_bytes + 4); }
    uint16_t sequenceBe() const { return loadBe16(m_bytes + 6); }
    // Identifier and sequence as they stand, whatever order they were written in.
    std::string_view numbers() const
    {
        return {reinterpret_cast<const char *>(m_bytes) + 4, 4};
    }

private:
    const unsigned char *m_bytes;
};

class EchoHeader : public EchoHeaderView {
public:
    // `bytes` must hold at least kSize bytes and outlive the header.
    explicit EchoHeader(void *bytes)
        : EchoHeaderView(bytes), m_bytes(static_cast<unsigned char *>(bytes))
    {
    }
    explicit EchoHeader(std::string &bytes) : EchoHeader(bytes.data()) {}

    void setType(uint8_t type) { m_bytes[0] = type; }
    void setCode(uint8_t code) { m_bytes[1] = code; }
    void setChecksumLe(uint16_t sum) { storeLe16(m_bytes + 2, sum); }
    void setIdentifierLe(uint16_t identifier) { storeLe16(m_bytes + 4, identifier); }
    void setSequenceLe(uint16_t sequence) { storeLe16(m_bytes + 6, sequence); }
    void setSequenceBe(uint16_t sequence) { storeBe16(m_bytes + 6, sequence); }

private:
    unsigned char *m_bytes;
};

// The ICMP header in front of every message: type, code, checksum and 4 bytes that depend on
// the type; an error report quotes the offending datagram right after it.
inline constexpr size_t kIcmpHeaderSize = 8;

// The fields of an IPv4 header (RFC 791) that the echo paths read. version() and
// headerLength() read the first byte; protocol() and destination() need kMinSize bytes.
class IPv4HeaderView {
public:
    static constexpr size_t kMinSize = 20;
    explicit IPv4HeaderView(std::string_view bytes) : m_bytes(bytes) {}
    uint8_t version() const { return static_cast<uint8_t>(m_bytes[0]) >> 4; }
    size_t headerLength() const { return 4 * (static_cast<uint8_t>(m_bytes[0]) & 0x0F); }
    uint8_t protocol() const { return static_cast<uint8_t>(m_bytes[9]); }
    std::string_view destination() const { return m_bytes.substr(16, 4); }

private:
    std::string_view m_bytes;
};

// The fields of an IPv6 header (RFC 8200) that the echo paths read; version() reads the first
// byte, the others need kSize bytes.
class IPv6HeaderView {
public:
    static constexpr size_t kSize = 40;
    explicit IPv6HeaderView(std::string_view bytes) : m_bytes(bytes) {}
    uint8_t version() const { return static_cast<uint8_t>(m_bytes[0]) >> 4; }
    uint8_t nextHeader() const { return static_cast<uint8_t>(m_bytes[6]); }
    std::string_view destination() const { return m_bytes.substr(24, 16); }

private:
    std::string_view m_bytes;
};

// RFC 1071 sum over pairs read low byte first; an odd last byte counts as a low byte. Store the
// result with setChecksumLe / storeLe16.
inline uint16_t internetChecksumOf(std::string_view data)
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

// The IPv6 pseudo-header of an ICMPv6 checksum (RFC 4443 2.3, RFC 8200 8.1): source and
// destination (16 bytes each, network order), the upper-layer length (big-endian 32 bits),
// three zero bytes and the next header 58.
inline constexpr size_t kIPv6PseudoHeaderSize = 40;
inline std::string ipv6PseudoHeader(const void *source, const void *destination,
                                    uint32_t upperLayerLength)
{
    std::string header(kIPv6PseudoHeaderSize, '\0');
    header.replace(0, 16, reinterpret_cast<const char *>(source), 16);
    header.replace(16, 16, reinterpret_cast<const char *>(destination), 16);
    storeBe32(header, 32, upperLayerLength);
    header[39] = static_cast<char>(kIPv6NextHeaderIcmp);
    return header;
}
