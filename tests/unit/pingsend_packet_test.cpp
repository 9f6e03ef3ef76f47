// Bytes of the raw-socket echo: request layout, checksums, outcome tables and the rule that
// accepts or skips each packet the socket reads.

#include "socket/echo_packet.h"
#include "pingsend/pingsend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes ints rather than chars, so a byte like 0xFF or an expression like `identifier >> 8` can
// stand in the list without a cast at the call. Each value is cut to its low 8 bits, and zero
// bytes are kept because the string is built by appending, not from a C string.
std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int v : values)
        result += static_cast<char>(v);
    return result;
}

// 16 zero bytes with the given (index, value) pairs set: an IPv6 address.
std::string ipv6Address(std::initializer_list<std::pair<int, int>> set)
{
    // Round brackets matter: they ask for 16 copies of a zero byte, while braces would make a
    // two-character string. Indexes passed in must stay in 0 to 15, since the writes below are not
    // range-checked.
    std::string address(16, '\0');
    for (auto [index, value] : set)
        address[static_cast<size_t>(index)] = static_cast<char>(value);
    return address;
}

// Prints bytes in wire order as upper-case pairs with single spaces between them, so a failed
// comparison can be read directly. The bytes 0x0A and 0xFF give "0A FF", and empty input gives an
// empty string.
std::string hex(const std::string &data)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : data) {
        // Where char is signed, 0xFF would be -1, and shifting it would index before the start of
        // the digit table. Going through unsigned char keeps both nibbles in 0 to 15.
        const auto c = static_cast<unsigned char>(byte);
        // The space goes before each pair but the first, so the text has no trailing space to
        // spoil an exact comparison.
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
    // The real size is separate from the size the header claims, so that cases can build headers
    // that lie: 15 words claim 60 bytes while only 30 exist. realLength must be at least 10,
    // because byte 9 is written below. Fields not set here, total length and header checksum among
    // them, stay zero even in packets the rule must accept.
    std::string header(realLength, '\0');
    // The high nibble is the IP version, 4, and the low nibble the header length in 32-bit words.
    // Five words give 0x45, and 15, the largest value that fits, gives 0x4F for 60 bytes.
    header[0] = static_cast<char>(0x40 | (words & 0x0F));
    header[9] = 1;
    return header;
}

// Here claimed and real header length agree: 5 words put the message at byte 20, and 6 words put
// it at byte 24 behind four zero option bytes.
std::string ipv4Packet(const std::string &message, int words = 5)
{
    return ipv4Header(words, 4 * static_cast<size_t>(words)) + message;
}

// Type, code, checksum, identifier (low byte first), sequence.
std::string icmpMessage(int type, int code, uint16_t identifier, std::string rest = {})
{
    // The checksum bytes 0xAB 0xCD are filler and do not match the message. That is enough for the
    // MessageOffset test, which asks only where the message starts.
    return bytes({type, code, 0xAB, 0xCD, identifier & 0xFF, identifier >> 8, 1, 0}) + rest;
}

// The two bytes differ, so an identifier read in the wrong order gives 0x3412 and cannot pass for
// ours. One row of the packet table swaps them on purpose.
constexpr uint16_t kOurId = 0x1234;

} // namespace

TEST(EchoRequest, GoldenIPv4Request)
{
    // kEchoRequestHead covers the 8-byte ICMP header and the 4-byte tick, 12 bytes in all. The
    // packet is therefore 16 bytes long and ends in four '7' characters, seen as 37 in the dump.
    std::string packet(4 + kEchoRequestHead, '7');
    // 4660 is 0x1234 and goes out as 34 12, and tick 123456 is 0x0001E240 and goes out as 40 E2 01
    // 00. Both are stored low byte first.
    stampEchoRequest(packet, 8, 4660, 1, 123456);
    // The sum has to be taken while the checksum field is still zero, as stamping leaves it. The
    // argument is evaluated before the setter stores anything. Here the low-byte-first words add
    // up to 0x162EC, which folds to 0x62ED, and its complement 0x9D12 is stored as 12 9D.
    EchoHeader(packet).setChecksumLe(TPINGSend::InternetChecksum(packet));
    EXPECT_EQ(hex(packet), "08 00 12 9D 34 12 01 00 40 E2 01 00 37 37 37 37");
}

TEST(EchoRequest, StampLeavesPayloadAndReadsBack)
{
    // Filling the whole buffer with 'x' (0x78) shows which bytes the stamp writes. Any header byte
    // it left alone would read back as 78.
    std::string packet(kEchoRequestHead + 3, 'x');
    stampEchoRequest(packet, 128, 0xBEEF, 0xFFFF, 0xA1B2C3D4);
    const EchoHeader header(packet);
    EXPECT_EQ(header.type(), 128);
    EXPECT_EQ(header.code(), 0);
    // The buffer held 'x' here before, so zero proves that stamping clears the checksum field. The
    // checksum step depends on that.
    EXPECT_EQ(loadLe16(packet.data() + 2), 0);
    EXPECT_EQ(header.identifierLe(), 0xBEEF);
    EXPECT_EQ(loadLe16(packet.data() + 6), 0xFFFF);
    // Bytes 8 to 11 are the tick, low byte first. The three 78 bytes after it are the payload,
    // which must come through untouched.
    EXPECT_EQ(hex(packet.substr(8)), "D4 C3 B2 A1 78 78 78");
}

TEST(EchoRequest, BigEndianStoreForPseudoHeaderLength)
{
    std::string field(4, '\0');
    storeBe32(field, 0, 0x0102A0FF);
    EXPECT_EQ(hex(field), "01 02 A0 FF");
}

// Every byte-order helper of the wire header, stored and read back, on any host.
TEST(WireBytes, EachOrderStoresAndLoadsItsOwnWay)
{
    // This array hides the bytes() helper inside the test, so the helper cannot be called here.
    unsigned char bytes[4] = {};
    storeLe16(bytes, 0xA1B2);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(bytes), 2)), "B2 A1");
    EXPECT_EQ(loadLe16(bytes), 0xA1B2);
    // Reading with the opposite order must swap the bytes: B2 A1 in memory is 0xB2A1 when the high
    // byte comes first. This would catch a pair of helpers that both simply used the host's order.
    EXPECT_EQ(loadBe16(bytes), 0xB2A1);
    storeBe16(bytes, 0xA1B2);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(bytes), 2)), "A1 B2");
    EXPECT_EQ(loadBe16(bytes), 0xA1B2);
    storeLe32(bytes, 0x0102A0FF);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(bytes), 4)), "FF A0 02 01");
    EXPECT_EQ(loadLe32(bytes), 0x0102A0FFu);
    storeBe32(bytes, 0x0102A0FF);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(bytes), 4)), "01 02 A0 FF");

    // 192, 168 and 254 are all above 127, so a conversion through signed char would print negative
    // numbers.
    const unsigned char address[4] = {192, 168, 1, 254};
    EXPECT_EQ(dottedText(address), "192.168.1.254");
}

// The service's sequence travels in network order, the raw path's low byte first: one header,
// each reader its own order; the read-only view sees what the writer wrote.
TEST(WireBytes, EchoHeaderViewReadsWhatTheHeaderWrote)
{
    std::string message(EchoHeaderView::kSize, '\0');
    EchoHeader header(message);
    header.setType(kEchoRequestV6);
    header.setCode(3);
    header.setChecksumLe(0xBEEF);
    header.setIdentifierLe(0x1234);
    header.setSequenceBe(0x0102);
    // The identifier 0x1234 appears as 34 12 while the sequence 0x0102 appears as 01 02: the two
    // neighbouring fields use opposite byte orders in this header.
    EXPECT_EQ(hex(message), "80 03 EF BE 34 12 01 02");
    const EchoHeaderView view(message);
    EXPECT_EQ(view.type(), kEchoRequestV6);
    EXPECT_EQ(view.code(), 3);
    EXPECT_EQ(view.identifierLe(), 0x1234);
    EXPECT_EQ(view.sequenceBe(), 0x0102);
    // numbers() returns raw bytes 4 to 7, identifier then sequence, exactly as they lie in the
    // message (34 12 01 02). It can be compared without choosing a byte order.
    EXPECT_EQ(view.numbers(), message.substr(4, 4));
}

TEST(WireBytes, IPv6PseudoHeader)
{
    const std::string source = ipv6Address({{15, 0x01}});                // ::1
    const std::string destination = ipv6Address({{0, 0xfd}, {15, 0x02}}); // fd00::2
    // The length 0x10203 does not fit in 16 bits, so the test also shows that the pseudo-header
    // carries a full 32-bit length.
    const std::string header = ipv6PseudoHeader(source.data(), destination.data(), 0x10203);
    // This must stop the test on failure, because substr throws when its start lies beyond the end
    // of a short string.
    ASSERT_EQ(header.size(), kIPv6PseudoHeaderSize);
    EXPECT_EQ(header.substr(0, 16), source);
    EXPECT_EQ(header.substr(16, 16), destination);
    // The last 8 bytes are the length, high byte first, then three zero bytes and the next header
    // value 0x3A, which is 58 for ICMPv6.
    EXPECT_EQ(hex(header.substr(32)), "00 01 02 03 00 00 00 3A");
}

TEST(InternetChecksum, KnownSums)
{
    struct Case {
        const char *what;
        std::string data;
        uint16_t expected;
    };
    // Expected values are for words read low byte first, with an odd last byte added as a low
    // byte. In the carry case 0xFFFF + 0x0001 = 0x10000 folds to 0x0001, whose complement is
    // 0xFFFE. If the lone 0x80 were sign-extended it would add 0xFF80 and give 0x007F instead of
    // 0xFF7F.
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
        // The values run from 0x80 to 0xFF, so every byte has its top bit set and any sign
        // extension would spoil the sum.
        for (size_t i = 0; i < length; ++i)
            message[i] = static_cast<char>(0x80 + (i * 37) % 128);
        // The field must be zero while the sum is taken, otherwise the old contents would be
        // counted in the new checksum. Once the complement of the sum S is stored, S plus its
        // complement is 0xFFFF, and the check below gets 0.
        storeLe16(message, 2, 0);
        storeLe16(message, 2, TPINGSend::InternetChecksum(message));
        EXPECT_EQ(TPINGSend::InternetChecksum(message), 0);
    }
}

// What each ICMP type and code of a reply means, for either family.
TEST(ReplyOutcome, ByFamilyTypeAndCode)
{
    struct Case {
        bool ip6;
        uint8_t type, code;
        TICMPError expected;
    };
    // The same number means different things in each family, so neither table can serve for the
    // other. Type 3 is unreachable in IPv4 but time exceeded in IPv6, and unreachable code 1 is an
    // address failure in IPv4 but a prohibition in IPv6. Each family's echo reply type is IE_Other
    // in the other one, and the code of an echo reply is ignored.
    const Case cases[] = {
        // IPv4
        {false, 0, 0, IE_NoError},       {false, 0, 7, IE_NoError},
        {false, 3, 0, IE_UnreachRoute},  {false, 3, 1, IE_UnreachAddr},
        {false, 3, 3, IE_UnreachPort},   {false, 3, 13, IE_UnreachAdmin},
        {false, 3, 2, IE_UnreachOther},  {false, 3, 4, IE_UnreachOther},
        {false, 11, 0, IE_TTLExceed},    {false, 11, 1, IE_TTLExceed},
        {false, 14, 0, IE_Other},        {false, 8, 0, IE_Other},
        {false, 129, 0, IE_Other},       {false, 1, 4, IE_Other},
        // IPv6
        {true, 129, 0, IE_NoError},      {true, 129, 9, IE_NoError},
        {true, 1, 0, IE_UnreachRoute},   {true, 1, 1, IE_UnreachAdmin},
        {true, 1, 3, IE_UnreachAddr},    {true, 1, 4, IE_UnreachPort},
        {true, 1, 2, IE_UnreachOther},   {true, 1, 5, IE_UnreachOther},
        {true, 1, 13, IE_UnreachOther},  {true, 3, 0, IE_TTLExceed},
        {true, 3, 1, IE_TTLExceed},      {true, 2, 0, IE_Other},
        {true, 0, 0, IE_Other},          {true, 11, 0, IE_Other},
        {true, 128, 0, IE_Other},
    };
    for (const Case &c : cases) {
        // The casts make the type and code print as numbers, since an 8-bit integer would be
        // streamed as a character.
        SCOPED_TRACE(testing::Message() << (c.ip6 ? "IPv6" : "IPv4") << " type " << int(c.type)
                                        << " code " << int(c.code));
        EXPECT_EQ(replyErrorOf(c.ip6, c.type, c.code), c.expected);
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
    // A value outside the enumerators listed above must still give a text, the same one as
    // IE_Other.
    EXPECT_EQ(errorDescriptionOf(static_cast<TICMPError>(200)), "Unknown error");
}

namespace {

constexpr uint16_t kOurSequence = 1;
// This is 123456, the tick of the golden request above, stored as 40 E2 01 00.
constexpr uint32_t kOurTick = 0x01E240;

// Our request as sent: header, tick and 12 bytes of data.
std::string sentRequest(uint8_t echoType)
{
    // The request is 24 bytes: ICMP header in 0 to 7, tick in 8 to 11, data in 12 to 23. The byte
    // positions used by the packet table rest on this layout.
    std::string request(kEchoRequestHead + 12, '7');
    stampEchoRequest(request, echoType, kOurId, kOurSequence, kOurTick);
    // Eight bytes replace eight, so the length stays at 24 and the last four bytes remain '7'.
    // This has to come before the checksum is taken, because the sum covers the data too.
    request.replace(kEchoRequestHead, 8, bytes({0x5E, 0xC2, 0xE7, 0x00, 0x01, 0xFF, 0x80, 0x3C}));
    EchoHeader(request).setChecksumLe(TPINGSend::InternetChecksum(request));
    return request;
}

// `message` with its type, identifier, sequence number or tick bytes changed.
std::string withType(std::string message, int type)
{
    // Only the first byte changes and the checksum is left stale. For IPv4 rows the table test
    // puts it right later. One row also uses this on an IP header, where byte 0 holds version and
    // header length.
    message[0] = static_cast<char>(type);
    return message;
}
std::string withByteFlipped(std::string message, size_t at)
{
    // XOR with a nonzero value always changes the byte, whatever it held: 0x01 becomes 0x54. Like
    // withType, this leaves the checksum stale.
    message[at] = static_cast<char>(message[at] ^ 0x55);
    return message;
}

// An IPv4 header as a router quotes it: version 4, `words` words, protocol, destination.
std::string quotedIPv4Header(const std::string &destination, int words = 5, int protocol = 1)
{
    std::string header = ipv4Header(words, 4 * static_cast<size_t>(words));
    header[9] = static_cast<char>(protocol);
    header.replace(12, 4, bytes({192, 0, 2, 2}));
    // Bytes 16 to 19 are the destination, which the rule compares with the address we pinged. The
    // argument must be exactly 4 bytes, or the header would change length and shift the quoted
    // message.
    header.replace(16, 4, destination);
    return header;
}

// An IPv6 header as a router quotes it: version 6, next header, source, destination.
std::string quotedIPv6Header(const std::string &destination, int nextHeader = 58)
{
    // An IPv6 header has a fixed size of 40 bytes, so the quoted message begins at byte 40. The
    // payload length field stays zero.
    std::string header(40, '\0');
    header[0] = 0x60;
    header[6] = static_cast<char>(nextHeader);
    header[7] = 64;
    header.replace(8, 16, ipv6Address({{15, 0x02}}));
    // The destination fills bytes 24 to 39 and must be 16 bytes long, so that the header keeps its
    // size.
    header.replace(24, 16, destination);
    return header;
}

// An error report of (type, code) with `quoted` after its 8-byte header.
std::string report(int type, int code, const std::string &quoted)
{
    // The checksum is written as zero. The table test fills it in for IPv4 rows, while IPv6
    // reports keep the zero and some of them must still be accepted.
    return bytes({type, code, 0, 0, 0, 0, 0, 0}) + quoted;
}

struct PacketCase {
    const char *what;
    std::string packet;
    bool ip6;
    bool fromTarget; // sent from the target, else from another address
    // Unsigned, so very long waits stay large. The row with 4000000000 would turn negative as a
    // signed 32-bit number and look as if it were in time.
    uint32_t elapsed;
    // Signed, because a negative time-out must make everything late. Compared as unsigned, -1
    // would become 4294967295 and let every packet through.
    int32_t timeout;
    PacketVerdict expected;
    // As built; else the IPv4 message's checksum is made right first, so that each case is
    // decided by what it names.
    bool keepChecksum = false;
};

// Target and other address differ only in the last byte, in both families, so a comparison that
// stopped early would take one for the other.
const std::string kTargetV4 = bytes({198, 51, 100, 7});
const std::string kOtherV4 = bytes({198, 51, 100, 8});
const std::string kTargetV6 = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
const std::string kOtherV6 = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8});

// Builds the rows afresh from one request per family. Most rows change a single thing in a packet
// that would otherwise be accepted, so a failing row points at the check that broke.
std::vector<PacketCase> packetCases()
{
    using V = PacketVerdict;
    const std::string requestV4 = sentRequest(8);
    // An echo reply returns the request's identifier, sequence number and data, so changing the
    // type from 8 to 0 is enough to make one. The checksum no longer fits and is put right in the
    // test loop.
    const std::string replyV4 = withType(requestV4, 0);
    const std::string requestV6 = sentRequest(128);
    const std::string replyV6 = withType(requestV6, 129);
    // What a router quotes: the request's IP header and its first 8 bytes at least.
    const std::string quoteV4 = quotedIPv4Header(kTargetV4) + requestV4.substr(0, 8);
    const std::string quoteV6 = quotedIPv6Header(kTargetV6) + requestV6;

    // Six header words put the message at byte 24, which leaves bytes 20 to 23 as options.
    std::string optionsLookLikeRequest = ipv4Packet(replyV4, 6);
    optionsLookLikeRequest[20] = 8; // would read as an echo request if taken from byte 20

    // The flipped positions follow the 24-byte request: 2 is in the checksum, 4 and 5 the
    // identifier, 6 and 7 the sequence number, 8 and 11 the tick, and 15, 19 and 21 the data.
    // Changes to identifier or sequence number must lead to Skip, changes to tick or data must
    // not. Cuts at 5, 6 or 7 bytes end before the sequence number is complete, so those are
    // skipped as well.
    return {
        // Echo replies: from the target, with identifier, sequence number and data.
        {"our reply", ipv4Packet(replyV4), false, true, 5, 1000, V::Accept},
        {"our reply, no data (as some stacks answer)", ipv4Packet(replyV4.substr(0, 8)), false,
         true, 5, 1000, V::Accept},
        {"our reply, data zeroed", ipv4Packet(replyV4.substr(0, 8) + std::string(24, '\0')),
         false, true, 5, 1000, V::Accept},
        {"our reply, fewer data zeroed", ipv4Packet(replyV4.substr(0, 8) + std::string(4, '\0')),
         false, true, 5, 1000, V::Accept},
        {"our numbers, no data, from another address", ipv4Packet(replyV4.substr(0, 8)), false,
         false, 5, 1000, V::Skip},
        {"no data, another sequence number", ipv4Packet(withByteFlipped(replyV4, 7).substr(0, 8)),
         false, true, 5, 1000, V::Skip},
        // The data decide nothing: devices cut, pad and replace them.
        {"our numbers, one data byte changed", ipv4Packet(withByteFlipped(replyV4, 15)),
         false, true, 5, 1000, V::Accept},
        {"our numbers, the fill changed", ipv4Packet(withByteFlipped(replyV4, 21)),
         false, true, 5, 1000, V::Accept},
        {"our reply cut after the tick", ipv4Packet(replyV4.substr(0, 12)), false, true, 5, 1000,
         V::Accept},
        {"our reply with a byte more", ipv4Packet(replyV4 + '7'), false, true, 5, 1000, V::Accept},
        {"our reply with 64 bytes more", ipv4Packet(replyV4 + std::string(64, '\x5a')), false,
         true, 5, 1000, V::Accept},
        {"our numbers, data zeroed but for one byte",
         ipv4Packet(replyV4.substr(0, 8) + std::string(23, '\0') + '\1'), false, true, 5, 1000,
         V::Accept},
        {"our reply with a wrong checksum", ipv4Packet(withByteFlipped(replyV4, 2)), false, true,
         5, 1000, V::Skip, true},
        {"our reply with checksum 0", ipv4Packet(replyV4.substr(0, 2) + bytes({0, 0}) + replyV4.substr(4)),
         false, true, 5, 1000, V::Skip, true},
        {"our reply from another address (a forger on the LAN)", ipv4Packet(replyV4), false,
         false, 5, 1000, V::Skip},
        {"reply with another identifier", ipv4Packet(withByteFlipped(replyV4, 4)), false, true, 5,
         1000, V::Skip},
        {"reply with identifier bytes swapped",
         ipv4Packet(replyV4.substr(0, 4) + bytes({0x12, 0x34}) + replyV4.substr(6)), false, true,
         5, 1000, V::Skip},
        {"reply with our identifier, another sequence number (another process's exchange)",
         ipv4Packet(withByteFlipped(replyV4, 6)), false, true, 5, 1000, V::Skip},
        {"reply with our identifier and sequence number, another tick",
         ipv4Packet(withByteFlipped(replyV4, 11)), false, true, 5, 1000, V::Accept},
        {"reply cut before the end of the tick", ipv4Packet(replyV4.substr(0, 11)), false, true,
         5, 1000, V::Accept},
        {"our request looped back", ipv4Packet(requestV4), false, true, 0, 1000, V::Skip},
        {"type 14 with our identifier and sequence", ipv4Packet(withType(requestV4, 14)), false,
         true, 5, 1000, V::Skip},
        {"header length 6: message from byte 24", optionsLookLikeRequest, false, true, 5, 1000,
         V::Accept},
        {"header length 15 with a full reply", ipv4Packet(replyV4, 15), false, true, 5, 1000,
         V::Accept},
        {"header length 15, packet of 30 bytes", ipv4Header(15, 30), false, true, 5, 1000,
         V::Skip},
        {"header length 15, our reply in the first 30 bytes",
         (ipv4Header(15, 20) + replyV4).substr(0, 30), false, true, 5, 1000, V::Skip},
        {"header length below 20", ipv4Header(4, 16) + replyV4, false, true, 5, 1000, V::Skip},
        {"header length 0", std::string(1, '\x40') + std::string(40, '\0'), false, true, 5, 1000,
         V::Skip},
        {"empty packet", "", false, true, 5, 1000, V::Skip},
        {"IPv4 header and 5 message bytes", ipv4Packet(replyV4.substr(0, 5)), false, true, 5,
         1000, V::Skip},
        {"IPv4 header and 6 message bytes, up to the identifier",
         ipv4Packet(replyV4.substr(0, 6)), false, true, 5, 1000, V::Skip},

        // IPv4 error reports: from anyone, quoting our request towards the target.
        {"unreachable from a router quoting our request", ipv4Packet(report(3, 1, quoteV4)),
         false, false, 5, 1000, V::Accept},
        {"unreachable quoting our request, wrong checksum", ipv4Packet(report(3, 1, quoteV4)),
         false, false, 5, 1000, V::Skip, true},
        {"time exceeded quoting our request", ipv4Packet(report(11, 0, quoteV4)), false, false,
         5, 1000, V::Accept},
        {"parameter problem quoting our request", ipv4Packet(report(12, 0, quoteV4)), false,
         false, 5, 1000, V::Accept},
        {"unreachable from the target itself quoting all of our request",
         ipv4Packet(report(3, 3, quotedIPv4Header(kTargetV4) + requestV4)), false, true, 5, 1000,
         V::Accept},
        {"unreachable quoting a header with options",
         ipv4Packet(report(3, 13, quotedIPv4Header(kTargetV4, 7) + requestV4.substr(0, 8))),
         false, false, 5, 1000, V::Accept},
        {"unreachable quoting our request towards another target",
         ipv4Packet(report(3, 1, quotedIPv4Header(kOtherV4) + requestV4.substr(0, 8))), false,
         false, 5, 1000, V::Skip},
        {"unreachable quoting another sequence number",
         ipv4Packet(report(3, 1, quotedIPv4Header(kTargetV4)
                                     + withByteFlipped(requestV4, 6).substr(0, 8))),
         false, false, 5, 1000, V::Skip},
        {"unreachable quoting another identifier",
         ipv4Packet(report(3, 1, quotedIPv4Header(kTargetV4)
                                     + withByteFlipped(requestV4, 5).substr(0, 8))),
         false, false, 5, 1000, V::Skip},
        {"unreachable quoting an echo reply with our numbers",
         ipv4Packet(report(3, 1, quotedIPv4Header(kTargetV4) + replyV4.substr(0, 8))), false,
         false, 5, 1000, V::Skip},
        {"unreachable quoting a UDP datagram with our bytes",
         ipv4Packet(report(3, 3, quotedIPv4Header(kTargetV4, 5, 17) + requestV4.substr(0, 8))),
         false, false, 5, 1000, V::Skip},
        {"unreachable quoting only 7 bytes of our request",
         ipv4Packet(report(3, 1, quotedIPv4Header(kTargetV4) + requestV4.substr(0, 7))), false,
         false, 5, 1000, V::Skip},
        {"unreachable whose quoted header is cut short",
         ipv4Packet(report(3, 1, quotedIPv4Header(kTargetV4, 7).substr(0, 24))), false, false, 5,
         1000, V::Skip},
        {"unreachable quoting an IPv6 header",
         ipv4Packet(report(3, 1, withType(quotedIPv4Header(kTargetV4), 0x65)
                                     + requestV4.substr(0, 8))),
         false, false, 5, 1000, V::Skip},
        {"unreachable quoting nothing", ipv4Packet(report(3, 1, "")), false, false, 5, 1000,
         V::Skip},
        {"our header anywhere but where a report quotes it",
         ipv4Packet(report(3, 1, std::string(13, '\0') + requestV4.substr(0, 8) + "tail")),
         false, false, 5, 1000, V::Skip},
        {"redirect quoting our request", ipv4Packet(report(5, 1, quoteV4)), false, false, 5, 1000,
         V::Skip},
        {"source quench quoting our request", ipv4Packet(report(4, 0, quoteV4)), false, false, 5,
         1000, V::Skip},
        {"timestamp reply carrying a quote of our request", ipv4Packet(report(14, 0, quoteV4)),
         false, false, 5, 1000, V::Skip},

        // IPv6: the socket hands us the message alone.
        {"IPv6 reply", replyV6, true, true, 5, 1000, V::Accept},
        {"IPv6 reply from another address", replyV6, true, false, 5, 1000, V::Skip},
        {"IPv6 reply with another sequence number", withByteFlipped(replyV6, 7), true, true, 5,
         1000, V::Skip},
        {"IPv6 reply with another tick", withByteFlipped(replyV6, 8), true, true, 5, 1000,
         V::Accept},
        {"IPv6 reply with other data", withByteFlipped(replyV6, 19), true, true, 5, 1000,
         V::Accept},
        {"IPv6 reply, no data", replyV6.substr(0, 8), true, true, 5, 1000, V::Accept},
        {"IPv6 reply, data zeroed", replyV6.substr(0, 8) + std::string(24, '\0'), true, true, 5,
         1000, V::Accept},
        {"IPv6 request looped back", requestV6, true, true, 5, 1000, V::Skip},
        {"IPv6 unreachable quoting our request", report(1, 4, quoteV6), true, false, 5, 1000,
         V::Accept},
        {"IPv6 packet too big quoting our request", report(2, 0, quoteV6), true, false, 5, 1000,
         V::Accept},
        {"IPv6 time exceeded quoting our request", report(3, 0, quoteV6), true, false, 5, 1000,
         V::Accept},
        {"IPv6 parameter problem quoting our request", report(4, 0, quoteV6), true, false, 5,
         1000, V::Accept},
        {"IPv6 unreachable quoting our request towards another target",
         report(1, 3, quotedIPv6Header(kOtherV6) + requestV6), true, false, 5, 1000, V::Skip},
        {"IPv6 unreachable quoting a header whose next header is not ICMPv6",
         report(1, 4, quotedIPv6Header(kTargetV6, 17) + requestV6), true, false, 5, 1000,
         V::Skip},
        {"IPv6 unreachable quoting another sequence number",
         report(1, 4, quotedIPv6Header(kTargetV6) + withByteFlipped(requestV6, 6)), true, false,
         5, 1000, V::Skip},
        {"IPv6 unreachable quoting a header cut short", report(1, 4, quoteV6.substr(0, 47)), true,
         false, 5, 1000, V::Skip},
        {"IPv6 redirect with our request in its redirected-header option",
         report(137, 0, kTargetV6 + kOtherV6 + bytes({4, 6, 0, 0, 0, 0, 0, 0}) + quoteV6), true,
         false, 5, 1000, V::Skip},
        {"IPv6 redirect laid out like an error quoting our request", report(137, 0, quoteV6),
         true, false, 5, 1000, V::Skip},
        {"IPv6 packet of 5 bytes", replyV6.substr(0, 5), true, true, 5, 1000, V::Skip},
        {"IPv6 packet of 6 bytes", replyV6.substr(0, 6), true, true, 5, 1000, V::Skip},

        // Time decides first.
        {"elapsed equal to the time-out is in time", ipv4Packet(replyV4), false, true, 1000,
         1000, V::Accept},
        {"one millisecond late", ipv4Packet(replyV4), false, true, 1001, 1000, V::Late},
        {"late even when it would be skipped", ipv4Packet(requestV4), false, true, 1001, 1000,
         V::Late},
        {"time-out 0, read in the same millisecond", ipv4Packet(replyV4), false, true, 0, 0,
         V::Accept},
        {"negative time-out accepts nothing", ipv4Packet(replyV4), false, true, 0, -1, V::Late},
        {"late IPv6 reply", replyV6, true, true, 4000000000u, 5000, V::Late},
    };
}

} // namespace

TEST(AcceptanceRule, TableOfReceivedPackets)
{
    // sentRequest gives the same bytes on each call, so these equal the requests from which
    // packetCases built its replies and quotes.
    const std::string requestV4 = sentRequest(8);
    const std::string requestV6 = sentRequest(128);
    // The row is copied, not referenced, because its packet is modified below and the table is a
    // temporary.
    for (PacketCase c : packetCases()) {
        SCOPED_TRACE(c.what);
        // The offset is worked out as IPv4 for every row, but the condition uses it only for IPv4
        // rows that do not keep their checksum. Packets with no message offset, such as an empty
        // one, go to the rule unchanged.
        if (const std::optional<size_t> at = icmpMessageOffset(c.packet, false);
            !c.ip6 && !c.keepChecksum && at) {
            storeLe16(c.packet, *at + 2, 0);
            // The view starts at the ICMP message, so the IP header stays out of the sum. The
            // checksum field was zeroed just above, and the sum is complete before the result is
            // stored.
            storeLe16(c.packet, *at + 2, internetChecksumOf(std::string_view(c.packet).substr(*at)));
        }
        // The rule is told only the family, the request as sent and the target address. The
        // identifier and sequence number it looks for come from the request bytes.
        const SentEcho sent{c.ip6, c.ip6 ? requestV6 : requestV4, c.ip6 ? kTargetV6 : kTargetV4};
        const std::string &source =
            c.fromTarget ? (c.ip6 ? kTargetV6 : kTargetV4) : (c.ip6 ? kOtherV6 : kOtherV4);
        // A mismatch does not stop the loop, so one run shows all failing rows, each named by the
        // trace above.
        EXPECT_EQ(classifyPacket(c.packet, source, sent, c.elapsed, c.timeout), c.expected);
    }
}

TEST(AcceptanceRule, NothingToMatchAgainstAcceptsNothing)
{
    // A caller that lost the request or the target: no reply can be shown to be ours.
    const std::string request = sentRequest(8);
    std::string echoed = withType(request, 0);
    // Changing the type made the old checksum wrong, so it is computed again. Otherwise the reply
    // would be skipped for its checksum.
    storeLe16(echoed, 2, 0);
    storeLe16(echoed, 2, internetChecksumOf(echoed));
    const std::string reply = ipv4Packet(echoed);
    // This accepted call is the baseline. The next two calls use the same reply, so what turns
    // them into Skip is the missing target or the missing request.
    EXPECT_EQ(classifyPacket(reply, kTargetV4, SentEcho{false, request, kTargetV4}, 0, 10),
              PacketVerdict::Accept);
    // Source and target are both empty and therefore equal. Comparing the two strings is not
    // enough: an empty target must match nothing.
    EXPECT_EQ(classifyPacket(reply, "", SentEcho{false, request, ""}, 0, 10),
              PacketVerdict::Skip);
    EXPECT_EQ(classifyPacket(reply, kTargetV4, SentEcho{false, "", kTargetV4}, 0, 10),
              PacketVerdict::Skip);
    EXPECT_EQ(classifyPacket(ipv4Packet(report(3, 1, quotedIPv4Header(kTargetV4) + request)),
                             kOtherV4, SentEcho{false, "", kTargetV4}, 0, 10),
              PacketVerdict::Skip);
}

TEST(AcceptanceRule, MessageOffset)
{
    EXPECT_EQ(icmpMessageOffset(ipv4Packet(icmpMessage(0, 0, 1)), false), 20u);
    EXPECT_EQ(icmpMessageOffset(ipv4Packet(icmpMessage(0, 0, 1), 6), false), 24u);
    // 15 words is the longest header the 4-bit field can state, which gives 15 * 4 = 60 bytes.
    EXPECT_EQ(icmpMessageOffset(ipv4Packet(icmpMessage(0, 0, 1), 15), false), 60u);
    // IPv6 packets are handed over without their IP header, so the message starts at byte 0.
    EXPECT_EQ(icmpMessageOffset(icmpMessage(129, 0, 1), true), 0u);
    EXPECT_FALSE(icmpMessageOffset("", true));
    // The header claims 60 bytes but the packet has 40, so there is no offset to return. A caller
    // must test the result before using it.
    EXPECT_FALSE(icmpMessageOffset(ipv4Header(15, 40), false));
}
