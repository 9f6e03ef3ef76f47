// What the raw-socket helper reads from the program: whoever controls the program writes these
// bytes, so every request that is not one plain echo request is refused, with words that say why.

#include "socket/raw_echo_helper.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr RawEchoRules kRules{12, 65535, 61440, nullptr};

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

std::string echoRequest(uint8_t type, size_t length = 44, uint8_t code = 0)
{
    std::string message(length, '7');
    message[0] = static_cast<char>(type);
    message[1] = static_cast<char>(code);
    return message;
}

RawEchoRequest plain()
{
    RawEchoRequest request;
    request.ttl = 128;
    request.target = v4("127.0.0.7");
    request.timeoutMs = 5000;
    request.message = echoRequest(kEchoRequestV4);
    return request;
}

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
    ASSERT_EQ(readRawEchoRequest(encodeRawEchoRequest(sent), kRules, read), "");
    EXPECT_EQ(sinAddressBytes(read.target), sinAddressBytes(sent.target));
    ASSERT_TRUE(read.source);
    EXPECT_EQ(sinAddressBytes(*read.source), sinAddressBytes(*sent.source));
    EXPECT_EQ(read.ttl, 128);
    EXPECT_EQ(read.timeoutMs, 5000);
    EXPECT_EQ(read.message, sent.message);

    RawEchoRequest six;
    six.target = v6("::1");
    six.timeoutMs = 0;
    six.message = echoRequest(kEchoRequestV6, 12);
    ASSERT_EQ(readRawEchoRequest(encodeRawEchoRequest(six), kRules, read), "");
    EXPECT_FALSE(read.ttl); // the kernel's default
    EXPECT_EQ(sinFamily(read.target), AF_INET6);
}

// The request again with another sequence number, as the echo client repeats it.
std::string repeatOf(std::string message, uint8_t sequence)
{
    message[6] = static_cast<char>(sequence);
    message[7] = 0;
    return message;
}

TEST(RawEchoRequestTest, RepeatsTravelInOrder)
{
    RawEchoRequest sent = plain();
    for (uint8_t k = 1; k <= 4; ++k)
        sent.repeats.push_back(repeatOf(sent.message, k));
    RawEchoRequest read;
    ASSERT_EQ(readRawEchoRequest(encodeRawEchoRequest(sent), kRules, read), "");
    EXPECT_EQ(read.message, sent.message);
    EXPECT_EQ(read.repeats, sent.repeats);
}

struct Refusal {
    const char *what;
    std::string bytes;
    const char *says; // part of the refusal
};

TEST(RawEchoRequestTest, RefusesEverythingButOneEchoRequest)
{
    const auto with = [](auto change) {
        RawEchoRequest request = plain();
        change(request);
        return encodeRawEchoRequest(request);
    };
    const std::string good = encodeRawEchoRequest(plain());
    std::string ipHeader(20, '\0');
    ipHeader[0] = 0x45;
    ipHeader[9] = 1;
    const Refusal cases[] = {
        {"an echo reply", with([](RawEchoRequest &r) { r.message = echoRequest(kEchoReplyV4); }),
         "not an echo request"},
        {"a timestamp request", with([](RawEchoRequest &r) { r.message = echoRequest(13); }),
         "not an echo request"},
        {"an ICMPv6 echo to an IPv4 target",
         with([](RawEchoRequest &r) { r.message = echoRequest(kEchoRequestV6); }),
         "not an echo request"},
        {"an ICMPv4 echo to an IPv6 target", with([](RawEchoRequest &r) { r.target = v6("::1"); }),
         "not an echo request"},
        {"code 1", with([](RawEchoRequest &r) { r.message = echoRequest(kEchoRequestV4, 44, 1); }),
         "code 1"},
        {"shorter than header and tick",
         with([](RawEchoRequest &r) { r.message = echoRequest(kEchoRequestV4, 11); }), "11 bytes"},
        {"empty message", with([](RawEchoRequest &r) { r.message.clear(); }), "0 bytes"},
        {"an IP header of the caller's",
         with([&ipHeader](RawEchoRequest &r) { r.message = ipHeader + echoRequest(kEchoRequestV4); }),
         "IP header"},
        {"an IPv6 header of the caller's",
         with([](RawEchoRequest &r) {
             r.target = v6("::1");
             r.message = std::string(1, '\x60') + std::string(39, '\0') + echoRequest(kEchoRequestV6);
         }),
         "IP header"},
        {"a second target", good + field('A', std::string("\x7f\0\0\x08", 4)), "second target"},
        {"a repeat that is no echo request",
         with([](RawEchoRequest &r) { r.repeats = {repeatOf(r.message, 2), echoRequest(13)}; }),
         "a repeat: ICMP type 13"},
        {"a repeat with another identifier",
         with([](RawEchoRequest &r) {
             r.repeats = {repeatOf(r.message, 2)};
             r.repeats[0][4] = 'x';
         }),
         "another identifier"},
        {"a repeat with the first one's sequence number",
         with([](RawEchoRequest &r) { r.repeats = {r.message}; }), "same sequence number"},
        {"two repeats with one sequence number",
         with([](RawEchoRequest &r) { r.repeats = {repeatOf(r.message, 2), repeatOf(r.message, 2)}; }),
         "same sequence number"},
        {"a sixth request",
         with([](RawEchoRequest &r) {
             for (uint8_t k = 1; k <= 5; ++k)
                 r.repeats.push_back(repeatOf(r.message, k));
         }),
         "more than 5"},
        {"a second time-out", good + field('W', std::string(4, '\0')), "second time-out"},
        {"no target", field('W', std::string(4, '\0')) + field('M', echoRequest(8)), "missing"},
        {"a target of 5 bytes", field('A', "12345") + good.substr(7), "neither 4 nor 16"},
        {"TTL 256", with([](RawEchoRequest &r) { r.ttl = 256; }), "TTL 256"},
        {"TTL -1", with([](RawEchoRequest &r) { r.ttl = -1; }), "TTL -1"},
        {"a negative time-out", with([](RawEchoRequest &r) { r.timeoutMs = -1; }), "negative"},
        {"a source of the other family", with([](RawEchoRequest &r) { r.source = v6("::1"); }),
         "family"},
        {"an unknown field (a socket option, say)", good + field('O', "\x03"), "unknown field"},
        {"a field cut short", good + "M\x10", "cut short"},
        {"a field longer than the request", good + field('M', "xy").substr(0, 4), "past the end"},
        {"nothing at all", "", "missing"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        RawEchoRequest read;
        const std::string refusal = readRawEchoRequest(c.bytes, kRules, read);
        EXPECT_NE(refusal.find(c.says), std::string::npos) << "refusal: \"" << refusal << "\"";
    }
    RawEchoRules small = kRules;
    small.longestMessage = 43;
    RawEchoRequest read;
    EXPECT_NE(readRawEchoRequest(good, small, read).find("44 bytes"), std::string::npos);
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
    EXPECT_TRUE(readRawEchoAnswer(bytes, read) && read.sent);

    for (size_t cut = 0; cut < 10 + 16 + 2; ++cut)
        EXPECT_FALSE(readRawEchoAnswer(bytes.substr(0, cut), read)) << cut << " bytes";
}

} // namespace
