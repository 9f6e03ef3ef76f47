#include "socket/addresses.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

struct LiteralCase {
    const char *text;
    bool isIP;
    bool isIP6;
};

constexpr LiteralCase kLiterals[] = {
    {"1.2.3.4", true, false},
    {"0.0.0.0", true, false},
    {"255.255.255.255", true, false},
    {"192.168.001.007", true, false}, // leading zeros: still three decimal digits
    {"0010.1.2.0003", true, false},   // any number of leading zeros: the one reading's 10.1.2.3
    {"1.2.3", false, false},
    {"256.1.1.1", false, false},
    {"1.2.3.4.5", false, false},
    {"1.2.3.4.", false, false},
    {".1.2.3", false, false},
    {"1..2.3", false, false},
    {"1.2.3.a", false, false},
    {"1234.1.1.1", false, false},
    {" 1.2.3.4", false, false},
    {"1.2.3.-4", false, false},
    {"", false, false},
    {"::", false, true},
    {"::1", false, true},
    {"fe80::1%eth0", false, true},
    {"fe80::1%1", false, true},
    {"1:2:3:4:5:6:7:8", false, true},
    {"ABCD:ef01::", false, true},
    {"1:2:3:4:5:6:7::", false, true},
    {"::1:2:3:4:5:6:7", false, true},
    {"::ffff:10.1.2.3", false, true},
    {"1::2::3", false, false},
    {"1:2:3:4:5:6:7:8:9", false, false},
    {"1:2:3:4:5:6:7:8::", false, false},
    {"1:2:3", false, false},
    {":::", false, false},
    {":1::", false, false},
    {"1:::2", false, false},
    {"12345::", false, false},
    {"g::", false, false},
    {"fe80::1%", false, false},
    {"fe80::1%a%b", false, false},
    {"::10.1.2", false, false},
    {"::1.2.3.4:5", false, false},
    {"localhost", false, false},
};

TEST(SocketLiteralTest, RecognisesWellFormedAndRefusesMalformed)
{
    for (const LiteralCase &c : kLiterals) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(IsIP(c.text), c.isIP);
        EXPECT_EQ(IsIP6(c.text), c.isIP6);
    }
}

TEST(SocketLiteralTest, AgreesWithTheSystemParserWithoutZones)
{
    for (const LiteralCase &c : kLiterals) {
        const std::string text = c.text;
        if (text.find('%') != std::string::npos)
            continue;
        SCOPED_TRACE("text \"" + text + "\"");
        in6_addr address6;
        EXPECT_EQ(IsIP6(text), inet_pton(AF_INET6, text.c_str(), &address6) == 1);
    }
}

TEST(SocketLiteralTest, RefusesEmbeddedNul)
{
    EXPECT_FALSE(IsIP(std::string_view("1.2.3.4\0", 8)));
    EXPECT_FALSE(IsIP6(std::string_view("::1\0", 4)));
}

bool isAllZero(const TVarSin &sin)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&sin);
    return std::all_of(bytes, bytes + sizeof sin, [](unsigned char b) { return b == 0; });
}

TVarSin filledWithGarbage()
{
    TVarSin sin;
    std::memset(&sin, 0xab, sizeof sin);
    return sin;
}

struct ResolveCase {
    const char *host;
    int family;
    bool preferIP4;
    int expectedFamily;
    const char *expectedText;
};

// Literals only: the resolver answers them without asking anybody.
constexpr ResolveCase kLiteralResolutions[] = {
    {"127.0.0.1", AF_INET, true, AF_INET, "127.0.0.1"},
    {"10.1.2.3", AF_UNSPEC, true, AF_INET, "10.1.2.3"},
    {"10.1.2.3", AF_UNSPEC, false, AF_INET, "10.1.2.3"}, // the IPv6 lookup fails first
    {"::1", AF_INET6, true, AF_INET6, "::1"},
    {"::1", AF_UNSPEC, true, AF_INET6, "::1"}, // the IPv4 lookup fails first
    {"2001:db8::7", AF_UNSPEC, false, AF_INET6, "2001:db8::7"},
};

TEST(SocketResolveTest, ResolvesLiteralsOfEitherFamily)
{
    for (const ResolveCase &c : kLiteralResolutions) {
        SCOPED_TRACE(std::string(c.host) + " family " + std::to_string(c.family) +
                     (c.preferIP4 ? " preferring IPv4" : " preferring IPv6"));
        TVarSin sin = filledWithGarbage();
        ASSERT_EQ(resolveToVarSin(c.host, "0", c.family, SOCK_DGRAM, IPPROTO_UDP, c.preferIP4, sin),
                  0);
        EXPECT_EQ(sinFamily(sin), c.expectedFamily);
        EXPECT_EQ(sinLength(sin), c.expectedFamily == AF_INET ? sizeof(sockaddr_in)
                                                              : sizeof(sockaddr_in6));
        EXPECT_EQ(GetSinIP(sin), c.expectedText);
        const uint16_t port = c.expectedFamily == AF_INET ? sin.AddressV4.sin_port
                                                          : sin.AddressV6.sin6_port;
        EXPECT_EQ(port, 0);
        // Nothing of the earlier content survives behind the copied address.
        if (c.expectedFamily == AF_INET) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(&sin);
            EXPECT_TRUE(std::all_of(bytes + sizeof(sockaddr_in), bytes + sizeof sin,
                                    [](unsigned char b) { return b == 0; }));
        }
    }
}

TEST(SocketResolveTest, UnknownFamilyIsRefusedAndClears)
{
    TVarSin sin = filledWithGarbage();
    EXPECT_EQ(resolveToVarSin("127.0.0.1", "0", AF_UNIX, SOCK_DGRAM, IPPROTO_UDP, true, sin),
              EAI_FAMILY);
    EXPECT_TRUE(isAllZero(sin));
    EXPECT_EQ(sinFamily(sin), 0);
    EXPECT_EQ(sinLength(sin), 0u);
    EXPECT_EQ(GetSinIP(sin), "");
}

// Names and failing texts may make the resolver ask a DNS server: only inside a namespace
// where no packet can leave.
TEST(SocketResolveTest, NamesAndFailuresInAPrivateNetwork)
{
    ENTER_PRIVATE_NETWORK();

    TVarSin sin = filledWithGarbage();
    ASSERT_EQ(resolveToVarSin("localhost", "0", AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP, true, sin), 0);
    EXPECT_EQ(sinFamily(sin), AF_INET);
    EXPECT_EQ(GetSinIP(sin), "127.0.0.1");

    struct Failure {
        const char *host;
        int family;
    };
    constexpr Failure kFailures[] = {
        {"no-such-host.invalid", AF_UNSPEC},
        {"::1", AF_INET},
        {"127.0.0.1", AF_INET6},
        {"1.2.3.4.5", AF_UNSPEC},
        {"", AF_UNSPEC},
    };
    for (const Failure &f : kFailures) {
        SCOPED_TRACE(std::string("host \"") + f.host + "\" family " + std::to_string(f.family));
        sin = filledWithGarbage();
        EXPECT_NE(resolveToVarSin(f.host, "0", f.family, SOCK_DGRAM, IPPROTO_UDP, true, sin), 0);
        EXPECT_TRUE(isAllZero(sin));
    }
    sin = filledWithGarbage();
    EXPECT_NE(resolveToVarSin(std::string("127.0.0.1\0x", 11), "0", AF_UNSPEC, SOCK_DGRAM,
                              IPPROTO_UDP, true, sin),
              0);
    EXPECT_TRUE(isAllZero(sin));
}

TEST(SocketResolveTest, ReverseLookupInAPrivateNetwork)
{
    ENTER_PRIVATE_NETWORK();

    // No server is reachable in here, so an address without a local entry has no name.
    EXPECT_EQ(reverseLookupIPv4(htonl(0x0aff0001)), ""); // 10.255.0.1

    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    while (std::getline(hosts, line))
        listed = listed || line.rfind("127.0.0.1", 0) == 0;
    if (!listed)
        GTEST_SKIP() << "/etc/hosts names no 127.0.0.1";
    EXPECT_NE(reverseLookupIPv4(htonl(INADDR_LOOPBACK)), "");
}

TEST(SocketAddressTextTest, NumericTextOfBothFamilies)
{
    TVarSin sin{};
    sin.AddressV4.sin_family = AF_INET;
    sin.AddressV4.sin_addr.s_addr = htonl(0xc0000207); // 192.0.2.7
    EXPECT_EQ(GetSinIP(sin), "192.0.2.7");

    sin = TVarSin{};
    sin.AddressV6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &sin.AddressV6.sin6_addr), 1);
    EXPECT_EQ(GetSinIP(sin), "2001:db8::1");

    sin.AddressV6.sin6_family = AF_UNIX;
    EXPECT_EQ(GetSinIP(sin), "");
}

struct ReadingCase {
    const char *text;
    std::optional<uint32_t> hostOrder; // nullopt: no address
    bool classicOnly;                  // what inet_aton would read as octal or hex
};

// The one reading of an address text: decimal parts, never octal or hex.
const ReadingCase kReadings[] = {
    {"1.2.3.4", 0x01020304, false},
    {"010.77.1.5", 0x0a4d0105, false},       // ten, not eight
    {"192.168.001.007", 0xc0a80107, false},  // leading zeros stay decimal
    {"0010.1.2.3", 0x0a010203, false},       // however many
    {"08.1.2.9", 0x08010209, false},         // 8 and 9: no octal digits, still decimal
    {"10.1.7", 0x0a010007, false},           // the last part fills the low 16 bits
    {"10.7", 0x0a000007, false},             // the low 24 bits
    {"167772167", 0x0a000007, false},
    {"1.256", 0x01000100, false},
    {"0.0.0.0", 0x00000000, false},
    {"255.255.255.255", 0xffffffff, false},
    {"4294967295", 0xffffffff, false},
    {"0x0a.1.2.3", std::nullopt, true},
    {"0X0A.1.2.3", std::nullopt, true},
    {"1.2.3.0x4", std::nullopt, true},
    {"0377.1.2.3", std::nullopt, true},      // octal 255; decimal 377 is too big
    {"0x", std::nullopt, false},
    {"0177.0.0.1", 0xb1000001, false},      // decimal 177, where inet_aton reads 127
    {"", std::nullopt, false},
    {"abc", std::nullopt, false},
    {"1.2.3.4x", std::nullopt, false},
    {"1.2.3.256", std::nullopt, false},
    {"256.1", std::nullopt, false},
    {"1.65536", 0x01010000, false},
    {"1.2.65536", std::nullopt, false},
    {"4294967296", std::nullopt, false},
    {"1.2.3.4.5", std::nullopt, false},
    {"1..2.3", std::nullopt, false},
    {"1.2.3.", std::nullopt, false},
    {"-1.2.3.4", std::nullopt, false},
    {" 1.2.3.4", std::nullopt, false},
    {"localhost", std::nullopt, false},
};

TEST(SocketAddressReadingTest, DecimalPartsOnly)
{
    for (const ReadingCase &c : kReadings) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const std::optional<uint32_t> value = decimalIPv4(c.text);
        ASSERT_EQ(value.has_value(), c.hostOrder.has_value());
        if (value) {
            EXPECT_EQ(ntohl(*value), *c.hostOrder);
        }
        EXPECT_EQ(classicOnlyIPv4(c.text), c.classicOnly);
        // The reverse lookup reads the same, except the address that equals INADDR_NONE.
        const std::optional<uint32_t> forLookup = InetAddr(c.text);
        if (value && *value != INADDR_NONE) {
            EXPECT_EQ(forLookup, value);
        } else {
            EXPECT_EQ(forLookup, std::nullopt);
        }
        // IsIP is the same reading of a text of four parts.
        const bool fourParts = std::count(c.text, c.text + std::strlen(c.text), '.') == 3;
        EXPECT_EQ(IsIP(c.text), fourParts && value.has_value());
    }
    EXPECT_EQ(decimalIPv4(std::string_view("1.2.3.4\0", 8)), std::nullopt);
    EXPECT_EQ(InetAddr(std::string("1.2.3.4\0", 8)), std::nullopt);
}

// The classic reading, as glibc has it, agrees wherever the text has no octal or hex part; where
// it has one, our reading gives another address or none.
TEST(SocketAddressReadingTest, DiffersFromTheClassicReadingOnlyByOctalAndHex)
{
    for (const ReadingCase &c : kReadings) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        in_addr classic{};
        const bool classicReads = inet_aton(c.text, &classic) == 1 &&
                                  std::string(c.text).find(' ') == std::string::npos;
        const std::optional<uint32_t> ours = decimalIPv4(c.text);
        // A part of two characters or more that starts with 0: octal or hex to inet_aton.
        bool cNotation = false;
        std::istringstream parts(c.text);
        for (std::string part; std::getline(parts, part, '.');)
            cNotation = cNotation || (part.size() > 1 && part[0] == '0');
        if (c.classicOnly) {
            EXPECT_TRUE(classicReads);
        }
        if (!cNotation) {
            EXPECT_EQ(classicReads, ours.has_value());
            if (classicReads && ours) {
                EXPECT_EQ(classic.s_addr, *ours);
            }
        }
    }
}

// Every address text that the socket layer resolves is read the one way: an echo to 010.77.1.5
// goes to 10.77.1.5, and a text with octal or hex parts reaches no resolver.
TEST(SocketAddressReadingTest, ResolutionReadsDecimal)
{
    struct Case {
        const char *host;
        const char *resolved; // nullptr: refused
    };
    const Case cases[] = {
        {"010.77.1.5", "10.77.1.5"},
        {"192.168.001.007", "192.168.1.7"},
        {"127.1", "127.0.0.1"},
        {"0x7f.0.0.1", nullptr},
        {"0177.0.0.1", "177.0.0.1"},
        {"0377.0.0.1", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        TVarSin sin = filledWithGarbage();
        const int error =
            resolveToVarSin(c.host, "0", AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP, true, sin);
        if (c.resolved) {
            ASSERT_EQ(error, 0);
            EXPECT_EQ(GetSinIP(sin), c.resolved);
        } else {
            EXPECT_EQ(error, EAI_NONAME);
            EXPECT_TRUE(isAllZero(sin));
        }
    }
}

} // namespace
