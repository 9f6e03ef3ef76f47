// Bytes of the raw-socket echo: request layout, checksums, outcome tables and the rule that
// accepts or skips each packet the socket reads.

#include "pingsend/echo_packet.h"
#include "pingsend/pingsend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int v : values)
        result += static_cast<char>(v);
    return result;
}

std::string hex(const std::string &data)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty())
            out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

// An IPv4 header of `words` 32-bit words (the length field says so), protocol ICMP.
std::string ipv4Header(int words, size_t realLength)
{
    std::string header(realLength, '\0');
    header[0] = static_cast<char>(0x40 | (words & 0x0F));
    header[9] = 1;
    return header;
}

std::string ipv4Packet(const std::string &message, int words = 5)
{
    return ipv4Header(words, 4 * words) + message;
}

// Type, code, checksum, identifier (low byte first), sequence.
std::string icmpMessage(int type, int code, uint16_t identifier, std::string rest = {})
{
    return bytes({type, code, 0xAB, 0xCD, identifier & 0xFF, identifier >> 8, 1, 0}) + rest;
}

constexpr uint16_t kOurId = 0x1234;
constexpr uint16_t kOtherId = 0x4321;

} // namespace

TEST(EchoRequest, GoldenIPv4Request)
{
    std::string packet(4 + kEchoRequestHead, '7');
    stampEchoRequest(packet, 8, 4660, 1, 123456);
    EchoHeader(packet).setChecksumLe(TPINGSend::InternetChecksum(packet));
    EXPECT_EQ(hex(packet), "08 00 12 9D 34 12 01 00 40 E2 01 00 37 37 37 37");
}

TEST(EchoRequest, StampLeavesPayloadAndReadsBack)
{
    std::string packet(kEchoRequestHead + 3, 'x');
    stampEchoRequest(packet, 128, 0xBEEF, 0xFFFF, 0xA1B2C3D4);
    const EchoHeader header(packet);
    EXPECT_EQ(header.type(), 128);
    EXPECT_EQ(header.code(), 0);
    EXPECT_EQ(header.checksumLe(), 0);
    EXPECT_EQ(header.identifierLe(), 0xBEEF);
    EXPECT_EQ(header.sequenceLe(), 0xFFFF);
    EXPECT_EQ(hex(packet.substr(8)), "D4 C3 B2 A1 78 78 78");
}

TEST(EchoRequest, BigEndianStoreForPseudoHeaderLength)
{
    std::string field(4, '\0');
    storeBe32(field, 0, 0x0102A0FF);
    EXPECT_EQ(hex(field), "01 02 A0 FF");
}

TEST(InternetChecksum, KnownSums)
{
    struct Case {
        const char *what;
        std::string data;
        uint16_t expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0xFFFF},
        {"all zero", std::string(6, '\0'), 0xFFFF},
        {"all ones fold to zero", bytes({0xFF, 0xFF}), 0x0000},
        {"single low byte", bytes({0x01}), 0xFFFE},
        {"odd last byte is a low byte", bytes({0x00, 0x00, 0x01}), 0xFFFE},
        {"odd last byte 0x80, no sign extension", bytes({0x00, 0x00, 0x80}), 0xFF7F},
        {"odd last byte 0xFF", bytes({0x12, 0x34, 0xFF}), static_cast<uint16_t>(~(0x3412 + 0xFF))},
        // RFC 1071 section 3: network-order sum DDF2, so 0D22 read low byte first.
        {"RFC 1071 example", bytes({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x0D22},
        {"carry folds back", bytes({0xFF, 0xFF, 0x01, 0x00}), 0xFFFE},
        {"golden request", bytes({8, 0, 0, 0, 0x34, 0x12, 1, 0, 0x40, 0xE2, 1, 0, 55, 55, 55, 55}),
         0x9D12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TPINGSend::InternetChecksum(c.data), c.expected);
    }
}

TEST(InternetChecksum, StoredChecksumMakesTheMessageVerify)
{
    // A receiver sums the message with its checksum in place: the sum folds to 0xFFFF, so the
    // checksum over it is 0. Odd lengths and high bytes included.
    for (size_t length : {8u, 9u, 12u, 13u, 44u, 45u, 1001u}) {
        SCOPED_TRACE(length);
        std::string message(length, '\0');
        for (size_t i = 0; i < length; ++i)
            message[i] = static_cast<char>(0x80 + (i * 37) % 128);
        storeLe16(message, 2, 0);
        storeLe16(message, 2, TPINGSend::InternetChecksum(message));
        EXPECT_EQ(TPINGSend::InternetChecksum(message), 0);
    }
}

TEST(ReplyOutcome, IPv4Table)
{
    struct Case {
        uint8_t type, code;
        TICMPError expected;
    };
    const Case cases[] = {
        {0, 0, IE_NoError},       {0, 7, IE_NoError},       {3, 0, IE_UnreachRoute},
        {3, 1, IE_UnreachAddr},   {3, 3, IE_UnreachPort},   {3, 13, IE_UnreachAdmin},
        {3, 2, IE_UnreachOther},  {3, 4, IE_UnreachOther},  {11, 0, IE_TTLExceed},
        {11, 1, IE_TTLExceed},    {14, 0, IE_Other},        {8, 0, IE_Other},
        {129, 0, IE_Other},       {1, 4, IE_Other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " code " << int(c.code));
        EXPECT_EQ(replyErrorOf(false, c.type, c.code), c.expected);
    }
}

TEST(ReplyOutcome, IPv6Table)
{
    struct Case {
        uint8_t type, code;
        TICMPError expected;
    };
    const Case cases[] = {
        {129, 0, IE_NoError},     {129, 9, IE_NoError},     {1, 0, IE_UnreachRoute},
        {1, 1, IE_UnreachAdmin},  {1, 3, IE_UnreachAddr},   {1, 4, IE_UnreachPort},
        {1, 2, IE_UnreachOther},  {1, 5, IE_UnreachOther},  {1, 13, IE_UnreachOther},
        {3, 0, IE_TTLExceed},     {3, 1, IE_TTLExceed},     {2, 0, IE_Other},
        {0, 0, IE_Other},         {11, 0, IE_Other},        {128, 0, IE_Other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " code " << int(c.code));
        EXPECT_EQ(replyErrorOf(true, c.type, c.code), c.expected);
    }
}

TEST(ReplyOutcome, Descriptions)
{
    struct Case {
        TICMPError error;
        const char *text;
    };
    const Case cases[] = {
        {IE_NoError, ""},
        {IE_Other, "Unknown error"},
        {IE_TTLExceed, "TTL Exceeded"},
        {IE_UnreachOther, "Unknown unreachable"},
        {IE_UnreachRoute, "No route to destination"},
        {IE_UnreachAdmin, "Administratively prohibited"},
        {IE_UnreachAddr, "Address unreachable"},
        {IE_UnreachPort, "Port unreachable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.error));
        EXPECT_EQ(errorDescriptionOf(c.error), c.text);
    }
    EXPECT_EQ(errorDescriptionOf(static_cast<TICMPError>(200)), "Unknown error");
}

namespace {

struct PacketCase {
    const char *what;
    std::string packet;
    bool ip6;
    uint32_t elapsed;
    int32_t timeout;
    PacketVerdict expected;
};

std::vector<PacketCase> packetCases(const std::string &sentV4, const std::string &sentV6)
{
    using V = PacketVerdict;
    // The request as an error report quotes it: after the report's 8 bytes, the IPv4 header of
    // the request, then its first bytes.
    const std::string quotingUnreach =
        ipv4Packet(bytes({3, 1, 0, 0, 0, 0, 0, 0}) + ipv4Header(5, 20) + sentV4);
    std::string optionsLookLikeRequest = ipv4Packet(icmpMessage(0, 0, kOurId), 6);
    optionsLookLikeRequest[20] = 8; // would read as an echo request if taken from byte 20
    std::string longHeaderReply = ipv4Packet(icmpMessage(0, 0, kOurId), 15);

    return {
        {"our request looped back", ipv4Packet(icmpMessage(8, 0, kOurId)), false, 0, 1000, V::Skip},
        {"reply with our identifier", ipv4Packet(icmpMessage(0, 0, kOurId)), false, 5, 1000,
         V::Accept},
        {"reply with identifier bytes swapped", ipv4Packet(icmpMessage(0, 0, 0x3412)), false, 5,
         1000, V::Skip},
        {"reply with another identifier", ipv4Packet(icmpMessage(0, 0, kOtherId, "payload")),
         false, 5, 1000, V::Skip},
        {"unreachable quoting our header", quotingUnreach, false, 5, 1000, V::Accept},
        {"time exceeded quoting our header",
         ipv4Packet(bytes({11, 0, 0, 0, 0, 0, 0, 0}) + ipv4Header(5, 20) + sentV4), false, 5,
         1000, V::Accept},
        {"unreachable quoting another request",
         ipv4Packet(bytes({3, 1, 0, 0, 0, 0, 0, 0}) + ipv4Header(5, 20)
                    + icmpMessage(8, 0, kOtherId)),
         false, 5, 1000, V::Skip},
        {"type 14 with our identifier", ipv4Packet(icmpMessage(14, 0, kOurId)), false, 5, 1000,
         V::Accept},
        {"header length 6: message from byte 24", optionsLookLikeRequest, false, 5, 1000,
         V::Accept},
        {"header length 15 with a full message", longHeaderReply, false, 5, 1000, V::Accept},
        {"header length 15, packet of 30 bytes", ipv4Header(15, 30), false, 5, 1000, V::Skip},
        {"header length 15, our reply in the first 30 bytes",
         (ipv4Header(15, 20) + icmpMessage(0, 0, kOurId)).substr(0, 30), false, 5, 1000, V::Skip},
        {"header length below 20", ipv4Header(4, 16) + icmpMessage(0, 0, kOurId), false, 5, 1000,
         V::Skip},
        {"header length 0", std::string(1, '\x40') + std::string(40, '\0'), false, 5, 1000,
         V::Skip},
        {"empty packet", "", false, 5, 1000, V::Skip},
        {"IPv4 header and 5 message bytes", ipv4Packet(bytes({0, 0, 0, 0, 0x34})), false, 5, 1000,
         V::Skip},
        {"IPv4 header and exactly 6 message bytes",
         ipv4Packet(bytes({0, 0, 0, 0, 0x34, 0x12})), false, 5, 1000, V::Accept},
        {"IPv6 reply with our identifier", icmpMessage(129, 0, kOurId), true, 5, 1000, V::Accept},
        {"IPv6 request looped back", icmpMessage(128, 0, kOurId), true, 5, 1000, V::Skip},
        {"IPv6 reply of another exchange", icmpMessage(129, 0, kOtherId), true, 5, 1000, V::Skip},
        {"IPv6 unreachable quoting our header",
         bytes({1, 4, 0, 0, 0, 0, 0, 0}) + std::string(40, '\0') + sentV6, true, 5, 1000,
         V::Accept},
        {"IPv6 packet of 5 bytes", bytes({129, 0, 0, 0, 0x34}), true, 5, 1000, V::Skip},
        {"IPv6 packet of exactly 6 bytes", bytes({129, 0, 0, 0, 0x34, 0x12}), true, 5, 1000,
         V::Accept},
        {"elapsed equal to the time-out is in time", ipv4Packet(icmpMessage(0, 0, kOurId)), false,
         1000, 1000, V::Accept},
        {"one millisecond late", ipv4Packet(icmpMessage(0, 0, kOurId)), false, 1001, 1000,
         V::Late},
        {"late even when it would be skipped", ipv4Packet(icmpMessage(8, 0, kOurId)), false, 1001,
         1000, V::Late},
        {"time-out 0, read in the same millisecond", ipv4Packet(icmpMessage(0, 0, kOurId)), false,
         0, 0, V::Accept},
        {"negative time-out accepts nothing", ipv4Packet(icmpMessage(0, 0, kOurId)), false, 0, -1,
         V::Late},
        {"late IPv6 reply", icmpMessage(129, 0, kOurId), true, 4000000000u, 5000, V::Late},
    };
}

} // namespace

TEST(AcceptanceRule, TableOfReceivedPackets)
{
    std::string sentV4(kEchoRequestHead, '7');
    stampEchoRequest(sentV4, 8, kOurId, 1, 0);
    EchoHeader(sentV4).setChecksumLe(TPINGSend::InternetChecksum(sentV4));
    sentV4.resize(EchoHeader::kSize);
    std::string sentV6 = icmpMessage(128, 0, kOurId).substr(0, EchoHeader::kSize);

    for (const PacketCase &c : packetCases(sentV4, sentV6)) {
        SCOPED_TRACE(c.what);
        const uint8_t echoType = c.ip6 ? 128 : 8;
        const std::string &sent = c.ip6 ? sentV6 : sentV4;
        EXPECT_EQ(classifyPacket(c.packet, c.ip6, echoType, kOurId, sent, c.elapsed, c.timeout),
                  c.expected);
    }
}

TEST(AcceptanceRule, SentHeaderWithZeroBytesIsFoundAnywhere)
{
    const std::string sent = bytes({8, 0, 0, 0, 0x34, 0x12, 0, 0});
    // No header structure at all around it: the search spans the whole packet.
    const std::string packet =
        ipv4Packet(bytes({5, 0, 0, 0, 0, 0, 0, 0}) + std::string(13, '\0') + sent + "tail");
    EXPECT_EQ(classifyPacket(packet, false, 8, kOurId, sent, 0, 10), PacketVerdict::Accept);
    EXPECT_EQ(classifyPacket(packet, false, 8, kOurId, "", 0, 10), PacketVerdict::Skip);
}

TEST(AcceptanceRule, MessageOffset)
{
    EXPECT_EQ(icmpMessageOffset(ipv4Packet(icmpMessage(0, 0, 1)), false), 20u);
    EXPECT_EQ(icmpMessageOffset(ipv4Packet(icmpMessage(0, 0, 1), 6), false), 24u);
    EXPECT_EQ(icmpMessageOffset(ipv4Packet(icmpMessage(0, 0, 1), 15), false), 60u);
    EXPECT_EQ(icmpMessageOffset(icmpMessage(129, 0, 1), true), 0u);
    EXPECT_FALSE(icmpMessageOffset("", true));
    EXPECT_FALSE(icmpMessageOffset(ipv4Header(15, 40), false));
}
