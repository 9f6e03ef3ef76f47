// The echo client over the Windows ICMP service: the records as the service writes them, a
// scripted service for every status and for the IPv6 path (a stub under Wine), and the real
// iphlpapi.dll towards loopback only.

#include "icmp_service.h"
#include "windows/record_layout.h"
#include "windows/service_library.h"
#include "pingsend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

// What the scripted service answers, and what it was asked.
struct Script {
    DWORD count = 1;
    unsigned long status = 0;
    unsigned long roundTrip = 0;
    unsigned char from[16] = {};
    bool ip6 = false;
    int created = 0, closed = 0, sent = 0;
    IPAddr destination = 0;
    sockaddr_in6 destination6{};
    std::string data;
    uint8_t ttl = 0;
    DWORD timeout = 0, replySize = 0;
} g_script;

HANDLE WINAPI scriptedCreate()
{
    ++g_script.created;
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));
}

BOOL WINAPI scriptedClose(HANDLE)
{
    ++g_script.closed;
    SetLastError(0); // a close may leave the last error as it likes
    return TRUE;
}

void note(const void *data, WORD size, IP_OPTION_INFORMATION *options, DWORD replySize,
          DWORD timeout)
{
    ++g_script.sent;
    g_script.data.assign(static_cast<const char *>(data), size);
    g_script.ttl = options ? options->Ttl : 0;
    g_script.replySize = replySize;
    g_script.timeout = timeout;
}

DWORD WINAPI scriptedSend(HANDLE, HANDLE, void *, void *, IPAddr destination, const void *data,
                          WORD size, IP_OPTION_INFORMATION *options, void *reply, DWORD replySize,
                          DWORD timeout)
{
    note(data, size, options, replySize, timeout);
    g_script.destination = destination;
    if (g_script.count == 0) {
        SetLastError(IcmpStatus::TimedOut);
        return 0;
    }
    ICMP_ECHO_REPLY answer{};
    std::memcpy(&answer.Address, g_script.from, 4);
    answer.Status = g_script.status;
    answer.RoundTripTime = g_script.roundTrip;
    std::memcpy(reply, &answer, sizeof answer);
    return g_script.count;
}

DWORD WINAPI scriptedSend6(HANDLE, HANDLE, void *, void *, sockaddr_in6 *, sockaddr_in6 *destination,
                           const void *data, WORD size, IP_OPTION_INFORMATION *options, void *reply,
                           DWORD replySize, DWORD timeout)
{
    note(data, size, options, replySize, timeout);
    g_script.destination6 = *destination;
    if (g_script.count == 0)
        return 0;
    // Written byte by byte where the published layout puts each field.
    auto *bytes = static_cast<unsigned char *>(reply);
    std::memset(bytes, 0, icmp_layout::kEcho6ReplySize);
    std::memcpy(bytes + 6, g_script.from, 16); // port 2 bytes, flow information 4 bytes
    std::memcpy(bytes + icmp_layout::kEcho6ReplyStatusOffset, &g_script.status, 4);
    const uint32_t roundTrip = g_script.roundTrip;
    std::memcpy(bytes + icmp_layout::kEcho6ReplyRoundTripOffset, &roundTrip, 4);
    return g_script.count;
}

class ScriptedServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_script = Script{};
        IcmpServiceEntries entries;
        entries.IcmpCreateFile = scriptedCreate;
        entries.IcmpCloseHandle = scriptedClose;
        entries.IcmpSendEcho2 = scriptedSend;
        entries.Icmp6CreateFile = scriptedCreate;
        entries.Icmp6SendEcho2 = scriptedSend6;
        installIcmpService(entries);
    }
    void TearDown() override { installIcmpService({}); }
};

TEST(IcmpRecords, HaveThePublishedLayout)
{
    EXPECT_EQ(sizeof(IPV6_ADDRESS_EX), 26u);
    EXPECT_EQ(offsetof(ICMPV6_ECHO_REPLY, Status), 28u);
    EXPECT_EQ(sizeof(ICMP_ECHO_REPLY), sizeof(void *) == 8 ? 40u : 28u);
    // The echo client leaves the options to their initialisers.
    IP_OPTION_INFORMATION options;
    EXPECT_EQ(options.Tos, 0);
    EXPECT_EQ(options.Flags, 0);
    EXPECT_EQ(options.OptionsSize, 0);
    EXPECT_EQ(options.OptionsData, nullptr);
}

TEST_F(ScriptedServiceTest, DefaultRequestAndAnAnswerInZeroMilliseconds)
{
    const unsigned char from[4] = {192, 168, 1, 7};
    std::memcpy(g_script.from, from, 4);
    TPINGSend ping;
    ASSERT_TRUE(ping.Ping("192.168.1.7"));
    EXPECT_EQ(ping.PingTime(), 0);
    EXPECT_EQ(ping.ReplyFrom(), "192.168.1.7");
    EXPECT_EQ(ping.ReplyError(), IE_NoError);
    EXPECT_EQ(ping.ReplyErrorDesc(), "");
    EXPECT_EQ(ping.ReplyType(), 0);
    EXPECT_EQ(g_script.data, std::string(44, '7'));
    EXPECT_EQ(g_script.ttl, 128);
    EXPECT_EQ(g_script.timeout, 5000u);
    EXPECT_EQ(g_script.replySize, 4096u);
    EXPECT_EQ(std::memcmp(&g_script.destination, from, 4), 0);
    EXPECT_EQ(g_script.created, 1);
    EXPECT_EQ(g_script.closed, 1);
}

struct StatusCase {
    unsigned long status;
    TICMPError error;
    const char *description;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << "status " << c.status << ": outcome " << static_cast<int>(c.error) << ", \""
        << c.description << '"';
}

class ServiceStatusTest : public ScriptedServiceTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(ServiceStatusTest, MapsToTheOutcome)
{
    g_script.status = GetParam().status;
    g_script.roundTrip = 3;
    TPINGSend ping;
    ASSERT_TRUE(ping.Ping("10.0.0.1"));
    EXPECT_EQ(ping.ReplyError(), GetParam().error);
    EXPECT_EQ(ping.ReplyErrorDesc(), GetParam().description);
    EXPECT_EQ(ping.PingTime(), 3);
    EXPECT_EQ(PingTimeOf("10.0.0.1"), GetParam().error == IE_NoError ? 3 : -1);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ServiceStatusTest,
                         testing::Values(StatusCase{0, IE_NoError, ""},
                                         StatusCase{11000, IE_NoError, ""},
                                         StatusCase{11002, IE_UnreachRoute, "No route to destination"},
                                         StatusCase{11003, IE_UnreachAddr, "Address unreachable"},
                                         StatusCase{11004, IE_UnreachAdmin, "Administratively prohibited"},
                                         StatusCase{11005, IE_UnreachPort, "Port unreachable"},
                                         StatusCase{11010, IE_Other, "Unknown error"},
                                         StatusCase{11013, IE_TTLExceed, "TTL Exceeded"},
                                         StatusCase{11050, IE_Other, "Unknown error"}),
                         [](const testing::TestParamInfo<StatusCase> &info) {
                             return "Status" + std::to_string(info.param.status);
                         });

TEST_F(ScriptedServiceTest, NoReplyLeavesTheResetOutcome)
{
    g_script.count = 0;
    TPINGSend ping;
    EXPECT_FALSE(ping.Ping("10.0.0.1"));
    EXPECT_EQ(ping.PingTime(), -1);
    EXPECT_EQ(ping.ReplyFrom(), "");
    EXPECT_EQ(ping.ReplyError(), IE_Other);
    EXPECT_EQ(ping.ReplyErrorDesc(), "Unknown error");
    // The service's last error survives the closing of the handle.
    EXPECT_EQ(ping.serviceError(), int(IcmpStatus::TimedOut));
    EXPECT_EQ(g_script.closed, 1);
}

TEST_F(ScriptedServiceTest, IPv6PathReadsThePackedReply)
{
    const unsigned char from[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    std::memcpy(g_script.from, from, 16);
    g_script.status = 11003;
    g_script.roundTrip = 12;
    TPINGSend ping;
    ASSERT_TRUE(ping.Ping("2001:db8::9"));
    EXPECT_EQ(ping.ReplyFrom(), "2001:db8::9");
    EXPECT_EQ(ping.PingTime(), 12);
    EXPECT_EQ(ping.ReplyError(), IE_UnreachAddr);
    EXPECT_EQ(g_script.destination6.sin6_family, AF_INET6);
    EXPECT_EQ(AF_INET6, 23);
    EXPECT_EQ(std::memcmp(&g_script.destination6.sin6_addr, from, 16), 0);
}

TEST_F(ScriptedServiceTest, UnresolvableHostOpensNoHandle)
{
    TPINGSend ping;
    EXPECT_FALSE(ping.Ping("no such host.invalid"));
    EXPECT_EQ(g_script.created, 0);
    EXPECT_EQ(g_script.sent, 0);
}

TEST(IcmpServiceLoading, FindsEveryEntryOfTheSystemLibrary)
{
    const IcmpServiceEntries entries = loadIcmpService();
    EXPECT_NE(entries.IcmpCreateFile, nullptr);
    EXPECT_NE(entries.IcmpCloseHandle, nullptr);
    EXPECT_NE(entries.IcmpSendEcho2, nullptr);
    EXPECT_NE(entries.Icmp6CreateFile, nullptr);
    EXPECT_NE(entries.Icmp6SendEcho2, nullptr);
}

TEST(IcmpServiceLoading, MissingLibraryLeavesEveryEntryEmpty)
{
    const IcmpServiceEntries entries = loadIcmpServiceFrom("no_such_iphlpapi.dll");
    EXPECT_EQ(entries.IcmpCreateFile, nullptr);
    EXPECT_EQ(entries.IcmpSendEcho2, nullptr);
    EXPECT_EQ(entries.Icmp6SendEcho2, nullptr);
    installIcmpService(entries);
    EXPECT_FALSE(IcmpServiceReady);
    EXPECT_FALSE(Icmp6ServiceReady);
    installIcmpService({});
}

// The real service, towards loopback only.
TEST(IcmpServiceLoopback, EchoesFrom127001)
{
    ASSERT_EQ(pingSendStartup(0), "");
    ASSERT_TRUE(IcmpServiceReady);
    TPINGSend ping;
    ASSERT_TRUE(ping.Ping("127.0.0.1"));
    EXPECT_EQ(ping.ReplyError(), IE_NoError);
    EXPECT_EQ(ping.ReplyFrom(), "127.0.0.1");
    EXPECT_GE(ping.PingTime(), 0);
    installIcmpService({});
}

} // namespace
