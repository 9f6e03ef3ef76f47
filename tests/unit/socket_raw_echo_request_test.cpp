// What the raw-socket helper reads from the program: whoever controls the program writes these
// bytes, so every request that is not one plain exchange within the program's own bounds is
// refused, with words that say why.

#include "socket/raw_echo_helper.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The first two limits show up in the refusals below: at most 32 data bytes and a time-out of 0 to
// 5000 ms.
constexpr RawEchoRules kRules{32, 5000, 61440};

// The text must be a numeric IPv4 address: inet_pton resolves no names, and a failure is not
// reported here. Everything but family and address stays zero.
TVarSin v4(const char *text)
{
    TVarSin sin{};
    sin.AddressV4.sin_family = AF_INET;
    inet_pton(AF_INET, text, &sin.AddressV4.sin_addr);
    return sin;
}

TVarSin v6(const char *text)
{
    TVarSin sin{};
    sin.AddressV6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &sin.AddressV6.sin6_addr);
    return sin;
}

// The accepted baseline. Data size and time-out sit exactly on the limits of kRules, so 33 bytes
// or 5001 ms is the smallest step over. No source is set.
RawEchoRequest plain()
{
    RawEchoRequest request;
    request.ttl = 128;
    request.target = v4("127.0.0.7");
    request.dataSize = 32;
    request.timeoutMs = 5000;
    return request;
}

// Builds one field by hand, for requests the encoder would not write: tag, two length bytes with
// the low one first, then the value. A 44-byte value gives the length bytes 0x2C 0x00; a value
// must stay below 65536 bytes for its length to fit.
std::string field(char tag, const std::string &value)
{
    std::string out(1, tag);
    out += static_cast<char>(value.size() & 0xFF);
    out += static_cast<char>(value.size() >> 8);
    return out + value;
}

TEST(RawEchoRequestTest, ReadsBackWhatTheProgramWrites)
{
    RawEchoRequest sent = plain();
    sent.source = v4("127.0.0.1");
    RawEchoRequest read;
    // An empty string means accepted; anything else is the refusal, which the failed assertion
    // prints.
    ASSERT_EQ(readRawEchoRequest(encodeRawEchoRequest(sent), kRules, read), "");
    EXPECT_EQ(sinAddressBytes(read.target), sinAddressBytes(sent.target));
    ASSERT_TRUE(read.source);
    EXPECT_EQ(sinAddressBytes(*read.source), sinAddressBytes(*sent.source));
    EXPECT_EQ(read.ttl, 128);
    EXPECT_EQ(read.dataSize, 32);
    EXPECT_EQ(read.timeoutMs, 5000);

    // `read` still holds the IPv4 request with TTL 128, so the missing TTL below also shows that
    // the reader clears what an earlier request left. Zero is accepted for both time-out and data
    // size.
    RawEchoRequest six;
    six.target = v6("::1");
    six.timeoutMs = 0;
    six.dataSize = 0;
    ASSERT_EQ(readRawEchoRequest(encodeRawEchoRequest(six), kRules, read), "");
    EXPECT_FALSE(read.ttl); // the kernel's default
    EXPECT_EQ(read.dataSize, 0);
    EXPECT_EQ(sinFamily(read.target), AF_INET6);
}

// `bytes` is a std::string because requests contain zero bytes; a literal with zeros inside needs
// its length given, or it would end at the first one.
struct Refusal {
    const char *what;
    std::string bytes;
    const char *says; // part of the refusal
};

TEST(RawEchoRequestTest, RefusesEverythingButOneExchangeWithinTheProgramsBounds)
{
    // Changes one thing in the baseline and encodes it, so the refusal can only come from that
    // change. The encoder has to pass out-of-range values through for the reader to see them.
    const auto with = [](auto change) {
        RawEchoRequest request = plain();
        change(request);
        return encodeRawEchoRequest(request);
    };
    const std::string good = encodeRawEchoRequest(plain());
    std::string echo(44, '7');
    echo[0] = 8;
    // Appended fields test repeats and unknown tags. In the 5-byte target case, substr(7) removes
    // a leading field with a 4-byte value: 1 tag + 2 length + 4. In the last but one, the field
    // announces 2 bytes but substr(0, 4) leaves only 1 of them.
    const Refusal cases[] = {
        // The identifier, the sequence numbers and the bytes are the helper's to choose.
        {"a message of the caller's", good + field('M', echo), "builds its echo requests itself"},
        {"a data size above the program's", with([](RawEchoRequest &r) { r.dataSize = 33; }),
         "a data size of 33 bytes: the program sends 32 at most"},
        {"a 65000-byte echo", with([](RawEchoRequest &r) { r.dataSize = 65000; }),
         "a data size of 65000 bytes"},
        {"a negative data size", with([](RawEchoRequest &r) { r.dataSize = -1; }),
         "a data size of -1 bytes"},
        {"a time-out above the program's", with([](RawEchoRequest &r) { r.timeoutMs = 5001; }),
         "a time-out of 5001 ms: the program waits 0 to 5000 ms"},
        {"a negative time-out", with([](RawEchoRequest &r) { r.timeoutMs = -1; }),
         "a time-out of -1 ms"},
        {"a second target", good + field('A', std::string("\x7f\0\0\x08", 4)), "second target"},
        {"a second time-out", good + field('W', std::string(4, '\0')), "second time-out"},
        {"a second data size", good + field('D', std::string(4, '\0')), "second data size"},
        {"no data size", field('A', std::string("\x7f\0\0\x08", 4)) + field('W', std::string(4, '\0')),
         "missing"},
        {"no target", field('W', std::string(4, '\0')) + field('D', std::string(4, '\0')), "missing"},
        {"a target of 5 bytes", field('A', "12345") + good.substr(7), "neither 4 nor 16"},
        {"TTL 256", with([](RawEchoRequest &r) { r.ttl = 256; }), "TTL 256"},
        {"TTL -1", with([](RawEchoRequest &r) { r.ttl = -1; }), "TTL -1"},
        {"a TTL of 2 bytes", field('H', "\x01\x02") + good, "TTL is not 4 bytes"},
        {"a source of the other family", with([](RawEchoRequest &r) { r.source = v6("::1"); }),
         "family"},
        {"an unknown field (a socket option, say)", good + field('O', "\x03"), "unknown field"},
        {"a field cut short", good + "D\x10", "cut short"},
        {"a field longer than the request", good + field('D', "xy").substr(0, 4), "past the end"},
        {"nothing at all", "", "missing"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        RawEchoRequest read;
        const std::string refusal = readRawEchoRequest(c.bytes, kRules, read);
        // An accepted request returns an empty string, which contains none of the expected words,
        // so it fails here too.
        EXPECT_NE(refusal.find(c.says), std::string::npos) << "refusal: \"" << refusal << "\"";
    }
}

TEST(RawEchoRequestTest, AnswersTravelWholeAndCutOnesAreNoAnswer)
{
    RawEchoAnswer answer;
    answer.error = 0;
    answer.elapsed = 1234;
    answer.from = v6("2001:db8::7");
    answer.packet = std::string("\x81\0\0\0", 4) + std::string(40, '\0');
    answer.refusal = "";
    const std::string bytes = encodeRawEchoAnswer(answer);
    RawEchoAnswer read;
    ASSERT_TRUE(readRawEchoAnswer(bytes, read));
    EXPECT_EQ(read.elapsed, 1234u);
    EXPECT_EQ(sinAddressBytes(read.from), sinAddressBytes(answer.from));
    EXPECT_EQ(read.packet, answer.packet);

    // Read into the same object as before: the empty packet shows that the 44 bytes of the first
    // answer are gone.
    RawEchoAnswer refused;
    refused.error = 22;
    refused.refusal = "ICMP type 13 is not an echo request (8)";
    ASSERT_TRUE(readRawEchoAnswer(encodeRawEchoAnswer(refused), read));
    EXPECT_EQ(read.error, 22);
    EXPECT_EQ(read.refusal, refused.refusal);
    EXPECT_TRUE(read.packet.empty());

    RawEchoAnswer unsent;
    unsent.error = 101;
    unsent.sent = false;
    ASSERT_TRUE(readRawEchoAnswer(encodeRawEchoAnswer(unsent), read));
    EXPECT_FALSE(read.sent);
    // The first answer never set `sent`, so this checks its default of true, and that reading
    // replaces the false left by the line above.
    EXPECT_TRUE(readRawEchoAnswer(bytes, read) && read.sent);

    // Tries the prefixes of 0 to 27 bytes. The whole answer is longer, since its packet alone has
    // 44 bytes, so each of these is truly cut.
    for (size_t cut = 0; cut < 10 + 16 + 2; ++cut)
        EXPECT_FALSE(readRawEchoAnswer(bytes.substr(0, cut), read)) << cut << " bytes";
}

} // namespace
